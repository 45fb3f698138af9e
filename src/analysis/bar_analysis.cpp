#include "analysis/bar_analysis.h"

#include <cmath>

#include "core/numbers.h"

namespace qelvaro {
namespace {

double EntryPrice(std::string_view price_field, const BarValues& bar) {
    if (price_field == "CLOSE") return bar.close;
    if (price_field == "MA5") return bar.ma5;
    if (price_field == "MA10") return bar.ma10;
    return bar.ma30;
}

// A value rounded to three decimals as a count of thousandths, kNoUnits beyond the exact bound
// (every count kept here lies within it).
std::int64_t ThousandthsOfRounded(double value) {
    if (!(std::fabs(value) * 1000 < static_cast<double>(kExactUnitsBound))) return kNoUnits;
    return std::llround(value * 1000);
}

// The exponential average of the close over `span` bars from `position` (EmaOfCloses), and its
// thousandths in `units`. With the whole span and both the close and the previous average in
// thousandths it is (2X + span × P) ÷ (span + 2) in integers: span + 2 is odd, so the quotient is
// never a half, and at least 1/54 thousandth from one, far beyond the doubles' error. The close's
// thousandths and every count kept in the state lie within kExactUnitsBound.
template <int kSpan>
double CloseAverage(const BarSeries& series, int position, double previous, std::int64_t previous_units,
                    std::int64_t& units) {
    if (position + kSpan < series.Count()) {
        const DailyBar& bar = series.Bar(position);
        const std::int64_t close = bar.close_thousandths;
        if (close != kNoUnits && previous_units != kNoUnits) {
            units = QuotientRoundedAway(2 * close + kSpan * previous_units, kSpan + 2);
            return ThousandthsValue(units);
        }
        const double average = Round(3, (2 * bar.close_value + kSpan * previous) / (kSpan + 2));
        units = ThousandthsOfRounded(average);
        return average;
    }
    const double average = EmaOfCloses(series.History(), position, position + kSpan, previous);
    units = ThousandthsOfRounded(average);
    return average;
}

}  // namespace

void AnalyseBar(BarAnalysisState& state, BarSeries& series, int position, const BarRules& rules) {
    series.CheckBar(position, state.i == 0);
    const DailyBar& values = series.Bar(position);
    state.i += 1;
    const int i = state.i;
    if (i > 1) state.previous = state.bar;
    BarValues& bar = state.bar;
    BarValues& previous = state.previous;

    // Moving averages.
    const MovingAverages averages = series.Averages(position);
    bar.ma5 = averages.ma5;
    bar.ma10 = averages.ma10;
    bar.ma30 = averages.ma30;
    bar.mean = averages.mean;

    const double close = values.close;
    if (i == 1) {
        // The values before the first analysed bar.
        previous = BarValues{};
        previous.ma5 = bar.ma5;
        previous.ma10 = bar.ma10;
        previous.ma30 = bar.ma30;
        previous.mean = bar.mean;
        previous.ema12 = close;
        previous.ema26 = close;
        previous.close = values.previous_close;
        previous.volume = values.volume == 0 ? 1 : values.volume;
        const bool close_units_exact =
            values.close_exact && values.close_cents < kExactUnitsBound / 10 && values.close_cents > -kExactUnitsBound / 10;
        const std::int64_t close_units = close_units_exact ? values.close_cents * 10 : kNoUnits;
        state.ema12_thousandths = close_units;
        state.ema26_thousandths = close_units;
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

    // MACD state, carried in thousandths (DEA in hundredths) wherever the values are exact
    // counts: each result is then the very double that rounding the doubles gives.
    bar.ema12 = CloseAverage<11>(series, position, previous.ema12, state.ema12_thousandths, state.ema12_thousandths);
    bar.ema26 = CloseAverage<25>(series, position, previous.ema26, state.ema26_thousandths, state.ema26_thousandths);
    std::int64_t dif_thousandths = kNoThousandths;
    bool dif_done = false;
    if (state.ema12_thousandths != kNoUnits && state.ema26_thousandths != kNoUnits) {
        const std::int64_t difference = state.ema12_thousandths - state.ema26_thousandths;
        if (rules.dif_decimals == 3) {
            bar.dif = ThousandthsValue(difference);
            dif_thousandths = difference;
            dif_done = true;
        } else if (std::int64_t hundredths = 0; rules.dif_decimals == 2 && DivideRoundingAway(difference, 10, hundredths)) {
            bar.dif = HundredthsValue(hundredths);
            dif_thousandths = 10 * hundredths;
            dif_done = true;
        }
        // The signal line takes thousandths below a million only.
        if (dif_done && (dif_thousandths >= 1'000'000'000 || dif_thousandths <= -1'000'000'000)) {
            dif_thousandths = kNoThousandths;
        }
    }
    if (!dif_done) {
        bar.dif = Round(rules.dif_decimals, bar.ema12 - bar.ema26);
        dif_thousandths = ThousandthsOf(bar.dif);
    }
    std::int64_t dea_hundredths = kNoThousandths;
    bar.dea = state.signal_line.Add(bar.dif, dif_thousandths, &dea_hundredths);
    if (dif_thousandths != kNoThousandths && dea_hundredths != kNoThousandths) {
        bar.macd = ThousandthsValue(2 * (dif_thousandths - 10 * dea_hundredths));
    } else {
        bar.macd = Round(3, (bar.dif - bar.dea) * 2);
    }
    bar.rdif = NextRun(previous.rdif, previous.dif, bar.dif);
    bar.rdea = NextRun(previous.rdea, previous.dea, bar.dea);
    bar.sdif = NextRun(previous.sdif, 0, bar.dif);
    bar.x = NextRun(previous.x, bar.dea, bar.dif);
    bar.rmacd = NextRun(previous.rmacd, previous.macd, bar.macd);

    // Trend phase.
    bar.phase = NextTrendPhase(previous.phase, bar.ma5, bar.ma10, bar.ma30);
    bar.phase_run = NextPhaseRun(previous.phase_run, previous.phase, bar.phase);

    // Bar values.
    bar.open = values.open;
    bar.close = close;
    bar.turnover = values.turnover;
    bar.change_percent = values.change_percent;
    bar.volume = values.volume;
    bar.high = values.high;
    bar.low = values.low;

    // Signal, distance (from the 30th analysed bar on) and entry price. The gain of the previous
    // close is the gain the previous bar worked out, while E and that close stay.
    const double entry_price = state.entry_price;
    const double gain = GainOver(entry_price, bar.close);
    const double previous_gain = state.gain_entry_price == entry_price && state.gain_close == previous.close
                                     ? state.gain
                                     : GainOver(entry_price, previous.close);
    state.gain = gain;
    state.gain_entry_price = entry_price;
    state.gain_close = bar.close;
    const SignalInputs in{
        .period_kind = rules.period_kind,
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
        .gain = gain,
        .previous_gain = previous_gain,
    };
    bar.signal = NextSignal(in);
    bar.distance = i >= 30 ? NextSignalDistance(previous.distance, previous.signal, bar.signal) : 0;
    if (bar.distance == 1 || bar.distance == -2) state.entry_price = EntryPrice(rules.price_field, bar);
}

}  // namespace qelvaro
