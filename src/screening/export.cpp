/*
 * Turns a table of text cells into a workbook, text or HTML file and writes it. ExportTableTo
 * first fixes the target path with ExportFileName, then builds the whole content in memory with
 * the writer for the kind (for a workbook, the worksheet stream wrapped in a compound file), and
 * only then hands it to ReplaceFileAtomically. A nonzero errno from that call becomes an Error
 * whose Chinese reason comes from Reason. ExportKindFromExtension maps a file's extension back to
 * a kind.
 */
#include "screening/export.h"

#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "core/file_io.h"
#include "screening/export_writers.h"

namespace qelvaro {
namespace {

namespace fs = std::filesystem;

// Related errno codes share one short Chinese reason; any other code falls back to the text
// strerror gives for it.
std::string Reason(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return "文件夹不存在";
        case EACCES:
        case EPERM: return "没有写入权限";
        case EROFS: return "磁盘是只读的";
        case ENOSPC:
        case EDQUOT: return "磁盘空间不足";
        case EISDIR: return "已有同名的文件夹";
        case ENAMETOOLONG: return "文件名太长";
        default: return std::strerror(error);
    }
}

[[noreturn]] void ThrowWriteError(const fs::path& target, int error) {
    throw Error("无法保存文件 " + target.string() + "：" + Reason(error));
}

// Only ASCII letters are lowered, so the bytes of a non-ASCII UTF-8 name stay as they are; this
// lets ".XLS" or ".Html" match.
std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

// replace_extension also appends the extension when the name has none, which gives the "report" ->
// "report.xls" case.
fs::path ExportFileName(const fs::path& chosen, ExportKind kind) {
    fs::path name = chosen;
    switch (kind) {
        case ExportKind::kSpreadsheet: return name.replace_extension(".xls");
        case ExportKind::kText: return name.replace_extension(".txt");
        case ExportKind::kHtml: return name.replace_extension(".html");
    }
    // Reached only for a value outside the three enumerators.
    throw Error("未知的导出格式");
}

fs::path ExportTableTo(const ExportTable& table, const fs::path& chosen, ExportKind kind) {
    // A path ending in a separator has no file name and is rejected before any content is built.
    if (!chosen.has_filename()) throw Error("无法保存文件 " + chosen.string() + "：没有文件名");
    const fs::path target = ExportFileName(chosen, kind);
    std::string content;
    switch (kind) {
        // Every writer runs to completion before anything touches the disk, so an Error thrown
        // while building, such as one for a table too large, leaves the target untouched.
        case ExportKind::kSpreadsheet: content = exporting::CompoundFile(exporting::WorkbookStream(table, target), target); break;
        case ExportKind::kText: content = exporting::TextContent(table); break;
        case ExportKind::kHtml: content = exporting::HtmlContent(table); break;
    }
    if (const int error = ReplaceFileAtomically(target, content); error != 0) ThrowWriteError(target, error);
    return target;
}

std::optional<ExportKind> ExportKindFromExtension(const fs::path& file) {
    const std::string extension = AsciiLower(file.extension().string());
    if (extension == ".xls") return ExportKind::kSpreadsheet;
    if (extension == ".htm" || extension == ".html") return ExportKind::kHtml;
    if (extension == ".txt") return ExportKind::kText;
    return std::nullopt;
}

}  // namespace qelvaro
