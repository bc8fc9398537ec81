// Installing, replacing and uninstalling the driver over QtSerialBus buses:
// every thread a bus starts ends with it, and a bus that hangs holds nobody.
#include <gtest/gtest.h>

#include <QtCore/QDir>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/candriver/driver.h"
#include "platform/candriver/qtbus.h"
#include "platform/win32/devices.h"
#include "tests/platform/candriver/qtbus_fixture.h"
#include "tests/platform/candriver/records.h"

namespace candriver {
namespace {

using namespace qtbustest;

// Threads of this process, the test's own included.
int ThreadCount() {
    return static_cast<int>(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Sends until a frame is heard, while a bus that just changed hands settles:
// calls may fail with an interface error until it is back.
template <class From, class To>
bool HeardWithin(From& from, To& to, std::uint32_t id, std::uint8_t marker, std::chrono::seconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    do {
        if (from.Transmit(id, {marker}) == 0) {
            const test::Received heard = to.Receive(id);
            if (heard.code == 0 && heard.data == std::vector<std::uint8_t>{marker}) return true;
        }
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

// Every driver installed here is uninstalled, whatever the test's outcome.
class Installed : public ::testing::Test {
protected:
    // Qt looks up a network proxy with a thread of its own, started by the
    // process's first virtualcan connection and kept: it is there before any count.
    static void SetUpTestSuite() {
        Node first(VirtualBus(FreePort()));
        ASSERT_EQ(first.Initialise(), 0u);
    }
    void SetUp() override {
        ioThreads_ = testing::RunningIoThreads();
        threads_ = ThreadCount();
    }
    void TearDown() override {
        UninstallDriver();
        win32::testing::Reset();
    }
    // What runs now that did not when the test began.
    int NewIoThreads() const { return testing::RunningIoThreads() - ioThreads_; }
    // Threads of this process that have not ended, after a joined QThread
    // (Qt's threads are detached) has had a moment to leave.
    int NewThreads() const {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (ThreadCount() > threads_ && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(10ms);
        return ThreadCount() - threads_;
    }

private:
    int ioThreads_ = 0;
    int threads_ = 0;
};

// Each bus of a case is installed in turn, replacing the one before, and
// initialised through a handle; then the last is uninstalled.
TEST_F(Installed, UninstallStopsAndJoinsEveryThreadOfTheBusesItAndItsReplacementsStarted) {
    const std::string virtualBus = VirtualBus(FreePort());
    struct Step {
        std::string text;
        DWORD initialised;  // a bus replacing one on its own port opens once that one has let go
    };
    const Step virtualcan{virtualBus, 0};
    const Step simulated{"sim:no-idle", 0};
    const Step absent{"socketcan:tq5absent0", kErrCableNotConnected};
    struct Case {
        const char* name;
        std::vector<Step> buses;
        bool keepHandles;  // the handles stay open until after the uninstall, holding their drivers
    };
    const Case cases[] = {
        {"one virtual bus", {virtualcan}, false},
        {"a virtual bus replaced by the simulated one", {virtualcan, simulated}, false},
        {"the simulated bus replaced by a virtual one", {simulated, virtualcan}, false},
        {"a virtual bus replaced by itself, its handle still open", {virtualcan, virtualcan}, true},
        {"an absent interface, retrying, replaced", {absent, virtualcan, simulated}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<test::Handle>> handles;
        for (const Step& bus : c.buses) {
            InstallDriver(SettingsFor(bus.text));
            auto handle = std::make_unique<test::Handle>();
            ASSERT_TRUE(handle->IsOpen()) << bus.text;
            EXPECT_EQ(handle->Initialise(), bus.initialised) << bus.text;
            if (c.keepHandles) handles.push_back(std::move(handle));
        }
        UninstallDriver();
        EXPECT_EQ(NewIoThreads(), 0) << "an I/O thread was not joined";
        EXPECT_LE(NewThreads(), 0) << "a thread is left running";
        for (const auto& handle : handles) EXPECT_EQ(handle->Initialise(), kErrCableNotConnected) << "a bus lives on";
    }
}

// Holds the first I/O thread that starts from now on in its start hook,
// as a plugin call that does not come back would, until released.
class HeldIoThread {
public:
    HeldIoThread() : state_(std::make_shared<State>()) {
        testing::SetIoThreadStartHook([state = state_] {
            std::unique_lock lock(state->mutex);
            if (std::exchange(state->entered, true)) return;
            state->changed.notify_all();
            state->changed.wait(lock, [&] { return state->released; });
        });
    }
    ~HeldIoThread() {
        testing::SetIoThreadStartHook(nullptr);
        Release();
    }
    bool Entered() {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, 30s, [&] { return state_->entered; });
    }
    void Release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool entered = false;
        bool released = false;
    };
    const std::shared_ptr<State> state_;
};

// The window replaces the driver when the user picks another bus; the old
// bus here is a dead virtualcan port whose I/O thread does not answer, and a
// handle waits on it for a connection that would take an hour.
TEST_F(Installed, ReplacingABusThatHangsReturnsAtOnceAndEndsTheOldOneBehindIt) {
    const DeadPort dead;
    ASSERT_NE(dead.Port(), 0);
    HeldIoThread held;
    InstallDriver(SettingsFor(VirtualBus(dead.Port()), std::chrono::hours(1)));
    ASSERT_TRUE(held.Entered());
    test::Handle old;
    ASSERT_TRUE(old.IsOpen());
    auto waiting = std::async(std::launch::async, [&] { return old.Initialise(); });

    auto replacing = std::async(std::launch::async, [] { InstallDriver(SettingsFor("sim:no-idle")); });
    const bool replaced = replacing.wait_for(60s) == std::future_status::ready;
    // Its thread cannot end it, nor can an hour pass: the shutdown itself must wake it.
    const bool woken = waiting.wait_for(60s) == std::future_status::ready;
    EXPECT_EQ(NewIoThreads(), 1) << "the old bus's thread, still held";
    held.Release();
    ASSERT_TRUE(replaced) << "InstallDriver waited for the old bus";
    replacing.get();
    ASSERT_TRUE(woken) << "the old bus's first open waited for its thread";
    EXPECT_EQ(waiting.get(), kErrCableNotConnected);

    test::Handle now;
    EXPECT_EQ(now.Initialise(), 0u) << "the new bus works";
    UninstallDriver();
    EXPECT_EQ(NewIoThreads(), 0) << "the old bus's thread was left behind";
}

// The driver that hosts a virtualcan bus ends with its server; a client
// drops to an interface error, and a driver installed on the same port after
// it serves the bus again (the plugin's own server could not be started twice
// in one process: it would have left the port dead for good).
TEST_F(Installed, AVirtualBusHostedByAReplacedDriverIsServedAgain) {
    const std::string bus = VirtualBus(FreePort());
    InstallDriver(SettingsFor(bus));
    {
        test::Handle host;
        ASSERT_EQ(host.Initialise(), 0u);
        // A frame sent before the server has read the peer's "connect" line
        // is lost: the probes must not wait long for it.
        Node peer(bus, 5s);
        ASSERT_EQ(peer.Initialise(), 0u);
        ASSERT_TRUE(HeardWithin(host, peer, 0x4E6, 1)) << "the first driver never reached its peer";

        auto waiting = std::async(std::launch::async, [&] { return peer.Receive(0x4E7).code; });
        InstallDriver(SettingsFor(bus));
        ASSERT_EQ(waiting.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(waiting.get(), kErrCableNotConnected) << "the peer never heard that its server went";

        test::Handle next;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (next.Initialise() != 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(HeardWithin(next, peer, 0x4E6, 2)) << "the new driver does not reach the peer";
        EXPECT_TRUE(HeardWithin(peer, next, 0x4E7, 3)) << "the peer does not reach the new driver";
    }
    UninstallDriver();
    EXPECT_EQ(NewIoThreads(), 0);
}

}  // namespace
}  // namespace candriver
