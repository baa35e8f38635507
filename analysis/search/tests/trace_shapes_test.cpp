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
// gains and steep slopes out of a few of them.
TEST(TraceShapes, AClippedFloorOnFinerRastersEndsAtTheEndReflectionWithNothingInvented) {
    Check(Shape::ClippedFloor, {{300, 1.0}, {1000, 2.04}, {10000, 20.0}});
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
    CheckFibrePastTheRange({{10, 0.32, 5.0, true}, {10, 0.25, 2.0, true}, {100, 1.0, 10.0, true},
                            {1000, 4.0, 40.0, true}, {3000, 8.0, 60.0, false}, {20000, 40.0, 100.0, false}});
}

// Not yet met: with pulses of microseconds the end-to-end loss reads 0.1 to 0.6 dB short. The first pass
// leaves its trailing smoothing on the points, its window longer where the backscatter is weaker, so the far
// level stands higher than the near one; the sections' attenuations carry the same lag, and reading only the
// two levels on the points as measured would part the end-to-end loss from the cumulative loss.
TEST(TraceShapes, DISABLED_AFibreLongerThanTheRangeWithALongPulseKeepsItsLoss) {
    CheckFibrePastTheRange({{3000, 8.0, 60.0, true}, {20000, 40.0, 100.0, true}});
}

TEST(TraceShapes, SmallEventsWellAboveTheNoiseAreAllReported) {
    Check(Shape::SmallEvents, {{10, 0.25}, {30, 0.5}, {100, 1.0}, {300, 2.0}, {1000, 4.0}, {4000, 20.4}});
}

// A coarse raster puts a splice exactly where the look at the start of a stretch after a reflection ends,
// one window before the walk's windows first span a step.
TEST(TraceShapes, SmallEventsOnACoarseRasterRightAfterAReflectionAreReported) {
    Check(Shape::SmallEvents, {{300, 8.0}, {1000, 8.0}});
}

// Not yet met: at 10 us a -60 dB reflection of 0.1 dB is placed 1.4 km (more than a pulse) before it. Moving
// a step to where a pulse-long ramp fits the points best places it, but on real traces the stored events sit
// up to a pulse and a half before that ramp, and such a move loses them.
TEST(TraceShapes, DISABLED_SmallEventsAtTenMicrosecondsAreAllReportedInPlace) {
    Check(Shape::SmallEvents, {{10000, 40.0}});
}

// With the first pass and with the main sequence alone.
TEST(TraceShapes, AGhostWellPastANoisyEndIsNoFibreEnd) {
    Check(Shape::GhostPastANoisyEnd, {{3000, 8.0}, {10000, 20.0}, {20000, 40.0}, {3000, 2.0}});
}

// Variants whose floor past the ghost reads low against the noise before the ghost: the floor taken is the
// lowest of several stretches' means, and the noise measured on a few pulse-long parts of one reads low.
TEST(TraceShapes, AGhostPastANoisyEndOverAFloorThatReadsLowIsNoFibreEnd) {
    Check(Shape::GhostPastANoisyEnd, {{1000, 1.0}, {1000, 4.0}, {1000, 20.0}, {10000, 40.0}});
}

TEST(TraceShapes, ALaunchCableWithAnEventHalfWayKeepsEventZeroAtTheZeroPoint) {
    Check(Shape::LaunchCable, {{10, 0.25}, {30, 0.5}, {100, 1.0}, {300, 2.0}});
}

} // namespace
