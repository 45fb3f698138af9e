// The local bar store: rows kept exactly, a stock written all or nothing, a damaged or newer file
// told and kept, and a live source's history through the store against the same source without it.
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "core/error.h"
#include "market/hosts.h"
#include "market/sources/live.h"
#include "market/store/bar_store.h"
#include "sim/market_model.h"
#include "sim/simulator.h"
#include "test_files.h"

namespace qelvaro::store {
namespace {

using namespace std::chrono;
using sources::DailyRow;

constexpr Date kToday = 2026y / September / 30;  // a Wednesday

DailyRow Row(Date date, double open, double close, std::optional<double> previous_close = std::nullopt) {
    DailyRow row;
    row.date = date;
    row.open = open, row.close = close, row.high = std::max(open, close) + 0.01, row.low = std::min(open, close) - 0.01;
    row.volume = 1'234'500;
    row.amount = 15'000'000;
    row.turnover_percent = 0.41;
    row.previous_close = previous_close;
    return row;
}

void ExpectSameRow(const DailyRow& got, const DailyRow& want) {
    EXPECT_EQ(got.date, want.date);
    EXPECT_EQ(got.open, want.open);
    EXPECT_EQ(got.high, want.high);
    EXPECT_EQ(got.low, want.low);
    EXPECT_EQ(got.close, want.close);
    EXPECT_EQ(got.volume, want.volume);
    EXPECT_EQ(got.amount, want.amount);
    EXPECT_EQ(got.turnover_percent, want.turnover_percent);
    EXPECT_EQ(got.previous_close, want.previous_close);
    EXPECT_EQ(got.change_percent, want.change_percent);
}

// Records compared with the first difference told (a whole list is too long to read).
void ExpectSameRecords(const std::optional<StringList>& got, const std::optional<StringList>& want) {
    ASSERT_EQ(got.has_value(), want.has_value());
    if (!got) return;
    EXPECT_EQ(got->size(), want->size());
    for (std::size_t i = 0; i < std::min(got->size(), want->size()); ++i) {
        if ((*got)[i] != (*want)[i]) {
            ADD_FAILURE() << "record " << i << ":\n  " << (*got)[i] << "\n  " << (*want)[i];
            return;
        }
    }
}

class BarStoreFile : public ::testing::Test {
protected:
    testing::ScratchFolder folder_;
    const std::filesystem::path path_ = folder_.path() / "data" / "bars.sqlite";
};

TEST_F(BarStoreFile, RowsReadBackExactlyWhateverTheirUnits) {
    std::vector<DailyRow> rows = {Row(2026y / 9 / 28, 9.5, 9.6, 9.48), Row(2026y / 9 / 29, 9.61, 9.7), Row(2026y / 9 / 30, 9.7, 9.75)};
    rows[1].open = 1.23456;              // not in thousandths: kept as a real
    rows[1].amount = 12'345'678.9;       // a fraction of a yuan
    rows[1].turnover_percent.reset();
    rows[1].change_percent = -1.07;
    rows[2].amount.reset();              // Sina's rows have none
    rows[2].change = 0.05;               // Eastmoney's: the previous close is close − change
    const StoredSeries written{"浦发银行", rows, 2026y / 9 / 1, 9.45, 2026y / 9 / 30, kToday};
    BarStore(path_).Write("600000", "tencent", written, true);

    BarStore store(path_);  // a second connection: what is on disk
    const auto read = store.Read("600000", "tencent");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->name, "浦发银行");
    EXPECT_EQ(read->covered_from, written.covered_from);
    EXPECT_EQ(read->previous_close, 9.45);
    EXPECT_EQ(read->up_to, written.up_to);
    ASSERT_EQ(read->rows.size(), 3u);
    ExpectSameRow(read->rows[0], rows[0]);
    ExpectSameRow(read->rows[1], rows[1]);
    rows[2].previous_close = 9.7;  // close − change, the previous row's close: the records take it anyway
    DailyRow third = read->rows[2];
    third.previous_close = third.previous_close.value_or(read->rows[1].close);
    ExpectSameRow(third, rows[2]);
    EXPECT_FALSE(store.Read("600000", "sina").has_value());
    EXPECT_FALSE(store.Read("000001", "tencent").has_value());
}

// A store written by the first version (open, high and low as whole prices) is converted in place
// when opened: every row reads back as it was written, reals and missing values included, and the
// store then holds the current version and takes new rows.
TEST_F(BarStoreFile, AStoreOfTheFirstVersionIsConvertedInPlace) {
    std::filesystem::create_directories(path_.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    const char* const first_version =
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
        "CREATE TABLE stocks(id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, name TEXT, board TEXT);"
        "CREATE TABLE sources(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
        "CREATE TABLE bars(stock INTEGER NOT NULL, source INTEGER NOT NULL, day INTEGER NOT NULL,"
        " open, high, low, close, volume, amount, turnover, prev_close, change_pct,"
        " PRIMARY KEY(stock, source, day)) WITHOUT ROWID;"
        "CREATE TABLE marks(stock INTEGER NOT NULL, source INTEGER NOT NULL, name TEXT,"
        " covered_from INTEGER NOT NULL, prev_close, up_to INTEGER NOT NULL, updated_on INTEGER NOT NULL,"
        " PRIMARY KEY(stock, source)) WITHOUT ROWID;"
        "INSERT INTO meta VALUES('schema', 1);"
        "INSERT INTO stocks VALUES(1, '600000', '浦发银行', '上证A股');"
        "INSERT INTO sources VALUES(1, 'tencent');"
        // 2026-09-28..30: whole prices; an open that is a real; a close that is a real.
        "INSERT INTO bars VALUES(1, 1, 20724, 9500, 9610, 9490, 9600, 1234500, 15000000, 4100, 9480, NULL);"
        "INSERT INTO bars VALUES(1, 1, 20725, 1.23456, 9710, 9600, 9700, 1234500, 12345678.9, NULL, NULL, -107);"
        "INSERT INTO bars VALUES(1, 1, 20726, 9700, 9760, 9690, 9.7512345, 1234500, NULL, 4100, NULL, NULL);"
        "INSERT INTO marks VALUES(1, 1, '浦发银行', 20697, 9450, 20726, 20726);";
    ASSERT_EQ(sqlite3_exec(db, first_version, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    std::vector<DailyRow> want = {Row(2026y / 9 / 28, 9.5, 9.6, 9.48), Row(2026y / 9 / 29, 1.23456, 9.7),
                                  Row(2026y / 9 / 30, 9.7, 9.7512345)};
    want[0].high = 9.61, want[0].low = 9.49;
    want[1].high = 9.71, want[1].low = 9.6, want[1].amount = 12'345'678.9, want[1].turnover_percent.reset();
    want[1].change_percent = -1.07;
    want[2].high = 9.76, want[2].low = 9.69, want[2].amount.reset();
    {
        BarStore store(path_);
        const auto read = store.Read("600000", "tencent");
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->previous_close, 9.45);
        ASSERT_EQ(read->rows.size(), want.size());
        for (std::size_t i = 0; i < want.size(); ++i) ExpectSameRow(read->rows[i], want[i]);
        store.Write("600000", "tencent", {"浦发银行", {Row(2026y / 10 / 9, 9.8, 9.9)}, 2026y / 9 / 1, 9.45, 2026y / 10 / 9, 2026y / 10 / 9},
                    false);
    }
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* version = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM meta WHERE key = 'schema'", -1, &version, nullptr);
    ASSERT_EQ(sqlite3_step(version), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(version, 0), kStoreSchemaVersion);
    sqlite3_finalize(version);
    sqlite3_close(db);

    BarStore again(path_);  // opened once more: nothing converted twice
    const auto read = again.Read("600000", "tencent");
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->rows.size(), 4u);
    for (std::size_t i = 0; i < want.size(); ++i) ExpectSameRow(read->rows[i], want[i]);
    ExpectSameRow(read->rows[3], Row(2026y / 10 / 9, 9.8, 9.9));
}

// A read limited to a range of days, or to the newest rows, gives those rows of the whole read,
// with the close before its first row as the previous close.
TEST_F(BarStoreFile, ARangeReadGivesThoseRowsOfTheWholeRead) {
    std::vector<DailyRow> rows;
    for (int d = 0; d < 10; ++d) rows.push_back(Row(Date(sys_days(2026y / 9 / 14) + days(d)), 9 + d * 0.1, 9.05 + d * 0.1));
    BarStore store(path_);
    store.Write("600000", "tencent", {"浦发银行", rows, 2026y / 9 / 1, 8.95, 2026y / 9 / 23, kToday}, true);
    const auto whole = store.Read("600000", "tencent");
    ASSERT_TRUE(whole && whole->rows.size() == rows.size());
    struct Case {
        const char* what;
        RowRange range;
        std::size_t from, to;  // the rows of the whole read expected, [from, to)
    };
    const Case cases[] = {
        {"everything", {}, 0, 10},
        {"up to a day", {std::nullopt, 2026y / 9 / 18, 0}, 0, 5},
        {"from a day to a day", {2026y / 9 / 16, 2026y / 9 / 20, 0}, 2, 7},
        {"the newest three up to a day", {std::nullopt, 2026y / 9 / 20, 3}, 4, 7},
        {"more newest than held", {std::nullopt, std::nullopt, 50}, 0, 10},
        {"no day within", {2026y / 10 / 1, std::nullopt, 0}, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto read = store.Read("600000", "tencent", c.range);
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(read->rows.size(), c.to - c.from);
        for (std::size_t i = c.from; i < c.to; ++i) ExpectSameRow(read->rows[i - c.from], whole->rows[i]);
        if (c.from > 0 && c.from < c.to) {
            EXPECT_EQ(read->previous_close, whole->rows[c.from - 1].close);
        } else {
            EXPECT_EQ(read->previous_close, 8.95);
        }
        EXPECT_EQ(read->up_to, whole->up_to);
    }
}

TEST_F(BarStoreFile, AFailedWriteLeavesTheStockAsItWas) {
    BarStore store(path_);
    const StoredSeries first{"浦发银行", {Row(2026y / 9 / 28, 9.5, 9.6, 9.48)}, 2026y / 9 / 1, std::nullopt, 2026y / 9 / 28, 2026y / 9 / 28};
    store.Write("600000", "tencent", first, true);
    const StoredSeries more{"浦发银行", {Row(2026y / 9 / 29, 9.6, 9.7), Row(2026y / 9 / 30, 9.7, 9.8)}, 2026y / 9 / 1,
                            std::nullopt, 2026y / 9 / 30, kToday};
    store.FailNextWriteForTesting();
    EXPECT_THROW(store.Write("600000", "tencent", more, false), Error);
    auto read = store.Read("600000", "tencent");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->rows.size(), 1u) << "no row of the failed write";
    EXPECT_EQ(read->up_to, 2026y / 9 / 28) << "nor its mark";

    store.Write("600000", "tencent", more, false);
    EXPECT_EQ(store.Read("600000", "tencent")->rows.size(), 3u);
    EXPECT_EQ(store.Summary().bars, 3);
}

TEST_F(BarStoreFile, ADamagedOrNewerFileIsRefusedAndKept) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> make;
        const char* message;
    };
    const Case cases[] = {
        {"not a database", [](const std::filesystem::path& p) { testing::WriteFile(p, std::string(8192, 'x')); }, "已损坏"},
        {"a newer schema",
         [](const std::filesystem::path& p) {
             BarStore{p};
             sqlite3* db = nullptr;
             sqlite3_open(p.c_str(), &db);
             sqlite3_exec(db, "UPDATE meta SET value = 99 WHERE key = 'schema'", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "比本程序新"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path_.parent_path());
        std::filesystem::create_directories(path_.parent_path());
        c.make(path_);
        const std::string before = testing::ReadFile(path_);
        try {
            BarStore store(path_);
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(path_.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(testing::ReadFile(path_), before) << "the file is left as it was";
    }
}

TEST(LastClosedDay, TheMarketClosesAt1505) {
    EXPECT_EQ(LastClosedDay({kToday, 15 * 3600 + 4 * 60}), 2026y / 9 / 29);
    EXPECT_EQ(LastClosedDay({kToday, 15 * 3600 + 5 * 60}), kToday);
}

// ---------------------------------------------------------------------------------------------
// A live source's history through the store, against the simulator

class StoreOnSimulator : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        simulator_ = new sim::MarketSimulator(sim::GenerateSyntheticMarket(4, 7, 80, kToday));
        simulator_->Start();
    }
    static void TearDownTestSuite() {
        delete simulator_;
        simulator_ = nullptr;
    }
    void SetUp() override {
        setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
        SetLocalNowForTesting(LocalDateTime{kToday, 16 * 3600});
        hosts_.sources.PointEveryHostAt(simulator_->BaseUrl());
        for (auto& p : hosts_.sources.politeness) p = {4, 0, 0, 0};
        hosts_.sources.today = {"tencent"};
        hosts_.store.path = folder_.path() / "bars.sqlite";
    }
    void TearDown() override {
        SetLocalNowForTesting(std::nullopt);
        unsetenv("XDG_DATA_HOME");
    }
    std::optional<StringList> Records(bool stored, const std::string& source, const std::string& code, Date first,
                                      Date last) {
        ServiceHosts hosts = hosts_;
        hosts.store.enabled = stored;
        hosts.sources.history = {source};
        sources::LiveMarket market(hosts);
        EXPECT_EQ(market.StoreProblem(), "");
        return market.HistoryRecords(sources::OwnSourceLink(hosts), code, first, last, nullptr);
    }

    static sim::MarketSimulator* simulator_;
    testing::ScratchFolder folder_;
    ServiceHosts hosts_;
};
sim::MarketSimulator* StoreOnSimulator::simulator_ = nullptr;

TEST_F(StoreOnSimulator, RecordsEqualTheSourcesAndAStockUpToDateAsksNothing) {
    const std::string code = simulator_->market().stocks()[1].code;
    const Date first = 2026y / 7 / 1, middle = 2026y / 9 / 15;
    for (const std::string source : {"tencent", "eastmoney", "sina"}) {
        SCOPED_TRACE(source);
        const std::string family = source + "_kline";
        std::filesystem::remove(hosts_.store.path);
        const auto direct = Records(false, source, code, first, kToday);
        ASSERT_TRUE(direct.has_value());

        // A past range, then up to today: the second load asks for the new days alone.
        const auto older = Records(true, source, code, first, middle);
        ExpectSameRecords(older, Records(false, source, code, first, middle));
        const auto asked = simulator_->RequestsReceived(family);
        ExpectSameRecords(Records(true, source, code, first, kToday), direct);
        EXPECT_EQ(simulator_->RequestsReceived(family), asked + 1);

        // Up to date: a later range start and the same day again are served from the store alone.
        ExpectSameRecords(Records(true, source, code, first, kToday), direct);
        ExpectSameRecords(Records(true, source, code, 2026y / 8 / 3, kToday), Records(false, source, code, 2026y / 8 / 3, kToday));
        EXPECT_EQ(simulator_->RequestsReceived(family), asked + 2) << "only the load without the store asked";

        // An earlier start than the store covers asks for the whole range again.
        ExpectSameRecords(Records(true, source, code, 2026y / 6 / 1, kToday), Records(false, source, code, 2026y / 6 / 1, kToday));
    }
}

// A stock whose first day comes after the range's start (a listing within the range) is held as
// covering the range, so a later load from the same start asks nothing.
TEST_F(StoreOnSimulator, AStockListedWithinTheRangeIsNotAskedAgainOnceHeld) {
    // The simulator's 80 days begin in June: from March on, every stock is a listing in June.
    const std::string code = simulator_->market().stocks()[3].code;
    const Date first = 2026y / 3 / 2;
    for (const std::string source : {"tencent", "eastmoney", "sina"}) {
        SCOPED_TRACE(source);
        const std::string family = source + "_kline";
        std::filesystem::remove(hosts_.store.path);
        const auto direct = Records(false, source, code, first, kToday);
        ASSERT_TRUE(direct.has_value());
        ExpectSameRecords(Records(true, source, code, first, kToday), direct);
        const auto asked = simulator_->RequestsReceived(family);
        ExpectSameRecords(Records(true, source, code, first, kToday), direct);
        EXPECT_EQ(simulator_->RequestsReceived(family), asked) << "held and up to date: nothing to ask";
    }
}

TEST_F(StoreOnSimulator, ADamagedStoreIsToldAndTheHistoryLoadsWithoutIt) {
    testing::WriteFile(hosts_.store.path, std::string(4096, 'x'));
    hosts_.store.enabled = true;
    sources::LiveMarket market(hosts_);
    EXPECT_NE(market.StoreProblem().find(hosts_.store.path.string()), std::string::npos) << market.StoreProblem();
    EXPECT_EQ(market.bar_store(), nullptr);
    const std::string code = simulator_->market().stocks()[0].code;
    ExpectSameRecords(market.HistoryRecords(sources::OwnSourceLink(hosts_), code, 2026y / 9 / 1, kToday, nullptr), Records(false, "tencent", code, 2026y / 9 / 1, kToday));
    EXPECT_EQ(testing::ReadFile(hosts_.store.path), std::string(4096, 'x'));
}

}  // namespace
}  // namespace qelvaro::store
