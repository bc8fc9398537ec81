// The frame trace: every frame the program puts on or takes off the bus, one
// line each in the candump log format that can-utils and python-can read:
//   (1702650000.123456) can0 4E6#200A0000003BF49E
#pragma once

#include <cstdint>
#include <string>

#include "platform/candriver/bus.h"

namespace candriver {

// The interface name a trace line carries for a bus text: the interface's
// last path element ("can0" for virtualcan:tcp://127.0.0.1:35468/can0),
// "sim" for the built-in bus; letters, digits, '_', '-', '.' only.
std::string TraceInterfaceName(const std::string& bus);

// One line of the trace for a frame seen at the given wall-clock time.
std::string TraceLine(std::int64_t microsecondsSinceEpoch, const std::string& interface, const Frame& frame);

// Starts the program's trace into path (truncated), with the interface name
// of bus; throws std::invalid_argument when the file cannot be opened.
// An empty path stops it.
void StartTrace(const std::string& path, const std::string& bus);
void StopTrace();

// Writes the frame's line when a trace runs; flushed at once.
void TraceFrame(const Frame& frame);

}  // namespace candriver
