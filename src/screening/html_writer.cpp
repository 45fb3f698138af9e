// The HTML page form of the export.
#include "screening/export_writers.h"

#include <string_view>

#include "screening/export_bytes.h"

namespace qelvaro::exporting {
namespace {

// Each decoded character passes through the lambda: the five markup characters are written as
// entities, and returning true stops AppendCleanText from also appending the raw character. For
// example, "a<b" becomes "a&lt;b".
void AppendHtmlEscaped(std::string& out, std::string_view text) {
    AppendCleanText(out, text, [](std::string& o, char32_t c) {
        switch (c) {
            case U'&': o += "&amp;"; return true;
            case U'<': o += "&lt;"; return true;
            case U'>': o += "&gt;"; return true;
            case U'"': o += "&quot;"; return true;
            case U'\'': o += "&#39;"; return true;
            default: return false;
        }
    });
}

}  // namespace

std::string HtmlContent(const ExportTable& table) {
    std::string out =
        "<!DOCTYPE html>\n"
        "<html lang=\"zh-CN\">\n"
        "<head>\n"
        "<meta charset=\"utf-8\">\n"
        "<title>选股结果</title>\n"
        "<style>\n"
        "table { border-collapse: collapse; }\n"
        "th, td { border: 1px solid #999; padding: 2px 8px; text-align: left; white-space: pre-wrap; }\n"
        "th { background: #eee; }\n"
        "</style>\n"
        "</head>\n"
        "<body>\n"
        "<table>\n"
        "<thead>\n";
    // Wraps every cell in the given tag. Cells are not padded to the header count, so a short row
    // simply has fewer cells, and a row with no cells still gives "<tr></tr>".
    const auto put_row = [&](const std::vector<std::string>& cells, const char* tag) {
        out += "<tr>";
        for (const auto& cell : cells) {
            out += '<';
            out += tag;
            out += '>';
            AppendHtmlEscaped(out, cell);
            out += "</";
            out += tag;
            out += '>';
        }
        out += "</tr>\n";
    };
    // The headers go alone into thead and the rows into tbody, so the closing text below must end
    // tbody first.
    put_row(table.headers, "th");
    out += "</thead>\n<tbody>\n";
    for (const auto& row : table.rows) put_row(row, "td");
    out +=
        "</tbody>\n"
        "</table>\n"
        "</body>\n"
        "</html>\n";
    return out;
}

}  // namespace qelvaro::exporting
