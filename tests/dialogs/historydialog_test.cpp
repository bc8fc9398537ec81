// The history dialog offscreen: what each entry's line says of its block,
// which entries Restore can take and what it hands back, chosen with the
// mouse and the Restore button inside the modal loop.
#include "dialogs/historydialog.h"

#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "protocol/tq5blocks.h"
#include "tests/dialogs/modalrun.h"

namespace {

// A host-order block, as the receiver holds it (sealed, big-endian version and CRC).
std::vector<std::uint8_t> Held(std::uint8_t mode, std::uint8_t id, std::uint8_t can,
                               const std::vector<TQ5::BEACON>& pairs = {}) {
    TQ5::CONFIG config{};
    config.beacon_output_mode = mode;
    config.beacon_output_id = id;
    config.can_beacon = can;
    config.num_beacon_aliases = static_cast<std::uint8_t>(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) config.aliases[i] = pairs[i];
    TQ5::SealConfig(config);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&config);
    return {bytes, bytes + sizeof config};
}

struct SummaryCase {
    const char* name;
    std::vector<std::uint8_t> block;
    std::string summary;
};

class BlockSummary : public testing::TestWithParam<SummaryCase> {};

TEST_P(BlockSummary, SaysWhatTheControlsWouldShow) {
    EXPECT_EQ(THistoryDlg::BlockSummary(GetParam().block), GetParam().summary);
}

std::vector<std::uint8_t> WithBadCrc() {
    std::vector<std::uint8_t> block = Held(3, 12, 0);
    block[3] ^= 0x01;
    return block;
}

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

tq5::HistoryRecord Entry(const std::string& time, const std::string& operation, const std::string& outcome,
                         std::vector<std::uint8_t> block, std::vector<std::uint8_t> before = {}) {
    tq5::HistoryRecord r;
    r.timeUtc = time;
    r.program = "tq5config";
    r.user = "technician";
    r.host = "bench-pc";
    r.operation = operation;
    r.outcome = outcome;
    r.block = std::move(block);
    r.before = std::move(before);
    return r;
}

class HistoryDialog : public testing::Test {
protected:
    HistoryDialog() : dialog(std::make_unique<THistoryDlg>(nullptr)) {}

    void SelectRow(int row) {
        auto* list = static_cast<QListWidget*>(dialog->EntryList->Widget());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }

    std::unique_ptr<THistoryDlg> dialog;
    bool watchdogFired = false;
};

// A read restores its block; a write of any kind what the receiver held
// before it, and nothing when that is not known.
TEST_F(HistoryDialog, RestoreTakesTheBlockEachEntryKeepsForIt) {
    const auto a = Held(3, 12, 0), b = Held(5, 1, 0), c = Held(TQ5::ANY, TQ5::ANY, 1);
    const std::vector<tq5::HistoryRecord> records = {
        Entry("2026-12-16T21:40:05Z", "send", "stored", b, a),
        Entry("2026-12-16T21:39:00Z", "send", "failed", c),
        Entry("2026-12-16T21:38:00Z", "read", "read", a),
        Entry("2026-12-16T21:37:00Z", "restore", "not confirmed", c, b),
    };
    struct Row {
        bool restorable;
        std::vector<std::uint8_t> restored;
    };
    // The block each row shows, whatever the entry's outcome.
    const Row rows[] = {{true, b}, {true, c}, {true, a}, {true, c}};
    dialog->Prepare("sim, base 0x4E4", "Reading the history...");
    dialog->Show();
    dialog->SetRecords(records, "");
    ASSERT_EQ(dialog->EntryList->Items()->Count(), 4);
    EXPECT_EQ(dialog->Caption(), "History - sim, base 0x4E4");
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        SelectRow(i);
        EXPECT_EQ(dialog->RestoreBtn->Enabled(), rows[i].restorable);
        EXPECT_EQ(dialog->Chosen() != nullptr, rows[i].restorable);
        EXPECT_EQ(THistoryDlg::RestoreBlock(records[static_cast<std::size_t>(i)]), rows[i].restored);
    }
    SelectRow(1);
    EXPECT_NE(dialog->DetailLabel->Caption().find("What the receiver held before is not known."), std::string::npos)
        << dialog->DetailLabel->Caption();
    SelectRow(0);
    EXPECT_NE(dialog->DetailLabel->Caption().find("By tq5config, technician on bench-pc."), std::string::npos)
        << dialog->DetailLabel->Caption();
    EXPECT_NE(dialog->DetailLabel->Caption().find("Before: Switched output, mode 3, ID 12."), std::string::npos)
        << dialog->DetailLabel->Caption();
    dialog->Hide();
}

TEST_F(HistoryDialog, NothingToListSaysWhy) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "The history holds nothing of this receiver yet."},
        {"The history at /x could not be read: gone", "The history at /x could not be read: gone"},
    };
    for (const auto& [warning, shown] : cases) {
        dialog->Prepare("sim", "Reading the history...");
        EXPECT_EQ(dialog->DetailLabel->Caption(), "Reading the history...");
        dialog->SetRecords({}, warning);
        EXPECT_EQ(dialog->DetailLabel->Caption(), shown);
        EXPECT_EQ(dialog->EntryList->Items()->Count(), 0);
        EXPECT_FALSE(dialog->RestoreBtn->Enabled());
    }
}

// As a user does it: a click on the entry, then Restore, inside the modal loop.
TEST_F(HistoryDialog, RestoreEndsTheShowingWithTheEntryChosen) {
    const auto a = Held(3, 12, 0), b = Held(5, 1, 0);
    dialog->Prepare("sim", "Reading the history...");
    const TModalResult result = dialogtest::ShowModalAndRun(
        dialog.get(), [] { return true; },
        [&] {
            dialog->SetRecords(
                {Entry("2026-12-16T21:40:05Z", "read", "read", b), Entry("2026-12-16T21:38:00Z", "read", "read", a)},
                "");
            SelectRow(1);
            QTest::mouseClick(dialog->RestoreBtn->Widget(), Qt::LeftButton);
        },
        watchdogFired);
    EXPECT_FALSE(watchdogFired);
    EXPECT_EQ(result, mrOk);
    ASSERT_NE(dialog->Chosen(), nullptr);
    EXPECT_EQ(dialog->Chosen()->block, a);
}

}  // namespace
