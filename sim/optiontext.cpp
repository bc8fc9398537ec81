/*
 * Cuts an option text at its commas and each item at its first equals sign, giving views into the
 * caller's text, which must therefore outlive them.
 */
#include "sim/optiontext.h"

#include <string>

#include "protocol/numbers.h"

namespace sim {

namespace {

std::string_view Trim(std::string_view text) {
    // A text of blanks only has no first character to keep and becomes empty.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::vector<OptionItem> SplitOptionText(std::string_view text) {
    std::vector<OptionItem> items;
    while (!text.empty()) {
        const auto comma = text.find(',');
        OptionItem item;
        item.text = Trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        // Lets doubled or trailing commas pass: "a,,b," gives two items.
        if (item.text.empty()) continue;
        // Only the first sign splits, so "info=a=b" has the value "a=b".
        const auto equals = item.text.find('=');
        item.key = Trim(item.text.substr(0, equals));
        item.hasValue = equals != std::string_view::npos;
        if (item.hasValue) item.value = Trim(item.text.substr(equals + 1));
        items.push_back(item);
    }
    return items;
}

std::uint64_t ParseOptionNumber(std::string_view text, std::uint64_t minimum, std::uint64_t maximum,
                                std::string_view item) {
    return tq5::ParseNumber(text, minimum, maximum, "option '" + std::string(item) + "'");
}

}  // namespace sim
