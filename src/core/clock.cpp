/*
 * Implements the calendar helpers on std::chrono::year_month_day. The parsers are strict and
 * return nullopt instead of throwing. The formatters write fixed widths, and month arithmetic
 * clamps to the month's end. LocalNow tries three sources in order: an override set by tests
 * (guarded by a mutex), then QELVARO_NOW when it parses, then the system's local time.
 */
#include "core/clock.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "core/text.h"

namespace qelvaro {
namespace {

std::mutex g_fixed_mutex;
// Guarded by g_fixed_mutex; LocalNow reads it on every call.
std::optional<LocalDateTime> g_fixed;

// Accepts only a non-empty run of ASCII digits, so a leading '-' that from_chars would take is
// refused. A value too large for int fails through from_chars' error code.
bool ReadNumber(std::string_view text, int& out) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// Writes only the last two decimal digits: 7 gives "07" and 2024 gives "24", so callers split
// wider values first.
void AppendTwoDigits(std::string& out, unsigned value) {
    out.push_back(static_cast<char>('0' + value / 10 % 10));
    out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

// Splits at the first two hyphens; a third hyphen ends up in the day text and fails the digit
// check. For example, "2018-5-3" gives y=2018, m=5, d=3, and "2018--3" fails on the empty month.
std::optional<Date> ParseDate(std::string_view text) {
    text = TrimBlanks(text);
    const auto first = text.find('-');
    if (first == std::string_view::npos) return std::nullopt;
    const auto second = text.find('-', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const auto y_text = text.substr(0, first);
    const auto m_text = text.substr(first + 1, second - first - 1);
    const auto d_text = text.substr(second + 1);
    int y = 0, m = 0, d = 0;
    if (y_text.size() != 4 || m_text.size() > 2 || d_text.size() > 2) return std::nullopt;
    if (!ReadNumber(y_text, y) || !ReadNumber(m_text, m) || !ReadNumber(d_text, d)) return std::nullopt;
    const Date date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)},
                    std::chrono::day{static_cast<unsigned>(d)}};
    // ok() rejects month 0, month 13 and up, and days the month lacks, such as 2023-02-29. The y <
    // 1 check rejects "0000".
    if (y < 1 || !date.ok()) return std::nullopt;
    return date;
}

std::optional<int> ParseTimeOfDay(std::string_view text) {
    text = TrimBlanks(text);
    // Each part must have exactly two digits, so "9:05:00" fails; "23:59:59" gives 86399.
    if (text.size() != 8 || text[2] != ':' || text[5] != ':') return std::nullopt;
    int h = 0, m = 0, s = 0;
    if (!ReadNumber(text.substr(0, 2), h) || !ReadNumber(text.substr(3, 2), m) ||
        !ReadNumber(text.substr(6, 2), s))
        return std::nullopt;
    if (h > 23 || m > 59 || s > 59) return std::nullopt;
    return h * 3600 + m * 60 + s;
}

std::optional<LocalDateTime> ParseDateTime(std::string_view text) {
    text = TrimBlanks(text);
    const auto t = text.find('T');
    if (t == std::string_view::npos) return std::nullopt;
    const auto date_text = text.substr(0, t);
    // Exactly ten characters before the T, so a one-digit month that ParseDate alone would accept
    // is refused here.
    if (date_text.size() != 10) return std::nullopt;
    auto date = ParseDate(date_text);
    auto time = ParseTimeOfDay(text.substr(t + 1));
    if (!date || !time) return std::nullopt;
    return LocalDateTime{*date, *time};
}

// Inserts at position 6 before position 4, so the first insertion does not shift the second:
// "20240105" becomes "202401-05" and then "2024-01-05".
std::string FormatDate(Date d) {
    std::string out = FormatCompactDate(d);
    out.insert(6, 1, '-');
    out.insert(4, 1, '-');
    return out;
}

// Assumes a year from 1 to 9999, as ParseDate and ReadPlainRecordDate produce, split into two
// two-digit halves.
std::string FormatCompactDate(Date d) {
    const int y = static_cast<int>(d.year());
    std::string out;
    out.reserve(10);
    AppendTwoDigits(out, static_cast<unsigned>(y / 100));
    AppendTwoDigits(out, static_cast<unsigned>(y % 100));
    AppendTwoDigits(out, static_cast<unsigned>(d.month()));
    AppendTwoDigits(out, static_cast<unsigned>(d.day()));
    return out;
}

std::string FormatTimeOfDay(int seconds_of_day) {
    std::string out;
    out.reserve(8);
    AppendTwoDigits(out, static_cast<unsigned>(seconds_of_day / 3600));
    out.push_back(':');
    AppendTwoDigits(out, static_cast<unsigned>(seconds_of_day / 60 % 60));
    out.push_back(':');
    AppendTwoDigits(out, static_cast<unsigned>(seconds_of_day % 60));
    return out;
}

Date AddMonths(Date d, int months) {
    // year_month arithmetic carries across years, so 2024-01 minus 2 months is 2023-11. A day the
    // target month lacks, such as the 31st in April, is replaced by that month's last day.
    const std::chrono::year_month ym = std::chrono::year_month{d.year(), d.month()} + std::chrono::months{months};
    Date moved = ym / d.day();
    if (!moved.ok()) {
        const std::chrono::year_month_day_last last{moved.year(), std::chrono::month_day_last{moved.month()}};
        moved = Date{last};
    }
    return moved;
}

bool IsWeekday(Date d) {
    // Weekday from sys_days; holidays are not considered.
    const std::chrono::weekday wd{std::chrono::sys_days{d}};
    return wd != std::chrono::Saturday && wd != std::chrono::Sunday;
}

void SetLocalNowForTesting(std::optional<LocalDateTime> fixed) {
    std::lock_guard lock(g_fixed_mutex);
    // Affects every later LocalNow call, in every thread.
    g_fixed = fixed;
}

LocalDateTime LocalNow() {
    {
        std::lock_guard lock(g_fixed_mutex);
        // The lock is released at the end of this scope, before the environment and system clock
        // are read.
        if (g_fixed) return *g_fixed;
    }
    if (const char* env = std::getenv("QELVARO_NOW")) {
        // A QELVARO_NOW that does not parse is ignored without notice, and the system clock is
        // used.
        if (auto fixed = ParseDateTime(env)) return *fixed;
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const Date date{std::chrono::year{local.tm_year + 1900}, std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                    std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
    // tm_sec can be 60 on a leap second; it is clamped so that seconds_of_day stays below 86400.
    return LocalDateTime{date, local.tm_hour * 3600 + local.tm_min * 60 + std::min(local.tm_sec, 59)};
}

}  // namespace qelvaro
