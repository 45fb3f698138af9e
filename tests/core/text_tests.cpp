#include <iconv.h>

#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "core/gbk.h"
#include "core/text.h"

namespace qelvaro {
namespace {

TEST(SplitText, CutsAtEveryWholeOccurrence) {
    struct Case {
        const char* text;
        const char* separator;
        StringList expected;
    };
    const Case cases[] = {
        {"a,b,c,", ",", {"a", "b", "c"}},        // a trailing separator gives no empty last item
        {"abc", ",", {"abc"}},
        {"", ",", {}},
        {",a,,b", ",", {"", "a", "", "b"}},       // leading and doubled separators give empty items
        {",", ",", {""}},
        {"x],y],z]", "],", {"x", "y", "z]"}},     // a separator of more than one byte
        {"a]b,c", "],", {"a]b,c"}},
        {"a,b", "", {"a,b"}},                     // an empty separator gives the whole text
        {"A,a", "a", {"A,"}},                     // exact, case-sensitive bytes
        {"1,1,1", ",", {"1", "1", "1"}},          // duplicates stay
    };
    StringList list{"stale"};
    for (const auto& c : cases) {
        SplitText(c.text, c.separator, list);
        EXPECT_EQ(list, c.expected) << "'" << c.text << "' / '" << c.separator << "'";
    }
}

TEST(ReplaceAllText, ReplacesEveryOccurrenceComparingLettersWithoutCase) {
    struct Case {
        const char* source;
        const char* pattern;
        const char* replacement;
        const char* expected;
    };
    const Case cases[] = {
        {"sh600000SH", "sh", "", "600000"},
        {"600000", "sz", "", "600000"},                 // no occurrence: unchanged
        {"None", "None", "", ""},                       // the whole source removed
        {"aaa", "aa", "b", "ba"},                       // occurrences never overlap
        {"None,NONE,none,nOnE", "None", "0", "0,0,0,0"},
        {"a'b'", "'", "''", "a''b''"},                  // inserted text is never scanned again
        {"x=\"1\";", "=\"", ",", "x,1\";"},
        {"", "a", "b", ""},
        {"abc", "", "x", "abc"},                        // an empty pattern changes nothing
        {"ab", "abc", "x", "ab"},
        {"\xe6\xb5\xa6sh\xe5\x8f\x91", "SH", "", "\xe6\xb5\xa6\xe5\x8f\x91"},  // bytes above 127 match exactly
        {"1=2", "=", "==", "1==2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplaceAllText(c.source, c.pattern, c.replacement), c.expected)
            << "'" << c.source << "' / '" << c.pattern << "'";
    }
}

TEST(ListText, SplitsAtEveryKindOfLineBreak) {
    StringList list;
    SetListText(list, "a\r\nb\rc\n\nd\n");
    EXPECT_EQ(list, (StringList{"a", "b", "c", "", "d"}));
    EXPECT_EQ(ListText(list), "a\nb\nc\n\nd\n");
    SetListText(list, "last");
    EXPECT_EQ(list, StringList{"last"});
    SetListText(list, "");
    EXPECT_TRUE(list.empty());
    SetListText(list, "\n");
    EXPECT_EQ(list, StringList{""});
    // LinesText is the text of that list, made without the list.
    for (const char* text : {"a\r\nb\rc\n\nd\n", "last", "", "\n", "\r", "\r\r\n\n", "x\r", "\ny\r\nz"}) {
        SetListText(list, text);
        EXPECT_EQ(LinesText(text), ListText(list)) << ::testing::PrintToString(std::string(text));
    }
}

TEST(ParseNumber, ReadsPlainDecimalNumbersOnly) {
    const std::pair<const char*, double> good[] = {
        {"12.59", 12.59}, {"-0.5", -0.5}, {"+3", 3}, {" 8.350 ", 8.35}, {"3.69542692198e+11", 3.69542692198e+11},
        {"0", 0}, {".5", 0.5}, {"1E3", 1000},
    };
    for (const auto& [text, value] : good) {
        ASSERT_TRUE(ParseNumber(text)) << text;
        EXPECT_EQ(*ParseNumber(text), value) << text;
    }
    for (const char* bad : {"", " ", "None", "inf", "nan", "0x10", "1,5", "1.2.3", "--1", "++1", "e5", "12a"}) {
        EXPECT_FALSE(ParseNumber(bad)) << bad;
    }
}

// The whole text through iconv at once, an unconvertible byte skipped and written as U+FFFD.
std::string WholeTextGbkToUtf8(const std::string& gbk) {
    iconv_t cd = iconv_open("UTF-8", "CP936");
    std::string out(gbk.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(gbk.data());
    std::size_t src_left = gbk.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    while (src_left > 0) {
        if (iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) break;
        std::memcpy(dst, "\xEF\xBF\xBD", 3);
        dst += 3;
        dst_left -= 3;
        ++src;
        --src_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    out.resize(out.size() - dst_left);
    return out;
}

TEST(Gbk, DecodingStretchByStretchEqualsDecodingTheWholeText) {
    // Random texts of ASCII, GBK lead and trail bytes, broken pairs and bytes at the ends.
    std::mt19937 rng(11);
    const std::string alphabet = std::string("a,0\n\r'@~\x7f") + "\x80\x81\xa1\xb0\xc6\xd6\xfe\xff\x40\x7e\x3f";
    for (int n = 0; n < 20000; ++n) {
        std::string text;
        const std::size_t length = rng() % 24;
        for (std::size_t i = 0; i < length; ++i) text += alphabet[rng() % alphabet.size()];
        if (n % 2 == 0) text += "," + text;  // a stretch met twice
        ASSERT_EQ(GbkToUtf8(text), WholeTextGbkToUtf8(text)) << ::testing::PrintToString(text);
    }
}

TEST(Gbk, DecodesAtTheWireAndMeasuresInGbkBytes) {
    const std::string gbk = "\xc6\xd6\xb7\xa2\xd2\xf8\xd0\xd0,600000";  // 浦发银行,600000
    const std::string utf8 = "\xe6\xb5\xa6\xe5\x8f\x91\xe9\x93\xb6\xe8\xa1\x8c,600000";
    EXPECT_EQ(GbkToUtf8(gbk), utf8);
    EXPECT_EQ(Utf8ToGbk(utf8), gbk);
    EXPECT_EQ(GbkToUtf8("plain ascii"), "plain ascii");
    // A broken sequence does not throw and does not swallow what follows.
    EXPECT_EQ(GbkToUtf8("a\xff" "b"), "a\xef\xbf\xbd" "b");
    EXPECT_EQ(GbkToUtf8("ab\xc6"), "ab\xef\xbf\xbd");
    EXPECT_EQ(Utf8ToGbk("\xf0\x9f\x98\x80x"), "?x");  // an emoji has no GBK form

    EXPECT_EQ(GbkLength(utf8), 15u);
    EXPECT_EQ(CutToGbkLength(utf8, 5), "\xe6\xb5\xa6\xe5\x8f\x91") << "never half a character";
    EXPECT_EQ(CutToGbkLength(utf8, 8), "\xe6\xb5\xa6\xe5\x8f\x91\xe9\x93\xb6\xe8\xa1\x8c");
    EXPECT_EQ(CutToGbkLength("abc", 20), "abc");
}

}  // namespace
}  // namespace qelvaro
