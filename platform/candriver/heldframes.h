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
#include <vector>

#include "platform/candriver/bus.h"

namespace candriver {

class HeldFrames : public FrameSink {
public:
    using Clock = std::chrono::steady_clock;
    using Now = Clock::time_point (*)();

    // maxAge is how long Take waits, and how long a frame stays held while
    // nobody uses the driver. now stamps frames and calls (tests step it);
    // the wait itself is always in real time.
    HeldFrames(std::chrono::milliseconds maxAge, std::size_t maxPerId, Now now = &Clock::now);

    // While not listening, nothing is held (no driver handle uses the bus).
    void SetListening(bool listening);
    // Holds an 11-bit data frame; any other kind is never a receiver's.
    void Push(const Frame& frame) override;
    // A frame goes on the bus now: whatever is held came before it and can
    // never be its reply, so it goes. The back end calls this on the thread
    // that hands frames up, as it sends.
    void Transmitting() override;

    // A lasting bus failure: every Take and Status fails with it until Reset.
    void Fail(std::uint32_t code) override;
    // Ends a lasting failure of this code only (a controller restart after bus-off).
    void Recover(std::uint32_t code) override;
    // Frames still flow: nothing fails now. A Take that then times out
    // while the controller is error-passive (or warns) fails with
    // kErrErrorPassive instead of kErrTimeout.
    void Note(Condition condition) override;
    void Ended(Condition condition) override;
    // Drops held frames and errors (a fresh Initialise). What the
    // controller said stays: it still explains what failed before.
    void Reset();

    // The lasting failure, or 0.
    std::uint32_t Failure();
    // 0, or the failure a caller must see before using the bus.
    std::uint32_t Status();
    // The oldest held frame of this identifier, or one arriving within maxAge;
    // 0, kErrTimeout (kErrErrorPassive) or the bus's failure.
    std::uint32_t Take(std::uint32_t id, Frame& frame);
    // The oldest held frame of any of these identifiers, or the first to
    // arrive within wait (zero: only what is held; no identifiers: a wait
    // that only a failure ends); codes as Take's.
    std::uint32_t TakeAny(const std::vector<std::uint32_t>& ids, std::chrono::milliseconds wait, Frame& frame);
    // What the controller reported lately, the likeliest cause first.
    std::vector<Condition> Conditions();

    std::size_t HeldCount(std::uint32_t id);

private:
    struct Held {
        Clock::time_point arrived;
        Frame frame;
        // Arrived while the driver lay unused: only such a frame ages. One
        // that came while an exchange was going answers it, however late
        // its caller (descheduled on a loaded machine) comes to take it.
        bool ages;
        std::uint64_t number;  // in the order frames came, across identifiers
    };

    // Frames age only while the driver lies unused, and only those that
    // arrived while it lay unused: while the link works through an exchange
    // (calls less than maxAge apart), a reply queued behind busy replies
    // stays however long it waits, and so does a reply whose caller is late.
    void AgeOutLocked(Clock::time_point now);

    const std::chrono::milliseconds maxAge_;
    const std::size_t maxPerId_;
    const Now now_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::map<std::uint32_t, std::deque<Held>> held_;
    Clock::time_point lastUse_{};  // start or end of the last Take or transmit
    Clock::time_point lastSweep_{};
    bool listening_ = false;
    std::uint64_t pushed_ = 0;
    std::uint32_t failure_ = 0;
    RecentConditions conditions_;
};

}  // namespace candriver
