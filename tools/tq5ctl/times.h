// Times as tq5ctl takes and shows them: the history stores UTC, a person
// reads and types the local time.
#pragma once

#include <string>

#include "history/localtime.h"

namespace tq5ctl {

// The seconds a time given on the command line stands for, both ends
// included, as the history's UTC texts ("2027-01-04T20:25:40Z").
struct TimeRange {
    std::string first, last;
    bool operator==(const TimeRange&) const = default;
};

// 2027-01-04T21:25:40+01:00, ...Z, or without either the local time; a blank
// for the T; a shorter time (2027-01-04, 2027-01-04T21) stands for its whole
// day, hour or minute there. option names it in the UsageError.
TimeRange ParseTime(const std::string& text, const char* option);

// A history time as a person reads it: the history's, shared with the window.
using tq5::LocalTime;
using tq5::LocalTimeOfDay;

}  // namespace tq5ctl
