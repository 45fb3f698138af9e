#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <stdlib.h>
#include <thread>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/settings.h"
#include "process_figures.h"
#include "screening/screening_run.h"
#include "sim/market_model.h"
#include "sim/simulator.h"
#include "test_files.h"

namespace qelvaro {
namespace {

using namespace std::chrono;

using testing::MeasureProcess;
using testing::ProcessFigures;
using testing::ScratchSettings;

const Date kToday = year{2018} / 5 / 12;  // a Saturday: histories alone, no real-time quotes

TEST(FilterExpression, FollowsTheBoardAndRoundsEveryBoundToTwoDecimals) {
    FilterTexts filter;
    filter.JGA = "9.999";
    filter.JGB = " 100 ";
    filter.ZFA = "-1.005";
    const std::string common =
        " (最新价>=10.00 and 最新价<=100.00) and (涨跌幅>=-1.01 and 涨跌幅<=3.00) and (流通值>=0.00 and 流通值<=100.00)"
        " and (量比>=1.00) and (换手>=3.00) ";
    const std::pair<const char*, std::string> cases[] = {
        {"所有股票", common},
        {"所有板块", common},
        {"上证A股", common + "and (代码 like '6%') "},
        {"深证A股", common + "and (代码 like '0%')"},  // the one expression without a trailing blank
        {"创业板块", common + "and (代码 like '3%') "},
    };
    for (const auto& [board, expected] : cases) {
        filter.board = board;
        EXPECT_EQ(BuildFilterExpression(filter), expected) << board;
    }
    filter.SZB = "1O0";
    try {
        BuildFilterExpression(filter);
        FAIL();
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find("1O0"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadWholeNumber(" -2 "), -2);
    EXPECT_THROW(ReadWholeNumber("1.5"), Error);
    EXPECT_THROW(ReadWholeNumber(""), Error);
}

TEST(FilterExpression, SelectsRowsWithBoundsIncluded) {
    MemDatabase database;
    MemTable universe(database, "universe",
                      {{"代码", FieldType::Text, 20}, {"名称", FieldType::Text, 20}, {"流通值", FieldType::Double, 0},
                       {"最新价", FieldType::Double, 0}, {"涨跌幅", FieldType::Double, 0}, {"换手", FieldType::Double, 0},
                       {"量比", FieldType::Double, 0}});
    auto add = [&](const char* code, double price, double ratio) {
        universe.Append();
        universe.SetField(0, std::string(code));
        universe.SetField(1, std::string("x"));
        universe.SetField(2, 50.0);
        universe.SetField(3, price);
        universe.SetField(4, 1.0);
        universe.SetField(5, 5.0);
        universe.SetField(6, ratio);
        universe.Post();
    };
    add("600001", 10.00, 1.0);   // both bounds met exactly
    add("600002", 9.995, 2.0);   // below a lowest price typed as 9.999, which acts as 10.00
    add("000003", 100.0, 0.99);  // volume ratio below the least
    add("300004", 55.5, 3.0);
    FilterTexts filter;
    filter.JGA = "9.999";
    filter.LB = "1";
    universe.SetFilter(BuildFilterExpression(filter));
    universe.SetFiltered(true);
    std::vector<std::string> codes;
    for (const auto& row : universe.Rows()) codes.push_back(std::get<std::string>(row[0]));
    EXPECT_EQ(codes, (std::vector<std::string>{"600001", "300004"}));
    filter.board = "创业板块";
    universe.SetFilter(BuildFilterExpression(filter));
    ASSERT_EQ(universe.RecordCount(), 1u);
}

TEST(RunEndText, SaysHowTheRunEndedWithItsCountsAndTenthsOfASecond) {
    EXPECT_EQ(RunEndText(false, 1200, 7, 3.04), "选股完成：分析1200只，选出7只，用时3.0秒");
    EXPECT_EQ(RunEndText(true, 15, 0, 12.36), "已终止：分析15只，选出0只，用时12.4秒");
    EXPECT_EQ(RunEndText(false, 0, 0, 0), "选股完成：分析0只，选出0只，用时0.0秒");
}

// A screening run against a synthetic market, with a settings file of its own and the reports
// and button states recorded.
class Screening : public ::testing::Test {
protected:
    void SetUp() override { SetLocalNowForTesting(LocalDateTime{kToday, 10 * 3600}); }
    void TearDown() override {
        run_.reset();
        simulator_.reset();  // releases hanging requests
        SetLocalNowForTesting(std::nullopt);
    }

    void Serve(int stocks, sim::FaultOptions faults = {}, int timeout_seconds = kDefaultRequestTimeoutSeconds) {
        simulator_ = std::make_unique<sim::MarketSimulator>(sim::GenerateSyntheticMarket(stocks, 11, 160, kToday),
                                                            faults);
        simulator_->Start();
        const std::string url = simulator_->BaseUrl();
        MakeRun(LegacyServiceHosts(url, timeout_seconds));
    }

    // A run (a window's or a command line's) over the services of `hosts`, its reports recorded.
    void MakeRun(const ServiceHosts& hosts) {
        ScreeningRun::Hooks hooks;
        hooks.process_events = [this] { OnEvents(); };
        hooks.controls_changed = [this] { ++control_changes_; };
        hooks.report_error = [this](const std::string& m) { errors_.push_back(m); };
        hooks.show_status = [this](const std::string& text) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(text);
        };
        run_ = std::make_unique<ScreeningRun>(std::move(hooks), ScreeningRun::Settings{hosts, AddMonths(kToday, -3)});
        tables_ = &run_->Tables();
    }

    // A filter that lets every listed stock through and writes a row for every analysed one.
    static FilterTexts Wide() {
        FilterTexts f;
        f.JGA = "-1000000";
        f.JGB = "1000000";
        f.ZFA = "-1000";
        f.ZFB = "1000";
        f.MDA = "-100000";
        f.MDB = "100000";
        f.SZA = "-1000000";
        f.SZB = "1000000";
        f.LB = "-1000";
        f.HS = "-1000";
        return f;
    }

    void OnEvents() {
        most_counted_ = std::max(most_counted_, run_->Counted());
        if (on_events_) on_events_();
    }

    std::string SettingsText() const { return testing::ReadFile(settings_.file()); }
    // The run's last status text without its seconds: "选股完成：分析N只，选出M只" or "已终止：…".
    std::string EndTextWithoutTime() {
        std::lock_guard lock(mutex_);
        if (statuses_.empty()) return {};
        const std::string& last = statuses_.back();
        const std::size_t time = last.find("，用时");
        if (time == std::string::npos || !last.ends_with("秒")) return "no run end text: " + last;
        return last.substr(0, time);
    }
    static std::string EndText(const char* how, std::size_t analysed, std::size_t hits) {
        return std::string(how) + "：分析" + std::to_string(analysed) + "只，选出" + std::to_string(hits) + "只";
    }
    bool Saw(const std::string& status) {
        std::lock_guard lock(mutex_);
        return std::find(statuses_.begin(), statuses_.end(), status) != statuses_.end();
    }

    ScratchSettings settings_;
    std::unique_ptr<ScreeningRun> run_;
    ScreeningTables* tables_ = nullptr;
    std::unique_ptr<sim::MarketSimulator> simulator_;
    std::mutex mutex_;
    std::vector<std::string> statuses_;
    std::vector<std::string> errors_;
    std::function<void()> on_events_;
    int control_changes_ = 0;
    int most_counted_ = 0;
};

TEST_F(Screening, AnalysesEveryStockOnAtMostFourWorkersAndFillsTheGrid) {
    Serve(40);
    run_->Run(Wide());
    EXPECT_TRUE(errors_.empty());
    const std::size_t listed = tables_->universe.RecordCount();
    EXPECT_GT(listed, 30u);
    EXPECT_EQ(tables_->grid.RecordCount(), tables_->result.RecordCount());
    EXPECT_GT(tables_->grid.RecordCount(), listed / 2) << "a wide distance range gives most stocks a row";
    // At most four workers hold places; the count also holds the stock waiting for a slot. (The
    // number of thread objects is no measure: a worker ends its thread after releasing its place.)
    EXPECT_LE(most_counted_, 5) << "the count includes the stock waiting for a slot";
    EXPECT_EQ(run_->Counted(), 0);
    EXPECT_EQ(EndTextWithoutTime(), EndText("选股完成", listed, tables_->grid.RecordCount()));
    EXPECT_TRUE(Saw("正在初始化数据，请稍候......"));
    EXPECT_TRUE(Saw("(1," + std::to_string(listed) + ",1)正在分析股票：" +
                    std::get<std::string>(tables_->universe.Rows().front()[0]) + " " +
                    std::get<std::string>(tables_->universe.Rows().front()[1])));
    const ScreeningControls& c = run_->Controls();
    EXPECT_TRUE(c.screen_enabled);
    EXPECT_FALSE(c.stop_enabled);
    EXPECT_EQ(c.stop_caption, "终止");
    EXPECT_TRUE(c.run_enabled);
    // The ten filter texts were saved as typed, in order.
    std::string expected = "[RXGOPT]\r\n";
    const FilterTexts wide = Wide();
    for (const auto& [key, text] : FilterKeys()) expected += std::string(key) + "=" + wide.*text + "\r\n";
    EXPECT_EQ(SettingsText(), expected);
}

TEST_F(Screening, TheFifthStockWaitsForASlotWithACountOfFive) {
    sim::FaultOptions slow;
    slow.latency_ms = 150;
    Serve(12, slow);
    std::string fifth;
    on_events_ = [&] {
        std::lock_guard lock(mutex_);
        for (const auto& s : statuses_) {
            if (s.rfind("(5,", 0) == 0) fifth = s;
        }
    };
    run_->Run(Wide());
    ASSERT_FALSE(fifth.empty());
    EXPECT_NE(fifth.find(",5)正在分析股票："), std::string::npos) << fifth;
    EXPECT_LE(most_counted_, 5);
}

TEST_F(Screening, StopWhileWaitingForASlotStartsNoFurtherWorker) {
    sim::FaultOptions slow;
    slow.latency_ms = 300;
    Serve(12, slow);
    on_events_ = [&] {
        if (run_->Counted() == 5 && run_->Controls().run_enabled) run_->ToggleStop();
    };
    run_->Run(Wide());
    EXPECT_EQ(run_->Counted(), 0) << "the count raised for the waiting stock is cleared";
    const ScreeningControls& c = run_->Controls();
    EXPECT_FALSE(c.run_enabled);
    EXPECT_FALSE(c.stop_enabled);
    EXPECT_EQ(c.stop_caption, "开启");
    EXPECT_EQ(c.stop_image, 27);
    EXPECT_TRUE(c.screen_enabled);
    // Four stocks were under way when the stop came; whichever finished first still counts.
    const std::string stopped = EndTextWithoutTime();
    EXPECT_EQ(stopped.rfind("已终止：分析", 0), 0u) << stopped;
    EXPECT_TRUE(stopped.ends_with("选出" + std::to_string(tables_->result.RecordCount()) + "只")) << stopped;

    // The next run sets the run flag again, and the stop button reads 终止 while it runs.
    bool seen_running_look = false;
    on_events_ = [&] {
        const ScreeningControls& now = run_->Controls();
        seen_running_look = seen_running_look || (now.stop_enabled && now.stop_caption == "终止" && now.run_enabled &&
                                                  !now.screen_enabled);
    };
    FilterTexts none = Wide();
    none.JGA = "999999";  // nothing passes
    run_->Run(none);
    EXPECT_TRUE(seen_running_look);
    EXPECT_TRUE(run_->Controls().run_enabled);
    EXPECT_EQ(EndTextWithoutTime(), EndText("选股完成", 0, 0)) << "no stock passed the filter";
}

// A universe served by one simulator, every history request to another hanging until it stops:
// the run's four workers hold four requests that never end.
class HangingHistories : public Screening {
protected:
    void ServeHanging(int stocks) {
        sim::FaultOptions hang;
        hang.hang_rate = 1;
        auto market = sim::GenerateSyntheticMarket(stocks, 11, 160, kToday);
        sim::Market lists(kToday);
        lists.SetQuoteListText(market.QuoteListAnswer(3000));
        lists_ = std::make_unique<sim::MarketSimulator>(std::move(lists));
        lists_->Start();
        simulator_ = std::make_unique<sim::MarketSimulator>(std::move(market), hang);
        simulator_->Start();
        ServiceHosts hosts = LegacyServiceHosts(simulator_->BaseUrl());
        hosts.quote = lists_->BaseUrl();
        MakeRun(hosts);
    }
    void TearDown() override {
        Screening::TearDown();
        lists_.reset();
    }
    std::unique_ptr<sim::MarketSimulator> lists_;
};

TEST_F(HangingHistories, TheDeadlineEndsTheRunAndItsWorkersWithoutARow) {
    ServeHanging(3);
    run_->SetWorkerDeadline(milliseconds(300));
    run_->Run(Wide());
    EXPECT_TRUE(Saw("等待线程数：3"));
    EXPECT_EQ(run_->Counted(), 0);
    EXPECT_EQ(tables_->grid.RecordCount(), 0u);
    EXPECT_EQ(testing::ThreadsNamed("stock-worker"), 0u) << "no worker outlives its run";
    EXPECT_TRUE(run_->FailedLoads().empty()) << "requests given up at the run's end are no failed loads";
}

TEST_F(HangingHistories, StopGivesUpTheHangingRequestsAndEndsTheRun) {
    ServeHanging(8);
    std::size_t workers_seen = 0;
    on_events_ = [&] {
        // Four workers wait on their requests and the fifth stock waits for a place.
        if (run_->Counted() == 5 && run_->Controls().run_enabled) {
            workers_seen = testing::ThreadsNamed("stock-worker");
            run_->ToggleStop();
        }
    };
    const auto started = steady_clock::now();
    run_->Run(Wide());
    // The hung requests would hold their workers for ten minutes; the stop ended them.
    EXPECT_LT(steady_clock::now() - started, minutes(1));
    EXPECT_EQ(workers_seen, 4u);
    EXPECT_FALSE(run_->Controls().run_enabled);
    EXPECT_TRUE(run_->Controls().screen_enabled);
    EXPECT_EQ(run_->Counted(), 0);
    EXPECT_EQ(testing::ThreadsNamed("stock-worker"), 0u) << "no worker outlives its run";
    EXPECT_TRUE(run_->FailedLoads().empty());
    std::lock_guard lock(mutex_);
    for (const auto& s : statuses_) EXPECT_EQ(s.find("获取失败"), std::string::npos) << s;
}

TEST_F(Screening, ABadFilterTextEndsTheRunBeforeAnyWorkerAndIsReported) {
    Serve(10);
    FilterTexts bad = Wide();
    bad.MDB = "五";
    run_->Run(bad);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("五"), std::string::npos);
    EXPECT_EQ(run_->Counted(), 0) << "no worker started";
    EXPECT_NE(SettingsText().find("MDB=五"), std::string::npos) << "the texts were saved before";
    EXPECT_TRUE(run_->Controls().screen_enabled);
    EXPECT_EQ(EndTextWithoutTime().rfind("no run end text", 0), 0u) << "a failed run ends with its error, not a count";

    bad = Wide();
    bad.HS = "";
    run_->Run(bad);
    EXPECT_EQ(errors_.size(), 2u);
}

TEST_F(Screening, NoStockPassingKeepsThePreviousRowsInTheGrid) {
    Serve(20);
    run_->Run(Wide());
    const std::size_t before = tables_->grid.RecordCount();
    ASSERT_GT(before, 0u);
    FilterTexts none = Wide();
    none.board = "创业板块";
    none.JGA = "999999";
    run_->Run(none);
    EXPECT_EQ(tables_->result.RecordCount(), 0u);
    EXPECT_EQ(tables_->grid.RecordCount(), before);
}

TEST_F(Screening, ASettingsFileThatCannotBeWrittenStopsTheRunAtOnce) {
    Serve(5);
    SetSettingsPath(settings_.folder() / "missing-folder" / kSettingsFileName);
    run_->Run(Wide());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].rfind("Unable to write to ", 0), 0u);
    EXPECT_EQ(tables_->universe.RecordCount(), 0u) << "nothing was loaded";
    EXPECT_TRUE(run_->Controls().screen_enabled);
    EXPECT_FALSE(run_->Controls().stop_enabled);
}

// The grid's rows by code: name and strategy text.
std::map<std::string, std::pair<std::string, std::string>> RowsByCode(const MemTable& grid) {
    std::map<std::string, std::pair<std::string, std::string>> rows;
    for (const auto& row : grid.Rows()) {
        const bool fresh = rows.emplace(std::get<std::string>(row[0]),
                                        std::pair(std::get<std::string>(row[1]), std::get<std::string>(row[2])))
                               .second;
        EXPECT_TRUE(fresh) << "two rows for " << std::get<std::string>(row[0]);
    }
    return rows;
}

// One fault in five (HTTP 500, a redirect, a hang past the request time, an answer cut short,
// one in twenty each; the quote list spared). Which stocks meet one depends on the order in which
// the four workers send, so each stock is judged by what its load reported.
TEST_F(Screening, UnderFaultsEveryAnsweredStockKeepsItsRowAndTheLostAreCounted) {
    constexpr int kStocks = 300;
    Serve(kStocks);
    run_->Run(Wide());
    ASSERT_TRUE(errors_.empty());
    ASSERT_TRUE(run_->FailedLoads().empty());
    const auto clean = RowsByCode(tables_->grid);
    ASSERT_GT(clean.size(), kStocks / 2u);
    std::vector<std::string> listed;
    for (const auto& row : tables_->universe.Rows()) listed.push_back(std::get<std::string>(row[0]));
    ASSERT_GT(listed.size(), kStocks * 9 / 10u);
    for (const auto& s : statuses_) EXPECT_EQ(s.find("获取失败"), std::string::npos) << s;

    sim::FaultOptions faults;
    faults.fail_rate = faults.redirect_rate = faults.hang_rate = faults.truncate_rate = 0.05;
    faults.seed = 5;
    faults.quote_list_faults = false;
    Serve(kStocks, faults, 1);
    statuses_.clear();
    const auto started = steady_clock::now();
    run_->Run(Wide());
    const auto took = steady_clock::now() - started;
    ASSERT_TRUE(errors_.empty());
    // Hangs end at the request time of 1 s, so the workers end long before the run's deadline.
    EXPECT_LT(took, minutes(1)) << "the run waited for hung workers until its deadline";

    std::lock_guard lock(mutex_);
    const std::vector<std::string> failed_codes = run_->FailedLoads();
    const std::set<std::string> failed(failed_codes.begin(), failed_codes.end());
    EXPECT_EQ(failed.size(), failed_codes.size()) << "a stock reported twice";
    EXPECT_GT(failed.size(), listed.size() / 20) << "faults were met";
    EXPECT_LT(failed.size(), listed.size() / 2);
    ASSERT_GE(statuses_.size(), 2u);
    EXPECT_EQ(statuses_[statuses_.size() - 2], std::to_string(failed.size()) + "只股票的数据获取失败")
        << "the lost stocks are told just before the run's end";
    const std::string end = statuses_.back();
    const std::string analysed = EndText("选股完成", listed.size() - failed.size(), tables_->grid.RecordCount());
    EXPECT_EQ(end.rfind(analysed + "，用时", 0), 0u) << end << " (the failed loads are not counted as analysed)";

    const auto faulty = RowsByCode(tables_->grid);
    EXPECT_EQ(tables_->universe.RecordCount(), listed.size()) << "the quote list was spared";
    for (const std::string& code : listed) {
        const auto before = clean.find(code);
        const auto after = faulty.find(code);
        if (failed.count(code)) {
            EXPECT_EQ(after, faulty.end()) << code << ": a row although its load failed";
        } else if (before == clean.end()) {
            EXPECT_EQ(after, faulty.end()) << code << ": a row the fault-free run did not give";
        } else {
            ASSERT_NE(after, faulty.end()) << code << ": answered in full, yet its row is missing";
            EXPECT_EQ(after->second, before->second) << code;
        }
    }
    for (const std::string& code : failed) {
        EXPECT_NE(std::find(listed.begin(), listed.end(), code), listed.end()) << code;
    }
}

// Twenty runs in one process leave no thread and no descriptor behind. The first run sets the level (the client library, the database and the simulator's
// threads start then).
TEST_F(Screening, RepeatedRunsLeaveNoThreadAndNoDescriptorBehind) {
    sim::FaultOptions faults;
    faults.latency_ms = 1;
    Serve(200, faults);
    // Waits briefly for the sockets the runs closed to go.
    const auto settled = [](const ProcessFigures& level) {
        ProcessFigures now = MeasureProcess();
        for (int i = 0; i < 2000 && (now.threads > level.threads || now.descriptors > level.descriptors); ++i) {
            std::this_thread::sleep_for(milliseconds(1));
            now = MeasureProcess();
        }
        return now;
    };
    run_->Run(Wide());
    const std::size_t rows = tables_->grid.RecordCount();
    ASSERT_GT(rows, 100u);
    const ProcessFigures level = settled(MeasureProcess());
    std::string rss = std::to_string(level.rss_kb);
    ProcessFigures last = level;
    for (int run = 2; run <= 20; ++run) {
        run_->Run(Wide());
        EXPECT_EQ(tables_->grid.RecordCount(), rows) << "run " << run;
        last = settled(level);
        EXPECT_LE(last.threads, level.threads) << "run " << run;
        EXPECT_LE(last.descriptors, level.descriptors) << "run " << run;
        rss += " " + std::to_string(last.rss_kb);
    }
    RecordProperty("rss_kb_after_each_run", rss);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    // A leak guard, not a measure: twenty runs of 200 stocks hold far less than this.
    EXPECT_LT(last.rss_kb - level.rss_kb, 20 * 1024) << rss;
#else
    // Under AddressSanitizer freed blocks wait in its quarantine (256 MB) before they are reused,
    // and ThreadSanitizer keeps the history of every ended thread (4000 here), so the resident
    // size grows with either; the leak check of the asan build at exit guards instead.
#endif
}

// The live sources at the simulator's real paths, without waiting between requests.
ServiceHosts LiveHostsAt(const std::string& url) {
    ServiceHosts hosts;
    hosts.sources.PointEveryHostAt(url);
    for (auto& politeness : hosts.sources.politeness) politeness = {4, 0, 0, 0};
    return hosts;
}

// A host that bans the run halfway: its stocks go to the next source, none is lost or counted as
// failed, the user is told once, and the banned host is asked no more.
TEST_F(Screening, ABanMidRunMovesToTheNextSourceAndLosesNothing) {
    constexpr int kStocks = 80;
    testing::ScratchFolder data;
    setenv("XDG_DATA_HOME", data.path().c_str(), 1);

    Serve(kStocks);  // the legacy services, for the reference
    const std::string legacy_url = simulator_->BaseUrl();
    run_->Run(Wide());
    const auto legacy = RowsByCode(tables_->grid);
    ASSERT_GT(legacy.size(), kStocks / 2u);
    for (const char* family : {"tencent_qt", "tencent_kline", "eastmoney_list", "eastmoney_kline", "sina_kline"}) {
        EXPECT_EQ(simulator_->RequestsReceived(family), 0u) << family << ": settings of the legacy services alone";
    }

    sim::FaultOptions faults;
    faults.bans["tencent_kline"] = {20, 600'000, sim::BanMode::kForbidden, 0};
    simulator_ = std::make_unique<sim::MarketSimulator>(sim::GenerateSyntheticMarket(kStocks, 11, 160, kToday), faults);
    simulator_->Start();
    MakeRun(LiveHostsAt(simulator_->BaseUrl()));
    statuses_.clear();
    run_->Run(Wide());
    unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(errors_.empty());
    EXPECT_TRUE(run_->FailedLoads().empty()) << "a stock lost to the ban";
    const auto live = RowsByCode(tables_->grid);
    std::set<std::string> legacy_codes, live_codes;
    for (const auto& [code, row] : legacy) legacy_codes.insert(code);
    for (const auto& [code, row] : live) live_codes.insert(code);
    EXPECT_EQ(live_codes, legacy_codes) << "every stock analysed, from one source or the other";

    // Requests already under way when the ban came (one per connection) are refused too.
    EXPECT_LE(simulator_->RequestsReceived("tencent_kline"), 20u + 4u) << "no request after the ban";
    EXPECT_EQ(simulator_->RequestsReceived("eastmoney_kline"), live.size() - 20);
    EXPECT_EQ(simulator_->RequestsReceived("tencent_qt"), 1u) << "the universe in one batch, no quote per stock";
    EXPECT_EQ(simulator_->RequestsReceived("sina_hq"), 0u);
    EXPECT_EQ(std::count(statuses_.begin(), statuses_.end(), sources::BanNotice(sources::Host::kTencentKline)), 1);
}

}  // namespace
}  // namespace qelvaro
