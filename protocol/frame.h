// A CAN frame as it travels on the bus, shared by the receiver model and the
// driver. Only classic 11-bit data frames carry the receiver's protocol; the
// other kinds still travel (and are traced) as what they are.
#pragma once

#include <array>
#include <cstdint>

namespace tq5 {

constexpr std::uint32_t kLargestStandardId = 0x7FF;
constexpr std::uint32_t kLargestExtendedId = 0x1FFFFFFF;

struct Frame {
    std::uint32_t id = 0;
    std::uint8_t length = 0;  // data bytes kept (at most 8); a remote frame's requested length
    std::array<std::uint8_t, 8> data{};
    bool extended = false;  // 29-bit identifier
    bool remote = false;    // remote request: no data
    bool error = false;     // error frame: id and data are the controller's error report
    bool fd = false;        // CAN FD

    friend bool operator==(const Frame&, const Frame&) = default;
};

// The one rule for every place a frame enters: an extended frame whose low
// bits equal the receiver's identifier is somebody else's.
constexpr bool IsStandardDataFrame(const Frame& frame) {
    return !frame.extended && !frame.remote && !frame.error && !frame.fd && frame.id <= kLargestStandardId;
}

}  // namespace tq5
