/*
 * Checks how the simulator writes numbers as text. Integers carrying an implied number of decimals
 * are written either trimmed to at least one decimal or padded to a fixed count. Doubles are
 * rounded to a given number of places. Service-style floats switch to exponent form for large
 * values. The last test reads real history files and requires each of their last three cells to
 * read back as exactly the text written.
 */
#include "sim/number_text.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "core/gbk.h"
#include "test_support.h"

namespace qelvaro::sim {
namespace {

// scaled is the value times ten to the power decimals, so 1259 with 2 decimals is 12.59.
struct ShortCase {
    std::int64_t scaled;
    int decimals;
    const char* text;
};

TEST(NumberText, ShortDecimalsKeepOneDecimalAtLeast) {
    // Trailing zeros are trimmed down to one decimal: 1200 at 2 decimals is "12.0", and 440000 at
    // 4 decimals is "44.0". Significant digits stay, as in 582 at 4 decimals, "0.0582".
    const ShortCase cases[] = {
        {1259, 2, "12.59"}, {1260, 2, "12.6"},   {1200, 2, "12.0"},    {0, 2, "0.0"},     {-8, 2, "-0.08"},
        {-590, 2, "-5.9"},  {440000, 4, "44.0"}, {-31080, 4, "-3.108"}, {3987, 4, "0.3987"}, {582, 4, "0.0582"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortDecimalText(c.scaled, c.decimals), c.text) << c.scaled;
}

TEST(NumberText, FixedAndRoundedDecimals) {
    EXPECT_EQ(FixedDecimalText(12590, 3), "12.590");
    EXPECT_EQ(FixedDecimalText(-5, 3), "-0.005");
    EXPECT_EQ(FixedDecimalText(205752875, 0), "205752875");
    EXPECT_EQ(RoundedText(9.9, 2), "9.90");
    // A negative value that rounds to zero is written with no minus sign.
    EXPECT_EQ(RoundedText(-0.001, 2), "0.00");
    EXPECT_EQ(RoundedText(0.125, 2), "0.13");
    EXPECT_EQ(RoundedText(-4.345, 1), "-4.3");
    EXPECT_EQ(RoundedText(1234.5, 0), "1235");
}

TEST(NumberText, ServiceFloatsSwitchToExponentFromOneHundredBillion) {
    // Below the threshold, whole values keep ".0" (3273954000.0). From it upward, exponent form
    // drops trailing zeros (3e+11).
    const std::pair<double, const char*> cases[] = {
        {369542692198.0, "3.69542692198e+11"}, {3e11, "3e+11"},         {99997839665.7, "99997839665.7"},
        {13195116312.3, "13195116312.3"},      {6696434697.25, "6696434697.25"}, {3273954000.0, "3273954000.0"},
        {205752875.0, "205752875.0"},          {0.0, "0.0"},            {1.5e12, "1.5e+12"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(ServiceFloatText(value), text) << text;
}

// Every amount and market value the history service wrote reads back into the same text.
TEST(NumberText, ServiceFloatsMatchRealHistoryFiles) {
    SKIP_WITHOUT_CORPUS("daily_history/charlienew_Finance_2017");
    int checked = 0;
    for (const char* code : {"600000", "600519", "601318", "603444", "600145"}) {
        const std::string text =
            GbkToUtf8(testing::ReadFile(testing::CorpusDir() / "daily_history/charlienew_Finance_2017" / (std::string(code) + ".csv")));
        std::istringstream lines(text);
        std::string line;
        // The header line is read and discarded before the data rows.
        std::getline(lines, line);  // header
        while (std::getline(lines, line)) {
            std::vector<std::string> cells;
            std::istringstream row(line);
            for (std::string cell; std::getline(row, cell, ',');) cells.push_back(cell);
            ASSERT_EQ(cells.size(), 15u) << line;
            for (std::size_t i : {12u, 13u, 14u}) {
                // Parsing a cell with stod and formatting it again must give back the cell's exact
                // text.
                EXPECT_EQ(ServiceFloatText(std::stod(cells[i])), cells[i]) << code << ": " << line;
                ++checked;
            }
        }
    }
    // Makes sure rows were actually read, so the loop cannot pass with nothing checked.
    EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace qelvaro::sim
