// Items handed from any thread to the thread that runs an event loop: a queue
// under a standard mutex and an eventfd that the loop watches (a
// QSocketNotifier on Fd()), never Qt's cross-thread events, so that the
// hand-over is plain to see for the thread sanitizer too.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace candriver {

template <class T>
class WakeQueue {
public:
    WakeQueue() : wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
    ~WakeQueue() {
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }
    WakeQueue(const WakeQueue&) = delete;
    WakeQueue& operator=(const WakeQueue&) = delete;

    // Readable while items wait.
    int Fd() const { return wakeFd_; }

    // False once the queue took its last item; last: this is it.
    bool Push(T item, bool last = false) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            items_.push_back(std::move(item));
            closed_ = last;
        }
        const std::uint64_t one = 1;
        return ::write(wakeFd_, &one, sizeof one) == sizeof one;
    }

    // Everything waiting, oldest first; the eventfd is quiet again until the next Push.
    std::deque<T> Take() {
        std::uint64_t count = 0;
        [[maybe_unused]] const auto got = ::read(wakeFd_, &count, sizeof count);
        std::lock_guard lock(mutex_);
        return std::exchange(items_, {});
    }

private:
    const int wakeFd_;
    std::mutex mutex_;
    std::deque<T> items_;
    bool closed_ = false;
};

}  // namespace candriver
