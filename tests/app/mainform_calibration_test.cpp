// Calibration in the main window against the receiver model: the run's
// messages, Cancel, the guards of the other exchanges, the judgement, the EE
// store, the results file and the window closing during a run.
#include "tests/app/mainform_fixture.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <atomic>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "protocol/crc16.h"
#include "dialogs/commstest.h"
#include "sim/calibration.h"
#include "platform/candriver/settingsfile.h"

namespace apptest {
namespace {

using Lines = std::vector<std::string>;

// Runs calibrations through the real main form against the receiver model and compares what each
// side saw. Connect sets up the model from an option string, Start clicks the button, and
// RunToTheEnd handles messages until no run is left. The tests then read the message boxes,
// status, log and results file on the window's side, and the model's log and pages on the other.
// The run works on its own thread, so a test that waits must usually keep messages going. Pauses
// pass through a sleep hook, which keeps them short and lets some tests step in at a chosen
// moment.
const char* const kLedQuestion = "Is the Beacon Receiver LED on?";
const char* const kRunningBox = "A calibration is running. Cancel it first.";

// Binary mode keeps the "\r\n" line ends that the tests compare. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CalibrationTest : public MainFormTest {
protected:
    void SetUp() override {
        MainFormTest::SetUp();
        // Must come before the first Settings() call, because QSettings uses a new path only for
        // objects created afterwards. It keeps the tests away from the user's own settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        // The temporary QSettings object writes its change out when it is destroyed at the end of
        // this statement, so objects opened later find the folder.
        Settings().setValue("calibration/resultsFolder", resultsDir.path());
        // The pauses between polls and of the EE store: short, but long enough
        // for the model's store delay.
        win32::testing::SetSleepHook(
            [](DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, 10))); });
    }

    static QSettings Settings() { return candriver::OpenSettingsFile(); }

    // Clears OnShow before connecting, so that the handler cannot start work of its own beside
    // ConnectDirectly.
    void Connect(const std::string& options) {
        InstallSim("store-delay=20," + options);
        form->OnShow = nullptr;
        ConnectDirectly();
    }

    // Returns while the run is still going on its thread. Callers have to handle messages for it
    // to get any further, since its LED question is answered on the window's thread.
    void Start() {
        Guarded(form->StartCalBtn, [this] { form->StartCalBtn->Click(); });
    }

    // Starts a run and waits until every run's finish message has been handled.
    bool RunToTheEnd() {
        Start();
        // Waits for CalibrationInProgress and not for the Start button, because Cancel enables
        // that button before the cancelled thread has finished. A refused start ends the wait at
        // once.
        return RunUntil([this] { return !form->CalibrationInProgress(); });
    }

    std::string ResultsFile() const { return resultsDir.path().toStdString() + "/TQ5 Calibration Values.txt"; }
    // Counts by the start of the line, so "calibration" takes in "calibration started",
    // "calibration store started" and "calibration stopped by the tool".
    int ModelLines(const std::string& prefix) { return modelLog->Count(prefix); }
    // Where the first line with this start stands in the model's log; -1: nowhere.
    int LineIndex(const std::string& prefix) {
        // Held for the whole scan, because the model may add lines from another thread while the
        // loop reads them.
        std::lock_guard lock(modelLog->mutex);
        for (std::size_t i = 0; i < modelLog->lines.size(); ++i)
            if (modelLog->lines[i].rfind(prefix, 0) == 0) return static_cast<int>(i);
        return -1;
    }

    // The failed checks that the log shows after its empty line.
    Lines Failures() const {
        Lines log = Log();
        // Searches from the end, and base() of the iterator found points just past the empty line.
        // A passed run's log ends with an empty line and so gives no failures; a log without an
        // empty line is returned whole.
        const auto empty = std::find(log.rbegin(), log.rend(), "");
        return Lines(empty.base(), log.end());
    }

    QTemporaryDir settingsDir;
    QTemporaryDir resultsDir;
};

TEST_F(CalibrationTest, NoToTheLedQuestionEndsTheRunWithoutResults) {
    Connect("cal-script=1:2/8");
    answers = {IDNO};
    ASSERT_TRUE(RunToTheEnd());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kLedQuestion);
    EXPECT_EQ(boxes[0].caption, kCaption);
    EXPECT_EQ(boxes[0].flags, MB_YESNO);
    EXPECT_EQ(Status(), "Calibration aborted");
    EXPECT_EQ(Log(), Lines{});
    // The question comes before the start command, so after No the model has no calibration line
    // at all, not even a stop.
    EXPECT_EQ(ModelLines("calibration"), 0);
    EXPECT_TRUE(form->StartCalBtn->Enabled());
    EXPECT_FALSE(form->AbortCalBtn->Enabled());
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ResultsFile())));
}

TEST_F(CalibrationTest, APassedRunIsShownRecordedAndWritesNothingToTheReceiverOutsideServiceMode) {
    Connect("cal-polls=1,cal-prompt-polls=1");
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(Status(), "Calibration completed OK");
    EXPECT_EQ(Log(), (Lines{"Channel              min    max    av", "ADC_CHANNEL_BIAS     2.12   2.20   2.16",
                            "ADC_CHANNEL_THRESH1  0.98   1.02   1.00", "ADC_CHANNEL_THRESH2  2.98   3.02   3.00",
                            "ADC_CHANNEL_10V      10.48  10.73  10.60", "ADC_CHANNEL_TEMP     22.55  26.47  24.51",
                            "ADC_CHANNEL_12V      11.92  12.05  11.98", "ADC_CHANNEL_VBATT    12.29  12.72  12.50",
                            "ADC_CHANNEL_VDETECT  2.47   2.53   2.50", "", "detect_peak          3.00",
                            "threshold_min        2", "threshold_max        50", ""}));
    EXPECT_EQ(ModelLines("write page 8"), 0);
    // Page 8 is the calibration data and address 3 of page 3 is the byte that starts its store.
    // Checking both shows that the block was neither written nor stored.
    EXPECT_EQ(ModelLines("write page 3 @3"), 0);
    EXPECT_TRUE(form->StartCalBtn->Enabled());
    EXPECT_FALSE(form->AbortCalBtn->Enabled());

    const std::string header =
        "bias_min,bias_max,bias_av,thresh1_min,thresh1_max,thresh1_av,thresh2_min,thresh2_max,thresh2_av,"
        "10V_min,10V_max,10V_av,temp_min,temp_max,temp_av,12V_min,12V_max,12V_av,vbatt_min,vbatt_max,vbatt_av,"
        "vdetect_min,vdetect_max,vdetect_av,detect_peak,threshold_min,threshold_max,result\r\n";
    const std::string line =
        "2.12,2.20,2.16,0.98,1.02,1.00,2.98,3.02,3.00,10.48,10.73,10.60,22.55,26.47,24.51,"
        "11.92,12.05,11.98,12.29,12.72,12.50,2.47,2.53,2.50,3.00,2,50,pass\r\n";
    EXPECT_EQ(ReadFile(ResultsFile()), header + line);
    ASSERT_TRUE(RunToTheEnd());
    // The second run adds only its own line; the header is written once, when the file is new.
    EXPECT_EQ(ReadFile(ResultsFile()), header + line + line);
}

TEST_F(CalibrationTest, AFailedRunIsRecordedAsFailAndNotStoredEvenInServiceMode) {
    Connect("cal-script=8,cal-results=fail");
    form->ServiceMode = true;
    ASSERT_TRUE(RunToTheEnd());
    // These are the only two failures of the model's failing results. The second is the
    // threshold_max of 60 seen in the file line below, where a passing run has 50.
    EXPECT_EQ(Failures(), (Lines{"ADC_CHANNEL_BIAS:\toutside noise limits", "threshold_max:\tvalue outside limits"}));
    EXPECT_EQ(Status(), "Calibration failed, one or more values outside limits.");
    const std::string file = ReadFile(ResultsFile());
    EXPECT_TRUE(file.ends_with(",2,60,fail\r\n")) << file;
    EXPECT_EQ(ModelLines("write page 8"), 0);
}

TEST_F(CalibrationTest, InServiceModeAPassedRunStoresItsSealedDataInEe) {
    Connect("cal-script=8");
    form->ServiceMode = true;
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(Status(), "Calibration OK, data written to EE.");
    EXPECT_EQ(ModelLines("calibration store started"), 1);
    const auto stored = ModelPage(sim::kPageCalData);
    // The block is 2 bytes of version, 2 of CRC and 22 of data. The version 105 is 0x0069 and lies
    // big-endian, hence 0x00 and then 0x69; the CRC covers the 22 bytes from offset 4.
    ASSERT_EQ(stored.size(), 26u);
    EXPECT_EQ(stored[0], 0x00);
    EXPECT_EQ(stored[1], 0x69);
    const std::uint16_t crc = tq5::Crc16(stored.data() + 4, 22);
    EXPECT_EQ(stored[2], crc >> 8);
    EXPECT_EQ(stored[3], crc & 0xFF);
    const auto results = sim::Calibration::Results(true);
    // The calibration data starts at offset 36 of the results block, and 4 more bytes skip its
    // version and CRC. The 22 bytes from 40 end exactly at the block's size of 62. The header is
    // left out because the tool seals the data itself.
    EXPECT_TRUE(std::equal(stored.begin() + 4, stored.end(), results.begin() + 40));
    EXPECT_TRUE(ReadFile(ResultsFile()).ends_with(",pass\r\n"));
}

struct StoreFailureCase {
    const char* name;
    std::string options;
    int storeCommands;  // writes of the calibration store byte
};

class StoreFailures : public CalibrationTest, public ::testing::WithParamInterface<StoreFailureCase> {};

TEST_P(StoreFailures, AskToTryAgainAndStillRecordTheRun) {
    Connect("cal-script=8," + GetParam().options);
    form->ServiceMode = true;
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(Status(), "Calibration data could not be written to EE, please try again");
    EXPECT_EQ(ModelLines("write page 3 @3"), GetParam().storeCommands);
    EXPECT_EQ(boxes.size(), 1u);  // the LED question only
    EXPECT_TRUE(ReadFile(ResultsFile()).ends_with(",pass\r\n"));
}

// The count shows how far each store got. A read-back that differs stops it before the store byte
// is written, so 0; the other two faults come after that command, so 1.
INSTANTIATE_TEST_SUITE_P(Faults, StoreFailures,
                         ::testing::Values(StoreFailureCase{"ReadBackDiffers", "cal-readback-differs", 0},
                                           StoreFailureCase{"StoreNeverDone", "fault=store-never", 1},
                                           StoreFailureCase{"StoreDoneButNotStored", "fault=store-fails", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A protocol error during the EE store: the status asks to try again and the
// log keeps the error's own text.
TEST_F(CalibrationTest, AProtocolErrorDuringTheStoreIsLoggedWithItsOwnText) {
    Connect("cal-script=8");
    form->ServiceMode = true;
    // The first pause of the store's polling: from then on the receiver NAKs.
    win32::testing::SetSleepHook([](DWORD ms) {
        // The hook gets the pause as asked for, before it is cut to 10 ms. A request of 500
        // therefore marks the store's polling, and the exchanges before it stay undisturbed.
        if (ms == 500)
            WithModel([](sim::Receiver& r) {
                // Code 10 is kNakBadPage in the model's facts.
                r.MutableFaults().nakCode = 10;
                r.MutableFaults().nakCount = -1;
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, 10)));
    });
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_EQ(Status(), "Calibration data could not be written to EE, please try again");
    EXPECT_EQ(boxes.size(), 1u);  // the LED question only
    ASSERT_FALSE(Log().empty());
    // Only the start is compared, since the error's own text follows it.
    EXPECT_EQ(Log().back().rfind("Comms Error : ", 0), 0u) << Log().back();
    EXPECT_TRUE(ReadFile(ResultsFile()).ends_with(",pass\r\n"));
}

// Posted by the test when the EE store of the calibration data has begun.
constexpr UINT WM_STORE_BEGUN = WM_APP + 60;

// The window that presses Close right after handling one message. Holding the
// link meanwhile keeps the exchange that message starts waiting until it has
// been asked to give up.
class CloseAfterMessageForm : public TFormMain {
public:
    using TFormMain::TFormMain;
    // Passes messages straight on until the chosen one arrives with a link present. That one is
    // handled normally, with Close pressed before Dispatch returns.
    void Dispatch(TMessage& message) override {
        if (message.Msg != closeAfter || !Comms) {
            TFormMain::Dispatch(message);
            return;
        }
        // Cleared first, so that a message dispatched from inside the handling below takes the
        // normal path and Close is pressed only once.
        closeAfter = 0;
        {
            // An optional, so that the link is held only when asked for. The hold ends with this
            // block, after the click and before closeClicked is set.
            std::optional<TQ5CanComms::THeld> held;
            if (holdLink) held.emplace(*Comms);
            TFormMain::Dispatch(message);
            CloseBtn->Click();
        }
        *closeClicked = true;
    }
    UINT closeAfter = 0;
    bool holdLink = true;
    // Shared, because the sleep hook keeps its own copy and may look at it after the form is gone.
    // Atomic, because the hook runs on the thread that is storing while the window's thread sets
    // it.
    std::shared_ptr<std::atomic<bool>> closeClicked = std::make_shared<std::atomic<bool>>(false);
};

// Says which exchange Close interrupts. Reading happens in both modes, while the store needs
// service mode.
struct GivenUpCase {
    const char* name;
    bool serviceMode;
    bool duringStore;  // Close while the store polls; else before the results are read
};

class ResultsGivenUp : public CalibrationTest, public ::testing::WithParamInterface<GivenUpCase> {};

// Closing the window while a completed run's results are read (or, in
// service mode, stored) gives that exchange up: the calibration is over,
// nothing after the exchange given up is shown or recorded, and the close goes on.
TEST_P(ResultsGivenUp, ClosingEndsTheCalibrationWithoutResults) {
    static constexpr const char* closePrompt =
        "You have changed the configuration, do you want to send it to the Beacon Receiver?";
    InstallSim("store-delay=20,cal-script=8");
    // Replaces the fixture's form with the closing one. Both form and the global FormMain must
    // point to the new window before it connects.
    delete form;
    auto* closing = new CloseAfterMessageForm(Application);
    form = closing;
    FormMain = form;
    form->OnShow = nullptr;
    ConnectDirectly();
    form->ServiceMode = GetParam().serviceMode;
    if (GetParam().duringStore) {
        // The store's first poll waits until the window has asked it to give up.
        closing->closeAfter = WM_STORE_BEGUN;
        closing->holdLink = false;  // the store holds it
        const HWND window = form->Handle();
        auto posted = std::make_shared<std::atomic<bool>>(false);
        win32::testing::SetSleepHook([window, posted, clicked = closing->closeClicked](DWORD ms) {
            // exchange returns the old value, so only the first 500 ms pause posts the message;
            // later ones just sleep.
            if (ms == 500 && !posted->exchange(true)) {
                PostMessageA(window, WM_STORE_BEGUN, 0, 0);
                // The limit keeps a close that never comes from hanging the store's thread. The
                // check of closeClicked further down then fails instead.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                while (!*clicked && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, 10)));
        });
    } else {
        closing->closeAfter = WM_CAL_FINISHED;
    }
    answers = {IDOK, IDNO};  // the LED question, then the close's prompt

    Start();
    ASSERT_TRUE(RunUntil([this] { return !boxes.empty() && boxes.back().text == closePrompt; }));
    // Handles what is still queued after the prompt, so that a late box or status would show up in
    // the checks below.
    Settle();
    EXPECT_TRUE(*closing->closeClicked);
    EXPECT_FALSE(form->CalibrationInProgress());
    ASSERT_EQ(boxes.size(), 2u) << "nothing reported for the exchange given up";
    EXPECT_EQ(boxes[0].text, kLedQuestion);
    // In the store case the command had already reached the model when Close was pressed. Giving
    // up ends the waiting, not a store that has begun.
    EXPECT_EQ(ModelLines("calibration store started"), GetParam().duringStore ? 1 : 0);
    EXPECT_EQ(Status(), "Calibration completed OK") << "the run's own last status";
    if (GetParam().duringStore)
        EXPECT_EQ(Log().empty() ? "" : Log().front(), "Channel              min    max    av")
            << "the judgement is shown before the store";
    else
        EXPECT_EQ(Log(), Lines{});
    // Holds for the store case too, because the run is recorded only after the store exchange
    // ends.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(ResultsFile())));
}

INSTANTIATE_TEST_SUITE_P(Exchanges, ResultsGivenUp,
                         ::testing::Values(GivenUpCase{"Read", false, false},
                                           GivenUpCase{"ReadInServiceMode", true, false},
                                           GivenUpCase{"Store", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CalibrationTest, AResultsFileThatCannotBeWrittenIsReportedAndTheRestGoesOn) {
    Connect("cal-script=8,cal-results=fail");
    const std::string folder = resultsDir.path().toStdString() + "/missing";
    // Changed after connecting and still honoured, so the folder is looked up when the file is
    // written. The "missing" subfolder is never created, which makes opening the file fail.
    Settings().setValue("calibration/resultsFolder", QString::fromStdString(folder));
    ASSERT_TRUE(RunToTheEnd());
    const std::string error = "The calibration results could not be saved to " + folder +
                              "/TQ5 Calibration Values.txt: No such file or directory";
    // The error is added after the verdict instead of replacing it, so the user still sees how the
    // calibration ended.
    EXPECT_EQ(Status(), "Calibration failed, one or more values outside limits. - " + error);
    EXPECT_EQ(Log().back(), error);
    EXPECT_EQ(Failures().front(), "ADC_CHANNEL_BIAS:\toutside noise limits");
}

TEST_F(CalibrationTest, WithoutTheSettingTheFileLiesBesideTheProgram) {
    Settings().remove("calibration/resultsFolder");
    EXPECT_EQ(tq5::CalResultsPath(), ExtractFilePath(Application->ExeName()) + "TQ5 Calibration Values.txt");
}

TEST_F(CalibrationTest, CancelInThePromptDialogReturnsToIdleAtOnceAndTheRunStops) {
    Connect("cal-script=2:1000000/8");
    bool idleAtOnce = false;
    bool promptShown = false;
    // Looks from inside the prompt's modal showing.
    QTimer press;
    // The prompt is modal, so the test looks in from a timer every 5 ms. The timer is stopped
    // before the click so that no later tick presses Cancel again.
    QObject::connect(&press, &QTimer::timeout, [&] {
        if (!MsgDlg->Visible()) return;
        press.stop();
        promptShown = true;
        MsgDlg->AbortBtn->Click();
        // Read in the same callback right after the click, before the run's finish message can be
        // handled. CalThread is already null although the thread itself may still be stopping.
        idleAtOnce = form->StartCalBtn->Enabled() && !form->AbortCalBtn->Enabled() && form->CalThread == nullptr;
    });
    press.start(5);
    ASSERT_TRUE(RunToTheEnd());
    EXPECT_TRUE(promptShown);
    EXPECT_EQ(MsgDlg->Caption(), "Calibration");
    EXPECT_EQ(MsgDlg->Memo1->Lines()->ToVector(), Lines{"Please turn off beacon signal."});
    EXPECT_TRUE(idleAtOnce);
    EXPECT_FALSE(MsgDlg->Visible());
    EXPECT_EQ(Status(), "Calibration aborted");
    EXPECT_EQ(ModelLines("calibration stopped by the tool"), 1);
    EXPECT_EQ(Log(), Lines{});
}

// The first run is cancelled and a second started before the first one's finish message is
// handled. That late message must not clear CalThread or enable Start while the second run waits
// for its answer.
TEST_F(CalibrationTest, ARunStartedAfterCancelIsLeftAloneByTheFinishOfTheEarlierRun) {
    Connect("cal-script=1:1000000/8");
    bool newRunStillGoing = false;
    Application->SetMessageBoxResponder([&](const std::string& text, const std::string&, UINT) {
        boxes.push_back({text, "", 0});
        if (boxes.size() == 1) {
            // Put off until this box has returned Yes, because the first run cannot reach "Output
            // test" before it has its answer.
            Later([this] {
                RunUntil([this] { return Status() == "Output test"; });
                form->AbortCalBtnClick(form->AbortCalBtn);
                Start();
            });
            return IDYES;
        }
        // The second run's question comes after the first run's finish message.
        newRunStillGoing = form->CalThread != nullptr && !form->StartCalBtn->Enabled();
        return IDNO;
    });
    ASSERT_TRUE(RunToTheEnd());
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, kLedQuestion);
    EXPECT_TRUE(newRunStillGoing);
    // Only the first run reaches the model; the second is answered No before its start command.
    EXPECT_EQ(ModelLines("calibration started"), 1);
    EXPECT_EQ(ModelLines("calibration stopped by the tool"), 1);
}

TEST_F(CalibrationTest, AStartWithoutALinkIsRefused) {
    // The model is installed but ConnectDirectly is not called, so the form has no link when Start
    // is pressed.
    InstallSim();
    Start();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "The Beacon Receiver is not connected yet.");
    EXPECT_FALSE(form->CalibrationInProgress());
    EXPECT_TRUE(form->StartCalBtn->Enabled());
    EXPECT_FALSE(form->AbortCalBtn->Enabled());
}

class Guards : public CalibrationTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        CalibrationTest::SetUp();
        CommTestDlg = new TCommTestDlg(Application);
    }
    void TearDown() override {
        delete CommTestDlg;
        CommTestDlg = nullptr;
        CalibrationTest::TearDown();
    }
    // Calls the handlers directly, because the buttons are disabled during a run and a click would
    // not reach the check inside the handler.
    void Press(const std::string& name) {
        if (name == "GetConfig") form->ReadConfigClick(form->GetConfigBtn);
        if (name == "SendConfig") form->WriteConfigClick(form->SetConfigBtn);
        if (name == "DeviceInfo") form->DeviceInfoBtnClick(form->DeviceInfoBtn);
        if (name == "CommsTest") {
            // Once it goes ahead, the dialog shows modally: close it at once.
            Later([] {
                if (CommTestDlg->Visible()) CommTestDlg->Close();
            });
            form->CommsTestClick(nullptr);
        }
    }
};

TEST_P(Guards, OtherExchangesWaitForTheRun) {
    Connect("cal-script=1:1000000/8");
    form->ConfigToControls(MakeConfig(0, 0, 1));
    Start();
    ASSERT_TRUE(RunUntil([this] { return Status() == "Output test"; }));
    for (const TButton* button : {form->GetConfigBtn, form->SetConfigBtn, form->DeviceInfoBtn, form->StartCalBtn})
        EXPECT_FALSE(button->Enabled()) << button->Caption() << " greyed out while the run holds the link";
    // Compared as a count before and after, since connecting may already have read the
    // configuration.
    const int configReads = EeConfigReads();
    Press(GetParam());
    // The LED question and one refusal.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, kRunningBox);
    EXPECT_EQ(boxes[1].caption, kCaption);
    EXPECT_EQ(EeConfigReads(), configReads);
    EXPECT_EQ(ModelLines("size query page 13"), 0);
    EXPECT_EQ(ModelLines("write page 10"), 0);

    // Once cancelled, the exchange waits for the run to stop (on the exchange
    // thread, not the window's) and then goes ahead.
    form->AbortCalBtnClick(form->AbortCalBtn);
    // Pressed straight after Cancel, when the run's thread may still be using the link. The count
    // of refusals below stays at 1, so this second press was accepted.
    Press(GetParam());
    Settle();
    EXPECT_TRUE(RunUntil([this] { return !form->CalibrationInProgress(); }));
    EXPECT_EQ(std::count_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.text == kRunningBox; }), 1);
    Settle();
    for (const TButton* button : {form->GetConfigBtn, form->SetConfigBtn, form->DeviceInfoBtn, form->StartCalBtn})
        EXPECT_TRUE(button->Enabled()) << button->Caption() << " back once the run is over";
    EXPECT_EQ(ModelLines("calibration stopped by the tool"), 1);
    // The first model line of each exchange. The communications test has no entry, so its order is
    // not checked.
    const std::map<std::string, std::string> firstLine = {
        {"GetConfig", "read page 10"}, {"SendConfig", "write page 10"}, {"DeviceInfo", "size query page 13"}};
    if (const auto line = firstLine.find(GetParam()); line != firstLine.end()) {
        // A line that is missing has index -1, so an exchange that never reached the model fails
        // here too.
        EXPECT_LT(LineIndex("calibration stopped by the tool"), LineIndex(line->second));
    }
}

INSTANTIATE_TEST_SUITE_P(Handlers, Guards, ::testing::Values("GetConfig", "SendConfig", "DeviceInfo", "CommsTest"));

TEST_F(CalibrationTest, ClosingTheWindowDuringPollingStopsTheRunBeforeTheLinkGoes) {
    Connect("cal-script=1:1000000/8");
    Start();
    ASSERT_TRUE(RunUntil([this] { return Status() == "Output test"; }));
    // The log is read right after this, so the destructor has to stop the run and wait for it, not
    // just ask it to end.
    delete form;
    form = nullptr;
    FormMain = nullptr;
    EXPECT_EQ(ModelLines("calibration stopped by the tool"), 1);
}

TEST_F(CalibrationTest, ClosingTheWindowWhileTheLedQuestionWaitsAnswersNoWithoutABox) {
    Connect("cal-script=1:1000000/8");
    Start();
    Application->ProcessMessages();  // the thread starts
    // The thread asks right after switching the LED on; nothing here serves its question.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Sleeps instead of calling RunUntil, which would handle messages and so answer the question.
    // The time limit ends the wait if the LED never comes on.
    while (ModelLines("LED on") == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(ModelLines("LED on"), 1);
    delete form;
    form = nullptr;
    FormMain = nullptr;
    EXPECT_EQ(boxes.size(), 0u);
    // The thread still tidies up after the No it was given: the LED goes off again, and the
    // calibration itself is never started.
    EXPECT_EQ(ModelLines("LED off"), 1);
    EXPECT_EQ(ModelLines("calibration"), 0);
}

TEST_F(CalibrationTest, FullLayoutShowsTheCalibrationGroupAndTheLog) {
    InstallSim();
    TStartOptions options;
    options.fullLayout = true;
    form->UseStartOptions(options);
    EXPECT_EQ(form->ClientWidth(), 705);
    EXPECT_EQ(form->ClientHeight(), 303);
    EXPECT_TRUE(form->CalGroupBox->Visible());
    EXPECT_TRUE(form->RichEdit1->Visible());
    // Left 620 plus width 77 ends at 697, which leaves 8 of the 705 wide client area, the same
    // margin as on the left of the Send button.
    EXPECT_EQ(form->CloseBtn->BoundsRect(), Bounds(620, 256, 77, 23));
    EXPECT_EQ(form->SetConfigBtn->BoundsRect(), Bounds(8, 196, 77, 23));
}

}  // namespace
}  // namespace apptest
