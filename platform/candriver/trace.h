// The frame trace: every frame the program puts on or takes off the bus, one
// line each in the candump log format that can-utils and python-can read,
// marked T (sent) or R (received):
//   (1702650000.123456) can0 4E6#200A0000003BF49E T
//   (1702650000.124001) can0 18FEF100#FFFFFFFFFFFFFFFF R
//   (1702650000.124310) can0 4E7#R R
#pragma once

#include <cstdint>
#include <string>

#include "platform/candriver/bus.h"

namespace candriver {

// The interface name a trace line carries for a bus text: the interface's
// last path element ("can0" for virtualcan:tcp://127.0.0.1:35468/can0),
// "sim" for the built-in bus; letters, digits, '_', '-', '.' only.
std::string TraceInterfaceName(const std::string& bus);

enum class Direction { Sent, Received };

// One line of the trace for a frame seen at the given wall-clock time:
// 11-bit ids in 3 digits, 29-bit ids in 8, remote frames as R (with the
// requested length when there is one), error frames with the error flag
// 0x20000000 in the id, CAN FD frames with ## and their flags.
std::string TraceLine(std::int64_t microsecondsSinceEpoch, const std::string& interface, const Frame& frame,
                      Direction direction);

// Starts the program's trace at the end of path ("-": standard error), with the
// interface name of bus; throws std::invalid_argument when the file cannot
// be opened. An empty path stops it.
void StartTrace(const std::string& path, const std::string& bus);
void StopTrace();

// Writes the frame's line when a trace runs; flushed at once.
void TraceFrame(const Frame& frame, Direction direction);

}  // namespace candriver
