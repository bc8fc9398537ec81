/*
 * Turns a time typed on the command line into the first and last second it covers, both as UTC
 * text. ParseTime cuts off a zone, checks what is left against a fixed shape, fills in missing
 * parts, then works out the start of the given period and of the one after it. With a zone that
 * goes through CivilSeconds and the offset; without one, mktime applies the local zone. Either way
 * UtcText writes the result.
 */
#include "tools/tq5ctl/times.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

#include "tools/tq5ctl/command.h"

namespace tq5ctl {

namespace {

std::string UtcText(std::time_t time) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    // Four digits for every year: the history compares its times as text.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

using tq5::CivilSeconds;

// A local civil time; mktime carries over as CivilSeconds does.
std::time_t LocalSeconds(int year, int month, int day, int hour, int minute, int second) {
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // Negative lets mktime find out whether summer time holds on that date; 0 would put summer
    // times an hour off.
    parts.tm_isdst = -1;
    return std::mktime(&parts);
}

}  // namespace

TimeRange ParseTime(const std::string& text, const char* option) {
    constexpr std::string_view kShape = "0000-00-00T00:00:00";
    // Quotes text as typed, not the copy that is changed below.
    const auto refuse = [&]() {
        return UsageError(std::string(option) +
                          " takes a time such as 2027-01-04, 2027-01-04T21:25:40 (local time), "
                          "2027-01-04T21:25:40Z or 2027-01-04T21:25:40+01:00, not '" +
                          text + "'");
    };
    std::string time = text;
    if (time.size() > 10 && time[10] == ' ') time[10] = 'T';
    // A zone only after a time of day: Z, +HH:MM or +HHMM.
    std::optional<int> offsetMinutes;
    std::size_t zoneAt = time.size();
    // The search starts behind "2027-01-04T21", so the hyphens of the date are never taken for a
    // sign.
    if (time.size() > 13) {
        if (time.back() == 'Z') zoneAt = time.size() - 1;
        const std::size_t sign = time.find_first_of("+-", 13);
        if (sign != std::string::npos) zoneAt = sign;
    }
    const std::string zone = time.substr(zoneAt);
    time.resize(zoneAt);
    if (zone == "Z") {
        offsetMinutes = 0;
    } else if (!zone.empty()) {
        int hours = 0, minutes = 0, length = 0;
        // %n is not counted in sscanf's result, hence 2. It tells where reading stopped: "+1:300"
        // gives 1 and 30 but ends after 5 of 6 characters, and is refused.
        const char* format = zone.size() == 6 ? "%*c%2d:%2d%n" : "%*c%2d%2d%n";
        const bool digits = zone.find_first_not_of("+-:0123456789") == std::string::npos;
        if (!digits || (zone.size() != 6 && zone.size() != 5) ||
            std::sscanf(zone.c_str(), format, &hours, &minutes, &length) != 2 ||
            length != static_cast<int>(zone.size()) || hours > 23 || minutes > 59)
            throw refuse();
        // "+01:00" gives 60, "-0530" gives -330.
        offsetMinutes = (zone[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
    }

    bool good = false;
    // The lengths at which a year, month, day, hour, minute or second ends; they also keep
    // kShape[i] in range.
    for (const std::size_t length : {4, 7, 10, 13, 16, 19}) good = good || time.size() == length;
    for (std::size_t i = 0; good && i < time.size(); ++i)
        good = kShape[i] == '0' ? time[i] >= '0' && time[i] <= '9' : time[i] == kShape[i];
    if (!good) throw refuse();
    // Each part that is there must name a real calendar day and time of day.
    const auto part = [&time](std::size_t at, std::size_t length, int none) {
        return time.size() >= at + length ? std::stoi(time.substr(at, length)) : none;
    };
    int year = part(0, 4, 1), month = part(5, 2, 1), day = part(8, 2, 1);
    int hour = part(11, 2, 0), minute = part(14, 2, 0), second = part(17, 2, 0);
    // ok() knows month lengths and leap years, so 2027-02-29 is refused.
    good = year >= 1 && month >= 1 && month <= 12 &&
           std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                       std::chrono::day(static_cast<unsigned>(day)))
               .ok() &&
           hour <= 23 && minute <= 59 && second <= 59;
    if (!good) throw refuse();

    // The start of the next year, month, day, hour, minute or second.
    int nextYear = year, nextMonth = month, nextDay = day, nextHour = hour, nextMinute = minute, nextSecond = second;
    // Only the smallest given part moves on, perhaps out of range: 2027-12 gives month 13, carried
    // into January 2028.
    switch (time.size()) {
    case 4: ++nextYear; break;
    case 7: ++nextMonth; break;
    case 10: ++nextDay; break;
    case 13: ++nextHour; break;
    case 16: ++nextMinute; break;
    default: ++nextSecond; break;
    }
    std::time_t first = 0, next = 0;
    if (offsetMinutes) {
        // Local time is ahead of UTC by the offset: 21:25:40+01:00 is 20:25:40Z.
        const std::time_t offset = static_cast<std::time_t>(*offsetMinutes) * 60;
        first = CivilSeconds(year, month, day, hour, minute, second) - offset;
        next = CivilSeconds(nextYear, nextMonth, nextDay, nextHour, nextMinute, nextSecond) - offset;
    } else {
        first = LocalSeconds(year, month, day, hour, minute, second);
        next = LocalSeconds(nextYear, nextMonth, nextDay, nextHour, nextMinute, nextSecond);
    }
    // next is already outside the range: 2027-01-04T21+01:00 gives 20:00:00Z to 20:59:59Z.
    return {UtcText(first), UtcText(next - 1)};
}

}  // namespace tq5ctl
