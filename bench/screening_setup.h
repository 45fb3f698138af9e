#pragma once
// What the screening benchmarks share: the simulated market's arguments, a filter every stock
// passes, and a Saturday clock with a settings file of the benchmark's own.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "screening/screening_run.h"
#include "test_files.h"

namespace qelvaro::bench {

// qelvaro-market's arguments for a synthetic market of `stocks` stocks, 250 days up to 2018-05-12,
// each answer after `latency_ms`.
inline std::vector<std::string> MarketArguments(int stocks, int latency_ms = 0) {
    std::vector<std::string> arguments{"--stocks", std::to_string(stocks), "--seed", "7", "--days", "250", "--today", "2018-05-12"};
    if (latency_ms > 0) arguments.insert(arguments.end(), {"--latency-ms", std::to_string(latency_ms)});
    return arguments;
}

// A filter that lets every listed stock through and writes a row for every analysed one.
inline FilterTexts WideFilter() {
    FilterTexts wide;
    wide.JGA = wide.ZFA = wide.SZA = wide.LB = wide.HS = "-1000000";
    wide.JGB = wide.ZFB = wide.SZB = "1000000";
    wide.MDA = "-100000";
    wide.MDB = "100000";
    return wide;
}

// The analysis start of the benchmarks' runs.
inline constexpr Date kAnalysisStart = std::chrono::year{2018} / 1 / 2;

// A run's settings over the services at `url`.
inline ScreeningRun::Settings RunSettings(const std::string& url) { return {LegacyServiceHosts(url), kAnalysisStart}; }

// The clock on a Saturday (one history request per stock, no real-time quote) and a settings
// file of the benchmark's own; undone at the end.
class BenchSetting {
public:
    BenchSetting() { SetLocalNowForTesting(LocalDateTime{std::chrono::year{2018} / 5 / 12, 10 * 3600}); }
    ~BenchSetting() { SetLocalNowForTesting(std::nullopt); }
    BenchSetting(const BenchSetting&) = delete;
    BenchSetting& operator=(const BenchSetting&) = delete;
    std::filesystem::path settings() const { return settings_.file(); }

private:
    testing::ScratchSettings settings_;
};

}  // namespace qelvaro::bench
