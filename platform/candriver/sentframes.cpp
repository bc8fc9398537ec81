#include "platform/candriver/sentframes.h"

#include <algorithm>

namespace candriver {

namespace {

// The echo carries what went on the bus: the bytes past the length are not it.
bool SameFrame(const tq5::Frame& a, const tq5::Frame& b) {
    return a.id == b.id && a.length == b.length && a.extended == b.extended && a.remote == b.remote &&
           std::equal(a.data.begin(), a.data.begin() + std::min<std::size_t>(a.length, a.data.size()), b.data.begin());
}

}  // namespace

void SentFrames::Sent(const tq5::Frame& frame, Clock::time_point now) {
    if (waiting_.size() >= kMaxWaiting) waiting_.pop_front();
    waiting_.push_back({frame, now});
}

bool SentFrames::Echoed(const tq5::Frame& frame, Clock::time_point now) {
    const auto match = std::find_if(waiting_.begin(), waiting_.end(),
                                    [&](const Unconfirmed& waiting) { return SameFrame(waiting.frame, frame); });
    // Not one of ours (written before a reconnect, or forgotten): no news.
    if (match == waiting_.end()) return false;
    const bool wasUnsent = Unsent(now);
    waiting_.erase(waiting_.begin(), std::next(match));
    return wasUnsent;
}

void SentFrames::Clear() { waiting_.clear(); }

bool SentFrames::Unsent(Clock::time_point now) const {
    return !waiting_.empty() && now - waiting_.front().sent >= kUnsentLimit;
}

std::optional<SentFrames::Clock::time_point> SentFrames::NextCheck() const {
    if (waiting_.empty()) return std::nullopt;
    return waiting_.front().sent + kUnsentLimit;
}

}  // namespace candriver
