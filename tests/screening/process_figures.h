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

// The threads of this process named `name` (a screening run names its workers "stock-worker").
inline std::size_t ThreadsNamed(const std::string& name) {
    namespace fs = std::filesystem;
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        std::getline(comm, text);
        if (text == name) ++count;
    }
    return count;
}

}  // namespace qelvaro::testing
