// The window's own keys in the settings file; the CAN bus's keys belong to
// the driver that reads them.
#pragma once

namespace settingskey {
constexpr const char* kServicePasswordHash = "service/passwordHash";
constexpr const char* kCalResultsFolder = "calibration/resultsFolder";
}  // namespace settingskey
