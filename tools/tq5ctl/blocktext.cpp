/*
 * Puts configuration blocks and receiver details into the words that tq5ctl prints. DecodeBlock
 * sorts the named fields of a recorded block into a struct, and ReceiverText builds on Hex and
 * Printable, so text sent by a receiver loses its control characters before it joins a line.
 */
#include "tools/tq5ctl/blocktext.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "link/configfile.h"
#include "protocol/format.h"
#include "protocol/tq5protocol.h"

namespace tq5ctl {

std::string Hex(std::uint32_t value) {
    // The longest result, 0xFFFFFFFF, needs 11 characters with its final zero.
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string Printable(const std::string& text) {
    std::string shown;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // In UTF-8 a C1 control is 0xC2 followed by 0x80 to 0x9F. Both bytes become a single '?',
        // while a letter such as 0xC3 0xA9 passes unchanged.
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

std::optional<DecodedBlock> DecodeBlock(const std::vector<std::uint8_t>& bytes) {
    const std::optional<TQ5::CONFIG> config = RecordedConfig(bytes);
    if (!config) return std::nullopt;
    DecodedBlock decoded;
    decoded.config = *config;
    // Fields are matched by name: an unknown one is ignored, and one that is absent leaves its
    // string empty.
    for (const auto& [field, value] : tq5::BlockFields(*config)) {
        if (field == "output") decoded.output = value;
        if (field == "mode") decoded.mode = value;
        if (field == "id") decoded.id = value;
        if (field == "pairs") decoded.pairs = value;
        if (field == "debug") decoded.debug = value;
    }
    return decoded;
}

std::string ReceiverText(std::uint32_t base, std::uint16_t firmware, const std::string& info) {
    std::string text = "receiver at base " + Hex(base) + " (firmware " + std::to_string(firmware);
    if (!info.empty()) text += ", " + Printable(info);
    return text + ")";
}

}  // namespace tq5ctl
