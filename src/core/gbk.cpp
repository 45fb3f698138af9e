#include "core/gbk.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>

#include "core/error.h"

namespace qelvaro {
namespace {

std::size_t Utf8SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

// One conversion descriptor per thread and direction: iconv_t is not safe to share.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) throw Error(std::string("无法打开字符集转换：") + from + " → " + to);
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in`; an input unit that does not convert (one byte, or one whole UTF-8
    // sequence when `utf8_units`) is skipped and `bad` is written instead.
    std::string Convert(std::string_view in, std::string_view bad, bool utf8_units) {
        std::string out;
        out.resize(in.size() * 2 + 16);
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = in.size();
        std::size_t used = 0;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        while (src_left > 0) {
            if (out.size() - used < 16) out.resize(out.size() * 2);
            char* dst = out.data() + used;
            std::size_t dst_left = out.size() - used;
            const std::size_t rc = iconv(cd_, &src, &src_left, &dst, &dst_left);
            used = out.size() - dst_left;
            if (rc != static_cast<std::size_t>(-1)) break;
            if (errno == E2BIG) {
                out.resize(out.size() * 2);
            } else {  // EILSEQ or EINVAL: an invalid or truncated sequence.
                if (out.size() - used < bad.size()) out.resize(out.size() * 2 + bad.size());
                out.replace(used, bad.size(), bad);
                used += bad.size();
                std::size_t skip = 1;
                if (utf8_units) skip = std::min(Utf8SequenceLength(static_cast<unsigned char>(*src)), src_left);
                src += skip;
                src_left -= skip;
                iconv(cd_, nullptr, nullptr, nullptr, nullptr);
            }
        }
        out.resize(used);
        return out;
    }

private:
    iconv_t cd_;
};

bool IsAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

}  // namespace

std::string GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk)) return std::string(gbk);
    thread_local Converter converter("UTF-8", "CP936");
    // The answers are mostly ASCII, which is the same in both: only the stretches that hold
    // other bytes go through iconv. A byte below 0x40 is never the second byte of a GBK
    // character, so the whole text's characters never straddle the end of such a stretch, and
    // converting stretch by stretch gives what converting the whole text gives.
    std::string out;
    out.reserve(gbk.size() + gbk.size() / 2);
    const auto* const bytes = reinterpret_cast<const unsigned char*>(gbk.data());
    const std::size_t size = gbk.size();
    // A history answer repeats the stock's name on every line: the last stretch is remembered.
    std::string_view last_stretch;
    std::string last_converted;
    std::size_t i = 0;
    while (i < size) {
        std::size_t ascii_end = i;
        while (ascii_end < size && bytes[ascii_end] < 0x80) ++ascii_end;
        out.append(gbk.data() + i, ascii_end - i);
        if (ascii_end == size) break;
        std::size_t stretch_end = ascii_end + 1;
        while (stretch_end < size && bytes[stretch_end] >= 0x40) ++stretch_end;
        const std::string_view stretch = gbk.substr(ascii_end, stretch_end - ascii_end);
        if (stretch != last_stretch) {
            last_converted = converter.Convert(stretch, "\xEF\xBF\xBD", false);
            last_stretch = stretch;
        }
        out += last_converted;
        i = stretch_end;
    }
    return out;
}

std::string Utf8ToGbk(std::string_view utf8) {
    if (IsAscii(utf8)) return std::string(utf8);
    // A character GBK lacks, and broken UTF-8, is written as '?'.
    thread_local Converter converter("CP936", "UTF-8");
    return converter.Convert(utf8, "?", true);
}

std::size_t GbkLength(std::string_view utf8) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t n = Utf8SequenceLength(static_cast<unsigned char>(utf8[i]));
        length += n == 1 ? 1 : 2;
        i += n;
    }
    return length;
}

std::string_view CutToGbkLength(std::string_view utf8, std::size_t max_bytes) {
    std::size_t length = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const std::size_t n = std::min(Utf8SequenceLength(static_cast<unsigned char>(utf8[i])), utf8.size() - i);
        const std::size_t width = n == 1 ? 1 : 2;
        if (length + width > max_bytes) break;
        length += width;
        i += n;
    }
    return utf8.substr(0, i);
}

}  // namespace qelvaro
