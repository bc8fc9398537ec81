// tq5ctl's history output in-process: an entry's JSON, the CSV text, the
// entry lines, and the short reasons the history keeps.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <string>
#include <vector>

#include "tests/tools/tq5ctl_rules_fixture.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/output.h"

namespace {

using namespace tq5ctl;
using namespace tq5ctl::rulestest;

// The window writes records without a base, firmware or exit status of its own: null, not -1.
TEST(Tq5ctlRules, EntryJsonIsNullWhereUnknown) {
    // Kept const so that the two variants below are copies of it: each differs from this record
    // only in the fields set after the copy.
    const tq5::HistoryRecord known = SendRecord();
    const QJsonObject json = EntryJson(known);
    EXPECT_EQ(json["id"], 2);
    EXPECT_EQ(json["base"], 0x4E4);
    EXPECT_EQ(json["base_hex"], "0x4E4");
    EXPECT_EQ(json["firmware"], 105);
    EXPECT_EQ(json["exit_status"], 0);
    EXPECT_EQ(json["block"].toString().toStdString(), HexText(known.block));
    EXPECT_EQ(json["before"].toString().toStdString(), HexText(known.before));
    EXPECT_EQ(json["time"], "2026-12-16T21:40:05Z") << "UTC stays";
    EXPECT_EQ(json["note"], "");
    EXPECT_EQ(json["repeats"], 1);
    // SendRecord() leaves note, repeats and lastTimeUtc at their defaults: the note comes out as
    // an empty string, the count as 1 and the last time as null.
    EXPECT_TRUE(json["last_time"].isNull());
    {
        // The inner block ends this object's life early, so the checks after it run in the zone
        // the test started with. Paris is one hour ahead of UTC in December, hence 21:40:05Z
        // becomes 22:40:05+01:00.
        const LocalZone paris("Europe/Paris");
        tq5::HistoryRecord noted = known;
        noted.note = "Spa, wet";
        noted.fileName = "spa.json";
        noted.fileSha256 = "ab12";
        noted.repeats = 3;
        noted.lastTimeUtc = "2026-12-16T21:50:00Z";
        const QJsonObject more = EntryJson(noted);
        EXPECT_EQ(more["time_local"], "2026-12-16T22:40:05+01:00");
        EXPECT_EQ(more["note"], "Spa, wet");
        EXPECT_EQ(more["file_name"], "spa.json");
        EXPECT_EQ(more["file_sha256"], "ab12");
        EXPECT_EQ(more["repeats"], 3);
        EXPECT_EQ(more["last_time"], "2026-12-16T21:50:00Z");
    }

    tq5::HistoryRecord window = known;
    window.base = -1;
    window.firmware = -1;
    window.exitStatus = -1;
    window.program = "tq5config";
    const QJsonObject unknown = EntryJson(window);
    for (const char* field : {"base", "base_hex", "firmware", "exit_status"}) {
        EXPECT_TRUE(unknown.contains(field)) << field;
        EXPECT_TRUE(unknown[field].isNull()) << field;
    }
    EXPECT_EQ(unknown.size(), json.size());
}

TEST(Tq5ctlRules, CsvFieldsQuotedAndDefused) {
    // The apostrophe and the quoting are separate steps. A leading =, +, -, @, tab or carriage
    // return gets an apostrophe; a comma, a quote or a line break gets the field quoted, with its
    // inner quotes doubled. A leading tab needs the first step alone, a leading carriage return
    // both, and the apostrophe then stands inside the quotes.
    const std::pair<std::string, std::string> outside[] = {
        {"", ""},
        {"plain text", "plain text"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=SUM(A1)", "'=SUM(A1)"},
        {"+1", "'+1"},
        {"-1", "'-1"},
        {"@cmd", "'@cmd"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"=Pit \"lane\" A", "\"'=Pit \"\"lane\"\" A\""},
    };
    for (const auto& [text, field] : outside) EXPECT_EQ(CsvField(text, true), field) << text;
    EXPECT_EQ(CsvField("=x", false), "=x") << "the program's own text is left as it is";
}

TEST(Tq5ctlRules, CsvTextHasAHeaderAndALineAnEntry) {
    tq5::HistoryRecord device = SendRecord();
    device.bus = "sim:base=0x1E4,info==Pit \"lane\" A";
    device.base = 0x1E4;
    device.deviceInfo = "=Pit \"lane\" A";
    device.operation = "read";
    device.outcome = "read";
    tq5::HistoryRecord window = SendRecord();
    window.base = window.firmware = window.exitStatus = -1;
    window.note = "=Spa, wet";
    window.fileName = "spa.json";
    window.fileSha256 = "ab12";
    const std::string csv = CsvText({device, window});
    std::vector<std::string> rows;
    // Rows are split at CR LF, not at a lone line feed, and end + 2 steps over both characters.
    // Text after the last CR LF would not become a row, so the check of the text's end below
    // covers that.
    for (std::size_t start = 0, end = 0; (end = csv.find("\r\n", start)) != std::string::npos; start = end + 2)
        rows.push_back(csv.substr(start, end - start));
    ASSERT_EQ(rows.size(), 3u) << csv;
    EXPECT_TRUE(csv.ends_with("\r\n"));
    EXPECT_EQ(rows[0],
              "id,time,host,user,program,bus,base,firmware,device_info,operation,outcome,reason,exit_status,"
              "block,before,note,file_name,file_sha256,repeats,last_time,block_output,block_mode,block_id,"
              "block_pairs,before_output,before_mode,before_id,before_pairs,station,operator,details");
    EXPECT_NE(
        rows[1].find(",\"sim:base=0x1E4,info==Pit \"\"lane\"\" A\",0x1E4,105,\"'=Pit \"\"lane\"\" A\",read,read,,0,"),
        std::string::npos)
        << rows[1];
    // Base and firmware are the two empty fields between sim and unit 7; after stored come the
    // empty reason and the empty exit status. The -1 that marks an unknown number must not reach
    // the text.
    EXPECT_NE(rows[2].find(",sim,,,unit 7,send,stored,,,"), std::string::npos) << "unknown numbers are empty\n"
                                                                               << rows[2];
    // The row's end holds repeats 1, no last time, the four decoded columns of the block, the same
    // four of the block before it, then empty station, operator and details.
    EXPECT_TRUE(rows[2].ends_with(",\"'=Spa, wet\",spa.json,ab12,1,,switched,3,7,none,can,any,any,none,,,")) << rows[2];
    EXPECT_NE(rows[1].find(",2026-12-16T21:40:05Z,"), std::string::npos) << "UTC stays\n" << rows[1];
}

TEST(Tq5ctlRules, EntryLines) {
    const LocalZone paris("Europe/Paris");
    tq5::HistoryRecord failed = SendRecord();
    failed.id = 7;
    failed.base = -1;
    failed.outcome = "failed";
    failed.reason = "CAN Error: Timeout";
    EXPECT_EQ(EntryLine(SendRecord(), 2),
              " 2  2026-12-16 22:40:05 +01:00  send     stored         sim  0x4E4  switched, mode 3, ID 7 (before: "
              "CAN, any mode, any ID)");
    EXPECT_EQ(EntryLine(failed, 1),
              "7  2026-12-16 22:40:05 +01:00  send     failed         sim  -  switched, mode 3, ID 7 (before: CAN, "
              "any mode, any ID); CAN Error: Timeout");
    tq5::HistoryRecord hostile = SendRecord();
    // ESC and BEL each become a question mark. The bytes c2 9b are one control character in UTF-8
    // and become a single question mark, and the note's line feed becomes a blank, so the entry
    // stays on one line.
    hostile.bus = "sim\x1b]0;x\x07";
    hostile.outcome = "stored\xc2\x9b";
    hostile.note = "wet\x1b[2J\nlap";
    EXPECT_EQ(EntryLine(hostile, 1).substr(0, 58), "2  2026-12-16 22:40:05 +01:00  send     stored?        sim");
    EXPECT_NE(EntryLine(hostile, 1).find("  sim?]0;x?  0x4E4"), std::string::npos) << EntryLine(hostile, 1);
    EXPECT_TRUE(EntryLine(hostile, 1).ends_with("  note: wet?[2J lap")) << EntryLine(hostile, 1);

    // Reads of one block counted in one entry: how many, and the last.
    tq5::HistoryRecord read = SendRecord();
    read.operation = "read";
    read.outcome = "read";
    read.before.clear();
    read.repeats = 3;
    read.lastTimeUtc = "2026-12-16T22:10:00Z";
    // The padding counts characters, not bytes: the multiplication sign is two bytes in UTF-8, yet
    // the operation with its count still fills the same 9 columns as a padded send. 22:10Z is
    // 23:10 in Paris, on the entry's own local day, so the time alone is shown.
    EXPECT_EQ(EntryLine(read, 1),
              "2  2026-12-16 22:40:05 +01:00  read \u00d73  read           sim  0x4E4  switched, mode 3, ID 7 (last "
              "23:10:00)");
    read.repeats = 12;
    read.lastTimeUtc = "2026-12-17T08:00:00Z";
    // A two-digit count pushes the rest of the line one column right, as two blanks still follow
    // it. The last read falls on the next local day, so its date and offset are written out.
    EXPECT_EQ(EntryLine(read, 1),
              "2  2026-12-16 22:40:05 +01:00  read \u00d712  read           sim  0x4E4  switched, mode 3, ID 7 (last "
              "2026-12-17 09:00:00 +01:00)");
}

// A failure's reason in the history: one line, cut at a word.
TEST(Tq5ctlRules, HistoryReasonsAreShort) {
    const std::string longText =
        "CAN Error: Bus off (the controller left the bus after too many errors); check the cable, the termination "
        "resistors at both ends, the bit rate of every node and the adapter's own LEDs before trying again";
    const std::string cut = ShortReason(longText);
    // The ellipsis is one character but three bytes in UTF-8, which is why 3 is added here and
    // taken off below. The limit counts the ellipsis: 200 letters without a blank keep 159.
    EXPECT_LE(cut.size(), 160u + 3) << cut;
    EXPECT_TRUE(cut.ends_with("\u2026")) << cut;
    const std::string kept = cut.substr(0, cut.size() - 3);
    EXPECT_TRUE(longText.starts_with(kept) && longText[kept.size()] == ' ') << "cut at a word: " << cut;
    EXPECT_EQ(ShortReason("CAN Error: Timeout\nno acknowledgement"), "CAN Error: Timeout no acknowledgement");
    EXPECT_EQ(ShortReason(std::string(200, 'x')), std::string(159, 'x') + "\u2026") << "no word to cut at";
}

}  // namespace
