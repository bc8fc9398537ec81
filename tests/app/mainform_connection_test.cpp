// The connection cycle: the first show arms the timer, each tick tries to reach
// the receiver (on the exchange thread), failures show the "Communication
// Error" dialog, retries go on behind it, and the first success reads the
// configuration. The dialog's Cancel ends it all at once; its Bus... button
// changes the bus.
#include <QtCore/QEventLoop>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <sstream>
#include <utility>

#include "app/connectioncycle.h"
#include "dialogs/busdialog.h"
#include "tests/app/mainform_fixture.h"
#include "platform/candriver/settingsfile.h"

namespace apptest {
namespace {

const std::vector<std::string> kNotFound = {"Cannot find Beacon Receiver.",
                                            "Check that the CAN cable is properly connected."};
std::vector<std::string> WrongFirmware(int version) {
    return {"The firmware version does not match the version of this software.",
            "Firmware version " + std::to_string(version) + " found; this software supports 100 to 109."};
}
const std::vector<std::string> kCheckCable = {"Check that the CAN cable is properly connected."};
const std::vector<std::string> kInUse = {"The CAN interface is being used by another program."};

// The dialog's lines: the failure's own text, then what the driver knows of
// the interface's trouble, when it knows anything.
std::vector<std::string> WithProblem(std::vector<std::string> lines, const std::string& problem) {
    if (problem.empty()) return lines;
    std::istringstream problemLines(problem);
    for (std::string line; std::getline(problemLines, line);) lines.push_back(line);
    return lines;
}

class ConnectionTest : public MainFormTest {
protected:
    // Each showing of the dialog: its caption and text at the time, then the
    // test's reaction, run inside the dialog's modal loop.
    void WatchDialog(std::function<void()> reaction) {
        MsgDlg->OnShow = TNotifyEvent::FromFunction([this, reaction](TObject*) {
            dialogShows.push_back(
                {MsgDlg->Caption(), MsgDlg->Memo1->Lines()->ToVector(), candriver::InterfaceProblem()});
            if (reaction) Later(reaction);
        });
    }
    static void PressCancel() { MsgDlg->AbortBtn->Click(); }

    void ShowAndWait() {
        // A dialog that stays up would keep the test inside its modal loop.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            ADD_FAILURE() << "the dialog is still up";
            MsgDlg->Close();
        });
        watchdog.start(std::chrono::seconds(20));
        form->Show();
        // Connected, and the configuration read as often as it is going to be.
        ASSERT_TRUE(RunUntil([this] {
            return (form->Connected && !form->Timer1->Enabled() && !form->ExchangeRunning()) || !form->Visible();
        }));
    }

    struct Shown {
        std::string caption;
        std::vector<std::string> lines;
        std::string problem;  // the driver's word on the interface then
    };
    std::vector<Shown> dialogShows;
};

TEST_F(ConnectionTest, ReceiverThatAnswersAtOnceIsReadOnceWithoutDialogOrBox) {
    InstallSim();
    WatchDialog(PressCancel);
    ShowAndWait();

    EXPECT_TRUE(form->Connected);
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_EQ(form->BaseId, 0x4E4u);
    EXPECT_TRUE(dialogShows.empty());
    EXPECT_EQ(EeConfigReads(), 1);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Status(), "Configuration read OK");
    EXPECT_TRUE(form->UseCanRadio->Checked());
    // Where the receiver is: beside the status text, spelt out in the hint.
    EXPECT_TRUE(form->ReceiverLabel->Visible());
    EXPECT_EQ(form->ReceiverLabel->Caption(), "sim  0x4E4  fw 105");
    EXPECT_EQ(form->ReceiverLabel->Hint(), "Beacon Receiver at base 0x4E4, firmware version 105, on the CAN bus sim");
}

TEST_F(ConnectionTest, LateSuccessClosesTheDialogAndReadsTheConfigurationOnce) {
    InstallSim("fault=silent");
    WatchDialog([] { WithModel([](sim::Receiver& r) { r.MutableFaults().noAnswer = false; }); });
    ShowAndWait();

    ASSERT_EQ(dialogShows.size(), 1u);
    EXPECT_EQ(dialogShows[0].caption, "Communication Error");
    EXPECT_EQ(dialogShows[0].lines, WithProblem(kNotFound, dialogShows[0].problem));
    EXPECT_FALSE(MsgDlg->Visible());
    EXPECT_TRUE(form->Connected);
    EXPECT_FALSE(form->Timer1->Enabled());
    // In the tick that succeeded; the tick that showed the dialog reads nothing.
    EXPECT_EQ(EeConfigReads(), 1);
    EXPECT_EQ(modelLog->Count("size query page 13"), 1) << "the device information, once";
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Status(), "Configuration read OK");
}

// A reply that made no sense on every read of it, while the controller said
// something of the bus: the box says both; a receiver's NAK stays alone.
TEST_F(ConnectionTest, ProtocolErrorNamesWhatTheControllerSaid) {
    InstallSim("fault=bad-header-crc:3,bus-error-passive-after=1");
    WatchDialog(PressCancel);
    ShowAndWait();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.starts_with("Comms Error : ")) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find("\n\nThe CAN controller is error-passive"), std::string::npos) << boxes[0].text;
    // Last, what no search can tell apart from a lost frame.
    EXPECT_TRUE(boxes[0].text.ends_with(std::string("\n\n") + tq5::kSharedBaseHint)) << boxes[0].text;
    EXPECT_TRUE(form->Connected) << "the next tick tried again";
}

TEST_F(ConnectionTest, ProtocolErrorGoesToTheDefaultDisplayAndTheAttemptsGoOn) {
    InstallSim("fault=nak:10,bus-error-passive-after=1");  // the firmware read is refused once
    WatchDialog(PressCancel);
    ShowAndWait();

    EXPECT_TRUE(dialogShows.empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Comms Error : Bad Page (ReadBuffer() - checking response header [NAK])");
    EXPECT_EQ(boxes[0].caption, Application->Title());
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONSTOP);
    EXPECT_TRUE(form->Connected) << "the next tick tried again";
    EXPECT_EQ(EeConfigReads(), 1);
}

TEST_F(ConnectionTest, LastingProtocolErrorShowsOneBoxAtATime) {
    InstallSim("fault=nak:10:forever");
    WatchDialog(PressCancel);
    int depth = 0, deepest = 0;
    Application->SetMessageBoxResponder([&](const std::string& text, const std::string& caption, UINT flags) {
        boxes.push_back({text, caption, flags});
        deepest = std::max(deepest, ++depth);
        if (boxes.size() == 2) WithModel([](sim::Receiver& r) { r.MutableFaults().nakCount = 0; });
        // A person reads the box for two seconds, in a loop of its own as a real box has.
        QEventLoop reading;
        QTimer::singleShot(2000, &reading, &QEventLoop::quit);
        reading.exec();
        --depth;
        return IDOK;
    });
    ShowAndWait();

    EXPECT_EQ(deepest, 1) << "a box opened inside another";
    EXPECT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(form->Connected) << "the attempts went on once the box was answered";
}

TEST_F(ConnectionTest, BaseFromTheCommandLineIsUsedWithoutSearch) {
    // The receiver sits at 0x1E4, where a search would find it; /b3 says 0x5E4.
    InstallSim("base=0x1E4");
    form->UseStartOptions(StartOptions(cmdline::Parse(cmdline::Program::Tq5config, {"-b3"})));
    WatchDialog(PressCancel);
    ShowAndWait();

    ASSERT_EQ(dialogShows.size(), 1u);
    EXPECT_EQ(dialogShows[0].lines, WithProblem(kCheckCable, dialogShows[0].problem));
    EXPECT_FALSE(form->Connected);
    EXPECT_EQ(form->BaseId, 0x5E4u);
}

TEST_F(ConnectionTest, BaseFromTheCommandLineConnects) {
    InstallSim("base=0x1E4");
    form->UseStartOptions(StartOptions(cmdline::Parse(cmdline::Program::Tq5config, {"/b1"})));
    WatchDialog(PressCancel);
    ShowAndWait();

    EXPECT_TRUE(dialogShows.empty());
    EXPECT_TRUE(form->Connected);
    EXPECT_EQ(form->Comms->Base(), 0x1E4);
}

struct FirmwareCase {
    int version;
    bool accepted;
};

class FirmwareTest : public ConnectionTest, public ::testing::WithParamInterface<FirmwareCase> {};

// A refused version leaves the dialog up; its Cancel ends the program unread.
TEST_P(FirmwareTest, OnlyVersions100To109AreAccepted) {
    InstallSim("firmware=" + std::to_string(GetParam().version));
    WatchDialog(PressCancel);
    ShowAndWait();

    EXPECT_EQ(form->Connected, GetParam().accepted);
    if (GetParam().accepted) {
        EXPECT_TRUE(dialogShows.empty());
        EXPECT_EQ(EeConfigReads(), 1);
    } else {
        ASSERT_EQ(dialogShows.size(), 1u);
        EXPECT_EQ(dialogShows[0].lines, WithProblem(WrongFirmware(GetParam().version), dialogShows[0].problem));
        EXPECT_FALSE(form->Visible()) << "Cancel closes the main window";
        EXPECT_FALSE(MsgDlg->Visible());
        EXPECT_EQ(EeConfigReads(), 0);
        EXPECT_TRUE(boxes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, FirmwareTest,
                         ::testing::Values(FirmwareCase{99, false}, FirmwareCase{100, true}, FirmwareCase{105, true},
                                           FirmwareCase{109, true}, FirmwareCase{110, false},
                                           FirmwareCase{200, false}));

TEST_F(ConnectionTest, DialogTextFollowsTheLatestFailure) {
    // Not found first, then found with a firmware of the wrong version.
    InstallSim("fault=silent,firmware=110");
    WatchDialog([] { WithModel([](sim::Receiver& r) { r.MutableFaults().noAnswer = false; }); });
    // After each tick: once the dialog tells of the firmware, press its Cancel.
    form->Timer1->OnTimer = TNotifyEvent::FromFunction([this](TObject* sender) {
        form->Timer1Timer(sender);
        if (MsgDlg->Visible() &&
            MsgDlg->Memo1->Lines()->ToVector() == WithProblem(WrongFirmware(110), candriver::InterfaceProblem()))
            PressCancel();
    });
    ShowAndWait();

    ASSERT_EQ(dialogShows.size(), 1u) << "a visible dialog is not shown again";
    EXPECT_EQ(dialogShows[0].lines, WithProblem(kNotFound, dialogShows[0].problem));
    EXPECT_EQ(form->BaseId, 0x4E4u);
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(form->Connected);
    EXPECT_EQ(EeConfigReads(), 0);
}

struct InterfaceFailureCase {
    const char* name;
    DWORD openError;  // 0: the open succeeds
    const char* bus;  // the simulated bus behind the interface
    std::vector<std::string> text;
    bool linkCreated;
    bool recovers;  // the next attempt opens the interface; otherwise the test presses Cancel
};

class InterfaceFailureTest : public ConnectionTest, public ::testing::WithParamInterface<InterfaceFailureCase> {};

TEST_P(InterfaceFailureTest, DialogNamesTheFailure) {
    const auto& param = GetParam();
    auto driver = InstallSwitchable(param.bus);
    driver->openError = param.openError;
    CreateForm();

    std::vector<bool> linkAtShow;
    MsgDlg->OnShow = TNotifyEvent::FromFunction([&](TObject*) {
        dialogShows.push_back({MsgDlg->Caption(), MsgDlg->Memo1->Lines()->ToVector(), candriver::InterfaceProblem()});
        linkAtShow.push_back(form->Comms != nullptr);
        if (param.recovers)
            driver->openError = 0;
        else
            Later(PressCancel);
    });
    ShowAndWait();

    ASSERT_EQ(dialogShows.size(), 1u);
    EXPECT_EQ(dialogShows[0].lines, WithProblem(param.text, dialogShows[0].problem));
    EXPECT_EQ(linkAtShow[0], param.linkCreated);
    EXPECT_EQ(form->Connected, param.recovers);
    if (param.recovers) {
        EXPECT_NE(form->Comms, nullptr) << "a later attempt creates the link anew";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, InterfaceFailureTest,
    ::testing::Values(InterfaceFailureCase{"InUse", 5, "sim", kInUse, false, true},
                      InterfaceFailureCase{
                          "NoDriver", 2, "sim", {"CAN Error: Device driver file not found (Lnk470)"}, false, true},
                      InterfaceFailureCase{"CableMissing",
                                           0,
                                           "sim:bus-absent",
                                           {"CAN Error: The interface cable is not connected to the PC"},
                                           false,
                                           false},
                      InterfaceFailureCase{"PowerLostAtFirmwareRead",
                                           0,
                                           "sim:bus-power-loss-after=1",
                                           {"The CAN interface has no power"},
                                           true,
                                           false}),
    [](const auto& info) { return std::string(info.param.name); });

// A bus where nothing answers, and a receive time-out of ten seconds: the
// window keeps turning while it searches, and Cancel ends it all within the
// search's wait, with the exchange thread idle.
TEST_F(ConnectionTest, DuringASearchTheWindowTurnsAndCancelEndsIt) {
    candriver::DriverSettings settings;
    settings.bus = "sim:fault=silent";
    // The longest the setting takes: a search that ignored the cancel would
    // hold the window for ten seconds per attempt.
    settings.receiveTimeout = std::chrono::milliseconds(10000);
    candriver::InstallDriver(settings);
    CreateForm();

    int ticksDuringSearch = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ticksDuringSearch += form->Exchanges->Busy() ? 1 : 0; });
    ticker.start(20);

    WatchDialog([&] {
        // Into the next attempt's search, then Cancel.
        RunUntil([&] { return form->Exchanges->Busy(); });
        const auto searching = std::chrono::steady_clock::now();
        RunUntil([&] { return std::chrono::steady_clock::now() - searching > std::chrono::milliseconds(300); });
        PressCancel();
    });
    ShowAndWait();

    ASSERT_EQ(dialogShows.size(), 1u);
    EXPECT_FALSE(form->Visible());
    EXPECT_FALSE(form->Exchanges->Busy());
    // The window turned while it searched: ticks every 20 ms for 300 ms and more.
    EXPECT_GT(ticksDuringSearch, 10);
}

class BusChoiceTest : public ConnectionTest {
protected:
    void SetUp() override {
        ConnectionTest::SetUp();
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        QObject::connect(&poll, &QTimer::timeout, [this] {
            auto* dialog = dynamic_cast<TBusDlg*>(TControl::FromWidget(QApplication::activeModalWidget()));
            if (!dialog || !inBusDialog) return;
            poll.stop();
            std::exchange(inBusDialog, nullptr)(dialog);
        });
    }
    // Runs step inside the CAN Bus dialog once it is up.
    void InBusDialog(std::function<void(TBusDlg*)> step) {
        inBusDialog = std::move(step);
        poll.start(10);
    }
    static QString StoredBus() { return candriver::OpenSettingsFile().value("can/bus").toString(); }
    QTemporaryDir settingsDir;
    QTimer poll;
    std::function<void(TBusDlg*)> inBusDialog;
};

// The user started on a bus where no receiver answers; in the dialog: Alt+B,
// the bus, Enter. The choice is kept, and the next attempt connects there.
TEST_F(BusChoiceTest, TheBusChosenInTheDialogIsKeptAndTheNextAttemptUsesIt) {
    InstallSim("fault=silent");
    form->Bus = {"sim:fault=silent", candriver::BusSource::CommandLine};
    std::string typedInto;
    std::string note;
    bool focused = false;
    int selected = 0;
    WatchDialog([&] {
        InBusDialog([&](TBusDlg* dialog) {
            // Its edit box has the focus and its text, selected, is replaced by what is typed.
            focused = dialog->ActiveControl() == dialog->BusEdit;
            typedInto = dialog->BusEdit->Text();
            selected = dialog->BusEdit->SelLength();
            note = dialog->ChoiceLabel->Caption();
            QTest::keyClicks(dialog->BusEdit->Widget(), "sim:base=0x1E4");
            QTest::keyClick(dialog->BusEdit->Widget(), Qt::Key_Return);
        });
        QApplication::setActiveWindow(MsgDlg->Widget());
        QTest::keyClick(MsgDlg->Widget(), Qt::Key_B, Qt::AltModifier);
    });
    ShowAndWait();

    EXPECT_TRUE(focused);
    EXPECT_EQ(typedInto, "sim:fault=silent");
    EXPECT_EQ(selected, static_cast<int>(typedInto.size()));
    EXPECT_NE(note.find("In force for this run: sim:fault=silent, from --can on the command line"), std::string::npos)
        << note;
    EXPECT_EQ(StoredBus(), "sim:base=0x1E4");
    EXPECT_EQ(form->Bus.bus, "sim:base=0x1E4");
    EXPECT_TRUE(form->Connected);
    EXPECT_EQ(form->BaseId, 0x1E4u) << "searched anew on the new bus";
    EXPECT_EQ(form->Comms->Base(), 0x1E4);
    EXPECT_EQ(dialogShows.size(), 1u);
}

// Two bus choices wait behind an attempt, and the first cannot be installed
// (a text the dialog would refuse; a trace file that cannot be written ends
// the same way). Its error is shown as from any handler, and the second choice
// still goes: the attempts go on there and connect.
TEST_F(BusChoiceTest, ABusThatCannotBeInstalledIsReportedAndTheNextChoiceStillConnects) {
    InstallSim("fault=silent");
    form->Bus = {"sim:fault=silent", candriver::BusSource::CommandLine};
    const std::string badBus = "sim:no-such-option";
    std::string refusal;
    try {
        candriver::DriverSettings settings;
        settings.bus = badBus;
        candriver::CreateDriver(settings);
    } catch (const std::invalid_argument& e) {
        refusal = e.what();
    }
    ASSERT_FALSE(refusal.empty());
    bool bothWaited = false;
    WatchDialog([&] {
        ASSERT_TRUE(RunUntil([&] { return form->Exchanges->Running(); })) << "the next attempt";
        form->UseBus(badBus);
        form->UseBus("sim:base=0x1E4");
        bothWaited = form->Exchanges->Running() && boxes.empty();
    });
    ShowAndWait();

    EXPECT_TRUE(bothWaited);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, refusal);
    EXPECT_EQ(boxes[0].caption, Application->Title());
    EXPECT_EQ(boxes[0].flags, MB_OK | MB_ICONSTOP);
    EXPECT_TRUE(form->Connected) << "the attempts went on after the failed request";
    EXPECT_EQ(form->Bus.bus, "sim:base=0x1E4");
    EXPECT_EQ(form->BaseId, 0x1E4u);
    EXPECT_EQ(StoredBus(), "sim:base=0x1E4");
    EXPECT_EQ(dialogShows.size(), 1u);
}

TEST_F(BusChoiceTest, CancelInTheBusDialogChangesNothing) {
    InstallSim("fault=silent");
    form->Bus = {"sim:fault=silent", candriver::BusSource::Settings};
    TQ5CanComms* linkBefore = nullptr;
    WatchDialog([&] {
        linkBefore = form->Comms.get();
        InBusDialog([](TBusDlg* dialog) {
            QTest::keyClicks(dialog->BusEdit->Widget(), "sim");
            QTest::keyClick(dialog->BusEdit->Widget(), Qt::Key_Escape);
            Later(PressCancel);
        });
        MsgDlg->BusBtn->Click();
    });
    ShowAndWait();

    EXPECT_FALSE(form->Connected);
    EXPECT_TRUE(StoredBus().isEmpty()) << StoredBus().toStdString();
    EXPECT_EQ(form->Bus.bus, "sim:fault=silent");
    EXPECT_EQ(form->Comms.get(), linkBefore);
}

}  // namespace
}  // namespace apptest
