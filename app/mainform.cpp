#include "app/mainform.h"

#include <QSettings>
#include <QStandardPaths>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <sys/stat.h>

#include "app/datafolder.h"
#include "app/servicepassword.h"
#include "dialogs/advanceddialog.h"
#include "dialogs/commstest.h"
#include "dialogs/messagedialog.h"
#include "link/configexchange.h"
#include "protocol/tq5protocol.h"

TFormMain* FormMain = nullptr;

namespace {

const char* const kVersionText = "V1.05";
const char* const kHelpFile = "TQ5Config.hlp >Window2";
const char* const kHelpFolder = "TQ5Config.help";  // the pages of kHelpFile
constexpr int kHelpContext = 100;

// Base identifiers that /b0 to /b3 choose.
constexpr const std::uint32_t (&kBaseIds)[4] = TQ5::BASE_IDS;

constexpr std::uint8_t kPageFirmware = TQ5::page::FIRMWARE;
constexpr std::uint8_t kPageEeConfig = TQ5::page::EE_CONFIG;
constexpr std::uint8_t kPageRamConfig = TQ5::page::RAM_CONFIG;

// Windows' "access denied": another program holds the CAN interface.
constexpr DWORD kErrorAccessDenied = 5;

// Mode or ID 0xFF: any.
constexpr std::uint8_t kAny = 0xFF;
// The last ModeCombo item stands for mode 0xFF.
constexpr int kAnyModeItem = 16;
const char* const kAnyModeText = "Any Mode";
const char* const kAdvancedText = "Advanced";

void SetTabOrders(std::initializer_list<TWinControl*> controls) {
    int order = 0;
    for (TWinControl* control : controls) control->SetTabOrder(order++);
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

    SetTabOrders({CloseBtn, HelpBtn, Connection, OutputGroupBox, GroupBox3, SetConfigBtn, GetConfigBtn,
                  DeviceInfoBtn, CalGroupBox, RichEdit1, StatusBar});
    SetTabOrders({UseCanRadio, UseOutputRadio});
    SetTabOrders({ModeCombo, AnyIdRadio, SpecificIdRadio, SpecificIdEdit});
    SetTabOrders({AdvancedCheck, AdvancedBtn});
    SetTabOrders({StartCalBtn, AbortCalBtn});

    // Only digits can be typed; a pasted text still reaches ControlsToConfig.
    const HWND idEdit = SpecificIdEdit->Handle();
    SetWindowLongA(idEdit, GWL_STYLE, GetWindowLongA(idEdit, GWL_STYLE) | static_cast<LONG>(ES_NUMBER));

    // The compact layout that users see: buttons in a right-hand column, no
    // log, no calibration. Service staff keep the full one with --full-layout.
    if (!FullLayoutRequested()) {
        SetClientHeight(212);
        SetClientWidth(389);
        CloseBtn->SetLeft(304);
        CloseBtn->SetTop(12);
        HelpBtn->SetLeft(304);
        HelpBtn->SetTop(40);
        SetConfigBtn->SetLeft(304);
        SetConfigBtn->SetTop(105);
        GetConfigBtn->SetLeft(304);
        GetConfigBtn->SetTop(133);
        DeviceInfoBtn->SetLeft(304);
        DeviceInfoBtn->SetTop(161);
        CalGroupBox->SetVisible(false);
        RichEdit1->SetVisible(false);
    }

    SetCaption(Caption() + " " + kVersionText);
    StatusBar->SetSimpleText("");
    ParseCommandLine();
    Application->SetHelpFile(ProgramDataFolder(ExtractFilePath(Application->ExeName()), kHelpFolder) + kHelpFile);
    SetHelpContext(kHelpContext);
}

TFormMain::~TFormMain() {
    // A run still going borrows the link: stop it and wait until it has let
    // go. Its questions meanwhile are answered No without a box.
    FClosing = true;
    for (const auto& run : FCalRuns) run->Terminate();
    for (const auto& run : FCalRuns) run->WaitFor();
    FCalRuns.clear();
    CalThread = nullptr;
    Comms.reset();  // closes the CAN interface
}

bool FullLayoutRequested() {
    for (int i = 1; i <= ParamCount(); ++i)
        if (ParamStr(i) == "--full-layout") return true;
    return false;
}

void TFormMain::ParseCommandLine() {
    std::vector<std::string> arguments;
    for (int i = 1; i <= ParamCount(); ++i) arguments.push_back(ParamStr(i));
    ParseCommandLine(arguments);
}

void TFormMain::ParseCommandLine(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-')) continue;
        const char option = static_cast<char>(std::tolower(static_cast<unsigned char>(argument[1])));
        if (option == 'p') {
            if (ServicePasswordMatches(argument.substr(2))) ServiceMode = true;
        } else if (option == 'b' && argument.size() >= 3) {
            const char digit = argument[2];
            if (digit >= '0' && digit <= '3') BaseId = kBaseIds[digit - '0'];
        }
    }
}

void TFormMain::LogLine(const std::string& text) {
    RichEdit1->Lines()->Add(text);
    const HWND log = RichEdit1->Handle();
    SendMessageA(log, EM_SETSEL, static_cast<WPARAM>(-1), 0);
    SendMessageA(log, EM_SCROLLCARET, 0, 0);
    Repaint();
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
    default: TForm::Dispatch(message); break;
    }
}

void TFormMain::HelpBtnClick(TObject*) {
    Application->HelpContext(HelpContext());
}

// ---------------------------------------------------------------------------
// Connection cycle

void TFormMain::FormShow(TObject*) {
    MsgDlg->SetCaption("Communication Error");
    MsgDlg->SetCancelHandler({this, &TFormMain::CancelCommsClick});
    Timer1->SetInterval(10);
    Timer1->SetEnabled(true);
}

void TFormMain::Timer1Timer(TObject*) {
    Timer1->SetInterval(1000);
    if (Connected) return;
    try {
        ConnectToReceiver();
    } catch (const Exception& e) {
        // A protocol error gets the default display. Ticks go on inside its
        // box's loop, so a lasting error would stack a new box every second:
        // the attempts wait until the box is answered.
        Timer1->SetEnabled(false);
        Application->ShowException(e);
        Timer1->SetEnabled(true);
        return;
    }
    // Also reached when the tick that showed the dialog resumes after a later
    // tick has connected: the configuration is then read a second time.
    if (Connected) {
        ReadConfigClick(nullptr);
        Timer1->SetEnabled(false);
    }
}

void TFormMain::ConnectToReceiver() {
    bool success = false;
    try {
        if (!Comms) Comms = std::make_unique<TQ5CanComms>();
        if (BaseId == 0) {
            const std::vector<DWORD> candidates(std::begin(kBaseIds), std::end(kBaseIds));
            const std::int32_t index = Comms->FindBase(candidates);
            if (index < 0)
                MsgDlg->SetMessage("Cannot find Beacon Receiver.\nCheck that the CAN cable is properly connected.");
            else
                BaseId = candidates[static_cast<std::size_t>(index)];
        }
        if (BaseId != 0) {
            Comms->SetBase(static_cast<std::int32_t>(BaseId));
            if (ReadFirmwareVersion() / 10 == 10)
                success = true;
            else
                MsgDlg->SetMessage("The firmware version does not match the version of this software.");
        }
    } catch (const CANException& e) {
        switch (e.Code) {
        case CAN_ERR_NO_POWER:
        case CAN_ERR_TIMEOUT:
            MsgDlg->SetMessage(CanWarningText(e.Code));
            break;
        case kErrorAccessDenied:
            MsgDlg->SetMessage("The CAN interface is being used by another program.");
            break;
        default:
            MsgDlg->SetMessage(e.Message());
            break;
        }
    }
    if (success) {
        MsgDlg->Close();
        Connected = true;
    } else if (!MsgDlg->Visible()) {
        // Later ticks run inside this modal loop and close the dialog on success.
        MsgDlg->ShowModal();
    }
}

std::uint16_t TFormMain::ReadFirmwareVersion() {
    std::uint8_t version[2] = {};
    Link().ReadBuffer(version, sizeof version, kPageFirmware, 0);
    return static_cast<std::uint16_t>(version[0] * 256 + version[1]);
}

void TFormMain::CancelCommsClick(TObject*) {
    Close();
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
    const bool adv = config.num_beacon_aliases > 0;
    const bool can = config.can_beacon != 0;
    SetCheckedQuietly(UseCanRadio, can);
    SetCheckedQuietly(UseOutputRadio, !can);
    SetCheckedQuietly(AdvancedCheck, adv);

    const bool editable = !adv && !can;
    ModeCombo->SetEnabled(editable);
    ModeLabel->SetEnabled(editable);
    AnyIdRadio->SetEnabled(editable);
    SpecificIdRadio->SetEnabled(editable && config.beacon_output_mode != kAny);
    SpecificIdEdit->SetEnabled(editable && config.beacon_output_mode != kAny);

    if (adv) {
        ModeCombo->Items()->SetStrings(kAnyModeItem, kAdvancedText);
        ModeCombo->SetItemIndex(kAnyModeItem);
        ShowAnyIdQuietly();
        return;
    }
    ModeCombo->Items()->SetStrings(kAnyModeItem, kAnyModeText);
    if (can) {
        ModeCombo->SetItemIndex(kAnyModeItem);
        ShowAnyIdQuietly();
        return;
    }
    if (config.beacon_output_mode == kAny)
        ModeCombo->SetItemIndex(kAnyModeItem);
    else if (config.beacon_output_mode <= 15)
        ModeCombo->SetItemIndex(config.beacon_output_mode);
    else
        ModeCombo->SetItemIndex(-1);

    SetCheckedQuietly(AnyIdRadio, config.beacon_output_id == kAny);
    if (config.beacon_output_mode == kAny || config.beacon_output_id == kAny) {
        SetCheckedQuietly(SpecificIdRadio, false);
        SpecificIdEdit->SetText("");
    } else {
        SetCheckedQuietly(SpecificIdRadio, true);
        SpecificIdEdit->SetText(IntToStr(config.beacon_output_id));
    }
}

bool TFormMain::ControlsToConfig(TQ5::CONFIG& config, bool showMessages) {
    if (UseCanRadio->Checked()) {
        config.beacon_output_mode = kAny;
        config.beacon_output_id = kAny;
        config.can_beacon = 0xFF;
        return true;
    }
    const int item = ModeCombo->ItemIndex();
    if (item < 0) {
        if (showMessages) {
            ShowBox("Select a mode and try again.", MB_OK | MB_ICONWARNING);
            ModeCombo->SetFocus();
        }
        return false;
    }
    const std::uint8_t mode = item == kAnyModeItem ? kAny : static_cast<std::uint8_t>(item);
    std::uint8_t id = kAny;
    if (mode != kAny && !AnyIdRadio->Checked()) {
        if (SpecificIdEdit->Text().empty()) {
            if (showMessages) {
                ShowBox("Enter an id and try again.", MB_OK | MB_ICONWARNING);
                SpecificIdEdit->SetFocus();
            }
            return false;
        }
        const int value = StrToInt(SpecificIdEdit->Text());  // EConvertError ends the handler
        const int limit = static_cast<int>(TQ5::BeaconIdLimit(mode));
        // Taken as unsigned, a pasted negative number is out of range too.
        if (static_cast<unsigned>(value) > static_cast<unsigned>(limit)) {
            if (showMessages) {
                ShowBox(Format("The id must be in the range 0 to %d.", limit), MB_OK | MB_ICONWARNING);
                SpecificIdEdit->SetFocus();
            }
            return false;
        }
        id = static_cast<std::uint8_t>(value);
    }
    config.beacon_output_mode = mode;
    config.beacon_output_id = id;
    config.can_beacon = 0;
    return true;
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

void TFormMain::AnyIdRadioClick(TObject*) {
    SpecificIdEdit->SetText("");
}

void TFormMain::SpecificIdRadioClick(TObject*) {
    SpecificIdEdit->SetFocus();
}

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
    AbortCalBtnClick(Sender);
    TQ5::CONFIG config{};
    bool changed = true;
    if (ControlsToConfig(config, false)) {
        FillAliases(config);
        changed = !TQ5::SameConfig(config, CurrentConfig);
    }
    if (changed && ShowBox("You have changed the configuration, do you want to send it to the Beacon Receiver?",
                           MB_YESNO | MB_ICONWARNING) == IDYES)
        WriteConfigClick(Sender);
    Close();
}

void TFormMain::FillAliases(TQ5::CONFIG& config) {
    const int count = std::min(AdvancedDialog->AliasCount(), TQ5::MAX_BEACON_ALIASES);
    config.num_beacon_aliases = static_cast<std::uint8_t>(count);
    for (int i = 0; i < count; ++i) config.aliases[i] = AdvancedDialog->GetAlias(i);
}

// ---------------------------------------------------------------------------
// Exchanges with the receiver

bool TFormMain::GuardedExchange(TExchange exchange, const std::function<void()>& body) {
    const char* failureBox = nullptr;
    if (exchange == TExchange::GetConfig) failureBox = "Configuration could not be read.";
    if (exchange == TExchange::SendConfig) failureBox = "Configuration could not be sent, please try again.";
    try {
        body();
        return true;
    } catch (const CANException& e) {
        if (const char* warning = CanWarningText(e.Code))
            ShowBox(warning, MB_OK | MB_ICONWARNING);
        else if (failureBox)
            ShowBox(failureBox, MB_OK | MB_ICONINFORMATION);
    } catch (...) {
        if (failureBox) ShowBox(failureBox, MB_OK | MB_ICONINFORMATION);
    }
    return false;
}

void TFormMain::ReadConfigClick(TObject* Sender) {
    if (CalibrationHoldsLink()) return;
    RichEdit1->Lines()->Clear();
    StatusBar->SetSimpleText("");
    Repaint();
    TQ5::GetConfigResult read{};
    if (!GuardedExchange(TExchange::GetConfig, [&] { read = TQ5::GetConfig(Link()); })) {
        StatusBar->SetSimpleText("Configuration could not be read");
        return;
    }
    LogLine("");
    LogLine("EE Configuration");
    DumpConfig(read.asRead);
    // The block as read, so that a bad one makes Close offer to send.
    CurrentConfig = read.asRead;
    if (!read.valid) {
        LogLine("");
        LogLine("Version and/or CRC incorrect");
    }
    ConfigToControls(read.config);
    AdvancedDialog->LoadAliases(read.config);
    StatusBar->SetSimpleText("Configuration read OK");
    if (Sender) ShowBox("Configuration read OK.", MB_OK | MB_ICONINFORMATION);
}

void TFormMain::WriteConfigClick(TObject*) {
    if (CalibrationHoldsLink()) return;
    RichEdit1->Lines()->Clear();
    StatusBar->SetSimpleText("");
    TQ5::CONFIG config{};
    if (!ControlsToConfig(config, true)) return;
    FillAliases(config);

    SetConfigBtn->SetEnabled(false);
    // Whatever happens below, the button comes back.
    const std::unique_ptr<TStdButton, void (*)(TStdButton*)> reenable(SetConfigBtn,
                                                                       [](TStdButton* b) { b->SetEnabled(true); });
    StatusBar->SetSimpleText("Configuring...");
    Repaint();

    bool stored = false;
    GuardedExchange(TExchange::SendConfig, [&] {
        const TQ5::SendConfigResult sent = TQ5::SendConfig(Link(), config);
        stored = sent.outcome == TQ5::SendConfigOutcome::Stored;
        if (stored) CurrentConfig = sent.sent;
    });
    if (stored) {
        StatusBar->SetSimpleText("Configuration sent OK");
        ShowBox("Configuration sent OK.", MB_OK | MB_ICONINFORMATION);
    } else {
        StatusBar->SetSimpleText("Configuration could not be sent, please try again");
    }
}

void TFormMain::DeviceInfoBtnClick(TObject*) {
    if (CalibrationHoldsLink()) return;
    std::string text;
    const bool read = GuardedExchange(TExchange::DeviceInfo, [&] { text = TQ5::ReadDeviceInfo(Link()); });
    StatusBar->SetSimpleText(read ? text : "The device information could not be read");
}

void TFormMain::ReadConfigBlock(TQ5::CONFIG& config) {
    TQ5::ReadConfigBlock(Link(), config);
}

TQ5CanComms& TFormMain::Link() {
    if (!Comms) throw Exception("The Beacon Receiver is not connected yet.");
    return *Comms;
}

void TFormMain::ReadConfigPage(int page) {
    RichEdit1->Lines()->Clear();
    StatusBar->SetSimpleText("");
    std::uint8_t raw[sizeof(TQ5::CONFIG)] = {};
    Link().ReadBuffer(raw, sizeof raw, static_cast<std::uint8_t>(page), 0);
    TQ5::CONFIG config{};
    std::memcpy(&config, raw, sizeof config);
    TQ5::ConfigToHostOrder(config);
    ConfigToControls(config);
    LogLine("");
    LogLine(page == kPageRamConfig ? "RAM Configuration" : "EE Configuration");
    DumpConfig(config, raw);
}

void TFormMain::WriteConfigPage(int page) {
    StatusBar->SetSimpleText("");
    TQ5::CONFIG config{};
    if (!ControlsToConfig(config, true)) return;
    TQ5::SealConfig(config);
    Link().SendBuffer(&config, sizeof config, static_cast<std::uint8_t>(page), 0);
}

void TFormMain::ReadVersionClick(TObject*) {
    RichEdit1->Lines()->Clear();
    StatusBar->SetSimpleText("");
    const std::uint16_t version = ReadFirmwareVersion();
    LogLine("");
    LogLine(Format("Version number:\t\t= %u", static_cast<unsigned>(version)));
}

void TFormMain::ReadRAMConfigClick(TObject*) {
    ReadConfigPage(kPageRamConfig);
}

void TFormMain::ReadEEConfigClick(TObject*) {
    ReadConfigPage(kPageEeConfig);
}

void TFormMain::WriteRAMConfigClick(TObject*) {
    WriteConfigPage(kPageRamConfig);
}

void TFormMain::WriteEEConfigClick(TObject*) {
    WriteConfigPage(kPageEeConfig);
}

void TFormMain::DumpConfig(const TQ5::CONFIG& config, const std::uint8_t* raw) {
    for (const std::string& line : TQ5::DumpConfigLines(config, raw)) LogLine(line);
}

// Named by no control; Ctrl+Shift+T runs it.
void TFormMain::CommsTestClick(TObject*) {
    if (CalibrationHoldsLink()) return;
    if (!Comms) {
        ShowBox("The CAN interface is not open, so there is no link to test.", MB_OK | MB_ICONWARNING);
        return;
    }
    CommTestDlg->SetComms(Comms.get());
    CommTestDlg->ShowModal();
}

// ---------------------------------------------------------------------------
// Calibration run

void TFormMain::StartCalBtnClick(TObject*) {
    if (CalThread) return;
    if (!Comms) {
        ShowBox("The Beacon Receiver is not connected yet.", MB_OK | MB_ICONWARNING);
        return;
    }
    RichEdit1->Lines()->Clear();
    StatusBar->SetSimpleText("Calibrating...");
    StatusBar->Repaint();
    StartCalBtn->SetEnabled(false);
    AbortCalBtn->SetEnabled(true);
    MsgDlg->SetCaption("Calibration");
    MsgDlg->SetCancelHandler({this, &TFormMain::AbortCalBtnClick});
    FCalRuns.push_back(std::make_unique<CalibrateThread>(false, Comms.get(), Handle()));
    CalThread = FCalRuns.back().get();
}

void TFormMain::AbortCalBtnClick(TObject*) {
    if (!CalThread) return;
    CalThread->Terminate();
    CalThread = nullptr;
    StartCalBtn->SetEnabled(true);
    AbortCalBtn->SetEnabled(false);
    MsgDlg->Close();
}

bool TFormMain::CalibrationHoldsLink() {
    if (CalThread) {
        ShowBox("A calibration is running. Cancel it first.", MB_OK | MB_ICONWARNING);
        return true;
    }
    // Cancelled runs stop at their next poll.
    for (const auto& run : FCalRuns) run->WaitFor();
    return false;
}

bool TFormMain::FromCurrentRun() const {
    return CalThread && (FCalRuns.empty() || FCalRuns.front().get() == CalThread);
}

void TFormMain::WMCalStatus(TMessage& message) {
    // A cancelled run's last words must not cover those of the run after it.
    if (CalThread && !FromCurrentRun()) return;
    StatusBar->SetSimpleText(MessageText(message));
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
        StartCalBtn->SetEnabled(true);
        AbortCalBtn->SetEnabled(false);
        if (message.WParam == 0) ProcessCalResults();
    }
    MessageBeep(0xFFFFFFFF);
}

// ---------------------------------------------------------------------------
// Calibration results

namespace {

constexpr std::uint8_t kPageCalResults = TQ5::page::CAL_RESULTS;
constexpr std::uint8_t kPageCalData = TQ5::page::CAL_DATA;
constexpr int kAdcChannelCount = 8;

struct TAdcChannel {
    const char* name;
    std::int32_t multiplier;
    std::int32_t divisor;
    std::int32_t offset;
    std::int32_t decimalShift;
};

const TAdcChannel AdcChannels[kAdcChannelCount] = {
    {"ADC_CHANNEL_BIAS", 1000, 255, 0, 2},    {"ADC_CHANNEL_THRESH1", 500, 255, 0, 2},
    {"ADC_CHANNEL_THRESH2", 500, 255, 0, 2},  {"ADC_CHANNEL_10V", 1600, 255, 0, 2},
    {"ADC_CHANNEL_TEMP", 5000, 255, -500, 1}, {"ADC_CHANNEL_12V", 1600, 255, 0, 2},
    {"ADC_CHANNEL_VBATT", 6100, 561, 0, 2},   {"ADC_CHANNEL_VDETECT", 500, 255, 0, 2},
};

// Bounds are exclusive: a value equal to one fails.
const double NoiseLimit[kAdcChannelCount] = {0.2, 0.15, 0.15, 0.5, 6.0, 0.6, 0.7, 0.2};
const double AverageMin[kAdcChannelCount] = {2.0, 0.9, 2.9, 10.3, 0.0, 11.6, 6.0, 2.4};
const double AverageMax[kAdcChannelCount] = {2.3, 1.1, 3.1, 10.9, 80.0, 12.3, 16.0, 2.6};
constexpr double kDetectPeakMin = 2.6;
constexpr double kDetectPeakMax = 3.4;
constexpr int kDetectPeakChannel = 7;

const char* const kResultsFileName = "TQ5 Calibration Values.txt";
const char* const kResultsHeader =
    "bias_min,bias_max,bias_av,thresh1_min,thresh1_max,thresh1_av,thresh2_min,thresh2_max,thresh2_av,"
    "10V_min,10V_max,10V_av,temp_min,temp_max,temp_av,12V_min,12V_max,12V_av,vbatt_min,vbatt_max,vbatt_av,"
    "vdetect_min,vdetect_max,vdetect_av,detect_peak,threshold_min,threshold_max,result";

// "%.2f" in every locale: the file is comma-separated.
std::string Fixed2(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2);
    return std::string(text, result.ptr);
}

struct TConverted {
    double minimum, maximum, average;
};

TConverted Convert(const TQ5::CAL_RESULTS& results, int channel) {
    return {TFormMain::ScaleAdcValue(results.adc_min[channel], channel),
            TFormMain::ScaleAdcValue(results.adc_max[channel], channel),
            TFormMain::ScaleAdcValue(TQ5::CalAverageRaw(results, channel) * 0.00390625, channel)};
}

double DetectPeak(const TQ5::CAL_RESULTS& results) {
    return TFormMain::ScaleAdcValue(results.detect_peak, kDetectPeakChannel);
}

}  // namespace

void TFormMain::ProcessCalResults() {
    TQ5::CAL_RESULTS results{};
    Link().ReadBuffer(&results, sizeof results, kPageCalResults, 0);
    ShowCalResults(results);
    const bool passed = CheckCalResults(results);
    if (passed && ServiceMode)
        StatusBar->SetSimpleText(StoreCalData(results.cal_data) ? "Calibration OK, data written to EE."
                                                                 : "Calibration data could not be written to EE, please try again");
    const std::string fileError = SaveCalResults(results, passed);
    if (!passed) StatusBar->SetSimpleText("Calibration failed, one or more values outside limits.");
    if (!fileError.empty()) {
        LogLine(fileError);
        StatusBar->SetSimpleText(StatusBar->SimpleText() + " - " + fileError);
    }
}

double TFormMain::ScaleAdcValue(double raw, int channel) {
    const TAdcChannel& c = AdcChannels[channel];
    double value = raw * c.multiplier;
    value = value / c.divisor;
    value = value + c.offset;
    double scale = 1.0;
    for (int i = 0; i < c.decimalShift; ++i) scale = scale / 10;
    return value * scale;
}

void TFormMain::ShowCalResults(const TQ5::CAL_RESULTS& results) {
    TStrings* lines = RichEdit1->Lines();
    lines->Clear();
    lines->Add("Channel\tmin\tmax\tav");
    for (int channel = 0; channel < kAdcChannelCount; ++channel) {
        const TConverted v = Convert(results, channel);
        lines->Add(std::string(AdcChannels[channel].name) + "\t" + Fixed2(v.minimum) + "\t" + Fixed2(v.maximum) +
                   "\t" + Fixed2(v.average));
    }
    lines->Add("");
    lines->Add("detect_peak\t" + Fixed2(DetectPeak(results)));
    lines->Add(Format("threshold_min\t%u", unsigned{results.cal_data.threshold_min}));
    lines->Add(Format("threshold_max\t%u", unsigned{results.cal_data.threshold_max}));
}

bool TFormMain::CheckCalResults(const TQ5::CAL_RESULTS& results) {
    bool passed = true;
    const auto fail = [&](const std::string& line) {
        LogLine(line);
        passed = false;
    };
    LogLine("");
    for (int channel = 0; channel < kAdcChannelCount; ++channel) {
        const TConverted v = Convert(results, channel);
        const std::string name = AdcChannels[channel].name;
        if (v.maximum - v.minimum >= NoiseLimit[channel]) fail(name + ":\toutside noise limits");
        if (v.average <= AverageMin[channel] || v.average >= AverageMax[channel])
            fail(name + ":\taverage outside limits");
    }
    const double peak = DetectPeak(results);
    if (peak <= kDetectPeakMin || peak >= kDetectPeakMax) fail("detect_peak:\tvalue outside limits");
    const unsigned thresholdMin = results.cal_data.threshold_min;
    if (thresholdMin == 0 || thresholdMin > 4) fail("threshold_min:\tvalue outside limits");
    const unsigned thresholdMax = results.cal_data.threshold_max;
    if (thresholdMax <= 40 || thresholdMax >= 60) fail("threshold_max:\tvalue outside limits");
    return passed;
}

bool TFormMain::StoreCalData(TQ5::CAL_DATA& data) {
    TQ5::STORE_RESULT result{};
    TQ5::SealCalData(data);
    try {
        Link().SendBuffer(&data, sizeof data, kPageCalData, 0);
        TQ5::CAL_DATA readBack{};
        Link().ReadBuffer(&readBack, sizeof readBack, kPageCalData, 0);
        if (std::memcmp(&readBack, &data, sizeof data) != 0) return false;
        if (!TQ5::StoreInEe(Link(), TQ5::page::CAL_STORE_ADDRESS, result)) return false;
    } catch (const CANException& e) {
        if (const char* warning = CanWarningText(e.Code)) ShowBox(warning, MB_ICONEXCLAMATION);
        return false;
    } catch (...) {
        return false;
    }
    return result.cal_stored != 0;
}

std::string TFormMain::CalResultsPath() {
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, "tq5", "tq5config");
    const std::string setting = settings.value("calibration/resultsFolder").toString().toStdString();
    const std::string documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    const std::string home = QStandardPaths::writableLocation(QStandardPaths::HomeLocation).toStdString();
    return CalibrationResultsFolder(setting, ExtractFilePath(Application->ExeName()), documents, home) +
           kResultsFileName;
}

std::string TFormMain::SaveCalResults(const TQ5::CAL_RESULTS& results, bool passed) {
    const std::string path = CalResultsPath();
    struct stat info {};
    const bool existed = ::stat(path.c_str(), &info) == 0;
    std::string text;
    if (!existed) text += std::string(kResultsHeader) + "\r\n";
    for (int channel = 0; channel < kAdcChannelCount; ++channel) {
        const TConverted v = Convert(results, channel);
        text += Fixed2(v.minimum) + "," + Fixed2(v.maximum) + "," + Fixed2(v.average) + ",";
    }
    text += Fixed2(DetectPeak(results)) + ",";
    text += Format("%u,", unsigned{results.cal_data.threshold_min});
    text += Format("%u,", unsigned{results.cal_data.threshold_max});
    text += passed ? "pass" : "fail";
    text += "\r\n";

    // Every write goes to the end; what the file held stays as it was.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) return "The calibration results could not be saved to " + path + ": " + std::strerror(errno);
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size() && std::fflush(file) == 0;
    const int error = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
        return "The calibration results could not be saved to " + path + ": " + std::strerror(written ? errno : error);
    return {};
}
