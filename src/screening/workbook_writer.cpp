// The BIFF8 workbook stream (Excel 97-2003) of one worksheet: the global records, the shared
// strings, the sheet with its column widths, a bold header row and the rows of text cells.
#include "screening/export_writers.h"

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "screening/export_bytes.h"

namespace qelvaro::exporting {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kBof = 0x0809;
constexpr std::uint16_t kEof = 0x000A;
constexpr std::uint16_t kCodePage = 0x0042;
constexpr std::uint16_t kWindow1 = 0x003D;
constexpr std::uint16_t kFont = 0x0031;
constexpr std::uint16_t kXf = 0x00E0;
constexpr std::uint16_t kStyle = 0x0293;
constexpr std::uint16_t kBoundSheet = 0x0085;
constexpr std::uint16_t kSst = 0x00FC;
constexpr std::uint16_t kExtSst = 0x00FF;
constexpr std::uint16_t kContinue = 0x003C;
constexpr std::uint16_t kColInfo = 0x007D;
constexpr std::uint16_t kDimensions = 0x0200;
constexpr std::uint16_t kLabelSst = 0x00FD;
constexpr std::uint16_t kWindow2 = 0x023E;
constexpr std::uint16_t kPane = 0x0041;

constexpr std::size_t kMaxRecordData = 8224;  // a longer record goes on in CONTINUE records
constexpr std::size_t kMaxColumns = 256;
constexpr std::size_t kMaxCellUnits = 32767;  // the most characters a cell holds

constexpr std::uint16_t kCellXf = 15;    // the default cell format
constexpr std::uint16_t kHeaderXf = 16;  // the header row: bold font
constexpr std::uint16_t kBoldFont = 5;   // the fifth FONT record; font index 4 does not exist

const std::u16string kSheetName = u"选股结果";
const std::u16string kFontName = u"宋体";
constexpr std::uint8_t kFontCharSet = 134;  // GB2312

// A record of at most kMaxRecordData bytes.
void PutRecord(std::string& out, std::uint16_t id, const std::string& data) {
    Put16(out, id);
    Put16(out, static_cast<std::uint16_t>(data.size()));
    out += data;
}

// The units of a string in its shortest form: one byte a character when every character fits
// into Latin-1, else UTF-16LE.
void PutUnits(std::string& out, const std::u16string& units, std::size_t from, std::size_t count, bool wide) {
    for (std::size_t i = from; i < from + count; ++i) {
        if (wide) {
            Put16(out, units[i]);
        } else {
            Put8(out, static_cast<std::uint8_t>(units[i]));
        }
    }
}

bool NeedsWideUnits(const std::u16string& units) {
    return std::any_of(units.begin(), units.end(), [](char16_t u) { return u > 0xFF; });
}

// A string of at most 255 characters with a one-byte length (sheet and font names).
void PutShortString(std::string& out, const std::u16string& units) {
    const bool wide = NeedsWideUnits(units);
    Put8(out, static_cast<std::uint8_t>(units.size()));
    Put8(out, wide ? 1 : 0);
    PutUnits(out, units, 0, units.size(), wide);
}

std::string BofData(std::uint16_t substream) {
    std::string data;
    Put16(data, 0x0600);  // BIFF8
    Put16(data, substream);
    Put16(data, 0x0DBB);  // build
    Put16(data, 0x07CC);  // build year
    Put32(data, 0);       // file history flags
    Put32(data, 6);       // lowest BIFF version that can read every record
    return data;
}

std::string FontData(bool bold) {
    std::string data;
    Put16(data, 220);            // height in twips: 11 points
    Put16(data, bold ? 1 : 0);   // options; bit 0 repeats the weight for older readers
    Put16(data, 0x7FFF);         // colour: window text
    Put16(data, bold ? 700 : 400);
    Put16(data, 0);  // no super/subscript
    Put8(data, 0);   // no underline
    Put8(data, 0);   // family: don't care
    Put8(data, kFontCharSet);
    Put8(data, 0);
    PutShortString(data, kFontName);
    return data;
}

// XF records: 0 to 14 are the style formats every workbook has (0 is "Normal"), 15 the default
// cell format, 16 the header cells' format.
std::string XfData(std::uint16_t font, bool style, std::uint8_t used_attributes) {
    std::string data;
    Put16(data, font);
    Put16(data, 0);                                      // number format: General
    Put16(data, style ? 0xFFF5 : 0x0001);                // locked; a style has no parent, a cell has style 0
    Put8(data, 0x20);                                    // general alignment, bottom
    Put8(data, 0);                                       // no rotation
    Put8(data, 0);                                       // no indent
    Put8(data, used_attributes);
    Put32(data, 0);                                      // no borders
    Put32(data, 0);
    Put16(data, 0x20C0);                                 // pattern colours: system foreground/background
    return data;
}

// The shared-string table: every distinct cell text once, cells refer to it by index.
class SharedStrings {
public:
    std::uint32_t Add(std::u16string text) {
        ++references_;
        const auto [it, inserted] = index_.try_emplace(std::move(text), static_cast<std::uint32_t>(strings_.size()));
        if (inserted) strings_.push_back(&it->first);
        return it->second;
    }
    const std::vector<const std::u16string*>& strings() const { return strings_; }
    std::uint32_t references() const { return references_; }

private:
    std::unordered_map<std::u16string, std::uint32_t> index_;
    std::vector<const std::u16string*> strings_;  // in index order; node-based map keys stay put
    std::uint32_t references_ = 0;
};

// Writes one logical record whose data may exceed kMaxRecordData: the overflow goes into CONTINUE
// records, each opened by the caller through Continue() where the data may be cut.
class ContinuedRecord {
public:
    ContinuedRecord(std::string& out, std::uint16_t id) : out_(out) { Open(id); }
    ~ContinuedRecord() { Close(); }
    ContinuedRecord(const ContinuedRecord&) = delete;
    ContinuedRecord& operator=(const ContinuedRecord&) = delete;

    std::size_t Room() const { return kMaxRecordData - (out_.size() - header_ - 4); }
    std::size_t header() const { return header_; }
    std::string& data() { return out_; }
    void Continue() {
        Close();
        Open(kContinue);
    }

private:
    void Open(std::uint16_t id) {
        header_ = out_.size();
        Put16(out_, id);
        Put16(out_, 0);
    }
    void Close() { Patch16(out_, header_ + 2, static_cast<std::uint16_t>(out_.size() - header_ - 4)); }

    std::string& out_;
    std::size_t header_ = 0;
};

// Where a bucket of the shared-string table starts, for the EXTSST index.
struct StringPosition {
    std::uint32_t stream_offset;
    std::uint16_t record_offset;  // from the start of the SST or CONTINUE record's header
};

// Writes one string of the shared-string table. Its header (length and option byte) and its first
// character never leave the record they start in; its characters may run on into CONTINUE records,
// each of which then opens with the option byte again. A surrogate pair is never cut in two.
StringPosition PutSharedString(ContinuedRecord& record, const std::u16string& units) {
    const bool wide = NeedsWideUnits(units);
    const std::size_t unit_size = wide ? 2 : 1;
    const std::uint8_t options = wide ? 1 : 0;
    if (record.Room() < 3 + (units.empty() ? 0 : unit_size)) record.Continue();
    std::string& out = record.data();
    const StringPosition position{static_cast<std::uint32_t>(out.size()),
                                  static_cast<std::uint16_t>(out.size() - record.header())};
    Put16(out, static_cast<std::uint16_t>(units.size()));
    Put8(out, options);
    std::size_t done = 0;
    while (done < units.size()) {
        std::size_t take = std::min(record.Room() / unit_size, units.size() - done);
        if (wide && take > 0 && done + take < units.size() && IsHighSurrogate(units[done + take - 1])) --take;
        if (take == 0) {
            record.Continue();
            Put8(out, options);
            continue;
        }
        PutUnits(out, units, done, take, wide);
        done += take;
    }
    return position;
}

// SST and its EXTSST index (the position of every dsst-th string).
void PutSharedStringTable(std::string& out, const SharedStrings& strings) {
    const auto& list = strings.strings();
    const std::size_t per_bucket = std::max<std::size_t>(8, (list.size() + 127) / 128);
    std::vector<StringPosition> buckets;
    {
        ContinuedRecord record(out, kSst);
        Put32(out, strings.references());
        Put32(out, static_cast<std::uint32_t>(list.size()));
        for (std::size_t i = 0; i < list.size(); ++i) {
            const StringPosition position = PutSharedString(record, *list[i]);
            if (i % per_bucket == 0) buckets.push_back(position);
        }
    }
    std::string index;
    Put16(index, static_cast<std::uint16_t>(per_bucket));
    for (const StringPosition& bucket : buckets) {
        Put32(index, bucket.stream_offset);
        Put16(index, bucket.record_offset);
        Put16(index, 0);
    }
    PutRecord(out, kExtSst, index);
}

// Cells in 1/256 of the width of a "0": room for the longest text of the column, within bounds
// that keep a short column readable and let the strategy sentence (up to ~100 Chinese
// characters) show whole.
std::uint16_t ColumnWidth(std::size_t characters) {
    const std::size_t width = std::clamp<std::size_t>(characters + 2, 8, 200);
    return static_cast<std::uint16_t>(width * 256);
}

std::u16string CellUnits(std::string_view text) {
    std::u16string units = Utf16FromUtf8(text);
    if (units.size() > kMaxCellUnits) {
        std::size_t keep = kMaxCellUnits;
        if (IsHighSurrogate(units[keep - 1])) --keep;
        units.resize(keep);
    }
    return units;
}

}  // namespace

std::string WorkbookStream(const ExportTable& table, const fs::path& target) {
    if (table.rows.size() > kMaxSpreadsheetRows) {
        throw Error("选股结果共 " + std::to_string(table.rows.size()) + " 行，超过 Excel 97-2003 工作簿的上限 " +
                    std::to_string(kMaxSpreadsheetRows) + " 行，无法保存为 " + target.string());
    }
    std::size_t columns = table.headers.size();
    for (const auto& row : table.rows) columns = std::max(columns, row.size());
    if (columns > kMaxColumns) {
        throw Error("选股结果共 " + std::to_string(columns) + " 列，超过 Excel 97-2003 工作簿的上限 " +
                    std::to_string(kMaxColumns) + " 列，无法保存为 " + target.string());
    }

    // The cells first: they fill the shared-string table and give the column widths.
    SharedStrings strings;
    std::vector<std::size_t> widths(columns, 0);
    std::string cells;
    const auto put_row = [&](const std::vector<std::string>& row, std::size_t row_index, std::uint16_t xf) {
        for (std::size_t column = 0; column < row.size(); ++column) {
            if (row[column].empty()) continue;
            widths[column] = std::max(widths[column], DisplayWidth(row[column]));
            std::string data;
            Put16(data, static_cast<std::uint16_t>(row_index));
            Put16(data, static_cast<std::uint16_t>(column));
            Put16(data, xf);
            Put32(data, strings.Add(CellUnits(row[column])));
            PutRecord(cells, kLabelSst, data);
        }
    };
    put_row(table.headers, 0, kHeaderXf);
    for (std::size_t i = 0; i < table.rows.size(); ++i) put_row(table.rows[i], i + 1, kCellXf);

    std::string out;
    out.reserve(cells.size() * 2 + 4096);

    // Workbook globals.
    PutRecord(out, kBof, BofData(0x0005));
    {
        std::string data;
        Put16(data, 1200);  // strings are UTF-16
        PutRecord(out, kCodePage, data);
    }
    {
        std::string data;
        Put16(data, 360);     // window position and size in twips
        Put16(data, 270);
        Put16(data, 14940);
        Put16(data, 9150);
        Put16(data, 0x0038);  // scroll bars and sheet tabs shown
        Put16(data, 0);       // active sheet
        Put16(data, 0);       // first visible tab
        Put16(data, 1);       // selected sheets
        Put16(data, 600);     // tab bar width ratio
        PutRecord(out, kWindow1, data);
    }
    for (int i = 0; i < 5; ++i) PutRecord(out, kFont, FontData(i == 4));
    for (std::uint16_t i = 0; i < 15; ++i) {
        const std::uint16_t font = (i == 1 || i == 2) ? 1 : (i == 3 || i == 4) ? 2 : 0;
        PutRecord(out, kXf, XfData(font, true, i == 0 ? 0x00 : 0xF4));
    }
    PutRecord(out, kXf, XfData(0, false, 0x00));
    PutRecord(out, kXf, XfData(kBoldFont, false, 0x08));  // the font differs from the style's
    {
        std::string data;
        Put16(data, 0x8000);  // built-in style on XF 0
        Put8(data, 0);        // "Normal"
        Put8(data, 0xFF);
        PutRecord(out, kStyle, data);
    }
    std::size_t sheet_offset_at = 0;
    {
        std::string data;
        Put32(data, 0);  // the sheet's stream offset, filled in below
        Put8(data, 0);   // visible
        Put8(data, 0);   // worksheet
        PutShortString(data, kSheetName);
        sheet_offset_at = out.size() + 4;
        PutRecord(out, kBoundSheet, data);
    }
    PutSharedStringTable(out, strings);
    PutRecord(out, kEof, {});

    // The worksheet.
    Patch32(out, sheet_offset_at, static_cast<std::uint32_t>(out.size()));
    PutRecord(out, kBof, BofData(0x0010));
    for (std::size_t column = 0; column < columns; ++column) {
        std::string data;
        Put16(data, static_cast<std::uint16_t>(column));
        Put16(data, static_cast<std::uint16_t>(column));
        Put16(data, ColumnWidth(widths[column]));
        Put16(data, kCellXf);
        Put16(data, 0);  // shown, no outline
        Put16(data, 0);
        PutRecord(out, kColInfo, data);
    }
    {
        std::string data;
        Put32(data, 0);                                               // first row
        Put32(data, static_cast<std::uint32_t>(table.rows.size() + 1));  // last row + 1
        Put16(data, 0);                                               // first column
        Put16(data, static_cast<std::uint16_t>(columns));             // last column + 1
        Put16(data, 0);
        PutRecord(out, kDimensions, data);
    }
    out += cells;
    {
        std::string data;
        // Grid, headings, zeros, outline symbols shown; selected and active; the header row frozen.
        Put16(data, 0x06B6 | 0x0008 | 0x0100);
        Put16(data, 0);     // top row
        Put16(data, 0);     // left column
        Put16(data, 64);    // grid line colour: automatic
        Put16(data, 0);
        Put16(data, 0);     // zoom of the page-break preview: default
        Put16(data, 0);     // zoom: default
        Put32(data, 0);
        PutRecord(out, kWindow2, data);
    }
    {
        std::string data;
        Put16(data, 0);  // no vertical split
        Put16(data, 1);  // one row above the split
        Put16(data, 1);  // first row shown below it
        Put16(data, 0);  // first column shown right of it
        Put8(data, 2);   // the lower pane is active
        Put8(data, 0);
        PutRecord(out, kPane, data);
    }
    PutRecord(out, kEof, {});
    if (out.size() < kMinStreamSize) out.resize(kMinStreamSize, '\0');
    return out;
}

}  // namespace qelvaro::exporting
