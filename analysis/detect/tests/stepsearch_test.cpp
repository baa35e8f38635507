/*
 * Runs the step search over generated links whose event positions are known, and over one
 * hand-made trace with exact levels. Each test builds a trace, takes the expected point from the
 * generator's truth events or from the levels it wrote, and compares it with the returned point.
 * The step size comes back through the last argument, positive for a loss and negative for a gain.
 * When no step is found, the expected result is the end point that was passed in.
 */
#include "analysis/detect/stepsearch.h"

#include "analysis/detect/tests/detect_fixture.h"
#include "analysis/numerics/linefit.h"

#include <gtest/gtest.h>

using namespace sim::fibre;
using namespace detect_test;

namespace {

// The kind must match the one event added to the link, since the truth point is looked up by it;
// the name only labels failures.
struct StepCase {
    const char* name;
    Link link;
    EventKind kind;
};

// Slope per point of the first section of a generated trace.
float SlopePerPoint(const FibreTrace& g, double dbPerKm) {
    // Positive for a falling trace: 0.2 dB/km at 2 m per point gives 0.0004 dB per point. The
    // first segment's spacing serves the whole trace because the acquisition has a single segment.
    return static_cast<float>(dbPerKm * g.TimeToKm(g.segments[0].spacing));
}

} // namespace

TEST(LocateStep, NoiseFreeStepsArePlacedWithinTwoPoints) {
    const StepCase cases[] = {
        {"splice 0.5 dB", LinkBuilder().Fibre(4.0).Splice(0.5).Fibre(6.0).End(-14.0), EventKind::Splice},
        {"splice 2 dB", LinkBuilder().Fibre(3.0).Splice(2.0).Fibre(7.0).End(-14.0), EventKind::Splice},
        {"bend", LinkBuilder().Fibre(5.0).Bend({0.3, 1.0, 1.5}).Fibre(5.0).End(-14.0), EventKind::Bend},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        const FibreTrace g = Generate(c.link, Acquisition100ns(-120.0), 7);
        auto t = ToTrace(g);
        const int32_t truth = TruthPoint(g, c.kind);
        // A missing truth event gives -1, which would put the start of the walk before the trace.
        ASSERT_GT(truth, 0);
        const float f = SlopePerPoint(g, 0.2);
        float out = 0;
        const int32_t n = static_cast<int32_t>(t->dataPts->values.size());
        // The walk starts 800 points (1.6 km) early, so for the splice at 3 km it begins near
        // point 700, past the launch. It may run to the end of the trace, so it has to stop at the
        // event and not at the fibre end.
        const int32_t at = LocateStep(t.get(), truth - 800, n, 20, 0.1f, 0.1f, -40.0f, f, out);
        EXPECT_NEAR(at, truth, 2);
        EXPECT_GT(out, 0.1f);
        // The start fit on its own lands on the same point from a start before the event.
        const int32_t P =
            static_cast<int32_t>(std::ceil(t->fxdParams->GetPulseTimeAt(0) / (t->fxdParams->DS[0] * 1e-4)));
        EXPECT_NEAR(FitEventStart(t.get(), truth - 6, P, 20, f), truth, 2);
    }
}

TEST(LocateStep, StraightTraceGivesTheEndPoint) {
    const FibreTrace g = Generate(LinkBuilder().Fibre(20.0).End(-14.0), Acquisition100ns(-60.0), 3);
    auto t = ToTrace(g);
    // Starts at a value the check below rejects, so the call must write the step size even when it
    // finds nothing.
    float out = 1.0f;
    // Point 4000 lies near 8 km on a 20 km fibre, so the range holds no event.
    const int32_t last = 4000;
    EXPECT_EQ(LocateStep(t.get(), 500, last, 20, 0.1f, 0.1f, -40.0f, SlopePerPoint(g, 0.2), out), last);
    EXPECT_LT(std::fabs(out), 0.1f);
}

TEST(LocateStep, GainIsReportedAsNegativeStep) {
    const FibreTrace g =
        Generate(LinkBuilder().Fibre(4.0).Gainer(-0.5).Fibre(6.0).End(-14.0), Acquisition100ns(-120.0), 5);
    auto t = ToTrace(g);
    const int32_t truth = TruthPoint(g, EventKind::Gainer);
    float out = 0;
    const int32_t n = static_cast<int32_t>(t->dataPts->values.size());
    const int32_t at =
        LocateStep(t.get(), truth - 800, n, 20, 0.1f, 0.1f, -40.0f, SlopePerPoint(g, 0.2), out);
    EXPECT_NEAR(at, truth, 2);
    EXPECT_LT(out, -0.1f);
}

TEST(LocateStep, TraceWithoutRecoveryRateGivesTheEndPoint) {
    const FibreTrace g =
        Generate(LinkBuilder().Fibre(4.0).Splice(2.0).Fibre(6.0).End(-14.0), Acquisition100ns(-120.0), 7);
    auto t = ToTrace(g);
    t->fxdParams->GI = 0; // no group index: no rate can be estimated
    float out = 1.0f;
    // The 2 dB splice near point 2000 is inside the range, yet the end point and a step of exactly
    // zero are expected.
    EXPECT_EQ(LocateStep(t.get(), 100, 4000, 20, 0.1f, 0.1f, -40.0f, 0.0004f, out), 4000);
    EXPECT_EQ(out, 0.0f);
}

TEST(FitEventStart, WithoutEventLengthReturnsABestSplitInsideTheWindow) {
    const FibreTrace g =
        Generate(LinkBuilder().Fibre(4.0).Splice(1.0).Fibre(6.0).End(-14.0), Acquisition100ns(-120.0), 7);
    auto t = ToTrace(g);
    const int32_t truth = TruthPoint(g, EventKind::Splice);
    const int32_t at = FitEventStart(t.get(), truth - 10, 0, 20, SlopePerPoint(g, 0.2));
    EXPECT_GE(at, truth - 10);
    EXPECT_LE(at, truth + 30); // the window may widen while the split runs along it
}

TEST(LocateStep, ShortGainIsDroppedAndTheWalkGoesOnToTheLoss) {
    const FibreTrace g = Generate(LinkBuilder().Fibre(10.0).End(-14.0), Acquisition100ns(-120.0), 5);
    auto t = ToTrace(g);
    std::vector<double> v(4000);
    for (int i = 0; i < 4000; ++i)
        v[static_cast<size_t>(i)] = -10.0 - 0.0004 * i - (i >= 1500 ? 1.0 : 0.0);
    // At 0.3 dB the bump exceeds both thresholds passed below, so only its length of two points
    // can rule it out.
    for (int i = 1000; i < 1002; ++i)
        v[static_cast<size_t>(i)] += 0.3; // shorter than the 5-point pulse
    SetLevels(*t, v);
    float out = 0;
    // The loss is a bare step without the pulse ramp the fit expects: within half a pulse.
    EXPECT_NEAR(LocateStep(t.get(), 500, 4000, 20, 0.2f, 0.1f, -40.0f, 0.0004f, out), 1500, 3);
    EXPECT_NEAR(out, 1.0f, 0.1f);
}

TEST(LocateStep, SpliceAt15dBLocalSnr) {
    // Several seeds, so that the result does not hang on one noise pattern; the position may be
    // off by three points here instead of two.
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(testing::Message() << "seed " << seed);
        const FibreTrace g = Generate(LinkBuilder().Fibre(5.0).Splice(0.5).Fibre(5.0).End(-14.0),
                                      Acquisition100ns(-19.0), seed);
        auto t = ToTrace(g);
        const int32_t truth = TruthPoint(g, EventKind::Splice);
        float out = 0;
        const int32_t n = static_cast<int32_t>(t->dataPts->values.size());
        const int32_t at =
            LocateStep(t.get(), truth - 800, n, 20, 0.1f, 0.2f, -40.0f, SlopePerPoint(g, 0.2), out);
        EXPECT_NEAR(at, truth, 3);
        EXPECT_NEAR(out, 0.5f, 0.1f);
    }
}
