// Gain ratio between a sensitive record A and a coarse record B of the same fibre.
#include "engine/measT44/acq/acqtrace.h"

#include "engine/measT44/acq/acq_detail.h"

#include <algorithm>
#include <cmath>

using acq_detail::ToCount;

float NominalRatio(const TAcqTrace& a, const TAcqTrace& b) {
    // With InvFullScale 1/1000 in a and 1/100 in b the ratio is 10: a level of 500 in a
    // corresponds to 50 in b.
    return static_cast<float>(b.InvFullScale / a.InvFullScale);
}

// Collects a/b level ratios at equal raster positions where a lies in a narrow band just under
// level x Range, groups them by uninterrupted stretches and averages the groups, flat ones
// weighing more. With Range 10000, ZeroLevel 100, level 0.95 and spread 1.1 the band runs from
// about 8840 to 9315. *ratio is written only on success, so callers preset it.
int MeasureGainRatio(const TAcqTrace& a, const TAcqTrace& b, float level, float spread, float* ratio) {
    const float r0 = NominalRatio(a, b);
    const float low = spread <= 1.1f ? 0.92f : 0.82f;
    const auto range = static_cast<float>(a.Range), zero = static_cast<float>(a.ZeroLevel);
    const uint32_t hi = ToCount(range * level * 0.97f + zero);
    const uint32_t lo = ToCount(range * low * level + zero);
    const float minRatio = r0 / spread, maxRatio = r0 * spread;

    const int32_t n = a.SampleCount();
    // This many visited samples in a row at or below the band end the scan; a sample inside or
    // above the band restarts the count.
    const int32_t outLimit = n / 20 + 1;
    std::vector<float> group;
    group.reserve(static_cast<size_t>(std::min(n, 65536)));
    float groupSum = 0.0f;
    double weightedSum = 0.0, weightedCount = 0.0;

    // A group of at least 4 ratios counts by how flat it is: a drift across it keeps its last third only.
    auto weigh = [&] {
        const auto size = static_cast<int32_t>(group.size());
        const int32_t m = size / 3;
        float sum = groupSum;
        int32_t count = size;
        // Groups under 12 ratios are too short to judge in thirds and weigh 0.1 per ratio, so 40
        // such ratios are needed to reach the minimum of 4 below.
        double s = 10.0;
        if (m > 3) {
            auto mean = [&](int32_t from) {
                float t = 0.0f;
                for (int32_t k = from; k < from + m; ++k)
                    t += group[static_cast<size_t>(k)];
                return t / static_cast<float>(m);
            };
            const float t0 = mean(0), t1 = mean(m), t2 = mean(size - m);
            // Change between the last two thirds in percent, or between the first two when that is
            // tiny. The floor of 0.1 limits the weight to 10 per ratio and avoids a division by
            // zero.
            s = std::fabs(t2 - t1) / t1 * 100.0;
            if (s < 0.1)
                s = std::fabs(t0 - t1) / t1 * 100.0;
            s = std::max(s, 0.1);
            // Holds when the ratio moves over 2 % and the first step is the larger, so it is
            // settling. Means of 1.10, 1.03 and 1.02 keep only the last third.
            if ((t0 / t2 > 1.02f && t0 / t1 > t1 / t2) || (t2 / t0 > 1.02f && t1 / t0 > t2 / t1)) {
                sum = static_cast<float>(m) * t2;
                count = m;
            }
        }
        const double w = 1.0 / s;
        weightedSum += w * sum;
        weightedCount += w * count;
        group.clear();
        groupSum = 0.0f;
    };

    int32_t below = 0;
    for (int32_t i = 0; i < n && below < outLimit; ++i) {
        const uint32_t v = a.GetSample(i);
        if (v > lo && v < hi) {
            below = 0;
            const uint32_t w = b.ValueAtPosition(a.PositionOf(i));
            if (w != b.ZeroLevel) {
                // The 64-bit differences keep their sign; unsigned ones would wrap for a sample of
                // b below its zero level.
                const float q = static_cast<float>(static_cast<int64_t>(v) - a.ZeroLevel) /
                                static_cast<float>(static_cast<int64_t>(w) - b.ZeroLevel);
                if (q > minRatio && q < maxRatio) {
                    group.push_back(q);
                    groupSum += q;
                }
            }
            continue;
        }
        const bool dip = v <= lo;
        below = dip ? below + 1 : 0;
        // A group of fewer than 4 ratios is not dropped but goes on collecting after the
        // interruption.
        if (group.size() >= 4)
            weigh();
        else if (dip)
            ++i; // an open group skips the sample after a dip as well
    }

    // The negated test also rejects NaN.
    if (!(weightedCount >= 4.0))
        return 0;
    const auto r = static_cast<float>(weightedSum / weightedCount);
    if (!(r >= minRatio && r <= maxRatio))
        return 0;
    *ratio = r;
    return SaturateTo<int32_t>(weightedCount);
}

// Finds the longest of up to three stretches of a between level x and full range, splits it into
// blocks and counts, from its far end back, how many keep the a/b ratio of the last block.
double FindProportionalLevel(const TAcqTrace& a, const TAcqTrace& b, double x) {
    const double range = a.Range, zero = a.ZeroLevel;
    const uint32_t lo = ToCount(range * x * 0.95 + zero);
    const uint32_t hi = ToCount(static_cast<uint64_t>(a.ZeroLevel) + a.Range);
    const int64_t limit = static_cast<int64_t>(a.SampleCount()) - a.NoiseLength;

    struct Run {
        int32_t start, length;
    };
    std::vector<Run> runs;
    bool fine = false;
    int32_t count = 0;
    for (int64_t i = 20; i < limit && runs.size() < 3;) {
        const uint32_t v = a.GetSample(static_cast<int32_t>(i));
        if (v > lo && v < hi) {
            if (!fine) {
                // Back to just behind the previous coarse position, then sample by sample.
                fine = true;
                // A coarse hit at 120 goes back to 111, since 110 was already outside the band.
                i -= 9;
                continue;
            }
            ++count;
        } else {
            if (count >= 20) {
                runs.push_back({static_cast<int32_t>(i - count), count});
                fine = false;
            }
            count = 0;
        }
        i += fine ? 1 : 10;
    }
    if (runs.empty())
        return x;
    Run best = runs[0];
    for (const Run& r : runs)
        if (r.length > best.length)
            best = r;

    // A run has at least 20 samples, so size is at least 2. A run of 150 gives 10 blocks of 15,
    // one of 400 gives 20 blocks of 20; leftover samples at the far end are not used.
    int32_t size = best.length / 10;
    if (size > 20)
        size = best.length / 20;
    const int32_t blocks = best.length / size;
    // Ratios of the sub-blocks from the far end of the run back to its start.
    std::vector<double> ratios;
    for (int32_t k = blocks - 1; k >= 0; --k) {
        double sa = 0.0, sb = 0.0;
        for (int32_t i = best.start + k * size; i < best.start + (k + 1) * size; ++i) {
            sa += static_cast<double>(a.GetSample(i)) - a.ZeroLevel;
            sb += static_cast<double>(b.ValueAtPosition(a.PositionOf(i))) - b.ZeroLevel;
        }
        if (sb == 0.0)
            return 0.0;
        ratios.push_back(sa / sb);
    }

    double tol = 1.025;
    if (b.Range > b.ZeroLevel)
        tol = std::clamp(b.Noise * ratios[0] / (static_cast<double>(b.Range) - b.ZeroLevel) / x + 1.0, 1.025,
                         1.05);
    const double ref = ratios[0];
    int32_t j = 0;
    while (j < blocks) {
        const double q = ratios[static_cast<size_t>(j)] / ref;
        if (!(q <= tol && q * tol >= 1.0))
            break;
        ++j;
    }
    if (!(x > 0.0))
        return x;
    // Interpolates the level logarithmically along the run, from 1 at its start to x at its end.
    // With x 0.25 and 10 of 20 blocks agreeing the result is 0.5; with all agreeing it is 1.
    return std::exp(std::log(x) * (blocks - j) / blocks);
}

int EstimateGainRatio(const TAcqTrace& a, const TAcqTrace* b, int mode, float* ratio, float* level) {
    if (b == nullptr)
        return 1;
    const float r0 = NominalRatio(a, *b);
    float lf = 0.95f, spread = 1.1f;
    if (mode > 1) {
        lf = 0.7f;
        spread = mode == 2 ? 1.5f : 5.0f;
        if (b->Range == 0)
            return 0;
        // Floor of b above its zero level as a fraction of its range, widened by spread. A Floor
        // below ZeroLevel makes x negative, and the test on f then keeps 0.7.
        const double x =
            (static_cast<double>(b->Floor) - b->ZeroLevel) * (a.Scale / b->Scale) / b->Range * spread;
        const auto f = static_cast<float>(FindProportionalLevel(a, *b, x));
        if (f > 0.0f && f < 0.7f)
            lf = f;
    }
    const int32_t n = a.SampleCount();
    if (mode == 0 || n == 0) {
        *level = lf;
        *ratio = r0;
        return 0;
    }

    float r = r0;
    int count = MeasureGainRatio(a, *b, lf, spread, &r);
    if (count < n / 20) {
        // Ten bands from the weak end up; the one whose ratio lies closest to the nominal one per point.
        float best = r0;
        for (int j = 0; j < 10; ++j) {
            const auto band = static_cast<float>(j == 0 ? 0.1 : 0.1 * j + 0.05);
            float rj = r0;
            const int nj = MeasureGainRatio(a, *b, band, spread, &rj);
            // Without points rj is still r0 and would divide 0 by 0 in the score.
            if (nj == 0)
                continue;
            // With r0 10, a ratio of 10.5 on 50 points scores 0.01 and beats 10.2 on 10 points,
            // which scores 0.02.
            const float score = std::fabs(rj - r0) / static_cast<float>(nj);
            if (score < best) {
                best = score;
                lf = band;
                count = nj;
                r = rj;
            }
        }
    }
    if (count != 0) {
        auto tryBand = [&](float band) {
            float rb = r;
            const int nb = MeasureGainRatio(a, *b, band, spread, &rb);
            if (nb <= count)
                return false;
            lf = band;
            count = nb;
            r = rb;
            return true;
        };
        // The band above is tried only when the one below brings no more points.
        if (!tryBand(lf - 0.05f))
            tryBand(lf + 0.05f);
    }

    const float rel = std::fabs(r - r0) / r0;
    // Tighter than the spread in mode 3: with r0 10 ratios between 2 and 50 are measured, but only
    // those below 25 are accepted.
    const bool within = (mode == 1 && rel < 0.1f) || (mode == 2 && rel < 0.5f) || (mode == 3 && rel < 1.5f);
    if (count != 0 && within) {
        *level = lf;
        *ratio = r;
        // count is weighted, up to 10 per ratio, so a short flat stretch can pass this limit.
        if (count > n / 10)
            return 2;
        return lf >= 0.15f ? 1 : 0;
    }
    *ratio = r0;
    *level = spread * lf;
    return 0;
}
