#pragma once
// What the export's writers share: UTF-8 read character by character (ill-formed bytes become
// U+FFFD), UTF-16 and display widths for the workbook, little-endian bytes for the binary forms.
// Internal to the export; the writers' entry points are in export_writers.h.
#include "core/text.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qelvaro::exporting {

// The smallest workbook stream: smaller streams would belong in the compound file's mini stream.
inline constexpr std::size_t kMinStreamSize = 4096;

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Calls `emit` with every code point of `text`; an ill-formed sequence (stray continuation byte,
// truncated or overlong sequence, surrogate, value beyond U+10FFFF) gives one U+FFFD per
// offending byte run, as the Unicode "maximal subpart" practice does.
template <typename Emit>
inline void DecodeUtf8(std::string_view text, Emit&& emit) {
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

inline std::u16string Utf16FromUtf8(std::string_view text) {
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

inline bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

// Characters shown two columns wide in an East Asian font (CJK, Hangul, full-width forms).
inline bool IsWide(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD);
}

inline std::size_t DisplayWidth(std::string_view text) {
    std::size_t width = 0;
    DecodeUtf8(text, [&](char32_t c) { width += IsWide(c) ? 2 : 1; });
    return width;
}


// The text with ill-formed UTF-8 replaced by U+FFFD and each character `map` wants replaced.
template <typename Map>
inline void AppendCleanText(std::string& out, std::string_view text, Map&& map) {
    DecodeUtf8(text, [&](char32_t c) {
        if (!map(out, c)) AppendUtf8(out, c);
    });
}

inline void Put8(std::string& out, std::uint8_t value) { out += static_cast<char>(value); }

inline void Put16(std::string& out, std::uint16_t value) {
    Put8(out, static_cast<std::uint8_t>(value));
    Put8(out, static_cast<std::uint8_t>(value >> 8));
}

inline void Put32(std::string& out, std::uint32_t value) {
    Put16(out, static_cast<std::uint16_t>(value));
    Put16(out, static_cast<std::uint16_t>(value >> 16));
}

inline void Patch16(std::string& out, std::size_t at, std::uint16_t value) {
    out[at] = static_cast<char>(value);
    out[at + 1] = static_cast<char>(value >> 8);
}

inline void Patch32(std::string& out, std::size_t at, std::uint32_t value) {
    Patch16(out, at, static_cast<std::uint16_t>(value));
    Patch16(out, at + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace qelvaro::exporting
