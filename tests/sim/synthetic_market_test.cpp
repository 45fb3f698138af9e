/*
 * Tests for the generated market, which is built in memory and never served. The fixture builds
 * one market of 240 stocks with `kDays` trading days and shares it across its tests. The other
 * tests build their own small markets for one property each: the seed, the size limits, the
 * calendar and today's quote. `Cents` turns price cells into whole cents, so relations such as
 * change = close − previous close are checked exactly. `EveryAnswer` joins the answers of all
 * three services, so any change in any answer changes the one string the seed test compares.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <string>

#include "core/gbk.h"
#include "sim/market_model.h"

namespace qelvaro::sim {
namespace {

using namespace std::chrono;

// The market's "today"; the newest history day is the weekday before it.
constexpr Date kWednesday = 2018y / May / 16;
// The length of a full history; shorter histories belong to stocks listed during the window.
constexpr int kDays = 250;

// False for an empty text.
bool Digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Cents of a price cell written with one or two decimals; LONG_MIN for anything else.
long Cents(std::string_view text) {
    const bool negative = text.starts_with('-');
    // The bool converts to 0 or 1, so the minus sign is dropped only if present.
    text.remove_prefix(negative);
    const auto point = text.find('.');
    if (point == std::string_view::npos) return LONG_MIN;
    const std::string_view whole = text.substr(0, point), decimals = text.substr(point + 1);
    if (!Digits(whole) || !Digits(decimals) || decimals.size() > 2) return LONG_MIN;
    // One decimal counts tens of cents: "3.5" is 300 + 5 × 10 = 350.
    const long cents = std::stol(std::string(whole)) * 100 + std::stol(std::string(decimals)) * (decimals.size() == 1 ? 10 : 1);
    return negative ? -cents : cents;
}

std::vector<std::string> AllRealtimeCodes(const Market& market) {
    std::vector<std::string> keys;
    // Every stock's realtime key, its board prefix and code, in stock order.
    for (const auto& stock : market.stocks()) keys.push_back(std::string(RealtimePrefix(stock.code)) + stock.code);
    return keys;
}

// Every answer the market gives, in one text.
std::string EveryAnswer(const Market& market) {
    // A quote list of count 3000, every realtime line and every full history joined into one text.
    std::string all = market.QuoteListAnswer(3000) + market.RealtimeAnswer(AllRealtimeCodes(market));
    for (const auto& stock : market.stocks()) {
        all += market.HistoryAnswer(MarketDigit(stock.code) + stock.code, std::nullopt, std::nullopt, AllFields());
    }
    return all;
}

class SyntheticMarket : public ::testing::Test {
protected:
    // 240 stocks, seed 11, `kDays` days; built once for the suite.
    static void SetUpTestSuite() { market_ = new Market(GenerateSyntheticMarket(240, 11, kDays, kWednesday)); }
    static void TearDownTestSuite() {
        delete market_;
        market_ = nullptr;
    }
    static const Market& market() { return *market_; }

private:
    static inline Market* market_ = nullptr;
};

TEST(SyntheticMarketSeed, SameSeedSameAnswersOtherSeedOthers) {
    // Only the seed argument differs between the second and third markets.
    const std::string first = EveryAnswer(GenerateSyntheticMarket(40, 5, 120, kWednesday));
    EXPECT_EQ(first, EveryAnswer(GenerateSyntheticMarket(40, 5, 120, kWednesday)));
    EXPECT_NE(first, EveryAnswer(GenerateSyntheticMarket(40, 6, 120, kWednesday)));
}

TEST(SyntheticMarketSeed, RejectsSizesOutOfRange) {
    // Zero stocks, one stock over the limit and zero days are refused; the limit itself with one
    // day is accepted.
    EXPECT_THROW(GenerateSyntheticMarket(0, 1, 10, kWednesday), std::invalid_argument);
    EXPECT_THROW(GenerateSyntheticMarket(kMostSyntheticStocks + 1, 1, 10, kWednesday), std::invalid_argument);
    // The largest market still finds a code of its own for every stock.
    EXPECT_EQ(GenerateSyntheticMarket(kMostSyntheticStocks, 1, 1, kWednesday).stocks().size(),
              static_cast<std::size_t>(kMostSyntheticStocks));
    EXPECT_THROW(GenerateSyntheticMarket(10, 1, 0, kWednesday), std::invalid_argument);
}

TEST_F(SyntheticMarket, CodesAreUniqueSixDigitsOnAllBoards) {
    std::set<std::string> codes, boards;
    // All six board prefixes must occur among 240 stocks, and the codes must be distinct.
    const std::set<std::string> board_prefixes = {"000", "002", "300", "600", "601", "603"};
    for (const auto& stock : market().stocks()) {
        EXPECT_TRUE(stock.code.size() == 6 && Digits(stock.code) && board_prefixes.contains(stock.code.substr(0, 3)))
            << stock.code;
        codes.insert(stock.code);
        boards.insert(stock.code.substr(0, 3));
    }
    EXPECT_EQ(codes.size(), market().stocks().size());
    EXPECT_EQ(boards, board_prefixes);
}

TEST_F(SyntheticMarket, NamesAreShortChineseAndSurviveGbk) {
    int st = 0;
    for (const auto& stock : market().stocks()) {
        std::string name = stock.name;
        if (name.starts_with("*ST") || name.starts_with("ST")) {
            // Erases through the first 'T': three bytes of "*ST", two of "ST".
            name.erase(0, name.find('T') + 1);
            ++st;
        }
        // Two to four Chinese characters: three UTF-8 bytes each.
        for (std::size_t i = 0; i < name.size(); i += 3) EXPECT_EQ(name[i] & 0xF0, 0xE0) << stock.name;
        EXPECT_EQ(name.size() % 3, 0u) << stock.name;
        EXPECT_GE(name.size(), 6u) << stock.name;
        EXPECT_LE(name.size(), 12u) << stock.name;
        // The full name, prefix included, must survive a round trip through GBK.
        EXPECT_EQ(GbkToUtf8(Utf8ToGbk(stock.name)), stock.name);
    }
    // At least one stock has an ST or *ST name.
    EXPECT_GT(st, 0);
}

// Newest first, weekdays only, ending the weekday before today; a full history has `kDays` days.
TEST_F(SyntheticMarket, HistoriesCoverTheWeekdaysBeforeToday) {
    const Date newest = 2018y / May / 15;
    for (const auto& stock : market().stocks()) {
        ASSERT_FALSE(stock.bars.empty()) << stock.code;
        EXPECT_EQ(stock.bars.front().date, newest) << stock.code;
        // No stock has more days than asked for; fewer only for a listing.
        EXPECT_LE(stock.bars.size(), static_cast<std::size_t>(kDays));
        for (std::size_t i = 0; i < stock.bars.size(); ++i) {
            EXPECT_TRUE(IsWeekday(stock.bars[i].date)) << stock.code;
            if (i > 0) {
                EXPECT_LT(stock.bars[i].date, stock.bars[i - 1].date) << stock.code;
            }
        }
    }
    const auto full = std::count_if(market().stocks().begin(), market().stocks().end(),
                                    [](const Stock& s) { return s.bars.size() == kDays; });
    // Most of the 240 stocks keep the full history.
    EXPECT_GT(full, 200);
}

struct TodayCase {
    Date today;
    Date newest_history;
};

TEST(SyntheticMarketCalendar, NewestHistoryDayIsTheWeekdayBeforeToday) {
    // Monday and Sunday both fall back to the Friday before.
    const TodayCase cases[] = {
        {2018y / May / 16, 2018y / May / 15},  // Wednesday
        {2018y / May / 14, 2018y / May / 11},  // Monday
        {2018y / May / 13, 2018y / May / 11},  // Sunday
    };
    for (const auto& c : cases) {
        // Three stocks of five days each suffice to check the newest date.
        const Market market = GenerateSyntheticMarket(3, 1, 5, c.today);
        for (const auto& stock : market.stocks()) EXPECT_EQ(stock.bars.front().date, c.newest_history);
    }
}

TEST_F(SyntheticMarket, TradingDaysHoldTogether) {
    for (const auto& stock : market().stocks()) {
        for (std::size_t i = 0; i < stock.bars.size(); ++i) {
            const Bar& bar = stock.bars[i];
            // Every day, suspended or not, needs a positive previous close.
            const long prev = Cents(bar.cell(Field::kPrevClose));
            ASSERT_GT(prev, 0) << stock.code << " " << FormatDate(bar.date);
            if (i + 1 < stock.bars.size()) {
                // Yesterday's close, or the close carried through a suspension.
                const Bar& before = stock.bars[i + 1];
                const std::string_view expected =
                    before.suspended() ? before.cell(Field::kPrevClose) : before.cell(Field::kClose);
                // A missing close on the day before gives nothing to compare.
                if (expected != "None") {
                    EXPECT_EQ(bar.cell(Field::kPrevClose), expected) << stock.code << " " << FormatDate(bar.date);
                }
            }
            if (bar.suspended()) continue;
            const long open = Cents(bar.cell(Field::kOpen)), high = Cents(bar.cell(Field::kHigh)),
                       low = Cents(bar.cell(Field::kLow));
            long close = Cents(bar.cell(Field::kClose));
            ASSERT_TRUE(open > 0 && high > 0 && low > 0) << stock.code << " " << FormatDate(bar.date);
            // A day with a missing close still needs its open, high and low; only the checks that
            // use the close are skipped.
            if (bar.cell(Field::kClose) == "None") continue;
            ASSERT_GT(close, 0) << bar.cell(Field::kClose);
            EXPECT_GE(high, std::max(open, close));
            EXPECT_GE(std::min(open, close), low);
            // Exact in cents: a previous close of 1000 and a close of 1050 give a change of 50
            // cents, that is 5 percent.
            EXPECT_EQ(Cents(bar.cell(Field::kChange)), close - prev);
            // Allowed to differ from the exact percentage by 0.00006 percentage points.
            EXPECT_NEAR(*bar.number(Field::kChangePercent), 100.0 * static_cast<double>(close - prev) / static_cast<double>(prev), 0.00006);
            EXPECT_GT(*bar.number(Field::kVolume), 0);
            const double amount = *bar.number(Field::kAmount);
            // Amount lies between volume × low and volume × high in whole currency units, cents
            // divided by 100, with one unit of slack either way.
            EXPECT_GE(amount, *bar.number(Field::kVolume) * static_cast<double>(low) / 100.0 - 1);
            EXPECT_LE(amount, *bar.number(Field::kVolume) * static_cast<double>(high) / 100.0 + 1);
            EXPECT_GT(*bar.number(Field::kTotalValue), 0);
            EXPECT_GE(*bar.number(Field::kTotalValue), *bar.number(Field::kMarketValue));
        }
    }
}

TEST_F(SyntheticMarket, SuspensionsListingsAndGapsOccur) {
    int suspended = 0, listings = 0, missing_close = 0, missing_turnover = 0;
    for (const auto& stock : market().stocks()) {
        for (const Bar& bar : stock.bars) {
            if (bar.suspended()) {
                ++suspended;
                // Suspended days show zero prices, no change and zero volume.
                for (Field f : {Field::kClose, Field::kHigh, Field::kLow, Field::kOpen}) EXPECT_EQ(bar.cell(f), "0.0");
                EXPECT_EQ(bar.cell(Field::kChange), "None");
                EXPECT_EQ(bar.cell(Field::kChangePercent), "None");
                EXPECT_EQ(bar.cell(Field::kVolume), "0");
            } else {
                missing_close += bar.cell(Field::kClose) == "None";
                missing_turnover += bar.cell(Field::kTurnover) == "None";
            }
        }
        if (stock.bars.size() < kDays) {
            // A new listing: "N" on its first day only, the first day's close well above the issue price.
            ++listings;
            // History runs newest first, so back() is the listing day.
            const Bar& first = stock.bars.back();
            EXPECT_EQ(first.name, "N" + stock.name);
            // The listing day's previous close is below its close.
            EXPECT_GT(*first.number(Field::kClose), *first.number(Field::kPrevClose));
            for (std::size_t i = 0; i + 1 < stock.bars.size(); ++i) EXPECT_EQ(stock.bars[i].name, stock.name);
        }
    }
    EXPECT_GT(suspended, 0);
    EXPECT_GT(listings, 0);
    EXPECT_GT(missing_close, 0);
    EXPECT_GT(missing_turnover, 0);
}

// A trend screen must find stocks in every state: rising and falling moving averages at the
// newest day, and both kinds of MACD crossing somewhere.
TEST_F(SyntheticMarket, TrendsOfEveryKindOccur) {
    // Counted across all stocks; bull and bear use the newest day only, the crossings every day
    // after the warm-up.
    int bull = 0, bear = 0, golden = 0, dead = 0;
    for (const auto& stock : market().stocks()) {
        std::vector<double> closes;  // oldest first, trading days only
        for (auto bar = stock.bars.rbegin(); bar != stock.bars.rend(); ++bar) {
            if (!bar->suspended() && bar->number(Field::kClose)) closes.push_back(*bar->number(Field::kClose));
        }
        // The 60-day mean needs at least 60 trading closes.
        if (closes.size() < 60) continue;
        const auto mean = [&](std::size_t n) {
            double sum = 0;
            for (std::size_t i = closes.size() - n; i < closes.size(); ++i) sum += closes[i];
            return sum / static_cast<double>(n);
        };
        bull += mean(5) > mean(10) && mean(10) > mean(20) && mean(20) > mean(60);
        bear += mean(5) < mean(10) && mean(10) < mean(20) && mean(20) < mean(60);
        // Exponential averages of 12 and 26 closes (factors 2/13 and 2/27) and a 9-step signal
        // (2/10), all seeded from the first close.
        double fast = closes[0], slow = closes[0], signal = 0, previous = 0;
        for (std::size_t i = 1; i < closes.size(); ++i) {
            fast += (closes[i] - fast) * 2.0 / 13.0;
            slow += (closes[i] - slow) * 2.0 / 27.0;
            signal += (fast - slow - signal) * 2.0 / 10.0;
            const double histogram = fast - slow - signal;
            // The first 35 steps are skipped while the averages settle; a crossing is a histogram
            // sign change from the step before.
            if (i > 35) {
                golden += previous <= 0 && histogram > 0;
                dead += previous >= 0 && histogram < 0;
            }
            previous = histogram;
        }
    }
    EXPECT_GT(bull, 5);
    EXPECT_GT(bear, 5);
    EXPECT_GT(golden, 100);
    EXPECT_GT(dead, 100);
}

TEST(SyntheticMarketQuote, TodaysQuoteFollowsTheNewestHistoryDay) {
    for (const Date today : {2018y / May / 16, 2018y / May / 13}) {
        const Market market = GenerateSyntheticMarket(30, 2, 60, today);
        for (const auto& stock : market.stocks()) {
            ASSERT_TRUE(stock.quote && stock.record) << stock.code;
            const RealtimeQuote& quote = *stock.quote;
            const Bar& newest = stock.bars.front();
            const double newest_close =
                newest.suspended() ? *newest.number(Field::kPrevClose) : newest.number(Field::kClose).value_or(quote.prev_close);
            // On a weekday the quote is today's, built on the newest history day; on a weekend it
            // repeats that day, so the price is that day's close.
            if (IsWeekday(today)) {
                EXPECT_EQ(quote.date, today);
                EXPECT_DOUBLE_EQ(quote.prev_close, newest_close) << stock.code;
            } else {
                EXPECT_EQ(quote.date, newest.date);
                if (!newest.suspended()) {
                    EXPECT_DOUBLE_EQ(quote.price, newest_close) << stock.code;
                }
            }
            // The quote list record carries the same price and previous close as the quote.
            EXPECT_EQ(stock.record->price, quote.price);
            EXPECT_EQ(stock.record->prev_close, quote.prev_close);
        }
    }
}

}  // namespace
}  // namespace qelvaro::sim
