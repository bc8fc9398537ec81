#include "link/station.h"

#include <algorithm>
#include <cstring>

#include "link/configexchange.h"
#include "link/readretry.h"
#include "protocol/tq5protocol.h"

namespace tq5 {

namespace {

// Long enough for two idle statuses of a receiver (one every 100 ms).
constexpr std::chrono::milliseconds kStationRound{300};
// Once one is heard, every receiver not kept busy by someone else has sent
// its idle status by then: a second one there is heard before a write.
constexpr std::chrono::milliseconds kStationSettle{1200};
// An interface that restarted answers at once: the listening must not spin.
constexpr std::chrono::milliseconds kStationPause{100};

std::vector<std::uint8_t> BytesOf(const TQ5::CONFIG& block) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&block);
    return {bytes, bytes + sizeof block};
}

std::vector<std::uint8_t> ReadEeBlock(TQ5CanComms& link) {
    std::vector<std::uint8_t> bytes(sizeof(TQ5::CONFIG));
    ReadRetrying(link, bytes.data(), static_cast<std::uint16_t>(bytes.size()), TQ5::page::EE_CONFIG, 0);
    return bytes;
}

}  // namespace

Station::Station(TQ5CanComms& link, StationSettings settings, Events events)
    : link_(link), settings_(std::move(settings)), events_(std::move(events)) {
    TQ5::CONFIG sealed = settings_.golden;
    TQ5::SealConfig(sealed);
    goldenBytes_ = BytesOf(sealed);
    settings_.gone = std::max(settings_.gone, kShortestGone);
}

void Station::Enter(StationState state, DWORD base) {
    state_ = state;
    if (events_.state) events_.state(state, base);
}

void Station::ListenRound() {
    const TimePoint end = link_.Now() + kStationRound;
    std::vector<DWORD> open = settings_.bases;
    std::vector<DWORD> heard;
    while (!open.empty()) {
        const TimePoint now = link_.Now();
        if (now >= end) break;
        const auto found = link_.ListenAny(open, std::chrono::ceil<std::chrono::milliseconds>(end - now));
        if (!found) {
            if (link_.Now() < end) link_.Pause(static_cast<DWORD>(kStationPause.count()));
            continue;
        }
        const DWORD base = open[*found];
        const TimePoint at = link_.Now();
        auto [presence, isNew] = heard_.try_emplace(base, Presence{at, at});
        // A base silent for the gone time starts a new spell: another unit, or the same one back.
        if (!isNew && at - presence->second.last >= settings_.gone) presence->second.first = at;
        presence->second.last = at;
        heard.push_back(base);
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(*found));
    }
    for (const DWORD base : heard)
        if (link_.TakeHeld(base) > 0) heard_[base].last = link_.Now();
}

std::vector<DWORD> Station::Present(TimePoint now) const {
    std::vector<DWORD> present;
    for (const auto& [base, presence] : heard_)
        if (now - presence.last < settings_.gone) present.push_back(base);
    return present;
}

void Station::AwaitLeave(DWORD base) {
    Enter(StationState::WaitingForLeave, base);
    while (link_.Now() - heard_[base].last < settings_.gone) ListenRound();
}

DWORD Station::AwaitUnit() {
    Enter(StationState::WaitingForUnit, 0);
    std::vector<DWORD> named;
    for (;;) {
        ListenRound();
        const TimePoint now = link_.Now();
        const std::vector<DWORD> present = Present(now);
        if (present.empty()) continue;
        TimePoint first = now;
        for (const DWORD base : present) first = std::min(first, heard_[base].first);
        if (now - first < kStationSettle) continue;
        if (present.size() == 1) return present.front();
        if (present != named && events_.several) events_.several(present);
        named = present;
    }
}

StationUnit Station::Next() {
    if (last_) AwaitLeave(*last_);
    last_.reset();
    const DWORD base = AwaitUnit();
    Enter(StationState::Configuring, base);
    StationUnit unit = Configure(base);
    // It stays silent for a second after the last command: its leaving is
    // counted from there.
    heard_[base].last = link_.Now();
    last_ = base;
    return unit;
}

StationUnit Station::Configure(DWORD base) {
    StationUnit unit;
    unit.number = ++units_;
    unit.base = base;
    const TimePoint start = link_.Now();
    std::uint64_t framesBefore = 0;
    bool sending = false, storing = false, stored = false;
    const auto failed = [&](Outcome outcome, int status, const std::string& reason) {
        unit.outcome = outcome;
        unit.exitStatus = status;
        unit.reason = reason;
    };
    try {
        const auto held = link_.Hold();
        link_.SetBase(static_cast<std::int32_t>(base));
        const std::uint16_t firmware = ReadFirmwareVersion(link_);
        unit.firmware = firmware;
        // The history wants it, also of a unit refused; one that gives none is
        // still configured, as send does. A read only.
        try {
            unit.deviceInfo = TQ5::ReadDeviceInfo(link_);
        } catch (const CANException&) {
        } catch (const ETQ5Comms&) {
        }
        if (!FirmwareSupported(firmware)) {
            failed(Outcome::Failed, exitstatus::kUnsupportedFirmware,
                   FirmwareFoundText(firmware) + " Nothing was written.");
        } else {
            unit.before = ReadEeBlock(link_);
            framesBefore = link_.FramesTaken();
            sending = true;
            const TQ5::SendConfigResult sent = SendConfigRetrying(
                link_, settings_.golden, settings_.retries, settings_.controller, events_.repeated,
                [&](TQ5::SendConfigStep step, int) { storing = storing || step == TQ5::SendConfigStep::Storing; });
            sending = false;
            unit.writeBegan = true;
            if (sent.outcome != TQ5::SendConfigOutcome::Stored) {
                failed(SendOutcome(sent.outcome), exitstatus::kNotStored, TQ5::SendConfigOutcomeText(sent.outcome));
            } else {
                stored = true;
                unit.readBack = ReadEeBlock(link_);
                const auto [mine, theirs] = std::ranges::mismatch(unit.readBack, goldenBytes_);
                if (mine == unit.readBack.end()) {
                    unit.passed = true;
                    unit.outcome = Outcome::Stored;
                } else {
                    failed(Outcome::Failed, exitstatus::kNotStored,
                           "the EE block read back after the store differs from the golden file at byte " +
                               std::to_string(mine - unit.readBack.begin()));
                }
            }
        }
    } catch (const vcl::Exception&) {
        const Failure failure =
            FailureOf(std::current_exception(), settings_.conditions ? settings_.conditions() : std::string());
        if (sending) unit.writeBegan = link_.FramesTaken() > framesBefore;
        unit.interrupted = failure.kind == FailureKind::Cancelled;
        if (unit.interrupted) {
            // As send tells it: once the write began, the unit may hold either block.
            failed(unit.writeBegan ? Outcome::NotConfirmed : Outcome::Failed, exitstatus::kInterrupted,
                   stored            ? "interrupted after the store, before the EE block was read back"
                   : unit.writeBegan ? "interrupted after the write began"
                                     : "interrupted before anything was written");
        } else if (stored) {
            failed(Outcome::NotConfirmed, exitstatus::kNotStored,
                   "stored, but the EE block could not be read back: " + failure.OneLine());
        } else if (!unit.writeBegan) {
            failed(Outcome::Failed, failure.ExitStatus(), "nothing was written: " + failure.OneLine());
        } else {
            failed(SendFailureOutcome(storing), exitstatus::kNotStored, failure.OneLine());
        }
    }
    unit.took = std::chrono::duration_cast<std::chrono::milliseconds>(link_.Now() - start);
    return unit;
}

}  // namespace tq5
