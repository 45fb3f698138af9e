// The live sources' answer readers on the services' recorded answers (read from the corpus, never
// copied here), their unit traps, answers they must refuse, and the history records made of them.
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/daily_bar.h"
#include "core/error.h"
#include "core/gbk.h"
#include "core/text.h"
#include "market/sources/derive.h"
#include "market/sources/eastmoney.h"
#include "market/sources/sina.h"
#include "market/sources/tencent.h"
#include "test_files.h"

namespace qelvaro::sources {
namespace {

using namespace std::chrono;

// A recorded answer of the corpus; empty when the corpus does not have it.
std::string Recorded(const std::string& file) {
    // Returns an empty string when the corpus lacks the file, which the macro below turns into a
    // skip.
    return testing::ReadFile(std::filesystem::path(QELVARO_CORPUS_DIR) / "live" / file);
}

// Declares var in the test's own scope and skips the test when the file is missing. GTEST_SKIP
// returns from the test body, so a missing file inside a loop skips all the remaining cases too.
#define RECORDED_OR_SKIP(var, file)                                    \
    const std::string var = Recorded(file);                            \
    if (var.empty()) GTEST_SKIP() << "recorded answer missing: " << file

// Matches on market and code together, because an index and a stock can share a code. Throws
// runtime_error when nothing matches, which fails the test.
const Quote& Find(const std::vector<Quote>& quotes, const std::string& market, const std::string& code) {
    for (const Quote& q : quotes) {
        if (q.market == market && q.code == code) return q;
    }
    throw std::runtime_error("no quote " + market + code);
}

// ---------------------------------------------------------------------------------------------
// Tencent quotes

struct TencentCase {
    const char* file;
    const char* market;
    const char* code;
    std::size_t quotes_in_answer;
    // Expected values in shares, yuan, and 亿 (hundreds of millions of yuan) for the two market
    // values.
    double price, volume_shares, amount_yuan, float_yi, total_yi;
    bool traded;
};

TEST(TencentQuotes, ReadRecordedLinesInSharesYuanAndYi) {
    const TencentCase cases[] = {
        // main board: idx 6 in lots; idx 35's yuan, not idx 37's 万元 (80448)
        {"tencent_qt_sh600000_sh510300_20260825_utf8.txt", "sh", "600000", 2, 9.08, 88175600, 804478557, 3024.17, 3024.17, true},
        {"tencent_qt_sh600000_sh510300_20260825_utf8.txt", "sh", "510300", 2, 4.616, 745256800, 3435989271, 1099.03, 1099.03, true},
        // STAR: idx 6 already in shares; idx 44 float (A shares only) ≠ idx 45 total
        {"tencent_qt_star_sh688981_20260812_utf8.txt", "sh", "688981", 1, 127.96, 43837992, 5553551712, 2558.64, 10954.73, true},
        {"tencent_qt_star_sh688256_20260603_utf8.txt", "sh", "688256", 1, 1378.10, 16559805, 22683725029, 8658.51, 8658.51, true},
        // BJ: lots, idx 37 with two decimals; the HK line of the same answer is passed over
        {"tencent_qt_sh600519_hk00700_bj920819_20260918_utf8.txt", "bj", "920819", 2, 3.02, 5637200, 17108707, 36.59, 37.02, true},
        {"tencent_qt_sh600519_hk00700_bj920819_20260918_utf8.txt", "sh", "600519", 2, 1257.12, 2489100, 3135849108, 15715.03, 15715.03, true},
        // a line cut after idx 50 by its recorder still has every field read; a delisted code (D)
        {"tencent_qt_sh600000_sh600019_sh600001_20260424_utf8.txt", "sh", "600019", 3, 6.35, 58835900, 373815250, 1383.16, 1383.16, true},
        {"tencent_qt_sh600000_sh600019_sh600001_20260424_utf8.txt", "sh", "600001", 3, 5.29, 0, 0, 148.99, 148.99, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.code);
        RECORDED_OR_SKIP(answer, c.file);
        // kUtf8 because the recorded files were saved as UTF-8; the wire form is GBK.
        const auto quotes = ReadTencentQuotes(answer, AnswerEncoding::kUtf8);
        // Every quote of the answer is read, including the other codes and any line the reader
        // passes over.
        EXPECT_EQ(quotes.size(), c.quotes_in_answer);
        const Quote& q = Find(quotes, c.market, c.code);
        // Exact double comparison: the reader must parse each number to the same double the
        // literal gives.
        EXPECT_EQ(q.price, c.price);
        EXPECT_EQ(q.volume, c.volume_shares);
        EXPECT_EQ(q.amount, c.amount_yuan);
        EXPECT_EQ(q.float_value, c.float_yi);
        EXPECT_EQ(q.total_value, c.total_yi);
        EXPECT_EQ(q.traded, c.traded);
    }
}

TEST(TencentQuotes, ReadTheListFieldsAndTheTimeOfTheQuote) {
    RECORDED_OR_SKIP(answer, "tencent_qt_sh600000_sh510300_20260825_utf8.txt");
    // front is the first line of the answer, sh600000.
    const Quote q = ReadTencentQuotes(answer, AnswerEncoding::kUtf8).front();
    EXPECT_EQ(q.name, "浦发银行");
    EXPECT_EQ(q.previous_close, 9.22);
    EXPECT_EQ(q.open, 9.24);
    EXPECT_EQ(q.high, 9.28);
    EXPECT_EQ(q.low, 9.06);
    EXPECT_EQ(q.change_percent, -1.52);
    EXPECT_EQ(q.turnover_percent, 0.26);
    EXPECT_EQ(q.amplitude_percent, 2.39);
    EXPECT_EQ(q.volume_ratio, 1.32);
    ASSERT_TRUE(q.time);
    EXPECT_EQ(q.time->date, 2026y / August / 25);
    // 16:14:59 counted in seconds from midnight.
    EXPECT_EQ(q.time->seconds_of_day, 16 * 3600 + 14 * 60 + 59);

    // The wire's GBK bytes read as the recorder's UTF-8 text.
    const Quote wire = ReadTencentQuotes(Utf8ToGbk(answer)).front();
    EXPECT_EQ(wire.name, q.name);
    EXPECT_EQ(wire.amount, q.amount);
}

TEST(TencentQuotes, TakeTheAmountFromIdx37InWanWhenIdx35HasNone) {
    RECORDED_OR_SKIP(answer, "tencent_qt_star_sh688981_20260812_utf8.txt");
    // Only the first line, sh600000's neighbour in this answer being absent from the file.
    const std::string line = answer.substr(0, answer.find('\n'));
    // Removing the slash-joined price, volume and amount text leaves idx 35 empty. The reader must
    // then use idx 37 in 万元: 555355 × 10000 = 5553550000.
    const std::string without = ReplaceAllText(line, "127.96/43837992/5553551712", "");
    // Proves the text was found; otherwise the test would read the unchanged line.
    ASSERT_NE(without, line);
    EXPECT_EQ(ReadTencentQuotes(without, AnswerEncoding::kUtf8).front().amount, 5553550000.0) << "idx 37: 555355 万元";
}

TEST(TencentQuotes, RefuseAnswersTheyCannotRead) {
    RECORDED_OR_SKIP(answer, "tencent_qt_sh600000_sh510300_20260825_utf8.txt");
    const std::string line = answer.substr(0, answer.find('\n'));
    // Cut just before the timestamp field and closed again with the quote and semicolon: 30
    // fields, too few to read.
    std::string cut_fields = line.substr(0, line.find("~20260825161459"));  // 30 fields
    cut_fields += "\";";
    const std::string cases[] = {
        cut_fields,
        line.substr(0, line.size() / 2),                          // cut in the middle: no closing quote
        ReplaceAllText(line, "~9.08~9.22~", "~9,08~9.22~"),       // a price that is no number
        ReplaceAllText(line, "v_sh600000", "v_sh600001"),         // the line's code is not its name's
        "<html>502 Bad Gateway</html>",
    };
    for (const std::string& bad : cases) {
        SCOPED_TRACE(bad.substr(0, 60));
        EXPECT_THROW(ReadTencentQuotes(bad, AnswerEncoding::kUtf8), Error);
    }
    // A none-match marker is no error: it reads as an empty list of quotes.
    EXPECT_TRUE(ReadTencentQuotes("v_pv_none_match=\"1\";\n", AnswerEncoding::kUtf8).empty());
}

// ---------------------------------------------------------------------------------------------
// Tencent K line

TEST(TencentKline, NewfqklineRowsInSharesAndYuan) {
    RECORDED_OR_SKIP(answer, "tencent_newfqkline_sh600000_day_bfq_202609.json");
    // The second argument names the stock the answer must belong to; another code throws, as
    // checked below.
    const DailySeries s = ReadTencentDailyKline(answer, "sh600000");
    ASSERT_EQ(s.rows.size(), 20u);
    EXPECT_EQ(s.code, "600000");
    EXPECT_EQ(s.name, "浦发银行") << "from the answer's quote block";
    EXPECT_EQ(s.previous_close, 9.35) << "prec";
    EXPECT_EQ(s.rows.front().date, 2026y / September / 2);
    const DailyRow& r = s.rows.back();
    EXPECT_EQ(r.date, 2026y / September / 30);
    EXPECT_EQ(r.open, 9.22);
    EXPECT_EQ(r.close, 9.48) << "the close is the third element";
    EXPECT_EQ(r.high, 9.49);
    EXPECT_EQ(r.low, 9.16);
    // 1474848.00 lots × 100 = 147484800 shares.
    EXPECT_EQ(r.volume, 147484800.0) << "lots × 100";
    // 138620.99 万元 × 10000 = 1386209900 yuan, compared exactly.
    EXPECT_EQ(r.amount, 1386209900.0) << "138620.99 万元, scaled exactly";
    EXPECT_EQ(r.turnover_percent, 0.44);
}

TEST(TencentKline, OldSixElementRowsHaveNoTurnoverOrAmount) {
    RECORDED_OR_SKIP(answer, "tencent_fqkline_sh600601_day_20230119-20230120.json");
    // Six-element rows carry date, open, close, high, low and volume only.
    const DailySeries s = ReadTencentDailyKline(answer, "sh600601");
    ASSERT_EQ(s.rows.size(), 2u);
    EXPECT_EQ(s.rows[0].close, 2.60);
    EXPECT_EQ(s.rows[0].high, 2.61);
    EXPECT_EQ(s.rows[0].volume, 8616200.0);
    EXPECT_FALSE(s.rows[0].turnover_percent);
    EXPECT_FALSE(s.rows[0].amount);
    // The previous close before the oldest row still comes from the answer.
    EXPECT_EQ(s.previous_close, 2.56);
}

TEST(TencentKline, RefuseAnswersTheyCannotRead) {
    RECORDED_OR_SKIP(answer, "tencent_newfqkline_sh600000_day_bfq_202609.json");
    const std::string cases[] = {
        answer.substr(0, answer.size() - 40),                                       // cut short
        ReplaceAllText(answer, "{\"code\":0,", "{\"code\":-1,"),                    // an error code
        ReplaceAllText(answer, "\"day\":", "\"qfqday\":"),                          // adjusted rows only
        ReplaceAllText(answer, "{},\"0.44\",\"138620.99\",\"0.00\",\"0.00\"", "{},\"0.44\""),  // a row of 8 elements
        ReplaceAllText(answer, "\"9.49\",\"9.16\",\"1474848.00\"", "\"9.49\",\"x\",\"1474848.00\""),
    };
    for (const std::string& bad : cases) {
        // Proves each replacement found its text, so every case really differs from the good
        // answer.
        ASSERT_NE(bad, answer);
        EXPECT_THROW(ReadTencentDailyKline(bad, "sh600000"), Error);
    }
    EXPECT_THROW(ReadTencentDailyKline(answer, "sh600001"), Error) << "another stock's answer";
}

// ---------------------------------------------------------------------------------------------
// Eastmoney

TEST(EastmoneyList, ReadsTheRecordedJsonpPageWithAllListFields) {
    RECORDED_OR_SKIP(answer, "eastmoney_clist_sh_a_top20_jsonp_20240808.js");
    const QuotePage page = ReadEastmoneyQuoteList(answer);
    // total counts the whole list on the server, not just the 20 rows of this page.
    EXPECT_EQ(page.total, 2384) << "the whole list, not this page";
    ASSERT_EQ(page.quotes.size(), 20u);
    const Quote& q = page.quotes.front();
    EXPECT_EQ(q.market, "sh");
    EXPECT_EQ(q.code, "600107");
    EXPECT_EQ(q.name, "美尔雅");
    EXPECT_EQ(q.price, 3.69);
    EXPECT_EQ(q.change_percent, 10.15);
    EXPECT_EQ(q.previous_close, 3.35);
    EXPECT_EQ(q.open, 3.5);
    // 89585 lots × 100 = 8958500 shares.
    EXPECT_EQ(q.volume, 8958500.0) << "f5 in lots";
    EXPECT_EQ(q.amount, 32711449.0);
    EXPECT_EQ(q.turnover_percent, 2.49);
    EXPECT_EQ(q.amplitude_percent, 6.27);
    EXPECT_EQ(q.volume_ratio, 0.48);
    // 13.284 亿 is 1328400000 yuan divided by 1e8.
    EXPECT_EQ(q.float_value, 13.284) << "f21 in yuan → 亿";
    EXPECT_TRUE(q.traded);
}

TEST(EastmoneyList, ScaledIntegersWithoutFltt) {
    RECORDED_OR_SKIP(answer, "eastmoney_ulist_nofltt_scaled_2secids_2023.json");
    // kScaled reads integers: f1 gives the price's decimals and percentages come times 100.
    const Quote scaled = ReadEastmoneyQuoteList(answer, EastmoneyNumbers::kScaled).quotes.front();
    EXPECT_EQ(scaled.code, "300059");
    EXPECT_EQ(scaled.price, 15.29) << "1529 at f1 = 2 decimals";
    EXPECT_EQ(scaled.change_percent, -1.61) << "-161 = percent × 100";
    // Read as plain decimals, the same answer gives 1529, so the caller must pick the right form.
    EXPECT_EQ(ReadEastmoneyQuoteList(answer).quotes.front().price, 1529) << "read as decimals it is a hundred times off";
    // With f1 removed the scale is unknown, so the reader refuses.
    EXPECT_THROW(ReadEastmoneyQuoteList(ReplaceAllText(answer, "\"f1\":2,", ""), EastmoneyNumbers::kScaled), Error)
        << "scaled prices need f1";
}

TEST(EastmoneyList, NoTradeRowsMarketsAndTime) {
    RECORDED_OR_SKIP(excerpt, "eastmoney_clist_excerpt_3rows_20260707.json");
    const QuotePage page = ReadEastmoneyQuoteList(excerpt);
    ASSERT_EQ(page.quotes.size(), 3u);
    // Full-width letter and double space are kept, not normalised.
    EXPECT_EQ(page.quotes[1].name, "万  科Ａ") << "kept as written";
    const Quote& untraded = page.quotes[2];
    // Untraded: price and volume are empty optionals, while the previous close is still read.
    EXPECT_FALSE(untraded.price);
    EXPECT_FALSE(untraded.volume);
    EXPECT_EQ(untraded.previous_close, 2.71);
    EXPECT_FALSE(untraded.traded);
    ASSERT_TRUE(page.quotes[0].time);
    EXPECT_EQ(page.quotes[0].time->date, 2026y / July / 7);
    EXPECT_EQ(page.quotes[0].time->seconds_of_day, 15 * 3600 + 34 * 60 + 57);

    RECORDED_OR_SKIP(ulist, "eastmoney_ulist_5secids_20260930.json");
    const auto quotes = ReadEastmoneyQuoteList(ulist).quotes;
    EXPECT_EQ(Find(quotes, "sz", "000001").name, "平安银行");
    EXPECT_EQ(Find(quotes, "sh", "000001").name, "上证指数") << "same code, f13 = 1";

    // Without np=1 the rows come as an object keyed by position.
    const auto keyed = ReadEastmoneyQuoteList(
        R"({"rc":0,"data":{"total":2,"diff":{"10":{"f12":"000002","f14":"b"},"2":{"f12":"000001","f14":"a"}}}})");
    ASSERT_EQ(keyed.quotes.size(), 2u);
    EXPECT_EQ(keyed.quotes[0].code, "000001");
}

TEST(EastmoneyKline, ColumnsInTheirOrderAndUnits) {
    RECORDED_OR_SKIP(answer, "eastmoney_kline_601872_day_qfq_20241218-20241231.json");
    const DailySeries s = ReadEastmoneyDailyKline(answer);
    EXPECT_EQ(s.code, "601872");
    EXPECT_EQ(s.name, "招商轮船");
    EXPECT_EQ(s.previous_close, 6.08);
    ASSERT_EQ(s.rows.size(), 10u);
    const DailyRow& r = s.rows.front();
    EXPECT_EQ(r.date, 2024y / December / 18);
    EXPECT_EQ(r.open, 6.11);
    // eastmoney's order is date, open, close, high, low, volume, amount, amplitude, change %,
    // change, turnover.
    EXPECT_EQ(r.close, 6.18) << "the second number";
    EXPECT_EQ(r.high, 6.28);
    EXPECT_EQ(r.low, 6.10);
    // 842743 lots × 100 = 84274300 shares.
    EXPECT_EQ(r.volume, 84274300.0) << "lots × 100";
    EXPECT_EQ(r.amount, 542829495.0);
    EXPECT_EQ(r.amplitude_percent, 2.96);
    EXPECT_EQ(r.change_percent, 1.64);
    EXPECT_EQ(r.change, 0.10);
    EXPECT_EQ(r.turnover_percent, 1.03);

    // A throttled server answers rc 0 with no rows: no rows, told apart by the caller.
    EXPECT_TRUE(ReadEastmoneyDailyKline(R"({"rc":0,"data":{"code":"600000","dktotal":0,"klines":[]}})").rows.empty());
}

TEST(Eastmoney, RefuseErrorAnswersAndBrokenOnes) {
    RECORDED_OR_SKIP(rc100, "eastmoney_kline_error_rc100_datanull.json");
    try {
        ReadEastmoneyDailyKline(rc100);
        ADD_FAILURE() << "rc=100 read";
    } catch (const Error& e) {
        // The error message carries the rc value so it can be told apart from a broken answer.
        EXPECT_NE(std::string(e.what()).find("rc=100"), std::string::npos) << e.what();
    }
    RECORDED_OR_SKIP(kline, "eastmoney_kline_601872_day_qfq_20241218-20241231.json");
    RECORDED_OR_SKIP(list, "eastmoney_clist_sh_a_top20_jsonp_20240808.js");
    const std::string klines[] = {
        R"({"rc":0,"data":null})",                                          // unknown or delisted code
        ReplaceAllText(kline, ",1.03\"", "\""),                             // a row of ten columns
        kline.substr(0, 300),                                               // cut short
        ReplaceAllText(kline, "2024-12-19,", "2024-13-19,"),                // no such day
    };
    for (const std::string& bad : klines) EXPECT_THROW(ReadEastmoneyDailyKline(bad), Error) << bad.substr(0, 80);
    const std::string lists[] = {
        list.substr(0, list.size() - 3),                                    // JSONP cut short
        ReplaceAllText(list, "\"f2\":3.69,", "\"f2\":\"3.6.9\","),          // a price that is no number
        ReplaceAllText(list, "\"f12\":\"600107\",", ""),                    // a row without its code
        rc100,
        std::string(100000, '['),                                           // nested past any answer: refused, no crash
    };
    for (const std::string& bad : lists) EXPECT_THROW(ReadEastmoneyQuoteList(bad), Error) << bad.substr(0, 80);
}

// ---------------------------------------------------------------------------------------------
// Sina

struct SinaCase {
    const char* file;
    const char* market;
    const char* code;
    // Volume in shares as Sina writes them, amount in yuan.
    double price, previous_close, volume_shares, amount_yuan;
    Date date;
};

TEST(SinaQuotes, ReadRecordedLinesOfEveryShape) {
    // Each file is checked for the quote of its market and code; the BJ line's amount has decimals
    // of its own.
    const SinaCase cases[] = {
        {"sina_hq_sh600000_20221111_utf8.txt", "sh", "600000", 6.94, 6.78, 40237053, 277525770, 2022y / November / 11},
        {"sina_hq_sh600123_20230215_utf8.txt", "sh", "600123", 13.46, 13.61, 15243041, 206547801, 2023y / February / 15},
        // no ';' after the closing quote
        {"sina_hq_sh600000_20250711_utf8.txt", "sh", "600000", 13.80, 14.20, 161683677, 2258575044, 2025y / July / 11},
        // no trailing comma; with the after-hours extras; a BJ line with six extra fields
        {"sina_hq_sh600000_20260825_utf8.txt", "sh", "600000", 9.08, 9.22, 88175624, 804478557, 2026y / August / 25},
        {"sina_hq_sh600000_bj920080_20260731_utf8.txt", "sh", "600000", 9.51, 9.71, 138263755, 1299502653, 2026y / July / 31},
        {"sina_hq_sh600000_bj920080_20260731_utf8.txt", "bj", "920080", 20.75, 20.60, 170061, 3544056.86, 2026y / July / 31},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.code);
        RECORDED_OR_SKIP(answer, c.file);
        const std::vector<Quote> quotes = ReadSinaQuotes(answer, AnswerEncoding::kUtf8);
        const Quote& q = Find(quotes, c.market, c.code);
        EXPECT_EQ(q.price, c.price);
        EXPECT_EQ(q.previous_close, c.previous_close);
        // Sina writes shares, so unlike Tencent no lots × 100.
        EXPECT_EQ(q.volume, c.volume_shares) << "shares as written, no lots";
        EXPECT_EQ(q.amount, c.amount_yuan);
        ASSERT_TRUE(q.time);
        EXPECT_EQ(q.time->date, c.date);
        EXPECT_TRUE(q.traded);
        // Sina lines carry no turnover, so it stays empty.
        EXPECT_FALSE(q.turnover_percent);
    }
}

TEST(SinaQuotes, EmptyEntriesSuspensionsAndBrokenLines) {
    RECORDED_OR_SKIP(answer, "sina_hq_sh600123_20230215_utf8.txt");
    const std::string line = answer.substr(0, answer.find('\n'));
    // An empty entry for an unknown code comes before the real line and is skipped, leaving one
    // quote.
    const auto quotes = ReadSinaQuotes("var hq_str_sz000003=\"\";\n" + line + "\n" + GbkToUtf8(""), AnswerEncoding::kUtf8);
    ASSERT_EQ(quotes.size(), 1u) << "the unknown code's empty entry is passed over";
    // Without an encoding argument the GBK bytes read as the same name.
    EXPECT_EQ(ReadSinaQuotes(Utf8ToGbk(line)).front().name, "兰花科创");

    // Changing the status after the time from 00 to 03 must make traded false.
    const std::string suspended = ReplaceAllText(line, "15:00:01,00,", "15:00:01,03,");
    ASSERT_NE(suspended, line);
    EXPECT_FALSE(ReadSinaQuotes(suspended, AnswerEncoding::kUtf8).front().traded);

    // A line cut before its date, a line with no closing quote, an impossible day and a text with
    // no entry at all must each throw.
    const std::string cases[] = {
        line.substr(0, line.find(",2023-02-15")) + "\";",       // cut before date and time
        line.substr(0, line.size() - 20),                        // no closing quote
        ReplaceAllText(line, "2023-02-15", "2023-02-30"),
        "Kinsoku jikou desu!",                                   // the 403 body without a Referer
    };
    for (const std::string& bad : cases) EXPECT_THROW(ReadSinaQuotes(bad, AnswerEncoding::kUtf8), Error) << bad;
}

TEST(SinaNodeData, VolumeInSharesAndMarketValuesInWan) {
    RECORDED_OR_SKIP(bj, "sina_hqnodedata_hs_a_bj920000_row.json");
    // at(0) throws if nothing was read, failing the test.
    const Quote q = ReadSinaNodeData(bj).at(0);
    EXPECT_EQ(q.market, "bj");
    EXPECT_EQ(q.code, "920000");
    EXPECT_EQ(q.name, "安徽凤凰");
    EXPECT_EQ(q.price, 13.88);
    EXPECT_EQ(q.previous_close, 13.68);
    EXPECT_EQ(q.volume, 380109.0);
    EXPECT_EQ(q.amount, 5252723.0);
    EXPECT_EQ(q.change_percent, 1.462);
    EXPECT_EQ(q.turnover_percent, 0.65998);
    EXPECT_EQ(q.float_value, 7.99403679) << "nmc 79940.3679 万元 → 亿";
    // total 127251.84 万元 ÷ 10000 = 12.725184 亿.
    EXPECT_EQ(q.total_value, 12.725184);
    // Node data has no volume ratio.
    EXPECT_FALSE(q.volume_ratio);
    EXPECT_TRUE(q.traded);

    RECORDED_OR_SKIP(preopen, "sina_hqnodedata_kcb_sh688981_preopen_2021.json");
    const Quote star = ReadSinaNodeData(preopen).at(0);
    EXPECT_EQ(star.price, 55.73);
    // A price before the open but no volume means not traded.
    EXPECT_FALSE(star.traded) << "before the open: no volume";

    // An object with only a symbol, a row with no symbol, a price of "--" and a cut text must each
    // throw.
    for (const std::string& bad : {std::string(R"({"symbol":"sh600000"})"), ReplaceAllText(bj, "\"symbol\":\"bj920000\",", ""),
                                  ReplaceAllText(bj, "\"trade\":\"13.880\"", "\"trade\":\"--\""), bj.substr(0, 100)}) {
        EXPECT_THROW(ReadSinaNodeData(bad), Error) << bad;
    }
}

TEST(SinaKline, RowsInBothFormsAndNoData) {
    // No K line answer was recorded: the shape the service documents.
    const std::string rows = R"([{"day":"2026-05-27","open":"12.100","high":"12.400","low":"12.000","close":"12.310",)"
                             R"("volume":"98000000"},{"day":"2026-05-28","open":"12.310","high":"12.410","low":"11.810",)"
                             R"("close":"12.340","volume":"113798659"}])";
    // The bare array and the same rows wrapped in result, status and data must read alike.
    for (const std::string& answer : {rows, R"({"result":{"status":{"code":0},"data":)" + rows + "}}"}) {
        const DailySeries s = ReadSinaDailyKline(answer);
        ASSERT_EQ(s.rows.size(), 2u);
        EXPECT_EQ(s.rows[1].date, 2026y / May / 28);
        EXPECT_EQ(s.rows[1].close, 12.34);
        EXPECT_EQ(s.rows[1].volume, 113798659.0) << "shares";
        // These rows have no amount column.
        EXPECT_FALSE(s.rows[1].amount);
    }
    // null, a nonzero status code, a row with no close and a cut text must each throw.
    for (const std::string& bad : {std::string("null"), std::string(R"({"result":{"status":{"code":1},"data":[]}})"),
                                  ReplaceAllText(rows, R"("close":"12.340",)", ""), rows.substr(0, 50)}) {
        EXPECT_THROW(ReadSinaDailyKline(bad), Error) << bad;
    }
}

// ---------------------------------------------------------------------------------------------
// Two sources, one stock and day

TEST(CrossSource, TencentAndEastmoneyAgreeOn600000Of20260930) {
    RECORDED_OR_SKIP(kline, "tencent_newfqkline_sh600000_day_bfq_202609.json");
    RECORDED_OR_SKIP(ulist, "eastmoney_ulist_5secids_20260930.json");
    // The newest K line row and the quote list of the same day.
    const DailyRow t = ReadTencentDailyKline(kline, "sh600000").rows.back();
    const Quote e = Find(ReadEastmoneyQuoteList(ulist).quotes, "sh", "600000");
    EXPECT_EQ(t.open, e.open);
    EXPECT_EQ(t.close, e.price);
    EXPECT_EQ(t.high, e.high);
    EXPECT_EQ(t.low, e.low);
    EXPECT_EQ(t.volume, e.volume);
    // Tencent's 万元 with two decimals are exact to 100 yuan, so rounding can move the amount by up
    // to 50.
    EXPECT_NEAR(*t.amount, *e.amount, 50) << "Tencent's 万元 have two decimals";
}

TEST(CrossSource, TencentAndSinaAgreeOn600000Of20260825) {
    RECORDED_OR_SKIP(tencent, "tencent_qt_sh600000_sh510300_20260825_utf8.txt");
    RECORDED_OR_SKIP(sina, "sina_hq_sh600000_20260825_utf8.txt");
    const Quote t = Find(ReadTencentQuotes(tencent, AnswerEncoding::kUtf8), "sh", "600000");
    const Quote s = ReadSinaQuotes(sina, AnswerEncoding::kUtf8).front();
    EXPECT_EQ(t.price, s.price);
    EXPECT_EQ(t.previous_close, s.previous_close);
    EXPECT_EQ(t.open, s.open);
    EXPECT_EQ(t.high, s.high);
    EXPECT_EQ(t.low, s.low);
    // Lots of 100 drop up to 99 odd shares.
    EXPECT_NEAR(*t.volume, *s.volume, 99) << "Tencent's lots drop the odd shares";
    EXPECT_EQ(t.amount, s.amount);
    EXPECT_EQ(t.time->date, s.time->date);
}

// ---------------------------------------------------------------------------------------------
// History records

TEST(HistoryRecords, FromEastmoneyRowsTheExchangesPreviousCloseChainsTheRows) {
    RECORDED_OR_SKIP(answer, "eastmoney_kline_601872_day_qfq_20241218-20241231.json");
    const DailySeries s = ReadEastmoneyDailyKline(answer);
    // The identity is code, name and float shares; with none given, the float value comes from
    // turnover.
    const StringList records = HistoryRecords(s, {"601872", "招商轮船", std::nullopt});
    ASSERT_EQ(records.size(), 10u);
    // Columns: date, code, name, close, high, low, open, previous close, change, change %,
    // turnover %, volume, amount. The last column is cut off. Change −0.11 = 6.18 − 6.29, and
    // −0.11 ÷ 6.29 = −1.75 %.
    EXPECT_EQ(records.front().substr(0, records.front().rfind(',')),
              "2024-12-31,601872,招商轮船,6.18,6.32,6.17,6.29,6.29,-0.11,-1.75,0.59,48379400,313479921");
    const DailyHistory bars = ReadDailyBars(records);
    ASSERT_TRUE(bars.AllComplete());
    // close − change of each row is the close of the row before (no ex-dividend day here), and
    // the oldest row's is preKPrice: the columns are read in their order.
    for (int i = 0; i + 1 < bars.Count(); ++i) EXPECT_EQ(bars[i].previous_close, bars[i + 1].close) << records[i];
    // The oldest row's previous close is the answer's 6.08.
    EXPECT_EQ(bars[bars.Count() - 1].previous_close, 6.08);
    // float value from volume ÷ turnover: 48379400 ÷ 0.59 % × 6.18
    EXPECT_NEAR(bars[0].float_value, 6.18 * 48379400 / 0.0059, 1);
}

TEST(HistoryRecords, FromTencentRowsWithFloatSharesAndTodaysQuote) {
    RECORDED_OR_SKIP(kline, "tencent_newfqkline_sh600000_day_bfq_202609.json");
    const DailySeries s = ReadTencentDailyKline(kline, "sh600000");
    const double float_shares = 33305838300;  // idx 72 of the answer's quote block
    const StringList records = HistoryRecords(s, {"600000", "浦发银行", float_shares});
    ASSERT_EQ(records.size(), 20u);
    EXPECT_EQ(records.front(),
              "2026-09-30,600000,浦发银行,9.48,9.49,9.16,9.22,9.18,0.3,3.27,0.44,147484800,1386209900,315739347084");
    const std::string oldest = "2026-09-02,600000,浦发银行,9.28,9.43,9.25,9.35,9.35,";
    // The oldest record's previous close is 9.35 from the answer's prec.
    EXPECT_EQ(records.back().substr(0, oldest.size()), oldest) << "LCLOSE from prec";
    EXPECT_TRUE(ReadDailyBars(records).AllComplete());

    // Without float shares the float value comes from the row's turnover (two decimals: near).
    const DailyHistory estimated = ReadDailyBars(HistoryRecords(s, {"600000", "浦发银行", std::nullopt}));
    // Turnover has two decimals, so the estimate is only within 1 %.
    EXPECT_NEAR(estimated[0].float_value / 315739347084.0, 1, 0.01);

    // Today's bar from a real-time quote: the quote's previous close, change % and turnover.
    RECORDED_OR_SKIP(qt, "tencent_qt_sh600000_sh510300_20260825_utf8.txt");
    const auto quotes = ReadTencentQuotes(qt, AnswerEncoding::kUtf8);
    const Quote& q = quotes.front();
    // QuoteDailyRow gives no row for a quote without a trade, as the delisted case below shows.
    const auto today = QuoteDailyRow(q);
    ASSERT_TRUE(today);
    EXPECT_NEAR(*FloatShares(q), float_shares, float_shares * 1e-5) << "3024.17 亿 ÷ 9.08";
    // A one-row series with no name, code or previous close of its own; the identity supplies code
    // and name.
    const StringList with_today = HistoryRecords({"", "", {*today}, std::nullopt}, {"600000", "浦发银行", float_shares});
    ASSERT_EQ(with_today.size(), 1u);
    EXPECT_EQ(with_today[0].substr(0, with_today[0].rfind(',')),
              "2026-08-25,600000,浦发银行,9.08,9.28,9.06,9.24,9.22,-0.14,-1.52,0.26,88175600,804478557");
    RECORDED_OR_SKIP(delisted, "tencent_qt_sh600000_sh600019_sh600001_20260424_utf8.txt");
    EXPECT_FALSE(QuoteDailyRow(Find(ReadTencentQuotes(delisted, AnswerEncoding::kUtf8), "sh", "600001")))
        << "no trade, no bar";
}

TEST(HistoryRecords, TencentsKlineAndEastmoneysQuoteGiveTheSameRecordOf20260930) {
    RECORDED_OR_SKIP(kline, "tencent_newfqkline_sh600000_day_bfq_202609.json");
    RECORDED_OR_SKIP(ulist, "eastmoney_ulist_5secids_20260930.json");
    const HistoryIdentity identity{"600000", "浦发银行", 33305838300};
    const DailyHistory tencent = ReadDailyBars(HistoryRecords(ReadTencentDailyKline(kline, "sh600000"), identity));
    // eastmoney's quote of that day turned into one daily row.
    const auto row = QuoteDailyRow(Find(ReadEastmoneyQuoteList(ulist).quotes, "sh", "600000"));
    ASSERT_TRUE(row);
    const DailyHistory eastmoney = ReadDailyBars(HistoryRecords({"", "", {*row}, std::nullopt}, identity));
    ASSERT_EQ(eastmoney.Count(), 1);
    const DailyBar& t = tencent[0];
    const DailyBar& e = eastmoney[0];
    EXPECT_EQ(tencent.DateText(0), eastmoney.DateText(0));
    // The pairs must match exactly, even where each side derives its value differently: the
    // previous close, the changes, and the turnover (Tencent's own against volume ÷ float shares).
    const std::pair<double, double> same[] = {
        {t.close, e.close},   {t.high, e.high},
        {t.low, e.low},       {t.open, e.open},
        {t.previous_close, e.previous_close} /* the prior row's close vs f18 */,
        {t.change, e.change}, {t.change_percent, e.change_percent} /* both derived */,
        {t.turnover, e.turnover} /* Tencent's own vs volume ÷ float shares */,
        {t.volume, e.volume}, {t.float_value, e.float_value},
    };
    // Structured binding over pairs of doubles; a mismatch shows both values.
    for (const auto& [a, b] : same) EXPECT_EQ(a, b);
    // Tencent's amount has two decimals of 万元, so 50 yuan is allowed.
    EXPECT_NEAR(t.amount, e.amount, 50) << "Tencent's 万元 have two decimals";
}

TEST(HistoryRecords, RowsWithoutTurnoverNeedFloatShares) {
    const DailySeries sina = ReadSinaDailyKline(
        R"([{"day":"2026-05-27","open":"12.1","high":"12.4","low":"12.0","close":"12.31","volume":"98000000"},)"
        R"({"day":"2026-05-28","open":"12.31","high":"12.41","low":"11.81","close":"12.34","volume":"113798659"}])");
    // Sina rows have no turnover, so without float shares neither turnover nor float value can be
    // worked out.
    EXPECT_THROW(HistoryRecords(sina, {"002429", "x", std::nullopt}), Error);
    const StringList records = HistoryRecords(sina, {"002429", "x", 1e9});
    ASSERT_EQ(records.size(), 1u) << "the oldest row has no previous close";
    // Turnover 113798659 ÷ 1e9 = 11.38 %, float value 12.34 × 1e9 = 12340000000, change 0.03 =
    // 12.34 − 12.31 and 0.24 %. The absent amount is written as 0.
    EXPECT_EQ(records[0], "2026-05-28,002429,x,12.34,12.41,11.81,12.31,12.31,0.03,0.24,11.38,113798659,0,12340000000");
}

TEST(HistoryRecords, NumbersAreWrittenPlainAndShortest) {
    const std::pair<double, const char*> cases[] = {
        {1e8, "100000000"}, {-0.0, "0"}, {9.59, "9.59"}, {0.1 + 0.2, "0.30000000000000004"}, {-1.52, "-1.52"}};
    // Each number is written as the shortest text that reads back to the same double, with no
    // exponent (1e8 gives nine digits) and −0 written as 0.
    for (const auto& [value, text] : cases) EXPECT_EQ(RecordNumber(value), text);
}


// The bars made straight from the rows are the bars read from the rows' records, to the bit, for
// the usual numbers (whole, thousandths, ten-thousandths) and for those only the text decides:
// many digits, halves, tiny and huge values, negative zero, a name with a comma.
TEST(HistoryBars, EqualTheBarsReadFromTheRecords) {
    // day(d) gives a date d days after a fixed start, so each row's date is distinct and
    // increasing.
    const auto day = [](int d) { return Date(sys_days(year{2024} / 1 / 1) + days(d)); };
    DailyRow plain{day(1), 10.005, 10.125, 10.2, 9.995, 1234500, 12345678901.0, 1.2345, std::nullopt,
                   std::nullopt, std::nullopt, std::nullopt};
    DailyRow given = plain;  // the row's own previous close, change % and a negative change
    given.date = day(2);
    given.close = 9.9;
    given.previous_close = 10.125;
    given.change_percent = -2.22;
    DailyRow digits = plain;  // numbers the records write with many digits
    digits.date = day(3);
    digits.open = 0.1 + 0.2;
    digits.high = 10.123456789;
    digits.turnover_percent = 0.00001;
    digits.amount = 1.5e14;
    DailyRow halves = plain;  // halves of a cent in the close, the change and the turnover
    halves.date = day(4);
    halves.close = 10.125;
    halves.low = -0.0;
    halves.volume = 9.5e13;
    halves.turnover_percent = 2.005;
    halves.change = -0.005;
    DailyRow big = plain;  // beyond the exact bounds
    big.date = day(5);
    big.close = 1234567890.125;
    big.volume = 1e15;
    big.amount = std::nullopt;
    DailyRow quiet = plain;  // no volume: the float shares of the nearest row
    quiet.date = day(6);
    quiet.volume = 0;
    quiet.turnover_percent = 0;
    const std::vector<DailyRow> rows = {plain, given, digits, halves, big, quiet};

    struct Case {
        const char* what;
        std::vector<DailyRow> rows;
        std::optional<double> previous_close;
        std::optional<double> float_shares;
        std::string name;
    };
    // The cases cover a named series, a name with a comma and no previous close before the oldest
    // row, given float shares, the usual rows alone, and no rows.
    const Case cases[] = {
        {"every row", rows, 10.0, std::nullopt, "平安银行"},
        {"no close before the oldest", rows, std::nullopt, std::nullopt, "a,b"},
        {"float shares given", rows, 10.0, 3.3305838e10, ""},
        {"usual rows only", {plain, given}, 9.87, std::nullopt, "x"},
        {"no rows", {}, 10.0, std::nullopt, "x"},
    };
    // Compares bit patterns, so −0.0 and 0.0 count as different and a last-bit difference is
    // caught.
    const auto bits = [](double value) { return std::bit_cast<std::uint64_t>(value); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DailySeries series{"000001", c.name, c.rows, c.previous_close};
        const HistoryIdentity identity{"000001", c.name, c.float_shares};
        // One side goes through the text records and ReadDailyBars, the other builds the bars
        // straight from the rows; both must agree in every field.
        const DailyHistory read = ReadDailyBars(HistoryRecords(series, identity));
        const DailyHistory made = HistoryBars(series, identity);
        ASSERT_EQ(made.Count(), read.Count());
        EXPECT_EQ(made.AllComplete(), read.AllComplete());
        for (int p = 0; p < read.Count(); ++p) {
            SCOPED_TRACE("position " + std::to_string(p));
            const DailyBar& a = made[p];
            const DailyBar& b = read[p];
            EXPECT_EQ(made.DateText(p), read.DateText(p));
            EXPECT_EQ(a.date_form, b.date_form);
            EXPECT_EQ(a.field_count, b.field_count);
            EXPECT_EQ(a.unreadable, b.unreadable);
            // The close's exact flag and its cents and thousandths forms must match as well as the
            // doubles.
            EXPECT_EQ(a.close_exact, b.close_exact);
            EXPECT_EQ(a.close_cents, b.close_cents);
            EXPECT_EQ(a.close_thousandths, b.close_thousandths);
            const double DailyBar::*fields[] = {&DailyBar::close_value, &DailyBar::close,    &DailyBar::high,
                                                &DailyBar::low,         &DailyBar::open,     &DailyBar::previous_close,
                                                &DailyBar::change,      &DailyBar::change_percent,
                                                &DailyBar::turnover,    &DailyBar::volume,   &DailyBar::amount,
                                                &DailyBar::float_value};
            for (std::size_t f = 0; f < std::size(fields); ++f) {
                // On a mismatch the message shows the field's position in the list and both
                // values.
                EXPECT_EQ(bits(a.*fields[f]), bits(b.*fields[f])) << "field " << f << ": " << a.*fields[f] << " against "
                                                                  << b.*fields[f];
            }
        }
    }
    // A row that cannot be completed fails the same way.
    DailyRow bare = plain;
    bare.turnover_percent.reset();
    // bare has no turnover and no float shares are given, so its float value cannot be found and
    // HistoryBars must throw Error.
    EXPECT_THROW(HistoryBars({"000001", "x", {plain, bare}, 10.0}, {"000001", "x", std::nullopt}), Error);
}

}  // namespace
}  // namespace qelvaro::sources
