// Joining a sensitive record (this, A) and a coarse record B of the same fibre into one trace.
#include "engine/measT44/acq/acqtrace.h"

#include "engine/measT44/acq/acq_detail.h"

#include <algorithm>
#include <cmath>

using acq_detail::ToCount;

// Stores the zero level plus the weighted mean (v * w + u) / (w + 1), where v and u are levels
// above the zero level. With v = 100, u = 80 and w = 3 that is 95. A v of 0 leaves the sample as
// it is.
void TAcqTrace::SetBlended(int32_t i, uint32_t v, uint32_t u, float w) {
    if (v == 0)
        return;
    // A negative or NaN weight becomes 0, which gives u alone.
    const float weight = w > 0.0f ? w : 0.0f;
    // An infinite weight is the limit of the formula: v alone.
    const float mixed = std::isinf(weight)
                            ? static_cast<float>(v)
                            : (static_cast<float>(v) * weight + static_cast<float>(u)) / (weight + 1.0f);
    SetSample(i, ToCount(mixed + static_cast<float>(ZeroLevel)));
}

// Sets the level of b just before start against its level from ref on and scales the result by the
// deficit at ref. Any early return leaves *length unwritten, so the caller has to initialise it.
float EstimateRecovery(const TAcqTrace& b, int32_t start, int32_t ref, int32_t end, const float* deficits,
                       int32_t* length) {
    const int64_t rf = b.ReadoutFactor;
    // The window before the event reaches back 1.5 readout factors and two more samples: with a
    // factor of 4 and start 100 it covers 92 to 99.
    int64_t s0 = SaturateTo<int64_t>(start - 1.5 * static_cast<double>(rf) - 2.0);
    const int64_t e = rf + ref + 2;
    // A run that ends before ref + rf + 2 is still accepted if it goes beyond ref + 2.
    if (e > end && !(ref + 2 < end))
        return 0.0f;
    if (!(b.FirstPosition() < static_cast<int64_t>(start) - 2))
        return 0.0f;
    s0 = std::max<int64_t>(s0, b.FirstPosition());
    if (!(std::min<int64_t>(e, end) < b.EndPosition64()))
        return 0.0f;

    const int64_t n = b.SampleCount();
    auto meanLevel = [&](int64_t from, int64_t to) { // samples from .. to - 1
        float sum = 0.0f;
        for (int64_t i = std::max<int64_t>(from, 0); i < std::min(to, n); ++i)
            sum += static_cast<float>(b.GetSample(static_cast<int32_t>(i)));
        return sum / static_cast<float>(to - from) - static_cast<float>(b.ZeroLevel);
    };
    const float m1 = meanLevel(s0, start);
    const float m2 = meanLevel(ref, ref + rf + 1);
    // m1 is a divisor twice below, so a level of one count or less ends the estimate.
    if (m1 <= 1.0f)
        return 0.0f;
    const float d = deficits[ref];
    const float amp = m2 * (static_cast<float>(b.Range) / m1) * d / m1;
    const float half = d * 0.5f;
    // The length is the number of samples until the deficit first drops below half: 0.4, 0.3,
    // 0.25, 0.15 gives 3. It is reported as 0 when the deficit or the amplitude is too small.
    int32_t j = ref;
    while (j < end && !(deficits[j] < half))
        ++j;
    *length = half > 0.02f && amp > 0.2f ? j - ref : 0;
    return amp;
}

namespace {

// Level of a count above a zero level, 0 when not above.
uint32_t Above(uint32_t v, uint32_t zero) {
    // The comparison comes first because the unsigned difference would wrap below the zero level.
    return v > zero ? v - zero : 0u;
}

} // namespace

double TAcqTrace::JoinGain(TAcqTrace& b) {
    return Join(b, 0, false);
}

double TAcqTrace::JoinGainEx(TAcqTrace& b, int mode) {
    return Join(b, mode, true);
}

// Finds the ratio r that lifts B's levels to A's counts, puts scaled B where A is saturated,
// blends the two elsewhere, and finally gives A the scale and range of B. The result is r, negated
// when q is below 1. The two early returns come before any sample is joined.
double TAcqTrace::Join(TAcqTrace& b, int mode, bool extended) {
    const float r0 = NominalRatio(*this, b);
    int q = 0;
    float r = r0, level = 0.0f;
    // RatioKnown, which EstimateNonlinearity sets after adapting b.Scale, skips the measurement
    // and takes the nominal ratio with q = 1.
    auto estimate = [&] {
        if (RatioKnown != 0) {
            q = 1;
            r = r0;
        } else {
            q = EstimateGainRatio(*this, &b, mode, &r, &level);
        }
    };
    estimate();
    if (extended && mode > 2 && r > 0.0f) {
        // A ratio far off the nominal one hints at a wrong compression coefficient: redo it and measure
        // again.
        const float rho = r / r0;
        // With r / r0 = 1.2 the coefficient is multiplied by 1.2 * 1.01 = 1.212. A known ratio
        // gives rho = 1 and skips this.
        if (rho > 1.15f || rho < 0.85f) {
            CorrectNonlinearity(static_cast<float>(NonlinCoef * rho * (0.95 + 0.05 * rho)), 0.0f, -1);
            estimate();
        }
    }
    // A record without a ceiling has no nominal ratio to scale by.
    if (!(r0 > 0.0f) || !std::isfinite(r0))
        return std::isfinite(r) ? r : 0.0;
    // The negated comparisons also catch NaN, before b.Scale is used as a divisor.
    if (!(r > 1e-6f) || !(b.Scale >= 1e-6))
        return r;

    Scale = Scale * r / r0;
    // Needs the Scale just updated, and has to run before Scale is overwritten with B's at the
    // end.
    Gain = Gain * static_cast<float>(Scale / b.Scale);

    // Keep the joined range within 32 bits.
    if (static_cast<float>(b.Range) * r > 4e9f) {
        // A range of 1e6 with r = 8000 would reach 8e9, so f is 0.5. Samples, zero level, noise,
        // ceiling, range and r must all shrink by the same factor, or the thresholds below would
        // no longer fit the samples.
        const float f = 4e9f / (static_cast<float>(b.Range) * r);
        for (TAcqSegment* s : {&Before, &Window, &After})
            for (int32_t i = 0; i < s->Size(); ++i)
                s->Data[static_cast<size_t>(i)] =
                    ToCount(static_cast<float>(s->Data[static_cast<size_t>(i)]) * f);
        r *= f;
        ZeroLevel = ToCount(static_cast<float>(ZeroLevel) * f);
        Noise = ToCount(static_cast<float>(Noise) * f);
        Ceiling = ToCount(static_cast<float>(Ceiling) * f);
        Range = ToCount(static_cast<float>(Range) * f);
        InvFullScale /= f;
    }

    // These limits refer to A's own range, so they are taken after the rescaling above and before
    // Range is replaced below.
    const uint32_t hi = ToCount(Range * 0.95), lo = ToCount(Range * 0.75), hi2 = ToCount(Range * 0.94);
    const int64_t bF =
        SaturateTo<int64_t>(static_cast<float>(static_cast<int64_t>(b.Floor) - b.ZeroLevel) * r);
    const float bN10 = static_cast<float>(b.Noise) * r * 10.0f;
    const float bN200 = static_cast<float>(b.Noise) * r * 200.0f;
    // Without a floor above B's zero level there is no scale for the blending: only saturated samples of
    // A are replaced.
    const bool blend = bF > 0;
    double c = bN200;
    if (blend) {
        // c is the scaled B level from which B gets its full weight. It ends up at least twice bF:
        // bF = 100 and bN200 = 50 give 105 first, then 200. This keeps the divisor c - bF in
        // simpleJoin positive.
        c = bN200 < static_cast<float>(bF) ? static_cast<double>(ToCount(static_cast<double>(bF) * 1.05))
                                           : bN200;
        if (SaturateTo<int64_t>(c) / bF < 2)
            c = 2.0 * static_cast<double>(bF);
    }

    const int32_t n = SampleCount();
    // Looks B up by position, not by index, so the two records may start or step differently.
    auto bLevel = [&](int32_t i) { return Above(b.ValueAtPosition(PositionOf(i)), b.ZeroLevel); };
    auto simpleJoin = [&] {
        // Without a sample of A above hi nothing is changed, not even by blending.
        if (!(MaxSample() > hi))
            return;
        for (int32_t i = 0; i < n; ++i) {
            if (b.ValueAtPosition(PositionOf(i)) == 0)
                continue;
            const uint32_t bs = ToCount(static_cast<float>(bLevel(i)) * r);
            // The lower bound of 1 keeps the ratio below from dividing by zero.
            const uint32_t a = std::max({Above(GetSample(i), ZeroLevel), Noise, 1u});
            if (a > hi || bs > hi) {
                SetSample(i, ToCount(static_cast<uint64_t>(bs) + ZeroLevel));
            } else if (a < lo) {
                if (q == 0 || !blend)
                    continue;
                const float ratio = static_cast<float>(bs) / static_cast<float>(a);
                // Between bF and c the weight grows linearly from 0 to the full ratio. With bF =
                // 100, c = 200, bs = 150 and a = 100 it is 1.5 * 0.5 = 0.75, which blends to about
                // 121.
                if (bs > c)
                    SetBlended(i, bs, a, ratio);
                else if (static_cast<int64_t>(bs) > bF && static_cast<float>(bs) > bN10)
                    SetBlended(i, bs, a,
                               ratio * static_cast<float>(static_cast<double>(bs) - static_cast<double>(bF)) /
                                   static_cast<float>(c - static_cast<double>(bF)));
            } else {
                // A comes first here with a huge weight, so its level stays practically unchanged.
                SetBlended(i, a, bs, 1e6f);
            }
        }
    };

    int32_t last = -1;
    if (extended) {
        const float limit = static_cast<float>(c) / r;
        for (int32_t i = n - 1; i >= 0; --i) {
            if (static_cast<float>(b.ValueAtPosition(PositionOf(i))) > limit) {
                last = i;
                break;
            }
        }
    }
    // last stays -1 unless extended is set, so JoinGain takes the simple way. Otherwise only
    // samples before last are joined.
    if (last < 1) {
        simpleJoin();
    } else {
        // Deficit of A below the scaled B; r marks a saturated sample. Once saturated, more than 94 % of
        // the range keeps a sample flagged.
        std::vector<float> deficit(static_cast<size_t>(last));
        bool unsaturated = false;
        for (int32_t i = 0; i < last; ++i) {
            const float bs = static_cast<float>(bLevel(i)) * r;
            const uint32_t u = GetSample(i);
            // With a range of 1000, a fall from 960 to 945 stays flagged and 935 clears it. After
            // that 945 is accepted until a sample exceeds 950.
            if (u > (unsaturated ? hi : hi2)) {
                deficit[static_cast<size_t>(i)] = r;
                unsaturated = false;
            } else {
                unsaturated = true;
                const auto a = static_cast<float>(static_cast<int64_t>(u) - ZeroLevel);
                // An A level of 900 under a scaled B of 1000 is a deficit of 0.1. The value -1
                // marks a B too weak to compare and can never pass the positive threshold below.
                deficit[static_cast<size_t>(i)] =
                    bs > 3.0f * static_cast<float>(b.Noise) ? 1.0f - a / bs : -1.0f;
            }
        }
        float amplitude = 0.0f;
        for (int32_t i = 0; i < last;) {
            const float d = deficit[static_cast<size_t>(i)];
            const float bs = static_cast<float>(bLevel(i)) * r;
            if (d >= r) {
                SetSample(i, ToCount(std::trunc(bs) + static_cast<double>(ZeroLevel)));
                ++i;
                continue;
            }
            if (!(bs > bN10) || !blend) {
                ++i;
                continue;
            }
            const auto bl = static_cast<float>(bLevel(i));
            if (d > 3.0f * static_cast<float>(b.Noise) / bl + 0.001f) {
                // A run of deficits: A recovering from saturation below the scaled B.
                int32_t end = i;
                // The run goes on while the next deficit is smaller in size than the first one.
                while (end < last - 2 && std::fabs(deficit[static_cast<size_t>(end) + 1]) < std::fabs(d))
                    ++end;
                // A lone deep dip under a strong B is replaced outright, and the next runs start
                // from full amplitude.
                if (end == i && d > 0.3f && bs > c) {
                    SetSample(i, ToCount(static_cast<double>(bs) + ZeroLevel));
                    amplitude = 1.0f;
                } else {
                    int32_t len = 0;
                    const float amp = EstimateRecovery(b, i, i, end, deficit.data(), &len);
                    // When no estimate is possible, the amplitude of the previous run stays in
                    // use.
                    if (amp > 0.0f)
                        amplitude = amp;
                    const float w0 = amplitude < 0.1f ? 10.0f * amplitude : 1.0f;
                    const float g = w0 / (3.0f * static_cast<float>(b.Noise));
                    for (int32_t k = i; k <= end; ++k) {
                        const float dk = deficit[static_cast<size_t>(k)];
                        if (!(dk > 0.0f))
                            continue;
                        const auto bk = static_cast<float>(bLevel(k));
                        // The weight is the deficit in B's counts in units of three times its
                        // noise: 0.2 * 300 / 12 = 5 for a noise of 4 and w0 = 1.
                        float w = dk * bk * g;
                        // Beyond three lengths the weight fades: with len = 2, the sample 12 after
                        // i gets half.
                        if (len != 0 && k > i + 3 * len)
                            w /= static_cast<float>(k - i) / static_cast<float>(3 * len);
                        if (w > 0.0f)
                            SetBlended(k, ToCount(bk * r), Above(GetSample(k), ZeroLevel), w);
                    }
                }
                i = end + 1;
                continue;
            }
            const uint32_t a = Above(GetSample(i), ZeroLevel);
            if (a > c)
                SetBlended(i, ToCount(bs), a, static_cast<float>(a / c));
            ++i;
        }
    }

    Scale = b.Scale;
    Range = ToCount(static_cast<float>(b.Range) * r);
    // Only the part of B's ceiling above its zero level is scaled, then set on A's zero level.
    Ceiling = ToCount(static_cast<float>(b.Ceiling - b.ZeroLevel) * r + static_cast<float>(ZeroLevel));
    NonlinGain = b.NonlinGain;
    return q < 1 ? -static_cast<double>(r) : static_cast<double>(r);
}
