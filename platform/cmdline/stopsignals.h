// SIGINT and SIGTERM for the command-line programs, the one way they take
// them: blocked in every thread and taken by a thread of their own, which
// hands each to the program's handler. No code runs in a signal handler.
#pragma once

#include <signal.h>

#include <atomic>
#include <functional>
#include <thread>

namespace cmdline {

class StopSignals {
public:
    // Before any other thread starts, so that all of them inherit the mask.
    // onSignal runs on the signals' thread with the signal's number.
    explicit StopSignals(std::function<void(int signal)> onSignal);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void Wait();

    const std::function<void(int)> onSignal_;
    sigset_t blocked_{};
    std::atomic<bool> stopping_{false};
    std::thread waiter_;  // last: starts once the rest is ready
};

}  // namespace cmdline
