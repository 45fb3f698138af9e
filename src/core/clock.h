#pragma once
// Calendar days, times of day and the one local clock of the program.
//
// The local date and time come from the system clock, unless the environment variable
// QELVARO_NOW (yyyy-MM-ddTHH:mm:ss) fixes them, so that tests and replays of a past
// market day are deterministic.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qelvaro {

using Date = std::chrono::year_month_day;

struct LocalDateTime {
    Date date;
    int seconds_of_day = 0;  // 0 .. 86399
};

// The local date and time now (QELVARO_NOW when it is set and valid).
LocalDateTime LocalNow();

// Replaces the clock for the rest of the process (tests); std::nullopt restores it.
void SetLocalNowForTesting(std::optional<LocalDateTime> fixed);

// Parses "yyyy-MM-ddTHH:mm:ss".
std::optional<LocalDateTime> ParseDateTime(std::string_view text);

// Parses a date written as year, month and day separated by '-' (month and day may
// have one or two digits, the year four); blanks around the text are ignored.
std::optional<Date> ParseDate(std::string_view text);

// Parses "HH:mm:ss" into seconds of the day.
std::optional<int> ParseTimeOfDay(std::string_view text);

std::string FormatDate(Date d);          // yyyy-MM-dd
std::string FormatCompactDate(Date d);   // yyyyMMdd
std::string FormatTimeOfDay(int seconds_of_day);  // HH:mm:ss

// Whole calendar months added (negative: subtracted); a day past the month's end
// becomes the month's last day (2018-03-31 minus one month is 2018-02-28).
Date AddMonths(Date d, int months);

// Monday to Friday.
bool IsWeekday(Date d);

}  // namespace qelvaro
