/*
 * Turns the configuration block into JSON text and back, and fetches that text from a file or
 * standard input. On parsing, Qt decides whether the text is JSON; SyntaxScan runs after Qt has
 * refused, to word the fault, and KeyGivenTwice walks accepted text for repeats that Qt's object
 * no longer shows. ParseConfigFile then checks field by field and throws ConfigFileError at the
 * first broken rule, so a block it returns has passed them all. ConfigFileText writes without
 * checking; StoredConfigFileText adds the check by parsing its own output. ReadConfigFileText
 * knows nothing of JSON and reports failures as ConfigFileReadError.
 */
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

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

namespace TQ5 {

namespace {

// Compared with case, so "Any" is refused as a value. ConfigFileText spells the word itself, so a
// change here needs one there.
const char* const kAnyText = "any";

// Words a refused value for the message. 17 digits keep a near miss visible: 0.1 shows as
// 0.10000000000000001. An undefined value would come out as "an object", so callers test that the
// field is present first.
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

// High half first, so byte 0x1f gives "1f", the order in which HexBytes reads digits back.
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

// Takes both cases, though Hex writes lower-case. Gives -1 for anything else, digits of other
// scripts included, which HexBytes uses as its test.
int HexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// The alias bytes after the pairs: mode and ID of each slot left.
std::uint8_t* UnusedAliases(CONFIG& config, int pairs) {
    // With 3 pairs this points 6 bytes in. With every slot used it points just past the array,
    // where UnusedAliasesSize gives 0, so use the two with the same count.
    return reinterpret_cast<std::uint8_t*>(config.aliases) + sizeof(BEACON) * static_cast<std::size_t>(pairs);
}
const std::uint8_t* UnusedAliases(const CONFIG& config, int pairs) {
    return reinterpret_cast<const std::uint8_t*>(config.aliases) + sizeof(BEACON) * static_cast<std::size_t>(pairs);
}
// pairs must lie within 0 and MAX_BEACON_ALIASES: a larger count would turn the negative
// difference into a huge unsigned size.
std::size_t UnusedAliasesSize(int pairs) {
    return sizeof(BEACON) * static_cast<std::size_t>(MAX_BEACON_ALIASES - pairs);
}

// Where a parser's offset lies for a person in an editor: "line 4, column 12".
std::string LineAndColumn(const std::string& text, std::size_t offset) {
    // An offset past the end counts as the end, which keeps the loop inside the text.
    offset = std::min(offset, text.size());
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;  // a character, not each byte of one
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// A JSON text read only to find where it first goes wrong, in words for a
// person mending it in an editor.
class SyntaxScan {
public:
    // Keeps a reference, so the text must outlive the scan. Position and fault are not reset, so
    // one object serves for one call of Fault.
    explicit SyntaxScan(const std::string& text) : text_(text) {}

    // The offset and the words of the first fault; nothing for valid JSON.
    std::optional<std::pair<std::size_t, std::string>> Fault() {
        Blank();
        // Reached for a text of nothing but blanks too, since Blank has run.
        if (at_ == text_.size()) return Fail(0, "the file is empty: it must hold one JSON object {...}");
        // A list or a bare number at the top passes here as well; that the file holds an object is
        // checked by ParseConfigFile.
        if (!Value()) return fault_;
        Blank();
        if (at_ < text_.size()) return Fail(at_, "more follows the object's closing }");
        return std::nullopt;
    }

private:
    std::optional<std::pair<std::size_t, std::string>> Fail(std::size_t at, std::string words) {
        // A fault already recorded stays, so the one reported is the first met.
        if (!fault_) fault_ = std::make_pair(at, std::move(words));
        return fault_;
    }
    // Returns false so that a reading method can record its fault and give up in one statement.
    bool Fails(std::size_t at, std::string words) {
        Fail(at, std::move(words));
        return false;
    }
    // strchr also finds the string's own closing NUL, so without the second test a NUL byte in the
    // text would pass as a blank.
    void Blank() {
        while (at_ < text_.size() && std::strchr(" \t\r\n", text_[at_]) && text_[at_] != '\0') ++at_;
    }
    bool End() const { return at_ >= text_.size(); }
    // The value just read, as the file writes it.
    std::string Last() const { return tq5::Shown(text_.substr(lastStart_, lastEnd_ - lastStart_)); }

    // Picks the reading method by the first character. On true, at_ lies just past the value; on
    // false, a fault is recorded and the callers unwind without reading on.
    bool Value() {
        Blank();
        if (End()) return Fails(at_, "the file ends where a value is missing");
        const std::size_t start = at_;
        bool good = true;
        const char c = text_[at_];
        // Counts open lists and objects, so the 257th level is refused. Value, Object and List
        // call one another, and this bounds how far they use up the stack.
        if ((c == '{' || c == '[') && ++depth_ > kDeepest)
            return Fails(at_, "lists and objects nest deeper than " + std::to_string(kDeepest) + " here");
        if (c == '{')
            good = Object();
        else if (c == '[')
            good = List();
        else if (c == '"')
            good = Text();
        else if (c == '\'')
            good = Fails(at_, "JSON takes text in double quotes (\"can\"), not single ones");
        else if (c == '-' || std::isdigit(static_cast<unsigned char>(c)))
            good = Number();
        else
            good = Word();
        if (c == '{' || c == '[') --depth_;
        // Set after the nested read, so the outer value replaces its parts: after {"a": [1, 2] the
        // message names [1, 2], not 2.
        lastStart_ = start;
        lastEnd_ = at_;
        return good;
    }
    bool Word() {
        // Matches the start only: "nullx" is taken as null, and the enclosing object or list then
        // complains of a missing comma after null.
        for (const char* word : {"true", "false", "null"})
            if (text_.compare(at_, std::strlen(word), word) == 0) {
                at_ += std::strlen(word);
                return true;
            }
        return Fails(at_, "a value JSON does not know: text goes in double quotes, else a number, true, false or null");
    }
    bool Number() {
        const std::size_t start = at_;
        if (text_[at_] == '-') ++at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (!End() && std::isdigit(static_cast<unsigned char>(text_[at_]))) ++at_;
            return at_ > from;
        };
        bool good = digits();
        // The comma operator steps over the point before digits are read, so "1." fails for want
        // of a digit while "1.5" goes on. A fault is placed at the number's first character, not
        // where it breaks off.
        if (good && !End() && text_[at_] == '.') good = (++at_, digits());
        if (good && !End() && (text_[at_] == 'e' || text_[at_] == 'E')) {
            ++at_;
            if (!End() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
            good = digits();
        }
        return good || Fails(start, "a number is not written as JSON writes one");
    }
    bool Text() {
        // start keeps the opening quote's place, since that is where an unclosed text is reported.
        const std::size_t start = at_++;
        while (!End() && text_[at_] != '"') {
            // Stops at the line's end. Otherwise a forgotten quote would pair with the next one
            // lines further on, and the fault would be reported far from its cause.
            if (text_[at_] == '\n') break;
            if (text_[at_] == '\\') {
                ++at_;
                if (End() || !std::strchr("\"\\/bfnrtu", text_[at_]) || text_[at_] == '\0')
                    return Fails(at_ - 1, "a \\ in a text is not one JSON knows");
            }
            ++at_;
        }
        if (End() || text_[at_] != '"') return Fails(start, "a text is not closed with \"");
        ++at_;
        return true;
    }
    // Called with at_ on the brace. The empty object is dealt with before the loop, so a } met at
    // the loop's start can only follow a comma.
    bool Object() {
        ++at_;
        Blank();
        if (!End() && text_[at_] == '}') return ++at_, true;
        for (;;) {
            Blank();
            if (End()) return Fails(at_, "the file ends before the object's closing }");
            if (text_[at_] == '}')
                return Fails(at_,
                             "a comma after " + Last() + " is followed by no field (there is no comma before } or ])");
            if (text_[at_] == '\'') return Fails(at_, "JSON takes text in double quotes (\"can\"), not single ones");
            if (text_[at_] != '"') return Fails(at_, "a field's name in double quotes is missing");
            const std::size_t keyStart = at_;
            if (!Text()) return false;
            // Text does not record what it read, so the key is recorded here for the message about
            // a missing colon.
            lastStart_ = keyStart;
            lastEnd_ = at_;
            Blank();
            if (End() || text_[at_] != ':') return Fails(at_, "a colon is missing after " + Last());
            ++at_;
            if (!Value()) return false;
            Blank();
            if (End()) return Fails(at_, "the file ends before the object's closing }");
            if (text_[at_] == '}') return ++at_, true;
            if (text_[at_] != ',') return Fails(at_, "a comma is missing after " + Last());
            ++at_;
        }
    }
    // Works as Object does: past the empty list, a ] at the loop's start follows a comma. A text
    // that ends there is left for Value to report.
    bool List() {
        ++at_;
        Blank();
        if (!End() && text_[at_] == ']') return ++at_, true;
        for (;;) {
            Blank();
            if (!End() && text_[at_] == ']')
                return Fails(at_,
                             "a comma after " + Last() + " is followed by no value (there is no comma before } or ])");
            if (!Value()) return false;
            Blank();
            if (End()) return Fails(at_, "the file ends before the list's closing ]");
            if (text_[at_] == ']') return ++at_, true;
            if (text_[at_] != ',') return Fails(at_, "a comma is missing after " + Last());
            ++at_;
        }
    }

    // Well past any configuration file, and within the thread's stack.
    static constexpr int kDeepest = 256;
    const std::string& text_;
    int depth_ = 0;
    std::size_t at_ = 0;
    std::size_t lastStart_ = 0, lastEnd_ = 0;
    std::optional<std::pair<std::size_t, std::string>> fault_;
};

// A parser's complaint as what to mend, where.
std::string SyntaxErrorText(const std::string& text, const QJsonParseError& error) {
    // Fault returns a copy, so the result stays valid after the temporary scan is gone.
    if (const auto fault = SyntaxScan(text).Fault()) {
        // Matches the start of the message given in Fault, so the two must change together. An
        // empty file has no place worth naming.
        if (fault->first == 0 && fault->second.starts_with("the file is empty")) return fault->second;
        return LineAndColumn(text, fault->first) + ": " + fault->second;
    }
    // What the scan takes and Qt does not (a nesting too deep, a file too large).
    return LineAndColumn(text, static_cast<std::size_t>(std::max(0, error.offset))) + ": " +
           error.errorString().toStdString();
}

// The known key a mistyped one was meant to be: one letter off, two swapped,
// or another case; empty when none is that close.
std::string Nearest(const QString& key, std::initializer_list<const char*> keys) {
    // Only the typed key is lowered, so the known keys must be lower-case for "Mode" to find
    // "mode".
    const std::string typed = key.toLower().toStdString();
    for (const char* known : keys) {
        std::string k = known;
        if (typed == k) return k;
        // One edit (replace, insert, delete) or one swap of neighbours.
        const std::size_t n = typed.size(), m = k.size();
        // Lengths two or more apart cannot be one edit apart.
        if (n + 1 < m || m + 1 < n) continue;
        std::size_t i = 0;
        while (i < n && i < m && typed[i] == k[i]) ++i;
        // The rest of each from a and b on is the same (past the end: nothing).
        const auto rest = [&](std::size_t a, std::size_t b) {
            return std::string_view(typed).substr(std::min(a, n)) == std::string_view(k).substr(std::min(b, m));
        };
        // i is the first difference; the cases are a wrong, an extra and a missing letter, then a
        // swap. "mod" against "mode" gives i = 3, and both rests are empty. "piars" against
        // "pairs" gives i = 1, the two letters cross, and "rs" equals "rs". The first key close
        // enough wins.
        if (rest(i + 1, i + 1) || rest(i + 1, i) || rest(i, i + 1) ||
            (i + 1 < n && n == m && typed[i] == k[i + 1] && typed[i + 1] == k[i] && rest(i + 2, i + 2)))
            return k;
    }
    return {};
}

// Checks single JSON values against a rule and throws, with the file's name, when one fails.
// Refuse does not return, so callers use a result without testing it.
class Reader {
public:
    explicit Reader(std::string name) : name_(std::move(name)) {}

    [[noreturn]] void Refuse(const std::string& field, const std::string& reason) const {
        throw ConfigFileError(name_, field, reason);
    }

    // A whole number within 0 .. maximum, or 0xFF for "any" where allowed.
    std::uint8_t Number(const QJsonValue& value, const std::string& field, unsigned maximum, bool anyAllowed,
                        const std::string& limitNote = "") const {
        // Pairs pass anyAllowed as false, so there "any" is refused like other text.
        if (anyAllowed && value.isString() && value.toString() == QLatin1String(kAnyText)) return ANY;
        const std::string expected =
            "a whole number 0 to " + std::to_string(maximum) + limitNote + (anyAllowed ? " or \"any\"" : "");
        if (!value.isDouble()) Refuse(field, Describe(value) + " is not " + expected);
        const double number = value.toDouble();
        // Must come before the cast, as converting a double outside the byte's range is undefined.
        // maximum must be at most 255. 14.0 and 1.4e1 pass as 14; 1.5 fails against its floor.
        if (number != std::floor(number) || number < 0 || number > maximum)
            Refuse(field, Describe(value) + " is not " + expected);
        return static_cast<std::uint8_t>(number);
    }

    // Exactly size bytes as hex, into bytes; note says what they are.
    void HexBytes(const QJsonValue& value, const std::string& field, std::uint8_t* bytes, std::size_t size,
                  const std::string& note) const {
        const QString text = value.toString();
        // The type is tested apart from the length because toString gives an empty text for a
        // non-string, which would pass when size is 0, as with a full list of pairs. Nothing is
        // written to bytes until every digit has passed.
        bool good = value.isString() && static_cast<std::size_t>(text.size()) == 2 * size;
        for (qsizetype i = 0; good && i < text.size(); ++i) good = HexDigit(text[i]) >= 0;
        if (!good)
            Refuse(field, Describe(value) + " is not " + std::to_string(2 * size) + " hex digits (" +
                              std::to_string(size) + " bytes" + note + ")");
        for (std::size_t i = 0; i < size; ++i) {
            const qsizetype at = static_cast<qsizetype>(i) * 2;
            // The first digit is the high half: "1f" gives 1 << 4 | 15 = 31.
            bytes[i] = static_cast<std::uint8_t>(HexDigit(text[at]) << 4 | HexDigit(text[at + 1]));
        }
    }

    // where is a prefix that carries its own dot: with "pairs[2]." a stray "idd" is reported as
    // pairs[2].idd, with "id" suggested.
    void OnlyKeys(const QJsonObject& object, std::initializer_list<const char*> keys, const std::string& where) const {
        for (const QString& key : object.keys()) {
            bool known = false;
            for (const char* k : keys) known = known || key == QLatin1String(k);
            if (known) continue;
            const std::string meant = Nearest(key, keys);
            Refuse(where + tq5::Shown(key.toStdString()),
                   meant.empty() ? "unknown field" : "unknown field (did you mean " + meant + "?)");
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
    // One object or list still open; place is its path from the root, empty for the root itself.
    struct Level {
        bool object;
        std::string place;
        std::set<std::string> keys{};
        std::string key{};    // the object's latest key
        bool keyNext = true;  // the object's next string is a key
        int index = 0;        // the list's element being read
    };
    std::vector<Level> levels;
    // The path of what is being read in the innermost level: "pairs[1]" inside the list, then
    // "pairs[1].id" inside its second element.
    const auto inner = [&levels]() -> std::string {
        if (levels.empty()) return "";
        const Level& level = levels.back();
        if (!level.object) return level.place + "[" + std::to_string(level.index) + "]";
        return level.place.empty() ? level.key : level.place + "." + level.key;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{' || c == '[') {
            // inner() runs before the push, so it names the new level by its parent's key or
            // index.
            levels.push_back(Level{c == '{', inner()});
        } else if ((c == '}' || c == ']') && !levels.empty()) {
            levels.pop_back();
        } else if (c == ',' && !levels.empty()) {
            Level& level = levels.back();
            // After a comma an object expects a key again, a list does not. The index rises for
            // objects too, but inner reads it for lists alone.
            level.keyNext = level.object;
            ++level.index;
        } else if (c == '"') {
            const std::size_t start = i;
            // Passes over the whole string, so braces and commas inside it do not count as
            // structure, and an escaped quote does not end it. i stops on the closing quote.
            for (++i; i < text.size() && text[i] != '"'; ++i)
                if (text[i] == '\\') ++i;
            // Leaves out list elements and field values: in {"output": "can"} only "output" gets
            // past this line.
            if (levels.empty() || !levels.back().object || !levels.back().keyNext) continue;
            Level& level = levels.back();
            level.key = KeyText(text.substr(start, i + 1 - start));
            level.keyNext = false;
            // Each level has its own set, so "mode" in two different pairs is no repeat.
            if (!level.keys.insert(level.key).second) return inner();
        }
    }
    return "";
}

}  // namespace

// An empty field drops its part, which is how faults of the file as a whole are worded.
ConfigFileError::ConfigFileError(const std::string& name, const std::string& field, const std::string& reason)
    : std::runtime_error(name + ": " + (field.empty() ? "" : field + ": ") + reason), field_(field), reason_(reason) {}

CONFIG ParseConfigFile(const std::string& text, const std::string& name) {
    const Reader reader(name);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    if (error.error != QJsonParseError::NoError) reader.Refuse("", "not JSON: " + SyntaxErrorText(text, error));
    if (!document.isObject()) reader.Refuse("", "the file must hold one JSON object {...}");
    // Comes after Qt's parse, because the walk relies on valid JSON, and before the fields are
    // read, because root holds one value per key.
    const std::string twice = KeyGivenTwice(text);
    if (!twice.empty()) reader.Refuse(twice, "given twice");
    const QJsonObject root = document.object();
    reader.OnlyKeys(root, {"output", "mode", "id", "pairs", "unused_aliases", "debug", "reserved"}, "");
    if (!root.contains("output")) reader.Refuse("output", "missing: \"can\" or \"switched\"");
    for (const char* field : {"mode", "id", "pairs"})
        if (!root.contains(field)) reader.Refuse(field, "missing");

    // Starts all zero, which is what absent optional fields and unfilled alias slots stand for.
    CONFIG config{};
    const QJsonValue output = root.value("output");
    const bool can = output.isString() && output.toString() == QLatin1String("can");
    if (!can && !(output.isString() && output.toString() == QLatin1String("switched")))
        reader.Refuse("output", Describe(output) + " is not \"can\" or \"switched\"");

    const std::uint8_t mode = reader.Number(root.value("mode"), "mode", MAX_BEACON_MODE, true);
    const QJsonValue idValue = root.value("id");
    // The mode is read first because it sets the ID's limit. With mode "any", an ID of 7 passes
    // here so that the next check can give the real reason; 120 is refused here as out of range.
    const std::uint8_t id = mode == ANY ? reader.Number(idValue, "id", 99, true)
                                        : reader.Number(idValue, "id", BeaconIdLimit(mode), true, IdLimitNote(mode));
    if (mode == ANY && id != ANY) reader.Refuse("id", "must be \"any\" when mode is \"any\"");

    const QJsonValue pairsValue = root.value("pairs");
    if (!pairsValue.isArray())
        reader.Refuse("pairs", Describe(pairsValue) + " is not a list of {\"mode\": M, \"id\": N}");
    const QJsonArray pairs = pairsValue.toArray();
    // Must precede the loop, which writes config.aliases[i] without a bound of its own.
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
        // Read before the ID, whose limit depends on it.
        const std::uint8_t pairMode = reader.Number(pair.value("mode"), where + ".mode", MAX_BEACON_MODE, false);
        const std::uint8_t pairId =
            reader.Number(pair.value("id"), where + ".id", BeaconIdLimit(pairMode), false, IdLimitNote(pairMode));
        // Compares the converted numbers, so 3 and 3.0 are the same mode. The same ID under two
        // modes is allowed.
        if (!seen.emplace(pairMode, pairId).second)
            reader.Refuse(where, "mode " + std::to_string(pairMode) + " ID " + std::to_string(pairId) +
                                     " is already in the list");
        config.aliases[i] = BEACON{pairMode, pairId};
    }
    const int count = static_cast<int>(pairs.size());
    config.num_beacon_aliases = static_cast<std::uint8_t>(count);

    // Waits for the pair count, which fixes both the place and the length: with 15 pairs one slot
    // is left, so exactly 4 digits are taken. The order of fields in the file does not matter.
    if (root.contains("unused_aliases"))
        reader.HexBytes(root.value("unused_aliases"), "unused_aliases", UnusedAliases(config, count),
                        UnusedAliasesSize(count),
                        " for the " + std::to_string(MAX_BEACON_ALIASES - count) + " slots after " +
                            std::to_string(count) + (count == 1 ? " pair" : " pairs"));
    // An absent field is undefined and toBool gives false for it; an explicit null is refused.
    const QJsonValue debug = root.value("debug");
    if (!debug.isUndefined() && !debug.isBool()) reader.Refuse("debug", Describe(debug) + " is not true or false");
    config.debug_enabled = debug.toBool() ? 1 : 0;
    if (root.contains("reserved"))
        reader.HexBytes(root.value("reserved"), "reserved", config.reserved, sizeof config.reserved, "");

    // Over CAN, and with pairs, the window offers no mode or ID of its own.
    if (can && mode != ANY) reader.Refuse("mode", "must be \"any\" when output is \"can\"");
    if (can && id != ANY) reader.Refuse("id", "must be \"any\" when output is \"can\"");
    // The ID needs no such check: mode "any" has already forced it to "any".
    if (!pairs.isEmpty() && mode != ANY) reader.Refuse("mode", "must be \"any\" when there are pairs");

    config.beacon_output_mode = mode;
    config.beacon_output_id = id;
    config.can_beacon = can ? 0xFF : 0;
    return config;
}

// Writes the block's numbers as they stand: a mode of 200 comes out as 200, for ParseConfigFile to
// refuse.
std::string ConfigFileText(const CONFIG& config) {
    const auto value = [](std::uint8_t v) { return v == ANY ? std::string("\"any\"") : std::to_string(v); };
    std::string text = "{\n  \"output\": \"";
    text += config.can_beacon != 0 ? "can" : "switched";
    text += "\",\n  \"mode\": " + value(config.beacon_output_mode) + ",\n  \"id\": " + value(config.beacon_output_id) +
            ",\n  \"pairs\": [";
    // The same count ends the list and starts the unused bytes, so no alias byte is left out or
    // written twice.
    const int count = UsableAliasCount(config);
    for (int i = 0; i < count; ++i) {
        // The comma goes before each pair but the first, since JSON allows none after the last.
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
    // Both offsets use the shown block's count, so the copy covers just the slots that the text
    // does not list as pairs. With 3 pairs that is 26 bytes from byte 6.
    std::memcpy(UnusedAliases(file, count), UnusedAliases(stored, count), UnusedAliasesSize(count));
    file.debug_enabled = stored.debug_enabled;
    std::memcpy(file.reserved, stored.reserved, sizeof file.reserved);
    // Parsed once more before it is returned; the resulting block is dropped, as only a possible
    // exception matters.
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
    // Tested before standardInput, so a folder redirected to standard input is refused while a
    // terminal there is accepted.
    if (S_ISDIR(mode)) return "it is a folder";
    if (standardInput || S_ISREG(mode) || S_ISFIFO(mode)) return "";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device, not a file";
    return "it is not a regular file or a pipe";
}

// A file opened here is closed again; standard input is not.
class Descriptor {
public:
    // fd may be -1 from a failed open; the destructor then closes nothing. Closing there covers
    // the exits by exception too.
    Descriptor(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~Descriptor() {
        if (owned_ && fd_ >= 0) ::close(fd_);
    }
    // Two copies would close the same descriptor number twice.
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
    // Throws on every call, so the code after a check runs only if the check passed.
    const auto refuse = [&path](const std::string& reason) { throw ConfigFileReadError(path, reason); };
    struct stat info {};
    // Looked at before it is opened: opening a device or a folder is no read.
    if (!standardInput) {
        // stat follows symbolic links, so a link is judged by its target.
        if (::stat(path.c_str(), &info) != 0) refuse(tq5::SystemErrorText(errno));
        const std::string kind = RefusedKind(info.st_mode, false);
        if (!kind.empty()) refuse(kind);
    }
    // O_NOCTTY keeps a terminal from becoming the process's controlling one, and O_CLOEXEC keeps
    // the descriptor from programs started later. A file really named "-" must be given as "./-".
    const Descriptor file(standardInput ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY),
                          !standardInput);
    if (file.Get() < 0) refuse(tq5::SystemErrorText(errno));
    // Again on what was opened, in case the name now names something else.
    if (::fstat(file.Get(), &info) != 0) refuse(tq5::SystemErrorText(errno));
    // For standard input this is the first look at its kind.
    const std::string kind = RefusedKind(info.st_mode, standardInput);
    if (!kind.empty()) refuse(kind);

    std::string text;
    char buffer[4096];
    for (;;) {
        // A pipe may give less than a full buffer before its end, so only 0 ends the text. EINTR
        // means a signal came before any data, and the read is tried again.
        const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) refuse(tq5::SystemErrorText(errno));
        if (got == 0) return text;
        text.append(buffer, static_cast<std::size_t>(got));
        // Tested after each append, so the text outgrows the limit by at most one buffer. Exactly
        // 1048576 bytes are still accepted.
        if (text.size() > kConfigFileMaxSize)
            refuse("more than " + std::to_string(kConfigFileMaxSize) + " bytes; a configuration file is far smaller");
    }
}

}  // namespace TQ5
