// Shapes of real traces the analysis must read right, each generated over pulses, rasters and seeds: a far
// end whose floor the instrument clips to one constant, a fibre longer than the range, small events 10 to
// 20 dB above the noise, a ghost past a noisy end, and a launch cable with an event half way along and none
// at the zero point. The shapes and their checks are shared with the `shapesweep` tool, which runs them
// over many more variants.
#include "analysis/search/analyse.h"
#include "analysis/thresholds/thresholds.h"
#include "common/trace/sordata.h"
#include "sim/fibre/shapes/shapes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace shapes = sim::fibre::shapes;
using shapes::Shape;

bool AnalyseTrace(TSorData& t, bool mainSequenceAlone) {
    TAnalysisSession s;
    if (!mainSequenceAlone) return AnalyseRequest(s, &t, nullptr) == 1;
    TTH th;
    th.SetDefaults();
    th.ReadFromTrace(t);
    th.SkipFirstPass = 1;
    return AnalyseRequest(s, &t, &th) == 1;
}

struct Raster {
    int32_t pulseNs;
    double rasterM;
};

void ExpectPasses(const shapes::Variant& v) {
    SCOPED_TRACE(shapes::Describe(v));
    const shapes::Verdict verdict = shapes::Judge(v, AnalyseTrace);
    for (const std::string& f : verdict.failures) ADD_FAILURE() << f << verdict.listing;
}

void Check(Shape shape, const std::vector<Raster>& rasters) {
    for (const Raster r : rasters)
        for (uint64_t seed = shapes::FirstSeed(shape); seed < shapes::FirstSeed(shape) + 3; ++seed)
            ExpectPasses({shape, r.pulseNs, r.rasterM, seed});
}

TEST(TraceShapes, AClippedFloorEndsAtTheEndReflectionWithNothingInventedInTheNoisyStretch) {
    Check(Shape::ClippedFloor, {{1000, 4.0}, {3000, 8.0}, {20000, 40.0}});
}

// Finer rasters: the last kilometre's points scatter by a dB and more, and short sections there would read
// gains and steep slopes out of a few of them, or take over the fibre before them and keep their "too short
// to measure" standing.
TEST(TraceShapes, AClippedFloorOnFinerRastersEndsAtTheEndReflectionWithNothingInvented) {
    Check(Shape::ClippedFloor, {{10, 0.5}, {30, 0.5}, {300, 1.0}, {300, 2.0}, {1000, 2.04}, {10000, 20.0}});
}

struct RangeCase {
    int32_t pulseNs;
    double rasterM, rangeKm;
    bool lossChecked;
};
void CheckFibrePastTheRange(const std::vector<RangeCase>& cases) {
    for (const RangeCase c : cases)
        for (uint64_t seed = shapes::FirstSeed(Shape::PastTheRange); seed < shapes::FirstSeed(Shape::PastTheRange) + 3; ++seed)
            ExpectPasses({Shape::PastTheRange, c.pulseNs, c.rasterM, seed, c.rangeKm, c.lossChecked});
}

TEST(TraceShapes, AFibreLongerThanTheRangeEndsAtTheRangesEnd) {
    CheckFibrePastTheRange({{10, 0.32, 5.0, true}, {10, 0.25, 2.0, true}, {10, 0.5, 2.5, true}, {100, 1.0, 10.0, true},
                            {1000, 4.0, 40.0, true}, {3000, 8.0, 60.0, true}, {20000, 40.0, 100.0, true}});
}

// The first pass smooths a weak far end over its longest windows: the end-to-end loss stays the fibre's.
TEST(TraceShapes, APlainFibreWithAnEndKeepsItsLossAtLongPulses) {
    for (const Raster r : std::vector<Raster>{{1000, 4.0}, {3000, 8.0}, {10000, 20.0}, {20000, 40.0}})
        for (const double snrDb : {5.0, 8.0})
            for (uint64_t seed = shapes::FirstSeed(Shape::PlainEnd); seed < shapes::FirstSeed(Shape::PlainEnd) + 3; ++seed) {
                shapes::Variant v{Shape::PlainEnd, r.pulseNs, r.rasterM, seed};
                v.snrDb = snrDb;
                ExpectPasses(v);
            }
}

TEST(TraceShapes, SmallEventsWellAboveTheNoiseAreAllReported) {
    Check(Shape::SmallEvents, {{10, 0.25}, {30, 0.5}, {100, 1.0}, {300, 2.0}, {1000, 4.0}, {4000, 20.4}});
}

// With pulses of microseconds a small loss falls along a ramp a pulse long, and a weak reflection lifts
// the trace for that pulse before it. At 20 us the ramp of a 0.1 dB event reaches back into the section
// before it, whose line must still cover that section.
TEST(TraceShapes, SmallEventsWithLongPulsesAreAllReportedInPlace) {
    Check(Shape::SmallEvents, {{3000, 8.0}, {10000, 8.0}, {10000, 20.0}, {10000, 40.0}, {20000, 8.0}, {20000, 16.0}});
}

// Not yet met: at 5 us and 40 m the 0.05 dB splice four pulses after the launch goes unreported.
TEST(TraceShapes, DISABLED_SmallEventsWithLongPulsesOnCoarseRastersAreAllReported) {
    Check(Shape::SmallEvents, {{5000, 40.0}});
}

// With the first pass and with the main sequence alone.
TEST(TraceShapes, AGhostWellPastANoisyEndIsNoFibreEnd) {
    Check(Shape::GhostPastANoisyEnd, {{3000, 8.0}, {10000, 20.0}, {20000, 40.0}, {3000, 2.0}});
}

TEST(TraceShapes, ALaunchCableWithAnEventHalfWayKeepsEventZeroAtTheZeroPoint) {
    Check(Shape::LaunchCable, {{10, 0.25}, {30, 0.5}, {100, 1.0}, {300, 2.0}});
}

} // namespace
