// The receiver's calibration sequence, driven by command words and polls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/tq5blocks.h"
#include "sim/calibration.h"
#include "sim/receiver.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stands in for the receiver around a bare Calibration model: tests write command words and poll,
// and the model changes the shared pages in place. Make has to run before Command or Poll, because
// it gives the pages their sizes.
class CalibrationModel : public ::testing::Test {
protected:
    // The text goes through the real option parser, so the scripts in these tests use the same
    // syntax as the simulator's users.
    void Make(const std::string& optionText) {
        model = sim::Calibration(sim::ParseReceiverOptions(optionText).calibration);
        pages[sim::kPageControl].assign(5, 0);
        pages[sim::kPageCalResults].assign(62, 0);
        pages[sim::kPageCalData].assign(26, 0);
    }
    // The word is put into the page before the model hears of it, as a write would do. The model
    // can later clear it there to tell the tool that the sequence is over.
    void Command(std::uint16_t word) {
        pages[sim::kPageControl][0] = static_cast<std::uint8_t>(word >> 8);
        pages[sim::kPageControl][1] = static_cast<std::uint8_t>(word & 0xFF);
        model.OnCommand(word, pages, logger);
    }
    std::uint16_t Word() {
        return static_cast<std::uint16_t>(pages[sim::kPageControl][0] << 8 | pages[sim::kPageControl][1]);
    }
    // One poll as the tool makes it: the word, then the results; "stage" or "stage!" with the error flag.
    std::string Poll() {
        model.BeforeRead(sim::kPageControl, pages, logger);
        model.BeforeRead(sim::kPageCalResults, pages, logger);
        // Byte 0 is the stage number, and a nonzero byte 1 is the error flag.
        const Bytes& results = pages[sim::kPageCalResults];
        return std::to_string(results[0]) + (results[1] ? "!" : "");
    }
    std::string Polls(int n) {
        std::string seen;
        for (int i = 0; i < n; ++i) seen += (seen.empty() ? "" : " ") + Poll();
        return seen;
    }

    sim::Calibration model;
    sim::Calibration::Pages pages;
    std::vector<std::string> log;
    sim::Calibration::Logger logger = [this](const std::string& line) { log.push_back(line); };
};

TEST_F(CalibrationModel, StagesLastTheirPollsAndTheWordStaysUpAtTheEndUntilTheStop) {
    Make("cal-polls=2,cal-prompt-polls=3");
    Command(TQ5::CAL_START_CODE);
    // Stages 0, 1, 3, 5 and 7 take 2 polls each and the prompt stages 2, 4 and 6 take 3, which is
    // 10 + 9 = 19. The last 3 polls show the end stage 8.
    EXPECT_EQ(Polls(22), "0 0 1 1 2 2 2 3 3 4 4 4 5 5 6 6 6 7 7 8 8 8");
    EXPECT_EQ(Word(), TQ5::CAL_START_CODE);
    EXPECT_TRUE(model.Running());

    Command(0);
    EXPECT_FALSE(model.Running());
    // The tool reads the results once more after its stop write.
    EXPECT_EQ(Polls(2), "8 8");
    // The first two bytes carry the live stage and error flag, so the comparison with the
    // ready-made results starts at byte 2.
    const Bytes expected = sim::Calibration::Results(true);
    EXPECT_EQ(Bytes(pages[sim::kPageCalResults].begin() + 2, pages[sim::kPageCalResults].end()),
              Bytes(expected.begin() + 2, expected.end()));
}

TEST_F(CalibrationModel, AStageErrorHoldsTheStageUntilTheContinueCode) {
    Make("cal-script=2:2/3:2/8,cal-error=3:2");
    Command(TQ5::CAL_START_CODE);
    EXPECT_EQ(Polls(4), "2 2 3! 3!");
    Command(TQ5::CAL_CONTINUE_CODE);  // the second of two errors
    EXPECT_EQ(Poll(), "3!");
    Command(TQ5::CAL_CONTINUE_CODE);
    // Stage 3 still gets its full 2 polls after the second continue code, so the polls made while
    // the error was up did not count towards it.
    EXPECT_EQ(Polls(4), "3 3 8 8");
    EXPECT_NE(Word(), 0);
}

TEST_F(CalibrationModel, TheContinueCodeWithoutAnErrorChangesNothing) {
    Make("cal-script=1:2/8");
    Command(TQ5::CAL_CONTINUE_CODE);  // not running
    EXPECT_FALSE(model.Running());
    Command(TQ5::CAL_START_CODE);
    EXPECT_EQ(Poll(), "1");
    // Sent in stage 1 with no error up, the code must not skip ahead: the stage still gets its
    // second poll before 8.
    Command(TQ5::CAL_CONTINUE_CODE);
    EXPECT_EQ(Polls(2), "1 8");
}

TEST_F(CalibrationModel, TheReceiverEndsTheSequenceItselfOnReachingItsAbortStage) {
    Make("cal-script=1:2/2:2/8,cal-abort=2");
    Command(TQ5::CAL_START_CODE);
    EXPECT_EQ(Polls(3), "1 1 2");
    // The receiver clears the word itself on reaching stage 2. The stage then freezes, and further
    // polls no longer lead on to 8.
    EXPECT_EQ(Word(), 0);
    EXPECT_FALSE(model.Running());
    EXPECT_EQ(Polls(3), "2 2 2");
}

TEST_F(CalibrationModel, AStartWhileRunningBeginsAgain) {
    Make("cal-script=1:2/5:2/8,cal-error=5");
    Command(TQ5::CAL_START_CODE);
    EXPECT_EQ(Polls(3), "1 1 5!");
    Command(TQ5::CAL_START_CODE);
    // Both the place in the script and the error go back to the beginning: stage 1 gets its 2
    // polls anew and stage 5 raises its error again.
    EXPECT_EQ(Polls(3), "1 1 5!");  // the error count starts again too
}

TEST_F(CalibrationModel, StagesAboveEightRunLikeAnyOther) {
    Make("cal-script=9:2/200:1/8");
    Command(TQ5::CAL_START_CODE);
    // The stage travels as one byte, so 200 passes through unchanged; the option parser refuses
    // 256.
    EXPECT_EQ(Polls(4), "9 9 200 8");
}

TEST_F(CalibrationModel, OnlyPage8ReadsBackChangedWhenAsked) {
    Make("cal-readback-differs");
    Bytes data(26, 0x40);
    // AfterRead changes the bytes on their way out. The results page passes untouched, while the
    // data page gets a different last byte, 0x41 for 0x40, and keeps its first.
    model.AfterRead(sim::kPageCalResults, data, logger);
    EXPECT_EQ(data.back(), 0x40);
    model.AfterRead(sim::kPageCalData, data, logger);
    EXPECT_EQ(data.back(), 0x41);
    EXPECT_EQ(data.front(), 0x40);
}

TEST(CalibrationResults, PassingAndFailingBlocksCarrySealedData) {
    for (const bool passing : {true, false}) {
        SCOPED_TRACE(passing);
        const Bytes results = sim::Calibration::Results(passing);
        ASSERT_EQ(results.size(), 62u);
        // Offset 36 starts the calibration data with its version, 0x0069 or 105. Passing and
        // failing blocks both carry it and differ in the measured values below.
        EXPECT_EQ(results[36], 0x00);
        EXPECT_EQ(results[37], 0x69);
        EXPECT_EQ(results[36 + 5], passing ? 50 : 60);          // threshold_max
        EXPECT_EQ(results[11] - results[3], passing ? 2 : 12);  // bias noise in steps
    }
}

struct OptionCase {
    std::string text;
    std::string error;  // a part of the message; empty: accepted
};

class CalibrationOptionCases : public ::testing::TestWithParam<OptionCase> {};

// A row with an empty error must parse. In the others the given part has to occur somewhere in the
// message, so the wording around it is free to change.
TEST_P(CalibrationOptionCases, AreCheckedWithAPlainMessage) {
    const OptionCase& c = GetParam();
    if (c.error.empty()) {
        EXPECT_NO_THROW(sim::ParseReceiverOptions(c.text));
        return;
    }
    try {
        sim::ParseReceiverOptions(c.text);
        ADD_FAILURE() << "accepted " << c.text;
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
}

// Steps of a script are separated by slashes, with a colon between stage and polls. A stage goes
// up to 255 and a poll count starts at 1, hence the refusals of 256 and 0:0.
INSTANTIATE_TEST_SUITE_P(
    Texts, CalibrationOptionCases,
    ::testing::Values(OptionCase{"cal-script=0:3/2:40/9/8,cal-error=2:forever,cal-abort=7,cal-results=fail", ""},
                      OptionCase{"cal-readback-differs,cal-polls=1,cal-prompt-polls=100", ""},
                      OptionCase{"cal-script=0:0/8", "cal-script=0:0/8"},
                      OptionCase{"cal-script=256", "cal-script=256"}, OptionCase{"cal-script=1:2:3", "STAGE:POLLS"},
                      OptionCase{"cal-error=3:0", "cal-error=3:0"}, OptionCase{"cal-results=maybe", "pass or fail"},
                      OptionCase{"cal-readback-differs=1", "takes no value"}, OptionCase{"cal-abort", "needs a value"},
                      OptionCase{"cal-stages=1", "unknown receiver option 'cal-stages'"}));

TEST(CalibrationOptions, ScriptErrorsAndResultsAsGiven) {
    const auto cal = sim::ParseReceiverOptions(
                         "cal-polls=4,cal-script=0/6:9/8,cal-error=6,cal-error=8:forever,"
                         "cal-abort=5,cal-results=fail,cal-readback-differs")
                         .calibration;
    ASSERT_EQ(cal.script.size(), 3u);
    // The first step names no poll count and takes the 4 of cal-polls, while 6:9 brings its own.
    EXPECT_EQ(cal.script[0].polls, 4);
    EXPECT_EQ(cal.script[1].stage, 6);
    EXPECT_EQ(cal.script[1].polls, 9);
    EXPECT_EQ(cal.script[2].stage, 8);
    // An error without a count happens once, and forever is stored as -1.
    EXPECT_EQ(cal.errors, (std::map<int, int>{{6, 1}, {8, -1}}));
    EXPECT_EQ(cal.abortStage, 5);
    EXPECT_TRUE(cal.failingResults);
    EXPECT_TRUE(cal.readBackDiffers);
}

}  // namespace
