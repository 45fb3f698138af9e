/*
 * Builds the bodies that the simulated market's HTTP routes answer with, in the layouts of
 * Tencent, Eastmoney and Sina quote, list and daily K-line endpoints. Each answer looks up stocks
 * by code and turns each one into a Snapshot of today's quote, taken from its RealtimeQuote or,
 * when it has none, its last close. It also turns the stock into TradingDays, oldest first, with
 * the quote's day appended when that day is newer than the bars. These are written in each
 * source's own field order and units. DaysWithin trims the days to a request's date range and
 * count and reports the close before the first kept day. EmptySourceAnswer gives each route
 * family's empty answer.
 */
#include "sim/live_sources.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "core/text.h"
#include "sim/number_text.h"

namespace qelvaro::sim {
namespace {

constexpr const char* kJavascriptUtf8 = "application/javascript; charset=UTF-8";
// 54000 seconds after midnight, i.e. 15:00:00, the time of day a snapshot shows when its stock has
// no quote.
constexpr int kCloseSeconds = 15 * 3600;

// ---- the stock data every source writes -------------------------------------------------

// One trading day of a stock.
struct TradingDay {
    Date date;
    // prev_close falls back to the previous kept day's close when the bar has none, or to the
    // day's own close for the oldest day.
    double open = 0, close = 0, high = 0, low = 0, prev_close = 0;
    double volume = 0;  // shares
    double amount = 0;  // yuan
    double turnover = 0;  // percent of float shares
};

// Today's quote of a stock as the quote routes write it.
struct Snapshot {
    const Stock* stock = nullptr;
    std::string_view market;  // "sh" / "sz"
    bool traded = false;
    double price = 0, prev_close = 0, open = 0, high = 0, low = 0;  // 0 when not traded (prev close kept)
    double volume = 0, amount = 0;  // shares, yuan
    Date date;
    int seconds = kCloseSeconds;
    double float_shares = 0, total_shares = 0;
    std::optional<double> volume_ratio;
    // Null when the stock has no quote; the order book and the quote's name are read only through
    // it.
    const RealtimeQuote* quote = nullptr;

    // The change figures are 0 on an untraded day, so a suspended stock shows no move, and
    // value_price uses the previous close instead. Turnover example: 2,000,000 shares traded of
    // 100,000,000 float gives 2.
    double change() const { return traded ? price - prev_close : 0; }
    double change_percent() const { return traded && prev_close > 0 ? change() / prev_close * 100 : 0; }
    double amplitude() const { return traded && prev_close > 0 ? (high - low) / prev_close * 100 : 0; }
    double turnover() const { return float_shares > 0 ? volume / float_shares * 100 : 0; }
    double value_price() const { return traded ? price : prev_close; }
};

// STAR codes are those starting with 688 or 689, checked by prefix alone.
bool IsStar(std::string_view code) { return code.starts_with("688") || code.starts_with("689"); }

// Shares in one unit of Tencent's volume: STAR volumes are in shares, the others in lots.
double TencentUnit(std::string_view code) { return IsStar(code) ? 1 : 100; }

// The newest bar's shares behind a market value: value ÷ the price it was taken at (the close,
// or the previous close on a suspended day).
double SharesFromBars(const Stock& stock, Field value) {
    // The bars are walked front first, i.e. newest first, and the first bar with a positive value
    // and price wins. A value of 1.2e9 at a close of 12 gives 1e8 shares; the result is 0 when no
    // bar has both.
    for (const Bar& bar : stock.bars) {
        const auto total = bar.number(value);
        const auto close = bar.number(Field::kClose);
        const double price = close && *close > 0 ? *close : bar.number(Field::kPrevClose).value_or(0);
        if (total && *total > 0 && price > 0) return std::round(*total / price);
    }
    return 0;
}

double TotalShares(const Stock& stock) { return SharesFromBars(stock, Field::kTotalValue); }

// Builds the days oldest first by walking the bars from the back, skipping suspended days and days
// without a positive close or volume.
std::vector<TradingDay> TradingDays(const Stock& stock, double float_shares) {
    std::vector<TradingDay> days;
    for (auto bar = stock.bars.rbegin(); bar != stock.bars.rend(); ++bar) {
        const auto close = bar->number(Field::kClose);
        const double volume = bar->number(Field::kVolume).value_or(0);
        if (bar->suspended() || !close || *close <= 0 || volume <= 0) continue;
        TradingDay d;
        d.date = bar->date;
        d.close = *close;
        d.open = bar->number(Field::kOpen).value_or(d.close);
        d.high = bar->number(Field::kHigh).value_or(d.close);
        d.low = bar->number(Field::kLow).value_or(d.close);
        d.prev_close = bar->number(Field::kPrevClose).value_or(days.empty() ? d.close : days.back().close);
        d.volume = volume;
        d.amount = bar->number(Field::kAmount).value_or(0);
        const auto turnover = bar->number(Field::kTurnover);
        // Turnover comes from the bar when present, else from volume over float shares in percent,
        // else 0 when the float is unknown.
        d.turnover = turnover ? *turnover : float_shares > 0 ? volume / float_shares * 100 : 0;
        days.push_back(d);
    }
    const RealtimeQuote* q = stock.quote ? &*stock.quote : nullptr;
    // The quote's day is added as the newest day only when it is later than the newest bar (or
    // there are no bars), its status is "00" and it has volume. Its price becomes the close.
    const bool newer = stock.bars.empty() || (q && q->date > stock.bars.front().date);
    if (q && newer && q->status == "00" && q->volume > 0) {
        days.push_back({q->date, q->open, q->price, q->high, q->low, q->prev_close, static_cast<double>(q->volume),
                        q->amount, float_shares > 0 ? static_cast<double>(q->volume) / float_shares * 100 : 0});
    }
    return days;
}

std::optional<Snapshot> SnapshotOf(const Market& market, std::string_view market_prefix, std::string_view code) {
    const Stock* stock = market.FindStock(code);
    // Nothing comes back when RealtimePrefix of the code differs from the asked prefix, so a
    // symbol with the wrong exchange matches no stock.
    if (stock == nullptr || RealtimePrefix(code) != market_prefix) return std::nullopt;
    Snapshot s;
    s.stock = stock;
    s.market = RealtimePrefix(code);
    s.float_shares = FloatShares(*stock);
    // Total shares never fall below float shares.
    s.total_shares = std::max(TotalShares(*stock), s.float_shares);
    if (stock->record) s.volume_ratio = stock->record->volume_ratio;
    if (stock->quote) {
        const RealtimeQuote& q = *stock->quote;
        s.quote = &q;
        s.date = q.date;
        s.seconds = q.seconds_of_day;
        s.prev_close = q.prev_close;
        // Only a quote with status "00" and positive volume counts as traded. Otherwise the prices
        // stay 0, and only prev_close, the date and the time come from the quote.
        s.traded = q.status == "00" && q.volume > 0;
        if (s.traded) {
            s.price = q.price;
            s.open = q.open;
            s.high = q.high;
            s.low = q.low;
            s.volume = static_cast<double>(q.volume);
            s.amount = q.amount;
        }
        return s;
    }
    // No quote: the stock stands at its last close, without trades.
    s.date = stock->bars.empty() ? market.today() : stock->bars.front().date;
    const auto days = TradingDays(*stock, s.float_shares);
    // The previous close is the newest trading day's close, which TradingDays puts last; it is 0
    // when the stock never traded.
    s.prev_close = days.empty() ? 0 : days.back().close;
    return s;
}

std::vector<Snapshot> AllSnapshots(const Market& market) {
    std::vector<Snapshot> all;
    all.reserve(market.stocks().size());
    for (const Stock& stock : market.stocks()) {
        // Each stock is asked with its own prefix, keeping the market's stock order.
        if (auto s = SnapshotOf(market, RealtimePrefix(stock.code), stock.code)) all.push_back(*s);
    }
    return all;
}

// ---- writing -----------------------------------------------------------------------------

std::string Param(const QueryParams& params, const std::string& name, std::string fallback = {}) {
    const auto at = params.find(name);
    // A parameter that is present but empty comes back empty, not as the fallback.
    return at == params.end() ? fallback : at->second;
}

std::optional<int> IntParam(const QueryParams& params, const std::string& name) {
    const auto at = params.find(name);
    return at == params.end() ? std::nullopt : ParseWholeNumber(at->second);
}

std::string Fixed(double value, int decimals) { return RoundedText(value, decimals); }
// std::llround rounds halves away from zero: 2.5 gives "3".
std::string Whole(double value) { return std::to_string(std::llround(value)); }

// A JSON string; with `ascii` every other character as \uXXXX, as Tencent and Sina write names.
std::string JsonString(std::string_view utf8, bool ascii) {
    std::string out = "\"";
    const auto escape = [&](unsigned unit) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xf];
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c == '/') {
            out += ascii ? "\\/" : "/";
            ++i;
        } else if (c < 0x20) {
            escape(c);
            ++i;
        } else if (c < 0x80 || !ascii) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // The sequence length comes from the lead byte: 4 for 0xF0 and up, 3 for 0xE0 and up,
            // else 2. The mask keeps the lead byte's payload bits, e.g. 0x3f >> 2 = 0x0f for a
            // 3-byte lead.
            const int length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
            char32_t point = c & (0x3f >> (length - 1));
            // A sequence cut short by the end of the text is decoded from the bytes there are. i
            // still moves past the full length, which ends the loop.
            for (int k = 1; k < length && i + k < utf8.size(); ++k) point = (point << 6) | (utf8[i + k] & 0x3f);
            i += static_cast<std::size_t>(length);
            if (point > 0xffff) {
                point -= 0x10000;
                escape(0xd800 + static_cast<unsigned>(point >> 10));
                escape(0xdc00 + static_cast<unsigned>(point & 0x3ff));
            } else {
                escape(static_cast<unsigned>(point));
            }
        }
    }
    return out + "\"";
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string Jsonp(const QueryParams& params, std::string json) {
    const std::string callback = Param(params, "cb");
    // With cb=f the body is f(json) followed by a semicolon; without cb, or with it empty, the
    // JSON goes out bare.
    return callback.empty() ? json : callback + "(" + json + ");";
}

std::string CompactDateTime(Date date, int seconds) {
    std::string text = FormatDate(date) + FormatTimeOfDay(seconds);
    // Removing every '-' and ':' joins the formatted date and time into one run of digits.
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '-' || c == ':'; }), text.end());
    return text;
}

// yyyyMMdd, or the dashed form; nothing for anything else.
std::optional<Date> ParamDate(const std::string& text) {
    // Exactly eight characters are read as a compact date; any other length goes to ParseDate.
    if (text.size() == 8) return ParseCompactDate(text);
    return ParseDate(text);
}

// The newest `count` (0: all) days within [begin, end].
std::vector<TradingDay> DaysWithin(std::vector<TradingDay> days, std::optional<Date> begin, std::optional<Date> end,
                                   std::size_t count, double* close_before = nullptr) {
    std::vector<TradingDay> kept;
    double before = 0;
    for (const TradingDay& d : days) {
        if ((begin && d.date < *begin) || (end && d.date > *end)) {
            // The days are oldest first, so this keeps the close of the newest day before begin;
            // days after end never set it.
            if (!end || d.date <= *end) before = d.close;
            continue;
        }
        kept.push_back(d);
    }
    if (count > 0 && kept.size() > count) {
        // Keeps the newest count days. With 10 kept and count 3, before becomes kept[6].close and
        // kept[0] through kept[6] are erased.
        before = kept[kept.size() - count - 1].close;
        kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(count));
    }
    // With no day before the range, the first kept day's own prev_close stands in; it is 0 when
    // nothing is kept.
    if (close_before) *close_before = before > 0 ? before : kept.empty() ? 0 : kept.front().prev_close;
    return kept;
}

// ---- Tencent ------------------------------------------------------------------------------

std::array<std::string, 88> TencentFields(const Snapshot& s) {
    // Fills the 88 fields of a Tencent quote line; any field not set here stays an empty string.
    const Stock& stock = *s.stock;
    const double unit = TencentUnit(stock.code);
    const auto volume = [&](double shares) { return Whole(shares / unit); };
    const auto price = [](double value) { return Fixed(value, 2); };
    // An untraded stock shows its previous close as the price.
    const double shown = s.traded ? s.price : s.prev_close;
    const bool chinext = stock.code.starts_with("300") || stock.code.starts_with("301");
    // The daily limit fraction is 0.2 for STAR and ChiNext codes, 0.05 for any other stock whose
    // name contains "ST", and 0.1 otherwise.
    const double limit = (IsStar(stock.code) || chinext) ? 0.2 : stock.name.find("ST") != std::string::npos ? 0.05 : 0.1;
    std::array<std::string, 88> f{};
    f[0] = s.market == "sh" ? "1" : "51";
    f[1] = stock.quote ? stock.quote->name : stock.name;
    f[2] = stock.code;
    f[3] = price(shown);
    f[4] = price(s.prev_close);
    f[5] = price(s.open);
    f[6] = volume(s.volume);
    // The volume is split into two parts that add back up: 1001 units give 500 in f[7] and 501 in
    // f[8].
    f[7] = volume(std::floor(s.volume / unit / 2) * unit);
    f[8] = Whole(std::llround(s.volume / unit) - std::llround(std::floor(s.volume / unit / 2)));
    for (std::size_t i = 0; i < 5; ++i) {
        // The five bid and ask levels come from the quote only on a traded day; otherwise every
        // level is written as 0.
        const bool book = s.traded && s.quote;
        f[9 + 2 * i] = price(book ? s.quote->bid_prices[i] : 0);
        f[10 + 2 * i] = volume(book ? static_cast<double>(s.quote->bid_volumes[i]) : 0);
        f[19 + 2 * i] = price(book ? s.quote->ask_prices[i] : 0);
        f[20 + 2 * i] = volume(book ? static_cast<double>(s.quote->ask_volumes[i]) : 0);
    }
    f[30] = CompactDateTime(s.date, s.seconds);
    f[31] = price(s.change());
    f[32] = price(s.change_percent());
    f[33] = price(s.high);
    f[34] = price(s.low);
    f[35] = price(shown) + "/" + volume(s.volume) + "/" + Whole(s.amount);
    f[36] = volume(s.volume);
    // Amounts here are in units of 10,000 yuan: 1,234,567 yuan gives "123".
    f[37] = Whole(s.amount / 1e4);
    f[38] = price(s.turnover());
    f[40] = s.traded ? "" : "S";
    f[41] = price(s.high);
    f[42] = price(s.low);
    f[43] = price(s.amplitude());
    // Market values are in units of 1e8 yuan: a price of 10 on 1e8 shares gives "10.00".
    f[44] = price(s.value_price() * s.float_shares / 1e8);
    f[45] = price(s.value_price() * s.total_shares / 1e8);
    // The limit prices come from the previous close: 10.00 at 10% gives 11.00 and 9.00.
    f[47] = price(s.prev_close * (1 + limit));
    f[48] = price(s.prev_close * (1 - limit));
    f[49] = s.volume_ratio ? price(*s.volume_ratio) : "";
    f[50] = "0";
    // The average price per share traded, or the shown price when nothing traded.
    f[51] = price(s.volume > 0 ? s.amount / s.volume : shown);
    f[57] = Fixed(s.amount / 1e4, 4);
    f[58] = "0.00";
    f[59] = "0";
    f[60] = "   A";
    f[61] = IsStar(stock.code) ? "GP-A-KCB" : chinext ? "GP-A-CYB" : "GP-A";
    f[72] = Whole(s.float_shares);
    f[73] = Whole(s.total_shares);
    f[82] = "CNY";
    return f;
}

std::string TencentLine(const Snapshot& s) {
    // The 88 fields are joined by 87 '~' into v_ followed by the exchange and code, then the
    // quoted text and a semicolon.
    std::string line = "v_" + std::string(s.market) + s.stock->code + "=\"";
    const auto fields = TencentFields(s);
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) line += '~';
        line += fields[i];
    }
    return line + "\";";
}

// "sh600000" → its snapshot, when the market has that code on that exchange.
std::optional<Snapshot> SnapshotOfSymbol(const Market& market, std::string_view symbol) {
    // Only an eight-character symbol is split, into a two-character exchange and the six-character
    // code; anything else finds nothing.
    if (symbol.size() != 8) return std::nullopt;
    return SnapshotOf(market, symbol.substr(0, 2), symbol.substr(2));
}

// ---- Eastmoney ----------------------------------------------------------------------------

constexpr std::string_view kEastmoneyHead = R"({"rc":0,"rt":6,"svr":181669437,"lt":1,"full":1,"dlmkts":"",)";
// The fields a list or quote request gets, in this order, when it names none; requested fields are
// also written in this order.
constexpr std::array<int, 19> kListFields{1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 13, 14, 15, 16, 17, 18, 20, 21, 124};

// Eastmoney's board of a stock: (m, t) as its fs filters name them.
std::pair<int, int> EastmoneyBoard(std::string_view code) {
    // Codes starting with 6 are m 1, with t 23 for STAR and t 2 otherwise. Codes starting with 300
    // or 301 are m 0 t 80, and codes starting with 00 are m 0 t 6. Anything else is m 0 with t -1.
    if (code.starts_with("6")) return {1, IsStar(code) ? 23 : 2};
    if (code.starts_with("300") || code.starts_with("301")) return {0, 80};
    if (code.starts_with("00")) return {0, 6};
    return {0, -1};
}

// Whether a stock passes the fs filter: entries separated by ',', each "m:M t:T" (either may be
// missing; other keys are ignored); no filter passes every stock.
bool PassesFilter(std::string_view code, const std::string& fs) {
    // Passes when any one entry matches. With fs "m:0+t:6,m:0+t:80", code 000001 (0, 6) passes on
    // the first entry, while 600000 (1, 2) fails both.
    if (fs.empty()) return true;
    const auto [m, t] = EastmoneyBoard(code);
    StringList entries, keys;
    SplitText(fs, ",", entries);
    for (const std::string& entry : entries) {
        std::string spaced = entry;
        // '+' separates the keys of an entry as a space does.
        std::replace(spaced.begin(), spaced.end(), '+', ' ');
        SplitText(spaced, " ", keys);
        bool pass = true;
        for (const std::string& key : keys) {
            if (key.size() < 3 || key[1] != ':') continue;
            const auto value = ParseWholeNumber(key.substr(2));
            // A value that does not parse never equals m or t, so that entry fails.
            if (key[0] == 'm') pass = pass && value == m;
            if (key[0] == 't') pass = pass && value == t;
        }
        if (pass) return true;
    }
    return false;
}

std::string EastmoneyRow(const Snapshot& s, const std::vector<int>& fields, bool decimals) {
    // With fltt=2, prices and percents are written with two decimals; otherwise they are written
    // as a whole number of hundredths. 12.34 becomes "12.34" or 1234.
    const auto price = [&](double value) { return decimals ? Fixed(value, 2) : Whole(value * 100); };
    const auto percent = [&](double value) { return decimals ? Fixed(value, 2) : Whole(value * 100); };
    // Fields that need trades become the string "-" on an untraded day.
    const auto traded = [&](std::string text) { return s.traded ? text : std::string("\"-\""); };
    const std::int64_t days = std::chrono::sys_days{s.date}.time_since_epoch().count();
    std::string row = "{";
    for (int field : fields) {
        std::string value;
        switch (field) {
            case 1: value = "2"; break;
            case 2: value = traded(price(s.price)); break;
            case 3: value = traded(percent(s.change_percent())); break;
            case 4: value = traded(price(s.change())); break;
            case 5: value = traded(Whole(s.volume / 100)); break;
            case 6: value = traded(Fixed(s.amount, 2)); break;
            case 7: value = traded(percent(s.amplitude())); break;
            case 8: value = percent(s.turnover()); break;
            case 10: value = s.traded && s.volume_ratio ? percent(*s.volume_ratio) : "\"-\""; break;
            case 12: value = Quoted(s.stock->code); break;
            case 13: value = s.market == "sh" ? "1" : "0"; break;
            case 14: value = JsonString(s.quote ? s.quote->name : s.stock->name, false); break;
            case 15: value = traded(price(s.high)); break;
            case 16: value = traded(price(s.low)); break;
            case 17: value = traded(price(s.open)); break;
            case 18: value = price(s.prev_close); break;
            case 20: value = Whole(s.value_price() * s.total_shares); break;
            case 21: value = Whole(s.value_price() * s.float_shares); break;
            // Unix seconds of the date and time read as UTC+8: days since the epoch times 86400,
            // plus the seconds of the day, less eight hours.
            case 124: value = std::to_string(days * 86400 + s.seconds - 8 * 3600); break;
            // Field numbers without a case are skipped, and no comma is written for them.
            default: continue;
        }
        if (row.size() > 1) row += ',';
        row += "\"f" + std::to_string(field) + "\":" + value;
    }
    return row + "}";
}

std::string EastmoneyKlineRow(const TradingDay& d) {
    // Builds one quoted, comma-separated row: date, open, close, high, low, volume in hundreds of
    // shares, amount, amplitude %, change %, change and turnover. Both percents are 0 without a
    // previous close.
    std::string row = FormatDate(d.date);
    for (const std::string& cell :
         {Fixed(d.open, 2), Fixed(d.close, 2), Fixed(d.high, 2), Fixed(d.low, 2), Whole(d.volume / 100), Fixed(d.amount, 2),
          Fixed(d.prev_close > 0 ? (d.high - d.low) / d.prev_close * 100 : 0, 2),
          Fixed(d.prev_close > 0 ? (d.close - d.prev_close) / d.prev_close * 100 : 0, 2), Fixed(d.close - d.prev_close, 2),
          Fixed(d.turnover, 2)}) {
        row += ',' + cell;
    }
    return Quoted(row);
}

// ---- Sina ---------------------------------------------------------------------------------

bool InSinaNode(std::string_view code, const std::string& node) {
    // Any other node name matches no stock, so its list is empty.
    if (node == "hs_a") return true;
    if (node == "sh_a") return RealtimePrefix(code) == "sh";
    if (node == "sz_a") return RealtimePrefix(code) == "sz";
    if (node == "kcb") return IsStar(code);
    if (node == "cyb") return code.starts_with("300") || code.starts_with("301");
    return false;
}

std::string SinaNodeRow(const Snapshot& s) {
    // Prices go out as quoted strings with three decimals. mktcap and nmc are in units of 10,000
    // yuan, and per and pb are always 0.
    const auto price = [](double value) { return Quoted(Fixed(value, 3)); };
    const bool book = s.traded && s.quote;
    std::string row = "{\"symbol\":\"" + std::string(s.market) + s.stock->code + "\",\"code\":\"" + s.stock->code +
                      "\",\"name\":" + JsonString(s.quote ? s.quote->name : s.stock->name, true);
    row += ",\"trade\":" + price(s.price) + ",\"pricechange\":" + Fixed(s.change(), 3) +
           ",\"changepercent\":" + Fixed(s.change_percent(), 3) + ",\"buy\":" + price(book ? s.quote->bid_prices[0] : 0) +
           ",\"sell\":" + price(book ? s.quote->ask_prices[0] : 0) + ",\"settlement\":" + price(s.prev_close) +
           ",\"open\":" + price(s.open) + ",\"high\":" + price(s.high) + ",\"low\":" + price(s.low) +
           ",\"volume\":" + Whole(s.volume) + ",\"amount\":" + Whole(s.amount) + ",\"ticktime\":\"" +
           FormatTimeOfDay(s.seconds) + "\",\"per\":0,\"pb\":0,\"mktcap\":" +
           Fixed(s.value_price() * s.total_shares / 1e4, 4) + ",\"nmc\":" + Fixed(s.value_price() * s.float_shares / 1e4, 4) +
           ",\"turnoverratio\":" + Fixed(s.turnover(), 5) + "}";
    return row;
}

std::vector<Snapshot> SinaNode(const Market& market, const std::string& node) {
    std::vector<Snapshot> rows;
    for (const Snapshot& s : AllSnapshots(market)) {
        if (InSinaNode(s.stock->code, node)) rows.push_back(s);
    }
    // By symbol: "sh…" after "sz…" would not be code order.
    std::stable_sort(rows.begin(), rows.end(), [](const Snapshot& a, const Snapshot& b) {
        return std::tie(a.market, a.stock->code) < std::tie(b.market, b.stock->code);
    });
    return rows;
}

}  // namespace

double FloatShares(const Stock& stock) {
    // Float shares come from the newest market value first. Without one, they come from the first
    // bar, front to back, with turnover and volume: 5e6 shares at 2.5% turnover gives 2e8.
    if (const double shares = SharesFromBars(stock, Field::kMarketValue); shares > 0) return shares;
    for (const Bar& bar : stock.bars) {
        const auto turnover = bar.number(Field::kTurnover);
        const auto volume = bar.number(Field::kVolume);
        if (turnover && volume && *turnover > 0 && *volume > 0) return std::round(*volume / *turnover * 100);
    }
    return 0;
}

SourceAnswer TencentQuoteAnswer(const Market& market, std::string_view codes) {
    // One line per nonempty symbol, in request order; a symbol that finds no snapshot gets the
    // none-match line instead.
    SourceAnswer answer{200, {}, "text/html; charset=GBK", true};
    StringList symbols;
    SplitText(codes, ",", symbols);
    for (const std::string& symbol : symbols) {
        if (symbol.empty()) continue;
        const auto s = SnapshotOfSymbol(market, symbol);
        answer.body += s ? TencentLine(*s) : std::string("v_pv_none_match=\"1\";");
        answer.body += '\n';
    }
    return answer;
}

SourceAnswer TencentKlineAnswer(const Market& market, const QueryParams& params) {
    SourceAnswer answer{200, {}, "text/html; charset=utf-8", false};
    StringList parts;
    SplitText(Param(params, "param"), ",", parts);
    const std::string var = Param(params, "_var");
    const auto wrap = [&](std::string json) { return var.empty() ? json : var + "=" + json; };
    // param is "symbol,period,begin,end,count,adjust". Fewer than two parts, or a symbol not eight
    // characters long, is answered with code -1.
    if (parts.size() < 2 || parts[0].size() != 8) {
        answer.body = wrap(R"({"code":-1,"msg":"param error","data":[]})");
        return answer;
    }
    const std::string& symbol = parts[0];
    const auto s = SnapshotOfSymbol(market, symbol);
    // An unknown stock, or any period other than "day", gets an empty object under the symbol.
    if (!s || parts[1] != "day") {
        answer.body = wrap(R"({"code":0,"msg":"","data":{)" + JsonString(symbol, true) + ":{}}}");
        return answer;
    }
    const auto begin = parts.size() > 2 ? ParamDate(parts[2]) : std::nullopt;
    const auto end = parts.size() > 3 ? ParamDate(parts[3]) : std::nullopt;
    const auto count = parts.size() > 4 ? ParseWholeNumber(parts[4]) : std::nullopt;
    const std::string adjust = parts.size() > 5 ? parts[5] : "";
    double before = 0;
    const auto days = DaysWithin(TradingDays(*s->stock, s->float_shares), begin, end,
                                 static_cast<std::size_t>(std::max(count.value_or(0), 0)), &before);
    const double unit = TencentUnit(s->stock->code);
    // The series key is the adjust part followed by "day", so an empty adjust gives "day".
    std::string json = R"({"code":0,"msg":"","data":{")" + symbol + "\":{\"" + adjust + "day\":[";
    for (std::size_t i = 0; i < days.size(); ++i) {
        const TradingDay& d = days[i];
        if (i) json += ',';
        json += "[\"" + FormatDate(d.date) + "\"";
        for (double price : {d.open, d.close, d.high, d.low}) json += "," + Quoted(Fixed(price, 2));
        // Volume is in Tencent units (lots, or shares for STAR) and amount in 10,000 yuan; the
        // last two fields are always "0.00".
        json += "," + Quoted(Fixed(d.volume / unit, 2)) + ",{}," + Quoted(Fixed(d.turnover, 2)) + "," +
                Quoted(Fixed(d.amount / 1e4, 2)) + ",\"0.00\",\"0.00\"]";
    }
    json += "],\"qt\":{\"" + symbol + "\":[";
    const auto fields = TencentFields(*s);
    // qt carries the same 88 fields as the quote line, each as an ascii-escaped JSON string.
    for (std::size_t i = 0; i < fields.size(); ++i) json += (i ? "," : "") + JsonString(fields[i], true);
    // prec is the close before the first day written.
    json += "]},\"prec\":" + Quoted(Fixed(before, 2)) + ",\"version\":\"16\"}}}";
    answer.body = wrap(json);
    return answer;
}

namespace {

// The list fields a request asks for (all without `fields`); f1 always when the numbers are scaled.
std::vector<int> AskedListFields(const QueryParams& params, bool decimals) {
    // Output order follows kListFields, not the request. Names outside that list are ignored, and
    // f1 is added whenever decimals is false.
    std::vector<int> fields;
    if (const std::string asked = Param(params, "fields"); !asked.empty()) {
        StringList names;
        SplitText(asked, ",", names);
        for (int field : kListFields) {
            const bool wanted = std::find(names.begin(), names.end(), "f" + std::to_string(field)) != names.end();
            if (wanted || (field == 1 && !decimals)) fields.push_back(field);
        }
    } else {
        fields.assign(kListFields.begin(), kListFields.end());
    }
    return fields;
}

}  // namespace

SourceAnswer EastmoneyQuotesAnswer(const Market& market, const QueryParams& params) {
    const bool decimals = Param(params, "fltt") == "2";
    const std::vector<int> fields = AskedListFields(params, decimals);
    StringList secids;
    SplitText(Param(params, "secids"), ",", secids);
    std::string json(kEastmoneyHead);
    std::string rows;
    std::size_t total = 0;
    for (const std::string& secid : secids) {
        const auto dot = secid.find('.');
        if (dot == std::string::npos) continue;
        // A secid is the market, a dot and the code; market 1 is read as sh and any other market
        // as sz. Entries without a dot, or for an unknown stock, are skipped.
        const auto snapshot = SnapshotOf(market, secid.substr(0, dot) == "1" ? "sh" : "sz", secid.substr(dot + 1));
        if (!snapshot) continue;
        rows += (total++ ? "," : "") + EastmoneyRow(*snapshot, fields, decimals);
    }
    // With no row at all, data is null rather than an empty list.
    json += total == 0 ? std::string("\"data\":null}")
                       : "\"data\":{\"total\":" + std::to_string(total) + ",\"diff\":[" + rows + "]}}";
    return {200, Jsonp(params, json), kJavascriptUtf8, false};
}

SourceAnswer EastmoneyListAnswer(const Market& market, const QueryParams& params) {
    // Pages count from 1 and sizes stay within 1 to 100: pn=3 with pz=20 writes rows 40 to 59.
    const int page = std::max(IntParam(params, "pn").value_or(1), 1);
    const int size = std::clamp(IntParam(params, "pz").value_or(20), 1, 100);
    const bool decimals = Param(params, "fltt") == "2";
    const std::vector<int> fields = AskedListFields(params, decimals);
    std::vector<Snapshot> rows;
    const std::string fs = Param(params, "fs");
    for (const Snapshot& s : AllSnapshots(market)) {
        if (PassesFilter(s.stock->code, fs)) rows.push_back(s);
    }
    const std::size_t first = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(size);
    std::string json(kEastmoneyHead);
    // A page past the end gives null data. total is the full filtered count, not the page's.
    if (first >= rows.size()) {
        json += "\"data\":null}";
    } else {
        json += "\"data\":{\"total\":" + std::to_string(rows.size()) + ",\"diff\":[";
        for (std::size_t i = first; i < rows.size() && i < first + static_cast<std::size_t>(size); ++i) {
            if (i != first) json += ',';
            json += EastmoneyRow(rows[i], fields, decimals);
        }
        json += "]}}";
    }
    return {200, Jsonp(params, json), kJavascriptUtf8, false};
}

SourceAnswer EastmoneyKlineAnswer(const Market& market, const QueryParams& params) {
    const std::string secid = Param(params, "secid");
    const auto dot = secid.find('.');
    // Only klt=101 is answered; a secid without a dot, or any other klt, gets rc 100 and null
    // data.
    if (dot == std::string::npos || Param(params, "klt") != "101") {
        return {200, Jsonp(params, R"({"rc":100,"rt":1,"svr":181669693,"lt":1,"full":1,"dlmkts":"","dsc":"0","data":null})"),
                kJavascriptUtf8, false};
    }
    const std::string code = secid.substr(dot + 1);
    const std::string json_head = R"({"rc":0,"rt":17,"svr":181669437,"lt":1,"full":0,"dlmkts":"","dsc":"0",)";
    const auto s = SnapshotOf(market, secid.substr(0, dot) == "1" ? "sh" : "sz", code);
    if (!s) return {200, Jsonp(params, json_head + "\"data\":null}"), kJavascriptUtf8, false};
    // beg "0", which is also its default, sets no lower bound.
    const std::string beg = Param(params, "beg", "0");
    const auto all = TradingDays(*s->stock, s->float_shares);
    double before = 0;
    const auto days = DaysWithin(all, beg == "0" ? std::nullopt : ParamDate(beg), ParamDate(Param(params, "end")),
                                 static_cast<std::size_t>(std::max(IntParam(params, "lmt").value_or(0), 0)), &before);
    std::string json = json_head + "\"data\":{\"code\":\"" + code + "\",\"market\":" + (s->market == "sh" ? "1" : "0") +
                       ",\"name\":" + JsonString(s->quote ? s->quote->name : s->stock->name, false) +
                       ",\"decimal\":2,\"dktotal\":" + std::to_string(all.size()) +
                       ",\"preKPrice\":" + Fixed(before, 2) + ",\"klines\":[";
    for (std::size_t i = 0; i < days.size(); ++i) json += (i ? "," : "") + EastmoneyKlineRow(days[i]);
    json += "]}}";
    return {200, Jsonp(params, json), kJavascriptUtf8, false};
}

SourceAnswer SinaKlineAnswer(const Market& market, const QueryParams& params) {
    SourceAnswer answer{200, "null", "application/json; charset=utf-8", false};
    const auto s = SnapshotOfSymbol(market, Param(params, "symbol"));
    // Only scale 240, which is also the default, is answered; an unknown symbol or another scale
    // keeps the body null.
    if (!s || Param(params, "scale", "240") != "240") return answer;
    // A datalen that is 0, missing or negative writes every day.
    const auto count = std::max(IntParam(params, "datalen").value_or(0), 0);
    const auto days = DaysWithin(TradingDays(*s->stock, s->float_shares), std::nullopt, std::nullopt,
                                 static_cast<std::size_t>(count));
    answer.body = "[";
    for (std::size_t i = 0; i < days.size(); ++i) {
        const TradingDay& d = days[i];
        if (i) answer.body += ',';
        answer.body += "{\"day\":\"" + FormatDate(d.date) + "\",\"open\":" + Quoted(Fixed(d.open, 3)) +
                       ",\"high\":" + Quoted(Fixed(d.high, 3)) + ",\"low\":" + Quoted(Fixed(d.low, 3)) +
                       ",\"close\":" + Quoted(Fixed(d.close, 3)) + ",\"volume\":" + Quoted(Whole(d.volume)) + "}";
    }
    answer.body += "]";
    return answer;
}

SourceAnswer SinaNodeAnswer(const Market& market, const QueryParams& params) {
    const int page = std::max(IntParam(params, "page").value_or(1), 1);
    const int size = std::clamp(IntParam(params, "num").value_or(40), 1, 100);
    auto rows = SinaNode(market, Param(params, "node", "hs_a"));
    // asc=0 turns the symbol order around before paging; pages default to 40 rows.
    if (Param(params, "asc") == "0") std::reverse(rows.begin(), rows.end());
    const std::size_t first = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(size);
    std::string body = "[";
    for (std::size_t i = first; i < rows.size() && i < first + static_cast<std::size_t>(size); ++i) {
        if (i != first) body += ',';
        body += SinaNodeRow(rows[i]);
    }
    return {200, body + "]", "application/json; charset=utf-8", false};
}

SourceAnswer SinaNodeCountAnswer(const Market& market, const QueryParams& params) {
    const auto rows = SinaNode(market, Param(params, "node", "hs_a"));
    // The count goes out as a quoted string, e.g. "1000".
    return {200, Quoted(std::to_string(rows.size())), "application/json; charset=utf-8", false};
}

SourceAnswer EmptySourceAnswer(std::string_view family, const QueryParams& params) {
    // A secid without a dot is taken whole as the code on market 1. Market "0" stays 0, and any
    // other market is written as 1.
    if (family == "eastmoney_kline") {
        const std::string secid = Param(params, "secid");
        const auto dot = secid.find('.');
        const std::string code = dot == std::string::npos ? secid : secid.substr(dot + 1);
        const std::string market = dot == std::string::npos ? "1" : secid.substr(0, dot);
        return {200,
                Jsonp(params, R"({"rc":0,"rt":17,"svr":181669437,"lt":1,"full":0,"dlmkts":"","dsc":"0","data":{"code":)" +
                                  JsonString(code, false) + ",\"market\":" + (market == "0" ? "0" : "1") +
                                  R"(,"name":"","decimal":2,"dktotal":0,"preKPrice":0.0,"klines":[]}})"),
                kJavascriptUtf8, false};
    }
    if (family == "eastmoney_list") {
        return {200, Jsonp(params, std::string(kEastmoneyHead) + R"("data":{"total":0,"diff":[]}})"), kJavascriptUtf8,
                false};
    }
    if (family == "sina_kline") return {200, "null", "application/json; charset=utf-8", false};
    if (family == "sina_list") return {200, "[]", "application/json; charset=utf-8", false};
    return {200, "", "text/html; charset=GBK", true};  // Tencent's quote and K line, Sina's real-time
}

}  // namespace qelvaro::sim
