// Tail background correction: on long ranges the noise after the fibre end sits on a slowly varying
// offset that the acquisition leaves behind. The far part of the range is sampled with linear means, the
// background is modelled as a constant plus a parabola in time, and it is subtracted in the linear scale.
#include "analysis/filter/sorfilter.h"

#include "analysis/numerics/linefit.h"

#include <array>
#include <cmath>

namespace {

constexpr int kMaxSamples = 101;
// 0.6 A / (s / 4) with s = 0.05 A: the same count whatever the range (computed exactly, not in floating
// point, so that rounding never adds a sample in front of 0.4 A).
constexpr int kSampleCount = 48;
static_assert(kSampleCount <= kMaxSamples);
// Linear units by which a sample may lie above the lowest and still count as lowest: several times the
// noise of a mean over s / 2, a unit being about the noise of one point at the zero level.
constexpr double kLowestTolerance = 0.5;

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

    // Only long ranges whose data cover the far part of the range, with a zero level well below 0 dB.
    // Written as negations so that a NaN time refuses too.
    const double A = fx->AR;
    const double s = 0.05 * A;
    const double q = s / 4.0;
    const double z = oz->GetZeroLevel();
    const double time70 = fx->KmToTime(70.0);
    const double start = fx->GetStartTime(), end = fx->GetEndTime();
    if (!(A >= time70) || !(z <= -1.0) || !(start <= 0.4 * A) || !(end >= 0.4 * A + s) || !(q > 0.0))
        return;
    // Linear value of a sample level: the means already carry the below-zero factor.
    auto lin = [oz](double level) { return oz->LogToLinear(level, true); };

    // Sample i lies at A - (i + 1) s / 4, the mean over s / 2 around it; sample 0 is nearest the end.
    std::array<double, kMaxSamples> m{};
    double lowest = z, tLowest = 0.0; // lowest sample below z (none: z)
    int h = 0;
    int first = 0; // nearest sample to the end of the range that has data under it
    double t = A - q;
    for (int i = 0; i < kSampleCount; ++i, t -= q) {
        // A window reaching past the data is cut to it; one with less than half its width left is not
        // used (the data may end before the range does), so points outside never pose as a background.
        const double t0 = std::fmax(t - q, start), t1 = std::fmin(t + q, end);
        const bool used = t1 - t0 >= q;
        m[static_cast<size_t>(i)] = used ? MeanLevelAt(trace, t0, t1 - t0, 1) : z;
        if (!used && first == i)
            first = i + 1;
        lowest = std::fmin(lowest, m[static_cast<size_t>(i)]);
    }
    // Of samples as low as the lowest within the noise of a mean (linear, where noise adds), the one
    // furthest back counts, so that on a flat background chance does not put it at the end of the range.
    for (int i = 0; i < kSampleCount; ++i)
        if (m[static_cast<size_t>(i)] < z &&
            lin(m[static_cast<size_t>(i)]) <= lin(lowest) + kLowestTolerance) {
            h = i;
            tLowest = A - (i + 1) * q;
        }

    // The highest sample above z between the end of the range (the end of the data when that comes
    // first) and the lowest one.
    if (h <= first)
        return;
    int o = first;
    for (int i = first, found = 0; i < h; ++i)
        if (m[static_cast<size_t>(i)] > (found ? m[static_cast<size_t>(o)] : z)) {
            o = i;
            found = 1;
        }

    // The descent from o down to the lowest sample.
    if (h - o <= 1)
        return;
    int p = -1; // steepest decreasing pair (p, p + 1), in level per sample index
    double steepest = 0.0;
    for (int i = o; i < h; ++i)
        if (m[static_cast<size_t>(i)] - m[static_cast<size_t>(i + 1)] > steepest) {
            steepest = m[static_cast<size_t>(i)] - m[static_cast<size_t>(i + 1)];
            p = i;
        }
    if (p < 0)
        return;
    // C: the descent through the steepest pair ends at the lowest sample.
    const int C = h;
    // I: walking from the steepest pair back towards o, the last sample still below z.
    int I = p + 1;
    while (I - 1 > o && m[static_cast<size_t>(I - 1)] < z)
        --I;
    // When the samples never rise above z before o there is no crossing to anchor on: the middle of o .. C
    // keeps the three model samples apart, so sample noise is not extrapolated.
    if (I == o + 1 && !(m[static_cast<size_t>(o)] >= z))
        I = (o + C) / 2;
    if (C - I <= 1 || C - o <= 1 || I <= o)
        return;

    // The constant offset V from the magnitudes at I and at the middle of I .. C.
    auto magnitude = [&](double level) { return std::fabs(lin(level)); };
    const double U = magnitude(m[static_cast<size_t>(I)]);
    const double S = magnitude(m[static_cast<size_t>((I + C) / 2)]);
    // U >= 0 and 2.5 U < S keep S - 2U above 0.5 U >= 0 (and S > 0 when U is 0): no division by zero.
    double V = 2.5 * U < S ? -U * U / (S - 2.0 * U) : 0.0;
    V -= lin(m[static_cast<size_t>(I)]);
    if (!std::isfinite(V))
        return;
    const double mC = m[static_cast<size_t>(C)]; // the background level at C before the shift

    // Shift every sample by V; near the zero level the law is linear, so a parabola in levels there
    // is a parabola in power.
    for (int i = 0; i < kSampleCount; ++i)
        m[static_cast<size_t>(i)] =
            oz->ExpandBelowZero(oz->LinearToLevel(lin(m[static_cast<size_t>(i)]) + V));

    // Parabola through the samples at o, I and C, in x = l - I (o < I < C, so no divisor is 0).
    const double yI = m[static_cast<size_t>(I)];
    const double xo = o - I, xC = C - I;
    const double go = (m[static_cast<size_t>(o)] - yI) / xo, gC = (m[static_cast<size_t>(C)] - yI) / xC;
    const double a2 = (gC - go) / (xC - xo);
    const double a1 = gC - a2 * xC;
    auto model = [&](double x) { return yI + a1 * x + a2 * x * x; };

    // Check the model against the samples from the end of the range back to the lowest one. The
    // highest sample is taken among those compared, but not below the top of the linear piece of the law
    // around z (2 units), where a parabola in levels stops being one in power: noise never trips it.
    double highest = oz->ExpandBelowZero(oz->LinearToLevel(2.0));
    for (int i = first; i <= h; ++i)
        highest = std::fmax(highest, m[static_cast<size_t>(i)]);
    for (int l = first; l <= h; ++l) {
        const double y = model(l - I);
        const double half = 0.5 * h;
        const double ramp = l > half ? 20.0 * (l - half) / half : 0.0;
        const double deviation = std::fabs(lin(m[static_cast<size_t>(l)]) - lin(y));
        const double diff = oz->ExpandBelowZero(oz->LinearToLevel(deviation));
        // A model that fails anywhere (or turns NaN) is not used at all; deviations count either way.
        if (!(y <= highest + 2.0) || !(diff <= highest + ramp))
            return;
    }

    // Only a background that lies clearly below the zero level is removed.
    if (!(z - 1.0 > mC))
        return;
    // Up to the lowest sample's time (the fibre included) the background at C, a constant, comes off;
    // beyond it the model.
    const double w = lin(m[static_cast<size_t>(C)]) - V;
    // The model's origin is the time of sample I, the centre of its window, so that it meets its samples.
    const double tI = A - (I + 1) * q;
    const double b1 = a1 / q, b2 = a2 / (q * q);
    TSorBlockDataPoints* pts = trace->dataPts;
    const int32_t N = pts->GetPointCount();
    for (int32_t i = 0; i < N; ++i) {
        const double ti = fx->PointToTime(i);
        if (ti < 0.0)
            continue;
        double bg = w;
        if (ti > tLowest) {
            const double u = tI - ti; // the sample index grows backwards in time
            bg = lin(yI + b1 * u + b2 * u * u) - V;
            // Past s / 2 beyond the model's origin a background that turns positive is not followed.
            if ((ti >= tI + 0.5 * s && bg > 0.0) || !std::isfinite(bg))
                break;
        }
        const double level = oz->LinearToLevel(oz->LogToLinear(pts->GetPoint(i), false) - bg);
        if (std::isfinite(level))
            pts->SetPoint(i, level);
    }
}
