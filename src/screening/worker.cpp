#include "screening/worker.h"

#include <thread>

#include "analysis/screening_analysis.h"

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
        AnalyseStockForScreening(code_, name_, *result_table_, analysis_start_, "akdaily", "CLOSE");
    } catch (...) {
        // A worker's failure reaches nobody: the analysis has left no row and released its place.
    }
}

}  // namespace qelvaro
