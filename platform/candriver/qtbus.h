// The QtSerialBus back end: "PLUGIN:INTERFACE". The bus device only works on
// the thread that created it, so every device of the process lives on one
// I/O thread with its own event loop; callers hand work to it and wait
// (bounded) for the answer; what the bus brings goes to a FrameSink there.
// Once opened, the bus is kept: when it cannot be reached or goes away
// (adapter unplugged, virtualcan server gone) the I/O thread tries again in
// the background, and callers meanwhile fail at once.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/candriver/bus.h"

namespace candriver {

// QCanBus's plugin list is loaded lazily and has no lock of its own: every
// use of QCanBus::instance() takes this.
std::mutex& CanBusMutex();

class QtBus : public BusBackend {
public:
    // attemptTimeout bounds one connection attempt (virtualcan stays
    // "connecting" for good when nothing answers on its port).
    // firstListened: the identifiers the kernel passes from the very start,
    // before any user listens (a flooded bus must not fill the socket with
    // frames nobody wants); empty lets every frame through.
    QtBus(std::string plugin, const std::string& interface, int bitrate, std::shared_ptr<FrameSink> sink,
          std::chrono::milliseconds attemptTimeout, std::set<std::uint32_t> firstListened);
    ~QtBus() override;

    std::uint32_t Probe() override;
    std::uint32_t Open(std::chrono::milliseconds timeout) override;
    std::uint32_t Send(const Frame& frame) override;
    void Listen(const std::set<std::uint32_t>& ids) override;
    std::string Problem() override;

    struct Keeper;

private:
    const std::string plugin_;
    const std::shared_ptr<Keeper> keeper_;
    std::mutex startMutex_;
    bool started_ = false;
};

}  // namespace candriver
