#include "analysis/detect/sections.h"

#include "analysis/detect/tests/detect_fixture.h"
#include "analysis/numerics/linefit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace sim::fibre;
using namespace detect_test;

namespace {

// A session over a generated trace, with the lengths and noise figures the driver would give it.
struct SessionFixture {
    FibreTrace g;
    std::unique_ptr<TSorData> t;
    TAnalysisSession s;

    SessionFixture(const Link& link, double noiseDb, uint64_t seed = 11, int32_t points = 6000)
        : g(Generate(link, Acquisition100ns(noiseDb, points), seed)), t(ToTrace(g)) {
        s.Trace = t.get();
        s.PointCount = static_cast<int32_t>(t->dataPts->values.size());
        s.NoiseLevel = g.noiseFloorDb;
        s.PulsePoints = 5; // 100 ns at 2 m
        s.EventPoints = 10;
        s.Polar = 0.05;
    }
    double PerPoint(double dbPerKm) const { return dbPerKm * g.TimeToKm(g.segments[0].spacing); }
};

} // namespace

TEST(FindBackscatterStart, FindsTheEndOfTheLaunchFallAndNothingOnAFlatTrace) {
    SessionFixture f(LinkBuilder().Fibre(10.0).End(-14.0), -120.0);
    const int32_t n = f.s.PointCount;
    // Where the launch recovery has passed, the fall over the span is the fibre's.
    const int32_t start = FindBackscatterStart(f.s, 0, 50, n, 0.4, 0.1);
    const int32_t deadZoneEnd = static_cast<int32_t>(f.g.TimeToPoint(f.g.events[0].deadZoneEnd));
    EXPECT_NEAR(start, deadZoneEnd, 10);
    // On the backscatter itself the start point qualifies at once.
    EXPECT_EQ(FindBackscatterStart(f.s, 1000, 50, n, 0.4, 0.1), 1000);
    // A flat trace never falls: the search runs to its end.
    SetLevels(*f.t, std::vector<double>(3000, -12.0));
    f.s.PointCount = 3000;
    EXPECT_EQ(FindBackscatterStart(f.s, 100, 50, 3000, 0.4, 0.1), 3000 - 6 - 50);
}

TEST(SectionSlope, MatchesTheFibreAndIsZeroForShortSections) {
    SessionFixture f(LinkBuilder().Fibre(10.0).End(-14.0), -120.0);
    EXPECT_NEAR(SectionSlope(f.s, 500, 2500, 20), f.PerPoint(0.2), f.PerPoint(0.2) * 0.02);
    EXPECT_EQ(SectionSlope(f.s, 500, 539, 20), 0.0);
}

TEST(FindRiseAboveLine, FindsTheConnectorPeakNeverBeforeHalfAWindow) {
    SessionFixture f(LinkBuilder().Fibre(4.0).Connector(0.3, -45.0).Fibre(6.0).End(-14.0), -120.0);
    const int32_t truth = TruthPoint(f.g, EventKind::Connector);
    const double v = f.t->dataPts->values[1000] + 0.05;
    const int32_t at = FindRiseAboveLine(f.s, 1000, f.s.PointCount, v, 0.2, 8);
    EXPECT_NEAR(at, truth, 6);
    // A line below the trace from the start on: the first window's middle.
    EXPECT_EQ(FindRiseAboveLine(f.s, 1000, f.s.PointCount, v - 1.0, 0.2, 8), 1004);
    // Nothing rises: the end of the search.
    EXPECT_EQ(FindRiseAboveLine(f.s, 1000, 1500, v + 1.0, 0.0, 8), 1492);
}

TEST(FindLevelDrop, SinglePointsWindowsAndTheNoiseFloorDefault) {
    SessionFixture f(LinkBuilder().Fibre(4.0).End(-14.0), -120.0);
    std::vector<double> levels(3000);
    for (int i = 0; i < 3000; ++i)
        levels[static_cast<size_t>(i)] = i < 2000 ? -10.0 - 0.001 * i : -40.0;
    SetLevels(*f.t, levels);
    f.s.PointCount = 3000;
    f.s.NoiseLevel = -30.0;
    // Single points: the first below x, or below the floor that a non-negative floor stands for.
    EXPECT_EQ(FindLevelDrop(f.s, 0, -11.0f, 1, -100.0f), 1001);
    EXPECT_EQ(FindLevelDrop(f.s, 0, -100.0f, 1, 0.0f), 2000);
    EXPECT_EQ(FindLevelDrop(f.s, 0, -100.0f, 1, -100.0f), 3000);
    EXPECT_EQ(FindLevelDrop(f.s, 3100, -11.0f, 1, -100.0f), 3100);
    // Windows: the mean tested at k belongs to the window at k - 1, so the answer lies where a window
    // reaching over the drop has fallen far enough.
    const int32_t w = FindLevelDrop(f.s, 1500, -20.0f, 10, -100.0f);
    EXPECT_GE(w, 1990);
    EXPECT_LE(w, 2000);
    EXPECT_EQ(FindLevelDrop(f.s, 2995, -20.0f, 10, -100.0f), 2995);
}

TEST(FindStep, ReportsLossesAtTheirWindowAndRisesAtTheirFoot) {
    SessionFixture loss(LinkBuilder().Fibre(4.0).Splice(0.5).Fibre(6.0).End(-14.0), -120.0);
    const int32_t truth = TruthPoint(loss.g, EventKind::Splice);
    float out = 0;
    const int32_t at =
        FindStep(loss.s, 0.2, 0.2, 1000, loss.s.PointCount, 20, 5, 10, loss.PerPoint(0.2), out);
    EXPECT_GT(out, 0.2f);
    // The step lies under the right window (d points after the left one, gap 5 .. 10).
    EXPECT_GE(truth, at + 20);
    EXPECT_LE(truth, at + 2 * 20 + 10);

    SessionFixture gain(LinkBuilder().Fibre(4.0).Gainer(-0.5).Fibre(6.0).End(-14.0), -120.0);
    const int32_t gt = TruthPoint(gain.g, EventKind::Gainer);
    const int32_t foot =
        FindStep(gain.s, 0.2, 0.2, 1000, gain.s.PointCount, 20, 5, 10, gain.PerPoint(0.2), out);
    EXPECT_LT(out, -0.2f);
    EXPECT_NEAR(foot, gt, 3);

    // Nothing beyond the thresholds: the last start examined.
    const int32_t none = FindStep(loss.s, 0.2, 0.2, 100, 1000, 20, 5, 10, loss.PerPoint(0.2), out);
    EXPECT_LT(none, 1000 - 40 - 10);
    EXPECT_GE(none, 1000 - 40 - 10 - 2);
    EXPECT_LT(std::fabs(out), 0.05f);
}

TEST(BuildSectionLine, FitsACleanSection) {
    SessionFixture f(LinkBuilder().Fibre(4.0).Splice(0.5).Fibre(6.0).End(-14.0), -60.0);
    const int32_t truth = TruthPoint(f.g, EventKind::Splice);
    const float d = static_cast<float>(f.PerPoint(0.2));
    std::unique_ptr<TAnalysisLine> line(BuildSectionLine(f.s, nullptr, 300, truth + 5, 21, d, -1, 'S'));
    ASSERT_TRUE(line);
    const double kmPerPoint = f.g.TimeToKm(f.g.segments[0].spacing);
    EXPECT_NEAR(line->Slope(), 0.2, 0.01);
    // The section ends where the event's fall begins, at most a window's quarter early; it starts on
    // the straight part after a.
    EXPECT_LE(line->L2 / kmPerPoint, truth + 1);
    EXPECT_GE(line->L2 / kmPerPoint, truth - 21 / 4 - 1);
    EXPECT_GE(line->L1 / kmPerPoint, 300 - 1);
    EXPECT_LT(line->L1 / kmPerPoint, line->L2 / kmPerPoint - 100);
    const int32_t i2 = static_cast<int32_t>(line->L2 / kmPerPoint + 0.5);
    EXPECT_NEAR(line->P2, f.t->dataPts->values[static_cast<size_t>(i2)], 0.02);
}

// A stretch whose second half is so clean that its differences over the fit's windows all agree to within a
// thousandth of a dB (a smoothed far stretch, a clean generated fibre) reads "flat" to the deviation measure
// whenever its last difference is the steepest: the line still covers the stretch, not its last window alone.
TEST(BuildSectionLine, ACleanStraightStretchIsCoveredWhole) {
    SessionFixture f(LinkBuilder().Fibre(10.0).End(-14.0), -120.0);
    const double kmPerPoint = f.g.TimeToKm(f.g.segments[0].spacing);
    for (const int32_t b : {4000, 4001, 4002, 4003, 4004, 4005}) {
        std::vector<double> levels(6000);
        // a little scatter over the first half only, so that the first half reads as measured
        for (size_t i = 0; i < levels.size(); ++i)
            levels[i] = -8.0 - 0.0004 * static_cast<double>(i) + (i < 2000 && i % 2 ? 0.003 : 0.0);
        SetLevels(*f.t, levels);
        std::unique_ptr<TAnalysisLine> line(BuildSectionLine(f.s, nullptr, 300, b, 21, 0.0004f, -1, 'S'));
        ASSERT_TRUE(line);
        EXPECT_LT(line->L1 / kmPerPoint, 300 + 0.1 * (b - 300)) << "ending at " << b;
        EXPECT_GE(line->L2 / kmPerPoint, b - 10) << "ending at " << b;
        EXPECT_NEAR(line->P1 - line->P2, 0.0004 * (line->L2 - line->L1) / kmPerPoint, 0.005) << "ending at " << b;
    }
}

TEST(BuildSectionLine, ShortSectionGetsALineWithoutFit) {
    SessionFixture f(LinkBuilder().Fibre(4.0).Splice(0.5).Fibre(6.0).End(-14.0), -60.0);
    const float d = static_cast<float>(f.PerPoint(0.2));
    std::unique_ptr<TAnalysisLine> line(BuildSectionLine(f.s, nullptr, 1980, 1990, 5, d, -1, 'S'));
    ASSERT_TRUE(line);
    const double kmPerPoint = f.g.TimeToKm(f.g.segments[0].spacing);
    EXPECT_NEAR(line->L1 / kmPerPoint, 1980, 0.01);
    EXPECT_NEAR(line->L2 / kmPerPoint, 1990, 0.01);
    EXPECT_NEAR(line->P2, f.t->dataPts->values[1990], 1e-6);
    EXPECT_NEAR(line->P1 - line->P2, 10 * d, 1e-5);
}

// A section that starts on the fall after a step and holds fibre from its middle on, with the point where
// the slope settled handed in past its end (as the detector reports it for a candidate found at the start
// of its stretch): its line is fitted on its own fibre, not started at that point after its end.
TEST(BuildSectionLine, AKnownStartPastTheEndOfASectionHoldingFibreIsNoStart) {
    SessionFixture f(LinkBuilder().Fibre(10.0).End(-14.0), -120.0);
    const double d = 0.001; // dB per point
    std::vector<double> levels(3000);
    for (int i = 0; i < 3000; ++i) {
        const double fibre = -20.0 - d * i;
        levels[static_cast<size_t>(i)] = i < 1000 ? fibre : fibre - 2.0 + 1.5 * std::exp(-(i - 1000) / 20.0);
    }
    SetLevels(*f.t, levels);
    f.s.PointCount = 3000;
    const int32_t a = 1000, b = 1400, e = 1700;
    std::unique_ptr<TAnalysisLine> line(BuildSectionLine(f.s, nullptr, a, b, 21, static_cast<float>(d), e, 'S'));
    ASSERT_TRUE(line);
    const double kmPerPoint = f.g.TimeToKm(f.g.segments[0].spacing);
    EXPECT_LT(line->L1, line->L2);
    EXPECT_LE(line->L2 / kmPerPoint, b + 0.5);
    EXPECT_NEAR(line->Slope() * kmPerPoint, d, 0.2 * d);
}

TEST(SlideMeanLevel, FollowsTheWindowMeanInEveryMode) {
    SessionFixture f(LinkBuilder().Fibre(10.0).End(-14.0), -40.0);
    const TSorData* t = f.t.get();
    const float* linear = GetLinearPoints(t);
    ASSERT_NE(linear, nullptr);
    struct Case {
        const float* array;
        int mode;
    };
    for (const Case c : {Case{nullptr, 0}, Case{linear, 1}, Case{nullptr, 1}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.array ? " with array" : ""));
        float m = MeanLevelF(t, c.array, 1000, 16, c.mode);
        for (int32_t i = 1001; i < 1200; ++i)
            m = SlideMeanLevel(f.s, c.array, i, 16, c.mode, m);
        EXPECT_NEAR(m, MeanLevelF(t, c.array, 1199, 16, c.mode), 2e-3);
    }
}

TEST(SectionSearches, OutOfRangeArgumentsEndWithoutHarm) {
    SessionFixture f(LinkBuilder().Fibre(4.0).Splice(0.5).Fibre(6.0).End(-14.0), -30.0);
    const int32_t N = f.s.PointCount;
    const int32_t starts[] = {-5000, -1, 0, N - 1, N + 10};
    for (int32_t a : starts) {
        SCOPED_TRACE(a);
        float out = 0;
        EXPECT_LE(FindBackscatterStart(f.s, a, 50, N, 0.4, 0.1), std::max(a, N));
        FindRiseAboveLine(f.s, a, N + 100, -200.0, 0.2, 0);
        SectionSlope(f.s, a, N + 100, 0);
        FindLevelDrop(f.s, a, -200.0f, 0, -300.0f);
        FindLevelDrop(f.s, a, -200.0f, 50, -300.0f);
        FindStep(f.s, 0.2, 0.2, a, N + 100, 0, 30, -4, -1.0, out);
        FindStep(f.s, 0.2, 0.2, a, N, 20, 0, 1 << 20, 0.0004, out);
        std::unique_ptr<TAnalysisLine> l1(
            BuildSectionLine(f.s, nullptr, a, N + 5, 1 << 20, 0.0004f, -1, 'S'));
        std::unique_ptr<TAnalysisLine> l2(
            BuildSectionLine(f.s, nullptr, a, a + 30, 21, 0.0004f, a + 500, '_'));
        EXPECT_TRUE(l1 && l2);
    }
}
