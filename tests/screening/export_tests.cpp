/*
 * Tests that a result table, given as headers plus rows of UTF-8 cells, is written by
 * ExportTableTo as tab-separated text, as an HTML page or as a spreadsheet workbook, under the
 * file name that ExportFileName derives from the chosen name and kind. Each fixture test writes
 * into its own scratch folder and reads the file back: text and HTML directly, workbooks through
 * an external Python reader that SpreadsheetExport writes into the folder and runs with popen. The
 * reader prints one tab-separated fact per line; ExportAndRead parses these into a Workbook, and
 * ExpectTable then checks them against the table that was exported. Tests that need the reader are
 * skipped when python3 cannot import xlrd.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/error.h"
#include "screening/export.h"
#include "test_files.h"

namespace qelvaro {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Helpers

std::string Repeat(const std::string& piece, std::size_t times) {
    // Concatenates the piece the given number of times; zero times gives an empty string. The
    // tests use it for long cells, such as 40000 copies of one character.
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Counts occurrences that do not overlap, because each search resumes just past the end of the
// previous match: Count("aaaa", "aa") is 2.
std::size_t Count(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
}

// Lists only the folder's own entries, not subfolders. Sorting makes comparisons with an expected
// vector independent of the directory's iteration order.
std::vector<std::string> FolderEntries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

using testing::ReadFile;

// Every result table has the same three headers; only the rows vary.
ExportTable ResultTable(std::vector<std::vector<std::string>> rows) {
    return ExportTable{{"代码", "名称", "策略分析"}, std::move(rows)};
}

// Mixes Chinese characters with ASCII letters and digits, so each export form must carry both.
const std::string kStrategy = "均线多头排列，MACD 金叉后第 3 天，趋势处于上升阶段，建议持股待涨";

// A different long strategy sentence for every row (about 100 Chinese characters).
std::string LongStrategy(std::size_t row) {
    // The row number at the front makes every row's sentence different, so a mismatch points at
    // one row.
    return "第" + std::to_string(row) + "行：" + Repeat("短期均线上穿长期均线，量能温和放大，", 5) +
           "MACD 红柱持续增长，趋势向上，建议逢低买入并设好止损位。";
}

ExportTable LongTable(std::size_t rows) {
    ExportTable table = ResultTable({});
    for (std::size_t i = 0; i < rows; ++i) {
        char code[8];
        // Spreads the codes over six zero-padded digits, so many codes keep leading zeros. For
        // example, i = 1 gives 7919 and so "007919"; i = 200 gives 1583800 % 1000000 = 583800.
        // Because of the modulo, a code never exceeds six digits and always fits in the 8-byte
        // buffer.
        std::snprintf(code, sizeof code, "%06zu", (i * 7919) % 1000000);
        table.rows.push_back({code, "股票" + std::to_string(i), LongStrategy(i)});
    }
    return table;
}

// Gives each test a fresh scratch folder, so the folder checks see only what that test wrote.
class ExportTest : public ::testing::Test {
protected:
    testing::ScratchFolder scratch_;
    // This line depends on scratch_ being declared first, because members are initialised in
    // declaration order.
    const fs::path dir_ = scratch_.path();
};

// ---------------------------------------------------------------------------------------------
// File names and kinds

TEST(ExportFileName, ReplacesOrAppendsTheKindsExtension) {
    struct Case {
        const char* chosen;
        ExportKind kind;
        const char* expected;
    };
    // Only the last suffix is replaced: "report.tar.gz" becomes "report.tar.txt". A dot in a
    // folder name ("a.b/c") or a leading dot (".hidden") counts as no extension, so the kind's
    // extension is appended. A trailing dot is dropped, and an extension that already matches in a
    // different case is still replaced.
    const Case cases[] = {
        {"report.doc", ExportKind::kSpreadsheet, "report.xls"},
        {"2018-05-14日选股数据", ExportKind::kSpreadsheet, "2018-05-14日选股数据.xls"},
        {"a.b/c", ExportKind::kSpreadsheet, "a.b/c.xls"},
        {"report.xls", ExportKind::kSpreadsheet, "report.xls"},
        {"report.XLS", ExportKind::kHtml, "report.html"},
        {"report.tar.gz", ExportKind::kText, "report.tar.txt"},
        {"report.", ExportKind::kText, "report.txt"},
        {"dir/选股.txt", ExportKind::kHtml, "dir/选股.html"},
        {".hidden", ExportKind::kText, ".hidden.txt"},
    };
    for (const Case& c : cases) {
        // Streams the chosen name so that a failure names the case that failed.
        EXPECT_EQ(ExportFileName(c.chosen, c.kind), fs::path(c.expected)) << c.chosen;
    }
}

TEST(ExportKindFromExtension, KnowsTheThreeFormsInAnyCase) {
    // Only a final .xls, .htm, .html or .txt is recognised, in any case. Near misses such as
    // .xlsx, .xls.bak, a bare "xls" or an empty path give no kind.
    const std::pair<const char*, std::optional<ExportKind>> cases[] = {
        {"a.xls", ExportKind::kSpreadsheet}, {"dir/A.XLS", ExportKind::kSpreadsheet},
        {"a.htm", ExportKind::kHtml},        {"a.HtMl", ExportKind::kHtml},
        {"选股.txt", ExportKind::kText},     {"a.TXT", ExportKind::kText},
        {"a.xlsx", std::nullopt},            {"a.csv", std::nullopt},
        {"xls", std::nullopt},               {"a.xls.bak", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [file, expected] : cases) {
        EXPECT_EQ(ExportKindFromExtension(file), expected) << file;
    }
}

// ---------------------------------------------------------------------------------------------
// Text

using TextExport = ExportTest;

TEST_F(TextExport, WritesOneCrLfLinePerRowWithTabsBetweenCells) {
    struct Case {
        const char* what;
        ExportTable table;
        std::string expected;
    };
    // Each tab, CR and LF inside a cell becomes a single space, so "\r\n" turns into two spaces.
    // Each ill-formed sequence becomes the three bytes of U+FFFD: the lone 0xFF byte and the
    // truncated two-byte sequence each produce one replacement.
    const Case cases[] = {
        {"no rows", ResultTable({}), "代码\t名称\t策略分析\r\n"},
        {"rows",
         ResultTable({{"600519", "贵州茅台", kStrategy}, {"000001", "平安银行", ""}}),
         "代码\t名称\t策略分析\r\n600519\t贵州茅台\t" + kStrategy + "\r\n000001\t平安银行\t\r\n"},
        {"tabs and line breaks inside cells",
         ResultTable({{"a\tb", "c\r\nd", "e\nf\rg"}}),
         "代码\t名称\t策略分析\r\na b\tc  d\te f g\r\n"},
        {"ill-formed UTF-8", ResultTable({{"x\xff", "\xe4\xb8", "ok"}}),
         "代码\t名称\t策略分析\r\nx\xEF\xBF\xBD\t\xEF\xBF\xBD\tok\r\n"},
    };
    for (const Case& c : cases) {
        // The chosen ".csv" name is rewritten to ".txt". Every case writes to the same file, so
        // each write replaces the previous one.
        const fs::path written = ExportTableTo(c.table, dir_ / "结果.csv", ExportKind::kText);
        EXPECT_EQ(written, dir_ / "结果.txt") << c.what;
        EXPECT_EQ(ReadFile(written), c.expected) << c.what;
    }
    // Exactly one file remains: nothing was created under the ".csv" name and no other file was
    // left beside the export.
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"结果.txt"});
}

// ---------------------------------------------------------------------------------------------
// HTML

using HtmlExport = ExportTest;

TEST_F(HtmlExport, PageHoldsTheHeaderAndOneTableRowPerResult) {
    // Zero rows checks that the page still has the header row and a table. Reusing one file name
    // makes each export replace the previous page.
    for (const std::size_t rows : std::initializer_list<std::size_t>{0, 1, 3}) {
        ExportTable table = ResultTable({});
        for (std::size_t i = 0; i < rows; ++i) table.rows.push_back({"60000" + std::to_string(i), "名称", kStrategy});
        const std::string page = ReadFile(ExportTableTo(table, dir_ / "结果", ExportKind::kHtml));
        SCOPED_TRACE(rows);
        // rfind with position 0 only matches at the start, so this checks that the page begins
        // with the doctype.
        EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
        EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
        EXPECT_NE(page.find("<title>选股结果</title>"), std::string::npos);
        EXPECT_NE(page.find("<tr><th>代码</th><th>名称</th><th>策略分析</th></tr>"), std::string::npos);
        // The header row accounts for the extra "<tr>". Count matches the exact text "<tr>", so a
        // tag that carried attributes would not be counted.
        EXPECT_EQ(Count(page, "<tr>"), rows + 1);
        EXPECT_EQ(Count(page, "<td>"), 3 * rows);
        EXPECT_EQ(Count(page, "<table>"), 1u);
        EXPECT_NE(page.find("</table>\n</body>\n</html>\n"), std::string::npos);
        if (rows > 0) {
            // The first generated code is "60000" followed by "0".
            EXPECT_NE(page.find("<td>600000</td><td>名称</td><td>" + kStrategy + "</td>"), std::string::npos);
        }
    }
}

TEST_F(HtmlExport, EscapesEveryCell) {
    // Only two headers and two cells are given, so the check relies on no particular column count.
    const ExportTable table{{"<代码>", "名称"},
                            {{"<script>alert(\"x\")</script>", "A&B 'q' &amp;"}}};
    const std::string page = ReadFile(ExportTableTo(table, dir_ / "结果.htm", ExportKind::kHtml));
    EXPECT_NE(page.find("<th>&lt;代码&gt;</th>"), std::string::npos);
    EXPECT_NE(page.find("<td>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</td>"), std::string::npos);
    // Text that is already escaped is escaped again, so "&amp;" shows in the browser exactly as
    // typed.
    EXPECT_NE(page.find("<td>A&amp;B &#39;q&#39; &amp;amp;</td>"), std::string::npos);
    // No raw tag from the cells reaches the page, neither in a header nor in a data cell.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<代码>"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Workbook, read back by an independent reader (python3-xlrd)

constexpr const char* kPython = "/usr/bin/python3";

// Prints what the reader sees, one fact a line, tab-separated, with \ \t \n \r escaped in text;
// it also walks the workbook stream's records and checks the shared-string index against them.
constexpr const char* kReadBackScript = R"PY(
import io, struct, sys
import xlrd
from xlrd import compdoc

def esc(s):
    return s.replace('\\', '\\\\').replace('\t', '\\t').replace('\n', '\\n').replace('\r', '\\r')

path = sys.argv[1]
log = io.StringIO()
out = []
data = open(path, 'rb').read()
out.append('filesize\t%d' % len(data))
book = xlrd.open_workbook(path, logfile=log, formatting_info=True, on_demand=True)
out.append('sheets\t%d' % book.nsheets)
sheet = book.sheet_by_index(0)
out.append('name\t' + esc(sheet.name))
out.append('size\t%d\t%d' % (sheet.nrows, sheet.ncols))
for r in range(sheet.nrows):
    for c in range(sheet.ncols):
        cell = sheet.cell(r, c)
        if cell.ctype == xlrd.XL_CELL_EMPTY:
            continue
        font = book.font_list[book.xf_list[cell.xf_index].font_index]
        kind = 'text' if cell.ctype == xlrd.XL_CELL_TEXT else 'other%d' % cell.ctype
        out.append('cell\t%d\t%d\t%s\t%d\t%s' % (r, c, kind, font.weight, esc(str(cell.value))))
for c in range(sheet.ncols):
    info = sheet.colinfo_map.get(c)
    out.append('width\t%d\t%d' % (c, info.width if info else -1))
out.append('frozen\t%d\t%d' % (sheet.panes_are_frozen, sheet.horz_split_pos))

mem = compdoc.CompDoc(data, logfile=log).get_named_stream('Workbook')
records = {}
pos, eofs, longest, continues, extsst = 0, 0, 0, 0, None
while eofs < book.nsheets + 1 and pos + 4 <= len(mem):
    rid, length = struct.unpack_from('<HH', mem, pos)
    records[pos] = (rid, length)
    longest = max(longest, length)
    continues += rid == 0x3C
    eofs += rid == 0x0A
    if rid == 0xFF:
        extsst = (pos, length)
    pos += 4 + length
out.append('records\t%d\t%d' % (longest, continues))
strings = book._sharedstrings
verdict = 'missing'
if extsst:
    at, length = extsst
    dsst = struct.unpack_from('<H', mem, at + 4)[0]
    buckets = (length - 2) // 8
    good = dsst >= 8 and 2 + 8 * buckets == length and buckets == (len(strings) + dsst - 1) // dsst
    for k in range(buckets if good else 0):
        ib, cb = struct.unpack_from('<IH', mem, at + 6 + 8 * k)
        rid, reclen = records.get(ib - cb, (None, 0))
        units = len(strings[k * dsst].encode('utf-16-le')) // 2
        if rid not in (0xFC, 0x3C) or cb < 4 or cb + 3 > 4 + reclen or \
                struct.unpack_from('<H', mem, ib)[0] != units or mem[ib + 2] not in (0, 1):
            good = False
    verdict = 'ok' if good else 'bad'
out.append('extsst\t' + verdict)
out.append('log\t' + esc(log.getvalue()))
sys.stdout.buffer.write(('\n'.join(out) + '\n').encode('utf-8'))
)PY";

// Reverses the script's esc. A backslash followed by t, n or r gives TAB, LF or CR; followed by
// any other character, including a second backslash, it gives that character. A trailing lone
// backslash is kept. For example, the characters a, \, t, b give a, TAB, b.
std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Splits at the first max_fields - 1 tabs only, and the last field keeps any further tabs. With
// max_fields 2, "a\tb\tc" gives "a" and "b\tc". The result always has at least one field, even for
// an empty line.
std::vector<std::string> SplitTabs(const std::string& line, std::size_t max_fields) {
    std::vector<std::string> fields;
    std::size_t from = 0;
    while (fields.size() + 1 < max_fields) {
        const std::size_t tab = line.find('\t', from);
        if (tab == std::string::npos) break;
        fields.push_back(line.substr(from, tab - from));
        from = tab + 1;
    }
    fields.push_back(line.substr(from));
    return fields;
}

struct Workbook {
    std::size_t file_size = 0;
    int sheets = 0;
    std::string sheet_name;
    std::size_t rows = 0;
    std::size_t columns = 0;
    // Keyed by (row, column). The reader skips empty cells, so they are absent from this map.
    std::map<std::pair<std::size_t, std::size_t>, std::string> cells;  // non-empty text cells
    std::map<std::pair<std::size_t, std::size_t>, int> weights;        // their font weights
    std::vector<std::string> odd_cells;                                // non-text cells
    // Holds -1 for a column that has no column-info record.
    std::map<std::size_t, int> widths;                                 // in 1/256 of a character
    bool frozen = false;
    int frozen_rows = 0;
    std::size_t longest_record = 0;
    std::size_t continue_records = 0;
    std::string string_index;  // "ok" when EXTSST matches the shared strings
    std::string reader_log;    // the reader's warnings

    // Returns an empty string for a cell the reader reported as empty or absent, so an empty or
    // missing cell in the table compares equal.
    std::string Cell(std::size_t row, std::size_t column) const {
        const auto it = cells.find({row, column});
        return it == cells.end() ? std::string() : it->second;
    }
};

class SpreadsheetExport : public ExportTest {
protected:
    void SetUp() override {
        // Being static, the probe runs once per test process rather than once per test.
        static const bool has_xlrd =
            std::system((std::string(kPython) + " -c 'import xlrd' >/dev/null 2>&1").c_str()) == 0;
        // The base SetUp runs before any skip, so the scratch folder exists in every case.
        ExportTest::SetUp();
        if (!has_xlrd) GTEST_SKIP() << kPython << " cannot import xlrd (Debian package python3-xlrd)";
        script_ = dir_ / "read_back.py";
        // The temporary stream is closed at the end of this statement, so the script is complete
        // on disk before any test runs it.
        std::ofstream(script_) << kReadBackScript;
    }

    // Exports the table as a workbook and reads it back; ADD_FAILUREs and returns nothing when the
    // reader fails.
    std::optional<Workbook> ExportAndRead(const ExportTable& table) {
        // The ".doc" in the chosen name must be replaced by ".xls".
        const fs::path file = ExportTableTo(table, dir_ / "选股结果.doc", ExportKind::kSpreadsheet);
        EXPECT_EQ(file, dir_ / "选股结果.xls");
        // The paths are wrapped in single quotes for the shell. Merging stderr into the pipe
        // brings the reader's Python errors into the failure message.
        const std::string command = std::string(kPython) + " '" + script_.string() + "' '" + file.string() + "' 2>&1";
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr) {
            ADD_FAILURE() << "cannot run " << command;
            return std::nullopt;
        }
        std::string output;
        char buffer[65536];
        // Reads until end of file, whatever the output's size, before closing the pipe.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
        // A non-zero exit means the reader raised an error; only the first 4000 characters of its
        // output are shown.
        if (pclose(pipe) != 0) {
            ADD_FAILURE() << "the reader rejected the workbook:\n" << output.substr(0, 4000);
            return std::nullopt;
        }
        Workbook book;
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            // Six fields is the most any line has. For "cell" lines the text is the sixth field,
            // so it stays whole even if it held a tab.
            const std::vector<std::string> f = SplitTabs(line, 6);
            const std::string& key = f[0];
            if (key == "filesize") book.file_size = std::stoul(f[1]);
            if (key == "sheets") book.sheets = std::stoi(f[1]);
            if (key == "name") book.sheet_name = Unescape(f[1]);
            if (key == "size") {
                book.rows = std::stoul(f[1]);
                book.columns = std::stoul(f[2]);
            }
            if (key == "cell") {
                const std::pair<std::size_t, std::size_t> at{std::stoul(f[1]), std::stoul(f[2])};
                // A non-text cell is kept as the whole line so the failure message can show it;
                // its value is still stored below.
                if (f[3] != "text") book.odd_cells.push_back(line);
                book.weights[at] = std::stoi(f[4]);
                book.cells[at] = Unescape(f[5]);
            }
            if (key == "width") book.widths[std::stoul(f[1])] = std::stoi(f[2]);
            if (key == "frozen") {
                book.frozen = f[1] == "1";
                book.frozen_rows = std::stoi(f[2]);
            }
            if (key == "records") {
                book.longest_record = std::stoul(f[1]);
                book.continue_records = std::stoul(f[2]);
            }
            if (key == "extsst") book.string_index = f[1];
            if (key == "log") book.reader_log = Unescape(f[1]);
        }
        return book;
    }

    // What every workbook must show: one sheet, the header row then the rows, text cells only,
    // a well-formed record stream and string index, no warning from the reader.
    void ExpectTable(const Workbook& book, const ExportTable& table) {
        EXPECT_EQ(book.sheets, 1);
        EXPECT_EQ(book.sheet_name, "选股结果");
        EXPECT_EQ(book.rows, table.rows.size() + 1);
        EXPECT_EQ(book.columns, table.headers.size());
        EXPECT_EQ(book.reader_log, "");
        EXPECT_EQ(book.string_index, "ok");
        // Also checks that no record in the workbook stream is longer than 8224 bytes and that the
        // file is made of whole 512-byte sectors.
        EXPECT_LE(book.longest_record, 8224u);
        EXPECT_EQ(book.file_size % 512, 0u);
        // gtest streams the message only when the check fails, so front() is called only when
        // odd_cells is not empty.
        EXPECT_TRUE(book.odd_cells.empty()) << book.odd_cells.front();
        std::size_t mismatches = 0;
        for (std::size_t c = 0; c < table.headers.size(); ++c) {
            EXPECT_EQ(book.Cell(0, c), table.headers[c]) << "header " << c;
        }
        // Only the cells a row actually gives are compared, so short rows are checked for the
        // cells they have. At most five mismatches are reported, but the total is still asserted.
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            for (std::size_t c = 0; c < table.rows[r].size(); ++c) {
                if (book.Cell(r + 1, c) == table.rows[r][c]) continue;
                if (++mismatches <= 5) {
                    ADD_FAILURE() << "row " << r << " column " << c << ": " << book.Cell(r + 1, c) << " != "
                                  << table.rows[r][c];
                }
            }
        }
        EXPECT_EQ(mismatches, 0u);
    }

    fs::path script_;
};

TEST_F(SpreadsheetExport, ZeroRowsGiveTheHeaderAlone) {
    const ExportTable table = ResultTable({});
    const auto book = ExportAndRead(table);
    ASSERT_TRUE(book);
    ExpectTable(*book, table);
    // The three header cells are the only non-empty cells.
    EXPECT_EQ(book->cells.size(), 3u);
}

TEST_F(SpreadsheetExport, FewRowsKeepTheirChineseTextAndLayout) {
    const ExportTable table = ResultTable({
        {"600519", "贵州茅台", kStrategy},
        {"000001", "平安银行", "均线粘合，等待方向选择"},
        {"300750", "宁德时代", kStrategy},
    });
    const auto book = ExportAndRead(table);
    ASSERT_TRUE(book);
    ExpectTable(*book, table);
    EXPECT_EQ(book->Cell(2, 0), "000001");  // codes stay text with their leading zeros
    // The header row in bold, the results in the normal weight.
    for (std::size_t c = 0; c < 3; ++c) {
        // The reader reports font weight 700 for the bold header and 400 for the normal results.
        EXPECT_EQ(book->weights.at({0, c}), 700) << c;
        EXPECT_EQ(book->weights.at({1, c}), 400) << c;
    }
    // The strategy column is the wide one, and wide enough for its sentence.
    ASSERT_EQ(book->widths.size(), 3u);
    EXPECT_GT(book->widths.at(2), 3 * book->widths.at(0));
    // Widths are in 1/256 of a character, so 60 * 256 means at least 60 characters.
    EXPECT_GE(book->widths.at(2), 60 * 256);
    EXPECT_GE(book->widths.at(0), 8 * 256);
    // The header row stays in view while scrolling.
    EXPECT_TRUE(book->frozen);
    EXPECT_EQ(book->frozen_rows, 1);
}

TEST_F(SpreadsheetExport, AwkwardTextSurvives) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
    ExportTable table{{"代码", "名称", "策略分析"}, {}};
    table.rows.push_back({"tab\there", "line\r\nbreak", "café ÿ"});         // kept; one-byte characters
    table.rows.push_back({"x\xff", "", "only two cells given"});           // ill-formed byte; empty cell
    table.rows.push_back({"单独一格"});                                    // a short row
    // Long runs of surrogate pairs, shifted by one unit each, so that some reach a CONTINUE
    // boundary on the second half of a pair.
    for (std::size_t shift = 0; shift < 8; ++shift) {
        // Each run is 3000 emoji, so 6000 UTF-16 units. The 0 to 7 leading 'a's move where each
        // pair falls relative to a record boundary.
        table.rows.push_back({std::string(shift, 'a') + Repeat(emoji, 3000), "表情", "中文" + Repeat(emoji, 7)});
    }
    const std::string too_long = Repeat("长", 40000);
    table.rows.push_back({"长文本", "", too_long});

    const auto book = ExportAndRead(table);
    ASSERT_TRUE(book);
    ExportTable expected = table;
    // The ill-formed byte comes back as U+FFFD, exactly as in the text export.
    expected.rows[1][0] = "x\xEF\xBF\xBD";
    expected.rows.back()[2] = Repeat("长", 32767);  // a cell holds at most 32767 characters
    ExpectTable(*book, expected);
    EXPECT_GT(book->continue_records, 5u);
}

TEST_F(SpreadsheetExport, ThousandsOfLongRowsRunIntoContinueRecords) {
    // 3000 rows of sentences of about 100 characters, each row's text different.
    const ExportTable table = LongTable(3000);
    const auto book = ExportAndRead(table);
    ASSERT_TRUE(book);
    ExpectTable(*book, table);
    EXPECT_GT(book->continue_records, 50u);
    EXPECT_GT(book->file_size, 128u * 512u * 4u);  // several FAT sectors
}

TEST_F(SpreadsheetExport, FullSheetNeedsFatSectorsBeyondTheHeader) {
    // Exactly the row limit, which must still export.
    const ExportTable table = LongTable(kMaxSpreadsheetRows);
    const auto book = ExportAndRead(table);
    ASSERT_TRUE(book);
    ExpectTable(*book, table);
    EXPECT_GT(book->file_size, 109u * 128u * 512u);  // more FAT sectors than the header lists
}

TEST_F(ExportTest, SpreadsheetIsACompoundFileOfWholeSectors) {
    // "a" has no extension, so ".xls" is appended.
    const std::string content = ReadFile(ExportTableTo(ResultTable({}), dir_ / "a", ExportKind::kSpreadsheet));
    // The file must begin with the compound-file signature.
    EXPECT_EQ(content.substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    EXPECT_EQ(content.size() % 512, 0u);
    EXPECT_GE(content.size(), 512u + 4096u);  // header, and a stream too large for the mini stream
}

TEST_F(ExportTest, TooManyRowsForAWorkbookThrowBeforeWriting) {
    ExportTable table = ResultTable({});
    // One row over the limit.
    table.rows.assign(kMaxSpreadsheetRows + 1, {"600000", "浦发银行", "趋势向上"});
    EXPECT_THROW(ExportTableTo(table, dir_ / "大表", ExportKind::kSpreadsheet), Error);
    // The limit is checked before anything is written, so not even a partial file is left.
    EXPECT_TRUE(FolderEntries(dir_).empty());
    // The other forms have no such limit.
    EXPECT_EQ(ExportTableTo(table, dir_ / "大表", ExportKind::kText), dir_ / "大表.txt");
}

// ---------------------------------------------------------------------------------------------
// Failures and replacing

TEST_F(ExportTest, UnwritableTargetThrowsNamingTheFileAndLeavesNothing) {
    // Blocks the last case, whose target name is a folder.
    fs::create_directory(dir_ / "结果.xls");  // a folder where the workbook should go
    // The first three targets lie in a folder that does not exist; the fourth is the blocking
    // folder.
    const std::pair<fs::path, ExportKind> cases[] = {
        {dir_ / "没有的文件夹" / "结果", ExportKind::kSpreadsheet},
        {dir_ / "没有的文件夹" / "结果", ExportKind::kText},
        {dir_ / "没有的文件夹" / "结果", ExportKind::kHtml},
        {dir_ / "结果", ExportKind::kSpreadsheet},
    };
    for (const auto& [chosen, kind] : cases) {
        // The expected target is derived the same way the export derives it, so the message check
        // matches the full name.
        const fs::path target = ExportFileName(chosen, kind);
        try {
            ExportTableTo(ResultTable({{"600519", "贵州茅台", kStrategy}}), chosen, kind);
            ADD_FAILURE() << "no error for " << target;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
        }
        // A failed export leaves no new entry, and nothing appears inside the blocking folder.
        EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"结果.xls"}) << target;
        EXPECT_TRUE(fs::is_empty(dir_ / "结果.xls"));
    }
}

TEST_F(ExportTest, ExistingFileIsReplacedWhole) {
    const fs::path file = dir_ / "结果.txt";
    // The old content is much longer than the new, so any leftover bytes would show if the file
    // were overwritten in place rather than replaced.
    std::ofstream(file) << Repeat("旧内容", 1000);
    ExportTableTo(ResultTable({}), file, ExportKind::kText);
    EXPECT_EQ(ReadFile(file), "代码\t名称\t策略分析\r\n");
    EXPECT_EQ(FolderEntries(dir_), std::vector<std::string>{"结果.txt"});
}

}  // namespace
}  // namespace qelvaro
