#include "link/configfile.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>

#include <cmath>
#include <set>
#include <utility>

namespace TQ5 {

namespace {

const char* const kAnyText = "any";

std::string Describe(const QJsonValue& value) {
    if (value.isString()) return "\"" + value.toString().toStdString() + "\"";
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17).toStdString();
    if (value.isBool()) return value.toBool() ? "true" : "false";
    if (value.isNull()) return "null";
    return value.isArray() ? "a list" : "an object";
}

class Reader {
public:
    explicit Reader(std::string name) : name_(std::move(name)) {}

    [[noreturn]] void Refuse(const std::string& field, const std::string& reason) const {
        throw ConfigFileError(name_, field, reason);
    }

    // A whole number within 0 .. maximum, or 0xFF for "any" where allowed.
    std::uint8_t Number(const QJsonValue& value, const std::string& field, unsigned maximum, bool anyAllowed,
                        const std::string& limitNote = "") const {
        if (anyAllowed && value.isString() && value.toString() == QLatin1String(kAnyText)) return ANY;
        const std::string expected =
            "a whole number 0 to " + std::to_string(maximum) + limitNote + (anyAllowed ? " or \"any\"" : "");
        if (!value.isDouble()) Refuse(field, Describe(value) + " is not " + expected);
        const double number = value.toDouble();
        if (number != std::floor(number) || number < 0 || number > maximum)
            Refuse(field, Describe(value) + " is not " + expected);
        return static_cast<std::uint8_t>(number);
    }

    void OnlyKeys(const QJsonObject& object, std::initializer_list<const char*> keys, const std::string& where) const {
        for (const QString& key : object.keys()) {
            bool known = false;
            for (const char* k : keys) known = known || key == QLatin1String(k);
            if (!known) Refuse(where + key.toStdString(), "unknown field");
        }
    }

private:
    std::string name_;
};

std::string IdLimitNote(std::uint8_t mode) { return " (the limit for mode " + std::to_string(mode) + ")"; }

}  // namespace

ConfigFileError::ConfigFileError(const std::string& name, const std::string& field, const std::string& reason)
    : std::runtime_error(name + ": " + (field.empty() ? "" : field + ": ") + reason), field_(field), reason_(reason) {}

CONFIG ParseConfigFile(const std::string& text, const std::string& name) {
    const Reader reader(name);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError)
        reader.Refuse("", "not JSON: " + error.errorString().toStdString() + " at offset " + std::to_string(error.offset));
    if (!document.isObject()) reader.Refuse("", "the file must hold one JSON object {...}");
    const QJsonObject root = document.object();
    reader.OnlyKeys(root, {"output", "mode", "id", "pairs"}, "");

    CONFIG config{};
    const QJsonValue output = root.value("output");
    if (output.isUndefined()) reader.Refuse("output", "missing: \"can\" or \"switched\"");
    const bool can = output.isString() && output.toString() == QLatin1String("can");
    if (!can && !(output.isString() && output.toString() == QLatin1String("switched")))
        reader.Refuse("output", Describe(output) + " is not \"can\" or \"switched\"");

    const QJsonValue modeValue = root.value("mode");
    const QJsonValue idValue = root.value("id");
    const std::uint8_t mode = modeValue.isUndefined() ? ANY : reader.Number(modeValue, "mode", MAX_BEACON_MODE, true);
    const std::uint8_t id = idValue.isUndefined() ? ANY
                            : mode == ANY       ? reader.Number(idValue, "id", 99, true)
                                                : reader.Number(idValue, "id", BeaconIdLimit(mode), true, IdLimitNote(mode));
    if (mode == ANY && id != ANY) reader.Refuse("id", "must be \"any\" when mode is \"any\"");

    const QJsonValue pairsValue = root.value("pairs");
    if (!pairsValue.isUndefined() && !pairsValue.isArray())
        reader.Refuse("pairs", Describe(pairsValue) + " is not a list of {\"mode\": M, \"id\": N}");
    const QJsonArray pairs = pairsValue.toArray();
    if (pairs.size() > MAX_BEACON_ALIASES)
        reader.Refuse("pairs", std::to_string(pairs.size()) + " pairs; at most " + std::to_string(MAX_BEACON_ALIASES));
    std::set<std::pair<int, int>> seen;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const std::string where = "pairs[" + std::to_string(i) + "]";
        if (!pairs[i].isObject()) reader.Refuse(where, Describe(pairs[i]) + " is not {\"mode\": M, \"id\": N}");
        const QJsonObject pair = pairs[i].toObject();
        reader.OnlyKeys(pair, {"mode", "id"}, where + ".");
        if (!pair.contains("mode")) reader.Refuse(where + ".mode", "missing");
        if (!pair.contains("id")) reader.Refuse(where + ".id", "missing");
        const std::uint8_t pairMode = reader.Number(pair.value("mode"), where + ".mode", MAX_BEACON_MODE, false);
        const std::uint8_t pairId =
            reader.Number(pair.value("id"), where + ".id", BeaconIdLimit(pairMode), false, IdLimitNote(pairMode));
        if (!seen.emplace(pairMode, pairId).second)
            reader.Refuse(where, "mode " + std::to_string(pairMode) + " ID " + std::to_string(pairId) +
                                     " is already in the list");
        config.aliases[i] = BEACON{pairMode, pairId};
    }
    config.num_beacon_aliases = static_cast<std::uint8_t>(pairs.size());

    // Over CAN, and with pairs, the window offers no mode or ID of its own.
    if (can && mode != ANY) reader.Refuse("mode", "must be \"any\" when output is \"can\"");
    if (can && id != ANY) reader.Refuse("id", "must be \"any\" when output is \"can\"");
    if (!pairs.isEmpty() && mode != ANY) reader.Refuse("mode", "must be \"any\" when there are pairs");

    config.beacon_output_mode = mode;
    config.beacon_output_id = id;
    config.can_beacon = can ? 0xFF : 0;
    return config;
}

std::string ConfigFileText(const CONFIG& config) {
    const auto value = [](std::uint8_t v) { return v == ANY ? std::string("\"any\"") : std::to_string(v); };
    std::string text = "{\n  \"output\": \"";
    text += config.can_beacon != 0 ? "can" : "switched";
    text += "\",\n  \"mode\": " + value(config.beacon_output_mode) + ",\n  \"id\": " +
            value(config.beacon_output_id) + ",\n  \"pairs\": [";
    const int count = UsableAliasCount(config);
    for (int i = 0; i < count; ++i) {
        text += i == 0 ? "\n" : ",\n";
        text += "    {\"mode\": " + std::to_string(config.aliases[i].mode) +
                ", \"id\": " + std::to_string(config.aliases[i].id) + "}";
    }
    text += count > 0 ? "\n  ]\n}\n" : "]\n}\n";
    return text;
}

std::string StoredConfigFileText(const CONFIG& stored) {
    const std::string text = ConfigFileText(ShownConfig(stored));
    // The file's own rules decide what it can hold.
    ParseConfigFile(text, "the receiver's block");
    return text;
}

}  // namespace TQ5
