/*
 * Tests RoundDecimals, FormatDecimals and ShortestText from core/round.h. RoundDecimals rounds
 * halves away from zero, deciding ties on the value's fifteen-significant-digit decimal form
 * rather than its exact binary value, so 2.675 gives 2.68. It never returns negative zero, and it
 * throws Error on NaN or infinity. A ten-million-value run compares it with ReferenceRound, the
 * slow text-based version in reference_round.h.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "core/error.h"
#include "core/round.h"
#include "reference_round.h"

namespace qelvaro {
namespace {

TEST(RoundDecimals, DecidesHalvesOnTheFifteenDigitForm) {
    struct Case {
        int decimals;
        double value;
        double expected;
    };
    // Each row is the number of decimals, the input and the expected result.
    const Case cases[] = {
        {2, 0, 0},          {1, 0.05, 0.1},        {3, 1.23456, 1.235},   {2, 1.005, 1.01},
        {2, 2.675, 2.68},   {2, -0.125, -0.13},    {2, 10.005, 10.01},    {2, 0.111, 0.11},
        {2, 99.995, 100},   {1, -0.04, 0},         {2, 1e-10, 0},         {2, 123456789012.345, 123456789012.35},
        {3, 0.0005, 0.001}, {2, 1e20, 1e20},       {2, -1e300, -1e300},   {2, 5e-324, 0},
        {2, (10.01 + 10.02 + 10.03 + 10.04 + 10.05 + 10.06 + 10.07 + 10.08 + 10.09 + 10.00) / 10, 10.05},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RoundDecimals(c.decimals, c.value), c.expected) << c.decimals << " " << c.value;
    }
    // -0.001 rounds to zero, and the result must be +0.0; signbit is needed because -0.0 == 0.0
    // would pass.
    EXPECT_FALSE(std::signbit(RoundDecimals(2, -0.001))) << "no negative zero";
}

TEST(RoundDecimals, FailsOnValuesThatAreNotFinite) {
    EXPECT_THROW(RoundDecimals(2, std::numeric_limits<double>::quiet_NaN()), Error);
    EXPECT_THROW(RoundDecimals(2, std::numeric_limits<double>::infinity()), Error);
    // FormatDecimals takes the value first and the decimals second, the reverse order of
    // RoundDecimals.
    EXPECT_THROW(FormatDecimals(-std::numeric_limits<double>::infinity(), 2), Error);
}

TEST(FormatDecimals, WritesTheRoundedValueWithFixedDecimals) {
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    // 10.5 - 10.0 is exactly 0.5. A value that rounds to zero is written with no minus sign, and
    // 1e20 is written in full, not in exponent form.
    const Case cases[] = {
        {0.5, 2, "0.50"},      {10.5 - 10.0, 2, "0.50"}, {-0.001, 2, "0.00"},  {1.005, 2, "1.01"},
        {-2.675, 2, "-2.68"},  {12, 1, "12.0"},          {0.05, 1, "0.1"},     {123456.7, 0, "123457"},
        {1e20, 2, "100000000000000000000.00"},           {1.5e-9, 3, "0.000"}, {99.995, 2, "100.00"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatDecimals(c.value, c.decimals), c.expected) << c.value;
}

TEST(ShortestText, ReadsBackToTheSameDouble) {
    EXPECT_EQ(ShortestText(0.1), "0.1");
    EXPECT_EQ(ShortestText(12.59), "12.59");
    EXPECT_EQ(ShortestText(-3), "-3");
    // 0.1 + 0.2 is not the double nearest 0.3, so its shortest exact form needs seventeen digits.
    EXPECT_EQ(ShortestText(0.1 + 0.2), "0.30000000000000004");
}

// Ten million values across the market's ranges, with many built to land on ties, must agree
// exactly with the plain reference.
TEST(RoundDecimals, AgreesWithThePlainReferenceAcrossMarketRanges) {
    // The seed fixes all ten million values, so any mismatch repeats on every run.
    std::mt19937_64 rng(20180510);
    std::uniform_real_distribution<double> price(0.01, 10000.0);
    std::uniform_real_distribution<double> volume(0.0, 1e12);
    std::uniform_real_distribution<double> ratio(-100.0, 100.0);
    std::uniform_int_distribution<long> cents(1, 1'000'000);
    long mismatches = 0;
    constexpr long kValues = 10'000'000;
    for (long i = 0; i < kValues; ++i) {
        double value = 0;
        // i % 6 cycles through six kinds of value in turn.
        switch (i % 6) {
            case 0: value = price(rng); break;
            case 1: value = volume(rng); break;
            case 2: value = ratio(rng); break;
            case 3: {  // an average of ten two-decimal prices: ties at the third decimal
                long sum = 0;
                for (int k = 0; k < 10; ++k) sum += cents(rng);
                // A sum of whole cents divided by 100 and then by 10 has at most three decimals,
                // so many values sit on a tie at two.
                value = static_cast<double>(sum) / 100.0 / 10.0;
                break;
            }
            case 4: value = static_cast<double>(cents(rng)) / 1000.0 - 500.0; break;   // x.xx5 style halves
            // Multiples of 0.005 often fall on halves at two decimals.
            case 5: value = static_cast<double>(cents(rng)) * 0.005; break;
        }
        // The number of decimals cycles 1, 2, 3 with i.
        const int decimals = 1 + static_cast<int>(i % 3);
        const double got = RoundDecimals(decimals, value);
        const double want = testing::ReferenceRound(decimals, value);
        // Every mismatch is counted, but only the first ten are reported.
        if (got != want && ++mismatches <= 10) {
            ADD_FAILURE() << "RoundDecimals(" << decimals << ", " << value << ") = " << got << ", reference " << want;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace qelvaro
