// The local bar store's figures, against a separate qelvaro-market process at the sources' real
// paths.
//
// BM_StoreCold / BM_StoreWarm: two screening runs of the same day with the store enabled and a
// filter every stock passes, so that every listed stock's history is loaded. The cold run starts
// from an empty data folder and fills the store; the warm run should ask no history at all (the
// simulator's own counts, GET /_sim/requests) and take a small part of the cold run's wall time.
// Tencent's K line rate is raised for this benchmark (kKlineRate), or the cold run alone would
// take minutes; warm_over_cold_at_default_rate puts the default rate's politeness floor back in.
//
// BM_Sync/N: `qelvaro-cli sync` of N synthetic stocks with ten years of days into an empty store,
// as a child process (its wall time and peak RSS), the histories from Eastmoney (one request
// gives the whole range; Tencent's K line answers at most 640 days) and every host without a
// rate limit, so that the figure is the sync's own work. The file's size and bytes per bar come
// from the store itself; the simulator's peak RSS is that of a market holding the ten years.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench/market_process.h"
#include "bench/screening_setup.h"
#include "bench/sim_counts.h"
#include "market/store/bar_store.h"
#include "screening/screening_run.h"

namespace {

using namespace qelvaro;
using sources::Host;

constexpr int kScreenStocks = 1000;
constexpr int kLatencyMs = 20;
constexpr double kKlineRate = 50;  // Tencent's K line, requests a second (the default is 5)

using bench::Counts;
using bench::ReadCounts;

double HistoryRequests(const Counts& after, const Counts& before) {
    double sum = 0;
    for (const char* family : {"tencent_kline", "eastmoney_kline", "sina_kline", "legacy"}) {
        const double a = after.contains(family) ? after.at(family) : 0;
        const double b = before.contains(family) ? before.at(family) : 0;
        sum += a - b;
    }
    return sum;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The market, the Saturday clock and settings, and the data folder the two runs share.
struct ScreenStage {
    ScreenStage() : market(bench::MarketArguments(kScreenStocks, kLatencyMs)) {
        setenv("XDG_DATA_HOME", data.path().c_str(), 1);
    }
    bench::BenchSetting setting;
    qelvaro::testing::ScratchFolder data;
    bench::MarketProcess market;
    double cold_seconds = 0;
    double cold_kline_requests = 0;

    static ScreenStage& Get() {
        static ScreenStage stage;
        return stage;
    }
};

// One screening run; its wall time, and the history requests it made.
void ScreenOnce(benchmark::State& state, ScreenStage& stage, double& seconds, double& history_requests) {
    const std::string& url = stage.market.url();
    ScreeningRun::Settings settings{{url, url, url}, bench::kAnalysisStart};
    settings.hosts.sources.PointEveryHostAt(url);
    settings.hosts.sources.politeness[static_cast<std::size_t>(Host::kTencentKline)].per_second = kKlineRate;
    settings.hosts.store.enabled = true;
    settings.hosts.store.path = stage.data.path() / "bars.sqlite";
    std::string last_error;
    ScreeningRun::Hooks hooks;
    hooks.report_error = [&](const std::string& message) { last_error = message; };
    const FilterTexts filter = bench::WideFilter();
    for (auto _ : state) {
        ScreeningRun run(hooks, settings);
        const Counts before = ReadCounts(url);
        const auto started = std::chrono::steady_clock::now();
        run.Run(filter);
        seconds = Seconds(started);
        const Counts after = ReadCounts(url);
        history_requests = HistoryRequests(after, before);
        const double kline = (after.contains("tencent_kline") ? after.at("tencent_kline") : 0) -
                             (before.contains("tencent_kline") ? before.at("tencent_kline") : 0);
        if (stage.cold_seconds == 0) stage.cold_kline_requests = kline;
        state.counters["rows"] = static_cast<double>(run.Tables().grid.RecordCount());
        state.counters["failed_loads"] = static_cast<double>(run.FailedLoads().size());
        if (run.Tables().grid.RecordCount() == 0) state.SkipWithError(("no rows: " + last_error).c_str());
    }
    state.counters["wall_s"] = seconds;
    state.counters["history_requests"] = history_requests;
}

void BM_StoreCold(benchmark::State& state) {
    ScreenStage& stage = ScreenStage::Get();
    double seconds = 0, requests = 0;
    ScreenOnce(state, stage, seconds, requests);
    stage.cold_seconds = seconds;
    const store::StoreSummary summary = store::BarStore(stage.data.path() / "bars.sqlite").Summary();
    state.counters["stored_bars"] = static_cast<double>(summary.bars);
    state.counters["file_MB"] = static_cast<double>(summary.file_bytes) / 1e6;
}
BENCHMARK(BM_StoreCold)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_StoreWarm(benchmark::State& state) {
    ScreenStage& stage = ScreenStage::Get();
    if (stage.cold_seconds == 0) {
        state.SkipWithError("the warm run needs the cold run's store: run both");
        return;
    }
    double seconds = 0, requests = 0;
    ScreenOnce(state, stage, seconds, requests);
    state.counters["warm_over_cold"] = seconds / stage.cold_seconds;
    // The cold run at the default rate: its K line requests' floor at 5 a second instead.
    const double default_rate = sources::SourceSettings{}.PolitenessOf(Host::kTencentKline).per_second;
    const double cold_at_default =
        stage.cold_seconds + stage.cold_kline_requests / default_rate - stage.cold_kline_requests / kKlineRate;
    state.counters["warm_over_cold_at_default_rate"] = seconds / cold_at_default;
}
BENCHMARK(BM_StoreWarm)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// ---- sync ------------------------------------------------------------------------------------

// Runs `arguments` as a child process with `environment` added; its exit code and peak RSS.
struct ChildOutcome {
    int exit_code = -1;
    double peak_rss_MB = 0;
};
ChildOutcome RunChild(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                      const std::filesystem::path& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        for (const std::string& setting : environment) putenv(const_cast<char*>(setting.c_str()));
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out >= 0) {
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(argv.front(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

void BM_Sync(benchmark::State& state) {
    const int stocks = static_cast<int>(state.range(0));
    const auto market_started = std::chrono::steady_clock::now();
    bench::MarketProcess market(
        {"--stocks", std::to_string(stocks), "--seed", "7", "--days", "2500", "--today", "2018-05-12"});
    const double market_start_s = Seconds(market_started);
    const qelvaro::testing::ScratchFolder folder;
    const std::filesystem::path store = folder.path() / "bars.sqlite";
    const std::filesystem::path config = folder.path() / "ConSetIni.DLL";
    {
        std::ofstream settings(config);
        settings << "[SOURCES]\n";
        for (const char* host :
             {"TENCENT_QT", "TENCENT_KLINE", "EASTMONEY_LIST", "EASTMONEY_KLINE", "SINA_HQ", "SINA_KLINE", "SINA_LIST"}) {
            settings << host << "=" << market.url() << "\n"
                     << host << "_CONNECTIONS=4\n"
                     << host << "_RATE=0\n"
                     << host << "_PAUSE_EVERY=0\n";
        }
        settings << "[STORE]\nPATH=" << store.string() << "\n";
    }
    const std::vector<std::string> environment = {"QELVARO_NOW=2018-05-12T16:00:00",
                                                  "XDG_DATA_HOME=" + (folder.path() / "data").string()};
    ChildOutcome outcome;
    double seconds = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        outcome = RunChild({QELVARO_CLI, "sync", "--config", config.string(), "--source", "HISTORY=eastmoney"},
                           environment, folder.path() / "sync.log");
        seconds = Seconds(started);
    }
    if (outcome.exit_code != 0) {
        std::ifstream log(folder.path() / "sync.log");
        std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
        state.SkipWithError(("sync failed: " + text.substr(text.size() > 400 ? text.size() - 400 : 0)).c_str());
        return;
    }
    const store::StoreSummary summary = store::BarStore(store).Summary();
    state.counters["market_start_s"] = market_start_s;
    state.counters["market_peak_rss_MB"] = bench::PeakRssMB(market.pid());
    state.counters["sync_s"] = seconds;
    state.counters["sync_peak_rss_MB"] = outcome.peak_rss_MB;
    state.counters["stocks"] = static_cast<double>(summary.codes);
    state.counters["bars"] = static_cast<double>(summary.bars);
    state.counters["file_MB"] = static_cast<double>(summary.file_bytes) / 1e6;
    state.counters["bytes_per_bar"] = static_cast<double>(summary.file_bytes) / static_cast<double>(summary.bars);
    state.counters["bars_per_s"] = static_cast<double>(summary.bars) / seconds;
    state.counters["s_for_5500"] = seconds * 5500.0 / stocks;
}
// A fifth of the market, and the whole market (run it with --benchmark_filter=BM_Sync/5500).
BENCHMARK(BM_Sync)->Arg(1100)->Arg(5500)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
