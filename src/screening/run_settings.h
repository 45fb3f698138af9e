#pragma once
// What a screening run takes from the user: the ten filter texts and the board, as typed and as
// the settings file keeps them (section RXGOPT), the day to screen (RXGOPT/RQ, empty: today) and
// the analysis start date (RXGOPT/QSRQ).
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace qelvaro {

// The ten filter texts as typed, in the order they are saved, and the board choice.
struct FilterTexts {
    std::string JGA = "0", JGB = "100";  // latest price 最新价
    std::string ZFA = "0", ZFB = "3";    // change of the day 涨跌幅, percent
    std::string MDA = "1", MDB = "5";    // distance to the last buy signal, bars
    std::string SZA = "0", SZB = "100";  // float market value 流通值, 亿元
    std::string LB = "1";                // least volume ratio 量比
    std::string HS = "3";                // least turnover 换手, percent
    std::string board = "所有板块";       // 所有股票, 上证A股, 深证A股, 创业板块
    std::string date;                    // the past day to screen (yyyy-MM-dd); empty: today
};

// The settings keys of the ten filter texts, in order, with the member each one fills.
struct FilterKey {
    const char* key;
    std::string FilterTexts::*text;
};
const std::array<FilterKey, 10>& FilterKeys();

// The settings section of the filter texts and of the analysis start date.
inline constexpr const char* kFilterSection = "RXGOPT";
// The key of the day to screen in that section.
inline constexpr const char* kPastDayKey = "RQ";

// The boards the drop-down offers.
const std::array<const char*, 4>& BoardChoices();

// The ten texts and the day as the settings file holds them, the defaults where missing.
FilterTexts ReadFilterTexts();

// Saves the ten texts and then the day (when it is set, or was set before) into the settings
// file, one write each, in order; `after_each` runs after every write (the window processes its
// events there). Throws what WriteSetting throws.
void SaveFilterTexts(const FilterTexts& filter, const std::function<void()>& after_each = {});

// The filter expression over the universe table for the board, with the eight bounds converted
// and written with two decimals. Throws Error for a text that is no number.
std::string BuildFilterExpression(const FilterTexts& filter);

// A whole number as the distance fields need it; Error otherwise.
int ReadWholeNumber(const std::string& text);

// The analysis start date that the setting text gives: the text read as a date, or, when it is
// missing or no valid date, DefaultAnalysisStart of the day screened (`day`, else today's local
// date).
Date AnalysisStartDateFromSetting(std::string_view text, std::optional<Date> day = std::nullopt);

// The default analysis start for screening `day`: six calendar months before it.
Date DefaultAnalysisStart(Date day);

// AnalysisStartDateFromSetting of RXGOPT/QSRQ as the settings file has it now.
Date AnalysisStartDateFromSettings(std::optional<Date> day = std::nullopt);

// Whether RXGOPT/QSRQ holds a date of the user's own (else the start is the default).
bool AnalysisStartIsSet();

}  // namespace qelvaro
