// The exchange thread: work off the caller's thread, its end handed back
// through the caller's own Collect, one exchange at a time, and a cancel
// request that ends a search or a wait early.
#include "link/exchangethread.h"

#include "tests/link/fakedevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The notices of the thread, as the window's message queue would take them.
struct Notices {
    std::mutex mutex;
    std::condition_variable arrived;
    int count = 0;

    void Notify() {
        {
            std::lock_guard lock(mutex);
            ++count;
        }
        arrived.notify_all();
    }
    // Waits for the n-th notice; false after the time-out.
    bool WaitFor(int n, std::chrono::milliseconds limit = 10s) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, limit, [&] { return count >= n; });
    }
};

class ExchangeThreadTest : public ::testing::Test {
protected:
    void SetUp() override { win32::testing::Reset(); }
    void TearDown() override {
        thread.reset();
        win32::testing::Reset();
    }

    Notices notices;
    std::unique_ptr<TExchangeThread> thread = std::make_unique<TExchangeThread>([this] { notices.Notify(); });
};

TEST_F(ExchangeThreadTest, WorkRunsElsewhereAndItsEndComesBackThroughCollect) {
    std::thread::id workedOn;
    std::thread::id doneOn;
    bool clean = false;
    ASSERT_TRUE(thread->Run([&] { workedOn = std::this_thread::get_id(); },
                            [&](std::exception_ptr error) {
                                doneOn = std::this_thread::get_id();
                                clean = !error;
                            }));
    ASSERT_TRUE(notices.WaitFor(1));
    EXPECT_TRUE(thread->Busy()) << "busy until the owner has taken the end";
    EXPECT_EQ(doneOn, std::thread::id()) << "done waits for Collect";
    thread->Collect();
    EXPECT_FALSE(thread->Busy());
    EXPECT_NE(workedOn, std::this_thread::get_id());
    EXPECT_EQ(doneOn, std::this_thread::get_id());
    EXPECT_TRUE(clean);
}

TEST_F(ExchangeThreadTest, OneAtATimeAndWhatTheWorkThrowsReachesDone) {
    std::string message;
    ASSERT_TRUE(thread->Run([] { throw ETQ5Comms(10, "step"); },
                            [&](std::exception_ptr error) {
                                try {
                                    std::rethrow_exception(error);
                                } catch (const ETQ5Comms& e) {
                                    message = e.Message();
                                }
                            }));
    EXPECT_FALSE(thread->Run([] { ADD_FAILURE() << "ran beside the other"; }, nullptr));
    ASSERT_TRUE(notices.WaitFor(1));
    EXPECT_FALSE(thread->Run([] { ADD_FAILURE() << "ran before the end was collected"; }, nullptr));
    thread->Collect();
    EXPECT_EQ(message, "Comms Error : Bad Page (step)");
    EXPECT_TRUE(thread->Run([] {}, nullptr)) << "free again";
}

// An interface where nothing answers and every receive takes 200 ms: a
// listen of twenty seconds ends with the receive in progress.
TEST_F(ExchangeThreadTest, CancelEndsAListenAfterTheReceiveInProgress) {
    auto driver = std::make_shared<linktest::FakeDriver>();
    driver->script->responder = [](linktest::Script&, DWORD) {
        std::this_thread::sleep_for(200ms);
        return linktest::ErrorReply(CAN_ERR_TIMEOUT);
    };
    win32::RegisterDevice("Lnk470", driver);
    tq5::SequenceNumber sequence;
    TQ5CanComms link(sequence);
    std::exception_ptr error;
    ASSERT_TRUE(thread->Run([&] { link.ListenAny({0xE4, 0x1E4}, 20s); }, [&](std::exception_ptr e) { error = e; }));
    std::this_thread::sleep_for(300ms);
    thread->Cancel();
    ASSERT_TRUE(notices.WaitFor(1));
    thread->Collect();
    ASSERT_TRUE(error) << "the listen ran its whole time";
    EXPECT_THROW(std::rethrow_exception(error), ETQ5Cancelled);
    std::lock_guard lock(driver->script->mutex);
    EXPECT_LT(driver->script->receiveIds.size(), 20u) << "the listen went on after the cancel";
}

TEST_F(ExchangeThreadTest, CancelEndsAProtocolWaitAtOnce) {
    std::exception_ptr error;
    // Ten minutes: only the cancel ends it within the notice's wait.
    ASSERT_TRUE(thread->Run([] { TQ5::Pause(600000); }, [&](std::exception_ptr e) { error = e; }));
    std::this_thread::sleep_for(50ms);
    thread->Cancel();
    ASSERT_TRUE(notices.WaitFor(1));
    thread->Collect();
    EXPECT_THROW(std::rethrow_exception(error), ETQ5Cancelled);

    // The next exchange starts without the old request.
    bool clean = false;
    ASSERT_TRUE(thread->Run([] { TQ5::Pause(1); }, [&](std::exception_ptr e) { clean = !e; }));
    ASSERT_TRUE(notices.WaitFor(2));
    thread->Collect();
    EXPECT_TRUE(clean);
}

TEST_F(ExchangeThreadTest, TheEndOfTheThreadStopsTheWorkAndRunsNoDone) {
    bool done = false;
    // Ten minutes: a worker that ignored the end would hold the test until it is killed.
    ASSERT_TRUE(thread->Run([] { TQ5::Pause(600000); }, [&](std::exception_ptr) { done = true; }));
    std::this_thread::sleep_for(50ms);
    thread.reset();
    EXPECT_FALSE(done);
}

// Outside the thread, the protocol's waits are plain sleeps, as the test's hook sees them.
TEST(ProtocolWait, WithoutACancelScopeIsASleep) {
    win32::testing::Reset();
    std::vector<DWORD> waits;
    win32::testing::SetSleepHook([&](DWORD ms) { waits.push_back(ms); });
    TQ5::Pause(500);
    TQ5::CheckCancelled();
    EXPECT_EQ(waits, std::vector<DWORD>{500});
    win32::testing::Reset();
}

}  // namespace
