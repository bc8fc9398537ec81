#include "link/exchangethread.h"

#include <utility>

TExchangeThread::TExchangeThread(std::function<void()> notify)
    : notify_(std::move(notify)), thread_([this] { Loop(); }) {}

TExchangeThread::~TExchangeThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    cancel_.Set();
    changed_.notify_all();
    thread_.join();
}

bool TExchangeThread::Run(TWork work, TDone done) {
    {
        std::lock_guard lock(mutex_);
        if (state_ != TState::Idle || stopping_) return false;
        cancel_.Reset();
        work_ = std::move(work);
        done_ = std::move(done);
        error_ = nullptr;
        state_ = TState::Running;
    }
    changed_.notify_all();
    return true;
}

bool TExchangeThread::Busy() const {
    std::lock_guard lock(mutex_);
    return state_ != TState::Idle;
}

void TExchangeThread::Cancel() {
    std::lock_guard lock(mutex_);
    if (state_ == TState::Running) cancel_.Set();
}

void TExchangeThread::WaitFor() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return state_ != TState::Running; });
}

void TExchangeThread::Collect() {
    TDone done;
    std::exception_ptr error;
    {
        std::lock_guard lock(mutex_);
        if (state_ != TState::Ended) return;
        done = std::move(done_);
        error = std::exchange(error_, nullptr);
        done_ = nullptr;
        state_ = TState::Idle;
    }
    if (done) done(error);
}

void TExchangeThread::Loop() {
    for (;;) {
        TWork work;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || state_ == TState::Running; });
            if (state_ != TState::Running) return;  // stopping with nothing to run
            work = std::move(work_);
            work_ = nullptr;
        }
        std::exception_ptr error;
        try {
            const TCancelScope scope(cancel_);
            // Asked to stop before it began: it must not touch the link at all.
            TQ5::CheckCancelled();
            work();
        } catch (...) {
            error = std::current_exception();
        }
        work = nullptr;  // what it captured goes here, on its own thread
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            // Handed over whole: the exception must not be released here while
            // the owner reads it (its count lives in the uninstrumented runtime).
            error_ = std::move(error);
            state_ = TState::Ended;
            stopping = stopping_;
        }
        changed_.notify_all();
        if (stopping) return;
        if (notify_) notify_();
    }
}
