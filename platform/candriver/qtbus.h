// The QtSerialBus back end: "PLUGIN:INTERFACE". The bus device only works on
// the thread that created it, so each bus has an I/O thread of its own with
// its own event loop, started with the bus and stopped and joined when it is
// shut down or destroyed; callers hand work to it and wait (bounded) for the
// answer; what the bus brings goes to a FrameSink there. Once opened, the
// bus is kept: when it cannot be reached or goes away (adapter unplugged,
// virtualcan server gone) the I/O thread tries again in the background, and
// callers meanwhile fail at once.
#pragma once

#include <functional>
#include <future>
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
    // The I/O thread starts here when a QCoreApplication exists (its event
    // loop needs one), else at the first Open. Throws std::system_error when
    // the thread's hand-over cannot be set up (no descriptor left).
    QtBus(std::string plugin, const std::string& interface, int bitrate, std::shared_ptr<FrameSink> sink,
          std::chrono::milliseconds attemptTimeout, std::set<std::uint32_t> firstListened);
    // Shuts the bus down.
    ~QtBus() override;

    std::uint32_t Probe() override;
    std::uint32_t Open(std::chrono::milliseconds timeout) override;
    std::uint32_t Send(const Frame& frame) override;
    void Listen(const std::set<std::uint32_t>& ids) override;
    std::string Problem() override;
    std::string Unapplied() override;
    // Closes the device on the I/O thread, ends the thread and joins it; a
    // first Open still waiting returns at once. Not from the I/O thread.
    void Shutdown() override;
    void OpenAfter(std::shared_future<void> released) override;

    struct Keeper;
    class IoThread;

private:
    std::shared_ptr<IoThread> Io();

    const std::string plugin_;
    const std::shared_ptr<Keeper> keeper_;
    std::mutex ioMutex_;
    std::shared_ptr<IoThread> io_;    // null once shut down
    bool started_ = false;            // the first connection attempt is on its way
    std::shared_future<void> after_;  // what that attempt waits for
    std::once_flag shutdown_;
};

namespace testing {
// I/O threads started and not yet joined, in the whole process.
int RunningIoThreads();
// Runs first on every I/O thread started from now on (empty: none), before it
// takes any work, so a test can hold one busy.
void SetIoThreadStartHook(std::function<void()> hook);
}  // namespace testing

}  // namespace candriver
