/*
 * Builds the main window in code and runs its frame: start options, layout, log, status bar and
 * message dispatch. The constructor creates the controls, which the form owns, and then the
 * objects that work for it: the receiver panel, the calibration pipeline and the exchange queue.
 * Worker threads report by posted messages, which Dispatch hands out on the window's thread.
 * SetStatus and LogLine also refresh what depends on their text, such as the hint and the log
 * window. The destructor stops whatever uses the link before it closes the link.
 */
#include "app/mainform.h"

#include <chrono>
#include <initializer_list>
#include <stdexcept>

#include "app/connectioncycle.h"
#include "app/datafolder.h"
#include "components/dialoglook.h"
#include "dialogs/busdialog.h"
#include "dialogs/messagedialog.h"
#include "dialogs/receiverchoice.h"
#include "link/configexchange.h"
#include "link/connect.h"
#include "platform/vcl/clipbrd.h"

TFormMain* FormMain = nullptr;

namespace {

const char* const kVersionText = "V1.05";
const char* const kHelpFile = "TQ5Config.hlp >Window2";  // its pages are in kHelpFolder
constexpr int kHelpContext = 100;

// The compact layout's client size and its column of buttons.
constexpr int kCompactWidth = 389;
// The lowest group box (140 + 44) and the lowest button (161 + 23) both end at 184; the status bar
// takes the last 19, which leaves 9 between.
constexpr int kCompactHeight = 212;
// A button 77 wide ends at 381, which leaves a margin of 8 in the width of 389.
constexpr int kCompactColumn = 304;

// How often the idle window listens for the receiver.
constexpr int kPresenceInterval = 500;

// The status bar's right-hand panel holds Send Config's progress too.
constexpr int kProgressWidth = 90;

// Numbers the controls from 0 in the order in which Tab visits them. Tab order counts within one
// parent, so each call takes the children of a single parent.
void SetTabOrders(std::initializer_list<TWinControl*> controls) {
    int order = 0;
    for (TWinControl* control : controls) control->SetTabOrder(order++);
}

const char* const kProgramName = "tq5config";
const char* const kFileFilter = "Configuration files (*.json)|*.json|All files|*";

}  // namespace

TFormMain::TFormMain(TComponent* owner) : TForm(owner) {
    SetCaption("Quarn TQ5 Configuration");
    ApplyDialogLook(*this, {biSystemMenu, biMinimize}, poScreenCenter);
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
    // The letter after & is the control's Alt key. M, A, I, R, L, C, S, E, T, D, N, G and H are in
    // use on this window, so a new caption needs another letter.
    ModeLabel->SetCaption("&Mode :");

    ModeCombo = new TStdComboBox(this);
    ModeCombo->SetParent(OutputGroupBox);
    ModeCombo->SetBounds(56, 16, 80, 21);
    ModeCombo->SetStyle(csDropDownList);
    // The item index is the mode itself: 0 to 13 from this loop, then 14 and 15 with their names.
    // "Any Mode" follows at index 16, and -1 selects nothing. An item inserted between them would
    // shift the modes after it.
    for (int mode = 0; mode <= 13; ++mode) ModeCombo->Items()->Add(IntToStr(mode));
    ModeCombo->Items()->Add("14 (PI 2)");
    ModeCombo->Items()->Add("15 (PI 4)");
    ModeCombo->Items()->Add("Any Mode");
    ModeCombo->SetItemIndex(-1);
    ModeCombo->OnChange = {this, &TFormMain::ModeComboChange};
    // A label cannot take the focus, so Alt+M passes it on to the combo box.
    ModeLabel->SetFocusControl(ModeCombo);

    SpecificIdEdit = new TEdit(this);
    SpecificIdEdit->SetParent(OutputGroupBox);
    SpecificIdEdit->SetBounds(236, 32, 40, 21);
    SpecificIdEdit->SetMaxLength(4);
    // Tied to OnEnter, so that reaching the field with Tab counts as well as a mouse click.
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
    // A negative height is that of the characters themselves, without the internal leading. The
    // log window copies this font.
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
    // Aligned to the bottom, the bar follows the client height that ShowLayout sets, so it needs
    // no entry in FLayoutPlaces.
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
    // Off until FormShow starts it, so no tick comes before the window is shown.
    Timer1->SetEnabled(false);
    Timer1->SetInterval(1000);
    Timer1->OnTimer = {this, &TFormMain::Timer1Timer};

    PresenceTimer = new TTimer(this);
    PresenceTimer->SetEnabled(false);
    PresenceTimer->SetInterval(kPresenceInterval);
    PresenceTimer->OnTimer = {this, &TFormMain::PresenceTimerTimer};

    // Reached by its key alone: unlike the actions below, it gets no menu item.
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
    // Makes a menu item that shows its action's key and runs the handler passed in. The key is
    // read from the action, so SetShortCut has to be called on the action before this.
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
    NoteAction = new TAction(this);
    NoteAction->SetShortCut(ShortCut('N', TShiftState{ssCtrl}));
    NoteAction->OnExecute = {this, &TFormMain::NoteClick};
    NoteItem = addItem("&Note for Next Send...", NoteAction, {this, &TFormMain::NoteClick});
    LogAction = new TAction(this);
    LogAction->SetShortCut(ShortCut('L', TShiftState{ssCtrl}));
    LogAction->OnExecute = {this, &TFormMain::LogWindowClick};
    LogItem = addItem("&Log...", LogAction, {this, &TFormMain::LogWindowClick});
    // Built by hand because it has no action, and so no key that addItem could read.
    StationItem = new TMenuItem(this);
    StationItem->SetCaption("S&tation...");
    StationItem->OnClick = {this, &TFormMain::StationClick};
    PopupMenu1->Add(StationItem);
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
    // A right click on the status bar opens this menu in place of the form's own.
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
    // The scale counts the steps of Send Config, not per cent.
    ProgressBar->SetMax(TQ5::kSendConfigSteps);
    ProgressBar->SetVisible(false);

    NoteLabel = new TLabel(this);
    NoteLabel->SetParent(StatusBar);
    NoteLabel->SetAutoSize(false);
    NoteLabel->SetLayout(tlCenter);
    NoteLabel->SetAlign(alRight);
    NoteLabel->SetShowHint(true);
    NoteLabel->SetVisible(false);

    SetTabOrders({CloseBtn, HelpBtn, Connection, OutputGroupBox, GroupBox3, SetConfigBtn, GetConfigBtn, DeviceInfoBtn,
                  CalGroupBox, RichEdit1, StatusBar});
    SetTabOrders({UseCanRadio, UseOutputRadio});
    SetTabOrders({ModeCombo, AnyIdRadio, SpecificIdRadio, SpecificIdEdit});
    SetTabOrders({AdvancedCheck, AdvancedBtn});
    SetTabOrders({StartCalBtn, AbortCalBtn});

    // Only digits can be typed; a pasted text still reaches ControlsToConfig.
    const HWND idEdit = SpecificIdEdit->Handle();
    // ES_NUMBER is added to the style bits already there; writing it alone would drop the others.
    SetWindowLongA(idEdit, GWL_STYLE, GetWindowLongA(idEdit, GWL_STYLE) | static_cast<LONG>(ES_NUMBER));

    // The compact layout moves these into the right-hand column, at these tops.
    FDesignWidth = ClientWidth();
    FDesignHeight = ClientHeight();
    // The tops are 28 apart within each group, which leaves 5 between buttons 23 high.
    const std::pair<TControl*, int> compactTops[] = {
        {CloseBtn, 12}, {HelpBtn, 40}, {SetConfigBtn, 105}, {GetConfigBtn, 133}, {DeviceInfoBtn, 161}};
    // The full layout's places are read here, before UseStartOptions below moves the controls.
    // Taken later, they would be the compact ones, and ShowLayout could not go back.
    for (const auto& [control, top] : compactTops)
        FLayoutPlaces.push_back({control, control->Left(), control->Top(), top});
    // Until the start-up hands over the command line's: the compact layout,
    // the bus without options.
    UseStartOptions({});

    // Has to exist before the SetStatus call below, which asks the panel for its hint and updates
    // it.
    FReceiverPanel = std::make_unique<tq5::ReceiverPanel>(StatusBar, ReceiverLabel, ProgressBar);
    FCalResults = std::make_unique<tq5::CalResultsPipeline>(tq5::CalResultsPipeline::Window{
        [this](std::function<void()> then) { WhenFree(std::move(then)); },
        [this](auto work, auto done, auto givenUp) {
            // Comms is read when an exchange starts, not when the pipeline is built, so the work
            // gets the link of that moment.
            RunExchange(Comms.get(), std::move(work), std::move(done), std::move(givenUp));
        },
        [this](const cal::JudgedResults& judged) { ShowCalJudgement(judged); },
        [this](const cal::ResultsOutcome& outcome) { ShowCalOutcome(outcome); }});

    SetCaption(Caption() + " " + kVersionText);
    SetStatus("");
    OnCloseQuery = {this, &TFormMain::FormCloseQuery};
    // Its notice reaches this window as a posted message, whatever thread it
    // comes from; what its requests and dones throw is shown as from any handler.
    const HWND window = Handle();
    // The first callback captures the window handle and not the form, so the notice touches no
    // member from another thread. The second rethrows the error inside Guarded to have it
    // displayed. The third refreshes the buttons.
    Exchanges = std::make_unique<TExchangeQueue>(
        [window] { PostMessageA(window, WM_EXCHANGE_DONE, 0, 0); },
        [this](std::exception_ptr error) { Guarded(this, [&] { std::rethrow_exception(error); }); },
        [this] { UpdateExchangeButtons(); });
    // The folder is found by the help pages' folder, not by the help file's name. It ends with
    // '/', so the name is simply appended.
    Application->SetHelpFile(ProgramDataFolder(ExtractFilePath(Application->ExeName()), kHelpFolder) + kHelpFile);
    SetHelpContext(kHelpContext);
}

TFormMain::~TFormMain() {
    // A run still going, or an exchange, borrows the link: stop them and wait
    // until they have let go. A run's questions meanwhile are answered No
    // without a box.
    FClosing = true;
    Exchanges->Cancel();
    // The queue's own destructor also stops the runs, but members are destroyed after this body,
    // when Comms would already be gone.
    FCalRuns.StopAll();
    // A bare pointer to a run that the queue owned; StopAll has just destroyed the runs.
    CalThread = nullptr;
    Exchanges.reset();  // the exchange running gives up within a receive time-out
    Comms.reset();      // closes the CAN interface
    // The records still waiting are written before it goes.
    FHistory.reset();
}

// Takes over the start options, and is also called by the constructor with empty ones. At that
// point the receiver panel, the pipeline and the exchange queue do not exist yet, so nothing here
// or in ShowLayout may use them.
void TFormMain::UseStartOptions(const TStartOptions& options) {
    ServiceMode = options.serviceMode;
    // A base of 0 stands for none, and a connection attempt then searches for the receivers.
    // FBaseGiven keeps whether the command line named one.
    BaseId = options.baseId.value_or(0);
    FBaseGiven = options.baseId.has_value();
    DriverArguments = options.driverArguments;
    // Found from the driver arguments, so they have to be stored first.
    Bus = candriver::FindBusChoice(DriverArguments);
    ShowLayout(options.fullLayout);
    if (options.historyLocation != FHistoryLocation) {
        // The old thread goes first, and with it the records it still had to write. An empty
        // location leaves FHistory null, which means no history. An unchanged location keeps the
        // thread that is running.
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
    // Hidden, not removed: LogLine still adds to RichEdit1 in the compact layout, and the log
    // window takes its lines from there.
    CalGroupBox->SetVisible(full);
    RichEdit1->SetVisible(full);
}

// Adds a line and scrolls to it. EM_SETSEL with -1 drops any selection, so text that the user has
// marked in the log does not stay marked when a line arrives.
void TFormMain::LogLine(const std::string& text) {
    RichEdit1->Lines()->Add(text);
    const HWND log = RichEdit1->Handle();
    SendMessageA(log, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    SendMessageA(log, EM_SCROLLCARET, 0, 0);
    UpdateLogWindow();
    // Paints at once, so the line can be seen even while the calling handler keeps the window's
    // thread busy.
    Repaint();
}

// The log window is created on first use and kept for later ones; the form owns it.
void TFormMain::LogWindowClick(TObject*) {
    if (!LogWindow) {
        LogWindow = new TLogWindow(this, Caption(), *RichEdit1->Font());
        LogWindowMemo = LogWindow->Memo;
    }
    // Show has to come before the update, because Follow does nothing while its window is hidden.
    // The update then brings in the lines that were missed.
    LogWindow->Show();
    UpdateLogWindow();
    LogWindowMemo->SetFocus();
}

// Each new line arrives through LogLine, and every operation that empties
// the log sets a status text.
void TFormMain::UpdateLogWindow() {
    // Passes the whole log; Follow works out what is new, so an extra call does no harm.
    if (LogWindow) LogWindow->Follow(*RichEdit1->Lines());
}

void TFormMain::CopyStatusClick(TObject*) {
    const std::string text = StatusBar->SimpleText();
    // The reason goes on a second line, and is left out when there is none.
    Clipboard()->SetAsText(FStatusReason.empty() ? text : text + "\n" + FStatusReason);
}

int TFormMain::ShowBox(const std::string& text, unsigned flags) {
    return Application->MessageBox(text, Caption(), flags);
}

// Brings the worker threads' messages to their handlers on the window's thread, where controls may
// be touched. Messages not listed go to the base class.
void TFormMain::Dispatch(TMessage& message) {
    switch (message.Msg) {
    case WM_CAL_STATUS: WMCalStatus(message); break;
    case WM_CAL_PROMPT: WMCalPrompt(message); break;
    case WM_CAL_QUESTION: WMCalQuestion(message); break;
    case WM_CAL_FINISHED: WMCalFinished(message); break;
    case WM_EXCHANGE_DONE: Exchanges->ExchangeEnded(); break;
    case WM_EXCHANGE_STATUS: WMExchangeStatus(message); break;
    case WM_EXCHANGE_WAITING: WMExchangeWaiting(message); break;
    case WM_HISTORY_DONE:
        // FHistory is null without a history location, and a notice posted earlier can still
        // arrive after UseStartOptions has dropped the thread.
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
    // The first tick comes after 10 ms instead of the constructor's 1000, and through the message
    // loop, so this handler returns before it.
    Timer1->SetInterval(10);
    Timer1->SetEnabled(true);
}

// The panel gets its text first, since the status hint is built from it.
void TFormMain::ShowReceiver(std::uint16_t firmware) {
    FReceiverPanel->ShowReceiver(Bus.bus, BaseId, firmware, FChosenInfo);
    UpdateStatusHint();
    UpdateReceiverPanel();
}

// Both texts are stored before the hint is built from them. The reason is replaced with each call,
// so one from an earlier status does not linger.
void TFormMain::SetStatus(const std::string& text, const std::string& reason) {
    StatusBar->SetSimpleText(text);
    FStatusReason = reason;
    UpdateStatusHint();
    UpdateReceiverPanel();
    UpdateLogWindow();
}

void TFormMain::UpdateStatusHint() {
    StatusBar->SetHint(tq5::StatusHint(StatusBar->SimpleText(), FStatusReason, FReceiverPanel->Hint()));
}

void TFormMain::UpdateReceiverPanel() {
    FReceiverPanel->Update(Connected, Bus.bus);
    // The note label shares the status bar with the receiver panel, so it is brought up to date
    // whenever the panel is.
    UpdateNoteLabel();
}

// While an exchange runs, the close is refused and asked for again once the exchange has ended.
// That second Close comes through here too, and goes ahead if no exchange is running then.
void TFormMain::FormCloseQuery(TObject*, bool& CanClose) {
    if (!ExchangeRunning()) return;
    CanClose = false;
    Exchanges->CloseAfterExchange([this] { Close(); });
}
