// The chart window's figures on the offscreen platform:
//   1. opening a chart of 250 bars with the data in hand, to its first paint (median and worst of
//      20 windows);
//   2. opening a chart that loads from the demo market (an embedded simulator on loopback), to
//      its first paint, and the largest gap between the ticks of a 2 ms timer on the GUI thread
//      meanwhile (the longest the window stalled), with the GUI thread's own processor time in it;
//   3. the same chart written offscreen as a PNG and as an SVG (time and size).
//   build/bin/chart_bench [repeats]
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gui/chart/chart_file.h"
#include "gui/chart_window.h"
#include "gui/program_shell.h"
#include "screening/backtest.h"
#include "screening/chart_data.h"
#include "sim/demo_market.h"
#include "sim/market_model.h"
#include "sim/simulator.h"
#include "test_files.h"

namespace {

using namespace qelvaro;

constexpr int kBars = 250;

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Processes events until `done` holds (or 60 s).
template <typename Done>
void WaitFor(Done done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The GUI thread's own processor time.
qint64 ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The largest gap between two ticks of a timer on the GUI thread, from Start to Stop, and the
// processor time the GUI thread itself used within that gap (the rest it waited for a core).
class StallProbe {
public:
    StallProbe() {
        timer_.setInterval(2);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Tick(); });
    }
    void Start() {
        clock_.start();
        last_ = 0;
        last_cpu_ = ThreadCpuNs();
        worst_ = 0;
        worst_cpu_ = 0;
        timer_.start();
    }
    // The largest gap and the GUI thread's processor time within it, in ms.
    std::pair<double, double> StopMs() {
        timer_.stop();
        Tick();
        return {worst_ / 1e6, worst_cpu_ / 1e6};
    }

private:
    void Tick() {
        const qint64 now = clock_.nsecsElapsed();
        const qint64 cpu = ThreadCpuNs();
        if (now - last_ > worst_) {
            worst_ = now - last_;
            worst_cpu_ = cpu - last_cpu_;
        }
        last_ = now;
        last_cpu_ = cpu;
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 last_cpu_ = 0;
    qint64 worst_ = 0;
    qint64 worst_cpu_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    gui::InstallSongFonts();
    QApplication app(argc, argv);
    const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    // A stock of 400 trading days; the chart analyses its newest 250.
    testing::ScratchFolder folder;
    const Date today = LocalNow().date;
    const sim::Market market = sim::GenerateSyntheticMarket(1, 3, 400, today);
    const auto store_path = folder.path() / "bars.sqlite";
    sim::FillStore(market, store_path, "tencent");
    store::BarStore store(store_path);
    const auto held = backtest::ReadStoredHistory(store, market.stocks().front().code, {"tencent"}, today);
    if (!held) return 1;
    const DailyHistory& history = held->history;
    const Date start = *ParseDate(history.DateText(kBars - 1));
    QElapsedTimer build_clock;
    build_clock.start();
    ChartData data = BuildChartData(history, start);
    const double build_ms = build_clock.nsecsElapsed() / 1e6;
    data.code = market.stocks().front().code;
    data.name = market.stocks().front().name;
    std::printf("chart data: %zu bars, %zu trades, built in %.2f ms\n", data.bars.size(), data.trades.size(), build_ms);

    // 1. Data in hand: the window made, shown and painted once.
    std::vector<double> open_ms;
    for (int r = 0; r < repeats; ++r) {
        bool painted = false;
        QElapsedTimer clock;
        clock.start();
        auto* window = new gui::ChartWindow(data);
        window->SetPaintedHook([&] { painted = true; });
        window->show();
        WaitFor([&] { return painted; });
        open_ms.push_back(clock.nsecsElapsed() / 1e6);
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::printf("open to first paint, %d bars in hand: median %.2f ms, worst %.2f ms (%d windows)\n", kBars,
                Median(open_ms), *std::max_element(open_ms.begin(), open_ms.end()), repeats);

    // 2. Loading from the demo market while a 2 ms timer ticks on the GUI thread.
    sim::DemoMarket demo = sim::StartDemoMarket(today);
    demo.hosts.store.enabled = false;  // over the demo's loopback services, as a live load goes
    const std::string code = demo.simulator->market().stocks().front().code;
    std::vector<double> load_ms;
    std::vector<double> stall_ms;
    std::vector<double> stall_cpu_ms;
    StallProbe probe;
    for (int r = 0; r < repeats; ++r) {
        bool painted = false;
        probe.Start();
        QElapsedTimer clock;
        clock.start();
        auto* window = new gui::ChartWindow(demo.hosts, code, "", AddMonths(today, -12), std::nullopt);
        window->SetPaintedHook([&] { painted = true; });
        window->show();
        WaitFor([&] { return painted || (!window->Loaded() && window->Message().startsWith("无法")); });
        load_ms.push_back(clock.nsecsElapsed() / 1e6);
        const auto [gap, cpu] = probe.StopMs();
        stall_ms.push_back(gap);
        stall_cpu_ms.push_back(cpu);
        if (!painted) {
            std::printf("load failed: %s\n", window->Message().toStdString().c_str());
            return 1;
        }
        if (r == 0) std::printf("demo chart: %zu bars\n", window->Data()->bars.size());
        window->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::printf("open to first paint, loading from the demo market: median %.2f ms, worst %.2f ms\n",
                Median(load_ms), *std::max_element(load_ms.begin(), load_ms.end()));
    const auto worst = std::max_element(stall_ms.begin(), stall_ms.end()) - stall_ms.begin();
    std::printf("largest GUI-thread gap (2 ms timer) while a chart loads: median %.2f ms, worst %.2f ms "
                "(of which the GUI thread ran %.2f ms; most it ran within one gap: %.2f ms)\n",
                Median(stall_ms), stall_ms[static_cast<std::size_t>(worst)], stall_cpu_ms[static_cast<std::size_t>(worst)],
                *std::max_element(stall_cpu_ms.begin(), stall_cpu_ms.end()));

    // 3. The offscreen files.
    for (const char* name : {"chart.png", "chart.svg"}) {
        const std::string path = (folder.path() / name).string();
        QElapsedTimer clock;
        clock.start();
        gui::WriteChartFile(data, path, 1200, 800);
        std::printf("%s 1200x800, %d bars: %.2f ms, %ju bytes\n", name, kBars, clock.nsecsElapsed() / 1e6,
                    static_cast<std::uintmax_t>(std::filesystem::file_size(path)));
    }
    return 0;
}
