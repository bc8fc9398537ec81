// TFormMain: the main window. Connection, Switched Output and Advanced
// configuration groups on the left, the buttons on the right, the status bar
// along the bottom; the log and the calibration group are built but hidden,
// unless the program was started with --full-layout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/calibrationqueue.h"
#include "app/logwindow.h"
#include "app/presence.h"
#include "app/receiverpanel.h"
#include "calibration/calibratethread.h"
#include "calibration/calresults.h"
#include "components/stdbutton.h"
#include "components/stdcombo.h"
#include "link/configview.h"
#include "link/exchangequeue.h"
#include "history/historythread.h"
#include "link/tq5cancomms.h"
#include "protocol/tq5blocks.h"
#include "platform/candriver/driver.h"
#include "platform/cmdline/cmdline.h"
#include "platform/vcl/actnlist.h"
#include "platform/vcl/appmessages.h"
#include "platform/vcl/dialogs.h"
#include "platform/vcl/menus.h"
#include "platform/vcl/vcl.h"

class TBusDlg;
class THistoryDlg;
class TNoteDlg;
class TReceiverChoiceDlg;
namespace tq5 {
struct ConnectionAttempt;
struct ReceiverHeard;
}  // namespace tq5

// What the window takes from the command line, which the start-up reads once.
struct TStartOptions {
    bool serviceMode = false;                  // /p with the service password
    std::optional<std::uint32_t> baseId;       // /b0 to /b3; none: the receiver is searched for
    bool fullLayout = false;                   // --full-layout
    std::vector<std::string> driverArguments;  // --can, --bitrate, --trace, --trace-all
    // Where the history goes: --no-history, --history, the setting
    // history/database, the default, as tq5::ChooseHistoryLocation takes
    // them. Empty: no history.
    std::string historyLocation;
};
// The options of a line the program's parser has accepted (app/startup.cpp).
TStartOptions StartOptions(const cmdline::CommandLine& line);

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
    // While connected and idle: each tick listens briefly for the receiver's
    // idle status on the exchange thread.
    TTimer* PresenceTimer = nullptr;
    // Ctrl+Shift+T: runs CommsTestClick, which no control names.
    TAction* CommsTestAction = nullptr;
    // In the status bar, right: where the receiver is, once connected (the
    // bus in full in its hint); Send Config's progress takes its place.
    TLabel* ReceiverLabel = nullptr;
    TProgressBar* ProgressBar = nullptr;
    // Ctrl+O, Ctrl+S and Ctrl+H, and the same from the window's right-click menu.
    TAction* OpenFileAction = nullptr;
    TAction* SaveFileAction = nullptr;
    TAction* HistoryAction = nullptr;
    TPopupMenu* PopupMenu1 = nullptr;
    TMenuItem* OpenFileItem = nullptr;
    TMenuItem* SaveFileItem = nullptr;
    TMenuItem* HistoryItem = nullptr;
    // Ctrl+N and the right-click menu: the note for the next Send Config,
    // which its history entry keeps; it shows in the status bar, in the room
    // the status and the receiver's panel leave, until a send stores it.
    TAction* NoteAction = nullptr;
    TMenuItem* NoteItem = nullptr;
    TLabel* NoteLabel = nullptr;
    TOpenDialog* OpenDialog1 = nullptr;
    TSaveDialog* SaveDialog1 = nullptr;
    // Ctrl+L, and the same from both right-click menus: the log in a window
    // of its own, which the compact layout has no room for.
    TAction* LogAction = nullptr;
    TMenuItem* LogItem = nullptr;
    // The right-click menu: a production line's station over this window.
    TMenuItem* StationItem = nullptr;
    // The status bar's right-click menu: Copy takes the whole status text and
    // the reason of a failure; the hint shows them too.
    TPopupMenu* StatusMenu = nullptr;
    TMenuItem* CopyStatusItem = nullptr;
    TMenuItem* StatusLogItem = nullptr;
    // Created on the first Ctrl+L; it follows the log while it is shown.
    TLogWindow* LogWindow = nullptr;
    TMemo* LogWindowMemo = nullptr;

    // State.
    std::unique_ptr<TQ5CanComms> Comms;
    bool Connected = false;
    CalibrateThread* CalThread = nullptr;  // the run in progress; null when idle or cancelled
    bool ServiceMode = false;
    std::uint32_t BaseId = 0;
    TQ5::CONFIG CurrentConfig = TQ5::DefaultConfig;
    // The bus the driver serves and where that choice came from, and the
    // options that set the driver up (--can, --bitrate, --trace, ...).
    candriver::BusChoice Bus;
    std::vector<std::string> DriverArguments;
    // The window's exchanges with the receiver run on its thread, one at a
    // time; it decides what runs next, the window asks it.
    std::unique_ptr<TExchangeQueue> Exchanges;

    // Before the window shows: the layout, service mode, the base and the bus.
    void UseStartOptions(const TStartOptions& options);
    // Appends one line to the log, scrolls to it and repaints the window at once.
    void LogLine(const std::string& text);
    // Every message box of the window: titled with its current caption.
    int ShowBox(const std::string& text, unsigned flags);

    void Dispatch(TMessage& message) override;

    // Handlers and operations.
    void HelpBtnClick(TObject* Sender);
    void FormShow(TObject* Sender);
    void Timer1Timer(TObject* Sender);
    // One connection attempt on the exchange thread; the rest of the tick
    // runs when it has ended.
    void ConnectToReceiver();
    // On the exchange thread, as the connection cycle reads it.
    static std::uint16_t ReadFirmwareVersion(TQ5CanComms& link);
    void CancelCommsClick(TObject* Sender);
    void PresenceTimerTimer(TObject* Sender);
    // "Bus..." of the Communication Error dialog: the CAN Bus dialog.
    void BusBtnClick(TObject* Sender);
    // From now on the connection cycle uses this bus: kept in the settings
    // file, the driver installed anew once the link is gone.
    void UseBus(const std::string& bus);
    // The system menu's close (and the program's end) waits for an exchange.
    void FormCloseQuery(TObject* Sender, bool& CanClose);
    // The controls hold a configuration other than the one last read or sent.
    bool ControlsChanged();

    // An exchange runs, or one was asked for and waits for it.
    bool ExchangeRunning() const { return Exchanges->Busy(); }
    void SetCheckedQuietly(TRadioButton* button, bool checked);
    void SetCheckedQuietly(TCheckBox* box, bool checked);
    // The block's output settings into the controls; the pairs stay with the
    // advanced settings dialog.
    void ConfigToControls(const TQ5::CONFIG& config);
    // The block the controls and the advanced settings' pairs give; false,
    // after saying why when asked to, when they give none.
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
    // A configuration file into the controls and the advanced settings.
    void OpenFileClick(TObject* Sender);
    // What the controls show, as a configuration file.
    void SaveFileClick(TObject* Sender);
    // This receiver's history; Restore loads an entry's block into the controls.
    void HistoryClick(TObject* Sender);
    // "Note for Next Send...": asks for the note, "" takes it away.
    void NoteClick(TObject* Sender);
    // The note the next Send Config records; "" none.
    const std::string& SendNote() const { return FSendNote; }
    void LogWindowClick(TObject* Sender);
    // "Station...": asks for the golden file and runs the station window;
    // this window stays off the bus until it closes, then looks for its
    // receiver anew (the units were swapped meanwhile).
    void StationClick(TObject* Sender);
    void CopyStatusClick(TObject* Sender);
    // What went wrong in the last operation, when the status names a failure; else empty.
    const std::string& StatusReason() const { return FStatusReason; }
    // No job with the history waits or runs, and every one has been
    // answered here (also when there is no history).
    bool HistoryIdle() const { return !FHistory || FHistory->Idle(); }

    // From Start until the finish message of every run started has been
    // handled and the results of a completed run are processed.
    bool CalibrationInProgress() const { return !FCalRuns.Empty() || FCalResults->Pending(); }

    // The calibration thread's messages.
    void WMCalStatus(TMessage& message);
    void WMCalPrompt(TMessage& message);
    void WMCalQuestion(TMessage& message);
    void WMCalFinished(TMessage& message);

    // What calibration/calresults made of a completed run: the judgement
    // first, what the store and the results file came to after it.
    void ShowCalJudgement(const cal::JudgedResults& judged);
    void ShowCalOutcome(const cal::ResultsOutcome& outcome);

private:
    // The three button exchanges, for the boxes their failures show.
    enum class TExchange { GetConfig, SendConfig, DeviceInfo };
    // The box that the exchange shows for what its guarded section threw,
    // with afterwards (when given) below its text; status goes to the bar
    // first, and recorded (given what went wrong) before the box, so that
    // the history does not wait for the user, nor lose the record when the
    // program is ended while the box is up. Returns what went wrong.
    std::string ShowExchangeFailure(TExchange exchange, std::exception_ptr error, const std::string& status,
                                    const std::string& afterwards = {},
                                    const std::function<void(const std::string& reason)>& record = {});
    // Runs work with the link, held for the whole exchange, on the exchange
    // thread; then done here. Without a link, done runs at once with the
    // plain message. A cancelled exchange (the window is closing or the bus
    // changes) runs givenUp instead of done.
    void RunExchange(TQ5CanComms* link, std::function<void(TQ5CanComms&)> work,
                     std::function<void(std::exception_ptr)> done, std::function<void()> givenUp = nullptr);
    // Only while nothing runs: callers ask ExchangeRunning first, or run from
    // a request of the queue.
    void RunExchange(std::function<void()> work, std::function<void(std::exception_ptr)> done,
                     std::function<void()> givenUp = nullptr);
    // The buttons that start an exchange: off while one runs.
    void UpdateExchangeButtons();
    void WMExchangeStatus(TMessage& message);
    void WMExchangeWaiting(TMessage& message);
    // Runs request once the exchange thread is free; a listen for the
    // receiver's presence gives way at once.
    void WhenFree(std::function<void()> request);
    void ShowReceiver(std::uint16_t firmware);
    // Every status text goes through here: the receiver's panel makes room.
    // A failure's reason goes with it into the hint, beside its fixed text.
    void SetStatus(const std::string& text, const std::string& reason = std::string());
    void UpdateStatusHint();
    void UpdateLogWindow();
    void UpdateReceiverPanel();

    void AttemptEnded(tq5::ConnectionAttempt& attempt, std::exception_ptr error);
    // Several receivers answered: the user picks one, and the next attempt
    // goes to its base; Cancel ends the program, as the connection's Cancel does.
    void OfferReceivers(const std::vector<DWORD>& others);
    void ChooseReceiver(const std::vector<tq5::ReceiverHeard>& choices);
    void PresenceListened(const tq5::PresenceListen& listen);
    // Quietly: AnyIdRadio checked, SpecificIdRadio unchecked; no ID.
    void ShowAnyIdQuietly();
    // Item 16 reads "Advanced" or "Any Mode" and is selected; any ID.
    void ShowAnyModeItem(bool advanced);
    // ModeCombo, ModeLabel, AnyIdRadio by mode; SpecificIdRadio, SpecificIdEdit by specificId.
    void EnableModeAndId(bool mode, bool specificId);
    tq5::ConfigView ControlsView() const;
    // The compact layout, or the design's full one.
    void ShowLayout(bool full);
    // The link for an exchange; before the first connection attempt has made
    // one, an exchange fails with a plain message instead of touching nothing.
    TQ5CanComms& Link();
    // A block the controls can show whole, into them and the advanced settings.
    void ShowConfig(const TQ5::CONFIG& config);
    void RememberFile(const std::string& path);
    // An entry's block from the history (as the receiver holds it) into the controls.
    // details: what the restore's history entry keeps of the entry it came from.
    void RestoreBlock(const std::vector<std::uint8_t>& block, const std::string& name, const std::string& details);
    // A record of an exchange with this receiver, written on the history's
    // thread; what the receiver holds follows from it.
    void Record(tq5::HistoryRecord record);
    // Each problem with the history once, in the status bar and the log.
    void ShowHistoryWarning(const std::string& warning);
    // The note for the next send, and its place in the status bar.
    void SetSendNote(const std::string& note);
    // After the status text and the receiver's panel, in the room they leave.
    void UpdateNoteLabel();

    // True, after saying so, while a run is in progress. A cancelled run that
    // is still stopping holds the link until it has stopped: the exchange
    // thread waits for it, the window does not.
    bool CalibrationHoldsLink();
    // Whether a message of the calibration thread comes from the run in progress.
    bool FromCurrentRun() const;
    tq5::CalibrationQueue FCalRuns;
    std::unique_ptr<tq5::CalResultsPipeline> FCalResults;
    std::unique_ptr<tq5::ReceiverPanel> FReceiverPanel;
    bool FClosing = false;
    // BaseId came from /b: a new bus keeps it; a found one is searched anew.
    bool FBaseGiven = false;
    // The listens after a search also look for a receiver it may have missed,
    // until this time of the link (set by the first of them).
    bool FSecondLook = false;
    std::optional<tq5::TimePoint> FSecondLookUntil;
    TReceiverChoiceDlg* FChoiceDlg = nullptr;
    // The device information of the receiver chosen among several; empty
    // when none was chosen.
    std::string FChosenInfo;
    tq5::Presence FPresence;
    // Another exchange ran since the last listen: silence counts anew.
    bool FPresenceRestart = false;
    bool FListening = false;   // the exchange running is a presence listen
    int FPresencePaused = 0;   // a dialog runs exchanges of its own
    bool FHeardAgain = false;  // the next read follows the receiver heard again
    // The status from before a wait for the bus lock, given back after it.
    bool FWaitShown = false;
    std::string FStatusBeforeWait;
    std::string FReasonBeforeWait;
    TBusDlg* FBusDlg = nullptr;
    // A control that the compact layout moves: its design place, its top there.
    struct TLayoutPlace {
        TControl* control;
        int designLeft, designTop, compactTop;
    };
    std::vector<TLayoutPlace> FLayoutPlaces;
    int FDesignWidth = 0;
    int FDesignHeight = 0;
    // The history's own thread; none without a history.
    std::string FHistoryLocation;
    std::unique_ptr<tq5::HistoryThread> FHistory;
    std::string FHistoryWarning;  // the last shown; empty once a write has worked again
    THistoryDlg* FHistoryDlg = nullptr;
    int FHistoryListing = 0;  // the listing whose records the dialog waits for
    TNoteDlg* FNoteDlg = nullptr;
    std::string FSendNote;
    // The block Restore last put into the controls, and its entry's details.
    struct TRestored {
        std::vector<std::uint8_t> block;
        std::string details;
    } FRestored;
    // What the window knows of the receiver, for its records: the block it
    // last read (as the receiver holds it), the firmware and the device
    // information; empty or -1 when not known.
    std::vector<std::uint8_t> FLastRead;
    int FFirmware = -1;
    std::string FDeviceInfo;
    std::string FStatusReason;
};

extern TFormMain* FormMain;
