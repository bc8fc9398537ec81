// TFormMain: the main window. Connection, Switched Output and Advanced
// configuration groups on the left, the buttons on the right, the status bar
// along the bottom; the log and the calibration group are built but hidden,
// unless the program was started with --full-layout.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "calibration/calibratethread.h"
#include "components/stdbutton.h"
#include "components/stdcombo.h"
#include "protocol/tq5blocks.h"
#include "link/tq5cancomms.h"
#include "platform/vcl/actnlist.h"
#include "platform/vcl/vcl.h"

class TFormMain : public TForm {
public:
    explicit TFormMain(TComponent* owner);
    ~TFormMain() override;

    // Controls, in design order.
    TStdButton* CloseBtn = nullptr;
    TGroupBox* OutputGroupBox = nullptr;
    TLabel* ModeLabel = nullptr;
    TStdComboBox* ModeCombo = nullptr;
    TEdit* SpecificIdEdit = nullptr;
    TRadioButton* AnyIdRadio = nullptr;
    TRadioButton* SpecificIdRadio = nullptr;
    TRichEdit* RichEdit1 = nullptr;
    TGroupBox* CalGroupBox = nullptr;
    TStdButton* StartCalBtn = nullptr;
    TStdButton* AbortCalBtn = nullptr;
    TGroupBox* Connection = nullptr;
    TRadioButton* UseCanRadio = nullptr;
    TRadioButton* UseOutputRadio = nullptr;
    TGroupBox* GroupBox3 = nullptr;
    TCheckBox* AdvancedCheck = nullptr;
    TStdButton* AdvancedBtn = nullptr;
    TStatusBar* StatusBar = nullptr;
    TStdButton* DeviceInfoBtn = nullptr;
    TStdButton* SetConfigBtn = nullptr;
    TStdButton* GetConfigBtn = nullptr;
    TStdButton* HelpBtn = nullptr;
    TTimer* Timer1 = nullptr;
    // Ctrl+Shift+T: runs CommsTestClick, which no control names.
    TAction* CommsTestAction = nullptr;

    // State.
    std::unique_ptr<TQ5CanComms> Comms;
    bool Connected = false;
    CalibrateThread* CalThread = nullptr;  // the run in progress; null when idle or cancelled
    bool ServiceMode = false;
    std::uint32_t BaseId = 0;
    TQ5::CONFIG CurrentConfig = TQ5::DefaultConfig;

    // Reads /p and /b from the process's arguments.
    void ParseCommandLine();
    // The same over the arguments after the program's own name.
    void ParseCommandLine(const std::vector<std::string>& arguments);
    // Appends one line to the log, scrolls to it and repaints the window at once.
    void LogLine(const std::string& text);
    // Every message box of the window: titled with its current caption.
    int ShowBox(const std::string& text, unsigned flags);

    void Dispatch(TMessage& message) override;

    // Handlers and operations.
    void HelpBtnClick(TObject* Sender);
    void FormShow(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    void ConnectToReceiver();
    std::uint16_t ReadFirmwareVersion();
    void CancelCommsClick(TObject* Sender);
    void SetCheckedQuietly(TRadioButton* button, bool checked);
    void SetCheckedQuietly(TCheckBox* box, bool checked);
    void ConfigToControls(const TQ5::CONFIG& config);
    bool ControlsToConfig(TQ5::CONFIG& config, bool showMessages);
    void ModeComboChange(TObject* Sender);
    void SpecificIdEditClick(TObject* Sender);
    void UseCanRadioClick(TObject* Sender);
    void UseOutputRadioClick(TObject* Sender);
    void AnyIdRadioClick(TObject* Sender);
    void SpecificIdRadioClick(TObject* Sender);
    void AdvancedCheckClick(TObject* Sender);
    void AdvancedBtnClick(TObject* Sender);
    void CloseBtnClick(TObject* Sender);
    void ReadConfigClick(TObject* Sender);
    void WriteConfigClick(TObject* Sender);
    void DeviceInfoBtnClick(TObject* Sender);
    void ReadConfigBlock(TQ5::CONFIG& config);
    void ReadConfigPage(int page);
    void WriteConfigPage(int page);
    void ReadVersionClick(TObject* Sender);
    void ReadRAMConfigClick(TObject* Sender);
    void ReadEEConfigClick(TObject* Sender);
    void WriteRAMConfigClick(TObject* Sender);
    void WriteEEConfigClick(TObject* Sender);
    void DumpConfig(const TQ5::CONFIG& config, const std::uint8_t* raw = nullptr);
    void StartCalBtnClick(TObject* Sender);
    void AbortCalBtnClick(TObject* Sender);
    void CommsTestClick(TObject* Sender);

    // From Start until the finish message of every run started has been handled.
    bool CalibrationInProgress() const { return !FCalRuns.empty(); }

    // The calibration thread's messages.
    void WMCalStatus(TMessage& message);
    void WMCalPrompt(TMessage& message);
    void WMCalQuestion(TMessage& message);
    void WMCalFinished(TMessage& message);

    // Results of a completed run.
    static double ScaleAdcValue(double raw, int channel);
    void ShowCalResults(const TQ5::CAL_RESULTS& results);
    bool CheckCalResults(const TQ5::CAL_RESULTS& results);
    bool StoreCalData(TQ5::CAL_DATA& data);
    // Appends the run's line to the results file; returns what went wrong,
    // naming the file, or an empty text.
    std::string SaveCalResults(const TQ5::CAL_RESULTS& results, bool passed);
    // The results file: in the folder that the setting calibration/resultsFolder
    // names, else beside the program.
    static std::string CalResultsPath();

private:
    // The three button exchanges, for the boxes their failures show.
    enum class TExchange { GetConfig, SendConfig, DeviceInfo };
    // Runs body as the exchange's guarded section; false when it threw,
    // after the box that the exchange shows for the failure.
    bool GuardedExchange(TExchange exchange, const std::function<void()>& body);
    // Quietly: AnyIdRadio checked, SpecificIdRadio unchecked; no ID.
    void ShowAnyIdQuietly();
    // Item 16 reads "Advanced" or "Any Mode" and is selected; any ID.
    void ShowAnyModeItem(bool advanced);
    // ModeCombo, ModeLabel, AnyIdRadio by mode; SpecificIdRadio, SpecificIdEdit by specificId.
    void EnableModeAndId(bool mode, bool specificId);
    // The advanced settings dialog's pairs into the block.
    void FillAliases(TQ5::CONFIG& config);
    // The link for an exchange; before the first connection attempt has made
    // one, an exchange fails with a plain message instead of touching nothing.
    TQ5CanComms& Link();

    // True, after saying so, while a run is in progress; a cancelled run
    // that is still stopping is waited for, so that the link is free after.
    bool CalibrationHoldsLink();
    // Whether a message of the calibration thread comes from the run in progress.
    bool FromCurrentRun() const;
    void ProcessCalResults();
    // Every run whose finish message has not been handled yet, oldest first;
    // their messages arrive in this order too.
    std::deque<std::unique_ptr<CalibrateThread>> FCalRuns;
    bool FClosing = false;
};

// --full-layout among the process's arguments.
bool FullLayoutRequested();

extern TFormMain* FormMain;
