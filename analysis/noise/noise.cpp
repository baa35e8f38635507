#include "analysis/noise/noise.h"

#include "analysis/numerics/detect.h"
#include "analysis/numerics/fibreslope.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/saturate.h"
#include "common/trace/sordata.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

int32_t PointCount(const TSorData* t) { return t->dataPts->GetPointCount(); }

// Distance of point i in km, without the user offset.
double DistanceOfPoint(const TSorData* t, int32_t i) {
    return t->fxdParams->VacuumTimeToKm(t->fxdParams->PointToTime(i));
}

int32_t PointOfTime(const TSorData* t, double time) {
    return SaturateI32(t->fxdParams->TimeToPoint(time));
}

// The fields the estimates read live in the first measurement mode; a file may carry none.
TOzmMeasurementMode* FirstMode(TSorData* t) {
    return t->ozmParams->MM.empty() ? nullptr : &t->ozmParams->MM[0];
}

struct WindowStats {
    float mn = 0, mx = 0; // lowest and highest level
    float m = 0;          // mean linear value
    float r = 0;          // rms of the linear values, as a level
};

WindowStats MeasureWindow(const TSorData* t, const float* linear, int32_t first, int32_t end, float fa,
                          float fb) {
    WindowStats s;
    int32_t minIndex = 0, maxIndex = 0;
    t->dataPts->GetMinMaxMean(first, end, s.mn, s.mx, minIndex, maxIndex);
    s.m = MeanLevelF(t, linear, first, end - first, 2);
    s.r = LinearNoiseRms(t, fa, fb, s.m);
    return s;
}

// The launch fall ends where the trace is back on its backscatter. Where the launch stands only a few dB
// above it, the level the recovery search looks for (h) lies under the backscatter: the search then runs on
// along the fibre and measures the fibre's own slope as the receiver's. The rate the trace shows is then
// taken from the peak down to the backscatter after it (1000 dB/km, the rate of a trace without a usable
// fall, when the launch does not stand out at all); 0 where the search is not misled. e is the point just
// past the launch pulse, mx and peak the launch maximum and its point.
double LaunchFallRate(const TSorData* t, int32_t e, double mx, int32_t peak, double h) {
    const int32_t pulsePoints = std::max<int32_t>(e - PointOfTime(t, 0), 1);
    const double back = MeanLevel(t, e + pulsePoints, pulsePoints, 0);
    const double fall = mx - back;
    if (!(h < back + 0.5)) return 0;
    if (fall < 1.0) return 1000; // no launch fall to recover from: the fallback of a trace without one
    const double q = std::min(0.5, fall / 4);
    const int32_t g = FindLevelBelowForward(t, peak, static_cast<float>(mx - q));
    const int32_t i = std::max(FindLevelBelowForward(t, g, static_cast<float>(back + q)), g + 1);
    const double span = DistanceOfPoint(t, i) - DistanceOfPoint(t, g);
    if (!(span > 0)) return 0;
    return std::max(10.0, (t->dataPts->GetPoint(g) - t->dataPts->GetPoint(i)) / span);
}

// Noise (dB, rms of one point) of the points a .. a + n - 1 as their neighbours' differences show it (the
// median of them: a step or a spike among them moves it little), and the share of them that hold the
// trace's lowest value. Read on the points as measured.
struct EndScatter {
    double q = 0, held = 0, mean = 0;
};
EndScatter ScatterOfPoints(const TSorData* t, int32_t a, int32_t n, double lowest) {
    const TSorBlockDataPoints* pts =
        t->ozmParams && t->ozmParams->IsFiltered() && t->unprocessedDataPts ? t->unprocessedDataPts : t->dataPts;
    EndScatter r;
    a = std::max(a, 1);
    n = std::min(n, PointCount(t) - a);
    if (n < 16) return r;
    std::vector<double> d;
    d.reserve(static_cast<size_t>(n));
    int32_t held = 0;
    double sum = 0;
    for (int32_t k = a; k < a + n; ++k) {
        d.push_back(std::fabs(pts->GetPoint(k) - pts->GetPoint(k - 1)));
        held += pts->GetPoint(k) <= lowest;
        sum += pts->GetPoint(k);
    }
    std::nth_element(d.begin(), d.begin() + n / 2, d.end());
    r.q = 1.4826 * d[static_cast<size_t>(n / 2)] / std::sqrt(2.0);
    r.held = static_cast<double>(held) / n;
    r.mean = sum / n;
    return r;
}

// Whether the trace's last points are still fibre (its range ends inside the fibre): they fall along a
// line, by more than their scatter leaves the slope unsure by and no steeper than the steepest fibre
// (a level plateau is no fibre), scatter about it no more than neighbouring points do (no step or
// reflection among them), stand clear of the noise by that scatter, and are not held at the lowest
// value. Such points say nothing of the floor. The scatter is taken as at least half the storage step of 0.001 dB: a
// clean backscatter far over the noise changes by less than a step from point to point.
constexpr double kEndClearOfTheNoise = 6.0; // dB over the noise the scatter must show
constexpr double kMostlyUnclipped = 0.05;  // share of the last points at the lowest value, at most
constexpr double kHalfStoredStep = 0.0005;
struct EndFibre {
    bool fibre = false;
    EndScatter scatter;
};
double HeightOverTheNoise(double q) {
    return 2.0 - 5.0 * std::log10(std::pow(10.0, 0.2 * std::min(q, 65.535)) - 1.0);
}
EndFibre FibreAtTheDataEnd(const TSorData* t, double lowest) {
    EndFibre r;
    const int32_t n = PointCount(t);
    const int32_t a = n - std::max<int32_t>(n / 50, 32);
    if (a < 1) return r;
    r.scatter = ScatterOfPoints(t, a, n - a, lowest);
    r.scatter.q = std::max(r.scatter.q, kHalfStoredStep);
    if (r.scatter.held >= kMostlyUnclipped || !(HeightOverTheNoise(r.scatter.q) > kEndClearOfTheNoise)) return r;
    const TSorBlockDataPoints* pts =
        t->ozmParams && t->ozmParams->IsFiltered() && t->unprocessedDataPts ? t->unprocessedDataPts : t->dataPts;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double m = n - a;
    for (int32_t i = a; i < n; ++i) {
        const double x = DistanceOfPoint(t, i), y = pts->GetPoint(i);
        sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double vx = sxx - sx * sx / m;
    if (!(vx > 0)) return r;
    const double slope = (sxy - sx * sy / m) / vx, icpt = (sy - slope * sx) / m;
    double rr = 0;
    for (int32_t i = a; i < n; ++i) {
        const double d = pts->GetPoint(i) - (icpt + slope * DistanceOfPoint(t, i));
        rr += d * d;
    }
    const double rms = std::sqrt(rr / m), unsure = 3.0 * rms / std::sqrt(vx);
    const double fall = -slope; // dB/km
    const double steepest = FibreSlopesAt(t->genParams->NW).most;
    r.fibre = rms < 3.0 * r.scatter.q + 0.001 && unsure < fall && fall < steepest + unsure;
    return r;
}

// The lowest of points 0 .. n - 1 (n at least 1), as a running std::min finds it. Not inlined: in the
// caller, where the minimum lives on across calls, it was kept in memory through the loop.
[[gnu::noinline]] double LowestPoint(const TSorBlockDataPoints& pts, int32_t n) {
    double lowest = pts.GetPoint(0);
    for (int32_t i = 1; i < n; ++i)
        if (const double x = pts.GetPoint(i); x < lowest) lowest = x;
    return lowest;
}

} // namespace

static double EstimateNoiseFloorFromTheLastPoints(TSorData* trace, bool endIsFibre);

int EstimateNoiseFloorInWindow(TSorData* trace, float fa, float fb, float& out, int mode) {
    if (!trace) return 0;
    const TSorBlockOZMParameters& ozm = *trace->ozmParams;
    const int32_t n = PointCount(trace);
    const int32_t e = static_cast<int32_t>(static_cast<float>(n) * fa);
    const int32_t f = static_cast<int32_t>(static_cast<float>(n) * fb);
    const float z = ozm.GetZeroLevelF();
    const float* linear = GetLinearPoints(trace);

    WindowStats s = MeasureWindow(trace, linear, e, f, fa, fb);
    if (s.mn > z + 3.0f) return 0;

    // A window that is mostly below the zero level is let grow back towards the trace's middle, over
    // noise only, until it holds as many positive linear values as others.
    if (mode == 1 && linear) {
        int32_t k = 0, j = 0;
        const int32_t lo = std::max<int32_t>(e, 0), hi = std::min<int32_t>(f, n);
        for (int32_t x = lo; x < hi; ++x)
            (linear[x] > 0 ? k : j)++;
        if (k < j) {
            const float limit = 4.0f * ozm.LogToLinearF(s.r, false) + s.m;
            int32_t i = std::min(e, n);
            while (i > f / 2 && i > 0 && linear[i - 1] < limit) {
                --i;
                (linear[i] > 0 ? k : j)++;
                if (k >= j) break;
            }
            if (i != e)
                s = MeasureWindow(trace, linear, i, f, static_cast<float>(i) / static_cast<float>(n), fb);
        }
    }

    const float u = ozm.LogToLinearF(s.r, false);
    // The floor found in a window lies no higher than the window's highest point: points far below the
    // zero level stretch the linear spread, and the level of three times it can land well above the
    // whole window (and the fibre before it).
    if (s.m < 0) {
        out = std::min(ozm.LinearToLevelF(3.0f * u - s.m), s.mx);
        return 1;
    }
    if (static_cast<double>(s.m) < 2.5 * u) {
        if (static_cast<double>(s.mn) > z + 0.01 || static_cast<double>(s.m) < 0.3 * u) return 0;
        const float v = ozm.LinearToLevelF(static_cast<float>(4.5 * u + s.m));
        out = s.mx < v + 1.0f ? s.mx : v;
    } else {
        out = ozm.LinearToLevelF(3.0f * u + s.m);
    }
    out = std::min(out, s.mx);
    return s.mx <= out + 3.0f ? 1 : 0;
}

// A trace whose range ends inside the fibre holds backscatter at its end, not noise. Without the
// instrument's SNR figure the estimate is read off those last points, with the zero level at the trace's
// lowest point, and lands on the backscatter: every step on the fibre would then read as within the
// noise, and the fibre would end where that "noise" is taken to begin. The scatter of neighbouring points
// tells the height over the noise whatever the level says; where the last points scatter as backscatter
// well clear of the noise does (and are not the floor an instrument clips), the floor lies that far under
// them, and the zero level goes down with it. Where they are still fibre, an instrument's own figure
// stands against them.
double EstimateNoiseFloor(TSorData* trace) {
    if (!trace) return 0;
    const int32_t n = PointCount(trace);
    const double lowest = n > 0 ? LowestPoint(*trace->dataPts, n) : 0;
    const EndFibre end = n >= 64 && trace->ozmParams && trace->genParams ? FibreAtTheDataEnd(trace, lowest)
                                                                         : EndFibre{};
    const double x = EstimateNoiseFloorFromTheLastPoints(trace, end.fibre);
    if (!trace->ozmParams || trace->ozmParams->SNL != 0 || n < 64) return x;
    const int32_t a = static_cast<int32_t>(n * 0.98);
    const EndScatter e = end.fibre ? end.scatter : ScatterOfPoints(trace, a, n - a, lowest);
    if (!(e.q > 0) || e.held >= kMostlyUnclipped) return x;
    // the height over the noise at which one point scatters by q
    const double snr = HeightOverTheNoise(e.q);
    if (!(snr > kEndClearOfTheNoise) || !(x > e.mean - snr)) return x;
    double floor = e.mean - snr;
    TSorBlockOZMParameters& ozm = *trace->ozmParams;
    // The zero level lies under the floor by as much as the estimate keeps between them; where the vendor
    // fields cannot put it that low, the floor stays that much over it.
    constexpr double kOverTheZero = 2.4;
    if (ozm.GetZeroLevel() > floor - kOverTheZero) {
        const double z = kOverTheZero - floor;
        ozm.MAX = static_cast<uint16_t>(std::clamp(std::ceil(z * 1e6 / 32767.0), 2000.0, 65535.0));
        ozm.Scale = SaturateI16(z * 1e6 / ozm.MAX);
    }
    floor = std::max(floor, ozm.GetZeroLevel() + kOverTheZero);
    if (!(floor < x)) return x;
    trace->fxdParams->SetNoiseFloor(static_cast<float>(floor));
    return floor;
}

static double EstimateNoiseFloorFromTheLastPoints(TSorData* trace, bool endIsFibre) {
    if (!trace) return 0;
    TSorBlockFixedParameters& fxd = *trace->fxdParams;
    TSorBlockOZMParameters& ozm = *trace->ozmParams;

    const float s = static_cast<float>(fxd.GetPointSpacingKm());
    // The points the settings count, but no more than the data holds: a header claiming more would put
    // the windows below past the data and make the step search walk the claimed count.
    const int32_t n = std::min(fxd.GetPointCount(), PointCount(trace));
    const int32_t u = static_cast<int32_t>(ozm.SNL) * ozm.Scale;
    const int32_t t = SaturateI32(fxd.PointToTime(n));

    // Old files stored the scale factor inverted.
    if (fxd.NFSF >= 17 && fxd.NFSF <= 100) fxd.NFSF = SaturateI16(1000000 / fxd.NFSF);

    const float f = static_cast<float>(fxd.GetNoiseFloor());
    const float reserve = static_cast<float>(ozm.GetSnrReserve());

    // A trace cut short of its range, with an SNR figure: its last points need not be noise.
    if (fxd.AR * 0.99 > fxd.PointToTime(n) && ozm.SNL != 0) {
        float x = 0;
        if (reserve > f + 0.5 && EstimateNoiseFloorInWindow(trace, 0.98f, 1.0f, x, 0) == 1 &&
            std::fabs(static_cast<double>(x) - f) < std::fabs(static_cast<double>(x) - reserve))
            return f;
        fxd.SetNoiseFloor(reserve);
        return reserve;
    }

    float q = 0, w = 0;
    trace->GetMinMaxMeanInRange(SaturateI32(t * 0.98), t, q, w);
    const double y = trace->levelMin;
    float a;
    float dv = 0;
    if (u == 0) {
        if (ozm.Scale != 0 && f < w && f - y > 1.0) return f;
        // Give the trace a zero level at its lowest display level. A file without vendor parameters
        // has MAX 0: take the default first instead of dividing by it.
        if (y < -65.535 || ozm.MAX == 0) ozm.MAX = 2000;
        ozm.Scale = static_cast<int16_t>(std::max<int16_t>(0, SaturateI16(y / ozm.MAX * -1e6)));
        float mnOut = 0, mxOut = 0;
        int32_t mnIndex = 0, mxIndex = 0;
        dv = MaxStepDeviation(trace, static_cast<int32_t>(n * 0.98), n, n / 500 + 1, mnOut, mnIndex, mxOut,
                              mxIndex, ExpectedAttenuation(trace) * s);
        a = w;
    } else {
        a = reserve;
    }

    float p = w;
    EstimateNoiseFloorInWindow(trace, 0.98f, 1.0f, p, 1 - u);
    const float z = ozm.GetZeroLevelF();

    // Points closer than 2.5 m: the level is raised by an offset that grows as the spacing shrinks,
    // and the margin narrows by it (a spacing of 0 has no offset).
    float off = 0, lim = 3.0f;
    if (q + 0.02 < z && s < 0.0025f && s > 0) {
        off = static_cast<float>(std::sqrt(static_cast<float>(0.0025 / s) * 0.5) * 0.4);
        lim = std::max(3.0f - off, 0.5f);
    }

    // The end standing over the instrument's figure discredits the figure only where no stretch of the
    // last fifth comes down to it (half its points at or under it): one that does shows the noise there,
    // and the others stand on what lies in the noise (an echo a long pulse wide can fill a short stretch).
    // Nor where the end is still fibre: the range ends before the fibre does.
    auto noStretchComesDown = [&] {
        if (u == 0) return true;
        constexpr double kStretches[3][2] = {{0.95, 1.0}, {0.9, 0.95}, {0.8, 0.9}};
        for (const auto& w : kStretches) {
            const auto i0 = static_cast<int32_t>(n * w[0]), i1 = static_cast<int32_t>(n * w[1]);
            int32_t under = 0;
            for (int32_t i = i0; i < i1; ++i) under += trace->dataPts->GetPoint(i) <= a;
            if (i1 > i0 && 2 * under >= i1 - i0) return false;
        }
        return true;
    };
    if (!(a >= -5.0f || a < -65.0f || a > p + lim || (a < p && !endIsFibre && (q + p) * 0.5f + 3.0f > z && noStretchComesDown()))) {
        if (std::fabs(static_cast<double>(f) - a) <= 0.1) return a;
        fxd.SetNoiseFloor(a);
        return a;
    }

    float b = p, c, d;
    if (!EstimateNoiseFloorInWindow(trace, 0.95f, 1.0f, b, 0)) b = p;
    c = b;
    if (!EstimateNoiseFloorInWindow(trace, 0.9f, 0.95f, c, 0)) c = b;
    d = c;
    if (!EstimateNoiseFloorInWindow(trace, 0.8f, 0.9f, d, 0)) d = c;

    auto near = [&](float x) { return std::fabs(static_cast<double>(f) - x) < 2.5; };
    float level;
    if (ozm.SNL == 0 && (near(b) || near(c) || near(d))) {
        level = std::fabs(f + 2.4f - b) < std::fabs(f - b) ? f + 2.4f : f;
    } else {
        auto gx = [&](int32_t t1, int32_t t2) {
            int timeOfMax = 0;
            return trace->GetMaxInRange(t1, t2, timeOfMax);
        };
        auto tk = [&](double k) { return SaturateI32(t * k); };
        if (b >= c && b >= d) {
            if (b - c < 1.0f) level = b;
            else level = gx(tk(0.95) / 2, t / 2) > gx(tk(0.9) / 2, tk(0.95) / 2) ? c : b;
        } else if (c >= b && c >= d) {
            if (c - b < 1.0f) level = c;
            else if (gx(tk(0.8) / 2, tk(0.9) / 2) > gx(tk(0.9) / 2, tk(0.95) / 2))
                level = gx(tk(1.6) / 3, tk(1.8) / 3) > gx(tk(1.8) / 3, tk(1.9) / 3) + 3.0 ? c : b;
            else level = b;
        } else if (d > c && d > b && d - b < 1.0f) {
            level = d;
        } else if (d < a) {
            level = d;
        } else {
            level = b;
        }
    }

    float r = level + off;
    if (u == 0 && dv >= 0 && dv < 0.75f) {
        r = static_cast<float>(r - 1.5);
        if (r < z + 0.3) r = static_cast<float>(z + 0.3);
    }
    if (z + 2.4 > r && t > fxd.AR * 0.95 && u != 0) r = static_cast<float>(z + 2.4);
    fxd.SetNoiseFloor(r);
    return r;
}

double EstimateRecoveryRate(TSorData* trace) {
    if (!trace) return 0;
    const TSorBlockFixedParameters& fxd = *trace->fxdParams;
    const TSorBlockOZMParameters& ozm = *trace->ozmParams;
    if (fxd.GI <= 0) return 0;
    TOzmMeasurementMode* mode = FirstMode(trace);

    double v = mode ? mode->BWU1 : 0;
    // Two receiver stages in series; a stage that is not set (or negative) leaves the rate unknown.
    if (mode && mode->BWU2 > 0 && mode->BWU1 > 0) v = 1.0 / (1.0 / mode->BWU2 + 1.0 / mode->BWU1);

    if (v <= 0) {
        const int16_t firstWidth = fxd.PWU.empty() ? 0 : fxd.PWU[0];
        const double c = firstWidth * 5.0;
        const int32_t k = fxd.GetPulseIndex(static_cast<int32_t>(fxd.TimeToPoint(0)));
        const int32_t widthK = static_cast<size_t>(k) < fxd.PWU.size() ? fxd.PWU[static_cast<size_t>(k)] : 0;
        const double ratio = widthK + 100 > 0 ? 10000.0 / (widthK + 100) : 0;
        double h = -ozm.LinearToLog(ratio, 1);

        if (fxd.PointToTime(0) > c || widthK + 100 <= 0 || ozm.LinearToLog(ratio, 1) < 3.0) {
            v = 1000;
        } else {
            const double a = c + fxd.KmToTime(0.0075);
            const int32_t e = PointOfTime(trace, c) + 1;
            double mn = 0, mx = 0;
            int32_t mnIndex = 0, mxIndex = 0;
            trace->dataPts->GetMinMax(0, PointOfTime(trace, a) + 1, mn, mx, mnIndex, mxIndex);
            int32_t g = FindLevelBelowForward(trace, mxIndex, static_cast<float>(mx - 0.5));
            if (mx - 1.0 < h) h = mx - 3.0;
            int32_t i = FindLevelBelowForward(trace, g, static_cast<float>(h));
            const double nf = EstimateNoiseFloor(trace);

            if (i - g > 2) {
                const int32_t j = FindLevelBelowForward(trace, g, static_cast<float>(h - 1.5));
                const int32_t w = 2 * (j - i) < i - g ? (j - i - 1) / 2 : (i - g - 2) / 3;
                int32_t q = 0;
                v = MaxDropSlope(trace, e, j, std::min(e / 3, w) + 1, q);
                if (e < i - g) {
                    if (q - g < e) i = q + 1;
                    if (q < i && i - q < e) g = q - 1;
                }
                if (v < 200) {
                    const double span = DistanceOfPoint(trace, i) - DistanceOfPoint(trace, g);
                    v = span > 0 ? std::max(10.0, (trace->dataPts->GetPoint(g) - trace->dataPts->GetPoint(i)) / span)
                                 : 1000;
                }
            } else {
                const int32_t m = SaturateI32(fxd.TimeToPoint(c) + 1.0);
                const int32_t o = FindLevelBelowForward(trace, m, static_cast<float>(nf + 5.0));
                int32_t q = 0;
                v = o - m > 2 ? MaxDropSlope(trace, m, o, 1, q) : 1000;
            }
            v = std::max(v, LaunchFallRate(trace, e, mx, mxIndex, h));
        }
        if (mode) mode->BWU1 = SaturateI16(v);
    }
    // dB per km times km per time unit
    return fxd.VacuumTimeToKm(v);
}
