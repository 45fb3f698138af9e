#pragma once
// GBK (code page 936) lives only at the wire: service answers are decoded once, right after
// the fetch, and everything inside the program is UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace qelvaro {

// Decodes GBK bytes to UTF-8. A byte sequence that is not GBK becomes U+FFFD, one per bad byte.
std::string GbkToUtf8(std::string_view gbk);

// Encodes UTF-8 text as GBK. A character that GBK cannot write becomes '?'.
std::string Utf8ToGbk(std::string_view utf8);

// The length of UTF-8 text once written in GBK: one byte per ASCII character, two per other.
std::size_t GbkLength(std::string_view utf8);

// The longest prefix of `utf8` whose GBK form fits in `max_bytes`, never cutting a character.
std::string_view CutToGbkLength(std::string_view utf8, std::size_t max_bytes);

}  // namespace qelvaro
