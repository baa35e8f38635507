#include "engine/measT44/acq/tests/pair_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A: full scale 1 001 000 with zero level 1000 (range 1e6). B: the same ceiling at a tenth of A's
// scale (r0 = 10), zero level 500, noise 50 and a floor 100 above its zero level: bF = 1000,
// bN10 = 5000 and c = bN200 = 100 000 in A's counts.
Pair JoinPair(const std::vector<double>& aLevels, const std::vector<double>& bLevels) {
    std::vector<uint32_t> a, b;
    for (double v : aLevels)
        a.push_back(static_cast<uint32_t>(1000 + v));
    for (double v : bLevels)
        b.push_back(v < 0 ? 0u : static_cast<uint32_t>(500 + v / 10));
    Pair p = MakePair(a, b, 1001000, 1000, 500, 0.1);
    p.b.Noise = 50;
    p.b.Floor = 600;
    p.b.NonlinGain = 1.02;
    p.a.Gain = 2.0;
    return p;
}

double Blend(double v, double u, double w) {
    return (v * w + u) / (w + 1);
}

TEST(Join, NothingSaturatedOnlyMovesTheHeader) {
    for (uint32_t known : {0u, 1u}) {
        Pair p = JoinPair({500000, 300000, 2000}, {500000, 310000, 2500});
        p.a.RatioKnown = known;
        const auto before = Samples(p.a);
        const double r = p.a.JoinGain(p.b);
        EXPECT_EQ(r, known ? 10.0 : -10.0);
        EXPECT_EQ(Samples(p.a), before);
        EXPECT_EQ(p.a.Scale, 0.1);
        EXPECT_FLOAT_EQ(p.a.Gain, 20.0f);
        EXPECT_EQ(p.a.Range, 10005000u);
        EXPECT_EQ(p.a.Ceiling, 10005000u + 1000u);
        EXPECT_EQ(p.a.NonlinGain, 1.02);
    }
}

TEST(Join, NoNominalRatioStopsTheJoin) {
    // A record without a usable full scale: r0 is infinite.
    Pair p = JoinPair({960000, 300000}, {960000, 310000});
    p.a.InvFullScale = 0.0;
    const auto before = Samples(p.a);
    EXPECT_EQ(p.a.JoinGain(p.b), 0.0);
    EXPECT_EQ(Samples(p.a), before);
    EXPECT_EQ(p.a.Scale, 1.0);
}

TEST(Join, SimpleJoinReplacesKeepsAndBlends) {
    // A levels against B levels (both in A's counts).
    Pair p =
        JoinPair({960000, 800000, 300000, 50000, 2000, 1000000}, {960000, 805000, 310000, 60000, 3000, -1});
    p.a.RatioKnown = 1;
    ASSERT_EQ(p.a.JoinGain(p.b), 10.0);
    const double wLow = 1.2 * (60000.0 - 1000.0) / (100000.0 - 1000.0);
    const struct {
        const char* what;
        double expected;
    } cases[] = {
        {"96 %: B times r", 961000},
        {"80 %: kept", 801000},
        {"below 75 %, B above c: blended by b / a", 1000 + Blend(310000, 300000, 310000.0 / 300000.0)},
        {"B between the floor and c: blended less", 1000 + Blend(60000, 50000, wLow)},
        {"weak: kept", 3000},
        {"no B sample: kept even when saturated", 1001000},
    };
    for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(p.a.GetSample(i), cases[i].expected, 2.0) << cases[i].what;

    // Without a measured ratio (quality 0) nothing below 75 % is blended.
    Pair q = JoinPair({960000, 300000}, {960000, 310000});
    EXPECT_EQ(q.a.JoinGain(q.b), -10.0);
    EXPECT_EQ(q.a.GetSample(0), 961000u);
    EXPECT_EQ(q.a.GetSample(1), 301000u);

    // Without a floor above B's zero level only saturated samples are replaced.
    Pair f = JoinPair({960000, 300000}, {960000, 310000});
    f.b.Floor = 500;
    f.a.RatioKnown = 1;
    f.a.JoinGain(f.b);
    EXPECT_EQ(f.a.GetSample(0), 961000u);
    EXPECT_EQ(f.a.GetSample(1), 301000u);
}

TEST(Join, WideJoinedRangeIsScaledIntoThirtyTwoBits) {
    Pair p = MakePair({500001000, 2000000000}, {50000500, 200000500}, 2000000000, 1000, 500, 0.1);
    p.a.RatioKnown = 1;
    p.a.Noise = 100;
    const double inv = p.a.InvFullScale;
    const double r = p.a.JoinGain(p.b);
    // f = 4e9 / (B's range x 10) = 0.2: the ratio, A's levels and its header shrink by it.
    EXPECT_NEAR(r, 2.0, 1e-5);
    EXPECT_EQ(p.a.ZeroLevel, 200u);
    EXPECT_EQ(p.a.Noise, 20u);
    EXPECT_NEAR(p.a.InvFullScale, inv / 0.2, inv / 0.2 * 1e-5);
    EXPECT_NEAR(p.a.Range, 4e9, 1e3);
    EXPECT_NEAR(p.a.GetSample(0), 100000200, 64);
    // The saturated sample: B's level times the reduced ratio.
    EXPECT_NEAR(p.a.GetSample(1), 200000000 * 2.0 + 200, 512);
}

TEST(Join, ExtendedJoinRemembersSaturation) {
    // Zero level 0 for A; B reads 1 % above A / 10. B's noise 400 puts c at 800 000.
    const std::vector<double> a = {500000, 945000, 960000, 945000, 900000, 900000, 100000, 100000};
    std::vector<uint32_t> ra, rb;
    for (double v : a) {
        ra.push_back(static_cast<uint32_t>(v));
        rb.push_back(static_cast<uint32_t>(500 + std::lround(v * 0.101)));
    }
    Pair p = MakePair(ra, rb, 1000000, 0, 500, 0.1);
    p.b.Noise = 400;
    p.b.Floor = 600;
    p.a.RatioKnown = 1;
    ASSERT_EQ(p.a.JoinGainEx(p.b, 1), 10.0);
    EXPECT_EQ(p.a.GetSample(0), 500000u);                   // below c: kept
    EXPECT_EQ(p.a.GetSample(2), (rb[2] - 500) * 10);        // saturated: B
    EXPECT_EQ(p.a.GetSample(3), (rb[3] - 500) * 10);        // 94.5 % right after it: still saturated
    EXPECT_GT(p.a.GetSample(1), 945000u);                   // 94.5 % after an unsaturated sample:
    EXPECT_LT(p.a.GetSample(1), (rb[1] - 500) * 10 - 1000); // blended toward B by level / c
    EXPECT_NEAR(p.a.GetSample(1), Blend((rb[1] - 500) * 10.0, 945000, 945000 / 800000.0), 2);
    for (int i = 5; i < 8; ++i)
        EXPECT_EQ(p.a.GetSample(i), ra[static_cast<size_t>(i)]) << i; // past the last strong B sample
}

TEST(Join, ExtendedJoinPullsARecoveringStretchTowardB) {
    // Five saturated samples, then A recovers with a deficit of 20 % falling by a fifth per sample.
    std::vector<uint32_t> ra, rb;
    std::vector<double> deficit;
    for (int i = 0; i < 60; ++i) {
        const double level = 500000.0 - 2000.0 * i;
        const double d = i < 5 ? 0.0 : 0.2 * std::pow(0.8, i - 5);
        deficit.push_back(d);
        ra.push_back(i < 5 ? 1000000u : static_cast<uint32_t>(std::lround(level * (1.0 - d))));
        rb.push_back(static_cast<uint32_t>(500 + std::lround(level / 10)));
    }
    ra.push_back(10);
    rb.push_back(510);
    Pair p = MakePair(ra, rb, 1000000, 0, 500, 0.1);
    p.b.Noise = 50;
    p.b.Floor = 600;
    p.b.ReadoutFactor = 3;
    p.a.RatioKnown = 1;
    p.a.JoinGainEx(p.b, 1);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(p.a.GetSample(i), (rb[static_cast<size_t>(i)] - 500) * 10) << i;
    // The strong start of the recovery is mostly B; every deficit shrinks.
    for (int i = 5; i < 45; ++i) {
        const double b = (rb[static_cast<size_t>(i)] - 500) * 10.0;
        const double d = deficit[static_cast<size_t>(i)], after = 1.0 - p.a.GetSample(i) / b;
        EXPECT_LT(std::fabs(after), (i < 15 ? 0.5 : 1.0) * d + 5e-5) << i;
    }
}

TEST(Join, SetBlended) {
    TAcqTrace t = WindowOnly({7, 7, 7, 7});
    t.ZeroLevel = 100;
    t.SetBlended(0, 0, 50, 1.0f);
    EXPECT_EQ(t.GetSample(0), 7u); // v = 0: nothing
    t.SetBlended(1, 300, 50, -2.0f);
    EXPECT_EQ(t.GetSample(1), 150u); // a negative weight: u alone
    t.SetBlended(2, 300, 100, 1.0f);
    EXPECT_EQ(t.GetSample(2), 300u);
    t.SetBlended(3, 300, 100, INFINITY);
    EXPECT_EQ(t.GetSample(3), 400u);
    t.SetBlended(9, 300, 100, 1.0f); // beyond the samples
}

} // namespace
