// Screening as of a past day from the bar store: the universe's figures of the day from the stored
// bars, the history cut at the day, and the refusals of a day or a store that cannot serve.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "market/store/bar_store.h"
#include "market/universe.h"
#include "screening/past_day.h"
#include "test_files.h"

namespace qelvaro {
namespace {

using namespace std::chrono;
using sources::DailyRow;

constexpr Date kDay = 2026y / September / 16;  // a Wednesday

Date Weekday(int offset) {
    // Trading days around kDay, weekends passed over.
    sys_days day = sys_days(kDay);
    const int step = offset < 0 ? -1 : 1;
    for (int left = offset < 0 ? -offset : offset; left > 0;) {
        day += days(step);
        if (IsWeekday(Date(day))) --left;
    }
    return Date(day);
}

DailyRow Row(Date date, double close, double volume, double turnover) {
    DailyRow row;
    row.date = date;
    row.open = close - 0.1, row.close = close, row.high = close + 0.2, row.low = close - 0.2;
    row.volume = volume;
    row.amount = volume * close;
    row.turnover_percent = turnover;
    return row;
}

class PastDay : public ::testing::Test {
protected:
    void SetUp() override {
        SetLocalNowForTesting(LocalDateTime{2026y / September / 30, 10 * 3600});
        hosts_.store.enabled = true;
        hosts_.store.path = folder_.path() / "bars.sqlite";
        store::BarStore bars(hosts_.store.path);
        // 600001: seven days before the day (the oldest two of another volume), the day, one after.
        std::vector<DailyRow> rows;
        const double volumes[] = {90e6, 80e6, 1e6, 2e6, 3e6, 4e6, 5e6};
        for (int i = 0; i < 7; ++i) rows.push_back(Row(Weekday(i - 7), 10.0, volumes[i], 1.0));
        rows.push_back(Row(kDay, 10.5, 5e6, 2.5));
        rows.push_back(Row(Weekday(1), 20.0, 70e6, 9.0));
        bars.Write("600001", "tencent", {"浦东", rows, rows.front().date, 9.9, Weekday(1), Weekday(1)}, true);
        // 000002: its bars end the day before.
        const std::vector<DailyRow> before = {Row(Weekday(-2), 8.0, 1e6, 1.0), Row(Weekday(-1), 8.2, 1e6, 1.0)};
        bars.Write("000002", "tencent", {"万科", before, before.front().date, 8.0, Weekday(-1), Weekday(-1)}, true);
        bars.WriteCodes({{"600001", "浦东", "上证A股"}, {"000002", "万科", "深证A股"}});
    }
    void TearDown() override { SetLocalNowForTesting(std::nullopt); }

    testing::ScratchFolder folder_;
    ServiceHosts hosts_;
};

TEST_F(PastDay, TheUniverseHoldsTheDaysFiguresOfTheStoredBars) {
    PastDayBars past(hosts_, kDay);
    MemDatabase database;
    MemTable universe(database, "universe", UniverseTableFields());
    EXPECT_EQ(past.LoadUniverse(universe), 1u) << "000002 has no bar of the day";
    const std::vector<TableRow> rows = universe.Rows();
    ASSERT_EQ(rows.size(), 1u);
    const TableRow& row = rows.front();
    EXPECT_EQ(std::get<std::string>(row[0]), "600001");
    EXPECT_EQ(std::get<std::string>(row[1]), "浦东");
    // Float shares 5e6 ÷ 2.5 % = 2e8; at 10.5 yuan 21 亿元.
    EXPECT_DOUBLE_EQ(std::get<double>(row[2]), 21.0);
    EXPECT_DOUBLE_EQ(std::get<double>(row[3]), 10.5);
    EXPECT_DOUBLE_EQ(std::get<double>(row[4]), 5.0);  // 10.00 → 10.50
    EXPECT_DOUBLE_EQ(std::get<double>(row[5]), 2.5);
    // 5e6 over the mean of the five days before (1e6 … 5e6): 1.67; the older days and the day
    // after count for nothing.
    EXPECT_DOUBLE_EQ(std::get<double>(row[6]), 1.67);
}

TEST_F(PastDay, TheHistoryEndsOnTheDayAndStartsAtTheFirstDayAsked) {
    PastDayBars past(hosts_, kDay);
    const std::optional<DailyHistory> history = past.History("600001", Weekday(-3));
    ASSERT_TRUE(history);
    ASSERT_EQ(history->Count(), 4);
    EXPECT_EQ((*history)[0].date, kDay);
    EXPECT_EQ((*history)[3].date, Weekday(-3));
    EXPECT_DOUBLE_EQ((*history)[3].previous_close, 10.0) << "the close before the first day kept";
    EXPECT_FALSE(past.History("300003", Weekday(-3))) << "a stock the store has not got";
}

TEST_F(PastDay, ADayOrAStoreThatCannotServeIsRefused) {
    EXPECT_FALSE(PastDayFromText(" "));
    EXPECT_EQ(PastDayFromText("2026-09-16"), kDay);
    for (const char* text : {"2026-02-30", "昨天", "2026-10-01"}) {
        EXPECT_THROW(PastDayFromText(text), Error) << text;
    }

    // A weekend day has no bars; the message names the store.
    try {
        PastDayBars past(hosts_, 2026y / September / 13);
        ADD_FAILURE() << "a Sunday was accepted";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(hosts_.store.path.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("2026-09-13"), std::string::npos) << e.what();
    }

    // No store: refused without making one.
    hosts_.store.path = folder_.path() / "none" / "bars.sqlite";
    try {
        PastDayBars past(hosts_, kDay);
        ADD_FAILURE() << "a missing store was accepted";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(hosts_.store.path.string()), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(hosts_.store.path));
}

}  // namespace
}  // namespace qelvaro
