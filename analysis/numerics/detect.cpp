/*
 * Scans, statistics and shape searches over the levels of one trace or over a plain float array.
 * The threshold and extreme scans are the base: the rise, width and dip searches call them to find
 * a crossing or a turning point and then refine it. MaxStepDeviation supplies the n-point
 * differences that both the noise estimate and the dip fit judge. No state is kept between calls;
 * further results come back through reference parameters, and some of these stay unwritten on an
 * early return.
 */
#include "analysis/numerics/detect.h"

#include "analysis/numerics/trace_access.h"

#include <algorithm>
#include <cmath>
#include <vector>

using numerics_detail::L;
using numerics_detail::P;
using numerics_detail::PointCount;
using numerics_detail::PointOfTime;

namespace {

// Held in single precision like the levels, so one comparison with x answers for a whole stretch
// outside the points exactly as reading it would.
constexpr float kOutside = static_cast<float>(SOR_NO_POINT_LEVEL);

// Three-point mean level; the end points stand alone, 0 outside the points.
double M3(const TSorData* trace, int64_t i, int32_t n) {
    if (i < 0 || i >= n) return 0;
    if (i == 0 || i == n - 1) return P(trace, i);
    return (P(trace, i - 1) + P(trace, i) + P(trace, i + 1)) / 3;
}

// Distance of point i in km, without the user offset.
double DistanceKm(const TSorData* trace, int64_t i) {
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    // Callers pass 64-bit sums such as first + n; clamping keeps a sum beyond 32 bits at the end
    // of the range instead of letting it wrap to the other side.
    const int32_t k = static_cast<int32_t>(std::clamp<int64_t>(i, INT32_MIN, INT32_MAX));
    return fx.VacuumTimeToKm(fx.PointToTime(k));
}

int32_t TimeOfPoint(const TSorData* trace, int32_t i) { return SaturateI32(trace->fxdParams->PointToTime(i)); }

} // namespace

float ExpectedAttenuation(const TSorData* trace) {
    const int nw = trace->genParams->NW;
    // AW counts tenths of the unit of NW: AW 13200 with NW 1310 gives an offset dl of 10.
    const int aw = trace->fxdParams->AW;
    // The offset of the actual wavelength only counts when there is a nominal one to relate it to.
    float dl = static_cast<float>(aw != 0 ? aw * 0.1 - nw : 0.0);
    // An offset over 500 is taken as no offset at all. A zero NW also clears it, as there is no
    // nominal value to scale by.
    if (std::fabs(static_cast<double>(dl)) > 500 || nw == 0) dl = 0;
    const float base = nw == 850 ? 3.0f : nw == 1300 ? 0.6f : 0.2f;
    if (trace->genParams->FT == 651) {
        if (nw == 0) return base;
        // The relative change is four times the relative offset: at NW 1300 an offset of 13 is 1
        // %, so 0.6 becomes 0.6 * 0.96 = 0.576.
        return base * (1.0f - 4.0f * dl / static_cast<float>(nw));
    }
    constexpr float k1310 = 4.0f / 1310.0f;
    constexpr float k1550 = 4.0f / 1550.0f;
    constexpr float k1625 = 4.0f / 1625.0f;
    constexpr float k1650 = 6.0f / 1650.0f;
    // The correction lowers the value with growing wavelength at 1310 and 1550 but raises it at
    // 1625 and 1650. For NW 1310 and an offset of 10 the result is 0.35 * (1 - 40 / 1310), about
    // 0.339.
    switch (nw) {
    case 1310: return 0.35f * (1.0f - dl * k1310);
    case 1490: return 0.22f;
    case 1550: return 0.2f * (1.0f - dl * k1550);
    case 1625: return 0.22f * (1.0f + dl * k1625);
    case 1650: return 0.25f * (1.0f + dl * k1650);
    default: return base;
    }
}

// ---- arrays

float ArrayMean(const float* p, int32_t i, int32_t n) {
    if (i < 0) {
        // The count shrinks with the clipped part, so the mean divides by the values really
        // summed: i = -3, n = 10 averages p[0 .. 6] over 7.
        n += i;
        i = 0;
    }
    if (n < 1) return 0;
    float s = 0;
    for (int32_t k = i; k < i + n; ++k) s += p[k];
    return s / static_cast<float>(n);
}

int32_t FindMaxWindow(const float* p, int32_t first, int32_t end, float& mean, int32_t n) {
    if (!p) return -1;
    if (n < 1) {
        mean = 0;
        return first;
    }
    float sum = 0;
    // The first window is summed whatever end says, so p must hold n values from first even when
    // the stretch is shorter.
    for (int32_t k = first; k < first + n; ++k) sum += p[k];
    float best = sum;
    int32_t index = first;
    for (int32_t a = first; a < end - n; ++a) {
        // The sum now covers a + 1 .. a + n while index records a. For p = {1, 2, 5}, n = 1, the
        // best value sits at 2 and the result is 1; callers have to allow for that.
        sum = sum - p[a] + p[a + n];
        if (sum >= best) {
            best = sum;
            index = a;
        }
    }
    mean = best / static_cast<float>(n);
    return index;
}

namespace {

// Tracks the first and the last index of the running maximum in one pass. The value at first is
// read before the loop, so an empty range returns first and its value.
template <class Get>
int32_t FindMaxOf(Get get, int32_t first, int32_t last, float& maximum, int mode) {
    float m = get(first);
    int32_t f = first, l = first;
    for (int32_t i = first + 1; i <= last; ++i) {
        const float v = get(i);
        if (v >= m) {
            l = i;
            if (v > m) {
                m = v;
                f = i;
            }
        }
    }
    maximum = m;
    // The middle need not hold the maximum itself: equal tops at 4 and 9 give 6. The sum is formed
    // in 64 bits because two large indexes would overflow 32.
    return mode > 0 ? l : static_cast<int32_t>((static_cast<int64_t>(f) + l) / 2);
}

} // namespace

int32_t FindArrayMax(const float* p, int32_t first, int32_t last, float& maximum, int mode) {
    return FindMaxOf([p](int32_t i) { return p[i]; }, first, last, maximum, mode);
}

int32_t FindLevelMax(const TSorData* trace, int32_t first, int32_t last, float& maximum, int mode) {
    return FindMaxOf([trace](int32_t i) { return L(trace, i); }, first, last, maximum, mode);
}

int32_t FindLevelMin(const TSorData* trace, int32_t first, int32_t end, float& minimum) {
    float m = L(trace, first);
    int32_t index = first;
    for (int32_t i = first + 1; i < end; ++i) {
        const float v = L(trace, i);
        // The strict comparison keeps the earliest of equal minima; FitSectionDecay relies on this
        // result as the bottom of its dip.
        if (v < m) {
            m = v;
            index = i;
        }
    }
    minimum = m;
    return index;
}

// ---- threshold scans. Outside the points every level is -65.5, so a walk that does not stop at once
// there skips that stretch: same result, bounded work for any start.

int32_t FindLevelBelowBack(const TSorData* trace, int32_t start, float x, int32_t lowest) {
    const int32_t n = PointCount(trace);
    int64_t i = start;
    // A start below lowest must fall through to the not-found result, hence the second condition.
    if (i >= n && i >= lowest) {
        if (kOutside < x) return start;
        i = n - 1;
    }
    for (; i >= lowest; --i) {
        // With a negative lowest the walk can leave the points at the front. The level is the same
        // from here on, so this one test decides the rest: either i matches or nothing does.
        if (i < 0) return kOutside < x ? static_cast<int32_t>(i) : lowest - 1;
        if (L(trace, i) < x) return static_cast<int32_t>(i);
    }
    return lowest - 1;
}

int32_t FindLevelBelowForward(const TSorData* trace, int32_t start, float x) {
    const int32_t n = PointCount(trace);
    int32_t i = start;
    if (i < 0 && i < n) {
        if (kOutside < x) return start;
        i = 0;
    }
    for (; i < n; ++i)
        if (L(trace, i) < x) return i;
    return std::max(i, start);
}

int32_t FindLevelAboveBack(const TSorData* trace, int32_t start, float x) {
    const int32_t n = PointCount(trace);
    int32_t i = start;
    // Only the stretch behind the last point needs the shortcut, since this walk ends at 0 and
    // does not enter the one in front.
    if (i >= n && i >= 0) {
        if (kOutside > x) return start;
        i = n - 1;
    }
    for (; i >= 0; --i)
        if (L(trace, i) > x) return i;
    return -1;
}

int32_t FindLevelAboveForward(const TSorData* trace, int32_t start, float x) {
    const int32_t n = PointCount(trace);
    int32_t i = start;
    if (i < 0 && i < n) {
        if (kOutside > x) return start;
        i = 0;
    }
    for (; i < n; ++i)
        if (L(trace, i) > x) return i;
    return std::max(i, start);
}

// ---- n-point differences

float FindMaxDrop(const TSorData* trace, int32_t first, int32_t last, int32_t n, int32_t& index, float limit) {
    index = first;
    float best = 0;
    const int32_t count = PointCount(trace);
    const int64_t hi = static_cast<int64_t>(last) - n;
    // Where both points lie outside on the same side the drop is 0, never a new best: skip those.
    int64_t i = first;
    // Below -n even i + n is still in front of the points. With n = 5 and first = -20 the scan
    // starts at -5, whose partner is point 0.
    if (n >= 0) i = std::max<int64_t>(i, -static_cast<int64_t>(n));
    const int64_t stop = n >= 0 ? std::min<int64_t>(hi, count - 1) : hi;
    for (; i <= stop; ++i) {
        const float drop = L(trace, i) - L(trace, i + n);
        if (drop > best) {
            index = static_cast<int32_t>(i);
            // index is already set here, so an early return still tells where the drop starts.
            if (drop >= limit) return drop;
            best = drop;
        }
    }
    return best;
}

// Collects the extremes of the raw differences first, then shifts them by the expected fall and
// widens them with single-point steps. The result is the larger of the two sizes, while minOut and
// maxOut keep their signs.
float MaxStepDeviation(const TSorData* trace, int32_t first, int32_t last, int32_t n, float& minOut,
                       int32_t& minIndex, float& maxOut, int32_t& maxIndex, float slope) {
    const float e = static_cast<float>(n) * slope;
    // The start values bound what can be recorded: a difference must be above -1 to become the
    // maximum and below 1 to become the minimum. An index whose extreme is not replaced stays as
    // the caller set it, so callers initialise theirs.
    float mx = -1.0f, mn = 1.0f, d = 0;
    // The widening below starts from the maximum's index; before any difference beats the start value it
    // is the first point of the stretch (the caller's variable is only written when the extreme changes).
    int32_t mxIndex = first;
    auto walk = [&](const auto& level) {
        for (int64_t i = first; i <= static_cast<int64_t>(last) - n; ++i) {
            d = level(i + n) - level(i);
            if (d > mx) {
                mx = d;
                mxIndex = maxIndex = static_cast<int32_t>(i);
            }
            if (d < mn) {
                mn = d;
                minIndex = static_cast<int32_t>(i);
            }
        }
    };
    // the points read straight from the trace where all the walk reads lies inside it
    const std::vector<float>& v = trace->dataPts->values;
    if (first >= 0 && n >= 0 && last < static_cast<int64_t>(v.size())) {
        const float* pts = v.data();
        walk([pts](int64_t k) { return pts[k]; });
    } else {
        walk([trace](int64_t k) { return L(trace, k); });
    }
    maxOut = mx;
    minOut = mn;
    // Here d is the last difference walked. Without a complete difference d is 0 and mn still 1,
    // so this returns -1.0 as well.
    if (static_cast<double>(d) - static_cast<double>(mn) < 0.001) return -1.0f;
    // Adding the expected fall turns differences into deviations: a raw -0.5 where 0.3 was
    // expected becomes -0.2.
    mn += e;
    mx += e;
    if (n > 1) {
        // At most this many single steps are added, but at least one, as the count is tested after
        // the step. With n = 10 it is 4, covering the steps that end at mxIndex + 10 down to
        // mxIndex + 7.
        const int32_t half = n / 2 - 1;
        int64_t k = static_cast<int64_t>(n) + mxIndex;
        for (int32_t c = 0;;) {
            const float u = (L(trace, k) - L(trace, k - 1)) + slope;
            if (u > 0) mx += u;
            if (!(u >= 0) || ++c >= half) break;
            --k;
        }
        k = static_cast<int64_t>(n) + mxIndex;
        for (int32_t c = 0;;) {
            // Only the part of a step beyond the average share of the fall counts. With mn = -0.4,
            // n = 10 and c = 0 the share is 0.04, so a step falling 0.1 more than the slope moves
            // mn to -0.46.
            const float g = -(mn / static_cast<float>(n - c));
            const float u = ((L(trace, k - 1) - L(trace, k)) - slope) - g;
            if (u > 0) mn -= u;
            if (!(u >= 0) || ++c >= half) break;
            --k;
        }
    }
    maxOut = mx;
    minOut = mn;
    return mx > -mn ? mx : -mn;
}

float MaxDropSlope(const TSorData* trace, int32_t first, int32_t last, int32_t n, int32_t& index) {
    const float d = FindMaxDrop(trace, first, last, n, index, 100.0f);
    const float span = static_cast<float>(DistanceKm(trace, static_cast<int64_t>(first) + n) - DistanceKm(trace, first));
    // No distance (points past the end, no group index): no slope rather than an infinite one.
    if (!(span > 0)) return 0;
    return d / span;
}

// ---- edges and peaks

int32_t FindEdgeFoot(const TSorData* trace, int32_t start, int32_t lowest, double x) {
    if (start < lowest) return lowest;
    const float e = static_cast<float>(2 * x);
    const float g = static_cast<float>(0.5 * x);
    int32_t k = start;
    float h = L(trace, k);
    float r = 0;
    // Whether some point in lowest .. hi reaches level o. A short walk answers most questions; a long
    // monotonic edge would make that quadratic, so from then on the prefix maxima are kept.
    std::vector<float> prefixMax;
    auto reachedBelow = [&](int32_t hi, float o) {
        // Since k only decreases, later calls ask for a smaller hi, and the maxima built once
        // cover every later question.
        if (hi < lowest) return false;
        if (prefixMax.empty()) {
            constexpr int32_t kShortWalk = 64;
            for (int32_t j = hi; j >= lowest && hi - j < kShortWalk; --j)
                if (L(trace, j) >= o) return true;
            if (hi - lowest < kShortWalk) return false;
            prefixMax.resize(static_cast<size_t>(hi - lowest) + 1);
            float m = L(trace, lowest);
            for (int32_t j = lowest; j <= hi; ++j) {
                m = std::max(m, L(trace, j));
                prefixMax[static_cast<size_t>(j - lowest)] = m;
            }
        }
        return prefixMax[static_cast<size_t>(hi - lowest)] >= o;
    };
    // The body reads k - 2, so k must be at least lowest + 2; a walk that finds no foot ends at
    // lowest + 1.
    while (static_cast<int64_t>(lowest) + 1 < k) {
        const float o = L(trace, k - 1);
        const float m = h - o;
        // A small fall with nothing further down reaching o still belongs to the edge, and the
        // walk goes on without the foot tests.
        const bool small = m > 0 && static_cast<double>(m) < x;
        if (!small || reachedBelow(k - 2, o)) {
            if (m <= g) {
                if (L(trace, k - 2) + g > m + h) return k;
                if (L(trace, k - 1) - L(trace, k - 2) <= e &&
                    static_cast<double>(L(trace, static_cast<int64_t>(k) + 1) - h) > (m + x) * 10)
                    return k - 1;
            }
            // A step of at most x ends the walk only if the step above it was under 2x. With x =
            // 0.1, a step of 0.05 stops under one of 0.15 but not under one of 0.3.
            if (static_cast<double>(m) <= x && r < e) return k;
        }
        h = o;
        r = m;
        --k;
    }
    return k;
}

int32_t FindRiseStart(const TSorData* trace, int32_t first, int32_t second) {
    const double a = P(trace, first), b = P(trace, second);
    if (a > b) return first;
    // The scan starts the foot search halfway up, for example at -15 for a rise from -20 to -10.
    // It may run below first; FindEdgeFoot then returns first.
    const int32_t i = FindLevelBelowBack(trace, second, static_cast<float>((a + b) * 0.5), 0);
    return FindEdgeFoot(trace, i, first, 0.0);
}

double PeakWidth(const TSorData* trace, int32_t peak) {
    const float t = static_cast<float>(P(trace, peak) - 1.5);
    const int32_t r = FindLevelBelowForward(trace, peak, t);
    float fr = 0;
    const float dr = L(trace, static_cast<int64_t>(r) - 1) - L(trace, r);
    // The fraction is the way back from r to the crossing. With t = -11.5 between levels -11 and
    // -13 it is 1.5 / 2 = 0.75, which is taken off the whole-point width.
    if (dr != 0) fr = (t - L(trace, r)) / dr;
    const int32_t l = FindLevelBelowBack(trace, peak, t, 0);
    float fl = 0;
    const float dl = L(trace, static_cast<int64_t>(l) + 1) - L(trace, l);
    if (dl != 0) fl = (t - L(trace, l)) / dl;
    return static_cast<float>(r - l) - fr - fl;
}

// ---- noise

float NoiseLevel(const TSorData* trace, int32_t first, int32_t end, int32_t n, float slope) {
    const float limit = trace->genParams->FT == 651 ? 0.225f : 0.45f;
    float best = 1.0f;
    if (n < 1) return 0;
    const double nf = trace->fxdParams->GetNoiseFloor();
    // The allowance shrinks with the span: 100 points take 2.5 * 2 = 5 off the level difference.
    auto floorBound = [&](int32_t at, int32_t span) {
        return static_cast<float>(
            0.22 * TSorBlockOZMParameters::Pow10Fifth(static_cast<double>(nf - L(trace, at)) - 2.5 * std::log10(span)));
    };
    float bound = floorBound(first, n);
    if (static_cast<int64_t>(end) - first < 16) return bound;

    // The window count grows with the square root of the length up to 20. At least 16 points
    // remain here, so w is 2 or more and the division below is defined.
    const int32_t w = std::min(20, static_cast<int32_t>(std::sqrt(static_cast<double>(end - first)) * 0.5));
    const int32_t c = (end - first) / w;
    int32_t d = n;
    // The difference length is kept between about a thirtieth and a third of the window: c = 40
    // with n = 20 gives 13, c = 1000 with n = 10 gives 33.
    if (c < 3 * static_cast<int64_t>(d)) d = c / 3;
    if (30 * static_cast<int64_t>(d) < c) d = c / 30;

    // The extra d - 1 points give the first window c complete differences rather than fewer.
    int32_t e = first + c + d - 1;
    for (int32_t window = 0; window < w; ++window) {
        const int32_t m = std::min(end, e);
        float mn = 0, mx = 0;
        int32_t mnIndex = first, mxIndex = first;
        float G = MaxStepDeviation(trace, first, m, d, mn, mnIndex, mx, mxIndex, slope);
        float H = std::min(mx, -mn);
        int32_t I = mx > -mn ? mxIndex : mnIndex;
        // The bounds move on before the test for a flat window, so that skipping one still
        // advances. Below this point first and e describe the next window.
        e = std::min(end, c + m);
        first = end < c + m ? end - c : first + c;
        if (G < 0) continue;
        I = I + (d + 1) / 2;
        // Plain noise deviates about equally both ways; a largest deviation of twice the opposite
        // one points to a step. The measurement is then repeated on a stretch of the same length
        // starting behind that extreme.
        if (G >= 2 * H && static_cast<int64_t>(I) + (e - first) < end) {
            float mn2 = 0, mx2 = 0;
            int32_t mn2Index = I, mx2Index = I;
            float J = MaxStepDeviation(trace, I, I + e - first, d, mn2, mn2Index, mx2, mx2Index, slope);
            // Deviations all on one side mean the slope does not fit, so their middle is removed.
            // Extremes 0.1 and 0.3 become -0.1 and 0.1, and J is 0.19, just under the factor of
            // two tested below.
            if (mx2 < 0 || mn2 > 0) {
                const float centre = (mn2 + mx2) * 0.5f;
                mn2 -= centre;
                mx2 -= centre;
                J = static_cast<float>(mx2 * 1.9);
            }
            if (J < G && J > 0) {
                H = std::min(H, std::min(mx2, -mn2));
                G = J;
            }
        }
        // Only balanced windows count, and the quietest wins. G = 0.10 and H = 0.08 pass and give
        // 0.0905.
        if (G < 2 * H && (G + H) * 0.5f < best) {
            best = static_cast<float>((G + H + 0.001) * 0.5);
            bound = floorBound(first, d);
        }
    }
    const float r = std::max(best, bound);
    // If no window was accepted, best is still 1.0, which exceeds either limit and yields 0.
    return r > limit ? 0 : r;
}

int32_t FitSectionDecay(const TSorData* trace, int32_t a, int32_t b, float slope, float& factor, float& width) {
    if (static_cast<int64_t>(b) - a <= 15) return 0;
    const TSorBlockOZMParameters& oz = *trace->ozmParams;
    const int32_t f = static_cast<int32_t>(std::sqrt((b - a) * 1.2));
    float mn = 0, mx = 0;
    int32_t mnIndex = a, q = a;
    // Slope 0 makes this a search for the largest raw rise starting in the first half; only mx and
    // q are used, not the return value.
    MaxStepDeviation(trace, a, f + (b - a) / 2 + a, f, mn, mnIndex, mx, q, 0.0f);
    if (mx < 0) return 0;
    float v = 0;
    const int32_t i = FindLevelMin(trace, a, q, v);
    double lo = 0, hi = 0;
    int32_t loIndex = i, p = i;
    trace->dataPts->GetMinMax(i, b, lo, hi, loIndex, p);
    const int32_t g = static_cast<int32_t>(std::min<int64_t>(2 * static_cast<int64_t>(p) - i, (static_cast<int64_t>(a) + b) / 2));
    // The level at g is carried back along the slope to i, giving the level expected there without
    // the dip; v is the level actually found.
    const float l = static_cast<float>(g - i) * slope + L(trace, g);
    const float m = (l - v) * 0.5f;
    if (m < 0.01f) return 0;
    const float ll = oz.LogToLinearF(l, false);
    const float ratio = static_cast<float>(static_cast<double>(ll - oz.LogToLinearF(v, false)) /
                                           (oz.LogToLinear(0, false) - static_cast<double>(ll)));
    int32_t k = i;
    // The half-depth line falls with the slope too, so k marks half the recovery and not merely a
    // fixed level.
    for (int32_t j = 0; k < b; ++k, ++j)
        if (L(trace, k) > (m + v) - static_cast<float>(j) * slope) break;
    if (i >= k) return 0;
    const int32_t u = FindLevelAboveBack(trace, i, -0.1f);
    width = static_cast<float>((k - i) * 1.4);
    // The distance from the last point above -0.1 to the bottom, in units of width. Ten points to
    // half recovery give width 14, so a bottom 7 points behind gives h = 0.5 and factor = ratio *
    // e^0.5.
    const float h = static_cast<float>(i - u) / width;
    if (h > 1.0f) return 0;
    factor = static_cast<float>(ratio * std::exp(static_cast<double>(h)));
    return g;
}

// ---- end of an event

int32_t FindEventEnd(const TSorData* trace, double a, double b) {
    if (!trace) return 0;
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const int32_t n = PointCount(trace);
    int32_t end = n;
    if (b >= 1) {
        const int32_t pb = PointOfTime(trace, b);
        if (pb >= 1 && pb <= n) end = pb;
    }
    const int32_t k0 = PointOfTime(trace, a);
    const int32_t kh = PointOfTime(trace, a + 0.5 * fx.GetPulseTimeAt(a));
    if (static_cast<int64_t>(k0) + 5 >= end) return TimeOfPoint(trace, end);

    const double s = fx.GetPointSpacingKm();
    // The limits are per km and are scaled to one point step, as w below is the change between
    // neighbouring smoothed levels.
    const double rise = 1.0 * s, low = -0.2 * s, high = 0.1 * s, steep = -10 * s;
    const double m0 = M3(trace, k0, n);
    int32_t c = 0;
    bool rising = false, falling = false;
    int phase = 1;
    // The smoothed level at k + 1 reads point k + 2, which this bound keeps below end.
    for (int32_t k = std::max(k0, 0); k + 6 < end; ++k) {
        const double w = M3(trace, k + 1, n) - M3(trace, k, n);
        if (phase == 1) {
            if (w > rise) {
                if (rising) {
                    // Two rising steps in a row are needed to enter the second phase; a single one
                    // is dropped again by the next step that does not rise.
                    phase = 2;
                } else {
                    rising = true;
                    c = 1;
                }
            } else {
                if (rising) {
                    rising = false;
                    c = 0;
                }
                if (k < kh) {
                    c = 0;
                } else if (low < w && w < high) {
                    // Five quiet steps at or after kh end an event without a rise. They need not
                    // be adjacent: a step below low neither counts nor resets, while a lone rise
                    // does reset the count.
                    if (++c == 5) return TimeOfPoint(trace, k);
                }
            }
        } else if (!falling) {
            // After a rise the fall must be seen first, by a steep step or a level under the
            // starting one; otherwise a flat top would pass for the end.
            if (w < steep || M3(trace, k, n) < m0) falling = true;
        } else if (w > low) {
            return TimeOfPoint(trace, k);
        }
    }
    return TimeOfPoint(trace, end);
}
