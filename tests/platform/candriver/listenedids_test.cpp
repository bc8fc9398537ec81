// What reaches the bus back end's filter as the driver receives and
// transmits: the first set, the reply let through before its command, and
// the hold that lets the search's other candidates go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/candriver/listenedids.h"

namespace candriver {
namespace {

using namespace std::chrono_literals;

// Notes, in order, each filter and frame the driver hands it.
class RecordingBus : public BusBackend {
public:
    std::uint32_t Open(std::chrono::milliseconds) override { return 0; }

    std::uint32_t Send(const Frame& frame) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("send " + Hex(frame.id));
        return sendResult_;
    }

    void Listen(const std::set<std::uint32_t>& ids) override {
        std::lock_guard lock(mutex_);
        std::string call = "listen";
        for (const std::uint32_t id : ids) call += " " + Hex(id);
        calls_.push_back(call);
        listens_.push_back(ids);
    }

    void FailSends(std::uint32_t code) { sendResult_ = code; }

    // What was asked since the last call of this.
    std::vector<std::string> TakeCalls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

    std::vector<std::set<std::uint32_t>> Listens() {
        std::lock_guard lock(mutex_);
        return listens_;
    }

private:
    static std::string Hex(std::uint32_t id) {
        char text[16];
        std::snprintf(text, sizeof text, "%X", id);
        return text;
    }

    std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::set<std::uint32_t>> listens_;
    std::uint32_t sendResult_ = 0;
};

Frame Standard(std::uint32_t id) {
    Frame frame;
    frame.id = id;
    frame.length = 8;
    return frame;
}

Frame Extended(std::uint32_t id) {
    Frame frame = Standard(id);
    frame.extended = true;
    return frame;
}

TEST(FirstListened, TheFourBasesReplyIdsUnlessEverythingIsTraced) {
    DriverSettings settings;
    EXPECT_EQ(FirstListened(settings), (std::set<std::uint32_t>{0xE7, 0x1E7, 0x4E7, 0x5E7}));
    settings.traceAll = true;
    EXPECT_EQ(FirstListened(settings), std::set<std::uint32_t>{}) << "an empty filter lets every frame through";
}

// A clock the test steps.
Listener::Clock::time_point fakeNow;
Listener::Clock::time_point FakeNow() { return fakeNow; }
const Listener::Clock::time_point kStart = Listener::Clock::time_point{} + 1h;

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override { fakeNow = kStart; }
    RecordingBus bus_;
    Listener listener_{false, &FakeNow};
};

TEST_F(ListenerTest, ReplyIdIsListenedForBeforeItsCommandGoes) {
    EXPECT_EQ(listener_.Send(bus_, Standard(0x4E6)), 0u);
    EXPECT_EQ(bus_.TakeCalls(), (std::vector<std::string>{"listen 4E7", "send 4E6"}));

    // The filter already lets the reply through: the bus is not told again.
    listener_.Send(bus_, Standard(0x4E6));
    EXPECT_EQ(bus_.TakeCalls(), (std::vector<std::string>{"send 4E6"}));

    listener_.Send(bus_, Standard(0x1E6));
    EXPECT_EQ(bus_.TakeCalls(), (std::vector<std::string>{"listen 1E7 4E7", "send 1E6"}));

    // A 29-bit frame's reply is never the receiver's.
    listener_.Send(bus_, Extended(0x18DAF1E6));
    EXPECT_EQ(bus_.TakeCalls(), (std::vector<std::string>{"send 18DAF1E6"}));

    bus_.FailSends(kErrBusOff);
    EXPECT_EQ(listener_.Send(bus_, Standard(0x4E6)), kErrBusOff) << "the back end's answer is the transmit's";
}

TEST_F(ListenerTest, OnlyElevenBitIdsAReceiveWaitsForEnterTheFilter) {
    const struct {
        std::uint32_t id;
        std::vector<std::string> calls;
    } cases[] = {
        {0x4E7, {"listen 4E7"}}, {0x4E7, {}}, {0x7FF, {"listen 4E7 7FF"}}, {0x800, {}}, {0x18DAF1E7, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        listener_.Receiving(bus_, c.id);
        EXPECT_EQ(bus_.TakeCalls(), c.calls);
    }
}

// Receives over time: an identifier unused for more than the hold goes the
// next time the set is used; each use restarts an identifier's hold.
TEST_F(ListenerTest, IdUnusedForLongerThanTheHoldLeavesTheFilter) {
    const struct {
        std::chrono::milliseconds at;  // since the start
        std::uint32_t id;
        const char* heard;  // what the bus is told, or nothing
    } steps[] = {
        {0ms, 0x1E7, "listen 1E7"},         {3000ms, 0x4E7, "listen 1E7 4E7"},
        {5000ms, 0x4E7, nullptr},  // 1E7 unused for exactly the hold
        {5001ms, 0x4E7, "listen 4E7"},      {6000ms, 0x1E7, "listen 1E7 4E7"},
        {10000ms, 0x1E7, nullptr},           // 4E7 unused for 4999 ms
        {12000ms, 0x5E7, "listen 1E7 5E7"},  // 1E7 last used 2 s ago, 4E7 6999 ms ago
        {60000ms, 0x5E7, "listen 5E7"},      // long unused itself, the newest stays
        {120000ms, 0x0E7, "listen E7"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at.count());
        fakeNow = kStart + step.at;
        listener_.Receiving(bus_, step.id);
        const auto expected = step.heard ? std::vector<std::string>{step.heard} : std::vector<std::string>{};
        EXPECT_EQ(bus_.TakeCalls(), expected);
    }
}

TEST(Listener, TracingEverythingLeavesTheFilterAlone) {
    RecordingBus bus;
    Listener listener(true);
    listener.Receiving(bus, 0x4E7);
    listener.Send(bus, Standard(0x1E6));
    EXPECT_EQ(bus.TakeCalls(), (std::vector<std::string>{"send 1E6"}));
}

// Receives and transmits on several threads at once: each change reaches the
// bus in the order it was made, so the filter never ends without an
// identifier somebody waits for.
TEST(Listener, FilterFromManyThreadsEndsWithEveryIdWaitedFor) {
    fakeNow = kStart;  // no identifier outlives the hold
    RecordingBus bus;
    Listener listener(false, &FakeNow);
    constexpr int kThreads = 4;
    constexpr std::uint32_t kIdsPerThread = 50;
    std::set<std::uint32_t> waited;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        const std::uint32_t first = 0x100 + static_cast<std::uint32_t>(t) * 2 * kIdsPerThread;
        for (std::uint32_t i = 0; i < 2 * kIdsPerThread; ++i) waited.insert(first + i);
        threads.emplace_back([&listener, &bus, first] {
            for (std::uint32_t i = 0; i < 2 * kIdsPerThread; i += 2) {
                listener.Receiving(bus, first + i);
                listener.Send(bus, Standard(first + i));  // its reply: first + i + 1
            }
        });
    }
    for (std::thread& thread : threads) thread.join();

    const auto listens = bus.Listens();
    ASSERT_FALSE(listens.empty());
    EXPECT_EQ(listens.back(), waited);
    for (std::size_t i = 1; i < listens.size(); ++i) {
        if (!std::includes(listens[i].begin(), listens[i].end(), listens[i - 1].begin(), listens[i - 1].end())) {
            ADD_FAILURE() << "filter " << i << " lost an identifier the one before it had";
            break;
        }
    }
}

}  // namespace
}  // namespace candriver
