// TExchangeThread: the window's exchanges with the receiver run here, on a
// thread of their own and one at a time, so that the window's thread never
// waits on the bus. The owner starts an exchange with Run: its work runs on
// this thread under the thread's cancel request, then notify() tells the
// owner (the window posts itself a message), and the owner's thread runs the
// exchange's done from Collect().
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

#include "link/tq5cancomms.h"
#include "link/worker.h"

class TExchangeThread {
public:
    using TWork = std::function<void()>;
    // What the work threw (null when it ended normally); ETQ5Cancelled when it
    // gave up at the owner's request.
    using TDone = std::function<void(std::exception_ptr error)>;

    // notify runs on this thread after each exchange's work; it must only
    // hand over (post a message), never wait for the owner.
    explicit TExchangeThread(std::function<void()> notify);
    // Asks the running work to give up, waits for it and ends the thread;
    // a done that was not collected does not run.
    ~TExchangeThread();
    TExchangeThread(const TExchangeThread&) = delete;
    TExchangeThread& operator=(const TExchangeThread&) = delete;

    // Starts an exchange; false, and nothing runs, while one is busy.
    bool Run(TWork work, TDone done);
    // From Run until Collect has taken the exchange's end.
    bool Busy() const;
    // Asks the running work to give up: its next step throws ETQ5Cancelled
    // (at most one receive time-out later). The next Run clears it.
    void Cancel();
    // Until the running work has returned (its done may still wait for Collect).
    void WaitFor();
    // On the owner's thread, once notified: runs the ended exchange's done.
    // The thread is free again before done runs, so done may start the next
    // exchange. Does nothing when no exchange has ended.
    void Collect();

private:
    tq5::Worker worker_;
};
