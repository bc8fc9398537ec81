// What every bus back end offers the driver: open, close, send a frame.
// Received frames and bus errors go to the driver's HeldFrames.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

namespace candriver {

struct Frame {
    std::uint32_t id = 0;
    std::uint8_t length = 0;
    std::array<std::uint8_t, 8> data{};
};

class BusBackend {
public:
    virtual ~BusBackend() = default;
    // 0 when the bus can be opened at all, else the Windows code the open of
    // the device reports (2: no such plugin).
    virtual std::uint32_t Probe() { return 0; }
    // Connects within the time-out; 0 or a driver code.
    virtual std::uint32_t Open(std::chrono::milliseconds timeout) = 0;
    virtual void Close() = 0;
    // 0 or a driver code; the frame is on its way when 0 comes back.
    virtual std::uint32_t Send(const Frame& frame) = 0;
};

}  // namespace candriver
