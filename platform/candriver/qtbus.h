// The QtSerialBus back end: "PLUGIN:INTERFACE". The bus device only works on
// the thread that created it, so every device of the process lives on one
// I/O thread with its own event loop; callers hand work to it and wait
// (bounded) for the answer.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/candriver/bus.h"
#include "platform/candriver/heldframes.h"

namespace candriver {

class QtBus : public BusBackend {
public:
    QtBus(std::string plugin, std::string interface, int bitrate, std::shared_ptr<HeldFrames> sink);
    ~QtBus() override;

    std::uint32_t Probe() override;
    std::uint32_t Open(std::chrono::milliseconds timeout) override;
    void Close() override;
    std::uint32_t Send(const Frame& frame) override;

    struct Session;

private:
    const std::string plugin_;
    const std::string interface_;
    const int bitrate_;
    const std::shared_ptr<HeldFrames> sink_;
    std::mutex sessionMutex_;
    std::shared_ptr<Session> session_;
};

}  // namespace candriver
