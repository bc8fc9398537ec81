#include "link/exchangequeue.h"

#include <utility>

#include "link/tq5cancomms.h"

namespace {

bool GivenUp(const std::exception_ptr& error) {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const ETQ5Cancelled&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

TExchangeQueue::TExchangeQueue(std::function<void()> notify, TReport report, std::function<void()> changed)
    : report_(std::move(report)), changed_(std::move(changed)), thread_(std::move(notify)) {}

void TExchangeQueue::WhenFree(TRequest request) {
    if (Busy()) {
        waiting_.push_back(std::move(request));
        return;
    }
    Guarded(request);
}

bool TExchangeQueue::Run(TWork work, TDone done, TRequest givenUp) {
    const bool started = thread_.Run(
        std::move(work), [this, done = std::move(done), givenUp = std::move(givenUp)](std::exception_ptr error) {
            // The window closes or the bus changes: nothing to report.
            if (GivenUp(error)) {
                if (givenUp) Guarded(givenUp);
                return;
            }
            if (done) Guarded([&] { done(error); });
        });
    if (started) Changed();
    return started;
}

void TExchangeQueue::Cancel() { thread_.Cancel(); }

void TExchangeQueue::CloseAfterExchange(TRequest close) {
    closeRequested_ = true;
    thread_.Cancel();
    // Whatever waited for the exchange is overtaken by the close.
    waiting_.clear();
    waiting_.push_back([this, close = std::move(close)] {
        closeRequested_ = false;
        close();
    });
    // Nothing runs: the close has nothing to wait for.
    if (!thread_.Busy()) RunWaiting();
}

bool TExchangeQueue::Running() const { return thread_.Busy(); }

bool TExchangeQueue::Busy() const { return thread_.Busy() || !waiting_.empty(); }

void TExchangeQueue::ExchangeEnded() {
    // Free again before the exchange's done runs, which may start the next.
    thread_.Collect();
    Changed();
    RunWaiting();
}

// A request may show a box whose loop takes later ends, and run them and the
// requests after them there: each is taken off before it runs.
void TExchangeQueue::RunWaiting() {
    while (!waiting_.empty() && !thread_.Busy()) {
        TRequest request = std::move(waiting_.front());
        waiting_.pop_front();
        Guarded(request);
    }
}

void TExchangeQueue::Guarded(const std::function<void()>& fn) const {
    try {
        fn();
    } catch (...) {
        if (!report_) return;
        try {
            report_(std::current_exception());
        } catch (...) {
            // The report itself failed; nothing is left to show it with.
        }
    }
}

void TExchangeQueue::Changed() const {
    if (changed_) Guarded(changed_);
}
