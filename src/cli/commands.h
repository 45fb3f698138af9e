#pragma once
// The verbs of qelvaro-cli. Each verb receives its own arguments (after the verb, with the
// common options --config FILE and --demo already taken out and applied: the settings path
// is set) and the service hosts (the configured ones or the embedded demo market's).
// A verb returns the process exit code: 0 done, 2 bad argument (message on stderr, in Chinese).
//
// Failures on the command line: a bad argument is told on stderr with the usage and exit code 2;
// a failure of the work ("错误：…" on stderr) gives 1; nothing else leaves a verb.
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "market/hosts.h"

namespace qelvaro::cli {

using Args = std::vector<std::string>;

// Six decimal digits.
inline bool IsStockCode(const std::string& text) {
    return text.size() == 6 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Takes `arg` as the verb's stock code; says why on stderr and returns false when it is none.
bool TakeStockCode(const std::string& arg, std::optional<std::string>& code);
// Takes `arg` as the value of --date (PastDayFromText); says why on stderr and returns false when
// it is no date or a day after today.
bool TakePastDay(const std::string& arg, std::optional<Date>& day);

int RunHistory(const Args& args, const ServiceHosts& hosts);
int RunAnalyse(const Args& args, const ServiceHosts& hosts);
int RunUniverse(const Args& args, const ServiceHosts& hosts);
int RunScreen(const Args& args, const ServiceHosts& hosts);
int RunTable(const Args& args, const ServiceHosts& hosts);
int RunSources(const Args& args, const ServiceHosts& hosts);
int RunSync(const Args& args, const ServiceHosts& hosts);
int RunStore(const Args& args, const ServiceHosts& hosts);
int RunBacktest(const Args& args, const ServiceHosts& hosts);
int RunChart(const Args& args, const ServiceHosts& hosts);

}  // namespace qelvaro::cli
