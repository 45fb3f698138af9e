/*
 * Keeps each MemTable as a real table in the database's shared in-memory connection, with one
 * prepared INSERT reused for every posted row. Append and SetField gather a row in row_, and
 * SetField coerces each value to its field's type. Post binds that row and steps the INSERT. Reads
 * build SELECT text, add the filter as a WHERE clause, and order by rowid. Steps that must not
 * interleave with other threads, and their error messages, run under ConnectionLock.
 */
#include "core/memtable.h"

#include <sqlite3.h>

#include <charconv>
#include <utility>

#include "core/error.h"
#include "core/gbk.h"
#include "core/text.h"

namespace qelvaro {
namespace {

// Holds the connection's own mutex, so that a multi-step change and its error message are not
// interleaved with the work of another thread on the same connection.
class ConnectionLock {
public:
    // CopyFrom holds this lock while Post takes it again. That relies on SQLite's connection mutex
    // being recursive.
    explicit ConnectionLock(sqlite3* db) : mutex_(sqlite3_db_mutex(db)) { sqlite3_mutex_enter(mutex_); }
    ~ConnectionLock() { sqlite3_mutex_leave(mutex_); }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    sqlite3_mutex* mutex_;
};

// A prepared statement, finalized on every way out.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql, const std::string& failure) {
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, &tail) != SQLITE_OK) {
            const std::string message = sqlite3_errmsg(db);
            sqlite3_finalize(stmt_);
            throw Error(failure + "（" + message + "）");
        }
        // Only blanks or control bytes may follow the first statement. A second statement, for
        // example one appended to a filter expression, would otherwise go unrun silently, so it
        // throws.
        for (; tail != nullptr && *tail != '\0'; ++tail) {
            if (static_cast<unsigned char>(*tail) > 32) {
                sqlite3_finalize(stmt_);
                throw Error(failure + "（含有多余的语句）");
            }
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Inner quotes are doubled: a"b becomes "a""b".
std::string QuoteName(std::string_view name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

void Execute(sqlite3* db, const std::string& sql, const std::string& failure) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // sqlite3_exec may leave no message, so the connection's error text stands in.
        const std::string text = message != nullptr ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw Error(failure + "（" + text + "）");
    }
}

// A number put into a text field: the shortest plain decimal that reads back as the number.
std::string NumberText(double number) {
    // to_chars without a precision gives the shortest text that reads back exactly. In fixed
    // notation the largest doubles reach 309 integer digits, so 400 bytes hold any finite value.
    // For example, 0.1 gives 0.1 and 1e20 gives 100000000000000000000.
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

FieldValue ColumnValue(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_NULL:
            return std::monostate{};
        // Integer cells also come back as double, since FieldValue has only double for numbers.
        case SQLITE_INTEGER:
        case SQLITE_FLOAT:
            return sqlite3_column_double(stmt, column);
        default: {
            // column_text is called before column_bytes, so the count is that of the text just
            // produced.
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            return std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
        }
    }
}

std::vector<TableRow> ReadRows(sqlite3* db, const std::string& sql, std::size_t columns, const std::string& failure) {
    Statement select(db, sql, failure);
    std::vector<TableRow> rows;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
        TableRow row;
        row.reserve(columns);
        for (std::size_t c = 0; c < columns; ++c) row.push_back(ColumnValue(select.get(), static_cast<int>(c)));
        rows.push_back(std::move(row));
    }
    // The loop stops on any result but SQLITE_ROW, and only SQLITE_DONE is a normal end.
    if (rc != SQLITE_DONE) throw Error(failure + "（" + sqlite3_errmsg(db) + "）");
    return rows;
}

}  // namespace

MemDatabase::MemDatabase() {
    // SQLITE_OPEN_MEMORY gives a private database. FULLMUTEX serializes the connection, which is
    // what lets tables be used from several threads.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(":memory:", &db_, flags, nullptr) != SQLITE_OK) {
        // db_ can stay null when allocation fails, and sqlite3_close accepts null.
        const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "内存不足";
        sqlite3_close(db_);
        throw Error("无法创建内存数据表（" + message + "）");
    }
}

// close_v2 defers the close while any statements on the connection remain unfinalized.
MemDatabase::~MemDatabase() { sqlite3_close_v2(db_); }

MemTable::MemTable(MemDatabase& database, std::string name, std::vector<FieldDef> fields)
    : db_(database.db_), name_(std::move(name)), fields_(std::move(fields)) {
    ConnectionLock lock(db_);
    Create();
}

MemTable::~MemTable() {
    ConnectionLock lock(db_);
    sqlite3_finalize(insert_);
    sqlite3_exec(db_, ("DROP TABLE IF EXISTS " + QuoteName(name_)).c_str(), nullptr, nullptr, nullptr);
}

int MemTable::FieldIndex(std::string_view name) const {
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

void MemTable::Create() {
    // CREATE TABLE needs at least one column.
    if (fields_.empty()) throw Error("数据表" + name_ + "没有字段");
    std::string create = "CREATE TABLE " + QuoteName(name_) + " (";
    std::string insert = "INSERT INTO " + QuoteName(name_) + " VALUES (";
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (i > 0) {
            create += ", ";
            insert += ", ";
        }
        // For example, Text 代码 and Double 最新价 give CREATE TABLE "t" ("代码" TEXT, "最新价" REAL) and
        // INSERT INTO "t" VALUES (?, ?).
        create += QuoteName(fields_[i].name) + (fields_[i].type == FieldType::Text ? " TEXT" : " REAL");
        insert += '?';
    }
    create += ")";
    insert += ")";
    Execute(db_, create, "无法创建数据表" + name_);
    if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
        throw Error("无法准备数据表" + name_ + "的写入（" + sqlite3_errmsg(db_) + "）");
    }
}

// The insert statement names the old table, so it is finalized and nulled before the drop. Create
// prepares a fresh one.
void MemTable::Drop() {
    sqlite3_finalize(insert_);
    insert_ = nullptr;
    Execute(db_, "DROP TABLE IF EXISTS " + QuoteName(name_), "无法删除数据表" + name_);
}

void MemTable::Recreate() {
    ConnectionLock lock(db_);
    // The pending row is sized for the old fields, so it is dropped first.
    Cancel();
    Drop();
    Create();
}

void MemTable::Append() {
    // Any earlier pending row is discarded unposted.
    row_.assign(fields_.size(), std::monostate{});
    pending_ = true;
}

void MemTable::SetField(std::size_t index, FieldValue value) {
    if (!pending_) throw Error("数据表" + name_ + "不在追加状态，不能设置字段");
    if (index >= fields_.size()) throw Error("数据表" + name_ + "没有第" + std::to_string(index) + "个字段");
    const FieldDef& field = fields_[index];
    if (field.type == FieldType::Text) {
        if (const auto* number = std::get_if<double>(&value)) value = NumberText(*number);
        if (auto* text = std::get_if<std::string>(&value); text != nullptr && field.size > 0) {
            // With size 4, "浦发银行" takes 8 GBK bytes and is cut to "浦发".
            text->resize(CutToGbkLength(*text, field.size).size());
        }
    } else if (const auto* text = std::get_if<std::string>(&value)) {
        // An empty text for a number field is stored as null.
        if (text->empty()) {
            value = std::monostate{};
        } else if (const auto number = ParseNumber(*text)) {
            value = *number;
        } else {
            throw Error("“" + *text + "”不是有效的数值（字段" + field.name + "）");
        }
    }
    row_[index] = std::move(value);
}

void MemTable::SetField(std::string_view name, FieldValue value) {
    const int index = FieldIndex(name);
    if (index < 0) throw Error("数据表" + name_ + "没有字段" + std::string(name));
    SetField(static_cast<std::size_t>(index), std::move(value));
}

void MemTable::Post() {
    if (!pending_) throw Error("数据表" + name_ + "不在追加状态，不能提交");
    ConnectionLock lock(db_);
    // Parameters are numbered from 1, hence slot i + 1.
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
    for (std::size_t i = 0; i < row_.size(); ++i) {
        const int slot = static_cast<int>(i) + 1;
        if (const auto* text = std::get_if<std::string>(&row_[i])) {
            // SQLITE_TRANSIENT makes SQLite copy the text, since row_ is cleared after the insert.
            sqlite3_bind_text(insert_, slot, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        } else if (const auto* number = std::get_if<double>(&row_[i])) {
            sqlite3_bind_double(insert_, slot, *number);
        } else {
            sqlite3_bind_null(insert_, slot);
        }
    }
    const int rc = sqlite3_step(insert_);
    // On failure pending_ and row_ stay set, so the caller can post again or Cancel.
    sqlite3_reset(insert_);
    if (rc != SQLITE_DONE) throw Error("无法写入数据表" + name_ + "（" + sqlite3_errmsg(db_) + "）");
    pending_ = false;
    row_.clear();
}

void MemTable::Cancel() {
    pending_ = false;
    row_.clear();
}

void MemTable::CheckFilter(const std::string& expression) const {
    ConnectionLock lock(db_);
    // The statement is compiled but never run. An unknown field or bad syntax fails at prepare
    // time.
    Statement check(db_, "SELECT count(*) FROM " + QuoteName(name_) + " WHERE (" + expression + ")",
                    "筛选条件无效：" + expression);
}

void MemTable::SetFilter(std::string expression) {
    // While filtering is off, the expression is stored unchecked and is checked when
    // SetFiltered(true) is called.
    if (filtered_ && !expression.empty()) CheckFilter(expression);
    filter_ = std::move(expression);
}

void MemTable::SetFiltered(bool on) {
    if (on && !filter_.empty()) CheckFilter(filter_);
    filtered_ = on;
}

std::string MemTable::SelectText(const char* what) const {
    std::string sql = std::string("SELECT ") + what + " FROM " + QuoteName(name_);
    // The parentheses keep the expression one term before the ORDER BY that Rows appends.
    if (filtered_ && !filter_.empty()) sql += " WHERE (" + filter_ + ")";
    return sql;
}

std::size_t MemTable::RecordCount() const {
    ConnectionLock lock(db_);
    Statement count(db_, SelectText("count(*)"), "无法读取数据表" + name_);
    if (sqlite3_step(count.get()) != SQLITE_ROW) throw Error("无法读取数据表" + name_ + "（" + sqlite3_errmsg(db_) + "）");
    return static_cast<std::size_t>(sqlite3_column_int64(count.get(), 0));
}

std::vector<TableRow> MemTable::Rows() const {
    ConnectionLock lock(db_);
    // Rowids grow with each insert, so ordering by rowid gives the posting order.
    return ReadRows(db_, SelectText("*") + " ORDER BY rowid", fields_.size(), "无法读取数据表" + name_);
}

void MemTable::CopyFrom(const MemTable& source) {
    // Copying a table onto itself would drop its own rows first.
    if (&source == this) return;
    ConnectionLock lock(db_);
    std::vector<TableRow> rows;
    // From another database, the source rows are read before this table is dropped. Within one
    // database, a single INSERT … SELECT after Create does the copy.
    if (source.db_ != db_) {
        ConnectionLock source_lock(source.db_);
        rows = ReadRows(source.db_, "SELECT * FROM " + QuoteName(source.name_) + " ORDER BY rowid",
                        source.fields_.size(), "无法读取数据表" + source.name_);
    }
    Cancel();
    Drop();
    fields_ = source.fields_;
    filter_.clear();
    filtered_ = false;
    Create();
    if (source.db_ == db_) {
        Execute(db_,
                "INSERT INTO " + QuoteName(name_) + " SELECT * FROM " + QuoteName(source.name_) + " ORDER BY rowid",
                "无法复制数据表" + source.name_);
        return;
    }
    // One transaction holds every Post. A failure rolls back to the new, empty table and rethrows.
    Execute(db_, "BEGIN", "无法复制数据表" + source.name_);
    try {
        for (auto& row : rows) {
            // The rows already hold typed values, so they skip SetField's conversions and go
            // straight to Post.
            row_ = std::move(row);
            pending_ = true;
            Post();
        }
        Execute(db_, "COMMIT", "无法复制数据表" + source.name_);
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        Cancel();
        throw;
    }
}

}  // namespace qelvaro
