// What tq5ctl prints of a result: the texts, the JSON documents (--json)
// and the history's CSV (--csv), built here and printed by the commands.
#pragma once

#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>

#include <cstdint>
#include <string>
#include <vector>

#include "link/configexchange.h"
#include "history/history.h"
#include "tools/tq5ctl/blocktext.h"
#include "tools/tq5ctl/command.h"

namespace tq5ctl {

// A document as --json prints it: indented, a line break at its end.
std::string JsonText(const QJsonObject& object);
std::string JsonText(const QJsonArray& array);

// A text that is not there (no file, no problem) as null rather than "".
QJsonValue TextOrNull(const std::string& text);

// Bytes as read prints them: two hex digits each, 16 to a line.
std::string HexLines(const std::vector<std::uint8_t>& bytes);

// The receiver's fields of a result: base, base_hex, firmware, info.
void AddReceiver(QJsonObject& object, std::uint32_t base, std::uint16_t firmware, const std::string& info);

// diff FILE and send --dry-run FILE, as text: fileName is the file as the
// user gave it, receiver its ReceiverText; fileLabel names the file's side
// in a field's line (diff ID, restore --dry-run: "entry 12").
std::string CompareText(const std::vector<Difference>& differences, bool dryRun, const std::string& fileName,
                        const std::string& receiver, const std::string& fileLabel = "file");

// One side of diff ID ID and diff ID FILE, and their lines: the history's,
// which the window's history dialog shows too.
using tq5::Side;
using tq5::SidesCompareText;
QJsonObject SidesCompareJson(const std::vector<Difference>& differences, const Side& first, const Side& second);
QJsonObject CompareJson(const std::vector<Difference>& differences, bool dryRun, std::uint32_t base,
                        std::uint16_t firmware, const std::string& info);

// "stored", "read-back-differs", "store-not-reported", "not-stored".
const char* OutcomeName(TQ5::SendConfigOutcome outcome);
// The result of send and restore: with the entry and the block restore sent.
QJsonObject SendJson(const Command& command, TQ5::SendConfigOutcome outcome, std::uint32_t base, std::uint16_t firmware,
                     const std::string& info);

// "history_id" and "history_time" of the entry written; null for none.
void AddHistoryEntry(QJsonObject& object, const tq5::HistoryRecord* written);

// One history entry as --json gives it; null where a number is unknown (-1).
// Beside each block its output, mode, id and pairs (null without the block);
// the details as an object.
QJsonObject EntryJson(const tq5::HistoryRecord& record);

// One field of RFC 4180: quoted when it holds a comma, a quote or a line
// break. A text from outside that a spreadsheet would take as a formula gets
// a ' before it.
std::string CsvField(std::string text, bool outsideText);
// The entries as --csv gives them, the decoded blocks, the station, the
// operator and the details (their JSON text) among them, empty where --json
// has null: a header line first, lines ending in CR LF.
std::string CsvText(const std::vector<tq5::HistoryRecord>& records);

// "12  2027-01-04 21:25:40 +01:00  send     stored         sim  0x4E4  switched, mode 3, ID 7 (before: CAN,
// any mode, any ID)  note: Spa": the local time; a counted read as "read ×3" with its last time;
// a calibration with its averages ("bias 2.16, thresh1 1.00, ...") instead of a block.
std::string EntryLine(const tq5::HistoryRecord& record, int idWidth);

}  // namespace tq5ctl
