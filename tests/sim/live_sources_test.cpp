// The live sources the simulator serves, read back through the screener's own readers: every
// source gives the market's own values for the same stock and day, and bans, caps and unknown
// codes behave as the real services do.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "core/error.h"
#include "market/sources/derive.h"
#include "market/sources/eastmoney.h"
#include "market/sources/json.h"
#include "market/sources/sina.h"
#include "market/sources/tencent.h"
#include "sim/live_sources.h"
#include "sim/simulator.h"

namespace qelvaro::sim {
namespace {

using namespace std::chrono;
namespace src = qelvaro::sources;

constexpr Date kToday = 2026y / September / 30;  // a Wednesday: the quotes are today's
// A code starting with 688, which the tests below treat as a STAR stock: its Tencent quote volume
// gets the tight 0.5 tolerance, and Eastmoney's m:1+t:23 board selects it alone.
constexpr const char* kStar = "688001";
// The path prefix shared by Sina's K line, node list and node count routes.
const std::string kSinaApi = "/quotes_service/api/json_v2.php/";

// A status of 0 with an empty body is what Fetch returns when no HTTP answer came, so a test
// expecting 200 or 403 reports it as a mismatch.
struct Reply {
    int status = 0;
    std::string body;
};

Reply Fetch(int port, const std::string& target, const httplib::Headers& headers = {}) {
    httplib::Client client("127.0.0.1", port);
    const auto result = client.Get(target.c_str(), headers);
    if (!result) return {};
    return {result->status, result->body};
}

// 130 synthetic stocks (more than one capped page) and a STAR stock made of the first one.
Market LiveMarket() {
    // 130 generated stocks plus the STAR copy make the 131 that the quote tests expect, split 100
    // and 31 over two capped pages.
    Market market = GenerateSyntheticMarket(130, 5, 40, kToday);
    // The STAR stock is a copy of the first stock, with the same bars and quote; only its code
    // differs.
    Stock star = market.stocks().front();
    star.code = kStar;
    // The record is optional; when there is one, its code is kept in step with the stock's.
    if (star.record) star.record->code = kStar;
    market.AddStock(std::move(star));
    return market;
}

// Eastmoney's beg and end take dates without dashes. If FormatDate gives 2026-09-30, this returns
// 20260930.
std::string Compact(Date date) {
    std::string text = FormatDate(date);
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

// The market prefix from RealtimePrefix followed by the code. Targets below choose secid "1." when
// this starts with "sh", and "0." otherwise.
std::string Symbol(const Stock& stock) { return std::string(RealtimePrefix(stock.code)) + stock.code; }

// One simulator is shared by every test of the suite: it is started once and deleted after the
// last test. These tests read answers but never check request counts, so the counts they pile up
// don't matter.
class LiveSources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        simulator_ = new MarketSimulator(LiveMarket());
        simulator_->Start();
    }
    static void TearDownTestSuite() {
        delete simulator_;
        simulator_ = nullptr;
    }
    // The simulator's own market: the reference values that every answer is compared with.
    static const Market& market() { return simulator_->market(); }
    // A status other than 200 is recorded as a failure, but the body is still returned to the
    // reader that follows.
    static std::string Get(const std::string& target) {
        const Reply reply = Fetch(simulator_->port(), target);
        EXPECT_EQ(reply.status, 200) << target;
        return reply.body;
    }
    // Returns the first stock, in the market's order, for which pick holds.
    static const Stock& StockWhere(bool (*pick)(const Stock&)) {
        const auto& stocks = market().stocks();
        const auto at = std::find_if(stocks.begin(), stocks.end(), pick);
        EXPECT_NE(at, stocks.end());
        return *at;
    }

private:
    // A raw pointer owned by the suite's setup and teardown. As a static inline member it needs no
    // definition outside the class.
    static inline MarketSimulator* simulator_ = nullptr;
};

// Every trading day of every stock, in the three K lines, against the history bars and today's
// quote: the same dates, closes, volumes and amounts, within each source's own rounding.
TEST_F(LiveSources, DailyKlinesOfAllSourcesGiveTheMarketsDays) {
    // Every stock is checked, including the STAR copy and any stock suspended today.
    for (const Stock& stock : market().stocks()) {
        SCOPED_TRACE(stock.code);
        const std::string symbol = Symbol(stock);
        // An empty date range with a count of 640 asks for the whole history. The symbol is passed
        // as well, so the reader can find that stock's part of the answer.
        const auto tencent = src::ReadTencentDailyKline(
            Get("/appstock/app/newfqkline/get?_var=kline_day&param=" + symbol + ",day,,,640,"), symbol);
        const auto eastmoney = src::ReadEastmoneyDailyKline(Get(
            "/api/qt/stock/kline/get?secid=" + std::string(symbol.starts_with("sh") ? "1." : "0.") + stock.code +
            "&klt=101&fqt=0&beg=0&end=20500101&fields1=f1,f2,f3,f4,f5,f6&fields2=f51,f52,f53,f54,f55,f56,f57,f58,f59,f60,"
            "f61&cb=jQuery1"));
        // No dates, only datalen=1023, so Sina's window also covers every day.
        const auto sina = src::ReadSinaDailyKline(
            Get(kSinaApi + "CN_MarketData.getKLineData?symbol=" + symbol + "&scale=240&ma=no&datalen=1023"));

        // The market's days: the traded history bars, oldest first, then today's traded quote.
        struct Day {
            Date date;
            double open, close, high, low, volume;
            std::optional<double> amount;
        };
        // The bars are newest first, so walking them in reverse builds the list oldest first, in
        // the order the sources return rows.
        std::vector<Day> expected;
        for (auto bar = stock.bars.rbegin(); bar != stock.bars.rend(); ++bar) {
            // Suspended bars and bars without a close are skipped, because no source gives a row
            // for them.
            if (bar->suspended() || !bar->number(Field::kClose)) continue;
            expected.push_back({bar->date, *bar->number(Field::kOpen), *bar->number(Field::kClose),
                                *bar->number(Field::kHigh), *bar->number(Field::kLow), *bar->number(Field::kVolume),
                                bar->number(Field::kAmount)});
        }
        // Only a quote of status "00" adds today's row; with any other status, today is left out
        // of every answer.
        if (stock.quote && stock.quote->status == "00") {
            const RealtimeQuote& q = *stock.quote;
            expected.push_back({q.date, q.open, q.price, q.high, q.low, static_cast<double>(q.volume), q.amount});
        }
        // The three counts are asserted before the loop so that rows[i] stays in range for all
        // three sources.
        ASSERT_EQ(tencent.rows.size(), expected.size());
        ASSERT_EQ(eastmoney.rows.size(), expected.size());
        ASSERT_EQ(sina.rows.size(), expected.size());
        EXPECT_EQ(eastmoney.code, stock.code);
        EXPECT_EQ(tencent.name, stock.quote->name);
        for (std::size_t i = 0; i < expected.size(); ++i) {
            const Day& e = expected[i];
            // Dates and the four prices must match exactly in all three sources.
            for (const src::DailyRow* row : {&tencent.rows[i], &eastmoney.rows[i], &sina.rows[i]}) {
                EXPECT_EQ(row->date, e.date);
                EXPECT_DOUBLE_EQ(row->close, e.close);
                EXPECT_DOUBLE_EQ(row->open, e.open);
                EXPECT_DOUBLE_EQ(row->high, e.high);
                EXPECT_DOUBLE_EQ(row->low, e.low);
            }
            EXPECT_DOUBLE_EQ(tencent.rows[i].volume, e.volume);  // lots with two decimals (STAR shares)
            EXPECT_DOUBLE_EQ(sina.rows[i].volume, e.volume);
            // Eastmoney rounds volume to whole lots, so it may differ from the market's volume by
            // up to 50.
            EXPECT_NEAR(eastmoney.rows[i].volume, e.volume, 50);  // whole lots
            // Tencent gives amounts in 万元 with two decimals. One step of 0.01万 is 100 units, so
            // rounding is off by at most 50.
            EXPECT_NEAR(*tencent.rows[i].amount, *e.amount, 50);  // 万元 with two decimals
            // Eastmoney's amount must match to within half a cent.
            EXPECT_NEAR(*eastmoney.rows[i].amount, *e.amount, 0.005);
            // Turnover is only checked for agreement between Tencent and Eastmoney, not against
            // the market.
            EXPECT_DOUBLE_EQ(*tencent.rows[i].turnover_percent, *eastmoney.rows[i].turnover_percent);
        }
        // The close before the first row, from each answer that gives one.
        if (!expected.empty()) {
            // Guarded by the non-empty check, since a stock with no rows has no close before its
            // first row.
            EXPECT_DOUBLE_EQ(*tencent.previous_close, *eastmoney.previous_close);
        }
    }
}

// Windows and counts: the newest rows are kept, oldest first, and preKPrice / prec are the close
// of the day before the first one returned.
TEST_F(LiveSources, KlineWindowsKeepTheNewestRows) {
    // A Shanghai code is needed because the Eastmoney target below hard-codes secid "1.". With no
    // gaps in the bars, bars[n] is exactly n trading days before yesterday.
    const Stock& stock = StockWhere([](const Stock& s) {
        return s.code.starts_with("6") && s.quote && s.quote->status == "00" &&
               std::none_of(s.bars.begin(), s.bars.end(), [](const Bar& b) { return b.suspended() || !b.number(Field::kClose); });
    });
    const std::string symbol = Symbol(stock);
    // bars are newest first: bars[0] is yesterday, today comes from the quote.
    const Date from = stock.bars[9].date, to = stock.bars[2].date;
    const auto tencent = src::ReadTencentDailyKline(
        Get("/appstock/app/newfqkline/get?param=" + symbol + "," + "day," + FormatDate(from) + "," + FormatDate(to) + ",5,"),
        symbol);
    const auto eastmoney = src::ReadEastmoneyDailyKline(Get("/api/qt/stock/kline/get?secid=1." + stock.code +
                                                            "&klt=101&fqt=0&beg=" + Compact(from) +
                                                            "&end=" + Compact(to) + "&lmt=5"));
    // Sina gets only datalen=3 and no dates. The newest three rows are bars[1], bars[0] and
    // today's quote, so the window runs from bars[1] to kToday.
    const auto sina = src::ReadSinaDailyKline(Get(kSinaApi + "CN_MarketData.getKLineData?symbol=" + symbol + "&scale=240&datalen=3"));
    for (const auto* series : {&tencent, &eastmoney}) {
        ASSERT_EQ(series->rows.size(), 5u);
        EXPECT_EQ(series->rows.front().date, stock.bars[6].date);
        EXPECT_EQ(series->rows.back().date, to);
        EXPECT_DOUBLE_EQ(*series->previous_close, *stock.bars[7].number(Field::kClose));
    }
    ASSERT_EQ(sina.rows.size(), 3u);
    EXPECT_EQ(sina.rows.front().date, stock.bars[1].date);
    EXPECT_EQ(sina.rows.back().date, kToday);
}

// The quote answers of every stock agree with each other and with the market: Tencent's batch,
// Sina's real-time answer, Eastmoney's list and Sina's node list.
TEST_F(LiveSources, QuotesOfAllSourcesAgree) {
    std::string codes;
    // All 131 symbols go, comma-joined, into a single request to each source.
    for (const Stock& stock : market().stocks()) codes += (codes.empty() ? "" : ",") + Symbol(stock);
    const auto tencent = src::ReadTencentQuotes(Get("/q=" + codes));
    const auto sina = src::ReadSinaQuotes(Get("/list=" + codes));
    std::vector<src::Quote> eastmoney, node;
    // pz=500 asks for more than the cap of 100, so page 1 holds 100 quotes and page 2 holds the
    // remaining 31.
    for (int page = 1; page <= 2; ++page) {
        const auto list = src::ReadEastmoneyQuoteList(
            Get("/api/qt/clist/get?pn=" + std::to_string(page) +
                "&pz=500&po=1&np=1&fltt=2&invt=2&fid=f3&fs=m:0+t:6,m:0+t:80,m:1+t:2,m:1+t:23"
                "&fields=f2,f3,f4,f5,f6,f7,f8,f10,f12,f13,f14,f15,f16,f17,f18,f20,f21,f124&cb=jQuery1"));
        // total counts the whole list, whichever page is asked for.
        EXPECT_EQ(list.total, 131);
        EXPECT_EQ(list.quotes.size(), page == 1 ? 100u : 31u);  // pz capped at 100
        eastmoney.insert(eastmoney.end(), list.quotes.begin(), list.quotes.end());
        // The node list is read page by page as well, and the pages are appended so that together
        // they must give all 131.
        const auto rows = src::ReadSinaNodeData(Get(kSinaApi + "Market_Center.getHQNodeData?page=" + std::to_string(page) +
                                                    "&num=500&sort=symbol&asc=1&node=hs_a&symbol=&_s_r_a=page"));
        node.insert(node.end(), rows.begin(), rows.end());
    }
    // The count comes back as a JSON string, quotes included.
    EXPECT_EQ(Get(kSinaApi + "Market_Center.getHQNodeStockCount?node=hs_a"), "\"131\"");
    ASSERT_EQ(tencent.size(), 131u);
    ASSERT_EQ(sina.size(), 131u);
    ASSERT_EQ(eastmoney.size(), 131u);
    ASSERT_EQ(node.size(), 131u);
    // Eastmoney sorts by code alone. The node list sorts by prefix and then code, so every sh
    // stock comes before every sz stock.
    EXPECT_TRUE(std::is_sorted(eastmoney.begin(), eastmoney.end(), [](auto& a, auto& b) { return a.code < b.code; }));
    EXPECT_TRUE(std::is_sorted(node.begin(), node.end(),
                               [](auto& a, auto& b) { return a.market + a.code < b.market + b.code; }));

    // The other three answers are indexed by code, and Tencent's batch drives the comparison. at()
    // throws if a code is missing from a list.
    std::map<std::string, const src::Quote*> by_code[3];
    for (const auto& q : eastmoney) by_code[0][q.code] = &q;
    for (const auto& q : node) by_code[1][q.code] = &q;
    for (const auto& q : sina) by_code[2][q.code] = &q;
    int suspended = 0;
    for (const src::Quote& t : tencent) {
        SCOPED_TRACE(t.code);
        const Stock& stock = *market().FindStock(t.code);
        const RealtimeQuote& q = *stock.quote;
        const src::Quote& em = *by_code[0].at(t.code);
        const src::Quote& sn = *by_code[1].at(t.code);
        const src::Quote& hq = *by_code[2].at(t.code);
        EXPECT_EQ(t.market, std::string(RealtimePrefix(t.code)));
        EXPECT_EQ(em.market, t.market);
        for (const src::Quote* other : {&em, &sn, &hq}) {
            EXPECT_EQ(other->name, t.name);
            EXPECT_EQ(other->traded, t.traded);
            EXPECT_DOUBLE_EQ(*other->previous_close, *t.previous_close);
        }
        EXPECT_EQ(t.time->date, kToday);
        // The market's float shares. They must be positive, because turnover is computed by
        // dividing by them.
        const double float_shares = FloatShares(stock);
        ASSERT_GT(float_shares, 0);
        // An untraded stock has no Eastmoney price, zero volume, and a float value taken at the
        // previous close, scaled by 1e8 as in the traded case.
        if (!t.traded) {
            ++suspended;
            EXPECT_FALSE(em.price);  // "-"
            EXPECT_DOUBLE_EQ(*t.volume, 0);
            EXPECT_NEAR(*t.float_value, q.prev_close * float_shares / 1e8, 0.005);
            continue;
        }
        for (const src::Quote* each : {&t, &em, &sn, &hq}) {
            EXPECT_DOUBLE_EQ(*each->price, q.price);
            EXPECT_DOUBLE_EQ(*each->open, q.open);
            EXPECT_DOUBLE_EQ(*each->high, q.high);
            EXPECT_DOUBLE_EQ(*each->low, q.low);
            // Amounts agree to within 0.5 across all four answers.
            EXPECT_NEAR(*each->amount, q.amount, 0.5);
        }
        // Volumes elsewhere are in lots, so they are allowed an error of half a lot (50). Tencent
        // gives STAR volume in shares, so only 0.5 is allowed there.
        const double lot = t.code.starts_with("688") ? 0.5 : 50;  // Tencent's STAR volume is in shares
        EXPECT_NEAR(*t.volume, static_cast<double>(q.volume), lot);
        EXPECT_NEAR(*em.volume, static_cast<double>(q.volume), 50);
        // Sina's two answers must give the market's volume exactly.
        EXPECT_DOUBLE_EQ(*sn.volume, static_cast<double>(q.volume));
        EXPECT_DOUBLE_EQ(*hq.volume, static_cast<double>(q.volume));
        // Float value and turnover over the same float shares, in every list.
        const double turnover = static_cast<double>(q.volume) / float_shares * 100;
        // Sina's real-time answer is left out here: float value and turnover are checked only in
        // Tencent's batch and the two lists.
        for (const src::Quote* each : {&t, &em, &sn}) {
            EXPECT_NEAR(*each->float_value, q.price * float_shares / 1e8, 0.005);
            EXPECT_NEAR(*each->turnover_percent, turnover, 0.005);
        }
        // The float shares derived from Eastmoney's list must be within one share of the market's.
        EXPECT_NEAR(*src::FloatShares(em), float_shares, 1);
        EXPECT_NEAR(*t.change_percent, *em.change_percent, 1e-9);
        EXPECT_DOUBLE_EQ(*t.volume_ratio, *em.volume_ratio);
        EXPECT_DOUBLE_EQ(*t.amplitude_percent, *em.amplitude_percent);
    }
    // Guards that the untraded branch above was actually taken at least once.
    EXPECT_GT(suspended, 0);  // the market has a stock suspended today
}

// Eastmoney's list without fltt=2 gives the same values as scaled integers; fs filters boards.
TEST_F(LiveSources, EastmoneyListScaledAndFiltered) {
    // Shared by every request in this test, so the decimal and scaled pages ask for the same
    // fields.
    const std::string fields = "&fields=f2,f3,f5,f6,f8,f12,f13,f14,f15,f16,f17,f18,f21";
    const auto decimal = src::ReadEastmoneyQuoteList(Get("/api/qt/clist/get?pn=1&pz=100&np=1&fltt=2" + fields));
    // The same page read as scaled integers with kScaled must give exactly the values of the
    // decimal page, so scaling back loses nothing.
    const auto scaled =
        src::ReadEastmoneyQuoteList(Get("/api/qt/clist/get?pn=1&pz=100&np=1" + fields), src::EastmoneyNumbers::kScaled);
    ASSERT_EQ(decimal.quotes.size(), scaled.quotes.size());
    for (std::size_t i = 0; i < decimal.quotes.size(); ++i) {
        EXPECT_EQ(decimal.quotes[i].price, scaled.quotes[i].price);
        EXPECT_EQ(decimal.quotes[i].change_percent, scaled.quotes[i].change_percent);
        EXPECT_EQ(decimal.quotes[i].turnover_percent, scaled.quotes[i].turnover_percent);
        EXPECT_EQ(decimal.quotes[i].float_value, scaled.quotes[i].float_value);
    }
    struct Case {
        const char* fs;
        bool (*in)(const std::string& code);
    };
    // Each board filter is paired with a predicate over codes. The expected total is counted from
    // the market with that predicate; the last filter matches no stock.
    const Case cases[] = {
        {"m:1+t:2", [](const std::string& c) { return c.starts_with("6") && !c.starts_with("688"); }},
        {"m:1+t:23", [](const std::string& c) { return c.starts_with("688"); }},
        {"m:0 t:6,m:0 t:80", [](const std::string& c) { return !c.starts_with("6"); }},
        {"m:0+t:80", [](const std::string& c) { return c.starts_with("300"); }},
        {"m:0+t:81+s:2048", [](const std::string&) { return false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fs);
        std::int64_t expected = 0;
        for (const Stock& stock : market().stocks()) expected += c.in(stock.code) ? 1 : 0;
        const std::string answer = Get("/api/qt/clist/get?pn=1&pz=100&np=1&fltt=2&fs=" + std::string(c.fs) + fields);
        // When no stock matches, the answer carries "data":null instead of a page, so it is not
        // passed to the reader.
        if (expected == 0) {
            EXPECT_NE(answer.find("\"data\":null"), std::string::npos) << answer;
            continue;
        }
        const auto page = src::ReadEastmoneyQuoteList(answer);
        // Every returned quote must satisfy the predicate, and the total must equal the number of
        // matching stocks in the market.
        EXPECT_EQ(page.total, expected);
        for (const auto& q : page.quotes) EXPECT_TRUE(c.in(q.code)) << q.code;
    }
}

// Unknown codes and bad requests: answers the readers refuse or read as nothing, as the real ones.
TEST_F(LiveSources, UnknownCodesAndBadRequests) {
    // Each unknown code gets its own none-match line. sz600000 counts as unknown too, since the
    // prefix doesn't fit the code, and the reader turns such answers into nothing.
    EXPECT_EQ(Get("/q=sh600999,sz600000"), "v_pv_none_match=\"1\";\nv_pv_none_match=\"1\";\n");
    EXPECT_TRUE(src::ReadTencentQuotes(Get("/q=sz600000")).empty());
    // Page 9 of 80 rows lies past the 131 stocks, so the node list comes back empty.
    EXPECT_TRUE(src::ReadSinaNodeData(Get(kSinaApi + "Market_Center.getHQNodeData?page=9&num=80&node=hs_a")).empty());
    // A klt other than 101 is answered with rc 100 and null data.
    EXPECT_EQ(Get("/api/qt/stock/kline/get?secid=1.600000&klt=102"),
              R"({"rc":100,"rt":1,"svr":181669693,"lt":1,"full":1,"dlmkts":"","dsc":"0","data":null})");
    // Each of these is answered with status 200, as Get checks, yet its reader must throw Error:
    // codes the market lacks, a missing secid, or a list page past the end.
    const std::vector<std::pair<std::string, std::function<void(const std::string&)>>> refused = {
        {"/appstock/app/newfqkline/get?param=sh699999,day,,,10,",
         [](const std::string& a) { src::ReadTencentDailyKline(a, "sh699999"); }},
        {"/api/qt/stock/kline/get?secid=1.699999&klt=101&fqt=0&beg=0&end=20500101",
         [](const std::string& a) { src::ReadEastmoneyDailyKline(a); }},
        {"/api/qt/stock/kline/get?klt=101&fqt=0", [](const std::string& a) { src::ReadEastmoneyDailyKline(a); }},
        {"/api/qt/clist/get?pn=3&pz=100&fltt=2&fields=f12,f14", [](const std::string& a) { src::ReadEastmoneyQuoteList(a); }},
        {kSinaApi + "CN_MarketData.getKLineData?symbol=sz699999&scale=240&datalen=10",
         [](const std::string& a) { src::ReadSinaDailyKline(a); }},
    };
    for (const auto& [target, read] : refused) EXPECT_THROW(read(Get(target)), Error) << target;
}

// ---- bans ------------------------------------------------------------------------------------

struct BanCase {
    const char* family;
    std::string target;
    BanMode mode;
    // Makes the answer's row count comparable across readers: a positive count while answered, and
    // zero for an empty ban.
    std::function<std::size_t(const std::string&)> rows;  // what the reader makes of an answer
};

// Every family gets the same limit. Sending the families in interleaved rounds shows that each
// one's count is kept apart.
TEST(LiveSourceBans, EachFamilyTurnsAfterItsOwnRequests) {
    Market market = LiveMarket();
    const Stock& stock = market.stocks().front();
    const std::string symbol = Symbol(stock);
    const std::vector<BanCase> cases = {
        {"tencent_qt", "/q=" + symbol, BanMode::kEmpty, [](const std::string& a) { return src::ReadTencentQuotes(a).size(); }},
        {"tencent_kline", "/appstock/app/newfqkline/get?param=" + symbol + ",day,,,10,", BanMode::kForbidden,
         [&](const std::string& a) { return src::ReadTencentDailyKline(a, symbol).rows.size(); }},
        {"eastmoney_list", "/api/qt/clist/get?pn=1&pz=5&fltt=2&fields=f2,f12,f14", BanMode::kEmpty,
         [](const std::string& a) { return src::ReadEastmoneyQuoteList(a).quotes.size(); }},
        {"eastmoney_kline",
         "/api/qt/stock/kline/get?secid=" + std::string(symbol.starts_with("sh") ? "1." : "0.") + stock.code +
             "&klt=101&fqt=0&beg=0&end=20500101",
         BanMode::kEmpty, [](const std::string& a) { return src::ReadEastmoneyDailyKline(a).rows.size(); }},
        {"sina_hq", "/list=" + symbol, BanMode::kForbidden, [](const std::string& a) { return src::ReadSinaQuotes(a).size(); }},
        {"sina_kline", kSinaApi + "CN_MarketData.getKLineData?symbol=" + symbol + "&scale=240&datalen=10",
         BanMode::kForbidden, [](const std::string& a) { return src::ReadSinaDailyKline(a).rows.size(); }},
        {"sina_list", kSinaApi + "Market_Center.getHQNodeData?page=1&num=5&node=hs_a", BanMode::kEmpty,
         [](const std::string& a) { return src::ReadSinaNodeData(a).size(); }},
    };
    // One case per family, so a family added to SourceFamilies without a case fails here.
    ASSERT_EQ(cases.size(), SourceFamilies().size());
    FaultOptions faults;
    // BanRule's first value of 2 lets each family's first two requests through, as the rounds
    // below check.
    for (const BanCase& c : cases) faults.bans[c.family] = BanRule{2, 600000, c.mode, 0};
    MarketSimulator simulator(std::move(market), faults);
    simulator.Start();
    // Two requests of every family are answered: the families count apart.
    for (int round = 0; round < 2; ++round) {
        for (const BanCase& c : cases) {
            SCOPED_TRACE(c.family);
            const Reply reply = Fetch(simulator.port(), c.target);
            ASSERT_EQ(reply.status, 200);
            EXPECT_GT(c.rows(reply.body), 0u);
        }
    }
    // The third of each is banned, and stays so.
    for (int round = 0; round < 2; ++round) {
        for (const BanCase& c : cases) {
            SCOPED_TRACE(c.family);
            const Reply reply = Fetch(simulator.port(), c.target);
            // A forbidden ban answers 403. An empty ban still answers 200, but with a body the
            // reader turns into zero rows.
            if (c.mode == BanMode::kForbidden) {
                EXPECT_EQ(reply.status, 403);
            } else {
                ASSERT_EQ(reply.status, 200);
                EXPECT_EQ(c.rows(reply.body), 0u) << reply.body;
            }
        }
    }
    // Banned requests are still counted: two answered plus two refused makes four per family.
    for (const BanCase& c : cases) EXPECT_EQ(simulator.RequestsReceived(c.family), 4u) << c.family;
    // The old services have no ban.
    EXPECT_EQ(Fetch(simulator.port(), "/service/chddata.html?code=1000001&fields=TCLOSE").status, 200);
    FaultOptions unknown;
    // "tencent" is not a family name, so building a simulator with this ban throws
    // invalid_argument.
    unknown.bans["tencent"] = BanRule{};
    EXPECT_THROW(MarketSimulator(LiveMarket(), unknown), std::invalid_argument);
}

// The counts another process reads: every family's requests and the old services' apart, answered
// or failed, while the counts' own route escapes the faults and counts nothing.
TEST(LiveSourceCounts, TheCountsRouteTellsEveryFamilyApart) {
    // A copy of the stock, because the market it came from is a temporary.
    const Stock stock = LiveMarket().stocks().front();
    const std::string symbol = Symbol(stock);
    // Each family asked a different number of times, so that a count in the wrong member shows.
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"tencent_qt", "/q=" + symbol},
        {"tencent_kline", "/appstock/app/newfqkline/get?param=" + symbol + ",day,,,10,"},
        {"eastmoney_list", "/api/qt/clist/get?pn=1&pz=5&fltt=2&fields=f2,f12,f14"},
        {"eastmoney_kline", "/api/qt/stock/kline/get?secid=" + std::string(symbol.starts_with("sh") ? "1." : "0.") +
                                stock.code + "&klt=101&fqt=0&beg=0&end=20500101"},
        {"sina_hq", "/list=" + symbol},
        {"sina_kline", kSinaApi + "CN_MarketData.getKLineData?symbol=" + symbol + "&scale=240&datalen=10"},
        {"sina_list", kSinaApi + "Market_Center.getHQNodeStockCount?node=hs_a"},
        {"legacy", "/service/chddata.html?code=1000001&fields=TCLOSE"},
        {"legacy", "/hqzx/quote.aspx?type=2&market=0&page=1&count=5"},
    };
    // Both legacy targets are counted under the single "legacy" member, which is why there are two
    // targets more than families.
    ASSERT_EQ(targets.size(), SourceFamilies().size() + 2);
    // With fail_rate 1, every counted route answers 500, yet each request must still be counted.
    for (const bool failing : {false, true}) {
        SCOPED_TRACE(failing ? "every request fails" : "no faults");
        FaultOptions faults;
        faults.fail_rate = failing ? 1 : 0;
        MarketSimulator simulator(LiveMarket(), faults);
        simulator.Start();
        std::map<std::string, std::uint64_t> sent;
        for (std::size_t i = 0; i < targets.size(); ++i) {
            // Target i is sent i+1 times, so every family gets a different count. Legacy, at
            // positions 7 and 8, totals 8 + 9 = 17.
            for (std::size_t n = 0; n <= i; ++n) {
                EXPECT_EQ(Fetch(simulator.port(), targets[i].second).status, failing ? 500 : 200) << targets[i].second;
            }
            sent[targets[i].first] += i + 1;
        }
        // An unknown path is answered 404 and counted nowhere; otherwise the number of members
        // checked below would grow.
        EXPECT_EQ(Fetch(simulator.port(), "/nowhere").status, 404);  // no route: no count
        // The counts route must answer 200 even with fail_rate 1, and its second answer must match
        // the first.
        for (int asked = 0; asked < 2; ++asked) {  // the second answer the same: asking counts nothing
            const Reply reply = Fetch(simulator.port(), "/_sim/requests");
            ASSERT_EQ(reply.status, 200);
            const src::JsonValue counts = src::ParseJson(reply.body);
            ASSERT_TRUE(counts.IsObject()) << reply.body;
            EXPECT_EQ(counts.members.size(), sent.size()) << reply.body;
            for (const auto& [family, number] : sent) {
                const src::JsonValue* count = counts.Find(family);
                ASSERT_NE(count, nullptr) << family;
                // The count is compared as the text of the JSON number.
                EXPECT_EQ(count->text, std::to_string(number)) << family;
                // RequestsReceived is only checked for named families; legacy is only visible
                // through this route.
                if (family != "legacy") {
                    EXPECT_EQ(simulator.RequestsReceived(family), number) << family;
                }
            }
        }
    }
}

TEST(LiveSourceBans, SinaAsksForItsReferer) {
    FaultOptions faults;
    // With this option, the Sina routes refuse any request that lacks Sina's own Referer.
    faults.sina_requires_referer = true;
    MarketSimulator simulator(LiveMarket(), faults);
    simulator.Start();
    const std::string target = "/list=" + Symbol(simulator.market().stocks().front());
    // With no Referer the answer is 403 with a fixed body; a Referer from another site is refused
    // in the same way.
    const Reply bare = Fetch(simulator.port(), target);
    EXPECT_EQ(bare.status, 403);
    EXPECT_EQ(bare.body, "Kinsoku jikou desu!");
    const Reply elsewhere = Fetch(simulator.port(), target, {{"Referer", "https://gu.qq.com/"}});
    EXPECT_EQ(elsewhere.status, 403);
    const Reply sina = Fetch(simulator.port(), target, {{"Referer", "https://finance.sina.com.cn/"}});
    ASSERT_EQ(sina.status, 200);
    EXPECT_EQ(src::ReadSinaQuotes(sina.body).size(), 1u);
    // All three requests are counted, the two refused ones included.
    EXPECT_EQ(simulator.RequestsReceived("sina_hq"), 3u);
}

}  // namespace
}  // namespace qelvaro::sim
