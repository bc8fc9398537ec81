// Core of the class-library layer: exceptions and conversions that need no
// windowing, so that link/ and sim/ can use them.
#pragma once

#include <cstdarg>
#include <exception>
#include <string>

namespace vcl {

class Exception : public std::exception {
public:
    explicit Exception(std::string message, int helpContext = 0)
        : message_(std::move(message)), helpContext_(helpContext) {}

    const std::string& Message() const { return message_; }
    void SetMessage(std::string message) { message_ = std::move(message); }
    int HelpContext() const { return helpContext_; }
    void SetHelpContext(int context) { helpContext_ = context; }

    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
    int helpContext_;
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Decimal (optionally signed) or '$'/"0x" hexadecimal, surrounding blanks
// allowed; anything else throws EConvertError "'text' is not a valid integer value".
int StrToInt(const std::string& text);

// printf-style formatting into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

std::string IntToStr(long long value);

// The process's arguments as the start-up code split them: ParamStr(0) is
// the program's file (full path), 1..ParamCount() the arguments.
int ParamCount();
std::string ParamStr(int index);

// "dir/name.ext" -> "dir/" and "name.ext".
std::string ExtractFilePath(const std::string& fileName);
std::string ExtractFileName(const std::string& fileName);
bool FileExists(const std::string& fileName);

}  // namespace vcl
