// qelvaro-cli: the headless command line for the jobs of the window.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/settings.h"
#include "market/hosts.h"
#include "screening/past_day.h"
#include "sim/demo_market.h"

namespace {

using qelvaro::cli::Args;

constexpr const char* kUsage =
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
    "                                                   画出一只股票的日K线图并保存为图片（chart --help 查看说明）\n"
    "通用参数：\n"
    "  --config 文件   使用指定的设置文件（默认：程序所在目录的 ConSetIni.DLL）\n"
    "  --demo          使用内置的模拟行情服务，不访问网络\n"
    "  --source 种类=数据源[,数据源]  本次运行改用这些数据源（按顺序回退），种类为\n"
    "                  LIST（行情列表：tencent、eastmoney、legacy）、HISTORY（日线：tencent、\n"
    "                  eastmoney、sina、legacy）、TODAY（当日行情：tencent、sina），可重复\n"
    "  --no-store      本次运行不使用本地K线库（不读也不写）\n";

struct CommonOptions {
    std::optional<std::string> config;
    bool demo = false;
    std::vector<std::string> source_overrides;  // --source KIND=NAME[,NAME]
    bool no_store = false;
    Args rest;
};

// Takes --config FILE, --demo, --source and --no-store out of the arguments; the rest belongs to the verb.
std::optional<CommonOptions> ParseCommon(int argc, char** argv) {
    CommonOptions options;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--no-store") {
            options.no_store = true;
        } else if (arg == "--source") {
            if (i + 1 >= argc) {
                std::cerr << "参数错误：--source 后面缺少 种类=数据源[,数据源]\n";
                return std::nullopt;
            }
            options.source_overrides.push_back(argv[++i]);
        } else if (arg == "--config") {
            if (i + 1 >= argc) {
                std::cerr << "参数错误：--config 后面缺少设置文件的路径\n";
                return std::nullopt;
            }
            options.config = argv[++i];
        } else {
            options.rest.push_back(arg);
        }
    }
    return options;
}

void WarnMissingHosts(const qelvaro::ServiceHosts& hosts) {
    const std::pair<const char*, const std::string*> keys[] = {
        {"QUOTE", &hosts.quote}, {"HISTORY", &hosts.history}, {"REALTIME", &hosts.realtime}};
    for (const auto& [key, value] : keys) {
        if (value->empty()) {
            std::cerr << "提示：设置文件 " << qelvaro::SettingsPath().string() << " 的 [HOSTS] 节没有填写 " << key
                      << "（行情服务地址），相关数据无法获取；可加 --demo 使用内置模拟行情。\n";
        }
    }
}

}  // namespace

bool qelvaro::cli::TakeStockCode(const std::string& arg, std::optional<std::string>& code) {
    if (!IsStockCode(arg)) {
        std::cerr << "参数错误：股票代码应为六位数字：" << arg << "\n";
        return false;
    }
    code = arg;
    return true;
}

bool qelvaro::cli::TakePastDay(const std::string& arg, std::optional<Date>& day) {
    try {
        day = PastDayFromText(arg);
    } catch (const Error& e) {
        std::cerr << "参数错误：--date " << e.what() << "\n";
        return false;
    }
    if (!day) std::cerr << "参数错误：--date 后面缺少日期\n";
    return day.has_value();
}

namespace {

// Runs a verb and returns its exit code.
int Dispatch(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::cerr << kUsage;
        return argc < 2 ? 2 : 0;
    }
    using Verb = int (*)(const Args&, const qelvaro::ServiceHosts&);
    const std::pair<const char*, Verb> verbs[] = {
        {"history", &qelvaro::cli::RunHistory},   {"analyse", &qelvaro::cli::RunAnalyse},
        {"universe", &qelvaro::cli::RunUniverse}, {"screen", &qelvaro::cli::RunScreen},
        {"table", &qelvaro::cli::RunTable},       {"sources", &qelvaro::cli::RunSources},
        {"sync", &qelvaro::cli::RunSync},         {"store", &qelvaro::cli::RunStore},
        {"backtest", &qelvaro::cli::RunBacktest}, {"chart", &qelvaro::cli::RunChart},
    };
    const std::string name = argv[1];
    Verb verb = nullptr;
    for (const auto& [verb_name, function] : verbs) {
        if (name == verb_name) verb = function;
    }
    if (verb == nullptr) {
        std::cerr << "未知命令：" << name << "\n" << kUsage;
        return 2;
    }
    auto options = ParseCommon(argc, argv);
    if (!options) return 2;

    try {
        if (options->config) qelvaro::SetSettingsPath(*options->config);
        if (const std::string warning = qelvaro::SettingsSecretsWarning(); !warning.empty()) {
            std::cerr << warning << "\n";
        }

        // The embedded demo market lives as long as the command runs.
        qelvaro::sim::DemoMarket demo;
        qelvaro::ServiceHosts hosts;
        if (options->demo) {
            demo = qelvaro::sim::StartDemoMarket();
            hosts = demo.hosts;
        } else {
            hosts = qelvaro::ReadServiceHosts();
            // The legacy services' hosts matter where they come first.
            const auto& sources = hosts.sources;
            if (sources.legacy_only || sources.list.front() == "legacy" || sources.history.front() == "legacy") {
                WarnMissingHosts(hosts);
            }
        }
        for (const std::string& text : options->source_overrides) {
            try {
                qelvaro::sources::ApplySourceOverride(hosts.sources, text);
            } catch (const qelvaro::Error& e) {
                std::cerr << "参数错误：" << e.what() << "\n";
                return 2;
            }
        }
        if (options->no_store) hosts.store.enabled = false;
        return verb(options->rest, hosts);
    } catch (const std::exception& e) {
        std::cerr << "错误：" << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) { return Dispatch(argc, argv); }
