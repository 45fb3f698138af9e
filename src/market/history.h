#pragma once
// One stock's daily price history: the history records, newest trading day first.
//
// A history record is one line of 14 comma-separated fields: date, code, name, TCLOSE,
// HIGH, LOW, TOPEN, LCLOSE, CHG, PCHG, TURNOVER, VOTURNOVER, VATURNOVER, MCAP.
#include <string>

#include "core/clock.h"
#include "core/daily_bar.h"

#include "core/text.h"
#include "market/hosts.h"
#include "market/http.h"

namespace qelvaro {

// Fills `list` with the records of `code` between `start` and `end` (both yyyyMMdd), with
// today's record from the real-time quote at the head while the market day runs, from the
// services of `hosts`. The list is emptied first; an empty list afterwards means that no history
// could be loaded. Never throws: the list's content is the only outcome.
void LoadPriceHistory(const ServiceHosts& hosts, const std::string& code, const std::string& start,
                      const std::string& end, StringList& list);

// The same, and tells whether every request the load made succeeded: `requests_succeeded` is
// false when one failed (no connection, the hosts' request time passed, a redirect, a status
// outside 2xx, an answer cut short), whatever the list holds then. An answer that arrived whole
// but cannot be read, and a load that sent nothing (offline, no code), count as succeeded.
void LoadPriceHistory(const ServiceHosts& hosts, const std::string& code, const std::string& start,
                      const std::string& end, StringList& list, bool& requests_succeeded);

// The two requests of a load: the daily history of `code` from `start` to `end` (yyyyMMdd), and
// its real-time quote.
std::string PriceHistoryUrl(const ServiceHosts& hosts, const std::string& code, const std::string& start,
                            const std::string& end);
std::string RealtimeQuoteUrl(const ServiceHosts& hosts, const std::string& code);

// The same with the answers from `fetch` in place of HTTP requests (tests, fuzzing).
void LoadPriceHistory(const ServiceHosts& hosts, const TextFetcher& fetch, const std::string& code,
                      const std::string& start, const std::string& end, StringList& list, bool& requests_succeeded);

// The history of `code` from `first` to `last` as typed bars (what the analysis reads), with the
// answers of `fetch`; `requests_succeeded` as above.
DailyHistory LoadDailyHistory(const ServiceHosts& hosts, const TextFetcher& fetch, const std::string& code, Date first,
                              Date last, bool& requests_succeeded);

}  // namespace qelvaro
