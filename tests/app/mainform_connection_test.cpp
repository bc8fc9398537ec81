// The connection cycle: the first show arms the timer, each tick tries to reach
// the receiver, failures show the "Communication Error" dialog, retries go on
// behind it, and the first success reads the configuration.
#include <QtCore/QEventLoop>

#include "tests/app/mainform_fixture.h"

namespace apptest {
namespace {

const std::vector<std::string> kNotFound = {"Cannot find Beacon Receiver.",
                                            "Check that the CAN cable is properly connected."};
const std::vector<std::string> kWrongFirmware = {"The firmware version does not match the version of this software."};
const std::vector<std::string> kCheckCable = {"Check that the CAN cable is properly connected."};
const std::vector<std::string> kInUse = {"The CAN interface is being used by another program."};

class ConnectionTest : public MainFormTest {
protected:
    // Each showing of the dialog: its caption and text at the time, then the
    // test's reaction, run inside the dialog's modal loop.
    void WatchDialog(std::function<void()> reaction) {
        MsgDlg->OnShow = TNotifyEvent::FromFunction([this, reaction](TObject*) {
            dialogShows.push_back({MsgDlg->Caption(), MsgDlg->Memo1->Lines()->ToVector()});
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
        ASSERT_TRUE(RunUntil([this] { return (form->Connected && !form->Timer1->Enabled()) || !form->Visible(); }));
    }

    struct Shown {
        std::string caption;
        std::vector<std::string> lines;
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
}

TEST_F(ConnectionTest, LateSuccessClosesTheDialogAndReadsTheConfigurationTwice) {
    InstallSim("fault=silent");
    WatchDialog([] { WithModel([](sim::Receiver& r) { r.MutableFaults().noAnswer = false; }); });
    ShowAndWait();

    ASSERT_EQ(dialogShows.size(), 1u);
    EXPECT_EQ(dialogShows[0].caption, "Communication Error");
    EXPECT_EQ(dialogShows[0].lines, kNotFound);
    EXPECT_FALSE(MsgDlg->Visible());
    EXPECT_TRUE(form->Connected);
    EXPECT_FALSE(form->Timer1->Enabled());
    // Once in the tick that succeeded, once in the tick that showed the dialog.
    EXPECT_EQ(EeConfigReads(), 2);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(Status(), "Configuration read OK");
}

TEST_F(ConnectionTest, ProtocolErrorGoesToTheDefaultDisplayAndTheAttemptsGoOn) {
    InstallSim("fault=nak:10");  // the firmware read is refused once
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
    form->ParseCommandLine({"-b3"});
    WatchDialog(PressCancel);
    ShowAndWait();

    ASSERT_EQ(dialogShows.size(), 1u);
    EXPECT_EQ(dialogShows[0].lines, kCheckCable);
    EXPECT_FALSE(form->Connected);
    EXPECT_EQ(form->BaseId, 0x5E4u);
}

TEST_F(ConnectionTest, BaseFromTheCommandLineConnects) {
    InstallSim("base=0x1E4");
    form->ParseCommandLine({"/b1"});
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
        EXPECT_EQ(dialogShows[0].lines, kWrongFirmware);
        EXPECT_FALSE(form->Visible()) << "Cancel closes the main window";
        EXPECT_FALSE(MsgDlg->Visible());
        EXPECT_EQ(EeConfigReads(), 0);
        EXPECT_TRUE(boxes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, FirmwareTest,
                         ::testing::Values(FirmwareCase{99, false}, FirmwareCase{100, true},
                                           FirmwareCase{109, true}, FirmwareCase{110, false}));

TEST_F(ConnectionTest, DialogTextFollowsTheLatestFailure) {
    // Not found first, then found with a firmware of the wrong version.
    InstallSim("fault=silent,firmware=110");
    WatchDialog([] { WithModel([](sim::Receiver& r) { r.MutableFaults().noAnswer = false; }); });
    // After each tick: once the dialog tells of the firmware, press its Cancel.
    form->Timer1->OnTimer = TNotifyEvent::FromFunction([this](TObject* sender) {
        form->Timer1Timer(sender);
        if (MsgDlg->Visible() && MsgDlg->Memo1->Lines()->ToVector() == kWrongFirmware) PressCancel();
    });
    ShowAndWait();

    ASSERT_EQ(dialogShows.size(), 1u) << "a visible dialog is not shown again";
    EXPECT_EQ(dialogShows[0].lines, kNotFound);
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
        dialogShows.push_back({MsgDlg->Caption(), MsgDlg->Memo1->Lines()->ToVector()});
        linkAtShow.push_back(form->Comms != nullptr);
        if (param.recovers)
            driver->openError = 0;
        else
            Later(PressCancel);
    });
    ShowAndWait();

    ASSERT_EQ(dialogShows.size(), 1u);
    EXPECT_EQ(dialogShows[0].lines, param.text);
    EXPECT_EQ(linkAtShow[0], param.linkCreated);
    EXPECT_EQ(form->Connected, param.recovers);
    if (param.recovers) {
        EXPECT_NE(form->Comms, nullptr) << "a later attempt creates the link anew";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, InterfaceFailureTest,
    ::testing::Values(
        InterfaceFailureCase{"InUse", 5, "sim", kInUse, false, true},
        InterfaceFailureCase{"NoDriver", 2, "sim", {"CAN Error: Device driver file not found (Lnk470)"}, false, true},
        InterfaceFailureCase{"CableMissing", 0, "sim:bus-absent",
                             {"CAN Error: The interface cable is not connected to the PC"}, false, false},
        InterfaceFailureCase{"PowerLostAtFirmwareRead", 0, "sim:bus-power-loss-after=1",
                             {"The CAN interface has no power"}, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest
