#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/error.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "screening/screening_run.h"
#include "screening/worker.h"
#include "tools/market/market_model.h"
#include "tools/market/simulator.h"

namespace qelvaro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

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
    MemTable universe(database, "ADOGPTEMP",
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

// A screening run against a synthetic market, with a settings file of its own and the reports
// and button states recorded.
class Screening : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qelvaro-run-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        SetSettingsPath(dir_ / kSettingsFileName);
        SetLocalNowForTesting(LocalDateTime{kToday, 10 * 3600});
        AnalysisStartDate = AddMonths(kToday, -3);
        ClearRunningWorkers();
        SetStatusTextSink([this](const std::string& text) {
            std::lock_guard lock(mutex_);
            statuses_.push_back(text);
        });
        tables_ = MakeScreeningTables();
        run_ = std::make_unique<ScreeningRun>(tables_, ScreeningRun::Hooks{
                                                           [this] { OnEvents(); },
                                                           [this] { ++control_changes_; },
                                                           [this](const std::string& m) { errors_.push_back(m); },
                                                       });
    }
    void TearDown() override {
        run_.reset();
        simulator_.reset();  // releases hanging requests
        // Workers that outlived their run end by themselves.
        for (int i = 0; i < 20000 && DAYXGThread::LiveCount() > 0; ++i) std::this_thread::sleep_for(milliseconds(1));
        SetStatusTextSink({});
        SetLocalNowForTesting(std::nullopt);
        SetSettingsPath(ExecutableFolder() / kSettingsFileName);
        fs::remove_all(dir_);
    }

    void Serve(int stocks, sim::FaultOptions faults = {}) {
        simulator_ = std::make_unique<sim::MarketSimulator>(sim::GenerateSyntheticMarket(stocks, 11, 160, kToday),
                                                            faults);
        simulator_->Start();
        const std::string url = simulator_->BaseUrl();
        SetCurrentServiceHosts({url, url, url});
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
        most_counted_ = std::max(most_counted_, RunningWorkers.load());
        if (on_events_) on_events_();
    }

    std::string SettingsText() const {
        std::ifstream in(dir_ / kSettingsFileName, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Saw(const std::string& status) {
        std::lock_guard lock(mutex_);
        return std::find(statuses_.begin(), statuses_.end(), status) != statuses_.end();
    }

    fs::path dir_;
    std::shared_ptr<ScreeningTables> tables_;
    std::unique_ptr<ScreeningRun> run_;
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
    run_->Button16Click(Wide());
    EXPECT_TRUE(errors_.empty());
    const std::size_t listed = tables_->universe.RecordCount();
    EXPECT_GT(listed, 30u);
    EXPECT_EQ(tables_->grid.RecordCount(), tables_->result.RecordCount());
    EXPECT_GT(tables_->grid.RecordCount(), listed / 2) << "a wide distance range gives most stocks a row";
    // At most four workers hold places; the count also holds the stock waiting for a slot. (The
    // number of thread objects is no measure: a worker ends its thread after releasing its place.)
    EXPECT_LE(most_counted_, 5) << "the count includes the stock waiting for a slot";
    EXPECT_EQ(RunningWorkers.load(), 0);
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
    run_->Button16Click(Wide());
    ASSERT_FALSE(fifth.empty());
    EXPECT_NE(fifth.find(",5)正在分析股票："), std::string::npos) << fifth;
    EXPECT_LE(most_counted_, 5);
}

TEST_F(Screening, StopWhileWaitingForASlotStartsNoFurtherWorker) {
    sim::FaultOptions slow;
    slow.latency_ms = 300;
    Serve(12, slow);
    on_events_ = [&] {
        if (RunningWorkers.load() == 5 && run_->Controls().run_enabled) run_->RUNOKBTNClick();
    };
    run_->Button16Click(Wide());
    EXPECT_EQ(RunningWorkers.load(), 0) << "the count raised for the waiting stock is cleared";
    const ScreeningControls& c = run_->Controls();
    EXPECT_FALSE(c.run_enabled);
    EXPECT_FALSE(c.stop_enabled);
    EXPECT_EQ(c.stop_caption, "开启");
    EXPECT_EQ(c.stop_image, 27);
    EXPECT_TRUE(c.screen_enabled);

    // The next run sets RunEnabled again, and the stop button reads 终止 while it runs.
    bool seen_running_look = false;
    on_events_ = [&] {
        const ScreeningControls& now = run_->Controls();
        seen_running_look = seen_running_look || (now.stop_enabled && now.stop_caption == "终止" && now.run_enabled &&
                                                  !now.screen_enabled);
    };
    FilterTexts none = Wide();
    none.JGA = "999999";  // nothing passes
    run_->Button16Click(none);
    EXPECT_TRUE(seen_running_look);
    EXPECT_TRUE(run_->Controls().run_enabled);
}

TEST_F(Screening, WorkersThatNeverFinishMeetTheDeadlineAndOutliveTheRun) {
    sim::FaultOptions hang;
    hang.hang_rate = 1;
    // The universe loads from one server; every history request to the other hangs.
    auto market = sim::GenerateSyntheticMarket(3, 11, 160, kToday);
    const std::string quote_list = market.QuoteListAnswer(3000);
    sim::Market hanging(kToday);
    hanging.SetQuoteListText(quote_list);
    sim::MarketSimulator lists(std::move(hanging));
    lists.Start();
    simulator_ = std::make_unique<sim::MarketSimulator>(std::move(market), hang);
    simulator_->Start();
    SetCurrentServiceHosts({lists.BaseUrl(), simulator_->BaseUrl(), simulator_->BaseUrl()});

    run_->SetWorkerDeadline(milliseconds(300));
    const auto started = steady_clock::now();
    run_->Button16Click(Wide());
    EXPECT_LT(steady_clock::now() - started, seconds(30));
    EXPECT_TRUE(Saw("等待线程数：3"));
    EXPECT_EQ(RunningWorkers.load(), 0);
    EXPECT_EQ(DAYXGThread::LiveCount(), 3) << "the workers go on after their run";
    EXPECT_EQ(tables_->grid.RecordCount(), 0u);

    simulator_->Stop();  // the hung requests fail now; the workers end without a row
    for (int i = 0; i < 20000 && DAYXGThread::LiveCount() > 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(DAYXGThread::LiveCount(), 0) << "each worker deleted itself";
    EXPECT_EQ(RunningWorkers.load(), 0) << "lowered only while above 0";
}

TEST_F(Screening, ABadFilterTextEndsTheRunBeforeAnyWorkerAndIsReported) {
    Serve(10);
    FilterTexts bad = Wide();
    bad.MDB = "五";
    run_->Button16Click(bad);
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_NE(errors_[0].find("五"), std::string::npos);
    EXPECT_EQ(DAYXGThread::LiveCount(), 0) << "no worker started";
    EXPECT_NE(SettingsText().find("MDB=五"), std::string::npos) << "the texts were saved before";
    EXPECT_TRUE(run_->Controls().screen_enabled);

    bad = Wide();
    bad.HS = "";
    run_->Button16Click(bad);
    EXPECT_EQ(errors_.size(), 2u);
}

TEST_F(Screening, NoStockPassingKeepsThePreviousRowsInTheGrid) {
    Serve(20);
    run_->Button16Click(Wide());
    const std::size_t before = tables_->grid.RecordCount();
    ASSERT_GT(before, 0u);
    FilterTexts none = Wide();
    none.board = "创业板块";
    none.JGA = "999999";
    run_->Button16Click(none);
    EXPECT_EQ(tables_->result.RecordCount(), 0u);
    EXPECT_EQ(tables_->grid.RecordCount(), before);
}

TEST_F(Screening, ASettingsFileThatCannotBeWrittenStopsTheRunAtOnce) {
    Serve(5);
    SetSettingsPath(dir_ / "missing-folder" / kSettingsFileName);
    run_->Button16Click(Wide());
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_EQ(errors_[0].rfind("Unable to write to ", 0), 0u);
    EXPECT_EQ(tables_->universe.RecordCount(), 0u) << "nothing was loaded";
    EXPECT_TRUE(run_->Controls().screen_enabled);
    EXPECT_FALSE(run_->Controls().stop_enabled);
}

}  // namespace
}  // namespace qelvaro
