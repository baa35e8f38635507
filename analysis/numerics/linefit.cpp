#include "analysis/numerics/linefit.h"

#include "analysis/numerics/pointtimes.h"
#include "analysis/numerics/trace_access.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using numerics_detail::L;
using numerics_detail::P;
using numerics_detail::PointCount;
using numerics_detail::PointOfTime;

// ---- time-based fits (double)

void FitLine(const TSorData* trace, double t1, double t2, double& slope, double& intercept) {
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const int32_t i = PointOfTime(trace, t1);
    const int32_t j = PointOfTime(trace, t2);
    if (i == j) {
        slope = 0;
        intercept = P(trace, i);
        return;
    }
    const TPointTimes time(fx);
    double n = 0, sx = 0, sxx = 0, sy = 0, sxy = 0;
    for (int32_t k = i; k <= j; ++k) {
        const double x = time(k);
        const double y = P(trace, k);
        n += 1;
        sx += x;
        sxx += x * x;
        sy += y;
        sxy += x * y;
    }
    const double d = sx * sx - n * sxx;
    if (d == 0) {
        slope = 1.0;
        intercept = 0;
        return;
    }
    slope = (sy * sx - n * sxy) / d;
    intercept = (sxy * sx - sy * sxx) / d;
}

void FitLineBetween(const TSorData* trace, double t1, double t2, double& slope, double& intercept) {
    FitLine(trace, t1, t2, slope, intercept);
}

void FitLineEnds(const TSorData* trace, double t1, double t2, double& y1, double& y2) {
    double slope = 0, intercept = 0;
    FitLine(trace, t1, t2, slope, intercept);
    y1 = slope * t1 + intercept;
    y2 = slope * t2 + intercept;
}

// ---- level averages

namespace {

// The levels MeanLevel (linear == 0) sums: each one not above the zero level stretched first.
struct StretchedLevels {
    explicit StretchedLevels(const TSorData* trace)
        : trace(trace), z0(trace->ozmParams->GetZeroLevel()), factor(trace->ozmParams->GetBelowZeroFactor()) {}
    double operator()(int64_t k) const {
        const double x = P(trace, k);
        return x < z0 ? z0 + factor * (x - z0) : x;
    }
    // their sum over the n points from i, in order
    double Sum(int64_t i, int32_t n) const {
        double s = 0;
        for (int64_t k = i; k < i + n; ++k) s += (*this)(k);
        return s;
    }
    const TSorData* trace;
    double z0, factor;
};

} // namespace

double MeanLevel(const TSorData* trace, int32_t i, int32_t n, int linear) {
    if (n < 1) return 0;
    const TSorBlockOZMParameters& oz = *trace->ozmParams;
    if (linear != 0) {
        const int64_t end = static_cast<int64_t>(i) + n;
        double s = 0;
        for (int64_t k = i; k < end; ++k) s += oz.LogToLinear(P(trace, k), false);
        return oz.ExpandBelowZero(oz.LinearToLevel(s / n));
    }
    // ExpandBelowZero leaves every level above the zero level as it is. This sum is the hottest loop of the
    // analysis: the zero level and the factor below it are read once, not at every point.
    return StretchedLevels(trace).Sum(i, n) / n;
}

int32_t FirstPeakOfMeans(const TSorData* trace, int32_t from, int32_t to, int32_t back, int32_t n) {
    if (to <= from || n < 1) return from;
    const StretchedLevels y(trace);
    const int64_t first = int64_t{from} - back, last = int64_t{to} - back + n - 1;
    double most = 0; // the largest size of a level in the windows
    for (int64_t k = first; k <= last; ++k) most = std::max(most, std::fabs(y(k)));
    // The running sum is taken afresh at least every n windows. Against the sum in order it is then off by
    // less than twice the rounding of a sum of n levels plus that of n steps of two terms each: under
    // 6 (n + 1)^2 units of rounding times the largest level; the margin holds more than twice that.
    const double margin = 8.0 * (n + 1.0) * (n + 1.0) * std::numeric_limits<double>::epsilon() * most;
    int32_t peak = from;
    double topSum = y.Sum(first, n), top = topSum / n, running = topSum;
    const bool prune = std::isfinite(margin) && std::isfinite(topSum);
    for (int32_t k = from + 1, fresh = from; k <= to; ++k) {
        const int64_t i = int64_t{k} - back;
        if (prune && k - fresh < n) {
            running = (running + y(i + n - 1)) - y(i - 1);
            // the sum in order lies under the peak's: its mean is no greater (division keeps the order)
            if (running + margin < topSum) continue;
        }
        const double sum = y.Sum(i, n), level = sum / n;
        running = sum;
        fresh = k;
        if (level > top) {
            peak = k;
            top = level;
            topSum = sum;
        }
    }
    return peak;
}

double MeanLevelAt(const TSorData* trace, double t, double w, int linear) {
    const int32_t i = PointOfTime(trace, t);
    const int32_t n = SaturateI32(trace->fxdParams->TimeToPoint(t + w) - i + 0.5);
    return MeanLevel(trace, i, n, linear);
}

double MeanLevelBetween(const TSorData* trace, double t1, double t2, double k) {
    int32_t i = PointOfTime(trace, t1);
    int32_t j = PointOfTime(trace, t2);
    if (i == j) return P(trace, i) * k;
    // Reversed times average the same points rather than divide by a count of zero or less.
    if (j < i) std::swap(i, j);
    double s = 0;
    for (int32_t m = i; m <= j; ++m) s += P(trace, m) * k;
    return s / (static_cast<double>(j) - i + 1);
}

float MeanLevelF(const TSorData* trace, const float* linear, int32_t i, int32_t n, int mode) {
    const int32_t count = PointCount(trace);
    int64_t nn = n;
    if (static_cast<int64_t>(i) + nn > count) nn = static_cast<int64_t>(count) - i;
    if (nn < 1) return 0;
    const TSorBlockOZMParameters& oz = *trace->ozmParams;
    const int64_t end = static_cast<int64_t>(i) + nn;
    if (mode == 0) {
        float s = 0;
        for (int64_t k = i; k < end; ++k) s += oz.ExpandBelowZeroF(L(trace, k));
        return s / static_cast<float>(nn);
    }
    float s = 0;
    for (int64_t k = i; k < end; ++k) {
        const double v = (linear && k >= 0) ? static_cast<double>(linear[k]) : oz.LogToLinear(P(trace, k), false);
        s = static_cast<float>(static_cast<double>(s) + v);
    }
    const float m = s / static_cast<float>(nn);
    if (mode == 2) return m;
    return oz.ExpandBelowZeroF(oz.LinearToLevelF(m));
}

// ---- index-based fits (float)

namespace {

// Least squares over samples K = 0, 1, ..., n-1 counted down from j: slope m (change per sample going
// down) and the value at K = 0. False when the system is singular.
bool SolveDownFit(int64_t n, float sy, float sky, float& m, float& value) {
    const float nf = static_cast<float>(n);
    const float sk = nf * (nf - 1.0f) / 2.0f;
    const float skk = (2.0f * nf - 1.0f) * sk * 0.33333334f;
    const float d = sk * sk - skk * nf;
    if (d == 0) return false;
    m = (sy * sk - sky * nf) / d;
    value = (sky * sk - sy * skk) / d;
    return true;
}

} // namespace

void FitLineByIndex(const TSorData* trace, int32_t i, int32_t j, float& slope, float& value) {
    const int32_t step = (static_cast<int64_t>(j) - i < 30001) ? 1 : 2;
    if (i == j) {
        slope = 0;
        value = L(trace, i);
        return;
    }
    float sy = 0, sky = 0;
    int64_t n = 0;
    for (int64_t x = j; x >= i; x -= step, ++n) {
        const float y = L(trace, x);
        sy += y;
        sky += static_cast<float>(n) * y;
    }
    float m = 0;
    if (!SolveDownFit(n, sy, sky, m, value)) {
        slope = 1.0f;
        value = 0;
        return;
    }
    slope = m / static_cast<float>(step);
}

int LineDeviationRms(const TSorData* trace, int32_t i, int32_t j, float& rms, float& valueI, float& valueJ) {
    if (static_cast<int64_t>(j) - i <= 2 || j > PointCount(trace)) return 0;
    float s = 0, q = 0;
    FitLineByIndex(trace, i, j, s, q);
    const float span = static_cast<float>(j - i);
    const float b = span * s + q;
    valueI = b;
    valueJ = q;
    const float c = (b - q) / span;
    double sum = 0;
    for (int32_t k = i; k < j; ++k) {
        const float d = L(trace, k) - (b - static_cast<float>(k - i) * c);
        sum += static_cast<double>(d) * d;
    }
    rms = static_cast<float>(std::sqrt(sum / (j - i)));
    return 1;
}

int32_t ExtendFitBackward(const TSorData* trace, int32_t a, int32_t b, int32_t j, float c, float& valueStart,
                          float& valueJ, float& deviation) {
    if (b == j) {
        valueStart = valueJ = L(trace, j);
        return j;
    }
    float sy = 0, sky = 0;
    int64_t n = 0;
    for (int64_t x = j; x >= b; --x, ++n) {
        const float y = L(trace, x);
        sy += y;
        sky += static_cast<float>(n) * y;
    }
    float o = 0, t = 0;
    if (!SolveDownFit(n, sy, sky, o, t)) {
        o = 1.0f;
        t = 0;
    }
    float u = o - c;
    int32_t start = b;
    for (int64_t k = static_cast<int64_t>(b) - 1; k >= a; --k, ++n) {
        const float y = L(trace, k);
        sy += y;
        sky += static_cast<float>(n) * y;
        float cs = 0, ct = 0;
        if (!SolveDownFit(n + 1, sy, sky, cs, ct)) {
            cs = 1.0f;
            ct = 0;
        }
        if (std::fabs(cs - c) < std::fabs(u)) {
            o = cs;
            t = ct;
            u = cs - c;
            start = static_cast<int32_t>(k);
        }
    }
    valueStart = static_cast<float>(j - start) * o + t;
    valueJ = t;
    deviation = u / c;
    return start;
}

// ---- spreads

float ArrayRms(const float* array, int32_t i, int32_t j) {
    const int64_t n = static_cast<int64_t>(j) - i;
    if (n <= 3) return 0;
    float s = 0;
    for (int32_t k = i; k < j; ++k) s += array[k] * array[k];
    return std::sqrt(s / static_cast<float>(n));
}

float LinearNoiseRms(const TSorData* trace, float fa, float fb, float r) {
    const int32_t count = PointCount(trace);
    int32_t i = SaturateI32(static_cast<float>(count) * fa);
    int32_t j = SaturateI32(static_cast<float>(count) * fb);
    if (static_cast<int64_t>(j) - i <= 3) return 0;
    const TSorBlockOZMParameters& oz = *trace->ozmParams;
    float v;
    if (const float* lin = GetLinearPoints(trace)) {
        // The linear copy holds exactly the points; fractions outside [0, 1] do not reach past it.
        i = std::clamp(i, 0, count);
        j = std::clamp(j, 0, count);
        v = ArrayRms(lin, i, j);
    } else {
        float s = 0;
        for (int32_t k = i; k < j; ++k) {
            const float d = oz.LogToLinearF(L(trace, k), false) - r;
            s += d * d;
        }
        v = std::sqrt(s / static_cast<float>(j - i));
    }
    return oz.LinearToLevelF(v);
}

const float* GetLinearPoints(const TSorData* trace) {
    static const TString kLinf("LINF");
    const TEmbData1E* item = trace->embData->FindItem(kLinf);
    if (!item) return nullptr;
    const uint8_t* bytes = item->GetBytes();
    // A copy that no longer covers every point (the points changed after it was built) is not used.
    if (!bytes || item->dataSize / 4 < PointCount(trace)) return nullptr;
    return reinterpret_cast<const float*>(bytes);
}

// ---- lines for display

void LineThroughPoints(double x1, double y1, double x2, double y2, double& slope, double& intercept) {
    if (y1 == y2 || x1 == x2) {
        slope = 0;
        intercept = y1;
        return;
    }
    slope = (y1 - y2) / (x1 - x2);
    intercept = (y1 * x2 - x1 * y2) / (x2 - x1);
}

int ClipSegment(double& x1, double& y1, double& x2, double& y2, double xmin, double ymin, double xmax,
                double ymax) {
    double s = 0, q = 0;
    LineThroughPoints(x1, y1, x2, y2, s, q);
    if (y1 > y2) std::swap(y1, y2);
    if (y1 > ymax || y2 < ymin) return 0;
    x1 = std::max(x1, xmin);
    x2 = std::min(x2, xmax);
    y1 = std::max(y1, ymin);
    y2 = std::min(y2, ymax);
    if (s != 0) {
        double xa = (y1 - q) / s, xb = (y2 - q) / s;
        if (xa > xb) std::swap(xa, xb);
        x1 = std::max(x1, xa);
        x2 = std::min(x2, xb);
    }
    if (x1 > xmax || x2 < xmin || x1 > x2) return 0;
    y1 = s * x1 + q;
    y2 = s * x2 + q;
    return 1;
}

// ---- pulse-tail model

float PulseTailModel(float a, float b, float c, int d, int e) {
    if (d < e) return a + static_cast<float>(e) * c;
    if (e < 0) return static_cast<float>(e) * b;
    const float f = static_cast<float>(d);
    const float ef = static_cast<float>(e);
    // Here 0 <= e <= d; a zero length (d = e = 0) takes the limits of both terms (h 1, o 0) instead of
    // dividing zero by zero.
    float h, o;
    if (d == 0) {
        h = 1.0f;
    } else if (f * b < 1e-6) {
        h = 1.0f - ef / f;
    } else {
        const float r = static_cast<float>(std::pow(10.0, 0.2 * static_cast<double>(-(f * b))));
        h = static_cast<float>((std::pow(10.0, 0.2 * static_cast<double>(-(ef * b))) - r) / (1.0 - r));
    }
    const float g = f * c;
    if (d == 0) {
        o = 0.0f;
    } else if (g < 1e-6) {
        o = ef / f;
    } else {
        const float u = static_cast<float>(std::pow(10.0, 0.2 * static_cast<double>(-(f * c))));
        o = static_cast<float>((1.0 - std::pow(10.0, 0.2 * static_cast<double>(-(ef * c)))) / (1.0 - u));
    }
    return static_cast<float>(o * std::pow(10.0, 0.2 * (static_cast<double>(-a) - g)) + h);
}

float PulseModelLevel(float a, float b, float c, int d, int e) {
    const float x = PulseTailModel(a, b, c, d, e);
    return x > 0 ? -5.0f * std::log10(x) : -0.0f;
}
