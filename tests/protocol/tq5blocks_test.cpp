#include "protocol/tq5blocks.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Taken by value because SealConfig works in place: the caller's block, such as the shared
// DefaultConfig, stays in host order.
TQ5::CONFIG SealedCopy(TQ5::CONFIG config) {
    TQ5::SealConfig(config);
    return config;
}

const std::uint8_t* Bytes(const TQ5::CONFIG& config) { return reinterpret_cast<const std::uint8_t*>(&config); }

TEST(ConfigBlock, SealingTheDefaultGivesVersion105AndItsCrcBigEndian) {
    const TQ5::CONFIG sealed = SealedCopy(TQ5::DefaultConfig);
    // 0x0069 is 105 and 0x7ED3 the CRC, high byte first. Comparing bytes keeps the check
    // independent of the host's byte order.
    const std::uint8_t expected[] = {0x00, 0x69, 0x7E, 0xD3};
    EXPECT_EQ(0, std::memcmp(Bytes(sealed), expected, 4));
}

TEST(ConfigBlock, ValidationAcceptsVersions100To109WithTheRightCrc) {
    struct Case {
        std::uint16_t version;
        int changedByte;  // -1: none
        bool accepted;
    };
    // Offsets 4, 20 and 58 are the first byte after version and CRC, one in the middle, and the
    // last of the 59.
    const Case cases[] = {{104, -1, true}, {100, -1, true}, {109, -1, true},  {110, -1, false},
                          {99, -1, false}, {105, 4, false}, {105, 58, false}, {105, 20, false}};
    for (const Case& c : cases) {
        TQ5::CONFIG block = TQ5::DefaultConfig;
        block.beacon_output_mode = 3;
        block.beacon_output_id = 42;
        // The CRC is taken before the version is set, yet 100 and 109 pass, so it does not cover
        // the version. The bit flip must come later, or the CRC would match the damage.
        block.crc_16 = TQ5::ConfigCrc(block);
        block.version = c.version;
        if (c.changedByte >= 0) reinterpret_cast<std::uint8_t*>(&block)[c.changedByte] ^= 0x01;
        // ValidateConfig may rewrite its argument: a refused block comes back as DefaultConfig, an
        // accepted one unchanged.
        const TQ5::CONFIG before = block;
        EXPECT_EQ(c.accepted, TQ5::ValidateConfig(block)) << "version " << c.version << " byte " << c.changedByte;
        if (c.accepted)
            EXPECT_EQ(0, std::memcmp(&before, &block, sizeof block));
        else
            EXPECT_EQ(0, std::memcmp(&TQ5::DefaultConfig, &block, sizeof block));
    }
}

TEST(ConfigBlock, ReadBackOfASealedBlockValidates) {
    TQ5::CONFIG block{};
    block.beacon_output_mode = 14;
    block.beacon_output_id = 31;
    block.num_beacon_aliases = 1;
    block.aliases[0] = {2, 7};
    TQ5::SealConfig(block);
    TQ5::ConfigToHostOrder(block);
    EXPECT_EQ(105, block.version);
    EXPECT_TRUE(TQ5::ValidateConfig(block));
}

TEST(ConfigBlock, SameConfigComparesWhatTheWindowShows) {
    TQ5::CONFIG fromControls{};  // "Use CAN" with no pairs
    fromControls.beacon_output_mode = 0xFF;
    fromControls.beacon_output_id = 0xFF;
    fromControls.can_beacon = 0xFF;
    // The raw values differ, can_beacon 1 against 0xFF and version 105 against 0, so can_beacon
    // counts as on or off and the version is ignored.
    EXPECT_TRUE(TQ5::SameConfig(TQ5::DefaultConfig, fromControls));

    TQ5::CONFIG other = fromControls;
    other.reserved[3] = 9;
    other.debug_enabled = 1;
    other.aliases[5] = {1, 1};  // beyond the count
    EXPECT_TRUE(TQ5::SameConfig(fromControls, other));

    other = fromControls;
    other.can_beacon = 0;
    EXPECT_FALSE(TQ5::SameConfig(fromControls, other));

    TQ5::CONFIG a = fromControls, b = fromControls;
    a.num_beacon_aliases = b.num_beacon_aliases = 2;
    a.aliases[1] = {3, 4};
    b.aliases[1] = {3, 5};
    EXPECT_FALSE(TQ5::SameConfig(a, b));

    a.num_beacon_aliases = b.num_beacon_aliases = 200;  // only 16 pairs are read
    std::memcpy(a.aliases, b.aliases, sizeof a.aliases);
    EXPECT_TRUE(TQ5::SameConfig(a, b));
}

// Labels and values in columns of spaces, so that they line up in any
// fixed-pitch font, not at tab stops of the control's choosing.
TEST(ConfigBlock, DumpOfTheDefaultIsSevenLines) {
    const std::vector<std::string> expected = {
        "version:            105", "crc_16:             0x0000", "beacon output mode: 255", "beacon output id:   255",
        "num beacon aliases: 0",   "CAN beacon:         0x01",   "debug enabled:      0x00"};
    EXPECT_EQ(expected, TQ5::DumpConfigLines(TQ5::DefaultConfig));
}

TEST(ConfigBlock, ColumnsArePaddedToTheirLongestEntry) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> rows;
        std::size_t gap;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"widths per column", {{"a", "bb", "c"}, {"ccc", "d", "e"}}, 1, {"a   bb c", "ccc d  e"}},
        {"a short row and an empty one", {{"name", "1", "2"}, {}, {"x", "3"}}, 2, {"name  1  2", "", "x     3"}},
        {"the last cell is never padded", {{"label", "long value"}, {"l", "v"}}, 1, {"label long value", "l     v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TQ5::AlignColumns(c.rows, c.gap), c.lines);
    }
}

TEST(ConfigBlock, DumpTakesAtMostSixteenPairsAndShowsRawBytes) {
    TQ5::CONFIG block = TQ5::DefaultConfig;
    block.num_beacon_aliases = 17;
    for (int i = 0; i < 16; ++i) block.aliases[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i + 50)};
    const TQ5::CONFIG raw = SealedCopy(block);
    const auto lines = TQ5::DumpConfigLines(block, Bytes(raw));

    ASSERT_EQ(7u + 32 + 2 + 8, lines.size());
    EXPECT_EQ("num beacon aliases: 17", lines[4]);
    EXPECT_EQ("  alias[0] mode:    0", lines[5]);
    EXPECT_EQ("  alias[15] id:     65", lines[36]);
    EXPECT_EQ("CAN beacon:         0x01", lines[37]);
    EXPECT_EQ("", lines[39]);
    EXPECT_EQ("Data:", lines[40]);
    EXPECT_EQ(16u, lines[41].size());
    EXPECT_EQ("0069", lines[41].substr(0, 4));
    EXPECT_EQ("000000", lines.back());  // 59 = 7 * 8 + 3
}

}  // namespace
