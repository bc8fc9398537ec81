// Window messages across threads: a send from a worker waits for the GUI
// thread and returns the handler's result; a post returns at once.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "tests/platform/vcl/vcl_test_util.h"

using vcltest::PumpUntil;

namespace {

constexpr UINT WM_TEST_ADD = WM_APP + 2;
constexpr UINT WM_TEST_POST = WM_APP + 3;
constexpr UINT WM_TEST_NEST = WM_APP + 4;

class Adder : public TForm {
public:
    using TForm::TForm;
    void Dispatch(TMessage& m) override {
        switch (m.Msg) {
        case WM_TEST_ADD:
            handlerThread = std::this_thread::get_id();
            m.Result = static_cast<LRESULT>(m.WParam) + m.LParam;
            return;
        case WM_TEST_POST: posted += static_cast<int>(m.WParam); return;
        case WM_TEST_NEST:
            // An event loop of the handler's own, as a modal form runs.
            postedInsideNest = PumpUntil([this] { return posted != 0; }, 5);
            nested = true;
            return;
        default: TForm::Dispatch(m);
        }
    }
    std::thread::id handlerThread;
    int posted = 0;
    bool nested = false;
    bool postedInsideNest = false;
};

TEST(Messages, SendFromAWorkerRunsOnTheGuiThreadAndReturnsTheResult) {
    std::unique_ptr<Adder> window(new Adder(nullptr));
    const HWND handle = window->Handle();
    std::atomic<LRESULT> result{0};
    std::atomic<bool> done{false};
    std::thread worker([&] {
        result = SendMessageA(handle, WM_TEST_ADD, 20, 22);
        done = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(result.load(), 42);
    EXPECT_EQ(window->handlerThread, std::this_thread::get_id());
}

TEST(Messages, SendOnTheGuiThreadIsADirectCall) {
    std::unique_ptr<Adder> window(new Adder(nullptr));
    EXPECT_EQ(SendMessageA(window->Handle(), WM_TEST_ADD, 1, 2), 3);
}

TEST(Messages, PostReturnsAtOnceAndTheHandlerRunsFromTheEventLoop) {
    std::unique_ptr<Adder> window(new Adder(nullptr));
    const HWND handle = window->Handle();
    std::thread worker([handle] {
        for (int i = 0; i < 3; ++i) PostMessageA(handle, WM_TEST_POST, 1, 0);
    });
    worker.join();
    EXPECT_EQ(window->posted, 0);
    EXPECT_TRUE(PumpUntil([&] { return window->posted == 3; }));
}

// Both wait when the GUI thread comes to them: the first one's handler runs
// a loop of its own, which must deliver the second.
TEST(Messages, APostQueuedBehindOneWhoseHandlerRunsALoopArrivesInThatLoop) {
    std::unique_ptr<Adder> window(new Adder(nullptr));
    const HWND handle = window->Handle();
    std::thread worker([handle] {
        PostMessageA(handle, WM_TEST_NEST, 0, 0);
        PostMessageA(handle, WM_TEST_POST, 1, 0);
    });
    worker.join();
    EXPECT_TRUE(PumpUntil([&] { return window->nested; }));
    EXPECT_TRUE(window->postedInsideNest) << "the second post waited for the first handler to return";
    EXPECT_EQ(window->posted, 1);
}

// A worker that sends while the GUI thread is blocked waiting for it.
class SendingThread : public TThread {
public:
    explicit SendingThread(HWND target) : TThread(true), target_(target) {}
    ~SendingThread() override { WaitFor(); }
    LRESULT result = 0;

protected:
    void Execute() override { result = SendMessageA(target_, WM_TEST_ADD, 40, 2); }

private:
    HWND target_;
};

TEST(Messages, WaitForOnTheGuiThreadServesSendsOfTheThreadItWaitsFor) {
    std::unique_ptr<Adder> window(new Adder(nullptr));
    SendingThread thread(window->Handle());
    thread.Start();
    thread.WaitFor();  // no event loop runs here
    EXPECT_EQ(thread.result, 42);
}

TEST(Messages, AGoneWindowTakesNoMessagesAndASendToItDoesNotBlock) {
    auto* window = new Adder(nullptr);
    const HWND handle = window->Handle();
    EXPECT_TRUE(IsWindow(handle));
    delete window;
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_FALSE(PostMessageA(handle, WM_TEST_POST, 1, 0));
    LRESULT result = -1;
    std::thread worker([&] { result = SendMessageA(handle, WM_TEST_ADD, 1, 1); });
    worker.join();
    EXPECT_EQ(result, 0);
}

TEST(Messages, PostedMessageToAWindowDestroyedBeforeDeliveryIsDropped) {
    auto* window = new Adder(nullptr);
    const HWND handle = window->Handle();
    ASSERT_TRUE(PostTextMessage(handle, WM_TEST_POST, 5, "never read"));
    delete window;
    std::unique_ptr<Adder> next(new Adder(nullptr));
    EXPECT_NE(next->Handle(), handle);  // handles are never reused
    ASSERT_TRUE(PostMessageA(next->Handle(), WM_TEST_POST, 1, 0));
    EXPECT_TRUE(PumpUntil([&] { return next->posted != 0; }));
    EXPECT_EQ(next->posted, 1);
}

}  // namespace
