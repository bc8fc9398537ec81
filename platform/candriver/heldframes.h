// Frames received from the bus, held per identifier until a Receive takes
// them, with the bus's error state. The one place that waits and times out,
// whatever the back end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <utility>
#include <mutex>

#include "platform/candriver/bus.h"

namespace candriver {

class HeldFrames {
public:
    using Clock = std::chrono::steady_clock;

    // maxAge is both how long Take waits and how long a frame stays held.
    HeldFrames(std::chrono::milliseconds maxAge, std::size_t maxPerId);

    // While not listening, nothing is held (no driver handle uses the bus).
    void SetListening(bool listening);
    void Push(const Frame& frame);

    // A lasting bus failure: every Take and Status fails with it until Reset.
    void Fail(std::uint32_t code);
    // Ends a lasting failure of this code only (a controller restart after bus-off).
    void Recover(std::uint32_t code);
    // A passing condition: the next Take or Status (or one waiting now) fails with it once.
    void Warn(std::uint32_t code);
    // Drops held frames and errors (a fresh Initialise).
    void Reset();

    // The lasting failure, or 0; leaves a passing one in place.
    std::uint32_t Failure();
    // 0, or the failure a caller must see before using the bus.
    std::uint32_t Status();
    // The oldest held frame of this identifier, or one arriving within maxAge;
    // 0, kErrTimeout or the bus's failure.
    std::uint32_t Take(std::uint32_t id, Frame& frame);

    std::size_t HeldCount(std::uint32_t id);

private:
    struct Held {
        Clock::time_point arrived;
        Frame frame;
    };

    std::uint32_t ErrorLocked();
    void DropStale(std::deque<Held>& queue, Clock::time_point now) const;
    void SweepLocked(Clock::time_point now);

    const std::chrono::milliseconds maxAge_;
    const std::size_t maxPerId_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::uint32_t, std::deque<Held>> held_;
    Clock::time_point lastSweep_{};
    bool listening_ = false;
    std::uint32_t failure_ = 0;
    std::uint32_t warning_ = 0;
};

}  // namespace candriver
