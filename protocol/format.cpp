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

}  // namespace tq5
