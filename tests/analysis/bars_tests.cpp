#include "analysis/bars.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/error.h"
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
    for (const auto& c : cases) EXPECT_EQ(UnitWord(c.kind), c.word) << c.kind;
}

TEST(SplitRecord, CutsLikeSplitText) {
    std::vector<std::string> records = {"", "a", "a,b", ",a", "a,", "a,,b", ",,", ",,,,,,,,,,,,a", "a,b,c,d,e,f,g,h,i,j,",
                                        "2018-05-10,600789,鲁抗医药,8.35,8.4,8.3,8.31,8.3,0.05,0.6024,1.2,100,835,1e10",
                                        std::string(200, ','), "x" + std::string(150, ',') + "y"};
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        std::string record;
        const std::size_t length = rng() % 120;
        for (std::size_t j = 0; j < length; ++j) record += "0123456789,,.-"[rng() % 14];
        records.push_back(record);
    }
    RecordFields fields;
    for (const auto& record : records) {
        StringList expected;
        SplitText(record, ",", expected);
        SplitRecord(record, fields);
        ASSERT_EQ(fields.size(), expected.size()) << record;
        for (std::size_t i = 0; i < fields.size(); ++i) ASSERT_EQ(fields[i], expected[i]) << record;
    }
}

TEST(ReadBarValue, RoundsToTwoDecimalsAndRejectsWhatIsNoNumber) {
    RecordFields fields;
    SplitRecord("8.345,1.005,-2.675,None,", fields);
    EXPECT_EQ(ReadBarValue(fields, 0), 8.35);
    EXPECT_EQ(ReadBarValue(fields, 1), 1.01);
    EXPECT_EQ(ReadBarValue(fields, 2), -2.68);
    EXPECT_THROW(ReadBarValue(fields, 3), Error);
    EXPECT_THROW(ReadBarValue(fields, 4), Error);  // a trailing separator gives no last field
}

StringList Closes(const std::vector<const char*>& newest_first) {
    StringList history;
    for (const char* close : newest_first) history.push_back(std::string("2018-05-10,600789,x,") + close + ",1,1,1,1");
    return history;
}

TEST(WindowAverages, SevenRecords) {
    // Closes newest first: 7, 6, 5, 4, 3, 2, 1.
    const StringList history = Closes({"7", "6", "5", "4", "3", "2", "1"});
    const MovingAverages newest = WindowAverages(history, 0, 5, 10, 30);
    EXPECT_EQ(newest.first, 5);  // 7 + 6 + 5 + 4 + 3
    EXPECT_EQ(newest.second, 4);
    EXPECT_EQ(newest.third, 4);
    const MovingAverages oldest = WindowAverages(history, 6, 5, 10, 30);
    EXPECT_EQ(oldest.first, 1);
    EXPECT_EQ(oldest.second, 1);
    EXPECT_EQ(oldest.third, 1);
    // A position beyond the history is the oldest record; before it, the newest.
    EXPECT_EQ(WindowAverages(history, 40, 5, 10, 30).first, 1);
    EXPECT_EQ(WindowAverages(history, -3, 5, 10, 30).first, 5);
}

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
    for (const auto& c : cases) {
        EXPECT_EQ(WindowAverages(Closes(c.closes), 0, 5, 10, 30).first, c.ma5) << c.closes[0] << " " << c.closes[1];
    }
}

TEST(WindowAverages, ReadsTheClosesOfEveryRecordInTheWindow) {
    EXPECT_THROW(WindowAverages(Closes({"1", "x"}), 0, 5, 10, 30), Error);
    StringList history = Closes({"1", "2"});
    history.push_back("2018-05-10,600789,x");  // no close
    EXPECT_THROW(WindowAverages(history, 0, 5, 10, 30), Error);
    EXPECT_NO_THROW(WindowAverages(history, 0, 2, 2, 2));  // outside the windows: never read
    EXPECT_THROW(WindowAverages(StringList{}, 0, 5, 10, 30), Error);
}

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

TEST(BarSeries, ReadsEachCloseUnroundedAndRounded) {
    HistoryBuilder builder(Day(2018, 5, 1));
    builder.AddClose(8.35);
    StringList history = builder.Records();
    history.push_back("2018-04-30,600789,x,8.3456,1");
    BarSeries series(history);
    EXPECT_EQ(series.Count(), 2);
    EXPECT_EQ(series.Close(1), 8.3456);
    EXPECT_EQ(series.RoundedClose(1), 8.35);
    EXPECT_EQ(series.Close(0), 8.35);
}

}  // namespace
}  // namespace qelvaro
