// The analysis reads and rounds numbers without building decimal texts where it can; every
// answer must be the very double that ParseNumber and RoundDecimals give.
#include "core/numbers.h"

#include <gtest/gtest.h>

#include <vector>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include "core/error.h"
#include "core/round.h"
#include "core/text.h"

namespace qelvaro {
namespace {

// Same double, sign of zero included.
::testing::AssertionResult SameDouble(double expected, double actual) {
    // Comparing bit patterns tells 0.0 from -0.0, which == would call equal.
    if (std::bit_cast<std::uint64_t>(expected) == std::bit_cast<std::uint64_t>(actual)) {
        return ::testing::AssertionSuccess();
    }
    // ShortestText prints each double in a form that reads back exactly, so a one-bit difference
    // shows in the message.
    return ::testing::AssertionFailure() << ShortestText(expected) << " expected, got " << ShortestText(actual);
}

TEST(Round, AgreesWithRoundDecimalsOnHalvesAndTheirNeighbours) {
    // A fixed seed makes every run draw the same values.
    std::mt19937_64 rng(7);
    for (int decimals = 0; decimals <= 4; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        for (int trial = 0; trial < 20000; ++trial) {
            // A decimal half at this many decimals (12.345 for 2), and the doubles beside it.
            const double units = static_cast<double>(rng() % 2000000) - 1000000;
            const double half = (units + 0.5) / scale;
            // nextafter toward very large bounds gives the doubles just above and just below the
            // half, where a tie decided one way or the other would show.
            for (double value : {half, std::nextafter(half, 1e300), std::nextafter(half, -1e300)}) {
                ASSERT_TRUE(SameDouble(RoundDecimals(decimals, value), Round(decimals, value)))
                    << "decimals " << decimals << " value " << ShortestText(value);
            }
        }
    }
}

TEST(Round, AgreesWithRoundDecimalsOnComputedValues) {
    // Values as the analysis makes them: quotients and differences of two-decimal prices.
    std::mt19937_64 rng(11);
    for (int trial = 0; trial < 200000; ++trial) {
        // a lies in 0 to 4999.99 and b in 0.01 to 5000.00, so b is never zero and every quotient
        // below is defined.
        const double a = static_cast<double>(rng() % 500000) / 100;
        const double b = static_cast<double>(rng() % 500000 + 1) / 100;
        // The five forms are a weighted mean, a percentage change, a mean of two, a difference and
        // a doubled difference.
        for (double value : {(2 * a + 11 * b) / 13, (a - b) * 100 / b, (a + b) / 4, a - b, (a - b) * 2}) {
            for (int decimals : {1, 2, 3}) {
                ASSERT_TRUE(SameDouble(RoundDecimals(decimals, value), Round(decimals, value)))
                    << "decimals " << decimals << " value " << ShortestText(value);
            }
        }
    }
}

TEST(Round, AgreesWithRoundDecimalsAtTheEdges) {
    // The list mixes signed zeros, tiny values, decimal ties such as 1.005 and 2.675, values past
    // fifteen significant digits, huge values and the smallest subnormal.
    for (double value : {0.0, -0.0, -0.004, 0.004, 1e-9, -1e-9, 0.5, -0.5, 2.5, 1.005, 2.675, -0.125, 1e14 + 0.5,
                         123456789012.345, 1e15, -1e15, 1e300, 5e-324}) {
        for (int decimals : {0, 1, 2, 3, 15}) {
            EXPECT_TRUE(SameDouble(RoundDecimals(decimals, value), Round(decimals, value)))
                << "decimals " << decimals << " value " << ShortestText(value);
        }
    }
    // Round refuses NaN and infinity with Error instead of passing them through.
    EXPECT_THROW(Round(2, std::nan("")), Error);
    EXPECT_THROW(Round(2, INFINITY), Error);
}

// Checks one text two ways: the value ReadTwoDecimals reads must equal ParseNumber's, and its
// rounded value must equal RoundDecimals at two decimals.
void ExpectReadsLikeParseNumber(const std::string& text) {
    const auto parsed = ParseNumber(text);
    // ASSERT leaves early, so *parsed is never read when ParseNumber fails.
    ASSERT_TRUE(parsed.has_value()) << text;
    const ReadDecimal read = ReadTwoDecimals(text);
    EXPECT_TRUE(SameDouble(*parsed, read.value)) << text;
    EXPECT_TRUE(SameDouble(RoundDecimals(2, *parsed), read.rounded)) << text;
}

TEST(ReadTwoDecimals, AgreesWithParseNumberAndRoundDecimals) {
    // Fixed texts with signs, spaces, leading zeros, exponents, a point with no digits on one
    // side, and long digit runs; ParseNumber must accept every one.
    for (const char* text : {"8.350", "8.345", "-8.345", "+8.345", " 12.5 ", "0", "-0", "-0.00", "-0.004", "0.005",
                             "007.125", "12", "1.005", "2.675", "0.000000001", "99999999999.995", "123456789012345",
                             "1234567890.123456789", "3.69542692198e+11", "1E3", "5.", ".5", "+-5", "1e-3",
                             "99999999999999.995"}) {
        ExpectReadsLikeParseNumber(text);
    }
    std::mt19937_64 rng(5);
    for (int trial = 0; trial < 100000; ++trial) {
        const int decimals = static_cast<int>(rng() % 7);
        // Up to eight digits, with decimals from 0 to 6 choosing where the point goes.
        const auto digits = std::to_string(rng() % 100000000);
        std::string text = digits;
        if (decimals > 0) {
            // Zeros are padded in so that one digit stays before the point: "5" with 3 decimals
            // becomes "0005" and then "0.005".
            if (text.size() <= static_cast<std::size_t>(decimals)) {
                text.insert(0, static_cast<std::size_t>(decimals) + 1 - text.size(), '0');
            }
            text.insert(text.size() - static_cast<std::size_t>(decimals), ".");
        }
        // About one text in four is made negative.
        if (rng() % 4 == 0) text.insert(0, "-");
        ExpectReadsLikeParseNumber(text);
    }
}

TEST(ReadTwoDecimals, TextThatIsNoNumberIsAnError) {
    // Empty and blank text, words, a comma decimal, inf and nan spellings, a doubled minus and a
    // lone point are refused by both readers.
    for (const char* text : {"", " ", "None", "abc", "1,5", "inf", "nan", "--1", "."}) {
        EXPECT_THROW(ReadTwoDecimals(text), Error) << text;
        EXPECT_THROW(ReadNumber(text), Error) << text;
    }
}

// A zero divisor of either sign, 0/0 included, throws ArithmeticError instead of giving infinity
// or NaN.
TEST(Divide, ZeroDivisorIsAnArithmeticError) {
    EXPECT_EQ(Divide(1, 4), 0.25);
    EXPECT_THROW(Divide(1, 0), ArithmeticError);
    EXPECT_THROW(Divide(0, 0), ArithmeticError);
    EXPECT_THROW(Divide(1, -0.0), ArithmeticError);
}

// Each case is k of n and the expected percent of 100 * k / n, rounded to nearest with ties to
// even. So 1/40 = 2.5 gives 2, 3/40 = 7.5 gives 8, 1/8 = 12.5 gives 12, 1/200 = 0.5 gives 0, and n
// = 0 gives 0.
TEST(ProgressPercent, RoundsHalvesToEven) {
    const struct {
        std::int64_t k, n;
        int percent;
    } cases[] = {
        {1, 40, 2},  {2, 40, 5},  {3, 40, 8},   {4, 40, 10},  {5, 40, 12}, {7, 40, 18}, {40, 40, 100},
        {1, 3, 33},  {2, 3, 67},  {1, 8, 12},   {3, 8, 38},   {1, 200, 0}, {3, 200, 2}, {1, 1, 100},
        {0, 5, 0},   {1, 0, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ProgressPercent(c.k, c.n), c.percent) << c.k << "/" << c.n;
}

// Every other step over forty lands on .5, and these alternate between rounding down and up, so
// the steps run 2, 5, 8, 10 instead of evenly.
TEST(ProgressPercent, FortyRecords) {
    std::vector<int> sequence;
    for (int k = 1; k <= 40; ++k) sequence.push_back(ProgressPercent(k, 40));
    const std::vector<int> expected = {2,  5,  8,  10, 12, 15, 18, 20, 22, 25, 28, 30, 32, 35, 38, 40, 42, 45, 48, 50,
                                       52, 55, 58, 60, 62, 65, 68, 70, 72, 75, 78, 80, 82, 85, 88, 90, 92, 95, 98, 100};
    EXPECT_EQ(sequence, expected);
}

}  // namespace
}  // namespace qelvaro
