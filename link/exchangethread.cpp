/*
 * Passes each call on to one worker, whose Busy gates Run, so that a second exchange is refused
 * rather than queued behind the first.
 */
#include "link/exchangethread.h"

#include <utility>

TExchangeThread::TExchangeThread(std::function<void()> notify) : worker_(std::move(notify)) {}

TExchangeThread::~TExchangeThread() = default;

bool TExchangeThread::Run(TWork work, TDone done) {
    if (worker_.Busy()) return false;
    worker_.Post(std::move(work), std::move(done));
    return true;
}

bool TExchangeThread::Busy() const { return worker_.Busy(); }

void TExchangeThread::Cancel() { worker_.Cancel(); }

void TExchangeThread::WaitFor() { worker_.WaitFor(); }

void TExchangeThread::Collect() { worker_.Collect(); }
