/*
 * Provides small helpers for converting numbers, formatting text, reading the command line and
 * taking file paths apart. The conversion and path functions keep no state. ParamCount and
 * ParamStr share one list, loaded from /proc on the first call to either and kept behind a mutex.
 */
#include "platform/vcl/sysutils.h"

#include "protocol/format.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <vector>

namespace vcl {

int StrToInt(const std::string& text) {
    const auto fail = [&]() -> int { throw EConvertError("'" + text + "' is not a valid integer value"); };
    std::size_t i = 0, end = text.size();
    while (i < end && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    while (end > i && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    bool negative = false;
    // The sign comes before any base prefix, so "-$10" gives -16.
    if (i < end && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int base = 10;
    if (i < end && text[i] == '$') {
        base = 16;
        ++i;
    } else if (end - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Catches empty or blank text, a lone sign and a bare "$". A bare "0x" is too short for the
    // prefix test above and fails later at its 'x'.
    if (i == end) return fail();
    long long value = 0;
    for (; i < end; ++i) {
        const int c = std::tolower(static_cast<unsigned char>(text[i]));
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return fail();
        value = value * base + digit;
        // Testing after each digit keeps value small enough that the next multiplication cannot
        // overflow long long, however long the text is.
        if (value > static_cast<long long>(UINT_MAX)) return fail();
    }
    if (negative) value = -value;
    // Checked after the sign is applied, so "-2147483648" passes and "2147483648" fails.
    // Hexadecimal skips this: "$FFFFFFFF" becomes -1.
    if (base == 10 && (value > INT_MAX || value < INT_MIN)) return fail();
    return static_cast<int>(value);  // hexadecimal may fill all 32 bits
}

std::string FormatV(const char* format, va_list args) { return tq5::FormatV(format, args); }

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string result = FormatV(format, args);
    va_end(args);
    return result;
}

}  // namespace vcl

#include <fstream>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace vcl {

std::string IntToStr(long long value) { return std::to_string(value); }

namespace {

struct Params {
    std::mutex mutex;
    bool loaded = false;
    std::vector<std::string> args;  // [0] is the program
};

Params& TheParams() {
    static Params params;
    return params;
}

std::string ProgramPath() {
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure gives an empty path.
    return n > 0 ? std::string(buffer.data(), static_cast<std::size_t>(n)) : std::string();
}

// The caller must hold p.mutex. The loaded flag is set before reading, so a failed read is not
// tried again.
void LoadParams(Params& p) {
    if (p.loaded) return;
    p.loaded = true;
    p.args.clear();
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    // Arguments in cmdline end with a zero byte, so splitting there keeps spaces and empty
    // arguments intact.
    std::string arg;
    while (std::getline(in, arg, '\0')) p.args.push_back(arg);
    // Guarantees an entry 0, so ParamCount gives 0 and not -1 when nothing could be read.
    if (p.args.empty()) p.args.emplace_back();
    p.args[0] = ProgramPath();
}

}  // namespace

int ParamCount() {
    Params& p = TheParams();
    std::lock_guard lock(p.mutex);
    LoadParams(p);
    return static_cast<int>(p.args.size()) - 1;
}

std::string ParamStr(int index) {
    Params& p = TheParams();
    std::lock_guard lock(p.mutex);
    LoadParams(p);
    // An index out of range gives an empty string, just as an empty argument does.
    if (index < 0 || static_cast<std::size_t>(index) >= p.args.size()) return {};
    return p.args[static_cast<std::size_t>(index)];
}

std::string ExtractFilePath(const std::string& fileName) {
    const auto slash = fileName.find_last_of('/');
    // The slash stays with the path: "/a/b.txt" splits into "/a/" here and "b.txt" in
    // ExtractFileName, and joining them restores the name.
    return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

std::string ExtractFileName(const std::string& fileName) {
    const auto slash = fileName.find_last_of('/');
    return slash == std::string::npos ? fileName : fileName.substr(slash + 1);
}

bool FileExists(const std::string& fileName) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file counts; a directory or a failed
    // call gives false.
    return ::stat(fileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace vcl
