#pragma once
// The tables the front ends show: the result table of a screening run, the single-stock
// analysis table, and either as an export table.
#include <string>
#include <vector>

#include "analysis/analysis_table.h"
#include "core/memtable.h"
#include "screening/export.h"

namespace qelvaro {

// The result table (and the grid's): "代码" (20 bytes), "名称" (20) and "策略分析" (200), all text.
std::vector<FieldDef> ResultTableFields();

// Appends and posts one result row; texts longer than their fields are cut (GBK bytes).
void AppendResultRow(MemTable& table, const std::string& code, const std::string& name, const std::string& strategy);

// The fields of the analysis table: "日期" (text, 16 bytes), "CLOSE", "ZF", "MA5", "MA10",
// "MA20" (the 30-bar average), "VMA", "VMA_ZQ", "VMA_CZQ" (doubles) and "操盘策略" (text, 150 bytes).
std::vector<FieldDef> AnalysisTableFields();

// Replaces the content of `target` (with AnalysisTableFields) by the table's rows.
void FillAnalysisTable(MemTable& target, const AnalysisTable& table);

// A cell as the grid and the exports show it: the text, a number in its shortest form, or empty.
std::string CellText(const FieldValue& value);

// The table's field names and rows as text cells.
ExportTable ExportTableOf(const MemTable& table);

// The headers and the rows as lines of cells separated by tabs, each line ended by "\n".
std::string TsvText(const ExportTable& table);

}  // namespace qelvaro
