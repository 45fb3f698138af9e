/*
 * Tests LoadPriceHistory, which fetches a stock's daily history as CSV and, while a market day
 * runs, puts a record for today built from a real-time quote in front of it. It also tests the
 * request time read from the settings. HistoryOnSimulator serves a small simulated market in which
 * every stock has two days of history and one quote line. HistoryOnRawServer runs an httplib
 * server whose history and quote bodies and statuses each test sets, and it records every request
 * target. Every test pins the local clock with FixedClock, because whether today's record is added
 * depends on the day and the time.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/clock.h"
#include "core/gbk.h"
#include "core/settings.h"
#include "market/history.h"
#include "market/http.h"
#include "sim/market_model.h"
#include "sim/simulator.h"
#include "test_files.h"

namespace qelvaro {
namespace {

using namespace std::chrono;

// The UTF-8 form of the name that the simulated bars and the quote lines carry, so records can be
// compared whole.
const std::string kName = "\xe6\xb5\xa6\xe5\x8f\x91\xe9\x93\xb6\xe8\xa1\x8c";  // 浦发银行

// The time of day is seconds since midnight, so At(d, 10, 0, 0) is 36000 seconds into d.
LocalDateTime At(Date date, int h, int m, int s) { return LocalDateTime{date, h * 3600 + m * 60 + s}; }

// Pins the local clock for as long as it lives and hands control back to the real clock when
// destroyed, so one test's fixed time never reaches the next.
class FixedClock {
public:
    explicit FixedClock(LocalDateTime now) { SetLocalNowForTesting(now); }
    ~FixedClock() { SetLocalNowForTesting(std::nullopt); }
};

// A real-time line as the service writes it, for a price of 10.50 on a previous close of 10.00.
std::string QuoteLine(const std::string& key, const std::string& date, const std::string& amount) {
    // The fields after the name are open 10.100, previous close 10.000, price 10.500, high 10.600,
    // low 9.900, then 10.490, 10.500, volume 1000000 and the amount.
    // BuildsTodaysRecordFromTheQuote shows how each lands in today's record.
    std::string line = "var hq_str_" + key + "=\"" + kName + ",10.100,10.000,10.500,10.600,9.900,10.490,10.500,1000000," +
                       amount;
    // Ten repeated "100,10.490" pairs fill the fields between the amount and the date, so the date
    // and time follow at a fixed position.
    for (int i = 0; i < 10; ++i) line += ",100,10.490";
    return line + "," + date + ",15:00:03,00\";";
}

// The record in ReturnsCleanRecordsNewestFirst holds every one of these cells except 4e+09, in
// this order, and ends with market_value.
sim::Bar MakeBar(Date date, const std::string& close, const std::string& market_value) {
    sim::Bar bar;
    bar.date = date;
    bar.name = kName;
    bar.set_cells({close, "10.2", "9.8", "9.9", "9.95", "0.05", "0.5025", "0.1", "1000000", "10000000.0", "4e+09",
                   market_value});
    return bar;
}

// Two days of history for 600000, 000001 and 300001 (newest 2018-05-10, a Thursday) with a
// float market value of 2e9, and a real-time quote per stock whose amount is 1/200 of it.
class HistoryOnSimulator : public ::testing::Test {
protected:
    // Friday's quote with an amount of 1e7 against a float value of 2e9, which gives the turnover
    // of 0.50 seen in today's record.
    void SetUp() override { Serve("2018-05-11", "10000000.000"); }

    // newest_close lets a test give the newest day (2018-05-10) a close such as "None". Each call
    // replaces the whole market, so a test can serve a different quote per case.
    void Serve(const std::string& quote_date, const std::string& amount, const std::string& newest_close = "10.0") {
        // The old simulator is dropped before the new one starts, so hosts_ never points at a
        // market that is gone.
        simulator_.reset();
        sim::Market market(year{2018} / 5 / 11);
        for (const std::string code : {"600000", "000001", "300001"}) {
            sim::Stock stock;
            stock.code = code;
            stock.name = kName;
            stock.bars = {MakeBar(year{2018} / 5 / 10, newest_close, "2e+09"), MakeBar(year{2018} / 5 / 9, "9.9", "2e+09")};
            // A code starting with 6 gets "sh", and any other code gets "sz": "600000" becomes
            // "sh600000" and "300001" becomes "sz300001".
            const std::string key = (code[0] == '6' ? "sh" : "sz") + code;
            market.SetRealtimeLine(key, QuoteLine(key, quote_date, amount));
            market.AddStock(std::move(stock));
        }
        simulator_ = std::make_unique<sim::MarketSimulator>(std::move(market));
        simulator_->Start();
        hosts_ = LegacyServiceHosts(simulator_->BaseUrl());
    }

    // The list starts out holding "stale". The tests that expect an empty or two-line result
    // therefore show that a load replaces the list instead of appending to it.
    StringList Load(const std::string& code, const std::string& end) {
        StringList list{"stale"};
        LoadPriceHistory(hosts_, code, "20180301", end, list);
        return list;
    }

    std::unique_ptr<sim::MarketSimulator> simulator_;
    ServiceHosts hosts_;
};

// On a Saturday no quote is used, so only the two history days come back, the newest first, and
// the code loses nothing on the way.
TEST_F(HistoryOnSimulator, ReturnsCleanRecordsNewestFirst) {
    FixedClock clock(At(year{2018} / 5 / 12, 10, 0, 0));  // a Saturday: history alone
    const StringList list = Load("600000", "20180512");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], "2018-05-10,600000," + kName + ",10.0,10.2,9.8,9.9,9.95,0.05,0.5025,0.1,1000000,10000000.0,2e+09");
    EXPECT_EQ(list[1].substr(0, 10), "2018-05-09");
}

// Today's record needs all of these: a weekday, a time from 09:00:00 to 19:30:00 with both ends
// included, an end date equal to today, and a today later than the newest history day.
TEST_F(HistoryOnSimulator, AddsTodaysRecordOnlyWhileTheMarketDayRuns) {
    struct Case {
        const char* what;
        LocalDateTime now;
        const char* end;
        bool today_record;
    };
    const Date friday = year{2018} / 5 / 11;
    const Case cases[] = {
        {"weekday within hours", At(friday, 10, 0, 0), "20180511", true},
        {"09:00:00 inclusive", At(friday, 9, 0, 0), "20180511", true},
        {"19:30:00 inclusive", At(friday, 19, 30, 0), "20180511", true},
        {"before 09:00:00", At(friday, 8, 59, 59), "20180511", false},
        {"after 19:30:00", At(friday, 19, 30, 1), "20180511", false},
        {"Saturday", At(year{2018} / 5 / 12, 10, 0, 0), "20180512", false},
        {"Sunday", At(year{2018} / 5 / 13, 10, 0, 0), "20180513", false},
        {"end date other than today", At(friday, 10, 0, 0), "20180510", false},
        {"today not later than the newest day", At(year{2018} / 5 / 10, 10, 0, 0), "20180510", false},
    };
    for (const auto& c : cases) {
        FixedClock clock(c.now);
        const StringList list = Load("600000", c.end);
        ASSERT_FALSE(list.empty()) << c.what;
        EXPECT_EQ(list.size(), c.today_record ? 3u : 2u) << c.what;
        EXPECT_EQ(list[0].substr(0, 10), c.today_record ? "2018-05-11" : "2018-05-10") << c.what;
    }
}

// Worked through: change 10.500 − 10.000 = 0.50, change percent 0.50 / 10.000 × 100 = 5.00,
// turnover 1e7 / 2e9 × 100 = 0.50. The float market value 2e+09 is the one the history rows carry.
TEST_F(HistoryOnSimulator, BuildsTodaysRecordFromTheQuote) {
    FixedClock clock(At(year{2018} / 5 / 11, 14, 0, 0));
    const StringList list = Load("600000", "20180511");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0], "2018-05-11,600000," + kName + ",10.500,10.600,9.900,10.100,10.000,0.50,5.00,0.50,1000000,"
                       "10000000.000,2e+09");
}

// A quote whose date equals the newest history day, or whose amount is zero, adds nothing.
// Otherwise the record takes the quote's date, even one older than today.
TEST_F(HistoryOnSimulator, QuoteDateAndAmountDecideTodaysRecord) {
    struct Case {
        const char* quote_date;
        const char* amount;
        bool today_record;
    };
    const Case cases[] = {
        {"2018-05-10", "10000000.000", false},  // a holiday on a weekday: the quote is the newest day
        {"2018-05-11", "0.000", false},         // suspended: nothing traded
        {"2018-05-09", "10000000.000", true},   // older than the newest day, still differs
        {"2018-05-14", "10000000.000", true},   // newer
    };
    FixedClock clock(At(year{2018} / 5 / 11, 14, 0, 0));
    for (const auto& c : cases) {
        Serve(c.quote_date, c.amount);
        const StringList list = Load("600000", "20180511");
        ASSERT_EQ(list.size(), c.today_record ? 3u : 2u) << c.quote_date << " " << c.amount;
        if (c.today_record) {
            EXPECT_EQ(list[0].substr(0, 10), c.quote_date);
        }
    }
}

// Characters 11 to 16 hold the code that follows "YYYY-MM-DD,". All three prefixes must reach both
// the history and the quote to give three records.
TEST_F(HistoryOnSimulator, MarketDigitAndPrefixFollowTheFirstDigit) {
    FixedClock clock(At(year{2018} / 5 / 11, 14, 0, 0));
    for (const std::string code : {"600000", "000001", "300001"}) {
        const StringList list = Load(code, "20180511");
        ASSERT_EQ(list.size(), 3u) << code << ": history and quote both answered";
        EXPECT_EQ(list[0].substr(11, 6), code);
    }
}

// With the newest close "None" and Saturday ruling out a quote, only 2018-05-09 is left.
TEST_F(HistoryOnSimulator, ADayWhoseCloseCameAsNoneIsDropped) {
    FixedClock clock(At(year{2018} / 5 / 12, 10, 0, 0));
    Serve("2018-05-11", "10000000.000", "None");
    const StringList list = Load("600000", "20180512");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].substr(0, 10), "2018-05-09");
}

// Each of these three loads replaces "stale" with an empty list: offline, an empty code, and an
// unknown code that gets only the header back.
TEST_F(HistoryOnSimulator, OfflineOrNoCodeLoadsNothing) {
    FixedClock clock(At(year{2018} / 5 / 12, 10, 0, 0));
    SetForcedOfflineForTesting(true);
    EXPECT_TRUE(Load("600000", "20180512").empty());
    SetForcedOfflineForTesting(false);
    EXPECT_TRUE(Load("", "20180512").empty());
    EXPECT_TRUE(Load("600999", "20180512").empty()) << "an unknown code answers the header alone";
}

// A server whose history and real-time answers each test writes byte for byte.
class HistoryOnRawServer : public ::testing::Test {
protected:
    // The handlers run on the server's threads while the test reads requests_, so both sides take
    // mutex_. Bodies are sent as GBK, which the loader has to decode.
    void SetUp() override {
        server_.Get("/service/chddata.html", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            requests_.push_back(req.target);
            res.status = history_status_;
            res.set_content(Utf8ToGbk(history_), "text/csv");
        });
        server_.Get(R"(/list=.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            requests_.push_back(req.target);
            res.status = quote_status_;
            res.set_content(Utf8ToGbk(quote_), "text/plain");
        });
        // Binding first gives a free port, and waiting for is_running keeps the first request from
        // reaching a server that is not yet listening. All three hosts point at the same server.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(1));
        const std::string url = "http://127.0.0.1:" + std::to_string(port_);
        hosts_ = {url, url, url};
    }
    // stop() ends listen_after_bind on the server thread, and only then can join() return.
    void TearDown() override {
        server_.stop();
        thread_.join();
    }

    // The end date is today's date in compact form, for example "20180512" for kSaturday, which is
    // one of the conditions for today's record.
    StringList Load(LocalDateTime now) {
        FixedClock clock(now);
        StringList list;
        LoadPriceHistory(hosts_, "600000", "20180301", FormatCompactDate(now.date), list);
        return list;
    }

    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    ServiceHosts hosts_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::string history_;
    std::string quote_;
    int history_status_ = 200;
    int quote_status_ = 200;
};

// kSaturday loads history alone, while kFridayOpen falls within the market day and so also asks
// for the quote.
const char* const kHeader = "日期,股票代码,名称,收盘价,最高价,最低价,开盘价,前收盘,涨跌额,涨跌幅,换手率,成交量,成交金额,流通市值\n";
const LocalDateTime kSaturday = At(year{2018} / 5 / 12, 10, 0, 0);
const LocalDateTime kFridayOpen = At(year{2018} / 5 / 11, 10, 0, 0);

// The stock code goes out with a leading 0 as "0600000", and the eleven fields are asked for in
// the order the records hold them.
TEST_F(HistoryOnRawServer, RequestsTheElevenFieldsForTheStock) {
    history_ = kHeader;
    Load(kSaturday);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0],
              "/service/chddata.html?code=0600000&start=20180301&end=20180512&fields="
              "TCLOSE;HIGH;LOW;TOPEN;LCLOSE;CHG;PCHG;TURNOVER;VOTURNOVER;VATURNOVER;MCAP");
}

// As the expected list shows, the leading apostrophe and a trailing \r are stripped, and "None" in
// any letter case becomes 0. Lines with other than fourteen fields, empty lines, and the suspended
// day with a close of 0.0 are dropped.
TEST_F(HistoryOnRawServer, FinalFilterKeepsFourteenFieldRecordsWithAClose) {
    history_ = std::string(kHeader) +
               "2018-05-10,'600000,X,10.0,1,1,1,1,NONE,none,1,1,1,2e9\r\n"  // "None" in any case becomes 0
               "2018-05-09,'600000,X,10.0,1,1,1,1,1,1,1,1,1\n"               // 13 fields
               "2018-05-08,'600000,X,10.0,1,1,1,1,1,1,1,1,1,2e9,9\n"          // 15 fields
               "2018-05-07,'600000,X\n"                                       // fewer than four
               "\n"                                                           // empty
               "2018-05-04,'600000,X,0.0,0.0,0.0,0.0,10.0,None,None,0.0,0,0.0,2e9\n"  // suspended
               "2018-05-03,'600000,X,9.5,1,1,1,1,1,1,1,1,1,2e9\n";
    EXPECT_EQ(Load(kSaturday), (StringList{"2018-05-10,600000,X,10.0,1,1,1,1,0,0,1,1,1,2e9",
                                           "2018-05-03,600000,X,9.5,1,1,1,1,1,1,1,1,1,2e9"}));
}

// When the quote is missing, too short, or has a previous close of 0, or the float value is 0, the
// lines are cleaned but left unfiltered, so the 13-field line stays. In the last case the lines
// after "abc" are filtered, while "abc" and the line before it stay as they are.
TEST_F(HistoryOnRawServer, FailuresLeaveTheListAsFarAsTheLoadGot) {
    const std::string good = "2018-05-10,'600000,X,10.0,1,1,1,1,1,1,1,1,1,2e9\n";
    const std::string short_line = "2018-05-09,'600000,X,10.0,1,1,1,1,1,1,1,1,1\n";
    const std::string cleaned_good = "2018-05-10,600000,X,10.0,1,1,1,1,1,1,1,1,1,2e9";
    const std::string cleaned_short = "2018-05-09,600000,X,10.0,1,1,1,1,1,1,1,1,1";
    struct Case {
        const char* what;
        int history_status;
        std::string history;
        std::string quote;
        LocalDateTime now;
        StringList expected;
    };
    const Case cases[] = {
        {"history request fails", 500, std::string(kHeader) + good, "", kSaturday, {}},
        {"empty answer", 200, "", "", kSaturday, {}},
        {"header alone", 200, kHeader, "", kSaturday, {}},
        {"newest date unreadable: cleaned lines, unfiltered", 200,
         std::string(kHeader) + "2018/05/10,'600000,X,10.0\n" + short_line, "", kFridayOpen,
         {"2018/05/10,600000,X,10.0", cleaned_short}},
        {"quote too short", 200, std::string(kHeader) + good + short_line, "var hq_str_sh600000=\"X,1,2\";\n",
         kFridayOpen, {cleaned_good, cleaned_short}},
        {"empty quote answer line", 200, std::string(kHeader) + good + short_line,
         "var hq_str_sh600000=\"\";\n", kFridayOpen, {cleaned_good, cleaned_short}},
        {"previous close of 0", 200, std::string(kHeader) + good + short_line,
         ReplaceAllText(QuoteLine("sh600000", "2018-05-11", "5.0"), ",10.000,10.500", ",0.000,10.500"), kFridayOpen,
         {cleaned_good, cleaned_short}},
        {"float market value of 0", 200,
         std::string(kHeader) + "2018-05-10,'600000,X,10.0,1,1,1,1,1,1,1,1,1,0\n" + short_line,
         QuoteLine("sh600000", "2018-05-11", "5.0"), kFridayOpen,
         {"2018-05-10,600000,X,10.0,1,1,1,1,1,1,1,1,1,0", cleaned_short}},
        {"a close that is no number stops the filter where it stands", 200,
         std::string(kHeader) + short_line + "2018-05-08,'600000,X,abc,1,1,1,1,1,1,1,1,1,2e9\n" + short_line +
             "2018-05-07,'600000,X,0,1,1,1,1,1,1,1,1,1,2e9\n" + good,
         "", kSaturday, {cleaned_short, "2018-05-08,600000,X,abc,1,1,1,1,1,1,1,1,1,2e9", cleaned_good}},
    };
    for (const auto& c : cases) {
        history_status_ = c.history_status;
        history_ = c.history;
        quote_ = c.quote;
        EXPECT_EQ(Load(c.now), c.expected) << c.what;
    }
}

// The last request target shows the quote really was asked for. A 302 on it leaves both history
// lines unfiltered.
TEST_F(HistoryOnRawServer, AFailedRealtimeRequestKeepsTheHistoryUnfiltered) {
    history_ = std::string(kHeader) + "2018-05-10,'600000,X,10.0,1,1,1,1,1,1,1,1,1,2e9\n2018-05-09,'600000,X\n";
    quote_status_ = 302;
    EXPECT_EQ(Load(kFridayOpen),
              (StringList{"2018-05-10,600000,X,10.0,1,1,1,1,1,1,1,1,1,2e9", "2018-05-09,600000,X"}));
    EXPECT_EQ(requests_.back(), "/list=sh600000");
}

// Whether every request succeeded, told apart from what the list holds: a request that fails
// leaves the list as far as the load got, an answer that arrives whole but cannot be read does not count.
TEST_F(HistoryOnRawServer, TellsAFailedRequestFromAnAnswerThatCannotBeRead) {
    const std::string good = "2018-05-10,'600000,X,10.0,1,1,1,1,1,1,1,1,1,2e9\n";
    struct Case {
        const char* what;
        int history_status;
        std::string history;
        int quote_status;
        LocalDateTime now;
        bool succeeded;
        std::size_t records;
    };
    const Case cases[] = {
        {"all answered", 200, std::string(kHeader) + good, 200, kSaturday, true, 1},
        {"history status 500", 500, std::string(kHeader) + good, 200, kSaturday, false, 0},
        {"history redirected", 302, std::string(kHeader) + good, 200, kSaturday, false, 0},
        {"history status 404", 404, std::string(kHeader) + good, 200, kSaturday, false, 0},
        {"header alone", 200, kHeader, 200, kSaturday, true, 0},
        {"newest date unreadable", 200, std::string(kHeader) + "2018/05/10,'600000,X,10.0\n", 200, kSaturday, true, 1},
        {"real-time quote redirected", 200, std::string(kHeader) + good, 302, kFridayOpen, false, 1},
        {"real-time quote status 503", 200, std::string(kHeader) + good, 503, kFridayOpen, false, 1},
        {"real-time quote unreadable", 200, std::string(kHeader) + good, 200, kFridayOpen, true, 1},
    };
    for (const auto& c : cases) {
        history_status_ = c.history_status;
        history_ = c.history;
        quote_status_ = c.quote_status;
        quote_ = "var hq_str_sh600000=\"X,1,2\";\n";
        FixedClock clock(c.now);
        StringList list{"stale"};
        bool succeeded = !c.succeeded;
        LoadPriceHistory(hosts_, "600000", "20180301", FormatCompactDate(c.now.date), list, succeeded);
        EXPECT_EQ(succeeded, c.succeeded) << c.what;
        EXPECT_EQ(list.size(), c.records) << c.what;
    }

    // Nothing sent: offline, or no code.
    FixedClock clock(kSaturday);
    StringList list;
    bool succeeded = false;
    SetForcedOfflineForTesting(true);
    LoadPriceHistory(hosts_, "600000", "20180301", "20180512", list, succeeded);
    SetForcedOfflineForTesting(false);
    EXPECT_TRUE(succeeded);
    succeeded = false;
    LoadPriceHistory(hosts_, "", "20180301", "20180512", list, succeeded);
    EXPECT_TRUE(succeeded);

    // A host that takes no connection.
    server_.stop();
    // With the server stopped the connection fails, so the load reports failure and leaves an
    // empty list.
    succeeded = true;
    LoadPriceHistory(hosts_, "600000", "20180301", "20180512", list, succeeded);
    EXPECT_FALSE(succeeded);
    EXPECT_TRUE(list.empty());
}

// Every fault of the simulator fails the load; a hang ends at the hosts' request time, not at
// the default minute.
TEST(HistoryUnderFaults, EveryFaultFailsTheLoadWithinTheRequestTime) {
    FixedClock clock(At(year{2018} / 5 / 12, 10, 0, 0));
    struct Case {
        const char* what;
        // A pointer to member lets one loop set each fault rate to 1 in turn, so every request
        // meets that fault.
        double sim::FaultOptions::*rate;
    };
    const Case cases[] = {
        {"HTTP 500", &sim::FaultOptions::fail_rate},
        {"redirect", &sim::FaultOptions::redirect_rate},
        {"cut short", &sim::FaultOptions::truncate_rate},
        {"hang", &sim::FaultOptions::hang_rate},
    };
    const sim::Market market = sim::GenerateSyntheticMarket(3, 5, 60, year{2018} / 5 / 12);
    const std::string code = market.stocks().front().code;
    for (const auto& c : cases) {
        sim::FaultOptions faults;
        faults.*c.rate = 1;
        sim::MarketSimulator simulator(market, faults);
        simulator.Start();
        ServiceHosts hosts{simulator.BaseUrl(), simulator.BaseUrl(), simulator.BaseUrl()};
        hosts.timeout_seconds = 1;
        StringList list;
        bool succeeded = true;
        const auto started = steady_clock::now();
        LoadPriceHistory(hosts, code, "20180101", "20180512", list, succeeded);
        EXPECT_FALSE(succeeded) << c.what;
        EXPECT_TRUE(list.empty()) << c.what;
        // A hang has to end within about the 1 s request time. The 30 s bound sits well below the
        // default of 60 s.
        EXPECT_LT(steady_clock::now() - started, seconds(30)) << c.what << ": the request time of 1 s was not kept";
    }
    // The same market without faults, loaded with the default request time, succeeds and gives
    // more than 30 records, so the failures above come from the faults alone.
    sim::MarketSimulator simulator(market);
    simulator.Start();
    StringList list;
    bool succeeded = false;
    LoadPriceHistory({simulator.BaseUrl(), simulator.BaseUrl(), simulator.BaseUrl()}, code, "20180101", "20180512", list,
                     succeeded);
    EXPECT_TRUE(succeeded);
    EXPECT_GT(list.size(), 30u);
}

TEST(RequestTimeout, WholeSecondsFromTheSettingsAndTheDefaultOtherwise) {
    // Only whole numbers from 1 to 3600 are taken, with surrounding spaces and a plus sign
    // allowed. Empty, zero, negative, fractional, exponent or too-large text gives the default of
    // 60.
    const std::pair<const char*, int> cases[] = {
        {"2", 2},    {" 7 ", 7},  {"+5", 5},     {"3600", 3600}, {"", 60},    {"0", 60},
        {"-3", 60},  {"2.5", 60}, {"abc", 60},   {"3601", 60},   {"1e3", 60}, {"99999999999", 60},
    };
    for (const auto& [text, seconds] : cases) EXPECT_EQ(RequestTimeoutSeconds(text), seconds) << "\"" << text << "\"";

    const testing::ScratchSettings settings;
    const std::filesystem::path file = settings.file();
    // The setting is read from the hosts section with spaces around the value, and " 2 " gives 2.
    std::ofstream(file) << "[hosts]\nquote=http://127.0.0.1:1\ntimeout = 2 \n";
    ServiceHosts hosts = ReadServiceHosts();
    EXPECT_EQ(hosts.quote, "http://127.0.0.1:1");
    EXPECT_EQ(hosts.timeout_seconds, 2);
    // An unreadable value gives the default, and so does a missing file.
    std::ofstream(file) << "[HOSTS]\nTIMEOUT=soon\n";
    EXPECT_EQ(ReadServiceHosts().timeout_seconds, 60);
    std::filesystem::remove(file);
    EXPECT_EQ(ReadServiceHosts().timeout_seconds, 60) << "no settings file";
}

}  // namespace
}  // namespace qelvaro
