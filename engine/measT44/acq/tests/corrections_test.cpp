/*
 * Tests the two corrections of a record's samples and the exact division helper.
 * CorrectNonlinearity sets the header from the ceiling, zero level and coefficients, then raises
 * the levels above a cut; mode 1 keeps a snapshot of the levels, from which mode -1 can redo the
 * correction. CorrectTail runs a low-pass along the window for each tail record and moves the
 * samples towards it. Expected values come from hand calculation, from a synthetic record with
 * known compression, or from comparing two routes to the same result.
 */
#include "engine/measT44/acq/acq_detail.h"
#include "engine/measT44/acq/synth/acqsynth.h"
#include "engine/measT44/acq/tests/acq_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// A ramp from the zero level up to the ceiling.
TAcqTrace Ramp(uint32_t zero, uint32_t ceiling, int n = 200, double scale = 1.0) {
    // Dividing by n - 1 puts the last sample exactly on the ceiling; n must be at least 2.
    std::vector<uint32_t> d;
    for (int i = 0; i < n; ++i)
        d.push_back(zero + static_cast<uint32_t>(static_cast<double>(ceiling - zero) * i / (n - 1)));
    TAcqTrace t = WindowOnly(d);
    t.ZeroLevel = zero;
    t.Ceiling = ceiling;
    t.Scale = scale;
    return t;
}

TEST(AcqNonlinearity, WithoutCoefficientsOnlyTheHeaderChanges) {
    for (int mode : {0, 1, -1}) {
        TAcqTrace t = Ramp(100, 1000, 50, 2.0);
        const auto before = Samples(t);
        t.NonlinCoef = 0.5;
        t.CorrectNonlinearity(0.0f, 0.0f, mode);
        EXPECT_EQ(Samples(t), before) << mode;
        // Full scale is ceiling x scale = 1000 x 2, but the zero fraction is taken from the
        // ceiling alone, 100 / 1000. The range is 1000 - 100 at a gain of 1.
        EXPECT_EQ(t.InvFullScale, 1.0 / 2000.0);
        EXPECT_EQ(t.ZeroFraction, 0.1);
        EXPECT_EQ(t.NonlinGain, 1.0);
        EXPECT_EQ(t.Range, 900u);
        EXPECT_EQ(t.NonlinCoef, 0.0);
        EXPECT_EQ(t.LevelCount, 0) << mode; // no snapshot either
    }
    TAcqTrace none = Ramp(100, 1000);
    none.Ceiling = 0;
    none.CorrectNonlinearity(0.5f, 0.0f, 0);
    EXPECT_EQ(none.InvFullScale, 1.0); // nothing at all without a ceiling
}

TEST(AcqNonlinearity, FullScaleGainOf1001ChangesNoSample) {
    TAcqTrace t = Ramp(0, 65536);
    const auto before = Samples(t);
    // At the top the formula would add about 65 counts, so the samples stay because of a threshold
    // on the full-scale gain and not through rounding. The header still records gain and
    // coefficient.
    t.CorrectNonlinearity(0.001f, 0.0f, 0);
    EXPECT_EQ(static_cast<float>(t.NonlinGain), 1.001f);
    EXPECT_EQ(t.NonlinCoef, static_cast<double>(0.001f));
    EXPECT_EQ(Samples(t), before);
    // The first call moved no sample, so this one starts from the raw values; a gain just above
    // 1.001 is enough to correct them.
    t.CorrectNonlinearity(0.0011f, 0.0f, 0);
    EXPECT_NE(Samples(t), before);
}

TEST(AcqNonlinearity, OnlyLevelsAboveTheCutMove) {
    // With a 4e-8 per count the cut lies about 5000 counts above the zero level, where the correction
    // first reaches one count.
    const float a = 0.04f;
    // The cut is worked out in float, as the coefficient is, so that it falls on the intended
    // count: 100 + 0.0002 / 0.00000004 = 5100.
    const float c = static_cast<float>(1.0 / 1e6) * a;
    const auto cut = static_cast<uint32_t>(100.0f + static_cast<float>(0.0002 / c));
    ASSERT_NEAR(cut, 5100u, 2u);
    for (int mode : {0, 1}) {
        TAcqTrace t = WindowOnly({cut - 1, cut, cut + 1, 600100});
        t.ZeroLevel = 100;
        t.Ceiling = 1000000;
        t.CorrectNonlinearity(a, 0.0f, mode);
        EXPECT_EQ(t.GetSample(0), cut - 1) << mode;
        EXPECT_EQ(t.GetSample(1), cut) << mode;
        // Level 5001 gains 0.00000004 x 5001 x 5001, just over one count, so the sample goes up by
        // one, from cut + 1 to cut + 2.
        EXPECT_EQ(t.GetSample(2), cut + 2) << mode;
        // y (1 + a y / full scale) = 600000 x 1.024.
        EXPECT_NEAR(t.GetSample(3), 100 + 614400, 1) << mode;
    }
}

TEST(AcqNonlinearity, QuadraticTermCorrectsInPlace) {
    const double fs = 1048576.0; // full scale of 2^20: x = y / fs exactly
    TAcqTrace t = WindowOnly({0, 419430, 838861});
    t.Ceiling = 1048576;
    t.CorrectNonlinearity(0.05f, 0.02f, 1);
    // At full scale x is 1, so the gain is 1 + 0.05 - 0.02. At x = 0.4 the factor is 1.0168 and at
    // 0.8 it is 1.0272.
    EXPECT_NEAR(t.NonlinGain, 1.03, 1e-6);
    EXPECT_NEAR(t.Range, 1.03 * fs, 1.0);
    EXPECT_EQ(t.GetSample(0), 0u);
    for (int i : {1, 2}) {
        const double y = i == 1 ? 419430.0 : 838861.0, x = y / fs;
        EXPECT_NEAR(t.GetSample(i), y * (1 + 0.05 * x - 0.02 * x * x), 2.0) << i;
    }
}

TEST(AcqNonlinearity, SnapshotLetsACorrectionBeRedone) {
    TAcqTrace once = Ramp(1000, 2000000);
    TAcqTrace twice = once;
    const auto raw = Samples(once);
    once.CorrectNonlinearity(0.08f, 0.0f, 1);
    twice.CorrectNonlinearity(0.05f, 0.0f, 1);
    EXPECT_NE(Samples(twice), Samples(once));
    // Works from the snapshot taken by the call before. Starting from the samples already
    // corrected with 0.05 would apply both corrections on top of each other.
    twice.CorrectNonlinearity(0.08f, 0.0f, -1);
    EXPECT_EQ(Samples(twice), Samples(once));
    EXPECT_NE(Samples(once), raw);

    // Without a snapshot mode -1 leaves the samples but still sets the header.
    TAcqTrace bare = Ramp(1000, 2000000);
    bare.CorrectNonlinearity(0.08f, 0.0f, -1);
    EXPECT_EQ(Samples(bare), raw);
    EXPECT_NEAR(bare.NonlinGain, 1.08, 1e-3);
    EXPECT_EQ(bare.NonlinCoef, static_cast<double>(0.08f));
}

// Noise is off, and the brightest sample, 2000 + 900000, stays below the ceiling of 1002000, so
// compression is the only difference from the clean signal.
TEST(AcqNonlinearity, UndoesAKnownCompressionOfABuiltRecord) {
    std::vector<double> light;
    for (int p = 0; p < 4000; ++p)
        light.push_back(0.9 * std::exp(-p / 800.0));
    acqsynth::Options o;
    o.window = {0, 4000, 1};
    o.zeroLevel = 2000;
    o.ceiling = 1002000;
    o.gain = 1000000.0;
    o.noiseRms = 0.0;
    o.compression = 0.02;
    acqsynth::Record r = acqsynth::Build(light, o);
    // The level m satisfies m (1 + 0.02 m / 1002000) = 900000, about 884400. The check makes sure
    // there is something to undo.
    const double top = r.trace.GetSample(0) - 2000.0;
    ASSERT_LT(top, 0.99 * 900000.0); // compressed by about 1.8 %
    r.trace.CorrectNonlinearity(0.02f, 0.0f, 1);
    for (int32_t i = 0; i < r.trace.SampleCount(); ++i) {
        const double want = r.clean[static_cast<size_t>(i)] - 2000.0;
        EXPECT_NEAR(r.trace.GetSample(i) - 2000.0, want, 0.005 * want + 1.0) << i;
    }
}

TEST(AcqTail, HandComputedLowPass) {
    // Amplitude 500 per mille: each sample moves halfway to the low-pass; time constant of 2 samples.
    const double q = -1.0 / std::log(0.5);
    // With this q, exp(-1 / q) is 0.5, so the low-pass halves its distance to the signal at each
    // sample.
    const TailRecord rec{500.0, q / 10000.0};
    // The low-pass starts at the first sample. Before the offset the results are 100, 850, 225 and
    // 162.5; the last stands 62.5 above the zero level, which gives the offset of 63.
    TAcqTrace t = WindowOnly({100, 1100, 100, 100});
    t.ZeroLevel = 100;
    t.CorrectTail(&rec, 1.0, 1);
    // Low-pass 100, 600, 350, 225; residual offset 63 taken off every sample.
    EXPECT_EQ(Samples(t), (std::vector<uint32_t>{37, 787, 162, 100}));

    // A trace that ends at the zero level leaves no offset: nothing is taken off.
    TAcqTrace settled = WindowOnly(Concat({100, 1100}, Repeat(100, 20)));
    // The low-pass is 500 too high at the step and has halved twenty times by the end, to about
    // 0.0005, so no offset is left and 850 stays.
    settled.ZeroLevel = 100;
    settled.CorrectTail(&rec, 1.0, 1);
    EXPECT_EQ(settled.GetSample(0), 100u);
    EXPECT_EQ(settled.GetSample(1), 850u);
    EXPECT_EQ(settled.GetSample(21), 100u);
}

TEST(AcqTail, RecordsApplyInOrderAndCoarseWindowsAreLeft) {
    const TailRecord recs[4] = {{20.0, 0.05}, {5.0, 0.5}, {50.0, 0.01}, {2.0, 2.0}};
    std::vector<double> light;
    for (int p = 0; p < 3000; ++p)
        light.push_back(p < 30 ? 0.5 : 0.01 * std::exp(-p / 1000.0));
    acqsynth::Options o;
    o.window = {0, 3000, 1};
    o.noiseRms = 0.0;
    o.noiseFirst = 2500;
    const TAcqTrace base = acqsynth::Build(light, o).trace;

    TAcqTrace all = base, oneByOne = base;
    all.CorrectTail(recs, 0.5, 4);
    // The same order as in the array matters, since each record works on samples already changed
    // by the one before. Equality is exact, so rounding has to happen per record in both routes.
    for (const TailRecord& r : recs)
        oneByOne.CorrectTail(&r, 0.5, 1);
    EXPECT_EQ(Samples(all), Samples(oneByOne));
    // Without this check, a routine that did nothing would pass the comparison above.
    EXPECT_NE(Samples(all), Samples(base));

    const struct {
        const char* what;
        int step;
        TailRecord rec;
        double spacing;
    } untouched[] = {
        {"window step 3", 3, recs[0], 0.5},
        {"amplitude 0", 1, {0.0, 0.05}, 0.5},
        {"negative amplitude", 1, {-20.0, 0.05}, 0.5},
        {"time constant 0", 1, {20.0, 0.0}, 0.5},
        {"spacing 0", 1, recs[0], 0.0},
    };
    for (const auto& c : untouched) {
        TAcqTrace t = base;
        // Only the step changes, not the data, so the samples can still be compared by index with
        // the base record.
        t.Window.Step = c.step;
        t.CorrectTail(&c.rec, c.spacing, 1);
        EXPECT_EQ(Samples(t), Samples(base)) << c.what;
    }
}

} // namespace

namespace {

TEST(AcqTail, FixedDivisorIsExactForEveryDividendItMeets) {
    // A fixed seed repeats the same dividends in each run.
    std::mt19937_64 rng(7);
    const uint64_t limit = uint64_t{1} << 34;
    for (uint64_t d :
         {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{7}, uint64_t{1000}, uint64_t{999999937},
          (uint64_t{1} << 30) - 1, uint64_t{1} << 30, (uint64_t{1} << 30) + 1, uint64_t{UINT32_MAX}}) {
        const acq_detail::FixedDivisor div(d);
        // A wrong quotient shows first next to a multiple of the divisor. For 1000 the last
        // multiple up to 2^34 is 17179869000, with quotient 17179869, and one less must give
        // 17179868. Where the divisor is a power of two, that multiple is 2^34 itself.
        std::vector<uint64_t> dividends = {
            0, 1, d - 1, d, d + 1, UINT32_MAX, limit - 1, limit - d, (limit / d) * d, (limit / d) * d - 1};
        for (int k = 0; k < 20000; ++k)
            dividends.push_back(rng() % limit);
        for (uint64_t n : dividends)
            ASSERT_EQ(div.Divide(n), n / d) << n << " / " << d;
    }
}

} // namespace
