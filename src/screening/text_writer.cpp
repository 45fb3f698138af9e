// The tab-separated text form of the export.
#include "screening/export_writers.h"

#include "screening/export_bytes.h"

namespace qelvaro::exporting {

std::string TextContent(const ExportTable& table) {
    std::string out;
    const auto put_line = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += '\t';
            // Tabs, CR and LF inside a cell each become one space, so a cell never splits a column
            // or a line.
            AppendCleanText(out, cells[i], [](std::string& o, char32_t c) {
                if (c != U'\t' && c != U'\r' && c != U'\n') return false;
                o += ' ';
                return true;
            });
        }
        // Every line ends with CRLF, the last one included; the header line is written even when
        // there are no rows.
        out += "\r\n";
    };
    put_line(table.headers);
    for (const auto& row : table.rows) put_line(row);
    return out;
}

}  // namespace qelvaro::exporting
