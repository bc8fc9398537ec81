// The station window against units (the receiver model) plugged into a bus
// in time of its own, one after the other as on a production line: a large
// PASS or FAIL with the unit and the reason, the counts, what it does now,
// Stop between units and in the middle of one, several units at once, the
// bus failing between units, a golden file it cannot use, each unit's
// record in the history; and the
// main window's menu item that opens it over the driver's simulated bus.
#include <QtCore/QCryptographicHash>
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>

#include "app/stationform.h"
#include "app/stationtexts.h"
#include "history/history.h"
#include "history/identity.h"
#include "platform/candriver/interfacestate.h"
#include "platform/vcl/dialogs.h"
#include "protocol/format.h"
#include "tests/app/mainform_fixture.h"
#include "tests/app/receiversbus.h"

namespace apptest {
namespace {

using namespace std::chrono_literals;

// Drives the station window through its own buttons and labels while its exchange thread talks to
// receiver models on a ReceiversBus, then checks the captions, the boxes, what was written to each
// model and the history. StationFormTest::Start builds the bus and the window and supplies the
// link, through a port that can hold a frame or fail on request. Tests plug units in and out and
// wait for captions, since the run goes on in another thread. What both threads touch during a run
// goes through the bus's lock or an atomic; the plain settings are changed before a run starts or
// while it is stopped. The last tests check the station's texts by themselves and the way in from
// the main window.
const char* const kGoldenText = R"({"output": "switched", "mode": 3, "id": 7, "pairs": []})";
const char* const kBus = "test-bus";
// Expected whole, both in the reason label and in the history record. The unit is refused before
// any write.
const char* const kFirmware110 = "Firmware version 110 found; this software supports 100 to 109. Nothing was written.";
// Here the configuration has been written once, and the unit fails all the same.
const char* const kNotStored = "the receiver reports that the block was not stored";
// What tq5config has the driver's texts end with for its main window, and the driver's own.
const char* const kMainWindowAdvice = "Bus... (Alt+B) lists the buses this computer offers and takes another.";
// What ~MainWindowAdvice puts back, so later tests in this process run with it.
const char* const kDriverAdvice = "'tq5ctl buses' lists the interfaces the CAN plugins see.";
// The plugin and interface names joined by a colon. The tests that pass the two parts to
// InterfaceProblemText spell them out again, so both places change together.
const char* const kLostBus = "virtualcan:tcp://127.0.0.1:45001/can0";
const char* const kLostReason = "the plugin closed the connection without an error";

// The store delay passes in the bus's own time, so a unit that takes 300 ms to store does not slow
// the test.
sim::ReceiverOptions Unit(std::uint32_t base, std::uint16_t firmware, const char* info, bool storeFails = false) {
    sim::ReceiverOptions options;
    options.baseId = base;
    options.firmwareVersion = firmware;
    options.deviceInfo = info;
    options.storeDelay = 300ms;
    options.faults.storeFails = storeFails;
    return options;
}

// The bus's port, whose first frame sent once gateWhen holds waits until
// Release: Stop then comes in the middle of a unit's exchange.
class GatedPort : public tq5::FramePort {
public:
    // gateWhen runs on the thread that transmits, with no lock held here, so it may itself take
    // the bus's lock, as ConfigWrites does.
    GatedPort(ReceiversBus& bus, std::function<bool()> gateWhen) : bus_(bus), gateWhen_(std::move(gateWhen)) {}
    tq5::TimePoint Now() override { return bus_.Now(); }
    tq5::Milliseconds ReplyTimeout() override { return ReceiversBus::kReceiveTimeout; }
    void Transmit(const CAN_TX_MSG& frame) override {
        // passed_ is looked at first and set before the wait: one frame is held at most, and
        // gateWhen is not asked again after that.
        if (!passed_ && gateWhen_()) {
            passed_ = true;
            std::unique_lock lock(mutex_);
            reached = true;
            // The predicate covers a Release that comes before the wait, which then returns at
            // once, and a wake-up without a Release.
            released_.wait(lock, [this] { return release_; });
        }
        // The held frame still goes out once released, so the unit does get the command during
        // which Stop came.
        bus_.Transmit(frame);
    }
    Heard Await(const std::vector<std::uint32_t>& ids, tq5::TimePoint until) override { return bus_.Await(ids, until); }

    // Called from the test's thread. release_ stays set, so a second call, as from TearDown after
    // a test's own, changes nothing.
    void Release() {
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }
    // Atomic because the test's thread polls it without taking mutex_.
    std::atomic<bool> reached{false};

private:
    ReceiversBus& bus_;
    std::function<bool()> gateWhen_;
    bool passed_ = false;  // the exchange thread's
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

// The bus's port, which fails as a lost interface does while down is set.
class LosablePort : public tq5::FramePort {
public:
    // down is kept by reference, so the test breaks and mends the bus under a link that stays
    // open. Both the bus and the flag must outlive the port.
    LosablePort(ReceiversBus& bus, const std::atomic<bool>& down) : bus_(bus), down_(down) {}
    tq5::TimePoint Now() override { return bus_.Now(); }
    tq5::Milliseconds ReplyTimeout() override { return ReceiversBus::kReceiveTimeout; }
    void Transmit(const CAN_TX_MSG& frame) override {
        Check();
        bus_.Transmit(frame);
    }
    Heard Await(const std::vector<std::uint32_t>& ids, tq5::TimePoint until) override {
        // Checked before the bus is asked, so a lost bus fails at once and its clock does not move
        // on.
        Check();
        return bus_.Await(ids, until);
    }

private:
    void Check() const {
        // Thrown on the thread that uses the link, out of Transmit or Await; Now and ReplyTimeout
        // go on working.
        if (down_) throw CANException(CAN_ERR_CABLE_NOT_CONNECTED);
    }
    ReceiversBus& bus_;
    const std::atomic<bool>& down_;
};

// The driver's texts end as tq5config's main window has them end, while it lives.
struct MainWindowAdvice {
    MainWindowAdvice() { candriver::SetBusListingAdvice(kMainWindowAdvice); }
    ~MainWindowAdvice() { candriver::SetBusListingAdvice(kDriverAdvice); }
    // A copy's destructor would put the driver's advice back while the first object still lives.
    MainWindowAdvice(const MainWindowAdvice&) = delete;
    MainWindowAdvice& operator=(const MainWindowAdvice&) = delete;
};

// Owns the window, the bus and the files of one test. The ports refer to the bus and to busDown,
// which are members and so are destroyed after TearDown has deleted the window.
class StationFormTest : public MainFormTest {
protected:
    void SetUp() override {
        MainFormTest::SetUp();
        // A fatal failure in SetUp keeps the test's body from running; TearDown still runs, with
        // station possibly null.
        ASSERT_TRUE(dir.isValid());
        golden = Write("golden.json", kGoldenText);
        location = dir.filePath("history.sqlite").toStdString();
    }
    void TearDown() override {
        // A test that failed early may have left the exchange thread waiting at the gate. It is
        // let go before the window is deleted, as nothing would release it later.
        if (GatedPort* held = gate.load()) held->Release();
        delete station;
        MainFormTest::TearDown();
    }

    std::string Write(const char* name, const std::string& text) {
        // The temporary stream closes at the end of its statement, so the file is complete when
        // the path is returned. A second call with the same name replaces the content.
        const std::string path = dir.filePath(name).toStdString();
        std::ofstream(path) << text;
        return path;
    }

    // The window on a bus of these units, none plugged in yet; its run
    // starts as it shows.
    void Start(const std::vector<sim::ReceiverOptions>& units, TStationStart start = {}) {
        bus = std::make_unique<ReceiversBus>(units);
        // A node starts out plugged in, so each is taken off before the window shows; otherwise
        // the run would meet all the units at once.
        for (std::size_t i = 0; i < units.size(); ++i) bus->Plug(i, false);
        station = new TStationForm(Application);
        // Runs on the exchange thread when the window wants a link, not here, so the settings it
        // reads must be in place before Show or before a click on Start.
        station->OpenLink = [this]() -> std::unique_ptr<TQ5CanComms> {
            // Counted before the failure below, so attempts that fail count too.
            ++linksOpened;
            if (openFails) throw CANException(CAN_ERR_NO_POWER);
            if (gateWhen) {
                auto port = std::make_unique<GatedPort>(*bus, gateWhen);
                // The link takes ownership of the port, so a plain pointer is kept first for the
                // test to reach Release.
                gate = port.get();
                return std::make_unique<TQ5CanComms>(std::move(port), sequence);
            }
            return std::make_unique<TQ5CanComms>(std::make_unique<LosablePort>(*bus, busDown), sequence);
        };
        station->InterfaceProblem = [this] { return problem; };
        // Without a value the window keeps its own number of tries.
        if (busRetries) station->BusRetries = *busRetries;
        // A test that names no golden file gets the valid one from SetUp. The bus name and the
        // history's location are set here in any case, whatever the test put in start.
        if (start.goldenPath.empty()) start.goldenPath = golden;
        start.bus = kBus;
        start.historyLocation = location;
        // Has to precede Show, which starts the run. The returned text is empty when the golden
        // file was accepted.
        refusal = station->UseStart(start);
        station->Show();
    }

    int Units() const { return station->PassedCount + station->FailedCount; }
    std::string State() const { return station->StateLabel->Caption(); }
    bool AwaitState(const std::string& text) {
        return RunUntil([&] { return State() == text; });
    }
    bool AwaitUnits(int units) {
        return RunUntil([&] { return Units() == units; });
    }
    bool AwaitStopped() {
        return RunUntil([&] { return !station->Running(); });
    }
    // The blank after the number keeps a page such as 100 from being counted as page 10. Logged
    // takes the bus's lock, so the gate may call this from the exchange thread.
    int ConfigWrites(std::size_t unit) { return bus->Logged(unit, "write page 10 "); }
    // Plugs a unit in once the one before has been seen to leave.
    void Swap(std::size_t from, std::size_t to) {
        // Units may share a base address. Plugged in before the first was seen to leave, the
        // second could pass for the first one still there. A failed assertion returns from Swap
        // alone, with the new unit not plugged in, and the caller's next wait for a result then
        // fails.
        bus->Plug(from, false);
        ASSERT_TRUE(AwaitState("Waiting for a unit\u2026")) << State();
        bus->Plug(to, true);
    }

    // What the history holds, read as another program reads it, oldest first.
    std::vector<tq5::HistoryRecord> Records() {
        // The window's records may still be on their way to the file; reading before it is idle
        // could miss the last one.
        EXPECT_TRUE(RunUntil([&] { return station->HistoryIdle(); }));
        tq5::History history(location, "test", "");
        std::vector<tq5::HistoryRecord> records = history.List().records;
        // List gives the newest first; turned round, index i belongs to unit i + 1.
        std::reverse(records.begin(), records.end());
        return records;
    }

    QTemporaryDir dir;
    std::string golden, location, refusal;
    std::unique_ptr<ReceiversBus> bus;
    // Given to each link a test opens, so a link made by a second Start goes on from the same
    // object.
    tq5::SequenceNumber sequence;
    std::function<bool()> gateWhen;
    std::atomic<GatedPort*> gate{nullptr};  // set on the exchange thread
    bool openFails = false;                 // the interface cannot be opened
    std::atomic<bool> busDown{false};       // every call of the link fails, as with the bus lost
    std::string problem;                    // the driver's words of the interface; set before Start
    std::optional<int> busRetries;
    // Counted on the exchange thread and read by the test's, hence atomic.
    std::atomic<int> linksOpened{0};
    TStationForm* station = nullptr;
};

// 0x00BBGGRR: which of red and green the colour has more of.
bool Greenish(TColor color) {
    // The colour may be a system colour's index, so it is resolved first. 0x008000 gives green
    // 0x80 against red 0 and so true; 0x0000FF gives 0 against 0xFF and so false.
    const std::int32_t rgb = ColorToRGB(color);
    return ((rgb >> 8) & 0xFF) > (rgb & 0xFF);
}

// configWrites tells a unit refused beforehand (0) from one that failed after its block was sent
// (1).
struct UnitCase {
    const char* name;
    sim::ReceiverOptions unit;
    bool passed;
    std::string reason, outcome;
    int exitStatus, configWrites;
};

class OneUnit : public StationFormTest, public testing::WithParamInterface<UnitCase> {};

// The unit goes onto the bus after the idle window has been checked, so the golden file's labels
// and the button states are seen before any result.
TEST_P(OneUnit, IsShownPassOrFailWithItsReasonAndRecordedAsTq5ctlStationRecordsIt) {
    const UnitCase& c = GetParam();
    Start({c.unit});
    EXPECT_EQ(refusal, "");
    EXPECT_EQ(station->GoldenLabel->Caption(), "Golden file: golden.json");
    EXPECT_EQ(station->ConfigLabel->Caption(), "Use Switched Output, mode 3, ID 7");
    ASSERT_TRUE(AwaitState("Waiting for a unit\u2026")) << State();
    EXPECT_FALSE(station->StartBtn->Enabled());
    EXPECT_TRUE(station->StopBtn->Enabled());
    bus->Plug(0, true);
    ASSERT_TRUE(AwaitUnits(1));

    EXPECT_EQ(station->ResultLabel->Caption(), c.passed ? "PASS" : "FAIL");
    EXPECT_EQ(Greenish(station->ResultLabel->Color()), c.passed);
    const std::string unitText = station->UnitLabel->Caption();
    // Ends before the time taken, which is not fixed: for the first case "Unit 1 at 0x4E4,
    // firmware 105, unit A, ".
    const std::string expected = tq5::Format("Unit 1 at 0x%X, firmware %u, %s, ", c.unit.baseId,
                                             unsigned{c.unit.firmwareVersion}, c.unit.deviceInfo.c_str());
    EXPECT_EQ(unitText.substr(0, expected.size()), expected) << unitText;
    EXPECT_EQ(station->ReasonLabel->Caption(), c.reason);
    EXPECT_EQ(station->CountsLabel->Caption(), c.passed ? "Passed: 1    Failed: 0" : "Passed: 0    Failed: 1");
    // Writes are counted once the unit is done with and the station waits for it to go, not while
    // the exchange may still be running.
    ASSERT_TRUE(AwaitState("Waiting for unit 1 to leave\u2026")) << State();
    EXPECT_EQ(ConfigWrites(0), c.configWrites);
    EXPECT_TRUE(boxes.empty());

    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    const tq5::HistoryRecord& r = records[0];
    EXPECT_EQ(r.operation, "station");
    EXPECT_EQ(r.program, "tq5config");
    EXPECT_EQ(r.bus, kBus);
    EXPECT_EQ(r.base, static_cast<int>(c.unit.baseId));
    EXPECT_EQ(r.firmware, c.unit.firmwareVersion);
    EXPECT_EQ(r.deviceInfo, c.unit.deviceInfo);
    EXPECT_EQ(r.outcome, c.outcome);
    EXPECT_EQ(r.reason, c.reason);
    EXPECT_EQ(r.exitStatus, c.exitStatus);
    // The record holds the golden configuration's block in each case, also for firmware 110, where
    // nothing was written.
    EXPECT_EQ(r.block, Sealed(MakeConfig(3, 7, 0)));
    // Start was given no station or operator, so the computer's host name and the user's name are
    // recorded instead.
    EXPECT_EQ(r.station, tq5::historydb::HostName());
    EXPECT_EQ(r.operatorName, tq5::historydb::UserName());
    EXPECT_EQ(r.fileName, golden);
    // The hash of the file's bytes, which SetUp wrote from kGoldenText unchanged.
    EXPECT_EQ(r.fileSha256, QCryptographicHash::hash(kGoldenText, QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_NE(r.details.find("\"unit\":1"), std::string::npos) << r.details;
}

// The exit statuses are 0 for a pass, 5 for a block not stored and 6 for firmware that is not
// supported. Test names may hold letters, digits and underscores, hence the case names.
INSTANTIATE_TEST_SUITE_P(
    StationForm, OneUnit,
    testing::Values(UnitCase{"passes", Unit(0x4E4, 105, "unit A"), true, "", "stored", 0, 1},
                    UnitCase{"store_fails", Unit(0x1E4, 105, "unit B", true), false, kNotStored, "failed", 5, 1},
                    UnitCase{"firmware_110", Unit(0x4E4, 110, "unit C"), false, kFirmware110, "failed", 6, 0}),
    [](const testing::TestParamInfo<UnitCase>& info) { return info.param.name; });

TEST_F(StationFormTest, UnitsOneAfterTheOtherAreCountedAndAUnitIsWrittenOnlyOnce) {
    TStationStart start;
    start.station = "line-2";
    start.operatorName = "Jane";
    // Units A and B share the base 0x4E4, so the station can't tell by the address that the second
    // is another unit; seeing the first leave does that.
    Start({Unit(0x4E4, 105, "unit A"), Unit(0x4E4, 105, "unit B", true), Unit(0x1E4, 105, "unit C")}, start);
    bus->Plug(0, true);
    ASSERT_TRUE(AwaitUnits(1));
    ASSERT_TRUE(AwaitState("Waiting for unit 1 to leave\u2026")) << State();
    Swap(0, 1);
    ASSERT_TRUE(AwaitUnits(2));
    EXPECT_EQ(station->ResultLabel->Caption(), "FAIL");
    EXPECT_EQ(station->UnitLabel->Caption().rfind("Unit 2 at 0x4E4, firmware 105, unit B, ", 0), 0u);
    EXPECT_EQ(station->ReasonLabel->Caption(), kNotStored);
    ASSERT_TRUE(AwaitState("Waiting for unit 2 to leave\u2026")) << State();
    Swap(1, 2);
    ASSERT_TRUE(AwaitUnits(3));
    EXPECT_EQ(station->ResultLabel->Caption(), "PASS");
    // The failure text of unit 2 must not stay beside the PASS of unit 3.
    EXPECT_EQ(station->ReasonLabel->Caption(), "");
    EXPECT_EQ(station->CountsLabel->Caption(), "Passed: 2    Failed: 1");
    EXPECT_EQ(station->StatusBar->SimpleText(), "Station line-2, operator Jane, bus test-bus");
    // Each unit stays plugged in for a while after its result, and still gets one write.
    for (std::size_t unit = 0; unit < 3; ++unit) EXPECT_EQ(ConfigWrites(unit), 1) << unit;

    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].station, "line-2");
        EXPECT_EQ(records[i].operatorName, "Jane");
        EXPECT_EQ(records[i].fileName, golden);
        EXPECT_NE(records[i].details.find("\"unit\":" + std::to_string(i + 1)), std::string::npos);
    }
    EXPECT_EQ(records[1].outcome, "failed");
}

// Stop ends a wait at once and says what the run came to; Start goes on
// where it stopped, so the unit just done must still leave first.
TEST_F(StationFormTest, StopBetweenUnitsSaysTheCountsAndStartGoesOn) {
    Start({Unit(0x4E4, 105, "unit A"), Unit(0x4E4, 105, "unit B")});
    bus->Plug(0, true);
    ASSERT_TRUE(AwaitUnits(1));
    ASSERT_TRUE(AwaitState("Waiting for unit 1 to leave\u2026")) << State();
    station->StopBtn->Click();
    ASSERT_TRUE(AwaitStopped());
    // A single unit is told as "1 unit", not "1 units".
    EXPECT_EQ(State(), "Stopped: 1 unit, 1 passed, 0 failed.");
    EXPECT_TRUE(station->StartBtn->Enabled());
    EXPECT_FALSE(station->StopBtn->Enabled());

    station->StartBtn->Click();
    // Unit A is still plugged in, and the new run remembers that it is done.
    ASSERT_TRUE(AwaitState("Waiting for unit 1 to leave\u2026")) << State();
    Swap(0, 1);
    ASSERT_TRUE(AwaitUnits(2));
    EXPECT_EQ(station->UnitLabel->Caption().rfind("Unit 2 at 0x4E4", 0), 0u);
    EXPECT_EQ(station->CountsLabel->Caption(), "Passed: 2    Failed: 0");
    // Unit A was on the bus through both runs, before and after Stop, without being written again.
    EXPECT_EQ(ConfigWrites(0), 1);
    EXPECT_EQ(linksOpened, 1) << "one run, one link";
    station->StopBtn->Click();
    ASSERT_TRUE(AwaitStopped());
    // The counts go on over a Stop: one unit from before it and one after make 2.
    EXPECT_EQ(State(), "Stopped: 2 units, 2 passed, 0 failed.");
    EXPECT_TRUE(boxes.empty());
}

// The two moments differ in what the unit may hold afterwards, and so in the window's advice and
// in the recorded outcome.
struct StopCase {
    const char* name;
    bool afterWrite;  // Stop comes once the unit's EE block has been written, else at its first command
    std::string state, outcome;
};

class StopDuringAUnit : public StationFormTest, public testing::WithParamInterface<StopCase> {};

// The unit's exchange ends at its next step, as on Ctrl+C: it fails, is
// recorded, and the window says what the unit may hold.
TEST_P(StopDuringAUnit, EndsAfterTheStepAndSaysWhatTheUnitMayHold) {
    const StopCase& c = GetParam();
    // With afterWrite false the first frame sent is held. With it true, frames pass until the
    // model has logged a write of page 10, and the next one is held. afterWrite is copied because
    // the exchange thread calls this.
    gateWhen = [this, afterWrite = c.afterWrite] { return !afterWrite || ConfigWrites(0) > 0; };
    Start({Unit(0x4E4, 105, "unit A")});
    bus->Plug(0, true);
    // gate is null until the exchange thread has opened the link, so it is tested before it is
    // used.
    ASSERT_TRUE(RunUntil([&] { return gate.load() && gate.load()->reached.load(); }));
    ASSERT_TRUE(AwaitState("Configuring unit 1 at 0x4E4\u2026")) << State();
    // Stop comes while the frame is held and Release after it. The other way round the unit could
    // finish and pass before Stop is seen.
    station->StopBtn->Click();
    gate.load()->Release();
    ASSERT_TRUE(AwaitStopped());
    EXPECT_EQ(station->ResultLabel->Caption(), "FAIL");
    EXPECT_EQ(station->CountsLabel->Caption(), "Passed: 0    Failed: 1");
    EXPECT_EQ(State(), c.state);
    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, c.outcome);
    // Both cases are recorded as interrupted; the outcome tells whether a write had begun.
    EXPECT_EQ(records[0].exitStatus, tq5::exitstatus::kInterrupted);
}

// Before the write the unit plainly failed. After it began nobody has checked what was stored, so
// the outcome is "not confirmed" instead.
INSTANTIATE_TEST_SUITE_P(
    StationForm, StopDuringAUnit,
    testing::Values(StopCase{"at_its_first_command", false,
                             "Stopped during unit 1: interrupted before anything was written to the unit.", "failed"},
                    StopCase{"after_its_write", true,
                             "Stopped during unit 1: interrupted after the write began: the unit may hold the old "
                             "configuration, or the new one without having stored it in EE, and then the old one "
                             "returns at its next power-up; put it on the station again to be sure.",
                             "not confirmed"}),
    [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

TEST_F(StationFormTest, SeveralUnitsAtOnceAreNamedAndNoneIsWrittenUntilOneIsAlone) {
    Start({Unit(0x4E4, 105, "unit A"), Unit(0x1E4, 105, "unit B")});
    bus->Plug(0, true);
    bus->Plug(1, true);
    // The addresses are listed in ascending order, not in the order of plugging in.
    ASSERT_TRUE(AwaitState("Several receivers at once: 0x1E4, 0x4E4 \u2014 remove all but one")) << State();
    EXPECT_EQ(Units(), 0);
    // Taking one unit away is enough for the run to go on; nothing is clicked.
    bus->Plug(1, false);
    ASSERT_TRUE(AwaitUnits(1));
    EXPECT_EQ(station->ResultLabel->Caption(), "PASS");
    EXPECT_EQ(station->UnitLabel->Caption().rfind("Unit 1 at 0x4E4", 0), 0u);
    EXPECT_EQ(ConfigWrites(0), 1);
    EXPECT_EQ(ConfigWrites(1), 0);
    // Unit B's log has no line that begins with "read", so the station did not question it to find
    // out which units were there.
    EXPECT_EQ(bus->Logged(1, "read"), 0) << "a unit among several was talked to";
}

// The bus itself failing is no unit's result: the run stops with a box, and
// Start tries the bus again.
TEST_F(StationFormTest, AnInterfaceThatCannotBeOpenedStopsTheRunWithABox) {
    // Set before Start, as the run asks for the link once the window shows.
    openFails = true;
    Start({Unit(0x4E4, 105, "unit A")});
    ASSERT_TRUE(AwaitStopped());
    ASSERT_EQ(boxes.size(), 1u);
    const std::string noPower = CanWarningText(CAN_ERR_NO_POWER);
    // Compares the beginning alone, since further words may follow the driver's warning.
    EXPECT_EQ(boxes[0].text.rfind("The station stopped.\n" + noPower, 0), 0u) << boxes[0].text;
    EXPECT_EQ(State().rfind("Stopped: ", 0), 0u) << State();
    EXPECT_NE(State().find(". 0 units, 0 passed, 0 failed."), std::string::npos) << State();
    EXPECT_EQ(station->ResultLabel->Caption(), "No unit yet");
    EXPECT_TRUE(station->StartBtn->Enabled());

    openFails = false;
    // Plugged in while the run is stopped, so the unit is already waiting when the second run
    // opens the bus.
    bus->Plug(0, true);
    station->StartBtn->Click();
    ASSERT_TRUE(AwaitUnits(1));
    EXPECT_EQ(station->ResultLabel->Caption(), "PASS");
    // The failed attempt and the one that worked. A run that stops because its link could not be
    // opened asks for a new one at the next Start.
    EXPECT_EQ(linksOpened, 2);
}

// The labels' texts show whole: as many lines as each label's height holds
// are at least as wide as its text, and nothing below covers it.
void ExpectWhole(const TStationForm& form) {
    // The lower edge of the label before, carried from one to the next, so the list must name the
    // labels from top to bottom.
    int bottom = 0;
    for (const TLabel* label : {form.UnitLabel, form.ReasonLabel, form.StateLabel}) {
        SCOPED_TRACE(label->Caption());
        // The division drops a line that would show in part: a height of 40 with lines of 16 gives
        // 2, and at a width of 300 there is room for text up to 600 wide.
        EXPECT_GE(label->Height() / TextHeight(label, "Ag") * label->Width(), TextWidth(label, label->Caption()));
        EXPECT_GE(label->Top(), bottom);
        bottom = label->Top() + label->Height();
    }
    EXPECT_LE(bottom, form.StartBtn->Top());
    EXPECT_LE(form.StartBtn->Top() + form.StartBtn->Height(), form.StatusBar->Top());
}

// The text as the state line shows it, on one line and without any advice. It ends in a full stop,
// which a caller removes when more of the sentence follows.
std::string LostBusText() {
    return "CAN Error: The interface cable is not connected to the PC; The CAN interface " + std::string(kLostBus) +
           " cannot be used: " + kLostReason + ".";
}

// A bus lost while a unit must leave also tests that the station still knows afterwards that this
// unit is done.
struct BusLossCase {
    const char* name;
    bool unitDone;  // the bus fails while unit 1 must leave, else while none has come yet
};

class BusLostBetweenUnits : public StationFormTest, public testing::WithParamInterface<BusLossCase> {};

// The driver takes a lost bus up again by itself: the station says so, keeps
// trying and takes the next unit once it works, with no box to answer.
TEST_P(BusLostBetweenUnits, IsSaidInTheStateLineAndTheNextUnitIsConfiguredOnceItWorks) {
    const BusLossCase& c = GetParam();
    const MainWindowAdvice advice;
    // Made after the advice above is set, so that the text ends in the main window's advice, which
    // the station must not show.
    problem = candriver::InterfaceProblemText("virtualcan", "tcp://127.0.0.1:45001/can0", kLostReason);
    Start({Unit(0x4E4, 105, "unit A"), Unit(0x4E4, 105, "unit B")});
    // How many units are done before the loss; the next one's number is one more.
    const int before = c.unitDone ? 1 : 0;
    if (c.unitDone) {
        bus->Plug(0, true);
        ASSERT_TRUE(AwaitUnits(1));
        ASSERT_TRUE(AwaitState("Waiting for unit 1 to leave\u2026")) << State();
    } else {
        ASSERT_TRUE(AwaitState("Waiting for a unit\u2026")) << State();
    }
    // The exchange thread meets this at its next Transmit or Await.
    busDown = true;
    std::string lost = LostBusText();
    // The state line goes on with "; trying again", so the full stop goes.
    lost.pop_back();
    ASSERT_TRUE(AwaitState("The bus is not available: " + lost + "; trying again\u2026")) << State();
    EXPECT_TRUE(station->Running());
    EXPECT_TRUE(station->StopBtn->Enabled());
    EXPECT_TRUE(boxes.empty());
    ExpectWhole(*station);

    // Unit 1 is taken off while the bus is still down, so the station finds it gone when the bus
    // returns and must count that as having left. In the case where it was never plugged in, this
    // changes nothing.
    bus->Plug(0, false);
    busDown = false;
    ASSERT_TRUE(AwaitState("Waiting for a unit\u2026")) << State();
    bus->Plug(1, true);
    ASSERT_TRUE(AwaitUnits(before + 1));
    EXPECT_EQ(station->ResultLabel->Caption(), "PASS");
    // After one finished unit this is "Unit 2", otherwise "Unit 1": the loss itself takes no
    // number.
    const std::string unit = tq5::Format("Unit %d at 0x4E4, firmware 105, unit B, ", before + 1);
    EXPECT_EQ(station->UnitLabel->Caption().rfind(unit, 0), 0u) << station->UnitLabel->Caption();
    EXPECT_EQ(ConfigWrites(1), 1);
    // The link was kept through the loss and not opened a second time.
    EXPECT_EQ(linksOpened, 1);
    EXPECT_TRUE(boxes.empty());
}

INSTANTIATE_TEST_SUITE_P(StationForm, BusLostBetweenUnits,
                         testing::Values(BusLossCase{"waiting_for_a_unit", false},
                                         BusLossCase{"waiting_for_one_to_leave", true}),
                         [](const testing::TestParamInfo<BusLossCase>& info) { return info.param.name; });

// An empty retries leaves the window's own number of tries, which lets the stop case click Stop
// while they go on.
struct BusGoneCase {
    const char* name;
    std::optional<int> retries;
    bool stop;  // Stop while the bus is tried, else the tries run out
};

class BusGoneForGood : public StationFormTest, public testing::WithParamInterface<BusGoneCase> {};

// Stop ends the tries at once; tries that run out stop the run with a box
// that gives the station's own advice, not the main window's.
TEST_P(BusGoneForGood, StopEndsTheTriesAndTheirEndStopsTheRunWithTheStationsAdvice) {
    const BusGoneCase& c = GetParam();
    const MainWindowAdvice advice;
    problem = candriver::InterfaceProblemText("virtualcan", "tcp://127.0.0.1:45001/can0", kLostReason);
    busRetries = c.retries;
    Start({Unit(0x4E4, 105, "unit A")});
    ASSERT_TRUE(AwaitState("Waiting for a unit\u2026")) << State();
    // Set once the station is seen waiting, so the bus fails during a run and not while it is
    // being opened.
    busDown = true;
    if (c.stop) {
        ASSERT_TRUE(RunUntil([&] { return State().rfind("The bus is not available: ", 0) == 0; })) << State();
        station->StopBtn->Click();
        ASSERT_TRUE(AwaitStopped());
        // The same words as for a Stop with the bus working: the user ended the run, so the bus's
        // trouble is not given as the reason.
        EXPECT_EQ(State(), "Stopped: 0 units, 0 passed, 0 failed.");
        EXPECT_TRUE(boxes.empty());
        return;
    }
    // Nothing is clicked here; the run has to end by itself when its one retry has failed.
    ASSERT_TRUE(AwaitStopped());
    ASSERT_EQ(boxes.size(), 1u);
    const std::string stationAdvice = tq5::kStationBusAdvice;
    // The box sets the warning and the explanation apart with an empty line, while the state line
    // below joins them with a semicolon.
    EXPECT_EQ(boxes[0].text,
              "The station stopped.\nCAN Error: The interface cable is not connected to the PC\n\n"
              "The CAN interface " +
                  std::string(kLostBus) + " cannot be used: " + kLostReason + ". " + stationAdvice);
    EXPECT_EQ(State(), "Stopped: " + LostBusText() + " " + stationAdvice + " 0 units, 0 passed, 0 failed.");
    ExpectWhole(*station);
    // A lost bus may come back, so Start stays available, unlike after a golden file that was
    // refused.
    EXPECT_TRUE(station->StartBtn->Enabled());
}

INSTANTIATE_TEST_SUITE_P(StationForm, BusGoneForGood,
                         testing::Values(BusGoneCase{"stop", std::nullopt, true},
                                         BusGoneCase{"tries_run_out", 1, false}),
                         [](const testing::TestParamInfo<BusGoneCase>& info) { return info.param.name; });

struct GoldenCase {
    const char* name;
    std::string text;  // "": no such file
    std::string reason;
};

class BadGolden : public StationFormTest, public testing::WithParamInterface<GoldenCase> {};

TEST_P(BadGolden, IsRefusedInABoxAndNothingStarts) {
    const GoldenCase& c = GetParam();
    // An empty text means the path is handed over without a file being made.
    const std::string path = c.text.empty() ? dir.filePath("missing.json").toStdString() : Write("bad.json", c.text);
    TStationStart start;
    start.goldenPath = path;
    Start({Unit(0x4E4, 105, "unit A")}, start);
    // A unit stands ready, so a run started by mistake would have something to work on.
    bus->Plug(0, true);
    // Checked with no wait in between: the box has come up by the time Start returns.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, refusal);
    const std::string headline = "The station was not started: the golden file cannot be used.\n";
    EXPECT_EQ(boxes[0].text.substr(0, headline.size()), headline);
    EXPECT_NE(boxes[0].text.find(c.reason), std::string::npos) << boxes[0].text;
    EXPECT_FALSE(station->Running());
    EXPECT_FALSE(station->StartBtn->Enabled());
    // Clicked although disabled, and the messages are processed, so that a run begun by the click
    // would show in the checks below.
    station->StartBtn->Click();
    Application->ProcessMessages();
    EXPECT_FALSE(station->Running());
    EXPECT_EQ(linksOpened, 0);
}

// One file cannot be read at all; the other is well-formed JSON that breaks a rule between two
// fields, and the reason names the field.
INSTANTIATE_TEST_SUITE_P(StationForm, BadGolden,
                         testing::Values(GoldenCase{"missing", "", "cannot read '"},
                                         GoldenCase{"can_with_a_mode",
                                                    R"({"output": "can", "mode": 3, "id": "any", "pairs": []})",
                                                    "mode: must be \"any\" when output is \"can\""}),
                         [](const testing::TestParamInfo<GoldenCase>& info) { return info.param.name; });

TEST(StationTexts, TheGoldenConfigurationInOneLine) {
    // The last number given to MakeConfig selects the output: 0 shows as Switched Output and 0xFF
    // as CAN. With pairs present, these are listed in place of the mode and ID.
    const std::pair<TQ5::CONFIG, std::string> cases[] = {
        {MakeConfig(3, 7, 0), "Use Switched Output, mode 3, ID 7"},
        {MakeConfig(TQ5::ANY, TQ5::ANY, 0), "Use Switched Output, any mode, any ID"},
        {MakeConfig(TQ5::ANY, TQ5::ANY, 0xFF), "Use CAN"},
        {MakeConfig(TQ5::ANY, TQ5::ANY, 0, {{3, 7}, {14, 31}}),
         "Use Switched Output, pairs: mode 3 ID 7, mode 14 ID 31"},
    };
    for (const auto& [config, line] : cases) EXPECT_EQ(tq5::StationConfigLine(config), line);
    TQ5::CONFIG debug = MakeConfig(3, 7, 0);
    // A setting that has no wording of its own in the line is still named at its end, so the
    // operator is not left unaware of it.
    debug.debug_enabled = 1;
    EXPECT_EQ(tq5::StationConfigLine(debug), "Use Switched Output, mode 3, ID 7; it also sets the field debug");
}

// The driver's advice for the main window gives way to the station's, or
// to none; a text without it stays as it is.
TEST(StationTexts, ABusThatCannotBeUsed) {
    // Ends with the very advice that is passed as the second argument below; that match is what
    // gets replaced.
    const std::string told = "The CAN interface sim:x cannot be used: gone. Bus... lists them.";
    const struct {
        std::string problem, advice, shown;
    } cases[] = {
        {told, "Ask.", "The CAN interface sim:x cannot be used: gone. Ask."},
        {told, "", "The CAN interface sim:x cannot be used: gone."},
        {"bus-off", "Ask.", "bus-off"},
        {"", "Ask.", ""},
    };
    // With no advice to put in, the blank before the old one goes as well, so the text ends at
    // "gone."
    for (const auto& c : cases) EXPECT_EQ(tq5::StationProblemText(c.problem, "Bus... lists them.", c.advice), c.shown);
    // An empty advice to look for matches nothing: the text stays whole and "Ask." is not added.
    EXPECT_EQ(tq5::StationProblemText(told, "", "Ask."), told);
    // The line break turns into a blank, and the closing full stop is dropped before the
    // semicolon.
    EXPECT_EQ(tq5::StationBusRetryText("CAN Error: cable\nout."),
              "The bus is not available: CAN Error: cable out; trying again\u2026");
}

TEST(StationTexts, AUnitAndHowARunStopped) {
    tq5::StationUnit unit;
    unit.number = 3;
    unit.base = 0x1E4;
    // 1250 ms shows as 1.2 s, not 1.3.
    unit.took = 1250ms;
    // Firmware and device information are not set yet, and the text says so instead of showing a
    // zero or a gap.
    EXPECT_EQ(tq5::StationUnitText(unit), "Unit 3 at 0x1E4, firmware not read, no device information, 1.2 s");
    unit.firmware = 105;
    // Device information comes from the unit and may hold a line break, which becomes a blank so
    // that the label keeps to one line.
    unit.deviceInfo = "Car 7\nrear";
    EXPECT_EQ(tq5::StationUnitText(unit), "Unit 3 at 0x1E4, firmware 105, Car 7 rear, 1.2 s");
    unit.reason = "the receiver reports\nthat the block was not stored";
    EXPECT_EQ(tq5::StationReasonText(unit), "the receiver reports that the block was not stored");
    EXPECT_EQ(tq5::StationStoppedText(0, 0), "Stopped: 0 units, 0 passed, 0 failed.");
    EXPECT_EQ(tq5::StationStoppedText(1, 0), "Stopped: 1 unit, 1 passed, 0 failed.");
    // The total is the sum of the two counts, 2 + 1 = 3. A reason without a full stop gets one;
    // the next check has a reason that ends in one, and it is not doubled.
    EXPECT_EQ(tq5::StationFailedText("The CAN interface has no power", 2, 1),
              "Stopped: The CAN interface has no power. 3 units, 2 passed, 1 failed.");
    EXPECT_EQ(tq5::StationFailedText("Check the cable.", 0, 0),
              "Stopped: Check the cable. 0 units, 0 passed, 0 failed.");
}

// The main window's right-click menu asks for the golden file and shows the
// station over itself, on the driver's bus (the simulated receiver here).
class StationFromMainWindow : public MainFormTest {};

TEST_F(StationFromMainWindow, TheMenuItemAsksForTheGoldenFileAndOpensTheStation) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string golden = dir.filePath("golden.json").toStdString();
    std::ofstream(golden) << kGoldenText;
    InstallSim();
    form->OnShow = nullptr;  // no connection cycle: the station alone talks to the receiver
    std::string asked;
    // Answers in place of the file dialog and notes its title, which is checked further down.
    vcl::SetFileDialogResponder([&](const TOpenDialog& dialog) {
        asked = dialog.Title();
        return golden;
    });
    TMenuItem* item = nullptr;
    for (int i = 0; i < form->PopupMenu1->Count(); ++i)
        if (form->PopupMenu1->Items(i)->Caption() == "S&tation...") item = form->PopupMenu1->Items(i);
    // Fatal, since the item is clicked below.
    ASSERT_NE(item, nullptr);
    std::string result, unit, shownGolden;
    // Queued before the click, because the station opens as a modal window and Click returns after
    // it has closed.
    Later([&] {
        auto* station = dynamic_cast<TStationForm*>(TControl::FromWidget(QApplication::activeModalWidget()));
        if (!station) return;
        shownGolden = station->GoldenLabel->Caption();
        if (RunUntil([&] { return station->PassedCount + station->FailedCount == 1; })) {
            result = station->ResultLabel->Caption();
            unit = station->UnitLabel->Caption();
        }
        // Outside the condition, so the modal window closes, and the test goes on, even when no
        // unit was counted in time.
        station->Close();
    });
    item->Click();
    // Cleared while asked and golden, which the responder refers to, still exist.
    vcl::SetFileDialogResponder(nullptr);
    EXPECT_EQ(asked, "Station: Golden Configuration File");
    EXPECT_EQ(shownGolden, "Golden file: golden.json");
    EXPECT_EQ(result, "PASS");
    EXPECT_EQ(unit.rfind("Unit 1 at 0x4E4, firmware 105, ", 0), 0u) << unit;
    // Read from the model itself: the page holds the golden configuration, besides what the window
    // says.
    EXPECT_EQ(ModelPage(TQ5::page::EE_CONFIG), Sealed(MakeConfig(3, 7, 0)));
    // The station's title was for its own question; the main window's dialog for opening files has
    // its usual one.
    EXPECT_EQ(form->OpenDialog1->Title(), "Open Configuration File");
    EXPECT_FALSE(form->Timer1->Enabled()) << "a window that was not looking for its receiver does not start to";
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
}  // namespace apptest
