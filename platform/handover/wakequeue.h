// Items handed from any thread to one thread that runs an event loop: a queue
// under a standard mutex and an eventfd that the loop watches (a
// QSocketNotifier on Fd()). Qt's cross-thread events are locked where the
// thread sanitizer cannot see; this hand-over is plain to it.
//
// The eventfd is readable exactly while items wait: Push wakes the consumer
// only when it finds the queue empty (once per batch), and the take that
// empties the queue quiets it, both under the mutex. A consumer that takes one
// item at a time and runs a nested loop meanwhile is woken again there.
#pragma once

#include <cerrno>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace handover {

template <class T>
class WakeQueue {
public:
    // Throws std::system_error with the system's reason when no eventfd can
    // be had (out of descriptors): a queue nobody is woken for would lose
    // every item without a word.
    WakeQueue() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
        if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~WakeQueue() { ::close(wakeFd_); }
    WakeQueue(const WakeQueue&) = delete;
    WakeQueue& operator=(const WakeQueue&) = delete;

    int Fd() const { return wakeFd_; }

    // Always queues the item; refusing items is the caller's business.
    void Push(T item) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(item));
        if (items_.size() == 1) Signal();
    }

    // Everything waiting, oldest first.
    std::deque<T> Take() {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) Quiet();
        return std::exchange(items_, {});
    }

    // The oldest item, if any.
    std::optional<T> TakeOne() {
        std::lock_guard lock(mutex_);
        if (items_.empty()) return std::nullopt;
        std::optional<T> next(std::move(items_.front()));
        items_.pop_front();
        if (items_.empty()) Quiet();
        return next;
    }

private:
    // The counter is 0 or 1 under the mutex, so neither call can fail.
    void Signal() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(wakeFd_, &one, sizeof one);
    }
    void Quiet() {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wakeFd_, &count, sizeof count);
    }

    const int wakeFd_;
    std::mutex mutex_;
    std::deque<T> items_;
};

}  // namespace handover
