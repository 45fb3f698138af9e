#include "screening/export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/error.h"
#include "core/file_io.h"

namespace qelvaro {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// UTF-8

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Calls `emit` with every code point of `text`; an ill-formed sequence (stray continuation byte,
// truncated or overlong sequence, surrogate, value beyond U+10FFFF) gives one U+FFFD per
// offending byte run, as the Unicode "maximal subpart" practice does.
template <typename Emit>
void DecodeUtf8(std::string_view text, Emit&& emit) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            emit(static_cast<char32_t>(lead));
            ++i;
            continue;
        }
        std::size_t length = 0;
        char32_t value = 0;
        unsigned char low = 0x80;  // bounds of the second byte, which exclude overlong forms and surrogates
        unsigned char high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            emit(kReplacementCharacter);
            ++i;
            continue;
        }
        std::size_t taken = 1;
        while (taken < length && i + taken < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + taken]);
            const unsigned char min = taken == 1 ? low : 0x80;
            const unsigned char max = taken == 1 ? high : 0xBF;
            if (next < min || next > max) break;
            value = (value << 6) | (next & 0x3F);
            ++taken;
        }
        emit(taken == length ? value : kReplacementCharacter);
        i += taken;
    }
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::u16string Utf16FromUtf8(std::string_view text) {
    std::u16string units;
    units.reserve(text.size());
    DecodeUtf8(text, [&](char32_t c) {
        if (c < 0x10000) {
            units += static_cast<char16_t>(c);
        } else {
            c -= 0x10000;
            units += static_cast<char16_t>(0xD800 + (c >> 10));
            units += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        }
    });
    return units;
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Characters shown two columns wide in an East Asian font (CJK, Hangul, full-width forms).
bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    DecodeUtf8(text, [&](char32_t c) { width += IsWide(c) ? 2 : 1; });
    return width;
}

// ---------------------------------------------------------------------------------------------
// Little-endian bytes

void Put8(std::string& out, std::uint8_t value) { out += static_cast<char>(value); }

void Put16(std::string& out, std::uint16_t value) {
    Put8(out, static_cast<std::uint8_t>(value));
    Put8(out, static_cast<std::uint8_t>(value >> 8));
}

void Put32(std::string& out, std::uint32_t value) {
    Put16(out, static_cast<std::uint16_t>(value));
    Put16(out, static_cast<std::uint16_t>(value >> 16));
}

void Patch16(std::string& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<char>(value);
    out[at + 1] = static_cast<char>(value >> 8);
}

void Patch32(std::string& out, std::size_t at, std::uint32_t value) {
    Patch16(out, at, static_cast<std::uint16_t>(value));
    Patch16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}

// ---------------------------------------------------------------------------------------------
// BIFF8 workbook stream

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
constexpr std::size_t kMinStreamSize = 4096;  // smaller streams would belong in the mini stream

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

// ---------------------------------------------------------------------------------------------
// Compound file (version 3, 512-byte sectors) holding the single "Workbook" stream
//
// Sectors: the stream, one directory sector, the FAT sectors, then the DIFAT sectors that the
// header's 109 FAT slots need beyond themselves.

constexpr std::size_t kSectorSize = 512;
constexpr std::size_t kIdsPerSector = kSectorSize / 4;
constexpr std::size_t kHeaderFatSlots = 109;
constexpr std::uint32_t kFreeSector = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
constexpr std::uint32_t kFatSector = 0xFFFFFFFD;
constexpr std::uint32_t kDifatSector = 0xFFFFFFFC;
constexpr std::uint32_t kNoStream = 0xFFFFFFFF;
constexpr std::size_t kMaxStreamSize = 0x7FFFFFFF;

void PutDirectoryEntry(std::string& out, const std::u16string& name, std::uint8_t type, std::uint32_t child,
                       std::uint32_t start, std::uint32_t size) {
    const std::size_t begin = out.size();
    for (char16_t unit : name) Put16(out, unit);
    out.resize(begin + 64, '\0');
    Put16(out, name.empty() ? 0 : static_cast<std::uint16_t>((name.size() + 1) * 2));
    Put8(out, type);
    Put8(out, type == 0 ? 0 : 1);  // black
    Put32(out, kNoStream);         // left sibling
    Put32(out, kNoStream);         // right sibling
    Put32(out, child);
    out.resize(out.size() + 16 + 4 + 8 + 8, '\0');  // class id, state bits, creation and modification times
    Put32(out, start);
    Put32(out, size);
    Put32(out, 0);
}

std::string CompoundFile(const std::string& stream, const fs::path& target) {
    if (stream.size() > kMaxStreamSize) {
        throw Error("选股结果过大，无法保存为 Excel 97-2003 工作簿 " + target.string());
    }
    const std::size_t stream_sectors = (stream.size() + kSectorSize - 1) / kSectorSize;
    std::size_t fat_sectors = 1;
    std::size_t difat_sectors = 0;
    for (;;) {
        const std::size_t total = stream_sectors + 1 + fat_sectors + difat_sectors;
        const std::size_t need_fat = (total + kIdsPerSector - 1) / kIdsPerSector;
        const std::size_t need_difat =
            need_fat > kHeaderFatSlots ? (need_fat - kHeaderFatSlots + kIdsPerSector - 2) / (kIdsPerSector - 1) : 0;
        if (need_fat == fat_sectors && need_difat == difat_sectors) break;
        fat_sectors = std::max(fat_sectors, need_fat);
        difat_sectors = std::max(difat_sectors, need_difat);
    }
    const auto directory = static_cast<std::uint32_t>(stream_sectors);
    const std::uint32_t first_fat = directory + 1;
    const auto first_difat = static_cast<std::uint32_t>(first_fat + fat_sectors);

    std::vector<std::uint32_t> fat(fat_sectors * kIdsPerSector, kFreeSector);
    for (std::size_t i = 0; i < stream_sectors; ++i) {
        fat[i] = i + 1 < stream_sectors ? static_cast<std::uint32_t>(i + 1) : kEndOfChain;
    }
    fat[directory] = kEndOfChain;
    for (std::size_t i = 0; i < fat_sectors; ++i) fat[first_fat + i] = kFatSector;
    for (std::size_t i = 0; i < difat_sectors; ++i) fat[first_difat + i] = kDifatSector;

    std::string out;
    out.reserve((1 + stream_sectors + 1 + fat_sectors + difat_sectors) * kSectorSize);
    // Header.
    out += std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    out.append(16, '\0');  // class id
    Put16(out, 0x003E);    // minor version
    Put16(out, 0x0003);    // major version 3: 512-byte sectors
    Put16(out, 0xFFFE);    // little-endian
    Put16(out, 9);         // sector size 2^9
    Put16(out, 6);         // mini sector size 2^6
    out.append(6, '\0');
    Put32(out, 0);  // directory sectors (always 0 in version 3)
    Put32(out, static_cast<std::uint32_t>(fat_sectors));
    Put32(out, directory);
    Put32(out, 0);                    // transaction signature
    Put32(out, kMinStreamSize);       // mini stream cutoff
    Put32(out, kEndOfChain);          // no mini FAT
    Put32(out, 0);
    Put32(out, difat_sectors ? first_difat : kEndOfChain);
    Put32(out, static_cast<std::uint32_t>(difat_sectors));
    for (std::size_t i = 0; i < kHeaderFatSlots; ++i) {
        Put32(out, i < fat_sectors ? static_cast<std::uint32_t>(first_fat + i) : kFreeSector);
    }
    // The stream.
    out += stream;
    out.resize(kSectorSize * (1 + stream_sectors), '\0');
    // The directory: the root (without a mini stream), the stream, two unused entries.
    PutDirectoryEntry(out, u"Root Entry", 5, 1, kEndOfChain, 0);
    PutDirectoryEntry(out, u"Workbook", 2, kNoStream, 0, static_cast<std::uint32_t>(stream.size()));
    PutDirectoryEntry(out, u"", 0, kNoStream, 0, 0);
    PutDirectoryEntry(out, u"", 0, kNoStream, 0, 0);
    // The FAT.
    for (std::uint32_t id : fat) Put32(out, id);
    // The DIFAT beyond the header: 127 FAT sector numbers and the next DIFAT sector each.
    for (std::size_t d = 0; d < difat_sectors; ++d) {
        for (std::size_t k = 0; k < kIdsPerSector - 1; ++k) {
            const std::size_t fat_index = kHeaderFatSlots + d * (kIdsPerSector - 1) + k;
            Put32(out, fat_index < fat_sectors ? static_cast<std::uint32_t>(first_fat + fat_index) : kFreeSector);
        }
        Put32(out, d + 1 < difat_sectors ? static_cast<std::uint32_t>(first_difat + d + 1) : kEndOfChain);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Text and HTML

// The text with ill-formed UTF-8 replaced by U+FFFD and each character `map` wants replaced.
template <typename Map>
void AppendCleanText(std::string& out, std::string_view text, Map&& map) {
    DecodeUtf8(text, [&](char32_t c) {
        if (!map(out, c)) AppendUtf8(out, c);
    });
}

std::string TextContent(const ExportTable& table) {
    std::string out;
    const auto put_line = [&](const std::vector<std::string>& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) out += '\t';
            AppendCleanText(out, cells[i], [](std::string& o, char32_t c) {
                if (c != U'\t' && c != U'\r' && c != U'\n') return false;
                o += ' ';
                return true;
            });
        }
        out += "\r\n";
    };
    put_line(table.headers);
    for (const auto& row : table.rows) put_line(row);
    return out;
}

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

// ---------------------------------------------------------------------------------------------
// Writing the file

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

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace

fs::path ExportFileName(const fs::path& chosen, ExportKind kind) {
    fs::path name = chosen;
    switch (kind) {
        case ExportKind::kSpreadsheet: return name.replace_extension(".xls");
        case ExportKind::kText: return name.replace_extension(".txt");
        case ExportKind::kHtml: return name.replace_extension(".html");
    }
    throw Error("未知的导出格式");
}

fs::path ExportTableTo(const ExportTable& table, const fs::path& chosen, ExportKind kind) {
    if (!chosen.has_filename()) throw Error("无法保存文件 " + chosen.string() + "：没有文件名");
    const fs::path target = ExportFileName(chosen, kind);
    std::string content;
    switch (kind) {
        case ExportKind::kSpreadsheet: content = CompoundFile(WorkbookStream(table, target), target); break;
        case ExportKind::kText: content = TextContent(table); break;
        case ExportKind::kHtml: content = HtmlContent(table); break;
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
