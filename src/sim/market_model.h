#pragma once
// The simulated market: stocks with their daily histories, real-time quotes and quote-list
// records, and the text of the three quote services' answers over them. Plain data and no
// network: the HTTP server serves these answers, and benchmarks can use the histories directly.
//
// All text here is UTF-8; the server writes GBK at the wire.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"

namespace qelvaro::sim {

using qelvaro::Date;

// The history service's fields, in the order of its full column set.
enum class Field : std::uint8_t {
    kClose,          // TCLOSE      收盘价
    kHigh,           // HIGH        最高价
    kLow,            // LOW         最低价
    kOpen,           // TOPEN       开盘价
    kPrevClose,      // LCLOSE      前收盘
    kChange,         // CHG         涨跌额
    kChangePercent,  // PCHG        涨跌幅
    kTurnover,       // TURNOVER    换手率
    kVolume,         // VOTURNOVER  成交量
    kAmount,         // VATURNOVER  成交金额
    kTotalValue,     // TCAP        总市值
    kMarketValue,    // MCAP        流通市值
};
inline constexpr std::size_t kFieldCount = 12;

std::string_view FieldCode(Field field);    // "TCLOSE"
std::string_view FieldColumn(Field field);  // "收盘价"
std::optional<Field> FieldFromCode(std::string_view code);  // letter case ignored
std::optional<Field> FieldFromColumn(std::string_view column);

// A `fields=` value: codes separated by ';', kept in request order; unknown codes are dropped.
std::vector<Field> ParseFieldList(std::string_view text);

// All twelve fields in column order.
const std::vector<Field>& AllFields();

// "yyyyMMdd" as the history service takes its start and end.
std::optional<Date> ParseCompactDate(std::string_view text);

// The history service's market digit before a code: '0' Shanghai (codes 6xxxxx), '1' otherwise.
char MarketDigit(std::string_view code);
// The real-time service's prefix: "sh" for codes 6xxxxx, "sz" otherwise.
std::string_view RealtimePrefix(std::string_view code);

// One trading day of a stock as the history service writes it; every value keeps its text
// ("12.6", "None", "3.69542692198e+11").
class Bar {
public:
    Date date;
    std::string name;  // the name that day ("N" before it on the listing day)

    std::string_view cell(Field field) const;
    // The cell's number; std::nullopt for "None", an empty cell or other text.
    std::optional<double> number(Field field) const;
    void set_cells(const std::array<std::string_view, kFieldCount>& cells);

    // The history service writes a suspended day with 0.0 prices and no volume.
    bool suspended() const;

private:
    std::string text_;                                // the cells back to back
    std::array<std::uint32_t, kFieldCount + 1> ends_{};  // ends_[i] .. ends_[i + 1] is cell i
};

// The values of one real-time service line.
struct RealtimeQuote {
    std::string name;
    double open = 0, prev_close = 0, price = 0, high = 0, low = 0;
    std::int64_t volume = 0;  // shares
    double amount = 0;        // yuan
    std::array<std::int64_t, 5> bid_volumes{}, ask_volumes{};
    std::array<double, 5> bid_prices{}, ask_prices{};
    Date date;
    int seconds_of_day = 0;
    std::string status = "00";  // "03" suspended
};

// One quote-list record.
struct QuoteRecord {
    std::string code, name;
    double price = 0, change_percent = 0, prev_close = 0, open = 0, high = 0, low = 0;
    double volume_lots = 0;  // 100 shares
    double amount = 0;       // yuan
    double turnover_percent = 0, amplitude_percent = 0, volume_ratio = 0;
};

struct Stock {
    std::string code;  // six digits
    std::string name;  // the current name
    std::vector<Bar> bars;                // newest trading day first
    std::optional<RealtimeQuote> quote;   // none: the empty real-time answer
    std::optional<QuoteRecord> record;    // none: not in the quote list
};

class Market {
public:
    explicit Market(Date today);

    Date today() const { return today_; }

    // Adds a stock or replaces the one with the same code; stocks stay ordered by code.
    void AddStock(Stock stock);
    const Stock* FindStock(std::string_view code) const;
    const std::vector<Stock>& stocks() const { return stocks_; }

    // A whole quote-list answer to serve instead of the records (a data folder's quote_list.txt).
    void SetQuoteListText(std::string text) { quote_list_text_ = std::move(text); }
    // A real-time line served verbatim for `key` ("sh600000"), whatever the stocks say.
    void SetRealtimeLine(std::string key, std::string line);

    // The history answer for a request code: the market digit and the six-digit code
    // ("0600000"). A code that is not traded there gets the header alone.
    std::string HistoryAnswer(std::string_view request_code, std::optional<Date> start, std::optional<Date> end,
                              const std::vector<Field>& fields) const;
    // One line per prefixed code ("sh600000", "sz000001"), each ended by a line break.
    std::string RealtimeAnswer(const std::vector<std::string>& prefixed_codes) const;
    // Page `page` (from 1) of the quote list cut into pages of `count` records.
    std::string QuoteListAnswer(int count, int page = 1) const;

private:
    Date today_;
    std::vector<Stock> stocks_;
    std::optional<std::string> quote_list_text_;
    std::map<std::string, std::string, std::less<>> realtime_lines_;
};

// The history answer over one stock (none: header only): the header, then the trading days
// within [start, end] (an absent bound is open), newest first, the fields in request order.
std::string HistoryAnswer(const Stock* stock, std::optional<Date> start, std::optional<Date> end,
                          const std::vector<Field>& fields);

// `var hq_str_sh600000="...";` without the line break; the empty quote when there is none.
std::string RealtimeLine(std::string_view prefixed_code, const RealtimeQuote* quote);

// `['600000','浦发银行',12.59,...,1.02]`
std::string QuoteRecordText(const QuoteRecord& record);

// The most stocks a synthetic market holds: a whole market's worth, short of the 5994 codes its
// six boards of 999 have, so that drawing unused codes stays quick.
inline constexpr int kMostSyntheticStocks = 5800;

// A deterministic market of `stocks` stocks (1 .. kMostSyntheticStocks) with `days` trading days of history
// (1 .. 10000) ending the weekday before `today` (by default the local date, which QELVARO_NOW
// can fix), and a real-time quote for each stock: dated `today` when that is a weekday (its
// previous close is the newest history close), else a copy of the newest history day. The same
// arguments give the same market. Throws std::invalid_argument for sizes out of range.
Market GenerateSyntheticMarket(int stocks, std::uint64_t seed, int days, Date today = LocalNow().date);

// The ranges a synthetic stock's character is drawn from (uniformly; the shares and the first
// price on a log10 scale). The defaults are the generator's own, which every seed's figures rest on.
struct SyntheticShape {
    double float_shares_log10_low = 7.7, float_shares_log10_high = 9.8;
    double turnover_low = 0.3, turnover_high = 3.0;  // a day's base turnover, percent
    double volatility_low = 0.012, volatility_high = 0.03;
    double price_log10_low = 0.5, price_log10_high = 1.9;  // the first close, yuan (ST stocks apart)
};

// The same with the stocks drawn from `shape`.
Market GenerateSyntheticMarket(int stocks, std::uint64_t seed, int days, Date today, const SyntheticShape& shape);

// The market of a data folder: `<code>.csv` history files in the history service's layout
// (GBK, any subset and order of its columns), an optional `quote_list.txt` (a whole quote-list
// answer, GBK) and an optional `realtime.txt` (real-time lines, GBK). Without quote_list.txt
// the quote list is made from each stock's newest history day. Throws std::runtime_error when
// the folder cannot be read.
Market LoadMarketFolder(const std::filesystem::path& folder, Date today = LocalNow().date);

}  // namespace qelvaro::sim
