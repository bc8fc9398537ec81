// Frames written to a SocketCAN interface, until each comes back as this
// socket's own echo. A controller loops a frame back only once it has been
// sent and acknowledged, so a frame that stays without its echo has not
// left: no other node acknowledges it, or other traffic keeps the bus. A
// later frame's echo means the earlier ones were dropped on the way (a queue
// discipline), not held: the controller sends in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

#include "protocol/frame.h"

namespace candriver {

class SentFrames {
public:
    using Clock = std::chrono::steady_clock;
    // A frame takes about a millisecond at 125 kbit/s, and a controller's
    // queue holds ten: one still here after this has not left.
    static constexpr std::chrono::milliseconds kUnsentLimit{100};
    // Beyond this many unconfirmed frames the oldest are forgotten.
    static constexpr std::size_t kMaxWaiting = 256;

    void Sent(const tq5::Frame& frame, Clock::time_point now);
    // True when frames had been waiting too long and this echo shows they
    // flow again.
    bool Echoed(const tq5::Frame& frame, Clock::time_point now);
    // The device went: what it held is nobody's to confirm.
    void Clear();

    // The oldest frame has waited past kUnsentLimit.
    bool Unsent(Clock::time_point now) const;
    // When Unsent can next become true; nullopt while nothing waits.
    std::optional<Clock::time_point> NextCheck() const;
    std::size_t Waiting() const { return waiting_.size(); }

private:
    struct Unconfirmed {
        tq5::Frame frame;
        Clock::time_point sent;
    };
    std::deque<Unconfirmed> waiting_;
};

}  // namespace candriver
