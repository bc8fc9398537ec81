#include "link/historythread.h"

#include <utility>

namespace tq5 {

HistoryThread::HistoryThread(std::string location, std::string program, std::function<void()> notify,
                             std::string pendingLocation)
    : notify_(std::move(notify)),
      thread_([this, location = std::move(location), program = std::move(program),
               pending = std::move(pendingLocation)] { Loop(location, program, pending); }) {}

HistoryThread::~HistoryThread() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    posted_.notify_all();
    thread_.join();
}

void HistoryThread::Post(Job job, Done done) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back(std::move(job), std::move(done));
    }
    posted_.notify_all();
}

void HistoryThread::Collect() {
    std::deque<Done> ended;
    {
        std::lock_guard lock(mutex_);
        ended.swap(ended_);
    }
    for (const Done& done : ended)
        if (done) done();
}

bool HistoryThread::Idle() const {
    std::lock_guard lock(mutex_);
    return jobs_.empty() && !running_ && ended_.empty();
}

void HistoryThread::Loop(const std::string& location, const std::string& program, const std::string& pendingLocation) {
    History history(location, program, pendingLocation);
    for (;;) {
        std::pair<Job, Done> job;
        {
            std::unique_lock lock(mutex_);
            posted_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping with nothing left to write
            job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = true;
        }
        // A job is the owner's code: what it throws must not end the thread.
        try {
            job.first(history);
        } catch (...) {
        }
        job.first = nullptr;  // what it captured goes here, on this thread
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            running_ = false;
            stopping = stopping_;
            if (!stopping) ended_.push_back(std::move(job.second));
        }
        if (!stopping && notify_) notify_();
    }
}

}  // namespace tq5
