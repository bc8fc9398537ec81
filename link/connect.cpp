/*
 * Finds receivers on the CAN bus and judges whether their firmware is one this software supports.
 * ConnectOnce goes from a base identifier, given or searched for, to the version read there and a
 * verdict, while ListenForReceivers only gathers the candidates at which a receiver was heard.
 * Nothing is kept here between calls, and what the link throws passes through to the caller.
 */
#include "link/connect.h"

#include <iterator>
#include <thread>

#include "link/readretry.h"
#include "protocol/tq5protocol.h"

namespace {

// A round that came back at once (an interface that restarted) waits out the
// rest of this, so the search never spins.
constexpr std::chrono::milliseconds kSearchRound{100};

}  // namespace

namespace tq5 {

std::string FirmwareFoundText(std::uint16_t version) {
    return "Firmware version " + std::to_string(version) + " found; this software supports " +
           std::to_string(kFirstSupportedFirmware) + " to " + std::to_string(kLastSupportedFirmware) + ".";
}

std::uint16_t ReadFirmwareVersion(TQ5CanComms& link) {
    BYTE version[2] = {};
    ReadRetrying(link, version, sizeof version, TQ5::page::FIRMWARE, 0);
    // High byte first: the bytes 0 and 109 give 0 * 256 + 109 = 109.
    return static_cast<std::uint16_t>(version[0] * 256 + version[1]);
}

std::vector<DWORD> BaseCandidates() { return {std::begin(TQ5::BASE_IDS), std::end(TQ5::BASE_IDS)}; }

ConnectAttempt ConnectOnce(TQ5CanComms& link, DWORD base) {
    ConnectAttempt attempt;
    attempt.base = base;
    // Held until the return, so that the search, the change of base and the version read come
    // under one hold.
    const auto held = link.Hold();
    if (attempt.base == 0) {
        const std::vector<DWORD> candidates = BaseCandidates();
        const std::int32_t index = link.FindBase(candidates);
        if (index < 0) return attempt;
        attempt.base = candidates[static_cast<std::size_t>(index)];
    }
    link.SetBase(static_cast<std::int32_t>(attempt.base));
    attempt.firmware = ReadFirmwareVersion(link);
    attempt.outcome = FirmwareSupported(attempt.firmware) ? ConnectAttempt::Outcome::Connected
                                                          : ConnectAttempt::Outcome::UnsupportedFirmware;
    return attempt;
}

std::vector<DWORD> ListenForReceivers(TQ5CanComms& link, const std::vector<DWORD>& candidates, const Listen& how) {
    std::vector<bool> heard(candidates.size());
    std::size_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    const auto giveUp = start + how.limit;
    const auto settled = start + how.settle;
    // The test stands at the end, so even a limit of 0 listens for one round.
    do {
        const auto round = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (heard[i] || !link.ListenAt(candidates[i])) continue;
            if (how.firstOnly) return {candidates[i]};
            heard[i] = true;
            ++count;
        }
        if (count == candidates.size()) break;
        const auto now = std::chrono::steady_clock::now();
        if (count > 0 && how.settle.count() > 0 && now >= settled) break;
        // A round that took 30 ms sleeps for 70 more; one that took over 100 ms does not sleep.
        std::this_thread::sleep_until(round + kSearchRound);
    } while (std::chrono::steady_clock::now() < giveUp);
    // Found receivers come in the candidates' order, not in the order they were heard.
    std::vector<DWORD> found;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (heard[i]) found.push_back(candidates[i]);
    return found;
}

}  // namespace tq5
