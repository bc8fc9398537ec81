// The window knows its receiver by itself: the connection reads the device
// information once (the receiver choice's read stands for it), every record
// names it with the firmware and the base, a connection that comes late reads
// the configuration once, and the history dialog follows a known device on
// any bus. Each test keeps its history and the pending file in a folder of
// its own.
#include <QtCore/QTemporaryDir>
#include <QtWidgets/QApplication>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dialogs/historydialog.h"
#include "dialogs/receiverchoice.h"
#include "history/history.h"
#include "tests/app/mainform_fixture.h"
#include "tests/app/receiversbus.h"

namespace apptest {
namespace {

// Each device-information read starts with a size query.
constexpr const char* kDeviceInfoRead = "size query page 13";

class DeviceTest : public HistoryHomeTest {
protected:
    void UseHistory() {
        TStartOptions options;
        options.historyLocation = location;
        form->UseStartOptions(options);
    }
    // The window on the model with these options, its history in the test's folder.
    void Start(const std::string& modelOptions) {
        InstallSim(modelOptions);
        UseHistory();
    }

    bool ConnectedAndIdle() const {
        return form->Connected && !form->Timer1->Enabled() && !form->ExchangeRunning() && form->HistoryIdle();
    }
    // Shown, through the connection cycle, until connected and idle; a
    // Communication Error dialog left up fails the test.
    void ShowAndConnect() {
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            ADD_FAILURE() << "a dialog is still up";
            MsgDlg->Close();
        });
        watchdog.start(std::chrono::seconds(20));
        form->Show();
        ASSERT_TRUE(RunUntil([this] { return ConnectedAndIdle() || !form->Visible(); }));
        ASSERT_TRUE(form->Connected);
    }

    std::vector<tq5::HistoryRecord> Records() {
        EXPECT_TRUE(RunUntil([this] { return !form->ExchangeRunning() && form->HistoryIdle(); }));
        tq5::History history(location, "test", "");
        return history.List().records;
    }
    void Add(const std::string& bus, int base, const std::string& info) {
        tq5::History other(location, "tq5ctl", "");
        tq5::HistoryRecord r;
        r.bus = bus;
        r.base = base;
        r.deviceInfo = info;
        r.operation = "read";
        r.outcome = "read";
        // Not the model's block: the window's first read is an entry of its own.
        r.block = Sealed(MakeConfig(7, 7, 0));
        ASSERT_TRUE(other.Add(r));
    }
};

struct ReceiverCase {
    const char* name;
    const char* options;  // the model's
    const char* deviceInfo;
    int base;
    int firmware;
};

class RecordedReceiver : public DeviceTest, public testing::WithParamInterface<ReceiverCase> {};

// The first read, a send and a Get Config: each record names the receiver
// as the connection found it, and its device information was read once.
TEST_P(RecordedReceiver, EveryRecordNamesTheReceiverReadOncePerConnection) {
    const ReceiverCase& c = GetParam();
    Start(std::string("store-delay=20,") + c.options);
    ShowAndConnect();
    ASSERT_EQ(Status(), "Configuration read OK");
    form->ConfigToControls(MakeConfig(5, 1, 0));
    AdvancedDialog->LoadAliases(MakeConfig(5, 1, 0));
    form->WriteConfigClick(form->SetConfigBtn);
    Settle();
    ASSERT_EQ(Status(), "Configuration sent OK");
    form->ReadConfigClick(form->GetConfigBtn);
    Settle();

    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 3u);
    const char* operations[] = {"read", "send", "read"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].operation, operations[i]);
        EXPECT_EQ(records[i].deviceInfo, c.deviceInfo);
        EXPECT_EQ(records[i].firmware, c.firmware);
        EXPECT_EQ(records[i].base, c.base);
        EXPECT_EQ(records[i].bus, form->Bus.bus);
    }
    EXPECT_EQ(modelLog->Count(kDeviceInfoRead), 1);
}

INSTANTIATE_TEST_SUITE_P(Receivers, RecordedReceiver,
                         testing::Values(ReceiverCase{"Named", "info=Car 7,base=0x1E4,firmware=103", "Car 7", 0x1E4,
                                                      103},
                                         ReceiverCase{"Unnamed", "info=,firmware=109", "", 0x4E4, 109}),
                         [](const auto& info) { return std::string(info.param.name); });

// Powered after the window started: the Communication Error dialog is up
// when the receiver answers. One read of each, one entry.
TEST_F(DeviceTest, AReceiverThatAnswersLateIsReadOnce) {
    Start("store-delay=20,fault=silent,info=Car 7");
    int shows = 0;
    MsgDlg->OnShow = TNotifyEvent::FromFunction([&shows](TObject*) {
        ++shows;
        Later([] { WithModel([](sim::Receiver& r) { r.MutableFaults().noAnswer = false; }); });
    });
    ShowAndConnect();

    EXPECT_EQ(shows, 1);
    EXPECT_EQ(EeConfigReads(), 1);
    EXPECT_EQ(modelLog->Count(kDeviceInfoRead), 1);
    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].repeats, 1);
    EXPECT_EQ(records[0].deviceInfo, "Car 7");
}

// Chosen among two: the choice read each one's device information, and the
// connection to the chosen one takes it from there.
TEST_F(DeviceTest, TheChosenReceiversDeviceInformationIsNotReadAgain) {
    const auto unit = [](std::uint32_t base, const char* info) {
        sim::ReceiverOptions options;
        options.baseId = base;
        options.deviceInfo = info;
        return options;
    };
    ReceiversBus bus({unit(0x4E4, "Car7"), unit(0x1E4, "Car12")});
    tq5::SequenceNumber sequence;
    CreateForm();
    UseHistory();
    form->Comms = std::make_unique<TQ5CanComms>(bus.Port(), sequence);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&poll] {
        auto* dialog = dynamic_cast<TReceiverChoiceDlg*>(TControl::FromWidget(QApplication::activeModalWidget()));
        if (!dialog) return;
        poll.stop();
        dialog->ReceiverList->SetItemIndex(0);  // 0x1E4, first in the search's order
        dialog->OKBtn->Click();
    });
    poll.start(10);
    ShowAndConnect();

    EXPECT_EQ(form->BaseId, 0x1E4u);
    EXPECT_EQ(bus.Logged(0, kDeviceInfoRead), 1);
    EXPECT_EQ(bus.Logged(1, kDeviceInfoRead), 1);
    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].deviceInfo, "Car12");
    EXPECT_EQ(records[0].base, 0x1E4);
}

enum class Entry { ThisRead, ThisUnitElsewhere, TextWithThisOnesInIt, NoKnownUnit };

struct ListingCase {
    const char* name;
    const char* info;           // the model's device information
    const char* shown;          // the end of the dialog's caption; null: the bus and base
    std::vector<Entry> listed;  // newest first
};

class HistoryListing : public DeviceTest, public testing::WithParamInterface<ListingCase> {};

std::string EntryLine(const std::string& bus, int base, const std::string& info) {
    return bus + " " + std::to_string(base) + " " + info;
}

// Entries of this unit elsewhere, of another unit whose text has this one's
// in it, and of no known unit at this bus and base: a known device is
// followed wherever it was, by all of its text; an unknown one is where it is.
TEST_P(HistoryListing, TheDialogListsTheReceiverByWhatTheWindowKnows) {
    const ListingCase& c = GetParam();
    Start(std::string("store-delay=20,info=") + c.info);
    const std::string bus = form->Bus.bus;
    const std::map<Entry, std::string> lines = {{Entry::ThisRead, EntryLine(bus, 0x4E4, c.info)},
                                                {Entry::ThisUnitElsewhere, EntryLine("socketcan:can1", 0x1E4, "Car 7")},
                                                {Entry::TextWithThisOnesInIt, EntryLine(bus, 0x4E4, "Car 71")},
                                                {Entry::NoKnownUnit, EntryLine(bus, 0x4E4, "")}};
    Add("socketcan:can1", 0x1E4, "Car 7");
    Add(bus, 0x4E4, "Car 71");
    Add(bus, 0x4E4, "");
    ShowAndConnect();

    std::string caption;
    std::vector<std::string> listed;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<THistoryDlg*>(TControl::FromWidget(QApplication::activeModalWidget()));
        if (!dialog || dialog->Records().empty()) return;
        poll.stop();
        caption = dialog->Caption();
        for (const tq5::HistoryRecord& r : dialog->Records()) listed.push_back(EntryLine(r.bus, r.base, r.deviceInfo));
        dialog->CloseBtn->Click();
    });
    poll.start(10);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        ADD_FAILURE() << "the history dialog got no entries";
        if (auto* dialog = dynamic_cast<TForm*>(TControl::FromWidget(QApplication::activeModalWidget())))
            dialog->Close();
    });
    watchdog.start(std::chrono::seconds(20));
    form->HistoryClick(nullptr);

    const std::string shown = c.shown ? std::string(c.shown) : bus + ", base 0x4E4";
    EXPECT_TRUE(caption.ends_with(" " + shown)) << caption;
    std::vector<std::string> expected;
    for (const Entry entry : c.listed) expected.push_back(lines.at(entry));
    EXPECT_EQ(listed, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, HistoryListing,
    testing::Values(ListingCase{"Known", "Car 7", "Car 7, on any bus", {Entry::ThisRead, Entry::ThisUnitElsewhere}},
                    ListingCase{
                        "Unknown", "", nullptr, {Entry::ThisRead, Entry::NoKnownUnit, Entry::TextWithThisOnesInIt}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace apptest
