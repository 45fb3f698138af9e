#include "analysis/macd.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <vector>

#include "core/round.h"

#include "core/daily_bar.h"
#include "core/error.h"
#include "history_builder.h"

namespace qelvaro {
namespace {

StringList CloseRecords(const std::vector<const char*>& newest_first) {
    StringList records;
    for (const char* close : newest_first) records.push_back(std::string("2018-05-10,600789,x,") + close + ",1,1,1,1");
    return records;
}

DailyHistory Closes(const std::vector<const char*>& newest_first) { return ReadDailyBars(CloseRecords(newest_first)); }

DailyHistory RepeatedCloses(const char* newest, int count, const char* older) {
    StringList records = CloseRecords({newest});
    for (int i = 1; i < count; ++i) records.push_back(CloseRecords({older})[0]);
    return ReadDailyBars(records);
}

TEST(EmaOfCloses, WholeSpanUsesThePreviousAverageAndTheUnroundedClose) {
    // 26 records: both spans exist at the newest one.
    const DailyHistory history = RepeatedCloses("10.005", 26, "9");
    // The first analysed bar: the previous average is the close rounded to two decimals.
    EXPECT_EQ(EmaOfCloses(history, 0, 11, 10.01), 10.009);   // (20.01 + 110.11) / 13 = 10.00923
    EXPECT_EQ(EmaOfCloses(history, 0, 25, 10.01), 10.01);    // (20.01 + 250.25) / 27 = 10.00963
    EXPECT_EQ(EmaOfCloses(history, 0, 11, 9.5), 9.578);      // (20.01 + 104.5) / 13 = 9.57769
    EXPECT_EQ(EmaOfCloses(history, 0, 25, 9.5), 9.537);      // (20.01 + 237.5) / 27 = 9.53741
}

TEST(EmaOfCloses, WarmUpOverAShortHistoryIgnoresThePreviousAverage) {
    // A stock listed five days ago, newest first.
    const DailyHistory history = Closes({"11", "10.6", "10.3", "9.9", "8.3456"});
    // At its oldest record: that close rounded to three decimals.
    EXPECT_EQ(EmaOfCloses(history, 4, 15, 123), 8.346);
    EXPECT_EQ(EmaOfCloses(history, 4, 29, 123), 8.346);
    // At the next record: (2 × 9.9 + 8.346) ÷ 3 = 9.382.
    EXPECT_EQ(EmaOfCloses(history, 3, 14, 123), 9.382);
    // At the newest: four steps over five records, each rounded to three decimals.
    // 8.346 -> 9.382 -> (20.6 + 2 × 9.382) ÷ 4 = 9.841 -> (21.2 + 3 × 9.841) ÷ 5 = 10.1446 -> 10.145
    // -> (22 + 4 × 10.145) ÷ 6 = 10.43
    EXPECT_EQ(EmaOfCloses(history, 0, 11, 123), 10.43);
    EXPECT_THROW(EmaOfCloses(DailyHistory{}, 0, 11, 1), Error);
}

TEST(EmaOfValues, SignalLineIsTheWarmUpOverTheLastEightValues) {
    // The third bar: e = 0.10, then (0.4 + 0.1) ÷ 3 = 0.17, then (0.8 + 2 × 0.17) ÷ 4 = 0.285 -> 0.29.
    const std::vector<double> three = {0.100, 0.200, 0.400};
    EXPECT_EQ(EmaOfValues(three, 3 - 8, 3, 5.0), 0.29);

    // From the ninth value on only the eight newest count.
    std::vector<double> nine = {7.5, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
    const double dea = EmaOfValues(nine, 9 - 8, 9, 0);
    nine[0] = -3.25;
    EXPECT_EQ(EmaOfValues(nine, 9 - 8, 9, 0), dea);
    nine[1] = 0.9;
    EXPECT_NE(EmaOfValues(nine, 9 - 8, 9, 0), dea);

    // The analysis's signal line keeps only those eight.
    SignalLine line;
    double newest = 0;
    for (const double value : {-3.25, 0.9, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}) newest = line.Add(value);
    EXPECT_EQ(newest, EmaOfValues(nine, 9 - 8, 9, 0));
}

// The warm-up written with doubles, every step rounded by RoundDecimals.
double PlainWarmUp(const std::vector<double>& values) {
    double e = 0;
    int k = 0;
    for (double v : values) {
        ++k;
        e = RoundDecimals(2, (2 * v + (k - 1) * e) / (k + 1));
    }
    return e;
}

TEST(SignalLine, WarmUpGivesTheDoublesOfTheRuleAsWritten) {
    // DIF lists of three and two decimals, small and large, of both signs, and some with values
    // of more decimals; steps that cancel and exact halves are frequent among them.
    std::mt19937_64 rng(17);
    for (int trial = 0; trial < 300000; ++trial) {
        const int scale = trial % 3 == 0 ? 60 : trial % 3 == 1 ? 400 : 200000;
        const int decimals = trial % 7 == 0 ? 2 : trial % 11 == 0 ? 4 : 3;
        const double unit = decimals == 2 ? 100 : decimals == 3 ? 1000 : 10000;
        const std::size_t count = 1 + rng() % 9;
        std::vector<double> values(count);
        for (auto& v : values) v = static_cast<double>(static_cast<long>(rng() % (2 * scale + 1)) - scale) / unit;
        // The signal line of the newest value: the warm-up over the eight newest, carried in integers.
        const double expected = PlainWarmUp({values.end() - static_cast<long>(std::min<std::size_t>(count, 8)), values.end()});
        SignalLine line;
        double actual = 0;
        for (const double value : values) actual = line.Add(value);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(actual), std::bit_cast<std::uint64_t>(expected))
            << "trial " << trial << ": " << ShortestText(actual) << " vs " << ShortestText(expected);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(EmaOfValues(values, static_cast<int>(count) - 8, static_cast<int>(count), 0)),
                  std::bit_cast<std::uint64_t>(expected));
    }
}

TEST(EmaOfValues, WholeSpanUsesTheNewestValue) {
    const std::vector<double> values = {0, 0.5, 0, 0, 0, 0, 0, 0, 0, 1.0};
    // span 8 from position 1 to 9: (2 × 1.0 + 8 × 0.3) ÷ 10 = 0.44
    EXPECT_EQ(EmaOfValues(values, 1, 9, 0.3), 0.44);
}

TEST(EmaOfValues, ReadsTheDifTexts) {
    const StringList texts = {"0.100", "0.200", "0.400"};
    EXPECT_EQ(EmaOfValues(texts, -5, 3, 0), 0.29);
    const StringList two_decimals = {"0.13"};
    EXPECT_EQ(EmaOfValues(two_decimals, -7, 1, 0), 0.13);
    EXPECT_THROW(EmaOfValues(StringList{"0.1", "x"}, -6, 2, 0), Error);
}

TEST(MacdText, CrossDifAndDeaParts) {
    const struct {
        int rdif, sdif, rdea, x;
        const char* unit;
        const char* text;
    } cases[] = {
        {3, 12, -2, 5, "天", "MACD在高位金叉运行5天，DIF向上运行3天，DEA向下运行2天"},
        {1, 1, 1, 1, "天", "MACD处于高位金叉点，DIF向上运行1天，DEA向上运行1天"},
        {1, -4, 1, 1, "周", "MACD处于低位金叉点，DIF向上运行1周，DEA向上运行1周"},
        {-2, 7, 3, -1, "天", "MACD处于低位死叉节点，DIF向下运行2天，DEA向上运行3天"},
        {-2, -7, -3, -1, "天", "MACD处于低位死叉节点，DIF向下运行2天，DEA向下运行3天"},
        {-1, 2, -6, -4, "天", "MACD在高位死叉运行4天，DIF向下运行1天，DEA向下运行6天"},
        {-1, -2, -6, -4, "小时", "MACD在低位死叉运行4小时，DIF向下运行1小时，DEA向下运行6小时"},
        {0, 0, 0, 0, "", "MACD在低位死叉运行0，DIF向下运行0，DEA向下运行0"},
        {2, -1, 2, 2, "(5\")", "MACD在低位金叉运行2(5\")，DIF向上运行2(5\")，DEA向上运行2(5\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(MacdText(c.unit, c.rdif, c.sdif, c.rdea, c.x), c.text);
}

}  // namespace
}  // namespace qelvaro
