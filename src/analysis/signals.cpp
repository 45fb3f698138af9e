/*
 * Builds the Chinese text fragments of the trade advice: the signal word, the distance phrase, and
 * the trade sentence that joins that phrase with the close's profit over the entry price.
 */
#include "analysis/signals.h"

#include <cmath>
#include <cstdlib>

#include "core/numbers.h"
#include "core/round.h"

namespace qelvaro {

std::string_view TradeSignalText(TradeSignal signal) { return signal == TradeSignal::Buy ? "买" : "卖"; }

// A distance of 0 takes the last branch and reads as zero units from the sell point.
std::string SignalDistanceText(int distance, std::string_view unit_word) {
    if (distance == 1) return "发出买入信号";
    if (distance >= 2) return "距发出买点" + std::to_string(distance) + std::string(unit_word);
    if (distance == -1) return "发出卖出信号";
    return "距发出卖点" + std::to_string(std::abs(distance)) + std::string(unit_word);
}

std::string TradeLogText(std::string_view unit_word, int distance, double entry_price, double close) {
    // Deferred so the profit is divided out only in the two branches that print it, e.g. E 10, C
    // 11 gives "10.0".
    const auto profit = [&] { return Divide((close - entry_price) * 100, entry_price); };
    if (distance == 1) return "★开始建仓,买点参考" + FormatDecimals(entry_price, 2) + "；";
    if (distance >= 2) {
        return "继续持股，" + SignalDistanceText(distance, unit_word) + "获利" + FormatDecimals(profit(), 1) + "%；";
    }
    // Flat before any entry price (E not above 0) yields the empty sentence.
    if (entry_price > 0) {
        if (distance == -1) return "■清仓出局,参考收盘价获利" + FormatDecimals(profit(), 1) + "%；";
        return "空仓观望，" + SignalDistanceText(distance, unit_word) + "；";
    }
    return "";
}

}  // namespace qelvaro
