// Times as tq5ctl takes and shows them: the history stores UTC, a person
// reads and types the local time.
#pragma once

#include <string>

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

// A history time in the local time with its offset: "2027-01-04 21:25:40
// +01:00"; iso: "2027-01-04T21:25:40+01:00". A text that is no such time
// comes back as it is.
std::string LocalTime(const std::string& utc, bool iso = false);
// "21:40:05" when on the local day of sameDayAs, else the whole LocalTime.
std::string LocalTimeOfDay(const std::string& utc, const std::string& sameDayAs);

}  // namespace tq5ctl
