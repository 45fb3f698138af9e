/*
 * Builds the command-line help texts from fixed tables. A constant verb list plus the common
 * options make the program's usage. A static list of VerbHelp records, one per verb, gives each
 * verb's help. FindVerbHelp searches that list by name, and VerbHelpText lays a record out as
 * purpose, usage, aligned flag lines, the common options and an example. The list is built on
 * first use and lives for the whole process, so the pointers FindVerbHelp returns stay valid.
 */
#include "cli/verb_help.h"

namespace qelvaro::cli {
namespace {

// Nothing derives these lines from the records in VerbHelps, so a verb added there needs its line
// here as well.
constexpr const char* kVerbList =
    "用法：qelvaro-cli <命令> [参数] [--config 设置文件] [--demo]\n"
    "命令：\n"
    "  history 代码 [--start yyyyMMdd] [--end yyyyMMdd]   输出一只股票的历史记录（最新的在前）\n"
    "  analyse 代码 [--name 名称] [--start yyyy-MM-dd] [--min N] [--max N] [--trace] [--date yyyy-MM-dd]\n"
    "                                                   分析一只股票，输出选股结果\n"
    "  universe                                         下载行情列表，输出股票池（TSV）\n"
    "  screen [--JGA X ... --HS X] [--board 板块] [--export 文件] [--date yyyy-MM-dd]\n"
    "                                                   一键选股，输出选中的股票\n"
    "  table 代码 [--date yyyy-MM-dd]                    单只股票逐日分析表与回测记录（TSV）\n"
    "    --date 按本地K线库中该日收盘时的数据选股或分析（不访问网络，不含该日之后的K线）\n"
    "  sources [--code 代码]                             检查各数据源是否可用：耗时与样本股票的数据对照\n"
    "  sync [--since yyyy-MM-dd] [--codes 文件] [--board 板块]\n"
    "                                                   把代码表中的股票日线同步到本地K线库（可中断后继续）\n"
    "  store                                            显示本地K线库的路径、大小、股票与K线数和完整性检查\n"
    "  backtest --start yyyy-MM-dd [--end yyyy-MM-dd] [--board 板块] [--codes 文件] [--report 文件.html]\n"
    "                                                   用本地K线库回测选股策略的买卖规则（不访问网络）\n"
    "  chart 代码 [--start yyyy-MM-dd] [--out 文件.png|文件.svg] [--size 宽x高] [--date yyyy-MM-dd]\n"
    "                                                   画出一只股票的日K线图并保存为图片\n";

// Shared by the program's usage and by every verb's help, where VerbHelpText appends a short -h
// line after it.
constexpr const char* kCommonOptions =
    "通用参数：\n"
    "  --config 文件   使用指定的设置文件（默认：程序所在目录的 ConSetIni.DLL）\n"
    "                  以软件包安装的程序默认使用 ~/.config/qelvaro/ConSetIni.DLL（首次运行时建立）\n"
    "  --demo          使用内置的模拟行情服务，不访问网络\n"
    "  --source 种类=数据源[,数据源]  本次运行改用这些数据源（按顺序回退），种类为\n"
    "                  LIST（行情列表：tencent、eastmoney、legacy）、HISTORY（日线：tencent、\n"
    "                  eastmoney、sina、legacy）、TODAY（当日行情：tencent、sina），可重复\n"
    "  --no-store      本次运行不使用本地K线库（不读也不写）\n";

// Flag text shared by the --board entries of screen, sync and backtest.
constexpr const char* kBoards = "所有股票、上证A股、深证A股或创业板块（默认：所有股票）";
// Flag text shared by the --date entries of analyse, screen and table; chart has its own wording.
constexpr const char* kPastDay = "按本地K线库中该日收盘时的数据（不访问网络，不含该日之后的K线）";

}  // namespace

const std::vector<VerbHelp>& VerbHelps() {
    // A function-local static is initialized once, on the first call, and C++ makes that
    // initialization thread-safe. The vector is never changed afterwards, so element addresses
    // handed out by FindVerbHelp stay fixed.
    static const std::vector<VerbHelp> helps = {
        {"history",
         "输出一只股票的日线历史记录（TSV，最新的在前）。",
         "qelvaro-cli history 代码 [--start yyyyMMdd] [--end yyyyMMdd]",
         {{"代码", "六位股票代码，如 600000"},
          {"--start yyyyMMdd", "最早的日期（默认：分析起始日期之前两个月）"},
          {"--end yyyyMMdd", "最晚的日期（默认：今天）"}},
         "qelvaro-cli history 600000 --start 20240101 --end 20240630"},
        {"analyse",
         "按趋势策略分析一只股票，输出它的选股结果（代码、名称、操盘策略）；距买点的天数不在范围内时不输出。",
         "qelvaro-cli analyse 代码 [--name 名称] [--start yyyy-MM-dd] [--min N] [--max N] [--trace] [--date yyyy-MM-dd]",
         {{"代码", "六位股票代码，如 600000"},
          {"--name 名称", "结果中的股票名称"},
          {"--start yyyy-MM-dd", "分析起始日期（默认：设置文件中的起始日期，未设置时为六个月前）"},
          {"--min N", "距买点的最少天数（默认：设置文件中的值，未设置时为 1）"},
          {"--max N", "距买点的最多天数（默认：设置文件中的值，未设置时为 5）"},
          {"--trace", "另外逐日输出分析过程的各项数值（TSV）"},
          {"--date yyyy-MM-dd", kPastDay}},
         "qelvaro-cli analyse 600000 --min 1 --max 10"},
        {"universe",
         "下载行情列表，输出股票池（TSV：代码、名称、流通值、最新价、涨跌幅、换手、量比）。",
         "qelvaro-cli universe",
         {},
         "qelvaro-cli universe --demo > 股票池.tsv"},
        {"screen",
         "按筛选条件过滤股票池并逐只分析，输出选中的股票（代码、名称、操盘策略），即窗口的一键选股。"
         "未给出的条件取设置文件中的值，给出的会保存到设置文件；按 Ctrl+C 终止并输出已选出的股票。",
         "qelvaro-cli screen [--JGA X --JGB X --ZFA X --ZFB X --MDA N --MDB N --SZA X --SZB X --LB X --HS X]\n"
         "                        [--board 板块] [--export 文件.xls|.htm|.txt] [--date yyyy-MM-dd]",
         {{"--JGA X", "最新价下限（元）"},
          {"--JGB X", "最新价上限（元）"},
          {"--ZFA X", "涨跌幅下限（%）"},
          {"--ZFB X", "涨跌幅上限（%）"},
          {"--MDA N", "距买点天数下限"},
          {"--MDB N", "距买点天数上限"},
          {"--SZA X", "流通值下限（亿元）"},
          {"--SZB X", "流通值上限（亿元）"},
          {"--LB X", "量比下限"},
          {"--HS X", "换手率下限（%）"},
          {"--board 板块", kBoards},
          {"--export 文件", "另把结果导出为 .xls、.htm 或 .txt 文件"},
          {"--date yyyy-MM-dd", kPastDay}},
         "qelvaro-cli screen --demo --HS 2 --export 选股结果.xls"},
        {"table",
         "输出一只股票逐日的分析表（收盘价、均线、操盘策略等）和回测记录（TSV）。",
         "qelvaro-cli table 代码 [--date yyyy-MM-dd]",
         {{"代码", "六位股票代码，如 600000"}, {"--date yyyy-MM-dd", kPastDay}},
         "qelvaro-cli table 600000 > 600000.tsv"},
        {"sources",
         "检查各数据源是否可用：每个数据源的耗时，以及样本股票在各数据源中的数据对照。",
         "qelvaro-cli sources [--code 代码]",
         {{"--code 代码", "样本股票（默认：代码表的第一只股票）"}},
         "qelvaro-cli sources --code 600000"},
        {"sync",
         "把代码表中的股票日线同步到本地K线库（可中断后继续）。",
         "qelvaro-cli sync [--since yyyy-MM-dd] [--codes 文件] [--board 板块]",
         {{"--since yyyy-MM-dd", "从这天起同步（默认：十年前的今天）"},
          {"--codes 文件", "只同步文件中的股票（每行一个代码，如 600000 或 sh600000；# 后为注释）"},
          {"--board 板块", kBoards}},
         "qelvaro-cli sync --since 2020-01-01 --board 创业板块"},
        {"store",
         "显示本地K线库的路径、大小、股票与K线数和完整性检查。",
         "qelvaro-cli store",
         {},
         "qelvaro-cli store"},
        {"backtest",
         "用本地K线库回测选股策略的买卖规则（不访问网络）：交易次数、胜率、收益、回撤等。",
         "qelvaro-cli backtest --start yyyy-MM-dd [--end yyyy-MM-dd] [--board 板块] [--codes 文件] [--report 文件.html]",
         {{"--start yyyy-MM-dd", "回测的第一天（必填）"},
          {"--end yyyy-MM-dd", "回测的最后一天（默认：今天）"},
          {"--board 板块", kBoards},
          {"--codes 文件", "只回测文件中的股票（每行一个代码，如 600000 或 sh600000；# 后为注释）"},
          {"--report 文件.html", "另把结果和图表写成网页报告"}},
         "qelvaro-cli backtest --start 2024-01-01 --board 上证A股 --report 回测.html"},
        {"chart",
         "画出一只股票的日K线图并保存为图片（不需要显示器）：K线（红涨绿跌）、MA5/MA10/MA20 均线、"
         "成交量及其均量、MACD（DIF、DEA、柱）、策略回测的买卖点及每笔收益、最新一天的策略分析。",
         "qelvaro-cli chart 代码 [--start yyyy-MM-dd] [--out 文件.png|文件.svg] [--size 宽x高] [--date yyyy-MM-dd]",
         {{"代码", "六位股票代码，如 600000"},
          {"--start yyyy-MM-dd", "分析起始日期（默认：设置文件中的起始日期，未设置时为六个月前）"},
          {"--out 文件", "输出文件，按扩展名保存为 PNG 或 SVG（默认：<代码>.png）"},
          {"--size 宽x高", "图片的宽和高，单位像素（默认：1200x800，每边 200 至 8000）"},
          {"--date yyyy-MM-dd", "按本地K线库中该日收盘时的数据作图（不访问网络，不含该日之后的K线）"}},
         "qelvaro-cli chart 600000 --demo --out 600000.svg --size 1600x900"},
        // A new verb's help goes here, in the order of the program's usage.
    };
    return helps;
}

// Linear search in list order. The string_view comparison with the C string compares contents, and
// an unknown or empty verb falls through to nullptr.
const VerbHelp* FindVerbHelp(std::string_view verb) {
    for (const VerbHelp& help : VerbHelps()) {
        if (verb == help.verb) return &help;
    }
    return nullptr;
}

std::string VerbHelpText(const VerbHelp& help) {
    // The purpose follows the verb after a full-width colon, and the usage string is printed as
    // stored, including any line breaks inside it.
    std::string text = std::string("qelvaro-cli ") + help.verb + "：" + help.purpose + "\n用法：" + help.usage + "\n";
    text += "参数：\n";
    // A verb without flags still gets the parameter heading, followed by a placeholder line.
    if (help.flags.empty()) text += "  （无）\n";
    for (const VerbFlag& flag : help.flags) {
        std::string line = std::string("  ") + flag.flag;
        // The texts line up after the longest flag of the verbs (a CJK character counts twice).
        std::size_t width = 0;
        // Counts display columns in UTF-8. An ASCII byte counts 1. A lead byte of 0xE0 or above,
        // which starts three- and four-byte sequences such as CJK, counts 2. A two-byte lead
        // (0xC0–0xDF) counts 1. Continuation bytes (0x80–0xBF) count nothing. For example, "  代码"
        // is 2 + 2×2 = 6 columns.
        for (std::size_t i = 0; i < line.size(); ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if (c < 0x80) {
                ++width;
            } else if (c >= 0xC0) {
                width += c >= 0xE0 ? 2 : 1;
            }
        }
        // Pads each flag to column 22, so "  代码" (6 columns) gets 16 spaces and "  --start
        // yyyy-MM-dd" (20) gets 2. A flag 22 columns or wider still gets one space, so it never
        // runs into its text.
        line += std::string(width < 22 ? 22 - width : 1, ' ');
        text += line + flag.text + "\n";
    }
    // The -h line is added here rather than in kCommonOptions because ProgramHelp prints its own
    // longer -h line after the same options.
    text += std::string(kCommonOptions) + "  -h, --help      显示本帮助后退出\n";
    text += std::string("示例：\n  ") + help.example + "\n";
    return text;
}

// The plain usage, without any -h line; ProgramHelp builds on it.
std::string ProgramUsage() { return std::string(kVerbList) + kCommonOptions; }

// Adds a purpose line in front of the usage, plus an -h line that also points to per-verb help,
// and two examples.
std::string ProgramHelp() {
    return "qelvaro-cli：按趋势策略选股的命令行程序，做窗口程序 qelvaro 的各项工作，结果输出到标准输出。\n" + ProgramUsage() +
           "  -h, --help      显示本帮助后退出；qelvaro-cli <命令> --help 显示该命令的说明\n"
           "示例：\n"
           "  qelvaro-cli screen --demo\n"
           "  qelvaro-cli analyse 600000 --trace\n";
}

}  // namespace qelvaro::cli
