// Which bus the driver serves, and its settings.
#include <QtCore/QSettings>

#include <atomic>
#include <QtCore/QUrl>
#include <QtSerialBus/QCanBus>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/candriver/driver.h"
#include "protocol/format.h"
#include "platform/candriver/qtbus.h"
#include "platform/candriver/settingsfile.h"
#include "protocol/numbers.h"

namespace candriver {

namespace {

// Each option that takes a value keeps its '=' in the constant, so starts_with finds the option
// and the constant's length is where the value begins: "--can=sim" gives "sim" from offset 6.
// "--trace-all" has none and does not start with "--trace=", so the two cannot be mixed up.
constexpr const char* kCanOption = "--can=";
constexpr const char* kTraceOption = "--trace=";
constexpr const char* kTraceAllOption = "--trace-all";
constexpr const char* kBitrateOption = "--bitrate=";
constexpr const char* kDefaultBus = "socketcan:can0";

[[noreturn]] void BadBus(const std::string& bus, const std::string& problem) {
    throw std::invalid_argument("CAN bus '" + tq5::Shown(bus) + "' is not valid: " + problem);
}

[[noreturn]] void BadBus(const std::string& bus) {
    BadBus(bus,
           "use sim, sim:OPTIONS or PLUGIN:INTERFACE "
           "(for example socketcan:can0 or virtualcan:tcp://127.0.0.1:35468/can0)");
}

// The characters a URL scheme may hold after its first letter. The cast matters: isalnum is
// undefined for a negative char, which a byte above 127 is where char is signed.
bool SchemeChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.'; }

// The virtualcan plugin reads an interface with a ':' as a URL and, when the
// port is missing or unreadable, quietly joins its default port: a bus the
// user never named. A plain "can0" takes the default port on purpose.
void CheckVirtualCanAddress(const std::string& bus, const std::string& interface) {
    // With neither ':' nor "//" the text is a plain channel name. Anything else has to pass every
    // check below.
    if (interface.find(':') == std::string::npos && interface.find("//") == std::string::npos) return;
    constexpr const char* kForm = "a virtual bus on a port of its own is written virtualcan:tcp://HOST:PORT/canN";
    const auto slashes = interface.find("//");
    if (slashes == std::string::npos) BadBus(bus, kForm);
    const std::string scheme = interface.substr(0, slashes);
    // An empty scheme ("//HOST:PORT/can0") is let through. Otherwise the part before "//" needs a
    // letter first and ':' last, so "tcp:" passes while "tcp" or ":" alone does not.
    if (!scheme.empty() &&
        (scheme.size() < 2 || scheme.back() != ':' || !std::isalpha(static_cast<unsigned char>(scheme[0])) ||
         !std::all_of(scheme.begin(), scheme.end() - 1, SchemeChar)))
        BadBus(bus, kForm);
    std::string authority = interface.substr(slashes + 2, interface.find('/', slashes + 2) - (slashes + 2));
    // User information before '@' may hold a ':' of its own, which would be taken for the one
    // before the port.
    if (const auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    // A bracketed IPv6 host is full of colons, so the search for the port's colon starts at its
    // ']'; a '[' that is not closed leaves npos and is refused.
    const auto hostEnd = authority.starts_with('[') ? authority.find(']') : 0;
    if (hostEnd == std::string::npos) BadBus(bus, kForm);
    const auto colon = authority.find(':', hostEnd);
    if (colon == std::string::npos)
        BadBus(bus, "it names no port (virtualcan:canN is the one on the default port); " + std::string(kForm));
    const std::string port = authority.substr(colon + 1);
    // Decimal digits only: no sign, no blank, no PORT left standing.
    long number = 0;
    for (const char c : port) {
        // The size is tested before the next digit is added, so number stays below 655360 and
        // cannot overflow however long the text is. For "1234567" it is 123456 when '7' comes, and
        // the loop ends with 0.
        if (c < '0' || c > '9' || number > 65535) {
            number = 0;
            break;
        }
        number = number * 10 + (c - '0');
    }
    // Catches what the loop leaves: 0 from an empty port, a bad character or too many digits, and
    // values such as 70000 that passed the limit with their last digit.
    if (number < 1 || number > 65535) BadBus(bus, "the port must be a number from 1 to 65535");
    // What the plugin itself will make of it, so no other spelling slips through.
    if (QUrl(QString::fromStdString(interface)).port() != number)
        BadBus(bus, "the virtualcan plugin cannot read port " + port + " from it; " + kForm);
}

// settingsFile: the settings file's path, when the caller has it already.
std::string SourceText(BusSource source, const std::string& settingsFile) {
    // Default leaves the switch by break and gets its text after it, so every path returns
    // something. The settings path is looked up only when the caller passed none.
    switch (source) {
    case BusSource::CommandLine: return "the command line";
    case BusSource::Settings: return "the settings file " + (settingsFile.empty() ? SettingsFilePath() : settingsFile);
    case BusSource::Environment: return "the environment variable TQ5_CAN";
    case BusSource::BusDialog: return "the CAN Bus dialog";
    case BusSource::Default: break;
    }
    return "the default";
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Levenshtein distance: the fewest single-character insertions, deletions and replacements that
// turn a into b. One row of the table is enough, with diagonal holding the cell up and to the left
// before it is overwritten. "socktcan" is 1 from "socketcan"; two swapped neighbours, as in
// "scoketcan", count 2.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The installed plugin a typo most likely meant; empty when none is close.
std::string NearestPlugin(const std::string& plugin, const std::vector<std::string>& installed) {
    std::string best;
    // Starting at 3 with a strict comparison accepts at most two edits. On a tie the earlier
    // candidate stays, which is the alphabetically first one, as InstalledPlugins sorts its list.
    std::size_t bestDistance = 3;
    for (const auto& candidate : installed) {
        const std::size_t distance = EditDistance(Lower(plugin), Lower(candidate));
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return best;
}

}  // namespace

// Short labels for the sources; SourceText words the same sources for the middle of an error
// message.
const char* BusSourceName(BusSource source) {
    switch (source) {
    case BusSource::CommandLine: return "command line";
    case BusSource::Environment: return "TQ5_CAN";
    case BusSource::Settings: return "settings";
    case BusSource::BusDialog: return "CAN Bus dialog";
    case BusSource::Default: break;
    }
    return "default";
}

// Writes the key that FindBusChoice reads when neither --can nor TQ5_CAN decides. The text is
// stored as given, without a check here; sync writes it out now instead of leaving that to Qt's
// own timing.
void SaveBusSetting(const std::string& bus) {
    QSettings settings = OpenSettingsFile();
    settings.setValue(settingskey::kBus, QString::fromStdString(bus));
    settings.sync();
}

std::vector<std::string> InstalledPlugins() {
    // Qt reads the list once, when QCanBus is first made: so does this, so
    // that a check waits no more behind an I/O thread loading a plugin.
    static const std::vector<std::string> installed = [] {
        std::vector<std::string> plugins;
        // Held only while the list is built. The static's initialisation runs once even when
        // several threads arrive together, and later calls copy the finished list without taking
        // this lock.
        std::lock_guard lock(CanBusMutex());  // an I/O thread may be creating a device
        for (const QString& plugin : QCanBus::instance()->plugins()) plugins.push_back(plugin.toStdString());
        std::sort(plugins.begin(), plugins.end());
        return plugins;
    }();
    return installed;
}

// Splits a --can= text and checks its form only; whether the plugin is installed is for
// CheckBusChoiceIn. Throws std::invalid_argument through BadBus.
BusSpec ParseBus(const std::string& bus) {
    BusSpec parsed;
    if (bus == "sim" || bus.starts_with("sim:")) {
        parsed.simulated = true;
        // "sim" and "sim:" both leave options empty; "sim:OPTIONS" hands on what follows the four
        // characters of "sim:".
        if (bus.size() > 4) parsed.options = bus.substr(4);
        return parsed;
    }
    const auto colon = bus.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == bus.size()) BadBus(bus);
    parsed.plugin = bus.substr(0, colon);
    parsed.interface = bus.substr(colon + 1);
    for (const char c : parsed.plugin)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') BadBus(bus);
    if (parsed.plugin == "virtualcan") CheckVirtualCanAddress(bus, parsed.interface);
    return parsed;
}

namespace {

// storedBus: the settings file's can/bus, read only when it is needed.
std::atomic<bool>& EnvironmentBusIgnored() {
    // One flag for the whole process, shared by SetEnvironmentBusAside and EnvironmentBusSetAside;
    // atomic because the two may be called on different threads.
    static std::atomic<bool> ignored{false};
    return ignored;
}

// Takes the first source that answers: command line, TQ5_CAN, settings file, default. Among
// several --can= arguments the last one wins.
BusChoice FindBusChoiceWith(const std::vector<std::string>& arguments, const std::function<QVariant()>& storedBus) {
    std::optional<BusChoice> given;
    for (const auto& argument : arguments)
        if (argument.starts_with(kCanOption))
            given = BusChoice{argument.substr(std::string(kCanOption).size()), BusSource::CommandLine};
    // An empty "--can=" counts as given too: it does not fall through to the next source, and
    // ParseBus refuses it later. An empty TQ5_CAN or stored value, by contrast, is passed over.
    if (given) return *given;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read only; no program of ours sets it
    if (const char* env = std::getenv("TQ5_CAN"); env && *env && !EnvironmentBusSetAside())
        return {env, BusSource::Environment};
    if (const auto stored = SettingText(storedBus()); !stored.empty()) return {stored, BusSource::Settings};
    return {kDefaultBus, BusSource::Default};
}

// Throws std::invalid_argument when the text is malformed or its plugin is not installed, and
// names the source so the user knows where to correct it. It does not open the bus, so passing
// says nothing about the interface.
void CheckBusChoiceIn(const BusChoice& choice, const std::string& settingsFile) {
    BusSpec bus;
    try {
        bus = ParseBus(choice.bus);
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(std::string(e.what()) + "; it came from " +
                                    SourceText(choice.source, settingsFile));
    }
    // The simulated receiver needs no Qt plugin, so the plugin list is not asked for.
    if (bus.simulated) return;
    const std::vector<std::string> installed = InstalledPlugins();
    if (std::find(installed.begin(), installed.end(), bus.plugin) != installed.end()) return;

    std::string message = "CAN bus '" + tq5::Shown(choice.bus) + "' from " + SourceText(choice.source, settingsFile) +
                          ": there is no CAN plugin '" + tq5::Shown(bus.plugin) + "'";
    // Only the plugin name is replaced and the interface is kept: "socktcan:can0" brings up
    // "--can=socketcan:can0".
    if (const std::string nearest = NearestPlugin(bus.plugin, installed); !nearest.empty())
        message += "; did you mean --can=" + nearest + ":" + tq5::Shown(bus.interface) + "?";
    message += "\nInstalled plugins: ";
    for (const auto& plugin : installed) message += plugin + ", ";
    message +=
        "and sim (the built-in simulated receiver).\n"
        "'tq5ctl buses' lists each plugin's interfaces as --can= texts.";
    throw std::invalid_argument(message);
}

// A number read as every other one the user types (decimal or 0x hexadecimal),
// from smallest up; the callers word the refusal themselves.
std::optional<int> NumberFrom(const std::string& text, int smallest) {
    const std::optional<std::uint64_t> value = tq5::ReadNumber(text);
    // The bounds are compared as 64-bit values before narrowing, so a number too large for int is
    // refused and does not wrap. smallest must not be negative, or the cast would turn it into a
    // huge lower bound.
    if (!value || *value < static_cast<std::uint64_t>(smallest) ||
        *value > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        return std::nullopt;
    return static_cast<int>(*value);
}

}  // namespace

BusChoice FindBusChoice(const std::vector<std::string>& arguments) {
    return FindBusChoiceWith(arguments, [] { return OpenSettingsFile().value(settingskey::kBus); });
}

void CheckBusChoice(const BusChoice& choice) { CheckBusChoiceIn(choice, {}); }

BusChoice ChooseBus(const std::vector<std::string>& arguments) {
    BusChoice choice = FindBusChoice(arguments);
    CheckBusChoice(choice);
    return choice;
}

DriverSettings LoadDriverSettings(const std::vector<std::string>& arguments) {
    // Comes before any value is read, so a problem with the file is reported as such and its
    // settings are not taken for absent ones.
    if (const std::string problem = SettingsFileProblem(); !problem.empty()) throw std::invalid_argument(problem);
    const QSettings file = OpenSettingsFile();
    return DriverSettingsFrom(arguments, {file.value(settingskey::kBus), file.value(settingskey::kReceiveTimeoutMs),
                                          file.value(settingskey::kBitrate), file.fileName().toStdString()});
}

// Works from values already read, so it does not open the settings file itself; stored.file only
// names the file in messages. Throws std::invalid_argument for a bus, trace option, time-out or
// --bitrate it cannot use.
DriverSettings DriverSettingsFrom(const std::vector<std::string>& arguments, const StoredDriverSettings& stored) {
    DriverSettings settings;
    const BusChoice choice = FindBusChoiceWith(arguments, [&stored] { return stored.bus; });
    CheckBusChoiceIn(choice, stored.file);
    settings.bus = choice.bus;
    for (const auto& argument : arguments)
        if (argument.starts_with(kTraceOption)) settings.trace = argument.substr(std::string(kTraceOption).size());
    // A bare "--trace=" is refused wherever it stands, even beside another that names a file.
    if (std::find(arguments.begin(), arguments.end(), kTraceOption) != arguments.end())
        throw std::invalid_argument("--trace=FILE needs a file name");
    // An invalid QVariant means the key is absent, and the time-out DriverSettings starts with
    // stays. A key that is present has to hold a number within the limits.
    if (const QVariant& value = stored.receiveTimeoutMs; value.isValid()) {
        // The protocol's own waits (50 ms before an acknowledgement, 10 ms
        // after each frame) must fit in one receive, or every write fails.
        // A time-out past the busy limit would only delay what a silent bus says.
        const std::optional<int> timeout = NumberFrom(SettingText(value), kSmallestReceiveTimeoutMs);
        if (!timeout || *timeout > kLargestReceiveTimeoutMs)
            throw std::invalid_argument(std::string("The setting ") + settingskey::kReceiveTimeoutMs + " is '" +
                                        SettingText(value) + "' in " + stored.file + "; it takes " +
                                        std::to_string(kSmallestReceiveTimeoutMs) + " to " +
                                        std::to_string(kLargestReceiveTimeoutMs) + " (milliseconds)");
        settings.receiveTimeout = std::chrono::milliseconds(*timeout);
    }
    // A bitrate the file gets wrong leaves the plugin's own, as one it leaves out.
    if (const std::optional<int> bitrate = NumberFrom(SettingText(stored.bitrate), 1)) settings.bitrate = *bitrate;
    // Runs after the file's bitrate is stored, so --bitrate= overrides it, and the last one given
    // wins. Each is checked on the way: "--bitrate=fast --bitrate=500000" is still refused.
    for (const auto& argument : arguments) {
        if (argument == kTraceAllOption) settings.traceAll = true;
        if (!argument.starts_with(kBitrateOption)) continue;
        const std::string text = argument.substr(std::string(kBitrateOption).size());
        const std::optional<int> asked = NumberFrom(text, 1);
        if (!asked) throw std::invalid_argument("--bitrate=N takes bits per second, e.g. 500000, not '" + text + "'");
        settings.bitrate = *asked;
    }
    return settings;
}

// From this call on, every bus choice in the process skips TQ5_CAN and goes on to the settings
// file or the default; --can= is looked at earlier and is not affected.
void SetEnvironmentBusAside() { EnvironmentBusIgnored().store(true); }
bool EnvironmentBusSetAside() { return EnvironmentBusIgnored().load(); }

}  // namespace candriver
