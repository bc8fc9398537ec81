/*
 * Finds a receiver's base, points the link at it and reads its firmware version, which decides
 * whether the connection counts. ConnectOnce does this for one receiver; ListenForReceivers
 * gathers the bases that are heard, and DescribeReceivers visits given bases in turn. The base is
 * state of the shared link, so SetBase has to come before the reads meant for that base.
 */
#include "link/connect.h"

#include <iterator>
#include <algorithm>

#include "link/configexchange.h"
#include "link/readretry.h"
#include "protocol/tq5protocol.h"

namespace {

// A wait that came back at once with nothing (an interface that restarted)
// is followed by this pause, so the search never spins.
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
    // High byte first: bytes 0 and 109 give 0 * 256 + 109 = 109, a supported version.
    return static_cast<std::uint16_t>(version[0] * 256 + version[1]);
}

std::vector<DWORD> BaseCandidates() { return {std::begin(TQ5::BASE_IDS), std::end(TQ5::BASE_IDS)}; }

ConnectAttempt ConnectOnce(TQ5CanComms& link, DWORD base) {
    ConnectAttempt attempt;
    attempt.base = base;
    const auto held = link.Hold();
    if (attempt.base == 0) {
        const std::vector<DWORD> candidates = BaseCandidates();
        const std::int32_t index = link.FindBase(candidates);
        // A negative index means none was found: the attempt goes back with base 0 and its initial
        // outcome, NotFound.
        if (index < 0) return attempt;
        attempt.base = candidates[static_cast<std::size_t>(index)];
    }
    link.SetBase(static_cast<std::int32_t>(attempt.base));
    attempt.firmware = ReadFirmwareVersion(link);
    attempt.outcome = FirmwareSupported(attempt.firmware) ? ConnectAttempt::Outcome::Connected
                                                          : ConnectAttempt::Outcome::UnsupportedFirmware;
    return attempt;
}

std::vector<ReceiverHeard> DescribeReceivers(TQ5CanComms& link, const std::vector<DWORD>& bases) {
    const auto held = link.Hold();
    std::vector<ReceiverHeard> described;
    for (const DWORD base : bases) {
        ReceiverHeard heard;
        heard.base = base;
        link.SetBase(static_cast<std::int32_t>(base));
        // A receiver that fails to answer is still one the user must know of.
        try {
            heard.firmware = ReadFirmwareVersion(link);
            heard.deviceInfo = TQ5::ReadDeviceInfo(link);
        } catch (const CANException&) {
        } catch (const ETQ5Comms&) {
        }
        // Added even after a failed read; a firmware version read before the device information
        // failed is kept.
        described.push_back(heard);
    }
    return described;
}

std::vector<DWORD> ListenForReceivers(TQ5CanComms& link, const std::vector<DWORD>& candidates, const Listen& how) {
    std::vector<bool> heard(candidates.size());
    std::size_t count = 0;
    const auto start = link.Now();
    const auto giveUp = start + how.limit;
    const auto settled = start + how.settle;
    for (;;) {
        const auto now = link.Now();
        const bool settledNow = count > 0 && how.settle.count() > 0 && now >= settled;
        // With no candidates, count equals the size at once, so the search ends without waiting.
        if (now >= giveUp || settledNow || count == candidates.size()) break;
        // All candidates not heard yet, in one wait: until the limit, or
        // once one is heard, until the settle.
        std::vector<DWORD> open;
        // Maps a place in open back to candidates: once the second of four is heard, index holds
        // 0, 2, 3, and a find at 1 means candidates[2].
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (heard[i]) continue;
            open.push_back(candidates[i]);
            index.push_back(i);
        }
        auto until = giveUp;
        // With a settle of 400 ms and a receiver heard at 100 ms, the next wait ends at 400 ms,
        // not at the limit.
        if (count > 0 && how.settle.count() > 0) until = std::min(until, settled);
        // Rounded up, so that a last fraction of a millisecond is not cut to a wait of zero.
        const auto found = link.ListenAny(open, std::chrono::ceil<std::chrono::milliseconds>(until - now));
        if (!found) {
            // An interface that restarted answers at once: the search must not spin.
            if (link.Now() < until) link.Pause(static_cast<DWORD>(kSearchRound.count()));
            continue;
        }
        const std::size_t i = index[*found];
        if (how.firstOnly) return {candidates[i]};
        heard[i] = true;
        ++count;
    }
    std::vector<DWORD> found;
    // In the candidates' order, whatever order they were heard in.
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (heard[i]) found.push_back(candidates[i]);
    return found;
}

}  // namespace tq5
