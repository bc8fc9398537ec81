// tq5ctl's configuration file parser, fed the file text from the input. It
// either refuses the file with a ConfigFileError naming it, or gives a block
// the main window could show and send, with any unused alias, debug and
// reserved bytes; nothing else escapes. A block it gives is written out and
// read back unchanged.
//
// The same input, as the bytes of a configuration block that the receiver
// holds sealed (version and CRC good), is what tq5ctl get writes: its file is
// the block the window shows for it with the stored block's other bytes, which
// the parser gives back exactly; or get refuses it, only for a mode, ID, pair
// or debug byte that the file's rules refuse.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "link/configfile.h"
#include "protocol/tq5blocks.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

// The alias bytes after the block's pairs.
std::uint8_t* UnusedAliases(TQ5::CONFIG& config) {
    return reinterpret_cast<std::uint8_t*>(config.aliases) + 2 * TQ5::UsableAliasCount(config);
}
std::size_t UnusedAliasesSize(const TQ5::CONFIG& config) {
    return 2 * static_cast<std::size_t>(TQ5::MAX_BEACON_ALIASES - TQ5::UsableAliasCount(config));
}

void CheckBlock(const TQ5::CONFIG& config) {
    // Not sealed; the debug byte a flag.
    Check(config.version == 0 && config.crc_16 == 0 && config.debug_enabled <= 1);
    Check(config.can_beacon == 0 || config.can_beacon == 0xFF);

    const std::uint8_t mode = config.beacon_output_mode;
    const std::uint8_t id = config.beacon_output_id;
    if (mode == TQ5::ANY) {
        Check(id == TQ5::ANY);
    } else {
        Check(mode <= TQ5::MAX_BEACON_MODE);
        Check(id == TQ5::ANY || id <= TQ5::BeaconIdLimit(mode));
        Check(config.can_beacon == 0 && config.num_beacon_aliases == 0);
    }
    if (config.can_beacon != 0) Check(mode == TQ5::ANY);

    Check(config.num_beacon_aliases <= TQ5::MAX_BEACON_ALIASES);
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < TQ5::MAX_BEACON_ALIASES; ++i) {
        const TQ5::BEACON& pair = config.aliases[i];
        if (i >= config.num_beacon_aliases) continue;
        Check(pair.mode <= TQ5::MAX_BEACON_MODE && pair.id <= TQ5::BeaconIdLimit(pair.mode));
        Check(seen.emplace(pair.mode, pair.id).second);
    }
}

bool PairOutOfRule(const TQ5::BEACON& pair) {
    return pair.mode > TQ5::MAX_BEACON_MODE || pair.id > TQ5::BeaconIdLimit(pair.mode);
}

// Something of the shown block that no file may hold.
bool OutOfTheFilesRules(const TQ5::CONFIG& shown) {
    if (shown.debug_enabled > 1) return true;
    const std::uint8_t mode = shown.beacon_output_mode;
    const std::uint8_t id = shown.beacon_output_id;
    if (mode != TQ5::ANY && (mode > TQ5::MAX_BEACON_MODE || (id != TQ5::ANY && id > TQ5::BeaconIdLimit(mode))))
        return true;
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < shown.num_beacon_aliases; ++i)
        if (PairOutOfRule(shown.aliases[i]) || !seen.emplace(shown.aliases[i].mode, shown.aliases[i].id).second)
            return true;
    return false;
}

void CheckStoredBlock(const std::uint8_t* data, std::size_t size) {
    TQ5::CONFIG stored{};
    std::memcpy(&stored, data, std::min(size, sizeof stored));
    TQ5::SealConfig(stored);
    TQ5::ConfigToHostOrder(stored);
    Check(TQ5::ValidateConfig(stored));

    // What the window shows, and the bytes it does not, as they were.
    TQ5::CONFIG shown = TQ5::ShownConfig(stored);
    std::memcpy(UnusedAliases(shown), UnusedAliases(stored), UnusedAliasesSize(shown));
    shown.debug_enabled = stored.debug_enabled;
    std::memcpy(shown.reserved, stored.reserved, sizeof shown.reserved);
    // The window's rules: over CAN, or with pairs, no mode or ID of its own; with any mode, any ID.
    if (stored.can_beacon != 0 || stored.num_beacon_aliases != 0) Check(shown.beacon_output_mode == TQ5::ANY);
    if (shown.beacon_output_mode == TQ5::ANY) Check(shown.beacon_output_id == TQ5::ANY);
    Check(TQ5::SameConfig(TQ5::ShownConfig(shown), shown));
    std::string text;
    try {
        text = TQ5::StoredConfigFileText(stored);
    } catch (const TQ5::ConfigFileError& error) {
        Check(OutOfTheFilesRules(shown) && !error.Field().empty());
        return;
    }
    Check(!OutOfTheFilesRules(shown));
    const TQ5::CONFIG sent = TQ5::ParseConfigFile(text, "sent.json");
    Check(std::memcmp(&sent, &shown, sizeof sent) == 0);
    CheckBlock(sent);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CheckStoredBlock(data, size);

    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name = "fuzz.json";
    TQ5::CONFIG config;
    try {
        config = TQ5::ParseConfigFile(text, name);
    } catch (const TQ5::ConfigFileError& error) {
        Check(std::string(error.what()).rfind(name + ": ", 0) == 0 && !error.Reason().empty());
        return 0;
    }
    CheckBlock(config);

    const std::string written = TQ5::ConfigFileText(config);
    const TQ5::CONFIG again = TQ5::ParseConfigFile(written, name);
    Check(std::memcmp(&again, &config, sizeof config) == 0);
    return 0;
}
