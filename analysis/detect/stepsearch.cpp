/*
 * Finds where a trace leaves its straight backscatter line and then places the start of the event
 * that causes it. LocateStep slides a window mean along the trace, extrapolates it to the point
 * just past the window and gathers deviating points into runs. A loss that a second window, one
 * pulse further on, confirms is handed to FitEventStart, which picks the split between line and
 * event with the least squared error. Gains and long loss runs are returned directly from the
 * run's position. Both routines count slopes as positive for a falling trace and keep index sums
 * in 64 bits where they could overflow.
 */
#include "analysis/detect/stepsearch.h"

#include "analysis/noise/noise.h"
#include "analysis/numerics/linefit.h"
#include "analysis/numerics/saturate.h"
#include "common/trace/sordata.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

float Lv(const TSorData* trace, int64_t k) { return trace->dataPts->GetPointF(k); }

// dB mean (mode 0) and linear mean (mode 1) of n points from i.
float Mean0(const TSorData* trace, int32_t i, int32_t n) {
    return MeanLevelF(trace, nullptr, i, n, 0);
}
float Mean1(const TSorData* trace, int32_t i, int32_t n) {
    return MeanLevelF(trace, GetLinearPoints(trace), i, n, 1);
}
float MeanByMode(const TSorData* trace, int32_t i, int32_t n, bool dB) {
    return dB ? Mean0(trace, i, n) : Mean1(trace, i, n);
}

// Offsets are added in 64 bits and narrowed only here, so a start near INT32_MAX ends up past the
// data instead of wrapping to a negative index.
int32_t Clip(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

} // namespace

// Each trial split is scored by the squared distance of the points from three joined pieces: `end`
// points on the line, n points of event, then the line again at the lower level until a line
// points are used.
int32_t FitEventStart(const TSorData* trace, int32_t start, int32_t n, int32_t a, float b) {
    // Neither length can usefully exceed the trace; bounding them keeps every index sum in range.
    const int32_t N = static_cast<int32_t>(trace->dataPts->values.size());
    n = std::clamp(n, 0, N + 1);
    a = std::clamp(a, 1, N + 1);
    const float Y = static_cast<float>(trace->levelMin);
    const int64_t s0 = start;
    // d is the line's level at `start`. A window of even length is centred half a point earlier (a
    // = 4 covers start - 2 to start + 1), so half a point of fall is taken off; an odd one needs
    // no correction.
    const float d = Mean0(trace, Clip(s0 - a / 2), a) - static_cast<float>((a + 1) % 2) * b * 0.5f;
    float e = Mean0(trace, Clip(s0 + n + a), a);
    float f = Mean0(trace, Clip(s0 + n + 2LL * a), a);
    // Raising both far means to levelMin keeps readings below it from inflating the step.
    if (e < Y)
        e = Y;
    if (f < Y)
        f = Y;
    // The step is what remains after the line's own fall to the middle of each far window. If the
    // further window shows more, the level is still dropping and the larger value is used.
    const float g1 = d - e - static_cast<float>(n + a + a / 2) * b;
    const float g2 = d - f - static_cast<float>(n + a + a / 2 + a) * b;
    const bool r = g2 > g1;
    const float g = r ? g2 : g1;
    // Without an event length the model part is empty; its fall rate only seeds bounds that the first
    // pass replaces.
    const float o = n > 0 ? g / static_cast<float>(n) + b : b;
    float D = static_cast<float>(static_cast<double>(d) - static_cast<double>(g) * 0.45 + 0.002 -
                                 static_cast<double>(n / 2) * b);

    const bool shaped = g > 0.02f;
    std::vector<float> s(static_cast<size_t>(n), 0.0f);
    if (shaped) {
        for (int32_t i = 0; i < n; ++i) {
            const float v = PulseTailModel(g, b, b, n, i);
            s[static_cast<size_t>(i)] =
                v > 0 ? static_cast<float>(5.0 * std::log10(static_cast<double>(v))) : 0.0f;
        }
        const float mid = n > 0 ? s[static_cast<size_t>(n / 2)] : 0.0f;
        D = static_cast<float>(static_cast<double>(mid + d) + static_cast<double>(g) * 0.05);
    }

    // Where the level first stays below the expected event level: the earliest split worth trying.
    int32_t E = r ? a + (n + 1) / 2 + a : a;
    // A run of low points is required so that a single noisy one does not set the first split: 3
    // points for a = 20, 5 for a = 250.
    const int32_t need = a / 100 + 3;
    int32_t walked = 0, below = 0;
    for (int64_t k = s0 + n / 2; walked < E; ++k) {
        const float Dk = D - static_cast<float>(walked) * b;
        ++walked;
        below = Lv(trace, k) - Dk < 0 ? below + 1 : 0;
        if (below >= need)
            break;
    }
    // Stepping back by the run's length gives the run's first point, not the point where it was
    // confirmed.
    const int32_t q = std::clamp(walked - below, 0, std::max(E - 1, 0));

    int32_t G = 1;
    // The coarse stride grows with the square root of the range: 100 points left give sqrt(25) =
    // 5.
    if ((a - q) / 4.0 >= 1.0)
        G = static_cast<int32_t>(std::sqrt((a - q) / 4.0));

    double c = Y;
    float J = o, K = o;
    int32_t I = q;
    int32_t j = a - 1;
    bool firstPass = true;
    int32_t endLimit = E;
    for (int32_t end = q; end < endLimit;) {
        // Line part.
        double S = 0;
        float M = d;
        int64_t k = start;
        for (int32_t t = 0; t < end; ++t, ++k) {
            const double dv = static_cast<double>(Lv(trace, k)) - M;
            S += dv * dv;
            M -= b;
        }
        // Event part: the pulse-shaped fall (or a straight fall at o per point for a small step).
        const float M0 = M;
        for (int32_t l = 0; l < n; ++l, ++k) {
            // A split whose sum has already reached the best one cannot win, so the remaining
            // points are skipped.
            if (!firstPass && S >= c)
                break;
            const float expected = shaped ? s[static_cast<size_t>(l)] + M0 : M0 - static_cast<float>(l) * o;
            if (d - expected < 10.0f) {
                const double dv = static_cast<double>(expected) - Lv(trace, k);
                S += dv * dv;
            }
        }
        // Tail: the line again, below the event.
        double H = 0;
        M = M0 - static_cast<float>(n) * o;
        k = static_cast<int64_t>(start) + end + n;
        if (firstPass || (S <= c && d - M < 10.0f)) {
            for (int32_t t = end; t < a && d - M < 10.0f; ++t, ++k) {
                const double dv = static_cast<double>(Lv(trace, k)) - M;
                H += dv * dv;
                M -= b;
            }
        }
        const double T = H + S;
        if (firstPass || T <= J) {
            // Accepting sums up to 0.1% worse lets the later of two nearly equal splits win. Sums
            // between J and K neither win nor end the search, which carries it over small bumps
            // caused by noise.
            J = static_cast<float>(T * 1.001);
            K = static_cast<float>(T * (g > 0.1f ? 1.2 : 1.03));
            I = end;
            c = T;
            // When the best split lies on the window's last point, the window grows by one so that
            // the next split at stride 1 still has a tail to compare.
            if (end == j) {
                ++a;
                ++j;
            }
            firstPass = false;
        } else if (T > K) {
            if (G == 1)
                break;
            // Past the best coarse split: search its neighbourhood point by point, once.
            endLimit = std::min(a, G + I);
            end = std::max(I - G, 0);
            G = 1;
            continue;
        }
        end += G;
    }
    return SaturateI32(static_cast<double>(start) + I);
}

// The slope f is only the starting value; the walk replaces its local copy as it advances. While a
// run is open, the left mean and the slope stay frozen, so the event's own points do not bend the
// line they are judged against.
int32_t LocateStep(TSorData* trace, int32_t first, int32_t last, int32_t b, float c, float d, float e,
                   float f, float& out) {
    out = 0;
    const TSorBlockFixedParameters& fx = *trace->fxdParams;
    const int64_t N = static_cast<int64_t>(trace->dataPts->values.size());
    if (b < 1 || b > N || fx.DS.empty() || fx.DS[0] <= 0)
        return last;
    const double spacing = fx.DS[0] * 1e-4;
    const float rr = static_cast<float>(EstimateRecoveryRate(trace) * spacing);
    if (!(rr > 0))
        return last; // no recovery rate: no step can be judged against it
    const int32_t k = SaturateI32(2.0f * c / rr);
    // The pulse length in points, rounded up; the bound keeps the later index sums small.
    const int32_t P = static_cast<int32_t>(std::clamp<int64_t>(
        SaturateI32(std::ceil(fx.GetPulseTimeAt(fx.PointToTime(first)) / spacing)), 0, N + 1));
    // Distance from the window's centre to the point just after it: for b = 5 the centre is z + 2
    // and the tested point z + 5, so 3.
    const float half = static_cast<float>((b + 1) * 0.5);
    const int32_t S0 = b + P;
    if (static_cast<int64_t>(first) + S0 + 1 + b + 1 >= last)
        return last;
    float v = static_cast<float>(S0 * f * 0.5);
    float m = Mean0(trace, first, b);
    int64_t q = first;
    float mr = m;
    float ma = Mean0(trace, static_cast<int32_t>(first + S0), b);
    bool maInUse = false;
    bool high = m > e;

    // Past the points every level reads the same; the walk has nothing to find beyond that.
    const int64_t walkEnd = std::min<int64_t>(last, N + 2LL * S0 + 2LL * b + 4);
    int64_t z = static_cast<int64_t>(first) + 1;
    int64_t z2 = static_cast<int64_t>(first) + S0 + 1;
    int32_t r = 0;
    int64_t runZ = z, runZ2 = z2; // where the current run started
    float runSum = 0;
    // Dropped runs step back; the cap keeps a pathological trace from costing more than a bounded
    // number of passes.
    const int64_t cap = 64 * (walkEnd - first) + 1000;
    for (int64_t steps = 0; steps < cap; ++steps) {
        if (z >= walkEnd - b - 1)
            return last;
        if (r == 0) {
            high = m > e;
            // Sliding the mean costs two reads but works only if z has moved by exactly one since
            // the last update. Linear means and very short windows are computed afresh.
            if (b > 3 && high) {
                m += (Lv(trace, b + z - 1) - Lv(trace, z - 1)) / static_cast<float>(b);
                if (maInUse)
                    ma += (Lv(trace, b + z2 - 1) - Lv(trace, z2 - 1)) / static_cast<float>(b);
            } else {
                m = MeanByMode(trace, z, b, high);
                if (maInUse)
                    ma = MeanByMode(trace, z2, b, high);
            }
            // The slope is renewed from two window means 4b points apart. With b = 10 this first
            // happens 51 points after `first`, and then after every 11 points of advance outside a
            // run.
            if (5 * static_cast<int64_t>(b) < static_cast<int64_t>(z) - q) {
                q = z - 4 * b;
                mr = MeanByMode(trace, q, b, mr > e);
                f = (mr - m) / static_cast<float>(z - q);
                v = static_cast<float>(S0 * f * 0.5);
            }
        }
        const float x = m - (static_cast<float>(r) + half) * f;
        float g = x - Lv(trace, static_cast<int64_t>(z) + b);
        // Half the threshold on one point only triggers the closer look; the loss must exceed d
        // between the two window means, with the line's fall between them removed. Windows of 100
        // points or more first replace the single point by a short mean around it.
        if (g > d / 2) {
            if (b / 100 > 0)
                g = x - Mean0(trace, z + b - b / 100, 2 * (b / 100));
            if (g > d / 2 && last >= z2 + b && z >= first + b / 2) {
                if (!maInUse) {
                    ma = MeanByMode(trace, z2, b, high);
                    maInUse = true;
                }
                const float h = m - (2 * v + ma);
                if (h > d) {
                    out = h;
                    return FitEventStart(trace, z, P, b, f);
                }
            }
        }
        const float l = r == 0 ? g : (g + runSum) / static_cast<float>(r + 1);
        out = l;
        bool drop = false;
        // The run is judged by its mean, so one point back on the line does not necessarily end
        // it.
        if (l > d || l < -c) {
            if (r == 0) {
                runSum = g;
                r = 1;
                runZ = z;
                runZ2 = z2;
                ++z;
                ++z2;
                continue;
            }
            runSum += g;
            ++r;
        } else if (r > 0) {
            drop = true;
        }

        // A gain does not wait for a longer run: this block either returns it or drops it.
        if (!drop && r > 1 && l < 0) {
            // A gain: keep it only when it is more than the receiver recovering from a pulse.
            int32_t w = 1;
            const int32_t from = z - r - 1;
            const float a6 = MeanByMode(trace, from, b, high);
            const double a7 = MeanLevel(trace, from + S0, b, high ? 0 : 1);
            const double dd = static_cast<double>(a6) - a7 - static_cast<double>(S0) * f;
            if (dd > 0) {
                // Estimated recovery length in points. For a rise of 1 dB (l = -1) and dd = 5 the
                // factor is 0.585 / 0.9, about 0.65 of the pulse. Without a loss beyond the pulse
                // w stays 1 and the recovery test below is skipped.
                w = SaturateI32(P * (std::pow(10.0, -0.2 * l) - 1) / (1 - std::pow(10.0, -0.2 * dd)));
            }
            // z and r grow together, so this stays the point just before the run's first deviating
            // one.
            const int32_t at = z + b - r;
            // A small gain with little loss behind it must also hold as a mean over a whole pulse.
            if (-l < 2 * c && dd < c * 0.5 && r < P) {
                const float nm = MeanByMode(trace, at, P, high);
                if (nm - (m - (static_cast<float>(P / 2) + half) * f) < c)
                    drop = true;
            }
            if (!drop) {
                int32_t w2 = std::min(P, w);
                if (w2 > 2) {
                    if (w2 > rr + 10 && w2 >= 0.9 * P)
                        w2 = P / 2;
                    const double wm = MeanByMode(trace, at, w2, high);
                    if (wm <= (c / 2.0 + x) - (w2 + 1) * static_cast<double>(f) * 0.5 ||
                        (k == 0 && -l < 2 * c && Lv(trace, at) - c / 2 < Lv(trace, at - 1) - f &&
                         Lv(trace, at) - c / 2 < Lv(trace, at - 2) - 2 * f))
                        drop = true;
                }
                if (!drop)
                    return at;
            }
        }
        if (drop) {
            // Back to the point after the run's start; the frozen means belong to that start.
            z = runZ;
            z2 = runZ2;
            r = 0;
        } else if (r > 8 && r > b / 2 && out > 0) {
            return z + b - r;
        }
        ++z;
        ++z2;
    }
    return last;
}
