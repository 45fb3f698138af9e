// A market read from a folder of saved service answers. Every cell keeps the text it had in
// the file, so a history request that asks for the file's columns gets the file back unchanged.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "core/file_io.h"
#include "core/gbk.h"
#include "sim/market_model.h"

namespace qelvaro::sim {
namespace {

namespace fs = std::filesystem;

// Failure to read throws with the path in the message, so one unreadable history file aborts the
// whole folder load instead of being skipped.
std::string ReadFile(const fs::path& path) {
    std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) throw std::runtime_error("无法读取文件：" + path.string());
    return std::move(*bytes);
}

// The lines of `text` without their line breaks (LF or CR LF).
std::vector<std::string_view> Lines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final line break adds no empty line:
    // "a\r\nb\n" gives "a" and "b", while "a\n\nb" keeps the blank middle line.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Splits on every comma with no quoting, so "a,,b" gives "a", "", "b", a trailing comma gives a
// trailing empty cell, and an empty line gives one empty cell.
std::vector<std::string_view> Cells(std::string_view line) {
    std::vector<std::string_view> cells;
    for (;;) {
        const auto end = line.find(',');
        cells.push_back(line.substr(0, end));
        if (end == std::string_view::npos) return cells;
        line.remove_prefix(end + 1);
    }
}

// Accepts exactly six leading digits followed by ".csv", such as "600000.csv". The size of 10 plus
// ends_with pins the last four characters, so only the first six need checking.
bool IsHistoryFileName(const std::string& name) {
    return name.size() == 10 && name.ends_with(".csv") &&
           std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= '0' && c <= '9'; });
}

// The code comes from the first six characters of the file name, which IsHistoryFileName has
// already checked. The file is decoded from GBK before any column is matched.
Stock ReadHistoryFile(const fs::path& path) {
    Stock stock;
    stock.code = path.filename().string().substr(0, 6);
    const std::string text = GbkToUtf8(ReadFile(path));
    const auto lines = Lines(text);
    if (lines.empty()) return stock;

    // Columns are found by their names; a field the file lacks reads "None".
    constexpr std::size_t kAbsent = static_cast<std::size_t>(-1);
    std::size_t date_column = kAbsent, name_column = kAbsent;
    std::array<std::size_t, kFieldCount> field_columns;
    field_columns.fill(kAbsent);
    const auto header = Cells(lines.front());
    for (std::size_t i = 0; i < header.size(); ++i) {
        if (header[i] == "日期") date_column = i;
        else if (header[i] == "名称") name_column = i;
        else if (auto field = FieldFromColumn(header[i])) field_columns[static_cast<std::size_t>(*field)] = i;
    }
    // Only the date column is required. Rows without a name leave the bar's name empty.
    if (date_column == kAbsent) throw std::runtime_error("历史文件缺少日期列：" + path.string());

    for (auto line = std::next(lines.begin()); line != lines.end(); ++line) {
        if (line->empty()) continue;
        const auto cells = Cells(*line);
        // Short rows also read "None" for their missing trailing columns, the same as a column the
        // file lacks.
        const auto cell = [&](std::size_t column) -> std::string_view {
            return column < cells.size() ? cells[column] : std::string_view("None");
        };
        auto date = ParseDate(cell(date_column));
        // Rows whose date does not parse are dropped without error.
        if (!date) continue;
        Bar bar;
        bar.date = *date;
        if (name_column != kAbsent) bar.name = std::string(cell(name_column));
        std::array<std::string_view, kFieldCount> values;
        for (std::size_t f = 0; f < kFieldCount; ++f) values[f] = cell(field_columns[f]);
        bar.set_cells(values);
        stock.bars.push_back(std::move(bar));
    }
    // Sorts newest first, and rows with the same date keep file order. RecordFromHistory and the
    // stock's name both depend on front() being the newest day.
    std::stable_sort(stock.bars.begin(), stock.bars.end(), [](const Bar& a, const Bar& b) { return a.date > b.date; });
    if (!stock.bars.empty()) stock.name = stock.bars.front().name;
    return stock;
}

// The quote-list record of a stock as its newest history day has it.
std::optional<QuoteRecord> RecordFromHistory(const Stock& stock) {
    if (stock.bars.empty()) return std::nullopt;
    const Bar& day = stock.bars.front();
    // Missing or non-numeric cells count as 0 here.
    const auto value = [&](Field field) { return day.number(field).value_or(0.0); };
    QuoteRecord r;
    r.code = stock.code;
    r.name = day.name;
    r.price = value(Field::kClose);
    r.change_percent = value(Field::kChangePercent);
    r.prev_close = value(Field::kPrevClose);
    r.open = value(Field::kOpen);
    r.high = value(Field::kHigh);
    r.low = value(Field::kLow);
    r.volume_lots = value(Field::kVolume) / 100.0;
    r.amount = value(Field::kAmount);
    r.turnover_percent = value(Field::kTurnover);
    // With high 10.5, low 9.9 and prev_close 10, amplitude is 6. When prev_close is 0 or missing,
    // the amplitude keeps its default.
    if (r.prev_close > 0) r.amplitude_percent = (r.high - r.low) / r.prev_close * 100.0;
    double sum = 0;
    int n = 0;
    // Takes the mean volume of up to five earlier days, skipping zero-volume days. With today 1200
    // and earlier days 1000, 0, 800, 1200, the mean is 1000 and the ratio is 1.2.
    for (std::size_t i = 1; i < stock.bars.size() && n < 5; ++i) {
        const double volume = stock.bars[i].number(Field::kVolume).value_or(0.0);
        if (volume <= 0) continue;
        sum += volume;
        ++n;
    }
    if (n > 0) r.volume_ratio = value(Field::kVolume) / (sum / n);
    return r;
}

// The key of a real-time line: the text between "var hq_str_" and '=' ("sh600000").
std::string RealtimeKey(std::string_view line) {
    // "var hq_str_sh600000=\"…\";" gives "sh600000". A line without the lead or '=' gives an empty
    // key, which the caller drops.
    constexpr std::string_view kLead = "var hq_str_";
    const auto lead = line.find(kLead);
    if (lead == std::string_view::npos) return {};
    line.remove_prefix(lead + kLead.size());
    const auto equals = line.find('=');
    return equals == std::string_view::npos ? std::string() : std::string(line.substr(0, equals));
}

}  // namespace

Market LoadMarketFolder(const fs::path& folder, Date today) {
    std::error_code error;
    // Only a missing folder throws here. The optional text files below use the error_code
    // overloads, so their absence is not an error.
    if (!fs::is_directory(folder, error)) throw std::runtime_error("数据目录不存在：" + folder.string());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.is_regular_file() && IsHistoryFileName(entry.path().filename().string())) files.push_back(entry.path());
    }
    // All accepted names are six digits plus ".csv" in one folder, so path order is code order,
    // and each AddStock takes its plain append path.
    std::sort(files.begin(), files.end());

    Market market(today);
    for (const auto& file : files) {
        Stock stock = ReadHistoryFile(file);
        stock.record = RecordFromHistory(stock);
        market.AddStock(std::move(stock));
    }
    if (const auto quote_list = folder / "quote_list.txt"; fs::is_regular_file(quote_list, error)) {
        market.SetQuoteListText(GbkToUtf8(ReadFile(quote_list)));
    }
    if (const auto realtime = folder / "realtime.txt"; fs::is_regular_file(realtime, error)) {
        const std::string text = GbkToUtf8(ReadFile(realtime));
        for (auto line : Lines(text)) {
            // Each line is stored whole under its key, and a later line with the same key replaces
            // an earlier one.
            if (auto key = RealtimeKey(line); !key.empty()) market.SetRealtimeLine(std::move(key), std::string(line));
        }
    }
    return market;
}

}  // namespace qelvaro::sim
