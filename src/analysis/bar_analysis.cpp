#include "analysis/bar_analysis.h"

#include <span>

#include "analysis/macd.h"
#include "core/numbers.h"

namespace qelvaro {
namespace {

enum Field : std::size_t {
    kClose = 3,
    kHigh = 4,
    kLow = 5,
    kOpen = 6,
    kPreviousClose = 7,
    kChangePercent = 9,
    kTurnover = 10,
    kVolume = 11,
};

double EntryPrice(std::string_view price_field, const BarValues& bar) {
    if (price_field == "CLOSE") return bar.close;
    if (price_field == "MA5") return bar.ma5;
    if (price_field == "MA10") return bar.ma10;
    return bar.ma30;
}

}  // namespace

void AnalyseBar(BarAnalysisState& state, BarSeries& history, int position, const RecordFields& fields,
                std::string_view period_kind, std::string_view price_field, int dif_decimals) {
    state.i += 1;
    const int i = state.i;
    if (i > 1) state.previous = state.bar;
    BarValues& bar = state.bar;
    BarValues& previous = state.previous;

    // Moving averages; the bar's own close is taken from its fields.
    if (fields.size() > kClose) history.ReadClose(position, fields[kClose]);
    const MovingAverages averages = WindowAverages(history, position, 5, 10, 30);
    bar.ma5 = averages.first;
    bar.ma10 = averages.second;
    bar.ma30 = averages.third;
    bar.mean = Round(2, (bar.ma5 + bar.ma10 + bar.ma30) / 3);

    // The close, field 3 rounded to two decimals, as the averages have just read it.
    const double close = history.RoundedClose(position);
    if (i == 1) {
        // The values before the first analysed bar.
        previous = BarValues{};
        previous.ma5 = bar.ma5;
        previous.ma10 = bar.ma10;
        previous.ma30 = bar.ma30;
        previous.mean = bar.mean;
        previous.ema12 = close;
        previous.ema26 = close;
        previous.close = ReadBarValue(fields, kPreviousClose);
        const double volume = ReadBarValue(fields, kVolume);
        previous.volume = volume == 0 ? 1 : volume;
    }

    // Run counts of the averages and of the close against them.
    bar.rm5 = NextRun(previous.rm5, previous.ma5, bar.ma5);
    bar.rm10 = NextRun(previous.rm10, previous.ma10, bar.ma10);
    bar.rm30 = NextRun(previous.rm30, previous.ma30, bar.ma30);
    bar.ra = NextRun(previous.ra, previous.mean, bar.mean);
    bar.c5 = NextRun(previous.c5, bar.ma5, close);
    bar.c10 = NextRun(previous.c10, bar.ma10, close);
    bar.c30 = NextRun(previous.c30, bar.ma30, close);
    bar.ca = NextRun(previous.ca, bar.mean, close);

    // MACD state.
    bar.ema12 = EmaOfCloses(history, position, position + 11, previous.ema12);
    bar.ema26 = EmaOfCloses(history, position, position + 25, previous.ema26);
    bar.dif = Round(dif_decimals, bar.ema12 - bar.ema26);
    state.dif_list.push_back(bar.dif);
    state.dif_thousandths.push_back(ThousandthsOf(bar.dif));
    bar.dea = EmaOfValues(std::span<const double>(state.dif_list), std::span<const std::int64_t>(state.dif_thousandths),
                          i - 8, i, previous.dea);
    bar.macd = Round(3, (bar.dif - bar.dea) * 2);
    bar.rdif = NextRun(previous.rdif, previous.dif, bar.dif);
    bar.rdea = NextRun(previous.rdea, previous.dea, bar.dea);
    bar.sdif = NextRun(previous.sdif, 0, bar.dif);
    bar.x = NextRun(previous.x, bar.dea, bar.dif);
    bar.rmacd = NextRun(previous.rmacd, previous.macd, bar.macd);

    // Trend phase.
    bar.phase = NextTrendPhase(previous.phase, bar.ma5, bar.ma10, bar.ma30);
    bar.phase_run = NextPhaseRun(previous.phase_run, previous.phase, bar.phase);

    // Bar values.
    bar.open = ReadBarValue(fields, kOpen);
    bar.close = close;
    bar.turnover = ReadBarValue(fields, kTurnover);
    bar.change_percent = ReadBarValue(fields, kChangePercent);
    bar.volume = ReadBarValue(fields, kVolume);
    bar.high = ReadBarValue(fields, kHigh);
    bar.low = ReadBarValue(fields, kLow);

    // Signal, distance (from the 30th analysed bar on) and entry price.
    const SignalInputs in{
        .period_kind = period_kind,
        .previous_signal = previous.signal,
        .previous_phase = previous.phase,
        .phase = bar.phase,
        .previous_distance = previous.distance,
        .phase_run = bar.phase_run,
        .last_profit = state.last_profit,
        .entry_price = state.entry_price,
        .open = bar.open,
        .previous_close = previous.close,
        .close = bar.close,
        .high = bar.high,
        .low = bar.low,
        .volume = bar.volume,
        .previous_volume = previous.volume,
        .turnover = bar.turnover,
        .change_percent = bar.change_percent,
        .ma5 = bar.ma5,
        .ma10 = bar.ma10,
        .ma30 = bar.ma30,
        .mean = bar.mean,
        .rm5 = bar.rm5,
        .rm10 = bar.rm10,
        .rm30 = bar.rm30,
        .ra = bar.ra,
        .c5 = bar.c5,
        .c10 = bar.c10,
        .c30 = bar.c30,
        .ca = bar.ca,
        .rdif = bar.rdif,
        .sdif = bar.sdif,
        .rdea = bar.rdea,
        .rmacd = bar.rmacd,
        .x = bar.x,
    };
    bar.signal = NextSignal(in);
    bar.distance = i >= 30 ? NextSignalDistance(previous.distance, previous.signal, bar.signal) : 0;
    if (bar.distance == 1 || bar.distance == -2) state.entry_price = EntryPrice(price_field, bar);
}

}  // namespace qelvaro
