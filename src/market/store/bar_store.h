#pragma once
// The local bar store: one SQLite file (WAL) that keeps the unadjusted daily bars each live
// source gave for each stock, the code list with names and boards, and per stock and source how
// far its bars are up to date, so that a later load asks the source only for the newer days.
//
// Compact rows: a stock is an integer id, a day the days since 1970-01-01, a price integer
// thousandths of a yuan (open, high and low as offsets from the close's), turnover in 1/10000 %,
// change % in 1/100 %; volume in shares and amount in yuan as integers. A value that does not
// read back exactly in those units is kept as a real, so a stored row always gives back the row
// the source gave. A previous close equal to the row before's close is left out (NULL): the
// history records take that one anyway. A store of an older version is converted in place when
// opened, in one transaction.
//
// Only closed days are kept: before today, or today once the market has closed (15:05).
//
// Thread safety: one connection behind a mutex of its own (SQLite's own locking of the connection
// is left off); every call may come from any thread.
// Failures: Error in Chinese with the file's path (cannot open, a newer schema, a failed
// integrity check, a failed write). A failed write leaves the stock as it was before.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "market/sources/records.h"

struct sqlite3;

namespace qelvaro::store {

inline constexpr int kStoreSchemaVersion = 2;

// The last day whose bars are final at `now`: today from 15:05 on, else yesterday.
Date LastClosedDay(const LocalDateTime& now);

// What the store holds of one stock from one source.
struct StoredSeries {
    std::string name;
    std::vector<sources::DailyRow> rows;    // oldest first, all within [covered_from, up_to]
    Date covered_from{};                    // the source was asked from this day on
    std::optional<double> previous_close;   // the source's close before covered_from
    Date up_to{};                           // every closed day up to this one is held
    Date updated_on{};                      // the local day it was last brought up to date
};

// One entry of the code list.
struct StoredCode {
    std::string code;  // six digits
    std::string name;
    std::string board;  // "上证A股", "深证A股", "创业板块", … ; may be empty
};

// The board of a six-digit code by its first digit: "上证A股" (6), "深证A股" (0), "创业板块" (3),
// else empty; and whether `code` is on `board` ("所有股票" and any other name: every code).
std::string BoardOfCode(const std::string& code);
bool OnBoard(const std::string& board, const std::string& code);

struct StoreSummary {
    std::uintmax_t file_bytes = 0;
    std::int64_t codes = 0;  // stocks with bars
    std::int64_t bars = 0;
    std::optional<Date> first, last;
};

// The rows a read takes of a stock: those from `first` up to `last`, and of them only the newest
// `newest` when above 0. A read that leaves out older rows gives the close of the row before its
// first row as the previous close.
struct RowRange {
    std::optional<Date> first;
    std::optional<Date> last;
    int newest = 0;
};

class BarStore {
public:
    // Opens `path` (made, with its folder, when missing). Throws Error "无法打开K线库 <path>：…",
    // "K线库 <path> 的版本 N 比本程序新，无法使用" or "K线库 <path> 已损坏：…". Never deletes the file.
    explicit BarStore(std::filesystem::path path);
    ~BarStore();
    BarStore(const BarStore&) = delete;
    BarStore& operator=(const BarStore&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::optional<StoredSeries> Read(const std::string& code, const std::string& source, const RowRange& range = {});

    // In one transaction: replaces the stock's rows of `source` from `series.covered_from` on
    // with `series.rows` when `replace`, else adds them (rows already held are kept), and sets
    // the stock's mark (covered_from, previous_close, up_to, updated_on, name).
    void Write(const std::string& code, const std::string& source, const StoredSeries& series, bool replace);

    void WriteCodes(const std::vector<StoredCode>& codes);
    std::vector<StoredCode> Codes();
    // The codes with a bar of `day` from any source, in code order.
    std::vector<std::string> CodesOn(Date day);

    StoreSummary Summary();
    // Rewrites the file without its free space (VACUUM), all or nothing: worth it after writes
    // that added many bars, whose pages were filled by turns. Throws Error (also when
    // interrupted); the store is then as it was.
    void Compact();
    // Ends the statement under way on another thread with an Error (from any thread).
    void Interrupt();
    // "ok", or what PRAGMA quick_check found.
    std::string QuickCheck();

    // Makes the next Write fail within its transaction (tests of the all-or-nothing write).
    void FailNextWriteForTesting() { fail_next_write_ = true; }

private:
    void Execute(const char* sql);
    std::int64_t StockId(const std::string& code, const std::string& name);
    std::int64_t SourceId(const std::string& source);

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    std::mutex mutex_;
    bool fail_next_write_ = false;
};

}  // namespace qelvaro::store
