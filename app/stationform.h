// TStationForm: a production line's station in a window, the twin of
// tq5ctl station. Each unit that comes onto the bus alone is sent the golden
// file, read back and compared (tq5::Station, on the window's exchange
// thread), shown as a large PASS or FAIL and kept in the history as tq5ctl
// station keeps it (on the window's history thread); the next unit is taken
// once it has left; a bus that fails meanwhile is tried again until it works.
// Nothing here is edited.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/stdbutton.h"
#include "history/historythread.h"
#include "history/stationrecord.h"
#include "link/exchangequeue.h"
#include "link/station.h"
#include "link/tq5cancomms.h"
#include "platform/vcl/vcl.h"

// What a station window starts with.
struct TStationStart {
    std::string goldenPath;       // read as tq5ctl station reads GOLDEN
    std::string bus;              // the bus the driver serves; locked as the main window locks it
    std::string historyLocation;  // "": nothing is recorded
    std::string station;          // "": this host's name
    std::string operatorName;     // "": this user's name
};

class TStationForm : public TForm {
public:
    explicit TStationForm(TComponent* owner);
    // Gives up the unit's exchange and waits for it; the records still
    // waiting are written before it goes.
    ~TStationForm() override;

    // Once, before the window shows: reads the golden file as tq5ctl station
    // does. When it cannot be used, a box says why, nothing can start, and
    // the same text is returned; else "".
    std::string UseStart(const TStationStart& start);

    // Controls, top to bottom.
    TLabel* GoldenLabel = nullptr;
    TLabel* ConfigLabel = nullptr;
    TLabel* ResultLabel = nullptr;  // PASS or FAIL, large, green or red
    TLabel* UnitLabel = nullptr;
    TLabel* ReasonLabel = nullptr;
    TLabel* CountsLabel = nullptr;
    TLabel* StateLabel = nullptr;  // what the station does now
    TStdButton* StartBtn = nullptr;
    TStdButton* StopBtn = nullptr;
    TStdButton* HelpBtn = nullptr;
    TStdButton* CloseBtn = nullptr;
    TStatusBar* StatusBar = nullptr;  // the station, its operator and the bus; a history warning

    // Units of this window's run.
    int PassedCount = 0;
    int FailedCount = 0;

    // Opens the run's link on the exchange thread; by default the driver's,
    // with the machine's lock of the bus. Tests give a bus of their own,
    // before UseStart.
    std::function<std::unique_ptr<TQ5CanComms>()> OpenLink;
    // What the driver knows of the interface's trouble, for the failure
    // texts; by default the driver's. Tests give their own, before UseStart;
    // it is asked on the exchange thread too.
    std::function<std::string()> InterfaceProblem;
    // A bus that fails between units is tried again once a second, this many
    // times in a row (about ten minutes), before the run stops.
    int BusRetries = 600;

    // Between Start and the end of the run (after Stop, once its step is over).
    bool Running() const { return FLooping || FExchanges->Running(); }
    // No record waits or is being written, and each has been answered here.
    bool HistoryIdle() const { return !FHistory || FHistory->Idle(); }

    void Dispatch(TMessage& message) override;

    void FormShow(TObject* Sender);
    void StartBtnClick(TObject* Sender);
    void StopBtnClick(TObject* Sender);
    void HelpBtnClick(TObject* Sender);
    void CloseBtnClick(TObject* Sender);
    void FormCloseQuery(TObject* Sender, bool& CanClose);

private:
    struct TRun;
    struct TUnitDone;
    // The next unit's wait and configuration, on the exchange thread.
    void NextUnit();
    void UnitEnded(const TUnitDone& done, std::exception_ptr error);
    void RunGivenUp();
    void ShowUnit(const tq5::StationUnit& unit);
    void Record(const tq5::StationUnit& unit, const std::vector<std::uint8_t>& goldenBytes);
    void ShowHistoryWarning(const std::string& warning);
    void SetState(const std::string& text);
    // Each text whole: the labels as tall as their wrapped words, never shorter than before.
    void LayOut();
    void ShowRunStatus();
    void UpdateButtons();
    void WMExchangeWaiting(TMessage& message);

    tq5::StationGolden FGolden;
    bool FReady = false;  // a golden file is in use
    std::string FBus;
    tq5::HistoryRecord FRunRecord;  // what every unit's record has
    std::shared_ptr<TRun> FRun;     // the link and the station, the exchange thread's
    bool FLooping = false;          // Start asked for units until Stop
    bool FStarted = false;          // Start has been asked for once
    bool FClosing = false;
    // The state from before a wait for the bus lock, given back after it.
    bool FWaitShown = false;
    std::string FStateBeforeWait;
    std::string FHistoryWarning;  // the last shown; empty once a write has worked again
    std::unique_ptr<tq5::HistoryThread> FHistory;
    std::unique_ptr<TExchangeQueue> FExchanges;
};

// Reads the golden file, then shows the station window modally, its run
// started, until it is closed; "". When the golden file cannot be used, a
// box says why, no window opens, and the same text is returned.
std::string RunStationWindow(TComponent* owner, const TStationStart& start);
