/*
 * Turns a bar's trend phase and indicator readings into Chinese advice text. TrendPhaseText names
 * the phase. AdviceText opens with the phase and how many units it has run, then appends the
 * remarks picked by that phase's tests of close, open, previous close, volumes and the three
 * averages. It ends with MacdText's sentence. The price-change, volume-change and spread tests are
 * lambdas, so each Divide runs only when its test is reached.
 */
#include "analysis/trend.h"

#include <cmath>

#include "analysis/macd.h"
#include "core/numbers.h"

namespace qelvaro {

std::string_view TrendPhaseText(TrendPhase phase) {
    switch (phase) {
        case TrendPhase::Bull:
            return "多头期";
        case TrendPhase::Adjustment:
            return "调整期";
        case TrendPhase::Bottoming:
            return "筑底期";
        case TrendPhase::Bear:
            // Bear falls through to the return after the switch, which also covers any value
            // outside the four named phases.
            break;
    }
    return "空头期";
}

std::string AdviceText(const AdviceInputs& in) {
    const double o = in.open;
    const double c = in.close;
    const double pc = in.previous_close;
    const double m5 = in.ma5;
    const double m10 = in.ma10;
    const double m30 = in.ma30;
    const std::string word = in.index ? "指数" : "股价";
    const std::string unit(in.unit_word);

    // The tests are evaluated in the order written and only as far as needed, so a divisor is
    // touched only where the strategy reaches it.
    const auto change = [&] { return Divide(c - pc, pc); };
    // A close of 10.4 after 10 gives (0.4 × 100) ÷ 10 = 4, so up_more_than_3 holds and
    // down_more_than_3 does not.
    const auto change_percent = [&] { return Divide((c - pc) * 100, pc); };
    const auto up_more_than_3 = [&] { return change_percent() > 3; };
    const auto down_more_than_3 = [&] { return change_percent() < -3; };
    // Both volumes must be positive before volume_change is called, so its divisor is never zero
    // where this guard is checked first.
    const bool volumes = in.volume > 0 && in.previous_volume > 0;
    const auto volume_change = [&] { return Divide(in.volume, in.previous_volume) - 1; };
    // Both average gaps must be at least 3%: MA5 10, MA10 10.3 and MA30 10.7 give 0.03 and about
    // 0.039, so the averages count as spread.
    const auto spread = [&] {
        return std::fabs(Divide(m10, m5) - 1) >= 0.03 && std::fabs(Divide(m30, m10) - 1) >= 0.03;
    };

    std::string text = "均线处于" + std::string(TrendPhaseText(in.phase)) + "运行" + std::to_string(in.phase_run) + unit;
    switch (in.phase) {
        case TrendPhase::Bear:
            // In the bear phase each test is a separate if, so several remarks can be appended to
            // one bar's text.
            if (spread() && c <= m5) text += "，均线发散加速下跌";
            if (c > m5 && c <= m10) text += "，跌速减缓" + word + "回升";
            if (c > m10 && c < m30) text += "，反弹强烈可适当关注";
            if (c > m30 && m5 > o && m5 < m30 && up_more_than_3()) text += "，一阳穿三可适当关注";
            if (o > m30 && c < m5 && m30 > m5 && down_more_than_3()) text += "，一阴穿三继续探底";
            // A 2% fall with volume up 2% (ratio 1.02, change 0.02) lies within ±3% and reads as
            // flat volume.
            if (volumes && change() < -0.01) {
                const double v = volume_change();
                if (v >= -0.03 && v <= 0.03) text += "，量平" + word + "继续跌";
            }
            if (volumes && change() < -0.01 && volume_change() < -0.03) text += "，量减" + word + "继续跌";
            if (volumes && change() < -0.01 && volume_change() > 0.03) text += "，量增" + word + "加速跌";
            if (in.rdea == 1 && in.rdif > 0) text += "，激进者可冒险建仓";
            if (in.rdea == -1) text += "，清仓观望";
            break;
        case TrendPhase::Bottoming:
            // Here the two candle remarks are an if/else, so at most one of 一阳穿三 and 一阴穿三 is
            // appended.
            if (((c > m5 && m5 >= m30 && m10 >= o) || (c > m30 && m5 < m30 && m10 >= o)) && in.rdea > 0 &&
                in.rdif > 0 && up_more_than_3()) {
                text += "，一阳穿三可以建仓";
            } else if (o >= m5 && c <= m10 && down_more_than_3()) {
                text += "，一阴穿三继续探底";
            }
            if (in.rdea == 1 && in.rdif > 0) text += "，可适当建仓";
            if (in.rdea == -1) text += "，可以减仓(或清仓)";
            break;
        case TrendPhase::Bull:
            // The bull tests form one chain, so only the first match adds a remark; the MA10
            // divisor at the third test is reached only when the first two fail.
            if (spread() && c >= m5) {
                text += "，均线发散加速上涨";
            } else if (c > m10 && c <= m5) {
                text += "，" + word + "向操盘线回调";
            } else if (Divide(m5 - c, m10) > 0.015 && c > m30) {
                text += "，" + word + "破位逢高减仓";
            } else if (c < m30) {
                text += "，调整强烈清仓避险";
            } else if (c >= m5 && m30 >= o && up_more_than_3()) {
                text += "，一阳穿三继续看涨";
            } else if (o >= m5 && c <= m30 && down_more_than_3()) {
                text += "，一阴穿三果断清仓";
            }
            if (volumes) {
                if (change() > 0.01 && -0.03 < volume_change() && volume_change() < 0.03) {
                    text += "，量平" + word + "上涨继续看涨";
                } else if (change() > 0.01 && volume_change() < -0.3) {
                    text += "，量减" + word + "上涨继续看涨";
                }
            }
            if (in.rdea == 1 && in.rdif > 0) text += "，可以建仓(或加仓)";
            if (in.rdea == -1) text += "，可以减仓(或清仓)";
            break;
        case TrendPhase::Adjustment:
            if (c >= m10 && ((m5 > m30 && m30 >= o) || (m30 > m5 && m5 >= o)) && in.rdea > 0 && in.rdif > 0 &&
                up_more_than_3()) {
                text += "，一阳穿三重拾升势";
            } else if (c >= m10) {
                text += "，操盘线支撑上涨";
            }
            if (in.rdea == 1 && in.rdif > 0) text += "，可以建仓(或加仓)";
            if (in.rdea == -1) text += "，建议清仓";
            break;
    }
    // The MACD sentence always follows "；", whatever the phase remarks were.
    text += "；" + MacdText(in.unit_word, in.rdif, in.sdif, in.rdea, in.x) + "。";
    return text;
}

}  // namespace qelvaro
