/*
 * Byte-level text helpers: trimming, splitting and joining lines, a replace-all that ignores case,
 * strict number parsing and UTF-8 encoding. Input is taken as std::string_view and copied only
 * into the results. Nothing is shared between calls except the constant fold table, which is built
 * at compile time and used by the replace. Case folding covers ASCII letters only, so the bytes of
 * multi-byte UTF-8 characters always compare exactly.
 */
#include "core/text.h"

#include <array>
#include <charconv>

#include "core/error.h"
#include <cstring>

namespace qelvaro {
namespace {

// Fold table for pattern matching: ASCII lower-case letters map to upper case, every other
// byte to itself (bytes of 128 and above stay at 128 and above).
constexpr std::array<unsigned char, 256> MakeFoldTable() {
    std::array<unsigned char, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = static_cast<unsigned char>(i >= 'a' && i <= 'z' ? i - 'a' + 'A' : i);
    }
    return table;
}

// The table is built at compile time, so lookups need no locale and no call to toupper.
constexpr std::array<unsigned char, 256> kFold = MakeFoldTable();

unsigned char Fold(char c) { return kFold[static_cast<unsigned char>(c)]; }

// The caller guarantees that at + pattern.size() <= source.size(); no bound is checked here.
bool MatchesAt(std::string_view source, std::size_t at, std::string_view pattern) {
    for (std::size_t j = 0; j < pattern.size(); ++j) {
        if (Fold(source[at + j]) != Fold(pattern[j])) return false;
    }
    return true;
}

}  // namespace

// Both ends are cut byte by byte, so "\t a b \r\n" gives "a b".
std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.remove_suffix(1);
    return text;
}

// With separator ",", "a,,b," gives "a", "" and "b". The loop stops once the rest is empty, which
// is why a trailing separator adds no item.
void SplitText(std::string_view text, std::string_view separator, StringList& target) {
    target.clear();
    if (separator.empty()) {
        if (!text.empty()) target.emplace_back(text);
        return;
    }
    while (!text.empty()) {
        const auto at = text.find(separator);
        if (at == std::string_view::npos) {
            target.emplace_back(text);
            return;
        }
        target.emplace_back(text.substr(0, at));
        text.remove_prefix(at + separator.size());
    }
}

std::string ReplaceAllText(std::string_view source, std::string_view pattern, std::string_view replacement) {
    // A pattern longer than the source cannot match. Returning early also keeps last_start below
    // from wrapping around.
    if (source.empty() || pattern.empty() || pattern.size() > source.size()) return std::string(source);

    // First pass: find every occurrence. The first byte is searched with memchr for both of
    // its cases, which keeps the scan fast over long answers.
    std::vector<std::size_t> hits;
    const unsigned char first = static_cast<unsigned char>(pattern.front());
    // For a letter both cases are searched. For any other byte `lower` equals `upper`, and one
    // memchr is enough.
    const unsigned char upper = kFold[first];
    const bool has_lower = upper >= 'A' && upper <= 'Z';
    const char lower = static_cast<char>(has_lower ? upper - 'A' + 'a' : upper);
    const std::size_t last_start = source.size() - pattern.size();
    std::size_t pos = 0;
    while (pos <= last_start) {
        const char* base = source.data() + pos;
        // The span ends at last_start, so any hit leaves room in the source for the pattern's full
        // length.
        const std::size_t span = last_start - pos + 1;
        const void* a = std::memchr(base, static_cast<char>(upper), span);
        const void* b = has_lower ? std::memchr(base, lower, span) : nullptr;
        const char* hit = static_cast<const char*>(a);
        // The nearer of the two hits is tried first.
        if (b != nullptr && (hit == nullptr || static_cast<const char*>(b) < hit)) hit = static_cast<const char*>(b);
        if (hit == nullptr) break;
        const std::size_t at = static_cast<std::size_t>(hit - source.data());
        if (MatchesAt(source, at, pattern)) {
            hits.push_back(at);
            // After a match the scan resumes past it, so occurrences never overlap: "aaa" with
            // pattern "aa" has one hit, at 0.
            pos = at + pattern.size();
        } else {
            // A first-byte hit that fails the match moves on by one byte only.
            pos = at + 1;
        }
    }
    if (hits.empty()) return std::string(source);

    // Second pass: one allocation at the final length, then copy the pieces.
    const std::size_t length = source.size() - hits.size() * pattern.size() + hits.size() * replacement.size();
    std::string result;
    result.resize(length);
    char* out = result.data();
    std::size_t from = 0;
    for (std::size_t at : hits) {
        std::memcpy(out, source.data() + from, at - from);
        out += at - from;
        // The copy is skipped for an empty replacement, whose data pointer may be null.
        if (!replacement.empty()) std::memcpy(out, replacement.data(), replacement.size());
        out += replacement.size();
        from = at + pattern.size();
    }
    std::memcpy(out, source.data() + from, source.size() - from);
    return result;
}

// The sizes are summed first so the text is allocated once. {"a", "b"} gives "a\nb\n", and the
// empty list gives the empty text.
std::string ListText(const StringList& list) {
    std::size_t length = 0;
    for (const auto& item : list) length += item.size() + 1;
    std::string text;
    text.reserve(length);
    for (const auto& item : list) {
        text += item;
        text += '\n';
    }
    return text;
}

// CR LF counts as one break and a lone CR as one, so "a\r\nb\rc" gives "a\nb\nc\n". A text that
// does not end in a break still gets a final "\n".
std::string LinesText(std::string_view text) {
    std::string lines;
    lines.reserve(text.size() + 1);
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        lines.append(text.data() + start, i - start);
        lines += '\n';
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) {
        lines.append(text.data() + start, text.size() - start);
        lines += '\n';
    }
    return lines;
}

// The cutting is the same as in LinesText: "a\n\nb\n" gives "a", "" and "b".
void SetListText(StringList& list, std::string_view text) {
    list.clear();
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        list.emplace_back(text.substr(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) list.emplace_back(text.substr(start));
}

std::optional<double> ParseNumber(std::string_view text) {
    text = TrimBlanks(text);
    // from_chars takes no leading plus, so one is stripped here; a second one, as in "++3", is
    // refused.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    // Only plain decimal notation: from_chars alone would also take "inf", "nan" and hex digits.
    bool digit = false;
    // '+' is allowed past the start for exponents such as "e+11". Misplaced signs or dots pass
    // this check and are rejected by from_chars through the end test below, as "1.2.3" stops after
    // "1.2".
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if (c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E') {
            return std::nullopt;
        }
    }
    if (!digit) return std::nullopt;
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be consumed, and a value outside double's range (result_out_of_range)
    // gives nothing.
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<int> ParseWholeNumber(std::string_view text) {
    text = TrimBlanks(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+') return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An int overflow such as "3000000000" sets result_out_of_range and gives nothing. "1.5" stops
    // at the dot and fails the end check.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

double ReadNumber(std::string_view text) {
    if (const auto value = ParseNumber(text)) return *value;
    // The error carries the text as given, before trimming.
    throw Error("不是有效的数字：" + std::string(text));
}

// Encodes by size alone: below 0x80 one byte, below 0x800 two, below 0x10000 three, otherwise
// four. U+4E2D gives E4 B8 AD.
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

}  // namespace qelvaro
