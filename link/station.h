// A production line's station: one unit at a time on the bus, each sent the
// golden configuration. It waits for a unit by listening only (nothing is
// sent while none is there), checks its firmware, reads what it holds,
// sends the golden block with the whole Send Config and the send's retry
// policy, reads the EE block back and compares it byte for byte, then waits
// until the unit has left before it takes the next. Driven by the link on the
// caller's thread (tq5ctl's main thread, a window's exchange worker).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/connect.h"
#include "link/failure.h"
#include "link/sendretry.h"
#include "link/tq5cancomms.h"
#include "protocol/tq5blocks.h"

namespace tq5 {

struct StationSettings {
    TQ5::CONFIG golden{};                         // host order, as the golden file gives it
    std::vector<DWORD> bases = BaseCandidates();  // where units are listened for
    std::chrono::milliseconds gone{2000};         // a unit's base silent this long: it has left
    int retries = kDefaultSendRetries;            // as send's --retries
    std::function<ControllerSays()> controller;   // what the controller says, for the retry policy
    std::function<std::string()> conditions;      // the driver's problem text, for the failure model
};

// A receiver is silent for a second after each command it hears, so a
// shorter --gone would take every unit just configured for one that left.
constexpr std::chrono::milliseconds kShortestGone{2000};

enum class StationState {
    WaitingForUnit,   // listening only
    Configuring,      // firmware, device information, what it holds, send, verify
    WaitingForLeave,  // the unit just done must leave before the next is taken
};

struct StationUnit {
    int number = 0;  // in this run, from 1
    DWORD base = 0;
    std::optional<std::uint16_t> firmware;  // none when it could not be read
    std::string deviceInfo;                 // "" when it gives none
    bool passed = false;
    Outcome outcome = Outcome::Failed;   // as the history stores it
    std::string reason;                  // why it failed, in one line; "" for a pass
    int exitStatus = 0;                  // the status send would have ended with
    std::vector<std::uint8_t> before;    // what it held, as the receiver holds it; empty when not read
    std::vector<std::uint8_t> readBack;  // its EE block after the store; empty when not read
    bool writeBegan = false;             // a frame of the write left this computer
    bool interrupted = false;            // the cancel request ended its exchange
    std::chrono::milliseconds took{0};
};

class Station {
public:
    struct Events {
        // Entering a state; base is the unit's, 0 while waiting for one.
        std::function<void(StationState state, DWORD base)> state;
        // More than one receiver at once: named, waited out, never written.
        std::function<void(const std::vector<DWORD>& bases)> several;
        SendRepeated repeated;  // before each repeat of a send
    };

    Station(TQ5CanComms& link, StationSettings settings, Events events = {});

    // Waits until the unit before has left, then for the next one alone on
    // the bus, and configures it. The failures of the waits (an interface
    // that fails, ETQ5Cancelled) pass on; those of the unit's exchange are
    // its result.
    StationUnit Next();

    StationState State() const { return state_; }
    // The golden block as the receiver holds it once sent.
    const std::vector<std::uint8_t>& GoldenBytes() const { return goldenBytes_; }

private:
    struct Presence {
        TimePoint first, last;  // of the present spell: its first frame heard, its last
    };

    void Enter(StationState state, DWORD base);
    // One round of listening at every base; what each sent meanwhile is
    // taken, so nothing stale is left to be heard in the next round.
    void ListenRound();
    std::vector<DWORD> Present(TimePoint now) const;
    void AwaitLeave(DWORD base);
    DWORD AwaitUnit();
    StationUnit Configure(DWORD base);

    TQ5CanComms& link_;
    StationSettings settings_;
    Events events_;
    std::vector<std::uint8_t> goldenBytes_;
    StationState state_ = StationState::WaitingForUnit;
    std::map<DWORD, Presence> heard_;
    std::optional<DWORD> last_;  // the unit that must leave first
    int units_ = 0;
};

}  // namespace tq5
