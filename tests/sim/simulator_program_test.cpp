// The qelvaro-market program: its command line and a run from start to SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdio>

#include "core/gbk.h"
#include "test_support.h"
#include "tools/market/options.h"

namespace qelvaro::sim {
namespace {

using namespace std::chrono;

TEST(SimulatorOptions, DefaultsAndEveryOption) {
    const SimulatorOptions defaults = ParseSimulatorArguments({});
    EXPECT_TRUE(defaults.data.empty());
    EXPECT_EQ(defaults.stocks, 300);
    EXPECT_EQ(defaults.seed, 1u);
    EXPECT_EQ(defaults.days, 250);
    EXPECT_EQ(defaults.port, 0);
    EXPECT_EQ(defaults.faults.seed, 1u);
    EXPECT_FALSE(defaults.today);

    // Options take both the "--name value" and "--name=value" forms, and the fault options end up
    // in o.faults.
    const SimulatorOptions o = ParseSimulatorArguments(
        {"--stocks", "40", "--seed=9", "--days", "60", "--today", "2018-05-16", "--port=8123", "--latency-ms", "15",
         "--fail-rate", "0.1", "--redirect-rate", "0.2", "--hang-rate=0", "--truncate-rate", "1", "--fault-seed", "4"});
    EXPECT_EQ(o.stocks, 40);
    EXPECT_EQ(o.seed, 9u);
    EXPECT_EQ(o.days, 60);
    EXPECT_EQ(o.today, 2018y / May / 16);
    EXPECT_EQ(o.port, 8123);
    EXPECT_EQ(o.faults.latency_ms, 15);
    EXPECT_EQ(o.faults.fail_rate, 0.1);
    EXPECT_EQ(o.faults.redirect_rate, 0.2);
    EXPECT_EQ(o.faults.hang_rate, 0.0);
    EXPECT_EQ(o.faults.truncate_rate, 1.0);
    EXPECT_EQ(o.faults.seed, 4u);

    testing::ScratchFolder folder;
    EXPECT_EQ(ParseSimulatorArguments({"--data", folder.path().string()}).data, folder.path());
}

TEST(SimulatorOptions, QuoteListFaultsAndHangLength) {
    EXPECT_TRUE(ParseSimulatorArguments({}).faults.quote_list_faults);
    EXPECT_FALSE(ParseSimulatorArguments({"--quote-list-faults", "0"}).faults.quote_list_faults);
    EXPECT_TRUE(ParseSimulatorArguments({"--quote-list-faults=1"}).faults.quote_list_faults);
    // The flag takes only "0" or "1".
    for (const char* bad : {"2", "no", ""}) {
        EXPECT_THROW(ParseSimulatorArguments({"--quote-list-faults", bad}), std::invalid_argument) << bad;
    }
    EXPECT_EQ(ParseSimulatorArguments({}).faults.hang_ms, 0);
    EXPECT_EQ(ParseSimulatorArguments({"--hang-ms", "3000"}).faults.hang_ms, 3000);
    EXPECT_THROW(ParseSimulatorArguments({"--hang-ms", "-1"}), std::invalid_argument);
}

TEST(SimulatorOptions, BansAndSinaReferer) {
    const SimulatorOptions defaults = ParseSimulatorArguments({});
    EXPECT_TRUE(defaults.faults.bans.empty());
    EXPECT_FALSE(defaults.faults.sina_requires_referer);
    // Ban syntax is key=requests/window_ms:mode, with an optional trailing :hold_ms. "403" maps to
    // kForbidden and "empty" to kEmpty, and hold_ms defaults to 0.
    const SimulatorOptions o = ParseSimulatorArguments(
        {"--ban", "tencent_kline=100/60000:403", "--sina-referer", "--ban=eastmoney_kline=5/1000:empty:30000"});
    EXPECT_TRUE(o.faults.sina_requires_referer);
    ASSERT_EQ(o.faults.bans.size(), 2u);
    const BanRule& tencent = o.faults.bans.at("tencent_kline");
    EXPECT_EQ(tencent.requests, 100);
    EXPECT_EQ(tencent.window_ms, 60000);
    EXPECT_EQ(tencent.mode, BanMode::kForbidden);
    EXPECT_EQ(tencent.hold_ms, 0);
    const BanRule& eastmoney = o.faults.bans.at("eastmoney_kline");
    EXPECT_EQ(eastmoney.mode, BanMode::kEmpty);
    EXPECT_EQ(eastmoney.hold_ms, 30000);
    // The cases are refused in this order: a key that is not a known name, an unknown mode, a
    // missing window, a non-numeric count, a zero window, a negative hold, and a rule with no '='.
    for (const char* bad : {"tencent=1/1:403", "sina_hq=1/1:reset", "sina_hq=1:403", "sina_hq=x/1:403", "sina_hq=1/0:403",
                            "sina_hq=1/1:403:-5", "sina_hq"}) {
        EXPECT_THROW(ParseSimulatorArguments({"--ban", bad}), std::invalid_argument) << bad;
    }
}

TEST(SimulatorOptions, BadArgumentsAreRefused) {
    testing::ScratchFolder folder;
    // The refused cases are: rates above 1 or below 0, malformed dates, a port above 65535, an
    // unknown option, a bare word, an option with no value, an absent data folder, and --data
    // combined with --stocks.
    const std::vector<std::vector<std::string>> cases = {
        {"--stocks", "0"},        {"--stocks", "12x"},        {"--days", "-3"},
        {"--seed", "one"},        {"--fail-rate", "1.5"},     {"--hang-rate", "-0.1"},
        {"--today", "2018-13-01"}, {"--today", "20180516"},   {"--port", "70000"},
        {"--latency-ms", ""},     {"--bogus", "1"},           {"stocks"},
        {"--days"},               {"--data", (folder.path() / "absent").string()},
        {"--data", folder.path().string(), "--stocks", "5"},
    };
    for (const auto& arguments : cases) {
        EXPECT_THROW(ParseSimulatorArguments(arguments), std::invalid_argument) << ::testing::PrintToString(arguments);
    }
}

struct ProgramRun {
    // Stays -1 when the program did not end by a normal exit.
    int exit_code = -1;
    std::string error;
};

// Runs the program to its end, stdout ignored.
ProgramRun RunProgram(const std::string& arguments) {
    testing::ScratchFolder folder;
    const auto error_file = folder.path() / "stderr.txt";
    // The arguments are pasted into the command unquoted, so the shell splits them into separate
    // words. stderr goes to a file that is read back afterwards.
    const std::string command = std::string(QELVARO_MARKET_PROGRAM) + " " + arguments + " >/dev/null 2>" + error_file.string();
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so the exit code is taken only when WIFEXITED holds.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::ReadFile(error_file)};
}

TEST(SimulatorProgram, BadArgumentsExitWithTwo) {
    for (const char* arguments : {"--stocks 0", "--bogus", "--fail-rate 2", "--data /nonexistent/folder"}) {
        const ProgramRun run = RunProgram(arguments);
        EXPECT_EQ(run.exit_code, 2) << arguments;
        // Each refusal must also write the argument-error prefix to stderr.
        EXPECT_NE(run.error.find("参数错误："), std::string::npos) << run.error;
    }
}

// The program prints its address, answers there and ends cleanly on SIGTERM.
TEST(SimulatorProgram, ServesUntilTerminated) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // In the child, stdout is pointed at the pipe's write end before the program is started.
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        close(out[1]);
        execl(QELVARO_MARKET_PROGRAM, QELVARO_MARKET_PROGRAM, "--stocks", "8", "--days", "30", "--today", "2018-05-16",
              static_cast<char*>(nullptr));
        // Reached only if execl fails.
        _exit(127);
    }
    // The parent closes its write end so that read sees end of file if the child dies before
    // printing.
    close(out[1]);
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);

    ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line;
    httplib::Client client(line);
    auto result = client.Get("/hqzx/quote.aspx?type=2&market=0&page=1&count=3000");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    // count:8 matches the "--stocks 8" the child was started with.
    EXPECT_NE(GbkToUtf8(result->body).find("{pages:1,count:8}"), std::string::npos);

    // After SIGTERM, waitpid must reap the child, which must report a normal exit with code 0.
    kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qelvaro::sim
