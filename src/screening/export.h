#pragma once
// Export of the screening results: the "收藏" button and the command line save the result table
// as an Excel 97-2003 workbook (.xls), a tab-separated text file (.txt) or an HTML page (.html).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qelvaro {

// A table of text cells (UTF-8): the column headers and the rows beneath them. A row may hold
// fewer or more cells than there are headers; every form writes the cells it is given.
struct ExportTable {
    std::vector<std::string> headers;
    std::vector<std::vector<std::string>> rows;
};

enum class ExportKind {
    kSpreadsheet,  // Excel 97-2003 workbook (BIFF8 in a compound file), one worksheet "选股结果"
    kText,         // UTF-8, one line per row (header first), cells separated by a tab, CR LF line ends
    kHtml,         // a small UTF-8 page holding one table, every cell escaped
};

// The most rows a workbook takes below its header row (a BIFF8 sheet has 65536 rows).
inline constexpr std::size_t kMaxSpreadsheetRows = 65535;

// The chosen file name with its extension replaced by the kind's own ("xls", "txt", "html"), or
// the extension appended when it has none: "report.doc" -> "report.xls",
// "2018-05-14日选股数据" -> "2018-05-14日选股数据.xls", "a.b/c" -> "a.b/c.xls".
std::filesystem::path ExportFileName(const std::filesystem::path& chosen, ExportKind kind);

// Writes the table in the kind's form to ExportFileName(chosen, kind) and returns that path. The
// content goes to a temporary file in the same folder that is then renamed over the target, so a
// failed export leaves neither a half-written file nor the temporary one, and an existing file is
// either replaced whole or left untouched. Throws Error with a Chinese message naming the file when
// the file cannot be written, and when the table does not fit the form (more than
// kMaxSpreadsheetRows rows or 256 columns in a workbook).
std::filesystem::path ExportTableTo(const ExportTable& table, const std::filesystem::path& chosen, ExportKind kind);

// The kind belonging to a file's extension, compared without regard to ASCII case: ".xls" the
// workbook, ".htm" and ".html" the page, ".txt" the text; nothing for any other extension.
std::optional<ExportKind> ExportKindFromExtension(const std::filesystem::path& file);

}  // namespace qelvaro
