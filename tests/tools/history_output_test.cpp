// tq5ctl history's columns for scripts, in-process: each block decoded beside
// its hex (null or empty where the entry holds none), the station, the
// operator and the details as an object; a calibration's line; every key
// --json prints is one the manual lists for history.
#include <gtest/gtest.h>

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/tq5ctl_rules_fixture.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/command.h"
#include "tools/tq5ctl/output.h"
#include "platform/cmdline/cmdline.h"

namespace {

using namespace tq5ctl;
using namespace tq5ctl::rulestest;

using Bytes = std::vector<std::uint8_t>;

Bytes BlockOf(const std::string& text) { return BlockBytes(Sealed(text)); }

// The rows of --csv, each a map from the header's names to its fields, unquoted.
std::vector<std::map<std::string, std::string>> CsvRows(const std::string& csv) {
    std::vector<std::vector<std::string>> lines(1);
    std::string field;
    bool quoted = false;
    for (std::size_t i = 0; i < csv.size(); ++i) {
        const char c = csv[i];
        if (quoted) {
            if (c == '"' && i + 1 < csv.size() && csv[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            lines.back().push_back(field);
            field.clear();
        } else if (c == '\r' && i + 1 < csv.size() && csv[i + 1] == '\n') {
            lines.back().push_back(field);
            field.clear();
            lines.emplace_back();
            ++i;
        } else {
            field += c;
        }
    }
    lines.pop_back();  // after the last CR LF
    std::vector<std::map<std::string, std::string>> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].size(), lines[0].size()) << "row " << i;
        std::map<std::string, std::string> row;
        for (std::size_t j = 0; j < lines[0].size() && j < lines[i].size(); ++j) row[lines[0][j]] = lines[i][j];
        rows.push_back(row);
    }
    return rows;
}

QJsonArray Pairs(const std::vector<std::pair<int, int>>& pairs) {
    QJsonArray list;
    for (const auto& [mode, id] : pairs) list.append(QJsonObject{{"mode", mode}, {"id", id}});
    return list;
}

struct DecodedCase {
    const char* name;
    Bytes block, before;
    // output, mode, id, pairs: as --json gives them, then as --csv does.
    QJsonValue json[4];
    std::string csv[4];
    QJsonValue beforeJson[4];
    std::string beforeCsv[4];
};

const QJsonValue kNull;

std::vector<DecodedCase> DecodedCases() {
    return {
        {"SwitchedAfterCan",
         BlockOf(R"({"output": "switched", "mode": 14, "id": 31, "pairs": []})"),
         BlockOf(kDefault),
         {"switched", 14, 31, QJsonArray()},
         {"switched", "14", "31", "none"},
         {"can", "any", "any", QJsonArray()},
         {"can", "any", "any", "none"}},
        {"CanWithPairsNothingBefore",
         BlockOf(R"({"output": "can", "mode": "any", "id": "any",
                     "pairs": [{"mode": 3, "id": 7}, {"mode": 15, "id": 2}]})"),
         {},
         {"can", "any", "any", Pairs({{3, 7}, {15, 2}})},
         {"can", "any", "any", "mode 3 ID 7, mode 15 ID 2"},
         {kNull, kNull, kNull, kNull},
         {"", "", "", ""}},
        {"SwitchedAnyIdBeforeWithPairs",
         BlockOf(R"({"output": "switched", "mode": 2, "id": "any", "pairs": []})"),
         BlockOf(R"({"output": "can", "mode": "any", "id": "any", "pairs": [{"mode": 0, "id": 0}]})"),
         {"switched", 2, "any", QJsonArray()},
         {"switched", "2", "any", "none"},
         {"can", "any", "any", Pairs({{0, 0}})},
         {"can", "any", "any", "mode 0 ID 0"}},
        {"NoBlockAtAll",
         {},
         {},
         {kNull, kNull, kNull, kNull},
         {"", "", "", ""},
         {kNull, kNull, kNull, kNull},
         {"", "", "", ""}},
        {"NotABlocksSize",
         Bytes(10, 0x11),
         Bytes(60, 0),
         {kNull, kNull, kNull, kNull},
         {"", "", "", ""},
         {kNull, kNull, kNull, kNull},
         {"", "", "", ""}},
    };
}

const char* const kFields[] = {"output", "mode", "id", "pairs"};

// Beside each block its output, mode, ID and pairs, as the configuration
// file words them; every key there, null (JSON) or empty (CSV) for no block.
TEST(HistoryOutput, BlocksAreDecodedBesideTheirHex) {
    const std::vector<DecodedCase> cases = DecodedCases();
    std::vector<tq5::HistoryRecord> records;
    for (const DecodedCase& c : cases) {
        tq5::HistoryRecord r = SendRecord();
        r.block = c.block;
        r.before = c.before;
        records.push_back(r);
    }
    const std::vector<std::map<std::string, std::string>> rows = CsvRows(CsvText(records));
    ASSERT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const DecodedCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const QJsonObject json = EntryJson(records[i]);
        for (int f = 0; f < 4; ++f) {
            SCOPED_TRACE(kFields[f]);
            const std::string block = std::string("block_") + kFields[f];
            const std::string before = std::string("before_") + kFields[f];
            EXPECT_TRUE(json.contains(QString::fromStdString(block)));
            EXPECT_TRUE(json.contains(QString::fromStdString(before)));
            EXPECT_EQ(json[QString::fromStdString(block)], c.json[f]);
            EXPECT_EQ(json[QString::fromStdString(before)], c.beforeJson[f]);
            ASSERT_EQ(rows[i].count(block), 1u);
            ASSERT_EQ(rows[i].count(before), 1u);
            EXPECT_EQ(rows[i].at(block), c.csv[f]);
            EXPECT_EQ(rows[i].at(before), c.beforeCsv[f]);
        }
        // The hex stays beside them.
        EXPECT_EQ(rows[i].at("block"), HexText(c.block));
        EXPECT_EQ(rows[i].at("before"), HexText(c.before));
    }
}

// The station report decodes with the same decoder: what it writes for a
// unit's block is what history writes for it.
TEST(HistoryOutput, OneDecoderForTheHistoryAndTheStation) {
    for (const DecodedCase& c : DecodedCases()) {
        SCOPED_TRACE(c.name);
        const std::optional<DecodedBlock> decoded = DecodeBlock(c.block);
        ASSERT_EQ(decoded.has_value(), !c.csv[0].empty());
        if (!decoded) continue;
        EXPECT_EQ(decoded->output, c.csv[0]);
        EXPECT_EQ(decoded->mode, c.csv[1]);
        EXPECT_EQ(decoded->id, c.csv[2]);
        EXPECT_EQ(decoded->pairs, c.csv[3]);
        // The field list diff compares is the same decoding.
        const auto fields = tq5::BlockFields(decoded->config);
        ASSERT_GE(fields.size(), 4u);
        for (int f = 0; f < 4; ++f) EXPECT_EQ(fields[f], (std::pair<std::string, std::string>{kFields[f], c.csv[f]}));
    }
}

const char* const kCalibration =
    R"({"channels":[{"average":2.16,"max":2.2,"min":2.12,"name":"ADC_CHANNEL_BIAS"},)"
    R"({"average":1,"max":1.02,"min":0.98,"name":"ADC_CHANNEL_THRESH1"},)"
    R"({"average":10.6,"max":10.73,"min":10.48,"name":"ADC_CHANNEL_10V"},)"
    R"({"average":24.51,"max":26.47,"min":22.55,"name":"ADC_CHANNEL_TEMP"}],)"
    R"("detect_peak":3,"failures":[],"passed":true,"stored_in_ee":null,"threshold_max":50,"threshold_min":2})";

tq5::HistoryRecord CalibrationRecord(const std::string& outcome, const std::string& reason) {
    tq5::HistoryRecord r = SendRecord();
    r.program = "tq5config";
    r.operation = "calibrate";
    r.outcome = outcome;
    r.reason = reason;
    r.exitStatus = -1;
    r.block.clear();
    r.before.clear();
    r.details = kCalibration;
    return r;
}

// The details as an object in --json, as their JSON text in --csv; what is
// no JSON object stays a text, and none is null or empty.
TEST(HistoryOutput, DetailsStationAndOperator) {
    struct Case {
        std::string details, station, operatorName;
        QJsonValue json, stationJson, operatorJson;
    };
    const Case cases[] = {
        {kCalibration, "", "", QJsonDocument::fromJson(kCalibration).object(), kNull, kNull},
        {R"({"unit":3,"seconds":2.5,"read_back":"00"})", "line-2", "=ann",
         QJsonObject{{"unit", 3}, {"seconds", 2.5}, {"read_back", "00"}}, "line-2", "=ann"},
        {"", "", "", kNull, kNull, kNull},
        {"not json, \"quoted\"", "", "", "not json, \"quoted\"", kNull, kNull},
    };
    std::vector<tq5::HistoryRecord> records;
    for (const Case& c : cases) {
        tq5::HistoryRecord r = CalibrationRecord("passed", "");
        r.details = c.details;
        r.station = c.station;
        r.operatorName = c.operatorName;
        records.push_back(r);
    }
    const std::string csv = CsvText(records);
    const std::vector<std::map<std::string, std::string>> rows = CsvRows(csv);
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].details);
        const QJsonObject json = EntryJson(records[i]);
        for (const char* key : {"details", "station", "operator"}) EXPECT_TRUE(json.contains(key)) << key;
        EXPECT_EQ(json["details"], cases[i].json);
        EXPECT_EQ(json["station"], cases[i].stationJson);
        EXPECT_EQ(json["operator"], cases[i].operatorJson);
        EXPECT_EQ(rows[i].at("details"), cases[i].details);
        EXPECT_EQ(rows[i].at("station"), cases[i].station);
        // A text from outside that a spreadsheet would run is defused here too.
        EXPECT_EQ(rows[i].at("operator"), cases[i].operatorName.empty() ? "" : "'" + cases[i].operatorName);
    }
    // The columns a script may read by position stay where they were; the new ones come after them.
    EXPECT_NE(csv.find(",exit_status,block,before,note,file_name,file_sha256,repeats,last_time,block_output,"),
              std::string::npos);
    EXPECT_NE(csv.find(",station,operator,details\r\n"), std::string::npos);
}

// A calibration's line: its averages in short, the failed checks after them.
TEST(HistoryOutput, ACalibrationsLineGivesItsAverages) {
    const LocalZone paris("Europe/Paris");
    EXPECT_EQ(EntryLine(CalibrationRecord("passed", ""), 1),
              "2  2026-12-16 22:40:05 +01:00  calibrate  passed         sim  0x4E4  bias 2.16, thresh1 1.00, 10V "
              "10.60, temp 24.51");
    EXPECT_EQ(EntryLine(CalibrationRecord("failed", "threshold_max: value outside limits"), 1),
              "2  2026-12-16 22:40:05 +01:00  calibrate  failed         sim  0x4E4  bias 2.16, thresh1 1.00, 10V "
              "10.60, temp 24.51; threshold_max: value outside limits");
    tq5::HistoryRecord noValues = CalibrationRecord("passed", "");
    noValues.details = "{";
    EXPECT_TRUE(EntryLine(noValues, 1).ends_with("  0x4E4  no values")) << EntryLine(noValues, 1);
    // --operation=calibrate chooses them by name, as any other operation.
    const Command command =
        ParseCommand(cmdline::Parse(cmdline::Program::Tq5ctl, {"history", "--operation=calibrate"}));
    EXPECT_EQ(command.filter.operation, "calibrate");
}

// The keys of an object and, as "key.inner", of the objects in it or in its lists.
void AddKeys(const QJsonValue& value, const std::string& prefix, std::set<std::string>& keys) {
    if (value.isArray()) {
        for (const QJsonValue& item : value.toArray()) AddKeys(item, prefix, keys);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto i = object.begin(); i != object.end(); ++i) {
            keys.insert(prefix + i.key().toStdString());
            AddKeys(i.value(), prefix + i.key().toStdString() + ".", keys);
        }
    }
}

// The manual's key list for history, nested as "key.inner".
std::set<std::string> ManualHistoryKeys() {
    std::ifstream in(TQ5_MAN_PAGE);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string manual = text.str();
    const std::size_t start = manual.find("\nhistory: (", manual.find(".SH JSON"));
    EXPECT_NE(start, std::string::npos) << "no history key list in the manual";
    if (start == std::string::npos) return {};
    std::istringstream words(manual.substr(start + 11, manual.find('\n', start + 1) - start - 11));
    std::set<std::string> keys;
    std::vector<std::string> prefixes{""};
    for (std::string word; words >> word;) {
        if (word == ")") {
            if (prefixes.size() > 1) prefixes.pop_back();
        } else if (word.ends_with("(")) {
            word.pop_back();
            keys.insert(prefixes.back() + word);
            prefixes.push_back(prefixes.back() + word + ".");
        } else {
            keys.insert(prefixes.back() + word);
        }
    }
    return keys;
}

// Every key of the fullest entries there are (a calibration's details, a
// station's, blocks with pairs) is in the manual, and every key it lists
// at the top is printed.
TEST(HistoryOutput, TheManualListsEveryKey) {
    const std::set<std::string> documented = ManualHistoryKeys();
    tq5::HistoryRecord station = SendRecord();
    station.operation = "station";
    station.block = BlockOf(R"({"output": "can", "mode": "any", "id": "any", "pairs": [{"mode": 3, "id": 7}]})");
    station.before = station.block;
    station.details = R"({"unit":1,"seconds":3.4,"read_back":"00"})";
    station.station = "line-2";
    station.operatorName = "ann";
    tq5::HistoryRecord calibration = CalibrationRecord("failed", "x");
    calibration.details =
        QJsonDocument(
            QJsonObject{{"passed", false},
                        {"channels", QJsonArray{QJsonObject{
                                         {"name", "ADC_CHANNEL_BIAS"}, {"min", 2.0}, {"max", 2.4}, {"average", 2.2}}}},
                        {"detect_peak", 3.0},
                        {"threshold_min", 2},
                        {"threshold_max", 60},
                        {"failures", QJsonArray{"threshold_max: value outside limits"}},
                        {"stored_in_ee", QJsonValue()}})
            .toJson(QJsonDocument::Compact)
            .toStdString();
    for (const tq5::HistoryRecord& r : {station, calibration}) {
        SCOPED_TRACE(r.operation);
        const QJsonObject json = EntryJson(r);
        std::set<std::string> printed;
        AddKeys(json, "", printed);
        for (const std::string& key : printed)
            EXPECT_EQ(documented.count(key), 1u) << key << " printed, not documented";
        for (const std::string& key : documented) {
            if (key.find('.') == std::string::npos) {
                EXPECT_EQ(printed.count(key), 1u) << key << " documented, not printed";
            }
        }
    }
}

}  // namespace
