#include "link/configfile.h"

#include "protocol/format.h"
#include "protocol/systemerror.h"

#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QJsonParseError>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

namespace TQ5 {

namespace {

const char* const kAnyText = "any";

std::string Describe(const QJsonValue& value) {
    if (value.isString()) {
        // Built piece by piece: GCC 12 at -O3 warns (-Wrestrict) on "\"" + text + "\"".
        std::string quoted(1, '"');
        quoted += tq5::Shown(value.toString().toStdString());
        quoted += '"';
        return quoted;
    }
    if (value.isDouble()) return QString::number(value.toDouble(), 'g', 17).toStdString();
    if (value.isBool()) return value.toBool() ? "true" : "false";
    if (value.isNull()) return "null";
    return value.isArray() ? "a list" : "an object";
}

std::string Hex(const std::uint8_t* bytes, std::size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < size; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0xF];
    }
    return text;
}

bool AllZero(const std::uint8_t* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// The alias bytes after the pairs: mode and ID of each slot left.
std::uint8_t* UnusedAliases(CONFIG& config, int pairs) {
    return reinterpret_cast<std::uint8_t*>(config.aliases) + sizeof(BEACON) * static_cast<std::size_t>(pairs);
}
const std::uint8_t* UnusedAliases(const CONFIG& config, int pairs) {
    return reinterpret_cast<const std::uint8_t*>(config.aliases) + sizeof(BEACON) * static_cast<std::size_t>(pairs);
}
std::size_t UnusedAliasesSize(int pairs) {
    return sizeof(BEACON) * static_cast<std::size_t>(MAX_BEACON_ALIASES - pairs);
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

    // Exactly size bytes as hex, into bytes; note says what they are.
    void HexBytes(const QJsonValue& value, const std::string& field, std::uint8_t* bytes, std::size_t size,
                  const std::string& note) const {
        const QString text = value.toString();
        bool good = value.isString() && static_cast<std::size_t>(text.size()) == 2 * size;
        for (qsizetype i = 0; good && i < text.size(); ++i) good = HexDigit(text[i]) >= 0;
        if (!good)
            Refuse(field, Describe(value) + " is not " + std::to_string(2 * size) + " hex digits (" +
                              std::to_string(size) + " bytes" + note + ")");
        for (std::size_t i = 0; i < size; ++i) {
            const qsizetype at = static_cast<qsizetype>(i) * 2;
            bytes[i] = static_cast<std::uint8_t>(HexDigit(text[at]) << 4 | HexDigit(text[at + 1]));
        }
    }

    void OnlyKeys(const QJsonObject& object, std::initializer_list<const char*> keys, const std::string& where) const {
        for (const QString& key : object.keys()) {
            bool known = false;
            for (const char* k : keys) known = known || key == QLatin1String(k);
            if (!known) Refuse(where + tq5::Shown(key.toStdString()), "unknown field");
        }
    }

private:
    std::string name_;
};

std::string IdLimitNote(std::uint8_t mode) { return " (the limit for mode " + std::to_string(mode) + ")"; }

// The text of a key as QJsonDocument decodes it, escapes and all.
std::string KeyText(const std::string& token) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString("[" + token + "]"));
    return document.array().at(0).toString().toStdString();
}

// QJsonDocument keeps only the last of a key given twice, so the text itself
// is walked: the place of the first key that repeats ("mode", "pairs[1].id"),
// or "". For text QJsonDocument has accepted.
std::string KeyGivenTwice(const std::string& text) {
    struct Level {
        bool object;
        std::string place;
        std::set<std::string> keys{};
        std::string key{};    // the object's latest key
        bool keyNext = true;  // the object's next string is a key
        int index = 0;        // the list's element being read
    };
    std::vector<Level> levels;
    const auto inner = [&levels]() -> std::string {
        if (levels.empty()) return "";
        const Level& level = levels.back();
        if (!level.object) return level.place + "[" + std::to_string(level.index) + "]";
        return level.place.empty() ? level.key : level.place + "." + level.key;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            levels.push_back(Level{c == '{', inner()});
        } else if ((c == '}' || c == ']') && !levels.empty()) {
            levels.pop_back();
        } else if (c == ',' && !levels.empty()) {
            Level& level = levels.back();
            level.keyNext = level.object;
            ++level.index;
        } else if (c == '"') {
            const std::size_t start = i;
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            if (levels.empty() || !levels.back().object || !levels.back().keyNext) continue;
            Level& level = levels.back();
            level.key = KeyText(text.substr(start, i + 1 - start));
            level.keyNext = false;
            if (!level.keys.insert(level.key).second) return inner();
        }
    }
    return "";
}

}  // namespace

ConfigFileError::ConfigFileError(const std::string& name, const std::string& field, const std::string& reason)
    : std::runtime_error(name + ": " + (field.empty() ? "" : field + ": ") + reason), field_(field), reason_(reason) {}

CONFIG ParseConfigFile(const std::string& text, const std::string& name) {
    const Reader reader(name);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError)
        reader.Refuse("",
                      "not JSON: " + error.errorString().toStdString() + " at offset " + std::to_string(error.offset));
    if (!document.isObject()) reader.Refuse("", "the file must hold one JSON object {...}");
    const std::string twice = KeyGivenTwice(text);
    if (!twice.empty()) reader.Refuse(twice, "given twice");
    const QJsonObject root = document.object();
    reader.OnlyKeys(root, {"output", "mode", "id", "pairs", "unused_aliases", "debug", "reserved"}, "");
    if (!root.contains("output")) reader.Refuse("output", "missing: \"can\" or \"switched\"");
    for (const char* field : {"mode", "id", "pairs"})
        if (!root.contains(field)) reader.Refuse(field, "missing");

    CONFIG config{};
    const QJsonValue output = root.value("output");
    const bool can = output.isString() && output.toString() == QLatin1String("can");
    if (!can && !(output.isString() && output.toString() == QLatin1String("switched")))
        reader.Refuse("output", Describe(output) + " is not \"can\" or \"switched\"");

    const std::uint8_t mode = reader.Number(root.value("mode"), "mode", MAX_BEACON_MODE, true);
    const QJsonValue idValue = root.value("id");
    const std::uint8_t id = mode == ANY ? reader.Number(idValue, "id", 99, true)
                                        : reader.Number(idValue, "id", BeaconIdLimit(mode), true, IdLimitNote(mode));
    if (mode == ANY && id != ANY) reader.Refuse("id", "must be \"any\" when mode is \"any\"");

    const QJsonValue pairsValue = root.value("pairs");
    if (!pairsValue.isArray())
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
    const int count = static_cast<int>(pairs.size());
    config.num_beacon_aliases = static_cast<std::uint8_t>(count);

    if (root.contains("unused_aliases"))
        reader.HexBytes(root.value("unused_aliases"), "unused_aliases", UnusedAliases(config, count),
                        UnusedAliasesSize(count),
                        " for the " + std::to_string(MAX_BEACON_ALIASES - count) + " slots after " +
                            std::to_string(count) + (count == 1 ? " pair" : " pairs"));
    const QJsonValue debug = root.value("debug");
    if (!debug.isUndefined() && !debug.isBool()) reader.Refuse("debug", Describe(debug) + " is not true or false");
    config.debug_enabled = debug.toBool() ? 1 : 0;
    if (root.contains("reserved"))
        reader.HexBytes(root.value("reserved"), "reserved", config.reserved, sizeof config.reserved, "");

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
    text += "\",\n  \"mode\": " + value(config.beacon_output_mode) + ",\n  \"id\": " + value(config.beacon_output_id) +
            ",\n  \"pairs\": [";
    const int count = UsableAliasCount(config);
    for (int i = 0; i < count; ++i) {
        text += i == 0 ? "\n" : ",\n";
        text += "    {\"mode\": " + std::to_string(config.aliases[i].mode) +
                ", \"id\": " + std::to_string(config.aliases[i].id) + "}";
    }
    text += count > 0 ? "\n  ]" : "]";
    const std::uint8_t* unused = UnusedAliases(config, count);
    if (!AllZero(unused, UnusedAliasesSize(count)))
        text += ",\n  \"unused_aliases\": \"" + Hex(unused, UnusedAliasesSize(count)) + "\"";
    // Any other debug byte is written as it is, for the reader to refuse.
    if (config.debug_enabled != 0)
        text += ",\n  \"debug\": " +
                (config.debug_enabled == 1 ? std::string("true") : std::to_string(config.debug_enabled));
    if (!AllZero(config.reserved, sizeof config.reserved))
        text += ",\n  \"reserved\": \"" + Hex(config.reserved, sizeof config.reserved) + "\"";
    return text + "\n}\n";
}

std::string StoredConfigFileText(const CONFIG& stored) {
    CONFIG file = ShownConfig(stored);
    const int count = UsableAliasCount(file);
    std::memcpy(UnusedAliases(file, count), UnusedAliases(stored, count), UnusedAliasesSize(count));
    file.debug_enabled = stored.debug_enabled;
    std::memcpy(file.reserved, stored.reserved, sizeof file.reserved);
    std::string text = ConfigFileText(file);
    // The file's own rules decide what it can hold.
    ParseConfigFile(text, "the receiver's block");
    return text;
}

ConfigFileReadError::ConfigFileReadError(const std::string& path, const std::string& reason)
    : std::runtime_error((path == "-" ? std::string("cannot read standard input") : "cannot read '" + path + "'") +
                         ": " + reason),
      path_(path),
      reason_(reason) {}

namespace {

// Why a file of this kind is not read, or "" when it is.
std::string RefusedKind(mode_t mode, bool standardInput) {
    if (S_ISDIR(mode)) return "it is a folder";
    if (standardInput || S_ISREG(mode) || S_ISFIFO(mode)) return "";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
    return "it is not a regular file or a pipe";
}

// A file opened here is closed again; standard input is not.
class Descriptor {
public:
    Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~Descriptor() {
        if (owned_ && fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }

private:
    int fd_;
    bool owned_;
};

}  // namespace

std::string ReadConfigFileText(const std::string& path) {
    const bool standardInput = path == "-";
    const auto refuse = [&path](const std::string& reason) { throw ConfigFileReadError(path, reason); };
    struct stat info {};
    // Looked at before it is opened: opening a device or a folder is no read.
    if (!standardInput) {
        if (::stat(path.c_str(), &info) != 0) refuse(tq5::SystemErrorText(errno));
        const std::string kind = RefusedKind(info.st_mode, false);
        if (!kind.empty()) refuse(kind);
    }
    const Descriptor file(standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY),
                          !standardInput);
    if (file.Get() < 0) refuse(tq5::SystemErrorText(errno));
    // Again on what was opened, in case the name now names something else.
    if (::fstat(file.Get(), &info) != 0) refuse(tq5::SystemErrorText(errno));
    const std::string kind = RefusedKind(info.st_mode, standardInput);
    if (!kind.empty()) refuse(kind);

    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) refuse(tq5::SystemErrorText(errno));
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kConfigFileMaxSize)
            refuse("more than " + std::to_string(kConfigFileMaxSize) + " bytes; a configuration file is far smaller");
    }
}

}  // namespace TQ5
