/*
 * Tests the process-wide report receivers and worker counter of core/run_state.h. ShowStatusText
 * and ShowProgressPercent pass their value to the callback last set through SetStatusTextSink or
 * SetProgressPercentSink, and do nothing once an empty callback is set; reports made from several
 * threads all arrive. RunningWorkers is an atomic count that LowerRunningWorkers decrements only
 * while it is above zero, returning whether it did so, and that ClearRunningWorkers sets back to
 * zero from a positive value. AnalysisStartDateFromSetting turns a setting text into a start date,
 * falling back to six months before the local date.
 */
#include "core/run_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace qelvaro {
namespace {

// Builds a Date from plain numbers, with month and day unsigned as std::chrono::month and day take
// them.
Date Day(int y, unsigned m, unsigned d) { return Date{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}}; }

TEST(Reports, WithoutReceiverDoNothing) {
    // An empty std::function stands for no receiver.
    SetStatusTextSink({});
    SetProgressPercentSink({});
    EXPECT_NO_THROW(ShowProgressPercent(100));
    EXPECT_NO_THROW(ShowStatusText("正在初始化数据，请稍候......"));
}

TEST(Reports, ReachTheReceiverUntilItIsRemoved) {
    std::vector<std::string> texts;
    std::vector<int> percents;
    SetStatusTextSink([&](const std::string& text) { texts.push_back(text); });
    SetProgressPercentSink([&](int percent) { percents.push_back(percent); });
    ShowStatusText("等待线程数：2");
    ShowProgressPercent(40);
    SetStatusTextSink({});
    SetProgressPercentSink({});
    ShowStatusText("gone");
    ShowProgressPercent(41);
    EXPECT_EQ(texts, std::vector<std::string>{"等待线程数：2"});
    EXPECT_EQ(percents, std::vector<int>{40});
}

TEST(Reports, ProgressFromWorkersReachesTheReceiver) {
    std::atomic<int> total{0};
    // The callback runs from four threads at once, so it adds into an atomic; 4 workers times 100
    // reports of 1 must total 400.
    SetProgressPercentSink([&](int percent) { total += percent; });
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        workers.emplace_back([] {
            for (int k = 1; k <= 100; ++k) ShowProgressPercent(1);
        });
    }
    for (auto& worker : workers) worker.join();
    SetProgressPercentSink({});
    EXPECT_EQ(total.load(), 400);
}

TEST(RunningWorkers, LoweredOnlyWhileAboveZero) {
    RunningWorkers = 2;
    // Two lowerings bring 2 down to 0; the third finds zero and returns false without going
    // negative.
    EXPECT_TRUE(LowerRunningWorkers());
    EXPECT_TRUE(LowerRunningWorkers());
    EXPECT_FALSE(LowerRunningWorkers());
    EXPECT_EQ(RunningWorkers.load(), 0);
    RaiseRunningWorkers();
    RaiseRunningWorkers();
    RaiseRunningWorkers();
    // Clear sets the count of 3 back to zero.
    ClearRunningWorkers();
    EXPECT_EQ(RunningWorkers.load(), 0);
    // A negative count is left as it is by both Clear and Lower.
    RunningWorkers = -1;
    ClearRunningWorkers();
    EXPECT_FALSE(LowerRunningWorkers());
    EXPECT_EQ(RunningWorkers.load(), -1);
    // Set back to 0 because RunningWorkers is shared by every test in the process.
    RunningWorkers = 0;
}

TEST(RunningWorkers, TwoWorkersLoweringFromOneLeaveZero) {
    // Many rounds, both threads released together each round.
    constexpr int kRounds = 2000;
    std::atomic<int> lowered{0};
    // Three parties take part: the two workers and this thread, which sets the count before start
    // and checks it after done.
    std::barrier start(3);
    std::barrier done(3);
    const auto worker = [&] {
        for (int round = 0; round < kRounds; ++round) {
            start.arrive_and_wait();
            if (LowerRunningWorkers()) ++lowered;
            done.arrive_and_wait();
        }
    };
    std::thread a(worker);
    std::thread b(worker);
    int wrong = 0;
    for (int round = 0; round < kRounds; ++round) {
        RunningWorkers = 1;
        start.arrive_and_wait();
        done.arrive_and_wait();
        if (RunningWorkers.load() != 0) ++wrong;
    }
    a.join();
    b.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(lowered.load(), kRounds);
}

TEST(AnalysisStartDateFromSetting, DateOrSixMonthsBeforeToday) {
    // Pins the local date so the six-month fallback can be predicted; it is cleared at the end.
    SetLocalNowForTesting(LocalDateTime{Day(2018, 8, 31), 10 * 3600});
    // A valid date in the program's form is used, with blanks trimmed. Empty, compact, impossible
    // and non-date texts all fall back to six months before today, which is cut to February's last
    // day here.
    const struct {
        const char* text;
        Date expected;
    } cases[] = {
        {"2018-01-02", Day(2018, 1, 2)},
        {" 2018-1-2 ", Day(2018, 1, 2)},
        {"", Day(2018, 2, 28)},  // six months before 2018-08-31, cut to February's end
        {"20180102", Day(2018, 2, 28)},
        {"2018-02-30", Day(2018, 2, 28)},
        {"yesterday", Day(2018, 2, 28)},
    };
    for (const auto& c : cases) EXPECT_EQ(AnalysisStartDateFromSetting(c.text), c.expected) << c.text;
    SetLocalNowForTesting(std::nullopt);
}

}  // namespace
}  // namespace qelvaro
