#include "app/mainform.h"

#include <QDateTime>
#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>

#include "app/datafolder.h"
#include "app/settingskeys.h"
#include "calibration/calresults.h"
#include "link/failuretext.h"
#include "dialogs/advanceddialog.h"
#include "dialogs/busdialog.h"
#include "dialogs/commstest.h"
#include "dialogs/historydialog.h"
#include "dialogs/messagedialog.h"
#include "link/configexchange.h"
#include "link/configfile.h"
#include "link/connect.h"
#include "link/outputfile.h"
#include "platform/candriver/interfacestate.h"
#include "platform/candriver/settingsfile.h"
#include "platform/vcl/clipbrd.h"
#include "protocol/tq5protocol.h"

TFormMain* FormMain = nullptr;

namespace {

const char* const kVersionText = "V1.05";
const char* const kHelpFile = "TQ5Config.hlp >Window2";
const char* const kHelpFolder = "TQ5Config.help";  // the pages of kHelpFile
constexpr int kHelpContext = 100;

constexpr std::uint8_t kPageEeConfig = TQ5::page::EE_CONFIG;
constexpr std::uint8_t kPageRamConfig = TQ5::page::RAM_CONFIG;

// Windows' "access denied": another program holds the CAN interface.
constexpr DWORD kErrorAccessDenied = 5;

using tq5::kAnyModeItem;
const char* const kAnyModeText = "Any Mode";
const char* const kAdvancedText = "Advanced";

// The compact layout's client size and its column of buttons.
constexpr int kCompactWidth = 389;
constexpr int kCompactHeight = 212;
constexpr int kCompactColumn = 304;

// The status bar's right-hand panel: where the receiver is, and Send Config's progress.
constexpr int kPanelMargin = 12;
constexpr int kProgressWidth = 90;
// A bus text longer than this shows its start and end in the panel.
constexpr std::size_t kPanelBusLength = 16;

void SetTabOrders(std::initializer_list<TWinControl*> controls) {
    int order = 0;
    for (TWinControl* control : controls) control->SetTabOrder(order++);
}

const char* const kProgramName = "tq5config";
const char* const kFileFilter = "Configuration files (*.json)|*.json|All files|*";

std::vector<std::uint8_t> Bytes(const TQ5::CONFIG& config) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&config);
    return {bytes, bytes + sizeof config};
}

// A block (host order) as the receiver holds it, for the history.
std::vector<std::uint8_t> ReceiverBytes(TQ5::CONFIG config) {
    TQ5::ConfigToReceiverOrder(config);
    return Bytes(config);
}

bool AllZero(const std::uint8_t* begin, const std::uint8_t* end) {
    return std::all_of(begin, end, [](std::uint8_t b) { return b == 0; });
}

// What of a block the controls cannot show, named as the configuration file
// names it ("the fields unused_aliases and debug"); empty when they show all
// of it. Over CAN any byte other than 0 is shown alike, as SameConfig compares.
std::string UnshownParts(const TQ5::CONFIG& config) {
    const tq5::ViewedConfig shown = tq5::ConfigOfView(tq5::ViewOfConfig(config));
    if (shown.refusal != tq5::ViewRefusal::None || !TQ5::SameConfig(shown.config, config)) return "a mode, ID or pairs";
    std::vector<std::string> fields;
    const auto* aliases = reinterpret_cast<const std::uint8_t*>(config.aliases);
    const auto pairs = static_cast<std::size_t>(TQ5::UsableAliasCount(config));
    if (!AllZero(aliases + pairs * sizeof(TQ5::BEACON), aliases + sizeof config.aliases))
        fields.emplace_back("unused_aliases");
    if (config.debug_enabled != 0) fields.emplace_back("debug");
    if (!AllZero(std::begin(config.reserved), std::end(config.reserved))) fields.emplace_back("reserved");
    if (fields.empty()) return "";
    std::string text = fields.size() == 1 ? "the field " : "the fields ";
    for (std::size_t i = 0; i < fields.size(); ++i)
        text += (i == 0 ? "" : i + 1 == fields.size() ? " and " : ", ") + fields[i];
    return text;
}

}  // namespace

TFormMain::TFormMain(TComponent* owner) : TForm(owner) {
    SetCaption("Quarn TQ5 Configuration");
    SetBorderStyle(bsDialog);
    SetBorderIcons({biSystemMenu, biMinimize});
    SetPosition(poScreenCenter);
    SetColor(clBtnFace);
    Font()->SetName("MS Sans Serif");
    Font()->SetHeight(-11);
    SetClientWidth(705);
    SetClientHeight(303);
    OnShow = {this, &TFormMain::FormShow};

    CloseBtn = new TStdButton(this);
    CloseBtn->SetParent(this);
    CloseBtn->SetBounds(620, 256, 77, 23);
    CloseBtn->SetCaption("Close");
    CloseBtn->SetCancel(true);
    CloseBtn->OnClick = {this, &TFormMain::CloseBtnClick};

    OutputGroupBox = new TGroupBox(this);
    OutputGroupBox->SetParent(this);
    OutputGroupBox->SetBounds(8, 72, 288, 60);
    OutputGroupBox->SetCaption("Switched Output");

    ModeLabel = new TLabel(this);
    ModeLabel->SetParent(OutputGroupBox);
    ModeLabel->SetBounds(12, 20, 33, 13);
    ModeLabel->SetCaption("&Mode :");

    ModeCombo = new TStdComboBox(this);
    ModeCombo->SetParent(OutputGroupBox);
    ModeCombo->SetBounds(56, 16, 80, 21);
    ModeCombo->SetStyle(csDropDownList);
    for (int mode = 0; mode <= 13; ++mode) ModeCombo->Items()->Add(IntToStr(mode));
    ModeCombo->Items()->Add("14 (PI 2)");
    ModeCombo->Items()->Add("15 (PI 4)");
    ModeCombo->Items()->Add("Any Mode");
    ModeCombo->SetItemIndex(-1);
    ModeCombo->OnChange = {this, &TFormMain::ModeComboChange};
    ModeLabel->SetFocusControl(ModeCombo);

    SpecificIdEdit = new TEdit(this);
    SpecificIdEdit->SetParent(OutputGroupBox);
    SpecificIdEdit->SetBounds(236, 32, 40, 21);
    SpecificIdEdit->SetMaxLength(4);
    SpecificIdEdit->OnEnter = {this, &TFormMain::SpecificIdEditClick};

    AnyIdRadio = new TRadioButton(this);
    AnyIdRadio->SetParent(OutputGroupBox);
    AnyIdRadio->SetBounds(156, 16, 81, 17);
    AnyIdRadio->SetCaption("&Any ID");
    AnyIdRadio->OnClick = {this, &TFormMain::AnyIdRadioClick};

    SpecificIdRadio = new TRadioButton(this);
    SpecificIdRadio->SetParent(OutputGroupBox);
    SpecificIdRadio->SetBounds(156, 36, 77, 17);
    SpecificIdRadio->SetCaption("Specific &ID");
    SpecificIdRadio->OnClick = {this, &TFormMain::SpecificIdRadioClick};

    RichEdit1 = new TRichEdit(this);
    RichEdit1->SetParent(this);
    RichEdit1->SetBounds(304, 12, 393, 237);
    RichEdit1->SetColor(clBtnFace);
    RichEdit1->Font()->SetName("Courier");
    RichEdit1->Font()->SetHeight(-11);
    RichEdit1->SetScrollBars(ssVertical);

    CalGroupBox = new TGroupBox(this);
    CalGroupBox->SetParent(this);
    CalGroupBox->SetBounds(8, 228, 288, 48);
    CalGroupBox->SetCaption("Calibration");

    StartCalBtn = new TStdButton(this);
    StartCalBtn->SetParent(CalGroupBox);
    StartCalBtn->SetBounds(12, 16, 77, 23);
    StartCalBtn->SetCaption("Sta&rt");
    StartCalBtn->OnClick = {this, &TFormMain::StartCalBtnClick};

    AbortCalBtn = new TStdButton(this);
    AbortCalBtn->SetParent(CalGroupBox);
    AbortCalBtn->SetBounds(96, 16, 77, 23);
    AbortCalBtn->SetCaption("Cance&l");
    AbortCalBtn->SetEnabled(false);
    AbortCalBtn->OnClick = {this, &TFormMain::AbortCalBtnClick};

    Connection = new TGroupBox(this);
    Connection->SetParent(this);
    Connection->SetBounds(8, 8, 288, 57);
    Connection->SetCaption("Connection");

    UseCanRadio = new TRadioButton(this);
    UseCanRadio->SetParent(Connection);
    UseCanRadio->SetBounds(12, 16, 113, 17);
    UseCanRadio->SetCaption("Use &CAN");
    UseCanRadio->OnClick = {this, &TFormMain::UseCanRadioClick};

    UseOutputRadio = new TRadioButton(this);
    UseOutputRadio->SetParent(Connection);
    UseOutputRadio->SetBounds(12, 36, 145, 17);
    UseOutputRadio->SetCaption("Use &Switched Output");
    UseOutputRadio->OnClick = {this, &TFormMain::UseOutputRadioClick};

    GroupBox3 = new TGroupBox(this);
    GroupBox3->SetParent(this);
    GroupBox3->SetBounds(8, 140, 288, 44);
    GroupBox3->SetCaption("Advanced configuration");

    AdvancedCheck = new TCheckBox(this);
    AdvancedCheck->SetParent(GroupBox3);
    AdvancedCheck->SetBounds(12, 16, 89, 17);
    AdvancedCheck->SetCaption("&Enabled");
    AdvancedCheck->OnClick = {this, &TFormMain::AdvancedCheckClick};

    AdvancedBtn = new TStdButton(this);
    AdvancedBtn->SetParent(GroupBox3);
    AdvancedBtn->SetBounds(199, 14, 77, 23);
    AdvancedBtn->SetCaption("Se&ttings...");
    AdvancedBtn->OnClick = {this, &TFormMain::AdvancedBtnClick};

    StatusBar = new TStatusBar(this);
    StatusBar->SetParent(this);
    StatusBar->SetBounds(0, 284, 705, 19);
    StatusBar->SetAlign(alBottom);
    StatusBar->SetSimplePanel(true);

    DeviceInfoBtn = new TStdButton(this);
    DeviceInfoBtn->SetParent(this);
    DeviceInfoBtn->SetBounds(219, 196, 77, 23);
    DeviceInfoBtn->SetCaption("&Device Info");
    DeviceInfoBtn->OnClick = {this, &TFormMain::DeviceInfoBtnClick};

    SetConfigBtn = new TStdButton(this);
    SetConfigBtn->SetParent(this);
    SetConfigBtn->SetBounds(8, 196, 77, 23);
    SetConfigBtn->SetCaption("Se&nd Config");
    SetConfigBtn->OnClick = {this, &TFormMain::WriteConfigClick};

    GetConfigBtn = new TStdButton(this);
    GetConfigBtn->SetParent(this);
    GetConfigBtn->SetBounds(92, 196, 77, 23);
    GetConfigBtn->SetCaption("&Get Config");
    GetConfigBtn->OnClick = {this, &TFormMain::ReadConfigClick};

    HelpBtn = new TStdButton(this);
    HelpBtn->SetParent(this);
    HelpBtn->SetBounds(540, 256, 75, 23);
    HelpBtn->SetCaption("&Help");
    HelpBtn->OnClick = {this, &TFormMain::HelpBtnClick};

    Timer1 = new TTimer(this);
    Timer1->SetEnabled(false);
    Timer1->SetInterval(1000);
    Timer1->OnTimer = {this, &TFormMain::Timer1Timer};

    CommsTestAction = new TAction(this);
    CommsTestAction->SetShortCut(ShortCut('T', TShiftState{ssCtrl, ssShift}));
    CommsTestAction->OnExecute = {this, &TFormMain::CommsTestClick};

    OpenFileAction = new TAction(this);
    OpenFileAction->SetShortCut(ShortCut('O', TShiftState{ssCtrl}));
    OpenFileAction->OnExecute = {this, &TFormMain::OpenFileClick};
    SaveFileAction = new TAction(this);
    SaveFileAction->SetShortCut(ShortCut('S', TShiftState{ssCtrl}));
    SaveFileAction->OnExecute = {this, &TFormMain::SaveFileClick};
    HistoryAction = new TAction(this);
    HistoryAction->SetShortCut(ShortCut('H', TShiftState{ssCtrl}));
    HistoryAction->OnExecute = {this, &TFormMain::HistoryClick};

    // The compact layout has no room for more buttons: the files and the
    // history are keys, and a right click anywhere on the window.
    PopupMenu1 = new TPopupMenu(this);
    const auto addItem = [this](const char* caption, TAction* action, const TNotifyEvent& click) {
        auto* item = new TMenuItem(this);
        item->SetCaption(caption);
        item->SetShortCut(action->ShortCut());
        item->OnClick = click;
        PopupMenu1->Add(item);
        return item;
    };
    OpenFileItem = addItem("&Open Configuration File...", OpenFileAction, {this, &TFormMain::OpenFileClick});
    SaveFileItem = addItem("&Save Configuration File...", SaveFileAction, {this, &TFormMain::SaveFileClick});
    HistoryItem = addItem("&History...", HistoryAction, {this, &TFormMain::HistoryClick});
    LogAction = new TAction(this);
    LogAction->SetShortCut(ShortCut('L', TShiftState{ssCtrl}));
    LogAction->OnExecute = {this, &TFormMain::LogWindowClick};
    LogItem = addItem("&Log...", LogAction, {this, &TFormMain::LogWindowClick});
    SetPopupMenu(PopupMenu1);

    StatusMenu = new TPopupMenu(this);
    CopyStatusItem = new TMenuItem(this);
    CopyStatusItem->SetCaption("&Copy");
    CopyStatusItem->OnClick = {this, &TFormMain::CopyStatusClick};
    StatusMenu->Add(CopyStatusItem);
    StatusLogItem = new TMenuItem(this);
    StatusLogItem->SetCaption("&Log...");
    StatusLogItem->SetShortCut(LogAction->ShortCut());
    StatusLogItem->OnClick = {this, &TFormMain::LogWindowClick};
    StatusMenu->Add(StatusLogItem);
    StatusBar->SetPopupMenu(StatusMenu);
    StatusBar->SetShowHint(true);

    OpenDialog1 = new TOpenDialog(this);
    OpenDialog1->SetTitle("Open Configuration File");
    OpenDialog1->SetFilter(kFileFilter);
    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->SetTitle("Save Configuration File");
    SaveDialog1->SetFilter(kFileFilter);
    SaveDialog1->SetDefaultExt("json");

    ReceiverLabel = new TLabel(this);
    ReceiverLabel->SetParent(StatusBar);
    ReceiverLabel->SetAutoSize(false);
    ReceiverLabel->SetLayout(tlCenter);
    ReceiverLabel->SetWidth(0);
    ReceiverLabel->SetAlign(alRight);
    ReceiverLabel->SetShowHint(true);
    ReceiverLabel->SetVisible(false);

    ProgressBar = new TProgressBar(this);
    ProgressBar->SetParent(StatusBar);
    ProgressBar->SetWidth(kProgressWidth);
    ProgressBar->SetAlign(alRight);
    ProgressBar->SetMax(TQ5::kSendConfigSteps);
    ProgressBar->SetVisible(false);

    SetTabOrders({CloseBtn, HelpBtn, Connection, OutputGroupBox, GroupBox3, SetConfigBtn, GetConfigBtn, DeviceInfoBtn,
                  CalGroupBox, RichEdit1, StatusBar});
    SetTabOrders({UseCanRadio, UseOutputRadio});
    SetTabOrders({ModeCombo, AnyIdRadio, SpecificIdRadio, SpecificIdEdit});
    SetTabOrders({AdvancedCheck, AdvancedBtn});
    SetTabOrders({StartCalBtn, AbortCalBtn});

    // Only digits can be typed; a pasted text still reaches ControlsToConfig.
    const HWND idEdit = SpecificIdEdit->Handle();
    SetWindowLongA(idEdit, GWL_STYLE, GetWindowLongA(idEdit, GWL_STYLE) | static_cast<LONG>(ES_NUMBER));

    // The compact layout moves these into the right-hand column, at these tops.
    FDesignWidth = ClientWidth();
    FDesignHeight = ClientHeight();
    const std::pair<TControl*, int> compactTops[] = {
        {CloseBtn, 12}, {HelpBtn, 40}, {SetConfigBtn, 105}, {GetConfigBtn, 133}, {DeviceInfoBtn, 161}};
    for (const auto& [control, top] : compactTops)
        FLayoutPlaces.push_back({control, control->Left(), control->Top(), top});
    // Until the start-up hands over the command line's: the compact layout,
    // the bus without options.
    UseStartOptions({});

    SetCaption(Caption() + " " + kVersionText);
    SetStatus("");
    OnCloseQuery = {this, &TFormMain::FormCloseQuery};
    // Its notice reaches this window as a posted message, whatever thread it
    // comes from; what its requests and dones throw is shown as from any handler.
    const HWND window = Handle();
    Exchanges = std::make_unique<TExchangeQueue>(
        [window] { PostMessageA(window, WM_EXCHANGE_DONE, 0, 0); },
        [this](std::exception_ptr error) { Guarded(this, [&] { std::rethrow_exception(error); }); },
        [this] { UpdateExchangeButtons(); });
    Application->SetHelpFile(ProgramDataFolder(ExtractFilePath(Application->ExeName()), kHelpFolder) + kHelpFile);
    SetHelpContext(kHelpContext);
}

TFormMain::~TFormMain() {
    // A run still going, or an exchange, borrows the link: stop them and wait
    // until they have let go. A run's questions meanwhile are answered No
    // without a box.
    FClosing = true;
    Exchanges->Cancel();
    for (const auto& run : FCalRuns) run->Terminate();
    for (const auto& run : FCalRuns) run->WaitFor();
    FCalRuns.clear();
    CalThread = nullptr;
    Exchanges.reset();  // the exchange running gives up within a receive time-out
    Comms.reset();      // closes the CAN interface
    // The records still waiting are written before it goes.
    FHistory.reset();
}

void TFormMain::UseStartOptions(const TStartOptions& options) {
    ServiceMode = options.serviceMode;
    BaseId = options.baseId.value_or(0);
    FBaseGiven = options.baseId.has_value();
    DriverArguments = options.driverArguments;
    Bus = candriver::FindBusChoice(DriverArguments);
    ShowLayout(options.fullLayout);
    if (options.historyLocation != FHistoryLocation) {
        FHistory.reset();
        FHistoryLocation = options.historyLocation;
        const HWND window = Handle();
        if (!FHistoryLocation.empty())
            FHistory = std::make_unique<tq5::HistoryThread>(FHistoryLocation, kProgramName,
                                                            [window] { PostMessageA(window, WM_HISTORY_DONE, 0, 0); });
    }
}

// The compact layout that users see: buttons in a right-hand column, no log,
// no calibration. Service staff keep the full one with --full-layout.
void TFormMain::ShowLayout(bool full) {
    SetClientHeight(full ? FDesignHeight : kCompactHeight);
    SetClientWidth(full ? FDesignWidth : kCompactWidth);
    for (const TLayoutPlace& place : FLayoutPlaces) {
        place.control->SetLeft(full ? place.designLeft : kCompactColumn);
        place.control->SetTop(full ? place.designTop : place.compactTop);
    }
    CalGroupBox->SetVisible(full);
    RichEdit1->SetVisible(full);
}

void TFormMain::LogLine(const std::string& text) {
    RichEdit1->Lines()->Add(text);
    const HWND log = RichEdit1->Handle();
    SendMessageA(log, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    SendMessageA(log, EM_SCROLLCARET, 0, 0);
    UpdateLogWindow();
    Repaint();
}

void TFormMain::LogWindowClick(TObject*) {
    if (!LogWindow) {
        LogWindow = new TForm(this);
        LogWindow->SetCaption(Caption() + " - Log");
        LogWindow->SetBorderStyle(bsDialog);
        LogWindow->SetBorderIcons({biSystemMenu});
        LogWindow->SetPosition(poMainFormCenter);
        LogWindow->SetColor(clBtnFace);
        LogWindow->Font()->Assign(*Font());
        LogWindow->SetClientWidth(520);
        LogWindow->SetClientHeight(320);
        LogWindowMemo = new TMemo(LogWindow);
        LogWindowMemo->SetParent(LogWindow);
        LogWindowMemo->SetBounds(8, 8, 504, 273);
        LogWindowMemo->Font()->Assign(*RichEdit1->Font());
        LogWindowMemo->SetReadOnly(true);
        LogWindowMemo->SetWordWrap(false);
        LogWindowMemo->SetScrollBars(ssBoth);
        auto* closeBtn = new TStdButton(LogWindow);
        closeBtn->SetParent(LogWindow);
        closeBtn->SetBounds(437, 289, 75, 23);
        closeBtn->SetCaption("Close");
        closeBtn->SetCancel(true);
        closeBtn->OnClick = TNotifyEvent::FromFunction([this](TObject*) { LogWindow->Close(); });
    }
    LogWindow->Show();
    UpdateLogWindow();
    LogWindowMemo->SetFocus();
}

// The log window shows the log's lines: each new line arrives through
// LogLine, and every operation that empties the log sets a status text.
void TFormMain::UpdateLogWindow() {
    if (!LogWindow || !LogWindow->Visible()) return;
    const std::vector<std::string> log = RichEdit1->Lines()->ToVector();
    const std::vector<std::string> shown = LogWindowMemo->Lines()->ToVector();
    const bool grown = shown.size() <= log.size() && std::equal(shown.begin(), shown.end(), log.begin());
    if (grown && shown.size() == log.size()) return;
    TStrings* lines = LogWindowMemo->Lines();
    if (!grown) lines->Clear();
    for (std::size_t i = grown ? shown.size() : 0; i < log.size(); ++i) lines->Add(log[i]);
    const HWND memo = LogWindowMemo->Handle();
    SendMessageA(memo, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    SendMessageA(memo, EM_SCROLLCARET, 0, 0);
}

void TFormMain::CopyStatusClick(TObject*) {
    const std::string text = StatusBar->SimpleText();
    Clipboard()->SetAsText(FStatusReason.empty() ? text : text + "\n" + FStatusReason);
}

int TFormMain::ShowBox(const std::string& text, unsigned flags) {
    return Application->MessageBox(text, Caption(), flags);
}

void TFormMain::Dispatch(TMessage& message) {
    switch (message.Msg) {
    case WM_CAL_STATUS: WMCalStatus(message); break;
    case WM_CAL_PROMPT: WMCalPrompt(message); break;
    case WM_CAL_QUESTION: WMCalQuestion(message); break;
    case WM_CAL_FINISHED: WMCalFinished(message); break;
    case WM_EXCHANGE_DONE: Exchanges->ExchangeEnded(); break;
    case WM_EXCHANGE_STATUS: WMExchangeStatus(message); break;
    case WM_HISTORY_DONE:
        if (FHistory) FHistory->Collect();
        break;
    default: TForm::Dispatch(message); break;
    }
}

void TFormMain::HelpBtnClick(TObject*) { Application->HelpContext(HelpContext()); }

// ---------------------------------------------------------------------------
// Connection cycle

void TFormMain::FormShow(TObject*) {
    MsgDlg->SetCaption("Communication Error");
    MsgDlg->SetCancelHandler({this, &TFormMain::CancelCommsClick});
    MsgDlg->SetBusHandler({this, &TFormMain::BusBtnClick});
    Timer1->SetInterval(10);
    Timer1->SetEnabled(true);
}

void TFormMain::Timer1Timer(TObject*) {
    Timer1->SetInterval(1000);
    if (Connected) return;
    // The last attempt is still going (a search takes up to four receive
    // time-outs), or the window is on its way out.
    if (ExchangeRunning() || Exchanges->CloseRequested()) return;
    ConnectToReceiver();
}

// What one connection attempt found, handed from the exchange thread to the window.
struct TFormMain::TAttempt {
    std::unique_ptr<TQ5CanComms> created;  // the link this attempt opened
    std::uint32_t baseId = 0;              // in: BaseId; out: as found
    bool success = false;
    std::uint16_t firmware = 0;
    std::string text;     // the dialog's text on failure
    std::string problem;  // what keeps the interface from working, when known
};

void TFormMain::ConnectToReceiver() {
    auto attempt = std::make_shared<TAttempt>();
    attempt->baseId = BaseId;
    TQ5CanComms* const existing = Comms.get();
    // Other programs on this machine keep off the bus while an exchange runs;
    // the built-in bus is this program's own.
    std::string lockedBus = Bus.bus;
    try {
        if (candriver::ParseBus(Bus.bus).simulated) lockedBus.clear();
    } catch (const std::invalid_argument&) {
        // The link's opening names what is wrong with the text.
    }
    RunExchange(
        [attempt, existing, lockedBus] {
            TAttempt& a = *attempt;
            try {
                TQ5CanComms* link = existing;
                if (!link) {
                    a.created = std::make_unique<TQ5CanComms>();
                    link = a.created.get();
                    if (!lockedBus.empty()) link->SetBusLock(std::make_unique<tq5::BusLock>(lockedBus, "tq5config"));
                }
                const tq5::ConnectAttempt found = tq5::ConnectOnce(*link, a.baseId);
                a.baseId = found.base;
                a.firmware = found.firmware;
                switch (found.outcome) {
                case tq5::ConnectAttempt::Outcome::NotFound:
                    a.text = "Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.";
                    break;
                case tq5::ConnectAttempt::Outcome::UnsupportedFirmware:
                    a.text = "The firmware version does not match the version of this software.\n" +
                             tq5::FirmwareFoundText(found.firmware);
                    break;
                case tq5::ConnectAttempt::Outcome::Connected: a.success = true; break;
                }
            } catch (const CANException& e) {
                switch (e.Code) {
                case CAN_ERR_NO_POWER:
                case CAN_ERR_TIMEOUT: a.text = CanWarningText(e.Code); break;
                case kErrorAccessDenied:
                    a.text = "The CAN interface is being used by another program.";
                    // Another tq5 program's exchange: which one, on which bus.
                    if (dynamic_cast<const tq5::BusInUse*>(&e)) a.text += "\n" + e.Message();
                    break;
                default: a.text = e.Message(); break;
                }
            }
            if (!a.success) a.problem = candriver::InterfaceProblem();
        },
        [this, attempt](std::exception_ptr error) { AttemptEnded(*attempt, error); });
}

void TFormMain::AttemptEnded(TAttempt& attempt, std::exception_ptr error) {
    if (attempt.created && !Comms) Comms = std::move(attempt.created);
    BaseId = attempt.baseId;
    if (error) {
        // A protocol error gets the default display. Ticks go on inside its
        // box's loop, so a lasting error would stack a new box every second:
        // the attempts wait until the box is answered.
        Timer1->SetEnabled(false);
        try {
            std::rethrow_exception(error);
        } catch (ETQ5Comms& e) {
            // A reply that made no sense may have lost a frame: what the
            // controller said goes with it. A receiver's NAK is its own word.
            if (!e.FromReceiver)
                if (const std::string problem = candriver::InterfaceProblem(); !problem.empty())
                    e.SetMessage(e.Message() + "\n\n" + problem);
            Application->HandleException(this);
        } catch (...) {
            Application->HandleException(this);
        }
        Timer1->SetEnabled(!Connected);
        return;
    }
    if (attempt.success) {
        MsgDlg->Close();
        Connected = true;
        FFirmware = attempt.firmware;
        ShowReceiver(attempt.firmware);
    } else {
        MsgDlg->SetMessage(attempt.problem.empty() ? attempt.text : attempt.text + "\n" + attempt.problem);
        // Later attempts end inside this modal loop and close the dialog on success.
        if (!MsgDlg->Visible() && !Exchanges->CloseRequested()) MsgDlg->ShowModal();
    }
    // Also reached when the attempt that showed the dialog resumes after a
    // later one has connected: the configuration is then read a second time.
    if (Connected) {
        ReadConfigClick(nullptr);
        Timer1->SetEnabled(false);
    }
}

std::uint16_t TFormMain::ReadFirmwareVersion() { return ReadFirmwareVersion(Link()); }

std::uint16_t TFormMain::ReadFirmwareVersion(TQ5CanComms& link) { return tq5::ReadFirmwareVersion(link); }

void TFormMain::CancelCommsClick(TObject*) { Close(); }

void TFormMain::BusBtnClick(TObject*) {
    if (!FBusDlg) {
        FBusDlg = new TBusDlg(this);
        // The driver itself judges the text: form, plugin, simulated receiver's options.
        FBusDlg->CheckBus = [](const std::string& bus) -> std::string {
            try {
                candriver::ValidateBus({bus, candriver::BusSource::BusDialog});
            } catch (const std::invalid_argument& e) {
                return e.what();
            }
            return {};
        };
    }
    FBusDlg->SetChoice(Bus);
    if (FBusDlg->ShowModal() != mrOk) return;
    UseBus(FBusDlg->Bus());
}

void TFormMain::UseBus(const std::string& bus) {
    candriver::SaveBusSetting(bus);
    // An attempt on the old bus gives up; the link goes before the driver.
    Exchanges->Cancel();
    Exchanges->WhenFree([this, bus] {
        Comms.reset();
        if (!FBaseGiven) BaseId = 0;  // the receiver may sit elsewhere on this bus
        // Another receiver, perhaps: nothing known of it yet.
        FLastRead.clear();
        FFirmware = -1;
        FDeviceInfo.clear();
        candriver::DriverSettings settings = candriver::LoadDriverSettings(DriverArguments);
        settings.bus = bus;
        candriver::InstallDriver(settings);
        Bus = {bus, candriver::BusSource::Settings};
        // The next attempt goes at once, on the new bus.
        if (!Connected && Timer1->Enabled()) Timer1->SetInterval(10);
    });
}

void TFormMain::ShowReceiver(std::uint16_t firmware) {
    std::string bus = Bus.bus;
    // The simulated receiver's options are in the hint; a long bus keeps its
    // plugin and its last part: "virtualcan:.../can0".
    if (bus.starts_with("sim:")) {
        bus = "sim";
    } else if (const auto colon = bus.find(':'); bus.size() > kPanelBusLength && colon != std::string::npos) {
        const auto slash = bus.find_last_of('/');
        bus = bus.substr(0, colon + 1) + "..." +
              (slash != std::string::npos && slash > colon ? bus.substr(slash) : bus.substr(bus.size() - 6));
    }
    const std::string where =
        Format("%s  0x%X  fw %u", bus.c_str(), static_cast<unsigned>(BaseId), static_cast<unsigned>(firmware));
    ReceiverLabel->SetCaption(where);
    ReceiverLabel->SetWidth(TextWidthOnStatusBar(where) + kPanelMargin);
    const std::string hint = Format("Beacon Receiver at base 0x%X, firmware version %u, on the CAN bus %s",
                                    static_cast<unsigned>(BaseId), static_cast<unsigned>(firmware), Bus.bus.c_str());
    ReceiverLabel->SetHint(hint);
    FReceiverHint = hint;
    UpdateStatusHint();
    UpdateReceiverPanel();
}

int TFormMain::TextWidthOnStatusBar(const std::string& text) const { return TextWidth(StatusBar, text); }

void TFormMain::SetStatus(const std::string& text, const std::string& reason) {
    StatusBar->SetSimpleText(text);
    FStatusReason = reason;
    UpdateStatusHint();
    UpdateReceiverPanel();
    UpdateLogWindow();
}

// The status text whole (the bar may cut a long one, such as the device
// information), why it failed, and where the receiver is.
void TFormMain::UpdateStatusHint() {
    std::string hint = StatusBar->SimpleText();
    const auto line = [&hint](const std::string& text) {
        if (!text.empty()) hint += (hint.empty() ? "" : "\n") + text;
    };
    if (!FStatusReason.empty()) line("Reason: " + FStatusReason + " (Ctrl+L shows the log)");
    line(FReceiverHint);
    StatusBar->SetHint(hint);
}

namespace {

// A SocketCAN controller's state as the kernel reports it now, as a line of
// the receiver panel's hint; empty for any other bus. The kernel answers the
// netlink query at once, so the window's thread can ask it.
std::string ControllerLine(const std::string& bus) {
    const candriver::BusSpec spec = candriver::ParseBus(bus);
    if (spec.simulated || spec.plugin != "socketcan") return {};
    const std::optional<candriver::CanControllerState> state = candriver::ReadCanControllerState(spec.interface);
    return state ? "\nCAN controller: " + candriver::CanControllerStateText(*state) : std::string();
}

}  // namespace

// The status text comes first: where the receiver is shows only in the room
// the text leaves, and not while Send Config's progress has the place.
void TFormMain::UpdateReceiverPanel() {
    if (Connected) ReceiverLabel->SetHint(FReceiverHint + ControllerLine(Bus.bus));
    const int room = StatusBar->Width() - TextWidthOnStatusBar(StatusBar->SimpleText()) - kPanelMargin;
    ReceiverLabel->SetVisible(Connected && !ProgressBar->Visible() && ReceiverLabel->Width() <= room);
}

void TFormMain::FormCloseQuery(TObject*, bool& CanClose) {
    if (!ExchangeRunning()) return;
    CanClose = false;
    Exchanges->CloseAfterExchange([this] { Close(); });
}

// ---------------------------------------------------------------------------
// Configuration editing

void TFormMain::SetCheckedQuietly(TRadioButton* button, bool checked) {
    const TNotifyEvent handler = button->OnClick;
    button->OnClick = nullptr;
    button->SetChecked(checked);
    button->OnClick = handler;
}

void TFormMain::SetCheckedQuietly(TCheckBox* box, bool checked) {
    const TNotifyEvent handler = box->OnClick;
    box->OnClick = nullptr;
    box->SetChecked(checked);
    box->OnClick = handler;
}

void TFormMain::ShowAnyIdQuietly() {
    SetCheckedQuietly(AnyIdRadio, true);
    SetCheckedQuietly(SpecificIdRadio, false);
    SpecificIdEdit->SetText("");
}

void TFormMain::ConfigToControls(const TQ5::CONFIG& config) {
    const tq5::ConfigView view = tq5::ViewOfConfig(config);
    SetCheckedQuietly(UseCanRadio, view.overCan);
    SetCheckedQuietly(UseOutputRadio, !view.overCan);
    SetCheckedQuietly(AdvancedCheck, view.advanced);
    EnableModeAndId(view.ModeEnabled(), view.SpecificIdEnabled());
    ModeCombo->Items()->SetStrings(kAnyModeItem, view.advanced ? kAdvancedText : kAnyModeText);
    ModeCombo->SetItemIndex(view.modeItem);
    SetCheckedQuietly(AnyIdRadio, view.anyId);
    SetCheckedQuietly(SpecificIdRadio, view.specificId);
    SpecificIdEdit->SetText(view.idText);
}

tq5::ConfigView TFormMain::ControlsView() const {
    tq5::ConfigView view;
    view.overCan = UseCanRadio->Checked();
    view.advanced = AdvancedCheck->Checked();
    view.modeItem = ModeCombo->ItemIndex();
    view.anyId = AnyIdRadio->Checked();
    view.specificId = SpecificIdRadio->Checked();
    view.idText = SpecificIdEdit->Text();
    for (int i = 0; i < AdvancedDialog->AliasCount(); ++i) view.pairs.push_back(AdvancedDialog->GetAlias(i));
    return view;
}

bool TFormMain::ControlsToConfig(TQ5::CONFIG& config, bool showMessages) {
    const tq5::ViewedConfig viewed = tq5::ConfigOfView(ControlsView());
    TWinControl* focus = SpecificIdEdit;
    std::string text;
    switch (viewed.refusal) {
    case tq5::ViewRefusal::None: config = viewed.config; return true;
    case tq5::ViewRefusal::NoMode:
        text = "Select a mode and try again.";
        focus = ModeCombo;
        break;
    case tq5::ViewRefusal::NoId: text = "Enter an id and try again."; break;
    case tq5::ViewRefusal::IdOutOfRange: text = Format("The id must be in the range 0 to %u.", viewed.idLimit); break;
    }
    if (showMessages) {
        ShowBox(text, MB_OK | MB_ICONWARNING);
        focus->SetFocus();
    }
    return false;
}

void TFormMain::ModeComboChange(TObject*) {
    const bool any = ModeCombo->ItemIndex() == kAnyModeItem;
    SpecificIdRadio->SetEnabled(!any);
    SpecificIdEdit->SetEnabled(!any);
    if (any && !AnyIdRadio->Checked()) ShowAnyIdQuietly();
}

void TFormMain::SpecificIdEditClick(TObject*) {
    if (SpecificIdRadio->Enabled()) SetCheckedQuietly(SpecificIdRadio, true);
}

void TFormMain::UseCanRadioClick(TObject*) {
    ModeCombo->SetItemIndex(kAnyModeItem);
    ShowAnyIdQuietly();
    EnableModeAndId(false, false);
}

void TFormMain::UseOutputRadioClick(TObject*) {
    const bool adv = AdvancedCheck->Checked();
    const bool any = ModeCombo->ItemIndex() == kAnyModeItem;
    EnableModeAndId(!adv, !adv && !any);
}

void TFormMain::AnyIdRadioClick(TObject*) { SpecificIdEdit->SetText(""); }

void TFormMain::SpecificIdRadioClick(TObject*) { SpecificIdEdit->SetFocus(); }

void TFormMain::EnableModeAndId(bool mode, bool specificId) {
    ModeCombo->SetEnabled(mode);
    ModeLabel->SetEnabled(mode);
    AnyIdRadio->SetEnabled(mode);
    SpecificIdRadio->SetEnabled(specificId);
    SpecificIdEdit->SetEnabled(specificId);
}

void TFormMain::ShowAnyModeItem(bool advanced) {
    ModeCombo->Items()->SetStrings(kAnyModeItem, advanced ? kAdvancedText : kAnyModeText);
    ModeCombo->SetItemIndex(kAnyModeItem);
    ShowAnyIdQuietly();
}

void TFormMain::AdvancedCheckClick(TObject*) {
    if (AdvancedCheck->Checked()) {
        if (AdvancedDialog->ShowModal() == mrCancel || AdvancedDialog->AliasCount() == 0) {
            SetCheckedQuietly(AdvancedCheck, false);
            return;
        }
        ShowAnyModeItem(true);
        EnableModeAndId(false, false);
        return;
    }
    if (AdvancedDialog->AliasCount() > 0) {
        if (ShowBox("Are you sure you want to delete all of the Advanced Settings?", MB_OKCANCEL | MB_ICONWARNING) ==
            IDCANCEL) {
            SetCheckedQuietly(AdvancedCheck, true);
            return;
        }
        AdvancedDialog->ClearAliases();
    }
    ShowAnyModeItem(false);
    EnableModeAndId(!UseCanRadio->Checked(), false);
}

void TFormMain::AdvancedBtnClick(TObject*) {
    const bool had = AdvancedDialog->AliasCount() > 0;
    SetCheckedQuietly(AdvancedCheck, true);
    const TModalResult result = AdvancedDialog->ShowModal();
    const bool has = AdvancedDialog->AliasCount() > 0;
    SetCheckedQuietly(AdvancedCheck, has);
    if (result == mrCancel || (!had && !has)) return;
    ShowAnyModeItem(has);
    EnableModeAndId(!has && !UseCanRadio->Checked(), false);
}

void TFormMain::CloseBtnClick(TObject* Sender) {
    // An exchange gives up first; then the usual steps.
    if (ExchangeRunning()) {
        Exchanges->CloseAfterExchange([this, Sender] { CloseBtnClick(Sender); });
        return;
    }
    AbortCalBtnClick(Sender);
    TQ5::CONFIG config{};
    // Controls left as they were for a mode they cannot show were not edited.
    const tq5::ConfigView stored = tq5::ViewOfConfig(CurrentConfig);
    const bool untouched = tq5::ModeNotShowable(stored) && tq5::SameView(ControlsView(), stored);
    const bool changed = !untouched && (!ControlsToConfig(config, false) || !TQ5::SameConfig(config, CurrentConfig));
    if (changed && ShowBox("You have changed the configuration, do you want to send it to the Beacon Receiver?",
                           MB_YESNO | MB_ICONWARNING) == IDYES)
        WriteConfigClick(Sender);
    // After the send, when one started: its result and box come first.
    Exchanges->WhenFree([this] { Close(); });
}

// ---------------------------------------------------------------------------
// Exchanges with the receiver, on the exchange thread

void TFormMain::RunExchange(std::function<void()> work, std::function<void(std::exception_ptr)> done,
                            std::function<void()> givenUp) {
    // The progress is over either way: the panel says where the receiver is again.
    const auto progressOver = [this] {
        ProgressBar->SetVisible(false);
        UpdateReceiverPanel();
    };
    const bool started = Exchanges->Run(
        std::move(work),
        [progressOver, done = std::move(done)](std::exception_ptr error) {
            progressOver();
            done(error);
        },
        [progressOver, givenUp = std::move(givenUp)] {
            progressOver();
            if (givenUp) givenUp();
        });
    if (!started) throw Exception("Another exchange with the Beacon Receiver is still running.");
}

void TFormMain::RunExchange(TQ5CanComms* link, std::function<void(TQ5CanComms&)> work,
                            std::function<void(std::exception_ptr)> done, std::function<void()> givenUp) {
    if (!link) {
        // Before the first connection attempt has made a link there is nothing
        // to wait for: the exchange fails at once with a plain message.
        done(std::make_exception_ptr(Exception("The Beacon Receiver is not connected yet.")));
        return;
    }
    RunExchange(
        [link, work = std::move(work)] {
            // A cancelled calibration run that is still stopping finishes first.
            const auto held = link->Hold();
            work(*link);
        },
        std::move(done), std::move(givenUp));
}

void TFormMain::UpdateExchangeButtons() {
    // A calibration run holds the link too: its buttons are greyed out as well.
    const bool free = !Exchanges->Running() && !CalThread;
    GetConfigBtn->SetEnabled(free);
    SetConfigBtn->SetEnabled(free);
    DeviceInfoBtn->SetEnabled(free);
    StartCalBtn->SetEnabled(free);
}

void TFormMain::WMExchangeStatus(TMessage& message) {
    SetStatus(MessageText(message));
    ProgressBar->SetPosition(static_cast<int>(message.WParam));
    ProgressBar->SetVisible(true);
    UpdateReceiverPanel();
}

std::string TFormMain::ShowExchangeFailure(TExchange exchange, std::exception_ptr error) {
    const char* failureBox = nullptr;
    if (exchange == TExchange::GetConfig) failureBox = "Configuration could not be read.";
    if (exchange == TExchange::SendConfig) failureBox = "Configuration could not be sent, please try again.";
    const TFailureText failure = DescribeFailure(error, candriver::InterfaceProblem());
    if (!failure.warning.empty())
        ShowBox(failure.BoxText(failure.warning), MB_OK | MB_ICONWARNING);
    else if (failureBox)
        ShowBox(failure.BoxText(failureBox), MB_OK | MB_ICONINFORMATION);
    // The box keeps its own text; the log keeps what went wrong.
    if (const std::string details = failure.Details(); !details.empty()) LogLine(details);
    // One line for the history: the error's own text and the interface's problem.
    std::string reason = failure.error;
    if (!failure.problem.empty()) reason += (reason.empty() ? "" : "; ") + failure.problem;
    if (reason.empty()) reason = failure.Headline(failureBox ? failureBox : "");
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    return reason;
}

void TFormMain::ReadConfigClick(TObject* Sender) {
    if (CalibrationHoldsLink()) return;
    if (ExchangeRunning()) {
        Exchanges->WhenFree([this, Sender] { ReadConfigClick(Sender); });
        return;
    }
    RichEdit1->Lines()->Clear();
    SetStatus("");
    Repaint();
    auto read = std::make_shared<TQ5::GetConfigResult>();
    RunExchange(
        Comms.get(), [read](TQ5CanComms& link) { *read = TQ5::GetConfig(link); },
        [this, read, confirm = Sender != nullptr](std::exception_ptr error) {
            if (error) {
                const std::string reason = ShowExchangeFailure(TExchange::GetConfig, error);
                SetStatus("Configuration could not be read", reason);
                return;
            }
            LogLine("");
            LogLine("EE Configuration");
            DumpConfig(read->asRead);
            // The block as read, so that a bad one makes Close offer to send.
            CurrentConfig = read->asRead;
            if (!read->valid) {
                LogLine("");
                LogLine("Version and/or CRC incorrect");
            }
            ConfigToControls(read->config);
            AdvancedDialog->LoadAliases(read->config);
            // Read whole, but the mode list has no item for its mode: say so
            // instead of leaving an empty Mode box that looks read.
            const bool unshowable = read->valid && tq5::ModeNotShowable(tq5::ViewOfConfig(read->config));
            const std::string readText = unshowable
                                             ? "The receiver's configuration has a mode this version cannot show (" +
                                                   std::to_string(read->config.beacon_output_mode) + ")"
                                             : std::string("Configuration read OK");
            SetStatus(readText);
            FLastRead = ReceiverBytes(read->asRead);
            tq5::HistoryRecord record;
            record.operation = "read";
            record.block = FLastRead;
            record.outcome = "read";
            Record(std::move(record));
            if (confirm) {
                if (unshowable) {
                    ShowBox(readText + ".", MB_OK | MB_ICONWARNING);
                } else {
                    ShowBox("Configuration read OK.", MB_OK | MB_ICONINFORMATION);
                }
            }
        });
}

void TFormMain::WriteConfigClick(TObject* Sender) {
    if (CalibrationHoldsLink()) return;
    if (ExchangeRunning()) {
        Exchanges->WhenFree([this, Sender] { WriteConfigClick(Sender); });
        return;
    }
    RichEdit1->Lines()->Clear();
    SetStatus("");
    TQ5::CONFIG config{};
    if (!ControlsToConfig(config, true)) return;

    SetConfigBtn->SetEnabled(false);
    SetStatus("Configuring...");
    Repaint();

    auto sent = std::make_shared<TQ5::SendConfigResult>();
    const HWND window = Handle();
    // Without a link nothing reaches a receiver: nothing to record.
    const bool linked = Comms != nullptr;
    // The block as it goes out, for the history, whatever becomes of the send.
    TQ5::CONFIG sealed = config;
    TQ5::SealConfig(sealed);
    const auto recordSend = [this, linked, block = Bytes(sealed)](std::string outcome, std::string reason) {
        if (!linked) return;
        tq5::HistoryRecord record;
        record.operation = "send";
        record.block = block;
        record.before = FLastRead;
        record.outcome = std::move(outcome);
        record.reason = std::move(reason);
        // Read back and found equal before the store: the receiver holds it now.
        if (record.outcome == "stored") FLastRead = block;
        Record(std::move(record));
    };
    RunExchange(
        Comms.get(),
        [config, sent, window](TQ5CanComms& link) {
            *sent = TQ5::SendConfig(link, config, [window](TQ5::SendConfigStep step, int poll) {
                const TQ5::SendConfigStatus status = TQ5::SendConfigStepStatus(step, poll);
                PostTextMessage(window, WM_EXCHANGE_STATUS, static_cast<WPARAM>(status.stepsDone), status.text);
            });
        },
        [this, sent, recordSend](std::exception_ptr error) {
            const bool stored = !error && sent->outcome == TQ5::SendConfigOutcome::Stored;
            std::string reason;
            if (error) {
                reason = ShowExchangeFailure(TExchange::SendConfig, error);
                recordSend("failed", reason);
            } else {
                // A store that never reported may still have happened.
                const char* outcome = stored                                                      ? "stored"
                                      : sent->outcome == TQ5::SendConfigOutcome::StoreNotReported ? "not confirmed"
                                                                                                  : "failed";
                reason = TQ5::SendConfigOutcomeText(sent->outcome);
                recordSend(outcome, reason);
                // The status keeps its fixed text: the log says why.
                if (!reason.empty()) LogLine("Send Config: " + reason);
            }
            if (stored) {
                CurrentConfig = sent->sent;
                SetStatus("Configuration sent OK");
                ShowBox("Configuration sent OK.", MB_OK | MB_ICONINFORMATION);
            } else {
                SetStatus("Configuration could not be sent, please try again", reason);
            }
        },
        [recordSend] {
            recordSend("not confirmed", "The send was given up before it ended: the window closed or the bus changed.");
        });
    // Without a link it has already ended.
    SetConfigBtn->SetEnabled(!Exchanges->Running());
}

void TFormMain::DeviceInfoBtnClick(TObject* Sender) {
    if (CalibrationHoldsLink()) return;
    if (ExchangeRunning()) {
        Exchanges->WhenFree([this, Sender] { DeviceInfoBtnClick(Sender); });
        return;
    }
    auto text = std::make_shared<std::string>();
    RunExchange(
        Comms.get(), [text](TQ5CanComms& link) { *text = TQ5::ReadDeviceInfo(link); },
        [this, text](std::exception_ptr error) {
            const std::string reason = error ? ShowExchangeFailure(TExchange::DeviceInfo, error) : std::string();
            if (!error) FDeviceInfo = *text;
            SetStatus(error ? "The device information could not be read" : *text, reason);
        });
}

void TFormMain::ReadConfigBlock(TQ5::CONFIG& config) { TQ5::ReadConfigBlock(Link(), config); }

TQ5CanComms& TFormMain::Link() {
    if (!Comms) throw Exception("The Beacon Receiver is not connected yet.");
    return *Comms;
}

namespace {

// The handlers that no control names have no guarded section: a failure goes
// to the default exception display.
void Unguarded(std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
}

}  // namespace

void TFormMain::ReadConfigPage(int page) {
    TQ5CanComms& link = Link();
    if (ExchangeRunning()) {
        Exchanges->WhenFree([this, page] { ReadConfigPage(page); });
        return;
    }
    RichEdit1->Lines()->Clear();
    SetStatus("");
    auto raw = std::make_shared<std::array<std::uint8_t, sizeof(TQ5::CONFIG)>>();
    RunExchange(
        &link,
        [raw, page](TQ5CanComms& l) { l.ReadBuffer(raw->data(), raw->size(), static_cast<std::uint8_t>(page), 0); },
        [this, raw, page](std::exception_ptr error) {
            Unguarded(error);
            TQ5::CONFIG config{};
            std::memcpy(&config, raw->data(), sizeof config);
            TQ5::ConfigToHostOrder(config);
            ConfigToControls(config);
            LogLine("");
            LogLine(page == kPageRamConfig ? "RAM Configuration" : "EE Configuration");
            DumpConfig(config, raw->data());
        });
}

void TFormMain::WriteConfigPage(int page) {
    TQ5CanComms& link = Link();
    if (ExchangeRunning()) {
        Exchanges->WhenFree([this, page] { WriteConfigPage(page); });
        return;
    }
    SetStatus("");
    TQ5::CONFIG config{};
    if (!ControlsToConfig(config, true)) return;
    // The page handlers write the output settings alone, without the pairs.
    config.num_beacon_aliases = 0;
    std::fill(std::begin(config.aliases), std::end(config.aliases), TQ5::BEACON{});
    TQ5::SealConfig(config);
    RunExchange(
        &link,
        [config, page](TQ5CanComms& l) { l.SendBuffer(&config, sizeof config, static_cast<std::uint8_t>(page), 0); },
        Unguarded);
}

void TFormMain::ReadVersionClick(TObject* Sender) {
    TQ5CanComms& link = Link();
    if (ExchangeRunning()) {
        Exchanges->WhenFree([this, Sender] { ReadVersionClick(Sender); });
        return;
    }
    RichEdit1->Lines()->Clear();
    SetStatus("");
    auto version = std::make_shared<std::uint16_t>(0);
    RunExchange(
        &link, [version](TQ5CanComms& l) { *version = ReadFirmwareVersion(l); },
        [this, version](std::exception_ptr error) {
            Unguarded(error);
            LogLine("");
            LogLine(Format("Version number:\t\t= %u", static_cast<unsigned>(*version)));
        });
}

void TFormMain::ReadRAMConfigClick(TObject*) { ReadConfigPage(kPageRamConfig); }

void TFormMain::ReadEEConfigClick(TObject*) { ReadConfigPage(kPageEeConfig); }

void TFormMain::WriteRAMConfigClick(TObject*) { WriteConfigPage(kPageRamConfig); }

void TFormMain::WriteEEConfigClick(TObject*) { WriteConfigPage(kPageEeConfig); }

void TFormMain::DumpConfig(const TQ5::CONFIG& config, const std::uint8_t* raw) {
    for (const std::string& line : TQ5::DumpConfigLines(config, raw)) LogLine(line);
}

// Named by no control; Ctrl+Shift+T runs it.
void TFormMain::CommsTestClick(TObject* Sender) {
    if (CalibrationHoldsLink()) return;
    if (!Comms) {
        ShowBox("The CAN interface is not open, so there is no link to test.", MB_OK | MB_ICONWARNING);
        return;
    }
    if (ExchangeRunning()) {
        Exchanges->WhenFree([this, Sender] { CommsTestClick(Sender); });
        return;
    }
    CommTestDlg->SetComms(Comms.get());
    CommTestDlg->SetExchangeQueue(Exchanges.get());
    CommTestDlg->ShowModal();
}

// ---------------------------------------------------------------------------
// Configuration files and the history

void TFormMain::ShowConfig(const TQ5::CONFIG& config) {
    ConfigToControls(config);
    AdvancedDialog->LoadAliases(config);
}

// Read and checked as tq5ctl send reads it; a file with more in it than the
// controls show is refused, since Send Config would send without it.
void TFormMain::OpenFileClick(TObject*) {
    if (!OpenDialog1->Execute()) return;
    const std::string path = OpenDialog1->FileName();
    TQ5::CONFIG config{};
    try {
        config = TQ5::ParseConfigFile(TQ5::ReadConfigFileText(path), path);
    } catch (const std::runtime_error& e) {
        ShowBox(std::string("The configuration file was not opened:\n") + e.what(), MB_OK | MB_ICONWARNING);
        return;
    }
    if (const std::string unshown = UnshownParts(config); !unshown.empty()) {
        ShowBox("The configuration file was not opened: it sets " + unshown + ", which this window cannot show.\n" +
                    path + "\nSend it with tq5ctl send instead.",
                MB_OK | MB_ICONWARNING);
        return;
    }
    ShowConfig(config);
    RememberFile(path);
    SetStatus("Opened " + ExtractFileName(path) + "; Send Config sends it");
    LogLine("Configuration file opened: " + path);
}

// Both choosers start at the file last opened or saved.
void TFormMain::RememberFile(const std::string& path) {
    OpenDialog1->SetFileName(path);
    SaveDialog1->SetFileName(path);
}

// The same file as tq5ctl get -o writes, replaced safely.
void TFormMain::SaveFileClick(TObject*) {
    TQ5::CONFIG config{};
    if (!ControlsToConfig(config, true)) return;
    const std::string text = TQ5::ConfigFileText(config);
    if (!SaveDialog1->Execute()) return;
    const std::string path = SaveDialog1->FileName();
    try {
        // The file's own rules decide what it can hold, before anything is replaced.
        TQ5::ParseConfigFile(text, path);
        tq5::OutputFile file(path);
        file.Write(text);
    } catch (const std::runtime_error& e) {
        ShowBox(std::string("The configuration file was not saved:\n") + e.what(), MB_OK | MB_ICONWARNING);
        return;
    }
    RememberFile(path);
    SetStatus("Saved " + ExtractFileName(path));
    LogLine("Configuration file saved: " + path);
}

// The dialog shows at once; the records come from the history's thread
// while it is up, so that a busy or distant database never holds the window.
void TFormMain::HistoryClick(TObject*) {
    if (!FHistory) {
        ShowBox("There is no history: tq5config was started with --no-history.", MB_OK | MB_ICONINFORMATION);
        return;
    }
    if (!FHistoryDlg) FHistoryDlg = new THistoryDlg(this);
    if (FHistoryDlg->Visible()) return;
    tq5::HistoryFilter filter;
    filter.bus = Bus.bus;
    if (Connected) filter.base = static_cast<int>(BaseId);
    FHistoryDlg->Prepare(Connected ? Format("%s, base 0x%X", Bus.bus.c_str(), static_cast<unsigned>(BaseId)) : Bus.bus,
                         "Reading the history...");
    struct TListed {
        std::vector<tq5::HistoryRecord> records;
        std::string warning;
    };
    auto listed = std::make_shared<TListed>();
    const int listing = ++FHistoryListing;
    FHistory->Post(
        [filter, listed](tq5::History& history) { listed->records = history.List(filter, &listed->warning); },
        [this, listed, listing] {
            // A dialog closed meanwhile, or showing a later listing, takes nothing.
            if (listing != FHistoryListing || !FHistoryDlg->Visible()) return;
            FHistoryDlg->SetRecords(std::move(listed->records), listed->warning);
        });
    const TModalResult result = FHistoryDlg->ShowModal();
    ++FHistoryListing;
    const tq5::HistoryRecord* chosen = FHistoryDlg->Chosen();
    if (result == mrOk && chosen) RestoreBlock(THistoryDlg::RestoreBlock(*chosen));
}

// Into the controls only: Send Config sends it, and until then Close asks.
void TFormMain::RestoreBlock(const std::vector<std::uint8_t>& block) {
    TQ5::CONFIG config{};
    std::memcpy(&config, block.data(), std::min(block.size(), sizeof config));
    TQ5::ConfigToHostOrder(config);
    TQ5::CONFIG checked = config;
    if (block.size() != sizeof config || !TQ5::ValidateConfig(checked)) {
        ShowBox("This entry was not restored: its block has an incorrect version or CRC.", MB_OK | MB_ICONWARNING);
        return;
    }
    if (const std::string unshown = UnshownParts(config); !unshown.empty()) {
        ShowBox("This entry was not restored: its block sets " + unshown +
                    ", which this window cannot show.\nSend it with tq5ctl restore instead.",
                MB_OK | MB_ICONWARNING);
        return;
    }
    ShowConfig(config);
    SetStatus("Restored from the history; Send Config sends it");
}

void TFormMain::Record(tq5::HistoryRecord record) {
    if (!FHistory) return;
    record.timeUtc = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    record.bus = Bus.bus;
    record.base = Connected ? static_cast<int>(BaseId) : -1;
    record.firmware = FFirmware;
    record.deviceInfo = FDeviceInfo;
    record.exitStatus = -1;
    auto warning = std::make_shared<std::string>();
    FHistory->Post([record, warning](tq5::History& history) mutable { history.Add(record, warning.get()); },
                   [this, warning] { ShowHistoryWarning(*warning); });
}

void TFormMain::ShowHistoryWarning(const std::string& warning) {
    // A write that works again makes the next problem news.
    if (warning.empty()) {
        FHistoryWarning.clear();
        return;
    }
    if (warning == FHistoryWarning) return;
    FHistoryWarning = warning;
    SetStatus(warning);
    LogLine(warning);
}

// ---------------------------------------------------------------------------
// Calibration run

void TFormMain::StartCalBtnClick(TObject* Sender) {
    if (CalThread) return;
    // A link whose receiver has not been found and checked has no base to
    // talk to: every transfer of the run would go unanswered.
    if (!Comms || !Connected) {
        ShowBox("The Beacon Receiver is not connected yet.", MB_OK | MB_ICONWARNING);
        return;
    }
    if (ExchangeRunning()) {
        Exchanges->WhenFree([this, Sender] { StartCalBtnClick(Sender); });
        return;
    }
    RichEdit1->Lines()->Clear();
    SetStatus("Calibrating...");
    StatusBar->Repaint();
    StartCalBtn->SetEnabled(false);
    AbortCalBtn->SetEnabled(true);
    MsgDlg->SetCaption("Calibration");
    MsgDlg->SetCancelHandler({this, &TFormMain::AbortCalBtnClick});
    MsgDlg->SetBusHandler(nullptr);
    FCalRuns.push_back(std::make_unique<CalibrateThread>(false, FCalibration, Comms.get(), Handle()));
    CalThread = FCalRuns.back().get();
    UpdateExchangeButtons();
}

void TFormMain::AbortCalBtnClick(TObject*) {
    if (!CalThread) return;
    CalThread->Terminate();
    CalThread = nullptr;
    UpdateExchangeButtons();
    AbortCalBtn->SetEnabled(false);
    MsgDlg->Close();
}

bool TFormMain::CalibrationHoldsLink() {
    if (!CalThread) return false;
    ShowBox("A calibration is running. Cancel it first.", MB_OK | MB_ICONWARNING);
    return true;
}

bool TFormMain::FromCurrentRun() const {
    return CalThread && (FCalRuns.empty() || FCalRuns.front().get() == CalThread);
}

void TFormMain::WMCalStatus(TMessage& message) {
    // A cancelled run's last words must not cover those of the run after it.
    if (CalThread && !FromCurrentRun()) return;
    SetStatus(MessageText(message));
}

void TFormMain::WMCalPrompt(TMessage& message) {
    if (CalThread && !FromCurrentRun()) return;
    if (message.WParam == 0) {
        MsgDlg->Close();
        return;
    }
    // A cancelled run asks the user for nothing more.
    if (!CalThread || FClosing) return;
    MsgDlg->SetMessage(MessageText(message));
    if (!MsgDlg->Visible()) MsgDlg->ShowModal();
}

void TFormMain::WMCalQuestion(TMessage& message) {
    const std::string& text = *reinterpret_cast<const std::string*>(message.WParam);
    // A cancelled run, or one the closing window stops, gets No without a box.
    if (FClosing || Application->Terminated() || !FromCurrentRun()) {
        message.Result = IDNO;
        return;
    }
    const int answer = ShowBox(text, static_cast<unsigned>(message.LParam));
    // A box that the program's end closed was not answered by the user.
    message.Result = FClosing || Application->Terminated() ? IDNO : answer;
}

void TFormMain::WMCalFinished(TMessage& message) {
    std::unique_ptr<CalibrateThread> run;
    if (!FCalRuns.empty()) {
        run = std::move(FCalRuns.front());
        FCalRuns.pop_front();
    }
    const bool earlierRun = run && CalThread && run.get() != CalThread;
    // It has posted its last message; Execute returns at once.
    if (run) run->WaitFor();
    run.reset();
    if (!earlierRun) {
        CalThread = nullptr;
        MsgDlg->Close();
        UpdateExchangeButtons();
        AbortCalBtn->SetEnabled(false);
        // The beep follows the results, as they come in.
        if (message.WParam == 0) {
            ProcessCalResults();
            return;
        }
    }
    MessageBeep(0xFFFFFFFF);
}

// ---------------------------------------------------------------------------
// Calibration results

// Read, judged, in service mode stored, and recorded on the exchange thread;
// shown here, and the beep comes last.
void TFormMain::ProcessCalResults() {
    FCalResultsPending = true;
    Exchanges->WhenFree([this] {
        auto judged = std::make_shared<cal::JudgedResults>();
        RunExchange(
            Comms.get(), [judged](TQ5CanComms& link) { *judged = cal::ReadResults(link); },
            [this, judged](std::exception_ptr error) {
                if (error) {
                    CalResultsProcessed();
                    std::rethrow_exception(error);  // no guarded section here: the default display shows its text
                }
                ShowCalJudgement(*judged);
                StoreAndRecordCalResults(judged);
            },
            [this] { CalResultsGivenUp(); });
    });
}

// The table is on screen before the store in EE, which takes seconds.
void TFormMain::StoreAndRecordCalResults(const std::shared_ptr<cal::JudgedResults>& judged) {
    auto outcome = std::make_shared<cal::ResultsOutcome>();
    const bool serviceMode = ServiceMode;
    const std::string resultsPath = CalResultsPath();
    RunExchange(
        Comms.get(),
        [judged, outcome, serviceMode, resultsPath](TQ5CanComms& link) {
            *outcome = cal::StoreAndRecord(link, *judged, serviceMode, resultsPath);
        },
        [this, outcome](std::exception_ptr error) {
            CalResultsProcessed();
            if (error) std::rethrow_exception(error);
            ShowCalOutcome(*outcome);
        },
        [this] { CalResultsGivenUp(); });
}

void TFormMain::CalResultsProcessed() {
    FCalResultsPending = false;
    MessageBeep(0xFFFFFFFF);
}

// The window closes or the bus changes: no results to show, and no beep.
void TFormMain::CalResultsGivenUp() { FCalResultsPending = false; }

void TFormMain::ShowCalJudgement(const cal::JudgedResults& judged) {
    TStrings* lines = RichEdit1->Lines();
    lines->Clear();
    for (const std::string& line : judged.table) lines->Add(line);
    LogLine("");
    for (const std::string& line : judged.failures) LogLine(line);
}

void TFormMain::ShowCalOutcome(const cal::ResultsOutcome& outcome) {
    if (!outcome.storeWarning.empty()) ShowBox(outcome.storeWarning, MB_ICONEXCLAMATION);
    if (!outcome.status.empty()) SetStatus(outcome.status);
    if (!outcome.storeDetails.empty()) LogLine(outcome.storeDetails);
    if (!outcome.fileError.empty()) {
        LogLine(outcome.fileError);
        SetStatus(StatusBar->SimpleText() + " - " + outcome.fileError);
    }
}

std::string TFormMain::CalResultsPath() {
    const QSettings settings = candriver::OpenSettingsFile();
    const std::string setting = candriver::SettingText(settings.value(settingskey::kCalResultsFolder));
    const std::string documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    const std::string home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();
    const std::string programFolder = ExtractFilePath(Application->ExeName());
    const bool installed = ProgramDataFolder(programFolder, kHelpFolder) != programFolder;
    return cal::ResultsFolder(setting, programFolder, installed, documents, home) + cal::kResultsFileName;
}
