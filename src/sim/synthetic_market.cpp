// The synthetic market: every stock's history is drawn at construction from its own random
// stream (derived from the seed and the code), so answers never depend on request order.
//
// Prices move in regimes (up-trends, pullbacks, down-trends, sideways ranges) so that a trend
// screen finds every phase somewhere; all prices are integer cents within the daily limits.
#include <algorithm>
#include <cmath>
#include <set>
#include <stdexcept>

#include "sim/market_model.h"
#include "sim/number_text.h"

namespace qelvaro::sim {
namespace {

// Seconds since midnight stamped on every realtime quote made in MakeStock, a few seconds after
// the close.
constexpr int kCloseTime = 15 * 3600 + 3;  // 15:00:03

// Mixes a seed with a salt through splitmix64's finaliser, so the planner and each stock code get
// unrelated streams from one seed. Adding b + 1 means b = 0 still changes the state.
std::uint64_t Mix(std::uint64_t a, std::uint64_t b) {
    std::uint64_t z = a + 0x9e3779b97f4a7c15ULL * (b + 1);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

// splitmix64: small, fast and the same on every platform (unlike the standard distributions).
class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits and scales them by 2^-53, giving a double in [0, 1) in which every
    // value is exactly representable.
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
    double Uniform(double low, double high) { return low + (high - low) * Uniform(); }
    // Inclusive on both ends: Between(1, 3) reduces Next() by % 3 to 0..2 and yields 1..3.
    // Requires high >= low.
    int Between(int low, int high) { return low + static_cast<int>(Next() % static_cast<std::uint64_t>(high - low + 1)); }
    bool Chance(double p) { return Uniform() < p; }
    // Box–Muller: two uniforms give one standard normal, and the cosine partner is not kept. Each
    // call uses two draws of the stream.
    double Normal() {
        const double u = 1.0 - Uniform();  // (0, 1]
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * Uniform());
    }
    // The array size is deduced, so this works only on built-in arrays such as kNameWords. It uses
    // one draw per call.
    template <typename T, std::size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Next() % N];
    }

private:
    std::uint64_t state_;
};

// num / den rounded half away from zero (den > 0).
std::int64_t RoundDiv(std::int64_t num, std::int64_t den) {
    // C++ division truncates toward zero, so the remainder decides the rounding. 7/2: q = 3, r =
    // 1, and 2 >= 2 gives 4. -7/2: q = -3, r = -1, which gives -4.
    std::int64_t q = num / den;
    const std::int64_t r = num % den;
    if (2 * (r < 0 ? -r : r) >= den) q += num < 0 ? -1 : 1;
    return q;
}

// ---- codes and names -------------------------------------------------------------------

struct Board {
    int prefix;  // 600 -> 600xxx
    int weight;
};
// Boards are drawn in proportion to weight, and the weights total 100. Prefix 600 gives codes
// 600001–600999; prefix 0 gives 000001–000999 once padded to six digits.
constexpr Board kBoards[] = {{600, 28}, {601, 10}, {603, 14}, {0, 16}, {2, 20}, {300, 12}};

const char* const kNameWords[] = {
    "华夏", "东方", "中信", "长城", "海通", "金龙", "天地", "新华", "宝丰", "南方", "北方", "西部", "东华",
    "中原", "恒瑞", "长江", "黄河", "泰山", "华北", "江南", "海南", "云南", "四川", "湖北", "广州", "深圳",
    "上海", "天津", "重庆", "宁波", "厦门", "青岛", "大连", "杭州", "苏州", "合肥", "福建", "浙江", "安徽",
    "山东", "河北", "吉林", "辽宁", "贵州", "桂林", "昆明", "兰州", "西安", "太原", "武汉", "成都", "鼎盛",
    "宏达", "永安", "正泰", "瑞丰", "恒通", "万向", "国泰", "中金", "招商", "华联", "美达", "光明", "晨光",
    "星辰", "远东", "同方", "联创", "科达", "隆基", "金山", "银河", "紫光", "中孚", "盛和", "鑫源", "博瑞",
};
const char* const kIndustries[] = {
    "银行", "科技", "股份", "药业", "电子", "能源", "传媒", "重工", "化工", "地产", "机电", "电气", "控股",
    "实业", "环保", "材料", "食品", "汽车", "证券", "物流", "光电", "通信", "软件", "矿业", "建设", "水务",
    "农业", "纺织", "旅游", "医疗", "钢铁", "港口", "航空", "电力", "生物", "智能", "精工", "新材", "信息",
};
const char* const kLeads[] = {"深", "沪", "新", "大", "中", "华", "国", "金"};
const char* const kSingles[] = {"华", "中", "金", "泰", "恒", "鑫", "宏", "远", "瑞", "祥", "嘉", "凯", "安", "康", "盛", "隆"};

// Two to four characters: "华夏银行", "深天地", "鑫泰".
std::string DrawName(Random& random) {
    // About 70% of names are a word plus an industry, 15% a lead plus a word, 10% two singles plus
    // an industry, and 5% two singles.
    const double shape = random.Uniform();
    if (shape < 0.7) return std::string(random.Pick(kNameWords)) + random.Pick(kIndustries);
    if (shape < 0.85) return std::string(random.Pick(kLeads)) + random.Pick(kNameWords);
    if (shape < 0.95) return std::string(random.Pick(kSingles)) + random.Pick(kSingles) + random.Pick(kIndustries);
    return std::string(random.Pick(kSingles)) + random.Pick(kSingles);
}

// What kind of life a stock has; decided by its position so that even a small market has some of each.
struct Profile {
    std::string st_prefix;         // "", "ST" or "*ST"
    bool new_listing = false;      // history starts late
    bool suspensions = false;      // one or two suspended stretches
    bool suspended_at_end = false; // suspended on the newest days and today
    bool missing_close = false;    // one day without a close
    bool missing_turnover = false; // a few days without a turnover
};

// index is the position in PlanStocks' draw order, not in the sorted order. Flags can coincide:
// index 31 has both suspensions (31 % 9 == 4) and suspended_at_end. A new listing is never ST.
Profile ProfileOf(int index) {
    Profile p;
    p.new_listing = index % 12 == 5;
    if (!p.new_listing && index % 25 == 7) p.st_prefix = "ST";
    if (!p.new_listing && index % 25 == 19) p.st_prefix = "*ST";
    p.suspensions = index % 9 == 4;
    p.suspended_at_end = index % 60 == 31;
    p.missing_close = index % 40 == 13;
    p.missing_turnover = index % 10 == 8;
    return p;
}

// ---- one stock's days ------------------------------------------------------------------

struct Day {
    Date date;
    std::string name;
    bool suspended = false;
    // prev is the close of the last trading day before this one. On a suspended day it is the only
    // price set.
    std::int64_t open = 0, high = 0, low = 0, close = 0, prev = 0;  // cents
    std::int64_t volume = 0;                                        // shares
    std::int64_t amount = 0;                                        // yuan
};

enum class Regime { kUp, kPullback, kDown, kRange };

class PricePath {
public:
    // Starts in a random regime with a random part of its length already spent (Between(1,
    // days_left_)), so stocks do not all switch regime together at the start. random must outlive
    // the path; its draws interleave with MakeStock's.
    PricePath(Random& random, std::int64_t start_cents, int limit_percent, double volatility)
        : random_(random), close_(start_cents), limit_percent_(limit_percent), volatility_(volatility) {
        regime_ = static_cast<Regime>(random_.Between(0, 3));
        Enter(regime_);
        days_left_ = random_.Between(1, days_left_);
    }

    std::int64_t close() const { return close_; }
    Regime regime() const { return regime_; }

    // One more trading day from the current close.
    Day Step(double base_turnover, std::int64_t float_shares) {
        // A regime lasts days_left_ steps, then Next picks its successor. Below 1.50 yuan any
        // other regime is forced to an up-trend, and above 300 yuan an up-trend turns sideways.
        if (days_left_-- <= 0) Enter(Next());
        if (close_ < 150 && regime_ != Regime::kUp) Enter(Regime::kUp);
        if (close_ > 30000 && regime_ == Regime::kUp) Enter(Regime::kRange);

        double drift = drift_;
        double sigma = volatility_;
        if (regime_ == Regime::kRange) {
            // Pulls the price back toward the close at which the range began. With anchor 1000 and
            // close 1100, drift = 0.12 × ln(1000/1100) ≈ -0.0114 a day.
            drift = 0.12 * std::log(static_cast<double>(anchor_) / static_cast<double>(close_));
            sigma *= 0.7;
        }
        const double ret = drift + sigma * random_.Normal();
        Day day;
        day.prev = close_;
        // Daily limits in cents from the previous close: at 1000 and 10%, up = 1100 and down =
        // 900. down never falls below 1 cent, and every price of the day is clamped into [down,
        // up].
        const std::int64_t up = RoundDiv(close_ * (100 + limit_percent_), 100);
        const std::int64_t down = std::max<std::int64_t>(1, RoundDiv(close_ * (100 - limit_percent_), 100));
        const auto clamp = [&](double cents) { return std::clamp<std::int64_t>(std::llround(cents), down, up); };
        day.close = clamp(static_cast<double>(close_) * (1.0 + ret));
        day.open = clamp(static_cast<double>(close_) * (1.0 + 0.3 * drift + 0.4 * sigma * random_.Normal()));
        // High lies above the larger of open and close, and low below the smaller, by half-normal
        // multiples of sigma. Both are already inside the limits, so low <= open, close <= high
        // still holds after clamping and rounding.
        const double c = static_cast<double>(std::max(day.open, day.close));
        const double f = static_cast<double>(std::min(day.open, day.close));
        day.high = clamp(c * (1.0 + std::abs(random_.Normal()) * sigma * 0.5));
        day.low = clamp(f * (1.0 - std::abs(random_.Normal()) * sigma * 0.5));
        // Turnover grows with the day's move (a 5% move multiplies it by 1.4). It is 1.3 times as
        // high in up-trends and 0.8 times in ranges, with lognormal noise on top.
        const double move = std::abs(static_cast<double>(day.close - close_)) / static_cast<double>(close_);
        const double trend_interest = regime_ == Regime::kUp ? 1.3 : regime_ == Regime::kRange ? 0.8 : 1.0;
        const double turnover =
            base_turnover * std::exp(0.35 * random_.Normal()) * (1.0 + 8.0 * move) * trend_interest;
        Fill(day, turnover, float_shares);
        // The next Step measures its return and its limits from this close.
        close_ = day.close;
        return day;
    }

    // A day at one price (the listing day and the run of limit-up days after it).
    Day OnePrice(std::int64_t prev, std::int64_t price, double turnover, std::int64_t float_shares) {
        Day day;
        day.prev = prev;
        day.open = day.high = day.low = day.close = price;
        Fill(day, turnover, float_shares);
        close_ = price;
        return day;
    }

    // Public so MakeStock can force a range on the day a listing run breaks. kRange anchors at the
    // current close. Lengths in days: up 20–70, pullback 4–12, down 15–50, range 15–60.
    void Enter(Regime regime) {
        regime_ = regime;
        switch (regime) {
            case Regime::kUp:
                days_left_ = random_.Between(20, 70);
                drift_ = random_.Uniform(0.005, 0.014);
                break;
            case Regime::kPullback:
                days_left_ = random_.Between(4, 12);
                drift_ = -random_.Uniform(0.008, 0.018);
                break;
            case Regime::kDown:
                days_left_ = random_.Between(15, 50);
                drift_ = -random_.Uniform(0.005, 0.012);
                break;
            case Regime::kRange:
                days_left_ = random_.Between(15, 60);
                drift_ = 0;
                anchor_ = close_;
                break;
        }
    }

private:
    // An up-trend is most often followed by a pullback (40%), and a pullback mostly resumes the
    // rise (60%). Only a down-trend or a range can repeat itself, each with a 20% chance.
    Regime Next() {
        const double u = random_.Uniform();
        switch (regime_) {
            case Regime::kUp: return u < 0.4 ? Regime::kPullback : u < 0.75 ? Regime::kRange : Regime::kDown;
            case Regime::kPullback: return u < 0.6 ? Regime::kUp : u < 0.85 ? Regime::kRange : Regime::kDown;
            case Regime::kDown: return u < 0.5 ? Regime::kRange : u < 0.8 ? Regime::kUp : Regime::kDown;
            case Regime::kRange: return u < 0.45 ? Regime::kUp : u < 0.8 ? Regime::kDown : Regime::kRange;
        }
        return Regime::kRange;
    }

    // Volume is turnover_percent of the float, at least 100 shares. Amount in yuan is volume times
    // the mean of the four prices in cents, over 100: 10000 shares at a typical 1050 cents give
    // 105000 yuan.
    void Fill(Day& day, double turnover_percent, std::int64_t float_shares) const {
        day.volume = std::max<std::int64_t>(100, std::llround(static_cast<double>(float_shares) * turnover_percent / 100.0));
        const double typical = static_cast<double>(day.open + day.high + day.low + day.close) / 4.0;
        day.amount = std::llround(static_cast<double>(day.volume) * typical / 100.0);
    }

    Random& random_;
    std::int64_t close_;
    int limit_percent_;
    double volatility_;
    Regime regime_ = Regime::kRange;
    int days_left_ = 0;
    double drift_ = 0;
    std::int64_t anchor_ = 0;
};

// A stock's identity as planned before its history is drawn; profile comes from its draw index.
struct StockPlan {
    std::string code;
    std::string name;
    Profile profile;
};

// Renders a Day as the history service's text cells, indexed by Field. A suspended day shows zero
// prices and trading and "None" for the change. Missing data is the text "None". The value fields
// use the last close on suspended days.
Bar ToBar(const Day& day, std::int64_t total_shares, std::int64_t float_shares, bool missing_close,
          bool missing_turnover) {
    Bar bar;
    bar.date = day.date;
    bar.name = day.name;
    const std::string none = "None";
    std::array<std::string, kFieldCount> text;
    const auto at = [&](Field f) -> std::string& { return text[static_cast<std::size_t>(f)]; };
    const std::int64_t value_price = day.suspended ? day.prev : day.close;
    if (day.suspended) {
        for (Field f : {Field::kClose, Field::kHigh, Field::kLow, Field::kOpen}) at(f) = "0.0";
        at(Field::kChange) = none;
        at(Field::kChangePercent) = none;
        at(Field::kTurnover) = "0.0";
        at(Field::kVolume) = "0";
        at(Field::kAmount) = "0.0";
    } else {
        at(Field::kClose) = missing_close ? none : ShortDecimalText(day.close, 2);
        at(Field::kHigh) = ShortDecimalText(day.high, 2);
        at(Field::kLow) = ShortDecimalText(day.low, 2);
        at(Field::kOpen) = ShortDecimalText(day.open, 2);
        at(Field::kChange) = ShortDecimalText(day.close - day.prev, 2);
        // The change is scaled by 10^6 over prev and shown with four decimals as a percentage:
        // prev 1000 and close 1100 give 100000, that is 10%.
        at(Field::kChangePercent) = ShortDecimalText(RoundDiv((day.close - day.prev) * 1000000, day.prev), 4);
        // Turnover percent, scaled the same way: volume × 10^6 / float shares, with four decimals.
        at(Field::kTurnover) =
            missing_turnover ? none : ShortDecimalText(RoundDiv(day.volume * 1000000, float_shares), 4);
        at(Field::kVolume) = std::to_string(day.volume);
        at(Field::kAmount) = ServiceFloatText(static_cast<double>(day.amount));
    }
    at(Field::kPrevClose) = ShortDecimalText(day.prev, 2);
    // value_price is in cents, so the product is divided by 100 to give yuan.
    at(Field::kTotalValue) = ServiceFloatText(static_cast<double>(value_price * total_shares) / 100.0);
    at(Field::kMarketValue) = ServiceFloatText(static_cast<double>(value_price * float_shares) / 100.0);
    std::array<std::string_view, kFieldCount> views;
    for (std::size_t i = 0; i < kFieldCount; ++i) views[i] = text[i];
    bar.set_cells(views);
    return bar;
}

double Yuan(std::int64_t cents) { return static_cast<double>(cents) / 100.0; }

// A suspended day gets only name, date, time and prev close, with status "03", which RecordOf
// tests. Otherwise the book has five levels a cent apart: close 1000 gives bids 1000…996 and asks
// 1001…1005. Bids never go below 1 cent.
RealtimeQuote QuoteOf(const Day& day, const std::string& name, int seconds_of_day, Random& random) {
    RealtimeQuote q;
    q.name = name;
    q.date = day.date;
    q.seconds_of_day = seconds_of_day;
    q.prev_close = Yuan(day.prev);
    if (day.suspended) {
        q.status = "03";
        return q;
    }
    q.open = Yuan(day.open);
    q.price = Yuan(day.close);
    q.high = Yuan(day.high);
    q.low = Yuan(day.low);
    q.volume = day.volume;
    q.amount = static_cast<double>(day.amount);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto step = static_cast<std::int64_t>(i);
        q.bid_prices[i] = Yuan(std::max<std::int64_t>(1, day.close - step));
        q.ask_prices[i] = Yuan(day.close + 1 + step);
        q.bid_volumes[i] = 100 * random.Between(1, 3000);
        q.ask_volumes[i] = 100 * random.Between(1, 3000);
    }
    return q;
}

// Builds the list record from the quote; a suspended quote leaves everything past prev_close at
// its default.
QuoteRecord RecordOf(const std::string& code, const RealtimeQuote& q, const std::vector<Day>& history,
                     std::int64_t float_shares) {
    QuoteRecord r;
    r.code = code;
    r.name = q.name;
    r.prev_close = q.prev_close;
    if (q.status == "03") return r;
    r.price = q.price;
    r.open = q.open;
    r.high = q.high;
    r.low = q.low;
    r.change_percent = (q.price - q.prev_close) / q.prev_close * 100.0;
    r.amplitude_percent = (q.high - q.low) / q.prev_close * 100.0;
    r.volume_lots = static_cast<double>(q.volume) / 100.0;
    r.amount = q.amount;
    r.turnover_percent = static_cast<double>(q.volume) / static_cast<double>(float_shares) * 100.0;
    // Volume ratio is today's volume over the mean of up to five recent trading days before the
    // quote's date, skipping suspensions. It is 0 when there are none. Example: 1200000 over a
    // mean of 800000 gives 1.5.
    double sum = 0;
    int n = 0;
    for (auto day = history.rbegin(); day != history.rend() && n < 5; ++day) {
        if (day->suspended || day->date >= q.date) continue;
        sum += static_cast<double>(day->volume);
        ++n;
    }
    r.volume_ratio = n > 0 && sum > 0 ? static_cast<double>(q.volume) / (sum / n) : 0.0;
    return r;
}

Stock MakeStock(const StockPlan& plan, std::uint64_t seed, const std::vector<Date>& days, Date today,
                const SyntheticShape& shape) {
    // Seeded from the seed and the code, so one stock's history does not depend on the others.
    // Draws follow a fixed order: shares, turnover, volatility, price, listing, suspensions, path,
    // quote, gaps. Reordering them changes every value after.
    Random random(Mix(seed, static_cast<std::uint64_t>(std::stoi(plan.code)) + 0x5eed));
    const Profile& p = plan.profile;
    const bool st = !p.st_prefix.empty();
    // ST stocks move at most 5% a day, codes starting with 300 20%, and all others 10%.
    const int limit = st ? 5 : plan.code.starts_with("300") ? 20 : 10;
    // Float shares are 10^u for u in the shape's log range, rounded to lots of 100. Total shares
    // are 1 to 2.5 times the float, again in lots.
    const auto float_shares = 100 * std::llround(std::pow(10.0, random.Uniform(shape.float_shares_log10_low,
                                                                                shape.float_shares_log10_high)) /
                                                 100.0);
    const auto total_shares = 100 * std::llround(static_cast<double>(float_shares) * random.Uniform(1.0, 2.5) / 100.0);
    const double base_turnover = random.Uniform(shape.turnover_low, shape.turnover_high) * (st ? 1.5 : 1.0);
    const double volatility = random.Uniform(shape.volatility_low, shape.volatility_high);
    // ST stocks start between 10^0.3 and 10^0.9 yuan, roughly 2.00 to 7.94. The rest use the
    // shape's range. The result is in cents.
    const auto start_cents = std::llround(
        std::pow(10.0, st ? random.Uniform(0.3, 0.9) : random.Uniform(shape.price_log10_low, shape.price_log10_high)) *
        100.0);
    const int n = static_cast<int>(days.size());
    const std::string name = p.st_prefix + plan.name;

    // Which of the history days (and today, index n) are suspended, and where the listing is.
    const int listing = p.new_listing && n >= 2 ? random.Between(std::max(1, n / 5), n - 1) : 0;
    // Has one entry more than the history, so index n stands for today.
    std::vector<bool> suspended(static_cast<std::size_t>(n) + 1, false);
    if (p.suspensions) {
        const int stretches = random.Between(1, 2);
        for (int s = 0; s < stretches; ++s) {
            // A stretch starts at least five days after the listing when the history leaves room,
            // and it is cut off at n.
            const int first = random.Between(listing + std::min(5, n - listing - 1), n - 1);
            const int length = random.Between(1, 25);
            for (int i = first; i < std::min(n, first + length); ++i) suspended[static_cast<std::size_t>(i)] = true;
        }
    }
    if (p.suspended_at_end) {
        const int length = random.Between(1, 10);
        // Marks the last 1–10 history days and today (index n), never the listing day itself.
        for (int i = std::max(listing + 1, n - length); i <= n; ++i) suspended[static_cast<std::size_t>(i)] = true;
    }

    PricePath path(random, start_cents, limit, volatility);
    std::vector<Day> history;
    history.reserve(static_cast<std::size_t>(n) + 1);
    int one_price_days = 0;
    bool run_breaks = false;  // the listing run of one-price days is over; the next trading day breaks it
    std::int64_t prev = start_cents;
    const bool trades_today = IsWeekday(today);
    // Days before the listing make no rows. Today is added as index n only when it is a weekday.
    for (int i = listing; i < n + (trades_today ? 1 : 0); ++i) {
        Day day;
        if (p.new_listing && i == listing) {
            // IPO price is 5.00–30.99 yuan in cents. The listing day trades at one price 44% above
            // it: 1000 gives 1440, under an "N"-prefixed name.
            const auto ipo = 100 * static_cast<std::int64_t>(random.Between(5, 30)) + random.Between(0, 99);
            day = path.OnePrice(ipo, RoundDiv(ipo * 144, 100), random.Uniform(0.02, 0.08), float_shares);
            day.name = "N" + plan.name;
            one_price_days = random.Between(2, 9);
        } else if (suspended[static_cast<std::size_t>(i)]) {
            day.suspended = true;
            day.prev = prev;
        } else if (one_price_days > 0) {
            --one_price_days;
            // Each day of the 2–9 day run closes 10% above the last close, whatever the board's
            // limit: 1440 gives 1584.
            day = path.OnePrice(prev, RoundDiv(prev * 110, 100), random.Uniform(0.02, 0.1), float_shares);
            run_breaks = one_price_days == 0;
        } else if (run_breaks) {
            run_breaks = false;
            path.Enter(Regime::kRange);  // the day the listing run breaks: heavy trading
            day = path.Step(random.Uniform(12.0, 25.0), float_shares);
        } else {
            day = path.Step(base_turnover, float_shares);
        }
        day.date = i < n ? days[static_cast<std::size_t>(i)] : today;
        if (day.name.empty()) day.name = name;
        // Suspended days leave prev alone, so the first day after a suspension refers to the last
        // real close.
        if (!day.suspended) prev = day.close;
        history.push_back(std::move(day));
    }

    std::optional<RealtimeQuote> quote;
    if (!history.empty()) {
        // The last row (today if it trades, else the last history day) becomes the realtime quote.
        // Today's row is then dropped, so bars hold only history days.
        quote = QuoteOf(history.back(), history.back().name, kCloseTime, random);
        if (trades_today) history.pop_back();
    }

    // A few gaps in the data, away from the listing day.
    int missing_close_at = -1;
    std::set<int> missing_turnover;
    const int rows = static_cast<int>(history.size());
    // Gaps are drawn from rows 1..rows-1, so row 0, the listing day of a new listing, keeps its
    // data.
    if (p.missing_close && rows > 2) missing_close_at = random.Between(1, rows - 1);
    if (p.missing_turnover && rows > 2) {
        // One to three draws go into a set, so a repeated draw leaves fewer days without turnover.
        for (int k = random.Between(1, 3); k > 0; --k) missing_turnover.insert(random.Between(1, rows - 1));
    }

    Stock stock;
    stock.code = plan.code;
    stock.name = name;
    stock.bars.reserve(history.size());
    // Bars are stored newest first, while i still indexes history for the gap checks.
    for (int i = rows - 1; i >= 0; --i) {
        stock.bars.push_back(ToBar(history[static_cast<std::size_t>(i)], total_shares, float_shares, i == missing_close_at,
                                   missing_turnover.contains(i)));
    }
    if (quote) {
        stock.record = RecordOf(plan.code, *quote, history, float_shares);
        stock.quote = std::move(quote);
    }
    return stock;
}

// The `count` weekdays before `today`, oldest first.
std::vector<Date> TradingDays(Date today, int count) {
    std::vector<Date> days;
    std::chrono::sys_days day{today};
    while (static_cast<int>(days.size()) < count) {
        day -= std::chrono::days{1};
        if (IsWeekday(Date{day})) days.push_back(Date{day});
    }
    std::reverse(days.begin(), days.end());
    return days;
}

// A code is redrawn until it is unused. A name gets up to 100 tries and otherwise keeps its last
// draw, so names can repeat. The market receives the plans sorted by code, while profiles follow
// draw order.
std::vector<StockPlan> PlanStocks(int count, std::uint64_t seed) {
    Random random(Mix(seed, 0xc0de));
    std::set<std::string> codes, names;
    std::vector<StockPlan> plans;
    int total_weight = 0;
    for (const auto& board : kBoards) total_weight += board.weight;
    for (int i = 0; i < count; ++i) {
        StockPlan plan;
        do {
            int pick = random.Between(0, total_weight - 1);
            const Board* board = kBoards;
            while (pick >= board->weight) pick -= board++->weight;
            const int number = board->prefix * 1000 + random.Between(1, 999);
            plan.code = std::to_string(number);
            // Pads with zeros to six digits: 2001 becomes "002001".
            plan.code.insert(0, 6 - plan.code.size(), '0');
        } while (!codes.insert(plan.code).second);
        for (int attempt = 0; attempt < 100; ++attempt) {
            plan.name = DrawName(random);
            if (names.insert(plan.name).second) break;
        }
        plan.profile = ProfileOf(i);
        plans.push_back(std::move(plan));
    }
    std::sort(plans.begin(), plans.end(), [](const StockPlan& a, const StockPlan& b) { return a.code < b.code; });
    return plans;
}

}  // namespace

Market GenerateSyntheticMarket(int stocks, std::uint64_t seed, int days, Date today) {
    return GenerateSyntheticMarket(stocks, seed, days, today, SyntheticShape{});
}

// Checks the stock count, the day count (1–10000) and the date before drawing. Each planned stock
// is then generated and added to a Market fixed to today.
Market GenerateSyntheticMarket(int stocks, std::uint64_t seed, int days, Date today, const SyntheticShape& shape) {
    if (stocks < 1 || stocks > kMostSyntheticStocks) {
        throw std::invalid_argument("股票数须在 1 到 " + std::to_string(kMostSyntheticStocks) + " 之间");
    }
    if (days < 1 || days > 10000) throw std::invalid_argument("天数须在 1 到 10000 之间");
    if (!today.ok()) throw std::invalid_argument("日期无效");
    const std::vector<Date> trading_days = TradingDays(today, days);
    Market market(today);
    for (const auto& plan : PlanStocks(stocks, seed)) market.AddStock(MakeStock(plan, seed, trading_days, today, shape));
    return market;
}

}  // namespace qelvaro::sim
