// The communication test: where a cycle writes, what it counts, how link
// errors stop it, Start, closing, and that cycles never overlap. The cycles
// run through an exchange queue against the receiver model on the driver's
// simulated bus, with the random values scripted and the waits skipped.
#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "dialogs/commstest.h"
#include "link/exchangequeue.h"
#include "platform/candriver/driver.h"
#include "platform/win32/devices.h"
#include "sim/receiver.h"

namespace {

using commstest::DrawTestRun;
using commstest::TTestRun;

struct Box {
    std::string text;
    std::string caption;
    UINT flags = 0;
};

// Values handed out in order (0 once they run out); onDraw sees the number
// of each draw, counting from 1, before its value is returned.
struct ScriptedRandom {
    std::deque<int> values;
    std::function<void(int draw)> onDraw;
    int draws = 0;

    int Next() {
        ++draws;
        if (onDraw) onDraw(draws);
        if (values.empty()) return 0;
        const int value = values.front();
        values.pop_front();
        return value;
    }
};

TEST(CommsTestRun, OffsetAndCount) {
    struct Case {
        std::vector<int> values;
        int offset;
        int count;
        int draws;
    };
    const Case cases[] = {
        {{25}, 25, 1, 1},         // the last byte: no second value is drawn
        {{51, 7}, 25, 1, 1},      // 51 mod 26
        {{24, 32767}, 24, 1, 2},  // only one byte is left before the last
        {{0, 0}, 0, 1, 2},       {{0, 24}, 0, 25, 2},   {{26, 49}, 0, 25, 2},  // 49 mod 25 = 24
        {{0, 25}, 0, 1, 2},      {{10, 14}, 10, 15, 2},                        // reaches byte 24
        {{10, 15}, 10, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.values));
        ScriptedRandom random{{c.values.begin(), c.values.end()}, nullptr};
        const TTestRun run = DrawTestRun([&] { return random.Next(); });
        EXPECT_EQ(run.offset, c.offset);
        EXPECT_EQ(run.count, c.count);
        EXPECT_EQ(random.draws, c.draws);
    }
}

TEST(CommsTestRun, ManyDrawsStayInsideThePage) {
    commstest::TRandom random(12345);
    std::vector<int> counts(27, 0);
    std::vector<bool> offsets(26, false);
    for (int i = 0; i < 200000; ++i) {
        const TTestRun run = DrawTestRun([&] {
            const int value = random.Next();
            EXPECT_GE(value, 0);
            EXPECT_LE(value, 32767);
            return value;
        });
        ASSERT_GE(run.offset, 0);
        ASSERT_LE(run.offset, 25);
        ASSERT_GE(run.count, 1);
        if (run.offset == 25)
            ASSERT_EQ(run.count, 1);
        else
            ASSERT_LE(run.offset + run.count, 25) << run.offset << "+" << run.count;
        offsets[static_cast<std::size_t>(run.offset)] = true;
        if (run.offset == 0) ++counts[static_cast<std::size_t>(run.count)];
    }
    for (int offset = 0; offset < 26; ++offset) EXPECT_TRUE(offsets[static_cast<std::size_t>(offset)]) << offset;
    for (int count = 1; count <= 25; ++count) EXPECT_GT(counts[static_cast<std::size_t>(count)], 0) << count;
}

class CommsTestDlgTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::testing::Reset();
        win32::testing::SetSleepHook([](DWORD) {});
        Application->SetMessageBoxResponder([this](const std::string& text, const std::string& caption, UINT flags) {
            boxes.push_back({text, caption, flags});
            return IDOK;
        });
    }

    void TearDown() override {
        delete dlg;
        dlg = nullptr;
        queue.reset();  // before the link it may still use
        Close();
        win32::testing::Reset();
        Application->SetMessageBoxResponder(nullptr);
    }

    // The dialog, its link and the bus gone, as after the window closes it.
    void Close() {
        delete dlg;
        dlg = nullptr;
        link.reset();
        candriver::UninstallDriver();
    }

    // The model with these options on the simulated bus, a link to it and the
    // dialog; a table's row starts here afresh, whatever the row before left.
    void Open(const std::string& options = "") {
        Close();
        random = ScriptedRandom{};
        boxes.clear();
        candriver::DriverSettings settings;
        settings.bus = options.empty() ? "sim" : "sim:" + options;
        settings.receiveTimeout = std::chrono::milliseconds(200);
        candriver::InstallDriver(settings);
        link = std::make_unique<TQ5CanComms>();
        link->SetBase(0x4E4);
        dlg = new TCommTestDlg(nullptr);
        dlg->SetComms(link.get());
        dlg->SetExchangeQueue(queue.get());
        dlg->NextRandom = [this] { return random.Next(); };
    }

    // Runs the event loop until done() holds or the time is up.
    static bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        QTimer wake;  // the loop looks at the deadline even if nothing happens
        wake.start(1000);
        while (!done() && std::chrono::steady_clock::now() < deadline) Application->HandleMessage();
        return done();
    }
    // One tick, and the cycle it starts run to its end (its box answered).
    void Tick() {
        dlg->Timer1Timer(dlg->Timer1);
        ASSERT_TRUE(RunUntil([this] { return !dlg->CycleRunning(); }));
    }

    static void WithModel(const std::function<void(sim::Receiver&)>& fn) {
        ASSERT_TRUE(candriver::WithSimulatedReceiver(fn));
    }
    static std::vector<std::uint8_t> TestPage() {
        std::vector<std::uint8_t> bytes;
        WithModel([&](sim::Receiver& r) { bytes = r.Page(sim::kPageTest); });
        return bytes;
    }

    // One cycle writing value at offset (count 1).
    void Cycle(int offset, int value) {
        random.values = {offset, 0, value};
        if (offset == 25) random.values = {offset, value};  // no count is drawn there
        Tick();
    }

    bool Stopped() const { return !dlg->Timer1->Enabled() && dlg->StartBtn->Enabled() && !dlg->StopBtn->Enabled(); }

    int reports = 0;  // what the queue had to report: the dialog handles its own failures
    // The main window stands in here: the exchange thread posts it a message
    // at each end, and it hands the end to the queue on its own thread.
    struct NoticeWindow : TForm {
        NoticeWindow() : TForm(nullptr) {}
        void Dispatch(TMessage& message) override {
            if (message.Msg == kEnded && exchanges) {
                exchanges->ExchangeEnded();
                return;
            }
            TForm::Dispatch(message);
        }
        static constexpr UINT kEnded = WM_APP + 6;
        TExchangeQueue* exchanges = nullptr;
    };
    std::unique_ptr<NoticeWindow> window = std::make_unique<NoticeWindow>();
    std::unique_ptr<TExchangeQueue> queue = [this] {
        auto made = std::make_unique<TExchangeQueue>(
            [handle = window->Handle()] { PostMessageA(handle, NoticeWindow::kEnded, 0, 0); },
            [this](std::exception_ptr) { ++reports; });
        window->exchanges = made.get();
        return made;
    }();
    std::unique_ptr<TQ5CanComms> link;
    TCommTestDlg* dlg = nullptr;
    ScriptedRandom random;
    std::vector<Box> boxes;
};

TEST_F(CommsTestDlgTest, CleanCyclesWriteThePatternAndCountOnlyCycles) {
    Open();
    dlg->StartBtnClick(dlg->StartBtn);
    random.values = {3, 4, 0x11, 0x22, 0x33, 0x44, 0x55};  // offset 3, 5 bytes
    Tick();
    std::vector<std::uint8_t> expected(26, 0);
    for (int i = 0; i < 5; ++i) expected[static_cast<std::size_t>(3 + i)] = static_cast<std::uint8_t>(0x11 * (i + 1));
    EXPECT_EQ(TestPage(), expected);
    Cycle(25, 0x1FF);  // a value mod 256
    expected[25] = 0xFF;
    EXPECT_EQ(TestPage(), expected);
    EXPECT_EQ(dlg->ErrorCount, 0);
    EXPECT_EQ(dlg->CycleCount, 2);
    EXPECT_EQ(dlg->Label1->Caption(), "Cycles: 2  Read/Write errors: 0");
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(dlg->Timer1->Enabled());
}

// A byte that does not take the pattern, or one outside the run that changes
// between the two reads, is a difference; each cycle counts once.
TEST_F(CommsTestDlgTest, DifferencesAreCountedOncePerCycle) {
    struct Case {
        const char* name;
        int stuckByte;   // -1: none
        int changeByte;  // changed in the model after the first read; -1: none
        int errors;
    };
    const Case cases[] = {
        {"stuck byte inside the run", 10, -1, 1},
        {"stuck byte outside the run", 20, -1, 0},
        {"change before the run", -1, 0, 1},
        {"change after the run", -1, 25, 1},
        {"nothing", -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(c.stuckByte >= 0 ? "fault=stuck-byte:" + std::to_string(c.stuckByte) : "");
        dlg->StartBtnClick(dlg->StartBtn);
        random.onDraw = [&](int draw) {
            if (draw != 3 || c.changeByte < 0) return;  // the first pattern byte: after the first read
            WithModel([&](sim::Receiver& r) {
                auto page = r.Page(sim::kPageTest);
                page[static_cast<std::size_t>(c.changeByte)] ^= 0x5A;
                r.SetPage(sim::kPageTest, page);
            });
        };
        random.values = {8, 4, 1, 2, 3, 4, 5};  // bytes 8 to 12
        Tick();
        EXPECT_EQ(dlg->ErrorCount, c.errors);
        EXPECT_EQ(dlg->Label1->Caption(), "Cycles: 1  Read/Write errors: " + std::to_string(c.errors));
        EXPECT_TRUE(boxes.empty());
    }
}

TEST_F(CommsTestDlgTest, ErrorsAddUpAndACleanCycleKeepsTheCount) {
    Open("fault=stuck-byte:5");
    dlg->StartBtnClick(dlg->StartBtn);
    Cycle(5, 1);
    Cycle(5, 2);
    EXPECT_EQ(dlg->Label1->Caption(), "Cycles: 2  Read/Write errors: 2");
    Cycle(6, 3);
    EXPECT_EQ(dlg->ErrorCount, 2);
    EXPECT_EQ(dlg->Label1->Caption(), "Cycles: 3  Read/Write errors: 2");
}

TEST_F(CommsTestDlgTest, LinkErrorsStopTheTestWithTheirMessage) {
    struct Case {
        const char* options;
        const char* prefix;
    };
    const Case cases[] = {
        // A time-out names the step that waited.
        {"fault=silent", "CAN Error: Timeout\n(ReadBuffer() - reading response header)"},
        {"fault=nak:10:forever", "Comms Error : "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Open(c.options);
        // What the link itself says for the same failure.
        std::string expected;
        try {
            std::uint8_t page[26];
            link->ReadBuffer(page, 26, 7, 0);
        } catch (const vcl::Exception& e) {
            expected = e.Message();
        }
        ASSERT_EQ(expected.rfind(c.prefix, 0), 0u) << expected;

        dlg->StartBtnClick(dlg->StartBtn);
        dlg->CycleCount = 9;
        dlg->ErrorCount = 4;
        dlg->Label1->SetCaption("Cycles: 9  Read/Write errors: 4");
        Cycle(0, 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, expected);
        EXPECT_EQ(boxes[0].caption, "Comms Test");
        EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OK));
        EXPECT_TRUE(Stopped());
        EXPECT_EQ(dlg->ErrorCount, 4);
        EXPECT_EQ(dlg->CycleCount, 9);
        EXPECT_EQ(dlg->Label1->Caption(), "Cycles: 9  Read/Write errors: 4");
    }
}

TEST_F(CommsTestDlgTest, OtherFailuresSayUnknownError) {
    Open();
    dlg->StartBtnClick(dlg->StartBtn);
    random.onDraw = [](int draw) {
        if (draw == 3) throw std::runtime_error("out of values");
    };
    Cycle(0, 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unknown error");
    EXPECT_EQ(boxes[0].caption, "Comms Test");
    EXPECT_TRUE(Stopped());
}

TEST_F(CommsTestDlgTest, StartResetsTheCountAndStopStops) {
    Open();
    EXPECT_TRUE(Stopped());
    EXPECT_EQ(dlg->Label1->Caption(), "Cycles: 0  Read/Write errors: 0");
    dlg->CycleCount = 12;
    dlg->ErrorCount = 7;
    dlg->Label1->SetCaption("Cycles: 12  Read/Write errors: 7");
    dlg->StopBtnClick(dlg->StopBtn);
    EXPECT_EQ(dlg->Label1->Caption(), "Cycles: 12  Read/Write errors: 7");  // kept while stopped

    dlg->StartBtnClick(dlg->StartBtn);
    EXPECT_EQ(dlg->CycleCount, 0);
    EXPECT_EQ(dlg->ErrorCount, 0);
    EXPECT_EQ(dlg->Label1->Caption(), "Cycles: 0  Read/Write errors: 0");
    EXPECT_TRUE(dlg->Timer1->Enabled());
    EXPECT_FALSE(dlg->StartBtn->Enabled());
    EXPECT_TRUE(dlg->StopBtn->Enabled());
    EXPECT_EQ(dlg->Timer1->Interval(), 100u);

    dlg->StopBtnClick(dlg->StopBtn);
    EXPECT_TRUE(Stopped());
}

TEST_F(CommsTestDlgTest, ClosingTheDialogStopsTheTimer) {
    Open();
    dlg->Show();
    dlg->StartBtnClick(dlg->StartBtn);
    dlg->Close();
    EXPECT_TRUE(Stopped());
    EXPECT_FALSE(dlg->Visible());
}

// A tick while a cycle is still running on the exchange thread does not
// start a second cycle.
TEST_F(CommsTestDlgTest, CyclesNeverOverlap) {
    Open();
    dlg->StartBtnClick(dlg->StartBtn);
    std::atomic<int> writes = 0;
    WithModel([&](sim::Receiver& r) {
        r.SetLogger([&](const std::string& line) { writes += line.rfind("write page 7", 0) == 0; });
    });
    // The cycle's first draw waits until the test lets it go.
    std::mutex mutex;
    std::condition_variable changed;
    bool drawing = false, go = false;
    random.onDraw = [&](int draw) {
        if (draw != 1) return;
        std::unique_lock lock(mutex);
        drawing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return go; });
    };
    random.values = {2, 0, 9};
    dlg->Timer1Timer(dlg->Timer1);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return drawing; });
    }
    dlg->Timer1Timer(dlg->Timer1);  // while the first runs
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    changed.notify_all();
    ASSERT_TRUE(RunUntil([this] { return !dlg->CycleRunning(); }));
    EXPECT_EQ(random.draws, 3);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(TestPage()[2], 9);
    EXPECT_EQ(dlg->CycleCount, 1);

    random.onDraw = nullptr;
    Cycle(3, 4);  // and the next tick runs again
    EXPECT_EQ(writes, 2);
}

// The window closes or changes its bus while a cycle runs: the cycle is
// given up, the test stops without a box, and a new Start runs cycles again.
TEST_F(CommsTestDlgTest, ACycleGivenUpStopsTheTestWithoutABox) {
    Open();
    dlg->StartBtnClick(dlg->StartBtn);
    // The cycle's first draw waits until the window has asked it to give up.
    std::mutex mutex;
    std::condition_variable changed;
    bool drawing = false, go = false;
    random.onDraw = [&](int draw) {
        if (draw != 1) return;
        std::unique_lock lock(mutex);
        drawing = true;
        changed.notify_all();
        changed.wait(lock, [&] { return go; });
    };
    random.values = {2, 0, 9};
    dlg->Timer1Timer(dlg->Timer1);
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return drawing; });
    }
    queue->Cancel();
    {
        std::lock_guard lock(mutex);
        go = true;
    }
    changed.notify_all();
    ASSERT_TRUE(RunUntil([this] { return !dlg->CycleRunning(); }));
    EXPECT_TRUE(Stopped());
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(reports, 0);
    EXPECT_EQ(dlg->CycleCount, 0);
    EXPECT_EQ(TestPage()[2], 0) << "given up before its write";

    random.onDraw = nullptr;
    dlg->StartBtnClick(dlg->StartBtn);
    Cycle(3, 4);
    EXPECT_EQ(dlg->CycleCount, 1);
    EXPECT_EQ(TestPage()[3], 4);
}

// Ticks from the event loop run cycles one after the other until Stop.
TEST_F(CommsTestDlgTest, TimerRunsCyclesUntilStopped) {
    Open("fault=stuck-byte:0");
    // Every cycle writes byte 0: 0x80 in odd cycles, which the stuck byte
    // refuses, and 0 in even ones.
    std::atomic<int> draws = 0;
    std::atomic<int> cycles = 0;
    dlg->NextRandom = [&] {
        const int step = draws++ % 3;
        if (step == 0) ++cycles;
        return step == 2 && cycles % 2 == 1 ? 0x80 : 0;
    };
    dlg->Show();
    dlg->StartBtnClick(dlg->StartBtn);
    QTimer wake;  // the loop looks at the deadline even if no tick comes
    wake.start(1000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dlg->CycleCount < 4 && std::chrono::steady_clock::now() < deadline) Application->HandleMessage();
    dlg->StopBtnClick(dlg->StopBtn);
    ASSERT_TRUE(RunUntil([this] { return !dlg->CycleRunning(); }));
    ASSERT_GE(dlg->CycleCount, 4);
    // The cycles counted are the first ones; one that ended after Stop is not.
    EXPECT_EQ(dlg->ErrorCount, (dlg->CycleCount + 1) / 2);
    EXPECT_GE(cycles, dlg->CycleCount);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
