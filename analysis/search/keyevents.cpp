// Validation of the result lines and the key-event table built from them.
#include "analysis/events/measure.h"
#include "analysis/noise/noise.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/reflectance.h"
#include "analysis/search/search.h"
#include "analysis/search/search_detail.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sorrfts.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <vector>

using namespace search_detail;

namespace {

bool IsSpliceOrDouble(char c) { return c == 'S' || c == 'V'; }

int32_t PointOfDistance(const TSorData* t, double km) {
    const double c = KmPerTime(t);
    return c > 0 ? SaturateI32(t->fxdParams->TimeToPoint(km / c)) : 0;
}

// Rounds half away from the truncation (x + 0.5, truncated) and limits to lo .. hi.
double RoundLimited(double x, double lo, double hi) { return std::clamp(std::trunc(x + 0.5), lo, hi); }

// What the noise does to a level is judged from the backscatter itself: the scatter of its points about
// their own line. The floor's level tells nothing where an instrument clips or pads it. The receiver's
// filter makes neighbouring points move together, so a stretch holds about one independent level per pulse.
constexpr double kNearNoiseDb = 6.0; // backscatter this close to the noise

// Height (dB) of the backscatter above the noise on one side of the event at point e (side -1 before it,
// +1 after it, a pulse clear of it, within that side's section, which ends at point `limit`): its level over
// the noise floor, and no more than the height at which the noise scatters single points as much as they
// scatter there, over four pulses and no fewer than 16 points. A window reaching past the section would read
// the scatter of whatever follows it (a clipped floor scatters none); one the section cannot hold is moved
// towards the event.
double AboveTheNoise(const TAnalysisSession& s, int32_t e, int side, double level, int32_t limit) {
    if (!s.FloorClipped) return level - s.NoiseLevel;
    const int32_t pulse = PulsePoints(s.Trace), n = std::max(4 * pulse, 16);
    int32_t a = 0, b = 0;
    if (side < 0) {
        b = e - pulse;
        a = std::max(b - n, limit);
        if (b - a < 16) b = std::min(e - 1, a + n);
    } else {
        a = e + 2 * pulse;
        b = std::min(a + n, limit);
        if (b - a < 16) a = std::max(e + 1, b - n);
    }
    const double q = PointScatter(s.Trace, a, b - a);
    return std::min(level - s.NoiseLevel, q > 0 ? SnrForNoise(q) : level - s.NoiseLevel);
}

// Level noise (dB) of a mean of n points at `above` dB over the noise.
double NoiseOfMean(const TSorData* t, double above, int32_t n) {
    return MeanNoise(above, std::max(1, n / PulsePoints(t)));
}

// The trace's level noise can fake a step; a gain is believed only when it stands clear of what the two
// sections' fits can be off by at the event, and near the noise only when it stays within what a real
// gainer (a join of two fibres of unlike backscatter) shows. What a fit can be off by is the spread the
// points show about the line and, near the noise, the noise their scatter predicts, whichever is larger.
constexpr double kLargestGainerDb = 1.0;
bool GainWithinTheNoise(const TAnalysisSession& s, const TAnalysisLine& sl, const TAnalysisLine& nl) {
    if (!(sl.Splice < 0)) return false;
    const TSorData* t = s.Trace;
    const int32_t e = PointOfKm(t, sl.EventKm);
    const double before = AboveTheNoise(s, e, -1, sl.P2, PointOfKm(s.Trace, sl.L1)), after = AboveTheNoise(s, e, 1, nl.P1, PointOfKm(s.Trace, nl.L2));
    const bool nearNoise = std::min(before, after) <= kNearNoiseDb;
    const int32_t pulse = PulsePoints(t);
    // the level at either end of a fitted line is off by about twice the noise of the section's mean
    auto endNoise = [&](const TAnalysisLine& x, double above) {
        const int32_t a = PointOfKm(t, x.L1), b = PointOfKm(t, x.L2), n = std::max(b - a, 1);
        double ss = 0;
        if (b - a >= 2 * pulse && x.L2 > x.L1) {
            for (int32_t k = a; k <= b; ++k) {
                const double e = L(t, k) - (x.P1 + (x.P2 - x.P1) * (D(t, k) - x.L1) / (x.L2 - x.L1));
                ss += e * e;
            }
        }
        double spread = std::sqrt(ss / n / std::max(1, n / pulse));
        // too short for a spread about its line: its points' own scatter, over at most one level
        if (b - a < 2 * pulse) spread = PointScatter(t, a, b - a + 1);
        return 2.0 * std::max(nearNoise ? NoiseOfMean(t, above, n) : 0.0, spread);
    };
    const double a = endNoise(sl, before), b = endNoise(nl, after);
    const double step = std::sqrt(a * a + b * b);
    return -sl.Splice < 3.0 * step || (nearNoise && -sl.Splice > kLargestGainerDb);
}

// Near the noise the backscatter bends towards the floor, and two lines fitted on either side of a point
// of that bend meet with a step the trace does not show. A loss there is believed only when the trace
// itself steps at the event: the mean levels up to twenty pulses before and after it, taken along the
// fibre's fall, differ by at least half the loss and by three times their noise.
bool LossWithinTheNoise(const TAnalysisSession& s, const TAnalysisLine& sl, const TAnalysisLine& nl) {
    if (!(sl.Splice > 0)) return false;
    const TSorData* t = s.Trace;
    if (PulseSpan(t) < 0) return false;
    const int32_t pulse = PulsePoints(t);
    const int32_t e = PointOfKm(t, sl.EventKm), b0 = e + pulse + 2;
    const double before = AboveTheNoise(s, e, -1, sl.P2, PointOfKm(s.Trace, sl.L1)), after = AboveTheNoise(s, e, 1, nl.P1, PointOfKm(s.Trace, nl.L2));
    if (std::min(before, after) > kNearNoiseDb) return false;
    // windows as long as both sections hold, up to twenty pulses
    const int32_t w = std::min({20 * pulse, e - PointOfKm(t, sl.L1), PointOfKm(t, nl.L2) - b0});
    if (w < 2) return true; // no level on one side to see a step against
    const int32_t a0 = e - w;
    // the fibre's fall between the windows, on the sections' slopes that are a fibre's: a few points on
    // the rise to a reflection fit a "slope" of thousands of dB/km
    const bool ps = s.IsPlausibleLoss(sl.Slope()), pn = s.IsPlausibleLoss(nl.Slope());
    const double slope = ps && pn ? 0.5 * (sl.Slope() + nl.Slope())
                         : ps     ? sl.Slope()
                         : pn     ? nl.Slope()
                                  : s.ExpectedSlope;
    const double fall = slope * (D(t, b0 + w / 2) - D(t, a0 + w / 2));
    const double step = MeanLevel(t, a0, w, 0) - MeanLevel(t, b0, w, 0) - fall;
    // Windows shorter than four pulses hold too few parts to measure their noise on: it is the noise their
    // height over the noise predicts for the levels they hold, one per pulse. A section short because an
    // event stands close by hides a small loss, not one that steps the trace far clear of that noise. Such
    // a window can also take in the event close by (a reflection's fall): a step far larger than the loss
    // the lines meet with is that event's, not this one's.
    if (w < std::max(4 * pulse, 16)) {
        const double noise = std::sqrt(2.0) * NoiseOfMean(t, std::min(before, after), w);
        if (step > 2.0 * sl.Splice + 3.0 * noise) return true;
        return step < 0.5 * sl.Splice || step < 3.0 * noise;
    }
    // The noise of the windows' means as measured on them (one independent level per pulse). Over a floor
    // that is not clipped its level tells the noise of one point, and the measure is kept between that
    // noise averaged over every point (points can be no more independent than that) and over one level per
    // pulse (the receiver's filter makes them no less so).
    const double na = NoiseOfWindowMean(t, a0, w), nb = NoiseOfWindowMean(t, b0, w);
    double noise = std::sqrt(na * na + nb * nb);
    if (!s.FloorClipped) {
        const double above = std::min(before, after);
        noise = std::clamp(noise, std::sqrt(2.0) * MeanNoise(above, w), std::sqrt(2.0) * NoiseOfMean(t, above, w));
    }
    return step < 0.5 * sl.Splice || step < 3.0 * noise;
}

// Scatter (dB, rms) of the points a .. b of a line's section about the line; 0 for under four points.
double ScatterAboutTheLine(const TSorData* t, const TAnalysisLine& x, int32_t a, int32_t b) {
    if (b - a < 4 || !(x.L2 > x.L1)) return 0.0;
    double ss = 0;
    for (int32_t k = a; k <= b; ++k) {
        const double e = L(t, k) - (x.P1 + (x.P2 - x.P1) * (D(t, k) - x.L1) / (x.L2 - x.L1));
        ss += e * e;
    }
    return std::sqrt(ss / (b - a + 1));
}

// Near the noise the highest of a pulse's worth of points stands a few times the level noise over the
// backscatter without any reflection, and the fits on either side can meet with a "gain"; a reflection
// there that gains is believed only when its peak stands clear of that noise. So is one whose loss the
// fits cannot tell from a gain (measured again on the points it can turn into one), with the noise as the
// points next to the event show it about the lines on either side: a trace the instrument smoothed
// scatters far less than its height over the noise says. Each line's level at the event is off by about
// twice its scatter over the root of the pulses it holds; a section after the event shorter than a pulse
// holds no level of its own, and its loss tells nothing. A peak that drives the receiver to its top stands
// out of any noise (the section after it, on its fall, scatters by the reflection's own height).
bool PeakWithinTheNoise(const TAnalysisSession& s, const TAnalysisLine& sl, const TAnalysisLine& nl, double h) {
    const TSorData* t = s.Trace;
    if (sl.Refl >= s.Thresholds.RefSat) return false;
    const int32_t e = PointOfKm(t, sl.EventKm);
    const double above = std::min(AboveTheNoise(s, e, -1, sl.P2, PointOfKm(t, sl.L1)), AboveTheNoise(s, e, 1, nl.P1, PointOfKm(t, nl.L2)));
    if (above > kNearNoiseDb) return false;
    if (sl.Splice < 0) return h < 4.0 * MeanNoise(above, 1);
    const int32_t pulse = PulsePoints(t), n = std::max(4 * pulse, 16);
    const int32_t a1 = PointOfKm(t, sl.L1), b1 = PointOfKm(t, sl.L2), a2 = PointOfKm(t, nl.L1), b2 = PointOfKm(t, nl.L2);
    if (b2 - a2 >= pulse) {
        const double before = ScatterAboutTheLine(t, sl, a1, b1), after = ScatterAboutTheLine(t, nl, a2, b2);
        const double step = 2.0 * std::hypot(before / std::sqrt(std::max(1, (b1 - a1) / pulse)),
                                             after / std::sqrt(std::max(1, (b2 - a2) / pulse)));
        if (!(sl.Splice < 3.0 * step)) return false;
    }
    const int32_t near1 = std::min(b1, e - pulse);
    const double noise = std::max(ScatterAboutTheLine(t, sl, std::max(a1, near1 - n), near1),
                                  ScatterAboutTheLine(t, nl, a2, std::min(b2, a2 + n)));
    return h < 4.0 * noise;
}

// With a long pulse a small reflection shows as a flat top as long as the pulse and the receiver's
// recovery; the search can take that top for a short section of fibre, entered by a "gain" and left by a
// loss. Where line i + 1 is such a top, it becomes line i's event: a reflection placed at the foot of its
// rise, its loss measured against the fibre after the top. x: the least loss reported. True when the lines
// were merged.
bool MergeReflectionTop(TAnalysisSession& s, int32_t i, double x) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    if (i + 2 >= lines.count) return false;
    TAnalysisLine& sl = *lines.items[i];
    const TAnalysisLine& top = *lines.items[i + 1];
    if (IsSpliceOrDouble(sl.Class) || IsSpliceOrDouble(top.Class)) return false;
    const double pulseKm = KmOfTime(t, t->fxdParams->GetPulseTimeAt(0));
    const double rise = -sl.Splice, fall = top.Splice;
    // the top lasts the pulse and the receiver's recovery from the reflection
    const double rate = s.RecoveryRate > 0 ? s.RecoveryRate : EstimateRecoveryRate(t);
    const double topKm = pulseKm + (rate > 0 ? KmOfTime(t, 1.5 / rate) : 0.0);
    if (!(pulseKm > 0) || !(rise > 0) || !(fall > 0.5 * rise) || top.EventKm - top.L1 > 1.5 * topKm) return false;
    // A "gain" smaller than the least loss reported is no rise onto a top: it is dropped as no event, and
    // the step after it stays an event of its own.
    if (rise < x) return false;
    // the foot of the rise: the last point of the gap before the top still on the section's line
    const int32_t a = PointOfKm(t, sl.L2), b = PointOfKm(t, top.EventKm);
    if (a > b) return false;
    const double slope = sl.Slope();
    auto line = [&](int32_t k) { return sl.P2 - slope * (D(t, k) - sl.L2); };
    int32_t foot = a;
    for (int32_t k = a; k <= b; ++k) {
        if (L(t, k) - line(k) > 0.5 * rise) break;
        foot = k;
    }
    sl.EventKm = D(t, foot);
    sl.L2 = std::min(sl.L2, sl.EventKm);
    s.SetLinePeak(foot, PointOfKm(t, top.EventKm) - foot + 1, sl);
    sl.Class = 'R';
    lines.Delete(i + 1);
    return true;
}

constexpr double kFallDb = 0.5;          // a section falling this much, and
constexpr double kFasterThanFibre = 10;  // this many times faster than fibre, starts on a fall
constexpr int32_t kLevelWindow = 4;      // points averaged for a level

// Where a stretch falling from a..b is back on the line of its second half (mid..b): the first point whose
// next few points stand no more than three of that line's scatters over it (mid when none does).
struct BackOnLine {
    int32_t point;
    double spread, slope;
};
BackOnLine FirstPointBackOnLine(const TSorData* t, int32_t a, int32_t mid, int32_t b) {
    double slope = 0, q = 0;
    FitLine(t, T(t, mid), T(t, b), slope, q);
    auto above = [&](int32_t k) { return L(t, k) - (slope * T(t, k) + q); };
    double ss = 0;
    for (int32_t k = mid; k <= b; ++k) ss += above(k) * above(k);
    const double spread = 3.0 * std::sqrt(ss / (b - mid + 1));
    auto excess = [&](int32_t k) {
        double e = 0;
        for (int32_t j = 0; j < kLevelWindow; ++j) e += above(k + j);
        return e / kLevelWindow;
    };
    int32_t k = a;
    while (k < mid && excess(k) > spread) ++k;
    return {k, spread, slope};
}

// Two reflections closer than the detector's regions leave the section between them starting on the fall
// of the first: a line fitted over that fall and taken back to the event measures a "gain" of many dB, and
// the next event's fibre before it falls like no fibre. A section that falls many times faster than fibre
// has its markers start where the trace is back on its backscatter (the line of the section's second
// half); one with no such clear part (the second half still falling, or under half of it clear) measures no
// loss for the events on either side of it. One too short to look for a clear part, or whose second half
// holds the end of the fall itself, has its markers closed on its last point: the level nearest to the
// backscatter, no slope taken back a pulse to the event. x: the line before y.
struct SectionStart {
    bool moved = false;
    bool clear = true; // the section holds backscatter to measure a loss against
    bool dead = false; // too short, and still on the fall of the reflection before it
    int32_t time = 0;  // where the markers start, when moved
};
// A section no faster than fibre as a whole can still start on the tail of the step before it, a long
// pulse's fall spreading over pulses: where it holds less than a few pulses and its first part stands over
// the line of its second half (which falls as fibre does), the loss is measured from where the trace is back
// on that line. x: the line before the section a .. b.
bool Reflects(const TSorData* t, const TAnalysisLine& z);
constexpr int32_t kTailPulses = 4;             // a section this short after a step can start on its tail
constexpr double kTailDb = 0.1;                // the tail lifts the section's start this much at least
SectionStart TailSectionStart(const TAnalysisSession& s, const TAnalysisLine& x, int32_t a, int32_t b) {
    SectionStart r;
    const TSorData* t = s.Trace;
    if (Reflects(t, x) || b - a >= kTailPulses * PulsePoints(t) || !(s.ExpectedSlope > 0)) return r;
    const int32_t mid = a + (b - a) / 2;
    if (b - mid < 4 * kLevelWindow) return r;
    const BackOnLine back = FirstPointBackOnLine(t, a, mid, b);
    const double fall = -back.slope * (T(t, b) - T(t, mid)) / (D(t, b) - D(t, mid));
    if (back.point <= a || b - back.point < PulsePoints(t) || !(fall <= kSteeperThanFibre * s.ExpectedSlope))
        return r;
    // a tail that lifts the section's start by less moves the loss by less than its fits scatter
    double slope = 0, q = 0;
    FitLine(t, T(t, mid), T(t, b), slope, q);
    if (!(MeanLevel(t, a, kLevelWindow, 0) - (slope * T(t, a + kLevelWindow / 2) + q) > kTailDb)) return r;
    r.moved = true;
    r.time = SaturateI32(T(t, back.point));
    return r;
}

SectionStart ClearSectionStart(const TAnalysisSession& s, const TAnalysisLine& x, const TAnalysisLine& y) {
    SectionStart r;
    const TSorData* t = s.Trace;
    const int32_t a = PointOfKm(t, y.L1), b = PointOfKm(t, y.L2);
    auto fibreFall = [&](int32_t i, int32_t j) { return kFasterThanFibre * s.ExpectedSlope * (D(t, j) - D(t, i)); };
    if (b - a < 4 * kLevelWindow) {
        // Too short to find where it is back on its backscatter: a line fitted over its few points on the
        // fall would be taken a pulse back to the event. Its last point, the nearest to the backscatter,
        // gives the level, and no slope is measured on it.
        if (b - a < 2) return r;
        double y1 = 0, y2 = 0;
        FitLineEnds(t, T(t, a), T(t, b), y1, y2);
        if (!(y1 - y2 > fibreFall(a, b)) || !(y1 - y2 > 3.0 * PointScatter(t, a, b - a + 1))) return r;
        r.moved = true;
        r.time = TimeOfKm(t, y.L2); // where the markers end: one point
        // A last point standing higher over the backscatter before the event than a join of unlike fibres
        // lifts it is still on the fall: the next reflection rose before the trace got back (two
        // reflections closer than the first one's dead zone), and the section holds no backscatter.
        const double back = x.P2 - x.Slope() * (y.L2 - x.L2);
        if (x.L2 > x.L1 && L(t, b) - back > kLargestGainerDb) {
            r.clear = false;
            r.dead = true;
        }
        return r;
    }
    // a first look at two levels, then the fit
    const double look = MeanLevel(t, a, kLevelWindow, 0) - MeanLevel(t, b - kLevelWindow, kLevelWindow, 0);
    double y1 = 0, y2 = 0;
    if (look > std::max(kFallDb, fibreFall(a, b))) FitLineEnds(t, T(t, a), T(t, b), y1, y2);
    if (!(y1 - y2 > std::max(kFallDb, fibreFall(a, b)))) return TailSectionStart(s, x, a, b);
    r.moved = true;
    const int32_t mid = a + (b - a) / 2;
    const BackOnLine back = FirstPointBackOnLine(t, a, mid, b);
    const int32_t k = back.point;
    const double spread = back.spread, slope = back.slope;
    const double secondHalfFall = -slope * (T(t, b) - T(t, mid));
    r.clear = k < mid && !(secondHalfFall > std::max(spread, fibreFall(mid, b)));
    // A second half that scatters about its line by as much as the section falls holds the end of the fall
    // itself (the reflection before lasts most of the section): its line tells nothing of a clear part.
    r.time = spread > 0.5 * look ? TimeOfKm(t, y.L2) : SaturateI32(T(t, k));
    return r;
}

// After the launch or a reflection the receiver recovers, over tens to hundreds of metres, along a stretch
// that falls faster than any fibre of the trace's wavelength; the section after it can start on that
// stretch, or lie on it whole (a short fibre, a long pulse). Over a few pulses after any event, the event's
// own tail or the level's ripple can fall as fast. Where such a section falls that fast, its attenuation is
// measured from where the trace is back on the line of its second half, when that line falls no faster
// than fibre; otherwise on none of it: its markers close on its last point, the level the loss of the event
// that closes it is read on. The time the attenuation markers start at; `from` where the section starts.
// The events, their places and the fibre end stay as found.
constexpr double kReflectionDb = 3.0;     // a peak this far over the backscatter before it
constexpr int32_t kFewPulses = 4;         // a section this short after an event can lie on its tail
int32_t FibreLikeStart(const TAnalysisSession& s, const TAnalysisLine* before, const TAnalysisLine& y,
                       int32_t from) {
    const TSorData* t = s.Trace;
    const double steep = kSteeperThanFibre * s.ExpectedSlope;
    const int32_t b = PointOfKm(t, y.L2);
    const int32_t a = std::max(SaturateI32(std::ceil(t->fxdParams->TimeToPoint(from))), 0);
    const bool afterAReflection = !before || before->Refl > before->P2 + kReflectionDb;
    if (!(steep > 0) || b - a < 3 || (!afterAReflection && b - a >= kFewPulses * PulsePoints(t))) return from;
    auto fall = [&](int32_t i, int32_t j) {
        double y1 = 0, y2 = 0;
        FitLineEnds(t, T(t, i), T(t, j), y1, y2);
        return (y1 - y2) / (D(t, j) - D(t, i));
    };
    if (!(fall(a, b) > steep)) return from;
    const int32_t closed = TimeOfKm(t, y.L2);
    const int32_t mid = a + (b - a) / 2;
    if (b - mid < 3 || !(fall(mid, b) <= steep)) return closed;
    const int32_t k = FirstPointBackOnLine(t, a, mid, b).point;
    return k < mid && !(fall(k, b) > steep) ? SaturateI32(T(t, k)) : closed;
}

// The table is built on the points' time axis; the trace stores it from the user offset (the zero point),
// as instruments do and as every reader and the event measurement take it. Times before the zero point
// stay negative here: the caller keeps them on the trace once the table is measured. A right-hand marker
// or peak at 0 is one not set, and stays so.
void StoreFromUserOffset(TSorData* t) {
    auto store = [&](int32_t& v) { v = SaturateI32(t->TraceTimeToEventTime(v)); };
    TSorBlockKeyEvents& ke = *t->keyEvents;
    for (int32_t i = 0; i < ke.events.count; ++i) {
        TSorBlockKeyEvents1E* e = ke.events.items[i];
        store(e->EPT);
        for (int m = 0; m < 5; ++m)
            if (m < 3 || e->ML[m] != 0) store(e->ML[m]);
    }
    store(ke.ELMP1);
    store(ke.ELMP2);
}

// One event stands at the zero point. With the zero point set past the instrument's own launch (a launch
// cable), the events before it lie on the cable: the last of them at the zero point is the fibre's launch,
// its loss measured against the cable. An event within a pulse after the launch is the launch's own
// reflection and fall: the launch keeps no such event, and its fibre after it starts past them.
void OneEventAtTheZeroPoint(TSorData* t, double pw, std::vector<TSorBlockKeyEvents1E*>& partLoss) {
    TOxArray<TSorBlockKeyEvents1E>& events = t->keyEvents->events;
    auto at = [&](int32_t i) { return events.items[i]; };
    const double zero = t->EventTimeToTraceTime(0);
    int32_t last = 0; // the last event at the zero point, or before it
    while (last + 1 < events.count && at(last + 1)->EPT <= zero + pw) ++last;
    if (last == 0) return;
    int32_t launch = 0;
    bool noneAtZero = false; // no event stands near the zero point: the start moves onto it
    if (at(0)->EPT < zero - 0.5 * pw) {
        if (at(last)->EPT >= zero - pw) {
            launch = last;
            if (!IsEndTypeEvent(at(launch)))
                while (launch > 0 && static_cast<double>(at(launch)->EPT) - at(launch - 1)->EPT <= pw) --launch;
        } else {
            noneAtZero = true;
        }
    }
    bool fibreAfter = false; // the launch's fibre after it taken from the last event dropped after it
    for (int32_t i = last; i >= 0; --i) {
        TSorBlockKeyEvents1E* e = at(i);
        if (i == launch || IsEndTypeEvent(e)) continue;
        if (i > launch && !fibreAfter) {
            at(launch)->ML[2] = e->ML[2];
            at(launch)->ML[3] = e->ML[3];
            fibreAfter = true;
        }
        partLoss.erase(std::remove(partLoss.begin(), partLoss.end(), e), partLoss.end());
        events.Delete(i);
    }
    if (noneAtZero) {
        // an event on the cable is no launch: the fibre starts at the zero point with nothing to lose there
        TSorBlockKeyEvents1E* start = at(0);
        start->EPT = start->ML[0] = start->ML[1] = SaturateI32(zero);
        start->ML[2] = std::max(start->ML[2], start->EPT);
        start->ML[4] = start->EPT;
        start->EC = TString("0F9999");
        start->ER = 0;
        partLoss.erase(std::remove(partLoss.begin(), partLoss.end(), start), partLoss.end());
    }
    for (int32_t i = 0; i < events.count; ++i)
        at(i)->EN = static_cast<int16_t>(std::min<int32_t>(i + 1, INT16_MAX));
    t->keyEvents->TNKE = static_cast<int16_t>(events.count);
}

// An event that reflects: its peak stands out of the backscatter before it.
bool Reflects(const TSorData* t, const TAnalysisLine& z) {
    return z.Class == 'R' || z.Class == 'V' || z.Refl - z.P2 >= ReflectiveHeightThreshold(t, z.Refl);
}

// A step next to a reflection or another step, closer than the trace can tell apart, is one feature with
// it: where the section between them holds less than a pulse of backscatter, no level of its own can be
// measured there, and lines fitted on either side of that sliver make a loss and a "gain" (and an
// attenuation out of a few points) of one event. The two become one event, at the reflection if one of them
// reflects, else at the first step (a fibre end keeps its place), with the section before the first as its
// fibre before it and its loss measured across the whole feature. Two reflections keep their peaks apart
// and stay two events.
void OneEventPerFeature(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    TOxArray<TAnalysisLine>& lines = *s.Lines;
    const int32_t pulse = PulseSpan(t);
    if (pulse <= 0) return;
    auto points = [&](double from, double to) { return int64_t{PointOfKm(t, to)} - PointOfKm(t, from); };
    // A line fitted over less than a pulse of a longer section measures no slope; it is fitted over the
    // section up to a pulse before its event.
    bool changed = false;
    for (int32_t i = 0; i < lines.count; ++i) {
        TAnalysisLine& z = *lines.items[i];
        if (points(z.L1, z.L2) < pulse && points(z.L1, z.EventKm) >= 2 * int64_t{pulse} && z.Class != 'S') {
            z.L2 = D(t, Idx(int64_t{PointOfKm(t, z.EventKm)} - pulse));
            s.FitLineLevels(z);
            changed = true;
        }
    }
    // A second reflection the search marked after a first whose top it lies on (the trace between their
    // peaks never falling back to half the first's height) is that same reflection seen twice: a reflection
    // wider than the pulse. Its sliver of a section on the top would measure a gain of the peak's height for
    // the first and a loss as large for itself.
    auto onePeak = [&](const TAnalysisLine& a, const TAnalysisLine& b) {
        const int32_t p = PointOfKm(t, a.PeakKm), q = PointOfKm(t, b.PeakKm);
        const double half = a.P2 + 0.5 * (std::min(a.Refl, b.Refl) - a.P2);
        if (!(a.Refl - a.P2 > 0) || q < p) return false;
        for (int32_t k = p; k <= q; ++k)
            if (!(L(t, k) > half)) return false;
        return true;
    };
    // b, the one event left of the two, takes a's line; a goes
    auto takeLineOf = [&](const TAnalysisLine& a, TAnalysisLine& b, int32_t i) {
        b.L1 = a.L1;
        b.L2 = a.L2;
        b.P1 = a.P1;
        b.P2 = a.P2;
        lines.Delete(i);
        changed = true;
    };
    for (int32_t i = 0; i + 1 < lines.count;) {
        const TAnalysisLine& a = *lines.items[i];
        TAnalysisLine& b = *lines.items[i + 1];
        const bool ra = Reflects(t, a), rb = Reflects(t, b);
        if (2 * points(b.L1, b.L2) < pulse && b.Class == 'S' && a.Class != 'S' && a.Class != 'V' && onePeak(a, b)) {
            b.EventKm = a.EventKm;
            if (a.Refl >= b.Refl) b.PeakKm = a.PeakKm;
            b.Refl = std::max(a.Refl, b.Refl);
            b.Class = a.Class;
            takeLineOf(a, b, i);
            continue;
        }
        if (2 * points(b.L1, b.L2) >= pulse || a.Class == 'S' || b.Class == 'S' || (ra && rb)) {
            ++i;
            continue;
        }
        // an end just after a reflection ends the fibre at that reflection, with its reflectance
        const bool end = i + 1 == lines.count - 1;
        if (!rb && (!end || ra)) {
            b.EventKm = a.EventKm;
            b.PeakKm = a.PeakKm;
            b.Refl = a.Refl;
            b.Class = a.Class;
        }
        takeLineOf(a, b, i);
    }
    if (changed) s.ComputeSplices();
}

// Whether the event line sl closes (nl the line after it) is too small, or one the noise or the fits can
// make. x: the least loss reported.
bool EventRejected(const TAnalysisSession& s, const TAnalysisLine& sl, const TAnalysisLine& nl, double x) {
    TSorData* t = s.Trace;
    const TTH& th = s.Thresholds;
    const bool sv = IsSpliceOrDouble(sl.Class);
    // Height and reflectance of the event.
    const double base = sv ? nl.P1 : sl.P2;
    const double h = sl.Refl - base;
    double R = ReflectanceAtPosition(t, TimeOfKm(t, sl.PeakKm), h);
    if (R >= th.THRef && std::fabs(sl.Splice) < 0.4 && h < 0.4)
        R = ReflectanceOverPulse(t, PointOfDistance(t, sl.EventKm), sl.P2, PointOfDistance(t, nl.L1), nl.P1,
                                 sl.Splice);
    const double ss = sl.Slope();
    const double sn = nl.Slope();
    bool reject = false;
    if (sv) {
        reject = R < th.THRef && sl.Refl - t->GetValueAtTime(TimeOfKm(t, sl.EventKm), 0) < 1.0;
        // A section too short for a line of its own can take over the one before it and no longer be
        // short; a step the noise can make is no event whatever the section's length.
        if (!reject && sl.Class == 'S') reject = GainWithinTheNoise(s, sl, nl) || LossWithinTheNoise(s, sl, nl);
    } else if (sl.Class == 'R') {
        reject = (R < th.THRef && (std::fabs(sl.Splice) < x || !s.IsPlausibleLoss(ss))) ||
                 PeakWithinTheNoise(s, sl, nl, h);
    } else {
        reject = std::fabs(sl.Splice) < x || GainWithinTheNoise(s, sl, nl) || LossWithinTheNoise(s, sl, nl);
        if (!reject && !s.IsPlausibleLoss(ss)) reject = sl.Splice < (nl.L1 - sl.L2) * ss;
        if (!reject && !s.IsPlausibleLoss(sn)) {
            const double dn = std::fabs(nl.P1 - nl.P2);
            reject = sl.P2 - nl.P2 < dn || std::fabs(sl.Splice) < dn;
        }
    }
    if (!reject && ss < 0.1 && R < th.THRef + 3.0 && s.ReflHeight > x)
        reject = (sn - ss) * (sl.L2 - sl.L1) + x > sl.Splice;
    return reject || sl.EventKm - sl.L1 < th.MinSectionKm;
}

// A section shorter than a pulse that a loss above the end threshold leads to, while a pulse and its
// recovery past the event the trace stands back within that threshold of the level before it: a downward
// spike of the noise, measured as a section of a point or two.
bool IsADownwardSpike(const TAnalysisSession& s, const TAnalysisLine& sl, const TAnalysisLine& nl, double end) {
    const TSorData* t = s.Trace;
    const int32_t pulse = PulseSpan(t);
    if (pulse < 0) return false;
    const int32_t P = std::max(pulse, 1), N = Points(t);
    if (PointOfKm(t, nl.L2) - PointOfKm(t, nl.L1) >= P) return false;
    const int32_t from = PointOfKm(t, sl.EventKm) + std::max(s.EventPoints, P), n = std::max(2 * P, 16);
    if (from + n > N) return false;
    return !(sl.P2 - MeanLevel(t, from, n, 0) > end);
}

} // namespace

namespace {

// A gain and a loss a few pulses apart fall into one event's window (from one section's end to where the
// next one starts), and that event carries their sum. Where the trace between them holds fibre at a level
// over both sections' lines, that stretch is a section and each step an event of its own. The stretch:
// pulse-long means on a line of a fibre's slope, standing over the line before the window and over the line
// after it by more than half the least loss and three times their noise, for a pulse and a half and more.
// Not right after a peak: that is a receiver recovering from a reflection, no gain (where the fibre after it
// holds the higher level there is no second step to split at). Not where it stands over the fibre before
// it by more than a join of unlike fibres lifts it (and its noise). The two events are kept only where each
// stands as an event of its own, clear of that noise; otherwise the lines are left as they were. True when
// line i was cut in two.
bool SplitAtFibreBetweenSteps(TAnalysisSession& s, int32_t i, double x) {
    const TSorData* t = s.Trace;
    TAnalysisLine& sl = *s.Lines->items[i];
    const TAnalysisLine& nl = *s.Lines->items[i + 1];
    if (IsSpliceOrDouble(sl.Class) || sl.L2 <= sl.L1 || nl.L2 <= nl.L1) return false;
    const int32_t P = PulsePoints(t);
    const int32_t need = std::max(P + P / 2, 6);
    const int32_t a0 = PointOfDistance(t, sl.EventKm), b0 = PointOfDistance(t, nl.L1);
    if (P < 2 || b0 - a0 < need + 2 * P || b0 > Points(t)) return false;
    const double before = sl.Slope(), after = nl.Slope();
    auto f1 = [&](int32_t k) { return sl.P2 - before * (D(t, k) - sl.L2); };
    auto f2 = [&](int32_t k) { return nl.P1 + after * (nl.L1 - D(t, k)); };
    const double above = std::min(f1(a0), f2(b0)) - s.NoiseLevel;
    if (!(above > kNearNoiseDb)) return false;
    // the noise of a pulse-long mean: what the height over the noise predicts, or what the means on the
    // sections next to the window scatter by (a trace's ripple), whichever is larger
    auto measured = [&](int32_t from, int32_t to) {
        const int32_t parts = std::min((to - from) / P, 20);
        if (parts < 4) return 0.0;
        const int32_t n = parts * P, first = from < a0 ? to - n : from;
        return NoiseOfWindowMean(t, first, n) * std::sqrt(static_cast<double>(parts));
    };
    const double sigma = std::max({NoiseOfMean(t, above, P),
                                   measured(PointOfDistance(t, sl.L1), PointOfDistance(t, sl.L2)),
                                   measured(b0, PointOfDistance(t, nl.L2))});
    const double off = std::max(0.5 * x, 3.0 * sigma);

    // pulse-long means every half pulse from a pulse past the window's start to a pulse before its end; the
    // longest run of them over both lines
    const int32_t half = std::max(P / 2, 1);
    struct Mean {
        int32_t k;
        double m;
        bool over;
    };
    std::vector<Mean> means;
    for (int32_t k = a0 + P; k + P <= b0 - P; k += half) {
        const double m = MeanLevel(t, k, P, 0);
        const int32_t c = k + P / 2;
        means.push_back({k, m, m - f1(c) > off && m - f2(c) > off});
    }
    size_t first = 0, end = 0;
    for (size_t r = 0; r < means.size();) {
        size_t e = r;
        while (e < means.size() && means[e].over) ++e;
        if (e - r > end - first) first = r, end = e;
        r = e + 1;
    }
    if (end - first < 2) return false;
    // within it, the fibre between the steps: the means level with its highest (three means averaged) to
    // within three times their noise and the fibre's fall; the steps' transitions, as wide as the receiver
    // makes them, lie off that level
    const double slope = std::max({std::fabs(before), std::fabs(after), s.ExpectedSlope});
    size_t top = first;
    double ref = -HUGE_VAL;
    for (size_t r = first; r < end; ++r) {
        const size_t lo = r > first ? r - 1 : r, hi = std::min(r + 2, end);
        double sum = 0;
        for (size_t q = lo; q < hi; ++q) sum += means[q].m;
        if (sum / static_cast<double>(hi - lo) > ref) ref = sum / static_cast<double>(hi - lo), top = r;
    }
    auto level = [&](size_t r) {
        const double fibre = slope * std::fabs(D(t, means[r].k) - D(t, means[top].k));
        return std::fabs(means[r].m - ref) <= 3.0 * sigma + fibre;
    };
    size_t flatFirst = top, flatEnd = top + 1;
    while (flatFirst > first && level(flatFirst - 1)) --flatFirst;
    while (flatEnd < end && level(flatEnd)) ++flatEnd;
    const int32_t a = means[flatFirst].k, b = means[flatEnd - 1].k + P;
    if (b - a < need) return false;
    // on a fibre's line
    TAnalysisLine cut;
    cut.L1 = D(t, a);
    cut.L2 = cut.EventKm = D(t, b);
    s.FitLineLevels(cut);
    const double km = cut.L2 - cut.L1;
    if (!(km > 0)) return false;
    const double third =
        std::max(NoiseOfMean(t, above, std::max((b - a) / 3, 1)), sigma * std::sqrt(3.0 * P / (b - a)));
    const double unsure = 3.0 * std::sqrt(2.0) * third / km;
    if (!s.IsFibreSlope(cut.Slope(), unsure)) return false;
    const double mid = (cut.P1 + cut.P2) / 2;
    // too short to measure a slope of its own: it falls as the fibre before it (or the one after it) does
    const double fall = s.IsPlausibleLoss(before) ? before : s.IsPlausibleLoss(after) ? after : s.ExpectedSlope;
    cut.P1 = mid + 0.5 * fall * km;
    cut.P2 = mid - 0.5 * fall * km;
    // Each step stands in the trace, not only in the lines: next to the stretch, a transition (a pulse and
    // the receiver's recovery) away, the trace lies on the line on that side, clear under the stretch, or
    // the window ends there. A stretch that is only the fits' offset along a long window has neither.
    const int32_t edge = std::max(s.EventPoints, P) + P;
    auto stepsDown = [&](bool after) {
        if (after ? b0 - b <= edge : a - a0 <= edge) return true;
        for (const Mean& q : means) {
            if (after ? q.k < b + edge - P : q.k + P > a - edge + P) continue;
            const double line = after ? f2(q.k + P / 2) : f1(q.k + P / 2);
            if (std::fabs(q.m - line) <= off && mid - q.m > off) return true;
        }
        return false;
    };
    if (!stepsDown(false) || !stepsDown(true)) return false;
    // over the fibre before it by more than a join of unlike fibres lifts it: no fibre
    if (mid - f1((a + b) / 2) > kLargestGainerDb + off) return false;
    const MinMaxResult peak = MinMax(t, a0, a);
    if (peak.max - std::max(mid, f1(a0)) > std::max(kLargestGainerDb / 2, 3.0 * sigma)) return false;

    const MinMaxResult pk = MinMax(t, b, int64_t{b} + s.EventPoints + 3);
    cut.Refl = pk.max;
    cut.PeakKm = D(t, pk.maxIndex);
    cut.Class = 'N';
    const TAnalysisLine keepS = sl, keepN = nl;
    if (sl.Class == 'R') sl.Class = 'N';
    s.Lines->Insert(new TAnalysisLine(cut), i + 1);
    const TAnalysisLine& c = *s.Lines->items[i + 1];
    const double gain = s.ComputeSplice(i), loss = s.ComputeSplice(i + 1);
    const TAnalysisLine& n = *s.Lines->items[i + 2];
    if (gain < -off && loss > off && loss <= s.Thresholds.THEnd && !EventRejected(s, sl, c, x) &&
        !EventRejected(s, c, n, x))
        return true;
    s.Lines->Delete(i + 1);
    *s.Lines->items[i] = keepS;
    *s.Lines->items[i + 1] = keepN;
    return false;
}

// Two steps of opposite sign closer than SplitAtFibreBetweenSteps can see fibre between them (a gain and a
// loss two pulses apart: each step's transition takes a pulse, and little or no fibre is left between) read
// as one event of their sum, or as a wide reflection. The window from line i's event to the start of the
// fibre after it (over a sliver of a section the search left between the two, when it holds under two
// pulses) is fitted, in power with the fibre's fall taken out, as the trace draws a step: the pulse passing
// a joint, the power moving linearly from one level to the next over the transition's width (as long as the
// pulse, or as the receiver spreads it; an edge sharper than three quarters of a pulse is a reflection's,
// never a step's). One step is
// set against two; two are taken only where they fit better by more than the trace's own noise lets a
// chance fit do (an F-test's margin on the noise measured next to the window, neighbouring points counted as
// one where the receiver moves them together), where each step is over the least loss and clear of the
// noise of the level between them, one a gain and the other a loss, the two fit the window as closely as
// that noise allows (a reflection's peak or a receiver's recovery leaves a residue no pair of steps
// explains), and the level between them, on the fibre's fall, lasts half a pulse and more: the level the
// table measures the two events against. It is tried before SplitAtFibreBetweenSteps: the fit places each
// step where its transition starts, where that one's stretch of fibre can take in the end of a transition and
// measure both steps short. x: the least loss reported. True when line i was cut in two.
KeptBuffer<std::vector<double>> keptTwoStepSums;
struct TwoStepsFit {
    double rss = HUGE_VAL;
    int32_t e1 = 0, e2 = 0, w = 0;
    double c0 = 0, c1 = 0, c2 = 0; // power before, the first step's change, the second's
};
bool SplitAtTwoStepsInOneWindow(TAnalysisSession& s, int32_t i, double x) {
    const TSorData* t = s.Trace;
    const int32_t P = PulsePoints(t);
    if (P < 4 || i + 1 >= s.Lines->count) return false;
    TAnalysisLine& sl = *s.Lines->items[i];
    // a sliver of a section between the two steps is part of the window
    int32_t j = i + 1;
    if (j + 1 < s.Lines->count) {
        const TAnalysisLine& m = *s.Lines->items[j];
        if (PointOfKm(t, m.L2) - PointOfKm(t, m.L1) < 2 * P && !IsSpliceOrDouble(m.Class)) ++j;
    }
    const TAnalysisLine& nl = *s.Lines->items[j];
    if (IsSpliceOrDouble(sl.Class) || sl.L2 <= sl.L1 || nl.L2 <= nl.L1) return false;
    const int32_t a0 = PointOfDistance(t, sl.EventKm), b0 = PointOfDistance(t, nl.L1);
    const int32_t s1 = PointOfDistance(t, sl.L1), s2 = PointOfDistance(t, nl.L2);
    // room for two transitions and half a pulse between them; more is SplitAtFibreBetweenSteps's
    if (b0 - a0 < 2 * P || b0 - a0 > 8 * P || b0 > Points(t) || a0 - s1 < 2 * P || s2 - b0 < 2 * P) return false;
    const double before = sl.Slope(), after = nl.Slope();
    const double slope = s.IsPlausibleLoss(before) && s.IsPlausibleLoss(after) ? 0.5 * (before + after)
                         : s.IsPlausibleLoss(before)                           ? before
                         : s.IsPlausibleLoss(after)                            ? after
                                                                               : s.ExpectedSlope;
    const double above = std::min(sl.P2, nl.P1) - s.NoiseLevel;
    if (!(above > kNearNoiseDb)) return false;
    // the fit's span: two pulses of fibre on either side of the window
    const int32_t A = a0 - 2 * P, B = b0 + 2 * P, n = B - A + 1;
    // the noise of one point, and how many neighbours move with it, on the fibre before the window
    const int32_t na = std::max(s1, a0 - std::min(20 * P, a0 - s1));
    const CorrelatedNoise cn = NoiseOfPoints(t, na, a0 - P - na);
    const double sigmaDb = std::max(cn.scatter, MeanNoise(above, 1) / std::sqrt(static_cast<double>(P)));
    if (!(sigmaDb > 0)) return false;
    const double ref = L(t, A);
    // transitions from a quarter of a pulse to a pulse and a half, in eighths
    int32_t widthsAt[9] = {};
    size_t count = 0;
    for (int f : {2, 4, 6, 7, 8, 9, 10, 11, 12}) {
        const int32_t w = std::max(2, (P * f + 4) / 8);
        if (count == 0 || w != widthsAt[count - 1]) widthsAt[count++] = w;
    }
    // the powers and their running sums (of z, k z and z squared), and every transition's sums (below), in
    // one buffer kept from call to call
    std::vector<double> buf = keptTwoStepSums.Take().first;
    struct Return {
        std::vector<double>& b;
        ~Return() {
            const size_t room = b.capacity();
            keptTwoStepSums.Keep(std::move(b), room);
        }
    } giveBack{buf};
    const size_t N = static_cast<size_t>(n);
    // every value is written before it is read, but for the running sums' first
    buf.resize(4 * N + 3 + 3 * count * N);
    double* z = buf.data();
    double* q0 = z + N;
    double* q1 = q0 + N + 1;
    double* zz = q1 + N + 1;
    double* rampSums = zz + N + 1;
    q0[0] = q1[0] = zz[0] = 0.0;
    for (int32_t k = 0; k < n; ++k) {
        const size_t u = static_cast<size_t>(k);
        z[u] = std::pow(10.0, (L(t, A + k) + slope * (D(t, A + k) - D(t, A)) - ref) / 5.0);
        q0[u + 1] = q0[u] + z[u];
        q1[u + 1] = q1[u] + k * z[u];
        zz[u + 1] = zz[u] + z[u] * z[u];
    }
    // sums over the span of a transition starting at e (window offsets) w points wide, all within the span
    auto S0 = [&](int32_t a, int32_t b) { return q0[static_cast<size_t>(b) + 1] - q0[static_cast<size_t>(a)]; };
    auto S1 = [&](int32_t a, int32_t b) { return q1[static_cast<size_t>(b) + 1] - q1[static_cast<size_t>(a)]; };
    struct Ramp {
        double r, rr, zr;
    };
    auto ramp = [&](int32_t e, int32_t w) {
        const int32_t last = n - 1, full = last - (e + w) + 1;
        Ramp x;
        x.r = (w - 1) / 2.0 + full;
        x.rr = (w - 1) * (2.0 * w - 1) / (6.0 * w) + full;
        x.zr = (S1(e + 1, e + w - 1) - e * S0(e + 1, e + w - 1)) / w + S0(e + w, last);
        return x;
    };
    const double sz = S0(0, n - 1), szz = zz[N];
    // one step: the least squares of {1, R}
    double rss1 = HUGE_VAL, level1 = 1.0; // the one step's least squares, and the power before it
    const int32_t minWidth = std::max(2, (P * 6 + 4) / 8);
    const int32_t lo = P, hi = n - 1 - P;
    // every transition's sums, once per start and width: the pair search below reads each many times
    auto ramps = [&](size_t u, int32_t e) {
        const double* v = rampSums + 3 * (u * N + static_cast<size_t>(e));
        return Ramp{v[0], v[1], v[2]};
    };
    for (size_t u = 0; u < count; ++u)
        for (int32_t e = lo; e + widthsAt[u] <= hi; ++e) {
            const Ramp r = ramp(e, widthsAt[u]);
            double* v = rampSums + 3 * (u * N + static_cast<size_t>(e));
            v[0] = r.r, v[1] = r.rr, v[2] = r.zr;
        }
    for (size_t u = 0; u < count; ++u)
        for (int32_t e = lo; e + widthsAt[u] <= hi; ++e) {
            const Ramp r = ramps(u, e);
            const double det = n * r.rr - r.r * r.r;
            if (!(det > 0)) continue;
            const double b = (n * r.zr - r.r * sz) / det, a = (sz - b * r.r) / n;
            const double rss = szz - a * sz - b * r.zr;
            if (rss < rss1) rss1 = rss, level1 = a;
        }
    // The noise, in power at the window's level, as a pulse-long mean shows it: what the points' noise gives
    // it (neighbours the receiver moves together counting as one), or what such means scatter by on the
    // sections next to the window (a trace's ripple), whichever is larger. `unit`: a pulse-long mean's
    // variance times its points, the variance of one independent point's worth.
    auto ripple = [&](int32_t from, int32_t to, bool last) {
        const int32_t parts = std::min((to - from) / P, 20);
        if (parts < 4) return 0.0;
        return NoiseOfWindowMean(t, last ? to - parts * P : from, parts * P) * std::sqrt(static_cast<double>(parts));
    };
    const double toPower = std::log(10.0) / 5.0 * level1;
    const double pulseMeanDb = std::max({sigmaDb * std::sqrt(std::max(cn.points, 1.0) / P),
                                         ripple(s1, a0 - P, true), ripple(b0 + P, s2, false)});
    const double unit = std::pow(pulseMeanDb * toPower, 2) * P;
    // where one step leaves less than two added parameters can take out by more than chance, no pair does
    if (!(rss1 > 2 * 25.0 * unit)) return false;
    // two steps, the second's transition after the first's: {1, R1, R2} with R1 = 1 wherever R2 > 0
    TwoStepsFit best;
    const int32_t gap = std::max(P / 2, 2);
    auto tryPair = [&](int32_t e1, int32_t e2, size_t u) {
        const int32_t w = widthsAt[u];
        if (e1 < lo || e2 < e1 + w + gap || e2 + w > hi) return;
        const Ramp r1 = ramps(u, e1), r2 = ramps(u, e2);
        // the normal equations {n, R1, R2 | z}, {R1, Q1, R2 | z1}, {R2, R2, Q2 | z2}, by Cramer's rule, each
        // determinant expanded along its first row; the minors two of them share are taken once
        const double nn = static_cast<double>(n), R1 = r1.r, R2 = r2.r, Q1 = r1.rr, Q2 = r2.rr, z1 = r1.zr, z2 = r2.zr;
        const double mA = Q1 * Q2 - R2 * R2, mB = R1 * Q2 - R2 * R2, mC = R1 * R2 - Q1 * R2;
        const double d = nn * mA - R1 * mB + R2 * mC;
        if (!(std::fabs(d) > 0)) return;
        const double mD = z1 * Q2 - R2 * z2, mE = R1 * z2 - z1 * R2;
        const double c0 = (sz * mA - R1 * mD + R2 * (z1 * R2 - Q1 * z2)) / d;
        const double c1 = (nn * mD - sz * mB + R2 * mE) / d;
        const double c2 = (nn * (Q1 * z2 - z1 * R2) - R1 * mE + sz * mC) / d;
        const double rss = szz - c0 * sz - c1 * r1.zr - c2 * r2.zr;
        if (rss < best.rss) best = {rss, e1, e2, w, c0, c1, c2};
    };
    // on a grid an eighth of a pulse apart, then point by point about the best of it
    const int32_t h = std::max(P / 8, 1);
    for (size_t u = 0; u < count; ++u) {
        const int32_t w = widthsAt[u];
        for (int32_t e1 = lo; e1 + 2 * w + gap <= hi; e1 += h)
            for (int32_t e2 = e1 + w + gap; e2 + w <= hi; e2 += h) tryPair(e1, e2, u);
    }
    if (h > 1 && best.rss < HUGE_VAL) {
        const TwoStepsFit coarse = best;
        for (size_t u = 0; u < count; ++u)
            for (int32_t e1 = coarse.e1 - h; e1 <= coarse.e1 + h; ++e1)
                for (int32_t e2 = coarse.e2 - h; e2 <= coarse.e2 + h; ++e2) tryPair(e1, e2, u);
    }
    if (!(best.rss < HUGE_VAL) || !(best.c0 > 0) || !(best.c0 + best.c1 > 0) || !(best.c0 + best.c1 + best.c2 > 0))
        return false;
    const double gainDb = -5.0 * std::log10((best.c0 + best.c1) / best.c0);
    const double lossDb = -5.0 * std::log10((best.c0 + best.c1 + best.c2) / (best.c0 + best.c1));
    const int32_t flat = best.e2 - (best.e1 + best.w);
    const double levelNoiseDb = pulseMeanDb * std::sqrt(static_cast<double>(P) / std::max(flat, 1));
    const double margin = std::max(x, 3.0 * levelNoiseDb);
    if (!((gainDb < 0) != (lossDb < 0)) || std::fabs(gainDb) < margin || std::fabs(lossDb) < margin) return false;
    // a step of backscatter takes the pulse's time at least: sharper edges are a reflection's
    if (2 * flat < P || best.w < minWidth) return false;
    // better than one step by more than chance: each of the two added parameters a 5 sigma's worth
    if (!(rss1 - best.rss > 2 * 25.0 * unit)) return false;
    // the two steps draw the window: no pulse-long part of it off their line by more than its noise, and the
    // level between them is the trace's own there
    auto model = [&](int32_t k) {
        auto R = [&](int32_t e) { return std::clamp(static_cast<double>(k - e) / best.w, 0.0, 1.0); };
        return best.c0 + best.c1 * R(best.e1) + best.c2 * R(best.e2);
    };
    const double partNoise = 3.0 * std::sqrt(unit / P);
    for (int32_t k = 0; k + P <= n; k += std::max(P / 2, 1)) {
        double e = 0;
        for (int32_t u = k; u < k + P; ++u) e += z[static_cast<size_t>(u)] - model(u);
        if (std::fabs(e / P) > partNoise) return false;
    }
    {
        double e = 0;
        for (int32_t u = best.e1 + best.w; u < best.e2; ++u) e += z[static_cast<size_t>(u)] - model(u);
        if (std::fabs(e / flat) > 3.0 * std::sqrt(unit / flat)) return false;
    }
    // no gain larger than a join of unlike fibres makes
    if (std::max(-gainDb, -lossDb) > kLargestGainerDb + margin) return false;
    // the new lines: the fibre before up to the first step, the level between the steps, the fibre after
    const int32_t f1 = A + best.e1, f2 = A + best.e1 + best.w, f3 = A + best.e2, f4 = A + best.e2 + best.w;
    if (f4 > b0 + P) return false;
    // the search's own two events standing at the two steps are kept as they are
    if (j == i + 2 && std::abs(PointOfDistance(t, sl.EventKm) - f1) <= P / 4 &&
        std::abs(PointOfDistance(t, s.Lines->items[i + 1]->EventKm) - f3) <= P / 4)
        return false;
    const double mid = ref + 5.0 * std::log10(best.c0 + best.c1);
    auto level = [&](int32_t k) { return mid - slope * (D(t, k) - D(t, A)); };
    TAnalysisLine cut;
    cut.L1 = D(t, f2);
    cut.L2 = cut.EventKm = D(t, f3);
    cut.P1 = level(f2);
    cut.P2 = level(f3);
    const MinMaxResult pk = MinMax(t, f3, int64_t{f4} + 1);
    cut.Refl = pk.max;
    cut.PeakKm = D(t, pk.maxIndex);
    cut.Class = 'N';
    std::vector<TAnalysisLine> kept;
    for (int32_t k = i; k <= j; ++k) kept.push_back(*s.Lines->items[k]);
    sl.EventKm = D(t, f1);
    sl.L2 = std::min(sl.L2, sl.EventKm);
    s.FitLineLevels(sl);
    const MinMaxResult p1 = MinMax(t, f1, int64_t{f2} + 1);
    sl.Refl = p1.max;
    sl.PeakKm = D(t, p1.maxIndex);
    sl.Class = 'N';
    if (j == i + 2) *s.Lines->items[i + 1] = cut;
    else s.Lines->Insert(new TAnalysisLine(cut), i + 1);
    TAnalysisLine& after2 = *s.Lines->items[i + 2];
    if (after2.L1 < D(t, f4)) {
        after2.L1 = D(t, f4);
        s.FitLineLevels(after2);
    }
    const double g = s.ComputeSplice(i), l = s.ComputeSplice(i + 1);
    const TAnalysisLine& c = *s.Lines->items[i + 1];
    if ((g < 0) != (l < 0) && std::fabs(g) >= x && std::fabs(l) >= x && l <= s.Thresholds.THEnd &&
        !EventRejected(s, sl, c, x) && !EventRejected(s, c, after2, x))
        return true;
    if (j == i + 1) s.Lines->Delete(i + 1);
    for (int32_t k = i; k <= j; ++k) *s.Lines->items[k] = kept[static_cast<size_t>(k - i)];
    return false;
}

} // namespace

void ValidateEvents(TAnalysisSession& s, double x) {
    TSorData* t = s.Trace;
    if (!t) return;
    const TTH& th = s.Thresholds;
    s.ComputeSplices();
    int32_t i = 0;
    while (i < s.Lines->count - 1) {
        TAnalysisLine& sl = *s.Lines->items[i];
        TAnalysisLine& nl = *s.Lines->items[i + 1];
        const bool sv = IsSpliceOrDouble(sl.Class);
        // a plateau at the receiver's top with fibre after it is no fibre, and its fall no end
        if (SectionOnTheReceiversTop(s, i)) {
            s.Lines->Delete(i);
            s.ComputeSplices();
            i = 0;
            continue;
        }
        if (MergeReflectionTop(s, i, x)) {
            s.ComputeSplices();
            i = 0;
            continue;
        }

        // A loss above the end threshold ends the fibre here; one measured against a downward spike of the
        // noise is none, and the spike's section goes.
        if (sl.EventKm - sl.L1 >= th.MinSectionKm && sl.Splice > th.THEnd && !sv && i + 2 < s.Lines->count &&
            IsADownwardSpike(s, sl, nl, th.THEnd)) {
            s.Lines->Delete(i + 1);
            s.ComputeSplices();
            i = 0;
            continue;
        }
        if (sl.EventKm - sl.L1 >= th.MinSectionKm && sl.Splice > th.THEnd && !sv) {
            s.Lines->SetCount(i + 1);
            s.Lend = sl.EventKm;
            s.EndPeak = sl.Refl;
            s.TrackLevel = sl.P2;
            break;
        }
        const double ss = sl.Slope();
        const double sn = nl.Slope();
        if (s.SlopeLimit < ss && ss < sn) s.SlopeLimit = ss * 1.001;
        const bool reject = EventRejected(s, sl, nl, x);

        if (reject) {
            // The next section takes over this one's fibre; the list is examined again from the top.
            if (ss < s.SlopeLimit) {
                nl.L1 = sl.L1;
                s.FitLineLevels(nl);
            }
            s.Lines->Delete(i);
            s.ComputeSplices();
            i = 0;
            continue;
        }
        if (s.ExpectedSlope * (sl.L2 - sl.L1) > x && 10 * ss < s.SlopeLimit) {
            s.SlopeLimit = 10 * ss;
            if (s.SlopeLimit < 1.0) s.SlopeLimit = 1.0;
        }
        ++i;
    }
    for (int32_t k = 0; k + 1 < s.Lines->count; ++k)
        if (SplitAtTwoStepsInOneWindow(s, k, x) || SplitAtFibreBetweenSteps(s, k, x)) ++k;
}

void SetEventCode(TAnalysisSession& s, TSorBlockKeyEvents1E* event, double peak, double base, char cls) {
    TSorData* t = s.Trace;
    const double R = ReflectanceAtPosition(t, event->EPT, peak - base);
    event->ER = SaturateI32(R * 1000);
    const double refSat = s.Thresholds.RefSat;
    char c = '0';
    switch (cls) {
    case 'R': c = peak < refSat ? '1' : '2'; break;
    case 'S':
        // kept for its reflection, it shows as reflective
        c = peak - base >= ReflectiveHeightThreshold(t, peak) ? (peak < refSat ? '1' : '2') : '0';
        event->CMT = "Splice value is not accurate";
        break;
    case 'V':
        c = peak < refSat ? 'd' : 'D';
        event->CMT = "Possibly doubled reflection";
        break;
    case 'N':
    case 'P': c = '0'; break;
    default:
        if (peak - base >= ReflectiveHeightThreshold(t, peak)) c = peak < refSat ? '1' : '2';
        break;
    }
    event->EC = TString(std::string(1, c).c_str());
}

void BuildKeyEvents(TAnalysisSession& s) {
    TSorData* t = s.Trace;
    if (!t || !t->keyEvents || !t->fxdParams || s.Lines->count == 0) return;
    const TTH& th = s.Thresholds;
    TSorBlockFixedParameters& fx = *t->fxdParams;
    TSorBlockKeyEvents& ke = *t->keyEvents;
    const double c = KmPerTime(t);
    auto timeOf = [&](double km) { return TimeOfKm(t, km); };

    OneEventPerFeature(s);
    const double pw = 5.0 * fx.GetPulseWidthAt(0);
    ke.TNKE = 0;
    ke.events.Clear();
    std::vector<TSorBlockKeyEvents1E*> partLoss; // loss measured over the first part of the next section

    // the start event
    const TAnalysisLine& f0 = *s.Lines->items[0];
    auto* start = new TSorBlockKeyEvents1E();
    start->EN = 1;
    if (fx.AO < 0) {
        start->EPT = 0;
        const int32_t intFiber = t->ozmParams ? t->ozmParams->IntFiber : 0;
        const double uo = t->genParams ? t->genParams->UO : 0;
        const double t0 = intFiber != 0 ? -static_cast<double>(intFiber) : (c > 0 ? s.StartKm / c : 0.0) + uo;
        start->ML[0] = std::min(0, SaturateI32(std::trunc(t0) + pw + 250.0));
    } else {
        start->EPT = start->ML[0] = fx.AO;
    }
    start->ML[1] = start->EPT;
    start->ML[2] = timeOf(f0.L1);
    start->ML[3] = timeOf(f0.L2);
    start->ML[4] = SaturateI32(s.FirstReflTime);
    // a launch that stands out of the backscatter is reflective
    const double dkm = KmOfTime(t, pw);
    const double v = f0.L1 < dkm ? f0.Slope() * dkm : 0.0;
    const char launch = (s.FirstRefl - s.StartLevel) - v > 0.1 ? 'R' : 'S';
    SetEventCode(s, start, s.FirstRefl, s.StartLevel - v, launch);
    start->EC = TString((std::string(1, start->EC.length > 0 ? start->EC.text[0] : '0') + "F9999").c_str());
    start->LMT = "LS";
    ke.events.Add(start);
    ke.TNKE = static_cast<int16_t>(ke.events.count);

    // one event per line
    const int32_t n = s.Lines->count;
    std::vector<SectionStart> starts(static_cast<size_t>(n));
    for (int32_t i = 1; i < n; ++i)
        starts[static_cast<size_t>(i)] = ClearSectionStart(s, *s.Lines->items[i - 1], *s.Lines->items[i]);
    auto sectionStart = [&](int32_t i) {
        const SectionStart& x = starts[static_cast<size_t>(i)];
        return x.moved ? x.time : timeOf(s.Lines->items[i]->L1);
    };
    std::vector<int32_t> fibreStarts(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        fibreStarts[static_cast<size_t>(i)] =
            FibreLikeStart(s, i > 0 ? s.Lines->items[i - 1] : nullptr, *s.Lines->items[i], sectionStart(i));
    for (int32_t i = 0; i < n && ke.events.count < INT16_MAX; ++i) {
        const TAnalysisLine& Z = *s.Lines->items[i];
        const bool lastLine = i == n - 1;
        auto* ev = new TSorBlockKeyEvents1E();
        ev->EN = static_cast<int16_t>(std::min<int32_t>(i + 2, INT16_MAX));
        ev->ML[0] = fibreStarts[static_cast<size_t>(i)];
        ev->ML[1] = timeOf(Z.L2);
        ev->ML[4] = timeOf(Z.PeakKm);
        ev->EPT = timeOf(Z.EventKm);
        ev->ACI = SaturateI16(Z.Slope() * 1000);
        ev->unclampedLoss = SaturateI32(Z.Splice * 1000);
        ev->EL = SaturateI16(ev->unclampedLoss);
        double peak = Z.Refl, base = Z.P2;
        if (!lastLine) {
            // A section between this event and the next still on this one's fall (two reflections closer
            // than the first one's dead zone) gives the next no loss of its own: this one measures the loss
            // of both, against the fibre after the next.
            int32_t j = i + 1;
            if (j + 1 < n && starts[static_cast<size_t>(j)].dead && starts[static_cast<size_t>(i)].clear &&
                starts[static_cast<size_t>(j) + 1].clear)
                ++j;
            const TAnalysisLine& Y = *s.Lines->items[j];
            const SectionStart& next = starts[static_cast<size_t>(j)];
            ev->ML[2] = sectionStart(j);
            ev->ML[3] = timeOf(Y.L2);
            const double d0 = Z.P1 - Z.P2;
            const double w = d0 > 0.2 ? std::min(2 * d0, 2.0) : 0.5;
            double d1 = Y.P1 - Y.P2;
            if (next.moved) {
                double y1 = 0, y2 = 0;
                FitLineEnds(t, ev->ML[2], ev->ML[3], y1, y2);
                d1 = y1 - y2;
            }
            if (!next.clear || !starts[static_cast<size_t>(i)].clear) {
                ev->ML[3] = 0; // no loss: no backscatter on one side to measure it against
            } else if (d1 > w) {
                // Measure the loss only over the part of the next section that falls by w.
                ev->ML[3] = SaturateI32(ev->ML[3] - (1 - w / d1) * (static_cast<double>(ev->ML[3]) - ev->ML[2]));
                partLoss.push_back(ev);
            }
            ev->LMT = "LS";
        } else {
            const double p = 5.0 * fx.GetPulseWidthAt(ev->EPT);
            ev->ML[2] = SaturateI32(ev->EPT + p);
            ev->ML[3] = SaturateI32(ev->ML[2] + p);
            ev->LMT = "LS";
            base = Z.P2 - Z.Slope() * (Z.EventKm - Z.L2);
        }
        SetEventCode(s, ev, peak, base, Z.Class);
        const char first = ev->EC.length > 0 ? ev->EC.text[0] : '0';
        const char second = !lastLine ? 'F' : (Z.Splice >= th.THEnd ? 'E' : 'O');
        ev->EC = TString((std::string(1, first) + second + "9999").c_str());
        ke.events.Add(ev);
        ke.TNKE = static_cast<int16_t>(ke.events.count);
    }

    OneEventAtTheZeroPoint(t, pw, partLoss);

    // end-to-end values
    // A fibre that ends at the zero point (its end the one event) has no length to lose anything over.
    ke.EEL = ke.events.count > 1 ? SaturateI32(s.Loss * 1000) : 0;
    ke.ELMP1 = SaturateI32(T(t, 0));
    ke.ELMP2 = timeOf(s.Lend);
    StoreFromUserOffset(t);
    // The attenuation of a section is measured on its markers, where the fit can tell it from the scatter;
    // an event with no loss measured is not measured again, and would keep its line's raw slope.
    for (int32_t i = 1; i < ke.events.count; ++i)
        if (ke.events.items[i]->ML[3] == 0) CalcLeadInAttenuation(t, ke.events.items[i]);
    for (TSorBlockKeyEvents1E* ev : partLoss) CalcEventLoss(t, ev);
    // The return loss integrates the whole fibre: an end-type event's measurement works it out again (the
    // analysis measures every event once the table is built), so only a table without one has it here.
    if (std::none_of(ke.events.items, ke.events.items + ke.events.count, IsEndTypeEvent)) UpdateReturnLoss(t);
    th.WriteToTrace(*t);
}

void SetEventDeviations(TAnalysisSession& s, TSorData* base, TSorData* current, TSorBlockRFTSEvents1E* record,
                        const TThresholdsRFTSSet* set, TSorBlockKeyEvents1E* b, TSorBlockKeyEvents1E* c) {
    if (!record || !set || !b || !c) return;
    auto store = [&](int slot, double value, uint16_t flags) {
        TShortDeviation& d = record->Deviations[slot - 1];
        d.Flags = flags;
        // Signed deviations are stored in their 16-bit two's complement form.
        d.Deviation = value < 0 ? static_cast<uint16_t>(static_cast<int32_t>(value) & 0xFFFF) : static_cast<uint16_t>(value);
    };
    // slot 3: lead-in attenuation
    if (set->Thresholds[2].Absolute) store(3, RoundLimited(c->ACI, 0, 65000), 1);
    else store(3, RoundLimited((c->ACI * 0.001 - b->ACI * 0.001) * 1000, -32500, 32500), 0);
    // slot 1: loss
    if (set->Thresholds[0].Absolute) store(1, RoundLimited(c->unclampedLoss, -32500, 32500), 1);
    else if (!IsEndTypeEvent(b))
        store(1, RoundLimited((c->unclampedLoss * 0.001 - b->unclampedLoss * 0.001) * 1000, -32500, 32500), 0);
    // slot 2: reflectance
    if (set->Thresholds[1].Absolute) {
        store(2, RoundLimited(-static_cast<double>(c->ER), 0, 65000), 1);
    } else {
        const double rc = current ? ReflectanceOfPeakAtLeast(current, c, s.EventRT) : 0.0;
        const double rb = base ? ReflectanceOfPeakAtLeast(base, b, s.EventRT) : 0.0;
        store(2, RoundLimited((rc - rb) * 1000, -32500, 32500), 0);
    }
}
