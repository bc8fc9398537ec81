// tq5ctl's differences in-process: between a block and a file, between two
// sides named for diff ID ID and diff ID FILE, and a recorded block's summary.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/tq5protocol.h"
#include "tests/tools/tq5ctl_rules_fixture.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/output.h"

namespace {

using namespace tq5ctl;
using namespace tq5ctl::rulestest;

// Field by field, each field a file may change, and nothing else.
TEST(Tq5ctlRules, DifferencesNameEachFieldThatDiffers) {
    // The common left side of all the cases: output switched, any mode, any ID, no pairs, debug
    // off and nothing reserved. Each file below departs from it in the fields its expected list
    // names.
    const TQ5::CONFIG receiver = Sealed(kSwitched);
    // A Difference reads field, receiver's value, file's value, so swapping the arguments of
    // Differences would swap the last two. Differing content brings no "crc" entry here, since a
    // CRC that matches its own content is not a difference in itself.
    const std::pair<std::string, std::vector<Difference>> cases[] = {
        {kSwitched, {}},
        {kDefault, {{"output", "switched", "can"}}},
        {R"({"output": "switched", "mode": 14, "id": 31, "pairs": []})", {{"mode", "any", "14"}, {"id", "any", "31"}}},
        {R"({"output": "switched", "mode": "any", "id": "any", "pairs": [{"mode": 3, "id": 7}, {"mode": 15, "id": 2}]})",
         {{"pairs", "none", "mode 3 ID 7, mode 15 ID 2"}}},
        {R"({"output": "switched", "mode": "any", "id": "any", "pairs": [], "debug": true})",
         {{"debug", "false", "true"}}},
        {R"({"output": "switched", "mode": "any", "id": "any", "pairs": [], "reserved": "a50000000000000000000000000000000000"})",
         {{"reserved", "none", "a50000000000000000000000000000000000"}}},
    };
    for (const auto& [file, expected] : cases) {
        SCOPED_TRACE(file);
        EXPECT_EQ(Differences(receiver, Sealed(file)), expected);
    }

    // A receiver's block with a CRC that does not match its content names it.
    TQ5::CONFIG spoilt = Sealed(kDefault);
    // Changed after sealing, so the block keeps the CRC of its old content and no longer matches
    // it.
    spoilt.beacon_output_mode = 3;
    const TQ5::CONFIG file = Sealed(kDefault);
    const std::vector<Difference> crc = Differences(spoilt, file);
    // Has to be an ASSERT: the lines below index both elements and would read past the end of a
    // shorter list.
    ASSERT_EQ(crc.size(), 2u);
    EXPECT_EQ(crc[0], (Difference{"mode", "3", "any"}));
    EXPECT_EQ(crc[1].field, "crc");
    // Only the suffix is checked, which leaves the CRC value itself open. The mark belongs to the
    // receiver's side alone, as the file's block is intact.
    EXPECT_TRUE(crc[1].receiver.ends_with(" (incorrect)")) << crc[1].receiver;
    EXPECT_FALSE(crc[1].file.ends_with(" (incorrect)")) << crc[1].file;
}

// The lines of diff FILE and send --dry-run FILE, and their --json.
TEST(Tq5ctlRules, CompareTextAndJson) {
    // Pairs are empty on both sides, so four fields differ and not five.
    const std::vector<Difference> changes = Differences(
        Sealed(kDefault), Sealed(R"({"output": "switched", "mode": 3, "id": 7, "pairs": [], "debug": true})"));
    const std::string lines =
        "output: receiver can, file switched\nmode: receiver any, file 3\n"
        "id: receiver any, file 7\ndebug: receiver false, file true\n";
    std::string indented;
    // Indents each line by two blanks, as the dry run prints it. `at` is the start of a line and
    // `end` its newline, which is copied along; the loop stops when no newline is left, so it
    // relies on `lines` ending with one.
    for (std::size_t at = 0, end = 0; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
        indented += "  " + lines.substr(at, end + 1 - at);
    const std::string receiver = ReceiverText(0x4E4, 105, "TQ5 Beacon Receiver (simulated)");
    EXPECT_EQ(receiver, "receiver at base 0x4E4 (firmware 105, TQ5 Beacon Receiver (simulated))");
    struct Case {
        std::vector<Difference> differences;
        bool dryRun;
        std::string text;
    };
    // Covers equal and differing sides, each with and without --dry-run. Only a plain comparison
    // with differences prints the bare lines, with no sentence around them.
    const Case cases[] = {
        {{}, false, "The " + receiver + " holds the configuration of f.json.\n"},
        {changes, false, lines},
        {{},
         true,
         "Sending f.json would change nothing: the " + receiver +
             " already holds it.\nNothing was written (--dry-run).\n"},
        {changes, true,
         "Sending f.json would change the " + receiver + ":\n" + indented + "Nothing was written (--dry-run).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CompareText(c.differences, c.dryRun, "f.json", receiver), c.text);
        const QJsonObject json = CompareJson(c.differences, c.dryRun, 0x4E4, 105, "unit 7");
        EXPECT_EQ(json["equal"], c.differences.empty());
        // The cast matches the signed size type of QJsonArray, so that the comparison does not mix
        // signed and unsigned.
        EXPECT_EQ(json["differences"].toArray().size(), static_cast<qsizetype>(c.differences.size()));
        EXPECT_EQ(json["dry_run"], c.dryRun);
        EXPECT_EQ(json["base"], 0x4E4);
        EXPECT_EQ(json["base_hex"], "0x4E4");
        EXPECT_EQ(json["firmware"], 105);
        EXPECT_EQ(json["info"], "unit 7");
    }
    // Element 1 is the mode, after the output. Values are strings in the JSON too, so mode 3
    // appears as "3" and can share a field with "any".
    EXPECT_EQ(CompareJson(changes, false, 0x4E4, 105, "")["differences"][1].toObject(),
              (QJsonObject{{"field", "mode"}, {"receiver", "any"}, {"file", "3"}}));
}

TEST(Tq5ctlRules, SummaryOfARecordedBlock) {
    TQ5::CONFIG bad = Sealed(kDefault);
    // Flipping one bit makes the CRC wrong whatever its value was, and leaves the settings alone,
    // so the summary still lists them after its warning.
    bad.crc_16 ^= 1;
    // Bytes that cannot be a block are described by their count. Pairs and debug appear only when
    // set, which keeps the default block's summary to three parts.
    const std::pair<std::vector<std::uint8_t>, std::string> cases[] = {
        {{}, "no block"},
        {{1, 2, 3}, "3 bytes"},
        {BlockBytes(Sealed(kDefault)), "CAN, any mode, any ID"},
        {BlockBytes(Sealed(R"({"output": "switched", "mode": 3, "id": 7, "pairs": []})")), "switched, mode 3, ID 7"},
        {BlockBytes(Sealed(R"({"output": "switched", "mode": "any", "id": "any", "pairs": [{"mode": 15, "id": 2}],
                               "debug": true})")),
         "switched, any mode, any ID, pairs mode 15 ID 2, debug true"},
        {BlockBytes(bad), "bad version or CRC: CAN, any mode, any ID"},
    };
    for (const auto& [bytes, summary] : cases) EXPECT_EQ(BlockSummary(bytes), summary);
}

// diff ID ID and diff ID FILE: the lines of diff FILE, each side named.
TEST(Tq5ctlRules, DiffOfEntries) {
    const std::vector<Difference> changes = {{"mode", "3", "any"}, {"id", "7", "any"}};
    // A Side has two texts: the first names it in sentences and in the JSON, the second is the
    // short label on each line of differences.
    const Side twelve{"history entry 12", "entry 12"};
    const Side fourteen{"history entry 14", "entry 14"};
    const Side file{"spa.json", "file"};
    struct Case {
        std::vector<Difference> differences;
        Side second;
        std::string text;
    };
    // The wording for equal sides depends on the second one: two entries "hold the same
    // configuration", while an entry "holds the configuration of" a file. The name's first letter
    // is raised to start the sentence.
    const Case cases[] = {
        {{}, fourteen, "History entry 12 and history entry 14 hold the same configuration.\n"},
        {{}, file, "History entry 12 holds the configuration of spa.json.\n"},
        {changes, fourteen, "mode: entry 12 3, entry 14 any\nid: entry 12 7, entry 14 any\n"},
        {changes, file, "mode: entry 12 3, file any\nid: entry 12 7, file any\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SidesCompareText(c.differences, twelve, c.second), c.text);
        const QJsonObject json = SidesCompareJson(c.differences, twelve, c.second);
        EXPECT_EQ(json["equal"], c.differences.empty());
        // The JSON keeps the name as given, in lower case, unlike the sentence above.
        EXPECT_EQ(json["first"], "history entry 12");
        EXPECT_EQ(json["second"].toString().toStdString(), c.second.name);
        EXPECT_EQ(json["differences"].toArray().size(), static_cast<qsizetype>(c.differences.size()));
    }
    // The value keys are "first" and "second" here, where CompareJson uses "receiver" and "file",
    // so readers of the two outputs need different keys.
    EXPECT_EQ(SidesCompareJson(changes, twelve, fourteen)["differences"][0].toObject(),
              (QJsonObject{{"field", "mode"}, {"first", "3"}, {"second", "any"}}));
    // diff ID against the receiver: the entry's side named so.
    EXPECT_EQ(CompareText(changes, false, "history entry 12", "receiver at base 0x4E4", "entry 12"),
              "mode: receiver 3, entry 12 any\nid: receiver 7, entry 12 any\n");
}

}  // namespace
