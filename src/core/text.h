#pragma once
// Text utilities shared by the loaders and the analysis.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qelvaro {

// An ordered list of texts (one line or one field per item).
using StringList = std::vector<std::string>;

// `text` without the bytes of code 32 or below (blanks, tabs, line breaks, other control bytes)
// at its start and end.
std::string_view TrimBlanks(std::string_view text);

// Refills `target` with the pieces of `text` cut at every whole occurrence of `separator`
// (exact bytes). Two separators in a row give an empty item, a leading separator an empty
// first item, a trailing one no empty last item; the empty text gives no item; an empty
// separator gives the whole text as the only item.
void SplitText(std::string_view text, std::string_view separator, StringList& target);

// The source with every occurrence of `pattern` replaced by `replacement`. ASCII letters
// compare without regard to case, every other byte exactly; occurrences never overlap and
// inserted text is never scanned again. An empty pattern gives the source unchanged.
std::string ReplaceAllText(std::string_view source, std::string_view pattern, std::string_view replacement);

// A list's text: its items joined, each followed by a line break ("\n").
std::string ListText(const StringList& list);

// ListText of the list SetListText makes of `text`, without making the list.
std::string LinesText(std::string_view text);

// Refills `list` with the lines of `text`, cut at CR, LF or CR LF; a final line break gives
// no empty last item.
void SetListText(StringList& list, std::string_view text);

// Reads a decimal number such as "12.59", "-0.5", "+3" or "3.69542692198e+11"; blanks around
// it are ignored. Anything else (empty text, "None", "inf", "1,5") gives nothing.
std::optional<double> ParseNumber(std::string_view text);

// Reads a whole number such as "5", "-2" or "+3" that fits 32 bits; blanks around it are
// ignored. Anything else ("1.5", "", "1e3") gives nothing.
std::optional<int> ParseWholeNumber(std::string_view text);

// ParseNumber that fails: Error("不是有效的数字：<text>") when the text is no number.
double ReadNumber(std::string_view text);

// Appends the UTF-8 bytes of the code point `c`.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace qelvaro
