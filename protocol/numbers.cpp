/*
 * Converts a whole text to an unsigned 64-bit value: ReadNumber picks the radix and does the
 * parsing, and ParseNumber adds the range check and turns both kinds of failure into an exception.
 */
#include "protocol/numbers.h"

#include <charconv>
#include <stdexcept>
#include <string>

namespace tq5 {

std::optional<std::uint64_t> ReadNumber(std::string_view text) {
    int radix = 10;
    // A bare "0x" is too short for this branch, so it is read as decimal and refused at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        radix = 16;
        text.remove_prefix(2);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
    // The end check refuses trailing characters, as in "12a".
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::uint64_t ParseNumber(std::string_view text, std::uint64_t minimum, std::uint64_t maximum, std::string_view what) {
    const std::optional<std::uint64_t> value = ReadNumber(text);
    if (!value) throw std::invalid_argument("bad number '" + std::string(text) + "' in " + std::string(what));
    if (*value < minimum || *value > maximum)
        throw std::invalid_argument(std::string(what) + ": " + std::string(text) + " is not in " +
                                    std::to_string(minimum) + " to " + std::to_string(maximum));
    return *value;
}

}  // namespace tq5
