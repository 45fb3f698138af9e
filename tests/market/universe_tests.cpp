/*
 * Tests that loading the stock universe from a simulated market's quote-list answer fills an
 * in-memory table and reports status and progress. Each test has the fixture serve an answer text,
 * or a generated market, through a started simulator and points the legacy service hosts at its
 * base URL. Load then runs LoadStockUniverse into the table with a reporter that feeds ReportLog
 * and counts event-processing calls. The tests cover computed values, row order, skipped lines, an
 * empty answer, unreadable numbers, failed requests and offline mode.
 */
#include <mutex>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/report.h"
#include "market/http.h"
#include "market/universe.h"
#include "sim/market_model.h"
#include "sim/simulator.h"

namespace qelvaro {
namespace {

// Records what the loader reports to the window.
class ReportLog {
public:
    // Builds a Reporter whose status and percent callbacks append to the public vectors under one
    // lock, so each append is serialized; process_events is passed through unchanged.
    Reporter AsReporter(std::function<void()> process_events = {}) {
        return {[this](const std::string& text) {
                    std::lock_guard lock(mutex_);
                    statuses.push_back(text);
                },
                [this](int percent) {
                    std::lock_guard lock(mutex_);
                    percents.push_back(percent);
                },
                std::move(process_events)};
    }
    std::vector<std::string> statuses;
    std::vector<int> percents;

private:
    std::mutex mutex_;
};

class UniverseLoad : public ::testing::Test {
protected:
    // Serves `answer` as the whole quote-list answer.
    void Serve(const std::string& answer, sim::FaultOptions faults = {}) {
        sim::Market market(std::chrono::year{2018} / 5 / 11);
        market.SetQuoteListText(answer);
        // The simulator must be started before BaseUrl is read for the hosts; replacing it here
        // gives each test its own server.
        simulator_ = std::make_unique<sim::MarketSimulator>(std::move(market), faults);
        simulator_->Start();
        hosts_ = LegacyServiceHosts(simulator_->BaseUrl());
    }
    std::vector<TableRow> Load() {
        LoadStockUniverse(hosts_, table_, 2, 0, log_.AsReporter([this] { ++events_; }));
        return table_.Rows();
    }

    ReportLog log_;
    MemDatabase database_;
    // Declared after database_ because it is constructed from it, and members are initialized in
    // declaration order.
    MemTable table_{database_, "universe", UniverseTableFields()};
    std::unique_ptr<sim::MarketSimulator> simulator_;
    ServiceHosts hosts_;
    int events_ = 0;
};

// std::get throws std::bad_variant_access if the field does not hold a double.
double Number(const FieldValue& value) { return std::get<double>(value); }

TEST_F(UniverseLoad, ComputesTheFloatValueAndKeepsTheRowsInReverseOrder) {
    Serve("var x = 1; dataArr = [['600001','甲',10.00,1.50,9.85,9.9,10.1,9.8,100000.00,100000000,5.00,2.0,1.20],\n"
          "['000002','乙',3.33,-0.30,3.34,3.3,3.4,3.3,1000.00,333000,3.00,1.0,0.90],\n"
          "['300003','丙',8.00,,8.00,8,8,8,0.00,0,0.00,0.0,1.00]];StockListPage.GetData(dataArr,{});\n");
    const auto rows = Load();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(std::get<std::string>(rows[0][0]), "300003") << "the first line of the answer becomes the last row";
    EXPECT_EQ(Number(rows[0][2]), 99) << "no turnover: 99 whatever the price and volume";
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0][4])) << "an empty change stays empty";
    EXPECT_EQ(std::get<std::string>(rows[1][1]), "乙");
    // Item 2 times item 8 times 0.0001, divided by item 10, kept to two decimals: 3.33 × 1000 =
    // 3330, × 0.0001 = 0.333, ÷ 3 = 0.111, giving 0.11.
    EXPECT_EQ(Number(rows[1][2]), 0.11) << "3.33 × 1000 × 0.0001 ÷ 3 = 0.111";
    EXPECT_EQ(Number(rows[1][3]), 3.33);
    EXPECT_EQ(Number(rows[1][4]), -0.3);
    EXPECT_EQ(Number(rows[1][5]), 3);
    EXPECT_EQ(Number(rows[1][6]), 0.9);
    EXPECT_EQ(Number(rows[2][2]), 20) << "10 × 100000 × 0.0001 ÷ 5";
    EXPECT_EQ(log_.statuses.size(), 1u);
    // rfind with position 0 returns 0 only when the status starts with the prefix.
    EXPECT_EQ(log_.statuses.back().rfind("获取记录数=3，耗时", 0), 0u) << log_.statuses.back();
    // One percent per line, rounded: 1/3 gives 33, 2/3 gives 67 and 3/3 gives 100.
    EXPECT_EQ(log_.percents, (std::vector<int>{33, 67, 100}));
    EXPECT_GE(events_, 3) << "once per line, and while the answer is on its way";
}

TEST_F(UniverseLoad, LinesOfOtherLengthsAndEmptyLinesAddNoRowButCount) {
    Serve("dataArr = [['600001','a',1,2,3,4,5,6,7,8,9,10],\n"           // 12 items
          "\n"
          "['600002','b',1,2,3,4,5,6,7,8,9,10,11,12],\n"                // 14 items
          "['600003','c',10,1,9,9,9,9,100,1000,1,1,1]];\n");
    const auto rows = Load();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::get<std::string>(rows[0][0]), "600003");
    EXPECT_EQ(log_.statuses.back().rfind("获取记录数=4，", 0), 0u) << "cleaned lines, not rows: " << log_.statuses.back();
    // The empty line still counts, so four lines give steps of 25.
    EXPECT_EQ(log_.percents, (std::vector<int>{25, 50, 75, 100}));
}

TEST_F(UniverseLoad, AnAnswerWithoutRecordsCountsZero) {
    Serve("dataArr = [];StockListPage.GetData(dataArr);\n");
    EXPECT_TRUE(Load().empty());
    EXPECT_EQ(log_.statuses.back().rfind("获取记录数=0，", 0), 0u);
    // No lines means no progress callbacks, although a status is still reported.
    EXPECT_TRUE(log_.percents.empty());
}

TEST_F(UniverseLoad, ANumberThatDoesNotReadEndsTheLoadKeepingEarlierRows) {
    Serve("dataArr = [['600001','a',10,1,9,9,9,9,100,1000,abc,1,1],\n"
          "['600002','b',10,x,9,9,9,9,100,1000,1,1,1],\n"
          "['600003','c',10,1,9,9,9,9,100,1000,1,1,1]];\n");
    EXPECT_THROW(Load(), Error);
    const auto rows = table_.Rows();
    // Of the three lines, only 600003 reads cleanly; the others hold abc and x where numbers
    // belong.
    ASSERT_EQ(rows.size(), 1u) << "the row posted before stays; the half-set one is not kept";
    EXPECT_EQ(std::get<std::string>(rows[0][0]), "600003");
}

TEST_F(UniverseLoad, AFailedRequestShowsACountOfZeroAndFails) {
    sim::FaultOptions faults;
    // With fail_rate at 1, the load is expected to throw and leave the table empty, yet still
    // report a count of zero.
    faults.fail_rate = 1;
    Serve("dataArr = [['600003','c',10,1,9,9,9,9,100,1000,1,1,1]];\n", faults);
    EXPECT_THROW(Load(), Error);
    EXPECT_TRUE(table_.Rows().empty());
    ASSERT_FALSE(log_.statuses.empty());
    EXPECT_EQ(log_.statuses.back().rfind("获取记录数=0，耗时", 0), 0u);
}

TEST_F(UniverseLoad, OfflineRequestsNothingAndSaysSo) {
    Serve("dataArr = [['600003','c',10,1,9,9,9,9,100,1000,1,1,1]];\n");
    SetForcedOfflineForTesting(true);
    EXPECT_TRUE(Load().empty());
    SetForcedOfflineForTesting(false);
    // Offline, the only status is the network message, and no count is reported.
    EXPECT_EQ(log_.statuses, (std::vector<std::string>{"网络不通，请检测网络"}));
}

TEST_F(UniverseLoad, SyntheticMarketGivesOneRowPerListedStock) {
    simulator_ = std::make_unique<sim::MarketSimulator>(
        sim::GenerateSyntheticMarket(120, 5, 60, std::chrono::year{2018} / 5 / 11));
    simulator_->Start();
    hosts_ = LegacyServiceHosts(simulator_->BaseUrl());
    const auto rows = Load();
    // The bounds allow fewer rows than the 120 generated stocks, but each code must be six
    // characters.
    EXPECT_GT(rows.size(), 100u);
    EXPECT_LE(rows.size(), 120u);
    for (const auto& row : rows) EXPECT_EQ(std::get<std::string>(row[0]).size(), 6u);
}

}  // namespace
}  // namespace qelvaro
