// Ctrl+C and SIGTERM in tq5ctl: they end an exchange at its next step (the
// link's cancel request), never between the frames of one: a thread of its
// own takes them, blocked everywhere else. Outside an exchange they end the
// program at once.
#pragma once

#include <atomic>
#include <cstdlib>

#include "link/tq5cancomms.h"
#include "platform/cmdline/stopsignals.h"
#include "tools/tq5ctl/failure.h"

namespace tq5ctl {

class Interruption {
public:
    // Before any other thread starts, so that all of them inherit the mask.
    Interruption()
        : stopSignals_([this](int) {
              switch (phase_.load()) {
              case Phase::Exchanging: cancel_.Set(); break;
              case Phase::Recording: deferred_ = true; break;
              // Interrupted, as README's table has it, whichever signal it was.
              case Phase::Other: std::_Exit(tq5::exitstatus::kInterrupted);
              }
          }) {}

    // While an exchange runs, a signal asks it to give up instead.
    void SetExchanging(bool exchanging) { phase_ = exchanging ? Phase::Exchanging : Phase::Other; }
    // While the history is written (a wait with a bound of its own), a signal
    // waits for the record: the result and its status stand.
    void SetRecording(bool recording) { phase_ = recording ? Phase::Recording : Phase::Other; }
    bool CameWhileRecording() const { return deferred_; }
    TCancelRequest& Request() { return cancel_; }

private:
    enum class Phase { Other, Exchanging, Recording };
    std::atomic<Phase> phase_{Phase::Other};
    std::atomic<bool> deferred_{false};
    TCancelRequest cancel_;
    cmdline::StopSignals stopSignals_;  // last: its thread starts once the rest is ready
};

}  // namespace tq5ctl
