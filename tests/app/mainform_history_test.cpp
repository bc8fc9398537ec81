// The main window's history: the first read of the connection cycle, Get
// Config and Send Config each leave a record with what the window knows of
// the receiver; Ctrl+H lists this receiver's entries and Restore fills the
// controls without sending; a location that cannot be written is one
// warning and nothing else. Each test keeps its history and the pending
// file in a folder of its own.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dialogs/historydialog.h"
#include "dialogs/restorechoice.h"
#include "history/history.h"
#include "mainform_fixture.h"

namespace apptest {
namespace {

constexpr const char* kDeviceInfo = "TQ5 Beacon Receiver (simulated)";

class HistoryTest : public HistoryHomeTest {
protected:
    // The window on the model with its history at where; without the
    // connection cycle unless asked for.
    void Start(const std::string& where, bool connectionCycle = false) {
        InstallSim();
        TStartOptions options;
        options.historyLocation = where;
        form->UseStartOptions(options);
        if (!connectionCycle) {
            form->OnShow = nullptr;
            ConnectDirectly();
        }
    }

    void SettleHistory() {
        ASSERT_TRUE(RunUntil([this] { return !form->ExchangeRunning() && form->HistoryIdle(); }));
    }

    // What the history holds, read as another program reads it.
    std::vector<tq5::HistoryRecord> Records() {
        SettleHistory();
        tq5::History history(location, "test", "");
        return history.List().records;
    }

    void Show(const TQ5::CONFIG& config) {
        form->ConfigToControls(config);
        AdvancedDialog->LoadAliases(config);
    }
    void Send(const TQ5::CONFIG& config) {
        Show(config);
        form->WriteConfigClick(form->SetConfigBtn);
        Settle();
    }
};

// Connected by the cycle (which reads the device information), the device
// information asked for, a send and a Get Config: three records, newest
// first, each with what the window knew then.
TEST_F(HistoryTest, ReadsAndSendsAreRecordedWithWhatTheWindowKnows) {
    Start(location, true);
    const auto a = Sealed(MakeConfig(3, 12, 0));
    SetModelPage(sim::kPageEeConfig, a);
    form->Show();
    ASSERT_TRUE(RunUntil([this] { return form->Connected && !form->ExchangeRunning(); }));
    form->DeviceInfoBtnClick(form->DeviceInfoBtn);
    Settle();
    Send(MakeConfig(5, 1, 0));
    ASSERT_EQ(Status(), "Configuration sent OK");
    form->ReadConfigClick(form->GetConfigBtn);
    Settle();
    const auto b = ModelPage(sim::kPageEeConfig);
    ASSERT_EQ(b, Sealed(MakeConfig(5, 1, 0)));

    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 3u);
    struct Expected {
        const char* operation;
        std::vector<std::uint8_t> block, before;
        const char* outcome;
        std::string deviceInfo;
    };
    const Expected expected[] = {{"read", b, {}, "read", kDeviceInfo},
                                 {"send", b, a, "stored", kDeviceInfo},
                                 {"read", a, {}, "read", kDeviceInfo}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE(i);
        const tq5::HistoryRecord& r = records[i];
        EXPECT_EQ(r.operation, expected[i].operation);
        EXPECT_EQ(r.block, expected[i].block);
        EXPECT_EQ(r.before, expected[i].before);
        EXPECT_EQ(r.outcome, expected[i].outcome);
        EXPECT_EQ(r.reason, "");
        EXPECT_EQ(r.deviceInfo, expected[i].deviceInfo);
        EXPECT_EQ(r.program, "tq5config");
        EXPECT_EQ(r.bus, form->Bus.bus);
        EXPECT_EQ(r.base, 0x4E4);
        EXPECT_EQ(r.firmware, 105);
        EXPECT_EQ(r.exitStatus, -1);
        EXPECT_EQ(r.timeUtc.size(), 20u) << r.timeUtc;
    }
    EXPECT_EQ(Status(), "Configuration read OK") << "no warning";
}

struct SendCase {
    const char* name;
    void (*fault)(sim::Faults&);
    std::string outcome;
    std::string reason;  // empty: the link's own text, as logged
};

class SendOutcomes : public HistoryTest, public testing::WithParamInterface<SendCase> {};

// A send that is not stored is recorded as it ended, with what the receiver
// held before it.
TEST_P(SendOutcomes, RecordTheOutcomeAndItsReason) {
    const SendCase& c = GetParam();
    Start(location);
    const auto before = Sealed(MakeConfig(3, 12, 0));
    SetModelPage(sim::kPageEeConfig, before);
    form->ReadConfigClick(nullptr);
    Settle();
    WithModel([&c](sim::Receiver& r) { c.fault(r.MutableFaults()); });
    // The store polls wait a short time instead of 500 ms.
    win32::testing::SetSleepHook(
        [](DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(std::min<DWORD>(ms, 100))); });
    Send(MakeConfig(5, 1, 0));
    ASSERT_EQ(Status(), "Configuration could not be sent, please try again");

    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 2u);
    const tq5::HistoryRecord& sent = records[0];
    EXPECT_EQ(sent.operation, "send");
    EXPECT_EQ(sent.outcome, c.outcome);
    EXPECT_EQ(sent.block, Sealed(MakeConfig(5, 1, 0)));
    EXPECT_EQ(sent.before, before);
    EXPECT_EQ(sent.base, 0x4E4);
    if (!c.reason.empty()) {
        EXPECT_EQ(sent.reason, c.reason);
    } else {
        ASSERT_FALSE(Log().empty());
        EXPECT_FALSE(sent.reason.empty());
        EXPECT_EQ(sent.reason.rfind(Log().front(), 0), 0u) << sent.reason << " | " << Log().front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SendOutcomes,
    testing::Values(SendCase{"StoreByteNeverSet", [](sim::Faults& f) { f.storeNeverSet = true; }, "not confirmed",
                             "the receiver did not report the block stored"},
                    SendCase{"StoreEndsNotStored", [](sim::Faults& f) { f.storeFails = true; }, "failed",
                             "the receiver reports that the block was not stored"},
                    SendCase{"ReadBackDiffers", [](sim::Faults& f) { f.readBackDiffers = true; }, "failed",
                             "the block read back differs from the one written; nothing was stored"},
                    SendCase{"NoAnswer", [](sim::Faults& f) { f.noAnswer = true; }, "failed", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A stored send is what the receiver holds: the next send records it as
// before, and a Restore of that entry puts it back.
TEST_F(HistoryTest, ASendAfterAStoredSendRecordsThatBlockAsBefore) {
    Start(location);
    const auto first = Sealed(MakeConfig(3, 12, 0));
    SetModelPage(sim::kPageEeConfig, first);
    form->ReadConfigClick(nullptr);
    Settle();
    Send(MakeConfig(5, 1, 0));
    ASSERT_EQ(Status(), "Configuration sent OK");
    Send(MakeConfig(6, 2, 0));
    ASSERT_EQ(Status(), "Configuration sent OK");

    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].before, first);
    EXPECT_EQ(THistoryDlg::RestoreBlock(records[1]), Sealed(MakeConfig(5, 1, 0)));
}

// Ctrl+H shows this receiver's entries only, newest first; Restore of an
// entry puts the block its row shows into the controls, and sends nothing.
TEST_F(HistoryTest, CtrlHListsThisReceiverAndRestoreFillsTheControls) {
    {
        tq5::History other(location, "tq5ctl", "");
        for (const auto& [bus, base] : {std::pair<std::string, int>{"socketcan:can0", 0x4E4}, {"sim", 0x1E4}}) {
            tq5::HistoryRecord r;
            r.bus = bus;
            r.base = base;
            r.operation = "read";
            r.outcome = "read";
            r.block = Sealed(MakeConfig(7, 7, 0));
            ASSERT_TRUE(other.Add(r));
        }
    }
    Start(location);
    ASSERT_EQ(form->Bus.bus, "sim");
    const auto a = MakeConfig(3, 12, 0);
    SetModelPage(sim::kPageEeConfig, Sealed(a));
    form->ReadConfigClick(nullptr);
    Settle();
    Send(MakeConfig(5, 1, 0));
    SettleHistory();
    const int writes = modelLog->Count("write page");

    std::vector<std::string> listed;
    std::string caption;
    std::int64_t readId = 0;
    // Restore's question, on a timer of its own while the list's waits in
    // Restore: the block the row shows, its default.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* choice = dynamic_cast<TRestoreChoiceDlg*>(TControl::FromWidget(QApplication::activeModalWidget()));
        if (!choice) return;
        answer.stop();
        choice->OKBtn->Click();
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = dynamic_cast<THistoryDlg*>(TControl::FromWidget(QApplication::activeModalWidget()));
        if (!dialog || dialog->EntryList->Items()->Count() == 0) return;
        poll.stop();
        caption = dialog->Caption();
        for (const tq5::HistoryRecord& r : dialog->Records()) listed.push_back(r.operation + " " + r.outcome);
        // The read, older than the send.
        readId = dialog->Records().at(1).id;
        dialog->EntryList->ClearSelection();
        dialog->EntryList->SetSelected(1, true);
        answer.start(10);
        dialog->RestoreBtn->Click();
    });
    poll.start(10);
    form->Show();
    QApplication::setActiveWindow(form->Widget());
    QTest::keyClick(form->GetConfigBtn->Widget(), Qt::Key_H, Qt::ControlModifier);
    Settle();

    EXPECT_EQ(caption, "History - sim, base 0x4E4");
    EXPECT_EQ(listed, (std::vector<std::string>{"send stored", "read read"}));
    TQ5::CONFIG shown{};
    ASSERT_TRUE(form->ControlsToConfig(shown, false));
    EXPECT_TRUE(TQ5::SameConfig(shown, a));
    EXPECT_EQ(Status(), "Restored the block history entry " + std::to_string(readId) + " read; Send Config sends it");
    EXPECT_EQ(modelLog->Count("write page"), writes);
    EXPECT_EQ(ModelPage(sim::kPageEeConfig), Sealed(MakeConfig(5, 1, 0)));
    EXPECT_FALSE(TQ5::SameConfig(shown, form->CurrentConfig)) << "Close asks before it goes";
    EXPECT_EQ(boxes.size(), 1u) << "only the send's";

    // Sent as restored, its entry says which entry came back; changed first, it is a send of its own.
    form->WriteConfigClick(form->SetConfigBtn);
    Settle();
    Send(MakeConfig(6, 2, 0));
    const std::vector<tq5::HistoryRecord> records = Records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[1].operation, "restore");
    EXPECT_EQ(records[1].details, "{\"restored_from\":" + std::to_string(readId) + ",\"block\":\"read\"}");
    EXPECT_EQ(records[0].operation, "send");
    EXPECT_EQ(records[0].details, "");
}

// Its folder cannot be made: one warning in the status bar and the log, no
// box, and the exchanges go on; the records wait in the test's pending file.
TEST_F(HistoryTest, AnUnwritableLocationWarnsOnceAndTheExchangesGoOn) {
    std::ofstream((dir.path() + "/file").toStdString()) << "not a folder";
    location = (dir.path() + "/file/history.sqlite").toStdString();
    Start(location);
    form->ReadConfigClick(nullptr);
    SettleHistory();
    const std::string warning = Status();
    EXPECT_EQ(warning.rfind("The history at " + location + " could not be written:", 0), 0u) << warning;
    EXPECT_NE(warning.find(dir.path().toStdString() + "/data/tq5/history-pending.sqlite"), std::string::npos)
        << warning;
    // Each exchange starts the log afresh: a repeated warning would be there again.
    const auto warningsInLog = [&] {
        int count = 0;
        for (const std::string& line : Log()) count += line == warning;
        return count;
    };
    EXPECT_EQ(warningsInLog(), 1);

    Send(MakeConfig(5, 1, 0));
    SettleHistory();
    EXPECT_EQ(Status(), "Configuration sent OK");
    EXPECT_EQ(warningsInLog(), 0);
    form->ReadConfigClick(form->GetConfigBtn);
    SettleHistory();
    EXPECT_EQ(Status(), "Configuration read OK");
    EXPECT_EQ(warningsInLog(), 0);
    EXPECT_EQ(ModelPage(sim::kPageEeConfig), Sealed(MakeConfig(5, 1, 0)));
    std::vector<std::string> boxTexts;
    for (const Box& box : boxes) boxTexts.push_back(box.text);
    EXPECT_EQ(boxTexts, (std::vector<std::string>{"Configuration sent OK.", "Configuration read OK."}));
}

// The interface loses power during a Send Config, after so many of its
// frames: once the block's data has begun to go out, the box says the
// receiver may hold either block, the bar no longer shows the step, and once
// the store was asked for the record says not confirmed.
TEST_F(HistoryTest, ASendThatFailsMidWriteSaysWhatTheReceiverMayHold) {
    struct Case {
        int framesBeforeLoss;
        bool mayHoldEither;
        const char* outcome;
    };
    // Write: its header, then the block's data; the read-back; the store and its polls.
    const Case cases[] = {{1, false, "failed"}, {4, true, "failed"}, {13, true, "not confirmed"}};
    std::string statusAtBox;
    bool recordedAtBox = false;
    Application->SetMessageBoxResponder([&](const std::string& text, const std::string& caption, UINT flags) {
        boxes.push_back({text, caption, flags});
        statusAtBox = Status();
        // The record is on its way before the box waits for the user: the
        // history's thread writes it meanwhile.
        for (int i = 0; i < 500 && !recordedAtBox; ++i) {
            recordedAtBox = !tq5::History(location, "test", "").List().records.empty();
            if (!recordedAtBox) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return IDOK;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.framesBeforeLoss);
        const std::string where =
            (dir.path() + "/history-" + QString::number(c.framesBeforeLoss) + ".sqlite").toStdString();
        location = where;
        InstallSim("store-delay=20,bus-power-loss-after=" + std::to_string(c.framesBeforeLoss));
        TStartOptions options;
        options.historyLocation = where;
        form->UseStartOptions(options);
        ConnectDirectly();
        Send(MakeConfig(5, 1, 0));

        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].text.starts_with("The CAN interface has no power")) << boxes[0].text;
        const std::string note =
            "The write had begun: the Beacon Receiver may hold the old or the new configuration. Get Config shows "
            "which.";
        EXPECT_EQ(boxes[0].text.ends_with("\n\n" + note), c.mayHoldEither) << boxes[0].text;
        EXPECT_EQ(statusAtBox, "Configuration could not be sent, please try again") << "behind the box";
        EXPECT_TRUE(recordedAtBox) << "the record waited for the box";
        recordedAtBox = false;
        EXPECT_EQ(Status(), "Configuration could not be sent, please try again");
        const std::vector<tq5::HistoryRecord> records = Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].outcome, c.outcome);
        boxes.clear();
        delete form;
        form = nullptr;
        FormMain = nullptr;
        candriver::UninstallDriver();
    }
}

}  // namespace
}  // namespace apptest
