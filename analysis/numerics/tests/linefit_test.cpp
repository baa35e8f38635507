#include "analysis/numerics/linefit.h"

#include "analysis/numerics/tests/trace_fixture.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace numerics_test;

namespace {

// Plain textbook least squares (centred, long double) of y over x.
struct RefFit {
    long double slope, intercept;
};
RefFit Textbook(const std::vector<long double>& x, const std::vector<long double>& y) {
    const long double n = static_cast<long double>(x.size());
    long double mx = 0, my = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        mx += x[k];
        my += y[k];
    }
    mx /= n;
    my /= n;
    long double sxy = 0, sxx = 0;
    for (size_t k = 0; k < x.size(); ++k) {
        sxy += (x[k] - mx) * (y[k] - my);
        sxx += (x[k] - mx) * (x[k] - mx);
    }
    const long double slope = sxy / sxx;
    return {slope, my - slope * mx};
}

// Reference of FitLineByIndex: the line through the samples j, j - step, ... >= i; slope per point
// going down from j, value at j.
RefFit TextbookDown(const TSorData& t, int i, int j, int step) {
    std::vector<long double> x, y;
    for (int k = j; k >= i; k -= step) {
        x.push_back(j - k);
        y.push_back(t.dataPts->GetPoint(k));
    }
    return Textbook(x, y);
}

} // namespace

TEST(FitLine, ExactOnStraightLinesAcrossSegments) {
    // Two segments of 1 and 2 time units per point from time 100; the levels lie on one line in time,
    // with binary-exact values, so the fit comes back exactly.
    const double a = -3.0, b = -1.0 / 256;
    std::vector<double> v;
    for (int k = 0; k < 300; ++k) v.push_back(a + b * (k < 200 ? k : 200 + 2 * (k - 200)));
    auto t = MakeTrace(v, {{100, 10000, 200}, {200, 20000, 100}}, 100);
    double slope = 0, intercept = 0;
    FitLine(t.get(), 100, 100 + 398, slope, intercept);
    EXPECT_EQ(slope, b);
    EXPECT_EQ(intercept, a - b * 100);
    FitLineBetween(t.get(), 150, 350, slope, intercept);
    EXPECT_EQ(slope, b);
    double y1 = 0, y2 = 0;
    FitLineEnds(t.get(), 120, 380, y1, y2);
    EXPECT_EQ(y1, a + b * 20);
    EXPECT_EQ(y2, a + b * 280);
}

TEST(FitLine, MatchesTextbookOnNoisyData) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        auto t = MakeTrace(Line(5000, -4.0, -0.0004, 0.05, seed), {{100, 7000, 5000}}, -250);
        // Just past the points' times, so that the truncated indexes are 123 and 4321.
        const double t1 = t->fxdParams->PointToTime(123) + 0.1, t2 = t->fxdParams->PointToTime(4321) + 0.1;
        std::vector<long double> x, y;
        for (int k = 123; k <= 4321; ++k) {
            x.push_back(t->fxdParams->PointToTime(k));
            y.push_back(t->dataPts->GetPoint(k));
        }
        const RefFit ref = Textbook(x, y);
        double slope = 0, intercept = 0;
        FitLine(t.get(), t1, t2, slope, intercept);
        EXPECT_NEAR(slope, static_cast<double>(ref.slope), 1e-9 * std::fabs(static_cast<double>(ref.slope)));
        EXPECT_NEAR(intercept, static_cast<double>(ref.intercept), 1e-9);
    }
}

TEST(FitLine, DegenerateRanges) {
    auto t = MakeTrace(Line(50, -2.0, -0.125));
    double slope = 7, intercept = 7;
    FitLine(t.get(), 10.4, 10.9, slope, intercept); // one point
    EXPECT_EQ(slope, 0);
    EXPECT_EQ(intercept, -2.0 - 0.125 * 10);
    FitLine(t.get(), 30, 10, slope, intercept); // reversed: nothing summed
    EXPECT_EQ(slope, 1.0);
    EXPECT_EQ(intercept, 0);
}

TEST(FitLineByIndex, StraightAndNoisyLinesMatchTextbook) {
    // Float sums: a straight line comes back to float accuracy, a noisy one matches the textbook line of
    // the same samples to that accuracy.
    auto t = MakeTrace(Line(2000, -1.5, -0.003));
    float slope = 0, value = 0;
    FitLineByIndex(t.get(), 100, 1100, slope, value);
    EXPECT_NEAR(slope, 0.003, 1e-8);
    EXPECT_NEAR(value, -1.5 - 0.003 * 1100, 1e-5);

    for (uint32_t seed : {4u, 5u}) {
        auto n = MakeTrace(Line(3000, -6.0, -0.002, 0.1, seed));
        FitLineByIndex(n.get(), 500, 2500, slope, value);
        const RefFit ref = TextbookDown(*n, 500, 2500, 1);
        EXPECT_NEAR(slope, static_cast<double>(ref.slope), 2e-7);
        EXPECT_NEAR(value, static_cast<double>(ref.intercept), 3e-4);
    }
}

TEST(FitLineByIndex, StrideTwoAbove30000StepsCountedFromJ) {
    // Points at an even distance below j lie on the line; the others sit 10 dB above it. Over 30001
    // steps only the even ones are sampled; over 30000 all of them are.
    const int j = 30010;
    std::vector<double> v(static_cast<size_t>(j + 1));
    for (int k = 0; k <= j; ++k) v[static_cast<size_t>(k)] = -20.0 + 0.0001 * (j - k) + ((j - k) % 2 ? 10.0 : 0.0);
    auto t = MakeTrace(v);
    float slope = 0, value = 0;
    FitLineByIndex(t.get(), j - 30001, j, slope, value);
    EXPECT_NEAR(slope, 0.0001, 1e-7);
    EXPECT_NEAR(value, -20.0, 5e-4);

    FitLineByIndex(t.get(), j - 30000, j, slope, value);
    EXPECT_NEAR(value, -15.0, 2e-3); // the mean of both interleaved lines

    const RefFit ref = TextbookDown(*t, j - 30001, j, 2);
    FitLineByIndex(t.get(), j - 30001, j, slope, value);
    EXPECT_NEAR(slope, static_cast<double>(ref.slope), 1e-7);
}

TEST(FitLineByIndex, DegenerateRanges) {
    auto t = MakeTrace(Line(10, -1.0, -0.5));
    float slope = 9, value = 9;
    FitLineByIndex(t.get(), 4, 4, slope, value);
    EXPECT_EQ(slope, 0);
    EXPECT_EQ(value, -3.0f);
    FitLineByIndex(t.get(), 12, 12, slope, value);
    EXPECT_EQ(value, -65.5f);
    FitLineByIndex(t.get(), 6, 3, slope, value); // no sample
    EXPECT_EQ(slope, 1.0f);
    EXPECT_EQ(value, 0.0f);
}

TEST(LineDeviationRms, AlternatingDeviationAndRefusals) {
    std::vector<double> v = Line(400, -5.0, -0.001);
    for (size_t k = 0; k < v.size(); ++k) v[k] += (k % 2 ? 0.25 : -0.25);
    auto t = MakeTrace(v);
    float rms = 0, vi = 0, vj = 0;
    ASSERT_EQ(LineDeviationRms(t.get(), 100, 300, rms, vi, vj), 1);
    EXPECT_NEAR(rms, 0.25, 2e-3);
    EXPECT_NEAR(vi, -5.1, 5e-3);
    EXPECT_NEAR(vj, -5.3, 5e-3);

    rms = vi = vj = 42;
    EXPECT_EQ(LineDeviationRms(t.get(), 100, 102, rms, vi, vj), 0); // too short
    EXPECT_EQ(LineDeviationRms(t.get(), 100, 401, rms, vi, vj), 0); // past the points
    EXPECT_EQ(rms, 42);
    EXPECT_EQ(vi, 42);
    EXPECT_EQ(vj, 42);
}

TEST(ExtendFitBackward, KeepsTheStartWhoseSlopeIsClosest) {
    // Rising 0.02 dB per point up to 30, falling 0.01 dB per point to 60, flat to 120, rising beyond:
    // growing the fit from [150, 199] down first approaches the reference slope, then moves away.
    std::vector<double> v(200);
    for (int k = 0; k < 200; ++k) {
        const double x = k < 30   ? -0.3 - 0.02 * (30 - k)
                         : k < 60  ? -0.01 * k
                         : k < 120 ? -0.6
                                   : -0.6 + 0.004 * (k - 120);
        v[static_cast<size_t>(k)] = -3.0 + x;
    }
    auto t = MakeTrace(v);
    const float c = 0.01f;
    float vs = 0, vj = 0, dev = 0;
    const int32_t start = ExtendFitBackward(t.get(), 0, 150, 199, c, vs, vj, dev);

    // The same sums as FitLineByIndex over [k, 199]: the chosen start is the first (highest) one with
    // the smallest deviation, and its line is returned.
    int32_t best = 150;
    float slope = 0, value = 0, bestDev = 0;
    FitLineByIndex(t.get(), 150, 199, slope, value);
    bestDev = std::fabs(slope - c);
    for (int32_t k = 149; k >= 0; --k) {
        FitLineByIndex(t.get(), k, 199, slope, value);
        if (std::fabs(slope - c) < bestDev) {
            bestDev = std::fabs(slope - c);
            best = k;
        }
    }
    EXPECT_EQ(start, best);
    EXPECT_LT(start, 150);
    EXPECT_GT(start, 0);
    FitLineByIndex(t.get(), start, 199, slope, value);
    EXPECT_EQ(vj, value);
    EXPECT_EQ(vs, static_cast<float>(199 - start) * slope + value);
    EXPECT_EQ(dev, (slope - c) / c);
}

TEST(ExtendFitBackward, NoBetterStartAndEmptyFit) {
    // Sloped from 50 up, flat below: every grown fit is flatter, further from a steeper reference.
    std::vector<double> v(100);
    for (int k = 0; k < 100; ++k) v[static_cast<size_t>(k)] = -2.0 - 0.0078125 * std::max(k, 50);
    auto t = MakeTrace(v);
    float vs = 0, vj = 0, dev = 5;
    EXPECT_EQ(ExtendFitBackward(t.get(), 0, 50, 99, 0.5f, vs, vj, dev), 50);
    dev = 5;
    EXPECT_EQ(ExtendFitBackward(t.get(), 0, 70, 70, 0.01f, vs, vj, dev), 70);
    EXPECT_EQ(vs, t->dataPts->GetPointF(70));
    EXPECT_EQ(vj, vs);
    EXPECT_EQ(dev, 5); // not written
}

TEST(MeanLevel, StretchBelowZeroAndLinearMean) {
    // Zero level -20 dB, below-zero factor 2.
    auto t = MakeTrace({-10.0, -30.0, -20.0});
    SetZeroLevel(*t, -20.0, 2);
    EXPECT_DOUBLE_EQ(MeanLevel(t.get(), 0, 2, 0), (-10.0 + -40.0) / 2);
    EXPECT_DOUBLE_EQ(MeanLevel(t.get(), 2, 1, 0), -20.0);
    // Linear: 10^(0.2 x 10) = 100 and -10^(0.2 x 20) = -10000 average to -4950, which is 5 log10 4950 below
    // the zero level after the factor, stretched once more on the way back.
    const double back = -5 * std::log10(4950.0) / 2;
    EXPECT_NEAR(MeanLevel(t.get(), 0, 2, 1), -20.0 + 2 * back, 1e-6);
    // No clipping to the points: the point past the end reads -65.5 (stretched).
    EXPECT_DOUBLE_EQ(MeanLevel(t.get(), 2, 2, 0), (-20.0 + (-20.0 + 2 * (-65.5 + 20.0))) / 2);
    EXPECT_EQ(MeanLevel(t.get(), 0, 0, 0), 0);
}

// The first window whose mean is the greatest, as comparing every window's MeanLevel in turn finds it:
// over noise, flat tops whose windows tie, a rise to a saturated top, levels under the zero level and
// windows reaching past either end of the data.
TEST(MeanLevel, FirstPeakOfMeansIsEveryWindowComparedInTurn) {
    std::vector<double> v = Line(3000, -10.0, -0.004, 0.3, 7);
    for (int k = 1200; k < 1260; ++k) v[static_cast<size_t>(k)] = -2.0; // a flat top: tied windows
    for (int k = 1800; k < 1830; ++k) v[static_cast<size_t>(k)] = -1.0 + 0.001 * (k % 3); // ripple on a top
    for (int k = 2500; k < 3000; ++k) v[static_cast<size_t>(k)] = -25.0;                 // a clipped floor
    // the same few levels under the zero level over and over: windows whose sums differ only by the order
    // they are added in
    for (int k = 2000; k < 2400; ++k) v[static_cast<size_t>(k)] = -23.0 - 0.001 * ((k * 7) % 5) - 0.1 * (k % 2);
    auto t = MakeTrace(v);
    SetZeroLevel(*t, -20.0, 3);
    auto everyWindow = [&](int32_t from, int32_t to, int32_t back, int32_t n) {
        int32_t peak = from;
        for (int32_t k = from; k <= to; ++k)
            if (MeanLevel(t.get(), k - back, n, 0) > MeanLevel(t.get(), peak - back, n, 0)) peak = k;
        return peak;
    };
    struct Case {
        int32_t from, to, back, n;
    };
    for (const Case& c : std::vector<Case>{{0, 2999, 0, 1},      {0, 2999, 12, 25},   {1100, 1400, 30, 60},
                                           {1210, 1250, 2, 4},   {1700, 1900, 7, 15}, {2400, 3000, 50, 100},
                                           {-40, 200, 20, 40},   {2900, 3100, 1, 3},  {100, 2900, 250, 500},
                                           {2600, 2990, 5, 10},  {500, 500, 3, 6},    {600, 550, 3, 6},
                                           {2010, 2380, 2, 5},   {2010, 2380, 5, 10}, {2010, 2350, 11, 23}})
        EXPECT_EQ(FirstPeakOfMeans(t.get(), c.from, c.to, c.back, c.n), everyWindow(c.from, c.to, c.back, c.n))
            << c.from << ".." << c.to << " n " << c.n;
}

TEST(MeanLevel, AtAndBetweenTimes) {
    auto t = MakeTrace(Line(100, -1.0, -0.25), {{100, 20000, 100}}); // 2 time units per point
    EXPECT_DOUBLE_EQ(MeanLevelAt(t.get(), 20, 8, 0), -1.0 - 0.25 * 11.5); // points 10 .. 13
    EXPECT_DOUBLE_EQ(MeanLevelBetween(t.get(), 20, 26, 2.0), 2 * (-1.0 - 0.25 * 11.5));
    EXPECT_DOUBLE_EQ(MeanLevelBetween(t.get(), 26, 20, 1.0), -1.0 - 0.25 * 11.5); // reversed: same points
    EXPECT_DOUBLE_EQ(MeanLevelBetween(t.get(), 20, 21, -1.0), 1.0 + 0.25 * 10);
}

TEST(MeanLevelF, ModesShorteningAndLinearArray) {
    auto t = MakeTrace({-10.0, -30.0, -12.0, -14.0});
    SetZeroLevel(*t, -20.0, 2);
    EXPECT_FLOAT_EQ(MeanLevelF(t.get(), nullptr, 0, 2, 0), -25.0f);
    EXPECT_FLOAT_EQ(MeanLevelF(t.get(), nullptr, 2, 10, 0), -13.0f); // shortened to the last two points
    EXPECT_EQ(MeanLevelF(t.get(), nullptr, 4, 3, 0), 0.0f);
    EXPECT_EQ(MeanLevelF(t.get(), nullptr, 9, 3, 2), 0.0f);
    EXPECT_FLOAT_EQ(MeanLevelF(t.get(), nullptr, 0, 2, 2), -4950.0f);
    EXPECT_NEAR(MeanLevelF(t.get(), nullptr, 0, 2, 1), -20.0 - 5 * std::log10(4950.0), 1e-4);
    // A given linear array is averaged instead of the points.
    const float lin[4] = {1.0f, 3.0f, 5.0f, 7.0f};
    EXPECT_FLOAT_EQ(MeanLevelF(t.get(), lin, 1, 3, 2), 5.0f);
    EXPECT_FLOAT_EQ(MeanLevelF(t.get(), lin, 1, 3, 1), -20.0f + 5 * std::log10(5.0f));
}

TEST(GetLinearPoints, FromTheLinearCopyOnly) {
    auto t = MakeTrace({-10.0, -12.0, -14.0, -16.0, -18.0, -20.0});
    EXPECT_EQ(GetLinearPoints(t.get()), nullptr);
    SetZeroLevel(*t, -30.0);
    ASSERT_EQ(t->BuildLinearData(), 6);
    const float* lin = GetLinearPoints(t.get());
    ASSERT_NE(lin, nullptr);
    EXPECT_FLOAT_EQ(lin[0], 10000.0f); // 20 dB above the zero level
    // A copy that no longer covers the points is ignored.
    t->dataPts->GetFirstSet()->points.resize(8);
    t->dataPts->RebuildValues();
    EXPECT_EQ(GetLinearPoints(t.get()), nullptr);
}

TEST(LinearNoiseRms, ReferenceUsedOnlyWithoutLinearCopy) {
    std::vector<double> v(100);
    for (size_t k = 0; k < v.size(); ++k) v[k] = k % 2 ? -20.0 : -40.0; // linear +100 and -100
    auto t = MakeTrace(v);
    SetZeroLevel(*t, -30.0);
    const double up = std::pow(10.0, 2.0), down = -std::pow(10.0, 2.0);
    // Without the copy: RMS of Lin - r over points 50 .. 99.
    const float r = 0;
    const float expected = t->ozmParams->LinearToLevelF(static_cast<float>(std::sqrt((up * up + down * down) / 2)));
    EXPECT_NEAR(LinearNoiseRms(t.get(), 0.5f, 1.0f, r), expected, 1e-4);
    EXPECT_NE(LinearNoiseRms(t.get(), 0.5f, 1.0f, 50.0f), LinearNoiseRms(t.get(), 0.5f, 1.0f, 0.0f));
    t->BuildLinearData();
    EXPECT_NEAR(LinearNoiseRms(t.get(), 0.5f, 1.0f, 50.0f), expected, 1e-4);
    EXPECT_EQ(LinearNoiseRms(t.get(), 0.5f, 0.53f, 0.0f), 0.0f); // 3 points are too few
}

TEST(ArrayRms, TooFewValuesAndValue) {
    const float a[6] = {3, -4, 3, -4, 3, -4};
    EXPECT_EQ(ArrayRms(a, 0, 3), 0.0f);
    EXPECT_FLOAT_EQ(ArrayRms(a, 0, 4), std::sqrt(12.5f));
    EXPECT_FLOAT_EQ(ArrayRms(a, 1, 5), std::sqrt(12.5f));
}

TEST(LineThroughPoints, SlopeInterceptAndDegenerate) {
    double s = 0, q = 0;
    LineThroughPoints(1, 3, 3, 7, s, q);
    EXPECT_DOUBLE_EQ(s, 2);
    EXPECT_DOUBLE_EQ(q, 1);
    LineThroughPoints(2, 5, 2, 9, s, q);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(q, 5);
    LineThroughPoints(1, 4, 8, 4, s, q);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(q, 4);
}

TEST(ClipSegment, Cases) {
    struct Case {
        double x1, y1, x2, y2;
        int result;
        double cx1, cy1, cx2, cy2;
    };
    // Rectangle [0, 10] x [0, 10].
    const Case cases[] = {
        {1, 2, 4, 5, 1, 1, 2, 4, 5},           // inside: unchanged
        {-5, -5, 15, 15, 1, 0, 0, 10, 10},     // crossing: both ends on the border
        {-10, 5, 20, 5, 1, 0, 5, 10, 5},       // horizontal through
        {2, 12, 8, 15, 0, 0, 0, 0, 0},         // above
        {2, -3, 8, -1, 0, 0, 0, 0, 0},         // below
        {12, 1, 18, 4, 0, 0, 0, 0, 0},         // right of it
        {-4, 2, 4, 14, 1, 0, 8, 4.0 / 3, 10},  // enters at the left, leaves at the top
    };
    for (const Case& c : cases) {
        double x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
        SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << " - " << c.x2 << "," << c.y2);
        ASSERT_EQ(ClipSegment(x1, y1, x2, y2, 0, 0, 10, 10), c.result);
        if (!c.result) continue;
        EXPECT_NEAR(x1, c.cx1, 1e-12);
        EXPECT_NEAR(y1, c.cy1, 1e-12);
        EXPECT_NEAR(x2, c.cx2, 1e-12);
        EXPECT_NEAR(y2, c.cy2, 1e-12);
    }
}

TEST(PulseTailModel, BranchesAndLimits) {
    EXPECT_FLOAT_EQ(PulseTailModel(1.5f, 0.1f, 0.25f, 3, 4), 1.5f + 4 * 0.25f); // d < e
    EXPECT_FLOAT_EQ(PulseTailModel(1.5f, 0.1f, 0.25f, 3, -2), -0.2f);           // e < 0
    // d = e: h = 0 (all of the pulse is inside), o = 1.
    EXPECT_NEAR(PulseTailModel(2.0f, 0.5f, 0.3f, 4, 4), std::pow(10.0, 0.2 * (-2.0 - 1.2)), 1e-6);
    // e = 0: h = 1, o = 0.
    EXPECT_FLOAT_EQ(PulseTailModel(2.0f, 0.5f, 0.3f, 4, 0), 1.0f);
    // Small products take the linear shares: h = o = 1 - e / d and e / d.
    EXPECT_NEAR(PulseTailModel(1.0f, 1e-8f, 1e-8f, 4, 1), 0.25 * std::pow(10.0, -0.2) + 0.75, 1e-6);
    // d = e = 0 stays defined.
    EXPECT_FALSE(std::isnan(PulseTailModel(1.0f, 0.5f, 0.5f, 0, 0)));

    EXPECT_NEAR(PulseModelLevel(2.0f, 0.5f, 0.3f, 4, 4), 3.2, 1e-5);
    const float neg = PulseModelLevel(1.5f, 0.1f, 0.25f, 3, -2);
    EXPECT_EQ(neg, 0.0f);
    EXPECT_TRUE(std::signbit(neg));
}

TEST(FitLine, RecoversAttenuationAndSpliceOfAGeneratedSpan) {
    // The 25 km span at 1550 nm: 4 km of fibre, a 0.10 dB splice, 4 km more.
    const sim::fibre::Scenario s = sim::fibre::Span25kmScenario();
    const sim::fibre::FibreTrace truth = s.Generate(20240601);
    auto t = sim::fibre::MakeSorData(truth);
    const double alpha = s.link.sections[0].fibre.attenuationDbPerKm[static_cast<size_t>(s.acquisition.wavelength)];
    const double perKm = 1.0 / truth.KmPerTime();
    auto timeAt = [&](double km) { return km * perKm; };

    double slope = 0, intercept = 0;
    FitLine(t.get(), timeAt(0.5), timeAt(3.7), slope, intercept);
    EXPECT_NEAR(-slope * perKm, alpha, 0.005);

    float s1 = 0, v1 = 0;
    const int32_t i = static_cast<int32_t>(t->fxdParams->TimeToPoint(timeAt(0.5)));
    const int32_t j = static_cast<int32_t>(t->fxdParams->TimeToPoint(timeAt(3.7)));
    FitLineByIndex(t.get(), i, j, s1, v1);
    EXPECT_NEAR(s1 / t->fxdParams->GetPointSpacingKm(), alpha, 0.005);

    // The splice: the two sections' lines, both taken at 4 km, differ by its loss.
    // Both lines are fitted clear of the pulse-wide ramp at the splice and taken at 4 km.
    double before = 0, after = 0, unused = 0;
    FitLineEnds(t.get(), timeAt(0.5), timeAt(4.0) - 1000, unused, before);
    FitLine(t.get(), timeAt(4.0) + 1000, timeAt(7.5), slope, intercept);
    after = slope * timeAt(4.0) + intercept;
    FitLine(t.get(), timeAt(0.5), timeAt(4.0) - 1000, slope, intercept);
    EXPECT_DOUBLE_EQ(before, slope * (timeAt(4.0) - 1000) + intercept);
    before = slope * timeAt(4.0) + intercept;
    ASSERT_EQ(truth.events[1].kind, sim::fibre::EventKind::Splice);
    EXPECT_NEAR(before - after, truth.events[1].lossDb, 0.02);
}
