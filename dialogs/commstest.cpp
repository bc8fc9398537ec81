#include "dialogs/commstest.h"

#include <memory>

TCommTestDlg* CommTestDlg = nullptr;

namespace commstest {

namespace {

const char* const kBoxCaption = "Comms Test";
const char* const kErrorsText = "Read/Write errors: ";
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
    SetBorderStyle(bsDialog);
    SetBorderIcons({biSystemMenu});
    SetColor(clBtnFace);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);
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
    Label1->SetCaption(std::string(kErrorsText) + "0");

    Timer1 = new TTimer(this);
    Timer1->SetEnabled(false);
    Timer1->SetInterval(100);
    Timer1->OnTimer = {this, &TCommTestDlg::Timer1Timer};

    auto random = std::make_shared<TRandom>(GetTickCount());
    NextRandom = [random] { return random->Next(); };
}

void TCommTestDlg::StartBtnClick(TObject*) {
    ErrorCount = 0;
    Label1->SetCaption(std::string(kErrorsText) + "0");
    StartBtn->SetEnabled(false);
    StopBtn->SetEnabled(true);
    Timer1->SetEnabled(true);
}

void TCommTestDlg::StopBtnClick(TObject*) {
    Timer1->SetEnabled(false);
    StartBtn->SetEnabled(true);
    StopBtn->SetEnabled(false);
}

void TCommTestDlg::FormClose(TObject* Sender, TCloseAction&) {
    StopBtnClick(Sender);
}

void TCommTestDlg::Timer1Timer(TObject*) {
    if (FCycleRunning) return;
    FCycleRunning = true;
    struct Done {
        bool& running;
        ~Done() { running = false; }
    } done{FCycleRunning};
    RunCycle();
}

void TCommTestDlg::StopWithBox(const std::string& text) {
    StopBtnClick(this);
    Application->MessageBox(text, kBoxCaption, MB_OK);
}

void TCommTestDlg::RunCycle() {
    if (!FComms) {
        StopWithBox("There is no link to the receiver to test.");
        return;
    }
    const TTestRun run = DrawTestRun(NextRandom);
    BYTE before[kTestPageSize] = {};
    BYTE after[kTestPageSize] = {};
    BYTE pattern[kTestPageSize] = {};
    try {
        FComms->ReadBuffer(before, kTestPageSize, kTestPage, 0);
        Sleep(kCycleWaitMs);
        for (int i = 0; i < run.count; ++i) pattern[i] = static_cast<BYTE>(NextRandom() % 256);
        FComms->SendBuffer(pattern, static_cast<std::uint16_t>(run.count), kTestPage,
                           static_cast<std::uint16_t>(run.offset));
        Sleep(kCycleWaitMs);
        FComms->ReadBuffer(after, kTestPageSize, kTestPage, 0);
    } catch (const CANException& e) {
        StopWithBox(e.Message());
        return;
    } catch (const ETQ5Comms& e) {
        StopWithBox(e.Message());
        return;
    } catch (...) {
        StopWithBox("Unknown error");
        return;
    }
    Sleep(kCycleWaitMs);

    bool differs = false;
    for (int address = 0; address < kTestPageSize && !differs; ++address) {
        const bool inRun = address >= run.offset && address < run.offset + run.count;
        differs = after[address] != (inRun ? pattern[address - run.offset] : before[address]);
    }
    if (differs) {
        ++ErrorCount;
        Label1->SetCaption(kErrorsText + IntToStr(ErrorCount));
    }
}
