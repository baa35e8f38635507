#include "analysis/session/session.h"
#include "common/trace/sordata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

constexpr int kPoints = 3000;
constexpr float kFall = 0.001f; // dB per point of the backscatter

// A 100 ns trace of 3000 points, 50 time units apart, at group index 1.468.
class ResultLines : public testing::Test {
protected:
    TSorData trace;
    TAnalysisSession s;

    void SetUp() override {
        TSorBlockFixedParameters& x = *trace.fxdParams;
        x.SetPulseCount(1);
        x.PWU[0] = 100;
        x.DS[0] = 500000;
        x.NPPW[0] = kPoints;
        x.GI = 146800;
        x.SetNoiseFloor(-40.0);
        trace.genParams->NW = 1550;
        trace.dataPts->GetFirstSet()->points.assign(kPoints, 0);
        trace.dataPts->RebuildValues();
        Fill([](int i) { return Backscatter(i); });
        s.Trace = &trace;
        s.NoiseLevel = -40.0;
    }

    static double Backscatter(int i) { return static_cast<float>(-10.0f - kFall * static_cast<float>(i)); }

    void Fill(const std::function<double(int)>& level) {
        for (int i = 0; i < kPoints; ++i) trace.dataPts->SetPoint(i, level(i));
        trace.InitLevels();
    }
    void Bump(int i, double height) { trace.dataPts->SetPoint(i, Backscatter(i) + height); }

    double Km(int i) const {
        return trace.fxdParams->PointToTime(i) / (trace.fxdParams->GI * 1e-5) * 2.997925e-5;
    }
};

} // namespace

TEST(NoiseStatistics, WindowsAndExpectedNoise) {
    EXPECT_DOUBLE_EQ(MeanNoise(2.0, 1), 5.0 * std::log10(2.0) + 0.002);
    EXPECT_DOUBLE_EQ(MeanNoise(200.0, 4), 0.002);
    EXPECT_TRUE(std::isfinite(MeanNoise(2.0, 0)));
    EXPECT_EQ(WindowForSnr(-200.0, 0.001), 32767);

    TAnalysisSession s;
    s.NoiseLevel = -30.0;
    const double q = 0.05;
    struct Case {
        int noiseWindow, minimum, maximum, expected;
    };
    for (const Case c : {Case{22, 1, 100, 21}, Case{100, 1, 100, 60}, Case{12, 1, 100, 12}, Case{12, 16, 100, 16},
                         Case{100, 1, 50, 50}}) {
        SCOPED_TRACE(c.noiseWindow);
        const double p = SnrForNoise(q) - 2.5 * std::log10(c.noiseWindow - 0.5);
        ASSERT_EQ(WindowForSnr(p, q), c.noiseWindow);
        EXPECT_EQ(s.AveragingWindow(s.NoiseLevel + p, q, c.minimum, c.maximum), c.expected);
    }
}

TEST_F(ResultLines, TraceFigures) {
    EXPECT_DOUBLE_EQ(s.PulseNoiseLimit(), 0.5 / 10.0 + 0.002);
    struct Case {
        int16_t nw;
        double loss;
        bool plausible;
    };
    for (const Case c : {Case{850, 4.9, true}, Case{850, -0.6, false}, Case{1550, 2.5, false}, Case{1550, 1.9, true},
                         Case{1310, -0.5, false}}) {
        trace.genParams->NW = c.nw;
        EXPECT_EQ(s.IsPlausibleLoss(c.loss), c.plausible) << c.nw << " " << c.loss;
    }
    // A straight trace falls by its slope in dB/km.
    const double kmPerPoint = Km(1) - Km(0);
    const int a = static_cast<int>(trace.fxdParams->PointToTime(100));
    const int b = static_cast<int>(trace.fxdParams->PointToTime(2000));
    EXPECT_NEAR(SectionAttenuation(&trace, a, b), kFall / kmPerPoint, 1e-4);
}

TEST_F(ResultLines, RefitsAndPeaks) {
    TAnalysisLine line;
    line.L1 = Km(100);
    line.L2 = Km(2000);
    s.FitLineLevelsByIndex(line);
    EXPECT_NEAR(line.P1, Backscatter(100), 1e-4);
    EXPECT_NEAR(line.P2, Backscatter(2000), 1e-4);
    line.P1 = line.P2 = 0;
    s.FitLineLevels(line);
    EXPECT_NEAR(line.P1, Backscatter(100), 1e-3);
    EXPECT_NEAR(line.P2, Backscatter(2000), 1e-3);

    TAnalysisLine empty;
    empty.L1 = empty.L2 = Km(500);
    s.FitLineLevelsByIndex(empty);
    s.FitLineLevels(empty);
    EXPECT_EQ(empty.P1, 0.0);
    EXPECT_EQ(empty.P2, 0.0);

    Bump(1205, 2.0);
    Bump(1207, 2.0);
    EXPECT_DOUBLE_EQ(s.SetLinePeak(1200, 10, line), Km(1205));
    EXPECT_NEAR(line.Refl, Backscatter(1205) + 2.0, 1e-5);

    EXPECT_NEAR(s.ShiftLevelBySlope(500, 20, false, -12.0), -12.0 - kFall, 1e-6);
}

TEST_F(ResultLines, SectionNoise) {
    double value = -1, slope = -1;
    // A clean line far above the noise: the smallest noise value, its fall per point.
    EXPECT_EQ(s.FitSection(100, 1100, value, slope), 1);
    EXPECT_DOUBLE_EQ(value, 0.002);
    EXPECT_NEAR(slope, kFall, 1e-6);
    // Near the noise level no value is measured.
    s.NoiseLevel = -12.0;
    EXPECT_EQ(s.FitSection(100, 1100, value, slope), 1);
    EXPECT_EQ(value, 0.0);
    // Too short to fit.
    EXPECT_EQ(s.FitSection(100, 102, value, slope), 0);
    EXPECT_EQ(value, 0.0);
    EXPECT_EQ(slope, 0.0);
}

TEST_F(ResultLines, PointSearches) {
    EXPECT_EQ(s.FindDropBelowStart(500, 600), 500);
    // Flat, then falling from 705 on.
    Fill([](int i) { return i < 705 ? -10.0 : -10.0 - 0.01 * (i - 704); });
    EXPECT_EQ(s.FindDropBelowStart(700, 800), 704);
    EXPECT_EQ(s.FindDropBelowStart(700, 703), 701);
    // The trace rises past its end: the points outside count as 0 dB there.
    EXPECT_EQ(s.FindDropBelowStart(kPoints - 2, kPoints + 5), kPoints + 3);

    Fill([](int i) { return Backscatter(i); });
    Bump(1100, 3.0);
    Bump(1200, 3.0);
    EXPECT_EQ(s.FindDipBetweenPeaks(1090, 1211, 15, 1), 1199); // the lowest point: just before the second
    Bump(1150, -1.0);
    EXPECT_EQ(s.FindDipBetweenPeaks(1090, 1211, 15, 1), 1150);
    EXPECT_EQ(s.FindDipBetweenPeaks(1090, 1211, 70, 1), 0);  // too close for the peak windows
    Bump(1150, 0.0);
    Bump(1200, 0.0);
    EXPECT_EQ(s.FindDipBetweenPeaks(1090, 1211, 15, 1), 0); // no second peak
}

TEST_F(ResultLines, NewLineClassifiesItsSection) {
    struct Case {
        const char* what;
        int a, b, bumpAt;
        double bump;
        char expected;
    };
    // Long sections (more than 2c points) are fitted and judged by the peak above their line; short
    // ones by the peak above the level carried back from their end.
    for (const Case c : {Case{"long, no peak", 100, 1000, 0, 0.0, 'P'},
                         Case{"long, ripple", 100, 1000, 1003, 0.05, 'N'},
                         Case{"long, reflection", 100, 1000, 1003, 3.0, 'R'},
                         Case{"short, no peak", 1000, 1015, 0, 0.0, 'S'},
                         Case{"short, peak", 1000, 1015, 1020, 1.0, 'V'}}) {
        SCOPED_TRACE(c.what);
        Fill([](int i) { return Backscatter(i); });
        if (c.bumpAt) Bump(c.bumpAt, c.bump);
        TAnalysisLine* n = s.NewLine(nullptr, c.a, c.b, c.b, 10, kFall, 0.0f, 0.0f);
        EXPECT_EQ(n->Class, c.expected);
        EXPECT_DOUBLE_EQ(n->L1, Km(c.a));
        EXPECT_DOUBLE_EQ(n->EventKm, Km(c.b));
        EXPECT_NEAR(n->P1, Backscatter(c.a), 1e-3);
        EXPECT_NEAR(n->P2, Backscatter(c.b), 1e-3);
        if (c.expected == 'P') {
            EXPECT_NEAR(n->Extra, Backscatter(c.b), 1e-3);
        }
        delete n;
    }
}

TEST_F(ResultLines, NewLineSettlesThePreviousSplice) {
    struct Case {
        const char* what;
        int start;     // first point of the new line (the previous one ends at 1000)
        float step;    // new line's start level above the previous line's end
        double splice; // of the previous line afterwards
        char previous, next;
    };
    for (const Case c : {Case{"loss", 1000, -0.3f, 0.3, 'P', 'P'},
                         Case{"loss after a gap", 1005, -0.3f, 0.3 - 5 * kFall, 'P', 'P'},
                         Case{"rise", 1000, 0.8f, 0.0, 'R', 'N'}}) {
        SCOPED_TRACE(c.what);
        TAnalysisLine* p = s.NewLine(nullptr, 100, 1000, 1000, 10, kFall, 0.0f, 0.0f);
        ASSERT_EQ(p->Class, 'P');
        const float e = static_cast<float>(p->P2) + c.step;
        // Levels given (below 0): no refit. Its end level is such that the trace holds no peak above it.
        TAnalysisLine* n = s.NewLine(p, c.start, 2000, 2000, 10, kFall, e, static_cast<float>(Backscatter(2000)));
        EXPECT_NEAR(p->Splice, c.splice, 1e-5);
        EXPECT_EQ(p->Class, c.previous);
        EXPECT_EQ(n->Class, c.next);
        delete n;
        delete p;
    }
}

TEST(ComputeSplices, CarriesTheNextLineBackOverTheGap) {
    TAnalysisSession s;
    auto add = [&](double l1, double l2, double p1, double p2) {
        auto* l = new TAnalysisLine();
        l->L1 = l1;
        l->L2 = l2;
        l->EventKm = l2;
        l->P1 = p1;
        l->P2 = p2;
        s.Lines->Add(l);
    };
    EXPECT_EQ(s.ComputeSplices(), 0.0);
    add(0.0, 1.0, -10.0, -10.3);
    add(1.2, 5.2, -10.8, -11.6); // slope 0.2 dB/km
    EXPECT_NEAR(s.ComputeSplices(), -10.3 - (-10.8 + 0.2 * 0.2), 1e-12);

    // A line of no length has slope 0 (and is not reshaped while the expected slope is 0).
    s.Lines->items[1]->L2 = 1.2;
    EXPECT_NEAR(s.ComputeSplices(), -10.3 - (-10.8), 1e-12);

    // A line shorter than the gap before it leans its start on the previous line's slope when that
    // slope is the more typical one.
    s.Lines->items[1]->L2 = 1.3;
    s.Lines->items[1]->P1 = -10.9;
    s.Lines->items[1]->P2 = -11.0;
    s.ExpectedSlope = 0.3;
    EXPECT_NEAR(s.ComputeSplices(), 0.590909, 1e-5);
    EXPECT_NEAR(s.Lines->items[1]->P1, -12.06 / 1.1, 1e-5);
}
