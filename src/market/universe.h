#pragma once
// The stock universe: the market-wide quote list with today's figures, from which a screening
// run picks the stocks to analyse.
#include <functional>
#include <map>
#include <vector>

#include "core/memtable.h"
#include "core/report.h"
#include "core/text.h"
#include "market/hosts.h"
#include "market/http.h"
#include "market/sources/live.h"

namespace qelvaro {

// The fields of the universe table, in order: "代码" and "名称" (text, 20 bytes),
// "流通值" (float market value in 亿元), "最新价", "涨跌幅", "换手" and "量比" (doubles).
std::vector<FieldDef> UniverseTableFields();

// The quote-list request: the records of list `list_type` in `market`, one page of 3000.
std::string QuoteListUrl(const ServiceHosts& hosts, int list_type, int market);

// Fills `list` with the cleaned lines of the quote-list answer from `fetch`, one record per line
// (its 13 items joined by ","), in the order of the answer, and shows "获取记录数=%D，耗时%F秒".
// Offline: shows "网络不通，请检测网络" and requests nothing. A failed request throws Error
// after the status text is shown. With a process-events receiver, the request runs beside the
// calling thread, which processes its events every few milliseconds until the answer is in.
void LoadQuoteList(const ServiceHosts& hosts, const TextFetcher& fetch, StringList& list, int list_type, int market,
                   const Reporter& report = {});

// Appends one row to `table` (with UniverseTableFields) per usable record of the quote list,
// walking the answer from its last line to its first, with the progress per line. A number that
// does not read ends the load with Error; the rows posted before stay.
void LoadStockUniverse(const ServiceHosts& hosts, const TextFetcher& fetch, MemTable& table, int list_type,
                       int market, const Reporter& report = {});

// The same over HTTP (HttpFetcher of the hosts).
void LoadStockUniverse(const ServiceHosts& hosts, MemTable& table, int list_type, int market,
                       const Reporter& report = {});

// Appends one row to `table` per quote of a Shanghai or Shenzhen A share with a price: 流通值 is
// the quote's float value in 亿元 (0 where the source gives none), 量比 0 where it gives none.
// Returns the rows appended.
std::size_t AppendUniverseRows(MemTable& table, const std::vector<sources::Quote>& quotes);

// The universe from the first source of the LIST order that gives it: the legacy quote list as
// LoadStockUniverse loads it, or the live quotes of the code list. Shows "获取记录数=%D，耗时%F秒"
// (offline: "网络不通，请检测网络" and nothing requested). Returns the live quotes by six-digit
// code, for today's bars (none from the legacy list). Throws Error when no source answers,
// RequestCancelled on a stop. With a process-events receiver, the requests run beside the calling
// thread, which processes its events meanwhile.
std::map<std::string, sources::Quote> LoadUniverse(sources::LiveMarket& market, const sources::SourceLink& link,
                                                   MemTable& table, const Reporter& report = {});

}  // namespace qelvaro
