// The window and the receivers it finds, on a bus in time of its own: two
// that answer are named and one is chosen before anything is read or
// written; while idle the window listens, says when the receiver has gone
// quiet and reads it again once it is back; an exchange that waits for the
// bus lock says who holds the bus.
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <cstdlib>
#include <regex>

#include <unistd.h>

#include "app/presence.h"
#include "dialogs/receiverchoice.h"
#include "link/buslock.h"
#include "link/connect.h"
#include "tests/app/mainform_fixture.h"
#include "tests/app/receiversbus.h"

namespace apptest {
namespace {

sim::ReceiverOptions Unit(std::uint32_t base, const char* info) {
    sim::ReceiverOptions options;
    options.baseId = base;
    options.deviceInfo = info;
    options.storeDelay = std::chrono::milliseconds(20);
    return options;
}

class ReceiversTest : public MainFormTest {
protected:
    // The window with its link on a bus of these receivers.
    void Start(const std::vector<sim::ReceiverOptions>& units) {
        bus = std::make_unique<ReceiversBus>(units);
        CreateForm();
        form->Comms = std::make_unique<TQ5CanComms>(bus->Port(), sequence);
        // The listens take no real time; ticks as fast as the loop turns.
        form->PresenceTimer->SetInterval(5);
    }
    // Runs step inside the receiver choice once it is up.
    void InChoice(std::function<void(TReceiverChoiceDlg*)> step) {
        QObject::connect(&poll, &QTimer::timeout, [this, step] {
            auto* dialog = dynamic_cast<TReceiverChoiceDlg*>(TControl::FromWidget(QApplication::activeModalWidget()));
            if (!dialog) return;
            poll.stop();
            ++choices;
            step(dialog);
        });
        poll.start(10);
    }
    bool ConnectedAndIdle() const { return form->Connected && !form->Timer1->Enabled() && !form->ExchangeRunning(); }

    tq5::SequenceNumber sequence;
    std::unique_ptr<ReceiversBus> bus;
    QTimer poll;
    int choices = 0;
};

TEST_F(ReceiversTest, TwoThatAnswerAreNamedAndOnlyTheChosenOneIsRead) {
    Start({Unit(0x4E4, "Car7"), Unit(0x1E4, "Car12")});
    std::vector<std::string> offered;
    int touchedBeforeChoice = -1;
    InChoice([&](TReceiverChoiceDlg* dialog) {
        offered = dialog->ReceiverList->Items()->ToVector();
        touchedBeforeChoice = bus->Logged(0, "write") + bus->Logged(1, "write") + bus->Logged(0, "read page 10") +
                              bus->Logged(1, "read page 10");
        dialog->ReceiverList->SetItemIndex(0);  // 0x1E4 comes first in the search's order
        dialog->OKBtn->Click();
    });
    form->Show();
    ASSERT_TRUE(RunUntil([this] { return ConnectedAndIdle() || !form->Visible(); }));

    EXPECT_EQ(choices, 1);
    EXPECT_EQ(offered, (std::vector<std::string>{"0x1E4   firmware 105   Car12", "0x4E4   firmware 105   Car7"}));
    EXPECT_EQ(touchedBeforeChoice, 0) << "nothing read or written before the choice";
    EXPECT_EQ(form->BaseId, 0x1E4u);
    EXPECT_EQ(Status(), "Configuration read OK");
    EXPECT_EQ(bus->Logged(0, "read page 10"), 0);
    EXPECT_EQ(bus->Logged(1, "read page 10"), 1);
    EXPECT_NE(form->ReceiverLabel->Caption().find("0x1E4  fw 105  Car12"), std::string::npos)
        << form->ReceiverLabel->Caption();

    // Gone quiet and back: named again by its device information as read anew.
    bus->Plug(1, false);
    ASSERT_TRUE(RunUntil([this] { return Status() == "Beacon Receiver not heard"; }));
    bus->Plug(1, true);
    ASSERT_TRUE(RunUntil([this] { return ConnectedAndIdle() && Status().starts_with("Heard again"); }));
    EXPECT_EQ(bus->Logged(1, "read page 13"), 2) << "the device information read anew";
    EXPECT_NE(form->ReceiverLabel->Caption().find("0x1E4  fw 105  Car12"), std::string::npos)
        << form->ReceiverLabel->Caption();
    EXPECT_EQ(choices, 1);
}

// One that another program has just talked to is silent for a second: the
// search hears only the other, and the listens after it hear the second one
// too, so the window asks all the same before it writes anything.
TEST_F(ReceiversTest, OneSilentAfterAnotherProgramsCommandIsStillOffered) {
    Start({Unit(0x4E4, "Car7"), Unit(0x1E4, "Car12")});
    {
        TQ5CanComms other(bus->Port(), sequence);
        other.SetBase(0x1E4);
        ASSERT_EQ(tq5::ReadFirmwareVersion(other), 105);
    }
    std::vector<std::string> offered;
    InChoice([&](TReceiverChoiceDlg* dialog) {
        offered = dialog->ReceiverList->Items()->ToVector();
        dialog->ReceiverList->SetItemIndex(0);
        dialog->OKBtn->Click();
    });
    form->Show();
    ASSERT_TRUE(RunUntil([this] { return (choices == 1 && ConnectedAndIdle()) || !form->Visible(); }));
    EXPECT_EQ(offered, (std::vector<std::string>{"0x1E4   firmware 105   Car12", "0x4E4   firmware 105   Car7"}));
    EXPECT_EQ(form->BaseId, 0x1E4u);
    EXPECT_EQ(bus->Logged(0, "write") + bus->Logged(1, "write"), 0);
    EXPECT_EQ(bus->Logged(1, "read page 10"), 1) << "the chosen one read";
}

TEST_F(ReceiversTest, ABaseFromTheCommandLineIsTakenWithoutAChoice) {
    Start({Unit(0x4E4, "Car7"), Unit(0x1E4, "Car12")});
    form->UseStartOptions(StartOptions(cmdline::Parse(cmdline::Program::Tq5config, {"/b2"})));
    InChoice([](TReceiverChoiceDlg* dialog) { dialog->CancelBtn->Click(); });
    form->Show();
    ASSERT_TRUE(RunUntil([this] { return ConnectedAndIdle() || !form->Visible(); }));

    EXPECT_EQ(choices, 0);
    EXPECT_EQ(form->BaseId, 0x4E4u);
    EXPECT_EQ(bus->Logged(0, "read page 10"), 1);
    EXPECT_EQ(bus->Logged(1, "read page 10"), 0);
}

// Unplugged while idle: after three seconds of the link's time without its
// idle status the panel and the status say so; plugged in again, it is read
// anew, and the panel shows it beside the long status that says so.
// Listening sends nothing.
TEST_F(ReceiversTest, AReceiverGoneQuietIsSaidAndReadAgainWhenItIsBack) {
    Start({Unit(0x4E4, "Car7")});
    // The layout users see, and a bus with a long name: the least room for the panel.
    form->UseStartOptions(StartOptions(cmdline::Parse(cmdline::Program::Tq5config, {})));
    form->Bus = {"virtualcan:tcp://127.0.0.1:1/can0", candriver::BusSource::CommandLine};
    form->Show();
    ASSERT_TRUE(RunUntil([this] { return ConnectedAndIdle(); }));
    ASSERT_EQ(Status(), "Configuration read OK");
    const int exchanges = bus->Logged(0, "");
    const tq5::TimePoint idle = bus->Now();

    bus->Plug(0, false);
    ASSERT_TRUE(RunUntil([this] { return Status() == "Beacon Receiver not heard"; }));
    // Said once three seconds of the link's time have passed, within a few listens.
    EXPECT_GE(bus->Now() - idle, tq5::kPresenceLost);
    EXPECT_LE(bus->Now() - idle, tq5::kPresenceLost + std::chrono::seconds(1));
    EXPECT_TRUE(std::regex_match(form->ReceiverLabel->Caption(),
                                 std::regex("0x4E4  not heard since [0-9]{2}:[0-9]{2}:[0-9]{2}")))
        << form->ReceiverLabel->Caption();
    EXPECT_NE(form->StatusReason().find("check that it has power"), std::string::npos) << form->StatusReason();
    EXPECT_EQ(bus->Logged(0, ""), exchanges) << "the window sent something while listening";

    bus->Plug(0, true);
    ASSERT_TRUE(RunUntil(
        [this] { return ConnectedAndIdle() && form->ReceiverLabel->Caption().find("fw") != std::string::npos; }));
    EXPECT_EQ(Status(), "Heard again: configuration read again");
    EXPECT_TRUE(form->ReceiverLabel->Visible()) << "no room left for the panel";
    EXPECT_NE(form->ReceiverLabel->Caption().find("0x4E4  fw 105"), std::string::npos)
        << form->ReceiverLabel->Caption();
    EXPECT_EQ(bus->Logged(0, "read page 10"), 2);
    EXPECT_TRUE(boxes.empty());
}

// Changes typed and not sent stay in the controls when the receiver heard
// again is read: it may be another unit, and they are the user's.
TEST_F(ReceiversTest, ChangesNotSentStayWhenTheReceiverIsReadAgain) {
    Start({Unit(0x4E4, "Car7")});
    form->Show();
    ASSERT_TRUE(RunUntil([this] { return ConnectedAndIdle(); }));
    const TQ5::CONFIG typed = MakeConfig(3, 12, 0);
    form->ConfigToControls(typed);
    bus->Plug(0, false);
    ASSERT_TRUE(RunUntil([this] { return Status() == "Beacon Receiver not heard"; }));
    bus->Plug(0, true);
    ASSERT_TRUE(RunUntil([this] { return ConnectedAndIdle() && Status().starts_with("Heard again"); }));
    EXPECT_EQ(Status(), "Heard again: configuration read again; your changes are kept, not sent");
    TQ5::CONFIG shown{};
    ASSERT_TRUE(form->ControlsToConfig(shown, false));
    EXPECT_TRUE(TQ5::SameConfig(shown, typed));
    EXPECT_TRUE(form->ControlsChanged()) << "Close still offers to send them";
}

// The driver holds what the receiver sent between listens: a listen takes
// it all, so a receiver gone is not heard again from its past.
TEST(Presence, AListenTakesWhatWasHeldBeforeIt) {
    ReceiversBus bus({Unit(0x4E4, "Car7")});
    tq5::SequenceNumber sequence;
    TQ5CanComms link(bus.Port(), sequence);
    bus.Await({}, bus.Now() + std::chrono::seconds(3));  // three seconds of idle status, none taken
    bus.Plug(0, false);
    EXPECT_TRUE(tq5::ListenForPresence(link, 0x4E4).heard) << "what it sent before it went";
    EXPECT_FALSE(tq5::ListenForPresence(link, 0x4E4).heard);
}

// Another program holds the bus: the status names it while the exchange
// waits, the status before it comes back once the exchange runs, and Close
// ends a wait at once.
TEST_F(ReceiversTest, AnExchangeWaitingForTheBusNamesItsHolder) {
    QTemporaryDir lockDir;
    ::setenv(tq5::BusLock::kFolderVariable, lockDir.path().toUtf8().constData(), 1);
    const std::string lockedBus = "virtualcan:tcp://127.0.0.1:1/can0-" + std::to_string(::getpid());
    Start({Unit(0x4E4, "Car7")});
    form->Comms->SetBusLock(std::make_unique<tq5::BusLock>(lockedBus, "tq5config"));
    form->Comms->SetBase(0x4E4);
    form->BaseId = 0x4E4;
    form->Connected = true;
    form->OnShow = nullptr;  // no connection cycle
    form->Show();
    const std::string waiting =
        "Waiting for tq5ctl (pid " + std::to_string(::getpid()) + "), which is using this bus\u2026";

    tq5::BusLock other(lockedBus, "tq5ctl");
    other.Acquire();
    form->DeviceInfoBtnClick(form->DeviceInfoBtn);
    EXPECT_TRUE(RunUntil([&] { return Status() == waiting; })) << Status();
    other.Release();
    Settle();
    EXPECT_EQ(Status(), "Car7");

    other.Acquire();
    form->StatusBar->SetSimpleText("before");
    form->ReadConfigClick(form->GetConfigBtn);
    ASSERT_TRUE(RunUntil([&] { return Status() == waiting; })) << Status();
    answers = {IDNO};
    form->CloseBtn->Click();
    EXPECT_TRUE(RunUntil([this] { return !form->Visible(); }));
    EXPECT_NE(Status(), waiting) << "the wait is over";
    // Given up at once, not run out: a wait that ran out would fail the read with a box.
    for (const Box& box : boxes) EXPECT_EQ(box.text.rfind("You have changed", 0), 0u) << box.text;
    other.Release();
    ::unsetenv(tq5::BusLock::kFolderVariable);
}

}  // namespace
}  // namespace apptest
