// Screening as of a past day from the bar store: the universe's figures of the day from the stored
// bars, the history cut at the day, and the refusals of a day or a store that cannot serve.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/round.h"
#include "market/sources/derive.h"
#include "market/sources/live.h"
#include "market/store/bar_store.h"
#include "market/universe.h"
#include "screening/past_day.h"
#include "screening/run_settings.h"
#include "sim/demo_market.h"
#include "sim/market_model.h"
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

// A stop (the stop button, Ctrl-C) ends the reading of the day's universe at the next stock.
TEST_F(PastDay, AStopEndsTheUniverseReadAtTheNextStock) {
    PastDayBars past(hosts_, kDay);
    MemDatabase database;
    MemTable universe(database, "universe", UniverseTableFields());
    std::stop_source stop;
    int events = 0;
    Reporter report;
    report.process_events = [&] {
        if (++events == 1) stop.request_stop();
    };
    EXPECT_EQ(past.LoadUniverse(universe, report, stop.get_token()), 0u);
    EXPECT_EQ(events, 1) << "no stock read after the stop";
    EXPECT_EQ(past.LoadUniverse(universe), 1u) << "a run without a stop reads the day";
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


// Each stock's bars of a past day, read from the store within the days needed, are those of its
// whole stored history cut at the day and at the first day asked (as a past day was read before),
// and the universe of the day holds that history's figures of the day.
TEST(PastDayOfASyntheticMarket, TheBarsReadAreThoseOfTheWholeHistoryCutAtTheDay) {
    testing::ScratchFolder folder;
    const sim::Market market = sim::GenerateSyntheticMarket(8, 3, 400, 2026y / September / 30);
    ServiceHosts hosts;
    hosts.store.enabled = true;
    hosts.store.path = folder.path() / "bars.sqlite";
    sim::FillStore(market, hosts.store.path, "tencent");
    store::BarStore bars(hosts.store.path);
    // The old read: every stored row, then cut.
    const auto whole_history = [&](const std::string& code, std::optional<Date> first, Date day) {
        std::optional<store::StoredSeries> held = bars.Read(code, "tencent");
        sources::DailySeries series{code, held->name, {}, held->previous_close};
        for (const DailyRow& row : held->rows) {
            if (row.date > day) break;
            if (first && row.date < *first) {
                series.previous_close = row.close;
            } else {
                series.rows.push_back(row);
            }
        }
        return ReadDailyBars(sources::HistoryRecords(series, {code, held->name, std::nullopt}));
    };
    for (const Date day : {2026y / September / 29, 2026y / June / 1, 2025y / December / 31}) {
        SCOPED_TRACE(FormatDate(day));
        PastDayBars past(hosts, day);
        MemDatabase database;
        MemTable universe(database, "universe", UniverseTableFields());
        past.LoadUniverse(universe);
        std::map<std::string, TableRow> rows;
        for (const TableRow& row : universe.Rows()) rows.emplace(std::get<std::string>(row[0]), row);
        const Date first = DefaultAnalysisStart(day);
        for (const sim::Stock& stock : market.stocks()) {
            SCOPED_TRACE(stock.code);
            const std::optional<DailyHistory> read = past.History(stock.code, first);
            const DailyHistory want = whole_history(stock.code, first, day);
            ASSERT_EQ(read.has_value(), want.Count() > 0);
            if (!read) continue;
            ASSERT_EQ(read->Count(), want.Count());
            for (int p = 0; p < want.Count(); ++p) {
                const DailyBar& a = (*read)[p];
                const DailyBar& b = want[p];
                ASSERT_TRUE(a.date == b.date && a.close_value == b.close_value && a.open == b.open && a.high == b.high &&
                            a.low == b.low && a.previous_close == b.previous_close && a.change_percent == b.change_percent &&
                            a.turnover == b.turnover && a.volume == b.volume && a.amount == b.amount &&
                            a.float_value == b.float_value)
                    << "bar " << p << " of " << FormatDate(b.date);
            }

            const DailyHistory all = whole_history(stock.code, std::nullopt, day);
            const auto row = rows.find(stock.code);
            ASSERT_EQ(row != rows.end(), all.Count() > 0 && all[0].date == day);
            if (row == rows.end()) continue;
            // The row the whole history gives (the universe's own rounding applied).
            double before = 0;
            int counted = 0;
            for (int i = 1; i < all.Count() && counted < 5; ++i, ++counted) before += all[i].volume;
            sources::Quote quote;
            quote.market = sources::SymbolOf(stock.code).substr(0, 2);
            quote.code = stock.code;
            quote.name = stock.name;
            quote.price = all[0].close_value;
            quote.change_percent = all[0].change_percent;
            quote.turnover_percent = all[0].turnover;
            quote.volume_ratio = counted > 0 ? RoundDecimals(2, all[0].volume / (before / counted)) : 0;
            quote.float_value = all[0].float_value / 1e8;
            MemDatabase expected_database;
            MemTable expected(expected_database, "universe", UniverseTableFields());
            AppendUniverseRows(expected, {quote});
            EXPECT_EQ(row->second, expected.Rows().front());
        }
    }
}

// Without a start date of the user's own a past day is analysed from six months before that day,
// as today is from six months before today; the user's own date holds for any day.
TEST(AnalysisStart, TheDefaultStandsSixMonthsBeforeTheDayScreened) {
    SetLocalNowForTesting(LocalDateTime{2026y / September / 30, 10 * 3600});
    struct Case {
        const char* text;
        std::optional<Date> day;
        Date want;
    };
    const Case cases[] = {
        {"", std::nullopt, 2026y / March / 30},
        {"", 2026y / June / 1, 2025y / December / 1},
        {"不是日期", 2025y / August / 31, 2025y / February / 28},
        {"2024-01-02", 2026y / June / 1, 2024y / January / 2},
        {"2024-01-02", std::nullopt, 2024y / January / 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnalysisStartDateFromSetting(c.text, c.day), c.want) << c.text << (c.day ? " " + FormatDate(*c.day) : "");
    }
    SetLocalNowForTesting(std::nullopt);
}

}  // namespace
}  // namespace qelvaro
