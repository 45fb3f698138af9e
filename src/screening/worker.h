#pragma once
// The analysis worker: one stock of a screening run analysed on a thread of its own.
#include <atomic>
#include <memory>
#include <string>

#include "core/clock.h"
#include "core/memtable.h"

namespace qelvaro {

// Created with `new`; the constructor starts the thread at once and the object deletes itself
// when its body ends: nobody joins, waits for or deletes it. The worker owns copies of its
// inputs and a share of the result table, so it may outlive the run, the window and main().
// Every failure of the analysis is caught and dropped. A thread that cannot be started throws
// from the constructor (and nothing is left behind).
class DAYXGThread {
public:
    DAYXGThread(std::string code, std::string name, Date analysis_start, std::shared_ptr<MemTable> result_table);
    DAYXGThread(const DAYXGThread&) = delete;
    DAYXGThread& operator=(const DAYXGThread&) = delete;

    // Workers created and not yet deleted.
    static int LiveCount();

private:
    ~DAYXGThread();
    void Execute();

    const std::string code_;
    const std::string name_;
    const Date analysis_start_;
    const std::shared_ptr<MemTable> result_table_;
};

}  // namespace qelvaro
