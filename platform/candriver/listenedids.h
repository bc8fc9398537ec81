// The identifiers the driver's users wait for, kept in the bus back end's
// filter: the driver's receives and transmits come here from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

#include "platform/candriver/bus.h"
#include "platform/candriver/driver.h"
#include "protocol/tq5protocol.h"

namespace candriver {

// A command's reply comes on the identifier after it.
constexpr std::uint32_t kReplyIdStep = TQ5::REPLY_ID_OFFSET - TQ5::COMMAND_ID_OFFSET;
// An identifier nobody has waited for this long leaves the bus's filter: the
// search's other candidates go once the receiver is found.
constexpr std::chrono::seconds kListenHold{5};

// Until a user asks, the reply identifiers of the four bases a receiver may
// use; a trace of everything lets every frame through.
inline std::set<std::uint32_t> FirstListened(const DriverSettings& settings) {
    std::set<std::uint32_t> ids;
    if (settings.traceAll) return ids;
    for (const std::uint32_t base : TQ5::BASE_IDS) ids.insert(base + TQ5::REPLY_ID_OFFSET);
    return ids;
}

// The identifiers the driver's users wait for now, each with when it was last
// asked for; the newest always stays.
class ListenedIds {
public:
    using Clock = std::chrono::steady_clock;

    // True when the set changed.
    bool Use(std::uint32_t id, Clock::time_point now) {
        // Stamped now, the identifier just used cannot be the one that goes.
        const bool added = lastUse_.insert_or_assign(id, now).second;
        bool dropped = false;
        for (auto it = lastUse_.begin(); it != lastUse_.end();) {
            if (now - it->second > kListenHold) {
                it = lastUse_.erase(it);
                dropped = true;
            } else {
                ++it;
            }
        }
        return added || dropped;
    }

    std::set<std::uint32_t> Ids() const {
        std::set<std::uint32_t> ids;
        for (const auto& [id, used] : lastUse_) ids.insert(id);
        return ids;
    }

private:
    std::map<std::uint32_t, Clock::time_point> lastUse_;
};

// The back end hears of the set each time it changes, under one lock, so
// its filter never ends on a set older than the last one asked for.
class Listener {
public:
    using Clock = ListenedIds::Clock;
    using Now = Clock::time_point (*)();

    // now stamps each use (tests step it).
    explicit Listener(bool traceAll, Now now = &Clock::now) : traceAll_(traceAll), now_(now) {}

    // A receive of this identifier begins.
    void Receiving(BusBackend& bus, std::uint32_t id) {
        if (id <= kLargestStandardId) Listen(bus, id);
    }

    // Its reply must get through the bus's filter, however fast it comes:
    // the back end takes the new filter before the frame.
    std::uint32_t Send(BusBackend& bus, const Frame& frame) {
        if (!frame.extended) Listen(bus, frame.id + kReplyIdStep);
        return bus.Send(frame);
    }

private:
    void Listen(BusBackend& bus, std::uint32_t id) {
        if (traceAll_) return;
        std::lock_guard lock(mutex_);
        if (listened_.Use(id, now_())) bus.Listen(listened_.Ids());
    }

    const bool traceAll_;
    const Now now_;
    std::mutex mutex_;
    ListenedIds listened_;
};

}  // namespace candriver
