/*
 * Turns history records, comparisons and the results of sending into JSON, CSV and lines of text.
 * The functions only build and return values or fill an object handed to them; printing is left to
 * the caller, and no state is kept between calls. JSON is put together as Qt objects and arrays,
 * which JsonText then writes out in the layout shared by all documents here. CSV rows and text
 * lines are built directly as strings. A record's negative base, firmware or exit status means
 * unknown and becomes null, an empty field or a dash, never a number.
 */
#include "tools/tq5ctl/output.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <optional>
#include <string_view>

#include "protocol/format.h"
#include "tools/tq5ctl/times.h"

namespace tq5ctl {

namespace {

QString QText(const std::string& text) { return QString::fromStdString(text); }

// Only negative values count as unknown. Zero is kept, so an exit status of 0 appears as 0 and not
// as null.
QJsonValue KnownOrNull(int value) { return value < 0 ? QJsonValue() : QJsonValue(value); }

std::string KnownText(int value) { return value < 0 ? std::string() : std::to_string(value); }

// The decoded columns of one of an entry's blocks, under prefix ("block",
// "before"): null each when the entry holds no such block.
void AddDecoded(QJsonObject& object, const QString& prefix, const std::vector<std::uint8_t>& bytes) {
    // Empty when the bytes do not decode; the four keys are then still written, as null, so that
    // each entry has the same set of keys.
    const std::optional<DecodedBlock> block = DecodeBlock(bytes);
    // As the configuration file's JSON has them: a number, or "any".
    const auto anyOr = [](const std::string& text, std::uint8_t value) {
        return text == "any" ? QJsonValue(QText(text)) : QJsonValue(int{value});
    };
    QJsonArray pairs;
    if (block) {
        const TQ5::CONFIG& c = block->config;
        // The usable count bounds the loop, so slots of aliases beyond it do not show up as pairs.
        for (int i = 0; i < TQ5::UsableAliasCount(c); ++i)
            pairs.append(QJsonObject{{"mode", c.aliases[i].mode}, {"id", c.aliases[i].id}});
    }
    object[prefix + "_output"] = block ? QJsonValue(QText(block->output)) : QJsonValue();
    object[prefix + "_mode"] = block ? anyOr(block->mode, block->config.beacon_output_mode) : QJsonValue();
    object[prefix + "_id"] = block ? anyOr(block->id, block->config.beacon_output_id) : QJsonValue();
    // A block without pairs gives an empty list, while null is kept for no block at all; a reader
    // can tell the two apart.
    object[prefix + "_pairs"] = block ? QJsonValue(pairs) : QJsonValue();
}

// The same for --csv: output, mode, id, pairs; empty fields for no block.
std::vector<std::string> DecodedCsv(const std::vector<std::uint8_t>& bytes) {
    const std::optional<DecodedBlock> block = DecodeBlock(bytes);
    // CsvText reads indexes 0 to 3 without a check, so a missing block must still give four
    // strings, which also keeps later columns in place.
    if (!block) return {"", "", "", ""};
    // Only the pairs go through CsvField, in case they need quoting; false leaves out the
    // apostrophe meant for text from outside.
    return {block->output, block->mode, block->id, CsvField(block->pairs, false)};
}

// An entry's details as an object; as they were written when they are no
// JSON object (another program's), null when there are none.
QJsonValue DetailsJson(const std::string& details) {
    if (details.empty()) return QJsonValue();
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(details));
    // Text that does not parse gives a document that is no object, and so does a JSON array; both
    // are handed on as a plain string, so nothing recorded is lost.
    return document.isObject() ? QJsonValue(document.object()) : QJsonValue(QText(details));
}

// "ADC_CHANNEL_10V" as the results file's header names it: "10V".
std::string ChannelShortName(const std::string& name) {
    constexpr std::string_view kPrefix = "ADC_CHANNEL_";
    std::string text = name.starts_with(kPrefix) ? name.substr(kPrefix.size()) : name;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A V right after a digit stays a capital as the unit: "10V" is unchanged, while "BIAS"
        // becomes "bias". The casts to unsigned char are needed because isdigit and tolower are
        // undefined for negative char values.
        const bool volts = text[i] == 'V' && i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]));
        if (!volts) text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
    return text;
}

// A calibration's averages in a line: "bias 2.16, thresh1 1.00, ...".
std::string CalibrationSummary(const std::string& details) {
    // Details that do not parse give an empty object, hence no channels and the text "no values"
    // instead of a failure.
    const QJsonObject object = QJsonDocument::fromJson(QByteArray::fromStdString(details)).object();
    std::string text;
    const QJsonArray channels = object.value("channels").toArray();
    for (const auto& channel : channels) {
        const QJsonObject values = channel.toObject();
        const QJsonValue average = values.value("average");
        // An average that is missing or not a number shows as "?", so the channel is still listed:
        // 2.164 for a channel named BIAS gives "bias 2.16".
        text += (text.empty() ? "" : ", ") + ChannelShortName(values.value("name").toString().toStdString()) + " " +
                (average.isDouble() ? tq5::Format("%.2f", average.toDouble()) : std::string("?"));
    }
    return text.empty() ? "no values" : text;
}

}  // namespace

namespace {

// Qt indents by four spaces and opens empty lists over two lines; the
// configuration files get writes indent by two, and every document here does so.
std::string Reindented(const QByteArray& qtText) {
    // Works line by line, which is sound because JSON escapes line breaks inside strings: each
    // line of Qt's text starts with structure, not with the middle of a value.
    std::string text;
    std::string_view rest(qtText.constData(), static_cast<std::size_t>(qtText.size()));
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // The last line may lack a newline; rest then becomes empty and ends the loop, where end +
        // 1 would wrap round to 0 and start over.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // For a line of spaces only, or an empty one, the search gives npos; the minimum brings it
        // down to the line's length, since substr would throw beyond it.
        const std::size_t spaces = std::min(line.find_first_not_of(' '), line.size());
        const std::string_view body = line.substr(spaces);
        // A closing bracket straight after an opening one means an empty list or object. The
        // newline already written is taken back, so "[" and "]," on two lines become "[],". A
        // string that ends in a bracket is not mistaken for one, as its line ends with a quote or
        // a comma.
        if ((body == "]" || body == "]," || body == "}" || body == "},") &&
            (text.ends_with("[\n") || text.ends_with("{\n"))) {
            text.pop_back();
            text += body;
        } else {
            // Half the spaces keep the nesting: 4 become 2, and 8 become 4.
            text += std::string(spaces / 2, ' ') + std::string(body);
        }
        text += '\n';
    }
    return text;
}

}  // namespace

QJsonValue TextOrNull(const std::string& text) {
    return text.empty() ? QJsonValue() : QJsonValue(QString::fromStdString(text));
}

std::string JsonText(const QJsonObject& object) {
    return Reindented(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

std::string JsonText(const QJsonArray& array) {
    return Reindented(QJsonDocument(array).toJson(QJsonDocument::Indented));
}

std::string HexLines(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    // Each byte is followed by a space, or by a newline after the sixteenth of a row and after the
    // last byte. So 18 bytes give a row of 16 and a row of 2, and no bytes give an empty string.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text += tq5::Format("%02X%c", bytes[i], (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ');
    return text;
}

void AddReceiver(QJsonObject& object, std::uint32_t base, std::uint16_t firmware, const std::string& info) {
    // Widened to 64 bits because an unsigned 32-bit base may not fit in an int.
    object["base"] = static_cast<qint64>(base);
    object["base_hex"] = QText(Hex(base));
    object["firmware"] = static_cast<int>(firmware);
    object["info"] = QText(info);
}

std::string CompareText(const std::vector<Difference>& differences, bool dryRun, const std::string& fileName,
                        const std::string& receiver, const std::string& fileLabel) {
    std::string text;
    // A dry run tells what sending would do and always closes with the line that nothing was
    // written; a plain comparison gives the bare differences, or one sentence when there are none.
    if (dryRun) {
        if (differences.empty())
            text = "Sending " + fileName + " would change nothing: the " + receiver + " already holds it.\n";
        else
            text = "Sending " + fileName + " would change the " + receiver + ":\n";
        for (const Difference& d : differences)
            text += "  " + d.field + ": receiver " + d.receiver + ", " + fileLabel + " " + d.file + "\n";
        return text + "Nothing was written (--dry-run).\n";
    }
    if (differences.empty()) return "The " + receiver + " holds the configuration of " + fileName + ".\n";
    for (const Difference& d : differences)
        text += d.field + ": receiver " + d.receiver + ", " + fileLabel + " " + d.file + "\n";
    return text;
}

QJsonObject SidesCompareJson(const std::vector<Difference>& differences, const Side& first, const Side& second) {
    QJsonArray list;
    // The fields named receiver and file hold the first and the second side here, so they are
    // renamed for the reader of the JSON.
    for (const Difference& d : differences)
        list.append(QJsonObject{{"field", QText(d.field)}, {"first", QText(d.receiver)}, {"second", QText(d.file)}});
    return {{"equal", differences.empty()},
            {"differences", list},
            {"first", QText(first.name)},
            {"second", QText(second.name)}};
}

QJsonObject CompareJson(const std::vector<Difference>& differences, bool dryRun, std::uint32_t base,
                        std::uint16_t firmware, const std::string& info) {
    QJsonArray list;
    for (const Difference& d : differences)
        list.append(QJsonObject{{"field", QText(d.field)}, {"receiver", QText(d.receiver)}, {"file", QText(d.file)}});
    QJsonObject result{{"equal", differences.empty()}, {"differences", list}, {"dry_run", dryRun}};
    AddReceiver(result, base, firmware, info);
    return result;
}

const char* OutcomeName(TQ5::SendConfigOutcome outcome) {
    // Without a default label a compiler can warn when an outcome is added but not named here. The
    // empty string after the switch is for a value outside those listed.
    switch (outcome) {
    case TQ5::SendConfigOutcome::Stored: return "stored";
    case TQ5::SendConfigOutcome::ReadBackDiffers: return "read-back-differs";
    case TQ5::SendConfigOutcome::StoreNotReported: return "store-not-reported";
    case TQ5::SendConfigOutcome::NotStored: return "not-stored";
    }
    return "";
}

QJsonObject SendJson(const Command& command, TQ5::SendConfigOutcome outcome, std::uint32_t base, std::uint16_t firmware,
                     const std::string& info) {
    const bool stored = outcome == TQ5::SendConfigOutcome::Stored;
    QJsonObject result{{"stored", stored}, {"outcome", OutcomeName(outcome)}};
    // The key is there in both cases: null when the block was stored, otherwise the sentence for
    // the outcome, so a script need not test for its presence.
    result["reason"] = stored ? QJsonValue() : QJsonValue(QText(TQ5::SendConfigOutcomeText(outcome)));
    AddReceiver(result, base, firmware, info);
    // Only a restore has an entry it came from, so these two keys are missing from the result of a
    // plain send.
    if (command.verb == Verb::Restore) {
        result["entry"] = static_cast<qint64>(command.entry);
        result["restored"] = QText(command.restoredKind);
    }
    return result;
}

void AddHistoryEntry(QJsonObject& object, const tq5::HistoryRecord* written) {
    // A null pointer means there is no entry to name; both keys are still set, as null.
    object["history_id"] = written ? QJsonValue(static_cast<qint64>(written->id)) : QJsonValue();
    object["history_time"] = written ? QJsonValue(QText(written->timeUtc)) : QJsonValue();
}

QJsonObject EntryJson(const tq5::HistoryRecord& r) {
    // QJsonObject sorts its keys, so the order here does not show in the output. The block stays a
    // string even when empty, while an empty before becomes null.
    QJsonObject entry{
        {"id", static_cast<qint64>(r.id)},
        {"time", QText(r.timeUtc)},
        {"host", QText(r.host)},
        {"user", QText(r.user)},
        {"program", QText(r.program)},
        {"bus", QText(r.bus)},
        {"base", KnownOrNull(r.base)},
        {"base_hex", r.base < 0 ? QJsonValue() : QJsonValue(QText(Hex(static_cast<std::uint32_t>(r.base))))},
        {"firmware", KnownOrNull(r.firmware)},
        {"device_info", TextOrNull(r.deviceInfo)},
        {"operation", QText(r.operation)},
        {"outcome", QText(r.outcome)},
        {"reason", QText(r.reason)},
        {"exit_status", KnownOrNull(r.exitStatus)},
        {"block", QText(HexText(r.block))},
        {"before", TextOrNull(HexText(r.before))},
        {"time_local", QText(LocalTime(r.timeUtc, true))},
        {"note", QText(r.note)},
        {"file_name", TextOrNull(r.fileName)},
        {"file_sha256", TextOrNull(r.fileSha256)},
        {"repeats", r.repeats},
        {"last_time", TextOrNull(r.lastTimeUtc)},
        {"station", TextOrNull(r.station)},
        {"operator", TextOrNull(r.operatorName)},
        {"details", DetailsJson(r.details)}};
    // Adds the readable columns beside the hex text, under names such as block_mode and
    // before_mode.
    AddDecoded(entry, QStringLiteral("block"), r.block);
    AddDecoded(entry, QStringLiteral("before"), r.before);
    return entry;
}

std::string CsvField(std::string text, bool outsideText) {
    // A spreadsheet may take text that starts with one of these characters for a formula, so an
    // apostrophe goes in front: "=1+1" becomes "'=1+1". This comes before the quoting, so that the
    // apostrophe ends up inside the quotes.
    if (outsideText && !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(0, 1, '\'');
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        // A quote inside a quoted field is doubled: a"b is written as "a""b".
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvText(const std::vector<tq5::HistoryRecord>& records) {
    // Columns come in the order they were added, so that a script that reads
    // them by position keeps working.
    std::string text =
        "id,time,host,user,program,bus,base,firmware,device_info,operation,outcome,reason,exit_status,block,"
        "before,note,file_name,file_sha256,repeats,last_time,block_output,block_mode,block_id,block_pairs,"
        "before_output,before_mode,before_id,before_pairs,station,operator,details\r\n";
    for (const tq5::HistoryRecord& r : records) {
        const std::vector<std::string> block = DecodedCsv(r.block), before = DecodedCsv(r.before);
        // The order must match the header above, column by column; nothing checks this, so a new
        // column has to be added at the end of both. Text from the record passes true to CsvField,
        // while numbers and hex text need no quoting.
        const std::string fields[] = {std::to_string(r.id),
                                      CsvField(r.timeUtc, true),
                                      CsvField(r.host, true),
                                      CsvField(r.user, true),
                                      CsvField(r.program, true),
                                      CsvField(r.bus, true),
                                      r.base < 0 ? "" : Hex(static_cast<std::uint32_t>(r.base)),
                                      KnownText(r.firmware),
                                      CsvField(r.deviceInfo, true),
                                      CsvField(r.operation, true),
                                      CsvField(r.outcome, true),
                                      CsvField(r.reason, true),
                                      r.exitStatus < 0 ? "" : std::to_string(r.exitStatus),
                                      HexText(r.block),
                                      HexText(r.before),
                                      CsvField(r.note, true),
                                      CsvField(r.fileName, true),
                                      CsvField(r.fileSha256, true),
                                      std::to_string(r.repeats),
                                      CsvField(r.lastTimeUtc, true),
                                      block[0],
                                      block[1],
                                      block[2],
                                      block[3],
                                      before[0],
                                      before[1],
                                      before[2],
                                      before[3],
                                      CsvField(r.station, true),
                                      CsvField(r.operatorName, true),
                                      CsvField(r.details, true)};
        std::string line = fields[0];
        // The first field is written before the loop, so commas stand only between fields;
        // std::size lets the loop follow the array when columns are added.
        for (std::size_t i = 1; i < std::size(fields); ++i) line += "," + fields[i];
        text += line + "\r\n";
    }
    return text;
}

std::string EntryLine(const tq5::HistoryRecord& r, int idWidth) {
    // A calibration's result lies in its details and not in a block, so its summary is taken from
    // there.
    std::string text = r.operation == "calibrate" ? CalibrationSummary(r.details) : BlockSummary(r.block);
    if (!r.before.empty()) text += " (before: " + BlockSummary(r.before) + ")";
    // The reason is left out for the outcomes "stored" and "read"; for others it explains what
    // went wrong or was different.
    if (!r.reason.empty() && r.outcome != "stored" && r.outcome != "read") text += "; " + r.reason;
    if (r.repeats > 1 && !r.lastTimeUtc.empty()) text += " (last " + LocalTimeOfDay(r.lastTimeUtc, r.timeUtc) + ")";
    if (!r.note.empty()) text += "  note: " + OneLine(r.note);
    // The column as wide as "restore", whatever "×" takes in bytes.
    std::string operation = Printable(r.operation);
    // Counts columns on the screen, not bytes, and is taken after Printable, so that it measures
    // what is really shown.
    std::size_t shown = operation.size();
    if (r.repeats > 1) {
        const std::string count = std::to_string(r.repeats);
        operation += " \u00d7" + count;
        // The space and the multiplication sign take two columns, though the sign is two bytes in
        // UTF-8. "send" repeated 3 times shows as 4 + 2 + 1 = 7 columns and needs no padding.
        shown += 2 + count.size();
    }
    // The test comes first because the sizes are unsigned: for a text of 11 columns, 7 - 11 would
    // wrap to a huge count. Longer texts are not cut and push the rest of the line to the right.
    operation.append(shown < 7 ? 7 - shown : 0, ' ');
    // The star takes idWidth, which the caller works out over all entries it prints. The strings
    // behind the c_str() calls are temporaries that live until the whole call has ended, so the
    // pointers hold long enough.
    return tq5::Format("%*lld  %s  %s  %-13s  %s  %s  %s", idWidth, static_cast<long long>(r.id),
                       Printable(LocalTime(r.timeUtc)).c_str(), operation.c_str(), Printable(r.outcome).c_str(),
                       Printable(r.bus).c_str(), r.base < 0 ? "-" : Hex(static_cast<std::uint32_t>(r.base)).c_str(),
                       Printable(text).c_str());
}

}  // namespace tq5ctl
