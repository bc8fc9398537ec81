// The I/O thread of a QtSerialBus bus: a bus device only works on the thread
// that created it, so each bus has a thread with an event loop of its own,
// where callers hand it jobs and wait (bounded) for them.
#pragma once

#include <QtCore/QThread>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "platform/candriver/qtbus.h"
#include "platform/handover/wakequeue.h"

namespace candriver {

// A bus device call that has not come back in this time has hung; the caller
// gets an interface error rather than hanging with it.
inline constexpr std::chrono::seconds kIoCallLimit{2};

// Plugin loading can take seconds on a slow machine; it is not part of the
// connection attempt's time-out, but it must not hang a caller either.
inline constexpr std::chrono::seconds kPluginLoadLimit{20};

// An I/O thread still busy this long after it was told to stop is stuck in a
// plugin call: it is left behind rather than hanging whoever stops it.
inline constexpr std::chrono::seconds kStopLimit = kPluginLoadLimit + kIoCallLimit;

class QtBus::IoThread : public QThread {
public:
    // The queue's eventfd is made here, so a process out of descriptors
    // hears of it when the bus is made, not as a bus that never answers.
    explicit IoThread(const std::string& bus);

    // Starts the thread unless it runs already; false without a
    // QCoreApplication, which a thread's event loop needs.
    bool Begin();

    // False once the thread is stopping: fn will never run.
    bool Post(std::function<void()> fn);

    // Runs fn there and waits for it; false when it did not run in time.
    // fn must own what it touches: it may still run after a time-out.
    bool Run(std::function<void()> fn);

    // last runs there after every job posted before it, as the thread's
    // last, and the thread ends; this waits for it. False when it did not end
    // within kStopLimit: the thread is stuck and must not be deleted.
    bool Stop(std::function<void()> last);

protected:
    void run() override;

private:
    void RunJobs();
    void TakeJobsUntilStopped();

    handover::WakeQueue<std::function<void()>> jobs_;
    std::mutex mutex_;
    bool started_ = false;
    bool stopping_ = false;
    int application_ = 0;  // the count of applications ended when it began
};

}  // namespace candriver
