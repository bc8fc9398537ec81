// CalibrateThread: one calibration run on a worker thread. It drives the
// receiver's calibration sequence through the main window's link and reaches
// the user only through four window messages to the main window.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

#include "link/tq5cancomms.h"
#include "platform/vcl/appmessages.h"
#include "platform/vcl/vcl.h"

// What the runs of one window share: their turns on the link and the prompt's
// poll count. The window owns it; it must outlive every run given it.
class CalibrationRuns {
public:
    // ShowPrompt calls since the last prompt message, over the window's runs;
    // only the run whose turn it is touches it.
    int PromptPollCount = 0;

private:
    friend class CalibrateThread;
    std::uint64_t TakeTurn();
    void WaitForTurn(std::uint64_t turn);
    void EndTurn(std::uint64_t turn);

    std::mutex FMutex;
    std::condition_variable FTurnChanged;
    std::uint64_t FNextTurn = 0;
    std::uint64_t FServing = 0;
    std::set<std::uint64_t> FEnded;
};

class CalibrateThread : public TThread {
public:
    // runs, link and window belong to the main window and must outlive the
    // thread. Runs given the same CalibrationRuns take turns in the order they
    // were created: a run waits until the one before it has ended.
    CalibrateThread(bool CreateSuspended, CalibrationRuns& runs, TQ5CanComms* link, HWND window);
    ~CalibrateThread() override;

protected:
    void Execute() override;

private:
    // The run up to its stop; false when it already ended (No to the LED question).
    bool Calibrate(bool& aborted);
    void ShowStatus(const std::string& text);
    void ShowPrompt(bool show, const std::string& text);
    int Ask(const std::string& text, UINT flags);
    void WriteCommand(std::uint16_t word);
    std::uint16_t ReadCommand();
    void WriteLed(std::uint8_t value);
    void ReleaseTurn();

    bool FPromptShown = false;
    CalibrationRuns& FRuns;
    TQ5CanComms* const FLink;
    const HWND FWindow;
    const std::uint64_t FTurn;
    bool FTurnReleased = false;
};
