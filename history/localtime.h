// History times as a person reads them: the history stores UTC, the programs
// show the local time with its offset.
#pragma once

#include <ctime>
#include <string>

namespace tq5 {

// A history time in the local time with its offset: "2027-01-04 21:25:40
// +01:00"; iso: "2027-01-04T21:25:40+01:00". A text that is no such time
// comes back as it is.
std::string LocalTime(const std::string& utc, bool iso = false);
// "21:40:05" when on the local day of sameDayAs, else the whole LocalTime.
std::string LocalTimeOfDay(const std::string& utc, const std::string& sameDayAs);

// The seconds since 1970 of a civil time counted as UTC; fields past their
// end carry over (hour 24 is the next day's 0).
std::time_t CivilSeconds(int year, int month, int day, int hour, int minute, int second);

}  // namespace tq5
