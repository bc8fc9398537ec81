// The judgement of a run's results without a window: the channel table, each
// limit from just inside to just outside, the log's table and the results file;
// then the whole sequence of a completed run against the receiver model.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "calibration/calresults.h"
#include "platform/candriver/driver.h"
#include "platform/vcl/vcl.h"
#include "platform/win32/devices.h"
#include "sim/calibration.h"
#include "sim/receiver.h"
#include "sim/receiverfacts.h"
#include "tests/support/otheruser.h"

namespace {

using Lines = std::vector<std::string>;

// The passing block the model delivers.
TQ5::CAL_RESULTS PassingResults() {
    // The page image is copied over the struct byte for byte, so the struct's layout has to match
    // the page the receiver sends, and the model has to supply at least sizeof results bytes.
    // Every test that needs a good block starts from this one and spoils only the value it is
    // about.
    const auto bytes = sim::Calibration::Results(true);
    TQ5::CAL_RESULTS results{};
    std::memcpy(&results, bytes.data(), sizeof results);
    return results;
}

// An average is held as two bytes, high byte first, in 1/256 of a raw step. 6528 is 0x1980, stored
// as 0x19 and 0x80, which stands for 25 + 128/256 = 25.5 steps.
void SetAverage(TQ5::CAL_RESULTS& r, int channel, unsigned raw) {
    r.adc_av[channel][0] = static_cast<std::uint8_t>(raw >> 8);
    r.adc_av[channel][1] = static_cast<std::uint8_t>(raw & 0xFF);
}

// Takes the same 16-bit number as SetAverage and brings it back to raw steps before scaling, so a
// loop can search for a bound in exactly the resolution the block can hold.
double Average(unsigned raw, int channel) { return cal::ScaleAdcValue(raw / 256.0, channel); }

struct ScaleCase {
    // A double because averages carry fractions of a step, such as the 25.5 below.
    double raw;
    int channel;
    const char* shown;
};

TEST(ScaleAdcValue, ConvertsAsTheChannelTableSays) {
    // Raw 0 and 255 pin the offset and the full scale. Channel 4 is the one here with an offset:
    // 25.5 * 500 / 255 - 50 = 0.00. The raw values 132 and 174 on channel 7 are also the first
    // ones outside detect_peak's range in the Limits cases further down.
    const ScaleCase cases[] = {{255, 0, "10.00"}, {0, 4, "-50.00"}, {255, 4, "450.00"}, {255, 6, "27.73"},
                               {0, 6, "0.00"},    {132, 7, "2.59"}, {174, 7, "3.41"},   {25.5, 4, "0.00"},
                               {255, 1, "5.00"},  {255, 2, "5.00"}, {255, 3, "16.00"},  {255, 5, "16.00"},
                               {255, 7, "5.00"}};
    for (const ScaleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.raw << " on " << c.channel);
        // The comparison is of text rounded to two decimals, so a difference in the last bits of
        // the double does not matter.
        EXPECT_EQ(vcl::Format("%.2f", cal::ScaleAdcValue(c.raw, c.channel)), c.shown);
    }
}

// The limits as the receiver's test sheet gives them, by channel.
struct ChannelLimits {
    // Also the start of the channel's failure lines, which continue with a colon and a tab.
    const char* name;
    // All three are exclusive: the spread between min and max has to stay below noise, and the
    // average has to lie strictly between averageMin and averageMax.
    double noise, averageMin, averageMax;
};

// The position in the table is the channel number, the same index that adc_min, adc_max and adc_av
// use, so the rows cannot be reordered. If the channel count grew without a new row here, the
// table would still compile, with a null name and zero limits in the last place.
const ChannelLimits kLimits[cal::kAdcChannelCount] = {
    {"ADC_CHANNEL_BIAS", 0.2, 2.0, 2.3},     {"ADC_CHANNEL_THRESH1", 0.15, 0.9, 1.1},
    {"ADC_CHANNEL_THRESH2", 0.15, 2.9, 3.1}, {"ADC_CHANNEL_10V", 0.5, 10.3, 10.9},
    {"ADC_CHANNEL_TEMP", 6.0, 0.0, 80.0},    {"ADC_CHANNEL_12V", 0.6, 11.6, 12.3},
    {"ADC_CHANNEL_VBATT", 0.7, 6.0, 16.0},   {"ADC_CHANNEL_VDETECT", 0.2, 2.4, 2.6},
};

// Each bound of each channel: the raw value nearest to it on the passing side
// passes, the next one past it fails with the channel's line.
TEST(CheckFailures, EachChannelLimitFromJustInsideToJustOutside) {
    for (int channel = 0; channel < cal::kAdcChannelCount; ++channel) {
        const ChannelLimits& limit = kLimits[channel];
        SCOPED_TRACE(limit.name);
        // Whole lists are compared, not single lines, so a change to one channel that also made
        // another check fail would show up.
        const Lines noise{std::string(limit.name) + ":\toutside noise limits"};
        const Lines average{std::string(limit.name) + ":\taverage outside limits"};

        // Noise: the widest spread above the passing minimum that stays below the limit.
        TQ5::CAL_RESULTS r = PassingResults();
        const std::uint8_t low = r.adc_min[channel];
        // The search works on scaled values, since the limits are in volts or degrees. For the
        // bias channel the minimum is raw 54 and a step is 10/255 V: five steps are 0.196 V and
        // pass under 0.2, six are 0.235 V and fail, so high ends at 59.
        unsigned high = low;
        while (cal::ScaleAdcValue(high + 1, channel) - cal::ScaleAdcValue(low, channel) < limit.noise) ++high;
        // The failing case stores high + 1 in one byte; from 255 that would wrap to 0 and test
        // something else.
        ASSERT_LT(high, 255u);
        // Only the maximum moves. The average stays at its passing value, so the noise line is the
        // only one that can be expected.
        r.adc_max[channel] = static_cast<std::uint8_t>(high);
        EXPECT_EQ(cal::CheckFailures(r), Lines{}) << "spread " << high - low;
        r.adc_max[channel] = static_cast<std::uint8_t>(high + 1);
        EXPECT_EQ(cal::CheckFailures(r), noise) << "spread " << high + 1 - low;

        // Average, lower bound: the first raw average above it passes, the one before fails.
        r = PassingResults();
        // Counts up in 1/256 steps and passes over a value equal to the limit, as that one has to
        // fail. For THRESH1 the limit of 0.9 V is 45.9 raw steps or 11750.4 in this unit: 11751
        // passes and 11750 fails.
        unsigned above = 0;
        while (Average(above, channel) <= limit.averageMin) ++above;
        // At 0 there would be no value before it, and above - 1 would wrap to the largest unsigned
        // number.
        ASSERT_GT(above, 0u);
        // The minimum and maximum keep their old values, so the average is judged by its own
        // limits alone and not by whether it lies between those two.
        SetAverage(r, channel, above);
        EXPECT_EQ(cal::CheckFailures(r), Lines{}) << above;
        SetAverage(r, channel, above - 1);
        EXPECT_EQ(cal::CheckFailures(r), average) << above - 1;

        // Upper bound: the last raw average below it passes, the next fails.
        unsigned below = 0xFFFF;
        while (Average(below, channel) >= limit.averageMax) --below;
        // The failing value is below + 1, which has to fit in the average's two bytes; 0x10000
        // would be cut to 0.
        ASSERT_LT(below, 0xFFFFu);
        SetAverage(r, channel, below);
        EXPECT_EQ(cal::CheckFailures(r), Lines{}) << below;
        // For THRESH1 the upper limit of 1.1 V is 14361.6 in 1/256 steps, so 14361 is the last to
        // pass and 14362 the first to fail.
        SetAverage(r, channel, below + 1);
        EXPECT_EQ(cal::CheckFailures(r), average) << below + 1;
    }
}

struct CheckCase {
    // Becomes part of the test's name, so it has to be unique in the list and made of letters,
    // digits and underscores.
    const char* name;
    // Edits a passing block in place; an empty body leaves it passing.
    std::function<void(TQ5::CAL_RESULTS&)> change;
    // The complete list of lines in the order they are reported; empty means that the block
    // passes.
    Lines failures;
};

class Limits : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Limits, FailAValueOnOrBeyondItsLimit) {
    // The block is built anew for each case, so no change reaches the next one.
    TQ5::CAL_RESULTS results = PassingResults();
    GetParam().change(results);
    EXPECT_EQ(cal::CheckFailures(results), GetParam().failures);
}

// The cases stand in pairs around each bound, one value on either side. They fix the passing
// ranges at 133 to 173 for detect_peak, 1 to 4 for threshold_min and 41 to 59 for threshold_max,
// all in raw units.
INSTANTIATE_TEST_SUITE_P(
    Limits, Limits,
    ::testing::Values(
        CheckCase{"Passing", [](TQ5::CAL_RESULTS&) {}, {}},
        CheckCase{
            "DetectPeak132", [](TQ5::CAL_RESULTS& r) { r.detect_peak = 132; }, {"detect_peak:\tvalue outside limits"}},
        CheckCase{"DetectPeak133", [](TQ5::CAL_RESULTS& r) { r.detect_peak = 133; }, {}},
        CheckCase{"DetectPeak173", [](TQ5::CAL_RESULTS& r) { r.detect_peak = 173; }, {}},
        CheckCase{
            "DetectPeak174", [](TQ5::CAL_RESULTS& r) { r.detect_peak = 174; }, {"detect_peak:\tvalue outside limits"}},
        CheckCase{"ThresholdMin0",
                  [](TQ5::CAL_RESULTS& r) { r.cal_data.threshold_min = 0; },
                  {"threshold_min:\tvalue outside limits"}},
        CheckCase{"ThresholdMin1", [](TQ5::CAL_RESULTS& r) { r.cal_data.threshold_min = 1; }, {}},
        CheckCase{"ThresholdMin4", [](TQ5::CAL_RESULTS& r) { r.cal_data.threshold_min = 4; }, {}},
        CheckCase{"ThresholdMin5",
                  [](TQ5::CAL_RESULTS& r) { r.cal_data.threshold_min = 5; },
                  {"threshold_min:\tvalue outside limits"}},
        CheckCase{"ThresholdMax40",
                  [](TQ5::CAL_RESULTS& r) { r.cal_data.threshold_max = 40; },
                  {"threshold_max:\tvalue outside limits"}},
        CheckCase{"ThresholdMax41", [](TQ5::CAL_RESULTS& r) { r.cal_data.threshold_max = 41; }, {}},
        CheckCase{"ThresholdMax59", [](TQ5::CAL_RESULTS& r) { r.cal_data.threshold_max = 59; }, {}},
        CheckCase{"ThresholdMax60",
                  [](TQ5::CAL_RESULTS& r) { r.cal_data.threshold_max = 60; },
                  {"threshold_max:\tvalue outside limits"}},
        // 25.5 steps: exactly 0.00 degrees, the lower bound itself
        CheckCase{"TemperatureAverageZero",
                  [](TQ5::CAL_RESULTS& r) { SetAverage(r, 4, 6528); },
                  {"ADC_CHANNEL_TEMP:\taverage outside limits"}},
        CheckCase{"SeveralInOrder",
                  [](TQ5::CAL_RESULTS& r) {
                      // The values are spoiled in another order than the one expected, to show
                      // that the order of the lines comes from the check: channels by number,
                      // noise before average within a channel, then detect_peak, then the
                      // thresholds.
                      r.cal_data.threshold_max = 60;
                      r.detect_peak = 174;
                      r.adc_max[7] = 140;           // vdetect: 0.27 V of noise
                      SetAverage(r, 7, 100 * 256);  // and 1.96 V on average
                      // Bias then spreads from raw 54 to 66, twelve steps or 0.47 V against a
                      // limit of 0.2 V. Its average is untouched, so it gives one line where
                      // vdetect gives two.
                      r.adc_max[0] = 66;
                  },
                  {"ADC_CHANNEL_BIAS:\toutside noise limits", "ADC_CHANNEL_VDETECT:\toutside noise limits",
                   "ADC_CHANNEL_VDETECT:\taverage outside limits", "detect_peak:\tvalue outside limits",
                   "threshold_max:\tvalue outside limits"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Three columns for each of the eight channels, then three single values and the judgement. The
// lines end in CR LF, which is why ReadFile has to read in binary.
const char* const kHeader =
    "bias_min,bias_max,bias_av,thresh1_min,thresh1_max,thresh1_av,thresh2_min,thresh2_max,thresh2_av,"
    "10V_min,10V_max,10V_av,temp_min,temp_max,temp_av,12V_min,12V_max,12V_av,vbatt_min,vbatt_max,vbatt_av,"
    "vdetect_min,vdetect_max,vdetect_av,detect_peak,threshold_min,threshold_max,result\r\n";
// The channels and detect_peak are in scaled units with two decimals, while the two thresholds are
// written as the plain numbers of the block.
const char* const kPassingLine =
    "2.12,2.20,2.16,0.98,1.02,1.00,2.98,3.02,3.00,10.48,10.73,10.60,22.55,26.47,24.51,"
    "11.92,12.05,11.98,12.29,12.72,12.50,2.47,2.53,2.50,3.00,2,50,pass\r\n";

TEST(ResultLines, TheTableTheLogShows) {
    // The expected list is in parentheses because the preprocessor would otherwise take the commas
    // between its braces as separators of macro arguments.
    EXPECT_EQ(cal::ResultLines(PassingResults()),
              // Spaces, not tabs: the columns line up whatever the log control makes of a tab.
              (Lines{"Channel              min    max    av", "ADC_CHANNEL_BIAS     2.12   2.20   2.16",
                     "ADC_CHANNEL_THRESH1  0.98   1.02   1.00", "ADC_CHANNEL_THRESH2  2.98   3.02   3.00",
                     "ADC_CHANNEL_10V      10.48  10.73  10.60", "ADC_CHANNEL_TEMP     22.55  26.47  24.51",
                     "ADC_CHANNEL_12V      11.92  12.05  11.98", "ADC_CHANNEL_VBATT    12.29  12.72  12.50",
                     "ADC_CHANNEL_VDETECT  2.47   2.53   2.50", "", "detect_peak          3.00",
                     "threshold_min        2", "threshold_max        50"}));
}

// Returns the bytes unchanged, line ends included. A file that cannot be opened gives an empty
// string, which then fails the comparison with the expected text.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(AppendResults, HeaderOnceThenOneLinePerRunEachWithItsJudgement) {
    // An array and not a pointer to a literal: mkdtemp writes the name it chose over the six X's,
    // and the paths below are built from the result.
    char folder[] = "/tmp/tq5-calresults-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/" + cal::kResultsFileName;
    TQ5::CAL_RESULTS failing = PassingResults();
    failing.cal_data.threshold_min = 0;
    failing.cal_data.threshold_max = 60;
    // The order matters: the first call finds no file and has to write the header, the second
    // finds one and must not. The judgement is the last argument, true for pass and false for
    // fail.
    EXPECT_EQ(cal::AppendResults(path, PassingResults(), true), "");
    EXPECT_EQ(cal::AppendResults(path, failing, false), "");
    std::string failingLine = kPassingLine;
    // Both pieces are 10 characters long, so only the thresholds and the judgement change and the
    // line end after them stays.
    failingLine.replace(failingLine.find(",2,50,pass"), 10, ",0,60,fail");
    EXPECT_EQ(ReadFile(path), std::string(kHeader) + kPassingLine + failingLine);
    // The file has to go before the folder, since rmdir takes only an empty one. With the folder
    // gone, the same path then serves as one that cannot be opened.
    std::remove(path.c_str());
    ::rmdir(folder);

    const std::string missing = std::string(folder) + "/" + cal::kResultsFileName;
    // Failure is reported as text and not by an exception; an empty string is success. The end of
    // the text is the system's wording for a missing folder.
    EXPECT_EQ(cal::AppendResults(missing, PassingResults(), true),
              "The calibration results could not be saved to " + missing + ": No such file or directory");
}

// Where the results file goes without and with the setting.
struct ResultsFolderCase {
    const char* name;
    // A folder name below the test's root, or empty for no setting.
    const char* setting;
    bool installed;
    bool writable;
    // Whether the Documents folder exists; its path is handed over in either case.
    bool documents;
    const char* expected;  // relative to the test's root
};

class ResultsFolderChoice : public testing::TestWithParam<ResultsFolderCase> {};

TEST_P(ResultsFolderChoice, SettingThenABuildTreeThenDocumentsThenHome) {
    const ResultsFolderCase& c = GetParam();
    namespace fs = std::filesystem;
    // The process number and the case's name keep runs and cases apart that go on at the same
    // time. Whatever an earlier process with the same number left there is removed first.
    const fs::path root = fs::temp_directory_path() / ("tq5-resultsfolder-" + std::to_string(::getpid()) + c.name);
    fs::remove_all(root);
    // The program's folder is passed with its closing slash, and the chosen folder is expected
    // back with one too.
    const std::string bin = (root / "bin").string() + "/";
    fs::create_directories(bin);
    // Mode bits do not stop root: the choice is made as a user who is not
    // root, who may enter every folder and write in the program's only when
    // it is writable.
    const fs::perms enter = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(root, enter);
    // Writable has to mean writable for everyone, as the user who makes the choice need not be the
    // owner of the folder.
    fs::permissions(bin, c.writable ? fs::perms::all : enter & ~fs::perms::owner_write);
    // Only bin and, if asked for, Documents are made here. The folders results and home do not
    // exist when they are expected to be chosen.
    if (c.documents) fs::create_directories(root / "Documents");
    // An empty setting has to stay empty: joined to the root it would become the root's own path
    // and count as a setting.
    const std::string setting = c.setting[0] ? (root / c.setting).string() : "";
    const std::string expected = (root / c.expected).string() + "/";

    // The choice is made in a child process, where a failed expectation would not reach this test.
    // So the lambda only returns whether the folder was right, which arrives here as 0, and prints
    // a wrong one.
    const int chosen = tq5test::AsUserWhoIsNotRoot([&] {
        const std::string folder =
            cal::ResultsFolder(setting, bin, c.installed, (root / "Documents").string(), (root / "home").string());
        if (folder == expected) return true;
        std::fprintf(stderr, "chose %s\n", folder.c_str());
        return false;
    });
    // The owner's rights come back first, so that remove_all can also empty and delete a bin that
    // was read-only.
    fs::permissions(bin, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
    EXPECT_EQ(chosen, 0) << "expected " << expected << "; the child's choice is on standard error";
}

// Each row changes what decides: a setting wins over everything; without one, a writable folder of
// a program that is not installed is taken; being installed or read-only leads to Documents; and
// without Documents the home folder is left.
INSTANTIATE_TEST_SUITE_P(Calibration, ResultsFolderChoice,
                         testing::Values(ResultsFolderCase{"setting", "results", true, true, true, "results"},
                                         ResultsFolderCase{"build_tree", "", false, true, true, "bin"},
                                         ResultsFolderCase{"installed", "", true, true, true, "Documents"},
                                         ResultsFolderCase{"read_only", "", false, false, true, "Documents"},
                                         ResultsFolderCase{"no_documents", "", true, true, false, "home"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A completed run's results against the receiver model on the driver's
// simulated bus: read, judged, stored in service mode, recorded.
class ProcessResults : public testing::Test {
protected:
    void SetUp() override {
        // Starts from a clean state, so that a sleep hook from an earlier test cannot act in this
        // one.
        win32::testing::Reset();
        ASSERT_NE(::mkdtemp(folder), nullptr);
        path = std::string(folder) + "/" + cal::kResultsFileName;
        // The store's polls: short, but long enough for the model's store delay.
        win32::testing::SetSleepHook([this](DWORD ms) {
            // A sleep of 500 ms is how the hook knows a poll of the store from other waits. The
            // member is emptied before its function is called, so the function runs once even if
            // it sleeps itself or more polls follow.
            if (ms == 500 && atFirstPoll) std::exchange(atFirstPoll, nullptr)();
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, 10)));
        });
    }
    void TearDown() override {
        // The link goes first, as it talks through the driver. The sleep hook and the model's
        // logger both hold a pointer to this fixture, so the driver and the hook are dealt with
        // here, while the members they use still exist.
        link.reset();
        candriver::UninstallDriver();
        win32::testing::Reset();
        std::remove(path.c_str());
        ::rmdir(folder);
    }

    // May be called again within a test, as the last one does: the old link is dropped and the log
    // emptied, so the counts start from zero with the new options.
    void Install(const std::string& options, bool passing) {
        link.reset();
        {
            // The lock ends with this block. The logger takes the same mutex, which is not
            // recursive, so holding it while the model is set up below could block.
            std::lock_guard lock(mutex);
            modelLog.clear();
        }
        candriver::DriverSettings settings;
        // The options follow a comma only when there are some: "fault=silent" gives
        // "sim:store-delay=20,fault=silent".
        settings.bus = "sim:store-delay=20" + (options.empty() ? "" : "," + options);
        // Short, so that the cases in which the receiver does not answer end quickly.
        settings.receiveTimeout = std::chrono::milliseconds(200);
        candriver::InstallDriver(settings);
        // The results page is put in place directly, as a completed run would leave it, and the
        // logger is set before the link exists, so the log holds all that the link causes.
        WithModel([this, passing](sim::Receiver& r) {
            r.SetPage(sim::kPageCalResults, sim::Calibration::Results(passing));
            r.SetLogger([this](const std::string& line) {
                std::lock_guard lock(mutex);
                modelLog.push_back(line);
            });
        });
        link = std::make_unique<TQ5CanComms>();
        link->SetBase(0x4E4);
    }
    // A function of its own that returns void, as ASSERT_TRUE needs. A failure is recorded but
    // leaves only this function; the caller goes on.
    static void WithModel(const std::function<void(sim::Receiver&)>& fn) {
        ASSERT_TRUE(candriver::WithSimulatedReceiver(fn));
    }
    // Counts the log's lines that begin with prefix; rfind from position 0 looks at the start of
    // the line alone.
    int ModelLines(const std::string& prefix) {
        std::lock_guard lock(mutex);
        return static_cast<int>(std::count_if(modelLog.begin(), modelLog.end(),
                                              [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }

    // The template has 30 characters and its closing zero, which fits the 32. SetUp lets mkdtemp
    // fill in the X's, and path is built only after that.
    char folder[32] = "/tmp/tq5-processresults-XXXXXX";
    std::string path;
    std::unique_ptr<TQ5CanComms> link;
    std::function<void()> atFirstPoll;  // runs at the store's first poll
    // Guards modelLog, which the model's logger fills while the test counts in it.
    std::mutex mutex;
    Lines modelLog;
};

struct ProcessCase {
    const char* name;
    // Added to the simulated bus's text by Install; empty for a receiver without faults.
    std::string options;
    bool passing;
    // Storing needs both this and a passing block; either one alone leaves the counts below at 0.
    bool serviceMode;
    std::function<void(sim::Faults&)> atFirstPoll;  // from the store's first poll on
    const char* status;
    const char* storeWarning;
    // Only the start of the details, as the rest is not fixed here; empty means that there must be
    // none.
    const char* storeDetailsStart;
    int dataWrites;  // of the calibration data, page 8
    // Counted apart from the data writes, since the data can be written without the store command
    // ever following.
    int storeCommands;
};

const char* const kStoredOk = "Calibration OK, data written to EE.";
const char* const kTryAgain = "Calibration data could not be written to EE, please try again";
const char* const kOutsideLimits = "Calibration failed, one or more values outside limits.";

class ProcessCases : public ProcessResults, public testing::WithParamInterface<ProcessCase> {};

TEST_P(ProcessCases, TheOutcomeTheWindowShowsAndTheLineRecorded) {
    const ProcessCase& c = GetParam();
    Install(c.options, c.passing);
    // Set after Install but before the exchange. The fault then begins at the first poll, when the
    // data is written and the store command sent, which a fault given in the options could not do.
    if (c.atFirstPoll)
        atFirstPoll = [change = c.atFirstPoll] { WithModel([&](sim::Receiver& r) { change(r.MutableFaults()); }); };
    cal::JudgedResults judged = cal::ReadResults(*link);
    EXPECT_EQ(ModelLines("write page 8"), 0) << "nothing is stored before the window shows the judgement";
    const cal::ResultsOutcome outcome = cal::StoreAndRecord(*link, judged, c.serviceMode, path);

    // What is expected comes from the same block through the functions tested above. This test is
    // about the sequence and about what reaches the outcome, not about the limits again.
    TQ5::CAL_RESULTS results{};
    const auto bytes = sim::Calibration::Results(c.passing);
    std::memcpy(&results, bytes.data(), sizeof results);
    EXPECT_EQ(judged.table, cal::ResultLines(results));
    EXPECT_EQ(judged.failures, cal::CheckFailures(results));
    EXPECT_EQ(judged.Passed(), c.passing);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.storeWarning, c.storeWarning);
    // If the details are shorter than the expected start, substr returns all of them and the
    // comparison fails.
    EXPECT_EQ(outcome.storeDetails.substr(0, std::string(c.storeDetailsStart).size()), c.storeDetailsStart)
        << outcome.storeDetails;
    // An empty start would match any text above, so whether there are details at all is compared
    // separately.
    EXPECT_EQ(outcome.storeDetails.empty(), std::string(c.storeDetailsStart).empty());
    EXPECT_EQ(outcome.fileError, "");
    EXPECT_EQ(ModelLines("write page 8"), c.dataWrites);
    EXPECT_EQ(ModelLines("calibration store started"), c.storeCommands);
    // A line is recorded in every case, also when storing fails. Its last column is the judgement
    // of the values, so store_never_done still records a pass.
    EXPECT_EQ(ReadFile(path), kHeader + cal::ResultsFileLine(results, c.passing));
}

// The first rows show that only a passing block in service mode is stored. In read_back_differs
// the data is written once but the store command is not sent, so the command depends on the data
// read back being equal. A NAK and a silent receiver both give details, but only silence brings
// the advice about the cable.
INSTANTIATE_TEST_SUITE_P(
    Calibration, ProcessCases,
    testing::Values(
        ProcessCase{"passed", "", true, false, nullptr, "", "", "", 0, 0},
        ProcessCase{"failed", "", false, false, nullptr, kOutsideLimits, "", "", 0, 0},
        ProcessCase{"failed_in_service_mode", "", false, true, nullptr, kOutsideLimits, "", "", 0, 0},
        ProcessCase{"stored", "", true, true, nullptr, kStoredOk, "", "", 1, 1},
        ProcessCase{"read_back_differs", "cal-readback-differs", true, true, nullptr, kTryAgain, "", "", 1, 0},
        ProcessCase{"store_never_done", "fault=store-never", true, true, nullptr, kTryAgain, "", "", 1, 1},
        ProcessCase{"store_not_stored", "fault=store-fails", true, true, nullptr, kTryAgain, "", "", 1, 1},
        ProcessCase{"nak_during_the_store", "", true, true,
                    [](sim::Faults& f) {
                        f.nakCode = 10;
                        f.nakCount = -1;
                    },
                    kTryAgain, "", "Comms Error : ", 1, 1},
        ProcessCase{"silent_during_the_store", "", true, true, [](sim::Faults& f) { f.noAnswer = true; }, kTryAgain,
                    "Check that the CAN cable is properly connected.", "CAN Error: Timeout", 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessResults, AResultsFileThatCannotBeWrittenIsInTheOutcome) {
    Install("", false);
    // The folder "missing" is never made. The block is a failing one, so nothing is stored and the
    // outcome carries both the judgement and the error of the file.
    const std::string missing = std::string(folder) + "/missing/" + cal::kResultsFileName;
    cal::JudgedResults judged = cal::ReadResults(*link);
    const cal::ResultsOutcome outcome = cal::StoreAndRecord(*link, judged, false, missing);
    EXPECT_EQ(outcome.status, kOutsideLimits);
    EXPECT_EQ(outcome.fileError,
              "The calibration results could not be saved to " + missing + ": No such file or directory");
}

// A read that fails, and an exchange given up at any step, pass through:
// nothing is stored or recorded after them.
TEST_F(ProcessResults, AFailedReadAndAnExchangeGivenUpRecordNothing) {
    // The receiver does not answer at all, so the read ends with an exception and there is no
    // judgement that could be stored.
    Install("fault=silent", true);
    EXPECT_THROW(cal::ReadResults(*link), CANException);
    EXPECT_EQ(ModelLines("write page 8"), 0);

    Install("", true);
    // Declared before the scope and so destroyed after it: the scope never refers to a request
    // that is gone.
    TCancelRequest cancel;
    const TCancelScope scope(cancel);
    // Set before the read begins, so the read has to give up before it asks for the page; the
    // model's log shows no request for it.
    cancel.Set();
    EXPECT_THROW(cal::ReadResults(*link), ETQ5Cancelled);
    EXPECT_EQ(ModelLines("read page 6"), 0);

    // Cleared so that the next read can finish. The request is then set again from within the
    // sleep between two polls, after the store command has gone out.
    cancel.Reset();
    atFirstPoll = [&cancel] { cancel.Set(); };
    cal::JudgedResults judged = cal::ReadResults(*link);
    // The block passes and service mode is on, otherwise the store and its first poll would never
    // be reached.
    EXPECT_THROW(cal::StoreAndRecord(*link, judged, true, path), ETQ5Cancelled);
    EXPECT_EQ(ModelLines("calibration store started"), 1) << "given up while it polls the store";
    // Recording comes after storing, so an exchange given up during the store leaves no file,
    // although the judgement was already there.
    EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
