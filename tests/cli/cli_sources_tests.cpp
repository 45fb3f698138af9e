// qelvaro-cli over the live sources at the simulator's real paths: the sources check, a
// watchlist, and the --source override.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fstream>
#include <string>

#include "cli_fixture.h"
#include "core/text.h"
#include "market/store/bar_store.h"
#include "sim/market_model.h"
#include "sim/simulator.h"

namespace qelvaro {
namespace {

class CliSources : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    // A market of `stocks` with `faults`, and settings that point every live host at it with no
    // wait between requests, then `more` in [SOURCES].
    void Serve(int stocks, sim::FaultOptions faults = {}, const std::string& more = "") {
        simulator_ = std::make_unique<sim::MarketSimulator>(
            sim::GenerateSyntheticMarket(stocks, 21, 160, std::chrono::year{2018} / 5 / 12), faults);
        simulator_->Start();
        WriteSettings(more);
    }
    void WriteSettings(const std::string& more) {
        const std::string url = simulator_->BaseUrl();
        std::ofstream config(dir_ / "ConSetIni.DLL");
        config << "[SOURCES]\n" << more;
        for (const char* host :
             {"TENCENT_QT", "TENCENT_KLINE", "EASTMONEY_LIST", "EASTMONEY_KLINE", "SINA_HQ", "SINA_KLINE", "SINA_LIST"}) {
            config << host << "=" << url << "\n" << host << "_CONNECTIONS=4\n" << host << "_RATE=0\n";
        }
        config << "[RXGOPT]\nQSRQ=2018-02-01\n";
    }
    static StringList Lines(const std::string& text) {
        StringList lines;
        SetListText(lines, text);
        return lines;
    }
    // The line of `kind` and `source` in the sources check's table.
    static std::string LineOf(const std::string& out, const std::string& kind, const std::string& source) {
        for (const std::string& line : Lines(out)) {
            if (line.starts_with(kind + "\t" + source + "\t")) return line;
        }
        return {};
    }

    std::unique_ptr<sim::MarketSimulator> simulator_;
};

TEST_F(CliSources, TheCheckShowsEachSourceSideBySideAndWhichAreRefused) {
    sim::FaultOptions faults;
    faults.bans["tencent_kline"] = {0, 600'000, sim::BanMode::kForbidden, 0};
    faults.sina_requires_referer = true;  // the check sends it
    Serve(20, faults);
    const std::string code = simulator_->market().stocks().front().code;
    const Outcome outcome = Run("sources --code " + code + " " + Config(), "2018-05-12T16:00:00");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.out << outcome.err;
    EXPECT_NE(LineOf(outcome.out, "日线", "tencent").find("\t被拒绝"), std::string::npos) << outcome.out;
    // The same stock and day from every source that answers, with the same close.
    StringList cells;
    std::string date, close;
    for (const auto& [kind, source] : {std::pair{"行情列表", "tencent"}, {"行情列表", "eastmoney"}, {"日线", "eastmoney"},
                                       {"日线", "sina"}, {"当日行情", "tencent"}, {"当日行情", "sina"}}) {
        SplitText(LineOf(outcome.out, kind, source), "\t", cells);
        ASSERT_GE(cells.size(), 7u) << kind << " " << source << "\n" << outcome.out;
        EXPECT_EQ(cells[2], "正常");
        EXPECT_EQ(cells[4].substr(0, 6), code);
        if (close.empty()) date = cells[5], close = cells[6];
        EXPECT_EQ(cells[5], date) << kind << " " << source;
        EXPECT_EQ(cells[6], close) << kind << " " << source;
    }

    // No history source left: the check says so and fails.
    faults.bans["eastmoney_kline"] = faults.bans["sina_kline"] = faults.bans["tencent_kline"];
    Serve(20, faults, "HISTORY=tencent,eastmoney,sina\n");
    const Outcome none = Run("sources " + Config(), "2018-05-12T16:00:00");
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("错误：日线没有可用的数据源"), std::string::npos) << none.err;
}

TEST_F(CliSources, AWatchlistLimitsTheScreenAndSourceOverridesTakeTheirTurn) {
    Serve(40);
    const auto& stocks = simulator_->market().stocks();
    const std::string watch = (dir_ / "watch.txt").string();
    std::ofstream(watch) << "# 自选\n" << stocks[3].code << "\n" << (stocks[7].code.starts_with('6') ? "sh" : "sz")
                         << stocks[7].code << "\n";
    WriteSettings("CODES=" + watch + "\n");
    const Outcome universe = Run("universe " + Config(), "2018-05-12T16:00:00");
    ASSERT_EQ(universe.exit_code, 0) << universe.err;
    const StringList rows = Lines(universe.out);
    ASSERT_EQ(rows.size(), 3u) << universe.out;
    EXPECT_EQ(rows[1].substr(0, 6) + rows[2].substr(0, 6), stocks[3].code + stocks[7].code);
    EXPECT_EQ(simulator_->RequestsReceived("eastmoney_list"), 0u) << "no code list for a watchlist";

    // One run's order from the command line; a name no kind knows is refused.
    const Outcome history = Run("history " + stocks[3].code + " --source HISTORY=sina " + Config(), "2018-05-12T16:00:00");
    ASSERT_EQ(history.exit_code, 0) << history.err;
    EXPECT_GT(Lines(history.out).size(), 20u);
    EXPECT_EQ(simulator_->RequestsReceived("tencent_kline"), 0u);
    EXPECT_GT(simulator_->RequestsReceived("sina_kline"), 0u);
    EXPECT_EQ(Run("history " + stocks[3].code + " --source HISTORY=yahoo " + Config()).exit_code, 2);
}

// The number after `label` in the store verb's output ("股票：12 只").
long StoreFigure(const std::string& out, const std::string& label) {
    const auto at = out.find(label);
    return at == std::string::npos ? -1 : std::stol(out.substr(at + label.size()));
}

TEST_F(CliSources, SyncFillsTheStoreOnceAndItsSummaryTellsWhatIsHeld) {
    Serve(12);
    const std::string now = "2018-05-11T16:00:00";  // a Friday after the close
    const fs::path store = dir_ / "data" / "qelvaro" / "bars.sqlite";

    // Without the store nothing is written at all.
    const std::string code = simulator_->market().stocks()[2].code;
    EXPECT_EQ(Run("history " + code + " --no-store " + Config(), now).exit_code, 0);
    EXPECT_FALSE(fs::exists(store));

    const Outcome sync = Run("sync --since 2018-01-02 " + Config(), now);
    EXPECT_EQ(sync.exit_code, 0) << sync.err;
    EXPECT_NE(sync.err.find("同步 12/12 只"), std::string::npos) << sync.err;
    const Outcome summary = Run("store " + Config(), now);
    EXPECT_EQ(summary.exit_code, 0) << summary.err;
    EXPECT_NE(summary.out.find("路径：" + store.string()), std::string::npos) << summary.out;
    EXPECT_EQ(StoreFigure(summary.out, "股票："), 12);
    EXPECT_GT(StoreFigure(summary.out, "K线："), 12 * 80) << "about four months of days each";
    EXPECT_NE(summary.out.find("日期：2018-01-02 至 2018-05-11"), std::string::npos) << summary.out;
    EXPECT_NE(summary.out.find("完整性检查：通过"), std::string::npos);

    // Again the same day: every stock is up to date, no history is asked for; the analysis of a
    // stock reads its bars from the store and asks nothing either.
    const auto asked = simulator_->RequestsReceived("tencent_kline");
    EXPECT_EQ(Run("sync " + Config(), now).exit_code, 0);
    EXPECT_EQ(Run("history " + code + " --start 20180201 " + Config(), now).out,
              Run("history " + code + " --start 20180201 --no-store " + Config(), now).out);
    EXPECT_EQ(simulator_->RequestsReceived("tencent_kline"), asked + 1) << "only the load without the store";

    // A damaged store is told, kept, and the history loads without it.
    testing::WriteFile(store, std::string(8192, 'x'));
    fs::remove(store.string() + "-wal");
    fs::remove(store.string() + "-shm");
    const Outcome damaged = Run("store " + Config(), now);
    EXPECT_EQ(damaged.exit_code, 1);
    EXPECT_NE(damaged.err.find("已损坏"), std::string::npos) << damaged.err;
    const Outcome history = Run("history " + code + " " + Config(), now);
    EXPECT_EQ(history.exit_code, 0);
    EXPECT_NE(history.err.find(store.string()), std::string::npos) << history.err;
    EXPECT_FALSE(history.out.empty());
    EXPECT_EQ(ReadFile(store), std::string(8192, 'x'));
}

TEST_F(CliSources, AnInterruptedSyncResumesWithoutRepeatingFinishedStocks) {
    constexpr int kStocks = 60;
    sim::FaultOptions faults;
    faults.latency_ms = 60;
    Serve(kStocks, faults);
    const std::string now = "2018-05-11T16:00:00";

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        freopen((dir_ / "err").c_str(), "w", stderr);
        freopen((dir_ / "out").c_str(), "w", stdout);
        setenv("QELVARO_NOW", now.c_str(), 1);
        execl(QELVARO_CLI, QELVARO_CLI, "sync", "--config", (dir_ / "ConSetIni.DLL").c_str(), nullptr);
        _exit(127);
    }
    // Interrupted once some stocks are done.
    for (int i = 0; i < 600 && ReadFile(dir_ / "err").find("同步 ") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130) << ReadFile(dir_ / "err");
    EXPECT_NE(ReadFile(dir_ / "err").find("已中断"), std::string::npos);

    const long finished = StoreFigure(Run("store " + Config(), now).out, "股票：");
    ASSERT_GT(finished, 0);
    ASSERT_LT(finished, kStocks) << "the interruption came too late to show anything";
    const auto asked = simulator_->RequestsReceived("tencent_kline");
    const Outcome resumed = Run("sync " + Config(), now);
    EXPECT_EQ(resumed.exit_code, 0) << resumed.err;
    EXPECT_EQ(simulator_->RequestsReceived("tencent_kline") - asked, static_cast<std::uint64_t>(kStocks - finished))
        << "only the stocks not finished are asked for";
    EXPECT_EQ(StoreFigure(Run("store " + Config(), now).out, "股票："), kStocks);
}

// Everything of a past day's screen that the store holds after the day, changed beyond recognition.
void ChangeBarsAfter(const fs::path& file, Date day) {
    store::BarStore bars(file);
    for (const store::StoredCode& entry : bars.Codes()) {
        for (const char* source : {"tencent", "eastmoney", "sina"}) {
            std::optional<store::StoredSeries> held = bars.Read(entry.code, source);
            if (!held) continue;
            for (sources::DailyRow& row : held->rows) {
                if (row.date <= day) continue;
                row.open *= 3, row.close *= 3, row.high *= 3, row.low *= 3;
                row.volume *= 7;
                row.previous_close.reset(), row.change.reset(), row.change_percent.reset();
            }
            bars.Write(entry.code, source, *held, true);
        }
    }
}

// A screen's rows in code order (the workers finish in any order).
std::string SortedRows(const std::string& out) {
    StringList lines;
    SetListText(lines, out);
    std::vector<std::string> rows(lines.begin(), lines.end());
    std::sort(rows.begin(), rows.end());
    std::string sorted;
    for (const std::string& row : rows) sorted += row + "\n";
    return sorted;
}

// The table's lines without the closing "执行耗时…秒".
std::string WithoutTiming(const std::string& out) { return out.substr(0, out.rfind("执行耗时")); }

TEST_F(CliSources, APastDayIsScreenedFromTheStoreAloneWithNothingAfterIt) {
    Serve(40);
    const std::string now = "2018-05-11T16:00:00";
    const fs::path store = dir_ / "data" / "qelvaro" / "bars.sqlite";
    const std::string wide =
        " --JGA 0 --JGB 100000 --ZFA -100 --ZFB 100 --MDA 0 --MDB 1000 --SZA 0 --SZB 100000000 --LB 0 --HS 0 ";
    const std::string day = " --date 2018-04-20 ";

    // No store yet: refused, naming where it should be, and none is made.
    const Outcome no_store = Run("screen" + day + Config(), now);
    EXPECT_EQ(no_store.exit_code, 1);
    EXPECT_NE(no_store.err.find("错误：K线库 " + store.string()), std::string::npos) << no_store.err;
    EXPECT_FALSE(fs::exists(store));

    // From before the analysis window's first day (2017-12-01), so that no later load widens it.
    ASSERT_EQ(Run("sync --since 2017-11-01 " + Config(), now).exit_code, 0);
    const std::string code = simulator_->market().stocks()[5].code;
    const auto asked = simulator_->RequestsReceived();
    const Outcome screened = Run("screen" + wide + day + Config(), now);
    ASSERT_EQ(screened.exit_code, 0) << screened.err;
    ASSERT_FALSE(screened.out.empty()) << "the wide filter lets stocks through: " << screened.err;
    const Outcome table = Run("table " + code + day + Config(), now);
    ASSERT_EQ(table.exit_code, 0) << table.err;
    EXPECT_TRUE(table.out.find("20180420\n") != std::string::npos) << "the window ends on the day";
    EXPECT_EQ(table.out.find("2018-04-23"), std::string::npos) << "no bar after the day";
    const Outcome analysed = Run("analyse " + code + " --min 0 --max 1000" + day + Config(), now);
    ASSERT_EQ(analysed.exit_code, 0) << analysed.err;
    EXPECT_EQ(simulator_->RequestsReceived(), asked) << "nothing requested";
    EXPECT_NE(SortedRows(screened.out), SortedRows(Run("screen" + wide + Config(), now).out))
        << "today's screen differs from the day's";

    // The bars after the day changed: the same outcome.
    ChangeBarsAfter(store, std::chrono::year{2018} / std::chrono::April / 20);
    EXPECT_EQ(SortedRows(Run("screen" + wide + day + Config(), now).out), SortedRows(screened.out));
    EXPECT_EQ(WithoutTiming(Run("table " + code + day + Config(), now).out), WithoutTiming(table.out));
    EXPECT_EQ(Run("analyse " + code + " --min 0 --max 1000" + day + Config(), now).out, analysed.out);

    // A day the store has no bars of, and days that are no argument at all.
    const Outcome sunday = Run("screen --date 2018-04-22 " + Config(), now);
    EXPECT_EQ(sunday.exit_code, 1);
    EXPECT_NE(sunday.err.find("错误：K线库 " + store.string() + " 没有 2018-04-22 的K线"), std::string::npos) << sunday.err;
    const Outcome off = Run("screen --date 2018-04-20 --no-store " + Config(), now);
    EXPECT_EQ(off.exit_code, 1);
    EXPECT_NE(off.err.find("错误：K线库 " + store.string() + " 未启用"), std::string::npos) << off.err;
    for (const std::string& args : {std::string("screen --date 2018-05-12"), std::string("screen --date 2018-02-30"), "table " + code + " --date 明天",
                                    "analyse " + code + " --date 2018-06-01"}) {
        const Outcome refused = Run(args + " " + Config(), now);
        EXPECT_EQ(refused.exit_code, 2) << args;
        EXPECT_NE(refused.err.find("参数错误：--date"), std::string::npos) << args << "\n" << refused.err;
    }
}

// Tencent's K line answers at most 640 days of a range, the newest: a longer sync asks window by
// window and keeps the whole range.
TEST_F(CliSources, ASyncFromTencentKeepsTheWholeRangeBeyondItsAnswerLimit) {
    simulator_ = std::make_unique<sim::MarketSimulator>(
        sim::GenerateSyntheticMarket(3, 21, 900, std::chrono::year{2018} / 5 / 12));
    simulator_->Start();
    WriteSettings("");
    const std::string now = "2018-05-11T16:00:00";
    for (int run = 0; run < 2; ++run) {
        const Outcome sync = Run("sync --since 2015-06-01 --source HISTORY=tencent " + Config(), now);
        EXPECT_EQ(sync.exit_code, 0) << sync.err;
    }
    const Outcome summary = Run("store " + Config(), now);
    EXPECT_NE(summary.out.find("日期：2015-06-01 至 2018-05-11"), std::string::npos) << summary.out;
    EXPECT_GT(StoreFigure(summary.out, "K线："), 3 * 700);
}

}  // namespace
}  // namespace qelvaro
