/*
 * Reads and writes the filter texts through the settings file, using the FilterKeys table of key
 * names paired with member pointers. It also turns the texts into the filter expression over the
 * universe table and works out the analysis start date. Reading starts from FilterTexts' defaults,
 * so a missing key keeps its default.
 */
#include "screening/run_settings.h"

#include "core/error.h"
#include "core/round.h"
#include "core/settings.h"
#include "core/text.h"

namespace qelvaro {
namespace {

// Parses the text as a number and rewrites it with two decimals, so "3" becomes "3.00"; anything
// that is not a number throws, naming the text.
std::string Bound(const std::string& text) {
    const auto value = ParseNumber(text);
    if (!value) throw Error("“" + text + "”不是有效的数字");
    return FormatDecimals(*value, 2);
}

}  // namespace

const std::array<FilterKey, 10>& FilterKeys() {
    // Built once on the first call; the order of the entries is the order in which SaveFilterTexts
    // writes them.
    static const std::array<FilterKey, 10> keys = {{
        {"JGA", &FilterTexts::JGA}, {"JGB", &FilterTexts::JGB}, {"ZFA", &FilterTexts::ZFA},
        {"ZFB", &FilterTexts::ZFB}, {"MDA", &FilterTexts::MDA}, {"MDB", &FilterTexts::MDB},
        {"SZA", &FilterTexts::SZA}, {"SZB", &FilterTexts::SZB}, {"LB", &FilterTexts::LB},
        {"HS", &FilterTexts::HS},
    }};
    return keys;
}

const std::array<const char*, 4>& BoardChoices() {
    static const std::array<const char*, 4> boards = {"所有股票", "上证A股", "深证A股", "创业板块"};
    return boards;
}

FilterTexts ReadFilterTexts() {
    FilterTexts filter;
    // Each member pointer selects the string to fill, and its current default is passed as the
    // fallback value.
    for (const auto& [key, text] : FilterKeys()) filter.*text = ReadSetting(kFilterSection, key, filter.*text);
    filter.date = ReadSetting(kFilterSection, kPastDayKey, "");
    return filter;
}

void SaveFilterTexts(const FilterTexts& filter, const std::function<void()>& after_each) {
    for (const auto& [key, text] : FilterKeys()) {
        WriteSetting(kFilterSection, key, filter.*text);
        if (after_each) after_each();  // each write reaches the disk before it returns
    }
    // The day only once one was set: a file whose user never screened a past day stays as it was.
    if (!filter.date.empty() || !ReadSetting(kFilterSection, kPastDayKey, "").empty()) {
        WriteSetting(kFilterSection, kPastDayKey, filter.date);
        if (after_each) after_each();
    }
}

std::string BuildFilterExpression(const FilterTexts& f) {
    // Converted one after the other, so that the first text that is no number is the one reported.
    const std::string* const texts[] = {&f.JGA, &f.JGB, &f.ZFA, &f.ZFB, &f.SZA, &f.SZB, &f.LB, &f.HS};
    std::array<std::string, 8> b;
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = Bound(*texts[i]);
    // With the defaults, this gives " (最新价>=0.00 and 最新价<=100.00) and (涨跌幅>=0.00 and 涨跌幅<=3.00)
    // ..."
    std::string expression = " (最新价>=" + b[0] + " and 最新价<=" + b[1] + ") and (涨跌幅>=" + b[2] + " and 涨跌幅<=" +
                             b[3] + ") and (流通值>=" + b[4] + " and 流通值<=" + b[5] + ") and (量比>=" + b[6] +
                             ") and (换手>=" + b[7] + ") ";
    // Only these three boards add a code-prefix condition; any other text, such as "所有股票" or the
    // default "所有板块", leaves every code in.
    if (f.board == "上证A股") return expression + "and (代码 like '6%') ";
    if (f.board == "深证A股") return expression + "and (代码 like '0%')";
    if (f.board == "创业板块") return expression + "and (代码 like '3%') ";
    return expression;
}

int ReadWholeNumber(const std::string& text) {
    if (const auto value = ParseWholeNumber(text)) return *value;
    throw Error("“" + text + "”不是有效的整数");
}

Date AnalysisStartDateFromSetting(std::string_view text, std::optional<Date> day) {
    if (const auto date = ParseDate(text)) return *date;
    return DefaultAnalysisStart(day.value_or(LocalNow().date));
}

Date DefaultAnalysisStart(Date day) { return AddMonths(day, -6); }

Date AnalysisStartDateFromSettings(std::optional<Date> day) {
    return AnalysisStartDateFromSetting(ReadSetting(kFilterSection, "QSRQ", ""), day);
}

// Uses the same parse as AnalysisStartDateFromSetting, so the two agree on which text counts as
// the user's own date.
bool AnalysisStartIsSet() { return ParseDate(ReadSetting(kFilterSection, "QSRQ", "")).has_value(); }

}  // namespace qelvaro
