// A completed calibration run in the window leaves one history entry of its
// own: "calibrate", passed or failed, the receiver as the connection found
// it, and the values of the results file's line in its details; the line
// itself stays as it was. Each test keeps its history, the pending file and
// the results file in folders of its own.
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "history/history.h"
#include "platform/candriver/settingsfile.h"
#include "tests/app/mainform_fixture.h"

namespace apptest {
namespace {

// The text the device information request yields here; a record carries it only after Connect has
// asked for it.
constexpr const char* kDeviceInfo = "TQ5 Beacon Receiver (simulated)";

// The order is part of the check: entry i is compared with entry i of the details' channels and
// with the three numbers from 3 * i in the results line.
const char* const kChannels[] = {"ADC_CHANNEL_BIAS",  "ADC_CHANNEL_THRESH1", "ADC_CHANNEL_THRESH2",
                                 "ADC_CHANNEL_10V",   "ADC_CHANNEL_TEMP",    "ADC_CHANNEL_12V",
                                 "ADC_CHANNEL_VBATT", "ADC_CHANNEL_VDETECT"};

// Binary mode keeps each "\r\n" as it is in the file, which LastLine searches for and the
// whole-file comparisons spell out. A file that cannot be opened gives an empty string.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The last line's numbers and its result, as the results file wrote them.
struct FileLine {
    std::vector<double> numbers;  // 8 channels' min, max, av; detect_peak; the two thresholds
    std::string result;
};

// Needs a text that ends in "\r\n" and has another line before the last, as the header is. With
// "h\r\n1,pass\r\n" the final line end is at 9 and the one before it at 1, so the six characters
// from 3 on, "1,pass", are split at the commas.
FileLine LastLine(const std::string& file) {
    const std::size_t end = file.rfind("\r\n");
    const std::size_t start = file.rfind("\r\n", end - 1);
    std::istringstream fields(file.substr(start + 2, end - start - 2));
    FileLine line;
    for (std::string field; std::getline(fields, field, ',');) {
        double value = 0;
        // from_chars takes the point as the decimal sign in any locale, so the figures read the
        // same on every machine.
        const auto parsed = std::from_chars(field.data(), field.data() + field.size(), value);
        // A field counts as a number only if it was used up to its last character: "2.12" goes to
        // the numbers, "pass" to the result, and so would "2x", where parsing stops after the 2.
        if (parsed.ec == std::errc() && parsed.ptr == field.data() + field.size())
            line.numbers.push_back(value);
        else
            line.result = field;
    }
    return line;
}

class CalibrationRecordTest : public HistoryHomeTest {
protected:
    void SetUp() override {
        HistoryHomeTest::SetUp();
        // setPath has no effect on QSettings objects that exist already, so it comes before the
        // settings file is opened.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path() + "/settings");
        // The results file has to land in the test's own folder, where ResultsFile looks for it.
        candriver::OpenSettingsFile().setValue("calibration/resultsFolder", dir.path());
        // Caps each sleep at 10 ms: a request for 500 ms takes 10, one for 3 ms stays at 3. It
        // still really sleeps, so other threads get their turn.
        win32::testing::SetSleepHook(
            [](DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, 10))); });
    }

    // Connected by the cycle, which finds the base and the firmware, and the
    // device information asked for as well, so that the record names it.
    void Connect(const std::string& modelOptions) {
        InstallSim("store-delay=20," + modelOptions);
        TStartOptions options;
        options.historyLocation = location;
        form->UseStartOptions(options);
        form->Show();
        // Being connected is not enough: the exchange has to be over as well before the button
        // asks for the device information. A failed ASSERT_TRUE leaves only this function, not the
        // test that called it.
        ASSERT_TRUE(RunUntil([this] { return form->Connected && !form->ExchangeRunning(); }));
        form->DeviceInfoBtnClick(form->DeviceInfoBtn);
        Settle();
    }

    // True once the run is over and the history has nothing left to do, so that a test reading the
    // history next finds the run's entry there. It says nothing about success: an aborted run
    // gives true as well.
    bool RunToTheEnd() {
        Guarded(form->StartCalBtn, [this] { form->StartCalBtn->Click(); });
        return RunUntil([this] { return !form->CalibrationInProgress() && form->HistoryIdle(); });
    }

    // The calibration entries, as tq5ctl's --operation=calibrate chooses them.
    std::vector<tq5::HistoryRecord> Calibrations() {
        // EXPECT_TRUE, because the ASSERT macros need a function that returns void.
        EXPECT_TRUE(RunUntil([this] { return !form->ExchangeRunning() && form->HistoryIdle(); }));
        // Reads through a History object of its own at the same location, so the tests see what
        // was stored and not what the window remembers.
        tq5::History history(location, "test", "");
        tq5::HistoryFilter filter;
        filter.operation = "calibrate";
        return history.List(filter).records;
    }

    std::string ResultsFile() const { return dir.path().toStdString() + "/TQ5 Calibration Values.txt"; }
};

// One row: the model's options and the service mode go in, the rest is what the record and the
// file must show. Reason and failures are separate, since a passed run can have a reason too:
// NotStoredInEe passes with an empty failures list and still says that EE was not written.
struct RunCase {
    const char* name;
    std::string modelOptions;
    bool serviceMode;
    const char* outcome;
    const char* reason;
    std::vector<std::string> failures;
    // Three states: null when the row expects no word on storing, otherwise true or false for how
    // the storing went.
    QJsonValue storedInEe;
    const char* fileResult;
};

// GoogleTest finds this overload by the argument's type and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class CalibrationRecords : public CalibrationRecordTest, public testing::WithParamInterface<RunCase> {};

// One entry a run, its details the results file's line as an object.
TEST_P(CalibrationRecords, OneEntryWithTheValuesOfTheResultsLine) {
    const RunCase& c = GetParam();
    Connect(c.modelOptions);
    // Set before the run starts, because it changes the result: the same "cal-script=8" gives null
    // for stored_in_ee without service mode and true with it.
    form->ServiceMode = c.serviceMode;
    ASSERT_TRUE(RunToTheEnd());

    const std::vector<tq5::HistoryRecord> records = Calibrations();
    ASSERT_EQ(records.size(), 1u);
    const tq5::HistoryRecord& r = records[0];
    EXPECT_EQ(r.operation, "calibrate");
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.program, "tq5config");
    // Compared with the window's own bus, not with a constant, so the record must name the link
    // that was in use.
    EXPECT_EQ(r.bus, form->Bus.bus);
    EXPECT_EQ(r.base, 0x4E4);
    EXPECT_EQ(r.firmware, 105);
    EXPECT_EQ(r.deviceInfo, kDeviceInfo);
    EXPECT_TRUE(r.block.empty());
    EXPECT_TRUE(r.before.empty());

    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(r.details));
    ASSERT_TRUE(document.isObject()) << r.details;
    const QJsonObject details = document.object();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing whole
    // lists also catches a key too many.
    EXPECT_EQ(details.keys(), (QStringList{"channels", "detect_peak", "failures", "passed", "stored_in_ee",
                                           "threshold_max", "threshold_min"}));
    EXPECT_EQ(details["passed"].toBool(), c.failures.empty());
    // A missing key would read as undefined, which is not equal to null, so the rows that expect
    // null still need the key to be there.
    EXPECT_EQ(details["stored_in_ee"], c.storedInEe);
    QJsonArray failures;
    for (const std::string& failure : c.failures) failures.append(QString::fromStdString(failure));
    EXPECT_EQ(details["failures"].toArray(), failures);

    const std::string file = ReadFile(ResultsFile());
    const FileLine line = LastLine(file);
    EXPECT_EQ(line.result, c.fileResult);
    // 8 channels with 3 numbers each, then detect_peak and two thresholds: 24 + 1 + 2 = 27. The
    // indexes below rely on it.
    ASSERT_EQ(line.numbers.size(), 27u) << file;
    const QJsonArray channels = details["channels"].toArray();
    ASSERT_EQ(channels.size(), 8);
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(kChannels[i]);
        const QJsonObject channel = channels[i].toObject();
        EXPECT_EQ(channel.keys(), (QStringList{"average", "max", "min", "name"}));
        EXPECT_EQ(channel["name"].toString().toStdString(), kChannels[i]);
        // ADC_CHANNEL_10V, at index 3, has its min at 9, its max at 10 and its average at 11. The
        // comparison is exact, so the details must hold the figures as rounded in the file, not
        // the raw measurements.
        EXPECT_EQ(channel["min"].toDouble(), line.numbers[3 * i]);
        EXPECT_EQ(channel["max"].toDouble(), line.numbers[3 * i + 1]);
        EXPECT_EQ(channel["average"].toDouble(), line.numbers[3 * i + 2]);
    }
    EXPECT_EQ(details["detect_peak"].toDouble(), line.numbers[24]);
    EXPECT_EQ(details["threshold_min"].toDouble(), line.numbers[25]);
    EXPECT_EQ(details["threshold_max"].toDouble(), line.numbers[26]);
}

// FailedInServiceMode shows how the reason is formed from several failures: joined with "; " in
// the order of the list. It also shows that a failed run has null for stored_in_ee even in service
// mode.
INSTANTIATE_TEST_SUITE_P(
    Runs, CalibrationRecords,
    testing::Values(RunCase{"Passed", "cal-script=8", false, "passed", "", {}, QJsonValue(), "pass"},
                    RunCase{"FailedInServiceMode",
                            "cal-script=8,cal-results=fail",
                            true,
                            "failed",
                            "ADC_CHANNEL_BIAS: outside noise limits; threshold_max: value outside limits",
                            {"ADC_CHANNEL_BIAS: outside noise limits", "threshold_max: value outside limits"},
                            QJsonValue(),
                            "fail"},
                    RunCase{"StoredInEe", "cal-script=8", true, "passed", "", {}, QJsonValue(true), "pass"},
                    RunCase{"NotStoredInEe",
                            "cal-script=8,cal-readback-differs",
                            true,
                            "passed",
                            "The calibration data could not be written to EE",
                            {},
                            QJsonValue(false),
                            "pass"}),
    [](const auto& info) { return std::string(info.param.name); });

// The model's passed run in figures, the line of the results file unchanged
// beside them; a second run is an entry of its own and a line of its own.
TEST_F(CalibrationRecordTest, APassedRunsDetailsAreTheResultsFilesFigures) {
    Connect("cal-polls=1,cal-prompt-polls=1");
    ASSERT_TRUE(RunToTheEnd());
    const std::string line =
        "2.12,2.20,2.16,0.98,1.02,1.00,2.98,3.02,3.00,10.48,10.73,10.60,22.55,26.47,24.51,"
        "11.92,12.05,11.98,12.29,12.72,12.50,2.47,2.53,2.50,3.00,2,50,pass\r\n";
    const std::string header =
        "bias_min,bias_max,bias_av,thresh1_min,thresh1_max,thresh1_av,thresh2_min,thresh2_max,thresh2_av,"
        "10V_min,10V_max,10V_av,temp_min,temp_max,temp_av,12V_min,12V_max,12V_av,vbatt_min,vbatt_max,vbatt_av,"
        "vdetect_min,vdetect_max,vdetect_av,detect_peak,threshold_min,threshold_max,result\r\n";
    EXPECT_EQ(ReadFile(ResultsFile()), header + line);

    std::vector<tq5::HistoryRecord> records = Calibrations();
    ASSERT_EQ(records.size(), 1u);
    // The whole text is compared, so the sorted keys and the form of the numbers count too: the
    // file's "2.20" is 2.2 here and its "3.00" is 3.
    EXPECT_EQ(
        records[0].details,
        R"({"channels":[{"average":2.16,"max":2.2,"min":2.12,"name":"ADC_CHANNEL_BIAS"},)"
        R"({"average":1,"max":1.02,"min":0.98,"name":"ADC_CHANNEL_THRESH1"},)"
        R"({"average":3,"max":3.02,"min":2.98,"name":"ADC_CHANNEL_THRESH2"},)"
        R"({"average":10.6,"max":10.73,"min":10.48,"name":"ADC_CHANNEL_10V"},)"
        R"({"average":24.51,"max":26.47,"min":22.55,"name":"ADC_CHANNEL_TEMP"},)"
        R"({"average":11.98,"max":12.05,"min":11.92,"name":"ADC_CHANNEL_12V"},)"
        R"({"average":12.5,"max":12.72,"min":12.29,"name":"ADC_CHANNEL_VBATT"},)"
        R"({"average":2.5,"max":2.53,"min":2.47,"name":"ADC_CHANNEL_VDETECT"}],)"
        R"("detect_peak":3,"failures":[],"passed":true,"stored_in_ee":null,"threshold_max":50,"threshold_min":2})");

    // The second run uses the same connection. Its line goes after the first one and the header is
    // not written again; the two entries have equal details and differ in their id.
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(ReadFile(ResultsFile()), header + line + line);
    records = Calibrations();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].id, records[1].id);
    EXPECT_EQ(records[0].details, records[1].details);
}

// A run that never completed has no results, and so no entry.
TEST_F(CalibrationRecordTest, AnAbortedRunLeavesNoEntry) {
    Connect("cal-script=1:2/8");
    // The No that makes this run end as aborted.
    answers = {IDNO};
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(Status(), "Calibration aborted");
    EXPECT_TRUE(Calibrations().empty());
}

}  // namespace
}  // namespace apptest
