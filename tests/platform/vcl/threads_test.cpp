// TThread without any window: start, terminate request, wait, self-deletion.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "platform/vcl/threads.h"

namespace {

// Created suspended, it loops until asked to terminate and then returns 7. The optional promise
// reports its destruction to a test that may no longer touch the object.
class Looper : public vcl::TThread {
public:
    explicit Looper(std::promise<void>* destroyed = nullptr) : TThread(true), destroyed_(destroyed) {}
    ~Looper() override {
        if (destroyed_) destroyed_->set_value();
    }
    std::atomic<bool> running{false};

protected:
    void Execute() override {
        running = true;
        while (!Terminated()) {
            std::unique_lock lock(mutex_);
            // Nothing signals wake_, so this is a pause of about 5 ms between looks at
            // Terminated().
            wake_.wait_for(lock, std::chrono::milliseconds(5));
        }
        SetReturnValue(7);
    }

private:
    std::promise<void>* destroyed_;
    std::mutex mutex_;
    std::condition_variable wake_;
};

TEST(Thread, SuspendedUntilStartedThenEndsOnTerminate) {
    Looper thread;
    EXPECT_TRUE(thread.Suspended());
    thread.Start();
    // The request may arrive before Execute() has made its first check. The loop then runs zero
    // times, but the return value is set after it, so WaitFor() still gives 7.
    thread.Terminate();
    EXPECT_EQ(thread.WaitFor(), 7);
    EXPECT_TRUE(thread.Finished());
    EXPECT_TRUE(thread.Terminated());
}

TEST(Thread, FreeOnTerminateDeletesItselfWhenExecuteReturns) {
    std::promise<void> destroyed;
    // Taken before the start, while the promise is still untouched by the thread.
    auto gone = destroyed.get_future();
    auto* thread = new Looper(&destroyed);
    thread->SetFreeOnTerminate(true);
    thread->Start();
    thread->Terminate();  // last touch: the thread may be gone any time now
    EXPECT_EQ(gone.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

class Failing : public vcl::TThread {
public:
    Failing() : TThread(true) {}

protected:
    void Execute() override { throw std::runtime_error("stage error"); }
};

TEST(Thread, AnExceptionEscapingExecuteIsKept) {
    Failing thread;
    thread.Start();
    // The stored exception may be read only after the thread has ended.
    thread.WaitFor();
    ASSERT_TRUE(thread.FatalException());
    EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
}

}  // namespace
