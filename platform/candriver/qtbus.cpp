#include "platform/candriver/qtbus.h"

#include <QtSerialBus/QCanBusDevice>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/candriver/driver.h"
#include "platform/candriver/qtbuskeeper.h"
#include "platform/candriver/qtbusthread.h"
#include "platform/candriver/qtframe.h"
#include "platform/candriver/trace.h"

namespace candriver {

std::mutex& CanBusMutex() {
    static std::mutex mutex;
    return mutex;
}

namespace {

// How long a frame waits for room in a full transmit queue: the default
// receive time-out, the longest any reply would be waited for.
constexpr std::chrono::milliseconds kFullQueuePatience{250};

}  // namespace

QtBus::QtBus(std::string plugin, const std::string& interface, int bitrate, std::shared_ptr<FrameSink> sink,
             std::chrono::milliseconds attemptTimeout, std::set<std::uint32_t> firstListened)
    : plugin_(std::move(plugin)),
      keeper_(std::make_shared<Keeper>(QString::fromStdString(plugin_), QString::fromStdString(interface), bitrate,
                                       std::move(sink), attemptTimeout, std::move(firstListened))) {
    // A thread left running (stuck in a plugin call) is never deleted.
    io_.reset(new IoThread(plugin_ + ":" + interface), [](IoThread* io) {
        if (!io->isRunning()) delete io;
    });
    io_->Begin();
}

QtBus::~QtBus() { Shutdown(); }

void QtBus::Shutdown() {
    std::call_once(shutdown_, [this] {
        {
            std::lock_guard lock(keeper_->mutex);
            keeper_->stopped = true;
            keeper_->up = false;
            keeper_->changed.notify_all();
        }
        std::shared_ptr<IoThread> io;
        {
            std::lock_guard lock(ioMutex_);
            io = std::exchange(io_, nullptr);
        }
        if (!io->Stop([keeper = keeper_] { keeper->Stop(); })) {
            // Stuck in a plugin call: what a later call is told.
            std::lock_guard lock(keeper_->mutex);
            keeper_->problem = "The I/O thread of the CAN bus " + plugin_ + ":" + keeper_->interface.toStdString() +
                               " did not stop within " + std::to_string(kStopLimit.count()) +
                               " s (stuck in a call of its plugin) and is left behind.";
        }
    });
}

std::shared_ptr<QtBus::IoThread> QtBus::Io() {
    std::lock_guard lock(ioMutex_);
    return io_;
}

std::uint32_t QtBus::Probe() {
    const std::vector<std::string> installed = InstalledPlugins();
    return std::find(installed.begin(), installed.end(), plugin_) != installed.end() ? 0 : 2;
}

std::uint32_t QtBus::Open(std::chrono::milliseconds timeout) {
    {
        std::lock_guard lock(ioMutex_);
        if (!io_) return kErrCableNotConnected;  // shut down
        if (!started_) {
            if (!io_->Begin()) {
                std::lock_guard problemLock(keeper_->mutex);
                keeper_->problem = "The CAN bus " + plugin_ + ":" + keeper_->interface.toStdString() +
                                   " cannot be opened: its I/O thread needs a QCoreApplication, and the program "
                                   "has none.";
                return kErrCableNotConnected;
            }
            // Posted once: the thread takes every job until it is shut down.
            io_->Post([keeper = keeper_, after = after_] {
                if (after.valid()) after.wait_for(kStopLimit);
                keeper->Start();
            });
            started_ = true;
        }
    }
    std::unique_lock lock(keeper_->mutex);
    keeper_->changed.wait_for(lock, kPluginLoadLimit, [&] { return keeper_->loaded || keeper_->stopped; });
    keeper_->changed.wait_for(lock, timeout, [&] { return keeper_->attempted || keeper_->stopped; });
    return keeper_->up ? 0 : kErrCableNotConnected;
}

void QtBus::OpenAfter(std::shared_future<void> released) {
    std::lock_guard lock(ioMutex_);
    after_ = std::move(released);
}

void QtBus::Listen(const std::set<std::uint32_t>& ids) {
    if (const auto io = Io()) io->Post([keeper = keeper_, ids] { keeper->Listen(ids); });
}

std::string QtBus::Problem() {
    std::lock_guard lock(keeper_->mutex);
    return keeper_->up ? std::string() : keeper_->problem;
}

std::string QtBus::Unapplied() { return keeper_->unapplied; }

std::uint32_t QtBus::Send(const Frame& frame) {
    if (!keeper_->Up()) return kErrCableNotConnected;
    const auto io = Io();
    auto result = std::make_shared<std::atomic<std::uint32_t>>(kErrCableNotConnected);
    const bool ran = io && io->Run([keeper = keeper_, frame, result] {
        QCanBusDevice* device = keeper->device;
        if (!device || device->state() != QCanBusDevice::ConnectedState) return;
        // What came in before this frame goes out can never be its reply:
        // take it in now, then let it go.
        keeper->TakeFrames(device);
        keeper->sink->Transmitting();
        const bool tracked = keeper->TracksEchoOf(frame);
        // A full queue empties as the bus takes frames: try again for a while,
        // reading meanwhile. A refused frame never went, so none goes twice.
        const auto giveUp = std::chrono::steady_clock::now() + kFullQueuePatience;
        auto pause = std::chrono::milliseconds(1);
        while (!device->writeFrame(FrameToQt(frame))) {
            if (!Keeper::QueueFull(*device)) {
                keeper->CheckInterface();
                return;
            }
            if (std::chrono::steady_clock::now() >= giveUp) {
                keeper->sink->Note(Condition::QueueFull);
                result->store(kErrTimeout);
                return;
            }
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::milliseconds(20));
            keeper->TakeFrames(device);
            if (keeper->device != device) return;  // lost meanwhile
        }
        TraceFrame(frame, Direction::Sent);
        if (tracked) {
            keeper->sent.Sent(frame, std::chrono::steady_clock::now());
            keeper->ArmUnsentCheck();
        }
        result->store(0);
    });
    return ran ? result->load() : kErrCableNotConnected;
}

}  // namespace candriver
