// The calibration run on its thread against the receiver model, seen through
// the four messages it sends to a window that records them.
#include <gtest/gtest.h>

#include <QtCore/QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "calibration/calibratethread.h"
#include "protocol/tq5blocks.h"
#include "platform/candriver/driver.h"
#include "platform/vcl/vcl.h"
#include "platform/win32/devices.h"
#include "sim/receiver.h"
#include "tests/support/virtualbus.h"
#include "tests/app/mainform_fixture.h"

namespace {

// The bus string is passed on whole, so callers include the "sim:" part themselves. The timeout is
// the same 200 ms that Install uses.
candriver::DriverSettings SimSettings(const std::string& bus) {
    candriver::DriverSettings settings;
    settings.bus = bus;
    settings.receiveTimeout = std::chrono::milliseconds(200);
    return settings;
}

using Events = std::vector<std::string>;

// Opens the expected events of every run that gets its turn. A run cancelled before its turn
// leaves only its finished line.
const std::string kLedQuestion = "ask: Is the Beacon Receiver LED on?";

// Stands in for the main window: every message becomes one line of events;
// questions are answered from a queue (Yes when it is empty).
class RecordingWindow : public TForm {
public:
    RecordingWindow() : TForm(nullptr) {}

    // The texts built here are what the tests compare literally, so changing a prefix such as
    // "status: " also breaks Collapsed, which searches for it. A prompt message with a zero WParam
    // is the request to hide the prompt and carries no text.
    void Dispatch(TMessage& m) override {
        switch (m.Msg) {
        case WM_CAL_STATUS: Record("status: " + MessageText(m)); break;
        case WM_CAL_PROMPT: Record(m.WParam ? "prompt: " + MessageText(m) : "hide"); break;
        case WM_CAL_QUESTION: {
            // WParam is the address of a string that belongs to the sender. It is read during the
            // dispatch and only a copy is kept.
            Record("ask: " + *reinterpret_cast<const std::string*>(m.WParam));
            flags.push_back(static_cast<UINT>(m.LParam));
            // The answer travels back in Result. Answers are used in the order of the questions:
            // with {IDYES, IDNO} the first question gets Yes, the second No, and a third gets Yes
            // again from the empty queue.
            m.Result = answers.empty() ? IDYES : answers.front();
            if (!answers.empty()) answers.pop_front();
            break;
        }
        case WM_CAL_FINISHED:
            Record("finished " + std::to_string(m.WParam));
            // Counts the messages whatever their code, so aborted runs count too. An onEvent hook
            // that sees "finished" still finds the old count, because Record comes first.
            ++finished;
            break;
        default: TForm::Dispatch(m);
        }
    }

    // The event is stored before the hook runs, so a hook finds it at the end of events. The hook
    // runs inside Dispatch and may cancel or start runs.
    void Record(const std::string& event) {
        events.push_back(event);
        if (onEvent) onEvent(event);
    }

    Events events;
    // One entry for each question, in step with the "ask: " events: index 0 is the LED question,
    // index 1 the question or warning that follows it.
    std::vector<UINT> flags;
    std::deque<int> answers;
    int finished = 0;
    std::function<void(const std::string&)> onEvent;
};

class CalibrateThreadTest : public ::testing::Test {
protected:
    // Tests that need other pauses set their own hook after this one, which ignores the length
    // asked for.
    void SetUp() override {
        win32::testing::Reset();
        // The pause between polls: short, so that long scripts stay quick.
        win32::testing::SetSleepHook([](DWORD) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    }
    // The order matters: the runs were given a raw pointer to the link and the window's handle, so
    // they go first. The driver is removed once the link that uses it is gone.
    void TearDown() override {
        runs.clear();
        link.reset();
        window.reset();
        candriver::UninstallDriver();
        win32::testing::Reset();
    }

    // Puts the simulated receiver behind the driver, routes its log into modelLog, and only then
    // connects, so the log already covers the link's first traffic. Tests set answers and onEvent
    // after this call, because Connect makes a new window.
    void Install(const std::string& options) {
        candriver::DriverSettings settings;
        settings.bus = "sim:" + options;
        settings.receiveTimeout = std::chrono::milliseconds(200);
        candriver::InstallDriver(settings);
        // The logger holds its own reference to the log, so it stays valid however long the model
        // keeps the logger.
        auto log = modelLog;
        ASSERT_TRUE(candriver::WithSimulatedReceiver([log](sim::Receiver& r) {
            r.SetLogger([log](const std::string& line) {
                std::lock_guard lock(log->mutex);
                log->lines.push_back(line);
            });
        }));
        Connect();
    }
    // Separate from Install for the tests that register a device of their own; they call it after
    // registering.
    void Connect() {
        link = std::make_unique<TQ5CanComms>();
        link->SetBase(0x4E4);
        window = std::make_unique<RecordingWindow>();
    }

    // The fixture keeps the run, and the pointer returned is good until runs is cleared. The
    // vector holds pointers, so a hook may start more runs without moving the earlier ones.
    CalibrateThread* Start() {
        runs.push_back(std::make_unique<CalibrateThread>(false, calibration, link.get(), window->Handle()));
        return runs.back().get();
    }

    // Runs the event loop until count runs have finished, or 20 s have passed.
    bool RunUntilFinished(int count = 1) {
        // The limit turns a run that never finishes into a failed assertion instead of a hanging
        // test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        QTimer wake;  // so that the loop looks at the deadline even when nothing happens
        wake.start(100);
        while (window->finished < count && std::chrono::steady_clock::now() < deadline) Application->HandleMessage();
        // Judged by the count and not by the clock, so a run that finishes just as the time runs
        // out still passes.
        return window->finished >= count;
    }

    // The model's lines that start with prefix, in order.
    std::vector<std::string> ModelLines(const std::string& prefix) {
        // The model can log from a run's thread while the test reads, hence the lock and the
        // returned copies.
        std::lock_guard lock(modelLog->mutex);
        std::vector<std::string> lines;
        for (const auto& line : modelLog->lines)
            if (line.rfind(prefix, 0) == 0) lines.push_back(line);
        return lines;
    }

    // The events with consecutive equal status lines shown once.
    Events Collapsed() const {
        // A run sends a status at each poll, and how many polls fall in a stage is often beside
        // the point. Only adjacent status lines are merged: two "finished 1" in a row both stay,
        // and a status that returns after another event is shown again.
        Events out;
        for (const auto& e : window->events)
            if (out.empty() || e != out.back() || e.rfind("status: ", 0) != 0) out.push_back(e);
        return out;
    }

    // Shared with the logger given to the model, which may still write to it while the fixture
    // reads.
    std::shared_ptr<apptest::ModelLog> modelLog = std::make_shared<apptest::ModelLog>();
    std::unique_ptr<TQ5CanComms> link;
    std::unique_ptr<RecordingWindow> window;
    CalibrationRuns calibration;  // outlives the runs
    // Declared last and so destroyed first, the same order that TearDown follows.
    std::vector<std::unique_ptr<CalibrateThread>> runs;
};

TEST_F(CalibrateThreadTest, NoToTheLedQuestionSwitchesTheLedOnAndOffAndNeverWritesTheCommandWord) {
    // The script is never played: the run ends at the question, before it starts the sequence.
    Install("cal-script=1:2/8");
    window->answers = {IDNO};
    Start();
    ASSERT_TRUE(RunUntilFinished());
    EXPECT_EQ(window->events, (Events{kLedQuestion, "status: Calibration aborted", "finished 1"}));
    EXPECT_EQ(window->flags, (std::vector<UINT>{MB_YESNO}));
    EXPECT_EQ(ModelLines("LED"), (std::vector<std::string>{"LED on", "LED off"}));
    EXPECT_EQ(ModelLines("calibration"), std::vector<std::string>{});
    // The command word is at page 3, offset 0. An empty list shows that not even a stop write went
    // out.
    EXPECT_EQ(ModelLines("write page 3 @0"), std::vector<std::string>{});
}

TEST_F(CalibrateThreadTest, ACompletedRunShowsEveryStageAndStopsTheSequence) {
    Install("cal-polls=1,cal-prompt-polls=1");
    Start();
    ASSERT_TRUE(RunUntilFinished());
    // One poll per stage: the prompt follows at the third poll, and hides three polls later.
    EXPECT_EQ(Collapsed(),
              (Events{kLedQuestion, "status: Calibration not started", "status: Output test",
                      "status: Waiting for beacon signal to go off", "prompt: Please turn off beacon signal.",
                      "status: ADC test", "status: Waiting for beacon signal to go off", "status: Noise test", "hide",
                      "status: Waiting for calibrated beacon signal", "status: Signal test",
                      "status: Calibration completed OK", "finished 0"}));
    EXPECT_EQ(ModelLines("LED"), (std::vector<std::string>{"LED on", "LED off"}));
    // This prefix picks the started, stage and stopped lines together but leaves out others, such
    // as "calibration command 0".
    EXPECT_EQ(ModelLines("calibration st"),
              (std::vector<std::string>{"calibration started", "calibration stage 0", "calibration stage 1",
                                        "calibration stage 2", "calibration stage 3", "calibration stage 4",
                                        "calibration stage 5", "calibration stage 6", "calibration stage 7",
                                        "calibration stage 8", "calibration stopped by the tool"}));
}

// The model's default stages (120 polls, 100 ms apart) on a bus in time of its
// own: the whole run takes no real time to speak of, and the same steps.
TEST_F(CalibrateThreadTest, AWholeRunOnABusInTimeOfItsOwn) {
    // The link is built straight on this bus, without a driver, so the logger that Install would
    // set is set here by hand.
    tq5test::VirtualBus bus(sim::ParseReceiverOptions(""));
    auto log = modelLog;
    bus.receiver.SetLogger([log](const std::string& line) {
        std::lock_guard lock(log->mutex);
        log->lines.push_back(line);
    });
    const sim::TimePoint began = bus.now;
    tq5::SequenceNumber sequence;
    link = std::make_unique<TQ5CanComms>(bus.Port(), sequence);
    link->SetBase(0x4E4);
    window = std::make_unique<RecordingWindow>();
    Start();
    ASSERT_TRUE(RunUntilFinished());
    // The bus is local to this test and would be gone before TearDown cleared the runs.
    runs.clear();  // the run's thread has let go of the bus
    EXPECT_EQ(window->events.back(), "finished 0");
    EXPECT_NE(std::find(window->events.begin(), window->events.end(), "status: Calibration completed OK"),
              window->events.end());
    EXPECT_EQ(ModelLines("calibration stage 8").size(), 1u);
    EXPECT_EQ(ModelLines("calibration stopped by the tool").size(), 1u);
    // 120 polls at 100 ms make 12 s, the least that the bus's clock must have advanced.
    EXPECT_GE(bus.now - began, std::chrono::seconds(12)) << "the polls' pauses passed in the bus's time";
}

struct StageErrorCase {
    // Becomes the last part of the test's name, so it must be unique in the suite and made of
    // characters that GoogleTest accepts.
    const char* name;
    std::string options;
    int answer;
    // In the form Collapsed gives, from the LED question to the finished line.
    Events events;
    const char* modelLine;  // one the model must have logged
    bool pollsAfter;        // the run polls again after modelLine (the continue write)
};

class StageErrors : public CalibrateThreadTest, public ::testing::WithParamInterface<StageErrorCase> {};

TEST_P(StageErrors, AskWhetherToGoOn) {
    const StageErrorCase& c = GetParam();
    Install(c.options);
    // The first Yes is for the LED question; the case's answer is for the error question.
    window->answers = {IDYES, c.answer};
    Start();
    ASSERT_TRUE(RunUntilFinished());
    EXPECT_EQ(Collapsed(), c.events);
    // Must stop the test on failure, since the next line reads the second entry.
    ASSERT_EQ(window->flags.size(), 2u);
    EXPECT_EQ(window->flags[1], MB_YESNO);
    EXPECT_EQ(ModelLines(c.modelLine).size(), 1u) << c.modelLine;
    if (!c.pollsAfter) return;
    // After the continue write the run reads the command word and the results
    // again, before its stop write: the status alone can hide a missing poll.
    std::vector<std::string> after;
    {
        std::lock_guard lock(modelLog->mutex);
        const auto& lines = modelLog->lines;
        auto from = std::find(lines.begin(), lines.end(), std::string(c.modelLine));
        // Searched from the continue line onwards, so the range ends at the stop write that
        // follows it. If the continue line is missing, the range is empty and the checks below
        // fail.
        auto to = std::find(from, lines.end(), std::string("calibration stopped by the tool"));
        // The blank at the end of each prefix keeps out longer offsets that begin with 0. Fourteen
        // characters are exactly "read page 3 @0", without the data that follows.
        for (auto it = from; it != to; ++it)
            if (it->rfind("read page 3 @0 ", 0) == 0 || it->rfind("read page 6 @0 ", 0) == 0)
                after.push_back(it->substr(0, 14));
    }
    EXPECT_GE(after.size(), 2u);
    EXPECT_NE(std::find(after.begin(), after.end(), "read page 3 @0"), after.end());
    EXPECT_NE(std::find(after.begin(), after.end(), "read page 6 @0"), after.end());
}

// Stage 12 has no name, so its texts end right after "stage: ", and it gives no status after the
// continue write either. Stage 3 does: the next poll still finds it and reports "ADC test" before
// stage 8 completes the run.
INSTANTIATE_TEST_SUITE_P(
    Answers, StageErrors,
    ::testing::Values(StageErrorCase{"Yes",
                                     "cal-script=3:2/8,cal-error=3",
                                     IDYES,
                                     {kLedQuestion, "status: Calibration error in stage: cal_ADC_TEST",
                                      "ask: Calibration error in stage: cal_ADC_TEST\n\nDo you want to continue?",
                                      "status: ADC test", "status: Calibration completed OK", "finished 0"},
                                     "calibration continued after the error in stage 3",
                                     true},
                      StageErrorCase{"No",
                                     "cal-script=3:2/8,cal-error=3",
                                     IDNO,
                                     {kLedQuestion, "status: Calibration error in stage: cal_ADC_TEST",
                                      "ask: Calibration error in stage: cal_ADC_TEST\n\nDo you want to continue?",
                                      "status: Calibration aborted", "finished 1"},
                                     "calibration stopped by the tool",
                                     false},
                      StageErrorCase{"AboveEight",
                                     "cal-script=12:2/8,cal-error=12",
                                     IDYES,
                                     {kLedQuestion, "status: Calibration error in stage: ",
                                      "ask: Calibration error in stage: \n\nDo you want to continue?",
                                      "status: Calibration completed OK", "finished 0"},
                                     "calibration continued after the error in stage 12",
                                     true},
                      StageErrorCase{"YesInTheLastStage",
                                     "cal-script=8,cal-error=8",
                                     IDYES,
                                     {kLedQuestion, "status: Calibration error in stage: cal_DONE",
                                      "ask: Calibration error in stage: cal_DONE\n\nDo you want to continue?",
                                      "status: Calibration completed OK", "finished 0"},
                                     "calibration continued after the error in stage 8",
                                     true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalibrateThreadTest, ThePromptChangesAtTheThirdPollAndAStageAboveEightHidesItWithoutAStatus) {
    // Polls 1 to 4 find stage 2, polls 5 to 8 stage 9, and poll 9 stage 8. The prompt is shown at
    // poll 3 and hidden at poll 6. The events are compared uncollapsed, so that its place among
    // the four equal statuses is checked.
    Install("cal-script=2:4/9:4/8");
    Start();
    ASSERT_TRUE(RunUntilFinished());
    const std::string waiting = "status: Waiting for beacon signal to go off";
    EXPECT_EQ(window->events, (Events{kLedQuestion, waiting, waiting, waiting, "prompt: Please turn off beacon signal.",
                                      waiting, "hide", "status: Calibration completed OK", "finished 0"}));
}

TEST_F(CalibrateThreadTest, TheReceiverClearingTheCommandWordAbortsTheRun) {
    // The poll that reaches stage 1 still finds the word up; the next one finds it cleared.
    Install("cal-script=0:2/1:2/8,cal-abort=1");
    Start();
    ASSERT_TRUE(RunUntilFinished());
    EXPECT_EQ(Collapsed(), (Events{kLedQuestion, "status: Calibration not started", "status: Output test",
                                   "status: Calibration aborted by beacon receiver", "finished 1"}));
    // The stop write still goes out.
    EXPECT_EQ(ModelLines("calibration command 0").size(), 1u);
}

TEST_F(CalibrateThreadTest, ATerminatedRunStopsAtItsNextPoll) {
    // A million polls at 1 ms each would take over a quarter of an hour, so within the 20 s only
    // Terminate can end the run.
    Install("cal-script=1:1000000/8");
    window->onEvent = [this](const std::string& event) {
        if (event == "status: Output test") runs.front()->Terminate();
    };
    Start();
    ASSERT_TRUE(RunUntilFinished());
    EXPECT_EQ(Collapsed(), (Events{kLedQuestion, "status: Output test", "status: Calibration aborted", "finished 1"}));
    EXPECT_EQ(ModelLines("calibration stopped by the tool").size(), 1u);
}

TEST_F(CalibrateThreadTest, ARunStartedAfterACancelWaitsUntilTheEarlierOneHasStopped) {
    Install("cal-script=1:1000000/8");
    window->onEvent = [this](const std::string& event) {
        // The status may come again before the first run stops, and the size check keeps the hook
        // from starting further runs.
        if (event != "status: Output test" || runs.size() > 1) return;
        runs.front()->Terminate();
        Start()->Terminate();  // cancelled before its turn: it asks nothing
        Start();
    };
    // Yes goes to the first run and No to the third. The second asks nothing and so takes no
    // answer.
    window->answers = {IDYES, IDNO};
    Start();
    ASSERT_TRUE(RunUntilFinished(3));
    EXPECT_EQ(Collapsed(), (Events{kLedQuestion, "status: Output test", "status: Calibration aborted", "finished 1",
                                   "finished 1", kLedQuestion, "status: Calibration aborted", "finished 1"}));
    // The first run's "LED off" comes before the third run's "LED on", which shows that the two
    // did not overlap on the bus.
    EXPECT_EQ(ModelLines("LED"), (std::vector<std::string>{"LED on", "LED off", "LED on", "LED off"}));
}

struct InterfaceFailureCase {
    const char* name;
    DWORD code;
    Events tail;  // after the failure
};

class InterfaceFailures : public CalibrateThreadTest, public ::testing::WithParamInterface<InterfaceFailureCase> {};

TEST_P(InterfaceFailures, EndTheRunAfterTheirWarning) {
    const InterfaceFailureCase& c = GetParam();
    auto driver =
        std::make_shared<apptest::SwitchableDriver>(candriver::CreateDriver(SimSettings("sim:cal-script=1:1000000/8")));
    // Registered under the driver's own device name, so the link made by Connect talks to the
    // switchable driver.
    win32::RegisterDevice(candriver::kDeviceName, driver);
    Connect();
    window->onEvent = [&](const std::string& event) {
        // The failure starts only after a poll has succeeded, so the LED question and the start of
        // the sequence are already past.
        if (event == "status: Output test") *driver->callError = c.code;
    };
    Start();
    ASSERT_TRUE(RunUntilFinished());
    Events expected{kLedQuestion, "status: Output test"};
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(Collapsed(), expected);
    // The bus-off case puts its error text into the status and asks no second question, so there
    // is no flag to check. The other two show a warning, not a Yes/No question.
    if (window->flags.size() == 2) {
        EXPECT_EQ(window->flags[1], MB_ICONEXCLAMATION);
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, InterfaceFailures,
                         ::testing::Values(InterfaceFailureCase{"NoPower",
                                                                CAN_ERR_NO_POWER,
                                                                {"ask: The CAN interface has no power",
                                                                 "status: Calibration aborted", "finished 1"}},
                                           InterfaceFailureCase{"TimeOut",
                                                                CAN_ERR_TIMEOUT,
                                                                {"ask: Check that the CAN cable is properly connected.",
                                                                 "status: Calibration aborted", "finished 1"}},
                                           InterfaceFailureCase{
                                               "BusOff",
                                               0xE000000B,
                                               {"status: Calibration aborted - CAN Error: Excessive number of CAN bus "
                                                "errors. Interface disabled (ReadBuffer() - sending command header)",
                                                "finished 1"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalibrateThreadTest, AFailingStopWriteStillFinishesTheRun) {
    auto driver = std::make_shared<apptest::SwitchableDriver>(candriver::CreateDriver(SimSettings("sim:cal-script=8")));
    win32::RegisterDevice(candriver::kDeviceName, driver);
    Connect();
    // The pause after the first poll, which finds stage 8, comes right before the stop write.
    win32::testing::SetSleepHook([driver](DWORD ms) {
        if (ms == 100) *driver->callError = CAN_ERR_NO_POWER;
    });
    Start();
    ASSERT_TRUE(RunUntilFinished());
    // The completed status is already out when the stop write fails, so both statuses appear and
    // the run ends with 1. No warning is asked here, unlike the same error during the polls.
    EXPECT_EQ(Collapsed(),
              (Events{kLedQuestion, "status: Calibration completed OK", "status: Calibration aborted", "finished 1"}));
}

}  // namespace
