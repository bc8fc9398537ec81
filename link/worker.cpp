#include "link/worker.h"

#include <utility>

namespace tq5 {

Worker::Worker(std::function<void()> notify, AtEnd atEnd, std::function<void()> start, std::function<void()> finish)
    : notify_(std::move(notify)),
      atEnd_(atEnd),
      thread_([this, start = std::move(start), finish = std::move(finish)] { Loop(start, finish); }) {}

Worker::~Worker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (atEnd_ == AtEnd::CancelTheRest) {
            waiting_.clear();
            if (running_) cancel_.Set();
        }
    }
    changed_.notify_all();
    thread_.join();
}

void Worker::Post(Job job, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (!running_ && waiting_.empty()) cancel_.Reset();
        waiting_.push_back({std::move(job), std::move(done)});
    }
    changed_.notify_all();
}

void Worker::Cancel() {
    std::lock_guard lock(mutex_);
    if (running_ || !waiting_.empty()) cancel_.Set();
}

bool Worker::Busy() const {
    std::lock_guard lock(mutex_);
    return running_ || !waiting_.empty() || !ended_.empty();
}

void Worker::WaitFor() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !running_ && waiting_.empty(); });
}

void Worker::Collect() {
    std::deque<Ended> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(ended_);
    }
    for (Ended& end : ended)
        if (end.done) end.done(std::exchange(end.error, nullptr));
}

void Worker::Loop(const std::function<void()>& start, const std::function<void()>& finish) {
    if (start) start();
    for (;;) {
        Posted posted;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
            if (waiting_.empty()) break;  // stopping with nothing left to run
            posted = std::move(waiting_.front());
            waiting_.pop_front();
            running_ = true;
        }
        std::exception_ptr error;
        try {
            const TCancelScope scope(cancel_);
            // Asked to give up before it began: it must not touch the link at all.
            TQ5::CheckCancelled();
            posted.job();
        } catch (...) {
            error = std::current_exception();
        }
        posted.job = nullptr;  // what it captured goes here, on its own thread
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            stopping = stopping_;
            // Handed over whole: the exception must not be released here while
            // the owner reads it (its count lives in the uninstrumented runtime).
            if (!stopping) ended_.push_back({std::move(posted.done), std::move(error)});
        }
        changed_.notify_all();
        if (!stopping && notify_) notify_();
    }
    if (finish) finish();
}

}  // namespace tq5
