#include "analysis/detect/sections.h"

#include "analysis/detect/stepsearch.h"
#include "analysis/numerics/detect.h"
#include "analysis/numerics/linefit.h"
#include "common/trace/sordata.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

float Lv(const TSorData* trace, int64_t k) { return trace->dataPts->GetPointF(k); }
double Ld(const TSorData* trace, int64_t k) { return trace->dataPts->GetPoint(k); }

// Distance of point i in km without the user offset; 0 without a group index.
double Km(const TSorData* trace, int64_t i) {
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const int32_t k = static_cast<int32_t>(std::clamp<int64_t>(i, INT32_MIN, INT32_MAX));
    return fx.VacuumTimeToKm(fx.PointToTime(k));
}

// Linear value of point k from the trace's linear copy; 0 (no light) outside it.
float LinAt(const float* r, int32_t count, int64_t k) {
    return k >= 0 && k < count ? r[k] : 0.0f;
}

} // namespace

int32_t FindBackscatterStart(const TAnalysisSession& s, int32_t a, int32_t b, int32_t c, double p, double q) {
    const TSorData* t = s.Trace;
    const double d = Km(t, static_cast<int64_t>(a) + b) - Km(t, a);
    const double hi = d * p, lo = d * q;
    const int32_t E = b / 10 + 1;
    double m1 = MeanLevel(t, a, E, 0);
    double m2 = MeanLevel(t, a + b, E, 0);
    while (static_cast<int64_t>(a) < static_cast<int64_t>(c) - E - b) {
        const double fall = m1 - m2;
        if (lo < fall && fall < hi)
            return a;
        m1 += (Ld(t, static_cast<int64_t>(a) + E) - Ld(t, a)) / E;
        m2 += (Ld(t, static_cast<int64_t>(a) + b + E) - Ld(t, static_cast<int64_t>(a) + b)) / E;
        ++a;
    }
    return a;
}

int32_t FindRiseAboveLine(const TAnalysisSession& s, int32_t start, int32_t limit, double level, double slope,
                          int32_t n) {
    const TSorData* t = s.Trace;
    if (n < 1)
        n = 1;
    const double sp = (Km(t, static_cast<int64_t>(start) + 1) - Km(t, start)) * slope;
    double off = (n / 2) * sp;
    const int32_t end = std::min(s.PointCount, limit) - n;
    double m = 0;
    for (int32_t i = start; i < end; ++i) {
        m = i == start ? MeanLevel(t, i, n, 1) : s.ShiftLevelBySlope(i, n, true, m);
        if (m > level - off)
            return n / 2 + i;
        off += sp;
    }
    return end;
}

double SectionSlope(const TAnalysisSession& s, int32_t a, int32_t b, int32_t n) {
    const int64_t span = static_cast<int64_t>(b) - a - n;
    if (n >= span)
        return 0;
    return (MeanLevel(s.Trace, a, n, 0) - MeanLevel(s.Trace, b - n, n, 0)) / static_cast<double>(span);
}

float SlideMeanLevel(const TAnalysisSession& s, const float* linear, int32_t i, int32_t n, int mode,
                     float m) {
    if (n < 1)
        return m;
    const TSorData* t = s.Trace;
    const TSorBlockOZMParameters& oz = *t->ozmParams;
    if (mode != 0 && linear) {
        const int32_t count = static_cast<int32_t>(t->dataPts->values.size());
        const float lin = oz.LogToLinearF(m, true) + (LinAt(linear, count, static_cast<int64_t>(i) + n - 1) -
                                                      LinAt(linear, count, i - 1)) /
                                                         static_cast<float>(n);
        return oz.ExpandBelowZeroF(oz.LinearToLevelF(lin));
    }
    if (mode != 0)
        return static_cast<float>(s.ShiftLevelBySlope(i, n, true, m));
    return m +
           (oz.ExpandBelowZeroF(Lv(t, static_cast<int64_t>(i) + n - 1)) - oz.ExpandBelowZeroF(Lv(t, i - 1))) /
               static_cast<float>(n);
}

int32_t FindLevelDrop(const TAnalysisSession& s, int32_t i, float x, int32_t n, float y) {
    const TSorData* t = s.Trace;
    if (y >= 0)
        y = static_cast<float>(s.NoiseLevel - 2.4);
    const int32_t N = s.PointCount;
    if (n <= 1) {
        if (i > N - 1)
            return i;
        for (int32_t k = i; k < N; ++k) {
            const float v = Lv(t, k);
            if (v < x || v < y)
                return k;
        }
        return N;
    }
    float m = MeanLevelF(t, nullptr, i, n, 0);
    if (static_cast<int64_t>(i) > static_cast<int64_t>(N) - n - 1)
        return i;
    const float* linear = GetLinearPoints(t);
    // r counts the low windows seen; only "none", "one" and "more" matter, so it stops at 2.
    int32_t r = 0;
    int32_t k = i;
    for (; static_cast<int64_t>(k) <= static_cast<int64_t>(N) - n - 1; ++k) {
        if (m < x || m < y)
            return k;
        const int low = m < y + 3.0f ? 1 : 0;
        const int32_t e = std::min(low + r, 2);
        if (e == 0) {
            m = k == i ? static_cast<float>(MeanLevel(t, k, n, 0)) : SlideMeanLevel(s, linear, k, n, 0, m);
        } else if (r == 1 - low) {
            m = MeanLevelF(t, linear, k, n, 1);
        } else {
            m = SlideMeanLevel(s, linear, k, n, e, m);
        }
        r = e;
    }
    return k;
}

int32_t FindStep(const TAnalysisSession& s, double x, double y, int32_t b, int32_t c, int32_t d, int32_t e,
                 int32_t f, double sp, float& out) {
    const TSorData* t = s.Trace;
    const float* linear = GetLinearPoints(t);
    out = 0;
    if (d < 1)
        d = 1;
    if (e < 0)
        e = 0;
    if (f < e)
        f = e;
    if (sp < 0)
        sp = 0;
    const int64_t last = static_cast<int64_t>(c) - 2 * static_cast<int64_t>(d) - f;
    const int32_t ds = d / 15 + 1;
    const int32_t dg = (f - e) / 15 + 1;
    const int32_t eventGap = s.EventPoints - s.PulsePoints + 1;
    float ml = 0, mr = 0, h = 0;
    float prevRight = 0;
    int32_t examined = b;
    for (int64_t st = b; st < last; st += ds) {
        const int32_t sv = static_cast<int32_t>(st);
        examined = sv;
        const bool near = !(static_cast<double>(prevRight) > s.NoiseLevel + 1.5);
        if (st != b && d > 3 && !near && ds == 1)
            ml = SlideMeanLevel(s, linear, sv, d, 0, ml);
        else
            ml = MeanLevelF(t, linear, sv, d, near ? 1 : 0);
        for (int64_t g = e; g <= f; g += dg) {
            const int32_t rs = static_cast<int32_t>(st + d + g);
            if (g == e || d < 4 || near || dg > 1)
                mr = MeanLevelF(t, linear, rs, d, near ? 1 : 0);
            else
                mr = SlideMeanLevel(s, linear, rs, d, 0, mr);
            h = static_cast<float>((ml - mr) - static_cast<double>(d + g) * sp);
            if (h > x) {
                out = h;
                return sv;
            }
            if (-h > y) {
                // A rise: report the foot of its edge below the level halfway between the windows.
                const float k = (mr - ml) * 0.5f + ml;
                const int32_t r = FindLevelBelowBack(t, static_cast<int32_t>(2 * d + g + st - 1), k, 0);
                const double w = MeanNoise(mr - s.NoiseLevel, 1);
                const int32_t r0 = r - (w > 0.75 ? 2 : 1) * eventGap;
                out = h;
                return FindEdgeFoot(t, r, std::max(b, r0), w);
            }
            if (!near && h > 0) {
                const float o = static_cast<float>((ml - Lv(t, d + st + 1)) - (d / 2 + 1) * sp);
                if (-o >= y && h >= y) {
                    const float o2 = static_cast<float>((Lv(t, d + st) - Lv(t, d + st + 1)) - sp);
                    const float z = std::min(o2, o);
                    const float tt =
                        std::max(static_cast<float>(MeanNoise(mr - s.NoiseLevel, d)), static_cast<float>(y));
                    if (-z > tt && h > tt) {
                        out = z;
                        return static_cast<int32_t>(d + st);
                    }
                }
            }
        }
        prevRight = mr;
    }
    out = h;
    return examined;
}

namespace {

// Whether the points after b up to h stand above the backscatter line through b (falling d per point) by
// more than the noise of their mean can lift them.
bool RisesAfter(const TAnalysisSession& s, int32_t b, int32_t h, float d) {
    const TSorData* t = s.Trace;
    const int32_t n = h - b;
    const double at = Ld(t, b);
    const double line = at - 0.5 * (n + 1) * d; // the line's mean over b + 1 .. h
    return MeanLevel(t, b + 1, n, 0) - line > 3.0 * MeanNoise(at - s.NoiseLevel, n) + 0.02;
}

// Points under the pulse, at least one.
int32_t PulseOf(const TSorData* t) {
    const TSorBlockFixedParameters& fx = *t->fxdParams;
    const double dp = fx.DS.empty() ? 0.0 : fx.DS[0] * 1e-4;
    return dp > 0 ? std::max(1, static_cast<int32_t>(std::min(std::ceil(fx.GetPulseTimeAt(0) / dp), 1e6))) : 1;
}

// Whether points h .. b - 1 still lie on the backscatter line of the up to n points before h (from a on,
// falling d per point), within what the noise of the two means allows.
bool HoldsTheLineUpTo(const TAnalysisSession& s, int32_t a, int32_t h, int32_t b, int32_t n, float d) {
    const TSorData* t = s.Trace;
    const int32_t r = std::max(a, h - n), m = b - h;
    if (h - r < 4 || m < 1) return false;
    const double reference = MeanLevel(t, r, h - r, 0);
    const double line = reference - 0.5 * (h - r + m) * d; // the line's mean over h .. b - 1
    const double noise = std::hypot(MeanNoise(reference - s.NoiseLevel, m), MeanNoise(reference - s.NoiseLevel, h - r));
    return std::fabs(MeanLevel(t, h, m, 0) - line) <= 3.0 * noise + 0.02;
}

} // namespace

TAnalysisLine* BuildSectionLine(TAnalysisSession& s, TAnalysisLine* prev, int32_t a, int32_t b, int32_t n,
                                float d, int32_t e, char cls) {
    const TSorData* t = s.Trace;
    const float f = static_cast<float>(t->fxdParams->GetNoiseFloor());
    n = std::clamp(n, 0, static_cast<int32_t>(t->dataPts->values.size()) + 1);
    if (e < 0)
        e = a;
    int32_t h = b;
    if (n >= 21 && (cls == 'S' || cls == 'E')) {
        h = FitEventStart(t, b - n / 3 - 2, n, n / 4 + 1, d);
        if (Ld(t, h) - Ld(t, static_cast<int64_t>(n) + h) > 5.0 && Ld(t, h) > f + 5.0) {
            // A deep fall: the event cannot start later than the floor crossing allows.
            const int32_t w1 = FindLevelBelowForward(t, b, f);
            if (w1 - n < h)
                h = w1 - n + 1;
        }
        // The fibre end's segment ends at the foot of its rise: a start fitted later lies on the
        // reflection, and the section's line would take in the rise. So does a step's segment that ends
        // at the foot of a reflection the first pass left to the step search: the fit finds the fall at the
        // reflection's far side.
        if (cls == 'E' || (h > b && RisesAfter(s, b, h, d))) h = std::min(h, b);
        // A fall shorter than the pulse and recovery the fit models (a bare end on a short pulse) can have its
        // start fitted more than a pulse before the trace leaves the section's line: the segment's end stands.
        if (cls == 'E' && b - h > PulseOf(t) && HoldsTheLineUpTo(s, a, h, b, n, d)) h = b;
    }
    const int32_t b2 = b - a - 3;
    int32_t l = std::max(b2, 1);
    int32_t u = static_cast<int32_t>(std::sqrt(static_cast<double>(l)));
    int32_t v = h;
    int32_t m = a + b2 / 2;
    if (Lv(t, h - u) < f && Lv(t, a) > f + 3.0f) {
        v = FindLevelBelowForward(t, a, f);
        l = v - a + 1;
        u = static_cast<int32_t>(std::sqrt(static_cast<double>(std::max(l, 1))));
        m = a + (v - a) / 2;
    }

    // A line without fitted levels over what the section offers.
    auto plainLine = [&](int32_t start) {
        if (start + n < h) {
            if (!prev || prev->Refl > Ld(t, start) + 3.0)
                start = h - n;
        }
        const int32_t w = std::min(e, start);
        int32_t vv = v;
        if (vv < w)
            vv = (h + w) / 2;
        return s.NewLine(prev, w, vv, h, n, d, 0.0f, 0.0f);
    };

    if (l < 16 || v - m < u || l < n / 2)
        return plainLine(a);

    float min1 = 0, max1 = 0, min2 = 0, max2 = 0;
    int32_t i1 = a, x1 = a;
    const float g1 = MaxStepDeviation(t, a, m + u / 2, u, min1, i1, max1, x1, 0.0f);
    int32_t p2 = m - u / 2, q2 = m - u / 2;
    float g2 = MaxStepDeviation(t, m - u / 2, v - 1, u, min2, p2, max2, q2, 0.0f);
    if (std::abs(static_cast<int64_t>(h) - (static_cast<int64_t>(p2) + u)) <= (h - a) / 100 + 2) {
        // The closing event's fall reaches into the second half: end the section before it.
        v = p2 + u - 2;
        g2 = MaxStepDeviation(t, m - u / 2, p2 + u - 3, u, min2, p2, max2, q2, 0.0f);
    }
    if (g2 < 0 && p2 >= h - n && p2 < v - 1 - u && h - a > 2 * n && p2 - (m - u / 2) > 2 * u) {
        // The stretch reads "flat" because it ends as steeply as its steepest difference, and that one
        // lies earlier, within the closing event's length: a long pulse spreads a small loss over a ramp
        // as long as the pulse, and the ramp reaches back into the stretch. End the section where the
        // ramp starts; a line fitted over it would start a pulse before its end.
        v = p2 + 1;
        g2 = MaxStepDeviation(t, m - u / 2, v - 1, u, min2, p2, max2, q2, 0.0f);
    }
    // A stretch so clean (or so smoothed) that its differences all lie within a thousandth of a dB of one
    // another also reads "flat" whenever its last difference happens to be the steepest; its deviation is
    // then that of its differences, or the walk below could not leave the last window and the section's
    // line would cover that window alone.
    if (g2 < 0 && min2 <= max2) g2 = std::max(max2, -min2);
    if (g2 > 1.5f * g1 && cls != '_')
        return plainLine(a);

    // Walk the start of the straight part down while the points stay on the line.
    int32_t i = std::min(p2, q2);
    while (i > a + u && std::fabs((Lv(t, i - u) - static_cast<float>(u) * d) - Lv(t, i)) < 1.2f * g2)
        --i;
    const int32_t w = std::max(e, a);
    // Where the slope settled can lie past the section's end (a candidate found at the start of the
    // stretch). The section then holds no fibre while it still falls off the reflection to its end; one
    // whose second half lies on backscatter is fibre, and its line is fitted on it.
    const int32_t q = std::max(u, 1);
    const bool fibreToItsEnd = w >= v && v - m > 2 * q &&
                               MeanLevel(t, m, q, 0) - MeanLevel(t, v - q, q, 0) <= 3.0 * d * (v - m) + 0.05;
    if (-min1 > 2 * max1 && max1 - min1 > 2 * (max2 - min2) && w - a > 100 && !fibreToItsEnd) {
        // The first half still falls off the launch: start the line nearer the known backscatter start.
        int32_t a2 = std::min(i, e);
        for (int guard = 0; w - a2 > 100 && guard < 32; ++guard)
            a2 = (a2 + w) / 2;
        if (w >= (a2 + h) / 2 || Km(t, v) - Km(t, w) > 5.0)
            return s.NewLine(prev, w, v, h, n, d, 0.0f, 0.0f);
        a = a2;
    }
    const bool fromE = i < e && 5 * (static_cast<int64_t>(e) - i) < static_cast<int64_t>(v) - e;
    const int32_t K = fromE ? e : i;
    if (K >= v - 1)
        return plainLine(a); // nothing left to fit
    float lv0 = 0, lv = 0, sf = 0;
    int32_t start = ExtendFitBackward(t, K - u, K, v, d, lv0, lv, sf);
    // Moving the end one point back moves the fitted end level up the line with it.
    const float fitted = d * (1.0f + sf);
    if (Lv(t, v) > lv && sf < 0) {
        --v;
        lv += fitted;
    }
    if (Lv(t, v) < lv && sf > 0) {
        --v;
        lv += fitted;
    }
    const int32_t N = fromE ? i : a;
    if (static_cast<double>(v - K) * (std::fabs(sf) - 0.25) * d > s.Polar / 3 && e - N >= u) {
        // The slope is off: fit again over the whole stretch the start may lie in.
        const int32_t top = w == v ? (N + 3 * v) / 4 - 1 : w;
        if (top >= N && top <= v)
            start = ExtendFitBackward(t, N, top, v, d, lv0, lv, sf);
    }
    start = std::min(start, v - 1);
    return s.NewLine(prev, start, v, h, n, d, lv0, lv);
}
