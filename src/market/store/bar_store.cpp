/*
 * Keeps daily bars in a SQLite file. Stocks and sources are interned as integer ids, each (stock,
 * source, day) bar is one row, and one marks row per (stock, source) records the stored series'
 * name, covered span and previous close. Values are written as scaled integers when exact, with
 * open, high and low stored as offsets from the close, and as reals otherwise; Read reverses the
 * same scales. The constructor checks, configures and migrates the file before use. Writes run in
 * BEGIN IMMEDIATE transactions that roll back on any exception, and every call but Interrupt holds
 * mutex_.
 */
#include "market/store/bar_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <system_error>

#include "core/error.h"
#include "core/numbers.h"

namespace qelvaro::store {
namespace {

// This is 15:05 as seconds of the day; from then on LastClosedDay counts the day itself as closed.
constexpr int kClosingSecond = 15 * 3600 + 5 * 60;

// Days since the Unix epoch; this is the integer form used in every day column.
std::int64_t DayNumber(Date date) { return std::chrono::sys_days(date).time_since_epoch().count(); }
Date DayOf(std::int64_t number) { return Date(std::chrono::sys_days(std::chrono::days(number))); }

// `value` × `scale` as an integer when that reads back exactly.
std::optional<std::int64_t> ExactUnits(double value, double scale) {
    const double scaled = std::round(value * scale);
    // The rounded integer divided back by scale must equal value exactly. For example, 9.59 × 1000
    // rounds to 9590, and 9590 / 1000 gives back 9.59; but 1/3 × 1000 rounds to 333 and fails. The
    // 9e15 bound keeps integers within the range doubles hold exactly.
    if (std::fabs(scaled) < 9e15 && scaled / scale == value) return static_cast<std::int64_t>(scaled);
    return std::nullopt;
}

// A prepared statement, finalised on leaving.
class Statement {
public:
    // A failed prepare throws at once, so a constructed Statement always holds a prepared
    // statement.
    Statement(sqlite3* db, const char* sql, const std::filesystem::path& path) : path_(path) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Fail(db);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& Bind(int at, std::int64_t value) { sqlite3_bind_int64(stmt_, at, value); return *this; }
    Statement& Bind(int at, const std::string& text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the string need not outlive the binding.
        sqlite3_bind_text(stmt_, at, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& BindNull(int at) { sqlite3_bind_null(stmt_, at); return *this; }
    // `value` × `scale` as an integer when that reads back exactly, else the real itself.
    Statement& BindScaled(int at, std::optional<double> value, double scale) {
        // For example, a turnover of 1.2345 at scale 10000 binds the integer 12345; a value with
        // more digits than the scale allows binds as a real.
        if (!value) return BindNull(at);
        if (const auto units = ExactUnits(*value, scale)) return Bind(at, *units);
        sqlite3_bind_double(stmt_, at, *value);
        return *this;
    }
    // A price given as its thousandths' offset from the close's thousandths `close` when both are
    // exact (see kSchema), else as BindScaled gives it.
    Statement& BindPrice(int at, double value, std::optional<std::int64_t> close) {
        // For example, close 9.59 (9590) and high 9.72 (9720) bind 130. If the close is not exact,
        // an exact high binds as 9720 whole. Read tells the two forms apart by the close column's
        // type.
        const auto units = ExactUnits(value, 1000);
        if (close && units) return Bind(at, *units - *close);
        return BindScaled(at, value, 1000);
    }
    // True while there is a row.
    bool Step() {
        // Any result other than ROW or DONE throws with the connection's message.
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) Fail(sqlite3_db_handle(stmt_));
        return false;
    }
    // Steps once, then resets and clears bindings so the same Statement can be bound again, as
    // Write's insert loop does.
    void Run() { Step(); sqlite3_reset(stmt_); sqlite3_clear_bindings(stmt_); }
    std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
    bool IsInteger(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_INTEGER; }
    bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::string Text(int column) const {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
        // A NULL column gives an empty string; the byte count keeps any embedded NULs.
        return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))) : std::string();
    }
    // Integers are divided by scale; reals come back as stored, matching BindScaled's fallback.
    std::optional<double> Scaled(int column, double scale) const {
        switch (sqlite3_column_type(stmt_, column)) {
            case SQLITE_NULL: return std::nullopt;
            case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(stmt_, column)) / scale;
            default: return sqlite3_column_double(stmt_, column);
        }
    }

private:
    [[noreturn]] void Fail(sqlite3* db) const {
        throw Error("K线库 " + path_.string() + " 读写失败：" + sqlite3_errmsg(db));
    }
    sqlite3_stmt* stmt_ = nullptr;
    const std::filesystem::path& path_;
};

// Bars are keyed (stock, source, day) without rowid, so each series is clustered in day order. The
// untyped value columns hold either integers or reals.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS stocks(id INTEGER PRIMARY KEY, code TEXT NOT NULL UNIQUE, name TEXT, board TEXT);"
    "CREATE TABLE IF NOT EXISTS sources(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);"
    // Prices in thousandths, turnover in 1/10000 %, change % in 1/100 % (a real where not exact).
    // Where the close and a price of open, high and low are both in thousandths, that price is
    // kept as its offset from the close (a few bits instead of a whole price).
    "CREATE TABLE IF NOT EXISTS bars(stock INTEGER NOT NULL, source INTEGER NOT NULL, day INTEGER NOT NULL,"
    " open, high, low, close, volume, amount, turnover, prev_close, change_pct,"
    " PRIMARY KEY(stock, source, day)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS marks(stock INTEGER NOT NULL, source INTEGER NOT NULL, name TEXT,"
    " covered_from INTEGER NOT NULL, prev_close, up_to INTEGER NOT NULL, updated_on INTEGER NOT NULL,"
    " PRIMARY KEY(stock, source)) WITHOUT ROWID;";

// Version 1 kept open, high and low as whole prices: each one in thousandths beside a close in
// thousandths becomes its offset.
constexpr const char* kMigrateFrom1 =
    "UPDATE bars SET"
    " open = CASE WHEN typeof(open) = 'integer' THEN open - close ELSE open END,"
    " high = CASE WHEN typeof(high) = 'integer' THEN high - close ELSE high END,"
    " low = CASE WHEN typeof(low) = 'integer' THEN low - close ELSE low END"
    " WHERE typeof(close) = 'integer';";

}  // namespace

// For example, 15:04:59 gives the previous calendar day; weekends and holidays are not skipped.
Date LastClosedDay(const LocalDateTime& now) {
    if (now.seconds_of_day >= kClosingSecond) return now.date;
    return DayOf(DayNumber(now.date) - 1);
}

BarStore::BarStore(std::filesystem::path path) : path_(std::move(path)) {
    const std::string where = path_.string();
    std::error_code ignored;
    // Creating the directory is best effort; any failure surfaces at open.
    if (path_.has_parent_path()) std::filesystem::create_directories(path_.parent_path(), ignored);
    // NOMUTEX turns off SQLite's per-connection locking; mutex_ serialises this object's calls
    // instead.
    if (sqlite3_open_v2(where.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        // Open can fail without a handle when memory runs out, hence the fallback message; a
        // handle returned on failure is still closed.
        const std::string message = db_ ? sqlite3_errmsg(db_) : "内存不足";
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error("无法打开K线库 " + where + "：" + message);
    }
    // Waits up to ten seconds for another connection's lock before failing as busy.
    sqlite3_busy_timeout(db_, 10000);
    try {
        // A file that is no database fails here or at the check, before anything is written.
        const std::string check = QuickCheck();
        if (check != "ok") throw Error("K线库 " + where + " 已损坏：" + check);
        // WAL lets readers continue during a write; NORMAL syncs less often than FULL.
        Execute("PRAGMA journal_mode=WAL");
        Execute("PRAGMA synchronous=NORMAL");
        Execute(kSchema);
        // Reads the meta schema row, where absence means a fresh store. A version newer than
        // kStoreSchemaVersion throws before anything is changed.
        const auto stored_version = [&]() -> std::optional<std::int64_t> {
            Statement version(db_, "SELECT value FROM meta WHERE key='schema'", path_);
            if (!version.Step()) return std::nullopt;
            const std::int64_t found = version.Int(0);
            if (found > kStoreSchemaVersion) {
                throw Error("K线库 " + where + " 的版本 " + std::to_string(found) + " 比本程序新，无法使用");
            }
            return found;
        };
        if (stored_version() != kStoreSchemaVersion) {
            // A new store gets its version, an older one is brought up to this version, in one
            // transaction: never left half converted, and converted once when two programs open it.
            Execute("BEGIN IMMEDIATE");
            try {
                if (const std::optional<std::int64_t> found = stored_version()) {
                    // Stores at version 1 get open, high and low rewritten as offsets; newer
                    // stores only get their version row updated.
                    if (*found < 2) Execute(kMigrateFrom1);
                    Statement set(db_, "UPDATE meta SET value = ? WHERE key = 'schema'", path_);
                    set.Bind(1, kStoreSchemaVersion).Run();
                } else {
                    Statement set(db_, "INSERT INTO meta(key, value) VALUES('schema', ?)", path_);
                    set.Bind(1, kStoreSchemaVersion).Run();
                }
                Execute("COMMIT");
            } catch (...) {
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }
    } catch (...) {
        // Any setup failure closes and nulls the connection here, because the destructor never
        // runs for a throwing constructor.
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

BarStore::~BarStore() { sqlite3_close(db_); }

// Runs one or more statements; SQLite's message buffer is freed before the throw.
void BarStore::Execute(const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw Error("K线库 " + path_.string() + " 读写失败：" + text);
    }
}

// Rows from quick_check are joined with "；", so a healthy file gives exactly "ok". An exec
// failure, such as a file that is no database, returns its message instead, and the constructor
// reports that as damage.
std::string BarStore::QuickCheck() {
    std::lock_guard lock(mutex_);
    std::string result;
    char* message = nullptr;
    const auto collect = [](void* out, int columns, char** values, char**) {
        auto& text = *static_cast<std::string*>(out);
        for (int i = 0; i < columns; ++i) text += (text.empty() ? "" : "；") + std::string(values[i] ? values[i] : "");
        return 0;
    };
    if (sqlite3_exec(db_, "PRAGMA quick_check", collect, &result, &message) != SQLITE_OK) {
        result = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
    }
    return result;
}

// Runs inside Write's lock and transaction. The upsert keeps the stored name when the new one is
// empty. The id is then looked up by code, which covers both the insert and the update path.
std::int64_t BarStore::StockId(const std::string& code, const std::string& name) {
    Statement insert(db_,
                     "INSERT INTO stocks(code, name) VALUES(?, ?) ON CONFLICT(code) DO UPDATE SET"
                     " name = coalesce(nullif(excluded.name, ''), name)",
                     path_);
    insert.Bind(1, code).Bind(2, name).Run();
    Statement id(db_, "SELECT id FROM stocks WHERE code = ?", path_);
    id.Bind(1, code);
    id.Step();
    return id.Int(0);
}

// Same insert-then-select as StockId; an existing name row is left untouched.
std::int64_t BarStore::SourceId(const std::string& source) {
    Statement insert(db_, "INSERT INTO sources(name) VALUES(?) ON CONFLICT(name) DO NOTHING", path_);
    insert.Bind(1, source).Run();
    Statement id(db_, "SELECT id FROM sources WHERE name = ?", path_);
    id.Bind(1, source);
    id.Step();
    return id.Int(0);
}

// Returns nullopt when the pair has no marks row, even if bars exist. Unset range bounds become
// the full int64 span. With newest > 0, the newest matching rows are fetched in descending order
// under LIMIT, then reversed to oldest first.
std::optional<StoredSeries> BarStore::Read(const std::string& code, const std::string& source, const RowRange& range) {
    std::lock_guard lock(mutex_);
    Statement mark(db_,
                   "SELECT m.name, m.covered_from, m.prev_close, m.up_to, m.updated_on, m.stock, m.source FROM marks m"
                   " JOIN stocks s ON s.id = m.stock JOIN sources o ON o.id = m.source WHERE s.code = ? AND o.name = ?",
                   path_);
    mark.Bind(1, code).Bind(2, source);
    if (!mark.Step()) return std::nullopt;
    StoredSeries series;
    series.name = mark.Text(0);
    series.covered_from = DayOf(mark.Int(1));
    series.previous_close = mark.Scaled(2, 1000);
    series.up_to = DayOf(mark.Int(3));
    series.updated_on = DayOf(mark.Int(4));
    const std::int64_t stock = mark.Int(5);
    const std::int64_t source_id = mark.Int(6);
    const std::int64_t first = range.first ? DayNumber(*range.first) : INT64_MIN;
    const std::int64_t last = range.last ? DayNumber(*range.last) : INT64_MAX;
    Statement bars(db_,
                   range.newest > 0
                       ? "SELECT day, open, high, low, close, volume, amount, turnover, prev_close, change_pct FROM bars"
                         " WHERE stock = ? AND source = ? AND day >= ? AND day <= ? ORDER BY day DESC LIMIT ?"
                       : "SELECT day, open, high, low, close, volume, amount, turnover, prev_close, change_pct FROM bars"
                         " WHERE stock = ? AND source = ? AND day >= ? AND day <= ? ORDER BY day",
                   path_);
    bars.Bind(1, stock).Bind(2, source_id).Bind(3, first).Bind(4, last);
    if (range.newest > 0) bars.Bind(5, range.newest);
    while (bars.Step()) {
        sources::DailyRow& row = series.rows.emplace_back();
        row.date = DayOf(bars.Int(0));
        // close is always bound with a value by Write. Its integer form, when present, is the base
        // to which the offsets of open, high and low are added.
        row.close = *bars.Scaled(4, 1000);
        const bool close_units = bars.IsInteger(4);
        const std::int64_t close = bars.Int(4);
        const auto price = [&](int column) {
            // For example, a close of 9590 and an open of -30 give ThousandthsValue(9560).
            return close_units && bars.IsInteger(column) ? ThousandthsValue(close + bars.Int(column))
                                                         : *bars.Scaled(column, 1000);
        };
        row.open = price(1);
        row.high = price(2);
        row.low = price(3);
        row.volume = *bars.Scaled(5, 1);
        row.amount = bars.Scaled(6, 1);
        row.turnover_percent = bars.Scaled(7, 10000);
        row.previous_close = bars.Scaled(8, 1000);
        row.change_percent = bars.Scaled(9, 100);
    }
    if (range.newest > 0) std::reverse(series.rows.begin(), series.rows.end());
    // When rows may start after the stored beginning (a first bound or a newest limit), the close
    // of the bar before the first returned row replaces the mark's previous close. With no earlier
    // bar, the mark's value stays.
    if (!series.rows.empty() && (range.first || range.newest > 0)) {
        Statement before(db_, "SELECT close FROM bars WHERE stock = ? AND source = ? AND day < ? ORDER BY day DESC LIMIT 1",
                         path_);
        before.Bind(1, stock).Bind(2, source_id).Bind(3, DayNumber(series.rows.front().date));
        if (before.Step()) series.previous_close = before.Scaled(0, 1000);
    }
    return series;
}

// Ids, the optional clearing of the pair's bars, the inserts and the marks row all commit together
// or roll back together.
void BarStore::Write(const std::string& code, const std::string& source, const StoredSeries& series, bool replace) {
    std::lock_guard lock(mutex_);
    Execute("BEGIN IMMEDIATE");
    try {
        const std::int64_t stock = StockId(code, series.name);
        const std::int64_t source_id = SourceId(source);
        std::optional<double> close_before;
        if (replace) {
            Statement clear(db_, "DELETE FROM bars WHERE stock = ? AND source = ?", path_);
            clear.Bind(1, stock).Bind(2, source_id).Run();
        } else if (!series.rows.empty()) {
            Statement before(db_, "SELECT close FROM bars WHERE stock = ? AND source = ? AND day < ? ORDER BY day DESC LIMIT 1",
                             path_);
            before.Bind(1, stock).Bind(2, source_id).Bind(3, DayNumber(series.rows.front().date));
            if (before.Step()) close_before = before.Scaled(0, 1000);
        }
        // DO NOTHING keeps a bar already stored for the same day. New values for existing days are
        // dropped unless replace cleared them first.
        Statement insert(db_,
                         "INSERT INTO bars(stock, source, day, open, high, low, close, volume, amount, turnover, prev_close,"
                         " change_pct) VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
                         path_);
        for (const sources::DailyRow& row : series.rows) {
            // A previous close the row before gives anyway is not kept.
            std::optional<double> previous = row.previous_close;
            // A missing previous close is derived in thousandths as close minus change. For
            // example, close 9.59 and change −0.12 give 9590 − (−120) = 9710.
            if (!previous && row.change) previous = ThousandthsValue(std::llround(row.close * 1000) - std::llround(*row.change * 1000));
            // Checked after derivation, so a derived value equal to the prior close is dropped
            // too.
            if (previous && close_before && *previous == *close_before) previous.reset();
            insert.Bind(1, stock).Bind(2, source_id).Bind(3, DayNumber(row.date));
            const std::optional<std::int64_t> close = ExactUnits(row.close, 1000);
            insert.BindPrice(4, row.open, close).BindPrice(5, row.high, close).BindPrice(6, row.low, close);
            insert.BindScaled(7, row.close, 1000).BindScaled(8, row.volume, 1).BindScaled(9, row.amount, 1);
            insert.BindScaled(10, row.turnover_percent, 10000).BindScaled(11, previous, 1000);
            insert.BindScaled(12, row.change_percent, 100);
            insert.Run();
            // The next row's check uses this row's close even when its insert was ignored as a
            // conflict.
            close_before = row.close;
        }
        // Fails once, after the inserts and before the marks row, so the whole write rolls back.
        if (fail_next_write_) {
            fail_next_write_ = false;
            throw Error("K线库 " + path_.string() + " 读写失败：测试");
        }
        // REPLACE overwrites the pair's mark on each write. Span, name and previous close come
        // from this series alone, not merged with the old mark.
        Statement mark(db_,
                       "INSERT OR REPLACE INTO marks(stock, source, name, covered_from, prev_close, up_to, updated_on)"
                       " VALUES(?, ?, ?, ?, ?, ?, ?)",
                       path_);
        mark.Bind(1, stock).Bind(2, source_id).Bind(3, series.name).Bind(4, DayNumber(series.covered_from));
        mark.BindScaled(5, series.previous_close, 1000).Bind(6, DayNumber(series.up_to));
        mark.Bind(7, DayNumber(series.updated_on)).Run();
        Execute("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// The board is chosen by the first digit only; any other first digit gives an empty board.
std::string BoardOfCode(const std::string& code) {
    if (code.starts_with("6")) return "上证A股";
    if (code.starts_with("0")) return "深证A股";
    if (code.starts_with("3")) return "创业板块";
    return "";
}

bool OnBoard(const std::string& board, const std::string& code) {
    // For the three named boards, the code's first digit must match; any other board name,
    // including an empty one, accepts every code.
    if (board == "上证A股" || board == "深证A股" || board == "创业板块") return BoardOfCode(code) == board;
    return true;
}

void BarStore::WriteCodes(const std::vector<StoredCode>& codes) {
    std::lock_guard lock(mutex_);
    Execute("BEGIN IMMEDIATE");
    try {
        Statement upsert(db_,
                         "INSERT INTO stocks(code, name, board) VALUES(?, ?, ?) ON CONFLICT(code) DO UPDATE SET"
                         " name = coalesce(nullif(excluded.name, ''), name), board = coalesce(nullif(excluded.board, ''), board)",
                         path_);
        // Empty name or board fields leave the stored values in place; codes not seen before get
        // new stock ids.
        for (const StoredCode& c : codes) upsert.Bind(1, c.code).Bind(2, c.name).Bind(3, c.board).Run();
        Execute("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Includes stocks interned only by Write, in code order; a NULL name or board reads as "".
std::vector<StoredCode> BarStore::Codes() {
    std::lock_guard lock(mutex_);
    std::vector<StoredCode> codes;
    Statement all(db_, "SELECT code, name, board FROM stocks ORDER BY code", path_);
    while (all.Step()) codes.push_back({all.Text(0), all.Text(1), all.Text(2)});
    return codes;
}

// Codes with a bar on that day from any source, each listed once.
std::vector<std::string> BarStore::CodesOn(Date day) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> codes;
    Statement on(db_,
                 "SELECT DISTINCT stocks.code FROM bars JOIN stocks ON stocks.id = bars.stock WHERE bars.day = ?"
                 " ORDER BY stocks.code",
                 path_);
    on.Bind(1, DayNumber(day));
    while (on.Step()) codes.push_back(on.Text(0));
    return codes;
}

void BarStore::Compact() {
    std::lock_guard lock(mutex_);
    // VACUUM rewrites the whole file and cannot run inside an open transaction.
    Execute("VACUUM");
}

// Takes no lock, so another thread can call it while a statement runs; the interrupted call then
// fails through its Error path.
void BarStore::Interrupt() { sqlite3_interrupt(db_); }

StoreSummary BarStore::Summary() {
    std::lock_guard lock(mutex_);
    StoreSummary summary;
    std::error_code ignored;
    summary.file_bytes = std::filesystem::file_size(path_, ignored);
    // On a size error, file_size returns its -1 sentinel, which is mapped to 0.
    if (summary.file_bytes == static_cast<std::uintmax_t>(-1)) summary.file_bytes = 0;
    Statement counts(db_, "SELECT count(DISTINCT stock), count(*), min(day), max(day) FROM bars", path_);
    counts.Step();
    summary.codes = counts.Int(0);
    summary.bars = counts.Int(1);
    // min and max are NULL on an empty table, which leaves first and last unset.
    if (!counts.IsNull(2)) summary.first = DayOf(counts.Int(2));
    if (!counts.IsNull(3)) summary.last = DayOf(counts.Int(3));
    return summary;
}

}  // namespace qelvaro::store
