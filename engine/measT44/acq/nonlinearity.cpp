// Nonlinearity of a sensitive record A measured against its coarse companion B.
#include "engine/measT44/acq/acqtrace.h"

#include "engine/measT44/acq/acq_detail.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

using acq_detail::ToCount;

// Solves y * (1 + k * y) = z * x * (1 + k * x) for k, with x the low and y the high level of A and
// z the ratio of the same levels in B. For x = 0.1, y = 0.7 and z = 8, t is 1.143, d is 0.586 and
// k about 0.244. y must not be 0.
double NonlinFromLevels(double x, double y, double z) {
    const double t = x / y * z;
    const double d = y - t * x;
    return d < 1e-6 ? 0.0 : (t - 1.0) / d;
}

// Returns the start of the longest run of A's levels within a band, the earliest one on a tie. A
// run must start in the inner band but may continue in the wider outer one, so noise at the edge
// does not split it. For 0.80 and 0.77 the inner band is 0.7715 to 0.7985, the outer 0.7685 to
// 0.8015.
int32_t FindPlateau(const TAcqTrace& a, const TAcqTrace& b, double upper, double lower, int32_t* length) {
    const double r = static_cast<uint32_t>(a.Ceiling - a.ZeroLevel);
    const double d = (upper - lower) * 0.05;
    const uint32_t outerLo = ToCount((lower - d) * r), outerHi = ToCount((upper + d) * r);
    const uint32_t innerLo = ToCount((lower + d) * r), innerHi = ToCount((upper - d) * r);
    const int32_t n = a.SampleCount();
    const int32_t held = std::min<int32_t>(a.LevelCount, static_cast<int32_t>(a.Levels.size()));
    int32_t bestStart = 0, bestLength = 0, start = 0, run = 0;
    for (int32_t i = 1; i < n; ++i) {
        const uint32_t v = ToCount(i < held ? a.Levels[static_cast<size_t>(i)] : 0.0);
        // Indices beyond the held levels read as 0, and a B sample of 0 also ends the run.
        if (v < outerLo || v > outerHi || b.GetSample(i) == 0) {
            if (run > bestLength) {
                bestStart = start;
                bestLength = run;
            }
            run = 0;
        } else if (run > 0) {
            ++run;
        } else if (v >= innerLo && v <= innerHi) {
            start = i;
            run = 1;
        }
    }
    *length = bestLength;
    return bestStart;
}

// Compares a high and a low level of A with B at the same places and derives the coefficient that
// makes both ratios agree. A result of 0 can mean failure, so the caller weighs it by counts. The
// first return leaves *ratio untouched.
double MeasureNonlinearity(const TAcqTrace& a, const TAcqTrace& b, double hiLevel, double loLevel,
                           int32_t counts[2], double* ratio) {
    const uint32_t nA = ToCount(a.Noise * 4.5), nB = ToCount(b.Noise * 4.5);
    auto pf = static_cast<float>(a.GetPeakFill());
    const double q = loLevel / hiLevel;
    const double g = a.InvFullScale / b.InvFullScale;
    counts[0] = counts[1] = 0;
    // The coefficient already applied to A; none when A has no range above its zero level.
    double k0 = 0.0;
    if (a.Ceiling > a.ZeroLevel)
        k0 = (a.NonlinGain - 1.0) / (static_cast<double>(a.Ceiling - a.ZeroLevel) * a.InvFullScale);

    const double u = a.NonlinGain * hiLevel;
    if (pf < 0.625 * u)
        return 0.0;
    // A peak below u moves both bands down with it, since they are fractions of pf.
    if (pf > u)
        pf = static_cast<float>(u);

    const double r = static_cast<uint32_t>(a.Ceiling - a.ZeroLevel);
    const double z = a.ZeroLevel;
    // With pf = 0.8, q = 0.1875, r = 10000 and z = 100 the high band is about 7860 to 8100 and the
    // low one 1555 to 1600.
    const uint32_t highLo = ToCount(z + 0.97 * pf * r), highHi = ToCount(z + pf * r);
    const uint32_t lowLo = ToCount(z + 0.97 * pf * q * r), lowHi = ToCount(z + pf * q * r);
    *ratio = -1.0;

    if (!a.HasLevels()) {
        // Band method: high points count only where A and B change alike within their noise.
        const int32_t n = a.SampleCount();
        double highA = 0.0, highB = 0.0, lowA = 0.0, lowB = 0.0;
        auto sa = [&](int32_t i) { return static_cast<int64_t>(a.GetSample(i)); };
        auto sb = [&](int32_t i) { return static_cast<int64_t>(b.GetSample(i)); };
        for (int32_t j = 0; j + 2 < n - 10; ++j) {
            const uint32_t v = a.GetSample(j + 1);
            const auto bv = static_cast<float>(sb(j + 1) - b.ZeroLevel);
            if (!(bv > 0.0f))
                continue;
            if (v >= highLo && v <= highHi) {
                // The smaller of the changes over two and three samples is used for A.
                const int64_t dA = std::min(std::llabs(sa(j + 2) - sa(j)), std::llabs(sa(j + 3) - sa(j)));
                const int64_t dB = std::llabs(sb(j + 2) - sb(j));
                const double aLo = static_cast<double>(std::max<int64_t>(dA - nA, 0)) * g;
                const double aHi = static_cast<double>(dA + nA) * g;
                const double bLo = static_cast<double>(std::max<int64_t>(dB - nB, 0));
                const double bHi = static_cast<double>(dB + nB);
                // The point counts if the two intervals overlap. A change of 100 ± 20 in A with g
                // = 0.5 gives 40 to 60, which meets 45 to 55 from B.
                if (aLo <= bHi && bLo <= aHi) {
                    ++counts[0];
                    highA += static_cast<double>(v) - a.ZeroLevel;
                    highB += bv;
                }
            }
            if (v >= lowLo && v <= lowHi) {
                ++counts[1];
                lowA += static_cast<double>(v) - a.ZeroLevel;
                lowB += bv;
            }
        }
        // The product must be at least 4, for example two points in each band. It also keeps the
        // divisions below from meeting an empty band.
        if (static_cast<int64_t>(counts[0]) * counts[1] <= 3)
            return 0.0;
        double m0 = highA / counts[0] * a.InvFullScale, m1 = lowA / counts[1] * a.InvFullScale;
        const double m2 = highB / counts[0], m3 = lowB / counts[1];
        // Inverts m = x + k0 * x * x. For m = 0.88 and k0 = 0.125 the root is 1.2 and x is 0.8.
        if (k0 > 0.0001) {
            // Back to the levels before the correction already applied.
            m0 = (std::sqrt(1.0 + 4.0 * m0 * k0) - 1.0) * 0.5 / k0;
            m1 = (std::sqrt(1.0 + 4.0 * m1 * k0) - 1.0) * 0.5 / k0;
        }
        if (m3 < 0.0001) {
            // An empty count makes the weight of this pass 0 in EstimateNonlinearity.
            counts[1] = 0;
            return 0.0;
        }
        if (m0 < 1e-6)
            return 0.0;
        return static_cast<float>(NonlinFromLevels(m1, m0, m2 / m3));
    }

    // Plateau method, on the snapshot of the uncorrected levels.
    int32_t len1 = 0, len2 = 0;
    const int32_t s1 = FindPlateau(a, b, hiLevel, hiLevel - 0.03, &len1);
    const int32_t s2 = FindPlateau(a, b, loLevel, loLevel - 0.03, &len2);
    if (!(len1 > 1 && len2 > 1))
        return 0.0;
    const auto mA1 = static_cast<float>(a.MeanLevel(s1, s1 + len1) * a.InvFullScale);
    const auto mA2 = static_cast<float>(a.MeanLevel(s2, s2 + len2) * a.InvFullScale);
    const int32_t st = a.Window.StepOrOne();
    const auto span = [&](int32_t s, int32_t len) {
        // A's level index is multiplied by the window step to reach the matching samples of B.
        return static_cast<float>(
            b.MeanLevel(acq_detail::ToI32(static_cast<int64_t>(st) * s),
                        acq_detail::ToI32(static_cast<int64_t>(st) * s + static_cast<int64_t>(st) * len)));
    };
    const float mB1 = span(s1, len1), mB2 = span(s2, len2);
    if (mB2 == 0.0f)
        return 0.0;
    const float zr = mB1 / mB2;
    const float den = mA1 * mA1 - zr * mA2 * mA2;
    if (den == 0.0f)
        return 0.0;
    // Same condition as in NonlinFromLevels, solved without dividing by the high level first.
    const float c = (mA2 * zr - mA1) / den;
    *ratio = (c * mA2 + 1.0f) * mA2 * a.Scale / mB2 * b.Ceiling;
    counts[0] = acq_detail::ToI32(static_cast<int64_t>(st) * len1);
    counts[1] = acq_detail::ToI32(static_cast<int64_t>(st) * len2);
    return c;
}

// Measures twice at different levels and averages by weight. With a good ratio it also rewrites
// B's scale, marks the ratio as known and corrects A, so both records may change.
double EstimateNonlinearity(TAcqTrace& a, TAcqTrace& b) {
    // The scarcer band dominates: 100 and 25 points give 50 / 15 = 3.3, and an empty band gives 0.
    auto weight = [](const int32_t k[2]) {
        if (k[0] == 0 || k[1] == 0)
            return 0.0;
        const double x = k[0], y = k[1];
        return std::sqrt(x * y) / (std::sqrt(x) + std::sqrt(y));
    };
    int32_t k1[2] = {0, 0}, k2[2] = {0, 0};
    double o1 = 0.0, o2 = 0.0;
    const double c1 = MeasureNonlinearity(a, b, 0.8, 0.15, k1, &o1);
    const double w1 = weight(k1);
    double hi, lo;
    // Fewer low points move the second pair of levels up, otherwise it moves down; an empty band
    // shifts the low level further.
    if (k1[1] < k1[0]) {
        hi = 0.85;
        lo = k1[1] == 0 ? 0.21 : 0.18;
    } else {
        hi = k1[0] == 0 ? 0.7 : 0.75;
        lo = k1[0] == 0 ? 0.11 : 0.13;
    }
    const double c2 = MeasureNonlinearity(a, b, hi, lo, k2, &o2);
    const double w2 = weight(k2);
    const double total = w1 + w2;
    // Sixteen points in every band of both passes just reach this limit, as each pass then weighs
    // 2.
    if (!(total >= 4.0))
        return 0.0;
    const double c = (w2 * c2 + w1 * c1) / total;

    // The band method leaves its ratio at -1, so only plateau results enter this mean.
    const double v1 = o1 < 0.0 ? 0.0 : w1, v2 = o2 < 0.0 ? 0.0 : w2;
    const double o = v1 + v2 > 0.0 ? (v2 * o2 + v1 * o1) / (v1 + v2) : 0.0;
    if (o > 0.0 && total > 10.0) {
        b.Scale = a.Scale / o;
        // Uses the Scale set on the line before, so the order matters.
        b.InvFullScale = 1.0 / (b.Scale * b.Ceiling);
        a.RatioKnown = 1;
        a.RatioSet = 1;
        a.CorrectNonlinearity(static_cast<float>(c), 0.0f, -1);
    }
    return c;
}
