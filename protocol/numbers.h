// Numbers as the command lines and option texts take them: decimal or
// 0x-hexadecimal, no sign, no blanks. A leading 0 is still decimal ("010" is
// ten): a user typing a padded page number means that number.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tq5 {

// The value; nothing for any other text or one beyond 64 bits.
std::optional<std::uint64_t> ReadNumber(std::string_view text);

// The value within [minimum, maximum]; otherwise std::invalid_argument,
// "bad number 'TEXT' in WHAT" or "WHAT: TEXT is not in MINIMUM to MAXIMUM".
std::uint64_t ParseNumber(std::string_view text, std::uint64_t minimum, std::uint64_t maximum, std::string_view what);

}  // namespace tq5
