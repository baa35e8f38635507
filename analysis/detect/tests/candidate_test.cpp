#include "analysis/detect/candidate.h"
#include "analysis/detect/stepsearch.h"

#include "analysis/detect/tests/detect_fixture.h"
#include "analysis/filter/eventdetector.h"
#include "sim/fibre/scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

using namespace sim::fibre;
using namespace detect_test;

namespace {

struct Outcome {
    int32_t result = 0;
    float slope = 0;
    float step = 0;
    int32_t sectionEnd = 0;
    int32_t limit = 0;
};

// The window lengths the mode-7 pass leaves for the trace.
std::vector<int16_t> WindowLengths(TSorData* t) {
    std::vector<TFilterEvent> events(kFilterEventCapacity);
    std::vector<int16_t> lengths(t->dataPts->values.size(), 0);
    EXPECT_GE(TEventDetector(t).Run(events.data(), lengths.data()), 0);
    return lengths;
}

struct Detection {
    FibreTrace g;
    std::unique_ptr<TSorData> t;
    std::vector<int16_t> lengths;
    float slope; // the fibre's fall per point
    int32_t end; // a little before the fibre end

    Detection(const Link& link, double noiseDb, uint64_t seed)
        : g(Generate(link, Acquisition100ns(noiseDb), seed)), t(ToTrace(g)), lengths(WindowLengths(t.get())),
          slope(static_cast<float>(0.2 * g.TimeToKm(g.segments[0].spacing))),
          end(static_cast<int32_t>(g.TimeToPoint(g.fibreEndTime)) - 50) {}

    Outcome Go(int32_t a, float startSlope, int32_t limit = 0) {
        Outcome o;
        o.slope = startSlope;
        o.limit = limit;
        o.result =
            DetectEventCandidate(t.get(), a, end, o.slope, o.step, lengths.data(), o.sectionEnd, o.limit);
        return o;
    }
    double LocalSnr(int32_t i) const {
        return g.segments[0].cleanLevels[static_cast<size_t>(i)] - g.noiseFloorDb;
    }
};

// Backscatter of 0.001 dB per point from -10 dB (exact in stored thousandths), with changes.
std::vector<double> Ramp(int n, double perPoint = 0.001) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] = -10.0 - perPoint * i;
    return v;
}

} // namespace

TEST(DetectEventCandidate, CleanBackscatterGivesNoCandidateAndRefinesTheSlope) {
    for (double noise : {-40.0, -25.0, -19.0}) { // at least about 10 dB above the floor to the end
        for (uint64_t seed : {1u, 2u}) {
            for (float off : {0.9f, 1.1f}) {
                SCOPED_TRACE(testing::Message()
                             << "noise " << noise << " seed " << seed << " slope x" << off);
                Detection d(LinkBuilder().Fibre(10.0).End(-14.0), noise, seed);
                const Outcome o = d.Go(100, d.slope * off);
                EXPECT_EQ(o.result, 0)
                    << "step " << o.step << " limit " << o.limit << " snr " << d.LocalSnr(o.result);
                EXPECT_NEAR(o.slope, d.slope, d.slope * 0.04);
            }
        }
    }
}

TEST(DetectEventCandidate, SpliceAt15dBLocalSnrIsFound) {
    for (uint64_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Detection d(LinkBuilder().Fibre(5.0).Splice(0.3).Fibre(5.0).End(-14.0), -19.0, seed);
        const int32_t truth = TruthPoint(d.g, EventKind::Splice);
        ASSERT_NEAR(d.LocalSnr(truth), 15.0, 0.5);
        const Outcome o = d.Go(100, d.slope);
        EXPECT_NEAR(o.result, truth, 3); // two points, or half the 5-point pulse
        EXPECT_NEAR(o.step, 0.3, 0.05);
    }
}

// The slope is refined on the fibre before the step the search found, not on its fall: the running slope
// is carried on to every later stretch and section line, and a refinement only ever raises it. A long
// pulse on a coarse raster spreads a loss over as many points as a short stretch holds before it.
TEST(DetectEventCandidate, TheSlopeIsRefinedOnTheFibreBeforeTheStep) {
    Acquisition acq;
    acq.segments = {PulseSegment{4000, 20.0, 1200}};
    acq.singleShotNoiseDb = -40.0;
    const FibreTrace g = Generate(LinkBuilder().Fibre(20.0).End(-14.0), acq, 1);
    auto t = ToTrace(g);
    std::vector<int16_t> lengths = WindowLengths(t.get());
    const double fibre = 0.004; // dB per point
    for (int spread : {20, 40, 60}) {
        SCOPED_TRACE(testing::Message() << "a 0.7 dB loss over " << spread << " points");
        std::vector<double> levels = Ramp(1200, fibre);
        const int s0 = 400;
        for (int i = s0; i < 1200; ++i) {
            const double x = std::min(1.0, static_cast<double>(i - s0) / spread);
            levels[static_cast<size_t>(i)] -= 0.7 * 0.5 * (1.0 - std::cos(3.141592653589793 * x));
        }
        SetLevels(*t, levels);
        float slope = static_cast<float>(fibre), step = 0;
        int32_t sectionEnd = 0, limit = 0;
        const int32_t c =
            DetectEventCandidate(t.get(), s0 - 170, s0 + 300, slope, step, lengths.data(), sectionEnd, limit);
        ASSERT_GT(c, s0 - 25);
        ASSERT_LT(c, s0 + spread);
        EXPECT_NEAR(slope, fibre, fibre * 0.05);
    }
}

TEST(DetectEventCandidate, StepBelowTheSearchThresholdIsFoundByTheSlidingWindows) {
    Detection d(LinkBuilder().Fibre(2.0).Splice(0.025).Fibre(8.0).End(-14.0), -40.0, 1);
    const int32_t truth = TruthPoint(d.g, EventKind::Splice);
    const Outcome o = d.Go(100, d.slope);
    EXPECT_NEAR(o.result, truth, 3);
    EXPECT_NEAR(o.step, 0.025, 0.01);
    EXPECT_GT(o.limit, truth); // the stretch was examined beyond the step
}

TEST(DetectEventCandidate, StrongEchoAtTheStretchStartIsPassed) {
    for (uint64_t seed : {1u, 2u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        Detection d(
            LinkBuilder().Fibre(3.0).Connector(0.5, -40.0).Fibre(2.0).Splice(0.3).Fibre(5.0).End(-14.0),
            -20.0, seed);
        const int32_t connector = TruthPoint(d.g, EventKind::Connector);
        const int32_t splice = TruthPoint(d.g, EventKind::Splice);
        // Starting inside the connector's fall, the next candidate is the splice, not the echo's tail.
        const Outcome o = d.Go(connector + 3, d.slope);
        EXPECT_NEAR(o.result, splice, 3);
        EXPECT_GT(o.sectionEnd, connector);
        EXPECT_LT(o.sectionEnd, splice);
    }
}

TEST(DetectEventCandidate, LimitOfAnEarlierCallEndsTheWalk) {
    Detection d(LinkBuilder().Fibre(10.0).End(-14.0), -40.0, 1);
    const Outcome o = d.Go(100, d.slope, 3000);
    EXPECT_EQ(o.result, 3000);
    EXPECT_EQ(o.limit, 3000);
}

TEST(DetectEventCandidate, NothingWithoutRecoveryRateOrWindowLengths) {
    Detection d(LinkBuilder().Fibre(5.0).Splice(0.5).Fibre(5.0).End(-14.0), -40.0, 1);
    float slope = d.slope, step = 1.0f;
    int32_t sectionEnd = 0, limit = 0;
    EXPECT_EQ(DetectEventCandidate(d.t.get(), 100, d.end, slope, step, nullptr, sectionEnd, limit), 0);
    d.t->fxdParams->GI = 0; // no group index: no recovery rate
    EXPECT_EQ(DetectEventCandidate(d.t.get(), 100, d.end, slope, step, d.lengths.data(), sectionEnd, limit),
              0);
    EXPECT_EQ(step, 0.0f);
}

TEST(CandidateHelpers, SlopeCorrectionSettledSlopeAndRefinement) {
    Detection d(LinkBuilder().Fibre(5.0).End(-14.0), -40.0, 1);
    TSorData* t = d.t.get();

    // The windows see 0.0012 dB per point where 0.001 is expected: 100 points between them explain
    // 0.02 dB of a loss of the same sign, nothing of one of the other sign.
    SetLevels(*t, Ramp(400, 0.0012));
    EXPECT_NEAR(CorrectLossForSlope(t, 0, 100, 200, 300, 0.1f, 0.001f, 0.0f), 0.08f, 1e-4);
    EXPECT_EQ(CorrectLossForSlope(t, 0, 100, 200, 300, 0.01f, 0.001f, 0.0f), 0.0f);
    EXPECT_EQ(CorrectLossForSlope(t, 0, 100, 200, 300, -0.1f, 0.001f, 0.0f), -0.1f);

    // A launch falling ten times faster for 200 points, then the fibre.
    std::vector<double> v = Ramp(2000);
    for (int i = 0; i < 2000; ++i)
        v[static_cast<size_t>(i)] -= 0.009 * std::min(i, 200);
    SetLevels(*t, v);
    EXPECT_EQ(FindSettledSlope(t, 0, 2000, 20, 1.2f, 0.001f), 200);
    EXPECT_EQ(FindSettledSlope(t, 0, 2000, 1, 1.2f, 0.001f), -1);
    EXPECT_EQ(FindSettledSlope(t, 0, 2000, 20, 1.2f, 0.002f), -1);

    SetLevels(*t, Ramp(2000));
    EXPECT_NEAR(RefineSlope(t, 0, 1800, 0.0008f), 0.001f, 1e-6);
    EXPECT_EQ(RefineSlope(t, 0, 1800, 0.0012f), 0.0012f);
}

TEST(CandidateHelpers, LargestStepAndSpreadAroundIt) {
    Detection d(LinkBuilder().Fibre(5.0).End(-14.0), -40.0, 1);
    TSorData* t = d.t.get();
    std::vector<double> v = Ramp(2000);
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 0.003);
    for (double& x : v)
        x += noise(rng);
    std::vector<double> stepped = v;
    for (int i = 1000; i < 2000; ++i)
        stepped[static_cast<size_t>(i)] -= 0.5;
    std::vector<double> spiked = v;
    for (int i = 1000; i < 1002; ++i)
        spiked[static_cast<size_t>(i)] += 0.5;

    SetLevels(*t, stepped);
    int32_t pos = -1;
    const float r = FindLargestStep(t, 100, 1900, 9, pos, 0.001f, 100.0f);
    EXPECT_NEAR(r, 0.5f, 0.02f);
    EXPECT_GE(pos + 9, 1000);
    EXPECT_LT(pos, 1000);

    SetLevels(*t, v);
    const float spreadClean = NoiseSpread(t, 100, 1900, 9, 0.001f);
    EXPECT_GT(spreadClean, 0.003f);
    EXPECT_LT(spreadClean, 0.05f);
    // A spike, whose rise and fall lie together, is left out of the spread.
    SetLevels(*t, spiked);
    EXPECT_NEAR(NoiseSpread(t, 100, 1900, 9, 0.001f), spreadClean, 0.005f);
}

// A small loss seen through a long pulse: the level stands a little higher while the pulse passes a weak
// reflection and falls along a ramp one pulse long. The search restarts at its first hit on the ramp; the
// positions it looks at again lie a window before the ramp, with fibre before them, and none of them may
// read as a gain.
TEST(CandidateHelpers, LargestStepAfterARestartIsTheLossOnTheRamp) {
    Detection d(LinkBuilder().Fibre(5.0).End(-14.0), -40.0, 1);
    TSorData* t = d.t.get();
    constexpr int kPulse = 25, kAt = 1000, kWindow = 31;
    for (const double reflection : {0.0, 0.05}) {
        SCOPED_TRACE(reflection);
        std::vector<double> v = Ramp(2000);
        for (int i = kAt; i < 2000; ++i) {
            const double under = std::min(1.0, (i - kAt) / static_cast<double>(kPulse));
            v[static_cast<size_t>(i)] -= 0.1 * under - (i < kAt + kPulse ? reflection : 0.0);
        }
        SetLevels(*t, v);
        int32_t pos = -1;
        const float r = FindLargestStep(t, 100, 1900, kWindow, pos, 0.001f, 0.035f);
        EXPECT_NEAR(r, 0.1f, 0.035f);
        EXPECT_GE(pos + kWindow, kAt + kPulse);
        EXPECT_LE(pos, kAt);
    }
}

TEST(DetectorRoutines, OutOfRangeArgumentsEndWithoutHarm) {
    Detection d(LinkBuilder().Fibre(5.0).Splice(0.5).Fibre(5.0).End(-14.0), -30.0, 1);
    TSorData* t = d.t.get();
    const int32_t N = static_cast<int32_t>(t->dataPts->values.size());
    std::vector<int16_t> odd(static_cast<size_t>(N), -7); // lengths no mode-7 pass would give
    const int32_t starts[] = {-5000, -1, 0, N - 1, N + 10, INT32_MAX - 10};
    for (int32_t a : starts) {
        SCOPED_TRACE(a);
        float slope = d.slope, step = 0, out = 0;
        int32_t sectionEnd = 0, limit = 0;
        DetectEventCandidate(t, a, N + 100, slope, step, odd.data(), sectionEnd, limit);
        DetectEventCandidate(t, a, INT32_MAX, slope, step, d.lengths.data(), sectionEnd, limit);
        DetectEventCandidate(t, a, N, slope, step, d.lengths.data(), sectionEnd, limit);
        FitEventStart(t, a, INT32_MAX, INT32_MAX, 0.001f);
        FitEventStart(t, a, -3, 0, 0.001f);
        LocateStep(t, a, N, INT32_MAX, 0.1f, 0.1f, -40.0f, 0.001f, out);
        LocateStep(t, a, INT32_MAX, 5, 0.1f, 0.1f, -40.0f, 0.001f, out);
        FindLargestStep(t, a, N + 50, 9, limit, 0.001f, 0.05f);
        NoiseSpread(t, a, N + 50, 9, 0.001f);
        FindSettledSlope(t, a, N + 50, 20, 1.2f, 0.0f);
    }
}

TEST(DetectEventCandidate, WalkAlongA25kmSpanFindsEveryEvent) {
    const Scenario sc = Span25kmScenario();
    const FibreTrace g = sc.Generate(1);
    auto t = ToTrace(g);
    const std::vector<int16_t> lengths = WindowLengths(t.get());
    const int32_t end = static_cast<int32_t>(g.TimeToPoint(g.fibreEndTime)) - 20;
    const int32_t pulse =
        static_cast<int32_t>(std::ceil(t->fxdParams->GetPulseTimeAt(0) / (t->fxdParams->DS[0] * 1e-4)));
    float slope = static_cast<float>(0.2 * g.TimeToKm(g.segments[0].spacing));
    // Each call starts a little after the previous candidate, as the first pass does.
    std::vector<int32_t> found;
    int32_t i = 200, limit = 0;
    for (int k = 0; k < 20; ++k) {
        float step = 0;
        int32_t sectionEnd = 0;
        const int32_t c =
            DetectEventCandidate(t.get(), i, end, slope, step, lengths.data(), sectionEnd, limit);
        if (c <= i + 3)
            break;
        found.push_back(c);
        i = c + pulse;
    }
    for (const TruthEvent& e : g.events) {
        if (e.kind == EventKind::Launch || e.kind == EventKind::FibreEnd)
            continue;
        const int32_t truth = static_cast<int32_t>(g.TimeToPoint(e.time));
        SCOPED_TRACE(testing::Message() << EventKindName(e.kind) << " at " << truth);
        EXPECT_TRUE(
            std::any_of(found.begin(), found.end(), [&](int32_t c) { return std::abs(c - truth) <= pulse; }));
    }
    EXPECT_EQ(found.size(), 6u); // and nothing else
}
