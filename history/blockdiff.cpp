/*
 * Turns configuration blocks into field texts and compares those texts before the raw bytes.
 * BlockFields gives both sides the same fields in the same order, Differences pairs them by index,
 * and SidesCompareText words the outcome. For two history entries, EntriesCompareText first sends
 * each recorded block through the configuration file's text and back, then seals both, so neither
 * side keeps what the file format cannot carry. The summaries read recorded bytes directly,
 * without that round trip. No state is shared between calls.
 */
#include "history/blockdiff.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include "history/records.h"
#include "link/configfile.h"
#include "link/configview.h"
#include "protocol/format.h"
#include "protocol/tq5protocol.h"

namespace tq5 {

namespace {

std::string AnyOr(std::uint8_t value) { return value == TQ5::ANY ? "any" : std::to_string(value); }
// Any byte but 0 is CAN, as the window reads it.
std::string OutputText(std::uint8_t canBeacon) { return canBeacon ? "can" : "switched"; }

// Bytes the file writes only when not 0: "none" for all 0.
std::string BytesText(const std::uint8_t* bytes, std::size_t size) {
    // An empty range counts as all zero, so a block with no unused alias slots also reads "none".
    const bool zero = std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
    return zero ? "none" : HexText(bytes, size);
}

// Covers the alias slots from the first unused one to the end of the array. UsableAliasCount must
// not exceed MAX_BEACON_ALIASES here: a negative difference would become a huge size.
std::string UnusedAliasesText(const TQ5::CONFIG& config) {
    const int pairs = TQ5::UsableAliasCount(config);
    const auto* first = reinterpret_cast<const std::uint8_t*>(config.aliases + pairs);
    return BytesText(first, sizeof(TQ5::BEACON) * static_cast<std::size_t>(TQ5::MAX_BEACON_ALIASES - pairs));
}

// Shows the stored CRC, not the computed one: a stored 0x1234 that does not match the content
// reads "0x1234 (incorrect)".
std::string CrcText(const TQ5::CONFIG& config) {
    std::string text = tq5::Format("0x%04X", static_cast<unsigned>(config.crc_16));
    if (TQ5::ConfigCrc(config) != config.crc_16) text += " (incorrect)";
    return text;
}

std::string BadBlockText(const TQ5::CONFIG& block) {
    return tq5::Format("Version and/or CRC incorrect (version %u, CRC 0x%04X, the block's CRC is 0x%04X)",
                       static_cast<unsigned>(block.version), static_cast<unsigned>(block.crc_16),
                       static_cast<unsigned>(TQ5::ConfigCrc(block)));
}

// An entry's block as a file of it would send it, so that it compares as a
// file does; or why it cannot be.
std::optional<TQ5::CONFIG> FileConfigOf(const HistoryRecord& record, const std::string& name, std::string& why) {
    const std::optional<TQ5::CONFIG> block = RecordedConfig(record.block);
    if (!block) {
        why = name + " holds no configuration block (its " + record.operation + " " + record.outcome + ").";
        why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
        return std::nullopt;
    }
    // Both ways to fail meet below: FileTextOf returns false with error filled in, while
    // ParseConfigFile throws and the handler fills it in.
    std::string text, error;
    try {
        if (FileTextOf(*block, text, error)) return TQ5::ParseConfigFile(text, name);
    } catch (const TQ5::ConfigFileError& e) {
        error = e.what();
    }
    why = name + ": " + error;
    why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    return std::nullopt;
}

}  // namespace

std::string HexText(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    // Two digits for each byte keep the text unambiguous: 0x0A, 0xFF gives "0aff".
    for (std::size_t i = 0; i < size; ++i) text += tq5::Format("%02x", static_cast<unsigned>(bytes[i]));
    return text;
}
std::string HexText(const std::vector<std::uint8_t>& bytes) { return HexText(bytes.data(), bytes.size()); }

TQ5::CONFIG SealedConfig(TQ5::CONFIG config) {
    TQ5::SealConfig(config);
    TQ5::ConfigToHostOrder(config);
    return config;
}

// Only 0 and 1 have a word. Another value keeps its number, so 2 reads "2" and still differs from
// "true".
std::string DebugText(std::uint8_t debug) {
    if (debug <= 1) return debug ? "true" : "false";
    return std::to_string(debug);
}

std::string PairsText(const TQ5::CONFIG& config) {
    std::string text;
    for (int i = 0; i < TQ5::UsableAliasCount(config); ++i)
        text += tq5::Format("%smode %u ID %u", i ? ", " : "", unsigned{config.aliases[i].mode},
                            unsigned{config.aliases[i].id});
    if (text.empty()) text = "none";
    // The loop lists usable pairs only, so a stored count beyond the array is added here;
    // otherwise two blocks with different excess counts could read alike.
    if (config.num_beacon_aliases > TQ5::MAX_BEACON_ALIASES)
        text += " (count " + std::to_string(config.num_beacon_aliases) + ")";
    return text;
}

std::vector<std::pair<std::string, std::string>> BlockFields(const TQ5::CONFIG& config) {
    return {{"output", OutputText(config.can_beacon)},
            {"mode", AnyOr(config.beacon_output_mode)},
            {"id", AnyOr(config.beacon_output_id)},
            {"pairs", PairsText(config)},
            {"unused_aliases", UnusedAliasesText(config)},
            {"debug", DebugText(config.debug_enabled)},
            {"reserved", BytesText(config.reserved, sizeof config.reserved)},
            {"version", std::to_string(config.version)},
            {"crc", CrcText(config)}};
}

// The index pairing relies on BlockFields returning the same list for each block. The crc line is
// left out while the receiver's own CRC fits its content, and can appear only when it does not.
std::vector<Difference> Differences(const TQ5::CONFIG& receiver, const TQ5::CONFIG& file) {
    std::vector<Difference> differences;
    const auto held = BlockFields(receiver), sent = BlockFields(file);
    for (std::size_t i = 0; i < held.size(); ++i) {
        // A CRC that differs because the content does says nothing more.
        if (held[i].first == "crc" && TQ5::ConfigCrc(receiver) == receiver.crc_16) continue;
        if (held[i].second != sent[i].second) differences.push_back({held[i].first, held[i].second, sent[i].second});
    }
    // Different bytes can give equal texts: can_beacon 1 and 2 both read "can", and the CRC is
    // skipped if the receiver's is correct. The whole blocks are then shown, so an empty result
    // still means equal bytes.
    if (differences.empty() && std::memcmp(&receiver, &file, sizeof file) != 0)
        differences.push_back({"bytes", HexText(RecordBytes(receiver)), HexText(RecordBytes(file))});
    return differences;
}

// The label "file" selects the wording for an entry against a file. In each line, the difference's
// receiver value belongs to first and its file value to second, even when both sides are entries.
std::string SidesCompareText(const std::vector<Difference>& differences, const Side& first, const Side& second) {
    if (differences.empty()) {
        std::string text =
            first.name + (second.label == "file" ? " holds the configuration of " + second.name
                                                 : " and " + second.name + " hold the same configuration");
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
        return text + ".\n";
    }
    std::string text;
    for (const Difference& d : differences)
        text += d.field + ": " + first.label + " " + d.receiver + ", " + second.label + " " + d.file + "\n";
    return text;
}

bool FileTextOf(const TQ5::CONFIG& block, std::string& text, std::string& error) {
    // Validation works on a copy, so BadBlockText reports the block as it was passed in. On
    // failure text is left untouched and only error is set.
    TQ5::CONFIG config = block;
    if (!TQ5::ValidateConfig(config)) {
        error = BadBlockText(block);
        return false;
    }
    try {
        text = TQ5::StoredConfigFileText(config);
        return true;
    } catch (const TQ5::ConfigFileError& e) {
        error = e.what();
        return false;
    }
}

std::string EntriesCompareText(const HistoryRecord& first, const HistoryRecord& second) {
    const Side left{"history entry " + std::to_string(first.id), "entry " + std::to_string(first.id)};
    const Side right{"history entry " + std::to_string(second.id), "entry " + std::to_string(second.id)};
    std::string why;
    const std::optional<TQ5::CONFIG> a = FileConfigOf(first, left.name, why);
    // The first entry that cannot be compared ends the work; its reason becomes the whole answer.
    if (!a) return why + "\n";
    const std::optional<TQ5::CONFIG> b = FileConfigOf(second, right.name, why);
    if (!b) return why + "\n";
    return SidesCompareText(Differences(SealedConfig(*a), SealedConfig(*b)), left, right);
}

std::string BlockSummary(const std::vector<std::uint8_t>& bytes) {
    const std::optional<TQ5::CONFIG> config = RecordedConfig(bytes);
    if (!config) return bytes.empty() ? "no block" : std::to_string(bytes.size()) + " bytes";
    // A block that fails validation is still described, behind a prefix, from the unvalidated
    // config. ControlsSummary instead stops at such a block.
    TQ5::CONFIG checked = *config;
    std::string text = TQ5::ValidateConfig(checked) ? "" : "bad version or CRC: ";
    text += config->can_beacon ? "CAN" : "switched";
    text +=
        config->beacon_output_mode == TQ5::ANY ? ", any mode" : ", mode " + std::to_string(config->beacon_output_mode);
    text += config->beacon_output_id == TQ5::ANY ? ", any ID" : ", ID " + std::to_string(config->beacon_output_id);
    if (TQ5::UsableAliasCount(*config) > 0) text += ", pairs " + PairsText(*config);
    if (config->debug_enabled) text += ", debug " + DebugText(config->debug_enabled);
    return text;
}

std::string ControlsSummary(const std::vector<std::uint8_t>& block) {
    if (block.size() != sizeof(TQ5::CONFIG)) return block.empty() ? "" : "not a configuration block";
    TQ5::CONFIG config = RecordedConfig(block).value_or(TQ5::CONFIG{});
    if (!TQ5::ValidateConfig(config)) return "version or CRC incorrect";
    const ConfigView view = ViewOfConfig(config);
    std::string text = view.overCan ? "Over CAN" : "Switched output";
    // Pairs are tested before overCan, so a CAN block in the advanced view still gets its count:
    // "Over CAN, 2 pairs".
    if (view.advanced) {
        const std::size_t pairs = view.pairs.size();
        return text + ", " + std::to_string(pairs) + (pairs == 1 ? " pair" : " pairs");
    }
    if (view.overCan) return text;
    // Any mode ends the text here, so no ID is named even if the block holds one.
    if (view.modeItem == kAnyModeItem) return text + ", any mode";
    text += ", mode " + std::to_string(config.beacon_output_mode);
    return text + (view.anyId ? ", any ID" : ", ID " + std::to_string(config.beacon_output_id));
}

}  // namespace tq5
