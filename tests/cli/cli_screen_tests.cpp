// qelvaro-cli universe, screen and table, run as separate processes.
#include <chrono>
#include <csignal>
#include <set>
#include <thread>
#include <unistd.h>

#include "cli_fixture.h"
#include "core/text.h"
#include "sim/market_model.h"
#include "sim/simulator.h"

namespace qelvaro {
namespace {

class CliScreen : public CliTest {
protected:
    // Each call replaces simulator_ with a synthetic market of `stocks` and rewrites the settings
    // to point at it. latency_ms is the only fault set.
    void Serve(int stocks, int latency_ms = 0) {
        sim::FaultOptions faults;
        faults.latency_ms = latency_ms;
        simulator_ = std::make_unique<sim::MarketSimulator>(
            sim::GenerateSyntheticMarket(stocks, 21, 160, std::chrono::year{2018} / 5 / 12), faults);
        simulator_->Start();
        WriteConfig(simulator_->BaseUrl());
        // QSRQ=2018-02-01 is later expected as the table's first bar date, and must still be in
        // the settings after a screen saves its overrides.
        std::ofstream(dir_ / "ConSetIni.DLL", std::ios::app) << "[RXGOPT]\nQSRQ=2018-02-01\n";
    }
    static StringList Lines(const std::string& text) {
        StringList lines;
        SetListText(lines, text);
        return lines;
    }
    // Bounds wide enough for every generated stock to pass each filter. The leading space lets the
    // string be appended right after a verb.
    static constexpr const char* kWide =
        " --JGA -1e6 --JGB 1e6 --ZFA -1000 --ZFB 1000 --MDA -99999 --MDB 99999 --SZA -1e9 --SZB 1e9 --LB -1e6 --HS -1e6";

    // Held by pointer so that a test or the fault fixture can reset and rebuild the simulator
    // while the fixture lives.
    std::unique_ptr<sim::MarketSimulator> simulator_;
};

// qelvaro-cli screen with filters every stock passes, as a child process on the settings file
// of `dir`, its output in dir/out and dir/err.
pid_t StartWideScreen(const std::filesystem::path& dir) {
    const std::string out = (dir / "out").string();
    const pid_t child = fork();
    // In the child, the clock is set through QELVARO_NOW and stdout and stderr go to files before
    // exec. Exit 99 means a redirect failed; exit 98 means execl returned.
    if (child == 0) {
        setenv("QELVARO_NOW", "2018-05-12T10:00:00", 1);
        if (!freopen(out.c_str(), "w", stdout) || !freopen((dir / "err").c_str(), "w", stderr)) _exit(99);
        const std::string config = (dir / "ConSetIni.DLL").string();
        // The same bounds as kWide, given as separate argv items because execl runs no shell.
        execl(QELVARO_CLI, "qelvaro-cli", "screen", "--MDA", "-99999", "--MDB", "99999", "--JGA", "-1e6", "--JGB", "1e6",
              "--ZFA", "-1000", "--ZFB", "1000", "--SZA", "-1e9", "--SZB", "1e9", "--LB", "-1e6", "--HS", "-1e6",
              "--config", config.c_str(), static_cast<char*>(nullptr));
        _exit(98);
    }
    // In the parent the pid comes back at once. The caller must reap the child, as InterruptAfter
    // does with waitpid.
    return child;
}

// Sends SIGINT to `child` once `simulator` has received `requests` requests (the run is under
// way, however slowly the program started) and `then` has passed; its wait status and how long
// it took to end after the signal.
struct Interrupted {
    // The raw waitpid status, to be read with WIFEXITED and related macros.
    int status = 0;
    // Measured from the kill to the end of waitpid, not from the start of the child.
    std::chrono::steady_clock::duration took{};
};
Interrupted InterruptAfter(pid_t child, const sim::MarketSimulator& simulator, std::uint64_t requests,
                           std::chrono::milliseconds then) {
    // A two-minute cap, so a program that never reaches `requests` is still signalled and the test
    // cannot hang.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Polls every 10 ms. Counting the requests the simulator received ties the signal to real
    // progress rather than to a fixed wait.
    while (simulator.RequestsReceived() < requests && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // `then` lets the run settle into a state, such as workers stuck on hung requests, before the
    // signal arrives.
    std::this_thread::sleep_for(then);
    const auto interrupted = std::chrono::steady_clock::now();
    kill(child, SIGINT);
    Interrupted result;
    // Blocks until the child ends, so `took` includes all of its shutdown.
    waitpid(child, &result.status, 0);
    result.took = std::chrono::steady_clock::now() - interrupted;
    return result;
}

TEST_F(CliScreen, UniversePrintsTheTableWithItsHeader) {
    Serve(30);
    const Outcome outcome = Run("universe " + Config(), "2018-05-12T10:00:00");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const StringList lines = Lines(outcome.out);
    ASSERT_GT(lines.size(), 20u);
    EXPECT_EQ(lines[0], "代码\t名称\t流通值\t最新价\t涨跌幅\t换手\t量比");
    StringList cells;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        SplitText(lines[i] + "\t", "\t", cells);
        EXPECT_EQ(cells.size(), 7u) << lines[i];
    }
    // stderr must carry the record-count message.
    EXPECT_NE(outcome.err.find("获取记录数="), std::string::npos) << outcome.err;
}

TEST_F(CliScreen, ScreenPrintsTheRowsSavesTheOverridesAndExports) {
    Serve(30);
    Outcome outcome = Run(std::string("screen") + kWide + " --export '" + (dir_ / "result.xls").string() + "' " + Config(),
                          "2018-05-12T10:00:00");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const StringList rows = Lines(outcome.out);
    ASSERT_GT(rows.size(), 10u);
    StringList cells;
    for (const auto& row : rows) {
        SplitText(row, "\t", cells);
        // Every row has three tab-separated cells: a six-character code first and a non-empty
        // third cell.
        ASSERT_EQ(cells.size(), 3u) << row;
        EXPECT_EQ(cells[0].size(), 6u);
        EXPECT_FALSE(cells[2].empty());
    }
    EXPECT_TRUE(fs::exists(dir_ / "result.xls"));
    const std::string settings = ReadFile(dir_ / "ConSetIni.DLL");
    // The command-line filter values are written back to the settings file, and the QSRQ that
    // Serve appended is kept.
    EXPECT_NE(settings.find("MDB=99999"), std::string::npos) << "overrides are saved as the window saves them";
    EXPECT_NE(settings.find("QSRQ=2018-02-01"), std::string::npos);

    outcome = Run("screen --board 深证A股" + std::string(kWide) + " " + Config(), "2018-05-12T10:00:00");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    // With the board given, the first character of every printed code must be '0'.
    for (const auto& row : Lines(outcome.out)) EXPECT_EQ(row[0], '0') << row;
}

// The run's last line on stderr without its seconds.
std::string EndLineWithoutTime(const std::string& err) {
    StringList lines;
    SetListText(lines, err);
    if (lines.empty()) return {};
    const std::string& last = lines.back();
    const std::size_t time = last.find("，用时");
    if (time == std::string::npos || !last.ends_with("秒")) return "no run end line: " + last;
    return last.substr(0, time);
}

TEST_F(CliScreen, TheDemoWithTheShippedFiltersFindsStocksNearABuySignalAndSaysHowTheRunEnded) {
    // Uses the shipped settings file so the demo runs with the shipped filters.
    fs::copy_file(QELVARO_SHIPPED_SETTINGS, dir_ / "ConSetIni.DLL");
    for (const char* now : {"2018-05-14T10:00:00", "2018-05-12T10:00:00"}) {  // a Monday, a Saturday
        const Outcome outcome = Run("screen --demo " + Config(), now);
        ASSERT_EQ(outcome.exit_code, 0) << now << ": " << outcome.err;
        const StringList rows = Lines(outcome.out);
        EXPECT_GE(rows.size(), 5u) << now << ": " << outcome.err;
        std::set<std::string> texts;
        StringList cells;
        for (const auto& row : rows) {
            SplitText(row, "\t", cells);
            ASSERT_EQ(cells.size(), 3u) << row;
            texts.insert(cells[2]);
        }
        // At least three distinct third-cell texts, so the rows do not all carry the same signal
        // text.
        EXPECT_GE(texts.size(), 3u) << now << ": " << outcome.out;
        const auto first = outcome.err.find("(1,");
        ASSERT_NE(first, std::string::npos) << outcome.err;
        // The count is the text between the first "(1," and the next comma. For example, "(1,37,"
        // gives "37".
        const std::string passed = outcome.err.substr(first + 3, outcome.err.find(',', first + 3) - first - 3);
        // The end line must give that count as analysed and the number of printed rows as
        // selected.
        EXPECT_EQ(EndLineWithoutTime(outcome.err), "选股完成：分析" + passed + "只，选出" + std::to_string(rows.size()) + "只")
            << now << ": " << outcome.err;
    }
}

TEST_F(CliScreen, BadFilterValuesAndArgumentsExitWithTwo) {
    Serve(5);
    const std::pair<std::string, const char*> cases[] = {
        {"screen --JGA abc", "abc"},
        {std::string("screen") + kWide + " --MDA 1.5", "1.5"},  // distances are read once a stock passes
        {"screen --board 北交所", "北交所"},
        {"screen --export out.doc", "out.doc"},
        {"screen --nonsense 1", "--nonsense"},
        {"screen --HS", "--HS"},
        {"table 12345", "12345"},
        {"universe extra", "extra"},
    };
    for (const auto& [args, named] : cases) {
        WriteConfig(simulator_->BaseUrl());  // a bad value of the case before was saved, as typed
        const Outcome outcome = Run(args + " " + Config(), "2018-05-12T10:00:00");
        EXPECT_EQ(outcome.exit_code, 2) << args << ": " << outcome.err;
        EXPECT_NE(outcome.err.find(named), std::string::npos) << args << ": " << outcome.err;
    }
}

TEST_F(CliScreen, TablePrintsTheBarsThenTheBackTestLines) {
    Serve(10);
    const std::string code = simulator_->market().stocks().front().code;
    const Outcome outcome = Run("table " + code + " " + Config(), "2018-05-12T10:00:00");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    const StringList lines = Lines(outcome.out);
    ASSERT_GT(lines.size(), 60u);
    EXPECT_EQ(lines[0], "日期\tCLOSE\tZF\tMA5\tMA10\tMA20\tVMA\tVMA_ZQ\tVMA_CZQ\t操盘策略");
    EXPECT_EQ(lines[1].substr(0, 10), "2018-02-01") << "the first bar is the analysis start date";
    // The date-range line sits above the "*日期：" lines and the last three lines. For example, 100
    // lines with 5 such lines put it at index 100 - 4 - 5 = 91.
    const std::size_t date_line = lines.size() - 4 - static_cast<std::size_t>(std::count_if(
                                      lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("*日期："); }));
    // The range runs from 20171201 to the date the run was given as now, 20180512.
    EXPECT_EQ(lines[date_line], "20171201,20180512");
    EXPECT_EQ(lines[lines.size() - 3].rfind("*操盘次数：", 0), 0u);
    EXPECT_EQ(lines[lines.size() - 2].rfind("*空仓次数：", 0), 0u);
    EXPECT_EQ(lines.back().rfind("执行耗时", 0), 0u);
}

TEST_F(CliScreen, InterruptStopsTheRunAndStillPrintsWhatWasFound) {
    // 200 stocks with 100 ms of latency each, so the run is still under way after 40 requests.
    Serve(200, 100);
    const std::string out = (dir_ / "out").string();
    const pid_t child = StartWideScreen(dir_);
    const auto [status, took] = InterruptAfter(child, *simulator_, 40, std::chrono::milliseconds(0));
    EXPECT_LT(took, std::chrono::seconds(20));
    // The program must catch SIGINT and exit on its own; being killed by the signal fails here.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal instead of stopping the run";
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(dir_ / "err");
    const StringList rows = Lines(ReadFile(out));
    EXPECT_GT(rows.size(), 0u) << "rows found before the stop are printed";
    // Fewer than 150 of the 200 stocks printed shows the run stopped early.
    EXPECT_LT(rows.size(), 150u) << "the run stopped early";
    const std::string end = EndLineWithoutTime(ReadFile(dir_ / "err"));
    EXPECT_EQ(end.rfind("已终止：分析", 0), 0u) << end;
    // The end line must give the number of rows actually printed as selected.
    EXPECT_TRUE(end.ends_with("选出" + std::to_string(rows.size()) + "只")) << end;
}

// A market whose history requests meet `faults` while the quote list is answered in full, and a
// settings file with the request time `timeout` (empty: none set).
class CliScreenUnderFaults : public CliScreen {
protected:
    void ServeFaulty(int stocks, sim::FaultOptions faults, const std::string& timeout) {
        // Forced off so the quote list always loads and only the history requests meet the faults.
        faults.quote_list_faults = false;
        simulator_ = std::make_unique<sim::MarketSimulator>(
            sim::GenerateSyntheticMarket(stocks, 21, 160, std::chrono::year{2018} / 5 / 12), faults);
        simulator_->Start();
        WriteConfig(simulator_->BaseUrl());
        std::ofstream config(dir_ / "ConSetIni.DLL", std::ios::app);
        // TIMEOUT is written before [RXGOPT] is appended, so it does not land in that section.
        if (!timeout.empty()) config << "TIMEOUT=" << timeout << "\n";
        config << "[RXGOPT]\nQSRQ=2018-02-01\n";
    }
};

TEST_F(CliScreenUnderFaults, TheLostStocksAreCountedOnStderrAndHangsEndAtTheSettingsRequestTime) {
    sim::FaultOptions hang;
    // Every history request hangs. With TIMEOUT=1 the run must still end within 60 s.
    hang.hang_rate = 1;
    ServeFaulty(8, hang, "1");
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = Run(std::string("screen") + kWide + " " + Config(), "2018-05-12T10:00:00");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60))
        << "the hangs were not ended at TIMEOUT=1";
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "") << "no stock could be loaded";
    const auto first = outcome.err.find("(1,");
    ASSERT_NE(first, std::string::npos) << outcome.err;
    // The listed count is read as in the demo test, and exactly that many stocks must be reported
    // as failed.
    const std::string listed = outcome.err.substr(first + 3, outcome.err.find(',', first + 3) - first - 3);
    EXPECT_NE(outcome.err.find("\n" + listed + "只股票的数据获取失败\n"), std::string::npos) << outcome.err;

    // Without faults, nothing is reported lost.
    simulator_.reset();
    ServeFaulty(8, {}, "1");
    const Outcome clean = Run(std::string("screen") + kWide + " " + Config(), "2018-05-12T10:00:00");
    ASSERT_EQ(clean.exit_code, 0) << clean.err;
    EXPECT_NE(clean.out, "");
    EXPECT_EQ(clean.err.find("获取失败"), std::string::npos) << clean.err;
}

// Ctrl-C while every worker hangs on a request that would take the default minute: the program
// prints what it found and exits at once, leaving the hung workers to the end of the process.
TEST_F(CliScreenUnderFaults, InterruptWhileWorkersHangExitsAtOnceWithTheRowsFound) {
    sim::FaultOptions faults;
    // A tenth of the history requests hang. With no TIMEOUT set they wait the default minute, far
    // longer than the 20 s the test allows.
    faults.hang_rate = 0.1;
    ServeFaulty(200, faults, "");
    const std::string out = (dir_ / "out").string();
    const pid_t child = StartWideScreen(dir_);
    // Until the run waits with all four places held by hung requests.
    const auto [status, took] = InterruptAfter(child, *simulator_, 20, std::chrono::milliseconds(1000));
    EXPECT_LT(took, std::chrono::seconds(20)) << "waited for hung workers";
    // On failure the message gives the signal number, or 0 when the child was not signalled.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << ReadFile(dir_ / "err");
    const StringList rows = Lines(ReadFile(out));
    EXPECT_GT(rows.size(), 0u) << "rows found before the hangs are printed";
    EXPECT_LT(rows.size(), 150u) << "the run stopped early";
    StringList cells;
    // Rows printed after the interrupt are whole, with three cells each, even though workers were
    // cut off.
    for (const auto& row : rows) {
        SplitText(row, "\t", cells);
        EXPECT_EQ(cells.size(), 3u) << row;
    }
}

}  // namespace
}  // namespace qelvaro
