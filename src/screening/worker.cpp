/*
 * Runs the analysis of one stock on a detached thread. The constructor raises the live count and
 * starts the thread. The thread runs Execute, which reads the current hosts and buy-distance
 * bounds, runs the stock job and appends any row under ResultTableLock. It then deletes the
 * object, whose destructor lowers the count again.
 */
#include "screening/worker.h"

#include <thread>

#include <mutex>

#include "core/run_state.h"
#include "market/hosts.h"
#include "screening/result_tables.h"
#include "screening/stock_job.h"

namespace qelvaro {
namespace {

std::atomic<int> g_live_workers{0};

}  // namespace

DAYXGThread::DAYXGThread(std::string code, std::string name, Date analysis_start,
                         std::shared_ptr<MemTable> result_table)
    : code_(std::move(code)),
      name_(std::move(name)),
      analysis_start_(analysis_start),
      result_table_(std::move(result_table)) {
    // Raised before the thread exists, so the destructor's decrement can never come first.
    ++g_live_workers;
    try {
        std::thread([this] {
            Execute();
            delete this;
        }).detach();
    } catch (...) {
        --g_live_workers;
        throw;
    }
}

DAYXGThread::~DAYXGThread() { --g_live_workers; }

int DAYXGThread::LiveCount() { return g_live_workers.load(); }

void DAYXGThread::Execute() {
    try {
        const ServiceHosts hosts = CurrentServiceHosts();
        const StockJobSettings settings{hosts, analysis_start_, BuyDistanceMin.load(), BuyDistanceMax.load()};
        const StockJobResult result = RunStockJob(code_, settings, HttpFetcher(hosts), ShowProgressPercent);
        if (result.outcome == StockJobResult::Outcome::kLoadFailed) NoteFailedStockLoad(code_);
        if (result.outcome == StockJobResult::Outcome::kRow) {
            std::lock_guard lock(ResultTableLock);
            AppendResultRow(*result_table_, code_, name_, result.strategy);
        }
    } catch (...) {
        // A worker's failure reaches nobody: it leaves no row.
    }
    // Reached whether the job gave a row, failed or threw.
    LowerRunningWorkers();
}

}  // namespace qelvaro
