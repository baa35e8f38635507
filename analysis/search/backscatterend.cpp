// The last word on the fibre end: where the trace's backscatter really ends, read on the points alone.
#include "analysis/search/pastend.h"
#include "analysis/search/search.h"
#include "analysis/search/search_detail.h"
#include "common/sor/sorgenparams.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

using namespace search_detail;

KeptBuffer<std::unique_ptr<float[]>> search_detail::LevelPowers::keptPowers;
KeptBuffer<std::unique_ptr<double[]>> search_detail::LevelPowers::keptSums;

namespace {

// Blocks past the end a floor is read from, at least; pulse-long blocks a fibre's line must hold clear of
// the floor to count ("more than a few pulses"); blocks after the end's own fall where such a line may
// start (the dead zone of an end reflection).
constexpr int32_t kFloorBlocks = 8;
// Past an end the searches put early, the fibre after it is looked for against a floor of as few blocks as
// the floor past the end is read in stretches (`PastTheEnd`; a trace whose range is little longer than its
// fibre leaves no more past a long pulse's early end); a fall onto the floor is judged on blocks holding
// those stretches' points, eight at most.
constexpr int32_t kFewestFloorBlocks = 4;
constexpr int32_t kFloorStretchPoints = 32;
int32_t FloorBlocks(int32_t B) {
    return std::clamp((kFewestFloorBlocks * kFloorStretchPoints + B - 1) / B, kFewestFloorBlocks, kFloorBlocks);
}
constexpr int32_t kLineBlocks = 4;
constexpr int32_t kStartBlocks = 4;
// A block's mean power stands clear of the floor by this many of the floor's noises, and by a dB at least.
constexpr double kClearNoises = 4.0;
constexpr double kClearLeastDb = 1.0;
// Attempts at an end the lines found before the end rules reach; each lies further along the trace (a
// section at least), and a fibre can hold a splice every few hundred metres.
constexpr int kMaxMoves = 200;
// dB a fibre's line may stray from a fibre's slope over a stretch too short to measure that slope on, and
// the length a line must hold at least: a receiver recovering from a reflection falls ten times faster
// than any fibre, which shows over that length.
constexpr double kStrayDb = 1.0;
constexpr double kLeastLineKm = 0.05;
// dB under the trace's highest level a fibre's line keeps: a receiver held at the top of its scale after a
// strong reflection writes a flat line there that no fibre makes (flat to the count where the top is
// clipped, within a tenth or two where the receiver compresses it).
constexpr double kUnderTheTopDb = 0.3;
// dB the session's noise level may stand over the top of the noise (read on stretches of kFloorStretchPoints)
// before it is taken for one read on something else (within 3.2 dB on every real trace seen, 7 to 9 dB where
// echoes sat in its windows).
constexpr double kLiftedDb = 5.0;
// Stretches a floor's spread is read on, at least.
constexpr int32_t kNoiseStretchesLeast = 4;

double Power(double db) { return std::pow(10.0, db / 5.0); }
double Db(double power) { return power > 0 ? 5.0 * std::log10(power) : -100.0; }

double Median(std::vector<double> v) { return v.empty() ? 0 : OfRank(v.data(), v.size(), v.size() / 2); }

// The highest mean power a stretch of a floor's own reaches, of the mean powers of its stretches.
// Echoes and ghosts in a floor, and the fibre an early end leaves after it, stand over it by tens of times its
// power, however few of a stretch's points they fill, and can fill half of its stretches; the floor's own
// scatter about their median on both sides. First read on the lower quarter and the spread of the lower half
// about it (what stands over the floor moves neither), then on the median of the stretches under that reach
// and the spread under that median, over all the stretches again, until it holds the same ones: four of those
// spreads (and a dB) over the median. Infinite where all are the floor's, or too few to read a spread on.
double HighestOfTheFloor(std::vector<double> means) {
    const double all = std::numeric_limits<double>::infinity();
    if (static_cast<int32_t>(means.size()) < kNoiseStretchesLeast) return all;
    std::sort(means.begin(), means.end());
    auto over = [](double middle, double noise) {
        return middle + std::max(kClearNoises * 1.4826 * noise, middle * (Power(kClearLeastDb) - 1.0));
    };
    const double quarter = means[means.size() / 4];
    std::vector<double> off;
    for (size_t k = 0; k < means.size() / 2 + 1; ++k) off.push_back(std::fabs(means[k] - quarter));
    double highest = over(quarter, Median(std::move(off)));
    for (size_t held = 0, pass = 0; pass < means.size(); ++pass) {
        const size_t n = static_cast<size_t>(std::upper_bound(means.begin(), means.end(), highest) - means.begin());
        if (n == held || n < 2) break;
        held = n;
        const double middle = means[(n - 1) / 2];
        std::vector<double> under;
        for (size_t k = 0; k <= (n - 1) / 2; ++k) under.push_back(middle - means[k]);
        highest = over(middle, Median(std::move(under)));
    }
    return std::upper_bound(means.begin(), means.end(), highest) == means.end() ? all : highest;
}

// The floor past point `from`: read in blocks of B points, its level the median of the lowest quarter of
// their mean powers and its noise their spread about it (echoes and ghosts in the noise lift a few blocks,
// not the lowest quarter).
struct Floor {
    bool judged = false;
    double power = 0, noise = 0, clear = 0;
    double reach = 0; // the highest a block of the floor's own reaches
    double ownReach = 0; // the same, read on the steps between blocks no echo or ghost lifts
};
// (of fewer than eight blocks, the lowest: the upper of two is an echo's where one lies in them). The median of
// the lowest quarter is one order statistic of all the means: selected, not sorted for.
size_t LowestQuarterRank(size_t count) { return std::max<size_t>(1, count / 4) / 2; }
double LowestQuarter(std::vector<double> means) {
    return means.empty() ? 0 : OfRank(means.data(), means.size(), LowestQuarterRank(means.size()));
}
Floor FloorPast(const MeanPowers& w, int32_t from, int32_t B, int32_t fewest = kFloorBlocks) {
    Floor f;
    const int32_t blocks = (w.N() - from) / B;
    if (from < 0 || blocks < fewest) return f;
    std::vector<double> means;
    for (int32_t k = 0; k < blocks; ++k) means.push_back(w.Mean(from + k * B, from + (k + 1) * B));
    // the lower half of the means (in no order), and the lowest quarter's median among them
    std::vector<double> lower = means;
    const size_t half = static_cast<size_t>(blocks / 2);
    OfRank(lower.data(), lower.size(), half);
    f.power = OfRank(lower.data(), half, LowestQuarterRank(lower.size()));
    std::vector<double> spread;
    for (size_t k = 0; k < half; ++k) spread.push_back(std::fabs(lower[k] - f.power));
    f.noise = 1.4826 * Median(std::move(spread));
    f.clear = f.power + std::max(kClearNoises * f.noise, f.power * (Power(kClearLeastDb) - 1.0));
    // A floor is level: read on the last two quarters of the blocks apart, or where the floor after the fibre
    // is shorter than the fibre after the end (an end put kilometres early), on the last two eighths (two
    // blocks at least), it reads the same. A trace still falling to the end of its data holds backscatter
    // sinking into its noise, no floor to judge it against. What a quarter's lowest may stand over the floor
    // is read on the steps from block to block, about their median: a trend moves them all alike and an echo
    // only two, while a floor whose block means scatter widely (a clipped floor, the noise moving
    // neighbouring points together) scatters them as widely, where the lower half of the blocks says far less.
    // The last quarters can hold echoes in all but a block or two, those then anywhere in the floor's reach;
    // an echo a pulse long lifts both blocks it straddles, the two of a short floor's last eighth: the halves
    // of the blocks, whose lowest no single echo lifts, then tell a trend over twice as far.
    std::vector<double> steps;
    for (int32_t k = 1; k < blocks; ++k) steps.push_back(means[static_cast<size_t>(k)] - means[static_cast<size_t>(k) - 1]);
    const double middleStep = Median(steps);
    for (double& d : steps) d = std::fabs(d - middleStep);
    const double stepNoise = 1.4826 * Median(std::move(steps)) / std::sqrt(2.0);
    const double reach = std::max(f.clear, f.power + kClearNoises * stepNoise);
    f.reach = reach;
    // (echoes side by side can lift most of those steps, and the reach with them, over the fibre before the end)
    {
        const double highest = HighestOfTheFloor(means);
        std::vector<double> own;
        for (int32_t k = 1; k < blocks; ++k)
            if (means[static_cast<size_t>(k)] <= highest && means[static_cast<size_t>(k) - 1] <= highest)
                own.push_back(means[static_cast<size_t>(k)] - means[static_cast<size_t>(k) - 1]);
        if (own.size() >= 2) {
            const double middle = Median(own);
            for (double& d : own) d = std::fabs(d - middle);
            f.ownReach = std::max(f.clear, f.power + kClearNoises * 1.4826 * Median(std::move(own)) / std::sqrt(2.0));
        } else {
            f.ownReach = f.clear;
        }
    }
    // the lowest quarters of blocks [a, m) and [m, end) both within the reach
    auto level = [&](std::ptrdiff_t a, std::ptrdiff_t m) {
        const double before = LowestQuarter(std::vector<double>(means.begin() + a, means.begin() + m));
        const double last = LowestQuarter(std::vector<double>(means.begin() + m, means.end()));
        return std::max(before, last) <= reach;
    };
    const std::ptrdiff_t n = blocks, eighth = std::max(blocks / 8, 2);
    f.judged = (blocks >= 8 && level(n - 2 * (n / 4), n - n / 4)) || level(n - 2 * eighth, n - eighth) || level(0, n / 2);
    return f;
}

// The top of the noise past point `from`, as a level: over stretches of F points whose points scatter as
// noise does (their powers' spread a third of their mean and more; backscatter over the noise scatters by a
// tenth of it and less, an echo or a ghost held at one code not at all), the median of their mean power
// and three times that spread, over the first kNoiseStretchesRead stretches. 100 where fewer than four
// stretches scatter so.
constexpr double kNoiseScatter = 0.3;
constexpr int32_t kNoiseStretches = 4;
constexpr int32_t kNoiseStretchesRead = 128;
// The powers of levels the converter's codes give: over a floor a few hundred codes at most, each one's power
// worked out once (kept by a hash of the level; another level on its place works its own out again). The
// table is kept from one reading to the next, and from trace to trace: a trace's codes recur.
class PowerOfLevels {
public:
    PowerOfLevels() : t_(kept.Take().first) {
        if (t_.levels.empty()) {
            t_.levels.assign(size_t{1} << kBits, std::numeric_limits<float>::quiet_NaN());
            t_.powers.assign(size_t{1} << kBits, 0.0);
        }
    }
    ~PowerOfLevels() { kept.Keep(std::move(t_), 1); }
    PowerOfLevels(const PowerOfLevels&) = delete;
    PowerOfLevels& operator=(const PowerOfLevels&) = delete;
    double operator()(float level) {
        const size_t at = (std::bit_cast<uint32_t>(level) * 2654435761u) >> (32 - kBits);
        if (!(t_.levels[at] == level)) { // NaN, where nothing is kept yet, equals nothing
            t_.levels[at] = level;
            t_.powers[at] = Power(level);
        }
        return t_.powers[at];
    }

private:
    static constexpr int kBits = 12;
    struct Table {
        std::vector<float> levels;
        std::vector<double> powers;
    };
    // in a plain static: the module is unloaded and loaded again
    static KeptBuffer<Table> kept;
    Table t_;
};
KeptBuffer<PowerOfLevels::Table> PowerOfLevels::kept;
double NoiseTopPast(const TSorData* t, const MeanPowers& w, int32_t from, int32_t F) {
    const std::vector<float>& v = MeasuredPoints(t)->values;
    PowerOfLevels power;
    std::vector<double> tops;
    const int32_t first = std::max(from, w.first), last = std::min(w.N(), first + kNoiseStretchesRead * F);
    for (int32_t a = first; a + F <= last; a += F) {
        const double m = w.Mean(a, a + F);
        double ss = 0;
        for (int32_t i = a; i < a + F; ++i) {
            const double d = power(v[static_cast<size_t>(i)]) - m;
            ss += d * d;
        }
        const double spread = std::sqrt(ss / F);
        if (spread > kNoiseScatter * m) tops.push_back(m + 3.0 * spread);
    }
    return static_cast<int32_t>(tops.size()) < kNoiseStretches ? 100.0 : Db(Median(tops));
}

// Where the converter clips a floor in runs, its lowest quarter of blocks holds the lowest code and reads no
// noise at all, while the instrument's smoothing between those runs leaves stretches of a few pulses that
// lie flat, dBs over that code. A line after the end also stands over the median of the floor's block means
// by four times their spread about it, read on the last half of the blocks past `from` (a fibre after the
// end lies before them). A fibre after the end can run on over more than half of what follows it: where the
// median of the last half stands clear of what the last quarter (or eighth, kFloorBlocks at least) reads, that
// shorter stretch is the floor's.
double SpreadClear(const MeanPowers& w, int32_t from, int32_t B) {
    std::vector<double> all;
    for (int32_t a = from; a + B <= w.N(); a += B) all.push_back(w.Mean(a, a + B));
    struct Read {
        double middle = 0, clear = 0;
    };
    auto over = [&](size_t last) {
        std::vector<double> means(all.end() - static_cast<std::ptrdiff_t>(last), all.end());
        Read r;
        r.middle = Median(means);
        for (double& m : means) m = std::fabs(m - r.middle);
        r.clear = r.middle + kClearNoises * 1.4826 * Median(std::move(means));
        return r;
    };
    if (all.size() < 2) return 0;
    Read r = over(all.size() - all.size() / 2);
    for (size_t part = 4; part <= 8; part *= 2) {
        const size_t last = all.size() / part;
        if (static_cast<int32_t>(last) < kFloorBlocks) break;
        const Read shorter = over(last);
        if (!(r.middle > shorter.clear)) break;
        r = shorter;
    }
    return r.clear;
}

// A fibre's line clear of the floor from a point within a few blocks of `from`: at least kLineBlocks blocks
// (and kLeastLineKm) in a row clear of it and under the receiver's top, whose power over the floor lies on a
// line within a dB and falls at a fibre's slope over its first blocks (a receiver recovering from a
// reflection falls many times faster, most of all at first; reflections and their tails in a row of long
// blocks lie on no line); with `gaps`, single blocks of the row may dip under the floor's clear level. Where the
// line starts and where the trace last stands clear after it; start -1 where there is none.
struct Line {
    int32_t start = -1, end = -1;
    int32_t fibre = -1; // the end of the blocks the fibre's slope was read on
    int32_t leaves = -1; // where the trace leaves the line, where already read (a line too short to fit: its level)
    bool hidden = false; // what a held plateau left of a fibre under it: as short as a quarter pulse
};
// The fall (dB/km) of the blocks' power over the floor across blocks 0 .. m - 1 from point a, and what their
// scatter leaves it uncertain by.
struct Fall {
    double slope = 0, unsure = 1e9, scatter = 1e9; // dB/km, dB/km, dB about the line
};
Fall FallOfBlocks(const TSorData* t, const MeanPowers& w, const Floor& f, int32_t a, int32_t m, int32_t B) {
    // the scatter of the blocks about their line: a clipped floor's own noise says little of that of
    // backscatter standing over it
    Fall r;
    if (m < kLineBlocks) return r;
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    for (int32_t k = 0; k < m; ++k) {
        const double above = w.Mean(a + k * B, a + (k + 1) * B) - f.power;
        const double x = D(t, a + k * B + B / 2), y = Db(above);
        sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y;
    }
    const double vxx = sxx - sx * sx / m, vxy = sxy - sx * sy / m, vyy = syy - sy * sy / m;
    if (!(vxx > 0)) return r;
    const double slope = vxy / vxx;
    const double scatter = std::sqrt(std::max(vyy - slope * vxy, 0.0) / std::max(m - 2, 1));
    r.slope = -slope;
    r.unsure = 3.0 * scatter / std::sqrt(vxx);
    r.scatter = scatter;
    return r;
}
// A receiver recovering from a reflection that held it at its top sinks onto the floor along one smooth
// fall, many pulses long, steeper than any fibre: the blocks from `a` to `b` lie on one line falling faster
// than the steepest fibre by more than their scatter leaves that fall unsure (a fibre's line with its end's
// fall or a step in the stretch lies on no line: its scatter leaves the fall unsure). No part of such a
// fall is fibre.
bool OnARecoveryTail(const TAnalysisSession& s, const MeanPowers& w, const Floor& f, int32_t a, int32_t b) {
    constexpr int32_t kParts = 8;
    const int32_t B = (b - a) / kParts;
    if (a < w.first || B < 1 || a + kParts * B > w.N()) return false;
    const Fall x = FallOfBlocks(s.Trace, w, f, a, kParts, B);
    return x.scatter <= kStrayDb && x.slope - x.unsure > s.SteepestFibreSlope();
}

Line FibreLineFrom(const TAnalysisSession& s, const MeanPowers& w, const Floor& f, int32_t from, int32_t B,
                   bool gaps = false) {
    const TSorData* t = s.Trace;
    const int32_t N = w.N();
    auto block = [&](int32_t a, int32_t k) { return w.Mean(a + k * B, a + (k + 1) * B); };
    const double under = Power(w.top - kUnderTheTopDb);
    auto clear = [&](double m) { return m > f.clear && m < under; };
    for (int32_t a = from; a <= from + kStartBlocks * B && a + kLineBlocks * B <= N; a += std::max(1, B / 2)) {
        int32_t run = 0;
        for (int32_t k = 0, missed = 0; a + (k + 1) * B <= N; ++k) {
            if (clear(block(a, k))) run = k + 1, missed = 0;
            else if (k == 0 || ++missed > (gaps ? 1 : 0)) break;
        }
        if (run < kLineBlocks) continue;
        // over its first blocks, then twice as many, while the run holds them: a fibre's line followed by its
        // end's fall is fibre over the blocks before that fall
        int32_t fibre = 0, least = kLineBlocks;
        while (least < run && D(t, a + least * B) - D(t, a) < kLeastLineKm) ++least;
        if (D(t, a + least * B) - D(t, a) < kLeastLineKm) continue;
        for (int32_t m = least; m <= run && fibre == 0; m = m < run && 2 * m > run ? run : 2 * m) {
            const Fall x = FallOfBlocks(t, w, f, a, m, B);
            // a stretch too short to read a fibre's slope on still shows whether it falls as fibre does within
            // a dB or falls away towards the floor
            const double km = D(t, a + m * B) - D(t, a);
            if (!(x.scatter <= kStrayDb) || !s.IsFibreSlope(x.slope, std::min(x.unsure, kStrayDb / km))) break;
            fibre = m;
        }
        if (fibre == 0) continue;
        return {a, a + run * B, a + fibre * B};
    }
    return {};
}

// A line near the noise that is a fibre's all the same: its blocks (but for a dip of one) stand over the
// highest the floor after it reaches on its own (but for one block in twenty: an echo), and where it last
// stands clear the trace falls by `fall` dB and more within two pulses (backscatter sinking into the noise
// never falls by the end threshold at once, and a stretch of noise over a floor clipped in runs stands no
// higher than the noise's other stretches). Echoes side by side can fill more than one block in twenty of a
// short floor: blocks over the floor's median by more than kEchoSpreads of its blocks' spread are no part of
// the floor's own reach.
constexpr double kEchoSpreads = 6.0;
bool OverTheFloorToAFall(const MeanPowers& w, const Line& l, double fall, int32_t P, int32_t B) {
    const int32_t a = l.end + 2 * P;
    if (l.end - 2 * B < l.start) return false;
    std::vector<double> floor, line;
    for (int32_t k = a; k + B <= w.N(); k += B) floor.push_back(w.Mean(k, k + B));
    for (int32_t k = l.start; k + B <= l.end; k += B) line.push_back(w.Mean(k, k + B));
    if (static_cast<int32_t>(floor.size()) < FloorBlocks(B) || line.size() < 2) return false;
    const double middle = Median(floor);
    std::vector<double> off;
    for (const double m : floor) off.push_back(std::fabs(m - middle));
    const double spread = 1.4826 * Median(off);
    floor.erase(std::remove_if(floor.begin(), floor.end(), [&](double m) { return m > middle + kEchoSpreads * spread; }),
                floor.end());
    std::sort(floor.begin(), floor.end());
    std::sort(line.begin(), line.end());
    const double highest = floor[(floor.size() - 1) * 19 / 20];
    return line[1] > highest && Db(w.Mean(l.end - 2 * B, l.end)) - Db(w.Mean(a, a + 2 * B)) >= fall;
}

// A line nearer the noise still, over no more than the floor's own reach, is a fibre's where the trace drops
// from it onto that floor at once: past where it leaves the line, the two blocks from two pulses on lie at
// the floor's median, and what the line's last two blocks stood over that median falls by more than four
// times the spread of the floor's blocks (the noise of the difference of two such pairs) over what the
// steepest fibre loses between them. Backscatter sinking into the noise loses what stands over the floor
// at its slope, no faster; an end reflection's tail, or a receiver's, stands over the floor two pulses on.
bool DropsOntoTheFloor(const TAnalysisSession& s, const MeanPowers& w, int32_t start, int32_t end, int32_t P, int32_t B) {
    const TSorData* t = s.Trace;
    const int32_t a = end + 2 * P;
    if (end - 2 * B < start) return false;
    std::vector<double> floor;
    for (int32_t k = a; k + B <= w.N(); k += B) floor.push_back(w.Mean(k, k + B));
    if (static_cast<int32_t>(floor.size()) < FloorBlocks(B)) return false;
    const double middle = Median(floor);
    std::vector<double> off;
    for (const double m : floor) off.push_back(std::fabs(m - middle));
    const double spread = 1.4826 * Median(std::move(off));
    const double last = w.Mean(end - 2 * B, end) - middle, after = w.Mean(a, a + 2 * B) - middle;
    const double kept = last * Power(-s.SteepestFibreSlope() * (D(t, a + B) - D(t, end - B)));
    return after <= 2.0 * spread && kept - after > 4.0 * spread;
}

// A receiver overloaded by a strong reflection can swing under its baseline as it recovers: the trace then
// lies at its floor (the converter's lowest code) for pulses and climbs back as the swing dies away. What it
// comes back to is the fibre going on, or the receiver's own level: the floor of a trace whose fibre ended
// at that reflection, which runs on to the end of the data. It is the fibre where, once the trace has done
// climbing, it holds a fibre's line standing clear of the floor after it by the end threshold over the noise
// level, as the end check reads fibre, whose level lies under the backscatter before the floor by what a
// joint loses, at any depth (a splitter right after the connector takes 9 to 21 dB), never above it by more
// than a gain shows, whose points scatter as backscatter at that level does (the noise before the floor,
// lifted by as much as the level's lower power lifts it), and which ends in a fall into that floor.
constexpr double kBackOverDb = 0.5;    // dB over the backscatter before the floor, at most
constexpr double kScatterTimes = 3.0;  // the scatter backscatter at that level shows, times, at most
constexpr double kEndsOverDb = 3.0;    // dB the line's last blocks stand over the floor after it, at least
int32_t FibreBackFrom(const TAnalysisSession& s, const MeanPowers& w, const TAnalysisLine& before, int32_t back,
                      int32_t climb) {
    const TSorData* t = s.Trace;
    const int32_t P = PulsePoints(t), B = std::max(P, 8), N = w.N();
    const Floor f = FloorPast(w, back, B);
    if (!f.judged) return -1;
    Floor deep = f;
    deep.clear = std::max(f.clear, Power(s.NoiseLevel + s.Thresholds.THEnd));
    // the line starts where the climb out of the floor ends (a swing that dies away takes as long to climb
    // back as it held the floor, a little more where it was shallow), and before the trace falls back to it
    const double floorLevel = Power(s.NoiseLevel);
    int32_t last = back;
    while (last + B <= N && last - back < 2 * climb && w.Mean(last, last + B) >= floorLevel) last += B;
    Line l;
    for (int32_t a = back; a <= last && l.start < 0; a += kStartBlocks * B) l = FibreLineFrom(s, w, deep, a, B);
    if (l.start < 0) return -1;
    // its level against the backscatter's before the floor
    const double level = Db(w.Mean(l.start, l.start + 2 * B));
    if (!(level <= before.P2 + kBackOverDb)) return -1;
    // its points' scatter against the scatter before the floor (where the section before holds enough of it)
    const int32_t b1 = PointOfKm(t, before.L2) - P, b0 = std::max(PointOfKm(t, before.L1) + P, b1 - 16 * P);
    if (b1 - b0 >= 16) {
        const double expected = PointScatter(t, b0, b1 - b0) * std::max(1.0, Power(before.P2 - level));
        if (PointScatter(t, l.start, l.fibre - l.start) > kScatterTimes * expected + 0.01) return -1;
    }
    // its end: a fall within a few pulses (past an end reflection's plateau at the receiver's top, and the
    // receiver's recovery from it down to the line's level, which at a short pulse takes pulses) under its
    // last blocks by kEndsOverDb, where the rest of the trace stays: backscatter sinking slowly into a
    // receiver's level never falls that far at once
    const double lineLevel = w.Mean(l.end - 2 * B, l.end), ends = lineLevel / Power(kEndsOverDb);
    int32_t k = l.end;
    while (k + B <= N && w.Mean(k, k + B) > lineLevel) k += B;
    for (const int32_t to = std::min(N, k + 6 * P + B); k + B <= to; k += std::max(1, B / 2))
        if (w.Mean(k, k + B) < ends && w.Mean(k, N) < ends) return l.start;
    return -1;
}

// Blocks a line too short for kLineBlocks holds at least.
constexpr int32_t kShortLineBlocks = 2;

// Where the trace leaves a short line's level for good, from its start up to `to`: the first quarter-pulse
// mean off that level by more than three times the spread such means show over the line's two blocks,
// where the next quarter pulse stays off too (a fall into the floor, or an end reflection rising). The
// level is the median of those means over its first block, carried on at the fibre's slope; medians, so
// that the foot of the fall before it or the top of the fall after it moves neither much. A line shorter
// than two blocks has its spread read on its first block (`blocks` 1): a reflection fills the second.
int32_t WhereTheLevelEnds(const TAnalysisSession& s, int32_t a, int32_t B, int32_t to, int32_t blocks = kShortLineBlocks) {
    const TSorData* t = s.Trace;
    const int32_t m = std::max(1, PulsePoints(t) / 4);
    auto mean = [&](int32_t k) {
        return MeanLevel(t, k, m, 0) + s.ExpectedSlope * (D(t, k + m / 2) - D(t, a));
    };
    std::vector<double> first, off;
    for (int32_t k = a; k + m <= a + blocks * B; k += m) {
        off.push_back(mean(k));
        if (k + m <= a + B) first.push_back(off.back());
    }
    const double level = Median(first);
    for (double& x : off) x = std::fabs(x - level);
    const double limit = 3.0 * 1.4826 * Median(off) + 0.1;
    auto away = [&](int32_t k) { return std::fabs(mean(k) - level) > limit; };
    for (int32_t k = a; k + 2 * m <= to; ++k)
        if (away(k) && away(k + m)) return k + m / 2;
    return to;
}

// Whether the trace from `e` to `to` reaches the receiver's top (within kUnderTheTopDb), on the points as
// measured.
bool ReachesTheTop(const TSorData* t, const MeanPowers& w, int32_t e, int32_t to) {
    const std::vector<float>& v = MeasuredPoints(t)->values;
    const int32_t a = std::max(e, 0), b = std::min(to, static_cast<int32_t>(v.size()));
    return a < b && *std::max_element(v.begin() + a, v.begin() + b) >= w.top - kUnderTheTopDb;
}
// A receiver recovering from a reflection that held it at its top (the trace from the end `e` to `from`, past
// the end's own fall, reaching it) can stand over the backscatter before the reflection for pulses on end,
// where no fibre after it stands (a joint shows a gain of kBackOverDb at most), and sink on under that
// backscatter along the same fall onto the floor; at long pulses it falls no faster than fibre does. Read as
// power over the floor past `from`: the blocks standing over `level` (a power) by that gain and four of the
// floor's noises, kLineBlocks of them and more (a reflection's own fall lasts a pulse), set the fall's line,
// fitted anew on every block it takes; the fall goes on while the next block lies on that line, within four
// of the floor's noises or three times the blocks' scatter about it (kOnTheFallDb at least). Where it runs on
// so into the floor (or to the data's end), the first point there: no fibre after the end starts before it.
// `from` where the trace does not stand so over that backscatter, or leaves the fall and stays clear of the
// floor for a line's blocks: a fibre the recovery sinks onto holds the trace over its line, a fibre's end
// under the recovery bends it, and what follows the end is read as it would be without the recovery. (Near
// the floor, a floor clipped at the converter's lowest code adds less under the recovery than its own level
// says, and the recovery's foot leaves its line by tenths of a dB.)
constexpr double kOnTheFallDb = 0.2;
int32_t PastARecoveryTail(const TSorData* t, const MeanPowers& w, int32_t e, int32_t from, int32_t B,
                          double level) {
    if (!(level > 0) || from < w.first) return from;
    // (the blocks over that backscatter by the gain alone, and the top, read first: the floor costs more)
    for (int32_t k = from; k < from + kLineBlocks * B; k += B)
        if (k + B > w.N() || !(w.Mean(k, k + B) > level * Power(kBackOverDb))) return from;
    if (!ReachesTheTop(t, w, e, from)) return from;
    const Floor f = FloorPast(w, from, B, kFewestFloorBlocks);
    if (!f.judged) return from;
    const double over = level * Power(kBackOverDb) + kClearNoises * f.noise;
    double sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
    int32_t m = 0, k = from;
    auto take = [&](double x, double above) {
        const double y = Db(above);
        sx += x, sy += y, sxx += x * x, sxy += x * y, syy += y * y, ++m;
    };
    for (; k + B <= w.N() && w.Mean(k, k + B) > over; k += B)
        take(D(t, k + B / 2), w.Mean(k, k + B) - f.power);
    if (m < kLineBlocks) return from;
    for (; k + B <= w.N(); k += B) {
        const double vxx = sxx - sx * sx / m, vxy = sxy - sx * sy / m, vyy = syy - sy * sy / m;
        if (!(vxx > 0)) return from;
        const double slope = vxy / vxx,
                     scatter = std::sqrt(std::max(vyy - slope * vxy, 0.0) / std::max(m - 2, 1));
        const double x = D(t, k + B / 2), above = w.Mean(k, k + B) - f.power;
        const double line = Power(sy / m + slope * (x - sx / m));
        const double off =
            std::max(kClearNoises * f.noise, line * (Power(std::max(3.0 * scatter, kOnTheFallDb)) - 1.0));
        if (!(above + f.power > f.clear)) return k;
        if (std::fabs(above - line) > off) {
            // off its line: onto a fibre, which holds the trace clear of the floor for a line's blocks, or
            // near the floor, which the recovery's foot reaches within them
            bool holds = true;
            for (int32_t j = k; j < k + kLineBlocks * B && holds; j += B)
                holds = j + B <= w.N() && w.Mean(j, j + B) > f.clear;
            if (holds) return from;
            while (k + B <= w.N() && w.Mean(k, k + B) > f.clear) k += B;
            return k;
        }
        take(x, above);
    }
    return k;
}

// A fibre too short for such a line: the last step's dead zone can leave only a pulse or two of it before
// its end. It is a fibre's where two blocks in a row clear of the floor (`f`: over the noise level) fall as
// a fibre's do, read on half-blocks and measured well enough to tell that fall from a receiver's tail;
// where they stand under the backscatter before the end (`before`, a power: a reflection's plateau stands
// over it); and where the trace leaves their level within a line's length and is then at the floor (two
// blocks in a row under the floor's own clear level, `floorClear`) within a few pulses, or a step of the
// end threshold under their level on such blocks again (more fibre after another step, which the next
// move reads): a fibre's end falls to the floor within a pulse (past an end reflection, a little more),
// while backscatter sinking into the noise, or a receiver's tail, sinks slowly.
constexpr double kUnsureSlopes = 5.0; // how unsure its fall may be read, in the steepest fibre's
constexpr int32_t kFloorWithinPulses = 3;
Line ShortFibreLineFrom(const TAnalysisSession& s, const MeanPowers& w, const Floor& f, double floorClear,
                        int32_t earliest, int32_t from, int32_t B, double before) {
    const TSorData* t = s.Trace;
    const int32_t N = w.N(), P = PulsePoints(t), step = std::max(1, B / 4);
    const double under = Power(w.top - kUnderTheTopDb);
    auto atTheFloor = [&](int32_t k) {
        return w.Mean(k, k + B) < floorClear && w.Mean(k + B, k + 2 * B) < floorClear;
    };
    // the points from `a` to `b` clear of the floor in two halves, falling as a fibre's do on four parts,
    // measured well enough to tell, and under the backscatter before the end
    auto fibre = [&](int32_t a, int32_t b) {
        const int32_t h = (b - a) / 2;
        const double m0 = w.Mean(a, a + h), m1 = w.Mean(a + h, b);
        if (!(m0 > f.clear && m0 < under && m1 > f.clear && m1 < under) || !(w.Mean(a, b) <= before * Power(kBackOverDb)))
            return false;
        const Fall x = FallOfBlocks(t, w, f, a, 2 * kShortLineBlocks, (b - a) / (2 * kShortLineBlocks));
        // nor the lower part of a receiver's recovery that leads into it from past the end's own fall
        return x.scatter <= kStrayDb && x.unsure <= kUnsureSlopes * s.SteepestFibreSlope() && s.IsFibreSlope(x.slope, x.unsure) &&
               !(a - (b - a) >= earliest && OnARecoveryTail(s, w, f, a - (b - a), b));
    };
    for (int32_t a = earliest; a <= from + kStartBlocks * B && a + kShortLineBlocks * B <= N;
         a += std::max(1, B / 2)) {
        const int32_t longest = std::min(N, a + kLineBlocks * B);
        int32_t held = a + kShortLineBlocks * B, leaves = -1;
        if (fibre(a, held)) {
            leaves = WhereTheLevelEnds(s, a, B, longest);
        } else {
            // Shorter than two blocks, between the end's fall and an end reflection's rise: its level read on
            // its own points, a pulse of them at least, reached from the end's fall with nothing at the floor
            // between (an echo past an end rises out of the floor), and ended by a rise of a dB within a pulse
            // (a receiver's tail past a reflection, which a pulse of points cannot tell from fibre by its
            // fall, sinks on).
            // (its first pulse clear and nothing at the floor before it, read first: the walk along the level
            // costs more)
            const double pulse = w.Mean(a, a + B);
            if (!(pulse > f.clear && pulse < under && pulse <= before * Power(kBackOverDb))) continue;
            bool down = true, rises = false;
            for (int32_t k = earliest; k + B / 2 <= a && down; k += std::max(1, B / 2)) down = w.Mean(k, k + B / 2) > f.clear;
            if (!down) continue;
            leaves = held = WhereTheLevelEnds(s, a, B, longest, 1);
            if (held - a < B || held >= a + kShortLineBlocks * B) continue;
            for (int32_t q = held; q <= held + P && q + B / 2 <= N && !rises; q += step)
                rises = w.Mean(q, q + B / 2) > w.Mean(a, held) * Power(kClearLeastDb);
            if (!rises || !fibre(a, held)) continue;
        }
        const double stepped = w.Mean(a, held) / Power(s.Thresholds.THEnd);
        auto onALowerLine = [&](int32_t k) { return w.Mean(k, k + 2 * B) < stepped && fibre(k, k + kShortLineBlocks * B); };
        int32_t k = leaves;
        while (k + 2 * B <= N && k <= leaves + kFloorWithinPulses * P && !atTheFloor(k) && !onALowerLine(k)) k += step;
        if (leaves >= longest || k + 2 * B > N || k > leaves + kFloorWithinPulses * P) continue;
        return {a, k, held, leaves};
    }
    return {};
}

// A reflection that holds the receiver writes one value, to the count, for as long as it holds: at the top of
// its scale or a few dB under it, over the backscatter before it (clean backscatter can hold a count over a
// block, but never stands over the backscatter before it). Where the trace leaves that plateau, what the
// plateau hid shows: a receiver's recovery or the floor where the reflection was the fibre's end, the
// fibre's own backscatter where the fibre ran on under it (a long pulse's plateau, one to three pulses long,
// can leave as little as a part of a pulse of it before its end).
constexpr double kHeldSpreadDb = 0.0015; // a count (0.001 dB) and rounding
// The first point past a plateau held from within a pulse of `e` on (blocks of B points flat to the count,
// over `level`, a power, by a dB); -1 where the trace holds none there. Read on the points as measured: the
// first pass's smoothing spreads a plateau's edge over its windows.
int32_t PastAHeldPlateau(const TAnalysisSession& s, const MeanPowers& w, int32_t e, int32_t B, double level) {
    const TSorData* t = s.Trace;
    const std::vector<float>& v = MeasuredPoints(t)->values;
    const int32_t P = PulsePoints(t), N = std::min(w.N(), static_cast<int32_t>(v.size()));
    if (!(level > 0)) return -1; // no backscatter before the end to stand over
    auto held = [&](int32_t a) {
        if (a + B > N || !(w.Mean(a, a + B) > level * Power(kClearLeastDb))) return false;
        const auto [lo, hi] = std::minmax_element(v.begin() + a, v.begin() + a + B);
        return *hi - *lo <= kHeldSpreadDb;
    };
    int32_t a = std::max(e, w.first);
    while (a <= e + P && !held(a)) a += std::max(1, B / 4);
    if (a > e + P) return -1;
    const float top = v[static_cast<size_t>(a)];
    while (a < N && std::fabs(v[static_cast<size_t>(a)] - top) <= kHeldSpreadDb) ++a;
    return a;
}
// The fibre a plateau hid, from `a`, the first point past it: the points there over a quarter pulse at the
// backscatter's level before the plateau (`level`, a power, read a pulse before the end `e`), carried on at
// the fibre's expected slope: their median no higher than a gain shows, their lowest quarter short of the
// end threshold under it (a joint under the plateau loses less, or the fibre ended there), and clear of the
// floor by `f`. A receiver recovering from its top ramps down through that level within the quarter pulse,
// its lowest quarter far under it, or comes down onto it falling tens of dB/km. The fibre runs on while quarter pulses hold that level within three times
// the noise of a mean of their points: a reflection's rise or the end's fall ends it, however short.
Line FibreUnderAPlateau(const TAnalysisSession& s, const MeanPowers& w, const Floor& f, int32_t e, int32_t a,
                        double level) {
    const TSorData* t = s.Trace;
    const std::vector<float>& v = MeasuredPoints(t)->values;
    const int32_t P = PulsePoints(t), N = std::min(w.N(), static_cast<int32_t>(v.size())), m = std::max(3, P / 4);
    if (a < 0 || a + 2 * m > N) return {};
    // ranks of the points as measured: the receiver's last points on its way down from the plateau move a
    // median little
    std::vector<double> part(static_cast<size_t>(m));
    auto rank = [&](int32_t k, size_t r) {
        for (int32_t i = 0; i < m; ++i) part[static_cast<size_t>(i)] = v[static_cast<size_t>(k + i)];
        return OfRank(part.data(), part.size(), r);
    };
    auto median = [&](int32_t k) { return rank(k, part.size() / 2); };
    const double shown = median(a), lower = rank(a, part.size() / 4), was = Db(level);
    const double lowest = was - std::max(s.ExpectedSlope, 0.0) * (D(t, a) - D(t, e - P)) - s.Thresholds.THEnd;
    if (!(shown <= was + kBackOverDb) || !(lower >= lowest) || !(Power(shown) > f.clear)) return {};
    // nor does it fall across the quarter pulse faster than the steepest fibre, within the noise of its
    // halves' medians: a receiver's recovery falls tens of dB/km as it comes down
    const int32_t h = m / 2;
    auto halfMedian = [&](int32_t k) {
        std::vector<double> half(v.begin() + k, v.begin() + k + h);
        return OfRank(half.data(), half.size(), half.size() / 2);
    };
    const double halvesOff = 3.0 * std::sqrt(2.0) * MeanNoise(shown - s.NoiseLevel, h) + 0.1;
    if (!(halfMedian(a) - halfMedian(a + m - h) <= s.SteepestFibreSlope() * (D(t, a + m - h) - D(t, a)) + halvesOff))
        return {};
    // nor does the trace sink on from there along a receiver's smooth recovery, over two pulses
    if (OnARecoveryTail(s, w, f, a, a + 2 * std::max(P, 8))) return {};
    const double off = 3.0 * MeanNoise(shown - s.NoiseLevel, m) + 0.1;
    auto on = [&](int32_t k) { return std::fabs(median(k) - shown + s.ExpectedSlope * (D(t, k) - D(t, a))) <= off; };
    int32_t k = a + m;
    while (k + m <= N && on(k)) ++k;
    if (k + m > N) return {};
    return {a, k, k, k, true};
}

// Where the backscatter of a fibre's line leaves it: from the end of the stretch `start` .. `fibre` its
// slope was read on, walking on while the pulse-long means stay on the line fitted over that stretch (a
// step, a fall or the rise of a reflection ends it), no further than `to` (a pulse on where the trace there
// stands over the line: the rise of a reflection in the block after the line's). A line read on a short stretch
// is unsure of its slope: where the trace leaves it two pulses and more past the stretch it was read on, the
// line is read again over all the trace walked, and the walk goes on where the trace is back on it.
int32_t WhereTheLineEnds(const TAnalysisSession& s, int32_t start, int32_t fibre, int32_t to, double top) {
    const TSorData* t = s.Trace;
    const int32_t P = PulsePoints(t);
    int32_t last = std::min(to, Points(t));
    double slope = 0, q = 0, off = 0;
    int32_t fitted = fibre;
    auto fit = [&](int32_t b) {
        fitted = b;
        FitLine(t, T(t, start), T(t, b), slope, q);
        const double perPulse = NoiseOfWindowMeanOfPoints(t, start, b - start) * std::sqrt((b - start) / static_cast<double>(P));
        off = 3.0 * perPulse + 0.1;
    };
    fit(fibre);
    auto offLine = [&](int32_t k, int32_t n) { return MeanLevel(t, k, n, 0) - (slope * T(t, k + n / 2) + q); };
    auto away = [&](int32_t k) { return std::fabs(offLine(k, P)) > off; };
    // a line whose blocks end at the block a reflection rises in runs on within that block up to the rise
    if (to + P <= Points(t) && offLine(to, P) > off) last = to + P;
    // back within the stretch while it strays (its last blocks can hold the start of the fall), then on
    int32_t k = fibre - P;
    while (k > start + P && away(k)) --k;
    bool left = false;
    while (k + P < last) {
        if (!away(k + 1)) {
            ++k;
            continue;
        }
        if (k - fitted < 2 * P) {
            left = true;
            break;
        }
        fit(k);
        if (away(k + 1)) {
            left = true;
            break;
        }
    }
    // The pulse-long mean leaves the line about half-way into a fall, which spreads over the pulse, but as
    // soon as the rise of a strong reflection, which takes a receiver's time constant, enters it: there the
    // foot of the rise is read within that mean, on quarter-pulse means (their noise the line's, for fewer
    // points): the first of two in a row over the line by three of their noises, walked back while it stays
    // over by one, its last point the rise's first, where the quarter pulse from there stands over the line by
    // as much as lifts the pulse-long mean past its margin alone, and two dB, and the reflection drives the
    // receiver to its top (`top`, dB) within the pulse (a weaker one, or one on a step, leaves the mean about
    // its middle, as a fall does).
    if (!left || !(offLine(k + 1, P) > 0)) return k + P / 2;
    const int32_t m = std::max(1, P / 4), lowest = std::max(k + 1 - P / 2, start);
    const double noise = (off - 0.1) / 3.0 * std::sqrt(P / static_cast<double>(m));
    auto over = [&](int32_t j, double by) { return offLine(j, m) > by; };
    for (int32_t j = lowest; j + m - 1 <= k + P && j + 2 * m <= Points(t); ++j) {
        if (!over(j, 3.0 * noise + 0.1) || !over(j + m, 3.0 * noise + 0.1)) continue;
        while (j > lowest && over(j - 1, noise)) --j;
        const int32_t foot = j + m - 1;
        const std::vector<float>& v = MeasuredPoints(t)->values;
        const auto held = std::find_if(v.begin() + std::min<size_t>(foot, v.size()), v.begin() + std::min<size_t>(foot + P, v.size()),
                                       [&](float x) { return x >= top - kUnderTheTopDb; });
        if (over(foot, std::max(P / static_cast<double>(m) * off, 2.0)) && held != v.begin() + std::min<size_t>(foot + P, v.size()))
            return foot;
        break;
    }
    return k + P / 2;
}

// Blocks in a row under the noise level from within a few blocks of the end: a floor the end's reflection
// may have swung the receiver under.
constexpr int32_t kHeldBlocks = 2;

// Before the end the level must stand clear of the floor after it, and the backscatter run on up to it:
// read over two blocks (and kBeforePoints) that end a pulse before it, against the floor's clear level, a dB
// over its stretches' median power and the top of its band (the level nine in ten of its points stay under),
// each the median over the floor's first kFloorBlocksRead stretches of kBeforePoints points and more (echoes
// and ghosts in the floor lift a few), and four times the spread of the blocks of its stretches whose points
// scatter as noise does over their median (where the receiver moves neighbouring points together, those
// blocks scatter further than the lowest quarter's spread says; an echo or a ghost held smooth is no part of
// them, nor is backscatter still sinking into the noise a trend across them more than it is across all). Backscatter is held where three of the four blocks before stand clear
// as well; an echo, a ghost, or two or three of them side by side, stand clear with the floor's own level
// before them. An end the rules left in the noise, past where the backscatter sinks into it, or on echoes
// past a gap of the floor's own level (two blocks) with no fibre's line after it that goes on from the
// backscatter before, goes back to the end of the last block of held backscatter: the sections that start past
// it go. Further back than kBackBlocks blocks only where all the stretch it goes back over lies at the floor's
// level (backscatter sinking slowly into the noise lies over it, and so does a fibre that runs on past the
// data's end, whose floor is read on its own last points).
// Whether it moved the end.
constexpr int32_t kBackBlocks = 64;
constexpr double kSectionInTheNoiseDb = 1.5; // a section's line within this over the noise level lies in it
constexpr int32_t kBeforePoints = 32;
constexpr int32_t kFloorBlocksRead = 128;
constexpr double kMedianError = 1.2533; // a median's error over a mean's, for normal scatter
// Whether the trace past an end, its floor read on all the trace after it (`PastTheEnd`), holds a fibre's
// line there: one that starts as soon as it is looked for (within a block), falls at the fibre's expected
// attenuation within what its blocks' scatter leaves that fall unsure by, and is measured well enough to be
// told from a level floor.
bool AFibreLineBeyond(const TAnalysisSession& s, const Beyond& v) {
    return v.read && v.line && v.lineFromKm <= v.lookFromKm + v.blockKm && v.lineFall > v.lineUnsure &&
           std::fabs(v.lineFall - s.ExpectedSlope) <= v.lineUnsure;
}

// Whether the end moved, or why it could not be judged.
enum class OutOfTheFloor { Held, Moved, NoFloor };
OutOfTheFloor EndOutOfTheFloor(TAnalysisSession& s, LevelPowers& powers, PastTheEnd& beyond) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    const int32_t P = PulsePoints(t), B = std::max(P, 8), W = std::max(2 * B, kBeforePoints), step = std::max(1, B / 4);
    // the end the table is built with: the last section's event
    const TAnalysisLine& last = *lines.items[lines.count - 1];
    const int32_t e = PointOfKm(t, last.EventKm);
    const int32_t F = std::max(B, kBeforePoints);
    const MeanPowers w(powers, std::max(e - kBackBlocks * B - 2 * W - P, 0),
                       e + 2 * P + 2 + kBackBlocks * B + kFloorBlocksRead * F);
    int32_t from = e + 2 * P + 2;
    const double top = Power(w.top - kUnderTheTopDb);
    while (from + B <= w.N() && w.Mean(from, from + B) > top) from += B;
    // A pulse within a raster step: the end's reflection holds the receiver at its top for points after it and
    // the receiver's recovery from there runs on for several more, all within what a pulse-long reach counts
    // as floor. The floor starts where a block's mean no longer stands over the next one's by three times
    // their noise.
    if (PulseSpan(t) <= 1)
        for (int guard = 0; guard < 64 && from + 2 * B <= w.N(); ++guard, from += B) {
            const double fall = MeanLevel(t, from, B, 0) - MeanLevel(t, from + B, B, 0);
            const double noise = std::hypot(NoiseOfWindowMeanOfPoints(t, from, B), NoiseOfWindowMeanOfPoints(t, from + B, B));
            if (!(fall > 3.0 * noise)) break;
        }
    Floor f = FloorPast(w, from, B);
    // too little floor past the end to judge it where the end's section's line ends pulses before its event (an
    // end's own reflection follows its line within a pulse or two): the floor past that line's end
    if (const int32_t lineEnd = PointOfKm(t, last.L2) + 2 * P + 2; !f.judged && lineEnd >= w.first && lineEnd + 2 * B < from) {
        from = lineEnd;
        f = FloorPast(w, from, B);
    }
    // still too little, or not level: the floor past an earlier section's line, where the trace from there to
    // the data's end reads level and lies under the noise level (the top of the noise's band): the sections
    // after that line lie on the floor, however the searches cut it at its echoes
    for (int32_t i = lines.count - 2; !f.judged && i >= 0; --i) {
        const TAnalysisLine& after = *lines.items[i + 1];
        if (after.P1 > s.NoiseLevel + kSectionInTheNoiseDb || after.P2 > s.NoiseLevel + kSectionInTheNoiseDb) break;
        const int32_t lineEnd = PointOfKm(t, lines.items[i]->L2) + 2 * P + 2;
        if (lineEnd < w.first || lineEnd + 2 * B >= from) continue;
        const Floor earlier = FloorPast(w, lineEnd, B);
        if (!earlier.judged || !(Db(earlier.power) < s.NoiseLevel)) continue;
        // level from its start: each quarter of its blocks reads the same
        const int32_t blocks = (w.N() - lineEnd) / B, q = blocks / 4;
        bool level = true;
        for (int32_t k = 0; k < 4 && level; ++k) {
            std::vector<double> means;
            for (int32_t b = k * q; b < (k + 1) * q; ++b) means.push_back(w.Mean(lineEnd + b * B, lineEnd + (b + 1) * B));
            level = LowestQuarter(std::move(means)) <= earlier.clear;
        }
        if (!level) continue;
        from = lineEnd;
        f = earlier;
    }
    // still too little past an end the searches carried onto an echo near the data's end, or one that lies
    // within as many blocks of it as a floor is read on: the floor the data's last blocks read (half as many
    // again, then twice as many, where echoes side by side leave the first too few level), where its clear
    // level lies under the noise level, the top of the noise's band (a fibre past the range stands over it,
    // and one among those blocks spreads them over it), and where the end stands in that floor (no three of
    // the four blocks a pulse before it clear of it: an end whose backscatter stands clear just before it is
    // no end carried on into the floor, while one block an echo lifts over a floor read on few blocks is no
    // backscatter)
    for (int32_t blocks = kFloorBlocks; !f.judged && blocks <= 2 * kFloorBlocks; blocks += kFloorBlocks / 2) {
        const int32_t tail = w.N() - blocks * B;
        if (tail < w.first || e - P - W < w.first) break;
        const Floor read = FloorPast(w, tail, B);
        int clearBlocks = 0;
        for (int32_t q = 1; q <= 4; ++q)
            if (const int32_t a = e - P - q * B; a >= w.first) clearBlocks += w.Mean(a, a + B) > read.clear;
        if (clearBlocks >= 3) continue;
        if (read.judged && Db(read.clear) < s.NoiseLevel) {
            from = tail;
            f = read;
        }
    }
    if (!f.judged) return OutOfTheFloor::NoFloor;
    const std::vector<float>& v = MeasuredPoints(t)->values;
    std::vector<double> tops, means, own;
    std::vector<float> band(static_cast<size_t>(F));
    PowerOfLevels power;
    // (read from before the end, on the data's last blocks: the stretches there standing over the floor's
    // reach are the fibre's before it sinks into the floor, or echoes, and lift no band of the floor's)
    for (int32_t a = from; a + F <= w.N(); a += F) {
        if (a < e && w.Mean(a, a + F) > f.reach) continue;
        std::copy(v.begin() + a, v.begin() + a + F, band.begin());
        tops.push_back(OfRank(band.data(), band.size(), static_cast<size_t>(0.9 * static_cast<double>(F - 1))));
        const double mean = w.Mean(a, a + F);
        means.push_back(mean);
        double ss = 0;
        for (int32_t i = a; i < a + F; ++i) {
            const double d = power(v[static_cast<size_t>(i)]) - mean;
            ss += d * d;
        }
        if (std::sqrt(ss / F) > kNoiseScatter * mean)
            for (int32_t b = a; b + B <= a + F; b += B) own.push_back(w.Mean(b, b + B));
    }
    if (tops.empty()) return OutOfTheFloor::NoFloor;
    double spread = 0;
    if (static_cast<int32_t>(own.size()) >= kNoiseStretches) {
        const double middle = Median(own);
        for (double& m : own) m = std::fabs(m - middle);
        spread = middle + kClearNoises * 1.4826 * Median(own);
    }
    // and the floor's clear level as read on all the trace past this end, in stretches. Where that floor
    // stands clear of this one (an end carried onto echoes, the stretches read on them) it is not the floor
    // read here, and the walk back from that end must not look for backscatter over the echoes.
    const FloorBeyond past = beyond.FloorAt(last.EventKm);
    const bool sameFloor = past.read && past.power <= f.clear;
    // And what the floor's own blocks reach from one to the next, which no echo lifts: where the receiver moves
    // neighbouring points together, a clipped floor's blocks stand dBs over its median for a block or two.
    const double clear = std::max({f.clear, Power(Median(tops)), Median(means) * Power(kClearLeastDb), spread,
                                   sameFloor ? past.clear : 0.0, f.ownReach});
    // the means the walk back reads: those of the window, or of all the trace before it where the held
    // backscatter lies further back
    const MeanPowers* walk = &w;
    std::optional<MeanPowers> wide;
    auto before = [&](int32_t j) { return walk->Mean(j - P - W, j - P); };
    auto block = [&](int32_t j, int32_t q) { return walk->Mean(j - P - q * B, j - P - (q - 1) * B); };
    // a block standing over the four before those by a dB and four of the floor's noises rises as a reflection,
    // an echo or a ghost does, and holds no backscatter: that falls along the fibre
    auto rises = [&](int32_t j, int32_t q) {
        const int32_t a = std::max(j - P - 8 * B, walk->first), b = j - P - 4 * B;
        return b - a >= B && block(j, q) > walk->Mean(a, b) * Power(kClearLeastDb) + kClearNoises * f.noise;
    };
    auto held = [&](int32_t j) {
        int c = 0;
        for (int32_t q = 1; q <= 4; ++q) c += block(j, q) > clear && !rises(j, q);
        return c >= 3 && before(j) > clear;
    };
    // two of the four blocks before at the floor's own level: no backscatter runs on up to the end
    auto broken = [&](int32_t j) {
        int c = 0;
        for (int32_t q = 1; q <= 4; ++q) c += !(block(j, q) > f.clear);
        return c >= 2;
    };
    const int32_t least = std::max(w.first + std::max(W, 4 * B) + P, e - kBackBlocks * B);
    // the last gap at the floor's level within the end's section, and the held backscatter before it
    int32_t gap = -1;
    for (int32_t g = e - P, first = std::max(least, PointOfKm(t, last.L1)); g - 2 * B >= first && gap < 0; g -= step)
        if (!(w.Mean(g - 2 * B, g - B) > f.clear) && !(w.Mean(g - B, g) > f.clear)) gap = g;
    if (gap >= 0) {
        int32_t h = gap - 2 * B;
        while (h > least && !held(h)) h -= step;
        int32_t back = gap;
        while (back + B <= e && !(w.Mean(back, back + B) > f.clear)) back += step;
        Floor over = f;
        over.clear = clear;
        const Line l = h > least ? FibreLineFrom(s, w, over, back, B) : Line{};
        // the fibre goes on past that gap (a receiver swung under its floor by a reflection)
        if (h <= least || (l.start >= 0 && w.Mean(l.start, l.start + 2 * B) <= before(h) * Power(kBackOverDb))) gap = -1;
    }
    // Backscatter held up to the end can still have ended pulses before it: the stretch read before the end
    // reaches the foot of the fibre's fall. The end then goes back to the end of the last clear block where
    // the floor lies between (below).
    const bool heldToTheEnd = gap < 0 && before(e) > clear && !broken(e);
    int32_t j = gap >= 0 ? gap - 2 * B : e;
    while (j > least && !held(j)) j -= step;
    // none within the window: the end lies deep in the floor, and the backscatter ends before it, however far
    if (j <= least && w.first > 0) {
        walk = &wide.emplace(powers, 0, w.N());
        const int32_t earliest = std::max(W, 4 * B) + P;
        while (j > earliest && !held(j)) j -= step;
        if (j <= earliest) return OutOfTheFloor::Held;
    } else if (j <= least) {
        return OutOfTheFloor::Held;
    }
    // the end of the last block that stands clear (three of the four before j - P do: where the last of them
    // does not, the end of the one before that does)
    int32_t k = j - P;
    while (k - B > j - P - 4 * B && !(walk->Mean(k - B, k) > clear)) k -= step;
    while (k + B <= e && walk->Mean(k, k + B) > clear) k += step;
    // A reflection at the end (a pulse-long mean within a pulse of it a dB over the level before it, and clear
    // of the floor: where that level is the floor's own, a pulse of noise stands a dB over it as often as not)
    // ends the fibre where backscatter too weak for a block to stand clear still lifts the stretch from there
    // to it over the floor, or where that stretch is too short to tell: four stretches at least, their median
    // at the floor's within three times what their spread leaves it unsure by, make it an echo's or a ghost's.
    // So does a fall of the end threshold from the held backscatter (read a pulse before the end: the last
    // clear block can reach a pulse down the fall) to the stretch's median: backscatter too weak to stand
    // clear lies within that threshold of what stood clear just before it.
    const double reflection = std::max(before(e) * Power(kClearLeastDb), clear);
    bool reflects = false;
    for (int32_t q = e; q <= e + P && !reflects; q += step) reflects = w.Mean(q, q + P) > reflection;
    // (a stretch standing clear is none of that backscatter, too weak to: an echo or a ghost lies in it)
    std::vector<double> between;
    for (int32_t a = k + P; a + F <= e - P; a += F)
        if (const double m = walk->Mean(a, a + F); !(m > clear)) between.push_back(m);
    // (no stretch between: the mean of the block before the end's pulse, from a pulse past the last clear
    // block at most, for the fall from the held backscatter; where that block ends within a block of the
    // end's pulse, from its end on, a quarter block at least: an end carried a few pulses into the floor
    // leaves no more)
    if (const int32_t a = std::clamp(e - P - B, k, k + P); between.empty() && e - P - a >= step && e - P - a <= F)
        if (const double m = walk->Mean(a, e - P); !(m > clear)) between.push_back(m);
    bool atTheFloor = false;
    if (between.size() >= 4) {
        const double floorMedian = Median(means);
        std::vector<double> off;
        for (const double m : means) off.push_back(std::fabs(m - floorMedian));
        // both medians are read on few stretches: each is unsure by its own error (a median's is 1.25 times
        // a mean's), the floor's too where only a short stretch of it lies past the end
        const double unsure = kMedianError * 1.4826 * Median(off) *
                              std::sqrt(1.0 / static_cast<double>(between.size()) + 1.0 / static_cast<double>(means.size()));
        atTheFloor = !(Median(between) > floorMedian + 3.0 * unsure);
    }
    bool floorBetween = atTheFloor;
    if (!between.empty() && Db(walk->Mean(std::max(k - P - W, walk->first), k - P)) - Db(Median(between)) >= s.Thresholds.THEnd) floorBetween = true;
    if ((reflects || heldToTheEnd) && !floorBetween) return OutOfTheFloor::Held;
    // further back than the window, only over the floor's own level
    if (wide && !atTheFloor) return OutOfTheFloor::Held;
    // The floor past the point the walk reached, read on all the trace after it. Where a fibre's line stands
    // clear of it there,
    // the walk went back over backscatter that only a floor lifted by echoes hid (a short floor past an end
    // carried onto echoes can hold them in a third of its blocks): the end goes no further back than where
    // that line last stands clear. Echoes past a gap at the floor's level start later, and lie on no
    // fibre's slope or too few blocks to tell.
    if (const Beyond& v = beyond.At(D(t, k)); AFibreLineBeyond(s, v)) {
        const int32_t to = PointOfKm(t, v.lineToKm);
        if (to >= e - P) return OutOfTheFloor::Held;
        k = std::max(k, to);
    }
    const double km = D(t, k);
    while (lines.count > 1 && lines.items[lines.count - 1]->L1 >= km) lines.Delete(lines.count - 1);
    // an event the searches found between its section's line and that point ends the fibre: what stands
    // clear after it, with no section of its own, is its reflection's tail
    const TAnalysisLine& kept = *lines.items[lines.count - 1];
    if (kept.L1 < km && kept.L2 <= kept.EventKm && kept.EventKm <= km) {
        EndAtTheLastLine(s);
        return OutOfTheFloor::Moved;
    }
    EndTheFibreAt(s, lines.items[lines.count - 1]->L1 < km ? k : -1, MeanLevel(t, k - P, P, 0));
    return OutOfTheFloor::Moved;
}

} // namespace

int32_t FibreBackFromTheFloor(const TAnalysisSession& s, const TAnalysisLine& before, int32_t back, int32_t held) {
    const TSorData* t = s.Trace;
    if (!t || PulseSpan(t) < 0 || back < 0 || back >= Points(t)) return -1;
    const MeanPowers w(t, back);
    return FibreBackFrom(s, w, before, back, held);
}

namespace {

// A reflection that holds the receiver at its top leaves a tail as the receiver recovers, which can stand over
// the backscatter before the reflection and then sinks onto the floor: a last section the searches put on it
// is neither fibre nor a gain. Where the trace past the reflection's plateau stands over that backscatter, the
// last section is put aside and the fibre's line after the reflection looked for afresh; the section is
// returned, to go back where no floor past the reflection can be judged.
struct PutAside {
    TAnalysisLine line;
    double spliceBefore = 0, end = 0, endPeak = 0;
};
std::optional<PutAside> TailPutAside(TAnalysisSession& s, LevelPowers& powers) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    if (lines.count < 2) return {};
    const int32_t P = PulsePoints(t), B = std::max(P, 8);
    const TAnalysisLine& z = *lines.items[lines.count - 2];
    const int32_t e = PointOfKm(t, z.EventKm), end = PointOfKm(t, s.Lend);
    // the backscatter before it: the two blocks that end a pulse before it, on the reflection's own section,
    // a fibre's line as long as one read after it would be
    const int32_t b1 = e - P, b0 = b1 - std::max(2 * B, kBeforePoints);
    if (b0 < PointOfKm(t, z.L1) || z.L2 - z.L1 < kLeastLineKm) return {};
    const MeanPowers w(powers, b0, end);
    const double top = Power(w.top - kUnderTheTopDb);
    int32_t from = e + P + 2;
    if (!(w.Mean(from, from + B) > top)) return {};
    while (from + B <= end && w.Mean(from, from + B) > top) from += B;
    from += 2 * P + 2;
    if (from + B > end || !(w.Mean(from, std::min(from + 2 * B, end)) > w.Mean(b0, b1))) return {};
    std::optional<PutAside> tail(PutAside{*lines.items[lines.count - 1], z.Splice, s.Lend, s.EndPeak});
    lines.Delete(lines.count - 1);
    EndAtTheLastLine(s);
    return tail;
}

// The end moved on over the fibre's lines the trace holds past it (see EndWhereTheBackscatterEnds).
// False where it stopped at the limit of moves.
bool EndPastTheFibreAfterIt(TAnalysisSession& s, LevelPowers& powers, const std::vector<TAnalysisLine>& found,
                            PastTheEnd& beyond) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    const int32_t P = PulsePoints(t), B = std::max(P, 8);
    std::optional<PutAside> tail = TailPutAside(s, powers);
    const MeanPowers w(powers, PointOfKm(t, s.Lend));
    int move = 0;
    for (; move < kMaxMoves; ++move) {
        int32_t end = -1, lineStart = -1, fibre = -1, leaves = -1;
        bool hidden = false;
        bool across = false; // the line lies past a floor the end's reflection swung the receiver under
        bool launch = false; // the end's section is the launch's own pulse: no section of fibre
        double fall = 0; // near the noise: the fall into the floor that ends the line, dB
        {
            const int32_t e = PointOfKm(t, s.Lend);
            // past the end's own fall (a pulse, and the point it lies between): a fibre after a connector
            // close to the end can be only a few pulses long
            int32_t from = e + P + 2;
            // the backscatter before the end, as a power: two blocks (and kBeforePoints) a pulse before it; an end
            // within the launch's pulse has none, and any fibre after it stands under the launch
            const int32_t b1 = std::max(e - P, 0), b0 = std::max(b1 - std::max(2 * B, kBeforePoints), 0);
            launch = !(b1 > b0);
            const double before = launch ? Power(w.top) : MeanPowers(powers, b0, b1, MeanPowers::Short{}).Mean(b0, b1);
            // and its level, the median of up to eight blocks before that (the searches can end the fibre just
            // past a dip of its backscatter)
            double level = 0;
            {
                const int32_t a0 = std::max(b1 - 8 * B, 0);
                const MeanPowers m(powers, a0, b1, MeanPowers::Short{});
                std::vector<double> means;
                for (int32_t k = b1 - B; k >= a0; k -= B) means.push_back(m.Mean(k, k + B));
                level = Median(std::move(means));
            }
            // an end reflection that holds the receiver at its top, or flat under it: its plateau and the fall
            // from it are the end's own
            const double top = Power(w.top - kUnderTheTopDb);
            const int32_t plateau = PastAHeldPlateau(s, w, e, B, level);
            // and where the receiver's recovery from it stands over the backscatter before it, that
            // recovery's fall: no fibre after the end starts on it, nor under the plateau
            int32_t earliest = e + 2;
            if (plateau >= 0 || w.Mean(from, from + B) > top) {
                while (from + B <= w.N() && w.Mean(from, from + B) > top) from += B;
                from = std::max(from, plateau) + 2 * P + 2;
            }
            if (const int32_t past = PastARecoveryTail(t, w, e, from, B, std::max(level, before));
                past > from)
                from = earliest = past;
            // the fibre's line after `a`, read against the floor after it (one too short for a line's
            // blocks from `earliest` on: a short fibre can follow the end's own fall as soon as it is down)
            auto lineAfter = [&](int32_t a, int32_t earliest, Line& l, double& fallDb) {
                const Floor f = FloorPast(w, a, B, kFewestFloorBlocks);
                if (!f.judged) return false;
                // the session's noise level, read on the last windows of the trace, where an echo or a ghost
                // in them lifted it many dB over the top of the noise the floor's own stretches show: that top
                // (an early end's backscatter lay under it, and no line could stand clear of it)
                double noise = s.NoiseLevel;
                if (const double own = NoiseTopPast(t, w, a, std::max(B, kFloorStretchPoints)); noise > own + kLiftedDb)
                    noise = own;
                // and over the noise level by the end threshold: backscatter sinking slowly into the noise,
                // within that threshold of it, ends no fibre where it sinks, however far means of blocks can
                // follow it; nearer the noise, a line over all the floor does that ends in a fall of the end
                // threshold is a fibre's
                Floor deep = f;
                const double spread = SpreadClear(w, a, B);
                deep.clear = std::max({f.clear, Power(noise + s.Thresholds.THEnd), spread});
                l = FibreLineFrom(s, w, deep, a, B);
                if (l.start < 0) {
                    Floor over = f;
                    over.clear = std::max({f.clear, Power(noise), spread});
                    l = FibreLineFrom(s, w, over, a, B, true);
                    if (l.start >= 0 && !OverTheFloorToAFall(w, l, s.Thresholds.THEnd, P, B)) l = Line{};
                    // its line read up to the fall: a block of it can dip towards the noise
                    if (l.start >= 0) {
                        l.fibre = std::max(l.fibre, l.end - 2 * B);
                        fallDb = Db(w.Mean(l.end - 2 * B, l.end)) - Db(f.power);
                    }
                }
                // nearer still, where the noise level stands over the floor's own reach: a line over that reach
                // alone that goes on from the backscatter before the end at its level (echoes in the floor
                // stand over it; under it by the end threshold, the fall is an end's) and drops onto the floor
                // at once where it leaves its line
                if (const double reach = std::max(f.clear, spread); l.start < 0 && Power(noise) > reach) {
                    Floor low = f;
                    low.clear = reach;
                    l = FibreLineFrom(s, w, low, a, B, true);
                    if (l.start >= 0) {
                        l.leaves = WhereTheLineEnds(s, l.start, l.fibre, l.end, w.top);
                        const double starts = w.Mean(l.start, l.start + 2 * B);
                        const bool goesOn = starts <= level * Power(kBackOverDb) && Db(level) - Db(starts) < s.Thresholds.THEnd;
                        if (goesOn && DropsOntoTheFloor(s, w, l.start, l.leaves, P, B))
                            fallDb = Db(w.Mean(l.leaves - 2 * B, l.leaves)) - Db(f.power);
                        else
                            l = Line{};
                    }
                }
                if (l.start < 0 && plateau >= 0 && earliest <= plateau) l = FibreUnderAPlateau(s, w, deep, e, plateau, level);
                // a line too short for those: clear of the noise level, and where it stands within the end
                // threshold of it, falling by that threshold into the floor where it ends
                if (l.start < 0) {
                    Floor near = f;
                    near.clear = std::max({f.clear, Power(noise), spread});
                    l = ShortFibreLineFrom(s, w, near, f.clear, earliest, a, B, before);
                    const double level = l.start >= 0 ? w.Mean(l.start, l.fibre) : 0;
                    if (l.start >= 0 && !(level > deep.clear)) {
                        fallDb = Db(level) - Db(f.power);
                        if (!(fallDb >= s.Thresholds.THEnd)) l = Line{}, fallDb = 0;
                    }
                }
                return true;
            };
            // where no line stands clear of the floor read here (or no floor can be read past `from`), one
            // clear of the floor read on all the trace past the end, where echoes in the last blocks lift
            // the one read here over the fibre after the end
            auto fibreBeyond = [&](Line& l, double& fallDb) {
                const Beyond& v = beyond.At(s.Lend);
                if (!AFibreLineBeyond(s, v)) return false;
                // (from past the end's own fall and plateau, which that reading does not step over)
                const int32_t start = std::max(PointOfKm(t, v.lineFromKm), from);
                const int32_t to = std::min(PointOfKm(t, v.lineToKm), w.N());
                if (to - start <= P) return false;
                l = Line{};
                l.start = start;
                l.end = l.fibre = to;
                fallDb = 0;
                return true;
            };
            Line after;
            if (!lineAfter(from, earliest, after, fall) && !fibreBeyond(after, fall)) {
                if (tail) {
                    lines.items[lines.count - 1]->Splice = tail->spliceBefore;
                    lines.Add(new TAnalysisLine(tail->line));
                    s.Lend = tail->end;
                    s.EndPeak = tail->endPeak;
                }
                break;
            }
            tail.reset();
            // none: the end's reflection may have swung the receiver under its floor, where it stays for pulses
            // from within as many of the end, and the fibre come back after that floor
            if (after.start < 0) {
                const double floorLevel = Power(s.NoiseLevel);
                int32_t under = e;
                while (under < from + kStartBlocks * B && under + B <= w.N() && !(w.Mean(under, under + B) < floorLevel))
                    under += std::max(1, B / 2);
                int32_t back = under;
                while (back + B <= w.N() && w.Mean(back, back + B) < floorLevel) back += B;
                if (back - under >= kHeldBlocks * B && back + B <= w.N()) {
                    const int32_t start = FibreBackFrom(s, w, *lines.items[lines.count - 1], back, back - under);
                    if (start >= 0 && !lineAfter(start, start, after, fall)) break;
                    across = start >= 0 && after.start >= 0;
                }
            }
            if (after.start < 0) fibreBeyond(after, fall);
            if (after.start < 0) break;
            lineStart = after.start;
            end = after.end;
            fibre = after.fibre;
            leaves = after.leaves;
            hidden = after.hidden;
        }
        // the lines the searches found that reach into that backscatter: the fibre ends at the last of them
        // the backscatter holds
        // (across a floor, from where the fibre's line starts: those the searches put on the floor and the
        // climb out of it go, and the section after it starts there; else a section an earlier rule cut back
        // at the end comes back whole, from its own start)
        const double endKm = D(t, end), holdsKm = across ? D(t, lineStart) : s.Lend;
        int32_t j = -1;
        for (int32_t i = 0; i < static_cast<int32_t>(found.size()); ++i)
            if (found[static_cast<size_t>(i)].EventKm > holdsKm && found[static_cast<size_t>(i)].EventKm <= endKm) j = i;
        if (j >= 0) {
            const double endedKm = s.Lend;
            lines.Clear();
            for (int32_t i = 0; i <= j; ++i) {
                const TAnalysisLine& x = found[static_cast<size_t>(i)];
                if (x.EventKm > endedKm && x.EventKm <= holdsKm) continue;
                auto* line = new TAnalysisLine(x);
                if (across && line->L1 < holdsKm && line->EventKm > holdsKm) {
                    line->L1 = holdsKm;
                    s.FitLineLevels(*line);
                    if (lines.count > 0) lines.items[lines.count - 1]->Splice = lines.items[lines.count - 1]->P2 - line->P1;
                }
                lines.Add(line);
            }
            EndAtTheLastLine(s);
            continue;
        }
        // none: the section after the end runs on to where its backscatter leaves its line
        const int32_t k = leaves >= 0 ? leaves : WhereTheLineEnds(s, lineStart, fibre, end, w.top);
        if (hidden ? k < lineStart + std::max(3, P / 4) : k <= lineStart + P) break;
        TAnalysisLine* line = new TAnalysisLine();
        line->L1 = D(t, lineStart);
        line->L2 = line->EventKm = line->PeakKm = D(t, k);
        s.FitLineLevels(*line);
        if (launch) {
            lines.Delete(lines.count - 1);
        } else {
            TAnalysisLine& before = *lines.items[lines.count - 1];
            before.Splice = before.P2 - line->P1;
        }
        lines.Add(line);
        EndTheFibreAt(s, k, MeanLevel(t, k - P, P, 0));
        // the end's loss: its fall into the floor, where the noise level (the top of a floor clipped at the
        // bottom code) stands within the end threshold of the backscatter
        TAnalysisLine& last = *lines.items[lines.count - 1];
        last.Splice = std::max(last.Splice, fall);
        s.Lend = last.EventKm;
    }
    return move < kMaxMoves;
}

// A section the walk past the end added runs to where a pulse-long mean leaves its line (half a pulse and more
// down the end's fall), and its levels were fitted up to there: where the end then moved back onto that
// section, to the top of its fall, they lie off the trace, and the step into the section is read against a
// line tilted by the fall. The section's line is fitted again up to the end as placed, where the section holds
// backscatter past the joint before it (a pulse: a section within it is all that joint's top or fall, and no
// line fitted on it reads the joint's loss any better). Its first pulse can still lie on that joint (a
// reflection's top, which lasts a pulse, or a step's fall): where the mean of those points stands off the line
// of the rest by more than three times what the two can be off by, and the rest holds a line of its own (half
// a pulse, 16 points), the section starts past them. `count` lines stood, the last `placed`, ending at
// `placedKm`, before the end moved; `found` are the searches' own lines.
void LevelsOfTheFinalSection(TAnalysisSession& s, const std::vector<TAnalysisLine>& found, int32_t count,
                             const TAnalysisLine* placed, double placedKm) {
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    if (lines.count < 2 || lines.count != count || lines.items[lines.count - 1] != placed) return;
    TAnalysisLine& last = *lines.items[lines.count - 1];
    if (!(last.L2 < placedKm) || !(last.L2 > last.L1) ||
        std::any_of(found.begin(), found.end(), [&](const TAnalysisLine& x) { return x.L1 == last.L1; }))
        return;
    const TSorData* t = s.Trace;
    const int32_t P = PulsePoints(t), a = PointOfKm(t, last.L1), b = PointOfKm(t, last.L2);
    const int32_t past = PointOfKm(t, lines.items[lines.count - 2]->EventKm) + P + 2;
    if (past >= b) return; // all of it the joint's own pulse: no backscatter to fit a line on
    if (a + 3 <= past && past + std::max(P / 2, 16) <= b) {
        double slope = 0, q = 0;
        FitLine(t, T(t, past), T(t, b), slope, q);
        const double off = MeanLevel(t, a, past - a, 0) - (slope * T(t, (a + past) / 2) + q);
        // (the rest's line carried back to those points is off by its mean's noise times the root of
        // 1 + 12 d^2, d their distance from the rest's middle over its length)
        const double d = 0.5 * (b - a) / (b - past);
        const double noise = std::hypot(NoiseOfMeanOfPoints(t, a, past - a),
                                        NoiseOfMeanOfPoints(t, past, b - past) * std::sqrt(1.0 + 12.0 * d * d));
        if (std::fabs(off) > 3.0 * noise) last.L1 = D(t, past);
    }
    s.FitLineLevels(last);
    lines.items[lines.count - 2]->Splice = lines.items[lines.count - 2]->P2 - last.P1;
}

std::string WhereTheBackscatterEnds(TAnalysisSession& s, const std::vector<TAnalysisLine>& found) {
    TSorData* t = s.Trace;
    if (!t || s.Lines->count == 0 || PulseSpan(t) < 0) return "no pulse width to read the trace's floor with";
    // one set of means after another, each reusing the buffer of the one before
    LevelPowers powers(t);
    PastTheEnd beyond(t, powers);
    if (!EndPastTheFibreAfterIt(s, powers, found, beyond)) return "the fibre after the end still went on after 200 moves";
    // the end it moves back to is checked in its turn: the held backscatter it found can be echoes past a gap
    for (int move = 0; move < kMaxMoves; ++move) {
        const double was = s.Lend;
        const OutOfTheFloor r = EndOutOfTheFloor(s, powers, beyond);
        if (r == OutOfTheFloor::NoFloor) return move == 0 ? "too few points past the end to read a floor" : "";
        if (r == OutOfTheFloor::Held || !(s.Lend < was)) return "";
    }
    return "the end still moved back out of the floor after 200 moves";
}

} // namespace

std::string EndWhereTheBackscatterEnds(TAnalysisSession& s, const std::vector<TAnalysisLine>& found) {
    const std::string unjudged = WhereTheBackscatterEnds(s, found);
    // an end with no reflection stands at the top of its fall, wherever the moves above left it; one left
    // where its fall (or its reflection's) meets the floor, where that fall begins
    const int32_t count = s.Lines->count;
    const TAnalysisLine* placed = count > 0 ? s.Lines->items[count - 1] : nullptr;
    const double placedKm = placed ? placed->L2 : 0;
    EndAtTheStartOfTheFinalFall(s, s.NoiseLevel, true);
    EndAtTheTopOfItsFall(s);
    LevelsOfTheFinalSection(s, found, count, placed, placedKm);
    return unjudged;
}
