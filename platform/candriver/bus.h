// What every bus back end offers the driver: open, send a frame. The bus,
// once opened, stays open until the back end goes. Received frames and bus
// errors go to the driver's HeldFrames.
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
    // 0 when the bus is up, else a driver code. A back end that keeps its
    // bus in the background waits, the first time only, up to the time-out
    // for its first connection; later calls never wait.
    virtual std::uint32_t Open(std::chrono::milliseconds timeout) = 0;
    // 0 or a driver code; the frame is on its way when 0 comes back.
    virtual std::uint32_t Send(const Frame& frame) = 0;
};

}  // namespace candriver
