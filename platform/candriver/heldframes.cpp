#include "platform/candriver/heldframes.h"

#include "platform/candriver/driver.h"

#include <iterator>

namespace candriver {

HeldFrames::HeldFrames(std::chrono::milliseconds maxAge, std::size_t maxPerId)
    : maxAge_(maxAge), maxPerId_(maxPerId) {}

void HeldFrames::SetListening(bool listening) {
    std::lock_guard lock(mutex_);
    listening_ = listening;
    if (!listening) held_.clear();
}

void HeldFrames::Push(const Frame& frame) {
    const auto now = Clock::now();
    {
        std::lock_guard lock(mutex_);
        if (!listening_ || failure_ != 0) return;
        auto& queue = held_[frame.id];
        DropStale(queue, now);
        if (queue.size() >= maxPerId_) queue.pop_front();
        queue.push_back({now, frame});
        // Identifiers nobody asks for must not pile up on a busy bus.
        if (now - lastSweep_ > maxAge_) SweepLocked(now);
    }
    arrived_.notify_all();
}

void HeldFrames::Fail(std::uint32_t code) {
    {
        std::lock_guard lock(mutex_);
        failure_ = code;
        held_.clear();
    }
    arrived_.notify_all();
}

void HeldFrames::Recover(std::uint32_t code) {
    std::lock_guard lock(mutex_);
    if (failure_ == code) failure_ = 0;
}

void HeldFrames::Warn(std::uint32_t code) {
    {
        std::lock_guard lock(mutex_);
        warning_ = code;
    }
    arrived_.notify_all();
}

void HeldFrames::Reset() {
    std::lock_guard lock(mutex_);
    held_.clear();
    failure_ = 0;
    warning_ = 0;
}

std::uint32_t HeldFrames::Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

std::uint32_t HeldFrames::Status() {
    std::lock_guard lock(mutex_);
    return ErrorLocked();
}

std::uint32_t HeldFrames::Take(std::uint32_t id, Frame& frame) {
    std::unique_lock lock(mutex_);
    const auto deadline = Clock::now() + maxAge_;
    for (;;) {
        if (const auto error = ErrorLocked()) return error;
        if (const auto found = held_.find(id); found != held_.end()) {
            DropStale(found->second, Clock::now());
            if (!found->second.empty()) {
                frame = found->second.front().frame;
                found->second.pop_front();
                return 0;
            }
        }
        if (Clock::now() >= deadline) return kErrTimeout;
        arrived_.wait_until(lock, deadline);
    }
}

std::size_t HeldFrames::HeldCount(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    const auto found = held_.find(id);
    if (found == held_.end()) return 0;
    DropStale(found->second, Clock::now());
    return found->second.size();
}

std::uint32_t HeldFrames::ErrorLocked() {
    if (failure_ != 0) return failure_;
    return std::exchange(warning_, 0);
}

void HeldFrames::DropStale(std::deque<Held>& queue, Clock::time_point now) const {
    while (!queue.empty() && now - queue.front().arrived > maxAge_) queue.pop_front();
}

void HeldFrames::SweepLocked(Clock::time_point now) {
    lastSweep_ = now;
    for (auto it = held_.begin(); it != held_.end();) {
        DropStale(it->second, now);
        it = it->second.empty() ? held_.erase(it) : std::next(it);
    }
}

}  // namespace candriver
