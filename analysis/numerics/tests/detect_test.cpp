#include "analysis/numerics/detect.h"

#include "analysis/numerics/tests/trace_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>

using namespace numerics_test;

TEST(ExpectedAttenuation, WavelengthAndFibreTable) {
    struct Case {
        int ft, nw, aw;
        float expected;
    };
    const Case cases[] = {
        {652, 1310, 0, 0.35f},
        {652, 1310, 13200, 0.35f * (1.0f - 10.0f * (4.0f / 1310.0f))},
        {652, 1550, 15400, 0.2f * (1.0f + 10.0f * (4.0f / 1550.0f))},
        {652, 1625, 16300, 0.22f * (1.0f + 5.0f * (4.0f / 1625.0f))},
        {652, 1650, 16400, 0.25f * (1.0f - 10.0f * (6.0f / 1650.0f))},
        {652, 1490, 15000, 0.22f},
        {652, 1300, 0, 0.6f},
        {652, 1383, 0, 0.2f},
        {651, 850, 8600, 3.0f * (1.0f - 4.0f * 10.0f / 850.0f)},
        {651, 1300, 0, 0.6f},
        {652, 1310, 20000, 0.35f}, // 690 nm away: ignored
    };
    for (const Case& c : cases) {
        auto t = MakeTrace({-1.0});
        t->genParams->FT = static_cast<int16_t>(c.ft);
        t->genParams->NW = static_cast<int16_t>(c.nw);
        t->fxdParams->AW = static_cast<int16_t>(c.aw);
        SCOPED_TRACE(testing::Message() << c.ft << " " << c.nw << " " << c.aw);
        EXPECT_NEAR(ExpectedAttenuation(t.get()), c.expected, 1e-6);
    }
}

TEST(ArrayRoutines, MeanWindowsAndMaxima) {
    const float p[] = {1, 2, 3, 4, 5};
    EXPECT_FLOAT_EQ(ArrayMean(p, -3, 5), 1.5f); // p[0], p[1]
    EXPECT_EQ(ArrayMean(p, -5, 5), 0.0f);
    EXPECT_FLOAT_EQ(ArrayMean(p, 1, 3), 3.0f);
    EXPECT_EQ(ArrayMean(p, 0, 0), 0.0f);

    float mean = 0;
    const float tie[] = {2, 1, 1, 2, 1, 1, 2, 0};
    // Windows of 3 from 0: sums 4, 4, 4, 4, 4, 3; ties go to the later window, reported one before it.
    EXPECT_EQ(FindMaxWindow(tie, 0, 8, mean, 3), 3);
    EXPECT_FLOAT_EQ(mean, 4.0f / 3);
    EXPECT_EQ(FindMaxWindow(p, 1, 4, mean, 3), 1); // no second window
    EXPECT_FLOAT_EQ(mean, 3.0f);
    EXPECT_EQ(FindMaxWindow(nullptr, 0, 8, mean, 3), -1);

    const float plateau[] = {1, 3, 3, 3, 2};
    float mx = 0;
    EXPECT_EQ(FindArrayMax(plateau, 0, 4, mx, 1), 3);
    EXPECT_EQ(FindArrayMax(plateau, 0, 4, mx, 0), 2);
    EXPECT_EQ(mx, 3.0f);
    const float single[] = {1, 4, 3, 2};
    EXPECT_EQ(FindArrayMax(single, 0, 3, mx, 1), 1);
    EXPECT_EQ(FindArrayMax(single, 0, 3, mx, 0), 1);

    auto t = MakeTrace({1, 3, 3, 3, 2, 0, 0});
    EXPECT_EQ(FindLevelMax(t.get(), 0, 4, mx, 1), 3);
    EXPECT_EQ(FindLevelMax(t.get(), 0, 4, mx, 0), 2);
    float mn = 0;
    EXPECT_EQ(FindLevelMin(t.get(), 0, 7, mn), 5); // first of the two minima
    EXPECT_EQ(mn, 0.0f);
    EXPECT_EQ(FindLevelMin(t.get(), 1, 4, mn), 1);
}

TEST(ThresholdScans, StopsAndBoundaries) {
    auto t = MakeTrace({-1, -2, -3, -4, -5, -4, -3, -2, -1, -0.5}); // N = 10
    EXPECT_EQ(FindLevelBelowBack(t.get(), 9, -3.5f, 0), 5);
    EXPECT_EQ(FindLevelBelowBack(t.get(), 9, -4.5f, 5), 4); // none from 9 down to 5
    EXPECT_EQ(FindLevelBelowForward(t.get(), 0, -3.5f), 3);
    EXPECT_EQ(FindLevelBelowForward(t.get(), 5, -4.5f), 10);
    EXPECT_EQ(FindLevelBelowForward(t.get(), 12, -4.5f), 12); // at or past N: the start
    EXPECT_EQ(FindLevelAboveBack(t.get(), 6, -1.5f), 0);
    EXPECT_EQ(FindLevelAboveBack(t.get(), 6, -0.1f), -1);
    EXPECT_EQ(FindLevelAboveForward(t.get(), 4, -2.5f), 7);
    EXPECT_EQ(FindLevelAboveForward(t.get(), 4, 0.0f), 10);

    // Outside the points every level is -65.5: a scan stops there at once or walks through it.
    EXPECT_EQ(FindLevelAboveBack(t.get(), 50, -70.0f), 50);
    EXPECT_EQ(FindLevelAboveBack(t.get(), 50, -1.5f), 9);
    EXPECT_EQ(FindLevelBelowBack(t.get(), 50, -60.0f, 0), 50);
    EXPECT_EQ(FindLevelBelowBack(t.get(), 50, -70.0f, 0), -1);
    EXPECT_EQ(FindLevelBelowBack(t.get(), 3, -70.0f, -20), -21);
    EXPECT_EQ(FindLevelBelowBack(t.get(), 3, -60.0f, -20), -1);
    EXPECT_EQ(FindLevelBelowForward(t.get(), -7, -60.0f), -7);
    EXPECT_EQ(FindLevelBelowForward(t.get(), -7, -70.0f), 10);
    EXPECT_EQ(FindLevelAboveForward(t.get(), -7, -70.0f), -7);
    EXPECT_EQ(FindLevelAboveForward(t.get(), -7, -1.5f), 0);
    // Starts far outside cost no walk over the empty stretch.
    EXPECT_EQ(FindLevelBelowBack(t.get(), INT32_MAX, -70.0f, 0), -1);
    EXPECT_EQ(FindLevelAboveBack(t.get(), INT32_MAX, -0.1f), -1);
    EXPECT_EQ(FindLevelAboveForward(t.get(), INT32_MIN, -0.1f), 10);
    EXPECT_EQ(FindLevelBelowForward(t.get(), INT32_MIN, -70.0f), 10);
}

TEST(Drops, MaxDropAndSlope) {
    // 1 time unit per point at GI 1.468: one point is 2.997925e-5 / 1.468 km.
    std::vector<double> v = Line(100, -5.0, -0.0078125);
    for (int k = 40; k < 100; ++k) v[static_cast<size_t>(k)] -= 1.0; // 1 dB step after point 39
    v[70] -= 2.0;                                                     // a deeper dip
    auto t = MakeTrace(v);
    int32_t at = -1;
    EXPECT_FLOAT_EQ(FindMaxDrop(t.get(), 0, 99, 2, at, 100.0f), 2.0f + 2 * 0.0078125f);
    EXPECT_EQ(at, 68);
    // A drop reaching the limit ends the scan at once: the first that beats the best so far.
    EXPECT_FLOAT_EQ(FindMaxDrop(t.get(), 0, 99, 2, at, 1.0f), 1.0f + 2 * 0.0078125f);
    EXPECT_EQ(at, 38);
    EXPECT_EQ(FindMaxDrop(t.get(), 0, 1, 2, at, 1.0f), 0.0f); // no complete pair
    EXPECT_EQ(at, 0);

    const double km = 2 * 2.997925e-5 / 1.468;
    const double slope = (2.0 + 2 * 0.0078125) / km; // dB/km
    EXPECT_NEAR(MaxDropSlope(t.get(), 0, 99, 2, at), slope, slope * 1e-6);
    EXPECT_EQ(at, 68);
    // Past the end the two points lie at the same time: no distance, no slope.
    EXPECT_EQ(MaxDropSlope(t.get(), 150, 180, 2, at), 0.0f);
}

TEST(MaxStepDeviation, StepsAndFlatStretches) {
    // n = 1 (no widening): a 1 dB rise and a 0.5 dB dip on a line falling `s` per point.
    const float s = 0.0078125f;
    std::vector<double> v = Line(40, -5.0, -s);
    for (int k = 10; k < 40; ++k) v[static_cast<size_t>(k)] += 1.0;
    for (int k = 20; k < 40; ++k) v[static_cast<size_t>(k)] -= 0.5;
    auto t = MakeTrace(v);
    float mn = 0, mx = 0;
    int32_t mnI = -1, mxI = -1;
    EXPECT_FLOAT_EQ(MaxStepDeviation(t.get(), 0, 39, 1, mn, mnI, mx, mxI, s), 1.0f);
    EXPECT_FLOAT_EQ(mx, 1.0f);
    EXPECT_FLOAT_EQ(mn, -0.5f);
    EXPECT_EQ(mxI, 9);
    EXPECT_EQ(mnI, 19);

    // The last difference is the smallest: flat, -1 with the raw extremes.
    auto line = MakeTrace(Line(40, -5.0, -s));
    EXPECT_EQ(MaxStepDeviation(line.get(), 0, 39, 4, mn, mnI, mx, mxI, s), -1.0f);
    // Shorter than n + 1 points: -1.
    EXPECT_EQ(MaxStepDeviation(t.get(), 5, 8, 4, mn, mnI, mx, mxI, s), -1.0f);
    EXPECT_EQ(mx, -1.0f);
    EXPECT_EQ(mn, 1.0f);
}

TEST(MaxStepDeviation, WideningAroundTheLargestStep) {
    // Flat at 0 up to 10, rising 1 dB per point to 4 at 14, flat, then down to 3 from 30 on; n = 4,
    // slope 0. The largest difference is 4 at i = 10; the upward side adds the rise into point 14.
    std::vector<double> v(40, 0.0);
    for (int k = 11; k < 40; ++k) v[static_cast<size_t>(k)] = std::min(k - 10, 4);
    for (int k = 30; k < 40; ++k) v[static_cast<size_t>(k)] = 3.0;
    auto t = MakeTrace(v);
    float mn = 0, mx = 0;
    int32_t mnI = -1, mxI = -1;
    EXPECT_FLOAT_EQ(MaxStepDeviation(t.get(), 0, 39, 4, mn, mnI, mx, mxI, 0.0f), 5.0f);
    EXPECT_EQ(mxI, 10);
    EXPECT_FLOAT_EQ(mx, 5.0f);
    EXPECT_FLOAT_EQ(mn, -1.0f);
    EXPECT_EQ(mnI, 26);
}

TEST(Edges, RiseStartEdgeFootAndPeakWidth) {
    // Backscatter falling 0.01 dB per point up to 49, an edge of 2 dB per point to -10 at 54, a plateau.
    std::vector<double> v(80);
    for (int k = 0; k < 80; ++k)
        v[static_cast<size_t>(k)] = k <= 49 ? -20.0 + 0.01 * (49 - k) : k <= 54 ? -20.0 + 2 * (k - 49) : -10.0;
    auto t = MakeTrace(v);
    EXPECT_EQ(FindRiseStart(t.get(), 0, 55), 49);
    EXPECT_EQ(FindRiseStart(t.get(), 55, 10), 55); // the first point is higher: nothing to walk
    EXPECT_EQ(FindEdgeFoot(t.get(), 3, 10, 0.5), 10); // start below the lowest index
    EXPECT_EQ(FindEdgeFoot(t.get(), 54, 0, 0.5), 49);

    // A long, clean, slowly rising edge below small steps: the walk down stays linear in its length.
    std::vector<double> ramp(200000);
    for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = -60.0 + 50.0 * static_cast<double>(k) / 200000;
    auto r = MakeTrace(ramp);
    EXPECT_EQ(FindEdgeFoot(r.get(), 199999, 0, 1.0), 1);

    // A triangle with 1 dB per point around a top of 0 dB at 50: 3 points wide 1.5 dB below the top.
    std::vector<double> tri(100);
    for (int k = 0; k < 100; ++k) tri[static_cast<size_t>(k)] = -std::abs(k - 50);
    auto p = MakeTrace(tri);
    EXPECT_DOUBLE_EQ(PeakWidth(p.get(), 50), 3.0);
}

TEST(NoiseLevel, BoundSpreadAndLimit) {
    // Noise floor -30 dB; levels near it.
    auto quiet = MakeTrace(Line(2000, -20.0, -0.0001, 0.0005, 7));
    quiet->fxdParams->NF = 30000;
    quiet->fxdParams->NFSF = 1000;
    const float bound = static_cast<float>(0.22 * std::pow(10.0, 0.2 * (-30.0 - quiet->dataPts->GetPointF(0) - 2.5 * std::log10(8.0))));
    EXPECT_FLOAT_EQ(NoiseLevel(quiet.get(), 0, 10, 8, 0.0001f), bound); // fewer than 16 points
    EXPECT_EQ(NoiseLevel(quiet.get(), 0, 1000, 0, 0.0001f), 0.0f);

    // The level grows with the noise of the stretch, and a stretch noisier than the limit gives 0.
    float last = 0;
    for (double sigma : {0.005, 0.02, 0.06}) {
        auto t = MakeTrace(Line(4000, -20.0, -0.0001, sigma, 11));
        t->fxdParams->NF = 30000;
        const float level = NoiseLevel(t.get(), 0, 4000, 10, 0.0001f);
        SCOPED_TRACE(sigma);
        EXPECT_GT(level, last);
        EXPECT_LT(level, 0.45f);
        EXPECT_GT(level, sigma); // a spread of differences, not an rms
        last = level;
    }
    auto loud = MakeTrace(Line(4000, -20.0, -0.0001, 1.0, 11));
    loud->fxdParams->NF = 30000;
    EXPECT_EQ(NoiseLevel(loud.get(), 0, 4000, 10, 0.0001f), 0.0f);
    // Multimode fibre halves the limit.
    auto mid = MakeTrace(Line(4000, -20.0, -0.0001, 0.06, 11));
    mid->fxdParams->NF = 30000;
    mid->genParams->FT = 651;
    EXPECT_EQ(NoiseLevel(mid.get(), 0, 4000, 10, 0.0001f), last > 0.225f ? 0.0f : last);
}

TEST(FitSectionDecay, DipAfterSaturationAndNone) {
    float factor = -1, width = -1;
    auto line = MakeTrace(Line(200, -5.0, -0.001));
    EXPECT_EQ(FitSectionDecay(line.get(), 0, 15, 0.001f, factor, width), 0); // too short
    EXPECT_EQ(FitSectionDecay(line.get(), 0, 150, 0.001f, factor, width), 0); // no dip
    EXPECT_EQ(factor, -1);

    // Saturated at 0 dB up to 19, falling over ten points into a dip 6 dB below the backscatter at
    // -8 dB, which recovers towards it.
    std::vector<double> v(200);
    const double bottom = -8.0 - 0.001 * 30 - 6.0;
    for (int k = 0; k < 200; ++k) {
        const double back = -8.0 - 0.001 * k;
        v[static_cast<size_t>(k)] = k < 20 ? 0.0 : k < 30 ? bottom * (k - 19) / 11.0 : back - 6.0 * std::exp(-(k - 30) / 20.0);
    }
    auto t = MakeTrace(v);
    SetZeroLevel(*t, -40.0);
    const int32_t g = FitSectionDecay(t.get(), 0, 150, 0.001f, factor, width);
    EXPECT_EQ(g, 75); // twice the distance to the recovered maximum, limited to the middle of the stretch
    EXPECT_GT(factor, 0);
    EXPECT_GT(width, 0);
}

TEST(FindEventEnd, EndsAfterTheEventAndBoundaries) {
    EXPECT_EQ(FindEventEnd(nullptr, 0, 0), 0);
    // 1 time unit per point, pulse 10 ns (50 time units). Flat backscatter, a reflection rising at 300
    // for 3 points and falling back by 340; the trace is steady again from 341.
    std::vector<double> v = Line(1000, -10.0, 0.0);
    for (int k = 300; k < 303; ++k) v[static_cast<size_t>(k)] += 3.0 * (k - 299);
    for (int k = 303; k < 340; ++k) v[static_cast<size_t>(k)] += 9.0 * (340 - k) / 37.0;
    auto t = MakeTrace(v, {{10, 10000, 1000}});
    EXPECT_EQ(FindEventEnd(t.get(), 298, 0), 341);

    // A start within 5 points of the end gives the end's time; a limit inside the points is the end.
    EXPECT_EQ(FindEventEnd(t.get(), 996, 0), 1000);
    EXPECT_EQ(FindEventEnd(t.get(), 500, 503), 503);
    // From before the first point the walk starts at point 0; a steady stretch ends after five steady
    // steps from half a pulse on (point 5).
    EXPECT_EQ(FindEventEnd(t.get(), -20, 200), 9);
}
