/*
 * Exercises MemTable, a named table of typed fields held in a MemDatabase. Rows are built with
 * Append, then SetField calls by name or index, then Post or Cancel, and are read back through
 * Rows and RecordCount. A fixture fills a four-row stock universe, and filter expressions using
 * comparisons, and, and like are applied to it with SetFilter followed by SetFiltered(true). Other
 * cases cover how field values are checked and converted, the byte limit of text fields, Recreate,
 * CopyFrom between tables and databases, and quoting of names that need it.
 */
#include "core/memtable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"

namespace qelvaro {
namespace {

// The stock universe's fields.
std::vector<FieldDef> UniverseFields() {
    // Each entry is a name, a type and a size; the size is 20 for the two text columns and 0 for
    // the numeric ones.
    return {
        {"代码", FieldType::Text, 20},   {"名称", FieldType::Text, 20},  {"流通值", FieldType::Double, 0},
        {"最新价", FieldType::Double, 0}, {"涨跌幅", FieldType::Double, 0}, {"换手", FieldType::Double, 0},
        {"量比", FieldType::Double, 0},
    };
}

// Adds and posts one full row; 流通值 and 换手 are fixed at 12.5 and 3.0, so only the passed values
// differ between stocks.
void AddStock(MemTable& table, const std::string& code, const std::string& name, const std::string& price,
              double change, double volume_ratio) {
    table.Append();
    table.SetField("代码", code);
    table.SetField("名称", name);
    table.SetField("流通值", 12.5);
    table.SetField("最新价", price);  // text, read as a number
    table.SetField("涨跌幅", change);
    table.SetField("换手", 3.0);
    table.SetField("量比", volume_ratio);
    table.Post();
}

// Rows yields only the rows the active filter keeps, so this lists what a filter lets through.
// std::get throws bad_variant_access if column 0 holds null or a number.
std::vector<std::string> Codes(const MemTable& table) {
    std::vector<std::string> codes;
    for (const auto& row : table.Rows()) codes.push_back(std::get<std::string>(row[0]));
    return codes;
}

class MemTableTest : public ::testing::Test {
protected:
    // database is declared before universe, so it is built first and still exists while the table
    // is constructed from it.
    MemTableTest() : universe(database, "universe", UniverseFields()) {
        AddStock(universe, "600789", "鲁抗医药", "12.59", 1.5, 1.2);
        AddStock(universe, "000001", "平安银行", "9.999", 2.5, 1.0);
        AddStock(universe, "300750", "宁德时代", "100.00", 3.0, 0.8);
        AddStock(universe, "601398", "工商银行", "5.2", -0.4, 2.0);
    }

    MemDatabase database;
    MemTable universe;
};

TEST_F(MemTableTest, RowsKeepTheirOrderTypesAndLeadingZeros) {
    // Rows come back in the order they were posted.
    EXPECT_EQ(universe.RecordCount(), 4u);
    const auto rows = universe.Rows();
    ASSERT_EQ(rows.size(), 4u);
    // The code keeps its leading zeros because its field is Text.
    EXPECT_EQ(std::get<std::string>(rows[1][0]), "000001");
    EXPECT_EQ(std::get<std::string>(rows[1][1]), "平安银行");
    // The price was set from the text "9.999" and comes back as a double from the Double field.
    EXPECT_EQ(std::get<double>(rows[1][3]), 9.999);
    EXPECT_EQ(std::get<double>(rows[0][4]), 1.5);
    EXPECT_EQ(Codes(universe), (std::vector<std::string>{"600789", "000001", "300750", "601398"}));
}

// Each case pairs an expression with the codes it must keep, in table order. Ranges, a minimum on
// 量比 and 换手, and like patterns on the code's first digit are combined with and.
TEST_F(MemTableTest, FilterExpressionsOfTheScreeningRun) {
    const struct {
        const char* expression;
        std::vector<std::string> codes;
    } cases[] = {
        {" (最新价>=10.00 and 最新价<=100.00) and (涨跌幅>=0.00 and 涨跌幅<=3.00) and (流通值>=0.00 and 流通值<=100.00)"
         " and (量比>=1.00) and (换手>=3.00) ",
         {"600789"}},
        {" (最新价>=5.00 and 最新价<=100.00) and (涨跌幅>=-1.00 and 涨跌幅<=3.00) and (代码 like '6%') ", {"600789", "601398"}},
        {" (最新价>=0.00 and 最新价<=100.00) and (代码 like '0%')", {"000001"}},
        {" (最新价>=0.00 and 最新价<=100.00) and (代码 like '3%') ", {"300750"}},
        {"(量比>=0.80)", {"600789", "000001", "300750", "601398"}},  // bounds are included
    };
    for (const auto& c : cases) {
        // The filter is switched off and emptied before the next expression is set, so each case
        // is applied to all four rows.
        universe.SetFiltered(false);
        universe.SetFilter("");
        universe.SetFilter(c.expression);
        universe.SetFiltered(true);
        EXPECT_EQ(Codes(universe), c.codes) << c.expression;
        // RecordCount follows the filter as well, not only Rows.
        EXPECT_EQ(universe.RecordCount(), c.codes.size()) << c.expression;
    }
    universe.SetFiltered(false);
    EXPECT_EQ(universe.RecordCount(), 4u);
}

TEST_F(MemTableTest, ABadFilterIsAnErrorInChinese) {
    // The expression is cut off; the error comes when SetFiltered applies it, not when SetFilter
    // stores it.
    universe.SetFilter("(最新价>=10.00 and");
    try {
        universe.SetFiltered(true);
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_NE(std::string(error.what()).find("筛选条件无效"), std::string::npos) << error.what();
    }
    // After the failure the table is left unfiltered.
    EXPECT_FALSE(universe.Filtered());
    // Text shaped like an extra SQL statement, an unknown field and a comparison with no right
    // side must each be refused.
    for (const char* bad : {"1); DROP TABLE universe; --", "未知字段>1", "最新价>="}) {
        universe.SetFilter(bad);
        EXPECT_THROW(universe.SetFiltered(true), Error) << bad;
    }
    // Setting an empty filter leaves all four rows counted.
    universe.SetFilter("");
    EXPECT_EQ(universe.RecordCount(), 4u);
}

// 策略分析 has size 9, counted in GBK bytes where each of these Chinese characters takes two, so a
// character that would cross the limit is dropped whole.
TEST_F(MemTableTest, TextIsCutToItsSizeInGbkBytes) {
    MemTable result(database, "result",
                    {{"代码", FieldType::Text, 20}, {"名称", FieldType::Text, 20}, {"策略分析", FieldType::Text, 9}});
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {"abcdefghij", "abcdefghi"},
        {"均线处于多头期", "均线处于"},    // 8 of 9 bytes: the fifth character does not fit
        {"a均线处于多头期", "a均线处于"},  // exactly 9 bytes
        {"均线", "均线"},
        {"", ""},
    };
    for (const auto& c : cases) {
        result.Append();
        // Only column 2 is set, so the other two columns stay null.
        result.SetField(2, c.text);
        result.Post();
    }
    const auto rows = result.Rows();
    ASSERT_EQ(rows.size(), std::size(cases));
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(std::get<std::string>(rows[i][2]), cases[i].kept);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0][0]));  // never set: null
}

TEST_F(MemTableTest, FieldValuesAreCheckedAndConverted) {
    universe.Append();
    // Non-numeric text for a Double field, an unknown name and index 7 of a seven-field table
    // (indexes 0 to 6) each throw.
    EXPECT_THROW(universe.SetField("最新价", std::string("abc")), Error);
    EXPECT_THROW(universe.SetField("未知", 1.0), Error);
    EXPECT_THROW(universe.SetField(7, 1.0), Error);
    universe.SetField("最新价", std::string(""));  // empty text: null
    universe.SetField("代码", 600000.0);           // a number in a text field: its text
    universe.Post();
    const auto last = universe.Rows().back();
    EXPECT_TRUE(std::holds_alternative<std::monostate>(last[3]));
    EXPECT_EQ(std::get<std::string>(last[0]), "600000");
    EXPECT_THROW(universe.Post(), Error);  // no pending row
    // SetField also needs a pending row made by Append.
    EXPECT_THROW(universe.SetField(0, 1.0), Error);
    universe.Append();
    universe.Cancel();
    // Cancel drops the pending row: the four fixture rows plus the one posted above make five.
    EXPECT_EQ(universe.RecordCount(), 5u);
}

TEST_F(MemTableTest, RecreateEmptiesTheTable) {
    universe.Append();  // a pending row is dropped as well
    // Recreate keeps the fields, so AddStock still works on the emptied table.
    universe.Recreate();
    EXPECT_EQ(universe.RecordCount(), 0u);
    AddStock(universe, "600000", "浦发银行", "10", 0, 1);
    EXPECT_EQ(Codes(universe), std::vector<std::string>{"600000"});
}

TEST_F(MemTableTest, CopyTakesFieldsAndRowsInOrder) {
    // grid starts with one Double field and an active filter of its own; CopyFrom must replace the
    // fields with the source's and switch the filter off.
    MemTable grid(database, "grid", {{"x", FieldType::Double, 0}});
    grid.SetFilter("x > 1");
    grid.SetFiltered(true);
    universe.SetFilter("(代码 like '6%')");
    universe.SetFiltered(true);  // the source's filter does not apply to the copy
    grid.CopyFrom(universe);
    EXPECT_EQ(grid.Fields().size(), UniverseFields().size());
    EXPECT_EQ(grid.Fields()[0].name, "代码");
    EXPECT_FALSE(grid.Filtered());
    EXPECT_EQ(Codes(grid), (std::vector<std::string>{"600789", "000001", "300750", "601398"}));
    // The copy is its own table.
    universe.Recreate();
    // Emptying the source after the copy leaves the copy's four rows in place.
    EXPECT_EQ(grid.RecordCount(), 4u);

    // Into a table of another database.
    MemDatabase other;
    // far's single Text field of size 5 is replaced too. The six-digit codes are not cut, and the
    // price column stays a double.
    MemTable far(other, "grid", {{"y", FieldType::Text, 5}});
    far.CopyFrom(grid);
    EXPECT_EQ(Codes(far), (std::vector<std::string>{"600789", "000001", "300750", "601398"}));
    EXPECT_EQ(std::get<double>(far.Rows()[0][3]), 12.59);
}

TEST(MemTable, NamesAreQuoted) {
    MemDatabase database;
    // The table name holds spaces and double quotes, one field name is an SQL keyword, and another
    // holds a quote.
    MemTable table(database, "a \"b\" c", {{"select", FieldType::Text, 0}, {"x\"y", FieldType::Double, 0}});
    table.Append();
    table.SetField("select", std::string("from"));
    table.SetField("x\"y", 2.5);
    table.Post();
    // Inside a quoted name in the filter, a quote is written twice, as in SQL.
    table.SetFilter("\"x\"\"y\" > 2");
    table.SetFiltered(true);
    EXPECT_EQ(table.RecordCount(), 1u);
}

}  // namespace
}  // namespace qelvaro
