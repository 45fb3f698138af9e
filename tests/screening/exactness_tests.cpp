// The analysis's exactness held against a digest committed with it: every analysed bar's whole
// state, every result row, every analysis-table row and back-test line, and the message of every
// failure, over real histories of the shared corpus, a synthetic 3000-stock market and damaged
// histories, each at three start dates. A change that moves one bit of one state changes the
// digest. When the digest must change on purpose, the test prints the new one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "analysis/analysis_table.h"
#include "analysis/stock_analysis.h"
#include "core/clock.h"
#include "core/daily_bar.h"
#include "core/error.h"
#include "core/gbk.h"
#include "core/memtable.h"
#include "core/round.h"
#include "core/text.h"
#include "market/history.h"
#include "screening/result_tables.h"
#include "sim/market_model.h"
#include "test_files.h"

namespace qelvaro {
namespace {

namespace fs = std::filesystem;

// FNV-1a over everything written into it.
class Digest {
public:
    void Add(std::string_view text) {
        for (const char c : text) {
            hash_ ^= static_cast<unsigned char>(c);
            hash_ *= 0x100000001b3ULL;
        }
        hash_ ^= 0xff;  // a separator no text holds
        hash_ *= 0x100000001b3ULL;
    }
    std::string Hex() const {
        char text[17];
        std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash_));
        return text;
    }

private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

std::string Number(double value) { return ShortestText(value); }

std::string BarText(const BarValues& bar) {
    std::string line;
    for (const double value : {bar.ma5, bar.ma10, bar.ma30, bar.mean, bar.ema12, bar.ema26, bar.dif, bar.dea,
                               bar.macd, bar.open, bar.high, bar.low, bar.close, bar.volume, bar.turnover,
                               bar.change_percent}) {
        line += Number(value) + ',';
    }
    for (const int value : {bar.rm5, bar.rm10, bar.rm30, bar.ra, bar.c5, bar.c10, bar.c30, bar.ca, bar.rdif,
                            bar.rdea, bar.sdif, bar.x, bar.rmacd, bar.phase_run, bar.distance}) {
        line += std::to_string(value) + ',';
    }
    line += TrendPhaseText(bar.phase);
    line += TradeSignalText(bar.signal);
    return line;
}

// One analysed bar: its date as the record writes it and the whole state after it.
std::string StateText(std::string_view date, const BarAnalysisState& state) {
    return std::string(date) + '|' + std::to_string(state.i) + '|' + BarText(state.bar) + '|' +
           BarText(state.previous) + '|' + Number(state.entry_price) + '|' + Number(state.last_profit);
}

struct Tally {
    Digest digest;
    int analyses = 0;
    int bars = 0;
    int rows = 0;
    int failures = 0;
};

// The screening analysis and the analysis table of one history at one start date, into the tally.
void AnalyseInto(Tally& tally, const StringList& records, Date start) {
    ++tally.analyses;
    tally.digest.Add("stock " + FormatDate(start));
    const DailyHistory history = ReadDailyBars(records);
    MemDatabase database;
    MemTable result(database, "result", ResultTableFields());
    StockAnalysisOptions options;
    options.start = start;
    options.distance_min = -1'000'000;  // every newest bar gives its row
    options.distance_max = 1'000'000;
    options.observer = [&](int position, const BarAnalysisState& state) {
        ++tally.bars;
        tally.digest.Add(StateText(history.DateText(position), state));
    };
    try {
        if (const auto strategy = AnalyseStock(history, options)) AppendResultRow(result, "600000", "浦发银行", *strategy);
    } catch (const Error& error) {
        ++tally.failures;
        tally.digest.Add(std::string("failed: ") + error.what());
    }
    for (const TableRow& row : result.Rows()) {
        ++tally.rows;
        tally.digest.Add("row " + std::get<std::string>(row.at(2)));
    }

    tally.digest.Add("table");
    MemTable table(database, "table", AnalysisTableFields());
    AnalysisTableOptions table_options;
    table_options.start = start;
    table_options.on_line = [&tally](const std::string& line) { tally.digest.Add(line); };
    try {
        FillAnalysisTable(table, BuildAnalysisTable(history, table_options));
    } catch (const Error& error) {
        tally.digest.Add(std::string("failed: ") + error.what());
    }
    for (const TableRow& row : table.Rows()) {
        std::string line;
        for (const FieldValue& value : row) {
            if (const auto* text = std::get_if<std::string>(&value)) line += *text;
            if (const auto* number = std::get_if<double>(&value)) line += Number(*number);
            line += '\t';
        }
        tally.digest.Add(line);
    }
}

// The records the loader makes of one history answer (GBK), with the clock outside any market day.
StringList LoadedRecords(const std::string& answer) {
    const ServiceHosts hosts = LegacyServiceHosts("http://127.0.0.1:9");
    StringList records;
    bool loaded = true;
    LoadPriceHistory(hosts, [&answer](const std::string&) { return answer; }, "600000", "19900101", "19900102",
                     records, loaded);
    return records;
}

std::string Summary(const Tally& tally) {
    return tally.digest.Hex() + " (" + std::to_string(tally.analyses) + " analyses, " + std::to_string(tally.bars) +
           " bars, " + std::to_string(tally.rows) + " rows, " + std::to_string(tally.failures) + " failures)";
}

class Exactness : public ::testing::Test {
protected:
    Exactness() { SetLocalNowForTesting(LocalDateTime{std::chrono::year{2018} / 5 / 19, 12 * 3600}); }
    ~Exactness() override { SetLocalNowForTesting(std::nullopt); }
};

// A synthetic market of `stocks` stocks with 300 trading days up to 2018-05-14, as the loader
// returns their histories.
std::vector<StringList> SyntheticHistories(int stocks, std::uint64_t seed) {
    const sim::Market market = sim::GenerateSyntheticMarket(stocks, seed, 300, std::chrono::year{2018} / 5 / 14);
    const auto fields = sim::ParseFieldList("TCLOSE;HIGH;LOW;TOPEN;LCLOSE;CHG;PCHG;TURNOVER;VOTURNOVER;VATURNOVER;MCAP");
    std::vector<StringList> histories;
    for (const auto& stock : market.stocks()) histories.push_back(LoadedRecords(Utf8ToGbk(sim::HistoryAnswer(&stock, {}, {}, fields))));
    return histories;
}

const Date kSyntheticStarts[] = {std::chrono::year{2017} / 1 / 1, std::chrono::year{2017} / 11 / 14,
                                 std::chrono::year{2018} / 4 / 16};

TEST_F(Exactness, SyntheticMarket) {
    Tally tally;
    for (const StringList& history : SyntheticHistories(3000, 20180514)) {
        for (const Date start : kSyntheticStarts) AnalyseInto(tally, history, start);
    }
    EXPECT_EQ(Summary(tally), "8c7f1cff3273746f (9000 analyses, 1282431 bars, 8998 rows, 0 failures)");
}

// Histories as a loader may hand them on after an answer it could not read to the end: records
// with a field that is no number or missing, dates in other forms or none, empty records, short
// records, a close of 0.
TEST_F(Exactness, DamagedHistories) {
    std::mt19937_64 random(7);
    const auto chance = [&random](double p) { return std::uniform_real_distribution<double>(0, 1)(random) < p; };
    const char* const junk[] = {"", "abc", "None", "1e999", "-", "1.2.3", " 12.5 ", "+3", "0", "1e-3", "99999999999999999"};
    const char* const dates[] = {"2018-5-3", "20180503", "", "2018-02-30", " 2018-03-01", "2018-13-01", "x"};
    Tally tally;
    int stock = 0;
    for (StringList history : SyntheticHistories(400, 99)) {
        const double rate = 0.00005 * (1 + stock++ % 20);  // some histories barely damaged, some badly
        for (std::string& record : history) {
            StringList fields;
            SplitText(record, ",", fields);
            for (std::size_t i = 3; i < fields.size(); ++i) {
                if (chance(rate)) fields[i] = junk[random() % std::size(junk)];
            }
            if (chance(rate)) fields[0] = dates[random() % std::size(dates)];
            if (chance(rate)) fields.resize(random() % fields.size());
            record.clear();
            for (std::size_t i = 0; i < fields.size(); ++i) record += (i ? "," : "") + fields[i];
            if (chance(rate / 2)) record += ',';
            if (chance(rate / 2)) record.clear();
        }
        for (const Date start : kSyntheticStarts) AnalyseInto(tally, history, start);
    }
    EXPECT_EQ(Summary(tally), "61336fea6cdc5f5c (1200 analyses, 124313 bars, 803 rows, 394 failures)");
}

// Every history file of the shared corpus as the loader reads it, whatever its layout, and the
// 2017 history-service files again as the service answers the product's own request (14 fields).
TEST_F(Exactness, CorpusHistories) {
    const fs::path corpus = QELVARO_CORPUS_DIR;
    if (!fs::exists(corpus / "daily_history")) GTEST_SKIP() << "no corpus at " << corpus;
    std::vector<fs::path> files;
    for (const char* folder : {"daily_history", "chddata_exact"}) {
        for (const auto& entry : fs::recursive_directory_iterator(corpus / folder)) {
            if (entry.is_regular_file() && entry.path().extension() == ".csv") files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    const Date starts[] = {std::chrono::year{2012} / 1 / 1, std::chrono::year{2017} / 3 / 1,
                           std::chrono::year{2017} / 8 / 15};
    Tally tally;
    for (const fs::path& file : files) {
        tally.digest.Add(fs::relative(file, corpus).string());
        const StringList history = LoadedRecords(testing::ReadFile(file));
        for (const Date start : starts) AnalyseInto(tally, history, start);
    }
    const sim::Market market = sim::LoadMarketFolder(corpus / "daily_history" / "charlienew_Finance_2017",
                                                     std::chrono::year{2018} / 1 / 2);
    const auto fields = sim::ParseFieldList("TCLOSE;HIGH;LOW;TOPEN;LCLOSE;CHG;PCHG;TURNOVER;VOTURNOVER;VATURNOVER;MCAP");
    for (const auto& stock : market.stocks()) {
        tally.digest.Add(stock.code);
        const StringList history = LoadedRecords(Utf8ToGbk(sim::HistoryAnswer(&stock, {}, {}, fields)));
        for (const Date start : starts) AnalyseInto(tally, history, start);
    }
    EXPECT_EQ(Summary(tally), "308b2a8a9432a31c (9591 analyses, 695811 bars, 4151 rows, 721 failures)");
}

}  // namespace
}  // namespace qelvaro
