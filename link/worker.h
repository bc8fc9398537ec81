// The one worker of the programs: jobs posted from the owner's thread run on
// a thread of the worker's own, in order; each job's end goes back to the
// owner's thread through Collect, once notify has told the owner (the window
// posts itself a message). The exchanges with the receiver and the history
// each have one.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "link/tq5cancomms.h"

namespace tq5 {

class Worker {
public:
    using Job = std::function<void()>;
    // What the job threw (null when it ended normally); ETQ5Cancelled when it
    // gave up at the owner's request.
    using Done = std::function<void(std::exception_ptr error)>;

    enum class AtEnd {
        CancelTheRest,  // the running job is asked to give up, those waiting never run
        RunTheRest,     // every job posted runs (nothing posted may be lost)
    };

    // start runs first on the worker's thread (a database connection must be
    // made on the thread that uses it), finish last; notify runs there after
    // each job and must only hand over, never wait for the owner.
    explicit Worker(std::function<void()> notify, AtEnd atEnd = AtEnd::CancelTheRest, std::function<void()> start = {},
                    std::function<void()> finish = {});
    // Ends the thread as atEnd says and waits for it; dones not collected by
    // then do not run.
    ~Worker();
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // The job runs under the worker's cancel request: the link's steps and
    // waits see it. A job posted to an idle worker starts with it cleared.
    void Post(Job job, Done done = nullptr);
    // Asks the running job (and those waiting) to give up: the next step of
    // each throws ETQ5Cancelled.
    void Cancel();
    // A job waits or runs, or an end has not been collected.
    bool Busy() const;
    // Until no job waits or runs (their dones may still wait for Collect).
    void WaitFor();
    // On the owner's thread: the dones of the jobs that ended, in order.
    void Collect();

private:
    struct Posted {
        Job job;
        Done done;
    };
    struct Ended {
        Done done;
        std::exception_ptr error;
    };

    void Loop(const std::function<void()>& start, const std::function<void()>& finish);

    const std::function<void()> notify_;
    const AtEnd atEnd_;
    TCancelRequest cancel_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Posted> waiting_;
    std::deque<Ended> ended_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace tq5
