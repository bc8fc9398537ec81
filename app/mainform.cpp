#include "app/mainform.h"

#include <cctype>
#include <initializer_list>

#include "app/servicepassword.h"

TFormMain* FormMain = nullptr;

namespace {

const char* const kVersionText = "V1.05";
const char* const kHelpFile = "TQ5Config.hlp >Window2";
constexpr int kHelpContext = 100;

// Base identifiers that /b0 to /b3 choose.
constexpr std::uint32_t kBaseIds[] = {0xE4, 0x1E4, 0x4E4, 0x5E4};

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
    // log, no calibration.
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

    SetCaption(Caption() + " " + kVersionText);
    StatusBar->SetSimpleText("");
    ParseCommandLine();
    Application->SetHelpFile(ExtractFilePath(Application->ExeName()) + kHelpFile);
    SetHelpContext(kHelpContext);
}

TFormMain::~TFormMain() {
    Comms.reset();  // closes the CAN interface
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
    TForm::Dispatch(message);
}

void TFormMain::HelpBtnClick(TObject*) {
    Application->HelpContext(HelpContext());
}

void TFormMain::FormShow(TObject*) {
    // filled with the configuration work
}

void TFormMain::Timer1Timer(TObject*) {
    // filled with the configuration work
}

void TFormMain::ConnectToReceiver() {
    // filled with the configuration work
}

std::uint16_t TFormMain::ReadFirmwareVersion() {
    // filled with the configuration work
    return 0;
}

void TFormMain::CancelCommsClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::SetCheckedQuietly(TRadioButton*, bool) {
    // filled with the configuration work
}

void TFormMain::SetCheckedQuietly(TCheckBox*, bool) {
    // filled with the configuration work
}

void TFormMain::ConfigToControls(const TQ5::CONFIG&) {
    // filled with the configuration work
}

bool TFormMain::ControlsToConfig(TQ5::CONFIG&, bool) {
    // filled with the configuration work
    return false;
}

void TFormMain::ModeComboChange(TObject*) {
    // filled with the configuration work
}

void TFormMain::SpecificIdEditClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::UseCanRadioClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::UseOutputRadioClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::AnyIdRadioClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::SpecificIdRadioClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::AdvancedCheckClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::AdvancedBtnClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::CloseBtnClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::ReadConfigClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::WriteConfigClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::DeviceInfoBtnClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::ReadConfigBlock(TQ5::CONFIG&) {
    // filled with the configuration work
}

void TFormMain::ReadConfigPage(int) {
    // filled with the configuration work
}

void TFormMain::WriteConfigPage(int) {
    // filled with the configuration work
}

void TFormMain::ReadVersionClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::ReadRAMConfigClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::ReadEEConfigClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::WriteRAMConfigClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::WriteEEConfigClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::DumpConfig(const TQ5::CONFIG&, const std::uint8_t*) {
    // filled with the configuration work
}

void TFormMain::StartCalBtnClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::AbortCalBtnClick(TObject*) {
    // filled with the configuration work
}

void TFormMain::CommsTestClick(TObject*) {
    // filled with the configuration work
}
