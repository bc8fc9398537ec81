// printf-style formatting into a std::string as long as the text needs: a
// line is never cut. The one formatter of the system; layers that may not see
// the class-library layer use it directly.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace tq5 {

[[gnu::format(printf, 1, 2)]] std::string Format(const char* format, ...);
// An encoding error (a %ls the locale cannot write) gives the empty text.
[[gnu::format(printf, 1, 0)]] std::string FormatV(const char* format, va_list arguments);

// A text a user gave, as a message shows it: control characters written as
// escapes (\n, \t, \x00), and one longer than limit characters cut there
// with its length named ("abc... (900000 characters)"). No quotes added.
std::string Shown(const std::string& text, std::size_t limit = 80);

}  // namespace tq5
