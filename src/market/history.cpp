/*
 * Fetches one stock's daily history as comma-separated records, newest first. Load asks the
 * history service, cleans the answer into list lines and drops the header. While the market day
 * runs, it puts a record for today, built from the real-time quote, at the head. It then keeps
 * only complete records. Load throws on answers it cannot read. LoadPriceHistory catches every
 * exception and reports only whether a request itself failed, through a flag that the fetch
 * wrapper sets.
 */
#include "market/history.h"

#include <algorithm>

#include "core/clock.h"
#include "core/error.h"
#include "core/gbk.h"
#include "core/round.h"
#include "market/http.h"

namespace qelvaro {
namespace {

// These 11 fields follow date, code and name in each record, which gives the 14 of kRecordFields.
constexpr const char* kHistoryFields = "TCLOSE;HIGH;LOW;TOPEN;LCLOSE;CHG;PCHG;TURNOVER;VOTURNOVER;VATURNOVER;MCAP";
constexpr std::size_t kRecordFields = 14;
constexpr int kMarketOpens = 9 * 3600;              // 09:00:00
constexpr int kMarketDataEnds = 19 * 3600 + 1800;   // 19:30:00

// A leading 6 picks the "0" history prefix and the "sh" quote prefix; any other code, the empty
// one included, gets "1" and "sz". For example, 600000 gives code=0600000.
bool IsShanghai(const std::string& code) { return !code.empty() && code.front() == '6'; }

Date DateOrThrow(const std::string& text) {
    if (auto date = ParseDate(text)) return *date;
    throw Error("不是有效的日期：" + text);
}

// Today's record is wanted only when the clock's day is past the newest history day, is a weekday,
// and is the requested end. The time must also be from 09:00:00 to 19:30:00 inclusive, so 70200 s
// still counts and 70201 s does not.
bool WantsTodayRecord(const LocalDateTime& now, Date newest, const std::string& end) {
    return now.date > newest && IsWeekday(now.date) && end == FormatCompactDate(now.date) &&
           now.seconds_of_day >= kMarketOpens && now.seconds_of_day <= kMarketDataEnds;
}

// The record for today built from the cleaned real-time quote, or nothing when the quote
// is empty, from the newest history day, or shows no trade.
std::optional<std::string> TodayRecord(const std::string& quote_text, Date newest, const StringList& newest_fields) {
    if (quote_text.empty()) return std::nullopt;
    StringList quote;
    SplitText(quote_text, ",", quote);
    if (quote.size() < 32) throw Error("实时行情的字段不足");
    // No record when the quote's day is the newest history day, or when the quote's field 10 (the
    // amount) is not above zero.
    if (DateOrThrow(quote[31]) == newest || !(ReadNumber(quote[10]) > 0)) return std::nullopt;

    if (newest_fields.size() < kRecordFields) throw Error("最新历史记录的字段不足");
    const double price = ReadNumber(quote[4]);
    const double previous_close = ReadNumber(quote[3]);
    const double amount = ReadNumber(quote[10]);
    // The quote carries no float value, so field 13 of the newest history record is used.
    const double float_value = ReadNumber(newest_fields[13]);
    const double change = price - previous_close;
    // In the history record's order. For example, a price of 10.50 over a previous close of 10.00
    // gives CHG 0.50 and PCHG 5.00. An amount of 2000000 over a float value of 100000000 gives
    // 2.00 in the TURNOVER slot.
    const std::string fields[kRecordFields] = {
        quote[31], quote[0], quote[1], quote[4], quote[5], quote[6], quote[2], quote[3],
        FormatDecimals(change, 2),
        FormatDecimals(Divide(change * 100, previous_close), 2),
        FormatDecimals(Divide(amount * 100, float_value), 2),
        quote[9], quote[10], newest_fields[13],
    };
    std::string record;
    for (const auto& field : fields) {
        if (!record.empty()) record += ',';
        record += field;
    }
    return record;
}

// The count of items SplitText(record, ",") gives, and item 3 (the close) when there is one,
// found without copying the items.
std::size_t CountItems(std::string_view record, std::string_view& close) {
    // Examples: "a,b,c,d,e" gives 5 with close "d"; "a,b,c,d" gives 4 with close "d" from the
    // tail; "a,b,c,d," gives 4, since a trailing comma adds no item.
    if (record.empty()) return 0;
    std::size_t commas = 0;
    std::size_t item_start = 0;
    for (std::size_t i = 0; i < record.size(); ++i) {
        if (record[i] != ',') continue;
        if (commas == 3) close = record.substr(item_start, i - item_start);
        ++commas;
        item_start = i + 1;
    }
    if (commas == 3) close = record.substr(item_start);
    return record.back() == ',' ? commas : commas + 1;
}

// Keeps the records with exactly 14 fields and a close other than 0, walking from the oldest.
// A close that does not read as a number ends the walk, leaving the records not yet reached.
void KeepCompleteRecords(StringList& list) {
    // The walk runs from the back, the oldest record, so kept fills oldest first and is reversed
    // at the end.
    StringList kept;  // oldest first
    kept.reserve(list.size());
    std::size_t i = list.size();
    try {
        while (i > 0) {
            std::string_view close;
            // The close is read only for 14-field records; a close that is not a number throws
            // Error here.
            if (CountItems(list[i - 1], close) == kRecordFields && ReadNumber(close) != 0) {
                kept.push_back(std::move(list[i - 1]));
            }
            --i;
        }
    } catch (const Error&) {
        // The record that threw is at i-1 and was not moved, so it stays. For example, with 5
        // records where index 2 throws after 4 and 3 were kept, the list becomes 0, 1, 2, 3, 4
        // again, but only 3 and 4 have passed the check.
        list.resize(i);
        list.insert(list.end(), std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
        throw;
    }
    list.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
}

void Load(const ServiceHosts& hosts, const TextFetcher& fetch, const std::string& code, const std::string& start,
          const std::string& end, StringList& list, bool& request_failed) {
    // Offline or with no code, nothing is requested and the list stays empty.
    if (!IsOnline(hosts) || code.empty()) return;
    // A request that fails is told apart from an answer that cannot be read.
    const auto get = [&](const std::string& url) {
        try {
            return fetch(url);
        } catch (...) {
            request_failed = true;
            throw;
        }
    };
    // The answer as list lines (its line breaks made "\n", one after every line), cleaned.
    std::string text = ReplaceAllText(LinesText(GbkToUtf8(get(PriceHistoryUrl(hosts, code, start, end)))), "'", "");
    // Missing values read as 0, so a record whose close was None is dropped by
    // KeepCompleteRecords.
    text = ReplaceAllText(text, "None", "0");
    SetListText(list, text);
    if (list.empty()) return;
    list.erase(list.begin());  // the header line
    // Throwing here leaves the list empty, since the header was its only line.
    if (list.empty()) throw Error("历史数据只有表头");

    StringList newest_fields;
    SplitText(list.front(), ",", newest_fields);
    if (newest_fields.empty()) throw Error("最新历史记录为空");
    // An unreadable date ends the load with the unfiltered records left in the list.
    const Date newest = DateOrThrow(newest_fields[0]);

    if (WantsTodayRecord(LocalNow(), newest, end)) {
        std::string quote = GbkToUtf8(get(RealtimeQuoteUrl(hosts, code)));
        for (const char* noise : {"var hq_str_", "sh", "sz"}) quote = ReplaceAllText(quote, noise, "");
        // The code before =" becomes field 0 of the quote.
        quote = ReplaceAllText(quote, "=\"", ",");
        for (const char* noise : {"\";", "[", "],"}) quote = ReplaceAllText(quote, noise, "");
        // At the head, so the list stays newest first; the record then goes through the same
        // filter.
        if (auto today = TodayRecord(quote, newest, newest_fields)) list.insert(list.begin(), std::move(*today));
    }
    KeepCompleteRecords(list);
}

}  // namespace

std::string PriceHistoryUrl(const ServiceHosts& hosts, const std::string& code, const std::string& start,
                            const std::string& end) {
    return hosts.history + "/service/chddata.html?code=" + (IsShanghai(code) ? "0" : "1") + code + "&start=" + start +
           "&end=" + end + "&fields=" + kHistoryFields;
}

std::string RealtimeQuoteUrl(const ServiceHosts& hosts, const std::string& code) {
    return hosts.realtime + "/list=" + (IsShanghai(code) ? "sh" : "sz") + code;
}

void LoadPriceHistory(const ServiceHosts& hosts, const TextFetcher& fetch, const std::string& code,
                      const std::string& start, const std::string& end, StringList& list, bool& requests_succeeded) {
    // Cleared first, so no records from an earlier call survive a load that ends early.
    list.clear();
    bool request_failed = false;
    try {
        Load(hosts, fetch, code, start, end, list, request_failed);
    } catch (const std::exception&) {
        // A failure ends the load; the list keeps what it holds at that moment.
    }
    requests_succeeded = !request_failed;
}

void LoadPriceHistory(const ServiceHosts& hosts, const std::string& code, const std::string& start,
                      const std::string& end, StringList& list, bool& requests_succeeded) {
    LoadPriceHistory(hosts, HttpFetcher(hosts), code, start, end, list, requests_succeeded);
}

void LoadPriceHistory(const ServiceHosts& hosts, const std::string& code, const std::string& start,
                      const std::string& end, StringList& list) {
    bool requests_succeeded = true;
    LoadPriceHistory(hosts, code, start, end, list, requests_succeeded);
}

DailyHistory LoadDailyHistory(const ServiceHosts& hosts, const TextFetcher& fetch, const std::string& code, Date first,
                              Date last, bool& requests_succeeded) {
    StringList records;
    // The dates go out as yyyyMMdd.
    LoadPriceHistory(hosts, fetch, code, FormatCompactDate(first), FormatCompactDate(last), records,
                     requests_succeeded);
    return ReadDailyBars(records);
}

}  // namespace qelvaro
