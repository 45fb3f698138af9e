#pragma once
// The data of one stock's K-line chart: per analysed bar its prices and volume, the moving
// averages, the volume average, the MACD lines of the analysis, its trend phase and signal; the
// back-test's trades as buy and sell marks; the newest bar's advice. Worked out by the same walk
// as the analysis table, so the chart and the table never disagree.
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/daily_bar.h"
#include "market/hosts.h"

namespace qelvaro {

struct ChartBar {
    std::string date;  // as the record writes it (yyyy-MM-dd)
    double open = 0;
    double high = 0;
    double low = 0;
    double close = 0;
    double volume = 0;
    double change_percent = 0;
    double ma5 = 0;   // the analysis's own averages
    double ma10 = 0;
    double ma20 = 0;  // NaN while fewer than 20 closes stand behind the bar
    double volume_average = 0;  // the mean volume of the last five bars (fewer at the start)
    double dif = 0;   // the analysis's MACD: DIF, DEA and the histogram
    double dea = 0;
    double macd = 0;
    std::string phase;     // 多头期, 调整期, 筑底期, 空头期
    std::string signal;    // 买 (holding) or 卖 (flat)
    std::string strategy;  // the bar's strategy text, as the table's row has it

    bool Up() const { return close >= open; }
};

// A completed trade of the back-test, placed on the chart's bars.
struct ChartTradeMark {
    int buy_index = -1;  // the buy's bar; -1 when the trade was bought before the first bar
    int sell_index = -1;
    double gain = 0;     // percent, one decimal, as the trade's line gives it
    std::string buy_date;
    std::string sell_date;
};

struct ChartData {
    std::string code;
    std::string name;               // may be empty
    std::vector<ChartBar> bars;     // the analysed bars, oldest first
    std::vector<ChartTradeMark> trades;
    int open_buy_index = -1;        // the buy of a trade still held on the newest bar, else -1
    std::string advice;             // the newest bar's strategy text
};

// Walks `history` (newest first) from `analysis_start` as the analysis table does. Throws what
// BuildAnalysisTable throws.
ChartData BuildChartData(const DailyHistory& history, Date analysis_start);

// Loads `code` the way the single-stock table loads it (up to `past_day` from the bar store alone
// when given) and builds its chart data, named as the bar store's code list names it (when the
// store is enabled and holds the code). Throws Error with a message for the user when no
// source gives the history or no bar lies from the analysis start on; RequestCancelled when
// `stop` is requested during the load.
ChartData LoadChartData(const std::string& code, const ServiceHosts& hosts, Date analysis_start,
                        std::optional<Date> past_day = std::nullopt, std::stop_token stop = {});

}  // namespace qelvaro
