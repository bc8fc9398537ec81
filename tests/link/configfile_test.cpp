// The configuration file: every refusal names the file, the field and the
// reason; accepted files give the block the window would build.
#include "link/configfile.h"

#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace TQ5 {
// The equality lives in TQ5, not in the unnamed namespace below, because EXPECT_EQ compares inside
// gtest's templates, where argument-dependent lookup searches the namespace of BEACON. It serves
// the check of the last pair slot; whole blocks are compared with memcmp or SameConfig.
static bool operator==(const BEACON& a, const BEACON& b) { return a.mode == b.mode && a.id == b.id; }
}  // namespace TQ5

namespace {

// Builds the JSON text of a pairs list with one mode and the IDs 0 to count - 1, so no pair
// repeats and a refusal can only come from the count or from a value. Pairs(2) gives
// [{"mode":3,"id":0},{"mode":3,"id":1}], and Pairs(0) gives []. The mode goes in unchecked, and
// the caller keeps count - 1 within that mode's ID limit.
std::string Pairs(int count, int mode = 3) {
    std::string text = "[";
    for (int i = 0; i < count; ++i)
        text +=
            (i ? "," : "") + std::string("{\"mode\":") + std::to_string(mode) + ",\"id\":" + std::to_string(i) + "}";
    return text + "]";
}

// The fields every file must have, for cases about the others.
const std::string kSwitchedAny = "\"output\": \"switched\", \"mode\": \"any\", \"id\": \"any\"";

// Each text is meant to break one rule first, so the expected message also pins which check wins.
// The name "a.json" is only a label for the messages: the text itself is handed to
// ParseConfigFile.
TEST(ConfigFile, RefusalsNameTheFileTheFieldAndTheReason) {
    // One text and the refusal it must get. A message that ends in ": " stands for the start of
    // the refusal only; any other must match in full.
    struct Case {
        std::string text;
        std::string message;
    };
    // Opens an object with its first three fields valid and leaves it open after a comma, so a
    // case adds its pairs, any further field and the closing brace. Mode is "any" here because
    // pairs are refused beside a mode of their own.
    const std::string sw = "{" + kSwitchedAny + ", ";
    const Case cases[] = {
        {"{\"output\": \"switched\", \"mode\": 3,", "a.json: not JSON: "},
        {"[1, 2]", "a.json: the file must hold one JSON object {...}"},
        {"{}", "a.json: output: missing: \"can\" or \"switched\""},
        // Missing before any rule that joins fields: mode is missing, not "any".
        {"{\"output\": \"switched\", \"id\": 5, \"pairs\": []}", "a.json: mode: missing"},
        {"{\"output\": \"switched\", \"mode\": 3, \"pairs\": []}", "a.json: id: missing"},
        {"{\"output\": \"switched\", \"mode\": 3, \"id\": 1}", "a.json: pairs: missing"},
        {"{\"output\": \"switched\", \"mode\": 3, \"id\": 1, \"pairs\": [], \"mode\": 4}", "a.json: mode: given twice"},
        {"{\"output\": \"switched\", \"mode\": 3, \"id\": 1, \"pairs\": [], \"mo\\u0064e\": 3}",
         "a.json: mode: given twice"},
        {sw + "\"pairs\": [{\"mode\": 1, \"id\": 1}, {\"id\": 2, \"mode\": 1, \"id\": 3}]}",
         "a.json: pairs[1].id: given twice"},
        {sw + "\"pairs\": [], \"a\\\"b{\": [\"c\", {\"d\": 1}], \"a\\\"b{\": 2}", "a.json: a\"b{: given twice"},
        {"{\"output\": \"CAN\", \"mode\": \"any\", \"id\": \"any\", \"pairs\": []}",
         "a.json: output: \"CAN\" is not \"can\" or \"switched\""},
        {"{\"output\": \"can\", \"mdoe\": 3}", "a.json: mdoe: unknown field (did you mean mode?)"},
        {sw + "\"pairs\": [], \"Debug\": true}", "a.json: Debug: unknown field (did you mean debug?)"},
        {sw + "\"pairs\": [], \"colour\": 1}", "a.json: colour: unknown field"},
        // One letter more or less than a known field, at its end.
        {"{\"output\": \"switched\", \"modeJ\": 3}", "a.json: modeJ: unknown field (did you mean mode?)"},
        {"{\"output\": \"switched\", \"mod\": 3}", "a.json: mod: unknown field (did you mean mode?)"},
        {"{\"output\": \"switched\", \"mode\": 16, \"id\": 1, \"pairs\": []}",
         "a.json: mode: 16 is not a whole number 0 to 15 or \"any\""},
        {"{\"output\": \"switched\", \"mode\": -1, \"id\": 1, \"pairs\": []}",
         "a.json: mode: -1 is not a whole number 0 to 15 or \"any\""},
        {"{\"output\": \"switched\", \"mode\": 2.5, \"id\": 1, \"pairs\": []}",
         "a.json: mode: 2.5 is not a whole number 0 to 15 or \"any\""},
        {"{\"output\": \"switched\", \"mode\": \"3\", \"id\": 1, \"pairs\": []}",
         "a.json: mode: \"3\" is not a whole number 0 to 15 or \"any\""},
        {"{\"output\": \"switched\", \"mode\": 13, \"id\": 100, \"pairs\": []}",
         "a.json: id: 100 is not a whole number 0 to 99 (the limit for mode 13) or \"any\""},
        {"{\"output\": \"switched\", \"mode\": 14, \"id\": 32, \"pairs\": []}",
         "a.json: id: 32 is not a whole number 0 to 31 (the limit for mode 14) or \"any\""},
        {"{\"output\": \"switched\", \"mode\": 15, \"id\": 32, \"pairs\": []}",
         "a.json: id: 32 is not a whole number 0 to 31 (the limit for mode 15) or \"any\""},
        {"{\"output\": \"switched\", \"mode\": \"any\", \"id\": 5, \"pairs\": []}",
         "a.json: id: must be \"any\" when mode is \"any\""},
        {"{\"output\": \"can\", \"mode\": 3, \"id\": \"any\", \"pairs\": []}",
         "a.json: mode: must be \"any\" when output is \"can\""},
        {"{\"output\": \"switched\", \"mode\": 3, \"id\": 1, \"pairs\": [{\"mode\": 1, \"id\": 1}]}",
         "a.json: mode: must be \"any\" when there are pairs"},
        // The rule is on the mode: an ID already "any" does not let a mode through.
        {"{\"output\": \"switched\", \"mode\": 3, \"id\": \"any\", \"pairs\": [{\"mode\": 1, \"id\": 1}]}",
         "a.json: mode: must be \"any\" when there are pairs"},
        {sw + "\"pairs\": {\"mode\": 1, \"id\": 1}}",
         "a.json: pairs: an object is not a list of {\"mode\": M, \"id\": N}"},
        {sw + "\"pairs\": " + Pairs(17) + "}", "a.json: pairs: 17 pairs; at most 16"},
        {sw + "\"pairs\": [{\"mode\": 1, \"id\": 1}, 7]}", "a.json: pairs[1]: 7 is not {\"mode\": M, \"id\": N}"},
        {sw + "\"pairs\": [{\"mode\": 1}]}", "a.json: pairs[0].id: missing"},
        {sw + "\"pairs\": [{\"mode\": 1, \"id\": 2, \"on\": true}]}", "a.json: pairs[0].on: unknown field"},
        {sw + "\"pairs\": [{\"mode\": 1, \"di\": 2}]}", "a.json: pairs[0].di: unknown field (did you mean id?)"},
        {sw + "\"pairs\": [{\"mode\": \"any\", \"id\": 2}]}",
         "a.json: pairs[0].mode: \"any\" is not a whole number 0 to 15"},
        {sw + "\"pairs\": [{\"mode\": 14, \"id\": 31}, {\"mode\": 15, \"id\": 40}]}",
         "a.json: pairs[1].id: 40 is not a whole number 0 to 31 (the limit for mode 15)"},
        {sw + "\"pairs\": [{\"mode\": 3, \"id\": 7}, {\"mode\": 3, \"id\": 7}]}",
         "a.json: pairs[1]: mode 3 ID 7 is already in the list"},
        {sw + "\"pairs\": [], \"debug\": 1}", "a.json: debug: 1 is not true or false"},
        {sw + "\"pairs\": [], \"debug\": \"true\"}", "a.json: debug: \"true\" is not true or false"},
        {sw + "\"pairs\": [], \"reserved\": \"00ff\"}", "a.json: reserved: \"00ff\" is not 36 hex digits (18 bytes)"},
        {sw + "\"pairs\": [], \"reserved\": \"" + std::string(35, '0') + "g\"}",
         "a.json: reserved: \"" + std::string(35, '0') + "g\" is not 36 hex digits (18 bytes)"},
        {sw + "\"pairs\": [], \"reserved\": 0}", "a.json: reserved: 0 is not 36 hex digits (18 bytes)"},
        // Its length follows the pairs: one pair leaves 15 slots.
        {sw + "\"pairs\": [{\"mode\": 1, \"id\": 1}], \"unused_aliases\": \"" + std::string(64, '0') + "\"}",
         "a.json: unused_aliases: \"" + std::string(64, '0') +
             "\" is not 60 hex digits (30 bytes for the 15 slots after 1 pair)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            TQ5::ParseConfigFile(c.text, "a.json");
            // ADD_FAILURE records the failure and goes on, so one accepted text does not hide the
            // results of the cases after it.
            ADD_FAILURE() << "accepted";
        } catch (const TQ5::ConfigFileError& e) {
            // Only the first case takes this branch: the words after "not JSON: " are pinned by
            // the syntax error test below. Searching backwards from position 0 can match only at
            // the start, so a result of 0 means the refusal begins with the expected text.
            if (c.message.ends_with(": ")) {
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            } else {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

// A syntax error as a person in an editor mends it: where, and what is wrong.
TEST(ConfigFile, ASyntaxErrorNamesItsLineAndColumnInPlainWords) {
    const struct {
        const char* what;
        std::string text;
        std::string message;
    } cases[] = {
        {"a comma missing", "{\n  \"output\": \"switched\",\n  \"mode\": 14\n  \"id\": 31,\n  \"pairs\": []\n}\n",
         "line 4, column 3: a comma is missing after 14"},
        {"a trailing comma", "{\n  \"output\": \"can\", \"mode\": \"any\", \"id\": \"any\",\n  \"pairs\": [],\n}\n",
         "line 4, column 1: a comma after [] is followed by no field (there is no comma before } or ])"},
        {"single quotes", "{'output': 'can'}",
         "line 1, column 2: JSON takes text in double quotes (\"can\"), not single ones"},
        {"an empty file", "  \n", "the file is empty: it must hold one JSON object {...}"},
        {"a colon missing", "{\"output\" \"can\"}", "line 1, column 11: a colon is missing after \"output\""},
        {"an open text", "{\"output\": \"can}", "line 1, column 12: a text is not closed with \""},
        {"the end before }", "{\"output\": \"can\"", "line 1, column 17: the file ends before the object's closing }"},
        {"more after }", "{\"output\": \"can\"} x", "line 1, column 19: more follows the object's closing }"},
        {"nesting without end", std::string(100000, '['),
         "line 1, column 257: lists and objects nest deeper than 256 here"},
        {"columns count characters", "{\"output\": \"\u00e9\u00e9\" \"mode\": 1}",
         "line 1, column 17: a comma is missing after \"\u00e9\u00e9\""},
    };
    for (const auto& c : cases) {
        // The trace shows the short label and not the text, since one of the texts is 100000
        // characters long.
        SCOPED_TRACE(c.what);
        try {
            TQ5::ParseConfigFile(c.text, "a.json");
            ADD_FAILURE() << "accepted";
        } catch (const TQ5::ConfigFileError& e) {
            // Compared in full, so the position and the wording are both part of what this test
            // fixes.
            EXPECT_EQ(std::string(e.what()), "a.json: not JSON: " + c.message);
        }
    }
}

// A file without unused_aliases, debug or reserved gives those bytes 0, as
// the window builds a block.
TEST(ConfigFile, AcceptedFilesGiveTheWindowsBlock) {
    // The expected bytes beside the text: "any" becomes 0xFF for mode and ID, and output "can"
    // sets all of mode, ID and can to 0xFF, while "switched" gives can 0.
    struct Case {
        std::string text;
        std::uint8_t mode, id, can;
        std::vector<TQ5::BEACON> pairs;
    };
    // The second case lists its fields in reverse, as their order must not matter. In the last
    // case the ID 2.0 counts as the whole number 2, where the refusals above turn down 2.5. Mode 0
    // is a real mode and must not be taken for a missing one.
    const Case cases[] = {
        {"{\"output\": \"can\", \"mode\": \"any\", \"id\": \"any\", \"pairs\": []}", 0xFF, 0xFF, 0xFF, {}},
        {"{\"pairs\": [{\"mode\": 5, \"id\": 6}], \"id\": \"any\", \"mode\": \"any\", \"output\": \"can\"}",
         0xFF,
         0xFF,
         0xFF,
         {{5, 6}}},
        {"{\"output\": \"switched\", \"mode\": 14, \"id\": 31, \"pairs\": []}", 14, 31, 0, {}},
        {"{\"output\": \"switched\", \"mode\": 13, \"id\": 99, \"pairs\": []}", 13, 99, 0, {}},
        {"{\"output\": \"switched\", \"mode\": 0, \"id\": \"any\", \"pairs\": []}", 0, 0xFF, 0, {}},
        {"{" + kSwitchedAny + ", \"pairs\": [], \"debug\": false}", 0xFF, 0xFF, 0, {}},
        {"{" + kSwitchedAny + ", \"pairs\": [{\"mode\": 3, \"id\": 7}, {\"mode\": 15, \"id\": 2.0}]}",
         0xFF,
         0xFF,
         0,
         {{3, 7}, {15, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from all zeros, so the fields not set below are expected to be 0 in the parsed
        // block too, the version, the checksum and the slots after the last pair among them.
        TQ5::CONFIG expected{};
        expected.beacon_output_mode = c.mode;
        expected.beacon_output_id = c.id;
        expected.can_beacon = c.can;
        expected.num_beacon_aliases = static_cast<std::uint8_t>(c.pairs.size());
        for (std::size_t i = 0; i < c.pairs.size(); ++i) expected.aliases[i] = c.pairs[i];
        const TQ5::CONFIG config = TQ5::ParseConfigFile(c.text, "a.json");
        // Compares the whole block byte for byte, so a stray value in a field the file never
        // mentioned fails here. The text of the parsed block is printed only on failure.
        EXPECT_EQ(std::memcmp(&config, &expected, sizeof config), 0) << TQ5::ConfigFileText(config);
    }
}

TEST(ConfigFile, SixteenDistinctPairsAreTheLimit) {
    // Mode 14 allows IDs 0 to 31, so the IDs 0 to 15 are all in range and only the count is at its
    // edge. The list of 17 is refused in the test of refusals.
    const TQ5::CONFIG config = TQ5::ParseConfigFile("{" + kSwitchedAny + ", \"pairs\": " + Pairs(16, 14) + "}", "f");
    EXPECT_EQ(config.num_beacon_aliases, 16);
    // The last slot holds the last pair, which shows the order is kept and the list is filled to
    // its end. The parentheses keep the comma inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(config.aliases[15], (TQ5::BEACON{14, 15}));
}

// Goes from block to text and back for the default block, one with pairs and one with a mode of
// its own. The two built here keep to the file's rules: mode and ID are "any" beside pairs, and ID
// 31 is the highest for mode 14.
TEST(ConfigFile, TheFileTextOfABlockReadsBackAsTheSameConfiguration) {
    TQ5::CONFIG withPairs{};
    withPairs.beacon_output_mode = 0xFF;
    withPairs.beacon_output_id = 0xFF;
    withPairs.num_beacon_aliases = 2;
    withPairs.aliases[0] = {3, 7};
    withPairs.aliases[1] = {15, 2};
    TQ5::CONFIG specific{};
    specific.beacon_output_mode = 14;
    specific.beacon_output_id = 31;
    for (const TQ5::CONFIG& block : {TQ5::DefaultConfig, withPairs, specific}) {
        const std::string text = TQ5::ConfigFileText(block);
        SCOPED_TRACE(text);
        const TQ5::CONFIG back = TQ5::ParseConfigFile(text, "f");
        EXPECT_TRUE(TQ5::SameConfig(back, block));
    }
    // Pins the exact layout, with two spaces of indent and a newline at the end. The bytes for
    // unused_aliases, debug and reserved are 0 in this block, so the text has no line for them.
    EXPECT_EQ(TQ5::ConfigFileText(specific),
              "{\n  \"output\": \"switched\",\n  \"mode\": 14,\n  \"id\": 31,\n  \"pairs\": []\n}\n");
}

// Builds a block as a receiver might hold it, not as a file gives it: the version and checksum are
// set to values other than 0, so a test notices if they leak into a text or a comparison. The
// values are not checked, which lets cases hold a mode of 16 or a repeated pair, but the list may
// have at most 16 pairs, the number of slots.
TQ5::CONFIG Block(std::uint8_t mode, std::uint8_t id, std::uint8_t can, std::vector<TQ5::BEACON> pairs = {}) {
    TQ5::CONFIG config{};
    config.version = 105;
    config.crc_16 = 0x1234;
    config.beacon_output_mode = mode;
    config.beacon_output_id = id;
    config.can_beacon = can;
    config.num_beacon_aliases = static_cast<std::uint8_t>(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) config.aliases[i] = pairs[i];
    return config;
}

// A stored block's file holds the block the window shows for it, or is refused
// when the file's rules cannot hold that block.
TEST(ConfigFile, AStoredBlocksFileIsTheShownBlock) {
    // The two lines expected wherever the shown mode and ID are both "any", whatever bytes the
    // stored block had for them.
    const std::string anyAny = "  \"mode\": \"any\",\n  \"id\": \"any\",\n";
    TQ5::CONFIG debugTwo = Block(14, 31, 0);
    debugTwo.debug_enabled = 2;
    struct Case {
        const char* name;
        TQ5::CONFIG stored;
        std::string file;  // or the refusal
    };
    // The first three blocks carry a mode or ID that the rules override: output "can", mode "any"
    // or a list of pairs each turn them into "any", so mode 3 ID 7 is gone from the first file.
    // Its can byte of 1 reads as "can" just as 0xFF does. The blocks from mode 16 on have no such
    // reading and are refused, with "the receiver's block" where a file's name would stand.
    const Case cases[] = {
        {"can output with a mode of its own", Block(3, 7, 1),
         "{\n  \"output\": \"can\",\n" + anyAny + "  \"pairs\": []\n}\n"},
        {"any mode with an id", Block(0xFF, 7, 0),
         "{\n  \"output\": \"switched\",\n" + anyAny + "  \"pairs\": []\n}\n"},
        {"a mode with pairs", Block(3, 7, 0, {{1, 2}}),
         "{\n  \"output\": \"switched\",\n" + anyAny + "  \"pairs\": [\n    {\"mode\": 1, \"id\": 2}\n  ]\n}\n"},
        {"a mode and id", Block(14, 31, 0),
         "{\n  \"output\": \"switched\",\n  \"mode\": 14,\n  \"id\": 31,\n  \"pairs\": []\n}\n"},
        {"no mode item", Block(16, 1, 0), "the receiver's block: mode: 16 is not a whole number 0 to 15 or \"any\""},
        {"id beyond the limit", Block(14, 32, 0),
         "the receiver's block: id: 32 is not a whole number 0 to 31 (the limit for mode 14) or \"any\""},
        {"a pair twice", Block(0xFF, 0xFF, 0, {{1, 2}, {1, 2}}),
         "the receiver's block: pairs[1]: mode 1 ID 2 is already in the list"},
        {"a pair out of range", Block(0xFF, 0xFF, 0, {{20, 2}}),
         "the receiver's block: pairs[0].mode: 20 is not a whole number 0 to 15"},
        {"a debug byte that is no flag", debugTwo, "the receiver's block: debug: 2 is not true or false"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file;
        // The text or the refusal lands in the same string, so one comparison covers both
        // outcomes, and a block accepted by mistake shows its text against the expected refusal.
        try {
            file = TQ5::StoredConfigFileText(c.stored);
        } catch (const TQ5::ConfigFileError& e) {
            file = e.what();
        }
        EXPECT_EQ(file, c.file);
        // A file text starts with its opening brace and a refusal with the block's name, so only
        // real texts are read back.
        if (file.starts_with("{")) {
            const TQ5::CONFIG back = TQ5::ParseConfigFile(file, "f");
            const TQ5::CONFIG shown = TQ5::ShownConfig(c.stored);
            // The parsed block has version and checksum 0 while the stored one has 105 and 0x1234,
            // so this holds only if ShownConfig leaves those two out as well.
            EXPECT_EQ(std::memcmp(&back, &shown, sizeof back), 0);
        }
    }
}

// get then send of an unedited file: the bytes the window does not show come
// back too, so the sealed block is the one the receiver held.
TEST(ConfigFile, AStoredBlockComesBackByteForByte) {
    // Fills the bytes the window does not show. The 18 reserved bytes run 0, 15, 30 up to 17 * 15
    // = 255, so each differs from the others and a swapped, lost or shortened byte is noticed. It
    // works on its own copy of the block.
    const auto withExtras = [](TQ5::CONFIG config) {
        config.debug_enabled = 1;
        for (std::size_t i = 0; i < sizeof config.reserved; ++i) config.reserved[i] = static_cast<std::uint8_t>(i * 15);
        const int count = config.num_beacon_aliases;
        // The last slot is free only with fewer than 16 pairs; in a full list this would overwrite
        // a real pair with mode 0xAB, which the file's rules refuse.
        if (count < TQ5::MAX_BEACON_ALIASES) config.aliases[TQ5::MAX_BEACON_ALIASES - 1] = {0xAB, 0x01};
        return config;
    };
    std::vector<TQ5::BEACON> sixteen;
    // Pairs of equal mode and ID are distinct and within the limits, as the highest, mode 15 ID
    // 15, is below 31. A full list leaves no slot for unused_aliases to describe.
    for (std::uint8_t i = 0; i < 16; ++i) sixteen.push_back({i, i});
    const TQ5::CONFIG blocks[] = {
        withExtras(Block(14, 31, 0)),
        withExtras(Block(0xFF, 0xFF, 0xFF, {{3, 7}})),
        withExtras(Block(0xFF, 0xFF, 0, sixteen)),
    };
    // Takes a copy, since the two calls below change the block in place.
    for (TQ5::CONFIG stored : blocks) {
        // Sealing comes first and host order second, and the block that is read back goes through
        // the same two calls in the same order; otherwise the bytes and checksums could not be
        // compared.
        TQ5::SealConfig(stored);
        TQ5::ConfigToHostOrder(stored);
        const std::string text = TQ5::StoredConfigFileText(stored);
        SCOPED_TRACE(text);
        TQ5::CONFIG sent = TQ5::ParseConfigFile(text, "k.json");
        // The parsed block brings no version or checksum of its own, so the two blocks can match
        // only if sealing supplies both.
        TQ5::SealConfig(sent);
        TQ5::ConfigToHostOrder(sent);
        // The memcmp covers the checksum too, but this line prints the two values when they
        // differ.
        EXPECT_EQ(sent.crc_16, stored.crc_16);
        EXPECT_EQ(std::memcmp(&sent, &stored, sizeof sent), 0);
    }

    TQ5::CONFIG stored = withExtras(Block(0xFF, 0xFF, 0, {{3, 7}}));
    // One pair leaves slots 1 to 15. Slots 1 to 14 are zero, 14 * 4 = 56 digits, and the last slot
    // gives "ab01", 60 digits in all. This block is not sealed; its version and checksum have no
    // line in the text.
    EXPECT_EQ(TQ5::StoredConfigFileText(stored),
              "{\n  \"output\": \"switched\",\n  \"mode\": \"any\",\n  \"id\": \"any\",\n"
              "  \"pairs\": [\n    {\"mode\": 3, \"id\": 7}\n  ],\n"
              "  \"unused_aliases\": \"" +
                  std::string(56, '0') +
                  "ab01\",\n"
                  "  \"debug\": true,\n"
                  "  \"reserved\": \"000f1e2d3c4b5a69788796a5b4c3d2e1f0ff\"\n}\n");
    // Hex is read in either case.
    const TQ5::CONFIG upper = TQ5::ParseConfigFile(
        "{" + kSwitchedAny + ", \"pairs\": [], \"reserved\": \"000F1E2D3C4B5A69788796A5B4C3D2E1F0FF\"}", "k.json");
    // Only the reserved bytes are compared, because the block read from capitals has no pairs and
    // would differ elsewhere.
    EXPECT_EQ(std::memcmp(upper.reserved, stored.reserved, sizeof upper.reserved), 0);
}

// Gives each test a temporary folder of its own, which goes with its contents when the test object
// is destroyed. The tests check first that it could be made.
class ConfigFileReading : public ::testing::Test {
protected:
    std::string Path(const char* name) const { return folder_.filePath(name).toStdString(); }
    // The stream is a temporary, so the text is flushed and the file closed before this returns.
    // For a pipe that close is what gives the reader its end, and the open waits until a reader is
    // there.
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Returns the refusal's words, or "read" when the path was accepted, so that an unexpected
    // success shows up as a plain mismatch. An exception of another type passes through and fails
    // the test.
    static std::string Refusal(const std::string& path) {
        try {
            TQ5::ReadConfigFileText(path);
        } catch (const TQ5::ConfigFileReadError& e) {
            return e.what();
        }
        return "read";
    }

    QTemporaryDir folder_;
};

TEST_F(ConfigFileReading, OnlyAFileOrAPipeIsRead) {
    ASSERT_TRUE(folder_.isValid());
    const std::string file = Path("k.json");
    Write(file, "{\"output\": \"can\"}\n");
    EXPECT_EQ(TQ5::ReadConfigFileText(file), "{\"output\": \"can\"}\n");

    const std::string big = Path("big.json");
    // One byte past the limit, the smallest size that must be refused.
    Write(big, std::string(TQ5::kConfigFileMaxSize + 1, ' '));
    const std::string missing = Path("none.json");
    // The missing file's reason comes from strerror, so the expectation uses the C library's own
    // wording. /dev/zero has no end, so a reader that went on to its end would never return.
    const std::pair<std::string, std::string> refused[] = {
        {folder_.path().toStdString(), "it is a folder"},
        // Refused on what stat says; never opened.
        {"/dev/zero", "it is a device, not a file"},
        {missing, std::strerror(ENOENT)},
        {big, "more than 1048576 bytes; a configuration file is far smaller"},
    };
    for (const auto& [path, reason] : refused) {
        SCOPED_TRACE(path);
        EXPECT_EQ(Refusal(path), "cannot read '" + path + "': " + reason);
    }
}

TEST_F(ConfigFileReading, APipeIsReadToItsEnd) {
    ASSERT_TRUE(folder_.isValid());
    const std::string fifo = Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string text = "{\"output\": \"switched\"}";
    // Opening a pipe for writing blocks until someone opens it for reading, so the writer needs
    // its own thread; on this one it would wait for a reader that comes later.
    std::thread writer([&] { Write(fifo, text); });
    std::string read;
    // An exception must not leave the test here: destroying a thread that has not been joined ends
    // the whole program.
    try {
        read = TQ5::ReadConfigFileText(fifo);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // A reader that gave up has left the writer waiting for one.
    const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    // The join comes after the open above, which frees a writer still waiting for a reader, and
    // before the close, since writing to a pipe with no reader raises SIGPIPE. The short text fits
    // in the pipe's buffer, so the writer finishes even if nobody reads it.
    writer.join();
    if (release >= 0) ::close(release);
    // After a failed read the string is still empty, so this fails as well.
    EXPECT_EQ(read, text);
}

}  // namespace
