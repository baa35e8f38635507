// The analysis driver: thresholds, stages and the results written back into the trace.
#include "analysis/search/analyse.h"

#include "analysis/detect/candidate.h"
#include "analysis/detect/sections.h"
#include "analysis/events/editing.h"
#include "analysis/events/measure.h"
#include "analysis/filter/sorfilter.h"
#include "analysis/noise/noise.h"
#include "analysis/numerics/detect.h"
#include "analysis/numerics/keptbuffer.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/reflectance.h"
#include "analysis/search/search.h"
#include "analysis/search/search_detail.h"
#include "analysis/thresholds/thresholds.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/soremb.h"
#include "common/trace/sorozmparams.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace search_detail;


namespace {

constexpr int kMaxSegments = 200;

struct Segment {
    int32_t start;
    int32_t second;
    int32_t end;
    char cls;
};

// Points of the trace as the acquisition settings count them, but no more than the trace holds: past its
// points every level reads the same -65.5 dB, and a damaged count would only make the searches walk
// billions of them.
int32_t SettingsPointCount(const TSorData* t) {
    int64_t n = 0;
    for (int32_t c : t->fxdParams->NPPW) n += std::max(c, 0);
    return static_cast<int32_t>(std::min<int64_t>(n, Points(t)));
}

// Points and their kept unprocessed copy trade places (and back on the second call).
void SwapPoints(TSorData* t) {
    if (t->unprocessedDataPts) std::swap(t->dataPts, t->unprocessedDataPts);
}

// The table is built and measured with its times from the user offset, as instruments store them; every
// reader takes these fields as unsigned, so they are kept within the trace (the launch before the zero
// point at the zero point).
void KeepEventTimesOnTrace(TSorData* t) {
    auto keep = [&](int32_t& v) { v = t->StoredTimeWithin(v); };
    TSorBlockKeyEvents& ke = *t->keyEvents;
    for (int32_t i = 0; i < ke.events.count; ++i) {
        TSorBlockKeyEvents1E* e = ke.events.items[i];
        keep(e->EPT);
        for (int32_t& m : e->ML) keep(m);
    }
    for (int32_t* v : {&ke.ELMP1, &ke.ELMP2, &ke.RLMP1, &ke.RLMP2}) keep(*v);
}

// The analysis writes its noise floor, zero level and recovery rate back into the trace, and reads them
// as given the next time: a trace analysed again (the Analysis command after the fibre-end analysis of a
// file's opening, or after the analysis of a measurement) would give other events than the first time.
// The values the trace held before its first analysis are kept and every analysis starts from them, with
// the linear copy of the points made again on that zero level.
void StartFromTheTracesOwnEstimates(TSorData* t) {
    if (!t->ozmParams || !t->embData) return;
    TSorData::TAnalysisInputs& in = t->analysisInputs;
    TOzmMeasurementMode* mode = t->ozmParams->MM.empty() ? nullptr : &t->ozmParams->MM[0];
    if (!in.kept) {
        in.kept = true;
        in.NF = t->fxdParams->NF;
        in.NFSF = t->fxdParams->NFSF;
        in.MAX = t->ozmParams->MAX;
        in.Scale = t->ozmParams->Scale;
        in.BWU1 = mode ? mode->BWU1 : 0;
        return;
    }
    t->fxdParams->NF = in.NF;
    t->fxdParams->NFSF = in.NFSF;
    t->ozmParams->MAX = in.MAX;
    t->ozmParams->Scale = in.Scale;
    if (mode) mode->BWU1 = in.BWU1;
    // Without a zero level the trace had no linear copy before its first analysis either.
    TSorBlockEmbData& emb = *t->embData;
    if (TEmbData1E* linear = emb.FindItem(TString("LINF")); linear && in.MAX == 0 && t->GetDataMode() != 2) {
        for (int32_t i = 0; i < emb.items.count; ++i)
            if (emb.items.items[i] == linear) {
                emb.DeleteItem(i);
                break;
            }
    }
    t->BuildLinearData();
}

// Some instruments write every point under their floor as one constant, the trace's lowest value: a long
// run of points holds it exactly, where a measured floor scatters. The floor's level then says nothing of
// the noise.
bool FloorIsClipped(const TSorData* t) {
    const int32_t N = Points(t);
    if (N < 64) return false;
    // the lowest value and how many points hold it, in one pass
    double lowest = L(t, 0);
    int32_t held = 0;
    for (int32_t i = 0; i < N; ++i) {
        const double v = L(t, i);
        if (v < lowest) lowest = v, held = 0;
        held += v == lowest;
    }
    return held >= std::max(64, N / 20);
}

// A fibre that ends in a strong reflection is followed by noise in which echoes of the reflections stand
// out; the searches take those for events and the last of them for the fibre end. Where every section
// after an event lies in the noise while the section before it stands clear of it, the fibre ends at that
// event and the lines after it go.
void EndWhereTheNoiseBegins(TAnalysisSession& s, double noise) {
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    constexpr double kInNoise = 1.5, kClear = 3.0; // dB above the noise floor
    int32_t end = lines.count;
    while (end > 1) {
        const TAnalysisLine& after = *lines.items[end - 1];
        if (after.P1 > noise + kInNoise || after.P2 > noise + kInNoise) break;
        --end;
    }
    if (end == lines.count || end < 1 || !(lines.items[end - 1]->P2 > noise + kClear)) return;
    while (lines.count > end) lines.Delete(lines.count - 1);
    EndAtTheLastLine(s);
}

// A fibre that ends in a strong reflection can be followed, to the end of the data, by a stretch that stands
// clear of the estimated noise floor and is still no fibre: the receiver recovering from the reflection,
// echoes of the reflections before it, a floor the estimate missed. The searches put a few short sections
// on it and end the fibre at its far end. Two things tell such a stretch from fibre: the sections found
// on it cover little of it, and the trace across it falls many times faster than any fibre before the
// reflection (a short fibre after a connector holds its backscatter level between the reflections). The
// fibre then ends at the reflection.
constexpr double kEndLikeReflectance = -35.0; // dB: an open or poorly mated connector, not a mated one
constexpr double kMostlyUncovered = 0.25;     // share of the stretch the sections on it cover at most
constexpr double kFasterThanFibre = 10.0;     // times the steepest fibre before the reflection
constexpr double kLeastFall = 3.0;            // dB the stretch falls at least
constexpr double kTailInTheNoise = 1.5;       // dB over the noise level a tail still stands, at most
constexpr double kHeldFallDb = 1.0;           // dB backscatter falls over two pulses before its end, at most
void EndAtAReflectionWithNoFibreAfterIt(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    const int32_t pulse = PulseSpan(t);
    if (lines.count < 2 || pulse < 0) return;
    const int32_t P = std::max(pulse, 1);
    const double pulseKm = KmOfTime(t, t->fxdParams->GetPulseTimeAt(0));
    const TAnalysisLine& last = *lines.items[lines.count - 1];
    double fibreSlope = std::max(s.ExpectedSlope, 0.0);
    for (int32_t i = 0; i + 1 < lines.count; ++i) {
        const TAnalysisLine& z = *lines.items[i];
        fibreSlope = std::max(fibreSlope, z.Slope());
        // the reflection's peak: the highest point from the event to the next section (the first pass's
        // smoothing can leave a line's own peak on the foot of the rise)
        double peak = z.Refl;
        const int32_t e = PointOfKm(t, z.EventKm), next = PointOfKm(t, lines.items[i + 1]->L1);
        if (next > e) peak = std::max(peak, MinMax(t, e, int64_t{next} + 1).max);
        const double R = ReflectanceAtPosition(t, TimeOfKm(t, z.PeakKm), peak - z.P2);
        // a saturated peak says no more than that the reflection is strong
        if (!(R >= kEndLikeReflectance) && !(peak >= s.Thresholds.RefSat)) continue;
        const double length = last.L2 - z.EventKm;
        if (!(length > 2 * pulseKm)) continue;
        // sections at a slope no fibre has (down the receiver's recovery) cover no fibre, nor those too short
        // for a line of their own (their slope is the one expected, not measured)
        double covered = 0;
        for (int32_t j = i + 1; j < lines.count; ++j) {
            const TAnalysisLine& x = *lines.items[j];
            if (x.Class != 'S' && x.Class != 'V' && s.IsPlausibleLoss(x.Slope())) covered += x.L2 - x.L1;
        }
        if (covered > kMostlyUncovered * length) continue;
        // from where the trace falls back under the backscatter level before the reflection to the last
        // section's level, or on, where the trace past the last section still stands clear of the noise (a
        // receiver's tail the searches ended in a few pulses after the reflection), to where it meets it
        const int32_t w = std::max(P / 2, 1), N = Points(t);
        int32_t b = PointOfKm(t, last.L2);
        double endLevel = last.P2;
        if (b + P < N && MeanLevel(t, b, P, 0) > s.NoiseLevel + kTailInTheNoise) {
            while (b + 2 * P < N && MeanLevel(t, b + P, P, 0) > s.NoiseLevel + kTailInTheNoise) b += P;
            endLevel = MeanLevel(t, b, P, 0);
            b += P / 2;
        }
        int32_t a = PointOfKm(t, z.PeakKm);
        while (a < b && MeanLevel(t, a, w, 0) > z.P2) ++a;
        const double fall = z.P2 - endLevel, span = D(t, b) - D(t, a);
        if (!(span > 0) || !(fall >= kLeastFall) || !(fall > kFasterThanFibre * fibreSlope * span)) continue;
        // A receiver's recovery sinks into its floor, falling fastest where it is steepest; backscatter,
        // however its level curved on the way, holds its line up to the end and drops onto the floor there,
        // to stay: a stretch clear of that floor by the end threshold all the way, falling by a dB at most
        // (or ten times what the steepest fibre before falls) over the two pulses before it drops by that
        // threshold, is a fibre's that ends there.
        const int32_t f = PointOfKm(t, last.L2);
        if (f - 3 * P >= a && f + 11 * P <= N) {
            const double floor = MeanLevel(t, f + 3 * P, 8 * P, 0);
            const double level = MeanLevel(t, f - P, P, 0), earlier = MeanLevel(t, f - 3 * P, P, 0);
            bool held = level - floor >= s.Thresholds.THEnd &&
                        earlier - level <= std::max(kHeldFallDb, 2 * pulseKm * kFasterThanFibre * fibreSlope);
            for (int32_t k = a; held && k + 2 * P <= f; k += P)
                held = MeanLevel(t, k, 2 * P, 0) - floor >= s.Thresholds.THEnd;
            if (held)
                continue;
        }
        lines.SetCount(i + 1);
        EndAtTheLastLine(s);
        return;
    }
}

} // namespace

// With a long pulse the searches place the fibre end where its final fall reaches the noise, a pulse
// length after the fall (or the end reflection) begins. The end is moved back to where that final feature
// leaves the backscatter: up the fall to the backscatter level, then down the rise of an end reflection. An
// end already at the foot of a reflection's rise stays. The decision's last step (`onwards`) also moves on an
// end the moves before it left on backscatter a pulse and more before its fall, or half a pulse and more before
// the foot of its reflection, or on a step (a bend) that fibre at a lower level follows before the fall: the
// step is then an event of its own.
void EndAtTheStartOfTheFinalFall(TAnalysisSession& s, double noise, bool onwards) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    const int32_t P = PulseSpan(t);
    if (lines.count == 0 || P < 0) return;
    TAnalysisLine& last = *lines.items[lines.count - 1];
    // the whole fall lies within the tolerance of the end; a reflection's rise, sharper, need not
    if (P < 8 && !onwards) return;
    const int32_t e = PointOfKm(t, last.EventKm);
    const int32_t w = std::max(1, P / 8);
    auto level = [&](int32_t i) { return MeanLevel(t, i - w / 2, w, 0); };
    const int32_t a = std::max(e - 4 * P, 0), b = e - 3 * P;
    if (b - a < w) return;
    const double reference = MeanLevel(t, a, b - a, 0);
    if (!(reference > noise)) return;
    const double middle = D(t, (a + b) / 2);
    // the backscatter level at point i, extended from the reference window
    auto back = [&](int32_t i) { return reference - s.ExpectedSlope * (D(t, i) - middle); };
    // Where the fall begins, read on all of it: a pulse's backscatter falls onto the floor linearly in power over
    // the pulse, so it crosses half-way between the backscatter's line and the floor (`floor`, a power) half a
    // pulse after it begins. The first point from `from` on the trace's side of that half-way level, walking by
    // `step` up to `to`; `to` where none is.
    auto halfWay = [&](int32_t from, int32_t to, int32_t step, double floor, bool under) {
        auto half = [&](int32_t k) { return 5.0 * std::log10((std::pow(10.0, back(k) / 5.0) + floor) / 2.0); };
        int32_t j = from;
        while (j != to && (level(j) < half(j)) == under) j += step;
        return j;
    };
    // the floor a pulse's short means read from point k on: their median (one clipped code or an echo moves it
    // little)
    auto floorFrom = [&](int32_t k) {
        std::vector<double> means;
        for (int32_t i = k; i + w <= k + P; i += w) means.push_back(std::pow(10.0, MeanLevel(t, i, w, 0) / 5.0));
        return OfRank(means.data(), means.size(), means.size() / 2);
    };
    // the end in the noise, or on a spike of it (the pulse after it within a few dB of the noise) past a fall of
    // the end threshold from the section's backscatter (within a pulse: a receiver's recovery from its top
    // falls as far over kilometres)
    const bool inTheNoise = !(level(e) > noise + 1.5);
    const bool onASpike = a >= PointOfKm(t, last.L1) && level(e) < back(e) - s.Thresholds.THEnd &&
                          MeanLevel(t, e, P, 0) < noise + 3.0;
    // An end on backscatter that runs on along its line (no reflection lifts it) and then falls by the end
    // threshold: it ends where that fall begins, where that lies most of a pulse and more past it (a real
    // receiver's fall ends in a slower tail, which puts the half-way point up to half a pulse late).
    if (onwards && e + 3 * P <= Points(t)) {
        const double floor = floorFrom(e + 2 * P);
        const int32_t j = halfWay(e, e + 2 * P, 1, floor, false);
        const int32_t start = j - P / 2;
        if (P >= 8 && j < e + 2 * P && start > e + std::max(w, 3 * P / 4) &&
            back(start) - 5.0 * std::log10(floor) >= s.Thresholds.THEnd &&
            std::fabs(MeanLevel(t, e, start - e, 0) - back((e + start) / 2)) <= 0.2) {
            last.EventKm = D(t, start);
            s.Lend = last.EventKm;
            return;
        }
        // And an end short of its reflection, on backscatter that runs on along its line up to it: it ends at
        // the foot of that reflection's rise, which takes a receiver's time constant where a fall takes a
        // pulse (the first level over the line by four times the scatter the levels before the end show
        // about it, and half a dB, walked back while it stands over the line by twice that scatter).
        double ss = 0;
        int count = 0;
        for (int32_t k = a + w / 2; k + w / 2 < e; k += w, ++count) ss += (level(k) - back(k)) * (level(k) - back(k));
        const double spread = std::sqrt(ss / std::max(count, 1)), over = std::max(0.5, 4.0 * spread);
        int32_t foot = e + 1;
        while (foot < e + 2 * P && !(level(foot) > back(foot) + over)) ++foot;
        while (foot > e + 1 && level(foot - 1) > back(foot - 1) + 2.0 * spread) --foot;
        if (count >= 8 && foot < e + 2 * P && foot > e + std::max(w, P / 2) &&
            std::fabs(MeanLevel(t, e, foot - e, 0) - back((e + foot) / 2)) <= 0.2) {
            last.EventKm = D(t, foot);
            last.L2 = std::min(last.L2, last.EventKm);
            s.Lend = last.EventKm;
            return;
        }
    }
    // An end put where a step before the end begins (a bend a pulse or two before it): past the step's own
    // fall, a pulse long, the trace holds a level of its own, under the backscatter's line by more than the
    // noise and clear of the floor by the end threshold, for a stretch, and then falls by that threshold. The
    // step is an event and the fibre ends where the trace leaves that level; the margins are the noise a
    // short mean of the points shows at that level. A step whose fall runs into the end's (under a pulse
    // apart) leaves no level.
    if (onwards && P >= 8 && e + 4 * P <= Points(t) && b - a >= 8) {
        const double floor = floorFrom(e + 3 * P);
        const double unit = MeanNoise(reference - noise, 1);
        const double q = NoiseOfMeanOfPoints(t, a, b - a) * std::sqrt((b - a) / static_cast<double>(w));
        // the noise of the difference of two short means at a level, three times over
        auto margin = [&](double at) {
            return 3.0 * std::sqrt(2.0) * q * MeanNoise(at - noise, 1) / unit + 0.02;
        };
        // no reflection rises off the line from the end on (read first over the step's fall and a stretch
        // after it, which the level below takes at least)
        const int32_t from = e + P + w, by = std::max(1, w / 2);
        bool rises = false;
        int32_t k = e;
        for (; k <= from + w && !rises; k += by) rises = level(k) > back(k) + margin(back(k));
        // the last fall: from where the trace has come down an eighth of the way from the backscatter's line
        // to the floor, back up while each short mean stands over the one after it by more than the noise
        int32_t j = e + P / 2;
        while (!rises && j < e + 3 * P &&
               level(j) >= 5.0 * std::log10((std::pow(10.0, back(j) / 5.0) - floor) / 8.0 + floor))
            ++j;
        const int32_t foot = j;
        while (!rises && j - w > e &&
               level(j - w) - level(j) > s.ExpectedSlope * (D(t, j) - D(t, j - w)) + margin(level(j)))
            --j;
        // the level before it: past the step's own fall (a pulse), a stretch of a short mean at least
        const int32_t n = j - from;
        for (; n >= w && k <= j && !rises; k += by) rises = level(k) > back(k) + margin(back(k));
        if (foot < e + 3 * P && foot - j >= P / 4 && n >= w && !rises) {
            const double at = MeanLevel(t, from, n, 0);
            const double halves = MeanLevel(t, from, n / 2, 0) - MeanLevel(t, from + n / 2, n - n / 2, 0);
            // its halves' means hold one level within their noise (a fall still running on leaves none), and
            // the stretch is long enough for that noise to tell: over half of it the top of a pulse's fall,
            // linear in power, loses 5 / ln 10 dB per pulse at least
            const double held = margin(at) * std::sqrt(2.0 * w / static_cast<double>(n)) + 0.02;
            const double fallShown = 2.1714724095162588 * (n / 2) / static_cast<double>(P);
            // the step against the section's own line carried on (an expected slope carried over pulses
            // strays from a fibre's own by more than a small step)
            const double own =
                last.L2 - last.L1 > 0 ? (last.P2 - last.P1) / (last.L2 - last.L1) : -s.ExpectedSlope;
            const double before = last.P2 + own * (D(t, from + n / 2) - last.L2);
            if (at < before - margin(at) && at < back(from + n / 2) - margin(at) &&
                at - noise >= s.Thresholds.THEnd && fallShown > held &&
                std::fabs(halves - s.ExpectedSlope * (D(t, from + n / 2) - D(t, from))) <= held) {
                auto* line = new TAnalysisLine();
                line->L1 = D(t, from);
                line->L2 = line->EventKm = line->PeakKm = D(t, j);
                s.FitLineLevels(*line);
                last.Splice = last.P2 - line->P1;
                lines.Add(line);
                EndTheFibreAt(s, j, MeanLevel(t, j - P, P, 0));
                return;
            }
        }
    }
    if (P < 8 || (!inTheNoise && !onASpike)) return;
    // an end at the foot of its reflection is where that reflection begins
    for (int32_t k = e; k <= e + P && k + P <= Points(t); k += w)
        if (MeanLevel(t, k, P, 0) > back(e) + 1.0) return;
    // Up the fall while the trace stays under the backscatter's line, but no further than where the fall's
    // half-way point puts its start: near the noise the backscatter wanders under its line for a pulse and more
    // before it falls.
    const int32_t upTo = e + P <= Points(t) ? std::max(b, halfWay(e, b, -1, floorFrom(e), true) - P / 2) : b;
    int32_t i = e;
    while (i > upTo && level(i) < back(i) - 0.2) --i;
    if (!inTheNoise && !(level(std::min(i + P, e)) < back(std::min(i + P, e)) - s.Thresholds.THEnd)) return;
    // an end reflection: from its peak down its rise
    int32_t peak = i;
    double top = level(peak) - back(peak); // the peak's height, kept rather than measured again at every point
    for (int32_t k = std::max(b, i - 2 * P); k < i; ++k)
        if (const double h = level(k) - back(k); h > top) peak = k, top = h;
    // (by more than three times the scatter these short means show over the reference window: in backscatter
    // near the noise they reach half a dB over it by themselves, pulses before the fall)
    double ss = 0;
    int count = 0;
    for (int32_t k = a + w / 2; k + w <= b; k += w, ++count) ss += (level(k) - back(k)) * (level(k) - back(k));
    const double scatter = count >= 4 ? std::sqrt(ss / count) : 0.0;
    // An end reflection's top runs on into the final fall: its own fall from 0.3 dB over the backscatter's
    // line to 0.2 under it spans a quarter of a pulse at most. A peak the trace comes back down to the
    // backscatter after, half a pulse and more before the fall, is the backscatter's noise or an event
    // before the end.
    int32_t off = peak;
    while (off < i && level(off) > back(off) + 0.3) ++off;
    if (level(peak) > back(peak) + std::max(0.5, 3.0 * scatter) && i - off <= P / 2) {
        i = peak;
        while (i > b && level(i - 1) > back(i - 1) + 0.3) --i;
    }
    if (i <= b || i >= e) return;
    last.EventKm = D(t, i);
    last.L2 = std::min(last.L2, last.EventKm);
    s.Lend = last.EventKm;
}

// A pulse's backscatter falls onto the floor linearly in power over the pulse from where the fibre ends, and
// an end reflection stands a pulse long on that fall: the trace over the last pulses of a fibre is, in power,
// the floor, plus the backscatter's level times that fall (carried at the fibre's slope before it), plus
// where it reflects a pulse-long step. Where the rules left the end where that fall meets the floor, the
// start of the fall is read on all of it: the point whose shape fits the trace best, the three levels (and
// the reflection only where it stands clear of the noise of a pulse's mean) fitted by least squares. The end
// moves back only where the trace past half a pulse after it lies at the floor (an end on the top of its fall,
// a bend before it notwithstanding, has the lower half of the fall there) and where its own place fits worse
// than the best by more than twice the noise can make it (the scatter about the fit, times the points the
// noise moves together): to the latest point that fits within that, so that the noise takes it no further.
// An end the rules left on backscatter before its fall (near the noise, short means of backscatter dip under
// any line read on them for a pulse and more) moves on the same way, to the earliest point that fits within
// that, where the trace up to it holds the backscatter's level.
constexpr double kFallFitNoises = 4.0;     // the squared noises an end's place may fit worse than the best by
constexpr double kReflectionNoises = 10.0; // a reflection's height in noises of a pulse's mean, at least
constexpr double kOnTheFloorNoises = 3.0;  // a half pulse's mean over the floor's median, in their spread

namespace {

// The fall's model fitted over a window of the trace [a, b), in power: running sums (x counted from the
// window's start) of what the least squares read, so that each start's fit costs a few operations.
class FallFit {
public:
    struct Fit {
        double squares = std::numeric_limits<double>::infinity(), level = 0;
    };
    FallFit(const TSorData* t, int32_t a, int32_t b, int32_t P, double slope, double correlated)
        : a_(a), n_(b - a), P_(P), slope_(slope), correlated_(correlated),
          sum_(LevelPowers::TakeKept(kSums * (static_cast<size_t>(b - a) + 1), room_)) {
        const std::vector<float>& v = MeasuredPoints(t)->values;
        std::fill(sum_.get(), sum_.get() + kSums, 0.0);
        const double start = D(t, a);
        for (int32_t i = 0; i < n_; ++i) {
            const double f = std::pow(10.0, -slope * (D(t, a + i) - start) / 5.0), x = i;
            const double y = std::exp(v[static_cast<size_t>(a + i)] * kPerDb);
            const std::array<double, kSums> add{f, f * x, f * f, f * f * x, f * f * x * x, f * y, f * x * y, y, y * y};
            double* row = sum_.get() + static_cast<size_t>(i) * kSums;
            for (size_t k = 0; k < kSums; ++k) row[kSums + k] = row[k] + add[k];
        }
    }
    // The sums' memory goes back for the next trace's sums: its pages are already the process's.
    ~FallFit() { LevelPowers::Keep(std::move(sum_), room_); }
    FallFit(const FallFit&) = delete;
    FallFit& operator=(const FallFit&) = delete;
    // the backscatter's column at point i (before any fall)
    double Column(const TSorData* t, int32_t i) const { return std::pow(10.0, -slope_ * (D(t, i) - D(t, a_)) / 5.0); }
    // The squares left about the fit of a fall starting at point T (x = T - a): the backscatter's column g (the
    // fibre's slope up to T, then falling to nothing a pulse later), a reflection's q (one over that pulse) and
    // the floor's (one everywhere).
    Fit At(int32_t T) const {
        const int32_t n = n_, P = P_;
        const double syy = over(0, n, YY), sy = over(0, n, Y);
        const int32_t x = T - a_, top = std::min(x + 1, n), foot = std::min(x + P, n);
        // over the fall g = f (1 - (x' - x) / P) = f (c0 - x' / P), c0 = 1 + x / P
        const double c0 = 1.0 + static_cast<double>(x) / P, k = 1.0 / P;
        const double gg = over(0, top, FF) + c0 * c0 * over(top, foot, FF) - 2 * c0 * k * over(top, foot, FFX) +
                          k * k * over(top, foot, FFXX);
        const double g1 = over(0, top, F) + c0 * over(top, foot, F) - k * over(top, foot, FX);
        const double gy = over(0, top, FY) + c0 * over(top, foot, FY) - k * over(top, foot, FXY);
        const double q1 = foot - top, qy = over(top, foot, Y), qg = c0 * over(top, foot, F) - k * over(top, foot, FX);
        Fit r;
        // without the reflection: g and the floor
        const double det = gg * n - g1 * g1;
        if (det > 0) {
            const double level = (n * gy - g1 * sy) / det, floorLevel = (gg * sy - g1 * gy) / det;
            r.squares = syy - level * gy - floorLevel * sy;
            r.level = level;
        }
        // with it, where it stands clear
        const double m[3][3] = {{gg, qg, g1}, {qg, q1, q1}, {g1, q1, static_cast<double>(n)}};
        const double z[3] = {gy, qy, sy};
        auto det3 = [](const double A[3][3]) {
            return A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) - A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                   A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
        };
        const double d = det3(m);
        if (!(std::fabs(d) > 0)) return r;
        double solved[3];
        for (int col = 0; col < 3; ++col) {
            double A[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) A[i][j] = j == col ? z[i] : m[i][j];
            solved[col] = det3(A) / d;
        }
        const double squares = syy - solved[0] * z[0] - solved[1] * z[1] - solved[2] * z[2];
        // (the noise of a pulse's mean: the scatter about this fit, over the independent levels of a pulse)
        if (!(solved[1] > kReflectionNoises * std::sqrt(squares / (n - 4) * correlated_ / P))) return r;
        if (squares < r.squares) r.squares = squares, r.level = solved[0];
        return r;
    }
    // The fits of the starts first .. last, `best` taking any with a level that fits better
    std::vector<Fit> Over(int32_t first, int32_t last, Fit& best) const {
        std::vector<Fit> fits;
        for (int32_t T = first; T <= last; ++T) {
            fits.push_back(At(T));
            if (fits.back().level > 0 && fits.back().squares < best.squares) best = fits.back();
        }
        return fits;
    }
    // twice the noise a fit's squares carry, read on the best fit's scatter (times the points the noise moves
    // together)
    double Margin(const Fit& best) const { return kFallFitNoises * (best.squares / (n_ - 4) * correlated_); }

    static constexpr double kPerDb = 0.46051701859880914; // ln 10 / 5: the power of a level is e^(level x this)

private:
    enum : size_t { F, FX, FF, FFX, FFXX, FY, FXY, Y, YY, kSums };
    double over(int32_t i, int32_t j, size_t k) const {
        return sum_[static_cast<size_t>(j) * kSums + k] - sum_[static_cast<size_t>(i) * kSums + k];
    }
    int32_t a_, n_, P_;
    double slope_, correlated_;
    size_t room_ = 0;
    std::unique_ptr<double[]> sum_; // of each kind at k, for points a .. a + k - 1, row by row
};

} // namespace

// The fibre after a launch that ends within a pulse or two of the launch's fall: the searches and the walk past
// the end need a line of backscatter longer than that, and leave the end on the launch's fall. There the trace
// shows the fibre only as the level it comes down to from the launch and that level's fall onto the floor: its
// end is the start of the fall that fits the trace from where it is down from the launch (the earliest within
// the noise's margin of the best, as below), where a fall from that first point (no fibre) fits worse by more
// than that margin, the fibre's level stands over the floor by the end threshold and the trace half a pulse
// past the fall's foot lies at the floor. True where the end moved.
namespace {
bool EndPastTheLaunchsFall(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    const int32_t P = PulseSpan(t), N = Points(t), h = P / 2;
    const int32_t e = PointOfKm(t, lines.items[lines.count - 1]->EventKm);
    if (e > P || e < 0) return false; // backscatter before the end: the readings below serve
    const std::vector<float>& v = MeasuredPoints(t)->values;
    // down from the launch: past the first point under its top by three dB, by two raster steps
    float launchTop = v[0];
    for (int32_t k = 1; k <= e; ++k) launchTop = std::max(launchTop, v[static_cast<size_t>(k)]);
    int32_t a = e;
    while (a < e + P && !(v[static_cast<size_t>(a)] < launchTop - 3.0f)) ++a;
    a += 2;
    const int32_t b = a + 5 * P, floorEnd = b + 16 * h;
    if (a >= e + P + 2 || floorEnd > N) return false;
    auto power = [&](int32_t i) { return std::exp(v[static_cast<size_t>(i)] * FallFit::kPerDb); };
    auto mean = [&](int32_t i, int32_t j) {
        double sum = 0;
        for (int32_t k = i; k < j; ++k) sum += power(k);
        return sum / (j - i);
    };
    // the floor: the median of half pulses' means past the fit's window, and their spread about it
    std::vector<double> means;
    for (int32_t k = b; k + h <= floorEnd; k += h) means.push_back(mean(k, k + h));
    const double floorLevel = OfRank(means.data(), means.size(), means.size() / 2);
    std::vector<double> off;
    for (const double m : means) off.push_back(std::fabs(m - floorLevel));
    const double spread = 1.4826 * OfRank(off.data(), off.size(), off.size() / 2);
    const FallFit fit(t, a, b, P, std::max(s.ExpectedSlope, 0.0), CorrelatedPoints(t, b, 4 * P));
    const FallFit::Fit none = fit.At(a);
    FallFit::Fit best = none;
    const std::vector<FallFit::Fit> fits = fit.Over(a + 1, a + 2 * P, best);
    const double within = best.squares + fit.Margin(best);
    if (!(none.squares > within) || !(best.level > 0) ||
        !(5.0 * std::log10(best.level / std::max(floorLevel, 1e-300)) >= s.Thresholds.THEnd))
        return false;
    int32_t k = a + 1;
    while (k <= a + 2 * P && !(fits[static_cast<size_t>(k - a - 1)].level > 0 && fits[static_cast<size_t>(k - a - 1)].squares <= within)) ++k;
    if (k > a + 2 * P) return false;
    // (a clipped floor's spikes lift a few of its half pulses' means well over their median: the highest of
    // those read on the floor bounds them too)
    const double reach = std::max(floorLevel + kOnTheFloorNoises * spread, *std::max_element(means.begin(), means.end()));
    // or, where one of them stands over that, their mean within the noise of a mean of as many of the floor's
    double sum = 0, squares = 0;
    for (const double m : means) sum += m, squares += m * m;
    const double floorMean = sum / static_cast<double>(means.size());
    const double floorSpread = std::sqrt(std::max(squares / static_cast<double>(means.size()) - floorMean * floorMean, 0.0));
    int32_t count = 0;
    bool each = true;
    double stretch = 0;
    for (int32_t j = k + P + h; j + h <= b; j += h, ++count) {
        const double m = mean(j, j + h);
        each = each && m <= reach;
        stretch += m;
    }
    if (!each && !(count > 0 && stretch / count <= floorMean + kOnTheFloorNoises * floorSpread / std::sqrt(static_cast<double>(count))))
        return false;
    auto* line = new TAnalysisLine();
    line->L1 = D(t, a);
    line->L2 = line->EventKm = line->PeakKm = D(t, k);
    s.FitLineLevels(*line);
    lines.Delete(lines.count - 1);
    lines.Add(line);
    EndTheFibreAt(s, k, MeanLevel(t, std::max(k - P, 0), std::min(P, k), 0));
    return true;
}
} // namespace

void EndAtTheTopOfItsFall(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    const int32_t P = PulseSpan(t);
    if (lines.count == 0 || P < 4) return; // the whole fall lies within two raster steps of the end
    if (EndPastTheLaunchsFall(s)) return;
    TAnalysisLine& last = *lines.items[lines.count - 1];
    const int32_t N = Points(t), e = PointOfKm(t, last.EventKm), h = P / 2;
    // the fit over four pulses before the end (on the end's section) and two after; the floor read on sixteen
    // half pulses from a pulse past it
    const int32_t a = std::max({e - 4 * P, PointOfKm(t, last.L1), 0}), b = e + 2 * P;
    const int32_t floorEnd = std::min(N, e + P + 16 * h), from = std::max(a + P / 4, e - 5 * P / 2);
    if (b + 4 * P > N || from >= e) return;
    // the end past half a pulse after it at the floor: a half pulse's mean within the spread of the floor's
    // (mean powers of the points as measured, read only where needed: most ends have their fall there)
    const std::vector<float>& v = MeasuredPoints(t)->values;
    auto power = [&](int32_t i) { return std::exp(v[static_cast<size_t>(i)] * FallFit::kPerDb); };
    auto mean = [&](int32_t i, int32_t j) {
        double sum = 0;
        for (int32_t k = i; k < j; ++k) sum += power(k);
        return sum / (j - i);
    };
    // the median of half pulses' means from point k on to `to` (eight at least), and their spread about it
    struct Spread {
        double median = 0, spread = 0;
    };
    auto spreadOf = [&](std::vector<double>& means) {
        Spread r;
        r.median = OfRank(means.data(), means.size(), means.size() / 2);
        std::vector<double> off;
        for (const double m : means) off.push_back(std::fabs(m - r.median));
        r.spread = 1.4826 * OfRank(off.data(), off.size(), off.size() / 2);
        return r;
    };
    auto floorFrom = [&](int32_t k, int32_t to, Spread& r) {
        std::vector<double> means;
        for (; k + h <= to; k += h) means.push_back(mean(k, k + h));
        if (means.size() < 8) return false;
        r = spreadOf(means);
        return true;
    };
    Spread floor;
    if (!floorFrom(e + P, floorEnd, floor)) return;
    const double slope = std::max(s.ExpectedSlope, 0.0);
    if (mean(e + h, e + 2 * h) - floor.median <= kOnTheFloorNoises * floor.spread) {
        const FallFit fit(t, a, b, P, slope, CorrelatedPoints(t, b, 4 * P));
        const FallFit::Fit atTheEnd = fit.At(e);
        FallFit::Fit best = atTheEnd;
        const std::vector<FallFit::Fit> fits = fit.Over(from, e - 1, best);
        const double within = best.squares + fit.Margin(best);
        if (!(atTheEnd.squares > within)) return;
        int32_t k = e - 1;
        while (k > from && !(fits[static_cast<size_t>(k - from)].level > 0 && fits[static_cast<size_t>(k - from)].squares <= within)) --k;
        // and the trace from half a pulse past that fall's foot at the floor all the way, as past the end's
        // (backscatter, however far under a launch held at the top, is no floor)
        for (int32_t j = k + P + h; j < e + h; j += h)
            if (!(mean(j, j + h) - floor.median <= kOnTheFloorNoises * floor.spread)) return;
        last.EventKm = D(t, k);
        last.L2 = std::min(last.L2, last.EventKm);
        s.Lend = last.EventKm;
        return;
    }
    // An end with backscatter still over the floor half a pulse past it: the same reading over a window two
    // pulses longer, starts up to two pulses past the end, the floor read from three pulses past it.
    const int32_t later = e + 4 * P;
    if (later + 4 * P > N || !floorFrom(e + 3 * P, std::min(N, e + 3 * P + 16 * h), floor)) return;
    const FallFit fit(t, a, later, P, slope, CorrelatedPoints(t, later, 4 * P));
    const FallFit::Fit atTheEnd = fit.At(e);
    FallFit::Fit best = atTheEnd;
    const std::vector<FallFit::Fit> fits = fit.Over(e + 1, e + 2 * P, best);
    const double within = best.squares + fit.Margin(best);
    if (!(atTheEnd.squares > within)) return;
    // to the earliest start that fits within the margin, where that lies past what the end's own tolerance
    // holds (half a pulse, two raster steps): nearer, a real receiver's fall, slower than a line in power, says
    // no more than the end says
    int32_t k = e + 1;
    while (k < e + 2 * P && !(fits[static_cast<size_t>(k - e - 1)].level > 0 && fits[static_cast<size_t>(k - e - 1)].squares <= within)) ++k;
    if (k - e <= std::max(h, 2)) return;
    // The trace from the end to that start holds the backscatter's level before the end: no half pulse's mean
    // (carried back along the fibre's slope) stands off the median of those over the end's section before it by
    // more than three times their spread about it. A reflection held flat past its pulse, or one under the
    // backscatter's level, fits a later fall better than its own rise.
    std::vector<double> before;
    for (int32_t j = e - h; j >= a; j -= h) before.push_back(mean(j, j + h) / fit.Column(t, j + h / 2));
    if (before.size() < 4) return;
    const Spread held = spreadOf(before);
    for (int32_t j = e; j < k; j += h) {
        const int32_t to = std::min(j + h, k);
        if (std::fabs(mean(j, to) / fit.Column(t, (j + to) / 2) - held.median) >
            kOnTheFloorNoises * held.spread * std::sqrt(static_cast<double>(h) / (to - j)))
            return;
    }
    // and the trace from half a pulse past the new fall's foot at the floor
    for (int32_t j = k + P + h; j + h <= later; j += h)
        if (!(mean(j, j + h) - floor.median <= kOnTheFloorNoises * floor.spread)) return;
    last.EventKm = D(t, k);
    s.Lend = last.EventKm;
}

namespace {

// The floor past a fibre end: the lowest mean of up to five stretches of four pulses from three pulses
// past its reflection's peak, or from where its tail has come down, or the trace's last points where they lie
// a pulse past the end; with the noise of that mean and the number of stretches it is the lowest of. False
// where the trace holds no such stretch.
struct Floor {
    double level = 0, noise = 0;
    int32_t points = 0, stretches = 0;
};
// The expected lowest of 1 to 5 standard normal draws, negated: how far the lowest of a floor's stretches
// lies below the floor.
constexpr double kLowestOf[] = {0.0, 0.0, 0.564, 0.846, 1.029, 1.163};
constexpr double kEchoSpreads = 6.0;
bool FloorAfter(const TSorData* t, int32_t e, int32_t peak, int32_t P, Floor& f) {
    const int32_t N = Points(t), n = std::max(4 * P, 16);
    // After a short pulse the receiver recovers from a strong reflection over many pulses: the floor starts
    // where the level stops falling, a stretch's mean no longer clear above the next one's.
    int32_t from = std::max(e, peak) + 3 * P;
    for (int guard = 0; guard < 64 && from + 2 * n <= N; ++guard, from += n) {
        const double fall = MeanLevel(t, from, n, 0) - MeanLevel(t, from + n, n, 0);
        const double noise =
            std::hypot(NoiseOfWindowMeanOfPoints(t, from, n), NoiseOfWindowMeanOfPoints(t, from + n, n));
        if (!(fall > 3.0 * noise)) break;
    }
    std::vector<int32_t> starts;
    std::vector<double> parts;
    for (int32_t a = std::min(from, N - n); a > e + P && a + n <= N && starts.size() < 5; a += n) {
        starts.push_back(a);
        for (int32_t q = a; q + P <= a + n; q += P) parts.push_back(MeanLevel(t, q, P, 0));
    }
    // A ghost or an echo a pulse wide lifts the mean of the stretch it lies in and, far more, that mean's
    // noise; where it lies in every stretch, that noise lets noise before the end pass for backscatter.
    // Pulse-long parts standing over the parts' median by kEchoSpreads of their spread about it are left
    // out: such a stretch is read over its longest run of other parts (two at least).
    double echo = 1e9;
    if (parts.size() >= 8) {
        std::vector<double> v = parts;
        const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), mid, v.end());
        const double median = *mid;
        for (double& m : v) m = std::fabs(m - median);
        std::nth_element(v.begin(), mid, v.end());
        if (*mid > 0) echo = median + kEchoSpreads * 1.4826 * *mid;
    }
    f.stretches = 0;
    for (const int32_t a : starts) {
        int32_t runA = a, runN = 0;
        for (int32_t q = a, r = a; q <= a + n; q += P) {
            if (q + P <= a + n && !(MeanLevel(t, q, P, 0) > echo)) continue;
            const int32_t to = q + P <= a + n ? q : a + n;
            if (to - r > runN) runA = r, runN = to - r;
            r = q + P;
        }
        if (runN < std::min(2 * P, n)) continue;
        const double m = MeanLevel(t, runA, runN, 0);
        if (f.stretches == 0 || m < f.level) {
            f.level = m;
            // (fewer than four parts read no scatter of their own: the points' alone)
            f.noise = runN >= 4 * P ? NoiseOfWindowMeanOfPoints(t, runA, runN) : NoiseOfMeanOfPoints(t, runA, runN);
            f.points = runN;
        }
        ++f.stretches;
    }
    // Where the noise moves neighbours together, the noise read within a stretch can fall well short of
    // how its pulse-long means scatter across the floor: that scatter bounds the stretch mean's noise.
    // Read from their median deviation, which a ghost or an echo among them lifts little. A clipped floor's
    // means scatter with the share of points at its lowest value, not with the noise.
    if (parts.size() >= 8 && !FloorIsClipped(t)) {
        const auto mid = parts.begin() + static_cast<std::ptrdiff_t>(parts.size() / 2);
        std::nth_element(parts.begin(), mid, parts.end());
        const double median = *mid;
        for (double& m : parts) m = std::fabs(m - median);
        std::nth_element(parts.begin(), mid, parts.end());
        const double perPart = 1.4826 * *mid;
        f.noise = std::max(f.noise, perPart * std::sqrt(static_cast<double>(P) / n));
    }
    return f.stretches > 0;
}

// Where the end lies too near the trace's end for a floor after it, the floor before it: the last two
// stretches of four pulses before the end, where they run level (no one clear below the one before it, as
// backscatter falls) and lie well under the section's start. A fibre that runs on to the end of the data
// falls across them or stands near its start; the noise the searches carried the section into does not.
bool FloorBefore(const TSorData* t, int32_t first, int32_t e, int32_t P, Floor& f) {
    const int32_t n = std::max(4 * P, 16), to = e - P / 2;
    if (to - 2 * n < first + n) return false;
    double top = -1e9;
    for (int j = 1; j <= 2; ++j) {
        const int32_t a = to - j * n;
        const double m = MeanLevel(t, a, n, 0), noise = NoiseOfWindowMeanOfPoints(t, a, n);
        if (j > 1) {
            // the later stretch (j - 1) lies clear below this one: still falling
            if (m - f.level > 3.0 * std::hypot(noise, f.noise)) return false;
        }
        top = std::max(top, m);
        if (j == 1 || m < f.level) {
            f.level = m;
            f.noise = noise;
            f.points = n;
        }
        f.stretches = j;
    }
    // An echo or a ghost in them lifts the scatter of their means within a stretch many times over; the
    // median deviation of their pulse-long means across both, little: the mean's noise is that scatter's
    // where it reads less.
    std::vector<double> parts;
    for (int32_t a = to - 2 * n; a + P <= to; a += P) parts.push_back(MeanLevel(t, a, P, 0));
    if (parts.size() >= 8) {
        const auto mid = parts.begin() + static_cast<std::ptrdiff_t>(parts.size() / 2);
        std::nth_element(parts.begin(), mid, parts.end());
        const double median = *mid;
        for (double& m : parts) m = std::fabs(m - median);
        std::nth_element(parts.begin(), mid, parts.end());
        f.noise = std::min(f.noise, 1.4826 * *mid * std::sqrt(static_cast<double>(P) / n));
    }
    return MeanLevel(t, first, n, 0) - top > 3.0;
}

// A fibre end's reflection follows backscatter, however weak, and is followed by the floor; an echo or a
// ghost standing alone in the noise past the end has the same noise (or floor) before it as after it. True
// when the points a .. to - 1 stand above the floor after the peak by more than three times the noise of
// the two means, when they are too few to read that noise on (fewer than `least` pulses, or than 16 points
// short of four pulses), or when there is no floor to compare with. The floor is the
// lowest of its stretches' means, which lies below the floor itself by about as much of their noise as
// the lowest of that many draws lies below their mean: that is added to the margin.
bool HoldsBackscatterBefore(const TSorData* t, int32_t a, int32_t to, int32_t peak, int32_t P,
                            const Floor* before = nullptr, int32_t least = 4) {
    Floor f;
    const int32_t m = to - a;
    if (m < least * P || (m < 4 * P && m < 16)) return true;
    if (!FloorAfter(t, to, peak, P, f)) {
        if (!before) return true;
        f = *before;
    }
    const double lowest = kLowestOf[std::clamp(f.stretches, 1, 5)] * f.noise;
    // (fewer than four pulses read no scatter of pulse-long parts: the points' alone)
    const double noise = m >= 4 * P ? NoiseOfWindowMeanOfPoints(t, a, m) : NoiseOfMeanOfPoints(t, a, m);
    return MeanLevel(t, a, m, 0) - f.level > 3.0 * std::hypot(noise, f.noise) + lowest;
}

// The searches can end the fibre on a spike standing alone in the noise well past where the backscatter
// sank into it (an echo, a ghost, on its peak or its fall), or in that noise: the end's section then runs on
// through it. Backscatter is held where three of four pulse-long means stand clear of the floor past the
// end, which a single spike does not make, and weak backscatter still lifts the mean of a long stretch
// above that floor. Where the stretch from the end of the held backscatter to the end lies in the floor's
// noise and spans more than two pulses, the end goes back to where the held backscatter ends, or to the
// event before where the end's section holds none.
// -1: the end stands; -2: the event before ends the fibre; else the point where the end goes back to.
int32_t EndOutOfTheNoise(const TSorData* t, const TAnalysisLine& last) {
    const int32_t pulse = PulseSpan(t);
    if (pulse < 0) return -1;
    const int32_t P = std::max(pulse, 1), N = Points(t);
    const int32_t e = PointOfKm(t, last.EventKm), first = std::max(PointOfKm(t, last.L1), 0);
    if (e <= first || e >= N) return -1;
    const int32_t peak = MinMax(t, e, int64_t{e} + 2 * P + 1).maxIndex;
    Floor f;
    const bool after = FloorAfter(t, e, peak, P, f);
    if (!after && !FloorBefore(t, first, e, P, f)) return -1;
    const Floor* before = after ? nullptr : &f;
    const double clear = f.level + std::max(0.5, 3.0 * f.noise * std::sqrt(static_cast<double>(f.points / P)));
    auto held = [&](int32_t k) {
        int c = 0;
        for (int32_t q = 1; q <= 4; ++q) c += MeanLevel(t, k - q * P, P, 0) > clear;
        return c >= 3;
    };
    const int32_t step = std::max(1, P / 4);
    int32_t k = e - P / 2;
    while (k - 4 * P > first && !held(k)) k -= step;
    if (k - 4 * P <= first) return HoldsBackscatterBefore(t, first, e - P / 2, peak, P, before) ? -1 : -2;
    // held stands where three of the four pulses before it are clear, a pulse and more past the last that is:
    // the held backscatter ends with that pulse
    while (k - P > first && !(MeanLevel(t, k - P, P, 0) > clear)) k -= step;
    // The stretch after it, where the end has no reflection (a pulse about its peak clear of the floor), is
    // read from a pulse on: one of two pulses and more taken for held unread leaves the end pulses into the
    // floor. A reflection can follow backscatter too weak to tell from the floor on fewer than four.
    const bool reflection = MeanLevel(t, peak - P / 2, P, 0) > clear;
    if (e - k <= 2 * P || HoldsBackscatterBefore(t, k, e - P / 2, peak, P, before, reflection ? 4 : 1)) return -1;
    // the end of the last pulse-long mean still clear
    while (k + step < e && MeanLevel(t, k + step - P, P, 0) > clear) k += step;
    return k;
}

void NoEndInTheNoise(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    if (lines.count == 0) return;
    TAnalysisLine& last = *lines.items[lines.count - 1];
    // judged on the points as measured: a trailing smoothing carries the backscatter on into the noise
    const bool smoothed = t->ozmParams && t->ozmParams->IsFiltered() && t->unprocessedDataPts;
    if (smoothed) SwapPoints(t);
    const int32_t k = EndOutOfTheNoise(t, last);
    const double level = k >= 0 ? MeanLevel(t, k - std::max(PulseSpan(t), 1), std::max(PulseSpan(t), 1), 0) : 0.0;
    if (smoothed) SwapPoints(t);
    if (k == -1) return;
    EndTheFibreAt(s, k, level);
}

// Deep in the noise (the backscatter within the end threshold of it) the searches can end the fibre on a dip
// of its backscatter, pulses before it sinks into the floor, with no reflection and no step the end
// threshold counts: the trace after that end still holds
// backscatter, three of four pulse-long means standing clear of the floor past it. The fibre then ends where
// that held backscatter ends. Read in mean power, as the end check reads a floor: over a floor the
// instrument clips (in runs whose share can grow with distance for tens of kilometres) the mean of the
// points' levels keeps falling with that share, and noise nearer the end would stand clear of it.
void NoEndBeforeHeldBackscatter(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    if (lines.count == 0) return;
    TAnalysisLine& last = *lines.items[lines.count - 1];
    const int32_t pulse = PulseSpan(t);
    // only an end whose backscatter already lies within the end threshold of the noise
    if (pulse < 0 || !(last.P2 - s.NoiseLevel < s.Thresholds.THEnd)) return;
    const int32_t P = std::max(pulse, 1), N = Points(t), e = PointOfKm(t, last.EventKm);
    const int32_t first = std::max(PointOfKm(t, last.L1), 0), step = std::max(1, P / 4);
    if (e - 2 * P <= first || e + P >= N) return;
    const MeanPowers w(t, std::max(first, e - 10 * P));
    auto mean = [&](int32_t a, int32_t n) { return w.Mean(a, a + n); };
    auto spread = [](std::vector<double> v) {
        const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), mid, v.end());
        const double median = *mid;
        for (double& x : v) x = std::fabs(x - median);
        std::nth_element(v.begin(), mid, v.end());
        return 1.4826 * *mid;
    };
    // the floor: the stretches of four pulses within the next sixty-four, read at the lower quarter of their
    // means (the held backscatter, an echo or a ghost lift others; a floor clipped in runs scatters its
    // stretches widely, and its lowest stretch lies well under what it holds), with the spread of their
    // pulse-long means (read from their median deviation, which those lift little)
    const int32_t n = std::max(4 * P, 16);
    std::vector<std::pair<double, int32_t>> stretches;
    for (int32_t a = e + P; a + n <= N && a < e + 64 * P; a += n) stretches.push_back({mean(a, n), a});
    if (stretches.size() < 4) return;
    // the lower quarter read over stretches starting at every pulse: where few stretches fit before the data's
    // end, a grid a pulse off puts one more on the held backscatter and the quarter on it
    std::vector<double> every;
    for (int32_t a = e + P; a + n <= N && a < e + 64 * P; a += P) every.push_back(mean(a, n));
    const auto quarter = every.begin() + static_cast<std::ptrdiff_t>(every.size() / 4);
    std::nth_element(every.begin(), quarter, every.end());
    const double floor = *quarter;
    std::vector<double> parts;
    for (const auto& [m, a] : stretches)
        for (int32_t q = a; q + P <= a + n; q += P) parts.push_back(mean(q, P));
    const double perPulse = spread(parts), noise = perPulse * std::sqrt(static_cast<double>(P) / n);
    auto over = [&](double base, double db) { return base + std::max(base * (std::pow(10.0, db / 5.0) - 1.0), 3.0 * perPulse); };
    const double clear = over(floor, 0.5);
    const double before = mean(e - 2 * P, 2 * P - P / 2);
    // no reflection at the end: no pulse-long mean over its first pulses clear above the backscatter before it,
    // by more than that backscatter's pulse-long means spread (over up to ten pulses before the end)
    std::vector<double> back;
    for (int32_t q = e - P; q - P >= std::max(first, e - 10 * P); q -= P) back.push_back(mean(q - P, P));
    const double backNoise = back.size() >= 4 ? spread(back) : perPulse;
    const double reflection = before + std::max(before * (std::pow(10.0, 0.5 / 5.0) - 1.0), 3.0 * backNoise);
    bool reflects = false;
    for (int32_t q = e; q < e + 2 * P; q += step) reflects = reflects || mean(q, P) > reflection;
    auto held = [&](int32_t k) {
        int c = 0;
        for (int32_t q = 0; q < 4; ++q) c += mean(k + q * P, P) > clear;
        return c >= 3;
    };
    int32_t k = e;
    while (!reflects && k + 4 * P < N && held(k)) k += step;
    while (k + P + step < N && mean(k + step, P) > clear) k += step;
    k += P / 2;
    // and the end on backscatter: the trace before it clear of the floor
    if (reflects || !(before > clear) || k - e <= 2 * P || k >= N) return;
    // the backscatter over the stretch stands clear of the floor by more than the noise of the two means (the
    // floor read at the lower quarter of its stretches lies under the floor itself by that quarter's share of
    // their noise)
    const int32_t a0 = e + P, m = k - e - 2 * P;
    std::vector<double> along;
    for (int32_t q = a0; q + P <= a0 + m; q += P) along.push_back(mean(q, P));
    const double after = mean(a0, m), afterNoise = along.size() >= 4 ? spread(along) / std::sqrt(static_cast<double>(along.size())) : perPulse;
    const double lowest = 0.674 * noise; // the lower quarter of normal draws lies this far under their mean
    const bool backscatter = after - floor > 3.0 * std::hypot(afterNoise, noise) + lowest;
    // the backscatter before the end already within the end threshold of the floor, and no step that threshold
    // counts between it and the backscatter after
    auto db = [](double power) { return 5.0 * std::log10(power); };
    const bool deep = db(before) - db(floor) < s.Thresholds.THEnd;
    // held as a fibre's line holds its backscatter: its second half under its first by no more than the
    // steepest fibre falls and the two halves' noise (the end's own fall, read pulse by pulse, is no fibre)
    const int32_t half = m / 2;
    std::vector<double> h1(along.begin(), along.begin() + static_cast<std::ptrdiff_t>(along.size() / 2)),
        h2(along.begin() + static_cast<std::ptrdiff_t>(along.size() / 2), along.end());
    const double m1 = mean(a0, half), m2 = mean(a0 + half, m - half);
    auto relative = [&](const std::vector<double>& v, double level) {
        return v.size() >= 2 ? db(level + spread(v) / std::sqrt(static_cast<double>(v.size()))) - db(level) : 0.0;
    };
    const double steepest = s.SteepestFibreSlope();
    const bool line = db(m1) - db(m2) <= steepest * (D(t, a0 + m) - D(t, a0)) + 3.0 * std::hypot(relative(h1, m1), relative(h2, m2)) + 0.5;
    // Clear of the floor by that threshold and more (where the noise level, the floor's top, stands within it
    // of the backscatter), the end goes on only where the backscatter after it goes on from the backscatter
    // before at its level, as a fibre's line does: no fall past what the fibre's slope and the two means'
    // noise allow (a receiver's tail after a true end falls away at once).
    const bool goesOn = db(before) - db(m1) <=
                        steepest * (D(t, a0 + half / 2) - D(t, e - P)) + 3.0 * std::hypot(relative(h1, m1), relative(back, before)) + 0.5;
    // Held for under four pulses, only backscatter going on at the level before, by no more than the fibre's
    // slope and the mean's noise (read on the floor's pulse-long means: those before the end hold its fall),
    // counts: a cut's own tail deep in the noise, and noise over a floor clipped in runs whose mean power
    // keeps falling, stand clear of the floor read further on for pulses as well.
    const double beforeNoise = db(before + perPulse) - db(before);
    const bool atItsSlope = db(before) - db(m1) <= s.ExpectedSlope * (D(t, a0 + half / 2) - D(t, e - P)) +
                                                      3.0 * std::hypot(relative(h1, m1), beforeNoise) + 0.5;
    const bool heldOn = k - e > 4 * P ? deep || goesOn : atItsSlope;
    if (!backscatter || !line || !heldOn || !(db(before) - db(after) < s.Thresholds.THEnd)) return;
    const bool smoothed = t->ozmParams && t->ozmParams->IsFiltered() && t->unprocessedDataPts;
    if (smoothed) SwapPoints(t);
    const double level = MeanLevel(t, k - P, P, 0);
    if (smoothed) SwapPoints(t);
    last.L2 = last.EventKm = last.PeakKm = D(t, k);
    s.FitLineLevels(last);
    last.Class = 0;
    last.Refl = level;
    EndAtTheLastLine(s);
}

// Deep in the noise a dip of the backscatter can pass for the fibre end a pulse or two before the end
// reflection, and where the backscatter has sunk into the floor, well before it; a few dB over the noise
// a run of low points can still do so some pulses before it. Where a reflection that stands clear of the
// backscatter follows (within three pulses, or a strong one within thirty) and the trace up to it still
// holds the backscatter, the fibre ends at the foot of that reflection.
void EndAtTheReflectionJustAfter(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    const int32_t pulse = PulseSpan(t);
    if (lines.count == 0 || pulse < 0) return;
    TAnalysisLine& last = *lines.items[lines.count - 1];
    const int32_t P = std::max(pulse, 1);
    const int32_t e = PointOfKm(t, last.EventKm), N = Points(t);
    const int32_t w = std::max(1, P / 4);
    auto level = [&](int32_t i) { return MeanLevel(t, i - w / 2, w, 0); };
    // the backscatter's level: a last section shorter than a pulse holds none of its own (its level is a
    // few points of the noise), the one before it does
    const TAnalysisLine& ref =
        PointOfKm(t, last.L2) - PointOfKm(t, last.L1) < P && lines.count > 1 ? *lines.items[lines.count - 2] : last;
    const double refKm = &ref == &last ? last.EventKm : ref.L2;
    auto back = [&](int32_t i) { return ref.P2 - s.ExpectedSlope * (D(t, i) - refKm); };
    if (e <= 0 || e + 4 * P >= N) return;
    // over a floor the instrument clips its level tells nothing of the noise; the backscatter's own scatter does
    double above = ref.P2 - s.NoiseLevel;
    if (s.FloorClipped) {
        const int32_t n = std::max(4 * P, 16);
        const double q = PointScatter(t, std::max(e - P - n, 0), n);
        if (q > 0) above = std::min(above, SnrForNoise(q));
        // nor does the estimate made from it: the noise's reach is measured on the floor well past the end
        const int64_t from = int64_t{e} + 31 * int64_t{P};
        float floorReach = 0;
        if (N - from >= 20 * int64_t{P} &&
            EstimateNoiseFloorInWindow(t, static_cast<float>(from) / static_cast<float>(N), 1.0f, floorReach, 0) == 1)
            above = std::min(above, ref.P2 - floorReach);
    }
    const int32_t reach = 30 * P;
    const int32_t peak = FirstPeakOfMeans(t, e, std::min(e + reach, N - 1 - w), w / 2, w); // highest level(k)
    const bool far = peak - e > 3 * P;
    const double clear = far ? 10.0 : 3.0; // a far reflection stands out of the noise as an end reflection
    if (!(level(peak) > back(peak) + clear) || !(level(e) < (far ? level(peak) - clear : back(e) + 1.0))) return;
    int32_t foot = peak;
    while (foot > e && level(foot - 1) > back(foot - 1) + 1.0) --foot;
    const int32_t span = foot - P / 2 - e;
    if (span < std::max(w, 2)) return;
    // off the line by more than the mean's noise: as far over the noise as the backscatter stands, and as
    // its points scatter where the receiver's filter moves them together
    const double held = MeanLevel(t, e, span, 0) - back(e + span / 2);
    if (held < -3.0 * std::max(MeanNoise(above, span), NoiseOfMeanOfPoints(t, e, span))) return;
    // far from the end, and with an end already in the noise, the line held says little: the trace up to
    // the reflection must stand clear of the floor after it, or the reflection is a ghost in the noise
    if (far && !HoldsBackscatterBefore(t, e, foot - P / 2, peak, P)) return;
    last.EventKm = D(t, foot);
    s.Lend = last.EventKm;
    s.EndPeak = level(peak);
}

// The searches can end the fibre on the fall after its end reflection, or where the noise that follows it
// drops to a clipped floor, the reflection then inside the last section. Where a reflection standing well
// over the section's backscatter lies within the last ten pulses before the end and the trace after its
// fall holds no backscatter, the fibre ends at the foot of that reflection.
void EndAtAReflectionJustBefore(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    const int32_t pulse = PulseSpan(t);
    if (lines.count == 0 || pulse < 0) return;
    TAnalysisLine& last = *lines.items[lines.count - 1];
    const int32_t P = std::max(pulse, 1);
    const int32_t e = PointOfKm(t, last.EventKm), first = std::max(PointOfKm(t, last.L1), 0);
    const int32_t w = std::max(1, P / 4);
    auto level = [&](int32_t i) { return MeanLevel(t, i - w / 2, w, 0); };
    const int32_t from = std::max(first + 4 * P, e - 10 * P);
    if (from >= e) return;
    // the section's backscatter, carried from before the stretch looked at
    const double atFrom = MeanLevel(t, from - 4 * P, 4 * P, 0), fromKm = D(t, from - 2 * P);
    auto back = [&](int32_t i) { return atFrom - s.ExpectedSlope * (D(t, i) - fromKm); };
    const int32_t peak = FirstPeakOfMeans(t, from, e - 1, w / 2, w); // highest level(k)
    constexpr double kEndLike = 10.0; // dB over the backscatter
    if (!(level(peak) - back(peak) > kEndLike)) return;
    int32_t after = peak;
    while (after < e && level(after) > back(after) + 1.0) ++after;
    if (e - after >= w && MeanLevel(t, after, e - after, 0) - back((after + e) / 2) > -1.0) return;
    int32_t foot = peak;
    while (foot > from && level(foot - 1) > back(foot - 1) + 1.0) --foot;
    last.EventKm = D(t, foot);
    last.PeakKm = D(t, peak);
    last.L2 = std::min(last.L2, last.EventKm);
    s.FitLineLevels(last);
    last.Refl = level(peak);
    s.Lend = last.EventKm;
    s.EndPeak = last.Refl;
}

// A long pulse on a short fibre holds the receiver saturated over much of the fibre; the searches can
// then end the fibre inside that launch plateau. An end standing at the launch's own level is moved to
// where the trace last stands above the noise before a pulse of noise.
void EndOutsideTheLaunch(TAnalysisSession& s, double noise) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    const int32_t P = PulseSpan(t);
    if (lines.count == 0 || P < 0) return;
    TAnalysisLine& last = *lines.items[lines.count - 1];
    const int32_t w = std::max(1, P / 8);
    auto level = [&](int32_t i) { return MeanLevel(t, i - w / 2, w, 0); };
    const int32_t e = PointOfKm(t, last.EventKm);
    if (!(s.FirstRefl > noise + 3.0)) return;
    // the plateau: from where the launch reaches its level up to the end, within the launch pulse's
    // extent, the trace stays at that level
    int32_t k = 0;
    while (k < e && !(level(k) > s.FirstRefl - 1.0)) ++k;
    if (k > SaturateI32(t->fxdParams->TimeToPoint(0)) + P || e - k > 3 * P / 2) return;
    for (; k <= e; k += w)
        if (!(level(k) > s.FirstRefl - 1.5)) return;
    // what stands out of the floor after a pulse of noise is no fibre (echoes lie there)
    const int32_t end = Points(t) - 1 - w;
    int32_t i = e;
    for (int32_t k = e; k <= end && k - i < P; ++k)
        if (level(k) > noise + 1.5) i = k;
    if (i <= e + P) return;
    last.L2 = last.EventKm = D(t, i);
    last.Splice = last.P2 - noise;
    s.Lend = last.EventKm;
}


// The levels the end checks read: means of the points as measured (the first pass's smoothing carries
// backscatter on into the noise), from running sums, each worked out when a mean first reaches it (the checks
// read up to the end, seldom past it); w the points of a pulse, at least four. The sums' memory is the end
// rules' (none of their means is in use meanwhile).
struct FloorCheck {
    TSorData* t;
    bool swapped;
    int32_t w;
    int32_t N;
    std::unique_ptr<double[]> sums;
    size_t room = 0;
    mutable int32_t summed = 0; // sums[0 .. summed] are written
    double zero = 0, belowZero = 1;
    const float* v = nullptr;
    explicit FloorCheck(TSorData* trace) : t(trace) {
        swapped = t->ozmParams && t->ozmParams->IsFiltered() && t->unprocessedDataPts;
        if (swapped) SwapPoints(t);
        w = std::max(PulsePoints(t), 4);
        N = Points(t);
        sums = LevelPowers::TakeKept(static_cast<size_t>(N) + 1, room);
        sums[0] = 0.0;
        const TSorBlockOZMParameters& oz = *t->ozmParams;
        zero = oz.GetZeroLevel();
        belowZero = oz.GetBelowZeroFactor();
        v = t->dataPts->values.data();
    }
    ~FloorCheck() {
        if (swapped) SwapPoints(t);
        LevelPowers::Keep(std::move(sums), room);
    }
    FloorCheck(const FloorCheck&) = delete;
    FloorCheck& operator=(const FloorCheck&) = delete;
    // the mean of points i .. i + n - 1, those within the trace
    double Mean(int32_t i, int32_t n) const {
        const int64_t a = std::clamp<int64_t>(i, 0, N), b = std::clamp<int64_t>(int64_t{i} + n, 0, N);
        if (!(b > a)) return 0.0;
        SumTo(static_cast<int32_t>(b));
        return (sums[static_cast<size_t>(b)] - sums[static_cast<size_t>(a)]) / static_cast<double>(b - a);
    }
    double Mean(int32_t i) const { return Mean(i, w); }

private:
    // the sums up to point b, the levels under the zero level expanded as the trace's scale expands them
    void SumTo(int32_t b) const {
        double* out = sums.get();
        for (; summed < b; ++summed) {
            const double x = v[summed];
            out[summed + 1] = out[summed] + (x < zero ? zero + belowZero * (x - zero) : x);
        }
    }
};

// A trace that has fallen to its floor and stays there for pulses holds no fibre there; where it comes back
// from that floor well clear of the noise, what it comes back to is the receiver's own level or its recovery
// from an overload, not the fibre, whose backscatter only falls with distance. The fibre ends before the
// first such stretch: at the last event before it, or where the section running into it meets the floor.
constexpr int32_t kFloorWindows = 16; // pulse-long means in a row at the floor, and
constexpr int32_t kFloorPoints = 64;  // at least this many points
constexpr double kBackClearDb = 3.0;  // a level this far over the noise is clear of it
constexpr double kInTheNoiseDb = 1.5; // a level within this of the noise level lies in it
constexpr double kFloorOverTheNoiseDb = 0.5; // a floor: under this over the noise level (the converter's lowest
                                             // code can lie on the noise level's estimate, or just over it)
void NoFibreAfterTheFloor(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    if (lines.count == 0 || PulseSpan(t) < 0) return;
    const int32_t N = Points(t), from = std::max(PointOfKm(t, lines.items[0]->L1), 0), e = PointOfKm(t, s.Lend);
    const double floor = s.NoiseLevel + kFloorOverTheNoiseDb, clear = s.NoiseLevel + kBackClearDb;
    int32_t w = 0, need = 0, run = 0, start = -1, k = from;
    {
        const FloorCheck c(t);
        w = c.w;
        need = std::max(kFloorWindows, (kFloorPoints + w - 1) / w);
        for (; k + w <= std::min(e, N); k += w) {
            if (!(c.Mean(k) < floor)) {
                if (run >= need) break;
                run = 0;
                continue;
            }
            if (run++ == 0) start = k;
        }
    }
    if (run < need || start < 0) return;
    // what the trace comes back to: the fibre going on past a floor its reflection swung the receiver under
    const double startKm = D(t, start);
    const TAnalysisLine* into = lines.items[0];
    for (int32_t i = 0; i < lines.count && lines.items[i]->L1 < startKm; ++i) into = lines.items[i];
    if (FibreBackFromTheFloor(s, *into, k, k - start) >= 0) return;
    const FloorCheck c(t);
    // back clear of the noise for as long, before the end
    int32_t back = 0;
    for (; k + w <= std::min(e, N) && back < need; k += w) back = c.Mean(k) > clear ? back + 1 : 0;
    if (back < need) return;
    while (lines.count > 1 && lines.items[lines.count - 1]->L1 >= startKm) lines.Delete(lines.count - 1);
    TAnalysisLine& last = *lines.items[lines.count - 1];
    // a section that ends before the floor ends the fibre, unless it ends in the noise: it ran on into it
    if (last.EventKm < startKm && c.Mean(PointOfKm(t, last.L2) - w) > s.NoiseLevel + kInTheNoiseDb) {
        EndAtTheLastLine(s);
        return;
    }
    // the section running into the floor: fibre up to where it meets the noise, if it holds any
    const int32_t a = std::max(PointOfKm(t, last.L1), 0);
    int32_t m = start;
    while (m - w > a && !(c.Mean(m - w) > s.NoiseLevel + kInTheNoiseDb)) m -= std::max(1, w / 4);
    double y1 = 0, y2 = 0;
    if (m - a >= 4 * PulsePoints(t)) FitLineEnds(t, T(t, a), T(t, m), y1, y2);
    const bool fibre = m - a >= 4 * PulsePoints(t) && s.IsPlausibleLoss((y1 - y2) / (D(t, m) - D(t, a)));
    EndTheFibreAt(s, fibre ? m : -1, fibre ? c.Mean(m - w) : 0.0);
}

// A step past the launch that loses more than the trace's own end threshold, after which no section holds
// fibre (a stretch of more than four pulses falling at half to twice the fibre's attenuation) over most of
// the rest, ends the fibre: what follows is the floor, whose flat stretches, spikes and echoes the searches
// (which run with a permissive end threshold so as not to end at the launch) took for sections and events.
constexpr double kFibreCoverShare = 0.25; // share of the rest that fibre sections cover at most
void EndAtAStepIntoTheFloor(TAnalysisSession& s, double endThreshold) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    const int32_t pulse = PulseSpan(t);
    if (lines.count < 3 || pulse < 0 || !(s.ExpectedSlope > 0)) return;
    const double pulseKm = KmOfTime(t, t->fxdParams->GetPulseTimeAt(0));
    const double endKm = lines.items[lines.count - 1]->EventKm;
    for (int32_t i = 1; i + 1 < lines.count; ++i) {
        const TAnalysisLine& z = *lines.items[i];
        if (!(z.Splice >= endThreshold) || z.Class == 'S' || z.Class == 'V' || !(z.L2 - z.L1 > 4 * pulseKm)) continue;
        const double length = endKm - z.EventKm;
        double covered = 0;
        for (int32_t j = i + 1; j < lines.count; ++j) {
            const TAnalysisLine& x = *lines.items[j];
            const double slope = x.Slope();
            if (x.L2 - x.L1 > 4 * pulseKm && s.IsFibreSlope(slope)) covered += x.L2 - x.L1;
        }
        if (!(length > 4 * pulseKm) || covered > kFibreCoverShare * length) continue;
        lines.SetCount(i + 1);
        EndAtTheLastLine(s);
        return;
    }
}

// A first pass that handed over for the steps its lines missed had found the fibre end where its detector
// saw the backscatter meet the noise; the walk's own test of the noise can carry the last section on into it.
// The fibre ends no later than that end and a pulse: sections starting past it go, and the one running
// over it ends there, or a pulse after its start.
void NoEndPastTheFirstPassEnd(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    const double endKm = s.FirstPassEndKm;
    if (!(endKm > 0) || lines.count == 0 || PulseSpan(t) < 0) return;
    const double pulseKm = KmOfTime(t, t->fxdParams->GetPulseTimeAt(0));
    if (!(s.Lend > endKm + pulseKm)) return;
    while (lines.count > 1 && lines.items[lines.count - 1]->L1 >= endKm) lines.Delete(lines.count - 1);
    TAnalysisLine& last = *lines.items[lines.count - 1];
    // a section keeps a pulse of the trace for its level: the record can start inside the final fall's pulse
    const double cut = std::max(endKm, last.L1 + pulseKm);
    if (last.EventKm > cut) {
        last.EventKm = last.PeakKm = cut;
        last.L2 = std::min(last.L2, cut);
        s.FitLineLevels(last);
        last.Refl = last.P2;
    }
    EndAtTheLastLine(s);
}

// A pulse within a raster step leaves a step a point or two wide, and the candidate windows (eight points
// and more) can place it anywhere in theirs. The step starts at the last point, from the candidate on, that the
// next one follows at the fibre's fall from point to point within three spreads of those falls (their median
// and median deviation over the stretch before the candidate, `from` on), and a stored count and its rounding;
// before `last`. A candidate on a rise, or whose walk meets a rise or no fall, is left where it is.
constexpr double kFallCountDb = 0.0015;
constexpr int32_t kShortestCandidateWindow = 8; // points: the candidate search's windows are no shorter
int32_t TopOfANarrowStep(const TAnalysisSession& s, int32_t from, int32_t c, int32_t last) {
    const TSorData* t = s.Trace;
    // (a candidate the trace rises to is a reflection's top)
    if (PulseSpan(t) > 1 || c - from < 4 || L(t, c) > L(t, c - 1) + kFallCountDb) return c;
    std::vector<double> falls, off;
    for (int32_t j = from; j < c; ++j) falls.push_back(L(t, j) - L(t, j + 1));
    const double typical = OfRank(falls.data(), falls.size(), falls.size() / 2);
    for (const double f : falls) off.push_back(std::fabs(f - typical));
    const double margin = std::max(3.0 * 1.4826 * OfRank(off.data(), off.size(), off.size() / 2), kFallCountDb);
    int32_t k = c;
    while (k < last && std::fabs(L(t, k) - L(t, k + 1) - typical) <= margin) ++k;
    // only onto a fall: a walk that meets none, or meets a rise, found no step's top
    return k < last && L(t, k) - L(t, k + 1) - typical > margin ? k : c;
}

// The mode-7 region of a reflection reaches a recovery length past it, and a second event within it (a
// splice a few pulses after a connector) would go unseen. Where the trace is back on its backscatter well
// before the region ends and stands above the trace at the region's end by a step the noise cannot make (or
// `anywhere`), the section after the reflection starts there; otherwise at the region's end. w: points of the
// pulse.
int32_t BackOnTheBackscatter(const TAnalysisSession& s, const TFilterEvent& f, int32_t w, float V,
                             bool anywhere = false) {
    const TSorData* t = s.Trace;
    w = std::max(w, 2);
    auto mean = [&](int32_t i) { return MeanLevel(t, i, w, 0); };
    for (int32_t k = std::max(f.FallStart, f.Peak); k + 2 * w < f.End; k += std::max(1, w / 8)) {
        const double here = mean(k);
        const double noise = MeanNoise(here - s.NoiseLevel, w);
        // still falling from the reflection
        if (here - mean(k + w) > V * w + 3 * noise) continue;
        if (anywhere) return k;
        const double step = here - mean(f.End) - V * (f.End - k);
        return step > std::max(0.05, 3 * noise) ? k : f.End;
    }
    return f.End;
}

// Mode 7 ends its records with a fibre end ('E') or with the end of the data ('0'); where it finds
// neither, the first pass would take its last reflection for the end of the fibre, and on a fibre longer
// than the range its long-window tail can read the end of the data as a fibre end. A fibre that goes on
// past that reflection to the end of the data (a connector on a fibre longer than the range, with a noise
// floor estimated too high to see it) shows it: from after the reflection to the last point the trace
// falls on a straight line, at a fibre's attenuation, a fall the points' scatter leaves well
// measured (a short fibre's fall of a tenth of a dB is, over a thousand pulses of backscatter). The data-end
// record is then added, as mode 7 adds it for a range cut before the fibre ends, so that the section
// after the reflection is searched and the end of the data is the fibre's last event.
// V: the expected fall per point; g, h: the guard and pulse points of the first pass.
constexpr float kScatterShare = 0.2f; // of the fall that the scatter may make it uncertain by
bool FibreGoesOnToTheDataEnd(const TSorData* t, const TFilterEvent& last, float V, int32_t g, int32_t h) {
    if (last.Class == '0' || !(V > 0)) return false;
    const int32_t q = std::max(last.PeakStrength, -last.DropStrength);
    const int64_t from = int64_t{std::max(last.End, last.FallStart)} + int64_t{g} * ((q + 5) / 5) + h;
    const int64_t to = int64_t{Points(t)} - 3;
    constexpr int64_t kLeastPulses = 20; // a stretch long enough to tell a fibre's fall from noise
    if (from < 0 || to - from < kLeastPulses * std::max(h, 1)) return false;
    // the fall of the fitted line over i .. j lies at a fibre's attenuation (within a factor of two)
    auto fibreFall = [&](int64_t i, int64_t j) {
        float rms = 0, atI = 0, atJ = 0;
        if (!LineDeviationRms(t, static_cast<int32_t>(i), static_cast<int32_t>(j), rms, atI, atJ)) return false;
        const float fall = atI - atJ, expected = V * static_cast<float>(j - i);
        // what the scatter makes the fitted fall uncertain by: a line over m independent levels (one per
        // pulse) has its fall off by the scatter times the root of 12 / m
        const double levels = std::max(static_cast<double>(j - i) / PulsePoints(t), 1.0);
        const double fallNoise = rms * std::sqrt(12.0 / levels);
        // A loss on the fibre adds a step to the fall a receiver's recovery does not make: the upper bound
        // is held against the fall the parts of the stretch show in the middle of their order.
        constexpr int kParts = 8;
        const int64_t part = (j - i) / kParts;
        float typical = fall;
        if (part >= std::max(h, 1)) {
            std::vector<double> means, falls;
            for (int k = 0; k < kParts; ++k) means.push_back(MeanLevel(t, static_cast<int32_t>(i + k * part), static_cast<int32_t>(part), 0));
            for (int k = 0; k + 1 < kParts; ++k) falls.push_back(means[static_cast<size_t>(k)] - means[static_cast<size_t>(k) + 1]);
            const auto mid = falls.begin() + static_cast<std::ptrdiff_t>(falls.size() / 2);
            std::nth_element(falls.begin(), mid, falls.end());
            typical = std::min(fall, static_cast<float>(*mid * kParts));
        }
        return fall >= 0.5f * expected && typical <= 2.0f * expected && fallNoise <= kScatterShare * fall;
    };
    const int64_t mid = (from + to) / 2;
    // both halves too: the receiver recovering from a reflection falls fast first and slowly after
    return fibreFall(from, to) && fibreFall(from, mid) && fibreFall(mid, to);
}

// The top of a fall: the last point on the line before the trace falls under it for `need` points in a row,
// searched from l (`off(j)`: how the mean about point j leaves the line, -1 under it, +1 over it, 0 on it).
// From a point on the line, forward up to `to`; from one under it, back to the first point on it, down to
// `from`. l where the trace shows no such point, or rises off the line first (a reflection: its foot is the
// searches' to find).
template <typename Off>
int32_t TopOfTheFall(int32_t l, int32_t from, int32_t to, int32_t need, Off off) {
    const int at = off(l);
    if (at == 0) {
        for (int32_t j = l + 1, run = 0, side = 0; j <= to; ++j) {
            const int o = off(j);
            run = o != 0 && o == side ? run + 1 : o != 0;
            side = o;
            if (run >= need) return side < 0 ? j - run : l;
        }
        return l;
    }
    if (at > 0) return l;
    int32_t k = l;
    while (k > from && off(k - 1) < 0) --k;
    return k > from && off(k - 1) == 0 ? k - 1 : l;
}

// A fibre end without a reflection: mode 7 starts its record up to a detector window before the top of the
// fall, or inside the fall. The end is put at that top: the last point whose mean over a quarter pulse about
// it lies on the section's backscatter (read over two pulses before the record and carried on at the fibre's
// slope, off it by no more than the noise its points show) before the trace leaves it for good, or before a
// reflection rises off it; from a record that starts off it, back to the first point on it within a pulse.
// l where the trace shows none.
// i: the section's first point; l: the record's start; k: its peak; w: points of the pulse; V: the expected
// fall per point.
int32_t TopOfTheEndFall(const TAnalysisSession& s, int32_t i, int32_t l, int32_t k, int32_t w, float V) {
    const TSorData* t = s.Trace;
    const int32_t N = Points(t), m = std::max(1, w / 4), b = l - 2 * w - 2, n = std::max(2 * w, 16), a = b - n;
    if (a < i || l - m < 0) return l;
    const double reference = MeanLevel(t, a, n, 0), middle = a + 0.5 * (n - 1);
    const double q = NoiseOfMeanOfPoints(t, a, n);
    const double noise = 3.0 * q * std::sqrt(1.0 + n / static_cast<double>(m)) + 0.02;
    auto off = [&](int32_t j) {
        const int32_t c = j - m / 2;
        const double x = MeanLevel(t, c, m, 0) - (reference - V * (c + 0.5 * (m - 1) - middle));
        return x > noise ? 1 : x < -noise ? -1 : 0;
    };
    const int32_t top = TopOfTheFall(l, std::max(b, l - w), std::min(std::max(l, k) + 2 * w, N - m), std::max(2, m / 2), off);
    return top;
}

// A reflection that holds the receiver flat, at its top or some dB under it, can hold mode 7 off until the
// trace falls from it: the record then starts on that fall or on the flat top, and the top before it
// would read as the section's backscatter. The record starts where the flat run does: points the same to a
// few counts for half a pulse and more, no lower than the record's peak, clear of the noise (a clipped floor
// is flat too) and of the trace a pulse before it (backscatter clean enough to hold a few counts is no
// reflection). l where the trace shows no such run.
constexpr double kHeldFlatDb = 0.005;
constexpr double kHeldClearDb = 3.0;
int32_t StartOfAHeldTop(const TAnalysisSession& s, int32_t i, int32_t l, int32_t peak, int32_t w) {
    const TSorData* t = s.Trace;
    if (l - 1 <= i || peak < l || peak >= Points(t)) return l;
    // up the fall the record starts on, a pulse at most
    int32_t k = l - 1;
    while (k > i && l - k < w && L(t, k - 1) > L(t, k) + kHeldFlatDb) --k;
    const double top = L(t, k);
    if (!(top >= L(t, peak) - kHeldFlatDb) || !(top > s.NoiseLevel + kHeldClearDb)) return l;
    const int32_t last = k;
    while (k > i && std::fabs(L(t, k - 1) - top) <= kHeldFlatDb) --k;
    if (2 * (last - k + 1) < w || k - w < i || !(L(t, k - w) < top - kHeldClearDb)) return l;
    return k;
}

// The fibre end's record can start on the top of its reflection: a saturated top is flat, and the walk
// down from the peak stops on it; on a raster as coarse as the pulse the whole rise is one point. The
// section before the end would then reach onto the reflection: its line taken up by the rise, its end
// level the reflection's and the rise a "gain". On a far end deep in the noise the record can also start
// well before the reflection, on backscatter that goes on. The end is put at the foot of the rise to the
// record's peak: walking down from the peak past the points that stand above the section's backscatter by
// more than the noise allows, the first point that does not (the last point above is already on the rise,
// and a section ended there reads its end level off the reflection); a later foot only where the trace up
// to it holds that backscatter.
// An end with no reflection has no rise: with `fallTop`, the top of its fall is put there.
// i: the section's first point; l: the record's start; w: points of the pulse; V: the expected fall per point.
int32_t FootOfTheEndRise(const TAnalysisSession& s, int32_t i, int32_t l, int32_t peak, int32_t w, float V,
                         int32_t* fallTop = nullptr) {
    const TSorData* t = s.Trace;
    w = std::max(w, 2);
    l = StartOfAHeldTop(s, i, l, peak, w);
    const int32_t r1 = l - 2 * w - 2, n = std::max(w, 8), r0 = r1 - n;
    if (r0 < i) return l;
    const double reference = MeanLevel(t, r0, n, 1);
    const double middle = r0 + 0.5 * (n - 1);
    auto back = [&](double k) { return reference - V * (k - middle); };
    const int32_t m = std::max(1, w / 4); // points averaged on the rise
    auto above = [&](int32_t k) { return MeanLevel(t, k - m + 1, m, 1) - back(k - 0.5 * (m - 1)); };
    const double noise = 3.0 * MeanNoise(reference - s.NoiseLevel, m) + 0.02;
    int32_t k = std::max(l, peak);
    if (!(above(k) > noise)) {
        if (fallTop) *fallTop = TopOfTheEndFall(s, i, l, k, w, V);
        return l;
    }
    while (k > r1 && above(k - 1) > noise) --k;
    const int32_t foot = k - 1;
    if (foot <= l + w) return std::min(foot, l);
    // a later end: the stretch from the record's start to the rise is still the section's backscatter
    const int32_t span = foot - w - l;
    if (span > 0) {
        const double held = MeanLevel(t, l, span, 1) - back(l + 0.5 * (span - 1));
        if (std::fabs(held) > std::max(0.3, 3.0 * MeanNoise(reference - s.NoiseLevel, span))) return l;
    }
    return foot;
}

// A section of the first pass whose trace strays from its straight line by steps of a dB and more holds
// events the detector's windows stepped over (a long pulse on a coarse raster spreads each over pulses): its
// lines are nothing to build on, and the searches, which look for steps hidden in a section, take over. The
// trace is read in sixteen parts of the section, at least a pulse each, where they stand well clear of the
// noise (near it the backscatter bends towards the floor) and away from the end's own fall in its last pulses.
constexpr double kMissedStepDb = 1.0;
constexpr int32_t kMissedStepsPulses = 8; // a section this long, at least
constexpr int32_t kMissedStepsParts = 16;
constexpr double kClearOfTheNoiseDb = 6.0;
bool MissedStepsOnALine(const TAnalysisSession& s) {
    const TSorData* t = s.Trace;
    const int32_t P = PulsePoints(t);
    for (int32_t i = 0; i < s.Lines->count; ++i) {
        const TAnalysisLine& x = *s.Lines->items[i];
        const int32_t a = PointOfKm(t, x.L1), b = PointOfKm(t, x.L2) - 2 * P;
        if (b - a < kMissedStepsPulses * P) continue;
        double slope = 0, q = 0;
        FitLine(t, T(t, a), T(t, b), slope, q);
        const int32_t part = std::max(P, (b - a) / kMissedStepsParts);
        for (int32_t k = a; k + part <= b; k += part) {
            const double m = MeanLevel(t, k, part, 0);
            if (m > s.NoiseLevel + kClearOfTheNoiseDb && std::fabs(m - (slope * T(t, k + part / 2) + q)) > kMissedStepDb)
                return true;
        }
    }
    return false;
}

// Windows in points, rounded up. A recovery rate near zero would make them astronomically long; they are
// held to a length no trace reaches, so that sums of a few of them stay within 32 bits.
constexpr int32_t kMaxWindowPoints = 1 << 24;
int32_t CeilToInt(double x) { return std::min(SaturateI32(std::ceil(x)), kMaxWindowPoints); }

// The events were found on the first pass's smoothed points; their figures are measured, now and every
// time the table is measured again, on those points with the smoothing's lag taken back, so that the far
// levels, where the smoothing is longest, do not stand high.
void TakeBackTheSmoothingLag(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    TSorBlockDataPoints* pts = t->dataPts;
    const bool smoothed = t->ozmParams && t->ozmParams->IsFiltered() && t->unprocessedDataPts;
    if (!smoothed || s.LagCorrection.size() != static_cast<size_t>(pts->GetPointCount())) return;
    for (int32_t i = 0; i < pts->GetPointCount(); ++i) {
        const float d = s.LagCorrection[static_cast<size_t>(i)];
        if (d != 0.0f) pts->SetPointF(i, pts->GetPointF(i) + d);
    }
}

// A gain the table reads at a non-reflective event that lies within what the two sections' levels can be off
// by there. The sections are judged whole, from the line after the event before to the line before the event
// after, not on the span of this event's loss markers, which can lie under a pulse on one side of a section
// hundreds of metres long.
// A line's level is off by the noise of its section's mean times the root of 1 + 12 (d / length)^2, d the
// distance from the section's middle to the event. That noise is measured on pulse-long parts of the section
// about its line (one under four pulses: on its points, as independent as the noise's correlation leaves
// them): the receiver's filter makes neighbouring points move together, so the scatter from point to point
// says too little of it, and a section that bends (a receiver's recovery under its start) scatters about its
// line by as much as its line is off at its end. A section under half a pulse (or eight points) holds no level
// of its own, as the table's one event per feature reads it: a gain read on it is none. Half a pulse and more
// between two steps' transitions (a gain and a loss two pulses apart) is the level both are measured against.
constexpr double kLargeGainDb = 0.5;
bool GainWithinTheSectionsNoise(const TSorData* t, const TSorBlockKeyEvents& ke, int32_t i) {
    const TSorBlockKeyEvents1E* e = ke.events.items[i];
    if (!(e->unclampedLoss < 0) || !t->fxdParams) return false;
    const int32_t pulse = PulsePoints(t), N = Points(t);
    // the table's times count from the user offset
    auto point = [&](int32_t time) {
        return std::clamp(SaturateI32(t->fxdParams->TimeToPoint(t->EventTimeToTraceTime(time))), 0, N - 1);
    };
    const int32_t at = point(e->EPT);
    // from where the event before has its line after it start (past its dead zone) to the event, and from a
    // pulse past the event to where the event after has its line before it end
    const int32_t first = i > 0 ? point(ke.events.items[i - 1]->ML[2]) : 0;
    const int32_t last = i + 1 < ke.events.count ? point(ke.events.items[i + 1]->ML[1]) : N - 1;
    auto levelNoise = [&](int32_t a, int32_t b) {
        double q = -1.0;
        if (b - a >= 4 * pulse) q = NoiseOfWindowMeanOfPoints(t, a, b - a + 1);
        else if (b - a >= std::max(pulse / 2, 8)) q = NoiseOfMeanOfPoints(t, a, b - a + 1);
        if (q < 0) return q;
        const double d = (at - 0.5 * (a + b)) / (b - a);
        return q * std::sqrt(1.0 + 12.0 * d * d);
    };
    const double before = levelNoise(first, at), after = levelNoise(std::max(at, point(e->ML[2])), last);
    if (before < 0 || after < 0) return true;
    const double gain = -e->unclampedLoss * 0.001;
    if (gain < 3.0 * std::hypot(before, after)) return true;
    // A gain of more than half a dB, which no splice of like fibres makes, the trace itself shows: its mean
    // over the pulses just after the event stands over its mean just before by the gain's half at least, and
    // by more than their noise (the lines of a section that bends make a gain no trace shows; one run up a
    // launch's fall, a gain where the trace falls).
    if (gain <= kLargeGainDb) return false;
    const int32_t n = std::max(4 * pulse, 16);
    const int32_t b1 = at - pulse / 2, b0 = std::max(b1 - n, first), a0 = at + pulse, a1 = std::min(a0 + n, last);
    if (b1 - b0 < std::max(pulse / 2, 2) || a1 - a0 < std::max(pulse / 2, 2)) return false;
    const double fall = ExpectedAttenuation(t) * KmOfTime(t, T(t, (a0 + a1) / 2) - T(t, (b0 + b1) / 2));
    const double shown = MeanLevel(t, a0, a1 - a0, 0) + fall - MeanLevel(t, b0, b1 - b0, 0);
    const double noise = std::hypot(NoiseOfMeanOfPoints(t, b0, b1 - b0), NoiseOfMeanOfPoints(t, a0, a1 - a0));
    return !(shown > std::max(0.5 * gain, 3.0 * noise));
}

// Whatever step kept it (the first pass validates with a loss threshold of its own so as not to end the
// fibre early, a merge measures a loss again), an event that does not reflect and whose loss as measured
// lies under the loss threshold either way is no event: the section after it takes over its fibre. True
// when one went.
bool NoEventUnderTheLossThreshold(TSorData* t, double x, std::vector<int32_t> found = {}) {
    if (!(x > 0)) return false;
    TSorBlockKeyEvents& ke = *t->keyEvents;
    if (found.size() != static_cast<size_t>(ke.events.count)) found.clear(); // not one per event
    bool dropped = false;
    for (int32_t i = 1; i < ke.events.count;) {
        const TSorBlockKeyEvents1E* e = ke.events.items[i];
        const bool reflects = e->EC.length > 0 && e->EC.text[0] != '0';
        // kept by the search for a loss, measured over its sections as a gain: the two measures of one
        // step disagree in sign, which the noise makes and no event does (read only where it decides)
        auto flips = [&] {
            return (static_cast<size_t>(i) < found.size() && found[static_cast<size_t>(i)] > 0 && e->unclampedLoss < 0) ||
                   GainWithinTheSectionsNoise(t, ke, i);
        };
        if (IsEndTypeEvent(e) || reflects || (!(std::fabs(e->unclampedLoss * 0.001) < x) && !flips())) {
            ++i;
            continue;
        }
        // the next section's line runs over the fibre before the event too
        if (i + 1 < ke.events.count && e->ML[1] > e->ML[0]) ke.events.items[i + 1]->ML[0] = e->ML[0];
        DeleteEvent(t, i, 1);
        if (static_cast<size_t>(i) < found.size()) found.erase(found.begin() + i);
        if (i < ke.events.count) RecalcEvent(t, ke.events.items[i], 0);
        dropped = true;
        i = std::max(i - 1, 1);
    }
    if (dropped) {
        UpdateEndToEndLoss(t);
        UpdateReturnLoss(t);
    }
    return dropped;
}

} // namespace

void EndAtTheLastLine(TAnalysisSession& s) {
    if (s.Lines->count == 0) return;
    TAnalysisLine& end = *s.Lines->items[s.Lines->count - 1];
    end.Splice = end.P2 - s.NoiseLevel;
    s.Lend = end.EventKm;
    s.EndPeak = end.Refl;
}

void EndTheFibreAt(TAnalysisSession& s, int32_t k, double level) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    if (k < 0) {
        if (lines.count < 2) return;
        lines.Delete(lines.count - 1);
    }
    TAnalysisLine& end = *lines.items[lines.count - 1];
    if (k >= 0) {
        end.EventKm = end.PeakKm = D(t, k);
        end.L2 = std::min(end.L2, end.EventKm);
        s.FitLineLevels(end);
        end.Class = 0;
        end.Refl = level;
    }
    EndAtTheLastLine(s);
}

void TagSoftwareRevision(TString& sr) {
    std::string text(sr.text, static_cast<size_t>(sr.length));
    const size_t p = text.find(" VA");
    if (p != std::string::npos) text.erase(p, 10);
    text += kAnalysisRevisionTag;
    sr = text.c_str();
}

// An end on the data's last points has nothing after it to fall to: its loss is what those points show
// under the section's line, not its height over a noise floor that can lie far under a fibre that goes
// on past the range.
void NoFallMeasuredPastTheData(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    if (lines.count == 0 || PulseSpan(t) < 0) return;
    TAnalysisLine& last = *lines.items[lines.count - 1];
    const int32_t P = PulsePoints(t), N = Points(t);
    if (N < 2 * P + 4 || PointOfKm(t, last.EventKm) < N - 4 - P) return;
    last.Splice = std::min(last.Splice, last.P2 - MeanLevel(t, N - P, P, 0));
}

void DecideFibreEnd(TAnalysisSession& s) {
    s.EndNote.clear();
    if (!s.Trace || !s.Trace->fxdParams || !s.Trace->dataPts) return;
    std::vector<TAnalysisLine> found;
    for (int32_t i = 0; i < s.Lines->count; ++i) found.push_back(*s.Lines->items[i]);
    // Each rule serves a case the others miss (taking any one out loses ends on real or generated traces):
    // a cut whose step into the floor the searches passed over, echoes of a strong end reflection past it,
    // a receiver's recovery after the end reflection taken for fibre, a long pulse's end where its fall
    // meets the noise, a dip deep in the noise before the end reflection, an end carried on a spike into
    // the noise, an early end on a dip of backscatter held on, an end on the fall after its reflection over
    // a clipped floor, a long pulse's launch plateau, a receiver's own level back after a floor.
    EndAtAStepIntoTheFloor(s, s.Thresholds.THEnd);
    EndWhereTheNoiseBegins(s, s.NoiseLevel);
    EndAtAReflectionWithNoFibreAfterIt(s);
    EndAtTheStartOfTheFinalFall(s, s.NoiseLevel);
    EndAtTheReflectionJustAfter(s);
    NoEndInTheNoise(s);
    NoEndBeforeHeldBackscatter(s);
    EndAtAReflectionJustBefore(s);
    EndOutsideTheLaunch(s, s.NoiseLevel);
    NoFibreAfterTheFloor(s);
    // the one decision: where the backscatter ends, over the whole trace after the end, on the points as
    // measured; nothing moves the end after it
    const std::string unjudged = EndWhereTheBackscatterEnds(s, found);
    char head[64];
    std::snprintf(head, sizeof head, "the fibre end at %.4f km ", s.Lend);
    if (!unjudged.empty()) s.EndNote = std::string(head) + "stands unjudged: " + unjudged;
}

int AnalyseRequest(TAnalysisSession& s, TSorData* trace, const TTH* thresholds) {
    if (!trace || !trace->fxdParams || !trace->dataPts || !trace->keyEvents) return 0;
    if (thresholds) {
        s.Thresholds = *thresholds;
    } else {
        s.Thresholds.SetDefaults();
        s.Thresholds.ReadFromTrace(*trace);
    }
    // Analyse the points as measured, not as smoothed for display.
    if (trace->ozmParams && trace->ozmParams->IsFiltered() && trace->unprocessedDataPts) {
        TSorFilter restore(trace);
        restore.ProcessTrace(0);
    }
    StartFromTheTracesOwnEstimates(trace);
    s.Trace = trace;
    const int result = AnalyseTrace(s);
    BuildKeyEvents(s);
    // the losses as the search measured them, one per event
    std::vector<int32_t> found;
    for (int32_t i = 0; trace->keyEvents && i < trace->keyEvents->events.count; ++i)
        found.push_back(trace->keyEvents->events.items[i]->unclampedLoss);
    TakeBackTheSmoothingLag(s);
    if (trace->supParams) TagSoftwareRevision(trace->supParams->SR);
    SyncEventSideTables(trace);
    trace->keyEvents->Renumber();
    RecalcAllEvents(trace, trace->keyEvents);
    NoEventUnderTheLossThreshold(trace, s.Thresholds.THLoss, std::move(found));
    KeepEventTimesOnTrace(trace);
    return result;
}

bool AnalyseOnItsOwnThresholds(TSorData& trace, bool mainSequenceAlone) {
    TAnalysisSession s;
    if (!mainSequenceAlone) return AnalyseRequest(s, &trace, nullptr) == 1;
    TTH th;
    th.SetDefaults();
    th.ReadFromTrace(trace);
    th.SkipFirstPass = 1;
    return AnalyseRequest(s, &trace, &th) == 1;
}

int AnalyseTrace(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    if (!t || !t->fxdParams || !t->dataPts || !t->ozmParams) return 0;
    TTH& th = s.Thresholds;
    TSorBlockFixedParameters& fx = *t->fxdParams;
    TSorBlockOZMParameters& ozm = *t->ozmParams;

    // 2.-5.
    const bool hadLinear = t->GetEmbeddedData("LINF") != nullptr;
    s.SlopeLimit = 20.0;
    th.Event = th.THLoss;
    if (th.THEnd < 1.0) th.THEnd = 1.0;
    s.Lines->Clear();
    s.LagCorrection.clear();
    s.NoiseLevel = EstimateNoiseFloor(t);
    s.FloorClipped = FloorIsClipped(t);
    if (!hadLinear) t->BuildLinearData();

    s.PointCount = SettingsPointCount(t);
    const double dp = fx.DS.empty() ? 0.0 : fx.DS[0] * 1e-4;
    double W = fx.GetPulseTimeAt(0);
    s.ExpectedSlope = ExpectedAttenuation(t);

    if (FirstPass(s) == 0) {
        // a zero level for a trace without one
        const double lowest = t->dataPts->GetMinValue();
        if (ozm.MAX == 0) {
            ozm.Scale = 2000;
            ozm.MAX = SaturateU16(lowest / ozm.Scale * -1e6);
        }
        const double M = -(static_cast<int64_t>(ozm.Scale) * ozm.MAX) * 1e-6;
        if (s.NoiseLevel < M) s.NoiseLevel = M;
        if (dp <= 0) return 0;
        s.RecoveryRate = EstimateRecoveryRate(t);
        if (!(s.RecoveryRate > 0)) return 0;
        if (ozm.IsFiltered()) {
            if (W / dp <= 0) return 0;
            s.NoiseLevel = s.NoiseLevel - 0.5 * 5 * std::log10(W / dp);
            W = W * 1.4;
        }
        s.RecoveryTime = 1.5 / s.RecoveryRate;
        s.PulsePoints = CeilToInt(W / dp + 1.0);
        th.MaxWindow = std::max(th.MaxWindow, s.PulsePoints);
        s.EventPoints = CeilToInt((W + s.RecoveryTime) / dp + 1.0);
        s.WidePoints = CeilToInt((W + 3 * s.RecoveryTime) / dp + 1.0);
        s.ReflHeight = EventHeightForReflectance(t, 0, th.THRef);
        s.Polar = th.polar;
        const int32_t EP = s.EventPoints;
        const double K = KmOfTime(t, dp);

        // the launch
        TAnalysisLine launch;
        launch.Class = 0;
        const int32_t sp = FindFirstEvent(s, 0, s.PointCount, s.RecoveryRate * dp, launch);
        if (launch.L1 >= 0) s.Lines->Add(new TAnalysisLine(launch));
        // the start of the backscatter
        int32_t e = FindBackscatterStart(s, sp, EP, Idx(sp + 3 * int64_t{EP}), s.SlopeLimit, 0.16);
        const int32_t a = EP / 3 + 1;
        const double v = MeanLevel(t, e, a, 0);
        const int32_t c = FindRiseAboveLine(s, e, Idx(e + 4 * int64_t{EP}), v + a * K * 0.5 * s.ExpectedSlope,
                                            s.ExpectedSlope, a);
        if (c > int64_t{e} + 3 * int64_t{EP} + a) {
            const double F = fx.GetNoiseFloor();
            for (int pass = 0; pass < 3; ++pass) {
                const double lv = MeanLevel(t, e, EP, 0);
                const int32_t n = s.AveragingWindow(lv, 0.05, EP / 2 + 2, th.MaxWindow);
                if (lv < F + 7.5) break;
                double s2 = K > 0 ? SectionSlope(s, Idx(e + int64_t{EP}), Idx(e + 2 * int64_t{EP} + 4), n) / K : 0.0;
                if (s2 < 0.2) s2 = 0.2;
                const int32_t e2 = FindBackscatterStart(s, e, EP, Idx(e + 3 * int64_t{s.WidePoints}), s2, 0.5 * s2);
                if (e2 == e) break;
                e = e2;
            }
        }
        if (e >= s.PointCount) return 0;
        // the event search
        auto* endLine = new TAnalysisLine();
        endLine->Class = 0;
        SearchEvents(s, *endLine, e);
        s.Lines->Add(endLine);
        if (PointOfKm(t, s.Lend) - PointOfKm(t, s.LastEventKm) >= 2 * th.MinPin) SplitLines(s);
        ValidateEvents(s, th.THLoss);
        NoEndPastTheFirstPassEnd(s);
    }

    DecideFibreEnd(s);
    // (the end's loss where it lies on the data's last points; the end stays where it is)
    NoFallMeasuredPastTheData(s);

    // level at the start of the fibre
    if (s.Lines->count == 0) {
        s.StartLevel = s.NoiseLevel;
    } else {
        const TAnalysisLine* ref = nullptr;
        for (int32_t i = 0; i < s.Lines->count && !ref; ++i) {
            const TAnalysisLine* x = s.Lines->items[i];
            if ((x->Class != 'S' && x->Class != 'V') || x->L2 - x->L1 > 0.1) ref = x;
        }
        if (!ref) ref = s.Lines->items[s.Lines->count - 1];
        if (s.Lines->count == 1 && ref->L2 - ref->L1 < 0.001) s.StartLevel = s.NoiseLevel;
        else s.StartLevel = ref->P1 + (ref->L1 - D(t, 0)) * ref->Slope();
    }
    s.StartLevel = std::min(std::max(s.StartLevel, s.NoiseLevel), 1.0);
    s.TrackLevel = std::min(s.TrackLevel, s.StartLevel);
    s.Loss = s.Lines->count > 0 ? s.StartLevel - s.Lines->items[s.Lines->count - 1]->P2 : 0.0;
    fx.LT = TTH::ToThousandths(th.THLoss);
    fx.RT = TTH::ToThousandths(-th.THRef);
    fx.ET = TTH::ToThousandths(th.THEnd);
    return 1;
}

int FirstPass(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    if (!t) return 0;
    TTH& th = s.Thresholds;
    const TSorBlockFixedParameters& fx = *t->fxdParams;
    const double dp = fx.DS.empty() ? 0.0 : fx.DS[0] * 1e-4;
    const double W = fx.GetPulseTimeAt(0);

    // 1.-2.
    float V = static_cast<float>((D(t, 1) - D(t, 0)) * s.ExpectedSlope);
    if (fx.GetPulseWidthAt(0) > 31100 || th.SkipFirstPass > 0) return 0;
    if (dp <= 0) return 0;

    // the mode-7 events
    const int32_t points = Points(t);
    std::vector<int16_t> windowLengths(static_cast<size_t>(std::max(points, 1)), 0);
    std::vector<TFilterEvent> events(kFilterEventCapacity);
    int32_t n = 0;
    s.LagCorrection.assign(static_cast<size_t>(std::max(t->dataPts->GetPointCount(), 0)), 0.0f);
    const bool measured = !(t->ozmParams && t->ozmParams->IsFiltered());
    bool walked = false; // mode 7 walked the trace (and smoothed its points)
    {
        TSorFilter filter(t);
        filter.Events = events.data();
        filter.WindowLengths = windowLengths.data();
        filter.LagCorrection = s.LagCorrection.data();
        walked = filter.ProcessTrace(7) >= 0;
        n = std::clamp(filter.EventCount, 0, kFilterEventCapacity);
        s.Polar = filter.NoiseAmplitude;
        s.StartKm = D(t, filter.FirstEventPoint);
    }
    float F = static_cast<float>(fx.GetNoiseFloor());
    // Records that end on a launch or reflection holding the receiver at its top, with fibre inside its
    // region (mode 7 ends a record there by its strength, not by the trace), hold nothing of that fibre: the
    // main sequence reads the trace as where mode 7 finds nothing. So do records that rise onto fibre, or
    // whose fall swings the receiver under its floor before the fibre comes back.
    const bool copyOfLaunch = n == 2 && events[1].Class == '0' && events[1].Start == events[0].Start;
    if (n > 1 && FibreWithinARecordAtTheTop(s, events[static_cast<size_t>(copyOfLaunch ? 0 : n - 1)])) n = 1;
    for (int32_t k = 1; k < n; ++k) {
        const TFilterEvent& f = events[static_cast<size_t>(k)];
        if (FibreWithinARecord(s, f) || FibreAfterAFloorWithinARecord(s, f)) n = 1;
    }
    // A record that rises out of the launch's swing under the floor onto fibre is the launch's own, no end:
    // it goes, and where it was the last the data's end stands in for the end the searches run to (the end
    // decision reads where the fibre really ends).
    if (n > 1 && FibreBackFromTheLaunchSwing(s, events[0], events[1], n > 2 ? events[2].Start : Points(t))) {
        std::copy(events.begin() + 2, events.begin() + n, events.begin() + 1);
        if (--n == 1) {
            const int32_t N = Points(t);
            events[1] = TFilterEvent{N - 3, N - 1, N - 3, N - 1, 0, 0, '0'};
            n = 2;
        }
    }
    if (n <= 1) {
        // Mode 7 walked the trace and found nothing to build on: the searches that take over read the
        // points as measured, not as its trailing means smoothed them (on a coarse raster those lag by
        // kilometres, and would move every event and make steps where the trace shows none).
        if (measured && walked) {
            TSorFilter restore(t);
            restore.ProcessTrace(0);
        }
        s.LagCorrection.clear();
        return 0;
    }

    const int32_t g = SaturateI32(2000 / dp * 0.25 + 2.0);
    const int32_t h = SaturateI32((W + 100) / dp + 2.0);
    // Where mode 7 finds nothing but the launch it ends its records with a copy of it: the fibre would end
    // at the launch. That copy stands in for no end of the data when the fibre goes on to it.
    const bool launchAlone = n == 2 && events[1].Class == '0' && events[1].Start == events[0].Start &&
                             events[1].End == events[0].End;
    const TFilterEvent& lastFound = events[static_cast<size_t>(launchAlone ? 0 : n - 1)];
    if (n < kFilterEventCapacity && FibreGoesOnToTheDataEnd(t, lastFound, V, g, h)) {
        const int32_t N = Points(t);
        // a fibre end the fibre goes on past is none: the data end takes its place
        if (events[static_cast<size_t>(n) - 1].Class == 'E' || launchAlone) --n;
        events[static_cast<size_t>(n)] = TFilterEvent{N - 3, N - 1, N - 3, N - 1, 0, 0, '0'};
        ++n;
    }
    s.TrackLevel = 0;
    auto raw = [&](int32_t i) { return Lf(t, i); };

    // segments between consecutive mode-7 events, cut further at the detector's candidates
    std::vector<Segment> segs;
    segs.push_back({events[0].Start, events[0].FallStart, events[0].End, events[0].Class});
    for (int32_t k = 0; k + 1 < n; ++k) {
        const TFilterEvent& f = events[static_cast<size_t>(k)];
        const TFilterEvent& f2 = events[static_cast<size_t>(k) + 1];
        int32_t i = f.End < f2.Start ? f.End : f.FallStart;
        if (f.End < f2.Start) i = BackOnTheBackscatter(s, f, h, V);
        int32_t l = std::max(f2.Start, i);
        // a fibre end with no reflection ends at the top of its fall (the stretch searched for steps still
        // runs to the record's start)
        int32_t fallTop = -1;
        if (k + 2 == n && f2.Class != '0')
            l = std::max(FootOfTheEndRise(s, i, l, f2.Peak, h, V, f2.Class == 'E' ? &fallTop : nullptr), i);
        if (T(t, l) - T(t, i) > 20000 && raw(l) > F && l != i) {
            const float tt = (raw(i) - raw(l)) / static_cast<float>(l - i);
            const bool multimode = t->genParams && t->genParams->FT == 651;
            if (multimode ? (0.3f * V < tt && tt < 1.1f * V) : (0.9f * V < tt && tt < 1.1f * V)) V = tt;
        }
        int32_t dipEnd = 0;
        {
            TSorFilter smoother(t);
            dipEnd = smoother.SmoothSection(t, f.Start + h, l, V);
            if (dipEnd != 0 && t->unprocessedDataPts) {
                SwapPoints(t);
                smoother.SmoothSection(t, f.Start + h, l, V);
                SwapPoints(t);
            }
        }
        const float u = raw(f.Peak) < -0.2f ? 0.3f : 0.0f;
        while (raw(i) > u + s.TrackLevel && i < l - h) ++i;

        bool ran = false;
        int32_t sectionEnd = -1, limit = 0;
        // A pulse within a raster step: the region, counted in points, reaches far past the reflection's tail, and
        // a step found just past its end has no fibre before it in the stretch; the stretch then starts where the
        // tail is back on the backscatter, once.
        int32_t tailEnd = PulseSpan(t) <= 1 && f.End < f2.Start ? BackOnTheBackscatter(s, f, h, V, true) : -1;
        while (int64_t{i} + h < l && static_cast<int32_t>(segs.size()) < kMaxSegments - n && f2.Class != 'G') {
            float step = 0;
            int32_t secEnd = -1;
            int32_t c = DetectEventCandidate(t, i, l, V, step, windowLengths.data(), secEnd, limit);
            ran = true;
            sectionEnd = secEnd;
            if (i + 3 < c && int64_t{c} + h + g < l) {
                // A reflection mode 7 left inside the stretch gives a candidate on its top (the fall at its
                // far side is the step found): the section ends at the foot of its rise.
                int32_t at = FootOfTheEndRise(s, i, c, c, h, V);
                // no rise: a step, at the top of its fall
                if (at == c) {
                    // (within the stretch up to where the slope settled after it, or the search's shortest
                    // window past it where that lies before it)
                    const int32_t reach = secEnd > c ? secEnd : c + kShortestCandidateWindow;
                    const int32_t top = TopOfANarrowStep(s, i, c, std::min(reach, l - h - g - 1));
                    at = c = std::max(c, top);
                }
                segs.push_back({i, secEnd, at, 'S'});
                i = c + h + g;
            } else if (i < c && int64_t{c} + h + g < l) {
                if (tailEnd >= 0 && tailEnd < i && tailEnd + 3 < c) {
                    i = tailEnd;
                    tailEnd = -1;
                    limit = 0;
                    continue;
                }
                // A step at the very start of the stretch has no fibre before it to make a section of; the
                // search goes on behind it, or every event up to the next reflection would be lost.
                i = c + h + g;
            } else {
                break;
            }
        }
        int32_t second = dipEnd;
        if (second == 0) {
            const int32_t reported = ran ? sectionEnd : l;
            second = reported >= 0 ? reported : i;
        }
        if (static_cast<int32_t>(segs.size()) < kMaxSegments) segs.push_back({i, second, fallTop > i ? fallTop : l, f2.Class});
    }

    // one line per segment after the launch
    bool processed = t->ozmParams->IsFiltered() && t->unprocessedDataPts;
    bool swapped = false;
    if (segs.size() >= 2) {
        TAnalysisLine* prev = nullptr;
        for (size_t k = 1; k < segs.size(); ++k) {
            const Segment& sg = segs[k];
            if (processed) {
                const int32_t at = static_cast<int32_t>((int64_t{sg.start} + 9 * int64_t{sg.end}) / 10);
                if (raw(at) < F) {
                    // Near the noise the smoothed points mislead the line fits.
                    SwapPoints(t);
                    swapped = true;
                    processed = false;
                }
            }
            TAnalysisLine* line = BuildSectionLine(s, prev, sg.start, sg.end, h, V, sg.second, sg.cls);
            if (!line) continue;
            if (sg.cls == 'S') line->Class = '_';
            if (prev && prev->Class == '_') prev->Class = prev->Splice > 0 ? 'P' : 'N';
            s.Lines->Add(line);
            if (line->Class != 'S' && sg.cls != 'S') s.TrackLevel = line->P2;
            prev = line;
        }
    }

    // the level the fibre end falls to
    const TFilterEvent& lastEv = events[static_cast<size_t>(n) - 1];
    if (raw(lastEv.Peak) < -0.1f) {
        const int32_t e = segs.back().end;
        const int32_t q = std::max(lastEv.PeakStrength, -lastEv.DropStrength);
        const int64_t sidx = int64_t{e} + int64_t{g} * ((q + 5) / 5) + h;
        const int32_t si = Idx(sidx);
        const float level = MeanLevelF(t, GetLinearPoints(t), si, Idx((int64_t{s.PointCount} - sidx) / 20), 1);
        if (level < F) F = std::max(level, static_cast<float>(t->levelMin));
    } else {
        F = F - 2.4f;
    }
    if (s.Lines->count > 0) {
        TAnalysisLine& lastLine = *s.Lines->items[s.Lines->count - 1];
        lastLine.Splice = lastLine.P2 - F;
        // The fibre ends at the last line's event; without this the end-to-end markers would be left
        // at the start of the trace.
        s.Lend = lastLine.EventKm;
        s.EndPeak = lastLine.Refl;
    }

    // the launch peak
    {
        const MinMaxResult r = MinMax(t, events[0].Start, int64_t{events[0].FallStart} + 1);
        s.FirstRefl = r.max;
        s.FirstReflTime = T(t, r.maxIndex);
    }

    // Final classification. A program's own end and reflectance thresholds would end the fibre here at the
    // first launch or dead-zone step above them, so this pass keeps its permissive ones on every road; a
    // loss threshold handed in still drops the smaller non-reflective events, as the user set it.
    {
        const TTH saved = th;
        const double loss = th.GivenThresholds ? th.THLoss : static_cast<double>(0.005f);
        th.THEnd = 25;
        th.THRef = -100;
        th.THLoss = loss;
        th.Event = loss;
        ValidateEvents(s, th.THLoss);
        th = saved;
    }
    if (n <= 2 && MissedStepsOnALine(s)) {
        if (swapped) SwapPoints(t);
        if (measured && walked) {
            TSorFilter restore(t);
            restore.ProcessTrace(0);
        }
        s.Lines->Clear();
        s.LagCorrection.clear();
        s.TrackLevel = 0;
        s.FirstPassEndKm = s.Lend;
        return 0;
    }
    if (swapped) SwapPoints(t);
    return n;
}
