// The window's calibration runs and what follows a completed one. The runs
// queue: a cancelled run that is still stopping holds the link until it has
// stopped, and the next waits for it. The results are read and judged, shown,
// then stored and recorded, each as an exchange of the window's.
#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "calibration/calibratethread.h"
#include "calibration/calresults.h"
#include "link/tq5cancomms.h"

namespace tq5 {

// Every run whose finish message has not been handled yet, oldest first;
// their messages arrive in this order too.
class CalibrationQueue {
public:
    CalibrationQueue() = default;
    CalibrationQueue(const CalibrationQueue&) = delete;
    CalibrationQueue& operator=(const CalibrationQueue&) = delete;
    ~CalibrationQueue() { StopAll(); }

    // A new run on link, reporting to window; it waits for the runs before it.
    CalibrateThread* Start(TQ5CanComms* link, HWND window);
    // Whether a message now comes from current, the run in progress.
    bool FromCurrent(const CalibrateThread* current) const;
    // A finish message: the oldest run has ended. True when that was an
    // earlier run than current, one cancelled before current started.
    bool Finish(const CalibrateThread* current);
    bool Empty() const { return threads_.empty(); }
    // Stops every run and waits until each has let go of the link.
    void StopAll();

private:
    CalibrationRuns runs_;  // before the threads: it outlives them
    std::deque<std::unique_ptr<CalibrateThread>> threads_;
};

// The rest of a completed run, on the window's exchanges: read and judged,
// shown at once (the store in EE takes seconds); then in service mode
// stored, and recorded in the results file; the window's showOutcome puts
// it in the history; the beep comes last.
class CalResultsPipeline {
public:
    // Runs work with the link on the exchange thread; then done here, or
    // givenUp when the exchange was cancelled.
    using RunOnLink = std::function<void(std::function<void(TQ5CanComms&)> work,
                                         std::function<void(std::exception_ptr)> done, std::function<void()> givenUp)>;
    struct Window {
        std::function<void(std::function<void()>)> whenFree;  // once no exchange runs
        RunOnLink run;
        std::function<void(const cal::JudgedResults&)> showJudgement;
        std::function<void(const cal::ResultsOutcome&)> showOutcome;
    };

    explicit CalResultsPipeline(Window window) : window_(std::move(window)) {}

    void Process(bool serviceMode);
    // From Process until the results are shown, or given up.
    bool Pending() const { return pending_; }

private:
    void StoreAndRecord(const std::shared_ptr<cal::JudgedResults>& judged, bool serviceMode);
    void Processed();
    // The window closes or the bus changes: no results to show, and no beep.
    void GivenUp() { pending_ = false; }

    Window window_;
    bool pending_ = false;
};

// The results file: in the folder that the setting calibration/resultsFolder
// names (the CAN driver's settings file), else beside the program.
std::string CalResultsPath();

}  // namespace tq5
