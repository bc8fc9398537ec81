#include "app/stationform.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "app/connectioncycle.h"
#include "app/stationtexts.h"
#include "components/dialoglook.h"
#include "history/identity.h"
#include "link/buslock.h"
#include "link/failure.h"
#include "platform/candriver/driver.h"
#include "platform/candriver/interfacestate.h"
#include "platform/vcl/appmessages.h"

namespace {

const char* const kStationCaption = "TQ5 Station";
const char* const kStationProgram = "tq5config";  // the history's and the bus lock's name for it
constexpr int kStationHelpContext = 100;
// White on these stays legible from across a bench.
constexpr TColor kPassColor = static_cast<TColor>(0x1E8C1E);  // green
constexpr TColor kFailColor = static_cast<TColor>(0x1C1CC8);  // red
constexpr int kResultFontHeight = -64;
constexpr int kNoUnitFontHeight = -24;
// The driver takes a lost bus up again within about a second.
constexpr DWORD kBusRetryGapMs = 1000;
// Counted a little narrower than the label, its lines never outnumber the height given.
constexpr int kWrapSlack = 4;

// What the controller says, for the send's repeats, as tq5ctl asks it.
tq5::ControllerSays StationControllerNow() {
    using candriver::Condition;
    const std::vector<Condition> said = candriver::InterfaceConditions();
    const auto has = [&](Condition condition) { return std::find(said.begin(), said.end(), condition) != said.end(); };
    return {.noAcknowledgement = has(Condition::NoAcknowledgement),
            .queueFull = has(Condition::QueueFull),
            .unsent = has(Condition::Unsent),
            .errorPassiveOrWarning = has(Condition::ErrorPassive) || has(Condition::ErrorWarning)};
}

// The driver's link, holding the machine's lock of the bus for each
// exchange as the main window's does; the built-in bus is this program's own.
std::unique_ptr<TQ5CanComms> StationDriverLink(const std::string& bus) {
    auto link = std::make_unique<TQ5CanComms>();
    if (const std::string locked = tq5::LockedBus(bus); !locked.empty())
        link->SetBusLock(std::make_unique<tq5::BusLock>(locked, kStationProgram));
    return link;
}

// What an exception that is none of the link's says of itself.
std::string ExceptionText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "an unknown failure";
}

// The height a wrapped label needs for its caption at its width, breaking
// at spaces as it does; a word wider than a line takes a line of its own.
int WrappedHeight(const TLabel& label) {
    const std::string text = label.Caption();
    const int width = label.Width() - kWrapSlack;
    int lines = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string line;
        ++lines;
        for (std::size_t at = start; at < end;) {
            const std::size_t space = std::min(text.find(' ', at), end);
            const std::string word = text.substr(at, space - at);
            at = space + 1;
            std::string longer = line;
            if (!longer.empty()) longer += ' ';
            longer += word;
            if (line.empty() || TextWidth(&label, longer) <= width) {
                line = std::move(longer);
            } else {
                ++lines;
                line = word;
            }
        }
        start = end + 1;
    }
    // A line of the label is its font's height and a pixel of leading.
    return lines * (TextHeight(&label, "Ag") + 1);
}

TLabel* StationLabel(TForm* form, int top, int height, int fontHeight, bool bold) {
    auto* label = new TLabel(form);
    label->SetParent(form);
    label->SetAutoSize(false);
    label->SetBounds(12, top, form->ClientWidth() - 24, height);
    label->Font()->SetHeight(fontHeight);
    if (bold) label->Font()->SetStyle(TFontStyles{fsBold});
    label->SetShowHint(true);
    return label;
}

}  // namespace

// The exchange thread's side of a run; one job at a time uses it.
struct TStationForm::TRun {
    std::function<std::unique_ptr<TQ5CanComms>()> open;
    tq5::StationSettings settings;
    HWND window = nullptr;
    std::unique_ptr<TQ5CanComms> link;
    std::unique_ptr<tq5::Station> station;  // after the link: it goes first
    std::function<std::string()> problem;   // the driver's words of the interface
    std::string listingAdvice;              // which the driver ends them with
    int busRetries = 0;                     // in a row, for a bus that fails between units
    int units = 0;                          // taken by the station so far
    DWORD base = 0;                         // of the unit under way

    void Say(const std::string& text) const { PostTextMessage(window, WM_EXCHANGE_STATUS, 0, text); }

    // Opened by the first unit's job: the interface is opened off the window's thread.
    tq5::Station& Station() {
        if (station) return *station;
        link = open();
        tq5::Station::Events events;
        events.state = [this](tq5::StationState state, DWORD at) {
            base = at;
            Say(tq5::StationStateText(state, at, state == tq5::StationState::Configuring ? units + 1 : units));
        };
        events.several = [this](const std::vector<DWORD>& bases) { Say(tq5::StationSeveralText(bases)); };
        events.repeated = [this](int attempt, int attempts, const std::exception_ptr&) {
            Say(tq5::StationRepeatText(units + 1, base, attempt, attempts));
        };
        station = std::make_unique<tq5::Station>(*link, settings, std::move(events));
        return *station;
    }

    // The driver's problem text with advice of the station's own.
    std::string Conditions(const std::string& advice) const {
        return tq5::StationProblemText(problem ? problem() : std::string(), listingAdvice, advice);
    }

    // The next unit. The bus failing between units is none's result, and the
    // driver takes a lost bus up again by itself: it is tried until it works.
    tq5::StationUnit Next() {
        tq5::Station& next = Station();  // an interface that cannot be opened ends the run
        for (;;) {
            try {
                return next.Next();
            } catch (const CANException&) {
                AwaitBus(std::current_exception());
            }
        }
    }

    // Once a second until the bus works, or throws error after busRetries
    // tries; a cancel request ends the wait at once.
    void AwaitBus(std::exception_ptr error) {
        for (int tried = 0; tried < busRetries; ++tried) {
            // Trying again is the advice here.
            Say(tq5::StationBusRetryText(tq5::FailureOf(error, Conditions("")).OneLine()));
            TQ5::Pause(kBusRetryGapMs);
            try {
                // Listening at no base takes no unit's frame: only a failure ends it.
                link->ListenAny({}, std::chrono::milliseconds(0));
                return;
            } catch (const CANException&) {
                error = std::current_exception();
            }
        }
        std::rethrow_exception(error);
    }
};

// What a unit's job hands back to the window.
struct TStationForm::TUnitDone {
    tq5::StationUnit unit;
    std::vector<std::uint8_t> goldenBytes;  // as the station sent them
};

TStationForm::TStationForm(TComponent* owner) : TForm(owner) {
    SetCaption(kStationCaption);
    ApplyDialogLook(*this, {biSystemMenu, biMinimize}, poScreenCenter);
    SetClientWidth(520);
    SetClientHeight(384);
    OnShow = {this, &TStationForm::FormShow};
    OnCloseQuery = {this, &TStationForm::FormCloseQuery};

    GoldenLabel = StationLabel(this, 10, 18, -13, true);
    GoldenLabel->SetWordWrap(true);
    ConfigLabel = StationLabel(this, 30, 16, -11, false);
    ConfigLabel->SetWordWrap(true);

    ResultLabel = StationLabel(this, 54, 92, kResultFontHeight, true);
    ResultLabel->SetAlignment(taCenter);
    ResultLabel->SetLayout(tlCenter);
    ResultLabel->Font()->SetColor(clWhite);
    ResultLabel->SetColor(clBtnShadow);
    ResultLabel->SetCaption("No unit yet");
    ResultLabel->Font()->SetHeight(kNoUnitFontHeight);

    // Two lines at least: a device information text may be long.
    UnitLabel = StationLabel(this, 154, 36, -14, true);
    UnitLabel->SetWordWrap(true);
    // Three lines at least: a failure's reason may name the interface's state too.
    ReasonLabel = StationLabel(this, 192, 46, -12, false);
    ReasonLabel->SetWordWrap(true);
    CountsLabel = StationLabel(this, 244, 24, -18, true);
    StateLabel = StationLabel(this, 274, 46, -13, false);
    StateLabel->SetWordWrap(true);

    const auto button = [this](int left, const char* caption, const TNotifyEvent& click) {
        auto* b = new TStdButton(this);
        b->SetParent(this);
        b->SetBounds(left, 330, 77, 23);
        b->SetCaption(caption);
        b->OnClick = click;
        return b;
    };
    StartBtn = button(12, "&Start", {this, &TStationForm::StartBtnClick});
    StopBtn = button(96, "S&top", {this, &TStationForm::StopBtnClick});
    HelpBtn = button(347, "&Help", {this, &TStationForm::HelpBtnClick});
    // Not the Esc key's: a key pressed by chance must not end a unit's exchange.
    CloseBtn = button(431, "Close", {this, &TStationForm::CloseBtnClick});

    StatusBar = new TStatusBar(this);
    StatusBar->SetParent(this);
    StatusBar->SetBounds(0, 365, 520, 19);
    StatusBar->SetAlign(alBottom);
    StatusBar->SetSimplePanel(true);
    StatusBar->SetShowHint(true);

    SetHelpContext(kStationHelpContext);
    const HWND window = Handle();
    FExchanges = std::make_unique<TExchangeQueue>(
        [window] { PostMessageA(window, WM_EXCHANGE_DONE, 0, 0); },
        [this](std::exception_ptr error) { Guarded(this, [&] { std::rethrow_exception(error); }); },
        [this] { UpdateButtons(); });
    FRun = std::make_shared<TRun>();
    FRun->window = window;
    CountsLabel->SetCaption(tq5::StationCountsText(0, 0));
    UpdateButtons();
}

TStationForm::~TStationForm() {
    FClosing = true;
    // The unit's exchange gives up within a receive time-out; then nothing
    // but this window holds the link.
    FExchanges->Cancel();
    FExchanges.reset();
    FHistory.reset();
}

std::string TStationForm::UseStart(const TStationStart& start) {
    try {
        FGolden = tq5::ReadStationGolden(start.goldenPath);
    } catch (const std::runtime_error& e) {
        std::string refusal = std::string("The station was not started: the golden file cannot be used.\n") + e.what();
        Application->MessageBox(refusal, kStationCaption, MB_OK | MB_ICONSTOP);
        return refusal;
    }
    FReady = true;
    FBus = start.bus;
    FRunRecord = {};
    FRunRecord.bus = start.bus;
    tq5::SetStationRun(FRunRecord, FGolden, start.station, start.operatorName, "");
    FHistory.reset();
    if (!start.historyLocation.empty()) {
        const HWND window = Handle();
        FHistory = std::make_unique<tq5::HistoryThread>(start.historyLocation, kStationProgram,
                                                        [window] { PostMessageA(window, WM_HISTORY_DONE, 0, 0); });
    }
    FRun->settings.golden = FGolden.config;
    FRun->settings.controller = StationControllerNow;
    FRun->problem = InterfaceProblem;
    if (!FRun->problem) FRun->problem = [] { return candriver::InterfaceProblem(); };
    // What the driver ends an interface's problem text with: in tq5config the
    // main window's advice, naming its Bus... button.
    FRun->listingAdvice = candriver::BusListingAdvice();
    FRun->busRetries = BusRetries;
    FRun->settings.conditions = [run = FRun.get()] { return run->Conditions(tq5::kStationBusAdvice); };
    FRun->open = OpenLink;
    if (!FRun->open) FRun->open = [bus = start.bus] { return StationDriverLink(bus); };

    SetCaption(std::string(kStationCaption) + " - " + ExtractFileName(FGolden.name));
    GoldenLabel->SetCaption("Golden file: " + ExtractFileName(FGolden.name));
    GoldenLabel->SetHint(FGolden.name + "\nSHA-256 " + FGolden.sha256);
    ConfigLabel->SetCaption(tq5::StationConfigLine(FGolden.config));
    SetState("Ready; Start takes units");
    ShowRunStatus();
    UpdateButtons();
    return "";
}

void TStationForm::Dispatch(TMessage& message) {
    switch (message.Msg) {
    case WM_EXCHANGE_DONE: FExchanges->ExchangeEnded(); break;
    case WM_EXCHANGE_STATUS:
        // A state that comes after Stop still says what the station does until its step is over.
        SetState(MessageText(message));
        break;
    case WM_EXCHANGE_WAITING: WMExchangeWaiting(message); break;
    case WM_HISTORY_DONE:
        if (FHistory) FHistory->Collect();
        break;
    default: TForm::Dispatch(message); break;
    }
}

void TStationForm::FormShow(TObject*) {
    // The first showing starts the run, as tq5ctl station starts at once.
    if (FReady && !FStarted) StartBtnClick(nullptr);
}

void TStationForm::StartBtnClick(TObject*) {
    if (!FReady || Running()) return;
    FStarted = true;
    FLooping = true;
    NextUnit();
    UpdateButtons();
}

void TStationForm::StopBtnClick(TObject*) {
    if (!FLooping) return;
    FLooping = false;
    // The station's next step sees it: a wait ends at once, a unit's exchange after its step.
    FExchanges->Cancel();
    SetState("Stopping after the step under way\u2026");
    UpdateButtons();
}

void TStationForm::HelpBtnClick(TObject*) { Application->HelpContext(HelpContext()); }

void TStationForm::CloseBtnClick(TObject*) { Close(); }

void TStationForm::FormCloseQuery(TObject*, bool& CanClose) {
    if (!FExchanges->Running()) return;
    // The unit under way is given up at its next step and recorded; then the window closes.
    CanClose = false;
    FLooping = false;
    FClosing = true;
    FExchanges->CloseAfterExchange([this] { Close(); });
}

void TStationForm::NextUnit() {
    auto done = std::make_shared<TUnitDone>();
    const HWND window = Handle();
    const bool started = FExchanges->Run(
        [run = FRun, done, window] {
            const tq5::LockWaitReport report(
                [window](const std::string& holder) { PostTextMessage(window, WM_EXCHANGE_WAITING, 0, holder); });
            done->unit = run->Next();
            done->goldenBytes = run->station->GoldenBytes();
            run->units = done->unit.number;
        },
        [this, done](std::exception_ptr error) { UnitEnded(*done, error); }, [this] { RunGivenUp(); });
    if (!started) {
        FLooping = false;
        SetState("Not started: another exchange with the bus is still running.");
    }
}

void TStationForm::UnitEnded(const TUnitDone& done, std::exception_ptr error) {
    if (error) {
        // The bus itself failed (the interface, its lock): no unit to tell of.
        FLooping = false;
        const tq5::Failure failure = tq5::FailureOf(error, FRun->Conditions(tq5::kStationBusAdvice));
        const std::string said = failure.error.empty() ? ExceptionText(error) : failure.error;
        SetState(tq5::StationFailedText(failure.OneLine(said), PassedCount, FailedCount));
        if (!FClosing)
            Application->MessageBox(failure.BoxText("The station stopped.\n" + failure.Headline(said)), kStationCaption,
                                    MB_OK | MB_ICONSTOP);
        UpdateButtons();
        return;
    }
    const tq5::StationUnit& unit = done.unit;
    (unit.passed ? PassedCount : FailedCount) += 1;
    ShowUnit(unit);
    Record(unit, done.goldenBytes);
    if (unit.interrupted) {
        FLooping = false;
        SetState(tq5::StationInterruptedText(unit));
    } else if (!FLooping) {
        SetState(tq5::StationStoppedText(PassedCount, FailedCount));
    } else {
        NextUnit();
    }
    UpdateButtons();
}

// Stopped, or the window closes, between units: nothing was under way.
void TStationForm::RunGivenUp() {
    FLooping = false;
    SetState(tq5::StationStoppedText(PassedCount, FailedCount));
    UpdateButtons();
}

void TStationForm::ShowUnit(const tq5::StationUnit& unit) {
    ResultLabel->Font()->SetHeight(kResultFontHeight);
    ResultLabel->SetCaption(unit.passed ? "PASS" : "FAIL");
    ResultLabel->SetColor(unit.passed ? kPassColor : kFailColor);
    UnitLabel->SetCaption(tq5::StationUnitText(unit));
    UnitLabel->SetHint(UnitLabel->Caption());
    ReasonLabel->SetCaption(tq5::StationReasonText(unit));
    ReasonLabel->SetHint(unit.reason);
    CountsLabel->SetCaption(tq5::StationCountsText(PassedCount, FailedCount));
    LayOut();
}

void TStationForm::Record(const tq5::StationUnit& unit, const std::vector<std::uint8_t>& goldenBytes) {
    if (!FHistory) return;
    tq5::HistoryRecord record = tq5::StationUnitRecord(FRunRecord, unit, goldenBytes);
    // When the unit was done, however long the history keeps it waiting.
    record.timeUtc = tq5::historydb::NowUtc();
    auto warning = std::make_shared<std::string>();
    FHistory->Post([record, warning](tq5::History& history) mutable { *warning = history.Add(record).warning; },
                   [this, warning] { ShowHistoryWarning(*warning); });
}

void TStationForm::ShowHistoryWarning(const std::string& warning) {
    // A write that works again makes the next problem news.
    if (warning == FHistoryWarning) return;
    FHistoryWarning = warning;
    ShowRunStatus();
}

void TStationForm::ShowRunStatus() {
    const std::string run = "Station " + FRunRecord.station + ", operator " + FRunRecord.operatorName + ", bus " + FBus;
    StatusBar->SetSimpleText(FHistoryWarning.empty() ? run : FHistoryWarning);
    StatusBar->SetHint(FHistoryWarning.empty() ? run : run + "\n" + FHistoryWarning);
}

void TStationForm::SetState(const std::string& text) {
    StateLabel->SetCaption(text);
    StateLabel->SetHint(text);
    LayOut();
}

void TStationForm::LayOut() {
    // Top to bottom with the design's gaps; a label that grew stays so, and
    // the window does not jump back and forth from unit to unit.
    const std::pair<TLabel*, int> rows[] = {{GoldenLabel, 10}, {ConfigLabel, 2}, {ResultLabel, 8}, {UnitLabel, 8},
                                            {ReasonLabel, 2},  {CountsLabel, 6}, {StateLabel, 6}};
    int top = 0;
    for (const auto& [label, gap] : rows) {
        top += gap;
        const int height = label->WordWrap() ? std::max(label->Height(), WrappedHeight(*label)) : label->Height();
        label->SetBounds(label->Left(), top, label->Width(), height);
        top += height;
    }
    top += 10;
    for (TStdButton* button : {StartBtn, StopBtn, HelpBtn, CloseBtn})
        button->SetBounds(button->Left(), top, button->Width(), button->Height());
    const int needed = top + StartBtn->Height() + 12 + StatusBar->Height();
    if (needed <= ClientHeight()) return;
    // A window already up grows about its middle, so that it stays on the screen.
    const int oldHeight = Height();
    SetClientHeight(needed);
    if (Visible()) SetBounds(Left(), std::max(0, Top() - (Height() - oldHeight) / 2), Width(), Height());
}

void TStationForm::UpdateButtons() {
    StartBtn->SetEnabled(FReady && !Running());
    StopBtn->SetEnabled(FLooping);
}

void TStationForm::WMExchangeWaiting(TMessage& message) {
    const std::string& holder = MessageText(message);
    if (!holder.empty()) {
        if (!std::exchange(FWaitShown, true)) FStateBeforeWait = StateLabel->Caption();
        SetState("Waiting for " + holder + ", which is using this bus\u2026");
    } else if (std::exchange(FWaitShown, false)) {
        SetState(FStateBeforeWait);
    }
}

std::string RunStationWindow(TComponent* owner, const TStationStart& start) {
    const std::unique_ptr<TStationForm> form = std::make_unique<TStationForm>(owner);
    if (std::string refusal = form->UseStart(start); !refusal.empty()) return refusal;
    form->ShowModal();
    return "";
}
