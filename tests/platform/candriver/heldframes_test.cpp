// The one place that holds frames and waits: bounds, age, errors waking a wait.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "platform/candriver/driver.h"
#include "platform/candriver/heldframes.h"

namespace candriver {
namespace {

using namespace std::chrono_literals;

Frame MakeFrame(std::uint32_t id, std::uint8_t first) {
    Frame frame;
    frame.id = id;
    frame.length = 1;
    frame.data[0] = first;
    return frame;
}

class HeldFramesAgeFreeTest : public ::testing::Test {
protected:
    HeldFrames held_{10s, kMaxHeldPerId};
};

TEST(HeldFrames, OldestFirstPerIdentifierAndAtMost64) {
    HeldFrames held(10s, kMaxHeldPerId);
    held.SetListening(true);
    for (int i = 0; i < 70; ++i) held.Push(MakeFrame(0x4E7, static_cast<std::uint8_t>(i)));
    held.Push(MakeFrame(0x1E7, 0xAA));

    EXPECT_EQ(held.HeldCount(0x4E7), 64u);
    Frame frame;
    ASSERT_EQ(held.Take(0x1E7, frame), 0u);
    EXPECT_EQ(frame.data[0], 0xAA);
    ASSERT_EQ(held.Take(0x4E7, frame), 0u);
    EXPECT_EQ(frame.data[0], 6) << "the six oldest were dropped";
    ASSERT_EQ(held.Take(0x4E7, frame), 0u);
    EXPECT_EQ(frame.data[0], 7);
}

// One wait on several identifiers takes their frames in the order they came;
// a wait of zero takes only what is held and returns at once.
TEST_F(HeldFramesAgeFreeTest, AnyOfSeveralIdentifiersInArrivalOrder) {
    held_.SetListening(true);
    Frame frame;
    EXPECT_EQ(held_.TakeAny({0xE7, 0x4E7}, 0ms, frame), kErrTimeout) << "nothing held";
    held_.Push(MakeFrame(0x4E7, 1));
    held_.Push(MakeFrame(0xE7, 2));
    held_.Push(MakeFrame(0x4E7, 3));
    held_.Push(MakeFrame(0x5E7, 4));
    std::vector<int> order;
    while (held_.TakeAny({0xE7, 0x4E7}, 0ms, frame) == 0) order.push_back(frame.data[0]);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3})) << "another identifier's frame is not taken";
    EXPECT_EQ(held_.HeldCount(0x5E7), 1u);
    auto arriving = std::async(std::launch::async, [this] {
        std::this_thread::sleep_for(20ms);
        held_.Push(MakeFrame(0xE7, 5));
    });
    ASSERT_EQ(held_.TakeAny({0xE7, 0x4E7}, 10s, frame), 0u) << "a frame that arrives ends the wait";
    EXPECT_EQ(frame.data[0], 5);
}

// A clock the test steps; the waits inside Take stay in real time.
HeldFrames::Clock::time_point fakeNow = HeldFrames::Clock::time_point{} + 1h;
HeldFrames::Clock::time_point FakeNow() { return fakeNow; }

class HeldFramesAge : public ::testing::Test {
protected:
    void SetUp() override { fakeNow = HeldFrames::Clock::time_point{} + 1h; }
    static void Step(std::chrono::milliseconds by) { fakeNow += by; }
    HeldFrames held_{250ms, kMaxHeldPerId, &FakeNow};
};

TEST_F(HeldFramesAge, FrameHeldWhileTheDriverLayUnusedAgesOut) {
    held_.SetListening(true);
    held_.Push(MakeFrame(0x4E7, 1));
    Step(200ms);
    held_.Push(MakeFrame(0x4E7, 2));
    Step(100ms);  // nobody used the driver for longer than the time-out
    Frame frame;
    ASSERT_EQ(held_.Take(0x4E7, frame), 0u);
    EXPECT_EQ(frame.data[0], 2) << "the frame older than the time-out was dropped";
}

TEST_F(HeldFramesAge, FrameHeldBeforeATransmitIsNeverItsReply) {
    held_.SetListening(true);
    Frame frame;
    held_.Push(MakeFrame(0x4E7, 1));  // a stale idle or busy frame, just arrived
    held_.Transmitting();
    EXPECT_EQ(held_.HeldCount(0x4E7), 0u);
    held_.Push(MakeFrame(0x4E7, 2));
    ASSERT_EQ(held_.Take(0x4E7, frame), 0u);
    EXPECT_EQ(frame.data[0], 2);
}

TEST_F(HeldFramesAge, ReplyBehindBusyRepliesIsKeptWhileTheLinkWorksThroughThem) {
    // A receiver sends 8 busy replies 20 ms apart and then its answer; the
    // link takes one reply per 50 ms, so the answer waits 290 ms, longer
    // than the 250 ms time-out.
    held_.SetListening(true);
    held_.Transmitting();
    for (int i = 0; i < 9; ++i) {
        Step(20ms);
        held_.Push(MakeFrame(0x4E7, static_cast<std::uint8_t>(i < 8 ? 0x04 : 0x22)));
    }
    Step(20ms);  // 200 ms after the transmit the first reply is read
    Frame frame;
    for (int i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(held_.Take(0x4E7, frame), 0u);
        EXPECT_EQ(frame.data[0], i < 8 ? 0x04 : 0x22);
        Step(50ms);
    }
}

// On a loaded machine the caller may come for a reply long after it arrived:
// descheduled inside the protocol's own 10 ms and 50 ms waits. A frame that
// arrived while the driver was in use answers the exchange in progress and
// must still be there, however late the caller comes.
TEST_F(HeldFramesAge, ReplyToATransmitWaitsForACallerWhoComesLate) {
    held_.SetListening(true);
    held_.Transmitting();
    Step(2ms);
    held_.Push(MakeFrame(0x4E7, 0x22));  // the acknowledgement
    Step(400ms);                         // the caller's 60 ms of waits took 400
    Frame frame;
    ASSERT_EQ(held_.Take(0x4E7, frame), 0u);
    EXPECT_EQ(frame.data[0], 0x22);
}

// Whatever came while the bus was down or off was never a reply to this
// exchange: once the failure ends, only frames from then on are held.
TEST_F(HeldFramesAge, FrameThatCameDuringALastingFailureIsNotHeldAfterIt) {
    for (const std::uint32_t failure : {kErrBusOff, kErrCableNotConnected}) {
        SCOPED_TRACE(failure);
        held_.SetListening(true);
        held_.Transmitting();
        held_.Fail(failure);
        held_.Push(MakeFrame(0x4E7, 1));
        held_.Recover(failure);
        EXPECT_EQ(held_.HeldCount(0x4E7), 0u);
        held_.Push(MakeFrame(0x4E7, 2));
        Frame frame;
        ASSERT_EQ(held_.Take(0x4E7, frame), 0u);
        EXPECT_EQ(frame.data[0], 2);
    }
}

TEST(HeldFrames, NothingIsHeldWhileNotListening) {
    HeldFrames held(1s, kMaxHeldPerId);
    held.Push(MakeFrame(0x4E7, 1));
    EXPECT_EQ(held.HeldCount(0x4E7), 0u);
    held.SetListening(true);
    held.Push(MakeFrame(0x4E7, 2));
    held.SetListening(false);
    EXPECT_EQ(held.HeldCount(0x4E7), 0u);
}

TEST(HeldFrames, WaitingTakeGetsAFrameThatArrives) {
    HeldFrames held(20s, kMaxHeldPerId);
    held.SetListening(true);
    auto waiting = std::async(std::launch::async, [&] {
        Frame frame;
        const auto code = held.Take(0x4E7, frame);
        return std::make_pair(code, frame.data[0]);
    });
    held.Push(MakeFrame(0x4E7, 9));
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), std::make_pair(std::uint32_t{0}, std::uint8_t{9}));
}

TEST(HeldFrames, BusFailureWakesAWaitingTakeAndLasts) {
    HeldFrames held(60s, kMaxHeldPerId);
    held.SetListening(true);
    held.Push(MakeFrame(0x4E7, 1));
    auto waiting = std::async(std::launch::async, [&] {
        Frame frame;
        return held.Take(0x1E7, frame);
    });
    held.Fail(kErrCableNotConnected);
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "a lost bus must not leave Receive waiting";
    EXPECT_EQ(waiting.get(), kErrCableNotConnected);

    Frame frame;
    EXPECT_EQ(held.Take(0x4E7, frame), kErrCableNotConnected) << "frames held before the loss are gone";
    held.Push(MakeFrame(0x4E7, 2));
    EXPECT_EQ(held.Status(), kErrCableNotConnected);
    held.Reset();
    EXPECT_EQ(held.Status(), 0u);
    EXPECT_EQ(held.HeldCount(0x4E7), 0u);
}

// Error-passive frames still flow: it explains a time-out, for a while, and
// fails nothing itself.
TEST_F(HeldFramesAge, ErrorPassiveNamesATimeoutButEndsNothing) {
    held_.SetListening(true);
    held_.Note(Condition::ErrorPassive);
    held_.Push(MakeFrame(0x4E7, 1));
    Frame frame;
    EXPECT_EQ(held_.Status(), 0u);
    EXPECT_EQ(held_.Take(0x4E7, frame), 0u);
    EXPECT_EQ(held_.Take(0x4E7, frame), kErrErrorPassive) << "nothing came while it was error-passive";
    EXPECT_EQ(held_.Conditions(), std::vector<Condition>{Condition::ErrorPassive});
    Step(RecentConditions::kMemory + 1ms);
    EXPECT_EQ(held_.Take(0x4E7, frame), kErrTimeout) << "long past";
    EXPECT_TRUE(held_.Conditions().empty());

    held_.Note(Condition::NoAcknowledgement);
    EXPECT_EQ(held_.Take(0x4E7, frame), kErrTimeout) << "no code of its own: the time-out stays";
    EXPECT_EQ(held_.Conditions(), std::vector<Condition>{Condition::NoAcknowledgement});
    held_.Reset();
    EXPECT_EQ(held_.Conditions().size(), 1u) << "a fresh start still has the reason for what failed before it";
}

TEST(HeldFrames, RecoverEndsOnlyTheNamedFailure) {
    HeldFrames held(200ms, kMaxHeldPerId);
    held.Fail(kErrCableNotConnected);
    held.Recover(kErrBusOff);
    EXPECT_EQ(held.Failure(), kErrCableNotConnected);
    held.Fail(kErrBusOff);
    held.Recover(kErrBusOff);
    EXPECT_EQ(held.Failure(), 0u);
}

}  // namespace
}  // namespace candriver
