#include "dialogs/commstest.h"

#include "link/failure.h"

#include <exception>
#include <memory>

#include "components/dialoglook.h"

TCommTestDlg* CommTestDlg = nullptr;

namespace commstest {

namespace {

const char* const kBoxCaption = "Comms Test";
const char* const kCyclesText = "Cycles: ";
const char* const kErrorsText = "  Read/Write errors: ";
// Between the transfers of a cycle, so that the receiver has settled.
constexpr DWORD kCycleWaitMs = 50;

}  // namespace

// The portable generator of the C standard: 15 bits out of a 32-bit state.
int TRandom::Next() {
    next_ = next_ * 1103515245u + 12345u;
    return static_cast<int>((next_ / 65536u) % 32768u);
}

TTestRun DrawTestRun(const std::function<int()>& nextRandom) {
    TTestRun run;
    run.offset = nextRandom() % kTestPageSize;
    // At the last byte no value is drawn: the run can only be that byte.
    run.count = run.offset == kTestPageSize - 1 ? 1 : nextRandom() % (kTestPageSize - 1 - run.offset) + 1;
    return run;
}

}  // namespace commstest

using namespace commstest;

TCommTestDlg::TCommTestDlg(TComponent* owner) : TForm(owner) {
    SetCaption("Communication Test");
    SetLeft(534);
    SetTop(402);
    SetClientWidth(256);
    SetClientHeight(72);
    ApplyDialogLook(*this, {biSystemMenu}, poDesigned);
    OnClose = {this, &TCommTestDlg::FormClose};

    StartBtn = new TStdButton(this);
    StartBtn->SetParent(this);
    StartBtn->SetBounds(8, 12, 75, 23);
    StartBtn->SetCaption("Start");
    StartBtn->OnClick = {this, &TCommTestDlg::StartBtnClick};

    StopBtn = new TStdButton(this);
    StopBtn->SetParent(this);
    StopBtn->SetBounds(92, 12, 75, 23);
    StopBtn->SetCaption("Stop");
    StopBtn->SetEnabled(false);
    StopBtn->OnClick = {this, &TCommTestDlg::StopBtnClick};

    Label1 = new TLabel(this);
    Label1->SetParent(this);
    Label1->SetAutoSize(false);
    Label1->SetBounds(8, 48, 289, 13);
    ShowCounts();

    Timer1 = new TTimer(this);
    Timer1->SetEnabled(false);
    Timer1->SetInterval(100);
    Timer1->OnTimer = {this, &TCommTestDlg::Timer1Timer};

    auto random = std::make_shared<TRandom>(GetTickCount());
    NextRandom = [random] { return random->Next(); };
}

void TCommTestDlg::StartBtnClick(TObject*) {
    ++FRun;
    CycleCount = 0;
    ErrorCount = 0;
    ShowCounts();
    StartBtn->SetEnabled(false);
    StopBtn->SetEnabled(true);
    Timer1->SetEnabled(true);
}

void TCommTestDlg::StopBtnClick(TObject*) {
    ++FRun;
    Timer1->SetEnabled(false);
    StartBtn->SetEnabled(true);
    StopBtn->SetEnabled(false);
}

void TCommTestDlg::FormClose(TObject* Sender, TCloseAction&) { StopBtnClick(Sender); }

void TCommTestDlg::ShowCounts() {
    Label1->SetCaption(kCyclesText + IntToStr(CycleCount) + kErrorsText + IntToStr(ErrorCount));
}

void TCommTestDlg::StopWithBox(const std::string& text) {
    StopBtnClick(this);
    Application->MessageBox(text, kBoxCaption, MB_OK);
}

// One cycle as the exchange thread runs it, and what it found.
struct TCommTestDlg::TCycle {
    TTestRun run;
    BYTE before[kTestPageSize] = {};
    BYTE after[kTestPageSize] = {};
    BYTE pattern[kTestPageSize] = {};
    int startedIn = 0;  // FRun when it began
};

void TCommTestDlg::Timer1Timer(TObject*) {
    if (FCycleRunning) return;
    if (!FComms || !FExchanges) {
        StopWithBox("There is no link to the receiver to test.");
        return;
    }
    // The window's own exchange goes first; requests that wait for it run as
    // a cycle's end is taken, before the next tick.
    if (FExchanges->Running()) return;
    auto cycle = std::make_shared<TCycle>();
    cycle->startedIn = FRun;
    TQ5CanComms* const link = FComms;
    const std::function<int()> random = NextRandom;
    const bool started = FExchanges->Run(
        [cycle, link, random] {
            const auto held = link->Hold();
            TCycle& c = *cycle;
            c.run = DrawTestRun(random);
            link->ReadBuffer(c.before, kTestPageSize, kTestPage, 0);
            link->Pause(kCycleWaitMs);
            for (int i = 0; i < c.run.count; ++i) c.pattern[i] = static_cast<BYTE>(random() % 256);
            link->SendBuffer(c.pattern, static_cast<std::uint16_t>(c.run.count), kTestPage,
                             static_cast<std::uint16_t>(c.run.offset));
            link->Pause(kCycleWaitMs);
            link->ReadBuffer(c.after, kTestPageSize, kTestPage, 0);
            link->Pause(kCycleWaitMs);
        },
        [this, cycle, alive = std::weak_ptr<bool>(FAlive)](std::exception_ptr error) {
            // A cycle may end after the dialog has gone (the program's end).
            if (alive.lock()) CycleEnded(*cycle, error);
        },
        [this, cycle, alive = std::weak_ptr<bool>(FAlive)] {
            if (alive.lock()) CycleGivenUp(*cycle);
        });
    FCycleRunning = started;
}

// The window is closing or changing its bus: the test stops without a box.
void TCommTestDlg::CycleGivenUp(const TCycle& cycle) {
    FCycleRunning = false;
    if (cycle.startedIn == FRun) StopBtnClick(this);
}

void TCommTestDlg::CycleEnded(const TCycle& cycle, std::exception_ptr error) {
    // Until the box below is answered, no new cycle starts.
    struct Done {
        bool& running;
        ~Done() { running = false; }
    } done{FCycleRunning};
    // A cycle that ends after Stop, Start or closing belongs to no count and
    // has nothing to report.
    if (cycle.startedIn != FRun) return;
    if (error) {
        // The interface's or the protocol's own text, as the model gives it.
        const tq5::Failure failure = tq5::FailureOf(error);
        StopWithBox(failure.error.empty() ? "Unknown error" : failure.error);
        return;
    }
    bool differs = false;
    for (int address = 0; address < kTestPageSize && !differs; ++address) {
        const bool inRun = address >= cycle.run.offset && address < cycle.run.offset + cycle.run.count;
        differs = cycle.after[address] != (inRun ? cycle.pattern[address - cycle.run.offset] : cycle.before[address]);
    }
    ++CycleCount;
    if (differs) ++ErrorCount;
    ShowCounts();
}
