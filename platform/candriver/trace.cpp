#include "platform/candriver/trace.h"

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
constexpr std::uint32_t kLargestStandardId = 0x7FF;

struct Trace {
    std::mutex mutex;
    std::FILE* file = nullptr;
    std::string interface;
};

Trace& TheTrace() {
    static auto* trace = new Trace;  // frames may still arrive while statics go
    return *trace;
}

}  // namespace

std::string TraceInterfaceName(const std::string& bus) {
    if (bus == "sim" || bus.starts_with("sim:")) return "sim";
    std::string name = bus.substr(bus.find(':') + 1);
    if (const auto slash = name.find_last_of('/'); slash != std::string::npos) name = name.substr(slash + 1);
    std::string clean;
    for (const char c : name)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.') clean += c;
    clean = clean.substr(0, kMaxInterfaceName);
    return clean.empty() ? "can0" : clean;
}

std::string TraceLine(std::int64_t microsecondsSinceEpoch, const std::string& interface, const Frame& frame) {
    char line[96];
    int used = std::snprintf(line, sizeof line, "(%lld.%06lld) %s ",
                             static_cast<long long>(microsecondsSinceEpoch / 1000000),
                             static_cast<long long>(microsecondsSinceEpoch % 1000000), interface.c_str());
    const bool standard = frame.id <= kLargestStandardId;
    used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), standard ? "%03X#" : "%08X#",
                          static_cast<unsigned>(frame.id));
    for (std::uint8_t i = 0; i < frame.length && i < 8; ++i)
        used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), "%02X", frame.data[i]);
    return std::string(line, static_cast<std::size_t>(used));
}

void StartTrace(const std::string& path, const std::string& bus) {
    StopTrace();
    if (path.empty()) return;
    std::FILE* file = std::fopen(path.c_str(), "a");  // a log the user keeps goes on, never cut short
    if (!file) throw std::invalid_argument("cannot write the trace file '" + path + "': " + std::strerror(errno));
    Trace& trace = TheTrace();
    std::lock_guard lock(trace.mutex);
    trace.file = file;
    trace.interface = TraceInterfaceName(bus);
}

void StopTrace() {
    Trace& trace = TheTrace();
    std::lock_guard lock(trace.mutex);
    if (trace.file) std::fclose(trace.file);
    trace.file = nullptr;
}

void TraceFrame(const Frame& frame) {
    Trace& trace = TheTrace();
    std::lock_guard lock(trace.mutex);
    if (!trace.file) return;
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const std::string line = TraceLine(now.count(), trace.interface, frame) + "\n";
    std::fputs(line.c_str(), trace.file);
    std::fflush(trace.file);
}

}  // namespace candriver
