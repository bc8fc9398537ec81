#include "history/localtime.h"

#include <chrono>
#include <cstdio>
#include <optional>

namespace tq5 {

namespace {

// "2027-01-04T20:25:40Z" as the history writes it; nothing for another text.
std::optional<std::time_t> FromUtcText(const std::string& utc) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    char zone = 0;
    int length = 0;
    if (utc.size() != 20 ||
        std::sscanf(utc.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c%n", &year, &month, &day, &hour, &minute, &second, &zone,
                    &length) != 7 ||
        zone != 'Z' || length != 20)
        return std::nullopt;
    return CivilSeconds(year, month, day, hour, minute, second);
}

std::tm LocalParts(std::time_t time) {
    std::tm parts{};
    localtime_r(&time, &parts);
    return parts;
}

}  // namespace

std::time_t CivilSeconds(int year, int month, int day, int hour, int minute, int second) {
    using namespace std::chrono;
    const year_month ym = std::chrono::year(year) / std::chrono::month(1) + months(month - 1);
    const sys_days date = sys_days(ym / std::chrono::day(1)) + days(day - 1);
    return static_cast<std::time_t>(
        (date + hours(hour) + minutes(minute) + seconds(second)).time_since_epoch().count());
}

std::string LocalTime(const std::string& utc, bool iso) {
    const std::optional<std::time_t> time = FromUtcText(utc);
    if (!time) return utc;
    const std::tm parts = LocalParts(*time);
    const long offset = parts.tm_gmtoff / 60;
    const long shown = offset < 0 ? -offset : offset;
    char text[96];
    std::snprintf(text, sizeof text,
                  iso ? "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld" : "%04d-%02d-%02d %02d:%02d:%02d %c%02ld:%02ld",
                  parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  offset < 0 ? '-' : '+', shown / 60, shown % 60);
    return text;
}

std::string LocalTimeOfDay(const std::string& utc, const std::string& sameDayAs) {
    const std::optional<std::time_t> time = FromUtcText(utc);
    const std::optional<std::time_t> other = FromUtcText(sameDayAs);
    if (!time || !other) return LocalTime(utc);
    const std::tm parts = LocalParts(*time);
    const std::tm day = LocalParts(*other);
    if (parts.tm_year != day.tm_year || parts.tm_yday != day.tm_yday) return LocalTime(utc);
    char text[48];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

}  // namespace tq5
