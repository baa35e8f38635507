#include "engine/measT44/acq/tests/pair_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double kA = 0.05; // compression of A in the hand-made pairs

// The light level that A shows as `shown` (both as fractions of A's full scale).
double Light(double shown) {
    return shown * (1.0 + kA * shown);
}

// A: full scale 1e6 at zero level 0 (so levels are fractions of 1e6), compressed by kA; B: the light
// at a tenth of A's scale with zero level 100 (r0 = 10 after the nominal 5 % error of B's scale).
struct Built {
    std::vector<uint32_t> a, b;
    void Add(double shown, int n = 1) {
        for (int k = 0; k < n; ++k) {
            a.push_back(static_cast<uint32_t>(std::lround(shown * 1e6)));
            b.push_back(static_cast<uint32_t>(100 + std::lround(Light(shown) * 1e5)));
        }
    }
    Pair Make() const { return MakePair(a, b, 1000000, 0, 100, 0.1 / 1.05); }
};

TEST(Nonlinearity, NonlinFromLevels) {
    // Levels 0.1 and 0.8 shown by a receiver compressed by 0.05, against the true ratio.
    EXPECT_NEAR(NonlinFromLevels(0.1, 0.8, Light(0.8) / Light(0.1)), kA, 1e-12);
    EXPECT_EQ(NonlinFromLevels(0.1, 0.8, 8.0), 0.0); // y = t x: proportional already
    EXPECT_EQ(NonlinFromLevels(0.1, 0.8, 100.0), 0.0);
}

TEST(Nonlinearity, FindPlateauTakesTheLongestClosedRun) {
    Built s;
    s.Add(0.5, 5);
    s.Add(0.785, 6); // inside the inner band 0.7715 .. 0.7985
    s.Add(0.5, 2);
    s.Add(0.769, 3);  // outer band only: never starts a run
    s.Add(0.785, 10); // a run of 12 with the next two samples
    s.Add(0.80, 2);
    s.Add(0.5);
    s.Add(0.785, 30); // runs to the last sample: not counted
    Pair p = s.Make();
    p.a.BuildLevels();
    int32_t len = -1;
    EXPECT_EQ(FindPlateau(p.a, p.b, 0.8, 0.77, &len), 16);
    EXPECT_EQ(len, 12);

    p.b.Window.Data[22] = 0; // B without a sample breaks the run: 6 and 5, the first 6 stays
    EXPECT_EQ(FindPlateau(p.a, p.b, 0.8, 0.77, &len), 5);
    EXPECT_EQ(len, 6);
    EXPECT_EQ(FindPlateau(p.a, p.b, 0.3, 0.27, &len), 0);
    EXPECT_EQ(len, 0);
}

// Plateaus at the four levels the two plateau measurements look for, n samples each.
Pair Plateaus(int n) {
    Built s;
    for (double level : {0.785, 0.735, 0.135, 0.115}) {
        s.Add(0.5);
        s.Add(level, n);
    }
    s.Add(0.5);
    Pair p = s.Make();
    p.a.BuildLevels();
    return p;
}

TEST(Nonlinearity, PlateauMethodMeasuresCoefficientAndRatio) {
    Pair p = Plateaus(36);
    int32_t counts[2] = {-1, -1};
    double ratio = 0.0;
    EXPECT_NEAR(MeasureNonlinearity(p.a, p.b, 0.8, 0.15, counts, &ratio), kA, 1e-3);
    EXPECT_EQ(counts[0], 36);
    EXPECT_EQ(counts[1], 36);
    EXPECT_NEAR(ratio, 10.0, 1e-3);
}

TEST(Nonlinearity, PlateauMethodWithoutBSignalGivesNothing) {
    Pair p = Plateaus(36);
    for (int i = 75; i < 111; ++i) // B at its zero level under the 0.135 plateau
        p.b.Window.Data[static_cast<size_t>(i)] = 100;
    ASSERT_EQ(p.a.Levels[75], 135000.0f);
    int32_t counts[2] = {-1, -1};
    double ratio = 0.0;
    EXPECT_EQ(MeasureNonlinearity(p.a, p.b, 0.8, 0.15, counts, &ratio), 0.0);
    EXPECT_EQ(ratio, -1.0);
}

TEST(Nonlinearity, WeakEvidenceChangesNothing) {
    // Weight sqrt(n) / 2 per measurement: 9 samples give 3 in all, 36 give 6, 100 give 10.
    for (int n : {9, 36, 100}) {
        Pair p = Plateaus(n);
        const auto a = Samples(p.a);
        const double scale = p.b.Scale;
        const double c = EstimateNonlinearity(p.a, p.b);
        EXPECT_NEAR(c, n == 9 ? 0.0 : kA, 1e-3) << n;
        EXPECT_EQ(Samples(p.a), a) << n;
        EXPECT_EQ(p.b.Scale, scale) << n;
        EXPECT_EQ(p.a.RatioKnown, 0u) << n;
    }
}

TEST(Nonlinearity, StrongEvidenceFixesTheRatioForTheJoin) {
    Pair p = Plateaus(144);
    const double c = EstimateNonlinearity(p.a, p.b);
    EXPECT_NEAR(c, kA, 1e-3);
    EXPECT_EQ(p.a.RatioKnown, 1u);
    EXPECT_EQ(p.a.RatioSet, 1u);
    EXPECT_NEAR(p.b.Scale, 0.1, 1e-5);
    EXPECT_NEAR(p.b.InvFullScale, 1.0 / (0.1 * 1e6), 1e-9);
    // A corrected from its snapshot: its plateaus now show the light.
    EXPECT_NEAR(p.a.GetSample(2), Light(0.785) * 1e6, 0.001 * 1e6);
    // The join takes the ratio as measured: 10, no longer the nominal 10.5, and positive.
    EXPECT_NEAR(p.a.JoinGain(p.b), 10.0, 1e-3);
}

TEST(Nonlinearity, BandMethodNeedsTwoPointsInEachBand) {
    // A spike sets the peak fill above 0.8: the bands are 0.776 .. 0.8 and 0.1455 .. 0.15. High points
    // count where A and B do not change (no noise here), so a plateau of n counts n - 2.
    auto pair = [](int high, int low) {
        Built s;
        s.Add(0.5, 20);
        s.Add(0.9);
        s.Add(0.5, 5);
        s.Add(0.79, high);
        s.Add(0.5, 5);
        s.Add(0.149, low);
        s.Add(0.5, 20);
        return s.Make();
    };
    const struct {
        int high, low;
        int count0, count1;
        bool measured;
    } cases[] = {{5, 1, 3, 1, false}, {4, 2, 2, 2, true}, {3, 5, 1, 5, true}};
    for (const auto& c : cases) {
        Pair p = pair(c.high, c.low);
        int32_t counts[2] = {-1, -1};
        double ratio = 0.0;
        const double k = MeasureNonlinearity(p.a, p.b, 0.8, 0.15, counts, &ratio);
        EXPECT_EQ(counts[0], c.count0) << c.high;
        EXPECT_EQ(counts[1], c.count1) << c.high;
        EXPECT_EQ(ratio, -1.0);
        EXPECT_NEAR(k, c.measured ? kA : 0.0, 2e-3) << c.high;
    }
}

TEST(Nonlinearity, TraceBelowTheBandsIsNotMeasured) {
    // Peak fill 0.45, below 0.625 x 0.8.
    Built s;
    s.Add(0.45, 50);
    s.Add(0.1, 50);
    Pair p = s.Make();
    int32_t counts[2] = {-1, -1};
    double ratio = 7.0;
    EXPECT_EQ(MeasureNonlinearity(p.a, p.b, 0.8, 0.15, counts, &ratio), 0.0);
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 0);
    EXPECT_EQ(ratio, 7.0);
    EXPECT_EQ(EstimateNonlinearity(p.a, p.b), 0.0);
}

TEST(Nonlinearity, AppliedCoefficientIsTakenBackByTheBandMethod) {
    // A already corrected by 0.02 at read-out (no snapshot): the band method measures the whole 0.05.
    Built s;
    s.Add(0.5, 20);
    s.Add(0.9);
    s.Add(0.5, 5);
    s.Add(0.79, 40);
    s.Add(0.5, 5);
    s.Add(0.149, 40);
    s.Add(0.5, 20);
    Pair p = s.Make();
    p.a.CorrectNonlinearity(0.02f, 0.0f, 0);
    ASSERT_FALSE(p.a.HasLevels());
    int32_t counts[2];
    double ratio = 0.0;
    EXPECT_NEAR(MeasureNonlinearity(p.a, p.b, 0.8, 0.15, counts, &ratio), kA, 2e-3);
}

} // namespace
