#include "analysis/detect/candidate.h"

#include "analysis/detect/stepsearch.h"
#include "analysis/noise/noise.h"
#include "analysis/numerics/detect.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/saturate.h"
#include "common/trace/sordata.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

float Lv(const TSorData* trace, int64_t k) { return trace->dataPts->GetPointF(k); }
double Ld(const TSorData* trace, int64_t k) { return trace->dataPts->GetPoint(k); }

} // namespace

float CorrectLossForSlope(const TSorData* trace, int32_t i0, int32_t i1, int32_t i2, int32_t i3, float loss,
                          float slope, float c) {
    if (!(loss > 0))
        c = -c;
    const int64_t span = (static_cast<int64_t>(i1) - i0) + (static_cast<int64_t>(i3) - i2);
    if (span == 0)
        return loss;
    const float u = ((Lv(trace, i0) + Lv(trace, i2)) - Lv(trace, i3) - Lv(trace, i1)) + c;
    float v = u / static_cast<float>(span);
    if (static_cast<double>(v) > 1.25 * slope)
        v = static_cast<float>(1.25 * slope);
    if (static_cast<double>(v) < 0.8 * slope)
        v = static_cast<float>(0.8 * slope);
    const float F = static_cast<float>(static_cast<int64_t>(i2) - i1) * (v - slope);
    if ((loss < 0 && F < 0) || (loss > 0 && F > 0)) {
        return std::fabs(static_cast<double>(loss)) > std::fabs(static_cast<double>(F)) ? loss - F : 0.0f;
    }
    return loss;
}

float FindLargestStep(const TSorData* trace, int32_t start, int32_t limit, int32_t n, int32_t& pos,
                      float slope, float d) {
    const float e = static_cast<float>(n) * slope;
    float r = 0;
    pos = start;
    // A hit restarts the search around it with a bound no ordinary step reaches; a few restarts at most.
    // The restart only narrows the positions looked at: the fibre before them is still there to measure
    // against, and reading them as the start of the stretch would measure a step a window later against
    // them (a loss there reads as a gain half its size, a reflection's rise before it as more).
    int32_t from = start;
    for (int restarts = 0;; ++restarts) {
        bool restarted = false;
        pos = from;
        for (int64_t j = from; j <= static_cast<int64_t>(limit) - n; ++j) {
            const float h = Lv(trace, j) - Lv(trace, j + n);
            const float l = h - e;
            if (!(std::fabs(static_cast<double>(l)) > std::fabs(static_cast<double>(r))))
                continue;
            const int64_t p = std::max<int64_t>(j - n, start);
            const float w = Lv(trace, p) - static_cast<float>(j - p) * slope;
            const int64_t q = std::min<int64_t>(limit, j + 2 * static_cast<int64_t>(n));
            const float e2 = static_cast<float>(q - n - j) * slope + Lv(trace, q);
            const float F = j < static_cast<int64_t>(start) + n
                                ? ((h - (Lv(trace, q - n) - Lv(trace, q))) + l) * 0.5f
                                : ((w - e2) + h) * 0.5f - e;
            if (std::fabs(static_cast<double>(F)) > std::fabs(static_cast<double>(r)) + 1e-5) {
                pos = static_cast<int32_t>(j);
                if (std::fabs(F) >= d && restarts < 8) {
                    from = static_cast<int32_t>(p);
                    limit = static_cast<int32_t>(std::min<int64_t>(limit, n + q));
                    d = 100.0f;
                    restarted = true;
                    break;
                }
                r = F;
            }
        }
        if (!restarted)
            break;
    }
    return r;
}

namespace {

// FindSettledSlope's walk over i in [a, stop), with Ld the level of a point.
template <class Level>
int32_t FirstSettled(int64_t a, int64_t stop, int32_t n, int32_t h, float lo, float hi, const Level& Ld) {
    for (int64_t i = a; i < stop; ++i) {
        const float o = static_cast<float>(Ld(i) - Ld(i + n));
        const float o1 = static_cast<float>(Ld(h + i) - Ld(h + i + n));
        if (!(lo <= o && o <= hi && lo <= o1 && o1 <= hi))
            continue;
        if (h < 4)
            return static_cast<int32_t>(i);
        const float o2 =
            static_cast<float>((static_cast<float>(Ld(i + 1) - Ld(i + n + 1)) + (Ld(i + 2) - Ld(i + n + 2))) * 0.5);
        if (lo <= o2 && o2 <= hi)
            return static_cast<int32_t>(i);
    }
    return -1;
}

} // namespace

int32_t FindSettledSlope(const TSorData* trace, int32_t a, int32_t b, int32_t n, float k, float slope) {
    if (n <= 1)
        return -1;
    const float f = static_cast<float>(n) * slope;
    const float hi = f * k;
    const float lo = f / k;
    const int32_t h = n / 2;
    const int64_t stop = static_cast<int64_t>(b) - h - n;
    // Where every point the walk reads lies in the trace (from a up to stop - 1 + h + n or + n + 2), the
    // levels are read straight from the points: the walk runs over whole stretches.
    const std::vector<float>& v = trace->dataPts->values;
    if (a >= 0 && stop - 1 + std::max(h + n, n + 2) < static_cast<int64_t>(v.size())) {
        const float* pts = v.data();
        return FirstSettled(a, stop, n, h, lo, hi, [pts](int64_t i) { return static_cast<double>(pts[i]); });
    }
    return FirstSettled(a, stop, n, h, lo, hi, [trace](int64_t i) { return Ld(trace, i); });
}

float RefineSlope(const TSorData* trace, int32_t a, int32_t b, float c) {
    const int32_t m = (b - a) / 3;
    float s1 = 0, s2 = 0, v = 0;
    FitLineByIndex(trace, b - 2 * m, b - m, s1, v);
    FitLineByIndex(trace, b - m, b, s2, v);
    if (s2 <= c)
        return c;
    if (static_cast<double>(s2) > 0.95 * s1)
        return (s2 + s1) * 0.5f;
    if (static_cast<double>(s2) > 0.9 * s1)
        return ((s2 + s1) * 0.5f + c) * 0.5f;
    return c;
}

float NoiseSpread(const TSorData* trace, int32_t a, int32_t b, int32_t n, float slope) {
    float mn = 0, mx = 0;
    int32_t ni = a, xi = a;
    MaxStepDeviation(trace, a, b, n, mn, ni, mx, xi, 0.0f);
    const int64_t apart = std::abs(static_cast<int64_t>(xi) - ni);
    if (apart < 3 * static_cast<int64_t>(n) && apart < (static_cast<int64_t>(b) - a) / 3) {
        // One dominant step: measure the spread on both sides of it.
        const int32_t l = std::min(xi, ni) - n / 3;
        int32_t i0 = a, i1 = a;
        if (n < static_cast<int64_t>(l) - a)
            MaxStepDeviation(trace, a, l, n, mn, i0, mx, i1, 0.0f);
        const int32_t r = n / 3 + std::max(xi, ni);
        if (n < static_cast<int64_t>(b) - r) {
            float mn2 = 0, mx2 = 0;
            int32_t j0 = r, j1 = r;
            MaxStepDeviation(trace, r, b, n, mn2, j0, mx2, j1, 0.0f);
            mx = std::max(mx, mx2);
            mn = std::min(mn, mn2);
        }
    }
    return static_cast<float>((static_cast<double>(mx) - mn) * 0.25 +
                              std::fabs(static_cast<double>(n * slope) * 2 + mn + mx));
}

namespace {

// The window lengths of the mode-7 pass, read with the index clamped into the trace.
struct Lengths {
    const int16_t* v;
    int32_t n;
    int32_t operator[](int64_t i) const {
        if (!v || n < 1)
            return 1;
        // A window is at least one point long, whatever the array holds.
        return std::max<int32_t>(1, v[std::clamp<int64_t>(i, 0, n - 1)]);
    }
};

float LinearAt(const float* lin, int32_t n, int64_t i) {
    return lin && i >= 0 && i < n ? lin[i] : 0.0f;
}

// The state of one search, section by section. Names (set in Setup):
//   N   points                          t   point spacing, time units
//   PD  pulse length in points           P1  PD + 1, whole
//   rr  recovery rate per point          W   pulse and two recoveries by 1.5 dB, plus 2 points
//   R2  points of 2000 time units        E   the mean window: a quarter pulse, the recovery by 2.5 dB and R2
//   Z3  three times the zero level       NF  noise floor
//   up/down  the smallest rise and fall a step needs (three times as much on a short stretch)
//   noise  noise of the stretch; G the step threshold, U/D the window thresholds
//   s/dp   the level before the stretch and the step from it; k/k2 the slope factors; st where the slope
//          has settled; a2 the start of the walk; x the step found; h its size; I the limit point
// Order of the bookkeeping between the sections, where several orders would do:
// - A limit from an earlier call skips the examination of the start (5) and the search for the first
//   step (7); the walk start (6) is still set, and the limit is the end point I whose slope refinement
//   runs before the windows slide.
// - An accepted drop at the start that moves the section end goes straight to the walk start (6).
// - In the window walk a position moves (alignment to the largest step) before the means are taken,
//   and the gap, last start and expected fall follow the window length at the window start whenever
//   the windows move; a window step never takes the start back before the walk start.
// - A candidate rejected against the spread of its windows moves the windows on by a whole window.
class CandidateSearch {
public:
    CandidateSearch(TSorData* trace, int32_t a, int32_t end, float& slope, float& step, const int16_t* windowLengths,
                    int32_t& sectionEnd, int32_t& limit)
        : trace(trace), a(a), end(end), slope(slope), step(step), windowLengths(windowLengths),
          sectionEnd(sectionEnd), limit(limit) {}

    int32_t Run() {
        step = 0;
        if (!Setup())
            return 0;
        MeasureNoise();
        StepBefore();
        SettleSlope();
        if (ExamineStart())
            return result;
        if (!StartWalk())
            return 0;
        FindFirstStep();
        SetLimit();
        if (Slide())
            return result;
        if (!gain)
            return 0;
        return FollowGain();
    }

private:
    TSorData* trace;
    int32_t a, end;
    float& slope;
    float& step;
    const int16_t* windowLengths;
    int32_t& sectionEnd;
    int32_t& limit;
    int32_t result = 0;

    int32_t N = 0;
    Lengths len{nullptr, 0};
    const float* lin = nullptr;
    float t = 0, PD = 0, rr = 0, Z3 = 0, NF = 0, up = 0.02f, down = -0.02f;
    int32_t P1 = 0, W = 0, R2 = 0, E = 0;

    float noise = 0, G = 0, U = 0, D = 0;
    float s = 0, dp = 0, k = 0, k2 = 0;
    int32_t st = 0;
    bool limitGiven = false;
    bool examinedByDefault = false;
    int32_t walkFrom = -1; // the first window start of the walk: a2, or a window before it (see StartWalk)
    int32_t x = 0;
    int32_t a2 = 0;
    float h = 0;
    int32_t I = 0;

    // the sliding windows
    int32_t limitPoint = 0;
    int32_t p = 0, curLen = 0, gap = 0;
    int64_t last = 0;
    float Fall = 0;
    bool gain = false;
    int32_t Xg = 0;

    bool Setup() {
        if (!trace || !windowLengths)
            return false;
        const TSorBlockFixedParameters& fx = *trace->fxdParams;
        N = static_cast<int32_t>(trace->dataPts->values.size());
        // There is no backscatter past the points: a stretch is cut there.
        end = std::min(end, N);
        if (N < 1 || fx.DS.empty() || fx.DS[0] <= 0 || a < 0 || end <= a)
            return false;
        len = Lengths{windowLengths, N};
        lin = GetLinearPoints(trace);

        t = static_cast<float>(fx.DS[0] * 1e-4);
        PD = static_cast<float>(fx.GetPulseTimeAt(fx.PointToTime(a))) / t;
        P1 = SaturateI32(PD) + 1;
        rr = static_cast<float>(t * EstimateRecoveryRate(trace));
        if (!(rr > 0))
            return false; // without a recovery rate no event length can be formed
        const int64_t W64 = static_cast<int64_t>(SaturateI32(3.0 / rr + PD + 0.5)) + 2;
        R2 = SaturateI32(2000.0 / t);
        const int64_t E64 = SaturateI32(static_cast<float>(0.25 * PD + 2.5 / rr + 2000.0 / t) + 8.0);
        // Windows longer than the trace cannot slide anywhere; this also keeps the sums below in range.
        if (W64 > N || E64 > N || E64 < 1)
            return false;
        W = static_cast<int32_t>(W64);
        E = static_cast<int32_t>(E64);
        Z3 = trace->ozmParams->GetZeroLevelF() * 3;
        NF = static_cast<float>(fx.GetNoiseFloor());
        if (end - a < W + 3 * E) {
            up *= 3;
            down *= 3;
        }
        return true;
    }

    // 1. Noise of the stretch; 2. thresholds.
    void MeasureNoise() {
        if (static_cast<int64_t>(E + P1) * 50 < end - a) {
            const int32_t g = a + (end - a) / 2;
            noise = 3 * std::max(NoiseLevel(trace, a, g, len[a + (g - a) / 2], slope),
                                 NoiseLevel(trace, g, end, len[g + (end - g) / 2], slope));
        } else {
            const double xa = (end - a) / ((P1 + len[a]) * 200.0);
            noise = 3 * NoiseLevel(trace, a, end, xa >= 1.0 ? len[a] + P1 : len[a], slope);
        }
        G = static_cast<float>(noise * 0.7 + up + 0.01);
        U = std::max(up * 3, noise);
        D = std::min(down * 3, -noise);
    }

    // 3. The step from the level before the stretch.
    void StepBefore() {
        const int32_t c6 = FindLevelMax(trace, std::max(a - E, 0), a, s, 1);
        dp = static_cast<float>(
            std::fabs((s - Ld(trace, static_cast<int64_t>(a) + W)) - static_cast<double>(W + a - c6) * slope));
    }

    // 4. Where the slope has settled.
    void SettleSlope() {
        const float la = Lv(trace, a) - NF;
        k = la <= 3.0f ? 1.6f : la > 5.0f ? 1.2f : 1.4f;
        st = FindSettledSlope(trace, a, end, E + P1, k, slope);
        if (60LL * R2 < static_cast<int64_t>(st) - a)
            slope = RefineSlope(trace, a, st, slope);
        k2 = k;
        if (slope > 0) {
            // A flat or rising expected slope gives no ratio; the plain factor then applies.
            float f = 1.0f;
            const float ratio = (noise / 6) / (static_cast<float>(E) * slope);
            if (ratio > 0.5f && 50LL * E < end - a)
                f = std::sqrt(static_cast<float>(end - a) / (50.0f * E));
            k2 = (noise / 6) / (static_cast<float>(E) * slope * f) + k;
            sectionEnd = FindSettledSlope(trace, a, end, SaturateI32(E * f), k2, slope);
        } else {
            sectionEnd = FindSettledSlope(trace, a, end, E, k2, slope);
        }
    }

    // 5. Events at the start of the stretch; true when the search ends here (with result).
    bool ExamineStart() {
        limitGiven = limit > a && limit <= end;
        if (limitGiven) {
            x = limit;
            if (sectionEnd < 0)
                sectionEnd = dp > 0.25f ? (2 * a + end) / 3 : a;
            return false;
        }
        bool fromDrop = false;
        if (dp > 0.25f) {
            int32_t j = dp > 10 ? E : W + (len[a + E + W] + len[a + W]) / 2;
            j = std::max(1, std::min(j, (end - a) / 2));
            const int32_t top = sectionEnd > a + j ? sectionEnd : a + j + 3 * E;
            int32_t xd = a + j;
            const float r = FindMaxDrop(trace, a + j, std::min(end, top), j, xd, 20.0f);
            const bool accepted = xd > a &&
                                  r > (static_cast<float>(j) / static_cast<float>(xd - a) + 1.0f) * 3 * G &&
                                  Lv(trace, static_cast<int64_t>(xd) - j) - Lv(trace, xd) < r / 2;
            // A drop after the point where the slope settled is the next event, not the fall that ends the
            // start of the stretch.
            if (accepted && r > G && sectionEnd > a && xd > a + (sectionEnd - a) / 2 && xd <= sectionEnd &&
                noise + std::fabs(Ld(trace, a) - Ld(trace, sectionEnd)) < r / 4.0) {
                sectionEnd = xd;
                fromDrop = true;
            }
        } else {
            sectionEnd = std::min(end, sectionEnd > 0 ? sectionEnd + E : a + 3 * E);
        }
        if (fromDrop)
            return false;
        if (sectionEnd <= a) {
            sectionEnd = std::min(end, a + 3 * E);
            examinedByDefault = true;
        }
        const int32_t m = SaturateI32(0.25 / rr + PD + 0.5) + len[a + W];
        float mn = 0, mx = 0;
        int32_t ni = a, xi = a;
        float dev = MaxStepDeviation(trace, a, sectionEnd, m, mn, ni, mx, xi, slope);
        // A stretch that starts on the backscatter and ends while a drop is still deepening (its last
        // difference the largest fall) holds the start of a step: it is looked at up to the step's end, or a
        // splice a pulse or two after the start of the stretch is walked over. A stretch that starts inside
        // a fall is passed as before.
        const double fall = static_cast<double>(m) * slope;
        if (dev < 0 && -(mn + fall) > G && static_cast<int64_t>(sectionEnd) + m < end &&
            std::fabs(Ld(trace, static_cast<int64_t>(a) + m) - Ld(trace, a) + fall) < G)
            dev = MaxStepDeviation(trace, a, sectionEnd + m, m, mn, ni, mx, xi, slope);
        if (!(dev > G && std::fabs(static_cast<double>(mn) + mx) > G / 2.0))
            return false;
        x = std::fabs(mx) > std::fabs(mn) ? xi : ni;
        // The walk goes on behind the step returned: a clear step of the same kind before it would be
        // stepped over (a second splice a few pulses after the first, sharper one). The first is taken.
        const bool loss = std::fabs(mx) <= std::fabs(mn);
        while (x > a + 4 * m) {
            float mn2 = 0, mx2 = 0;
            int32_t ni2 = a, xi2 = a;
            const float dev2 = MaxStepDeviation(trace, a, x, m, mn2, ni2, mx2, xi2, slope);
            const int32_t x2 = loss ? ni2 : xi2;
            const float extreme = loss ? -mn2 : mx2;
            if (!(dev2 > 3 * G && extreme > 3 * G && std::fabs(static_cast<double>(mn2) + mx2) > G / 2.0 &&
                  x2 > a + 3 * m && x2 < x - m))
                break;
            x = x2;
        }
        if (x > a + 3 * m && dev > 3 * G) {
            int32_t xd = x;
            FindMaxDrop(trace, x - 2 * m, x + m, m, xd, 3 * G);
            x = xd;
            for (int guard = 0; guard < N && x > a; ++guard) {
                const double q = static_cast<double>(slope) + noise / std::max(len[x], 1);
                if (!(Ld(trace, x - 1) > Ld(trace, x) + q))
                    break;
                --x;
            }
            if (LinearAt(lin, N, x - 1) > LinearAt(lin, N, x) && x > a)
                --x;
        }
        if (static_cast<int64_t>(x) + m >= end) {
            result = 0;
            return true;
        }
        if (len[a + W] < x - a) {
            sectionEnd = std::max(x, sectionEnd);
            result = x;
            return true;
        }
        return false;
    }

    // 6. Start of the walk; false when too little of the stretch remains after it.
    bool StartWalk() {
        if (sectionEnd > 0 && dp > 0.25f) {
            a2 = sectionEnd;
            // The start was examined up to a length taken by default, not to a point found on the trace; a
            // step right at its end would fall between it and the walk, whose windows first span a2 + E on.
            // The windows then begin a window earlier, the search for the first step still at a2 + E.
            if (examinedByDefault)
                walkFrom = std::max(a, sectionEnd - E);
        } else {
            const int64_t skip = SaturateI32(dp * (s > -0.1f ? 3.0 : 2.0) / rr);
            int64_t v = static_cast<int64_t>(a) + E + skip;
            v = std::min<int64_t>(v, end);
            if (sectionEnd > 0)
                v = std::min<int64_t>(v, sectionEnd);
            a2 = static_cast<int32_t>(v);
        }
        sectionEnd = a2;
        if (walkFrom < 0 || walkFrom > a2)
            walkFrom = a2;
        if (st < 0)
            st = SaturateI32(static_cast<double>(sectionEnd) + 2.0 * E);
        return !(static_cast<int64_t>(end) - 3 * E < a2);
    }

    // The point in first .. last (at most the end) after which the mean of half a pulse stands highest above
    // the mean of half a pulse before it; first when the trace nowhere rises.
    int32_t SteepestRise(int32_t first, int64_t last) const {
        const int32_t n = std::max(2, P1 / 2);
        const int64_t lo = std::max<int64_t>(first, static_cast<int64_t>(a2) + n);
        const int64_t hi = std::min<int64_t>(last, static_cast<int64_t>(end) - n);
        double before = 0, after = 0;
        for (int32_t i = 0; i < n; ++i) {
            before += Lv(trace, lo - n + i);
            after += Lv(trace, lo + i);
        }
        double most = 0;
        int64_t at = first;
        for (int64_t j = lo; j <= hi; ++j) {
            if (after - before > most) {
                most = after - before;
                at = j;
            }
            before += Lv(trace, j) - Lv(trace, j - n);
            after += Lv(trace, j + n) - Lv(trace, j);
        }
        return static_cast<int32_t>(at);
    }

    // The mean of n points from i.
    double MeanFrom(int64_t i, int32_t n) const {
        double sum = 0;
        for (int32_t k = 0; k < n; ++k)
            sum += Lv(trace, i + k);
        return sum / n;
    }

    // Whether the trace a pulse after the M points from x still stands at least half the rise above the
    // level before them (the fibre's own fall taken out).
    bool GainPersists(int32_t x, int32_t M, float rise) const {
        const int32_t n = std::max(2, P1 / 2);
        const int64_t after = static_cast<int64_t>(x) + M + P1;
        if (after + n > end || x - n < a2)
            return true;
        const double before = MeanFrom(x - n, n);
        const double later = MeanFrom(after, n) + static_cast<double>(after + n - x) * slope;
        return later - before > rise / 2;
    }

    // Whether the trace around the point M after x stands above the trace around x (the fibre's own fall
    // taken out), in means of half a pulse, by half the rise or by the step threshold where that is less.
    bool RiseStandsInMeans(int32_t x, int32_t M, float rise) const {
        const int32_t n = std::max(2, P1 / 2);
        const int64_t before = static_cast<int64_t>(x) - n / 2, after = before + M;
        if (before < a2 || after + n > end)
            return true;
        return MeanFrom(after, n) - MeanFrom(before, n) + static_cast<double>(M) * slope > std::min(rise / 2, G);
    }

    // 7. The first step after the start, and the end of that step (I).
    void FindFirstStep() {
        if (limitGiven) {
            I = x;
            return;
        }
        const int32_t M = W + len[a2] + 2;
        if (W < len[a2])
            G += 0.02f;
        h = FindLargestStep(trace, a2 + E, end, M, x, slope, G);
        if (std::fabs(h) < G && len[x] >= M) {
            const int32_t dM = len[x] - len[a2];
            h = FindLargestStep(trace, a2 + E, end, M + dM, x, slope, G + static_cast<float>(dM) * slope);
        }
        if (std::fabs(h) < G) {
            // A step that starts within a window of the walk's start (an event a pulse or two after the
            // start of the stretch) is already part way down its ramp at a2 + E and reads too small there;
            // the windows at the walk's start straddle it. It is looked for from the walk's start.
            int32_t xs = a2;
            const float hs = FindLargestStep(trace, a2, std::min(end, a2 + E + 2 * M), M, xs, slope, G);
            if (std::fabs(hs) >= G) {
                h = hs;
                x = xs;
            }
        }
        // The largest step compares single points; far out, where their scatter grows, the largest "gain"
        // among hundreds of positions is the scatter's. A gain stands in the means around those points too.
        // The search goes on past such a gain: its first hit narrowed it to the points around that one.
        for (int again = 0; -h >= G && x < end && !RiseStandsInMeans(x, M, -h); ++again) {
            if (again == 8 || static_cast<int64_t>(x) + M >= end) {
                h = 0;
                break;
            }
            h = FindLargestStep(trace, x + M, end, M, x, slope, G);
        }
        const float lgx = static_cast<float>(2 * std::log10(static_cast<double>(std::max(len[x], 1))));
        if (Lv(trace, x) - (NF - lgx) < 9.0f) {
            if (Lv(trace, x) - NF < -2.0f) {
                x = end;
            } else {
                // Near the floor a step must stand out of the noise there; move towards the start while
                // an earlier one does.
                for (int guard = 0; guard < 64 && x > a2 + E; ++guard) {
                    const float thr =
                        static_cast<float>(1.5 * TSorBlockOZMParameters::Pow10Fifth(NF - Lv(trace, x) - lgx) +
                                           M * slope + noise + 0.02);
                    int32_t xd = a2 + E;
                    if (!(FindMaxDrop(trace, a2 + E, x, M, xd, thr) > thr))
                        break;
                    x = (a2 + 3 * x) / 4;
                }
                if (Lv(trace, x) <= NF - 2.0f)
                    x = end;
            }
        }
        if (h < G || x >= end) {
            I = -h < G ? end : x;
            // A gain is measured over M points from x. Where the trace stays up after them (a fibre that
            // scatters more) its rise starts at x; a narrow reflection whose trace comes down again a pulse
            // later can stand anywhere in them, at their far end too: it is placed where the trace rises most.
            if (-h >= G && x < end && !GainPersists(x, M, -h))
                I = SteepestRise(x, static_cast<int64_t>(x) + M);
            return;
        }
        const int32_t lx = len[x];
        const int32_t I0 = std::max((W < lx ? lx / 2 : lx) + (E + W) / 2, P1);
        int32_t K = x;
        const float drop = FindMaxDrop(trace, x, std::min<int32_t>(end, x + I0 + P1), I0, K, 20.0f);
        float ms = K > a2 ? (Lv(trace, a2) - Lv(trace, K)) / static_cast<float>(K - a2) : slope;
        if (ms > 1.3f * slope && K - a2 < 10 * R2)
            ms = 1.3f * slope;
        else if (ms > 1.5f * slope)
            ms = 1.5f * slope;
        if (3 * R2 < I0 && (drop - I0 * ms) < 2 * (ms - slope) * static_cast<float>(K - a2)) {
            int32_t xd = x;
            h = FindLargestStep(trace, a2 + E, end, I0, xd, ms, G);
        }
        const float q = slope + noise / 12;
        int64_t i = static_cast<int64_t>(I0) + K + 1;
        for (int32_t c = 0; c < lx && Lv(trace, i - 1) > Lv(trace, i) + q; ++c)
            ++i;
        I = SaturateI32(static_cast<double>(I0) + K);
        if (lin) {
            float lk = LinearAt(lin, N, K), li = LinearAt(lin, N, i);
            if (K - lx >= 0)
                lk = (lk + LinearAt(lin, N, K - lx)) / 2;
            if (i + lx < N)
                li = (li + LinearAt(lin, N, i + lx)) / 2;
            const float lt = W < len[K] ? 0.1f * (9 * lk + li) : 0.1f * (2 * li + 8 * lk);
            const float third = (2 * Lv(trace, K) + Lv(trace, i)) / 3;
            while (I > K && Lv(trace, I - 1) < third)
                --I;
            while (I > K && (Lv(trace, I - 1) > Lv(trace, I) + q || LinearAt(lin, N, I) < lt))
                --I;
        }
    }

    // The limit point near the floor, and the slope refined up to it.
    void SetLimit() {
        limit = I;
        const float J = NF + 3.0f;
        const int64_t g = static_cast<int64_t>(sectionEnd) + 10LL * R2;
        if (Lv(trace, I) < J && g < end && Lv(trace, g) > J && slope > 0) {
            // Carry a line of the current slope from I up to the floor margin, then find the trace there.
            const double back = (J - Lv(trace, I)) / slope;
            const int32_t from = SaturateI32(I - back);
            const int32_t above = FindLevelAboveBack(trace, std::min(from, I), J);
            if (above >= 0)
                I = above;
        }
        if (g < I && Lv(trace, I) > J && I > sectionEnd) {
            const float ms = (Lv(trace, sectionEnd) - Lv(trace, I)) / static_cast<float>(I - sectionEnd);
            if (ms < slope && ms > 0.8f * slope)
                slope = ms;
            // refined on the fibre before the step found (the limit lies short of the end), not on its
            // fall: the slope is carried on to every later stretch, and only ever raised by a refinement
            const int32_t b = I < end ? std::min(I, x) : I;
            if (static_cast<int64_t>(b) - sectionEnd > 60LL * R2)
                slope = RefineSlope(trace, sectionEnd, b, slope);
        }
    }

    // The gap, last start and expected fall follow the window length at the window start.
    void Follow() {
        if (len[p] == curLen)
            return;
        curLen = len[p];
        gap = W + curLen;
        last = SaturateI32(end - 2.5 * E - gap);
        Fall = static_cast<float>(E + gap) * slope * 3;
    }

    float NearLimit(float v, int32_t Pg) const {
        const int64_t dist = static_cast<int64_t>(limitPoint) - Pg;
        if (dist > 0 && dist <= 3LL * E)
            v /= static_cast<float>(static_cast<int64_t>(E * 3.5 / dist) + 1);
        return v;
    }

    // 8. Sliding windows; true when the search ends here (with result), false when it ran out or found a
    // gain (gain set).
    bool Slide() {
        limitPoint = I;
        p = walkFrom;
        curLen = len[p];
        gap = W + curLen;
        last = SaturateI32(end - 2.5 * E - gap);
        Fall = static_cast<float>(E + gap) * slope * 3;
        const int64_t cap = 4LL * N + 1000;
        for (int64_t guard = 0; p <= last && guard < cap; ++guard) {
            Follow();
            const int32_t Pg = p + E + gap;
            if (static_cast<int64_t>(Pg) + E >= limitPoint) {
                step = h;
                result = limitPoint < end ? limitPoint : 0;
                return true;
            }
            const float SL = Lv(trace, p) + Lv(trace, p + E / 2) + Lv(trace, p + E);
            const float SR = Lv(trace, Pg) + Lv(trace, Pg + E / 2) + Lv(trace, Pg + E);
            float R = (SL <= Z3 || SR <= Z3) ? 0.0f : SL - (SR + Fall);
            int32_t move = std::max(1, (len[p + E / 2] + len[p + E] + 1) / 3);
            if (R > U || R < D) {
                R = 3 * CorrectLossForSlope(trace, p, p + E, Pg, Pg + E, R / 3, slope, noise / 2);
                if (R > 0) {
                    if (p + E / 2 < st)
                        R -= static_cast<float>((Pg + E / 2) - (p + E / 2)) * (k2 - 1.0f) * slope * 3;
                    else
                        sectionEnd = st;
                }
                R = NearLimit(R, Pg);
            }
            if (R > U || R < D) {
                const Verdict v = MeasureCandidate(Pg, SL, R);
                if (v == Verdict::Found)
                    return true;
                if (v == Verdict::Gain)
                    return false;
                if (v == Verdict::Skip) {
                    p += E;
                    continue;
                }
                move = windowStep;
            }
            p = std::max(p + move, walkFrom);
        }
        return false;
    }

    enum class Verdict { Go, Skip, Found, Gain };
    int32_t windowStep = 1;

    // A candidate: align the windows to the step and measure it with longer means.
    Verdict MeasureCandidate(int32_t Pg, float SL, float R) {
        int32_t xs = p + E;
        FindLargestStep(trace, p, Pg + E, Pg - (p + E), xs, slope, 2 * U);
        if (xs - (p + E) > 0) {
            p += xs - (p + E);
            Follow();
        }
        const Verdict v = MeasureAligned(SL, R, R2);
        // The windows reach a fixed time either side of the gap; a pulse longer than that puts less than
        // a pulse of the trace in them, fewer independent levels than the receiver gives, and a small loss
        // reads within their noise. Such a step is measured again over windows a pulse long.
        if (v == Verdict::Go && P1 > R2) {
            const int32_t step = windowStep;
            const Verdict w = MeasureAligned(SL, R, P1);
            if (w == Verdict::Found) return w;
            gain = false; // a gain is left to the short windows
            windowStep = step;
        }
        return v;
    }

    // The measure of a candidate whose windows are aligned to its step; `reach` the least time (in points)
    // its windows reach before and after the gap.
    Verdict MeasureAligned(float SL, float R, int32_t reach) {
        const int32_t P2 = p + E + gap;
        const int32_t gapStart = p + E;
        float nfac;
        int32_t back;
        if (static_cast<double>(SL) > NF * 3.0 + 4.5) {
            nfac = 0;
            back = reach;
            if (std::fabs(R / U) < 1.5f)
                back += p - a2 < 5 * E ? E / 2 : E;
        } else {
            nfac = static_cast<float>(TSorBlockOZMParameters::Pow10Fifth(NF - SL / 3));
            back = nfac > 1.0f ? 5 * R2 : 2 * R2;
        }
        int32_t leftStart = std::max({p - back, std::min(st, p), a2});
        leftStart = std::min(leftStart, gapStart - 1);
        const int32_t rightEnd = std::max(P2 + 1, std::min(P2 + E + back, limitPoint));
        const int32_t leftLen = gapStart - leftStart, rightLen = rightEnd - P2;
        const bool linear = nfac > 0.1f || std::max(leftLen, rightLen) > 50;
        const float ml = MeanLevelF(trace, lin, leftStart, leftLen, linear ? 1 : 0);
        const float mr = MeanLevelF(trace, lin, P2, rightLen, linear ? 1 : 0);
        windowStep = 1;
        if (mr < NF)
            windowStep = 2;
        const float c = static_cast<float>(P2 + rightEnd - leftStart - gapStart) / 2;
        float V = (ml - (mr + c * slope)) * 3;
        if (nfac == 0 && static_cast<float>(p + E / 2) + c - static_cast<float>(P2 + E / 2) > E)
            V *= 1.2f;
        float Wv = NearLimit(V / (nfac + 1.0f), P2);
        if (leftStart == p)
            Wv = Wv * 2 / 3;
        if (p + E / 2 < st && V > U)
            Wv = static_cast<float>(Wv - slope * c * 0.3);
        if (Wv > U || Wv < D)
            Wv = 3 * CorrectLossForSlope(trace, leftStart, gapStart, P2, rightEnd, Wv / 3, slope, noise / 2);
        if (!(Wv > U || Wv < D))
            return Verdict::Go;
        // Compare it with the spread of the two mean windows.
        int32_t X = std::max(1, SaturateI32(len[p + E / 2] / 3 + P1 / 4 + nfac));
        float l = noise;
        if (3 * X < leftLen || 3 * X < rightLen) {
            const float sl = NoiseSpread(trace, leftStart, gapStart, X, slope);
            const float sr = NoiseSpread(trace, P2, rightEnd, X, slope);
            l = std::max(sl, sr);
            if (len[gapStart] > 60)
                l *= 1.2f;
            if (leftLen >= 10 * X && rightLen >= 10 * X) {
                const float dl = NoiseSpread(trace, leftStart, gapStart, 2 * X, slope);
                const float dr = NoiseSpread(trace, P2, rightEnd, 2 * X, slope);
                const float m2 = std::max(dl, dr);
                if (l < m2 && m2 < 2.5f * l && dr < 1.25f * dl) {
                    l = m2;
                    X *= 2;
                }
            }
            // The spread carried over the distance between the windows, against the step: a step well
            // beyond the expected fall is left to the search for the largest step (it ends the walk as
            // its limit), and so is one whose left window lies in the noise. That search begins a window
            // past the walk's start (a2 + E): a step the windows meet before a2 is measured here.
            const float drift = c * std::fabs(l) / static_cast<float>(X);
            const float av = std::fabs(V);
            const bool beyondTheFall =
                (V > 3 * Fall && drift - av < std::fabs(0.3f * V)) || (V > 10 * Fall && drift - av < av);
            if ((beyondTheFall && p >= a2) || ml < NF)
                return Verdict::Skip;
        }
        const float Y = Wv / 3 * 2 / 3;
        if (V > 0 && Y > l) {
            step = V / 3;
            result = FitEventStart(trace, gapStart - R2 / 4, len[gapStart] + P1, (R2 + 1) / 2, slope);
            return Verdict::Found;
        }
        if (V < 0 && -Y > l && static_cast<double>(-Y) > 0.4 * noise) {
            gain = true;
            Xg = X;
            return Verdict::Gain;
        }
        return Verdict::Go;
    }

    // 9. Follow the gain over the next 2E positions and report its extreme.
    int32_t FollowGain() {
        p = std::max(p - Xg, a2);
        Follow();
        const int32_t n1 = E + 1;
        int32_t Pg = p + E + gap;
        double sl = 0, sr = 0;
        for (int32_t i = 0; i < n1; ++i) {
            sl += Lv(trace, static_cast<int64_t>(p) + i);
            sr += Lv(trace, static_cast<int64_t>(Pg) + i);
        }
        float best = 0;
        int32_t bestAt = p;
        for (int32_t o = 0; o < 2 * E; ++o) {
            const float S = static_cast<float>((sl - sr) / n1) - Fall / 3;
            if (o == 0 || S < best) {
                best = S;
                bestAt = p + o;
            }
            sl += Lv(trace, static_cast<int64_t>(p) + o + n1) - Lv(trace, static_cast<int64_t>(p) + o);
            sr += Lv(trace, static_cast<int64_t>(Pg) + o + n1) - Lv(trace, static_cast<int64_t>(Pg) + o);
        }
        step = best;
        int32_t u = bestAt + E;
        while (u > a2 && Lv(trace, u - 1) - Lv(trace, u) < slope)
            --u;
        while (u < end && Lv(trace, u) - Lv(trace, static_cast<int64_t>(u) + 1) >= slope)
            ++u;
        return u < a2 ? a2 + 1 : u;
    }
};

} // namespace

int32_t DetectEventCandidate(TSorData* trace, int32_t a, int32_t end, float& slope, float& step,
                             const int16_t* windowLengths, int32_t& sectionEnd, int32_t& limit) {
    return CandidateSearch(trace, a, end, slope, step, windowLengths, sectionEnd, limit).Run();
}
