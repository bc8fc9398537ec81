// The rules behind the window's history records, in-process: the block as
// the receiver holds it, each record and its outcome, a failure in one line,
// and what of a block the window cannot show.
#include "app/historyrecords.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Checks in memory, with no window or receiver, how a configuration becomes a block, how the block
// goes into a history record, and what the next send takes as held. Config builds the host-order
// structs the tests start from, with the version set and the CRC left zero. Sealing turns them
// into the receiver's bytes, which the record tests then pass through as plain blocks. Most tests
// walk a table of cases, so a new rule usually means a new row.
TQ5::CONFIG Config(std::uint8_t mode, std::uint8_t id, std::uint8_t can, std::uint8_t pairs = 0) {
    TQ5::CONFIG config{};
    config.version = TQ5::CONFIG_VERSION;
    config.beacon_output_mode = mode;
    config.beacon_output_id = id;
    config.can_beacon = can;
    config.num_beacon_aliases = pairs;
    // Config(TQ5::ANY, TQ5::ANY, 1, 3) fills slots 0 to 2 with {1, 7}, {2, 7} and {3, 7}. Nothing
    // here checks pairs against the array, so it must not exceed TQ5::MAX_BEACON_ALIASES.
    for (std::uint8_t i = 0; i < pairs; ++i) config.aliases[i] = {static_cast<std::uint8_t>(i + 1), 7};
    return config;
}

bool Same(const TQ5::CONFIG& a, const TQ5::CONFIG& b) { return tq5::BlockBytes(a) == tq5::BlockBytes(b); }

TEST(BlockCodec, ASealedBlockComesBackInHostOrder) {
    for (const TQ5::CONFIG& config : {Config(3, 12, 0), Config(TQ5::ANY, TQ5::ANY, 1, 3)}) {
        TQ5::CONFIG sealed = config;
        TQ5::SealConfig(sealed);
        // Sealing leaves the struct in the receiver's byte order. It is turned back here because
        // both ReceiverBlock below and the decoded result work with host order.
        TQ5::ConfigToHostOrder(sealed);
        const tq5::Block block = tq5::SealedBlock(config);
        ASSERT_EQ(block.size(), sizeof(TQ5::CONFIG));
        EXPECT_EQ(block, tq5::ReceiverBlock(sealed));
        // Version and CRC travel big-endian.
        EXPECT_EQ(block[0], TQ5::CONFIG_VERSION >> 8);
        EXPECT_EQ(block[1], TQ5::CONFIG_VERSION & 0xFF);
        const std::optional<TQ5::CONFIG> back = tq5::ConfigOfBlock(block);
        // Stops the test on an empty optional, since the next line dereferences it.
        ASSERT_TRUE(back);
        EXPECT_TRUE(Same(*back, sealed));
    }
}

TEST(BlockCodec, OnlyAWholeBlockWithItsVersionAndCrcDecodes) {
    const tq5::Block good = tq5::SealedBlock(Config(3, 12, 0));
    tq5::Block flipped = good;
    // One bit changes while the size and the version bytes stay right, so only the CRC can reject
    // this block.
    flipped[20] ^= 0x01;
    // In order: no bytes, one byte short, one bit changed, and a block of the right size and
    // version whose CRC was never computed. ReceiverBlock only reorders the bytes; it does not
    // seal.
    const tq5::Block cases[] = {
        {}, tq5::Block(good.begin(), good.end() - 1), flipped, tq5::ReceiverBlock(Config(3, 12, 0))};
    for (const tq5::Block& block : cases) EXPECT_FALSE(tq5::ConfigOfBlock(block)) << block.size();
}

// One way a send can end. Two ends share the name "failed", so the reason is what tells them apart
// in the history.
struct SendEndCase {
    TQ5::SendConfigOutcome outcome;
    const char* name;
    const char* reason;
};

TEST(SendOutcomes, EachEndHasTheOutcomeTheHistoryStores) {
    const SendEndCase cases[] = {
        {TQ5::SendConfigOutcome::Stored, "stored", ""},
        {TQ5::SendConfigOutcome::StoreNotReported, "not confirmed", "the receiver did not report the block stored"},
        {TQ5::SendConfigOutcome::NotStored, "failed", "the receiver reports that the block was not stored"},
        {TQ5::SendConfigOutcome::ReadBackDiffers, "failed",
         "the block read back differs from the one written; nothing was stored"},
    };
    for (const SendEndCase& c : cases) {
        const tq5::SendEnd end = tq5::SendEnded(c.outcome);
        EXPECT_EQ(end.outcome, c.name);
        EXPECT_EQ(end.reason, c.reason);
    }
    // The flag says whether the store may already have happened. Without it the error means
    // "failed"; with it the result is open, and the error text is kept as the reason either way.
    EXPECT_EQ(tq5::SendFailed("CAN Error: x", false).outcome, "failed");
    EXPECT_EQ(tq5::SendFailed("CAN Error: x", true).outcome, "not confirmed") << "the store may have happened";
    EXPECT_EQ(tq5::SendFailed("CAN Error: x", true).reason, "CAN Error: x");
    EXPECT_EQ(tq5::SendGivenUp().outcome, "not confirmed");
    EXPECT_NE(tq5::SendGivenUp().reason.find("given up"), std::string::npos);
}

TEST(Records, ReadAndSendCarryTheirBlocks) {
    const tq5::Block a = tq5::SealedBlock(Config(3, 12, 0));
    const tq5::Block b = tq5::SealedBlock(Config(5, 1, 0));
    const tq5::HistoryRecord read = tq5::ReadRecord(a);
    EXPECT_EQ(read.operation, "read");
    EXPECT_EQ(read.outcome, "read");
    EXPECT_EQ(read.block, a);
    EXPECT_TRUE(read.before.empty());
    // The block sent comes first and the one held before it second. The two differ, so swapping
    // them would fail the checks below.
    const tq5::HistoryRecord sent = tq5::SendRecord(b, a, {"failed", "why"});
    EXPECT_EQ(sent.operation, "send");
    EXPECT_EQ(sent.block, b);
    EXPECT_EQ(sent.before, a);
    EXPECT_EQ(sent.outcome, "failed");
    EXPECT_EQ(sent.reason, "why");
}

// What the next send records as before.
TEST(Records, TheReceiverHoldsWhatWasReadOrStored) {
    const tq5::Block held = tq5::SealedBlock(Config(3, 12, 0));
    const tq5::Block block = tq5::SealedBlock(Config(5, 1, 0));
    // Only a read or a confirmed store changes what counts as held. After an unconfirmed end the
    // old block stays, even though the receiver may in fact have the new one.
    const std::pair<tq5::HistoryRecord, tq5::Block> cases[] = {
        {tq5::ReadRecord(block), block},
        {tq5::SendRecord(block, held, tq5::SendEnded(TQ5::SendConfigOutcome::Stored)), block},
        {tq5::SendRecord(block, held, tq5::SendEnded(TQ5::SendConfigOutcome::StoreNotReported)), held},
        {tq5::SendRecord(block, held, tq5::SendEnded(TQ5::SendConfigOutcome::ReadBackDiffers)), held},
        {tq5::SendRecord(block, held, tq5::SendFailed("CAN Error: x", false)), held},
        {tq5::SendRecord(block, held, tq5::SendFailed("CAN Error: x", true)), held},
        {tq5::SendRecord(block, held, tq5::SendGivenUp()), held},
    };
    for (const auto& [record, after] : cases) EXPECT_EQ(tq5::HeldAfter(record, held), after) << record.outcome;
}

struct UnshownCase {
    const char* name;
    TQ5::CONFIG config;
    const char* unshown;
};

// Works on its own copy and sets up to three parts that the window has no control for. The last
// alias slot counts as unused because the configurations passed in have zero pairs.
TQ5::CONFIG With(TQ5::CONFIG config, bool debug, bool reserved, bool unusedAlias) {
    if (debug) config.debug_enabled = 1;
    if (reserved) config.reserved[17] = 0xFF;
    if (unusedAlias) config.aliases[TQ5::MAX_BEACON_ALIASES - 1] = {1, 2};
    return config;
}

TEST(UnshownParts, NamesWhatTheControlsCannotShow) {
    // An empty string means everything can be shown, and 0x5A passes because any nonzero CAN byte
    // counts as on. Parts are named in a fixed order, with "field" for one and "fields" for more.
    // Mode 16 is one past the list, and ID 32 is one past the 31 that mode 14 allows.
    const UnshownCase cases[] = {
        {"Switched", Config(3, 12, 0), ""},
        {"OverCanAnyByte", Config(TQ5::ANY, TQ5::ANY, 0x5A), ""},
        {"Pairs", Config(TQ5::ANY, TQ5::ANY, 0, 2), ""},
        {"Debug", With(Config(3, 12, 0), true, false, false), "the field debug"},
        {"Reserved", With(Config(3, 12, 0), false, true, false), "the field reserved"},
        {"UnusedAndDebug", With(Config(3, 12, 0), true, false, true), "the fields unused_aliases and debug"},
        {"All", With(Config(3, 12, 0), true, true, true), "the fields unused_aliases, debug and reserved"},
        {"ModeBeyondTheList", Config(16, 1, 0), "a mode, ID or pairs"},
        {"IdBeyondTheMode", Config(14, 32, 0), "a mode, ID or pairs"},
    };
    for (const UnshownCase& c : cases) EXPECT_EQ(tq5::UnshownParts(c.config), c.unshown) << c.name;
}

// Every record says what the window knew of the receiver, over what the record had.
TEST(Records, EachNamesTheReceiverAsTheWindowKnowsIt) {
    tq5::HistoryRecord stale = tq5::ReadRecord(tq5::SealedBlock(Config(3, 12, 0)));
    stale.bus = "old";
    stale.base = 0xE4;
    stale.firmware = 101;
    stale.deviceInfo = "another";
    // The second receiver knows nothing but its bus. Its -1 and empty text must still replace the
    // old values, so base 0xE4 becomes -1 instead of surviving.
    const tq5::KnownReceiver known[] = {{"socketcan:can1", 0x1E4, 105, "Car 7"}, {"sim", -1, -1, ""}};
    for (const tq5::KnownReceiver& k : known) {
        const tq5::HistoryRecord r = tq5::OfReceiver(stale, k);
        EXPECT_EQ(r.bus, k.bus);
        EXPECT_EQ(r.base, k.base);
        EXPECT_EQ(r.firmware, k.firmware);
        EXPECT_EQ(r.deviceInfo, k.deviceInfo);
        EXPECT_EQ(r.block, stale.block);
        EXPECT_EQ(r.operation, "read");
    }
}

// A receiver, and the filter and heading expected for its history. An empty text or a base of -1
// in the expectation means that the filter leaves that part open.
struct HistoryOfCase {
    const char* name;
    tq5::KnownReceiver receiver;
    std::string bus, deviceText;
    int base;
    const char* shown;
};

TEST(ReceiverHistory, AKnownDeviceIsFollowedOnAnyBusElseTheBusAndBase) {
    // Device text wins over everything else: the first row has a bus and base 0x4E4, yet its
    // filter leaves both open. Without device text the bus is used, with the base added only when
    // it is known.
    const HistoryOfCase cases[] = {
        {"Device",
         {"socketcan:can0", 0x4E4, 105, "TQ5 Beacon Receiver SN-4711"},
         "",
         "TQ5 Beacon Receiver SN-4711",
         -1,
         "TQ5 Beacon Receiver SN-4711, on any bus"},
        {"DeviceNotConnected", {"sim", -1, -1, "Car 7"}, "", "Car 7", -1, "Car 7, on any bus"},
        {"BusAndBase", {"socketcan:can0", 0x1E4, 105, ""}, "socketcan:can0", "", 0x1E4, "socketcan:can0, base 0x1E4"},
        {"BusAlone", {"sim", -1, -1, ""}, "sim", "", -1, "sim"},
    };
    for (const HistoryOfCase& c : cases) {
        SCOPED_TRACE(c.name);
        const tq5::ReceiverHistory h = tq5::HistoryOf(c.receiver);
        EXPECT_EQ(h.filter.bus, c.bus);
        EXPECT_EQ(h.filter.base, c.base);
        EXPECT_EQ(h.filter.device, c.deviceText);
        EXPECT_EQ(h.filter.deviceText, "") << "a part of the text would take in Car 71 for Car 7";
        EXPECT_EQ(h.shown, c.shown);
    }
}

}  // namespace
