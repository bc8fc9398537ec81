// Whether the receiver is still there while the window is idle: its idle
// status frames (about every 100 ms once nobody talks to it) are listened
// for, nothing is sent. Counted in the link's time, so that a test runs it on
// a bus in time of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/tq5cancomms.h"

namespace tq5 {

// One listen of the window's, on the exchange thread.
struct PresenceListen {
    TimePoint from{};  // the link's time as the listen began (after the bus lock)
    TimePoint to{};    // ... and as it ended
    bool heard = false;
    bool waited = false;             // another program held the bus first: it was talking meanwhile
    std::vector<DWORD> othersHeard;  // of the other bases listened at, those heard
};

// Short, so that the bus lock is held only briefly and other programs get
// the bus between listens.
constexpr std::chrono::milliseconds kPresenceListen{200};
// Nothing heard for this long: the receiver is gone (off, or unplugged).
constexpr std::chrono::milliseconds kPresenceLost{3000};

// A receiver another program has just talked to is silent for a second, so
// the window's short search may have heard only the other one: its listens
// for this long after a search also take what the other bases sent.
constexpr std::chrono::milliseconds kSecondLook{2000};

// Listens at base for wait, and takes what others sent meanwhile; throws
// what the link throws.
PresenceListen ListenForPresence(TQ5CanComms& link, DWORD base, std::chrono::milliseconds wait = kPresenceListen,
                                 const std::vector<DWORD>& others = {});

class Presence {
public:
    enum class Change { None, Lost, Regained };

    // Another exchange ran, or the bus was someone else's: the receiver may
    // have been kept from its idle status, so silence counts from the next listen.
    void Restart() { lastHeard_.reset(); }
    Change Listened(const PresenceListen& listen);
    bool Lost() const { return lost_; }
    // The link's time it was last heard (or the count began); none before the first listen.
    std::optional<TimePoint> LastHeard() const { return lastHeard_; }

private:
    std::optional<TimePoint> lastHeard_;
    bool lost_ = false;
};

// "14:02:11": a time of the system clock in local time.
std::string LocalClockText(std::chrono::system_clock::time_point time);

}  // namespace tq5
