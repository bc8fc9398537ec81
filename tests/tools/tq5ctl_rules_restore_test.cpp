// tq5ctl restore in-process: the block a history entry gives back, and the
// receivers it refuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "link/failure.h"
#include "tests/tools/tq5ctl_rules_fixture.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/restore.h"

namespace {

using namespace tq5ctl;
using namespace tq5ctl::rulestest;

// restore ID: which block goes back, or why none does. The default is the
// block the entry's row shows; --before the one the receiver held before.
TEST(Tq5ctlRules, RestoreChoosesTheBlock) {
    // The records are copies of one send with a few fields changed, so the expected choice hangs
    // on the operation, the outcome and the two blocks. Their own ID stays 2; the 5 in the
    // expected texts is the ID passed to ChooseRestore().
    const tq5::HistoryRecord send = SendRecord();
    tq5::HistoryRecord read = send;
    read.operation = "read";
    read.outcome = "read";
    read.before.clear();
    tq5::HistoryRecord written = send;
    written.operation = "write";
    written.outcome = "not confirmed";
    tq5::HistoryRecord failedSend = send;
    failedSend.outcome = "failed";
    failedSend.before.clear();
    tq5::HistoryRecord noBlock = read;
    noBlock.block = {1, 2, 3};
    tq5::HistoryRecord badBefore = send;
    // One flipped bit leaves the block at its full length with a CRC that no longer fits the
    // content, so the refusal comes from the block's check and not from its size.
    badBefore.before[3] ^= 1;  // the CRC's low byte

    struct Case {
        const char* name;
        // A reference, so the records declared above must outlive the table.
        const tq5::HistoryRecord& record;
        bool before;
        std::vector<std::uint8_t> block;  // empty: refused
        std::string restored;
        std::string kind;
        std::string refusal;  // its start
        int status;
    };
    // A read has no earlier block, so --before falls back to the block it read; a failed send
    // without one is refused, since its own block is not what the receiver held. With no block
    // chosen, restored and kind stay empty; a block chosen and then found unusable still fills
    // them. The status tells a missing block (usage) from one that fails its check (protocol).
    const Case cases[] = {
        {"sent", send, false, send.block, "the block history entry 5 sent", "sent", "", 0},
        {"before", send, true, send.before, "the block from before history entry 5", "before", "", 0},
        {"read", read, false, read.block, "the block history entry 5 read", "read", "", 0},
        {"read, --before", read, true, read.block, "the block history entry 5 read", "read", "", 0},
        {"written", written, false, written.block, "the block history entry 5 wrote", "written", "", 0},
        {"written, --before", written, true, written.before, "the block from before history entry 5", "before", "", 0},
        {"failed", failedSend, false, failedSend.block, "the block history entry 5 was to send", "sent", "", 0},
        {"nothing before",
         failedSend,
         true,
         {},
         "",
         "",
         "tq5ctl: history entry 5 (send, failed) does not hold what the receiver had before it; 'restore 5' "
         "sends the block its row shows. Nothing was sent.\n",
         tq5::exitstatus::kUsage},
        {"no block",
         noBlock,
         false,
         {},
         "the block history entry 5 read",
         "read",
         "tq5ctl: history entry 5 holds no configuration block (its read read). Nothing was sent.\n",
         tq5::exitstatus::kUsage},
        {"bad block",
         badBefore,
         true,
         {},
         "the block from before history entry 5",
         "before",
         "tq5ctl: the block from before history entry 5 cannot be sent: Version and/or CRC incorrect",
         tq5::exitstatus::kProtocol},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RestoreChoice choice = ChooseRestore(c.record, 5, c.before);
        EXPECT_EQ(choice.restored, c.restored);
        EXPECT_EQ(choice.kind, c.kind);
        EXPECT_EQ(choice.status, c.status);
        // Only the start is compared, which leaves the text after the CRC message open. An empty
        // expected text matches whatever comes, so the check for an empty refusal further down is
        // what covers the accepted cases.
        EXPECT_EQ(choice.refusal.substr(0, c.refusal.size()), c.refusal) << choice.refusal;
        // Fatal, because with the wrong presence the branches below would check the wrong things.
        // It ends the whole test, not just this case.
        ASSERT_EQ(choice.config.has_value(), !c.block.empty());
        if (choice.config) {
            EXPECT_EQ(BlockBytes(*choice.config), c.block);
            EXPECT_EQ(choice.refusal, "");
        } else {
            EXPECT_TRUE(choice.refusal.ends_with("Nothing was sent.\n")) << choice.refusal;
        }
    }
}

// restore onto a receiver other than the entry's (bus, base, device
// information) is refused, naming both; what the entry does not know cannot differ.
TEST(Tq5ctlRules, RestoreRefusesAnotherReceiver) {
    const tq5::HistoryRecord entry = SendRecord();  // sim, 0x4E4, "unit 7"
    tq5::HistoryRecord window = entry;
    // This entry knows neither base nor device information, which leaves the bus to compare.
    window.base = -1;
    window.deviceInfo = "";
    struct Case {
        const char* name;
        const tq5::HistoryRecord& record;
        std::string bus;
        std::uint32_t base;
        std::string info;
        std::string refusal;  // empty: taken
    };
    // A std::string, so that + can join it to the literals in the table; two literals cannot be
    // added.
    const std::string after = "Nothing was sent; --force sends the block to this receiver all the same.\n";
    // Unknown excuses a difference on the entry's side only. The entry with unit 7 is refused
    // where the receiver gave no information, while the entry without base and unit is taken at
    // 0x1E4, unit 8. In the text an unknown base reads as unknown, and missing information is left
    // out.
    const Case cases[] = {
        {"the same", entry, "sim", 0x4E4, "unit 7", ""},
        {"another base", entry, "sim", 0x1E4, "unit 7",
         "tq5ctl: history entry 2 is of the receiver at base 0x4E4, unit 7, on sim; the receiver now connected is at "
         "base 0x1E4, unit 7, on sim: its base differs.\n" +
             after},
        {"another unit", entry, "sim", 0x4E4, "unit 8",
         "tq5ctl: history entry 2 is of the receiver at base 0x4E4, unit 7, on sim; the receiver now connected is at "
         "base 0x4E4, unit 8, on sim: its device information differs.\n" +
             after},
        {"another bus", entry, "socketcan:can1", 0x4E4, "unit 7",
         "tq5ctl: history entry 2 is of the receiver at base 0x4E4, unit 7, on sim; the receiver now connected is at "
         "base 0x4E4, unit 7, on socketcan:can1: its bus differs.\n" +
             after},
        {"no information read", entry, "sim", 0x4E4, "",
         "tq5ctl: history entry 2 is of the receiver at base 0x4E4, unit 7, on sim; the receiver now connected is at "
         "base 0x4E4, on sim: its device information differs.\n" +
             after},
        {"unknown base and unit", window, "sim", 0x1E4, "unit 8", ""},
        {"unknown base, another bus", window, "virtualcan:can0", 0x1E4, "unit 8",
         "tq5ctl: history entry 2 is of the receiver at base unknown, on sim; the receiver now connected is at base "
         "0x1E4, unit 8, on virtualcan:can0: its bus differs.\n" +
             after},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OtherReceiver(c.record, c.bus, c.base, c.info), c.refusal);
    }
}

}  // namespace
