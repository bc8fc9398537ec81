#include "protocol/format.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

namespace {

// Through the va_list entry, as a caller's own variadic function reaches it.
[[gnu::format(printf, 1, 2)]] std::string FormatThroughList(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = tq5::FormatV(format, arguments);
    va_end(arguments);
    return text;
}

TEST(Format, WritesWhatPrintfWrites) {
    struct Case {
        std::string made;
        std::string expected;
    };
    const Case cases[] = {
        {tq5::Format("version:\t%u", 105u), "version:\t105"},
        {tq5::Format("crc_16:\t0x%.4X", 0x7ED3u), "crc_16:\t0x7ED3"},
        {tq5::Format("%.2X%.2X", 0x0Au, 0xFFu), "0AFF"},
        {tq5::Format("%d %ld %lld", -1, 2L, -3LL), "-1 2 -3"},
        {tq5::Format("%5.2f|%-4s|%4s", 3.14159, "ab", "cd"), " 3.14|ab  |  cd"},
        {tq5::Format("100%%"), "100%"},
        {tq5::Format("%s", ""), ""},
        {tq5::Format("%s", "text with\nline break"), "text with\nline break"},
        {tq5::Format("a%cb", 0), std::string("a\0b", 3)},  // the NUL stays in the text
        {tq5::Format("%#x %o", 255u, 8u), "0xff 10"},
        {FormatThroughList("%s at 0x%X", "Lnk470", 0x4E4u), "Lnk470 at 0x4E4"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.made, c.expected);
}

// A line is never cut, at whatever length: around the 128 bytes a fixed
// buffer would hold, and far beyond.
TEST(Format, LongLinesAreWhole) {
    for (const std::size_t length : {126u, 127u, 128u, 129u, 255u, 256u, 257u, 5000u, 100000u}) {
        SCOPED_TRACE(length);
        std::string body;
        for (std::size_t i = 0; i < length; ++i) body += static_cast<char>('a' + i % 26);
        const std::string line = tq5::Format("[%s] %d", body.c_str(), 42);
        EXPECT_EQ(line.size(), length + 5);
        EXPECT_EQ(line, "[" + body + "] 42");
        EXPECT_EQ(FormatThroughList("%s|%s", body.c_str(), body.c_str()), body + "|" + body);
    }
}

}  // namespace

namespace {

// What a message shows of a text a user gave.
TEST(Shown, EscapesControlCharactersAndCutsALongTextNamingItsLength) {
    const struct {
        std::string text;
        std::size_t limit;
        std::string shown;
    } cases[] = {
        {"can", 80, "can"},
        {std::string("ca\0n", 4), 80, "ca\\x00n"},
        {"a\nb\tc\rd\x7f", 80, "a\\nb\\tc\\rd\\x7f"},
        {std::string(100, 'x'), 10, "xxxxxxxxxx... (100 characters)"},
        {"\xc2\xb0\xc2\xb0\xc2\xb0", 2, "\xc2\xb0\xc2\xb0... (3 characters)"},  // never in the middle of a character
        {std::string(80, 'y'), 80, std::string(80, 'y')},
    };
    for (const auto& c : cases) EXPECT_EQ(tq5::Shown(c.text, c.limit), c.shown) << c.shown;
}

}  // namespace
