// The one way to a receiver, for the window's connection cycle and every
// tq5ctl command: find its base identifier (or take the given one), read its
// firmware version and judge it. The block layouts are known only for the
// firmware this software supports; reading or writing a configuration on any
// other could misread or corrupt it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/tq5cancomms.h"

namespace tq5 {

constexpr std::uint16_t kFirstSupportedFirmware = 100;
constexpr std::uint16_t kLastSupportedFirmware = 109;

// version / 10 == 10.
constexpr bool FirmwareSupported(std::uint16_t version) { return version / 10 == 10; }
static_assert(FirmwareSupported(kFirstSupportedFirmware) && FirmwareSupported(kLastSupportedFirmware) &&
              !FirmwareSupported(kFirstSupportedFirmware - 1) && !FirmwareSupported(kLastSupportedFirmware + 1));

// "Firmware version 110 found; this software supports 100 to 109."
std::string FirmwareFoundText(std::uint16_t version);

// The two bytes at page 2, address 0, big-endian, read again when a frame of
// the reply was lost. Other errors of the link pass on.
std::uint16_t ReadFirmwareVersion(TQ5CanComms& link);

// The window's connection attempt: with base 0, the receiver is searched for
// with FindBase over the base identifiers and the first found is taken; the
// firmware is read at the base and judged. CAN errors pass on.
struct ConnectAttempt {
    enum class Outcome { NotFound, UnsupportedFirmware, Connected };
    Outcome outcome = Outcome::NotFound;
    DWORD base = 0;  // as given or found; 0 when none was found
    std::uint16_t firmware = 0;
};
ConnectAttempt ConnectOnce(TQ5CanComms& link, DWORD base);

// Listens for receivers at the candidates: every candidate heard within the
// limit, or, with firstOnly, the first heard (first in the candidates' order
// within a round, as FindBase finds it). With settle, it stops once a
// receiver is heard and settle has passed since the start: by then every
// receiver not kept busy by someone else has sent its idle status. An
// interface that fails ends the search with its CANException.
struct Listen {
    std::chrono::milliseconds limit{2500};
    std::chrono::milliseconds settle{0};  // 0: listen the whole limit
    bool firstOnly = false;
};
std::vector<DWORD> ListenForReceivers(TQ5CanComms& link, const std::vector<DWORD>& candidates, const Listen& how);

// A receiver heard in a search, as a user tells one from another.
struct ReceiverHeard {
    DWORD base = 0;
    std::optional<std::uint16_t> firmware;  // none when it could not be read
    std::string deviceInfo;                 // empty when it has none or it could not be read
};
// The firmware and the device information of each base, reads only: nothing
// is written to a receiver the user has not chosen. What cannot be read is
// left out; the link is left at the last base.
std::vector<ReceiverHeard> DescribeReceivers(TQ5CanComms& link, const std::vector<DWORD>& bases);

// The four base identifiers, in the search's order.
std::vector<DWORD> BaseCandidates();

}  // namespace tq5
