// Option texts of the form "key=value,flag,key=value": one argument carries a
// whole simulated receiver and bus (--can=sim:..., tq5sim --options=...).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct OptionItem {
    std::string_view text;  // the whole item, for messages
    std::string_view key;
    std::string_view value;  // empty without '='
    bool hasValue = false;
};

// Items trimmed of blanks; empty items are dropped. Views point into text.
std::vector<OptionItem> SplitOptionText(std::string_view text);

// tq5::ParseNumber, its errors naming the item.
std::uint64_t ParseOptionNumber(std::string_view text, std::uint64_t minimum, std::uint64_t maximum,
                                std::string_view item);

}  // namespace sim
