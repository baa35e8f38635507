#include "engine/measT44/acq/tests/pair_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A on a full scale of 1000 (zero level 0) and B at a quarter of its scale: r0 = 4. With level 1.0 and
// spread 1.1 the band of A is 920 < v < 970.
constexpr uint32_t kIn = 940, kAbove = 980, kDip = 500;

struct Samples2 {
    std::vector<uint32_t> a, b;
    void Add(uint32_t va, uint32_t vb, int n = 1) {
        for (int k = 0; k < n; ++k) {
            a.push_back(va);
            b.push_back(vb);
        }
    }
    void In(int n, uint32_t vb = kIn / 4) { Add(kIn, vb, n); }
    void Above() { Add(kAbove, kAbove / 4); }
    Pair Make() const { return MakePair(a, b, 1000, 0, 0, 0.25); }
};

// In-band groups of the given sizes, each closed by a sample above the band, after 60 such samples
// (so that a dip does not end the scan).
Samples2 Groups(std::initializer_list<int> sizes) {
    Samples2 s;
    s.Add(kAbove, kAbove / 4, 60);
    for (int n : sizes) {
        s.In(n);
        s.Above();
    }
    return s;
}

TEST(GainRatio, FlatGroupsWeighByTheirSize) {
    const struct {
        const char* what;
        Samples2 samples;
        int count;
    } cases[] = {
        {"one flat group of 12: weight 10", Groups({12}), 120},
        {"a group of 8: weight 0.1, too little", Groups({8}), 0},
        {"12 and 10", Groups({12, 10}), 121},
        {"five groups of 10", Groups({10, 10, 10, 10, 10}), 5},
    };
    for (const auto& c : cases) {
        Pair p = c.samples.Make();
        float r = -1.0f;
        EXPECT_EQ(MeasureGainRatio(p.a, p.b, 1.0f, 1.1f, &r), c.count) << c.what;
        EXPECT_EQ(r, c.count ? 4.0f : -1.0f) << c.what;
    }
}

TEST(GainRatio, OutOfIntervalRatiosAndOpenGroupsCountNothing) {
    Samples2 off = Groups({});
    off.In(30, kIn / 6); // ratio 6: outside 4 / 1.1 .. 4 x 1.1
    off.Above();
    Pair p = off.Make();
    float r = -1.0f;
    EXPECT_EQ(MeasureGainRatio(p.a, p.b, 1.0f, 1.1f, &r), 0);
    EXPECT_EQ(r, -1.0f);

    Samples2 open = Groups({});
    open.In(30); // never closed
    p = open.Make();
    EXPECT_EQ(MeasureGainRatio(p.a, p.b, 1.0f, 1.1f, &r), 0);
}

TEST(GainRatio, ShortGroupsStayOpenAcrossABreak) {
    // Three ratios, a sample above the band, nine more: one group of 12.
    Samples2 s = Groups({});
    s.In(3);
    s.Above();
    s.In(9);
    s.Above();
    Pair p = s.Make();
    float r = 0.0f;
    EXPECT_EQ(MeasureGainRatio(p.a, p.b, 1.0f, 1.1f, &r), 120);

    // After a dip below the band the next sample is skipped too.
    Samples2 d = Groups({});
    d.In(3);
    d.Add(kDip, kDip / 4);
    d.In(1);
    d.In(9);
    d.Above();
    p = d.Make();
    EXPECT_EQ(MeasureGainRatio(p.a, p.b, 1.0f, 1.1f, &r), 120);
}

TEST(GainRatio, DriftingGroupKeepsItsLastThird) {
    // 45 ratios drifting from 4.35 over 4.10 to 4.00: only the last 15 count, with a weight of 1/2.55.
    Samples2 s = Groups({});
    s.In(15, 216);
    s.In(15, 229);
    s.In(15, 235);
    s.Above();
    Pair p = s.Make();
    float r = 0.0f;
    EXPECT_EQ(MeasureGainRatio(p.a, p.b, 1.0f, 1.1f, &r), 5);
    EXPECT_EQ(r, 4.0f);
}

TEST(GainRatio, ScanEndsWhenTheTraceStaysBelowTheBand) {
    // N = 56 or 57: the scan ends at the third counted dip. Each dip while no group is open skips the
    // sample after it, so five dips in a row count three and four dips count two.
    for (int dips : {4, 5}) {
        Samples2 s;
        s.Add(kAbove, kAbove / 4, 20);
        s.Add(kDip, kDip / 4, dips);
        s.In(12);
        s.Above();
        s.Add(kAbove, kAbove / 4, 19);
        Pair p = s.Make();
        float r = 0.0f;
        EXPECT_EQ(MeasureGainRatio(p.a, p.b, 1.0f, 1.1f, &r), dips == 4 ? 120 : 0) << dips;
    }
}

// A run of in-band samples (band 475 < v < 1000 for x = 0.5) from `start` for `length` samples in 200,
// B a quarter of A except for the first `steep` samples of the run, which read 4.5.
Pair RunPair(int start, int length, int steep = 0, uint32_t bZero = 0) {
    Samples2 s;
    for (int i = 0; i < 200; ++i) {
        const bool in = i >= start && i < start + length;
        const uint32_t va = in ? 900 : 100;
        const uint32_t vb = in && i < start + steep ? 200 : va / 4;
        s.Add(va, in && bZero ? bZero : vb);
    }
    Pair p = s.Make();
    p.b.ZeroLevel = bZero;
    return p;
}

TEST(GainRatio, ProportionalLevel) {
    const struct {
        const char* what;
        Pair pair;
        double x, result;
    } cases[] = {
        {"no run of 20", RunPair(20, 15), 0.5, 0.5},
        {"all sub-blocks proportional", RunPair(20, 100), 0.5, 1.0},
        {"the strong end compressed", RunPair(20, 100, 40), 0.5, std::pow(0.5, 0.4)},
        {"a run off the coarse grid", RunPair(57, 100, 40), 0.5, std::pow(0.5, 0.4)},
        {"B without signal", RunPair(20, 100, 0, 225), 0.5, 0.0},
        {"no level fraction", RunPair(20, 100, 40), 0.0, 0.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(FindProportionalLevel(c.pair.a, c.pair.b, c.x), c.result, 1e-12) << c.what;
}

// A falling from 990 to 100 over 2000 samples, B = A / 5.6 with r0 = 4: a ratio 40 % off.
Pair Ramp(double ratio) {
    Samples2 s;
    for (int i = 0; i < 2000; ++i) {
        const double v = 990.0 - 890.0 * i / 1999.0;
        s.Add(static_cast<uint32_t>(std::lround(v * 64)), static_cast<uint32_t>(std::lround(v * 64 / ratio)));
    }
    Pair p = MakePair(s.a, s.b, 64000, 0, 0, 0.25);
    p.b.Floor = 640;
    return p;
}

TEST(GainRatio, EstimateByMode) {
    Pair p = Ramp(5.6);
    float r = -1.0f, level = -1.0f;
    EXPECT_EQ(EstimateGainRatio(p.a, &p.b, 0, &r, &level), 0);
    EXPECT_EQ(r, 4.0f);
    EXPECT_EQ(level, 0.95f);

    r = level = -1.0f;
    EXPECT_EQ(EstimateGainRatio(p.a, nullptr, 1, &r, &level), 1);
    EXPECT_EQ(r, -1.0f);
    EXPECT_EQ(level, -1.0f);

    // 40 % off: accepted by the medium tolerance, not by the tight one.
    EXPECT_EQ(EstimateGainRatio(p.a, &p.b, 2, &r, &level), 2);
    EXPECT_NEAR(r, 5.6f, 0.01f);
    EXPECT_GE(level, 0.15f);
    EXPECT_EQ(EstimateGainRatio(p.a, &p.b, 1, &r, &level), 0);
    EXPECT_EQ(r, 4.0f);
    EXPECT_FLOAT_EQ(level, 1.1f * 0.95f);
    EXPECT_EQ(EstimateGainRatio(p.a, &p.b, 4, &r, &level), 0); // measures, never accepts

    Pair exact = Ramp(4.0);
    EXPECT_EQ(EstimateGainRatio(exact.a, &exact.b, 1, &r, &level), 2);
    EXPECT_NEAR(r, 4.0f, 0.002f);

    exact.b.Range = 0;
    r = level = -1.0f;
    EXPECT_EQ(EstimateGainRatio(exact.a, &exact.b, 2, &r, &level), 0);
    EXPECT_EQ(r, -1.0f); // nothing written without B's range

    Pair empty = MakePair({}, {}, 64000, 0, 0, 0.25);
    EXPECT_EQ(EstimateGainRatio(empty.a, &empty.b, 1, &r, &level), 0);
    EXPECT_EQ(r, 4.0f);
    EXPECT_EQ(level, 0.95f);
}

} // namespace
