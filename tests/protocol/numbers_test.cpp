/*
 * Runs the number readers of tq5 over tables of texts. ReadNumber returns an optional, so a
 * refused text compares equal to std::nullopt, while ParseNumber adds an inclusive range and
 * throws std::invalid_argument, whose message is compared whole.
 */
#include "protocol/numbers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(Numbers, DecimalOrHexOnly) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // 18446744073709551615 is 2^64 - 1, the largest value that fits. One more, in decimal or as a
    // 1 with sixteen hex zeros, must give no value instead of wrapping to 0.
    const Case cases[] = {
        {"0", 0},
        {"010", 10},  // a leading zero is not octal
        {"0x10", 16},
        {"0X4e4", 0x4E4},
        {"18446744073709551615", 18446744073709551615u},
        {"0xFFFFFFFFFFFFFFFF", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"0x10000000000000000", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"-1", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"12abc", std::nullopt},
        {"0b1", std::nullopt},
        {"0x-1", std::nullopt},
        {"1e3", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tq5::ReadNumber(c.text), c.value);
    }
}

TEST(Numbers, ParseKeepsToTheRangeAndNamesWhatWasBad) {
    EXPECT_EQ(tq5::ParseNumber("1", 1, 3, "x"), 1u);
    EXPECT_EQ(tq5::ParseNumber("0x3", 1, 3, "x"), 3u);
    struct Case {
        const char* text;
        const char* message;
    };
    // Twenty nines exceed 64 bits, so that row is a bad number and not a value out of range.
    const Case cases[] = {
        {"0", "the page: 0 is not in 1 to 3"},
        {"4", "the page: 4 is not in 1 to 3"},
        {"99999999999999999999", "bad number '99999999999999999999' in the page"},
        {"three", "bad number 'three' in the page"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            tq5::ParseNumber(c.text, 1, 3, "the page");
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

}  // namespace
