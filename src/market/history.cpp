#include "market/history.h"

#include <algorithm>

#include "app/clock.h"
#include "app/error.h"
#include "market/gbk.h"
#include "market/http.h"
#include "market/round.h"

namespace qelvaro {
namespace {

constexpr const char* kHistoryFields = "TCLOSE;HIGH;LOW;TOPEN;LCLOSE;CHG;PCHG;TURNOVER;VOTURNOVER;VATURNOVER;MCAP";
constexpr std::size_t kRecordFields = 14;
constexpr int kMarketOpens = 9 * 3600;              // 09:00:00
constexpr int kMarketDataEnds = 19 * 3600 + 1800;   // 19:30:00

bool IsShanghai(const std::string& code) { return !code.empty() && code.front() == '6'; }

Date DateOrThrow(const std::string& text) {
    if (auto date = ParseDate(text)) return *date;
    throw Error("不是有效的日期：" + text);
}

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
    if (DateOrThrow(quote[31]) == newest || !(ReadNumber(quote[10]) > 0)) return std::nullopt;

    if (newest_fields.size() < kRecordFields) throw Error("最新历史记录的字段不足");
    const double price = ReadNumber(quote[4]);
    const double previous_close = ReadNumber(quote[3]);
    const double amount = ReadNumber(quote[10]);
    const double float_value = ReadNumber(newest_fields[13]);
    const double change = price - previous_close;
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

// Keeps the records with exactly 14 fields and a close other than 0, walking from the oldest.
// A close that does not read as a number ends the walk, leaving the records not yet reached.
void KeepCompleteRecords(StringList& list) {
    StringList kept;  // oldest first
    StringList fields;
    std::size_t i = list.size();
    try {
        while (i > 0) {
            SplitText(list[i - 1], ",", fields);
            if (fields.size() == kRecordFields && ReadNumber(fields[3]) != 0) kept.push_back(std::move(list[i - 1]));
            --i;
        }
    } catch (const Error&) {
        list.resize(i);
        list.insert(list.end(), std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
        throw;
    }
    list.assign(std::make_move_iterator(kept.rbegin()), std::make_move_iterator(kept.rend()));
}

void Load(const ServiceHosts& hosts, const std::string& code, const std::string& start, const std::string& end,
          StringList& list) {
    if (!IsOnline() || code.empty()) return;
    HttpClient client;
    const std::string history_url = hosts.history + "/service/chddata.html?code=" + (IsShanghai(code) ? "0" : "1") +
                                    code + "&start=" + start + "&end=" + end + "&fields=" + kHistoryFields;
    SetListText(list, GbkToUtf8(client.GetText(history_url)));

    std::string text = ReplaceAllText(ListText(list), "'", "");
    text = ReplaceAllText(text, "None", "0");
    SetListText(list, text);
    if (list.empty()) return;
    list.erase(list.begin());  // the header line
    if (list.empty()) throw Error("历史数据只有表头");

    StringList newest_fields;
    SplitText(list.front(), ",", newest_fields);
    if (newest_fields.empty()) throw Error("最新历史记录为空");
    const Date newest = DateOrThrow(newest_fields[0]);

    if (WantsTodayRecord(LocalNow(), newest, end)) {
        const std::string realtime_url = hosts.realtime + "/list=" + (IsShanghai(code) ? "sh" : "sz") + code;
        std::string quote = GbkToUtf8(client.GetText(realtime_url));
        for (const char* noise : {"var hq_str_", "sh", "sz"}) quote = ReplaceAllText(quote, noise, "");
        quote = ReplaceAllText(quote, "=\"", ",");
        for (const char* noise : {"\";", "[", "],"}) quote = ReplaceAllText(quote, noise, "");
        if (auto today = TodayRecord(quote, newest, newest_fields)) list.insert(list.begin(), std::move(*today));
    }
    KeepCompleteRecords(list);
}

}  // namespace

void LoadPriceHistory(const ServiceHosts& hosts, const std::string& code, const std::string& start,
                      const std::string& end, StringList& list) {
    list.clear();
    try {
        Load(hosts, code, start, end, list);
    } catch (const std::exception&) {
        // A failure ends the load; the list keeps what it holds at that moment.
    }
}

void LoadPriceHistory(const std::string& code, const std::string& start, const std::string& end, StringList& list) {
    LoadPriceHistory(CurrentServiceHosts(), code, start, end, list);
}

}  // namespace qelvaro
