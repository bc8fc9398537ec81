#include "protocol/format.h"

#include <cstdio>

namespace tq5 {

std::string FormatV(const char* format, va_list arguments) {
    // The first pass only counts; the arguments are read twice, so it gets a copy.
    va_list counting;
    va_copy(counting, arguments);
    const int length = std::vsnprintf(nullptr, 0, format, counting);
    va_end(counting);
    if (length <= 0) return {};
    std::string text(static_cast<std::size_t>(length), '\0');
    // The string's own terminator takes vsnprintf's '\0'.
    std::vsnprintf(text.data(), text.size() + 1, format, arguments);
    return text;
}

std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatV(format, arguments);
    va_end(arguments);
    return text;
}

std::string Shown(const std::string& text, std::size_t limit) {
    std::string shown;
    std::size_t characters = 0;  // UTF-8 lead bytes
    for (const unsigned char c : text) characters += (c & 0xC0) != 0x80;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c & 0xC0) != 0x80 && kept++ == limit) break;  // never in the middle of a character
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            shown += Format("\\x%02x", c);
        } else {
            shown += static_cast<char>(c);
        }
    }
    if (characters > limit) shown += "... (" + std::to_string(characters) + " characters)";
    return shown;
}

}  // namespace tq5
