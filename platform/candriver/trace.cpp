/*
 * Writes CAN frames as candump log lines to a single trace for the whole process. StartTrace opens
 * the target and keeps it with the interface name; TraceFrame stamps a frame with the wall clock,
 * has TraceLine build the text and writes it, or returns at once while no trace runs. One mutex
 * guards the file, its ownership and the name, as frames may come from several threads.
 */
#include "platform/candriver/trace.h"
#include "protocol/systemerror.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

namespace candriver {

namespace {

// candump's interface names fit in 15 characters.
constexpr std::size_t kMaxInterfaceName = 15;
// How candump marks an error frame's id.
constexpr std::uint32_t kErrorFlag = 0x20000000;

struct Trace {
    std::mutex mutex;
    std::FILE* file = nullptr;
    bool ownsFile = false;  // not standard output
    std::string interface;
};

Trace& TheTrace() {
    static auto* trace = new Trace;  // frames may still arrive while statics go
    return *trace;
}

// Fills the digits from the right, four bits at a time; bits beyond the given digits are dropped.
// Hex(0x4E6, 3) gives "4E6", Hex(0x1A, 1) gives "A".
std::string Hex(std::uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

std::string FrameText(const Frame& frame) {
    std::string text;
    // Tested before extended, so an error frame has eight digits and the flag whichever format it
    // came in.
    if (frame.error) {
        text = Hex((frame.id & kLargestExtendedId) | kErrorFlag, 8);
    } else if (frame.extended) {
        text = Hex(frame.id & kLargestExtendedId, 8);
    } else {
        text = Hex(frame.id & kLargestStandardId, 3);
    }
    text += '#';
    if (frame.remote) {
        text += 'R';
        // A length of 8 gives "R8", 0 gives a bare "R". A remote frame carries no data, so it
        // returns before the payload.
        if (frame.length > 0 && frame.length <= 8) text += Hex(frame.length, 1);
        return text;
    }
    if (frame.fd) text += "#0";  // no bit-rate switch, no error state
    for (std::uint8_t i = 0; i < frame.length && i < frame.data.size(); ++i) text += Hex(frame.data[i], 2);
    return text;
}

}  // namespace

std::string TraceInterfaceName(const std::string& bus) {
    if (bus == "sim" || bus.starts_with("sim:")) return "sim";
    // Without a colon, find gives npos and adding 1 wraps to 0, which keeps the whole text.
    std::string name = bus.substr(bus.find(':') + 1);
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name = name.substr(slash + 1);
    std::string clean;
    for (const char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.') clean += c;
    clean = clean.substr(0, kMaxInterfaceName);
    return clean.empty() ? "can0" : clean;
}

std::string TraceLine(std::int64_t microsecondsSinceEpoch, const std::string& interface, const Frame& frame,
                      Direction direction) {
    char stamp[48];
    // The padding keeps the fraction's leading zeros: a remainder of 42 microseconds prints as
    // .000042.
    std::snprintf(stamp, sizeof stamp, "(%lld.%06lld) ", static_cast<long long>(microsecondsSinceEpoch / 1000000),
                  static_cast<long long>(microsecondsSinceEpoch % 1000000));
    return stamp + interface + " " + FrameText(frame) + (direction == Direction::Sent ? " T" : " R");
}

void StartTrace(const std::string& path, const std::string& bus) {
    // Comes before the lock, which StopTrace takes itself. If the open below fails, no trace is
    // running.
    StopTrace();
    if (path.empty()) return;
    // "-" is standard error: standard output carries the command's result
    // (tq5ctl --json), which a trace in between would make unreadable.
    const bool toStderr = path == "-";
    // A trace a user keeps is never cut short: lines go on at its end.
    std::FILE* file = toStderr ? stderr : std::fopen(path.c_str(), "a");
    if (!file)
        throw std::invalid_argument("cannot write the trace file '" + path + "': " + tq5::SystemErrorText(errno));
    Trace& trace = TheTrace();
    std::lock_guard lock(trace.mutex);
    trace.file = file;
    trace.ownsFile = !toStderr;
    trace.interface = TraceInterfaceName(bus);
}

void StopTrace() {
    Trace& trace = TheTrace();
    std::lock_guard lock(trace.mutex);
    // Standard error is not ours to close. Clearing file afterwards makes a second StopTrace
    // harmless.
    if (trace.file && trace.ownsFile) std::fclose(trace.file);
    trace.file = nullptr;
}

void TraceFrame(const Frame& frame, Direction direction) {
    Trace& trace = TheTrace();
    // Held through the write, so lines of two threads cannot mix and StopTrace cannot close the
    // file halfway.
    std::lock_guard lock(trace.mutex);
    if (!trace.file) return;
    const auto now =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch());
    const std::string line = TraceLine(now.count(), trace.interface, frame, direction) + "\n";
    std::fputs(line.c_str(), trace.file);
    std::fflush(trace.file);
}

}  // namespace candriver
