// qelvaro-cli backtest over the demo market's own bar store, and its arguments.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace qelvaro {
namespace {

class CliBacktest : public CliTest {};

// The settings path names a file that is never written. The fixed clock lies after the `--end`
// date.
TEST_F(CliBacktest, DemoBacktestPrintsTheFiguresAndWritesTheReportOffline) {
    const fs::path report = dir_ / "report.html";
    const Outcome outcome =
        Run("backtest --demo --start 2017-06-01 --end 2018-01-05 --board 上证A股 --report '" + report.string() + "' --config '" +
                (dir_ / "none.ini").string() + "'",
            "2018-01-06T10:00:00");
    ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
    for (const char* label : {"交易次数：", "胜率：", "平均每笔收益：", "每笔收益中位数：", "平均持有天数：", "最佳交易：",
                              "最差交易：", "分年收益：", "等权组合最终收益：", "等权组合最大回撤："}) {
        EXPECT_NE(outcome.out.find(label), std::string::npos) << label << "\n" << outcome.out;
    }
    // A zero trade count would mean the demo range produced no trades.
    EXPECT_EQ(outcome.out.find("交易次数：0\n"), std::string::npos) << outcome.out;
    const std::string html = ReadFile(report);
    // If "<svg" appears once or not at all, `find` and `rfind` return the same value, so differing
    // results prove at least two charts.
    EXPECT_NE(html.find("<svg"), html.rfind("<svg")) << "two charts";
    // The demo's bars never go into the user's own store.
    if (fs::exists(dir_ / "data")) {
        for (const auto& entry : fs::recursive_directory_iterator(dir_ / "data")) {
            EXPECT_NE(entry.path().filename(), "bars.sqlite") << entry.path();
        }
    }
}

TEST_F(CliBacktest, BadArgumentsAreToldWithExitCodeTwo) {
    const struct {
        std::string args;
        std::string told;
    } cases[] = {
        {"backtest", "缺少 --start"},
        {"backtest --start 2017-13-01", "日期无效"},
        {"backtest --start 2017-06-01 --end 2017-01-01", "早于"},
        {"backtest --start 2017-06-01 --board 北证", "无法识别的板块"},
        {"backtest --start 2017-06-01 --report", "缺少值"},
        {"backtest --start 2017-06-01 --fast", "无法识别的参数"},
    };
    for (const auto& c : cases) {
        // Every case runs with a settings path that does not exist, so only the arguments can
        // fail.
        const Outcome outcome = Run(c.args + " --config '" + (dir_ / "none.ini").string() + "'");
        EXPECT_EQ(outcome.exit_code, 2) << c.args;
        EXPECT_NE(outcome.err.find(c.told), std::string::npos) << c.args << ": " << outcome.err;
    }
}

TEST_F(CliBacktest, WithoutAStoreItSaysSoAndMakesNone) {
    // Without `--demo`, the empty user data folder has no bar store, so the run exits with 1
    // rather than 2.
    const Outcome outcome = Run("backtest --start 2017-06-01 --config '" + (dir_ / "none.ini").string() + "'");
    EXPECT_EQ(outcome.exit_code, 1);
    EXPECT_NE(outcome.err.find("K线库尚未建立"), std::string::npos) << outcome.err;
    // Passes if the data folder is absent or empty afterwards.
    EXPECT_FALSE(fs::exists(dir_ / "data") && !fs::is_empty(dir_ / "data")) << "no store made";
}

}  // namespace
}  // namespace qelvaro
