#include "platform/candriver/heldframes.h"

#include "platform/candriver/driver.h"

#include <iterator>

namespace candriver {

HeldFrames::HeldFrames(std::chrono::milliseconds maxAge, std::size_t maxPerId, Now now)
    : maxAge_(maxAge), maxPerId_(maxPerId), now_(now) {}

void HeldFrames::SetListening(bool listening) {
    std::lock_guard lock(mutex_);
    listening_ = listening;
    if (!listening) held_.clear();
}

void HeldFrames::Push(const Frame& frame) {
    if (!IsStandardDataFrame(frame)) return;
    {
        std::lock_guard lock(mutex_);
        if (!listening_ || failure_ != 0) return;
        const auto now = now_();
        // On a busy bus, identifiers nobody asks for must not pile up.
        if (now - lastSweep_ > maxAge_ / 4) {
            lastSweep_ = now;
            AgeOutLocked(now);
        }
        auto& queue = held_[frame.id];
        if (queue.size() >= maxPerId_) queue.pop_front();
        queue.push_back({now, frame, now - lastUse_ > maxAge_, ++pushed_});
    }
    arrived_.notify_all();
}

void HeldFrames::Transmitting() {
    std::lock_guard lock(mutex_);
    lastUse_ = now_();
    held_.clear();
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

void HeldFrames::Note(Condition condition) {
    std::lock_guard lock(mutex_);
    conditions_.Note(condition, now_());
}

void HeldFrames::Ended(Condition condition) {
    std::lock_guard lock(mutex_);
    conditions_.Forget(condition);
}

void HeldFrames::Reset() {
    std::lock_guard lock(mutex_);
    held_.clear();
    failure_ = 0;
}

std::uint32_t HeldFrames::Failure() {
    std::lock_guard lock(mutex_);
    return failure_;
}

std::uint32_t HeldFrames::Status() { return Failure(); }

std::uint32_t HeldFrames::Take(std::uint32_t id, Frame& frame) { return TakeAny({id}, maxAge_, frame); }

std::uint32_t HeldFrames::TakeAny(const std::vector<std::uint32_t>& ids, std::chrono::milliseconds wait, Frame& frame) {
    std::unique_lock lock(mutex_);
    AgeOutLocked(now_());
    lastUse_ = now_();
    const auto deadline = Clock::now() + wait;
    std::uint32_t result = kErrTimeout;
    for (;;) {
        if (failure_ != 0) {
            result = failure_;
            break;
        }
        // The oldest of the identifiers' first frames: frames keep their bus order.
        std::deque<Held>* oldest = nullptr;
        for (const std::uint32_t id : ids) {
            const auto found = held_.find(id);
            if (found == held_.end() || found->second.empty()) continue;
            if (!oldest || found->second.front().number < oldest->front().number) oldest = &found->second;
        }
        if (oldest) {
            frame = oldest->front().frame;
            oldest->pop_front();
            if (oldest->empty()) held_.erase(frame.id);
            result = 0;
            break;
        }
        if (Clock::now() >= deadline) {
            const auto now = now_();
            if (conditions_.Recent(Condition::ErrorPassive, now) || conditions_.Recent(Condition::ErrorWarning, now))
                result = kErrErrorPassive;
            break;
        }
        arrived_.wait_until(lock, deadline);
    }
    lastUse_ = now_();
    return result;
}

std::vector<Condition> HeldFrames::Conditions() {
    std::lock_guard lock(mutex_);
    return conditions_.All(now_());
}

std::size_t HeldFrames::HeldCount(std::uint32_t id) {
    std::lock_guard lock(mutex_);
    AgeOutLocked(now_());
    const auto found = held_.find(id);
    return found == held_.end() ? 0 : found->second.size();
}

void HeldFrames::AgeOutLocked(Clock::time_point now) {
    if (now - lastUse_ <= maxAge_) return;
    for (auto it = held_.begin(); it != held_.end();) {
        auto& queue = it->second;
        std::erase_if(queue, [&](const Held& held) { return held.ages && now - held.arrived > maxAge_; });
        it = queue.empty() ? held_.erase(it) : std::next(it);
    }
}

}  // namespace candriver
