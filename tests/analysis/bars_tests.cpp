/*
 * Tests the per-bar building blocks of the analysis. These are the unit word of each period kind,
 * the window averages and their carried-sum form in BarSeries, the reading of history records into
 * DailyBar values, CentsAverage and NextRun. Records are written as text, newest first, and read
 * with ReadDailyBars, so each check goes through the same parsing as the analysis. Several tests
 * compare doubles by their bits, so a value rounded a different way fails even when it prints the
 * same.
 */
#include "analysis/bars.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/daily_bar.h"
#include "core/error.h"
#include "core/round.h"
#include "history_builder.h"

namespace qelvaro {
namespace {

using testing::Day;
using testing::HistoryBuilder;

TEST(UnitWord, EveryPeriodKind) {
    const struct {
        const char* kind;
        const char* word;
    } cases[] = {
        {"akdaily", "天"}, {"akweekly", "周"}, {"akmonthly", "月"}, {"5", "(5\")"},  {"15", "(15\")"},
        {"30", "(30\")"},  {"60", "小时"},    {"", ""},            {"AKDAILY", ""}, {"45", ""},
    };
    // Matching is exact: an upper-case kind and an unlisted minute count both give the empty word.
    for (const auto& c : cases) EXPECT_EQ(UnitWord(c.kind), c.word) << c.kind;
}

StringList CloseRecords(const std::vector<const char*>& newest_first) {
    StringList records;
    // The close is field 3. The date and the other fields are the same for every record, since the
    // averages read only closes.
    for (const char* close : newest_first) records.push_back(std::string("2018-05-10,600789,x,") + close + ",1,1,1,1");
    return records;
}

DailyHistory Closes(const std::vector<const char*>& newest_first) { return ReadDailyBars(CloseRecords(newest_first)); }

TEST(WindowAverages, SevenRecords) {
    // Closes newest first: 7, 6, 5, 4, 3, 2, 1.
    const DailyHistory history = Closes({"7", "6", "5", "4", "3", "2", "1"});
    const MovingAverages newest = WindowAverages(history, 0);
    EXPECT_EQ(newest.ma5, 5);  // 7 + 6 + 5 + 4 + 3
    // Windows longer than the history use all 7 records: 28 / 7 = 4.
    EXPECT_EQ(newest.ma10, 4);
    EXPECT_EQ(newest.ma30, 4);
    // Position 6 is the oldest record, so each of its windows holds only itself.
    const MovingAverages oldest = WindowAverages(history, 6);
    EXPECT_EQ(oldest.ma5, 1);
    EXPECT_EQ(oldest.ma10, 1);
    EXPECT_EQ(oldest.ma30, 1);
    // A position beyond the history is the oldest record; before it, the newest.
    EXPECT_EQ(WindowAverages(history, 40).ma5, 1);
    EXPECT_EQ(WindowAverages(history, -3).ma5, 5);
    // The walk's carried sums give the same.
    const BarSeries series(history);
    // The carried sums are checked against the fresh average at every position.
    for (int p = 0; p < 7; ++p) {
        EXPECT_EQ(series.Averages(p).ma5, WindowAverages(history, p).ma5);
        EXPECT_EQ(series.Averages(p).ma30, WindowAverages(history, p).ma30);
    }
}

// The trailing 9 in the first two cases lies outside the five-record window, which shows it is
// never read.
TEST(WindowAverages, RoundsLikeTheWrittenDecimals) {
    const struct {
        std::vector<const char*> closes;
        double ma5;
    } cases[] = {
        // Exact halves of a cent go away from zero.
        {{"1.01", "1.00", "1.00", "1.00", "1.01", "9"}, 1.00},  // 5.02 / 5 = 1.004
        {{"1.01", "1.01", "1.00", "1.00", "1.005", "9"}, 1.01}, // 1.005 is read as 1.01 before the sum
        {{"10.01", "10.00"}, 10.01},                            // 20.01 / 2 = 10.005
        {{"1.01", "1.00"}, 1.01},                               // 1.005: below the half in binary
        {{"2.68", "2.67"}, 2.68},                               // 2.675
        {{"8.355", "8.34"}, 8.35},                              // 8.36 and 8.34
        {{"-1.01", "-1.00"}, -1.01},
    };
    // Only the newest record's ma5 is checked; a shorter list is averaged over all its records.
    for (const auto& c : cases) {
        EXPECT_EQ(WindowAverages(Closes(c.closes), 0).ma5, c.ma5) << c.closes[0] << " " << c.closes[1];
    }
}

TEST(WindowAverages, ReadsTheClosesOfEveryRecordInTheWindow) {
    // The unreadable close lies inside the window, so the average throws.
    EXPECT_THROW(WindowAverages(Closes({"1", "x"}), 0), Error);
    StringList records = CloseRecords({"1", "2"});
    records.push_back("2018-05-10,600789,x");  // no close
    EXPECT_THROW(WindowAverages(ReadDailyBars(records), 0), Error);
    // Thirty newer records of 3 push the bad records to positions 30 to 32, beyond the newest
    // record's 30-record window.
    for (int i = 0; i < 30; ++i) records.insert(records.begin(), CloseRecords({"3"}).front());
    EXPECT_NO_THROW(WindowAverages(ReadDailyBars(records), 0));  // outside the window: never read
    // An empty history throws rather than averaging nothing.
    EXPECT_THROW(WindowAverages(DailyHistory{}, 0), Error);
}

// The services' own record form is read on a road of its own; the same record with one more
// field goes the general road, and every number must come out the same.
TEST(DailyBars, TheRegularRecordsRoadReadsWhatTheGeneralOneReads) {
    // A fixed seed draws the same 20000 records on every run.
    std::mt19937_64 rng(11);
    const auto number = [&rng]() {
        // One number in five is negative, and the integer part is below 100 or below 10^8. There
        // are 0 to 6 decimals; the first is any digit, and each later one is forced to 0 about one
        // time in three.
        std::string text = rng() % 5 == 0 ? "-" : "";
        text += std::to_string(rng() % (rng() % 2 ? 100 : 100000000));
        const int decimals = static_cast<int>(rng() % 7);
        if (decimals > 0) {
            text += '.';
            for (int d = 0; d < decimals; ++d) text += static_cast<char>('0' + (d == 0 || rng() % 3 ? rng() % 10 : 0));
        }
        return text;
    };
    for (int trial = 0; trial < 20000; ++trial) {
        std::string record = "2018-05-10,600789,鲁抗医药";
        for (int field = kCloseField; field < kRecordFieldCount; ++field) record += "," + number();
        // The record and the same record with a trailing comma both read as 14 fields on the
        // regular road. Appending ",extra" sends the record down the general road.
        const DailyHistory regular = ReadDailyBars({record, record + ","});
        const DailyHistory general = ReadDailyBars({record + ",extra"});
        for (int p = 0; p < 2; ++p) {
            const DailyBar& a = regular[p];
            const DailyBar& b = general[0];
            ASSERT_EQ(a.field_count, 14) << record;
            const double values_a[] = {a.close_value, a.close, a.high, a.low, a.open, a.previous_close, a.change,
                                       a.change_percent, a.turnover, a.volume, a.amount, a.float_value};
            const double values_b[] = {b.close_value, b.close, b.high, b.low, b.open, b.previous_close, b.change,
                                       b.change_percent, b.turnover, b.volume, b.amount, b.float_value};
            for (std::size_t i = 0; i < std::size(values_a); ++i) {
                ASSERT_EQ(std::bit_cast<std::uint64_t>(values_a[i]), std::bit_cast<std::uint64_t>(values_b[i]))
                    << record << " value " << i;
            }
            ASSERT_EQ(a.close_cents, b.close_cents) << record;
            ASSERT_EQ(a.close_exact, b.close_exact) << record;
            ASSERT_EQ(a.close_thousandths, b.close_thousandths) << record;
            ASSERT_EQ(a.date, b.date);
            ASSERT_EQ(a.unreadable, b.unreadable);
        }
    }
}

TEST(CentsAverage, TheDoubleThatRoundingTheQuotientGives) {
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 400000; ++trial) {
        const int count = 1 + static_cast<int>(rng() % 30);
        const std::int64_t scale = std::int64_t{1} << (rng() % 40);  // up to about 10^12
        std::int64_t sum = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(scale));
        // For an even count this makes the sum leave a remainder of count / 2. With count 4 and
        // sum 10, the average is 2.5 cents exactly, the case where the rounding direction shows.
        if (trial % 3 == 0 && count % 2 == 0) sum = sum / count * count + count / 2;  // exactly a half cent
        if (trial % 2 == 0) sum = -sum;
        // CentsAverage must return the very bits that RoundDecimals gives on the plain quotient.
        const double expected = RoundDecimals(2, static_cast<double>(sum) / 100 / count);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(CentsAverage(sum, count)), std::bit_cast<std::uint64_t>(expected))
            << sum << " / " << count;
    }
}

// A current value above the reference continues a positive run or restarts it at 1 (−3 gives 1).
// Below, the run goes negative (4 gives −1, −1 gives −2). Equal values continue the previous sign,
// with 0 counted as positive.
TEST(NextRun, Examples) {
    const struct {
        int previous;
        double reference;
        double current;
        int expected;
    } cases[] = {
        {0, 1, 2, 1},  {4, 1, 2, 5},  {4, 2, 1, -1}, {-3, 1, 1, -4}, {0, 1, 1, 1},
        {3, 1, 1, 4},  {-3, 1, 2, 1}, {-1, 2, 1, -2}, {1, 1, 1, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NextRun(c.previous, c.reference, c.current), c.expected)
            << c.previous << " " << c.reference << " " << c.current;
    }
}

TEST(NextRun, CloseEqualToTheAverageContinuesTheRun) {
    // Three bars below MA10 and then one on it: -4; three above and then one on it: +4.
    int below = 0;
    int above = 0;
    for (int i = 0; i < 3; ++i) {
        below = NextRun(below, 10, 9.5);
        above = NextRun(above, 10, 10.5);
    }
    EXPECT_EQ(NextRun(below, 10, 10), -4);
    EXPECT_EQ(NextRun(above, 10, 10), 4);
}

TEST(DailyBars, ReadEachNumberOnceAsTheAnalysisReadsIt) {
    // Five records: a partial one with 13 fields, one with an unpadded date, an empty line, one
    // with 16 fields and one with an impossible date.
    const DailyHistory history = ReadDailyBars({
        "2018-05-10,600789,鲁抗医药,8.345,1.005,-2.675,None,1e3,,,,,,",
        "2018-5-9,600789,x,8.3456,1",
        "",
        "2018-05-08,600789,x,5,1,1,1,1,1,1,1,1,1,1,1,1",
        "2018-02-30,600789,x,5,",
    });
    ASSERT_EQ(history.Count(), 5);
    const DailyBar& newest = history[0];
    EXPECT_EQ(newest.date_form, DateForm::kPlain);
    EXPECT_EQ(history.DateText(0), "2018-05-10");
    EXPECT_EQ(newest.close_value, 8.345);
    // The close is rounded half away from zero as written, so 8.345 gives 8.35 and 835 cents.
    EXPECT_EQ(newest.close, 8.35);
    EXPECT_EQ(newest.close_cents, 835);
    EXPECT_EQ(newest.high, 1.01);
    EXPECT_EQ(newest.low, -2.68);
    // "1e3" in the previous-close field reads as 1000, so the exponent form is accepted.
    EXPECT_EQ(newest.previous_close, 1000);
    EXPECT_FALSE(newest.Readable(kOpenField));  // "None"
    EXPECT_FALSE(newest.Readable(kChangeField));  // empty
    EXPECT_FALSE(newest.Readable(kFloatValueField));  // a trailing separator gives no last field
    // Six trailing separators give empty fields up to index 12 only, so the float-value field at
    // 13 is missing.
    EXPECT_EQ(newest.field_count, 13);
    EXPECT_FALSE(history.AllComplete());

    // An unpadded date is kept as written, with the form kOther.
    EXPECT_EQ(history[1].date_form, DateForm::kOther);
    EXPECT_EQ(history.DateText(1), "2018-5-9");
    EXPECT_EQ(history[1].close_value, 8.3456);
    EXPECT_EQ(history[1].close, 8.35);
    // An empty line still counts as a record, with no fields.
    EXPECT_EQ(history[2].field_count, 0);
    EXPECT_TRUE(history[3].Complete());
    // Fields beyond the 14th do not stop a record from being complete.
    EXPECT_EQ(history[3].field_count, 16);
    EXPECT_EQ(history[4].date_form, DateForm::kUnreadable);

    // A field that does not read fails with the message of the text it holds.
    const auto failure = [&history](int position, int field) {
        try {
            history.ThrowUnreadable(position, field);
        } catch (const Error& error) {
            return std::string(error.what());
        }
        return std::string();
    };
    EXPECT_EQ(failure(0, kOpenField), "不是有效的数字：None");
    EXPECT_EQ(failure(0, kChangeField), "不是有效的数字：");
    // A missing field is named by its index as it stands: kFloatValueField gives 13 and
    // kCloseField 3.
    EXPECT_EQ(failure(0, kFloatValueField), "历史记录缺少第13个字段");
    EXPECT_EQ(failure(2, kCloseField), "历史记录缺少第3个字段");
    EXPECT_EQ(failure(4, kDateField), "不是有效的日期：2018-02-30");
}

}  // namespace
}  // namespace qelvaro
