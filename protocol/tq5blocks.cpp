#include "protocol/tq5blocks.h"

#include "protocol/crc16.h"
#include "protocol/format.h"

#include <algorithm>
#include <bit>

namespace TQ5 {

namespace {

constexpr CONFIG MakeDefaultConfig() {
    CONFIG config{};
    config.version = CONFIG_VERSION;
    // Stays 0 in the default block; SealConfig computes the real value.
    config.crc_16 = 0;
    config.beacon_output_mode = 0xFF;
    config.beacon_output_id = 0xFF;
    config.num_beacon_aliases = 0;
    config.can_beacon = 1;
    config.debug_enabled = 0;
    return config;
}

std::uint16_t SwapBytes(std::uint16_t value) { return static_cast<std::uint16_t>((value >> 8) | (value << 8)); }

// Host order to big-endian and back are the same swap on a little-endian host.
std::uint16_t BigEndianSwap(std::uint16_t value) {
    if constexpr (std::endian::native == std::endian::little) return SwapBytes(value);
    return value;
}

}  // namespace

const CONFIG DefaultConfig = MakeDefaultConfig();

// The only 16-bit fields lie in the four skipped bytes, so the result is the same whether the
// block is in host or receiver order.
std::uint16_t ConfigCrc(const CONFIG& config) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&config);
    return tq5::Crc16(bytes + 4, sizeof(CONFIG) - 4);
}

void ConfigToHostOrder(CONFIG& config) {
    config.version = BigEndianSwap(config.version);
    config.crc_16 = BigEndianSwap(config.crc_16);
}

void ConfigToReceiverOrder(CONFIG& config) { ConfigToHostOrder(config); }

bool ValidateConfig(CONFIG& config) {
    // The integer division accepts versions 100 to 109. Version 105 left unswapped on a
    // little-endian host would read as 26880 and fail here.
    if (config.version / 10 == 10 && ConfigCrc(config) == config.crc_16) return true;
    config = DefaultConfig;
    return false;
}

void SealConfig(CONFIG& config) {
    config.version = CONFIG_VERSION;
    // Must come before the swap, since crc_16 is stored as a host number and then turned together
    // with version.
    config.crc_16 = ConfigCrc(config);
    ConfigToReceiverOrder(config);
}

void SealCalData(CAL_DATA& data) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&data);
    const std::uint16_t crc = tq5::Crc16(bytes + 4, sizeof(CAL_DATA) - 4);
    // Written byte by byte, so no swap is needed on any host: 105 becomes 0x00, 0x69.
    data.version[0] = static_cast<std::uint8_t>(CAL_DATA_VERSION >> 8);
    data.version[1] = static_cast<std::uint8_t>(CAL_DATA_VERSION & 0xFF);
    data.crc_16[0] = static_cast<std::uint8_t>(crc >> 8);
    data.crc_16[1] = static_cast<std::uint8_t>(crc & 0xFF);
}

// The count is a byte from the receiver and can be as high as 255; the cap keeps loops inside
// aliases.
int UsableAliasCount(const CONFIG& config) { return std::min<int>(config.num_beacon_aliases, MAX_BEACON_ALIASES); }

bool SameConfig(const CONFIG& a, const CONFIG& b) {
    if (a.beacon_output_mode != b.beacon_output_mode || a.beacon_output_id != b.beacon_output_id ||
        a.num_beacon_aliases != b.num_beacon_aliases)
        return false;
    // The counts are equal by now, so the limit taken from a holds for b too. Pairs beyond the
    // count are not compared.
    for (int i = 0; i < UsableAliasCount(a); ++i)
        if (a.aliases[i].mode != b.aliases[i].mode || a.aliases[i].id != b.aliases[i].id) return false;
    // Any non-zero value means on, so 1 and 0xFF compare as equal.
    return (a.can_beacon == 0) == (b.can_beacon == 0);
}

std::vector<std::string> AlignColumns(const std::vector<std::vector<std::string>>& rows, std::size_t gap) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows)
        for (std::size_t column = 0; column + 1 < row.size(); ++column) {
            if (widths.size() <= column) widths.resize(column + 1);
            widths[column] = std::max(widths[column], row[column].size());
        }
    std::vector<std::string> lines;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t column = 0; column < row.size(); ++column) {
            line += row[column];
            if (column + 1 < row.size()) line.append(widths[column] + gap - row[column].size(), ' ');
        }
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> DumpConfigLines(const CONFIG& config, const std::uint8_t* raw) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"version:", tq5::Format("%u", unsigned{config.version})});
    rows.push_back({"crc_16:", tq5::Format("0x%.4X", unsigned{config.crc_16})});
    rows.push_back({"beacon output mode:", tq5::Format("%u", unsigned{config.beacon_output_mode})});
    rows.push_back({"beacon output id:", tq5::Format("%u", unsigned{config.beacon_output_id})});
    rows.push_back({"num beacon aliases:", tq5::Format("%u", unsigned{config.num_beacon_aliases})});
    for (int i = 0; i < UsableAliasCount(config); ++i) {
        rows.push_back({tq5::Format("  alias[%d] mode:", i), tq5::Format("%u", unsigned{config.aliases[i].mode})});
        rows.push_back({tq5::Format("  alias[%d] id:", i), tq5::Format("%u", unsigned{config.aliases[i].id})});
    }
    rows.push_back({"CAN beacon:", tq5::Format("0x%.2X", unsigned{config.can_beacon})});
    rows.push_back({"debug enabled:", tq5::Format("0x%.2X", unsigned{config.debug_enabled})});
    std::vector<std::string> lines = AlignColumns(rows, 1);
    if (raw) {
        lines.emplace_back();
        lines.emplace_back("Data:");
        for (std::size_t start = 0; start < sizeof(CONFIG); start += 8) {
            std::string line;
            for (std::size_t i = start; i < std::min(start + 8, sizeof(CONFIG)); ++i)
                line += tq5::Format("%.2X", unsigned{raw[i]});
            lines.push_back(line);
        }
    }
    return lines;
}

}  // namespace TQ5
