// TExchangeQueue: what runs next on the exchange thread. The owner (the main
// window) asks it to run an exchange now, or to run a request once the
// exchange running and the requests before it have ended; everything but the
// exchange's work runs on the owner's thread. What a request, a done or a
// given-up throws goes to the owner's report and the next request still runs,
// so one failure never leaves the queue waiting for good.
#pragma once

#include <deque>
#include <exception>
#include <functional>

#include "link/exchangethread.h"

class TExchangeQueue {
public:
    using TWork = TExchangeThread::TWork;
    // What the work threw, or null; never ETQ5Cancelled (see Run).
    using TDone = TExchangeThread::TDone;
    using TRequest = std::function<void()>;
    using TReport = std::function<void(std::exception_ptr error)>;

    // notify runs on the exchange thread after each exchange's work and must
    // only hand over (post the owner a message whose handler calls
    // ExchangeEnded). report shows what a request, a done or a given-up
    // threw; changed runs whenever Running() may have changed (the owner
    // greys its buttons). Both run on the owner's thread and may be empty.
    TExchangeQueue(std::function<void()> notify, TReport report, std::function<void()> changed = nullptr);
    // The running work gives up and is waited for; no done, given-up or
    // waiting request runs any more.
    ~TExchangeQueue() = default;
    TExchangeQueue(const TExchangeQueue&) = delete;
    TExchangeQueue& operator=(const TExchangeQueue&) = delete;

    // Runs request at once when nothing runs or waits; otherwise after the
    // exchange running and the requests asked for before it.
    void WhenFree(TRequest request);
    // Starts an exchange now; false, and nothing runs, while another runs.
    // Requests that wait are no reason to refuse: the one at their head
    // starts its exchange this way. Once the work has ended, done runs with
    // what it threw; an exchange given up at Cancel runs givenUp instead and
    // reports nothing.
    bool Run(TWork work, TDone done, TRequest givenUp = nullptr);
    // Asks the running exchange to give up; the requests that wait still run.
    void Cancel();
    // Gives up the running exchange and drops the requests that wait; close
    // runs once the thread is free (at once when it is). A later call takes
    // the place of an earlier close that has not run yet.
    void CloseAfterExchange(TRequest close);

    // From Run until the exchange's end has been taken: the owner's buttons
    // that start an exchange are off.
    bool Running() const;
    // An exchange runs or requests wait: a request now would wait.
    bool Busy() const;
    // A close waits for the exchange running to give up.
    bool CloseRequested() const { return closeRequested_; }

    // On the owner's thread, once notified: the ended exchange's done (or
    // given-up), then the requests that waited for it, in order, until one
    // of them starts the next exchange.
    void ExchangeEnded();

private:
    void RunWaiting();
    void Guarded(const std::function<void()>& fn) const;
    void Changed() const;

    const TReport report_;
    const std::function<void()> changed_;
    std::deque<TRequest> waiting_;
    bool closeRequested_ = false;
    TExchangeThread thread_;  // last: gone first, so nothing it hands back finds the rest gone
};
