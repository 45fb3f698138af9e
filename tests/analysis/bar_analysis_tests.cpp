// AnalyseBar against the per-bar steps written out plainly: every window averaged afresh from the
// history texts, the DIF list kept as "%.3F" / "%.2F" texts, every rounding by RoundDecimals.
// Over synthetic and real histories, every value of every bar must be the very same double.
#include "analysis/bar_analysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "analysis/macd.h"
#include "core/daily_bar.h"
#include "core/error.h"
#include "core/gbk.h"
#include "core/round.h"
#include "core/text.h"
#include "sim/market_model.h"
#include "test_files.h"

namespace qelvaro {
namespace {

namespace fs = std::filesystem;

// Both a missing field and an unparseable text throw Error, so a bad field in the plain steps
// fails just as AnalyseBar is expected to fail.
double Number(const StringList& fields, std::size_t index) {
    if (index >= fields.size()) throw Error("missing field");
    const auto value = ParseNumber(fields[index]);
    if (!value) throw Error("no number");
    return *value;
}

// Every price the plain steps use is first rounded to two decimals, as the analysis reads it.
double Rounded(const StringList& fields, std::size_t index) { return RoundDecimals(2, Number(fields, index)); }

// The averages over 5, 10 and 30 records from `p`, the rounded closes summed in cents.
MovingAverages PlainAverages(const StringList& history, int p) {
    // Records are newest first, so the last index is the oldest record.
    const int last = static_cast<int>(history.size()) - 1;
    double averages[3];
    const int windows[] = {5, 10, 30};
    for (int w = 0; w < 3; ++w) {
        // A window runs from p toward older records and is cut at the oldest one. With 7 records
        // and p = 4, the 5-window covers records 4 to 6 and divides by 3.
        const int end = std::min(p + windows[w] - 1, last);
        long long cents = 0;
        StringList fields;
        for (int n = p; n <= end; ++n) {
            SplitText(history[static_cast<std::size_t>(n)], ",", fields);
            // Summing whole cents keeps the sum exact: 8.35 adds 835.
            cents += std::llround(Rounded(fields, 3) * 100);
        }
        // The cents are divided by the number of records actually summed, then rounded to two
        // decimals.
        averages[w] = RoundDecimals(2, static_cast<double>(cents) / 100 / (end - p + 1));
    }
    return {averages[0], averages[1], averages[2]};
}

// The exponential average of the unrounded closes from `p` over `span` bars.
double PlainEmaOfCloses(const StringList& history, int p, int span, double previous) {
    const int last = static_cast<int>(history.size()) - 1;
    const auto close = [&history](int n) {
        StringList fields;
        SplitText(history[static_cast<std::size_t>(n)], ",", fields);
        return Number(fields, 3);
    };
    // When at least span older records lie beyond p, the usual recurrence applies. For span 11 the
    // close weighs 2/13 and the previous average 11/13. The result is rounded to three decimals.
    if (p + span <= last) return RoundDecimals(3, (2 * close(p) + span * previous) / (span + 2));
    double e = 0;
    int k = 0;
    // Near the oldest end the average is rebuilt from the oldest record toward p with a growing
    // weight k. The first step (k = 1) gives the oldest close itself; the next (k = 2) gives
    // (2·close + e) / 3. Each step is rounded to three decimals.
    for (int n = last; n >= p; --n) {
        ++k;
        e = RoundDecimals(3, (2 * close(n) + (k - 1) * e) / (k + 1));
    }
    return e;
}

// i counts the analysed bars; bar and previous hold the current and the prior values. dif_texts
// keeps the DIF list as text for EmaOfValues, and entry_price is set at distance 1 or −2.
struct PlainState {
    int i = 0;
    BarValues bar;
    BarValues previous;
    StringList dif_texts;
    double entry_price = 0;
};

// Computes one bar in the order its values depend on each other: averages, runs, the EMAs, DIF,
// DEA and MACD, phase, signal, distance, and last the entry price.
void PlainBar(PlainState& s, const StringList& history, int p, const StringList& fields, std::string_view kind,
              std::string_view price_field, int d) {
    s.i += 1;
    // Only from the second bar on is previous a copy of the last bar; the first bar seeds it
    // below.
    if (s.i > 1) s.previous = s.bar;
    BarValues& bar = s.bar;
    BarValues& prev = s.previous;
    const MovingAverages averages = PlainAverages(history, p);
    bar.ma5 = averages.ma5;
    bar.ma10 = averages.ma10;
    bar.ma30 = averages.ma30;
    bar.mean = RoundDecimals(2, (bar.ma5 + bar.ma10 + bar.ma30) / 3);
    // The first bar has no predecessor. previous takes this bar's averages, so each average run
    // starts from equal values. The EMAs start at the rounded close, the previous close comes from
    // field 7, and the previous volume from field 11, with 0 read as 1.
    if (s.i == 1) {
        prev = BarValues{};
        prev.ma5 = bar.ma5;
        prev.ma10 = bar.ma10;
        prev.ma30 = bar.ma30;
        prev.mean = bar.mean;
        prev.ema12 = prev.ema26 = Rounded(fields, 3);
        prev.close = Rounded(fields, 7);
        prev.volume = Rounded(fields, 11) == 0 ? 1 : Rounded(fields, 11);
    }
    const double close = Rounded(fields, 3);
    bar.rm5 = NextRun(prev.rm5, prev.ma5, bar.ma5);
    bar.rm10 = NextRun(prev.rm10, prev.ma10, bar.ma10);
    bar.rm30 = NextRun(prev.rm30, prev.ma30, bar.ma30);
    bar.ra = NextRun(prev.ra, prev.mean, bar.mean);
    bar.c5 = NextRun(prev.c5, bar.ma5, close);
    bar.c10 = NextRun(prev.c10, bar.ma10, close);
    bar.c30 = NextRun(prev.c30, bar.ma30, close);
    bar.ca = NextRun(prev.ca, bar.mean, close);
    // Spans 11 and 25 give the weights 2/13 and 2/27 of the 12- and 26-bar averages.
    bar.ema12 = PlainEmaOfCloses(history, p, 11, prev.ema12);
    bar.ema26 = PlainEmaOfCloses(history, p, 25, prev.ema26);
    // DIF is rounded to d decimals (3 or 2 in these tests), and the same text is kept. Positions i
    // − 8 to i of that list go to EmaOfValues.
    bar.dif = RoundDecimals(d, bar.ema12 - bar.ema26);
    s.dif_texts.push_back(FormatDecimals(bar.dif, d));
    bar.dea = EmaOfValues(s.dif_texts, s.i - 8, s.i, prev.dea);
    bar.macd = RoundDecimals(3, (bar.dif - bar.dea) * 2);
    bar.rdif = NextRun(prev.rdif, prev.dif, bar.dif);
    bar.rdea = NextRun(prev.rdea, prev.dea, bar.dea);
    // The run of DIF against zero.
    bar.sdif = NextRun(prev.sdif, 0, bar.dif);
    // The run of DIF against DEA.
    bar.x = NextRun(prev.x, bar.dea, bar.dif);
    bar.rmacd = NextRun(prev.rmacd, prev.macd, bar.macd);
    bar.phase = NextTrendPhase(prev.phase, bar.ma5, bar.ma10, bar.ma30);
    bar.phase_run = NextPhaseRun(prev.phase_run, prev.phase, bar.phase);
    bar.open = Rounded(fields, 6);
    bar.close = close;
    bar.turnover = Rounded(fields, 10);
    bar.change_percent = Rounded(fields, 9);
    bar.volume = Rounded(fields, 11);
    bar.high = Rounded(fields, 4);
    bar.low = Rounded(fields, 5);
    SignalInputs in{kind,         prev.signal,  prev.phase, bar.phase,          prev.distance, bar.phase_run, 0,
                    s.entry_price, bar.open,    prev.close, bar.close,          bar.high,      bar.low,       bar.volume,
                    prev.volume,  bar.turnover, bar.change_percent, bar.ma5, bar.ma10,      bar.ma30,      bar.mean,
                    bar.rm5,      bar.rm10,     bar.rm30,   bar.ra,             bar.c5,        bar.c10,       bar.c30,
                    bar.ca,       bar.rdif,     bar.sdif,   bar.rdea,           bar.rmacd,     bar.x};
    bar.signal = NextSignal(in);
    // The distance is counted only from the 30th analysed bar; before that it stays 0.
    bar.distance = s.i >= 30 ? NextSignalDistance(prev.distance, prev.signal, bar.signal) : 0;
    if (bar.distance == 1 || bar.distance == -2) {
        // Any price field other than CLOSE, MA5 or MA10 takes the 30-bar average.
        s.entry_price = price_field == "CLOSE" ? bar.close : price_field == "MA5" ? bar.ma5 : price_field == "MA10" ? bar.ma10 : bar.ma30;
    }
}

// Compares bits, so 0.0 and −0.0 differ and only the very same double passes.
bool Same(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Walks `history` both ways from its oldest record; the first difference, or a failure at
// another bar, is reported.
void ExpectSameWalk(const StringList& history, std::string_view kind, std::string_view price_field, int d,
                    const std::string& name) {
    // The fast path reads the parsed history through BarSeries, while the plain one splits the
    // record texts again for every window.
    const DailyHistory bars = ReadDailyBars(history);
    BarSeries series(bars);
    BarAnalysisState fast;
    PlainState plain;
    StringList fields;
    // p runs from the oldest record to the newest, the time order of the analysis.
    for (int p = static_cast<int>(history.size()) - 1; p >= 0; --p) {
        SplitText(history[static_cast<std::size_t>(p)], ",", fields);
        // Both paths skip a record with fewer than 10 fields.
        if (fields.size() < 10) continue;
        std::optional<std::string> fast_failure;
        std::optional<std::string> plain_failure;
        try {
            AnalyseBar(fast, series, p, BarRules{kind, price_field, d});
        } catch (const Error& e) {
            fast_failure = e.what();
        }
        try {
            PlainBar(plain, history, p, fields, kind, price_field, d);
        } catch (const Error& e) {
            plain_failure = e.what();
        }
        // Either both fail at the same bar or neither does; the walk ends at the first shared
        // failure.
        ASSERT_EQ(fast_failure.has_value(), plain_failure.has_value()) << name << " at " << fields[0];
        if (fast_failure) return;
        const BarValues& a = fast.bar;
        const BarValues& b = plain.bar;
        // Besides the bar, the entry price and the previous close and volume are compared, since
        // they feed the next bar.
        const double doubles_a[] = {a.ma5, a.ma10, a.ma30, a.mean, a.ema12, a.ema26, a.dif, a.dea, a.macd, a.open,
                                    a.high, a.low, a.close, a.volume, a.turnover, a.change_percent, fast.entry_price,
                                    fast.previous.close, fast.previous.volume};
        const double doubles_b[] = {b.ma5, b.ma10, b.ma30, b.mean, b.ema12, b.ema26, b.dif, b.dea, b.macd, b.open,
                                    b.high, b.low, b.close, b.volume, b.turnover, b.change_percent, plain.entry_price,
                                    plain.previous.close, plain.previous.volume};
        for (std::size_t k = 0; k < std::size(doubles_a); ++k) {
            ASSERT_TRUE(Same(doubles_a[k], doubles_b[k]))
                << name << " at " << fields[0] << " value " << k << ": " << ShortestText(doubles_a[k]) << " vs "
                << ShortestText(doubles_b[k]);
        }
        const int ints_a[] = {a.rm5, a.rm10, a.rm30, a.ra, a.c5, a.c10, a.c30, a.ca, a.rdif, a.rdea, a.sdif, a.x,
                              a.rmacd, a.phase_run, a.distance, static_cast<int>(a.phase), static_cast<int>(a.signal)};
        const int ints_b[] = {b.rm5, b.rm10, b.rm30, b.ra, b.c5, b.c10, b.c30, b.ca, b.rdif, b.rdea, b.sdif, b.x,
                              b.rmacd, b.phase_run, b.distance, static_cast<int>(b.phase), static_cast<int>(b.signal)};
        for (std::size_t k = 0; k < std::size(ints_a); ++k) {
            ASSERT_EQ(ints_a[k], ints_b[k]) << name << " at " << fields[0] << " count " << k;
        }
    }
}

// The records the loader makes of a history answer (UTF-8): header dropped, apostrophes
// removed, "None" read as 0, the columns other than the system's 14 left out, days with a
// close of 0 dropped.
StringList LoaderRecords(const std::string& answer, std::size_t total_value_column) {
    StringList lines;
    // Apostrophes go first, then "None" becomes "0"; the answer is then split into lines.
    SetListText(lines, ReplaceAllText(ReplaceAllText(answer, "'", ""), "None", "0"));
    StringList records;
    StringList fields;
    // Starting at 1 drops the header line.
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SplitText(lines[i], ",", fields);
        // Only a 15-field line loses a column. The synthetic test passes 99, which no such line
        // reaches, so nothing is removed there; the real files pass 13.
        if (total_value_column < fields.size() && fields.size() == 15) fields.erase(fields.begin() + static_cast<long>(total_value_column));
        // Lines without exactly 14 fields, or whose close is 0 or unreadable, are dropped.
        if (fields.size() != 14 || ParseNumber(fields[3]).value_or(0) == 0) continue;
        std::string record;
        for (const auto& field : fields) record += (record.empty() ? "" : ",") + field;
        records.push_back(record);
    }
    return records;
}

TEST(AnalyseBar, SameAsThePlainStepsOverASyntheticMarket) {
    const sim::Market market = sim::GenerateSyntheticMarket(120, 99, 300, std::chrono::year{2018} / 5 / 14);
    const auto fields = sim::ParseFieldList("TCLOSE;HIGH;LOW;TOPEN;LCLOSE;CHG;PCHG;TURNOVER;VOTURNOVER;VATURNOVER;MCAP");
    int stock = 0;
    for (const auto& s : market.stocks()) {
        const StringList history = LoaderRecords(sim::HistoryAnswer(&s, {}, {}, fields), 99);
        // Stocks cycle through four variants: daily with CLOSE and 3 decimals, daily with MA5,
        // daily with MA10 and 2 decimals, and weekly with CLOSE.
        const int variant = stock++ % 4;
        const char* kind = variant == 3 ? "akweekly" : "akdaily";
        const char* price = variant == 1 ? "MA5" : variant == 2 ? "MA10" : "CLOSE";
        ExpectSameWalk(history, kind, price, variant == 2 ? 2 : 3, s.code);
    }
}

TEST(AnalyseBar, SameAsThePlainStepsOverRealHistories) {
    const fs::path folder = fs::path(QELVARO_CORPUS_DIR) / "daily_history" / "charlienew_Finance_2017";
    // The test is skipped when the corpus folder is absent.
    if (!fs::exists(folder)) GTEST_SKIP() << "no corpus at " << folder;
    int file = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        // Every twelfth file is checked, starting with the first. Each one is converted from GBK
        // to UTF-8 and then walked with both 3 and 2 DIF decimals.
        if (file++ % 12 != 0) continue;
        const StringList history = LoaderRecords(GbkToUtf8(testing::ReadFile(entry.path())), 13);
        ExpectSameWalk(history, "akdaily", "CLOSE", 3, entry.path().filename().string());
        ExpectSameWalk(history, "akdaily", "CLOSE", 2, entry.path().filename().string());
    }
}

}  // namespace
}  // namespace qelvaro
