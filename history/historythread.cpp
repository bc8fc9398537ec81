#include "history/historythread.h"

#include <utility>

namespace tq5 {

HistoryThread::HistoryThread(std::string location, std::string program, std::function<void()> notify,
                             std::string pendingLocation)
    : worker_(
          std::move(notify), Worker::AtEnd::RunTheRest,
          [this, location = std::move(location), program = std::move(program), pending = std::move(pendingLocation)] {
              history_.emplace(location, program, pending);
          },
          [this] { history_.reset(); }) {}

HistoryThread::~HistoryThread() = default;

void HistoryThread::Post(Job job, Done done) {
    worker_.Post(
        [this, job = std::move(job)] {
            // A job is the owner's code: what it throws must not end the thread.
            try {
                job(*history_);
            } catch (...) {
            }
        },
        done ? Worker::Done([done = std::move(done)](std::exception_ptr) { done(); }) : Worker::Done());
}

void HistoryThread::Collect() { worker_.Collect(); }

bool HistoryThread::Idle() const { return !worker_.Busy(); }

}  // namespace tq5
