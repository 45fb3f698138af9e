// qelvaro-cli chart: the chart of a demo stock as a PNG and an SVG, and its arguments' errors.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace qelvaro {
namespace {

class CliChart : public CliTest {
protected:
    // Points at a file that is never written, so no settings are read.
    std::string NoSettings() const { return " --config '" + (dir_ / "none.ini").string() + "'"; }
    // A code of the demo market: the first of its universe.
    std::string DemoCode() {
        // The first line of the universe output is skipped as a header, and the code is the first
        // six characters of the next line.
        const Outcome universe = Run("universe --demo" + NoSettings());
        EXPECT_EQ(universe.exit_code, 0) << universe.err;
        const auto line = universe.out.find('\n');
        // Returns an empty string when there is no second line, which the size check in the test
        // then reports.
        return line == std::string::npos ? std::string() : universe.out.substr(line + 1, 6);
    }
};

TEST_F(CliChart, DemoStockIsWrittenAsPngAndSvg) {
    const std::string code = DemoCode();
    ASSERT_EQ(code.size(), 6u);
    // The default file is <code>.png in the current folder.
    const fs::path here = fs::current_path();
    // The child process inherits the working directory, so the default `<code>.png` lands in the
    // test folder. The old directory is restored right after the run.
    fs::current_path(dir_);
    const Outcome png = Run("chart " + code + " --demo --start 2017-08-01" + NoSettings());
    fs::current_path(here);
    ASSERT_EQ(png.exit_code, 0) << png.err;
    EXPECT_NE(png.out.find("已保存K线图：" + code + ".png"), std::string::npos) << png.out;
    // With no `--size`, the chart is 1200x800.
    EXPECT_NE(png.out.find("1200x800"), std::string::npos) << png.out;
    const std::string image = ReadFile(dir_ / (code + ".png"));
    ASSERT_GT(image.size(), 1000u);
    // Compares the first eight bytes with the standard PNG file signature.
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));

    const fs::path svg = dir_ / "chart.svg";
    const Outcome vector =
        Run("chart " + code + " --demo --size 800x600 --out '" + svg.string() + "'" + NoSettings());
    ASSERT_EQ(vector.exit_code, 0) << vector.err;
    const std::string text = ReadFile(svg);
    EXPECT_NE(text.find("<svg"), std::string::npos);
    // The width follows `--size 800x600`.
    EXPECT_NE(text.find("width=\"800"), std::string::npos);
    EXPECT_NE(text.rfind("</svg>"), std::string::npos);
}

// Argument errors exit with 2. An unknown code in the demo market exits with 1 with a general
// "错误：" message, and no case may leave x.png behind.
TEST_F(CliChart, BadArgumentsAndUnknownCodesFailCleanly) {
    struct Case {
        std::string args;
        int exit_code;
        std::string message;
    };
    const Case cases[] = {
        {"chart", 2, "缺少股票代码"},
        {"chart 12345", 2, "股票代码应为六位数字"},
        {"chart 600000 --size 1200", 2, "--size 的值无效"},
        {"chart 600000 --size 100x800", 2, "--size 的值无效"},
        {"chart 600000 --size axb", 2, "--size 的值无效"},
        {"chart 600000 --out chart.jpg", 2, "应以 .png 或 .svg 结尾"},
        {"chart 600000 --start 2017-13-01", 2, "--start 的日期无效"},
        {"chart 600000 --out", 2, "--out 后面缺少值"},
        {"chart 600000 --bogus", 2, "无法识别的参数"},
        {"chart 999999 --demo --out '" + (dir_ / "x.png").string() + "'", 1, "错误："},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome outcome = Run(c.args + NoSettings());
        EXPECT_EQ(outcome.exit_code, c.exit_code) << outcome.err;
        EXPECT_NE(outcome.err.find(c.message), std::string::npos) << outcome.err;
        EXPECT_FALSE(fs::exists(dir_ / "x.png"));
    }
    // Help is checked apart from the cases because it exits with 0 and writes to stdout.
    const Outcome help = Run("chart --help");
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("示例：\n  qelvaro-cli chart"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace qelvaro
