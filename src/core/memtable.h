#pragma once
// In-memory tables: typed fields, rows appended and posted, a filter expression, rows read in
// the order they were posted, and a whole table (field definitions and rows) copied into another.
//
// A MemDatabase is one private SQLite in-memory database over one connection; the tables of a
// set live in it. The connection is serialized, so tables of one database may be used from
// different threads; one table's pending row and its changes are not guarded: a table written
// by several threads is written under the caller's lock (a screening run's result lock).
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qelvaro {

enum class FieldType {
    Text,    // text of at most `size` bytes in the Chinese code page (GBK)
    Double,  // a floating-point number
};

struct FieldDef {
    std::string name;
    FieldType type = FieldType::Text;
    // Text fields: the most bytes the text may take in GBK; a longer text is cut on a character
    // boundary. 0: no limit.
    std::size_t size = 0;
};

// A field's value: null, text or number.
using FieldValue = std::variant<std::monostate, std::string, double>;
using TableRow = std::vector<FieldValue>;

class MemDatabase {
public:
    MemDatabase();
    ~MemDatabase();
    MemDatabase(const MemDatabase&) = delete;
    MemDatabase& operator=(const MemDatabase&) = delete;

private:
    friend class MemTable;
    sqlite3* db_ = nullptr;
};

// A table in a MemDatabase, created empty with its field definitions; it is dropped when the
// object is destroyed, which must happen before the database's end. Failures throw Error with
// a Chinese message.
class MemTable {
public:
    MemTable(MemDatabase& database, std::string name, std::vector<FieldDef> fields);
    ~MemTable();
    MemTable(const MemTable&) = delete;
    MemTable& operator=(const MemTable&) = delete;

    const std::string& Name() const { return name_; }
    const std::vector<FieldDef>& Fields() const { return fields_; }
    // The position of the field named `name`, or -1.
    int FieldIndex(std::string_view name) const;

    // Drops every row and creates the table anew, empty, from its field definitions.
    void Recreate();

    // A new pending row with every field null; SetField fills it; Post stores it as the last
    // row; Cancel drops it. A text for a double field is read as a number (Error when it is
    // none); a number for a text field is written as its shortest plain decimal.
    void Append();
    void SetField(std::size_t index, FieldValue value);
    void SetField(std::string_view name, FieldValue value);
    void Post();
    void Cancel();

    // The filter: an expression over the fields such as
    // (最新价>=10.00 and 最新价<=100.00) and (代码 like '6%'), applied while filtering is on.
    // An expression that does not compile is an Error, raised when it is set while filtering
    // is on, or when filtering is switched on.
    void SetFilter(std::string expression);
    const std::string& Filter() const { return filter_; }
    void SetFiltered(bool on);
    bool Filtered() const { return filtered_; }

    // The rows, those that pass the filter while filtering is on, in the order they were posted.
    std::size_t RecordCount() const;
    std::vector<TableRow> Rows() const;

    // Makes this table a copy of `source`: its field definitions and all its rows (the filter
    // of neither applies), in order; this table's filter is cleared and switched off.
    void CopyFrom(const MemTable& source);

private:
    void Create();
    void Drop();
    std::string SelectText(const char* what) const;
    void CheckFilter(const std::string& expression) const;

    sqlite3* db_;
    std::string name_;
    std::vector<FieldDef> fields_;
    sqlite3_stmt* insert_ = nullptr;
    bool pending_ = false;
    TableRow row_;
    std::string filter_;
    bool filtered_ = false;
};

}  // namespace qelvaro
