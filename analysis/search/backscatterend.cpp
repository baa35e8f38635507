// The last word on the fibre end: where the trace's backscatter really ends, read on the points alone.
#include "analysis/search/search.h"
#include "analysis/search/search_detail.h"
#include "common/sor/sorgenparams.h"

#include <algorithm>
#include <cmath>
#include <vector>

using namespace search_detail;

namespace {

// Blocks past the end a floor is read from, at least; pulse-long blocks a fibre's line must hold clear of
// the floor to count ("more than a few pulses"); blocks after the end's own fall where such a line may
// start (the dead zone of an end reflection).
constexpr int32_t kFloorBlocks = 8;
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

double Power(double db) { return std::pow(10.0, db / 5.0); }
double Db(double power) { return power > 0 ? 5.0 * std::log10(power) : -100.0; }

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    return *mid;
}

// Means of the trace's power, as measured (the first pass's smoothing carries backscatter on into the
// noise), from point `first` on (the check reads nothing before the first end it judges). A floor the
// instrument clips at its lowest code every other point reads as the little power it holds, a floor written
// as one constant as that constant: the mean power says what stands over them.
struct Powers {
    int32_t first = 0, n = 0;
    std::vector<double> sums;
    double top = -100; // the trace's highest level, dB
    Powers(const TSorData* t, int32_t from) {
        const bool measured = t->ozmParams && t->ozmParams->IsFiltered() && t->unprocessedDataPts;
        const std::vector<float>& v = (measured ? t->unprocessedDataPts : t->dataPts)->values;
        n = static_cast<int32_t>(v.size());
        first = std::clamp(from, 0, n);
        if (n > 0) top = *std::max_element(v.begin(), v.end());
        sums.assign(static_cast<size_t>(n - first) + 1, 0.0);
        constexpr float kPerDb = 0.460517019f; // ln 10 / 5: the power of a level is e^(level x this)
        double sum = 0;
        for (int32_t k = first; k < n; ++k) sums[static_cast<size_t>(k - first) + 1] = sum += std::exp(v[static_cast<size_t>(k)] * kPerDb);
    }
    int32_t N() const { return n; }
    double Mean(int32_t a, int32_t b) const {
        a = std::clamp(a, first, n);
        b = std::clamp(b, first, n);
        return b > a ? (sums[static_cast<size_t>(b - first)] - sums[static_cast<size_t>(a - first)]) / (b - a) : 0.0;
    }
};

// The floor past point `from`: read in blocks of B points, its level the median of the lowest quarter of
// their mean powers and its noise their spread about it (echoes and ghosts in the noise lift a few blocks,
// not the lowest quarter).
struct Floor {
    bool judged = false;
    double power = 0, noise = 0, clear = 0;
};
double LowestQuarter(std::vector<double> means) {
    std::sort(means.begin(), means.end());
    const size_t quarter = std::max<size_t>(2, means.size() / 4);
    return Median(std::vector<double>(means.begin(), means.begin() + static_cast<std::ptrdiff_t>(quarter)));
}
Floor FloorPast(const Powers& w, int32_t from, int32_t B) {
    Floor f;
    const int32_t blocks = (w.N() - from) / B;
    if (from < 0 || blocks < kFloorBlocks) return f;
    std::vector<double> means;
    for (int32_t k = 0; k < blocks; ++k) means.push_back(w.Mean(from + k * B, from + (k + 1) * B));
    f.power = LowestQuarter(means);
    std::vector<double> spread;
    std::vector<double> sorted = means;
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 0; k < sorted.size() / 2; ++k) spread.push_back(std::fabs(sorted[k] - f.power));
    f.noise = 1.4826 * Median(spread);
    f.clear = f.power + std::max(kClearNoises * f.noise, f.power * (Power(kClearLeastDb) - 1.0));
    // A floor is level: read on the last two quarters of the blocks apart, or where the floor after the fibre
    // is shorter than the fibre after the end (an end put kilometres early), on the last two eighths (two
    // blocks at least), it reads the same. A trace still falling to the end of its data holds backscatter
    // sinking into its noise, no floor to judge it against.
    auto level = [&](std::ptrdiff_t q) {
        const double before = LowestQuarter(std::vector<double>(means.end() - 2 * q, means.end() - q));
        const double last = LowestQuarter(std::vector<double>(means.end() - q, means.end()));
        return std::max(before, last) <= f.clear;
    };
    f.judged = (blocks >= 8 && level(blocks / 4)) || level(std::max(blocks / 8, 2));
    return f;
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
};
// The fall (dB/km) of the blocks' power over the floor across blocks 0 .. m - 1 from point a, and what their
// scatter leaves it uncertain by.
struct Fall {
    double slope = 0, unsure = 1e9, scatter = 1e9; // dB/km, dB/km, dB about the line
};
Fall FallOfBlocks(const TSorData* t, const Powers& w, const Floor& f, int32_t a, int32_t m, int32_t B) {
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
Line FibreLineFrom(const TAnalysisSession& s, const Powers& w, const Floor& f, int32_t from, int32_t B,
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
// higher than the noise's other stretches).
bool OverTheFloorToAFall(const Powers& w, const Line& l, double fall, int32_t P, int32_t B) {
    const int32_t a = l.end + 2 * P;
    if (l.end - 2 * B < l.start) return false;
    std::vector<double> floor, line;
    for (int32_t k = a; k + B <= w.N(); k += B) floor.push_back(w.Mean(k, k + B));
    for (int32_t k = l.start; k + B <= l.end; k += B) line.push_back(w.Mean(k, k + B));
    if (static_cast<int32_t>(floor.size()) < kFloorBlocks || line.size() < 2) return false;
    std::sort(floor.begin(), floor.end());
    std::sort(line.begin(), line.end());
    const double highest = floor[(floor.size() - 1) * 19 / 20];
    return line[1] > highest && Db(w.Mean(l.end - 2 * B, l.end)) - Db(w.Mean(a, a + 2 * B)) >= fall;
}

// Where the backscatter of a fibre's line leaves it: from the end of the stretch `start` .. `fibre` its
// slope was read on, walking on while the pulse-long means stay on the line fitted over that stretch (a
// step, a fall or the rise of a reflection ends it), no further than `to`. A line read on a short stretch
// is unsure of its slope: where the trace leaves it two pulses and more past the stretch it was read on, the
// line is read again over all the trace walked, and the walk goes on where the trace is back on it.
int32_t WhereTheLineEnds(const TAnalysisSession& s, int32_t start, int32_t fibre, int32_t to) {
    const TSorData* t = s.Trace;
    const int32_t P = PulsePoints(t), last = std::min(to, Points(t));
    double slope = 0, q = 0, off = 0;
    int32_t fitted = fibre;
    auto fit = [&](int32_t b) {
        fitted = b;
        FitLine(t, T(t, start), T(t, b), slope, q);
        const double perPulse = NoiseOfWindowMeanOfPoints(t, start, b - start) * std::sqrt((b - start) / static_cast<double>(P));
        off = 3.0 * perPulse + 0.1;
    };
    fit(fibre);
    auto away = [&](int32_t k) { return std::fabs(MeanLevel(t, k, P, 0) - (slope * T(t, k + P / 2) + q)) > off; };
    // back within the stretch while it strays (its last blocks can hold the start of the fall), then on
    int32_t k = fibre - P;
    while (k > start + P && away(k)) --k;
    while (k + P < last) {
        if (!away(k + 1)) {
            ++k;
            continue;
        }
        if (k - fitted < 2 * P) break;
        fit(k);
        if (away(k + 1)) break;
    }
    return k + P / 2;
}

} // namespace

void EndWhereTheBackscatterEnds(TAnalysisSession& s, const std::vector<TAnalysisLine>& found) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    if (!t || lines.count == 0 || PulseSpan(t) < 0) return;
    const int32_t P = PulsePoints(t), B = std::max(P, 8);
    const Powers w(t, PointOfKm(t, s.Lend));
    for (int move = 0; move < kMaxMoves; ++move) {
        int32_t end = -1, lineStart = -1, fibre = -1;
        double fall = 0; // near the noise: the fall into the floor that ends the line, dB
        {
            const int32_t e = PointOfKm(t, s.Lend);
            int32_t from = e + 2 * P + 2;
            // an end reflection that holds the receiver at its top: its plateau and the fall from it are the
            // end's own
            const double top = Power(w.top - kUnderTheTopDb);
            if (w.Mean(from, from + B) > top) {
                while (from + B <= w.N() && w.Mean(from, from + B) > top) from += B;
                from += 2 * P + 2;
            }
            Floor f = FloorPast(w, from, B);
            if (!f.judged) break;
            // and over the noise level by the end threshold: backscatter sinking slowly into the noise, within
            // that threshold of it, ends no fibre where it sinks, however far means of blocks can follow it;
            // nearer the noise, a line over all the floor does that ends in a fall of the end threshold is a
            // fibre's
            Floor deep = f;
            deep.clear = std::max(f.clear, Power(s.NoiseLevel + s.Thresholds.THEnd));
            Line after = FibreLineFrom(s, w, deep, from, B);
            if (after.start < 0) {
                Floor over = f;
                over.clear = std::max(f.clear, Power(s.NoiseLevel));
                after = FibreLineFrom(s, w, over, from, B, true);
                if (after.start >= 0 && !OverTheFloorToAFall(w, after, s.Thresholds.THEnd, P, B)) after = Line{};
                // its line read up to the fall: a block of it can dip towards the noise
                if (after.start >= 0) {
                    after.fibre = std::max(after.fibre, after.end - 2 * B);
                    fall = Db(w.Mean(after.end - 2 * B, after.end)) - Db(f.power);
                }
            }
            if (after.start < 0) break;
            lineStart = after.start;
            end = after.end;
            fibre = after.fibre;
        }
        // the lines the searches found that reach into that backscatter: the fibre ends at the last of them
        // the backscatter holds
        const double endKm = D(t, end);
        int32_t j = -1;
        for (int32_t i = 0; i < static_cast<int32_t>(found.size()); ++i)
            if (found[static_cast<size_t>(i)].EventKm > s.Lend && found[static_cast<size_t>(i)].EventKm <= endKm) j = i;
        if (j >= 0) {
            lines.Clear();
            for (int32_t i = 0; i <= j; ++i) lines.Add(new TAnalysisLine(found[static_cast<size_t>(i)]));
            EndAtTheLastLine(s);
            continue;
        }
        // none: the section after the end runs on to where its backscatter leaves its line
        const int32_t k = WhereTheLineEnds(s, lineStart, fibre, end);
        if (k <= lineStart + P) break;
        TAnalysisLine* line = new TAnalysisLine();
        line->L1 = D(t, lineStart);
        line->L2 = line->EventKm = line->PeakKm = D(t, k);
        s.FitLineLevels(*line);
        TAnalysisLine& before = *lines.items[lines.count - 1];
        before.Splice = before.P2 - line->P1;
        lines.Add(line);
        EndTheFibreAt(s, k, MeanLevel(t, k - P, P, 0));
        // the end's loss: its fall into the floor, where the noise level (the top of a floor clipped at the
        // bottom code) stands within the end threshold of the backscatter
        TAnalysisLine& last = *lines.items[lines.count - 1];
        last.Splice = std::max(last.Splice, fall);
        s.Lend = last.EventKm;
    }
}
