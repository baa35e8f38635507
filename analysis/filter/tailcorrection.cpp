// Tail background correction: on long ranges the noise after the fibre end sits on a slowly varying
// offset that the acquisition leaves behind. It is sampled over the far part of the range, modelled as
// a quadratic in time in the linear scale, and subtracted.
#include "analysis/filter/sorfilter.h"

#include "analysis/numerics/linefit.h"

#include <array>
#include <cmath>

namespace {

constexpr double kKmPerTimeUnit = 2.997925e-5; // at group index 1
constexpr int kMaxSamples = 101;
// Samples whose level stays this close above the zero level count as noise, not backscatter.
constexpr double kNoiseBandDb = 2.0;

// Least-squares quadratic y = c0 + c1 u + c2 u^2 through (u[i], y[i]), i < n; false when singular.
bool FitQuadratic(const double* u, const double* y, int n, double c[3]) {
    double s[5] = {0, 0, 0, 0, 0}, t[3] = {0, 0, 0};
    for (int i = 0; i < n; ++i) {
        double p = 1.0;
        for (int k = 0; k < 5; ++k) {
            if (k < 3)
                t[k] += p * y[i];
            s[k] += p;
            p *= u[i];
        }
    }
    // Normal equations, solved by Cramer's rule (3 x 3).
    const double m[3][3] = {{s[0], s[1], s[2]}, {s[1], s[2], s[3]}, {s[2], s[3], s[4]}};
    auto det = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    if (!(std::fabs(d) > 1e-300))
        return false;
    for (int k = 0; k < 3; ++k) {
        double a[3][3];
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                a[r][col] = col == k ? t[r] : m[r][col];
        c[k] = det(a) / d;
    }
    return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
}

} // namespace

void TSorFilter::CorrectTracePoints(TSorData* trace) {
    if (!trace)
        trace = Trace;
    if (!trace || !trace->dataPts || !trace->fxdParams || !trace->ozmParams)
        return;
    TSorBlockFixedParameters* fx = trace->fxdParams;
    const TSorBlockOZMParameters* oz = trace->ozmParams;
    if (fx->GI <= 0)
        return;

    // 1. Only long ranges whose data cover the far part of the range, with a zero level well below 0 dB.
    const double A = fx->AR;
    const double s = 0.05 * A;
    const double z = oz->GetZeroLevel();
    const double time70 = 70.0 / (kKmPerTimeUnit / (fx->GI * 1e-5));
    if (A < time70 || z > -1.0 || fx->GetStartTime() > 0.4 * A || fx->GetEndTime() < 0.4 * A + s)
        return;

    // 2. Mean levels (linear mode) over windows of s / 2, stepping back from the end of the range by s / 4;
    // sample 0 lies nearest the end.
    std::array<double, kMaxSamples> m{}, tm{};
    const double step = s / 4.0;
    int count = 0;
    double t = A - step;
    for (int i = 0; i < 0.6 * A / step && count < kMaxSamples; ++i) {
        m[static_cast<size_t>(count)] = MeanLevelAt(trace, t - step, s / 2.0, 1);
        tm[static_cast<size_t>(count)] = t;
        ++count;
        t -= step;
    }

    // 3-4. The background is fitted over the run of samples, from the end of the range back, that lie in
    // the noise (within a band above the zero level; below it any depth). C is the last sample of the run,
    // the one nearest the fibre end. Too short a run gives no model.
    int C = -1;
    while (C + 1 < count && m[static_cast<size_t>(C + 1)] < z + kNoiseBandDb)
        ++C;
    if (C < 2)
        return;
    double deviation = 0.0;
    std::array<double, kMaxSamples> y{}, u{};
    for (int i = 0; i <= C; ++i) {
        deviation = std::fmax(deviation, std::fabs(m[static_cast<size_t>(i)] - z));
        // Sample means are levels of linear means: their linear value keeps the sign, without the
        // below-zero factor (the mean already carries it).
        y[static_cast<size_t>(i)] = oz->LogToLinear(m[static_cast<size_t>(i)], true);
        u[static_cast<size_t>(i)] = (tm[static_cast<size_t>(i)] - tm[static_cast<size_t>(C)]) / step;
    }
    // 5. A background within 1 dB of the zero level is left alone (so a second call changes nothing).
    if (!(deviation > 1.0))
        return;
    double c[3];
    if (!FitQuadratic(u.data(), y.data(), C + 1, c))
        return;

    // The constant part (the model at C) is removed from time 0 up to C; beyond C the model follows the
    // time of each point.
    TSorBlockDataPoints* pts = trace->dataPts;
    const int32_t N = pts->GetPointCount();
    const double tC = tm[static_cast<size_t>(C)];
    for (int32_t i = 0; i < N; ++i) {
        const double ti = fx->PointToTime(i);
        if (ti < 0.0)
            continue;
        const double ui = ti > tC ? (ti - tC) / step : 0.0;
        const double bg = c[0] + c[1] * ui + c[2] * ui * ui;
        const double lin = oz->LogToLinear(pts->GetPoint(i), false) - bg;
        pts->SetPoint(i, oz->LinearToLevel(lin));
    }
}
