/*
 * Turns history records into plain text, with no state kept between calls. HistoryEntryText
 * appends one section after another to a string, from the title down to the details. Blocks go
 * through BlockLines to HistoryBlockFields, which decodes the bytes into named values. Details go
 * through HistoryDetailsText, where ValueLines, ObjectLine and ScalarText each take a level of the
 * JSON and cut off what lies deeper. The line builders end with a newline while the title and the
 * field lists do not, so a caller must know which kind it appends.
 */
#include "dialogs/historydetail.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QString>

#include <algorithm>
#include <optional>

#include "history/blockdiff.h"
#include "history/localtime.h"
#include "history/records.h"
#include "link/configview.h"
#include "protocol/format.h"
#include "protocol/tq5blocks.h"

namespace {

constexpr std::size_t kShortSha = 12;

// The key is taken by value because replace changes it in place: "min_level" shows as "min level".
std::string ShownKey(QString key) { return key.replace('_', ' ').toStdString(); }

// Numbers keep six significant digits, so 2.1234567 shows as 2.12346 and 1234567 as 1.23457e+06.
// Strings go through OneLine so that they can't break the layout of lines.
std::string ScalarText(const QJsonValue& value) {
    if (value.isBool()) return value.toBool() ? "yes" : "no";
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 6).toStdString();
    if (value.isString()) return tq5::OneLine(value.toString().toStdString());
    if (value.isNull() || value.isUndefined()) return "none";
    return "...";
}

// {"name": "BIAS", "min": 2.1} as "BIAS: min 2.1"; its name first.
std::string ObjectLine(const QJsonObject& object) {
    std::string text;
    const QJsonValue name = object.value(QStringLiteral("name"));
    if (name.isString()) text = name.toString().toStdString() + ":";
    std::string fields;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A name that is not a string never became the heading, so it stays among the fields.
        if (it.key() == QStringLiteral("name") && name.isString()) continue;
        const std::string value = it.value().isObject() || it.value().isArray() ? "..." : ScalarText(it.value());
        fields += (fields.empty() ? "" : ", ") + ShownKey(it.key()) + " " + value;
    }
    return text.empty() ? fields : text + (fields.empty() ? "" : " " + fields);
}

// The caller has just written "key:", so the result starts with a space or, for a list with
// objects, a newline, and it ends with a newline in every case.
std::string ValueLines(const QJsonValue& value, const std::string& indent) {
    if (value.isObject()) return " " + ObjectLine(value.toObject()) + "\n";
    if (!value.isArray()) return " " + ScalarText(value) + "\n";
    const QJsonArray array = value.toArray();
    if (array.isEmpty()) return " none\n";
    // One object is enough to give each item its own line; [1, 2, 3] stays in one line as " 1; 2;
    // 3".
    const bool objects = std::any_of(array.begin(), array.end(), [](const QJsonValue& v) { return v.isObject(); });
    std::string text;
    if (!objects) {
        for (const QJsonValue item : array) text += (text.empty() ? " " : "; ") + ScalarText(item);
        return text + "\n";
    }
    text = "\n";
    for (const QJsonValue item : array)
        text += indent + "  " + (item.isObject() ? ObjectLine(item.toObject()) : ScalarText(item)) + "\n";
    return text;
}

// How the row's block ended, as a label of the detail.
std::string RowBlockLabel(const tq5::HistoryRecord& record) {
    // The operation is tested first, so a read gets its label whatever its outcome.
    if (record.operation == "read") return "Read";
    if (record.outcome == "stored") return "Left in the receiver";
    if (record.outcome == "failed") return "Was to send (failed)";
    if (record.outcome == "not confirmed") return "Sent, its store not confirmed";
    return "Its block";
}

std::string BlockLines(const std::string& label, const std::vector<std::uint8_t>& block) {
    const std::string fields = HistoryBlockFields(block);
    return label + ": " + tq5::ControlsSummary(block) + "\n" + (fields.empty() ? "" : "    " + fields + "\n");
}

std::string ReceiverLine(const tq5::HistoryRecord& r) {
    // A negative base or firmware number means not known: base 768 shows as 0x300, and firmware 0
    // is still printed.
    std::string text = r.base < 0 ? "base unknown" : tq5::Format("base 0x%X", static_cast<unsigned>(r.base));
    if (r.firmware >= 0) text += ", firmware " + std::to_string(r.firmware);
    if (!r.deviceInfo.empty()) text += ", " + tq5::OneLine(r.deviceInfo);
    if (!r.bus.empty()) text += ", on " + r.bus;
    return "Receiver: " + text + "\n";
}

}  // namespace

std::string HistoryBlockFields(const std::vector<std::uint8_t>& block) {
    const std::optional<TQ5::CONFIG> config = tq5::RecordedConfig(block);
    // Bytes that give no configuration are only counted, as in "5 bytes"; an empty block gives an
    // empty string, which BlockLines takes as no second line.
    if (!config) return block.empty() ? "" : std::to_string(block.size()) + " bytes";
    std::string text;
    for (const auto& [field, value] : tq5::BlockFields(*config)) {
        // Bytes the file leaves out when they are 0 are left out here too.
        if ((field == "unused_aliases" || field == "reserved") && value == "none") continue;
        text.append(text.empty() ? "" : "; ").append(field).append(": ").append(value);
    }
    return text;
}

std::string HistoryDetailsText(const std::string& details) {
    if (details.empty()) return "";
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(details));
    // Text that fails to parse gives a document that is no object, and so does a JSON array at the
    // top; both are shown as a plain reason instead.
    if (!document.isObject()) return "  " + tq5::ShortReason(details) + "\n";
    const QJsonObject object = document.object();
    std::string text;
    // QJsonObject iterates in key order, not in the order the JSON was written.
    for (auto it = object.begin(); it != object.end(); ++it)
        text += "  " + ShownKey(it.key()) + ":" + ValueLines(it.value(), "  ");
    return text;
}

std::string HistoryRowBlockWords(const tq5::HistoryRecord& record) {
    if (record.operation == "read") return "the configuration this entry read";
    if (record.outcome == "stored") return "the configuration this entry left in the receiver";
    if (record.outcome == "failed") return "the configuration this entry was to send (it failed)";
    return "the configuration this entry sent (its store not confirmed)";
}

std::string HistoryEntryTitle(const tq5::HistoryRecord& r) {
    return "History entry " + std::to_string(r.id) + ", " + tq5::LocalTime(r.timeUtc) + ": " + r.operation + ", " +
           r.outcome;
}

std::string HistoryEntryText(const tq5::HistoryRecord& r) {
    std::string text = HistoryEntryTitle(r) + "\n";
    if (!r.note.empty()) text += "Note: " + tq5::OneLine(r.note) + "\n";
    text += ReceiverLine(r);
    text += "By " + r.program + ", " + r.user + " on " + r.host + ".\n";
    if (!r.station.empty() || !r.operatorName.empty()) {
        std::string line = r.station.empty() ? "" : "Station " + r.station;
        if (!r.operatorName.empty()) line += (line.empty() ? "Operator " : ", operator ") + r.operatorName;
        text += line + "\n";
    }
    if (!r.fileName.empty()) {
        text += "File: " + r.fileName;
        if (!r.fileSha256.empty()) text += " (SHA-256 " + r.fileSha256.substr(0, kShortSha) + ")";
        text += "\n";
    }
    if (r.repeats > 1) {
        text += (r.operation == "read" ? "Read " : "Done ") + std::to_string(r.repeats) + " times";
        if (!r.lastTimeUtc.empty()) text += ", last " + tq5::LocalTimeOfDay(r.lastTimeUtc, r.timeUtc);
        text += "\n";
    }
    if (!r.reason.empty() && r.outcome != "stored" && r.outcome != "read")
        text += "Reason: " + tq5::ShortReason(r.reason) + "\n";
    if (!r.block.empty()) text += BlockLines(RowBlockLabel(r), r.block);
    // A write with neither block says nothing here. One with its own block but no earlier one says
    // that the earlier one is not known, so the reader does not take the gap for an empty
    // receiver.
    if (r.operation != "read" && (!r.block.empty() || !r.before.empty()))
        text += r.before.empty() ? "Held before: not known\n" : BlockLines("Held before", r.before);
    if (!r.details.empty())
        text += (r.operation == "calibrate" ? "Calibration:\n" : "Details:\n") + HistoryDetailsText(r.details);
    return text;
}

// Nothing is sorted here: the caller must pass the older entry first, or the heading is false.
std::string HistoryCompareText(const tq5::HistoryRecord& older, const tq5::HistoryRecord& newer) {
    return "Compared, the older first:\n  " + HistoryEntryTitle(older) + "\n  " + HistoryEntryTitle(newer) + "\n\n" +
           tq5::EntriesCompareText(older, newer);
}
