#include "tools/tq5ctl/output.h"

#include <QtCore/QJsonDocument>
#include <QtCore/QJsonValue>

#include <iterator>
#include <string_view>

#include "protocol/format.h"

namespace tq5ctl {

namespace {

QString QText(const std::string& text) { return QString::fromStdString(text); }

QJsonValue KnownOrNull(int value) { return value < 0 ? QJsonValue() : QJsonValue(value); }

std::string KnownText(int value) { return value < 0 ? std::string() : std::to_string(value); }

}  // namespace

std::string JsonText(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Indented).toStdString();
}

std::string JsonText(const QJsonArray& array) {
    return QJsonDocument(array).toJson(QJsonDocument::Indented).toStdString();
}

std::string HexLines(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text += tq5::Format("%02X%c", bytes[i], (i % 16 == 15 || i + 1 == bytes.size()) ? '\n' : ' ');
    return text;
}

void AddReceiver(QJsonObject& object, std::uint32_t base, std::uint16_t firmware, const std::string& info) {
    object["base"] = static_cast<qint64>(base);
    object["base_hex"] = QText(Hex(base));
    object["firmware"] = static_cast<int>(firmware);
    object["info"] = QText(info);
}

std::string CompareText(const std::vector<Difference>& differences, bool dryRun, const std::string& fileName,
                        const std::string& receiver) {
    std::string text;
    if (dryRun) {
        if (differences.empty())
            text = "Sending " + fileName + " would change nothing: the " + receiver + " already holds it.\n";
        else
            text = "Sending " + fileName + " would change the " + receiver + ":\n";
        for (const Difference& d : differences)
            text += "  " + d.field + ": receiver " + d.receiver + ", file " + d.file + "\n";
        return text + "Nothing was written (--dry-run).\n";
    }
    if (differences.empty()) return "The " + receiver + " holds the configuration of " + fileName + ".\n";
    for (const Difference& d : differences) text += d.field + ": receiver " + d.receiver + ", file " + d.file + "\n";
    return text;
}

QJsonObject CompareJson(const std::vector<Difference>& differences, bool dryRun, std::uint32_t base,
                        std::uint16_t firmware, const std::string& info) {
    QJsonArray list;
    for (const Difference& d : differences)
        list.append(QJsonObject{{"field", QText(d.field)}, {"receiver", QText(d.receiver)}, {"file", QText(d.file)}});
    QJsonObject result{{"equal", differences.empty()}, {"differences", list}};
    if (dryRun) result["dry_run"] = true;
    AddReceiver(result, base, firmware, info);
    return result;
}

const char* OutcomeName(TQ5::SendConfigOutcome outcome) {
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
    if (!stored) result["reason"] = QText(TQ5::SendConfigOutcomeText(outcome));
    AddReceiver(result, base, firmware, info);
    if (command.verb == Verb::Restore) {
        result["entry"] = static_cast<qint64>(command.entry);
        result["restored"] = QText(command.restoredKind);
    }
    return result;
}

QJsonObject EntryJson(const tq5::HistoryRecord& r) {
    return {{"id", static_cast<qint64>(r.id)},
            {"time", QText(r.timeUtc)},
            {"host", QText(r.host)},
            {"user", QText(r.user)},
            {"program", QText(r.program)},
            {"bus", QText(r.bus)},
            {"base", KnownOrNull(r.base)},
            {"base_hex", r.base < 0 ? QJsonValue() : QJsonValue(QText(Hex(static_cast<std::uint32_t>(r.base))))},
            {"firmware", KnownOrNull(r.firmware)},
            {"device_info", QText(r.deviceInfo)},
            {"operation", QText(r.operation)},
            {"outcome", QText(r.outcome)},
            {"reason", QText(r.reason)},
            {"exit_status", KnownOrNull(r.exitStatus)},
            {"block", QText(HexText(r.block))},
            {"before", QText(HexText(r.before))}};
}

std::string CsvField(std::string text, bool outsideText) {
    if (outsideText && !text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos)
        text.insert(0, 1, '\'');
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (const char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

std::string CsvText(const std::vector<tq5::HistoryRecord>& records) {
    std::string text =
        "id,time,host,user,program,bus,base,firmware,device_info,operation,outcome,reason,exit_status,block,"
        "before\r\n";
    for (const tq5::HistoryRecord& r : records) {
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
                                      HexText(r.before)};
        std::string line = fields[0];
        for (std::size_t i = 1; i < std::size(fields); ++i) line += "," + fields[i];
        text += line + "\r\n";
    }
    return text;
}

std::string EntryLine(const tq5::HistoryRecord& r, int idWidth) {
    std::string text = Summary(r.block);
    if (!r.before.empty()) text += " (before: " + Summary(r.before) + ")";
    if (!r.reason.empty() && r.outcome != "stored" && r.outcome != "read") text += "; " + r.reason;
    return tq5::Format("%*lld  %s  %-7s  %-13s  %s  %s  %s", idWidth, static_cast<long long>(r.id),
                       Printable(r.timeUtc).c_str(), Printable(r.operation).c_str(), Printable(r.outcome).c_str(),
                       Printable(r.bus).c_str(), r.base < 0 ? "-" : Hex(static_cast<std::uint32_t>(r.base)).c_str(),
                       Printable(text).c_str());
}

}  // namespace tq5ctl
