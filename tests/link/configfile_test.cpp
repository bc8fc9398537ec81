// The configuration file: every refusal names the file, the field and the
// reason; accepted files give the block the window would build.
#include "link/configfile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace TQ5 {
static bool operator==(const BEACON& a, const BEACON& b) { return a.mode == b.mode && a.id == b.id; }
}  // namespace TQ5

namespace {

std::string Pairs(int count, int mode = 3) {
    std::string text = "[";
    for (int i = 0; i < count; ++i) text += (i ? "," : "") + std::string("{\"mode\":") + std::to_string(mode) + ",\"id\":" + std::to_string(i) + "}";
    return text + "]";
}

TEST(ConfigFile, RefusalsNameTheFileTheFieldAndTheReason) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"{\"output\": \"switched\", \"mode\": 3,", "a.json: not JSON: "},
        {"[1, 2]", "a.json: the file must hold one JSON object {...}"},
        {"{}", "a.json: output: missing: \"can\" or \"switched\""},
        {"{\"output\": \"CAN\"}", "a.json: output: \"CAN\" is not \"can\" or \"switched\""},
        {"{\"output\": \"can\", \"mdoe\": 3}", "a.json: mdoe: unknown field"},
        {"{\"output\": \"switched\", \"mode\": 16, \"id\": 1}",
         "a.json: mode: 16 is not a whole number 0 to 15 or \"any\""},
        {"{\"output\": \"switched\", \"mode\": -1, \"id\": 1}",
         "a.json: mode: -1 is not a whole number 0 to 15 or \"any\""},
        {"{\"output\": \"switched\", \"mode\": 2.5, \"id\": 1}",
         "a.json: mode: 2.5 is not a whole number 0 to 15 or \"any\""},
        {"{\"output\": \"switched\", \"mode\": \"3\", \"id\": 1}",
         "a.json: mode: \"3\" is not a whole number 0 to 15 or \"any\""},
        {"{\"output\": \"switched\", \"mode\": 13, \"id\": 100}",
         "a.json: id: 100 is not a whole number 0 to 99 (the limit for mode 13) or \"any\""},
        {"{\"output\": \"switched\", \"mode\": 14, \"id\": 32}",
         "a.json: id: 32 is not a whole number 0 to 31 (the limit for mode 14) or \"any\""},
        {"{\"output\": \"switched\", \"mode\": 15, \"id\": 32}",
         "a.json: id: 32 is not a whole number 0 to 31 (the limit for mode 15) or \"any\""},
        {"{\"output\": \"switched\", \"mode\": \"any\", \"id\": 5}", "a.json: id: must be \"any\" when mode is \"any\""},
        {"{\"output\": \"can\", \"mode\": 3, \"id\": \"any\"}", "a.json: mode: must be \"any\" when output is \"can\""},
        {"{\"output\": \"switched\", \"mode\": 3, \"id\": 1, \"pairs\": [{\"mode\": 1, \"id\": 1}]}",
         "a.json: mode: must be \"any\" when there are pairs"},
        {"{\"output\": \"switched\", \"pairs\": {\"mode\": 1, \"id\": 1}}",
         "a.json: pairs: an object is not a list of {\"mode\": M, \"id\": N}"},
        {"{\"output\": \"switched\", \"pairs\": " + Pairs(17) + "}", "a.json: pairs: 17 pairs; at most 16"},
        {"{\"output\": \"switched\", \"pairs\": [{\"mode\": 1, \"id\": 1}, 7]}",
         "a.json: pairs[1]: 7 is not {\"mode\": M, \"id\": N}"},
        {"{\"output\": \"switched\", \"pairs\": [{\"mode\": 1}]}", "a.json: pairs[0].id: missing"},
        {"{\"output\": \"switched\", \"pairs\": [{\"mode\": 1, \"id\": 2, \"on\": true}]}",
         "a.json: pairs[0].on: unknown field"},
        {"{\"output\": \"switched\", \"pairs\": [{\"mode\": \"any\", \"id\": 2}]}",
         "a.json: pairs[0].mode: \"any\" is not a whole number 0 to 15"},
        {"{\"output\": \"switched\", \"pairs\": [{\"mode\": 14, \"id\": 31}, {\"mode\": 15, \"id\": 40}]}",
         "a.json: pairs[1].id: 40 is not a whole number 0 to 31 (the limit for mode 15)"},
        {"{\"output\": \"switched\", \"pairs\": [{\"mode\": 3, \"id\": 7}, {\"mode\": 3, \"id\": 7}]}",
         "a.json: pairs[1]: mode 3 ID 7 is already in the list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            TQ5::ParseConfigFile(c.text, "a.json");
            ADD_FAILURE() << "accepted";
        } catch (const TQ5::ConfigFileError& e) {
            if (c.message.ends_with(": ")) {
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            } else {
                EXPECT_EQ(std::string(e.what()), c.message);
            }
        }
    }
}

TEST(ConfigFile, AcceptedFilesGiveTheWindowsBlock) {
    struct Case {
        std::string text;
        std::uint8_t mode, id, can;
        std::vector<TQ5::BEACON> pairs;
    };
    const Case cases[] = {
        {"{\"output\": \"can\"}", 0xFF, 0xFF, 0xFF, {}},
        {"{\"output\": \"can\", \"pairs\": [{\"mode\": 5, \"id\": 6}]}", 0xFF, 0xFF, 0xFF, {{5, 6}}},
        {"{\"output\": \"switched\", \"mode\": 14, \"id\": 31}", 14, 31, 0, {}},
        {"{\"output\": \"switched\", \"mode\": 13, \"id\": 99}", 13, 99, 0, {}},
        {"{\"output\": \"switched\", \"mode\": 0, \"id\": \"any\"}", 0, 0xFF, 0, {}},
        {"{\"output\": \"switched\", \"mode\": \"any\", \"id\": \"any\"}", 0xFF, 0xFF, 0, {}},
        {"{\"output\": \"switched\", \"pairs\": [{\"mode\": 3, \"id\": 7}, {\"mode\": 15, \"id\": 2.0}]}", 0xFF, 0xFF, 0,
         {{3, 7}, {15, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const TQ5::CONFIG config = TQ5::ParseConfigFile(c.text, "a.json");
        EXPECT_EQ(config.beacon_output_mode, c.mode);
        EXPECT_EQ(config.beacon_output_id, c.id);
        EXPECT_EQ(config.can_beacon, c.can);
        ASSERT_EQ(config.num_beacon_aliases, c.pairs.size());
        for (std::size_t i = 0; i < c.pairs.size(); ++i) EXPECT_EQ(config.aliases[i], c.pairs[i]);
        EXPECT_EQ(config.version, 0) << "sealed only when sent";
        EXPECT_EQ(config.debug_enabled, 0);
    }
}

TEST(ConfigFile, SixteenDistinctPairsAreTheLimit) {
    const TQ5::CONFIG config = TQ5::ParseConfigFile("{\"output\": \"switched\", \"pairs\": " + Pairs(16, 14) + "}", "f");
    EXPECT_EQ(config.num_beacon_aliases, 16);
    EXPECT_EQ(config.aliases[15], (TQ5::BEACON{14, 15}));
}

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
    EXPECT_EQ(TQ5::ConfigFileText(specific),
              "{\n  \"output\": \"switched\",\n  \"mode\": 14,\n  \"id\": 31,\n  \"pairs\": []\n}\n");
}

// A stored block's file holds the block the window shows for it, or is refused
// when the file's rules cannot hold that block.
TEST(ConfigFile, AStoredBlocksFileIsTheShownBlock) {
    const auto block = [](std::uint8_t mode, std::uint8_t id, std::uint8_t can, std::vector<TQ5::BEACON> pairs = {}) {
        TQ5::CONFIG config{};
        config.version = 105;
        config.crc_16 = 0x1234;
        config.debug_enabled = 1;
        config.reserved[3] = 7;
        config.beacon_output_mode = mode;
        config.beacon_output_id = id;
        config.can_beacon = can;
        config.num_beacon_aliases = static_cast<std::uint8_t>(pairs.size());
        for (std::size_t i = 0; i < pairs.size(); ++i) config.aliases[i] = pairs[i];
        return config;
    };
    const std::string anyAny = "  \"mode\": \"any\",\n  \"id\": \"any\",\n";
    struct Case {
        const char* name;
        TQ5::CONFIG stored;
        std::string file;  // or the refusal
    };
    const Case cases[] = {
        {"can output with a mode of its own", block(3, 7, 1), "{\n  \"output\": \"can\",\n" + anyAny + "  \"pairs\": []\n}\n"},
        {"any mode with an id", block(0xFF, 7, 0), "{\n  \"output\": \"switched\",\n" + anyAny + "  \"pairs\": []\n}\n"},
        {"a mode with pairs", block(3, 7, 0, {{1, 2}}),
         "{\n  \"output\": \"switched\",\n" + anyAny + "  \"pairs\": [\n    {\"mode\": 1, \"id\": 2}\n  ]\n}\n"},
        {"a mode and id", block(14, 31, 0), "{\n  \"output\": \"switched\",\n  \"mode\": 14,\n  \"id\": 31,\n  \"pairs\": []\n}\n"},
        {"no mode item", block(16, 1, 0), "the receiver's block: mode: 16 is not a whole number 0 to 15 or \"any\""},
        {"id beyond the limit", block(14, 32, 0),
         "the receiver's block: id: 32 is not a whole number 0 to 31 (the limit for mode 14) or \"any\""},
        {"a pair twice", block(0xFF, 0xFF, 0, {{1, 2}, {1, 2}}),
         "the receiver's block: pairs[1]: mode 1 ID 2 is already in the list"},
        {"a pair out of range", block(0xFF, 0xFF, 0, {{20, 2}}),
         "the receiver's block: pairs[0].mode: 20 is not a whole number 0 to 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file;
        try {
            file = TQ5::StoredConfigFileText(c.stored);
        } catch (const TQ5::ConfigFileError& e) {
            file = e.what();
        }
        EXPECT_EQ(file, c.file);
        if (file.starts_with("{")) {
            const TQ5::CONFIG back = TQ5::ParseConfigFile(file, "f");
            const TQ5::CONFIG shown = TQ5::ShownConfig(c.stored);
            EXPECT_EQ(std::memcmp(&back, &shown, sizeof back), 0);
        }
    }
}

}  // namespace
