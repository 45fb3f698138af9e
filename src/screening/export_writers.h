#pragma once
// The export's forms, each written whole into memory: the BIFF8 workbook stream, the compound
// file that holds it (the .xls file), the tab-separated text and the HTML page.
#include <filesystem>
#include <string>

#include "screening/export.h"

namespace qelvaro::exporting {

// The workbook stream of one worksheet "选股结果": the headers in bold, then the rows. Throws
// Error naming `target` when the table does not fit (more than kMaxSpreadsheetRows rows or 256
// columns).
std::string WorkbookStream(const ExportTable& table, const std::filesystem::path& target);

// A version 3 compound file holding `stream` as its "Workbook" stream. Throws Error naming
// `target` when the stream is too large.
std::string CompoundFile(const std::string& stream, const std::filesystem::path& target);

// UTF-8, one line per row (headers first), cells separated by a tab, CR LF line ends; a tab or
// line break inside a cell becomes a blank.
std::string TextContent(const ExportTable& table);

// A small UTF-8 page holding one table, every cell escaped.
std::string HtmlContent(const ExportTable& table);

}  // namespace qelvaro::exporting
