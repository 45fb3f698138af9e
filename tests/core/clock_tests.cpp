/*
 * Checks the date and time helpers of core/clock.h: reading and writing dates and times of day,
 * adding calendar months, telling weekdays apart, and how LocalNow picks its value. LocalNow
 * follows a QELVARO_NOW environment value in date-T-time form and falls back to the system clock
 * when that value does not parse. A value set through SetLocalNowForTesting also fixes it, and
 * passing nullopt clears that value again; each test undoes what it sets.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/clock.h"

namespace qelvaro {
namespace {

using namespace std::chrono;

// Each row gives an input text and, when it is valid, the expected year, month and day.
// Surrounding spaces and one-digit months and days are accepted. A two-digit year, slashes,
// trailing text and impossible dates such as a leap day in a non-leap year are refused.
TEST(Clock, ParsesDatesInTheProgramsForm) {
    struct Case {
        const char* text;
        bool valid;
        int y, m, d;
    };
    const Case cases[] = {
        {"2018-05-10", true, 2018, 5, 10}, {"2018-5-1", true, 2018, 5, 1},   {" 2017-12-29 ", true, 2017, 12, 29},
        {"2016-02-29", true, 2016, 2, 29}, {"2017-02-29", false, 0, 0, 0},  {"2018-13-01", false, 0, 0, 0},
        {"2018/05/10", false, 0, 0, 0},    {"18-05-10", false, 0, 0, 0},    {"", false, 0, 0, 0},
        {"2018-05-10x", false, 0, 0, 0},   {"0", false, 0, 0, 0},           {"2018-05-", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto date = ParseDate(c.text);
        // ASSERT leaves the test at the first validity mismatch, so *date below is never read from
        // an empty optional.
        ASSERT_EQ(date.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(*date, (year{c.y} / c.m / c.d)) << c.text;
        }
    }
}

TEST(Clock, FormatsDatesAndTimes) {
    const Date d = year{2018} / 5 / 9;
    EXPECT_EQ(FormatDate(d), "2018-05-09");
    EXPECT_EQ(FormatCompactDate(d), "20180509");
    // 9 * 3600 + 5 seconds is nine hours and five seconds, written with two digits for each part.
    EXPECT_EQ(FormatTimeOfDay(9 * 3600 + 5), "09:00:05");
    EXPECT_EQ(ParseTimeOfDay("19:30:00"), 19 * 3600 + 1800);
    // Hour 24 is out of range, and a one-digit hour is refused even though its value would fit.
    EXPECT_FALSE(ParseTimeOfDay("24:00:00"));
    EXPECT_FALSE(ParseTimeOfDay("9:00:00"));
}

TEST(Clock, AddsCalendarMonthsKeepingTheDayWithinTheMonth) {
    EXPECT_EQ(AddMonths(year{2018} / 5 / 10, -2), year{2018} / 3 / 10);
    // A 31st moved into a 28-day February is clamped to that month's last day.
    EXPECT_EQ(AddMonths(year{2018} / 3 / 31, -1), year{2018} / 2 / 28);
    // In a leap year the clamp lands on the 29th instead.
    EXPECT_EQ(AddMonths(year{2016} / 8 / 31, -6), year{2016} / 2 / 29);
    // Moving back past January carries into the previous year.
    EXPECT_EQ(AddMonths(year{2018} / 1 / 15, -6), year{2017} / 7 / 15);
}

TEST(Clock, KnowsWeekdays) {
    EXPECT_TRUE(IsWeekday(year{2018} / 5 / 11));   // Friday
    EXPECT_FALSE(IsWeekday(year{2018} / 5 / 12));  // Saturday
    EXPECT_FALSE(IsWeekday(year{2018} / 5 / 13));  // Sunday
    EXPECT_TRUE(IsWeekday(year{2018} / 5 / 14));   // Monday
}

// The overwrite flag 1 replaces any value already set, and the variable is unset further down so
// later tests see the real clock.
TEST(Clock, EnvironmentFixesTheLocalClock) {
    ::setenv("QELVARO_NOW", "2018-05-11T19:30:00", 1);
    const LocalDateTime now = LocalNow();
    EXPECT_EQ(now.date, year{2018} / 5 / 11);
    EXPECT_EQ(now.seconds_of_day, 19 * 3600 + 30 * 60);

    ::setenv("QELVARO_NOW", "not a time", 1);  // an invalid value falls back to the system clock
    // The real clock cannot be pinned, so the test only checks that the date is later than a fixed
    // past one.
    EXPECT_GT(LocalNow().date, year{2020} / 1 / 1);
    ::unsetenv("QELVARO_NOW");

    // The override is cleared with nullopt at the end so it does not carry into other tests in the
    // same process.
    SetLocalNowForTesting(LocalDateTime{year{2017} / 1 / 3, 0});
    EXPECT_EQ(LocalNow().date, year{2017} / 1 / 3);
    SetLocalNowForTesting(std::nullopt);
}

}  // namespace
}  // namespace qelvaro
