/*
 * Defines the field lists of the result and analysis tables and fills rows into MemTables by field
 * position. It also turns any MemTable into an ExportTable of text cells through CellText, which
 * TsvText joins into lines. FillAnalysisTable builds its rows in a scratch table and then copies
 * them into the target in one step.
 */
#include "screening/result_tables.h"

#include "core/round.h"

namespace qelvaro {

std::vector<FieldDef> ResultTableFields() {
    return {
        {"代码", FieldType::Text, 20},
        {"名称", FieldType::Text, 20},
        {"策略分析", FieldType::Text, 200},
    };
}

// SetField indexes follow ResultTableFields (0 code, 1 name, 2 strategy), and Post commits the
// appended row.
void AppendResultRow(MemTable& table, const std::string& code, const std::string& name, const std::string& strategy) {
    table.Append();
    table.SetField(0, code);
    table.SetField(1, name);
    table.SetField(2, strategy);
    table.Post();
}

std::vector<FieldDef> AnalysisTableFields() {
    return {{"日期", FieldType::Text, 16},     {"CLOSE", FieldType::Double, 0}, {"ZF", FieldType::Double, 0},
            {"MA5", FieldType::Double, 0},     {"MA10", FieldType::Double, 0},  {"MA20", FieldType::Double, 0},
            {"VMA", FieldType::Double, 0},     {"VMA_ZQ", FieldType::Double, 0}, {"VMA_CZQ", FieldType::Double, 0},
            {"操盘策略", FieldType::Text, 150}};
}

void FillAnalysisTable(MemTable& target, const AnalysisTable& table) {
    MemDatabase database;
    // The rows are built in a separate table of their own database, so the target is filled by a
    // single CopyFrom.
    MemTable rows(database, "analysis_rows", AnalysisTableFields());
    for (const AnalysisTableRow& row : table.rows) {
        rows.Append();
        rows.SetField(0, row.date);
        // The eight numbers are in field order, so number i goes to field i + 1: mean to VMA, ra
        // to VMA_ZQ and ca to VMA_CZQ.
        const double numbers[] = {row.close, row.change_percent, row.ma5, row.ma10, row.ma30, row.mean, row.ra, row.ca};
        for (std::size_t i = 0; i < std::size(numbers); ++i) rows.SetField(i + 1, numbers[i]);
        rows.SetField(9, row.strategy);
        rows.Post();
    }
    target.CopyFrom(rows);
}

std::string CellText(const FieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* number = std::get_if<double>(&value)) return ShortestText(*number);
    // Any other alternative of the value gives an empty cell.
    return {};
}

ExportTable ExportTableOf(const MemTable& table) {
    ExportTable result;
    for (const FieldDef& field : table.Fields()) result.headers.push_back(field.name);
    // Cells keep the field order of each row, so they line up under the headers taken above.
    for (const TableRow& row : table.Rows()) {
        std::vector<std::string> cells;
        cells.reserve(row.size());
        for (const FieldValue& value : row) cells.push_back(CellText(value));
        result.rows.push_back(std::move(cells));
    }
    return result;
}

// Cells are joined as they stand, with no escaping. For example, headers {"代码","名称"} give
// "代码\t名称\n".
std::string TsvText(const ExportTable& table) {
    std::string text;
    const auto add_line = [&text](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) text += '\t';
            text += cells[i];
        }
        text += '\n';
    };
    add_line(table.headers);
    for (const auto& row : table.rows) add_line(row);
    return text;
}

}  // namespace qelvaro
