#include "screening/chart_data.h"

#include <filesystem>
#include <limits>
#include <vector>
#include <memory>

#include "analysis/analysis_table.h"
#include "core/error.h"
#include "market/sources/live.h"
#include "market/store/bar_store.h"
#include "market/store/store_settings.h"
#include "screening/past_day.h"
#include "screening/stock_job.h"

namespace qelvaro {
namespace {

constexpr int kLongAverage = 20;
constexpr int kVolumeAverage = 5;

// The mean of the `count` values before `end` of `values` (fewer where the series begins), NaN
// when fewer than `least` stand there.
double TrailingMean(const std::vector<double>& values, std::size_t end, int count, int least) {
    const std::size_t n = std::min<std::size_t>(end, static_cast<std::size_t>(count));
    if (n == 0 || n < static_cast<std::size_t>(least)) return std::numeric_limits<double>::quiet_NaN();
    double sum = 0;
    for (std::size_t i = end - n; i < end; ++i) sum += values[i];
    return sum / static_cast<double>(n);
}

// The stock's name in the bar store's code list; empty without an enabled store that exists
// (none is made here) or without the code in it.
std::string StoredName(const ServiceHosts& hosts, const std::string& code) {
    if (!hosts.store.enabled) return {};
    const std::filesystem::path path = store::StorePathOf(hosts.store);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return {};
    try {
        store::BarStore bars(path);
        for (store::StoredCode& entry : bars.Codes()) {
            if (entry.code == code) return std::move(entry.name);
        }
    } catch (const Error&) {
        // A store that cannot be used leaves the chart without the name.
    }
    return {};
}

}  // namespace

ChartData BuildChartData(const DailyHistory& history, Date analysis_start) {
    // The 20-bar average and the volume average reach back before the analysis start: every
    // record the analysis could read counts, oldest first.
    std::vector<double> closes;
    std::vector<double> volumes;
    std::vector<std::size_t> taken(static_cast<std::size_t>(history.Count()), 0);  // position -> records up to and with it
    for (int p = history.Count() - 1; p >= 0; --p) {
        const DailyBar& bar = history[p];
        if (bar.field_count < kLeastAnalysedFields || !bar.Readable(kCloseField)) continue;
        closes.push_back(bar.close);
        volumes.push_back(bar.Readable(kVolumeField) ? bar.volume : 0);
        taken[static_cast<std::size_t>(p)] = closes.size();
    }

    ChartData data;
    AnalysisTableOptions options;
    options.start = analysis_start;
    // The back-test buys on a bar at distance 1 and sells on one at -1, both with an entry price.
    int last_buy = -1;
    int last_sell = -1;
    std::vector<int> index_of(static_cast<std::size_t>(history.Count()), -1);  // position -> chart bar
    options.on_bar = [&](int position, const BarAnalysisState& state) {
        const BarValues& v = state.bar;
        index_of[static_cast<std::size_t>(position)] = static_cast<int>(data.bars.size());
        if (state.entry_price > 0 && v.distance == 1) last_buy = static_cast<int>(data.bars.size());
        if (state.entry_price > 0 && v.distance == -1) last_sell = static_cast<int>(data.bars.size());
        ChartBar bar;
        bar.date = history.DateText(position);
        bar.open = v.open;
        bar.high = v.high;
        bar.low = v.low;
        bar.close = v.close;
        bar.volume = v.volume;
        bar.change_percent = v.change_percent;
        bar.ma5 = v.ma5;
        bar.ma10 = v.ma10;
        const std::size_t upto = taken[static_cast<std::size_t>(position)];
        bar.ma20 = TrailingMean(closes, upto, kLongAverage, kLongAverage);
        bar.volume_average = TrailingMean(volumes, upto, kVolumeAverage, 1);
        bar.dif = v.dif;
        bar.dea = v.dea;
        bar.macd = v.macd;
        bar.phase = TrendPhaseText(v.phase);
        bar.signal = TradeSignalText(v.signal);
        data.bars.push_back(std::move(bar));
    };
    const AnalysisTable table = BuildAnalysisTable(history, options);

    // One row per analysed bar, in the same order.
    for (std::size_t i = 0; i < data.bars.size() && i < table.rows.size(); ++i) {
        data.bars[i].strategy = table.rows[i].strategy;
    }
    if (!data.bars.empty()) data.advice = data.bars.back().strategy;
    if (last_buy > last_sell) data.open_buy_index = last_buy;

    for (const BackTestTrade& trade : table.trades) {
        ChartTradeMark mark;
        mark.buy_index = trade.buy_date.empty() ? -1 : index_of[static_cast<std::size_t>(trade.buy_position)];
        mark.sell_index = index_of[static_cast<std::size_t>(trade.sell_position)];
        mark.gain = trade.gain;
        mark.buy_date = trade.buy_date;
        mark.sell_date = trade.sell_date;
        data.trades.push_back(std::move(mark));
    }
    return data;
}

ChartData LoadChartData(const std::string& code, const ServiceHosts& hosts, Date analysis_start,
                        std::optional<Date> past_day, std::stop_token stop) {
    std::unique_ptr<PastDayBars> past;
    if (past_day) past = std::make_unique<PastDayBars>(hosts, *past_day);
    sources::LiveMarket market(hosts);
    const sources::OwnSourceLink link(hosts, stop);
    bool loaded = true;
    const DailyHistory history = LoadJobHistory(market, link, code, analysis_start, nullptr, loaded, past.get());
    if (!loaded || history.Count() == 0) throw Error("无法取得股票 " + code + " 的日线数据");
    ChartData data = BuildChartData(history, analysis_start);
    if (data.bars.empty()) {
        throw Error("股票 " + code + " 自 " + FormatDate(analysis_start) + " 起没有可分析的日线");
    }
    data.code = code;
    data.name = StoredName(hosts, code);
    return data;
}

}  // namespace qelvaro
