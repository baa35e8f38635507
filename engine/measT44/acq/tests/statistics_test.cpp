/*
 * Checks the figures TAcqTrace derives from its samples: zero level, noise, signal-to-noise ratio,
 * peak fill and mean level. The records hold simple, hand-picked sample values, so the expected
 * results can be worked out on paper. The estimates are linked through ZeroLevel and Noise stored
 * in the trace: the zero-level and noise estimates fill a value that is still 0 and keep one
 * already set. Call order therefore changes results, and most cases start from a freshly built
 * trace.
 */
#include "engine/measT44/acq/tests/acq_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

// 1000 samples at full resolution: a falling signal, then a flat stretch of 500 samples at `dark`.
TAcqTrace WithNoiseWindow(uint32_t dark, int32_t first = 500, int32_t length = 500) {
    std::vector<uint32_t> d;
    for (int i = 0; i < 500; ++i)
        d.push_back(static_cast<uint32_t>(5000 - 8 * i));
    for (int i = 0; i < 500; ++i)
        d.push_back(dark);
    TAcqTrace t = WindowOnly(d);
    t.NoiseFirst = first;
    t.NoiseLength = length;
    return t;
}

TEST(AcqStatistics, NoiseWindowMayReachTwoPercentPastTheEnd) {
    // The tolerance is relative to the window length, not the record: 500 samples allow an overrun
    // of 10. A window from 510 would end at 1010 and is cut to 490 samples, while one ending at
    // 1015 is refused. The cut length is written back to the trace, hence storedLength.
    const struct {
        int32_t first;
        int32_t length;
        double result;
        int32_t storedLength;
    } cases[] = {
        {500, 500, 100.0, 500}, // fits
        {505, 500, 100.0, 495}, // 1 % past the end: cut to the end
        {510, 500, 100.0, 490}, // 2 %: still cut
        {515, 500, -1.0, 500},  // 3 %: fails
        {-10, 500, -1.0, 500},  // starts before the first sample
        {500, 0, -1.0, 0},      // empty
        {700, 1, -1.0, 1},      // a single position has no halves
    };
    for (const auto& c : cases) {
        TAcqTrace t = WithNoiseWindow(100, c.first, c.length);
        EXPECT_EQ(t.EstimateZeroLevel(), c.result) << c.first << " " << c.length;
        EXPECT_EQ(t.NoiseLength, c.storedLength) << c.first;
        EXPECT_EQ(t.ZeroLevel, c.result > 0 ? 100u : 0u) << c.first;
    }
    TAcqTrace before = WithNoiseWindow(100, -10, 500);
    EXPECT_EQ(before.EstimateNoise(), 0.0);
    EXPECT_EQ(before.Noise, 0u);
}

// A first half at 103 against 100 is taken alone. With the second half higher, the mean over the
// whole window counts, (100 + 103) / 2 = 101.5; the return value keeps the fraction that the
// stored integer loses.
TEST(AcqStatistics, ZeroLevelTakesTheFirstHalfWhenItIsHigher) {
    TAcqTrace t = WithNoiseWindow(100);
    for (int i = 500; i < 750; ++i)
        t.SetSample(i, 103);
    EXPECT_EQ(t.EstimateZeroLevel(), 103.0);
    EXPECT_EQ(t.ZeroLevel, 103u);

    TAcqTrace u = WithNoiseWindow(100);
    for (int i = 750; i < 1000; ++i)
        u.SetSample(i, 103);
    EXPECT_EQ(u.EstimateZeroLevel(), 101.5); // both halves
    EXPECT_EQ(u.ZeroLevel, 102u);            // rounded to nearest
}

TEST(AcqStatistics, NoiseIsTheRmsAroundTheZeroLevel) {
    TAcqTrace t = WithNoiseWindow(0);
    for (int i = 500; i < 1000; ++i)
        t.SetSample(i, i % 2 ? 98 : 102);
    EXPECT_DOUBLE_EQ(t.EstimateNoise(), 2.0); // the zero level is measured first
    EXPECT_EQ(t.ZeroLevel, 100u);
    EXPECT_EQ(t.Noise, 2u);

    // A zero level already set stays; the noise is then taken around it plus one half.
    TAcqTrace u = WithNoiseWindow(0);
    for (int i = 500; i < 1000; ++i)
        u.SetSample(i, i % 2 ? 98 : 102);
    // Around 100.5 the samples 98 and 102 deviate by 2.5 and 1.5, so the result is sqrt(4.25),
    // about 2.06, stored as 2.
    u.ZeroLevel = 100;
    EXPECT_EQ(u.EstimateZeroLevel(), 100.0);
    EXPECT_EQ(u.ZeroLevel, 100u);
    EXPECT_DOUBLE_EQ(u.EstimateNoise(), std::sqrt((2.5 * 2.5 + 1.5 * 1.5) / 2));
    EXPECT_EQ(u.Noise, 2u);
    u.Noise = 7; // a set noise stays
    u.EstimateNoise();
    EXPECT_EQ(u.Noise, 7u);

    // No 2 % tolerance for the noise.
    TAcqTrace over = WithNoiseWindow(100, 505, 500);
    EXPECT_EQ(over.EstimateNoise(), 0.0);
}

TEST(AcqStatistics, SnrUsesTheMeasuredOrTheStoredNoise) {
    TAcqTrace coarse = Rec(TAcqSegment{}, Seg(0, 2, Repeat(100, 10)));
    coarse.Ceiling = 1100;
    coarse.ZeroLevel = 100;
    // The stored noise is used here: (1100 - 100) / 4 = 250.
    coarse.Noise = 4;
    EXPECT_EQ(coarse.GetSnr(), 250.0);
    coarse.Noise = 0;
    EXPECT_EQ(coarse.GetSnr(), 2000.0); // divided by 0.5

    TAcqTrace fine = WithNoiseWindow(0);
    for (int i = 500; i < 1000; ++i)
        fine.SetSample(i, i % 2 ? 98 : 102);
    // Neither zero level nor noise is set, so the call measures both first: 100 and 2, giving
    // (10100 - 100) / 2.
    fine.Ceiling = 10100;
    EXPECT_DOUBLE_EQ(fine.GetSnr(), 5000.0);
}

TEST(AcqStatistics, PeakFill) {
    TAcqTrace t = WindowOnly({150, 600, 200});
    t.ZeroLevel = 100;
    t.Ceiling = 1100;
    EXPECT_DOUBLE_EQ(t.GetPeakFill(), 0.5);
    // A ceiling equal to the zero level leaves no range to divide by, and the result must be 0.
    t.Ceiling = 100;
    EXPECT_EQ(t.GetPeakFill(), 0.0);
    // A peak below the zero level gives a negative fill, (95 - 100) / (200 - 100), which is not
    // clamped.
    TAcqTrace dark = WindowOnly({90, 95});
    dark.ZeroLevel = 100;
    dark.Ceiling = 200;
    EXPECT_DOUBLE_EQ(dark.GetPeakFill(), -0.05);
}

TEST(AcqStatistics, MeanLevelFromSamplesOrSnapshot) {
    TAcqTrace t = WindowOnly({110, 120, 130, 140});
    t.ZeroLevel = 100;
    // The end index is exclusive: samples 120 and 130 lie 20 and 30 above the zero level. Empty
    // and reversed ranges give 0.
    EXPECT_DOUBLE_EQ(t.MeanLevel(1, 3), 25.0);
    EXPECT_EQ(t.MeanLevel(2, 2), 0.0);
    t.BuildLevels();
    t.SetSample(1, 1000); // the snapshot is what counts once it exists
    EXPECT_DOUBLE_EQ(t.MeanLevel(1, 3), 25.0);
    EXPECT_EQ(t.MeanLevel(3, 1), 0.0);
}

TEST(AcqStatistics, RefineZeroLevelFollowsAFlatEndBelowIt) {
    auto record = [](int n, uint32_t early, uint32_t late) {
        std::vector<uint32_t> d(static_cast<size_t>(n), 500);
        for (int i = std::max(0, n - 20); i < n - 10; ++i)
            d[static_cast<size_t>(i)] = early;
        for (int i = std::max(0, n - 10); i < n; ++i)
            d[static_cast<size_t>(i)] = late;
        TAcqTrace t = WindowOnly(d);
        t.ZeroLevel = 100;
        t.Noise = 10;
        return t;
    };
    // With 200 samples, early and late fill the two halves of the last tenth. A drop from 92 to 90
    // is below half the noise of 10, so their mean 91 is adopted; a drop from 95 to 90 reaches
    // that half and leaves the level at 100.
    const struct {
        const char* what;
        int n;
        uint32_t early, late, zero;
    } cases[] = {
        {"flat end below", 200, 92, 90, 91},
        {"fewer than 20 samples", 19, 90, 90, 100},
        {"end above the zero level", 200, 110, 110, 100},
        {"end still falling by half the noise", 200, 95, 90, 100},
        {"only the last twentieth below", 200, 101, 90, 100},
    };
    for (const auto& c : cases) {
        TAcqTrace t = record(c.n, c.early, c.late);
        t.RefineZeroLevel();
        EXPECT_EQ(t.ZeroLevel, c.zero) << c.what;
    }
}

} // namespace
