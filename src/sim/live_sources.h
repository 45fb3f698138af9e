#pragma once
// The answers of today's live quote sources over a Market: Tencent's quote batch and daily K
// line, Eastmoney's list and daily K line, Sina's daily K line and node list (Sina's real-time
// answer is the Market's own RealtimeAnswer). Plain text and no network, like the rest of the
// model; the server routes the real paths here.
//
// Every answer is made from the same stock data, so one stock and day agree across the sources
// and with the history service: a day's prices, volume and amount are the history bar's (today's
// the real-time quote's), its turnover the bar's own or volume ÷ float shares, and the float
// shares are the newest bar's MCAP ÷ close (or volume ÷ turnover where MCAP is missing).
// Suspended days (no volume) are left out of the K lines.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "sim/market_model.h"

namespace qelvaro::sim {

// A request's query parameters, decoded ("fs=m:1 t:2" with the '+' already a space or not).
using QueryParams = std::multimap<std::string, std::string>;

struct SourceAnswer {
    int status = 200;
    std::string body;  // UTF-8
    const char* content_type = "application/json; charset=utf-8";
    bool gbk = false;  // written as GBK at the wire
};

// GET /q=sh600000,sz000001 — one `v_sh600000="1~名称~…";` line of 88 fields per code;
// `v_pv_none_match="1";` for a code the market does not have. GBK.
SourceAnswer TencentQuoteAnswer(const Market& market, std::string_view codes);

// GET /appstock/app/newfqkline/get?param=sh600000,day,START,END,COUNT,[qfq] [&_var=NAME]
// Rows oldest first within [START, END] (empty: open), the newest COUNT of them; volume in lots
// (STAR: shares), turnover %, amount in 万元. An unknown code gets `"sh600000":{}`.
SourceAnswer TencentKlineAnswer(const Market& market, const QueryParams& params);

// GET /api/qt/clist/get?pn=&pz=&fltt=2&fs=m:1 t:2,…&fields=f2,…[&cb=NAME]
// Rows sorted by code whatever fid and po ask; pz is capped at 100. A page past the end gets
// "data":null, as Eastmoney answers it.
SourceAnswer EastmoneyListAnswer(const Market& market, const QueryParams& params);

// GET /api/qt/ulist.np/get?secids=1.600000,0.000001&fltt=2&fields=f2,… — the rows of the named
// stocks in the order asked, fields as the list's; "data":null when none is known.
SourceAnswer EastmoneyQuotesAnswer(const Market& market, const QueryParams& params);

// GET /api/qt/stock/kline/get?secid=1.600000&klt=101&beg=&end=[&lmt=N][&cb=NAME]
// rc 100 for a bad request (no secid, klt other than 101), data null for an unknown code.
SourceAnswer EastmoneyKlineAnswer(const Market& market, const QueryParams& params);

// GET …/CN_MarketData.getKLineData?symbol=sh600000&scale=240&datalen=N — the newest N days,
// oldest first; `null` for an unknown symbol or another scale.
SourceAnswer SinaKlineAnswer(const Market& market, const QueryParams& params);

// GET …/Market_Center.getHQNodeData?page=&num=&node=hs_a — rows sorted by symbol (ascending
// unless asc=0), num capped at 100; nodes hs_a, sh_a, sz_a, cyb, kcb; `[]` past the end or for
// another node.
SourceAnswer SinaNodeAnswer(const Market& market, const QueryParams& params);
// GET …/Market_Center.getHQNodeStockCount?node=hs_a — the node's rows as a quoted number.
SourceAnswer SinaNodeCountAnswer(const Market& market, const QueryParams& params);

// The empty-but-valid answer a throttling server of `family` gives ("tencent_qt", …): Tencent
// and Sina real-time an empty body, Eastmoney no rows (K line: dktotal 0), Sina K line `null`,
// Sina list `[]`.
SourceAnswer EmptySourceAnswer(std::string_view family, const QueryParams& params);

// A stock's float shares as every live answer uses them; 0 when its data has none.
double FloatShares(const Stock& stock);

}  // namespace qelvaro::sim
