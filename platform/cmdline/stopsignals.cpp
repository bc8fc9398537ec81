/*
 * Blocks the stop signals in the constructing thread before the waiter starts, then collects them
 * there with sigwait until the destructor wakes it with kStop.
 */
#include "platform/cmdline/stopsignals.h"

#include <pthread.h>

#include <utility>

namespace cmdline {

namespace {

// Wakes the waiting thread when the program ends; never sent from outside.
constexpr int kStop = SIGUSR2;

sigset_t Blocked() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, kStop);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}

}  // namespace

StopSignals::StopSignals(std::function<void(int signal)> onSignal)
    : onSignal_(std::move(onSignal)), blocked_(Blocked()), waiter_([this] { Wait(); }) {}

StopSignals::~StopSignals() {
    // Set before kStop is sent: the waiter must find it true on waking, or it would wait again and
    // join would hang.
    stopping_ = true;
    pthread_kill(waiter_.native_handle(), kStop);
    waiter_.join();
}

void StopSignals::Wait() {
    int signal = 0;
    while (sigwait(&blocked_, &signal) == 0) {
        if (stopping_) return;
        if (signal != kStop && onSignal_) onSignal_(signal);
    }
}

}  // namespace cmdline
