#pragma once
// Threads, open descriptors and resident memory of this process, from /proc/self (the repeated-run
// test and benchmark).
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>

namespace qelvaro::testing {

struct ProcessFigures {
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    long rss_kb = 0;
};

inline ProcessFigures MeasureProcess() {
    namespace fs = std::filesystem;
    ProcessFigures figures;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++figures.threads;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++figures.descriptors;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) figures.rss_kb = std::stol(line.substr(6));
    }
    return figures;
}

}  // namespace qelvaro::testing
