// A launch or reflection that drives the receiver to the top of its scale holds the trace there, flat, for
// as long as the receiver takes to come back; fibre follows where the trace comes back to a fibre's line.
#include "analysis/filter/sorfilter.h"
#include "analysis/numerics/linefit.h"
#include "analysis/search/search.h"
#include "analysis/search/search_detail.h"
#include "common/sor/sorgenparams.h"

#include <algorithm>
#include <cmath>

using namespace search_detail;

namespace {

// How far under the trace's highest level a point still stands at the receiver's top: a clipped top is
// flat to the count, one the receiver compresses wanders by a tenth or two.
constexpr double kTopMarginDb = 0.3;
// What the trace must fall from the top to the fibre after it, and stand over the noise there, for the
// plateau and the fibre to be told apart.
constexpr double kClearDb = 3.0;
// Pulses of the trace after the fall that must lie on a fibre's line.
constexpr int kFibrePulses = 3;
// How far the points of a clipped top wander (dB): a few counts.
constexpr double kFlatTopDb = 0.005;
// Pulses, and points at least, a receiver swung under its baseline holds its floor for.
constexpr int32_t kFloorPulses = 16;
constexpr int32_t kFloorLeastPoints = 64;

double TraceTop(const TSorData* t) {
    const int32_t N = Points(t);
    double top = L(t, 0);
    for (int32_t k = 1; k < N; ++k) top = std::max(top, L(t, k));
    return top;
}

// Points c .. e - 1 (at least two windows of w) lie on fibre: pulse-long means at their start, middle and
// end clear of the floor and of the top, on a line at a fibre's slope within what their noise leaves unsure.
bool FibreOn(const TAnalysisSession& s, int32_t c, int64_t e, int32_t w, double top, double* unsure = nullptr) {
    const TSorData* t = s.Trace;
    if (c < 0 || e - c < 2 * int64_t{w} || e > Points(t)) return false;
    const int32_t at[3] = {c, static_cast<int32_t>((c + e - w) / 2), static_cast<int32_t>(e - w)};
    double m[3] = {};
    for (int p = 0; p < 3; ++p) {
        m[p] = MeanLevel(t, at[p], w, 0);
        if (!(m[p] > s.NoiseLevel + kClearDb) || !(m[p] < top - kClearDb)) return false;
    }
    const double lowest = std::min({m[0], m[1], m[2]});
    const double km = D(t, at[2]) - D(t, at[0]);
    const double margin = 0.1 + 3.0 * std::sqrt(2.0) * MeanNoise(lowest - s.NoiseLevel, std::max(1, w / PulsePoints(t)));
    const double fall = m[0] - m[2];
    if (unsure && km > 0) *unsure = margin / km;
    return km > 0 && s.IsFibreSlope(fall / km, margin / km);
}

} // namespace

bool SectionOnTheReceiversTop(const TAnalysisSession& s, int32_t i) {
    const TSorData* t = s.Trace;
    const TOxArray<TAnalysisLine>& lines = *s.Lines;
    if (!t || !t->genParams || i < 0 || i + 1 >= lines.count) return false;
    const TAnalysisLine& sl = *lines.items[i];
    const TAnalysisLine& nl = *lines.items[i + 1];
    const int32_t pulse = PulseSpan(t);
    if (pulse <= 0) return false;
    // cheap first: the section's own line is flat and stands well over the next one
    if (!(sl.P2 - nl.P1 > kClearDb) || !(std::fabs(sl.P1 - sl.P2) <= kTopMarginDb)) return false;
    const int32_t N = Points(t), w = std::max(pulse, 8);
    const int32_t a = std::max(PointOfKm(t, sl.L1), 0), b = PointOfKm(t, sl.L2), c = PointOfKm(t, nl.L1);
    if (b < a || c <= b || b >= N) return false;
    // the stretch after the fall judged: a few pulses, within the next section where that holds two
    int64_t e = int64_t{c} + kFibrePulses * int64_t{w};
    const int32_t d = PointOfKm(t, nl.L2);
    if (d - c >= 2 * w) e = std::min<int64_t>(e, d);
    if (e > N) return false;
    const double top = TraceTop(t);
    for (int32_t k = a; k <= b; ++k)
        if (!(L(t, k) > top - kTopMarginDb)) return false;
    return FibreOn(s, c, e, w, top);
}

bool FibreWithinARecordAtTheTop(const TAnalysisSession& s, const TFilterEvent& f) {
    const TSorData* t = s.Trace;
    if (!t || !t->genParams || f.Class == 'E' || f.Class == '0') return false;
    const int32_t pulse = PulseSpan(t), N = Points(t);
    if (pulse <= 0 || f.Peak < 0 || f.FallStart <= f.Peak || f.End > N) return false;
    const int32_t w = std::max(pulse, 8);
    if (int64_t{f.FallStart} + kFibrePulses * int64_t{w} > f.End) return false;
    const double top = TraceTop(t);
    // the record's top is the receiver's, held: most of it from the peak to its fall, two pulses or more, at
    // the top
    if (f.FallStart - f.Peak < 2 * w) return false;
    int32_t atTop = 0;
    for (int32_t k = f.Peak; k < f.FallStart; ++k) atTop += L(t, k) > top - kTopMarginDb;
    if (10 * int64_t{atTop} < 9 * (int64_t{f.FallStart} - f.Peak)) return false;
    // the trace back on a fibre's line within two pulses of the fall, well before the record ends (a receiver
    // that recovers slowly from the top shows a tail first, which mode 7 reads as it should)
    const int64_t last = std::min<int64_t>(int64_t{f.FallStart} + 2 * int64_t{w}, int64_t{f.End} - kFibrePulses * int64_t{w});
    for (int32_t k = f.FallStart; k <= last; k += std::max(1, w / 4))
        if (FibreOn(s, k, int64_t{k} + kFibrePulses * int64_t{w}, w, top)) return true;
    return false;
}

bool FibreWithinARecord(const TAnalysisSession& s, const TFilterEvent& f) {
    const TSorData* t = s.Trace;
    if (!t || !t->genParams || f.Class == 'E' || f.Class == '0') return false;
    const int32_t pulse = PulseSpan(t);
    if (pulse <= 0 || f.Peak < 0 || f.FallStart > Points(t)) return false;
    const int32_t w = std::max(pulse, 8);
    // from the top of the rise to where the fall begins, an eighth of a pulse clear of either
    const int64_t c = int64_t{f.Peak} + w / 8, e = int64_t{f.FallStart} - w / 8;
    if (e - c < 2 * int64_t{w}) return false;
    // a top flat to the count is a reflection's, held at the receiver's top or a few dB under it
    const MinMaxResult r = MinMax(t, c, e);
    if (!(r.max - r.min > kFlatTopDb)) return false;
    return FibreOn(s, static_cast<int32_t>(c), e, w, TraceTop(t));
}

bool FibreAfterAFloorWithinARecord(const TAnalysisSession& s, const TFilterEvent& f) {
    const TSorData* t = s.Trace;
    if (!t || !t->genParams || f.Class == 'E' || f.Class == '0') return false;
    const int32_t pulse = PulseSpan(t), N = Points(t);
    if (pulse <= 0 || f.FallStart < 0 || f.End > N || f.FallStart >= f.End) return false;
    const int32_t w = std::max(pulse, 8);
    // the receiver at its floor after the fall: pulse-long means in a row under the noise level
    const int64_t need = std::max<int64_t>(kFloorPulses * int64_t{w}, kFloorLeastPoints);
    int32_t k = f.FallStart;
    int64_t run = 0;
    for (; k + w <= f.End && run < need; k += w) run = MeanLevel(t, k, w, 0) < s.NoiseLevel ? run + w : 0;
    if (run < need) return false;
    // and a fibre's line the trace comes back to before the record ends
    const double top = TraceTop(t);
    for (; int64_t{k} + kFibrePulses * int64_t{w} <= f.End; k += std::max(1, w / 4))
        if (FibreOn(s, k, int64_t{k} + kFibrePulses * int64_t{w}, w, top)) return true;
    return false;
}

bool FibreBackFromTheLaunchSwing(const TAnalysisSession& s, const TFilterEvent& launch, const TFilterEvent& f,
                                 int32_t until) {
    const TSorData* t = s.Trace;
    if (!t || !t->genParams || f.Class == 'E' || f.Class == '0') return false;
    const int32_t pulse = PulseSpan(t), N = Points(t);
    const int32_t w = std::max(pulse, 8);
    if (pulse <= 0 || int64_t{f.Start} > int64_t{launch.End} + w || launch.FallStart < 0 ||
        f.Peak <= launch.FallStart || f.End > N)
        return false;
    // the launch's fall swung the receiver under its floor, and the record rises out of that swing
    const MinMaxResult r = MinMax(t, launch.FallStart, int64_t{f.Peak} + 1);
    if (!(r.min < s.NoiseLevel) || r.minIndex < f.Start - w) return false;
    // and the trace comes back to a fibre's line within a few pulses of the record's end, before the next one,
    // read over a stretch long enough to tell its fall from the steepest fibre's (a receiver's recovery from
    // the swing sinks many times faster, which a few short pulses leave unsure)
    const double top = TraceTop(t), steepest = s.SteepestFibreSlope();
    const int64_t least = kFibrePulses * int64_t{w};
    const int64_t last = std::min<int64_t>(int64_t{f.End} + least, int64_t{until} - least);
    for (int32_t k = f.End; k <= last; k += std::max(1, w / 4))
        for (int64_t len = least; k + len <= until; len *= 2) {
            double unsure = 0;
            if (!FibreOn(s, k, k + len, w, top, &unsure)) break;
            if (unsure < steepest) return true;
        }
    return false;
}
