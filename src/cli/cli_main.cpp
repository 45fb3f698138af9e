// qelvaro-cli: the headless command line for the jobs of the window.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/verb_help.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/settings.h"
#include "market/hosts.h"
#include "screening/past_day.h"
#include "sim/demo_market.h"

namespace {

using qelvaro::cli::Args;

// The options shared by all verbs; rest keeps the verb's own arguments in their order.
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
    // Starts at 2 because argv[1] is the verb.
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
            // Each --source is kept in order and applied later, after the hosts are chosen.
            options.source_overrides.push_back(argv[++i]);
        } else if (arg == "--config") {
            if (i + 1 >= argc) {
                std::cerr << "参数错误：--config 后面缺少设置文件的路径\n";
                return std::nullopt;
            }
            options.config = argv[++i];
        } else {
            // Anything not a common option, the verb's option values included, passes to the verb
            // unchanged.
            options.rest.push_back(arg);
        }
    }
    return options;
}

void WarnMissingHosts(const qelvaro::ServiceHosts& hosts) {
    // The three hosts checked; each empty one gets its own hint naming the settings file.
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
        // A malformed date throws an Error, reported here; a value that yields no day is reported
        // just below.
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
    const auto is_help = [](const char* arg) { return std::string(arg) == "--help" || std::string(arg) == "-h"; };
    // With no verb, the short usage goes to stderr with exit code 2, while --help prints the full
    // help to stdout with 0.
    if (argc < 2) {
        std::cerr << qelvaro::cli::ProgramUsage();
        return 2;
    }
    if (is_help(argv[1])) {
        std::cout << qelvaro::cli::ProgramHelp();
        return 0;
    }
    using Verb = int (*)(const Args&, const qelvaro::ServiceHosts&);
    const std::pair<const char*, Verb> verbs[] = {
        {"history", &qelvaro::cli::RunHistory},   {"analyse", &qelvaro::cli::RunAnalyse},
        {"universe", &qelvaro::cli::RunUniverse}, {"screen", &qelvaro::cli::RunScreen},
        {"table", &qelvaro::cli::RunTable},       {"sources", &qelvaro::cli::RunSources},
        {"sync", &qelvaro::cli::RunSync},         {"store", &qelvaro::cli::RunStore},
        {"backtest", &qelvaro::cli::RunBacktest}, {"chart", &qelvaro::cli::RunChart},
        // A new verb goes here, and its help into VerbHelps (verb_help.cpp).
    };
    const std::string name = argv[1];
    Verb verb = nullptr;
    // The names are distinct, so at most one entry matches.
    for (const auto& [verb_name, function] : verbs) {
        if (name == verb_name) verb = function;
    }
    if (verb == nullptr) {
        std::cerr << "未知命令：" << name << "\n" << qelvaro::cli::ProgramUsage();
        return 2;
    }
    // `<命令> --help` anywhere among the verb's arguments: its help alone, nothing run.
    for (int i = 2; i < argc; ++i) {
        // Help is looked for before the common options are parsed, so `--help` wins over any bad
        // argument beside it.
        if (!is_help(argv[i])) continue;
        if (const qelvaro::cli::VerbHelp* help = qelvaro::cli::FindVerbHelp(name)) {
            std::cout << qelvaro::cli::VerbHelpText(*help);
        } else {
            std::cout << qelvaro::cli::ProgramHelp();
        }
        return 0;
    }
    // Parsing reports its own message, so a failure here only needs exit code 2.
    auto options = ParseCommon(argc, argv);
    if (!options) return 2;

    try {
        // The settings file is chosen before anything reads a setting, since the hosts and each
        // verb's settings depend on it.
        qelvaro::ChooseSettingsFile(options->config);
        if (const std::string warning = qelvaro::SettingsSecretsWarning(); !warning.empty()) {
            std::cerr << warning << "\n";
        }

        // The embedded demo market lives as long as the command runs.
        qelvaro::sim::DemoMarket demo;
        qelvaro::ServiceHosts hosts;
        if (options->demo) {
            // The demo market's hosts replace the configured ones entirely; the settings' hosts
            // are not read.
            demo = qelvaro::sim::StartDemoMarket();
            hosts = demo.hosts;
        } else {
            hosts = qelvaro::ReadServiceHosts();
            // The legacy services' hosts matter where they come first.
            const auto& sources = hosts.sources;
            // The missing-hosts hint is given only when the legacy services are used alone or come
            // first in a list.
            if (sources.legacy_only || sources.list.front() == "legacy" || sources.history.front() == "legacy") {
                WarnMissingHosts(hosts);
            }
        }
        // Overrides apply after the hosts are chosen, so they also change the demo market's
        // sources; the first bad one ends the command with exit code 2.
        for (const std::string& text : options->source_overrides) {
            try {
                qelvaro::sources::ApplySourceOverride(hosts.sources, text);
            } catch (const qelvaro::Error& e) {
                std::cerr << "参数错误：" << e.what() << "\n";
                return 2;
            }
        }
        // Applied last, so --no-store overrides both the settings file and the demo market.
        if (options->no_store) hosts.store.enabled = false;
        return verb(options->rest, hosts);
    } catch (const std::exception& e) {
        std::cerr << "错误：" << e.what() << "\n";
        return 1;
    }
}

}  // namespace

int main(int argc, char** argv) { return Dispatch(argc, argv); }
