/*
 * Turns the market tool's command-line arguments into SimulatorOptions and then into a Market.
 * ParseSimulatorArguments walks the arguments once and routes each value through ReadNumber,
 * ReadRate or ReadBan. Any bad input raises std::invalid_argument with a message naming the
 * argument. BuildMarket is called afterwards with the parsed options: a data folder wins when
 * given; otherwise the synthetic generator receives the stock, seed and day settings.
 */
#include "tools/market/options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace qelvaro::sim {
namespace {

// Parses the text with std::from_chars and accepts only a value in [low, high] that uses every
// character. For example, "12x" stops at 'x' and fails the end check, "" fails outright, and "+5"
// fails because from_chars takes no plus sign.
template <typename Number>
Number ReadNumber(const std::string& name, const std::string& text, Number low, Number high) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The range test is negated rather than written as value < low || value > high, so "nan" read
    // as a double is rejected, since every comparison with NaN is false.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || !(value >= low && value <= high)) {
        throw std::invalid_argument(name + " 的值无效：" + text);
    }
    return value;
}

// Rates are probabilities, so both 0 and 1 are allowed.
double ReadRate(const std::string& name, const std::string& text) { return ReadNumber<double>(name, text, 0.0, 1.0); }

// "family=R/W:mode[:hold_ms]", e.g. "tencent_kline=100/60000:403".
void ReadBan(const std::string& text, std::map<std::string, BanRule>& bans) {
    // Each search starts from the previous hit, so '/' must follow '=' and ':' must follow '/'; if
    // '=' is missing, the later finds start at npos and also return npos. For example,
    // "tencent_kline=100/60000:403" splits into "tencent_kline", "100", "60000" and "403".
    const auto equals = text.find('=');
    const auto slash = text.find('/', equals);
    const auto colon = text.find(':', slash);
    if (equals == std::string::npos || slash == std::string::npos || colon == std::string::npos) {
        throw std::invalid_argument("--ban 的格式应为 数据源=次数/毫秒:403|empty[:封禁毫秒]：" + text);
    }
    const std::string family = text.substr(0, equals);
    const auto& families = SourceFamilies();
    if (std::find(families.begin(), families.end(), family) == families.end()) {
        throw std::invalid_argument("--ban 的数据源未知：" + family);
    }
    BanRule rule;
    // The substr lengths take only the text strictly between the separators, so "x=/5:403" passes
    // an empty count to ReadNumber, which rejects it. A count of 0 is allowed.
    rule.requests = ReadNumber("--ban", text.substr(equals + 1, slash - equals - 1), 0, 100000000);
    rule.window_ms = ReadNumber("--ban", text.substr(slash + 1, colon - slash - 1), 1, 86400000);
    // The mode is everything after the first ':' that follows the '/'. A further ':' splits off
    // hold_ms: "403:5000" gives hold 5000 and mode "403", while "403:5:6" passes "5:6" to
    // ReadNumber and fails.
    std::string mode = text.substr(colon + 1);
    if (const auto hold = mode.find(':'); hold != std::string::npos) {
        rule.hold_ms = ReadNumber("--ban", mode.substr(hold + 1), 0, 86400000);
        mode.resize(hold);
    }
    if (mode == "403") {
        rule.mode = BanMode::kForbidden;
    } else if (mode == "empty") {
        rule.mode = BanMode::kEmpty;
    } else {
        throw std::invalid_argument("--ban 的应答方式应为 403 或 empty：" + mode);
    }
    // A later --ban for the same family replaces the earlier rule.
    bans[family] = rule;
}

}  // namespace

std::string SimulatorUsage() {
    return "用法：qelvaro-market [--data 目录 | --stocks N --seed S --days D] [--today yyyy-MM-dd] [--port P]\n"
           "                      [--latency-ms X] [--fail-rate p] [--redirect-rate p] [--hang-rate p]\n"
           "                      [--hang-ms X] [--truncate-rate p] [--fault-seed S] [--quote-list-faults 0|1]\n"
           "                      [--ban 数据源=次数/毫秒:403|empty[:封禁毫秒]]... [--sina-referer]\n"
           "在 127.0.0.1 上模拟三种行情服务，启动后输出一行服务地址，收到 SIGINT 或 SIGTERM 时退出。\n"
           "同一端口还按真实路径提供腾讯、东方财富、新浪的行情与日线接口，数据与历史服务一致。\n"
           "  --data 目录        从目录读取行情：<代码>.csv 历史文件，可选 quote_list.txt 与 realtime.txt\n"
           "  --stocks N         合成行情的股票数（默认 300）\n"
           "  --seed S           合成行情的随机种子（默认 1）\n"
           "  --days D           合成行情的历史交易日数（默认 250）\n"
           "  --today 日期       当天日期（默认本地日期，QELVARO_NOW 可固定）\n"
           "  --port P           端口（默认 0，即任一空闲端口）\n"
           "  --latency-ms X     每个应答延迟 X 毫秒\n"
           "  --fail-rate p      以概率 p 应答 HTTP 500\n"
           "  --redirect-rate p  以概率 p 重定向回同一地址\n"
           "  --hang-rate p      以概率 p 不应答\n"
           "  --hang-ms X        不应答的请求在 X 毫秒后以 HTTP 503 结束（默认 0：直到退出）\n"
           "  --truncate-rate p  以概率 p 只发送一半内容后断开\n"
           "  --fault-seed S     故障序列的种子（默认 1）\n"
           "  --quote-list-faults 0|1  行情列表是否也参与故障（默认 1；0 时只延迟，不出故障）\n"
           "  --ban 规则         某数据源在给定毫秒内收到超过给定次数的请求后按封禁应答（可重复）：\n"
           "                     403 为 HTTP 403，empty 为空的有效应答；封禁持续给定毫秒（默认直到退出）。\n"
           "                     数据源：tencent_qt tencent_kline eastmoney_list eastmoney_kline\n"
           "                             sina_hq sina_kline sina_list\n"
           "                     例：--ban tencent_kline=100/60000:403\n"
           "  --sina-referer     新浪实时行情要求 Referer 含 sina.com.cn，否则 HTTP 403\n";
}

SimulatorOptions ParseSimulatorArguments(const std::vector<std::string>& arguments) {
    SimulatorOptions options;
    bool synthetic = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string name = arguments[i];
        std::string value;
        // Every argument must start with "--", so "-h" is rejected here; main has already handled
        // help before calling.
        if (!name.starts_with("--")) throw std::invalid_argument("无法识别的参数：" + name);
        // This is compared before the '=' split, so "--sina-referer=1" becomes name
        // "--sina-referer" with a value, matches no branch below, and is rejected.
        if (name == "--sina-referer") {  // a switch, without a value
            options.faults.sina_requires_referer = true;
            continue;
        }
        // Only the first '=' splits, so "--ban=tencent_kline=100/60000:403" keeps the whole rule
        // as its value.
        if (const auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
        } else if (i + 1 < arguments.size()) {
            // Without '=', the next argument is taken as the value even when it starts with "--".
            value = arguments[++i];
        } else {
            throw std::invalid_argument(name + " 缺少取值");
        }
        if (name == "--data") {
            std::error_code error;
            // The error_code overload keeps is_directory from throwing; a path that cannot be
            // checked is reported as a missing directory.
            if (value.empty() || !std::filesystem::is_directory(value, error)) {
                throw std::invalid_argument("--data 的目录不存在：" + value);
            }
            options.data = value;
        } else if (name == "--stocks") {
            // The synthetic flag records that a synthetic setting was given, so the conflict with
            // --data is caught in either order.
            options.stocks = ReadNumber(name, value, 1, kMostSyntheticStocks);
            synthetic = true;
        } else if (name == "--seed") {
            options.seed = ReadNumber<std::uint64_t>(name, value, 0, UINT64_MAX);
            synthetic = true;
        } else if (name == "--days") {
            options.days = ReadNumber(name, value, 1, 10000);
            synthetic = true;
        } else if (name == "--today") {
            options.today = ParseDate(value);
            // The length check admits only the ten-character yyyy-MM-dd form, whatever else
            // ParseDate would accept.
            if (!options.today || value.size() != 10) throw std::invalid_argument("--today 的值无效：" + value);
        } else if (name == "--port") {
            options.port = ReadNumber(name, value, 0, 65535);
        } else if (name == "--latency-ms") {
            options.faults.latency_ms = ReadNumber(name, value, 0, 600000);
        } else if (name == "--fail-rate") {
            options.faults.fail_rate = ReadRate(name, value);
        } else if (name == "--redirect-rate") {
            options.faults.redirect_rate = ReadRate(name, value);
        } else if (name == "--hang-rate") {
            options.faults.hang_rate = ReadRate(name, value);
        } else if (name == "--hang-ms") {
            options.faults.hang_ms = ReadNumber(name, value, 0, 600000);
        } else if (name == "--truncate-rate") {
            options.faults.truncate_rate = ReadRate(name, value);
        } else if (name == "--fault-seed") {
            options.faults.seed = ReadNumber<std::uint64_t>(name, value, 0, UINT64_MAX);
        } else if (name == "--ban") {
            ReadBan(value, options.faults.bans);
        } else if (name == "--quote-list-faults") {
            // Only 0 or 1 parses; any other value throws.
            options.faults.quote_list_faults = ReadNumber(name, value, 0, 1) == 1;
        } else {
            throw std::invalid_argument("无法识别的参数：" + name);
        }
    }
    // This runs after the loop, so "--data d --stocks 5" and "--stocks 5 --data d" both fail.
    if (synthetic && !options.data.empty()) {
        throw std::invalid_argument("--data 不能与 --stocks、--seed、--days 同时使用");
    }
    return options;
}

Market BuildMarket(const SimulatorOptions& options) {
    // The default date is resolved here rather than at parse time, so it is the local date when
    // the market is built.
    const Date today = options.today.value_or(LocalNow().date);
    if (!options.data.empty()) return LoadMarketFolder(options.data, today);
    return GenerateSyntheticMarket(options.stocks, options.seed, options.days, today);
}

}  // namespace qelvaro::sim
