// The history on a thread of its own, for a program whose thread must never
// wait: a busy SQLite file holds a write for up to 2 s, a server may be slow
// to answer. The thread makes its History first thing, as Qt's rule for
// database connections asks, runs each job with it in the order posted, and
// hands the job's end back to the owner's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "history/history.h"
#include "link/worker.h"

namespace tq5 {

class HistoryThread {
public:
    // On this thread: the work with the history.
    using Job = std::function<void(History& history)>;
    // On the owner's thread, from Collect, once the job has run.
    using Done = std::function<void()>;

    // location, program and pendingLocation as History takes them. notify
    // runs on this thread after each job; it must only hand over (post the
    // owner a message whose handler calls Collect).
    HistoryThread(std::string location, std::string program, std::function<void()> notify,
                  std::string pendingLocation = DefaultPendingLocation());
    // Runs the jobs still waiting, so that no record is lost at the end,
    // then ends the thread; dones not collected by then do not run.
    ~HistoryThread();
    HistoryThread(const HistoryThread&) = delete;
    HistoryThread& operator=(const HistoryThread&) = delete;

    void Post(Job job, Done done = nullptr);
    // On the owner's thread: the dones of the jobs that have run, in order.
    void Collect();
    // Nothing waits or runs, and every done has been collected.
    bool Idle() const;

private:
    std::optional<History> history_;  // made and ended on the worker's thread
    Worker worker_;                   // last: its thread starts once the rest is ready
};

}  // namespace tq5
