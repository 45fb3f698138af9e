/*
 * Maps each Field to the short code used in requests and the Chinese column header used in files
 * and answers, and keeps each bar's cells as their original text. The Market holds stocks sorted
 * by unique code, plus an optional saved quote list and saved real-time lines. Those saved texts
 * take precedence over answers built from the stocks. The free functions format history CSV,
 * real-time lines and quote-list records, and the Market methods pick the stock and the source for
 * each.
 */
#include "sim/market_model.h"

#include <algorithm>
#include <charconv>

#include "sim/number_text.h"

namespace qelvaro::sim {
namespace {

struct FieldNames {
    std::string_view code;
    std::string_view column;
};

// Indexed by the Field's ordinal, so entries must stay in Field enum order with exactly
// kFieldCount of them.
constexpr std::array<FieldNames, kFieldCount> kFieldNames{{
    {"TCLOSE", "收盘价"},
    {"HIGH", "最高价"},
    {"LOW", "最低价"},
    {"TOPEN", "开盘价"},
    {"LCLOSE", "前收盘"},
    {"CHG", "涨跌额"},
    {"PCHG", "涨跌幅"},
    {"TURNOVER", "换手率"},
    {"VOTURNOVER", "成交量"},
    {"VATURNOVER", "成交金额"},
    {"TCAP", "总市值"},
    {"MCAP", "流通市值"},
}};

// Case folding covers ASCII letters only. The four-iterator equal makes strings of different
// length unequal.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
        return upper(x) == upper(y);
    });
}

bool AllDigits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::string_view FieldCode(Field field) { return kFieldNames[static_cast<std::size_t>(field)].code; }

std::string_view FieldColumn(Field field) { return kFieldNames[static_cast<std::size_t>(field)].column; }

// Matching is case-insensitive, so "tclose" finds kClose. Column names in FieldFromColumn must
// match exactly.
std::optional<Field> FieldFromCode(std::string_view code) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (EqualIgnoringCase(kFieldNames[i].code, code)) return static_cast<Field>(i);
    }
    return std::nullopt;
}

std::optional<Field> FieldFromColumn(std::string_view column) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (kFieldNames[i].column == column) return static_cast<Field>(i);
    }
    return std::nullopt;
}

// "TCLOSE;HIGH;xyz;HIGH" gives kClose, kHigh, kHigh: unknown codes are skipped, while order and
// duplicates are kept.
std::vector<Field> ParseFieldList(std::string_view text) {
    std::vector<Field> fields;
    while (!text.empty()) {
        const auto cut = text.find(';');
        if (auto field = FieldFromCode(text.substr(0, cut))) fields.push_back(*field);
        if (cut == std::string_view::npos) break;
        text.remove_prefix(cut + 1);
    }
    return fields;
}

const std::vector<Field>& AllFields() {
    static const std::vector<Field> all = [] {
        std::vector<Field> fields;
        for (std::size_t i = 0; i < kFieldCount; ++i) fields.push_back(static_cast<Field>(i));
        return fields;
    }();
    return all;
}

// Only eight digits are rewritten as "YYYY-MM-DD". Checking whether the month and day are valid is
// left to ParseDate.
std::optional<Date> ParseCompactDate(std::string_view text) {
    if (text.size() != 8 || !AllDigits(text)) return std::nullopt;
    const std::string dashed = std::string(text.substr(0, 4)) + "-" + std::string(text.substr(4, 2)) + "-" +
                               std::string(text.substr(6, 2));
    return ParseDate(dashed);
}

// Codes starting with '6' get market digit '0' and prefix "sh". All others, including an empty
// code, get '1' and "sz".
char MarketDigit(std::string_view code) { return !code.empty() && code.front() == '6' ? '0' : '1'; }

std::string_view RealtimePrefix(std::string_view code) { return !code.empty() && code.front() == '6' ? "sh" : "sz"; }

// ends_ holds kFieldCount + 1 offsets, so cell i spans from ends_[i] up to ends_[i+1].
std::string_view Bar::cell(Field field) const {
    const auto i = static_cast<std::size_t>(field);
    return std::string_view(text_).substr(ends_[i], ends_[i + 1] - ends_[i]);
}

// The whole cell must parse as a number: "None", "" and "12abc" all give nullopt.
std::optional<double> Bar::number(Field field) const {
    const std::string_view text = cell(field);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Cells "10.5", "11" and "9.8" become the text "10.5119.8" with offsets 0, 4, 6 and 9. Offsets are
// 32-bit.
void Bar::set_cells(const std::array<std::string_view, kFieldCount>& cells) {
    text_.clear();
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        ends_[i] = static_cast<std::uint32_t>(text_.size());
        text_ += cells[i];
    }
    ends_[kFieldCount] = static_cast<std::uint32_t>(text_.size());
}

// A missing close gives nullopt, which never equals 0.0, so only a close of exactly 0 with a zero
// or missing volume counts as suspended.
bool Bar::suspended() const { return number(Field::kClose) == 0.0 && number(Field::kVolume).value_or(0) == 0; }

Market::Market(Date today) : today_(today) {}

// Keeps stocks_ sorted with unique codes. A larger code is appended, and any other code is placed
// by binary search, where a stock with an existing code replaces the earlier one.
void Market::AddStock(Stock stock) {
    if (stocks_.empty() || stocks_.back().code < stock.code) {
        stocks_.push_back(std::move(stock));
        return;
    }
    auto at = std::lower_bound(stocks_.begin(), stocks_.end(), stock.code,
                               [](const Stock& s, const std::string& code) { return s.code < code; });
    if (at != stocks_.end() && at->code == stock.code) {
        *at = std::move(stock);
    } else {
        stocks_.insert(at, std::move(stock));
    }
}

// Relies on AddStock's ordering. The returned pointer points into the vector, so a later AddStock
// can invalidate it.
const Stock* Market::FindStock(std::string_view code) const {
    auto at = std::lower_bound(stocks_.begin(), stocks_.end(), code,
                               [](const Stock& s, std::string_view c) { return s.code < c; });
    return at != stocks_.end() && at->code == code ? &*at : nullptr;
}

void Market::SetRealtimeLine(std::string key, std::string line) { realtime_lines_[std::move(key)] = std::move(line); }

std::string Market::HistoryAnswer(std::string_view request_code, std::optional<Date> start, std::optional<Date> end,
                                  const std::vector<Field>& fields) const {
    const Stock* stock = nullptr;
    // "0600000" finds stock 600000 because MarketDigit gives '0' for it. "1600000", or anything
    // other than seven digits, leaves the stock null and yields a header-only answer.
    if (request_code.size() == 7 && AllDigits(request_code)) {
        const auto code = request_code.substr(1);
        if (request_code.front() == MarketDigit(code)) stock = FindStock(code);
    }
    return sim::HistoryAnswer(stock, start, end, fields);
}

std::string Market::RealtimeAnswer(const std::vector<std::string>& prefixed_codes) const {
    std::string answer;
    for (const auto& key : prefixed_codes) {
        // A saved line wins. Otherwise a line is built from the stock's quote only when the key is
        // eight characters, its prefix matches RealtimePrefix and a quote exists; every other key
        // gets an empty quoted value.
        if (auto line = realtime_lines_.find(key); line != realtime_lines_.end()) {
            answer += line->second;
        } else {
            const RealtimeQuote* quote = nullptr;
            if (key.size() == 8) {
                const std::string_view code = std::string_view(key).substr(2);
                const Stock* stock = FindStock(code);
                if (stock && key.compare(0, 2, RealtimePrefix(code)) == 0 && stock->quote) quote = &*stock->quote;
            }
            answer += RealtimeLine(key, quote);
        }
        answer += '\n';
    }
    return answer;
}

std::string Market::QuoteListAnswer(int count, int page) const {
    // Saved quote-list text is returned as is, ignoring count and page.
    if (quote_list_text_) return *quote_list_text_;
    std::vector<const QuoteRecord*> records;
    for (const auto& stock : stocks_) {
        if (stock.record) records.push_back(&*stock.record);
    }
    // A count or page below 1 is treated as 1. With 250 records and count 100, pages is 3, and
    // page 3 starts at record 200 and shows 50 rows. A page past the end gives an empty array with
    // the totals still present.
    const std::size_t per_page = static_cast<std::size_t>(std::max(count, 1));
    const std::size_t pages = std::max<std::size_t>(1, (records.size() + per_page - 1) / per_page);
    const std::size_t first = static_cast<std::size_t>(std::max(page, 1) - 1) * per_page;
    std::string answer = "dataArr = [";
    for (std::size_t i = first; i < records.size() && i < first + per_page; ++i) {
        if (i != first) answer += ",\n";
        answer += QuoteRecordText(*records[i]);
    }
    answer += "];StockListPage.GetData(dataArr,{pages:" + std::to_string(pages) +
              ",count:" + std::to_string(records.size()) + "});\n";
    return answer;
}

std::string HistoryAnswer(const Stock* stock, std::optional<Date> start, std::optional<Date> end,
                          const std::vector<Field>& fields) {
    std::string answer = "日期,股票代码,名称";
    for (Field field : fields) {
        answer += ',';
        answer += FieldColumn(field);
    }
    answer += '\n';
    // The header is always written, so an unknown stock gets a header-only CSV.
    if (!stock) return answer;
    for (const Bar& bar : stock->bars) {
        // Both bounds are inclusive and either may be open. Bars come out in stored order, newest
        // first.
        if ((start && bar.date < *start) || (end && bar.date > *end)) continue;
        answer += FormatDate(bar.date);
        answer += ",'";
        answer += stock->code;
        answer += ',';
        answer += bar.name;
        for (Field field : fields) {
            answer += ',';
            // Cells are copied as they were read, so a request for the file's own columns
            // reproduces its rows.
            answer += bar.cell(field);
        }
        answer += '\n';
    }
    return answer;
}

std::string RealtimeLine(std::string_view prefixed_code, const RealtimeQuote* quote) {
    std::string line = "var hq_str_";
    line += prefixed_code;
    line += "=\"";
    // A null quote leaves the value empty, giving `var hq_str_sz000001="";`. Otherwise the 33
    // fields are the name, seven prices, volume, amount, five bid and five ask volume/price pairs,
    // then date, time and status.
    if (quote) {
        const auto price = [](double value) { return RoundedText(value, 3); };
        const RealtimeQuote& q = *quote;
        line += q.name;
        for (double value : {q.open, q.prev_close, q.price, q.high, q.low, q.bid_prices[0], q.ask_prices[0]}) {
            line += ',' + price(value);
        }
        line += ',' + std::to_string(q.volume) + ',' + RoundedText(q.amount, 3);
        for (std::size_t i = 0; i < 5; ++i) line += ',' + std::to_string(q.bid_volumes[i]) + ',' + price(q.bid_prices[i]);
        for (std::size_t i = 0; i < 5; ++i) line += ',' + std::to_string(q.ask_volumes[i]) + ',' + price(q.ask_prices[i]);
        line += ',' + FormatDate(q.date) + ',' + FormatTimeOfDay(q.seconds_of_day) + ',' + q.status;
    }
    line += "\";";
    return line;
}

std::string QuoteRecordText(const QuoteRecord& r) {
    std::string text = "['" + r.code + "','" + r.name + "'";
    // Prices and volume in lots are written to 2 decimals, amount to 0, and turnover, amplitude
    // and volume ratio to 2.
    for (double value : {r.price, r.change_percent, r.prev_close, r.open, r.high, r.low, r.volume_lots}) {
        text += ',' + RoundedText(value, 2);
    }
    text += ',' + RoundedText(r.amount, 0);
    for (double value : {r.turnover_percent, r.amplitude_percent, r.volume_ratio}) text += ',' + RoundedText(value, 2);
    text += ']';
    return text;
}

}  // namespace qelvaro::sim
