#include "analysis/numerics/reflectance.h"

#include "analysis/noise/noise.h"
#include "analysis/numerics/tests/trace_fixture.h"
#include "common/trace/sordata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>
#include <memory>

using namespace numerics_test;

TEST(ReflectanceFormulas, HeightRoundTripsAndFloor) {
    for (double D : {3.0, 10.0, 100.0, 1000.0, 20000.0})
        for (double B : {-75.0, -80.0, -82.5})
            for (double H : {0.001, 0.05, 0.3, 1.0, 2.953, 8.0, 20.0, 40.0}) {
                SCOPED_TRACE(testing::Message() << "D " << D << " B " << B << " H " << H);
                const double R = ReflectanceFromHeight(H, D, B);
                EXPECT_NEAR(HeightFromReflectance(R, D, B), H, 1e-9 * std::max(1.0, H));
                EXPECT_NEAR(ReflectanceFromHeight(HeightFromReflectance(R, D, B), D, B), R, 1e-9);
            }
    // Heights not above 0 are taken as 0.001 dB.
    EXPECT_EQ(ReflectanceFromHeight(0, 10, -80), ReflectanceFromHeight(0.001, 10, -80));
    EXPECT_EQ(ReflectanceFromHeight(-3, 10, -80), ReflectanceFromHeight(0.001, 10, -80));
    // A worked value: a 10 dB peak of a 1000 ns pulse at -80 dB is 10 log10(99 x 1000) - 80.
    EXPECT_NEAR(ReflectanceFromHeight(10, 1000, -80), 10 * std::log10(99000.0) - 80, 1e-12);
}

TEST(ReflectanceFormulas, TraceBasedHeightAndThreshold) {
    auto t = MakeTrace(Line(100, -5.0, -0.001), {{100, 10000, 100}});
    t->fxdParams->BC = 815;
    EXPECT_NEAR(EventHeightForReflectance(t.get(), 10, -45.0), HeightFromReflectance(-45.0, 100, -81.5), 1e-12);
    t->ozmParams->ATP0 = 520; // the first segment reports 104 ns
    EXPECT_NEAR(EventHeightForReflectance(t.get(), 10, -45.0), HeightFromReflectance(-45.0, 104, -81.5), 1e-12);

    t->fxdParams->NF = 28000; // -28 dB
    EXPECT_NEAR(ReflectiveHeightThreshold(t.get(), -28.0), 2 * (2.2 / 1.5 + 0.01), 1e-12);
    EXPECT_NEAR(ReflectiveHeightThreshold(t.get(), -28.0), 2.953, 1e-3);
    EXPECT_NEAR(ReflectiveHeightThreshold(t.get(), 30.0), 0.02, 1e-3);
    EXPECT_GT(ReflectiveHeightThreshold(t.get(), -40.0), ReflectiveHeightThreshold(t.get(), -28.0));
}

TEST(PulseCorrectionFactor, ValueAndLimits) {
    const double p = 100, q = 0.01, r = 20;
    const double g = 1 - std::pow(10.0, -0.2 * p * q);
    const double f = 0.8333333333333334 * r;
    EXPECT_NEAR(PulseCorrectionFactor(p, q, r), g * (p / f) * (1 - std::exp(-f / p)), 1e-15);
    EXPECT_LT(PulseCorrectionFactor(p, q, r), 1.0);
    // A vanishing point term tends to g; zero is that limit, not 0 / 0.
    EXPECT_NEAR(PulseCorrectionFactor(p, q, 1e-6), g, 1e-6);
    EXPECT_DOUBLE_EQ(PulseCorrectionFactor(p, q, 0), g);
    EXPECT_DOUBLE_EQ(PulseCorrectionFactor(0, q, r), 0.0);
}

namespace {

// 2000 points of 2 time units (DS 20000) with a 100 ns pulse.
std::unique_ptr<TSorData> CorrectedTrace(int16_t bwu1, int16_t bwu2) {
    auto t = MakeTrace(Line(2000, -6.0, -0.0005), {{100, 20000, 2000}});
    t->ozmParams->MM[0].BWU1 = bwu1;
    t->ozmParams->MM[0].BWU2 = bwu2;
    return t;
}

} // namespace

TEST(ReflectanceAtPosition, WithoutAndWithReceiverCorrection) {
    auto off = CorrectedTrace(0, 0);
    for (double H : {-1.0, 0.1, 0.5, 4.0})
        EXPECT_DOUBLE_EQ(ReflectanceAtPosition(off.get(), 100, H), ReflectanceFromHeight(H, 100, -80));

    auto on = CorrectedTrace(20, 20);
    const double rate = EstimateRecoveryRate(on.get());
    ASSERT_GT(rate, 0);
    const double c = PulseCorrectionFactor(100, 5 * rate, 0.2 * 20000 * 1e-4);
    ASSERT_LT(c, 1.0);
    EXPECT_DOUBLE_EQ(ReflectancePulseCorrection(on.get(), 100), c);
    // Up to 0.2 dB the height is divided by the factor; above, the linear excess is.
    EXPECT_DOUBLE_EQ(ReflectanceAtPosition(on.get(), 100, 0.15), ReflectanceFromHeight(0.15 / c, 100, -80));
    const double h = 5 * std::log10((std::pow(10.0, 0.2 * 4.0) - 1) / c + 1);
    EXPECT_DOUBLE_EQ(ReflectanceAtPosition(on.get(), 100, 4.0), ReflectanceFromHeight(h, 100, -80));
    EXPECT_GT(ReflectanceAtPosition(on.get(), 100, 4.0), ReflectanceAtPosition(off.get(), 100, 4.0));
}

TEST(ReflectanceAtPosition, BetweenTwoTimes) {
    auto t = CorrectedTrace(0, 0);
    // Levels at 200 and 601 (points 100 and 300.5, interpolated).
    const double l1 = t->dataPts->GetPoint(100);
    const double l2 = 0.5 * (t->dataPts->GetPoint(300) + t->dataPts->GetPoint(301));
    EXPECT_NEAR(ReflectanceBetween(t.get(), 601, 200), ReflectanceFromHeight(l1 - l2, 100, -80), 1e-9);
    // A fall is no height: taken as 0.001 dB.
    EXPECT_DOUBLE_EQ(ReflectanceBetween(t.get(), 200, 601), ReflectanceFromHeight(0.001, 100, -80));
}

TEST(KeyEventPeaks, PeakFoundOnceAndHeightRaised) {
    // Backscatter at -6 dB with a peak of 3 dB at point 40 (time 80).
    std::vector<double> v(200, -6.0);
    v[39] = -4.5;
    v[40] = -3.0;
    v[41] = -4.5;
    auto t = MakeTrace(v, {{100, 20000, 200}});
    TSorBlockKeyEvents1E ev;
    ev.ML[1] = 60;  // ML2: point 30
    ev.ML[2] = 120; // ML3: point 60
    EXPECT_TRUE(PeakHeightAbove(t.get(), &ev, 2.9));
    EXPECT_EQ(ev.ML[4], 80); // found and written
    EXPECT_FALSE(PeakHeightAbove(t.get(), &ev, 3.0));

    ev.ML[4] = 82; // a set ML5 is kept: halfway down the peak
    EXPECT_FALSE(PeakHeightAbove(t.get(), &ev, 2.5));
    EXPECT_EQ(ev.ML[4], 82);

    ev.ML[4] = 0;
    EXPECT_DOUBLE_EQ(ReflectanceOfPeakAtLeast(t.get(), &ev, 1.0), ReflectanceFromHeight(3.0, 100, -80));
    EXPECT_DOUBLE_EQ(ReflectanceOfPeakAtLeast(t.get(), &ev, 5.0), ReflectanceFromHeight(5.0, 100, -80));
}

// Event times are stored from the user offset: the peak is looked for, and stored, an offset before the
// time of the points.
TEST(KeyEventPeaks, TimesCountFromTheUserOffset) {
    std::vector<double> v(200, -6.0);
    v[40] = -3.0;
    auto t = MakeTrace(v, {{100, 20000, 200}});
    t->genParams->UO = 20;
    TSorBlockKeyEvents1E ev;
    ev.ML[1] = 40;  // point 30 of the points
    ev.ML[2] = 100; // point 60
    EXPECT_TRUE(PeakHeightAbove(t.get(), &ev, 2.9));
    EXPECT_EQ(ev.ML[4], 60);
    ev.ML[4] = 0;
    EXPECT_DOUBLE_EQ(ReflectanceOfPeakAtLeast(t.get(), &ev, 1.0), ReflectanceFromHeight(3.0, 100, -80));
}

TEST(ReflectanceOverPulse, MeanHeightOverOnePulse) {
    // 1 time unit per point and a 10 ns pulse: 50 points. A rectangular pulse of 2 dB over the flat
    // backscatter after point 100 gives its height back.
    std::vector<double> v(400, -8.0);
    for (int k = 101; k < 150; ++k) v[static_cast<size_t>(k)] = -6.0;
    auto t = MakeTrace(v, {{10, 10000, 400}});
    const double R = ReflectanceOverPulse(t.get(), 100, -8.0, 300, -8.0, 0.0);
    EXPECT_NEAR(R, ReflectanceFromHeight(2.0, 10, -80), 1e-9);
    // A line falling towards j, with a drop g at the event, is taken off the heights.
    EXPECT_NEAR(ReflectanceOverPulse(t.get(), 100, -8.0, 300, -8.5, 0.3),
                ReflectanceAtPosition(t.get(), 100, 2.0 + 25 * ((-8.0 + 8.5 - 0.3) / 200 + 0.3 / 50)), 1e-9);

    EXPECT_EQ(ReflectanceOverPulse(t.get(), 300, -8.0, 300, -8.0, 0.0), 0); // i >= j
    t->fxdParams->DS[0] = 300000; // 30 time units per point: the pulse spans 2 points (rounded)
    EXPECT_NE(ReflectanceOverPulse(t.get(), 100, -8.0, 300, -8.0, 0.0), 0);
    t->fxdParams->DS[0] = 400000; // 1.25 points: too few
    EXPECT_EQ(ReflectanceOverPulse(t.get(), 100, -8.0, 300, -8.0, 0.0), 0);
}

TEST(ReflectanceOverPulse, PulseReachingPastTheEnd) {
    // The points past the end read -65.5 and enter the mean as they are (measured here from a line at
    // -70 dB, so that every height is positive).
    std::vector<double> v(120, -8.0);
    auto t = MakeTrace(v, {{10, 10000, 120}});
    const double s = -0.5 / 200 + 0.5 / 50; // (yi - yj - g) / (j - i) + g / v
    double m = 0;
    for (int k = 1; k <= 49; ++k) m += k * s + (100 + k < 120 ? -8.0 : -65.5) + 70.0;
    EXPECT_NEAR(ReflectanceOverPulse(t.get(), 100, -70.0, 300, -70.0, 0.5),
                ReflectanceAtPosition(t.get(), 100, m / 49), 1e-9);
}

namespace {

// 1000 points one time unit apart, 100 ns pulse (500 points long), receiver recovering at 10000 dB/km.
std::unique_ptr<TSorData> PulseTrace(const std::vector<double>& levels) {
    auto t = std::make_unique<TSorData>();
    TSorBlockFixedParameters& fx = *t->fxdParams;
    fx.SetPulseCount(1);
    fx.PWU[0] = 100;
    fx.DS[0] = 10000;
    fx.NPPW[0] = static_cast<int32_t>(levels.size());
    fx.GI = 146800;
    t->ozmParams->MM[0].BWU1 = 20000;
    t->ozmParams->MM[0].BWU2 = 20000;
    t->dataPts->GetFirstSet()->points.assign(levels.size(), 0);
    t->dataPts->RebuildValues();
    for (size_t i = 0; i < levels.size(); ++i)
        t->dataPts->SetPoint(static_cast<int32_t>(i), levels[i]);
    return t;
}

TEST(ReflectanceByPulseFit, ZeroWhenThePulseDoesNotFitAndTheCoefficientWithoutExcess) {
    auto t = PulseTrace(std::vector<double>(1000, -40.0));
    // The pulse and the recovery end beyond the data.
    EXPECT_EQ(ReflectanceByPulseFit(t.get(), 600, -10.0, 0.2, 0.2, 0.0), 0.0);
    EXPECT_EQ(ReflectanceByPulseFit(t.get(), -1, -10.0, 0.2, 0.2, 0.0), 0.0);
    // Inside: a tail far below the backscatter level b shows no excess.
    EXPECT_EQ(ReflectanceByPulseFit(t.get(), 10, -10.0, 0.2, 0.2, 0.0), -80.0);
    // A pulse of fewer points than the receiver needs to recover.
    t->fxdParams->PWU[0] = 1;
    EXPECT_EQ(ReflectanceByPulseFit(t.get(), 10, -10.0, 0.2, 0.2, 0.0), 0.0);
}

TEST(ReflectanceByPulseFit, ATailAboveTheModelGivesAReflectanceAboveTheCoefficient) {
    auto t = PulseTrace(std::vector<double>(1000, -3.0));
    const double r = ReflectanceByPulseFit(t.get(), 10, -30.0, 0.2, 0.2, 0.0);
    EXPECT_TRUE(std::isfinite(r));
    EXPECT_GT(r, -80.0);
}

} // namespace
