#include "analysis/bars.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/numbers.h"
#include "core/error.h"

namespace qelvaro {
namespace {

constexpr std::size_t kCloseField = 3;

// Field `index` of a record, found without cutting the whole record (SplitText's rules).
bool RecordField(std::string_view record, std::size_t index, std::string_view& field) {
    const char* c = record.data();
    const char* const end = c + record.size();
    for (std::size_t commas = 0; commas < index; ++c) {
        if (c == end) return false;
        if (*c == ',') ++commas;
    }
    if (c == end) return false;  // a trailing separator gives no last item
    const char* const start = c;
    while (c != end && *c != ',') ++c;
    field = std::string_view(start, static_cast<std::size_t>(c - start));
    return true;
}

std::string FieldMissing(std::size_t index) { return "历史记录缺少第" + std::to_string(index) + "个字段"; }

// A byte of the result has its high bit set exactly where `word` holds a comma.
constexpr std::uint64_t CommaBytes(std::uint64_t word) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kCommas = 0x2C2C2C2C2C2C2C2CULL;
    const std::uint64_t x = word ^ kCommas;  // 0 where a comma stands
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

}  // namespace

std::string UnitWord(std::string_view period_kind) {
    if (period_kind == "akdaily") return "天";
    if (period_kind == "akweekly") return "周";
    if (period_kind == "akmonthly") return "月";
    if (period_kind == "5" || period_kind == "15" || period_kind == "30") {
        return "(" + std::string(period_kind) + "\")";
    }
    if (period_kind == "60") return "小时";
    return "";
}

void SplitRecord(std::string_view record, RecordFields& fields) {
    // The fields are gathered in a local array and handed over at once; a record with more
    // fields than it holds (never a history record) takes the slow path below.
    constexpr std::size_t kGathered = 32;
    struct Piece {
        std::size_t start;
        std::size_t end;
    };
    Piece gathered[kGathered];  // left uninitialised: only the first `count` are written and read
    std::size_t count = 0;
    const char* const begin = record.data();
    const std::size_t size = record.size();
    std::size_t start = 0;
    std::size_t i = 0;
    bool overflow = false;
    const auto cut = [&](std::size_t comma) {
        if (count == kGathered) {
            overflow = true;
            return;
        }
        gathered[count++] = Piece{start, comma};
        start = comma + 1;
    };
#if defined(__SSE2__)
    const __m128i commas16 = _mm_set1_epi8(',');
    for (; i + 16 <= size && !overflow; i += 16) {  // sixteen bytes at a time
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(begin + i));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, commas16)));
        for (; mask != 0; mask &= mask - 1) cut(i + static_cast<std::size_t>(std::countr_zero(mask)));
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 8 <= size && !overflow; i += 8) {  // eight bytes at a time
            std::uint64_t word = 0;
            std::memcpy(&word, begin + i, 8);
            for (std::uint64_t commas = CommaBytes(word); commas != 0; commas &= commas - 1) {
                cut(i + static_cast<std::size_t>(std::countr_zero(commas)) / 8);
            }
        }
    }
    for (; i < size && !overflow; ++i) {
        if (begin[i] == ',') cut(i);
    }
    fields.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        fields[j] = std::string_view(begin + gathered[j].start, gathered[j].end - gathered[j].start);
    }
    if (overflow) {
        // More fields than gathered: cut the rest one comma at a time.
        for (std::size_t j = start; j < size; ++j) {
            if (begin[j] == ',') {
                fields.emplace_back(begin + start, j - start);
                start = j + 1;
            }
        }
    }
    if (start < size) fields.emplace_back(begin + start, size - start);  // no empty last item
}

void ThrowFieldMissing(std::size_t index) { throw Error(FieldMissing(index)); }

BarSeries::BarSeries(const StringList& history)
    : history_(history), closes_(history.size()), read_(history.size(), false) {}

void BarSeries::Read(int position) {
    std::string_view text;
    if (!RecordField(history_[static_cast<std::size_t>(position)], kCloseField, text)) {
        throw Error(FieldMissing(kCloseField));
    }
    Store(position, text);
}

void BarSeries::ReadClose(int position, std::string_view text) {
    if (position < 0 || position >= Count()) throw Error("历史记录的位置超出范围");
    if (!read_[static_cast<std::size_t>(position)]) Store(position, text);
}

void BarSeries::Store(int position, std::string_view text) {
    const ReadDecimal close = ReadTwoDecimals(text);
    CloseValue& entry = closes_[static_cast<std::size_t>(position)];
    entry.value = close.value;
    entry.rounded = close.rounded;
    entry.exact = std::fabs(close.rounded) < 1e13;
    entry.cents = entry.exact ? std::llround(close.rounded * 100) : 0;
    all_exact_ = all_exact_ && entry.exact;
    read_[static_cast<std::size_t>(position)] = true;
}

const BarSeries::CloseValue* BarSeries::Closes(int first, int last) {
    if (first < 0 || last >= Count() || first > last) throw Error("历史记录的位置超出范围");
    const auto read = [this](int n) {
        if (!read_[static_cast<std::size_t>(n)]) Read(n);
    };
    // Every position of read_first_..read_last_ has been read. The analysis asks for ranges that
    // join it, one bar newer each time, so only the positions beyond it need a look.
    if (read_first_ <= read_last_ && first <= read_last_ + 1 && last >= read_first_ - 1) {
        for (int n = first; n < read_first_; ++n) read(n);
        for (int n = read_last_ + 1; n <= last; ++n) read(n);
        read_first_ = std::min(first, read_first_);
        read_last_ = std::max(last, read_last_);
    } else {
        for (int n = first; n <= last; ++n) read(n);
        if (read_first_ > read_last_) {
            read_first_ = first;
            read_last_ = last;
        }
    }
    return closes_.data() + first;
}

std::int64_t BarSeries::CentsSum(int first, int last) {
    for (WindowSum& window : sums_) {
        // The same window one bar older: add the new bar, drop the oldest unless the window
        // is cut at the oldest record.
        if (window.first == first + 1 && (window.last == last || window.last == last + 1)) {
            window.cents += closes_[static_cast<std::size_t>(first)].cents;
            if (window.last == last + 1) window.cents -= closes_[static_cast<std::size_t>(window.last)].cents;
            window.first = first;
            window.last = last;
            return window.cents;
        }
        if (window.first == first && window.last == last) return window.cents;
    }
    std::int64_t cents = 0;
    for (int n = first; n <= last; ++n) cents += closes_[static_cast<std::size_t>(n)].cents;
    sums_[next_sum_] = {first, last, cents};
    next_sum_ = (next_sum_ + 1) % sums_.size();
    return cents;
}

MovingAverages WindowAverages(BarSeries& history, int position, int w1, int w2, int w3) {
    const int last = history.Count() - 1;
    if (last < 0) throw Error("没有历史记录，无法计算均线");
    if (w1 < 1 || w1 > w2 || w2 > w3) throw Error("均线周期应从小到大且至少为1");
    const int p = std::clamp(position, 0, last);
    const int end1 = std::clamp(p + w1 - 1, 0, last);
    const int end2 = std::clamp(p + w2 - 1, 0, last);
    const int end3 = std::clamp(p + w3 - 1, 0, last);

    // The closes carry two decimals, so their sum is kept exactly, in cents; a close too large
    // for that (never a price) is summed as a double.
    const BarSeries::CloseValue* closes = history.Closes(p, end3);
    const int count = end3 - p + 1;
    const bool exact = history.AllCentsExact() ||
                       std::all_of(closes, closes + count, [](const BarSeries::CloseValue& close) { return close.exact; });
    // The walk from the bar toward older bars: each average when the walk reaches its window's end.
    if (exact) {
        const auto average_to = [&](int end) {
            return Round(2, static_cast<double>(history.CentsSum(p, end)) / 100 / (end - p + 1));
        };
        return {average_to(end1), average_to(end2), average_to(end3)};
    }
    int k = 0;
    double sum = 0;
    const auto average_to = [&](int end) {
        for (; p + k <= end; ++k) sum += closes[k].rounded;
        return Round(2, sum / k);
    };
    return {average_to(end1), average_to(end2), average_to(end3)};
}

MovingAverages WindowAverages(const StringList& history, int position, int w1, int w2, int w3) {
    BarSeries series(history);
    return WindowAverages(series, position, w1, w2, w3);
}

}  // namespace qelvaro
