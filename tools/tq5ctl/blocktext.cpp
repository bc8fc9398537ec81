#include "tools/tq5ctl/blocktext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/configfile.h"
#include "protocol/format.h"
#include "protocol/tq5protocol.h"

namespace tq5ctl {

namespace {

std::string AnyOr(std::uint8_t value) { return value == TQ5::ANY ? "any" : std::to_string(value); }
// Any byte but 0 is CAN, as the window reads it.
std::string OutputText(std::uint8_t canBeacon) { return canBeacon ? "can" : "switched"; }

// Bytes the file writes only when not 0: "none" for all 0.
std::string BytesText(const std::uint8_t* bytes, std::size_t size) {
    const bool zero = std::all_of(bytes, bytes + size, [](std::uint8_t b) { return b == 0; });
    return zero ? "none" : HexText(bytes, size);
}

std::string UnusedAliasesText(const TQ5::CONFIG& config) {
    const int pairs = TQ5::UsableAliasCount(config);
    const auto* first = reinterpret_cast<const std::uint8_t*>(config.aliases + pairs);
    return BytesText(first, sizeof(TQ5::BEACON) * static_cast<std::size_t>(TQ5::MAX_BEACON_ALIASES - pairs));
}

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

}  // namespace

std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string HexText(const std::uint8_t* bytes, std::size_t size) {
    std::string text;
    for (std::size_t i = 0; i < size; ++i) text += tq5::Format("%02x", static_cast<unsigned>(bytes[i]));
    return text;
}
std::string HexText(const std::vector<std::uint8_t>& bytes) { return HexText(bytes.data(), bytes.size()); }

std::string Printable(const std::string& text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c < 0x20 || c == 0x7F || c1) {
            shown += '?';
            if (c1) ++i;
        } else {
            shown += text[i];
        }
    }
    return shown;
}

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string ShortReason(const std::string& text) {
    constexpr std::size_t kLongest = 160;
    std::string line = OneLine(text);
    if (line.size() <= kLongest) return line;
    // Cut at a blank, else before a character's first byte, never inside one.
    std::size_t cut = line.rfind(' ', kLongest - 1);
    if (cut == std::string::npos || cut < kLongest / 2) {
        cut = kLongest - 1;
        while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
    }
    line.resize(cut);
    while (!line.empty() && (line.back() == ' ' || line.back() == ',' || line.back() == ';')) line.pop_back();
    return line + "\u2026";
}

TQ5::CONFIG SealedConfig(TQ5::CONFIG config) {
    TQ5::SealConfig(config);
    TQ5::ConfigToHostOrder(config);
    return config;
}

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
    if (config.num_beacon_aliases > TQ5::MAX_BEACON_ALIASES)
        text += " (count " + std::to_string(config.num_beacon_aliases) + ")";
    return text;
}

std::vector<Difference> Differences(const TQ5::CONFIG& receiver, const TQ5::CONFIG& file) {
    std::vector<Difference> differences;
    const auto compare = [&](const char* field, const std::string& held, const std::string& sent) {
        if (held != sent) differences.push_back({field, held, sent});
    };
    compare("output", OutputText(receiver.can_beacon), OutputText(file.can_beacon));
    compare("mode", AnyOr(receiver.beacon_output_mode), AnyOr(file.beacon_output_mode));
    compare("id", AnyOr(receiver.beacon_output_id), AnyOr(file.beacon_output_id));
    compare("pairs", PairsText(receiver), PairsText(file));
    compare("unused_aliases", UnusedAliasesText(receiver), UnusedAliasesText(file));
    compare("debug", DebugText(receiver.debug_enabled), DebugText(file.debug_enabled));
    compare("reserved", BytesText(receiver.reserved, sizeof receiver.reserved),
            BytesText(file.reserved, sizeof file.reserved));
    compare("version", std::to_string(receiver.version), std::to_string(file.version));
    // A CRC that differs because the content does says nothing more.
    if (TQ5::ConfigCrc(receiver) != receiver.crc_16) compare("crc", CrcText(receiver), CrcText(file));
    if (differences.empty() && std::memcmp(&receiver, &file, sizeof file) != 0) {
        const std::vector<std::uint8_t> held = BlockBytes(receiver), sent = BlockBytes(file);
        compare("bytes", HexText(held), HexText(sent));
    }
    return differences;
}

std::string Summary(const std::vector<std::uint8_t>& bytes) {
    const std::optional<TQ5::CONFIG> config = RecordedConfig(bytes);
    if (!config) return bytes.empty() ? "no block" : std::to_string(bytes.size()) + " bytes";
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

std::string ReceiverText(std::uint32_t base, std::uint16_t firmware, const std::string& info) {
    std::string text = "receiver at base " + Hex(base) + " (firmware " + std::to_string(firmware);
    if (!info.empty()) text += ", " + Printable(info);
    return text + ")";
}

bool FileTextOf(const TQ5::CONFIG& block, std::string& text, std::string& error) {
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

}  // namespace tq5ctl
