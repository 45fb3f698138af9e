// qelvaro-cli over the live sources at the simulator's real paths: the sources check, a
// watchlist, and the --source override.
#include <stdlib.h>

#include <fstream>
#include <string>

#include "cli_fixture.h"
#include "core/text.h"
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

}  // namespace
}  // namespace qelvaro
