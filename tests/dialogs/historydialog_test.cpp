// The history dialog offscreen: what each entry's line says of its block,
// which entries Restore can take and what it hands back, chosen with the
// mouse and the Restore button inside the modal loop; the selected entry
// shown whole, and two selected compared.
#include "dialogs/historydialog.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dialogs/restorechoice.h"
#include "history/blockdiff.h"
#include "history/localtime.h"
#include "protocol/tq5blocks.h"
#include "tests/dialogs/historyentries.h"
#include "tests/dialogs/modalrun.h"

namespace {

using dialogtest::Entry;
using dialogtest::Held;

// One row of the table below; name becomes the test's suffix, so it must be unique and hold
// nothing but letters, digits and underscores.
struct SummaryCase {
    const char* name;
    std::vector<std::uint8_t> block;
    std::string summary;
};

class BlockSummary : public testing::TestWithParam<SummaryCase> {};

TEST_P(BlockSummary, SaysWhatTheControlsWouldShow) {
    EXPECT_EQ(tq5::ControlsSummary(GetParam().block), GetParam().summary);
}

// Flips one bit after sealing. The length stays right, so the block gets past the size test that
// stops ShortBlock and fails on its content instead.
std::vector<std::uint8_t> WithBadCrc() {
    std::vector<std::uint8_t> block = Held(3, 12, 0);
    block[3] ^= 0x01;
    return block;
}

// The table fixes where the wording changes: any mode drops the ID, 0xFF counts as over CAN just
// as 1 does, and one pair is singular. An empty block gives an empty text, while three bytes give
// a message. PairsOverCan, for example, stores a count of 2 and reads "Over CAN, 2 pairs".
INSTANTIATE_TEST_SUITE_P(
    Blocks, BlockSummary,
    testing::Values(SummaryCase{"ModeAndId", Held(3, 12, 0), "Switched output, mode 3, ID 12"},
                    SummaryCase{"AnyId", Held(14, TQ5::ANY, 0), "Switched output, mode 14, any ID"},
                    SummaryCase{"AnyMode", Held(TQ5::ANY, TQ5::ANY, 0), "Switched output, any mode"},
                    SummaryCase{"OverCan", Held(TQ5::ANY, TQ5::ANY, 1), "Over CAN"},
                    SummaryCase{"OnePair", Held(TQ5::ANY, TQ5::ANY, 0, {{2, 7}}), "Switched output, 1 pair"},
                    SummaryCase{"PairsOverCan", Held(TQ5::ANY, TQ5::ANY, 0xFF, {{2, 7}, {3, 9}}), "Over CAN, 2 pairs"},
                    SummaryCase{"BadCrc", WithBadCrc(), "version or CRC incorrect"}, SummaryCase{"NoBlock", {}, ""},
                    SummaryCase{"ShortBlock", {1, 2, 3}, "not a configuration block"}),
    [](const auto& info) { return std::string(info.param.name); });

class HistoryDialog : public testing::Test {
protected:
    HistoryDialog() : dialog(std::make_unique<THistoryDlg>(nullptr)) {}

    void SelectRow(int row) { dialogtest::ClickRow(dialog->EntryList, row); }
    void AddRow(int row) { dialogtest::ClickRow(dialog->EntryList, row, Qt::ControlModifier); }
    std::string Detail() const { return dialog->DetailMemo->Caption(); }

    // Restore's question, answered with OK once it shows: the block from
    // before or the row's.
    void AnswerChoice(bool before) {
        QObject::connect(&choiceAnswer, &QTimer::timeout, [this, before] {
            TRestoreChoiceDlg* choice = dialog->RestoreChoice;
            if (!choice->Modal() || !choice->Widget()->isActiveWindow()) return;
            choiceAnswer.stop();
            QTest::mouseClick((before ? choice->BeforeRadio : choice->RowRadio)->Widget(), Qt::LeftButton);
            QTest::mouseClick(choice->OKBtn->Widget(), Qt::LeftButton);
        });
        choiceAnswer.start(10);
    }

    std::unique_ptr<THistoryDlg> dialog;
    QTimer choiceAnswer;
    bool watchdogFired = false;
};

// Restore is there for any entry with a block; what each row hands back is
// the block it shows, whatever the entry's outcome.
TEST_F(HistoryDialog, RestoreTakesTheBlockEachEntryKeepsForIt) {
    const auto a = Held(3, 12, 0), b = Held(5, 1, 0), c = Held(TQ5::ANY, TQ5::ANY, 1);
    const std::vector<tq5::HistoryRecord> records = {
        Entry("2026-12-16T21:40:05Z", "send", "stored", b, a),
        Entry("2026-12-16T21:39:00Z", "send", "failed", c),
        Entry("2026-12-16T21:38:00Z", "read", "read", a),
        Entry("2026-12-16T21:37:00Z", "restore", "not confirmed", c, b),
        Entry("2026-12-16T21:36:00Z", "read", "read", {1, 2, 3}),
    };
    struct Row {
        bool restorable;
        std::vector<std::uint8_t> restored;
    };
    const Row rows[] = {{true, b}, {true, c}, {true, a}, {true, c}, {false, {1, 2, 3}}};
    dialog->Prepare("sim, base 0x4E4", "Reading the history...");
    dialog->Show();
    dialog->SetRecords(records, "");
    ASSERT_EQ(dialog->EntryList->Items()->Count(), 5);
    EXPECT_EQ(dialog->Caption(), "History - sim, base 0x4E4");
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        SelectRow(i);
        EXPECT_EQ(dialog->RestoreBtn->Enabled(), rows[i].restorable);
        EXPECT_EQ(dialog->Chosen() != nullptr, rows[i].restorable);
        EXPECT_EQ(THistoryDlg::RestoreBlock(records[static_cast<std::size_t>(i)]), rows[i].restored);
    }
    SelectRow(1);
    EXPECT_NE(Detail().find("Held before: not known"), std::string::npos) << Detail();
    SelectRow(0);
    EXPECT_NE(Detail().find("By tq5config, technician on bench-pc."), std::string::npos) << Detail();
    EXPECT_NE(Detail().find("Left in the receiver: Switched output, mode 5, ID 1"), std::string::npos) << Detail();
    EXPECT_NE(Detail().find("Held before: Switched output, mode 3, ID 12"), std::string::npos) << Detail();
    dialog->Hide();
}

TEST_F(HistoryDialog, NothingToListSaysWhy) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "The history holds nothing of this receiver yet."},
        {"The history at /x could not be read: gone", "The history at /x could not be read: gone"},
    };
    for (const auto& [warning, shown] : cases) {
        dialog->Prepare("sim", "Reading the history...");
        EXPECT_EQ(Detail(), "Reading the history...");
        dialog->SetRecords({}, warning);
        EXPECT_EQ(Detail(), shown);
        EXPECT_EQ(dialog->EntryList->Items()->Count(), 0);
        EXPECT_FALSE(dialog->RestoreBtn->Enabled());
    }
}

// Each line: the local time with its offset, a counted read as "read ×5",
// the note; the item's text is the whole line, for its hint.
TEST_F(HistoryDialog, LinesShowTheLocalTimeWithItsOffsetRepeatsAndTheNote) {
    tq5::HistoryRecord read = Entry("2027-01-04T20:55:17Z", "read", "read", Held(3, 12, 0));
    read.repeats = 5;
    read.lastTimeUtc = "2027-01-04T21:02:11Z";
    tq5::HistoryRecord sent = Entry("2027-01-04T20:50:00Z", "send", "stored", Held(3, 12, 0), Held(5, 1, 0));
    sent.note = "Spa 2027, wet";
    dialog->Prepare("sim", "Reading the history...");
    dialog->Show();
    dialog->SetRecords({read, sent}, "");
    const QRegularExpression localTime(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d [+-]\\d\\d:\\d\\d  "));
    const std::string lines[] = {dialog->EntryList->Items()->Strings(0), dialog->EntryList->Items()->Strings(1)};
    for (const std::string& line : lines) EXPECT_TRUE(localTime.match(QString::fromStdString(line)).hasMatch()) << line;
    EXPECT_EQ(lines[0], tq5::LocalTime(read.timeUtc) + "  read \u00d75  read  Switched output, mode 3, ID 12");
    EXPECT_EQ(lines[1], tq5::LocalTime(sent.timeUtc) + "  send  stored  Switched output, mode 3, ID 12  Spa 2027, wet");
    // The first entry shows whole from the start.
    EXPECT_NE(Detail().find("Read 5 times, last " + tq5::LocalTimeOfDay(read.lastTimeUtc, read.timeUtc)),
              std::string::npos)
        << Detail();
    dialog->Hide();
}

// Ctrl+click a second entry: the two are compared, the older first, with the
// lines tq5ctl diff OLDER NEWER prints; Restore waits for one entry again.
TEST_F(HistoryDialog, TwoSelectedAreComparedAsTq5ctlDiffComparesThem) {
    std::vector<tq5::HistoryRecord> records = {
        Entry("2027-01-04T21:00:00Z", "send", "stored", Held(5, 1, 0), Held(3, 12, 0)),
        Entry("2027-01-04T20:59:00Z", "calibrate", "passed", {}),
        Entry("2027-01-04T20:58:00Z", "read", "read", Held(3, 12, 0, {{2, 7}})),
    };
    records[0].id = 14;
    records[1].id = 13;
    records[2].id = 12;
    dialog->Prepare("sim", "Reading the history...");
    dialog->Show();
    dialog->SetRecords(records, "");
    SelectRow(0);
    AddRow(2);
    struct Case {
        int added;  // -1: none more
        std::string shown;
        bool restorable;
    };
    const Case cases[] = {
        // Pairs take the mode and the ID, as the file of such a block writes them.
        {-1,
         "\n\nmode: entry 12 any, entry 14 5\nid: entry 12 any, entry 14 1\npairs: entry 12 mode 2 ID 7, entry 14 none",
         false},
        {1, "Select one entry to see it whole, or two to compare them.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.added);
        if (c.added >= 0) AddRow(c.added);
        EXPECT_NE(Detail().find(c.shown), std::string::npos) << Detail();
        EXPECT_EQ(dialog->RestoreBtn->Enabled(), c.restorable);
    }
    const std::string older = "History entry 12, " + tq5::LocalTime(records[2].timeUtc);
    SelectRow(0);
    AddRow(2);
    EXPECT_LT(Detail().find(older), Detail().find("History entry 14, ")) << Detail();
    // An entry without a block is named as tq5ctl names it.
    SelectRow(1);
    AddRow(2);
    EXPECT_NE(Detail().find("History entry 13 holds no configuration block (its calibrate passed)."), std::string::npos)
        << Detail();
    dialog->Hide();
}

// As a user does it: a click on the entry, then Restore, whose question takes
// the row's block or the one from before; inside the modal loop.
TEST_F(HistoryDialog, RestoreEndsTheShowingWithTheEntryAndTheBlockChosen) {
    const auto a = Held(3, 12, 0), b = Held(5, 1, 0);
    for (const bool before : {false, true}) {
        SCOPED_TRACE(before);
        dialog->Prepare("sim", "Reading the history...");
        AnswerChoice(before);
        const TModalResult result = dialogtest::ShowModalAndRun(
            dialog.get(), [] { return true; },
            [&] {
                dialog->SetRecords({Entry("2026-12-16T21:40:05Z", "read", "read", b),
                                    Entry("2026-12-16T21:38:00Z", "send", "stored", a, b)},
                                   "");
                SelectRow(1);
                QTest::mouseClick(dialog->RestoreBtn->Widget(), Qt::LeftButton);
            },
            watchdogFired);
        EXPECT_FALSE(watchdogFired);
        EXPECT_EQ(result, mrOk);
        ASSERT_NE(dialog->Chosen(), nullptr);
        EXPECT_EQ(dialog->Chosen()->block, a);
        EXPECT_EQ(dialog->ChosenBefore(), before);
    }
}

}  // namespace
