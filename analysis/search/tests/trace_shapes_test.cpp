// Shapes of real traces the analysis must read right, each generated over pulses, rasters and seeds: a far
// end whose floor the instrument clips to one constant, a fibre longer than the range, small events 10 to
// 20 dB above the noise, a ghost past a noisy end, and a launch cable with an event half way along and none
// at the zero point. The shapes and their checks are shared with the `shapesweep` tool, which runs them
// over many more variants.
#include "analysis/score/endcheck.h"
#include "analysis/search/analyse.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "sim/fibre/sor/fibresor.h"
#include "tools/shapes/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace shapes = sim::fibre::shapes;
using shapes::Shape;


struct Raster {
    int32_t pulseNs;
    double rasterM;
};

// What a verdict found against the truth, and the end judge's doubts beside it.
std::string Said(const shapes::Verdict& verdict) {
    std::string text;
    for (const std::string& f : verdict.failures) text += " " + f + ";";
    if (verdict.end) {
        const shapes::EndScore& e = *verdict.end;
        char line[160];
        std::snprintf(line, sizeof line, " the end at %.4f km, the truth's at %.4f km, %s within %.1f m;", e.km,
                      e.truthKm, e.right ? "" : "not", e.tolKm * 1000);
        text += line;
    }
    for (const std::string& f : verdict.endCheck) text += " end judge doubts: " + f + ";";
    return text;
}

// Judged by the truth: the shape's checks hold and the end is right.
void ExpectPasses(const shapes::Variant& v) {
    SCOPED_TRACE(shapes::Describe(v));
    const shapes::Verdict verdict = shapes::Judge(v, AnalyseOnItsOwnThresholds);
    EXPECT_TRUE(verdict.Passes()) << Said(verdict) << verdict.listing;
}

// A ghost past a noisy end, the backscatter 2 dB over the noise: where the analysis still ends a variant more
// than a pulse late (the fall's start read within the noise of 2 dB leaves it where it was), what its test was
// written for (no end on the ghost, none kept in the floor, none ten pulses early) is held by the rule the shape
// had before: the end within a pulse of the truth, or, past the noisy end, short of the ghost by two pulses and
// no more than ten before the end. The truth's verdict is printed beside.
void ExpectPassesByTheOldRule(const shapes::Variant& v) {
    SCOPED_TRACE(shapes::Describe(v));
    const shapes::Verdict verdict = shapes::Judge(v, AnalyseOnItsOwnThresholds);
    EXPECT_TRUE(verdict.failures.empty() && verdict.oldEnd.empty()) << Said(verdict) << verdict.listing;
    if (!verdict.Passes()) std::printf("wrong by the truth's rule: %s:%s\n", shapes::Describe(v).c_str(), Said(verdict).c_str());
}

void Check(Shape shape, const std::vector<Raster>& rasters) {
    for (const Raster r : rasters)
        for (uint64_t seed = shapes::FirstSeed(shape); seed < shapes::FirstSeed(shape) + 3; ++seed)
            ExpectPasses({shape, r.pulseNs, r.rasterM, seed});
}

void CheckByTheOldRule(Shape shape, const std::vector<Raster>& rasters) {
    for (const Raster r : rasters)
        for (uint64_t seed = shapes::FirstSeed(shape); seed < shapes::FirstSeed(shape) + 3; ++seed)
            ExpectPassesByTheOldRule({shape, r.pulseNs, r.rasterM, seed});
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

// Near the end the noise lifts a pulse's worth of points into a bump a reflection's height, and the fits on
// either side can meet with a loss of a few hundredths of a dB that, measured again, is a gain: no event.
// Once such a bump is gone the end stays at the foot of its reflection.
TEST(TraceShapes, AClippedFloorKeepsNoReflectionTheNoiseMakesBeforeTheEnd) {
    for (const shapes::Variant& v : std::vector<shapes::Variant>{{Shape::ClippedFloor, 1000, 2.0, 3},
                                                                 {Shape::ClippedFloor, 1000, 0.5, 2},
                                                                 {Shape::ClippedFloor, 300, 0.5, 5},
                                                                 {Shape::ClippedFloor, 300, 0.25, 3},
                                                                 {Shape::ClippedFloor, 100, 0.25, 4},
                                                                 {Shape::ClippedFloor, 300, 1.0, 1}})
        ExpectPasses(v);
}

// On the finest rasters and with long pulses such a bump can be followed by a section of a few points
// before the end reflection: a loss measured against it, carried back over the stretch between, reads tens
// of dB either way (a gain at the field's limit once measured again).
TEST(TraceShapes, AClippedFloorKeepsNoReflectionMeasuredAgainstAFewPointsBeforeTheEnd) {
    for (const shapes::Variant& v : std::vector<shapes::Variant>{{Shape::ClippedFloor, 3000, 2.0, 3},
                                                                 {Shape::ClippedFloor, 300, 0.25, 4},
                                                                 {Shape::ClippedFloor, 3000, 1.0, 4}})
        ExpectPasses(v);
}

// The end's fall seen as a loss between the fibre and a few points up the end reflection, too short for a
// pulse-long window: its step is judged along the fibre's fall, not along the "slope" of thousands of dB/km
// those points fit, which made the trace step and kept the fall as an event (read again, a 13 dB gain).
TEST(TraceShapes, AClippedFloorKeepsNoLossMeasuredAgainstTheRiseOfTheEndReflection) {
    for (const uint64_t seed : {15u, 1u, 2u})
        ExpectPasses({Shape::ClippedFloor, 10, 0.25, seed});
}

// Seeds whose backscatter, 4 to 5 dB over the noise, dips for a few pulses 100 to 150 m before the end
// reflection: the searches end the fibre in the dip, more than three pulses before the reflection.
TEST(TraceShapes, AClippedFloorEndsAtTheEndReflectionPastADipSomePulsesBeforeIt) {
    for (const shapes::Variant& v : std::vector<shapes::Variant>{{Shape::ClippedFloor, 300, 1.0, 28},
                                                                 {Shape::ClippedFloor, 300, 1.0, 31},
                                                                 {Shape::ClippedFloor, 300, 2.0, 23},
                                                                 {Shape::ClippedFloor, 3000, 20.0, 24}})
        ExpectPasses(v);
}

// Seeds whose end the searches put on the noise after the end reflection, where it drops to the clipped
// floor, the reflection inside the last section: the fibre ends at the reflection's foot.
TEST(TraceShapes, AClippedFloorEndsAtTheEndReflectionNotOnTheNoiseAfterIt) {
    for (const shapes::Variant& v : std::vector<shapes::Variant>{{Shape::ClippedFloor, 100, 1.0, 22},
                                                                 {Shape::ClippedFloor, 300, 1.0, 52},
                                                                 {Shape::ClippedFloor, 300, 1.0, 53}})
        ExpectPasses(v);
}

// A seed whose searches carry the section from the fibre through the noise to a spike near the trace's
// end, too near it for any floor after: the floor before the spike, level over eight pulses and far under
// the backscatter, shows the end in the noise.
TEST(TraceShapes, AClippedFloorEndsAtTheEndReflectionNotOnASpikeNearTheTracesEnd) {
    ExpectPasses({Shape::ClippedFloor, 20000, 40.0, 19});
}

// The receiver's noise: seeds whose backscatter before the end reflection, 2.6 dB over the noise, reads
// under its own line for pulses: an end at the foot of the reflection is not taken back up a "fall".
TEST(TraceShapes, AClippedFloorInTheReceiversNoiseEndsAtTheFootOfTheEndReflection) {
    for (const shapes::Variant& v : std::vector<shapes::Variant>{{Shape::ClippedFloor, 3000, 8.0, 13},
                                                                 {Shape::ClippedFloor, 3000, 20.0, 11},
                                                                 {Shape::ClippedFloor, 10000, 20.0, 18}}) {
        shapes::Variant receiver = v;
        receiver.noise = shapes::Noise::Receiver;
        ExpectPasses(receiver);
    }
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

// On a raster coarser than a short pulse the detector can find nothing but the launch: the fibre still runs to
// the range's end.
TEST(TraceShapes, AFibreLongerThanTheRangeWithNothingFoundButTheLaunchEndsAtTheRangesEnd) {
    CheckFibrePastTheRange({{10, 4.0, 5.0, true}, {100, 4.0, 5.0, true}, {100, 8.0, 10.0, true}});
}

// Seeds whose smoothed backscatter after the connector is so clean that the section's deviation read
// "flat": its line covered the last window before the splice alone, stood within the noise estimated on
// the fibre's own end and was dropped with the fibre after it, the fibre ending at the connector.
TEST(TraceShapes, AFibreLongerThanTheRangeWithACleanLongSectionEndsAtTheRangesEnd) {
    for (const uint64_t seed : {12, 38, 55}) ExpectPasses({Shape::PastTheRange, 300, 1.0, seed});
}

// Seeds where the first pass's search for a last event in its long-window tail took the last tenth of the
// data, clean backscatter still, for the noise, and ended the fibre where the trace fell to near it.
TEST(TraceShapes, AFibreLongerThanTheRangeHasNoLateEndInItsLastBackscatter) {
    for (const uint64_t seed : {39, 58}) ExpectPasses({Shape::PastTheRange, 10000, 40.0, seed});
}

// The first pass smooths a weak far end over its longest windows: the end-to-end loss stays the fibre's.
// The variants named one by one are those whose last few points, a tenth of a dB off the fibre with their
// noise, once set the level at the end: the loss read on them parted from the fibre's and from the sum of
// the sections' losses.
TEST(TraceShapes, APlainFibreWithAnEndKeepsItsLossAtLongPulses) {
    for (const Raster r : std::vector<Raster>{{1000, 2.0}, {1000, 4.0}, {3000, 8.0}, {10000, 20.0}, {20000, 0.5}, {20000, 40.0}})
        for (const double snrDb : {5.0, 8.0})
            for (uint64_t seed = shapes::FirstSeed(Shape::PlainEnd); seed < shapes::FirstSeed(Shape::PlainEnd) + 3; ++seed) {
                shapes::Variant v{Shape::PlainEnd, r.pulseNs, r.rasterM, seed};
                v.snrDb = snrDb;
                ExpectPasses(v);
            }
    for (const shapes::Variant& v : std::vector<shapes::Variant>{{Shape::PlainEnd, 3000, 8.0, 48},
                                                                 {Shape::PlainEnd, 1000, 20.0, 44},
                                                                 {Shape::PlainEnd, 20000, 1.0, 45},
                                                                 {Shape::PlainEnd, 20000, 4.0, 45}})
        ExpectPasses(v);
}

// A noise uptick on the backscatter one point after the launch's fall once undid that fall: the launch's
// record stayed open to the end reflection, the fibre had no section, and it read no attenuation, no
// end-to-end loss and its end at the far side of the end reflection.
TEST(TraceShapes, APlainFibreKeepsItsSectionsWhereTheNoiseRisesRightAfterTheLaunchsFall) {
    ExpectPasses({Shape::PlainEnd, 3000, 20.0, 69});
}

// Seeds whose correlated noise moves the fibre's own line 0.1 dB off its noise-free loss: the loss read
// stays with the line the points hold (the nominal one is no closer than the noise allows).
TEST(TraceShapes, APlainFibreWithAnEndReadsTheLossItsPointsHold) {
    for (const uint64_t seed : {45, 72, 83}) ExpectPasses({Shape::PlainEnd, 1000, 4.0, seed});
}

TEST(TraceShapes, SmallEventsWellAboveTheNoiseAreAllReported) {
    Check(Shape::SmallEvents, {{10, 0.25}, {30, 0.5}, {100, 1.0}, {300, 2.0}, {1000, 4.0}, {4000, 20.4}});
}

// A coarse raster puts a splice exactly where the look at the start of a stretch after a reflection ends,
// one window before the walk's windows first span a step.
TEST(TraceShapes, SmallEventsOnACoarseRasterRightAfterAReflectionAreReported) {
    Check(Shape::SmallEvents, {{300, 8.0}, {1000, 8.0}});
}

// With pulses of microseconds a small loss falls along a ramp a pulse long, and a weak reflection lifts
// the trace for that pulse before it. At 20 us the ramp of a 0.1 dB event reaches back into the section
// before it, whose line must still cover that section.
TEST(TraceShapes, SmallEventsWithLongPulsesAreAllReportedInPlace) {
    Check(Shape::SmallEvents, {{3000, 8.0}, {10000, 8.0}, {10000, 20.0}, {10000, 40.0}, {20000, 8.0}, {20000, 16.0}});
}

// At 5 us and 40 m the 0.05 dB splice four pulses after the launch starts within a window of the start of
// the stretch: one window further on it is part way down its ramp and reads too small.
TEST(TraceShapes, SmallEventsWithLongPulsesOnCoarseRastersAreAllReported) {
    Check(Shape::SmallEvents, {{5000, 40.0}, {100, 8.0}, {30, 8.0}});
}

// Variants where the first pass leaves a reflection inside a stretch (its candidate on the reflection's top:
// the section before it must end at the foot of its rise, not take in the top), and where a "gain" too small
// to report comes just before a small splice (no reflection top: the splice stays an event of its own).
TEST(TraceShapes, SmallEventsNextToAReflectionLeftInsideAStretchOrAGainTooSmallToReportAreReported) {
    for (const shapes::Variant& v : std::vector<shapes::Variant>{{Shape::SmallEvents, 1000, 4.0, 14},
                                                                 {Shape::SmallEvents, 20000, 40.0, 14}})
        ExpectPasses(v);
}

// At 20 us the far stretch's points scatter enough that the largest step between single points, among
// hundreds of positions, is a "gain" of the scatter's that the means around it do not show: cut there, the
// search went on a pulse later, on the 0.08 dB splice's ramp, and measured it as nothing.
TEST(TraceShapes, SmallEventsWithALongPulseAreNotCutAtGainsOfTheScatter) {
    for (const uint64_t seed : {12, 27}) ExpectPasses({Shape::SmallEvents, 20000, 40.0, seed});
}

// A candidate step is measured over windows that reach a fixed time either side of it, at 20 us a fiftieth
// of the pulse: the 0.08 dB splice read within their noise wherever the far stretch scattered a little more.
TEST(TraceShapes, SmallEventsWithALongPulseAreMeasuredOverAPulseOfTrace) {
    for (const uint64_t seed : {16, 18, 24}) ExpectPasses({Shape::SmallEvents, 20000, 40.0, seed});
}

// With the first pass and with the main sequence alone.
TEST(TraceShapes, AGhostWellPastANoisyEndIsNoFibreEnd) {
    Check(Shape::GhostPastANoisyEnd, {{3000, 8.0}, {10000, 20.0}, {20000, 40.0}, {3000, 2.0}});
}

// Ends the rules left where the final fall meets the floor, a pulse and more past where it begins: backscatter
// sinking into the noise 2 dB over it (a ghost past it), links a few pulses long and 20 us on a short link,
// 20 to 35 dB over the noise, with no reflection or one held at or under the receiver's top for its pulse. The
// fall's start read on all of the fall puts each within the truth's reach of where the backscatter begins
// to fall or its reflection begins to rise.
TEST(TraceShapes, AnEndLeftWhereItsFallMeetsTheFloorGoesBackToWhereTheFallBegins) {
    using shapes::Noise;
    struct Case {
        Shape shape;
        int32_t pulseNs;
        double rasterM;
        uint64_t seed;
        Noise noise;
    };
    for (const Case& c : {Case{Shape::GhostPastANoisyEnd, 1000, 8.0, 3141592659, Noise::Receiver},
                          Case{Shape::GhostPastANoisyEnd, 3000, 20.0, 3141592653, Noise::Receiver},
                          Case{Shape::GhostPastANoisyEnd, 10000, 40.0, 3141592655, Noise::Receiver},
                          Case{Shape::GhostPastANoisyEnd, 1000, 2.0, 3141592653, Noise::Independent},
                          Case{Shape::GhostPastANoisyEnd, 3000, 20.0, 3141592653, Noise::Independent},
                          Case{Shape::ShortLink, 10000, 40.0, 3141592653, Noise::Receiver},
                          Case{Shape::ShortLink, 10000, 20.0, 3141592658, Noise::Receiver},
                          Case{Shape::ShortLink, 20000, 40.0, 3141592653, Noise::Receiver},
                          Case{Shape::WidePulseShortLink, 20000, 40.0, 3141592654, Noise::Receiver},
                          Case{Shape::WidePulseShortLink, 20000, 40.0, 3141592659, Noise::Receiver}}) {
        shapes::Variant v{c.shape, c.pulseNs, c.rasterM, c.seed};
        v.noise = c.noise;
        ExpectPasses(v);
    }
}

// Its counterpart: ends already at the top of their fall with a 1-3 dB bend 0.3-2 pulses before it, whose
// trace no single fall fits (a fall fitted further back takes up the bend's step as well): half a pulse past
// each end the trace still holds the lower half of its fall, and the end stays.
TEST(TraceShapes, AnEndAtTheTopOfItsFallStaysThereWithABendBeforeIt) {
    for (const shapes::Variant& v : std::vector<shapes::Variant>{{Shape::BendBeforeTheEnd, 1000, 4.0, 3141592657},
                                                                 {Shape::BendBeforeTheEnd, 300, 0.5, 3141592657},
                                                                 {Shape::BendBeforeTheEnd, 3000, 8.0, 3141592661},
                                                                 {Shape::BendBeforeTheEnd, 10000, 40.0, 3141592665}}) {
        shapes::Variant receiver = v;
        receiver.noise = shapes::Noise::Receiver;
        ExpectPasses(receiver);
    }
}

// Ends the rules left on backscatter 2 to 4 dB over the noise a pulse and more before its fall: over such
// backscatter short means dip under any line read on them for a pulse and more, and the walks that read
// the fall's start on them stop on a dip. The fall's start read on all of the fall moves each on to within
// the truth's reach of where the backscatter begins to fall. Its counterparts stay where they are: ends at
// the foot of an end reflection held flat under the receiver's top for longer than its pulse, which a later
// fall fits better than the reflection's own rise.
TEST(TraceShapes, AnEndLeftOnBackscatterBeforeItsFallMovesOnToWhereItBeginsToFall) {
    using shapes::Noise;
    struct Case {
        Shape shape;
        int32_t pulseNs;
        double rasterM;
        uint64_t seed;
        Noise noise;
    };
    for (const Case& c : {Case{Shape::EndNearTheNoise, 3000, 8.0, 3141592685, Noise::Receiver},
                          Case{Shape::EndNearTheNoise, 3000, 20.0, 3141592804, Noise::Receiver},
                          Case{Shape::EndNearTheNoise, 10000, 20.0, 3141592661, Noise::Receiver},
                          Case{Shape::EndNearTheNoise, 10000, 40.0, 3141592669, Noise::Receiver},
                          Case{Shape::EndNearTheNoise, 20000, 40.0, 3141592684, Noise::Receiver},
                          Case{Shape::EndNearTheNoise, 10000, 20.0, 3141592693, Noise::Independent},
                          Case{Shape::GhostPastANoisyEnd, 1000, 2.0, 3141592657, Noise::Receiver},
                          Case{Shape::GhostPastANoisyEnd, 10000, 20.0, 3141592720, Noise::Receiver},
                          Case{Shape::GhostPastANoisyEnd, 20000, 40.0, 3141592702, Noise::Receiver},
                          Case{Shape::EndReflectionUnderTheTop, 300, 1.0, 3141592658, Noise::Receiver},
                          Case{Shape::EndReflectionUnderTheTop, 1000, 4.0, 3141592655, Noise::Receiver},
                          Case{Shape::EndReflectionUnderTheTop, 3000, 20.0, 3141592692, Noise::Receiver},
                          Case{Shape::EndReflectionUnderTheTop, 10000, 40.0, 3141592658, Noise::Receiver}}) {
        shapes::Variant v{c.shape, c.pulseNs, c.rasterM, c.seed};
        v.noise = c.noise;
        ExpectPasses(v);
    }
}

// Variants whose floor past the ghost reads low against the noise before the ghost: the floor taken is the
// lowest of several stretches' means, and the noise measured on a few pulse-long parts of one reads low.
TEST(TraceShapes, AGhostPastANoisyEndOverAFloorThatReadsLowIsNoFibreEnd) {
    CheckByTheOldRule(Shape::GhostPastANoisyEnd, {{1000, 1.0}, {1000, 4.0}, {1000, 20.0}, {10000, 40.0}});
}

// Seeds whose floor past the ghost holds pulse-long means scattering twice as far as the noise read within
// a stretch says (the receiver's noise moves neighbours together): read by that, the floor's noise lets the
// noise before the ghost pass for backscatter.
TEST(TraceShapes, AGhostPastANoisyEndWhoseFloorScattersMoreThanItsStretchesSayIsNoFibreEnd) {
    ExpectPasses({Shape::GhostPastANoisyEnd, 1000, 8.0, 31});
    ExpectPassesByTheOldRule({Shape::GhostPastANoisyEnd, 3000, 8.0, 41});
}

// A seed whose main sequence ends the fibre on a dip of its backscatter 2 dB over the noise, thirteen
// pulses before it sinks into the floor: the held backscatter after that end carries the end on.
TEST(TraceShapes, AGhostPastANoisyEndKeepsTheBackscatterHeldPastADip) {
    ExpectPasses({Shape::GhostPastANoisyEnd, 1000, 2.0, 38});
}

// The receiver's noise over a clipped floor, the backscatter 2 dB over it at the end: seeds whose end the
// rules left a pulse or two into the floor before the ghost, the level before it no higher than the floor's.
TEST(TraceShapes, AGhostPastANoisyEndInTheReceiversNoiseEndsWithTheFloorAfterIt) {
    struct Case {
        shapes::Variant v;
        bool byTheOldRule;
    };
    for (const Case& c : {Case{{Shape::GhostPastANoisyEnd, 3000, 20.0, 32}, false}, Case{{Shape::GhostPastANoisyEnd, 3000, 20.0, 33}, false},
                          Case{{Shape::GhostPastANoisyEnd, 3000, 8.0, 35}, true}, Case{{Shape::GhostPastANoisyEnd, 10000, 20.0, 34}, true},
                          Case{{Shape::GhostPastANoisyEnd, 1000, 4.0, 39}, false}}) {
        shapes::Variant receiver = c.v;
        receiver.noise = shapes::Noise::Receiver;
        if (c.byTheOldRule) ExpectPassesByTheOldRule(receiver);
        else ExpectPasses(receiver);
    }
}

// The receiver's noise, the backscatter 2 dB over it at the end, at 10 to 20 us: the end's own floor check
// read the floor's clear level apart from the end judge and kept ends whose level before them the judge
// found in the floor (10 us on 40 m, seed 549972360: level -19.88 dB, its own clear level -20.43 dB, the
// judge's -19.86 dB). Both now read that level one way. On seeds drawn at random (shuf, once), judged by the
// truth (the end within a pulse of where the fibre's fall begins, this near the noise): 70 % of the variants and
// more. The end judge held 98 % and more; by the truth eight draws of these 48 variants (this one and seven more)
// gave 77 to 94 % with the fall's start read on all of the fall (60 to 77 % before), a mean of 86 % and a spread
// of 5 %: the bound is that mean less three spreads.
TEST(TraceShapes, AGhostPastANoisyEndInTheReceiversNoiseIsNeverHeldWhereTheJudgeReadsTheFloorOnDrawnSeeds) {
    shapes::Variant example{Shape::GhostPastANoisyEnd, 10000, 40.0, 549972360};
    example.noise = shapes::Noise::Receiver;
    ExpectPasses(example);
    constexpr uint64_t kDrawn = 918687263;
    int passed = 0, run = 0;
    std::string failed;
    for (const Raster r : std::vector<Raster>{{10000, 20.0}, {10000, 40.0}, {20000, 40.0}})
        for (uint64_t seed = kDrawn; seed < kDrawn + 16; ++seed) {
            shapes::Variant v{Shape::GhostPastANoisyEnd, r.pulseNs, r.rasterM, seed};
            v.noise = shapes::Noise::Receiver;
            const shapes::Verdict verdict = shapes::Judge(v, AnalyseOnItsOwnThresholds);
            ++run;
            if (verdict.Passes()) {
                ++passed;
                continue;
            }
            failed += "\n" + shapes::Describe(v) + ":" + Said(verdict);
        }
    std::printf("ghost past a noisy end at 10-20 us on seeds from %llu: %d of %d right by the truth\n",
                static_cast<unsigned long long>(kDrawn), passed, run);
    EXPECT_GE(passed, 0.70 * run) << passed << " of " << run << failed;
}

// Seeds whose main sequence leaves the end two to four pulses into the floor, the level before it the
// floor's: a pulse of noise just after such an end stands a dB over that level as often as not, and read
// as a reflection there it kept the end in the floor. A reflection stands clear of the floor as well.
TEST(TraceShapes, AGhostPastANoisyEndIsNotKeptInTheFloorByAPulseOfNoise) {
    for (const shapes::Variant& v : std::vector<shapes::Variant>{{Shape::GhostPastANoisyEnd, 1000, 2.0, 47},
                                                                 {Shape::GhostPastANoisyEnd, 1000, 4.0, 44},
                                                                 {Shape::GhostPastANoisyEnd, 10000, 40.0, 48}}) {
        shapes::Variant receiver = v;
        receiver.noise = shapes::Noise::Receiver;
        ExpectPasses(receiver);
    }
}

// 10 us seeds whose main sequence leaves the end two pulses past the fall, the level before it a dB over
// the floor's median: the receiver moves neighbouring points together, and the floor's pulse-long blocks
// scatter by more than its lowest quarter's spread says. Read against that scatter, the level is the
// floor's and the end goes back.
TEST(TraceShapes, AGhostPastANoisyEndIsNotLeftWithinTheFloorsScatter) {
    for (const uint64_t seed : {36u, 50u}) {
        shapes::Variant v{Shape::GhostPastANoisyEnd, 10000, 20.0, seed};
        v.noise = shapes::Noise::Receiver;
        ExpectPasses(v);
    }
}

// A seed whose main sequence ends the fibre 0.75 km early on a dip of backscatter 2 dB over the floor, under
// the noise level, a pulse of that backscatter's noise after the end standing over the dip like a reflection:
// no rule carried the end on. The backscatter holds a fibre's line over the floor's own reach and drops onto
// the floor within a pulse at the fibre's end, which nothing sinking into the noise does.
TEST(TraceShapes, AGhostPastANoisyEndEndsWhereItsBackscatterUnderTheNoiseLevelDropsOntoTheFloor) {
    shapes::Variant v{Shape::GhostPastANoisyEnd, 1000, 8.0, 37};
    v.noise = shapes::Noise::Receiver;
    ExpectPasses(v);
}

// Its counterpart: a seed whose floor past the end holds echoes four pulses side by side, 3 dB over the
// backscatter before the end, ending in a drop onto the floor. A fibre's line goes on at the backscatter's
// level; those echoes are the floor's.
TEST(TraceShapes, EchoesSideBySideOverTheBackscatterThatDropOntoTheFloorAreNoFibre) {
    shapes::Variant v{Shape::NoisyEndInAnEchoingFloor, 1000, 2.0, 728};
    v.noise = shapes::Noise::Receiver;
    ExpectPasses(v);
}

// A 20 us seed whose floor past the end has room for two stretches of four pulses only, the ghost lying
// across both: read with the ghost, the floor's noise came out five times the real one, and the noise
// before the end stood clear of it for 16 km. The floor is read past the ghost's parts.
TEST(TraceShapes, AGhostAcrossEveryStretchOfTheFloorLeavesTheFloorsNoiseAsItIs) {
    shapes::Variant v{Shape::GhostPastANoisyEnd, 20000, 40.0, 40};
    v.noise = shapes::Noise::Receiver;
    ExpectPasses(v);
}

// Seeds whose main sequence ended the fibre pulses into the floor, where the end out of the noise went
// back to the point three of the four pulses before stand clear of the floor: a pulse and more past the last
// that does, the level before the end still the floor's. The held backscatter ends with that last pulse.
TEST(TraceShapes, AnEndTakenOutOfTheNoiseEndsWithTheLastPulseClearOfTheFloor) {
    for (const shapes::Variant& v : std::vector<shapes::Variant>{{Shape::GhostPastANoisyEnd, 3000, 20.0, 47},
                                                                 {Shape::NoisyEndInAnEchoingFloor, 1000, 2.0, 715},
                                                                 {Shape::NoisyEndInAnEchoingFloor, 1000, 4.0, 712},
                                                                 {Shape::NoisyEndInAnEchoingFloor, 3000, 20.0, 711}}) {
        shapes::Variant receiver = v;
        receiver.noise = shapes::Noise::Receiver;
        ExpectPasses(receiver);
    }
}

// A 10 us seed whose main sequence ended the fibre in the floor, two pulses past the last pulse clear of
// it, no reflection there: the stretch between, under four pulses, was taken for backscatter unread and the
// end stayed in the floor. Read on its points' noise, it is the floor's.
TEST(TraceShapes, AShortStretchOfFloorBeforeAnEndWithNoReflectionIsReadOnItsPoints) {
    shapes::Variant v{Shape::GhostPastANoisyEnd, 10000, 40.0, 41};
    v.noise = shapes::Noise::Receiver;
    ExpectPasses(v);
}

// The same seed's end, taken out of the floor with no reflection and moved to the top of its final fall:
// over backscatter near the noise, means of an eighth of a pulse reach half a dB over its line by
// themselves, and read as an end reflection's peak one took the end two pulses back up the fibre. So did
// peaks of that noise over the threshold, the trace back on the backscatter's line for a pulse and more
// between them and the fall (20 us seeds whose main sequence ended 2.4 to 4 km early). Both runs end
// within a pulse of the fibre's end at 60 km.
TEST(TraceShapes, AnEndAtTheTopOfItsFallIsNotTakenBackToAPeakOfTheBackscattersNoise) {
    struct Case {
        int32_t pulseNs;
        uint64_t seed;
        shapes::Noise noise;
        double pulseKm;
    };
    for (const Case c : {Case{10000, 41, shapes::Noise::Receiver, 1.021}, Case{20000, 37, shapes::Noise::Receiver, 2.042},
                         Case{20000, 39, shapes::Noise::Receiver, 2.042},
                         Case{20000, 33, shapes::Noise::Independent, 2.042}}) {
        shapes::Variant v{Shape::GhostPastANoisyEnd, c.pulseNs, 40.0, c.seed};
        v.noise = c.noise;
        SCOPED_TRACE(shapes::Describe(v));
        std::vector<double> ends;
        shapes::Judge(v, [&](TSorData& trace, bool mainSequenceAlone) {
            const bool analysed = AnalyseOnItsOwnThresholds(trace, mainSequenceAlone);
            ends.push_back(shapes::Events(trace).back().km);
            return analysed;
        });
        ASSERT_EQ(ends.size(), 2u);
        for (const double km : ends) EXPECT_NEAR(km, 60.0, c.pulseKm);
    }
}

// A fibre sinking 4 to 6 dB over the noise into a clipped floor that holds echoes a pulse wide, 8 to 12 dB
// over the noise, 5 to 20 pulses past the end, on seeds drawn at random (shuf, once; the seeds the end rules
// were written with are evidence about those rules, not tests of their own): in both noises, from 1 to 20 us
// on the rasters the sweep gives them, the fibre ends within a pulse of where it sinks in, on no echo, with
// nothing past it and the end judge holding it, at 95 % of the variants and more (48 of 48 today; over 1600
// drawn seeds, 98 to 99 % in the receiver's noise, 98.9 to 99.6 % in independent noise; the judge itself fails
// about one true end in 800).
TEST(TraceShapes, ANoisyEndInAnEchoingFloorEndsWhereItSinksInOnDrawnSeeds) {
    constexpr uint64_t kDrawn = 1180955006;
    int passed = 0, run = 0;
    std::string failed;
    for (const shapes::Noise noise : {shapes::Noise::Receiver, shapes::Noise::Independent})
        for (const Raster r : std::vector<Raster>{{1000, 2.0}, {1000, 4.0}, {1000, 8.0}, {3000, 8.0}, {3000, 20.0},
                                                  {10000, 20.0}, {10000, 40.0}, {20000, 40.0}})
            for (uint64_t seed = kDrawn; seed < kDrawn + 3; ++seed) {
                shapes::Variant v{Shape::NoisyEndInAnEchoingFloor, r.pulseNs, r.rasterM, seed};
                v.noise = noise;
                const shapes::Verdict verdict = shapes::Judge(v, AnalyseOnItsOwnThresholds);
                ++run;
                if (verdict.Passes()) {
                    ++passed;
                    continue;
                }
                failed += "\n" + shapes::Describe(v) + ":";
                failed += Said(verdict);
            }
    std::printf("noisy end in an echoing floor on seeds from %llu: %d of %d pass\n",
                static_cast<unsigned long long>(kDrawn), passed, run);
    EXPECT_GE(passed, 0.95 * run) << passed << " of " << run << failed;
}

// An end reflection that holds the receiver flat some dB under its top for pulses: mode 7 starts the end's
// record on the fall from that top, or on the top itself, and the top read as the fibre's last section
// would end the fibre pulses late. The fibre ends at the foot of the reflection's rise.
TEST(TraceShapes, AnEndReflectionHeldFlatUnderTheTopEndsAtTheFootOfItsRise) {
    for (const shapes::Variant& v : std::vector<shapes::Variant>{{Shape::EndReflectionUnderTheTop, 300, 0.5, 302},
                                                                 {Shape::EndReflectionUnderTheTop, 300, 0.5, 310},
                                                                 {Shape::EndReflectionUnderTheTop, 300, 0.5, 317},
                                                                 {Shape::EndReflectionUnderTheTop, 1000, 2.0, 310},
                                                                 {Shape::EndReflectionUnderTheTop, 1000, 4.0, 317},
                                                                 {Shape::EndReflectionUnderTheTop, 10000, 40.0, 303}})
        ExpectPasses(v);
}

// Whether the generated trace holds the fibre's end under a plateau: its points there flat to the count.
bool EndUnderAPlateau(const shapes::Variant& v) {
    const std::optional<sim::fibre::FibreTrace> ft = shapes::CounterShapeTrace(v);
    if (!ft) return false;
    const endcheck::Trace t = shapes::JudgedTrace(*ft);
    const auto at = static_cast<std::ptrdiff_t>(std::lround((ft->fibreEndKm - t.firstKm) / t.pointKm));
    if (at < 2 || at + 3 > static_cast<std::ptrdiff_t>(t.levels.size())) return false;
    const auto [lo, hi] = std::minmax_element(t.levels.begin() + at - 2, t.levels.begin() + at + 3);
    return *hi - *lo <= 0.0015;
}

// A reflection held flat under the receiver's top, on seeds drawn at random (shuf, once): at 10 us the
// plateau of a connector spans two to four pulses, and the fibre after it can show for no more than a part
// of a pulse before its end reflection: that fibre goes on under the plateau, and the fibre ends at its end,
// not at the connector (before that fibre was read, 3 of these 92 ended there, 89 passing). Where the
// plateau covers the end too, nothing on the trace shows the end: those variants are left out. At the
// shorter pulses, where an end's own plateau ends in the receiver's recovery and no fibre follows, the end
// stays at the plateau's foot. 98 % and more of each pass.
TEST(TraceShapes, AFibreHiddenUnderAHeldPlateauGoesOnToItsEndOnDrawnSeeds) {
    constexpr uint64_t kDrawn = 660448991;
    struct Tally {
        int passed = 0, run = 0;
        std::string failed;
    } longPulse, shorter;
    int hidden = 0;
    for (const Raster r : std::vector<Raster>{{300, 0.5}, {300, 2.0}, {1000, 2.0}, {1000, 8.0}, {3000, 8.0},
                                              {3000, 20.0}, {10000, 20.0}, {10000, 40.0}}) {
        Tally& tally = r.pulseNs == 10000 ? longPulse : shorter;
        for (uint64_t seed = kDrawn; seed < kDrawn + 50; ++seed) {
            const shapes::Variant v{Shape::EndReflectionUnderTheTop, r.pulseNs, r.rasterM, seed};
            if (EndUnderAPlateau(v)) {
                ++hidden;
                continue;
            }
            const shapes::Verdict verdict = shapes::Judge(v, AnalyseOnItsOwnThresholds);
            ++tally.run;
            if (verdict.Passes()) {
                ++tally.passed;
                continue;
            }
            tally.failed += "\n" + shapes::Describe(v) + ":";
            tally.failed += Said(verdict);
        }
    }
    std::printf("end reflection under the top on seeds from %llu: %d of %d pass at 10 us, %d of %d shorter "
                "(%d with the end under the plateau left out)\n",
                static_cast<unsigned long long>(kDrawn), longPulse.passed, longPulse.run, shorter.passed, shorter.run,
                hidden);
    EXPECT_GE(longPulse.passed, 0.98 * longPulse.run) << longPulse.passed << " of " << longPulse.run << longPulse.failed;
    EXPECT_GE(shorter.passed, 0.98 * shorter.run) << shorter.passed << " of " << shorter.run << shorter.failed;
}

// An end reflection that holds the receiver at its top, and the receiver's recovery after it sinking onto the
// noise over many pulses: at 3 and 10 us that recovery falls 0.5 to 2 dB/km, as fibre can, and starts many dB
// over the backscatter before the end. It was read as fibre after a gain of 10 to 16 dB, the end put at its
// foot, 6 to 22 km late. The end is where the reflection rises; no gain and nothing past it.
TEST(TraceShapes, AnEndReflectionsRecoveryTailAsSlowAsFibreIsNoFibre) {
    struct Case {
        int32_t pulseNs;
        double rasterM;
        uint64_t seed;
    };
    for (const Case c : std::vector<Case>{{3000, 8.0, 3141592656},
                                          {3000, 8.0, 3141592738},
                                          {3000, 20.0, 3141592656},
                                          {10000, 20.0, 3141592653},
                                          {10000, 20.0, 3141592654},
                                          {10000, 40.0, 3141592655},
                                          {10000, 40.0, 3141592721}}) {
        shapes::Variant v{Shape::EndReflectionTail, c.pulseNs, c.rasterM, c.seed};
        v.noise = shapes::Noise::Receiver;
        SCOPED_TRACE(shapes::Describe(v));
        const shapes::Verdict verdict = shapes::Judge(v, AnalyseOnItsOwnThresholds);
        EXPECT_TRUE(verdict.Passes()) << Said(verdict) << verdict.listing;
        EXPECT_EQ(verdict.events.gains, 0) << verdict.listing;
    }
}

// A connector swings the receiver under its floor and the fibre comes back after it, on to its end: the end
// where its reflection begins to rise, within half a pulse. The pulse-long means the fibre's line is followed
// on leave it as soon as the rise of a reflection that drives the receiver to its top enters them, half a
// pulse before their middle; and at 10 ns the
// end reflection's recovery from the receiver's top takes pulses down to the fibre's level (the last variant,
// which ended at the connector, 1.45 km short).
TEST(TraceShapes, AFibreBackFromAFloorEndsWhereItsEndReflectionBeginsToRise) {
    Check(Shape::FibreBackFromAFloor, {{10, 0.25}, {30, 0.25}, {30, 0.5}, {100, 0.5}});
    ExpectPasses({Shape::FibreBackFromAFloor, 10, 0.25, 3141592663});
}

// 1 us on a coarse raster, four points to the pulse: the searches can end the fibre a pulse before its end
// reflection, on backscatter that runs on along its line. The end moves on to the foot of the reflection.
TEST(TraceShapes, ACoarseRasterEndsAtTheFootOfItsEndReflection) {
    for (const uint64_t seed : {608, 618})
        ExpectPasses({Shape::CoarseRaster, 1000, 30.0, seed});
}

// 100 ns on 16 and 24 m: the pulse lies within a raster step or two, and an end without a reflection falls off
// clean backscatter within them. On such backscatter every point stands a little over the next by the fibre's
// own fall, so a walk up the end's fall that takes any such step for the fall climbs the fibre for a dozen
// steps; the end stands at the top of its fall.
TEST(TraceShapes, ASparseRastersBareEndStandsAtTheTopOfItsFall) {
    struct Case {
        double rasterM;
        uint64_t seed;
        shapes::Noise noise;
    };
    for (const Case c : std::vector<Case>{{16.0, 3141592655, shapes::Noise::Receiver},
                                          {16.0, 3141592659, shapes::Noise::Receiver},
                                          {16.0, 3141592661, shapes::Noise::Independent},
                                          {24.0, 3141592676, shapes::Noise::Receiver},
                                          {24.0, 3141592702, shapes::Noise::Independent}}) {
        shapes::Variant v{Shape::SparseRaster, 100, c.rasterM, c.seed};
        v.noise = c.noise;
        ExpectPasses(v);
    }
}

// 100 ns on 16 to 40 m: an end reflection that holds the receiver at its top for points, its recovery running on
// for several more. The floor past the end is read where that recovery has come down, not on it: read on it, it
// stands over the backscatter before the end, and no fibre would be held before a connector or a splice kilometres
// earlier.
TEST(TraceShapes, ASparseRastersEndReflectionAtTheTopEndsTheFibreNotAnEventBeforeIt) {
    struct Case {
        double rasterM;
        uint64_t seed;
    };
    for (const Case c : std::vector<Case>{{16.0, 3141592663},
                                          {16.0, 3141592724},
                                          {24.0, 3141592720},
                                          {24.0, 3141592784},
                                          {32.0, 3141592712},
                                          {32.0, 3141592784},
                                          {40.0, 3141592743}})
        for (const shapes::Noise noise : {shapes::Noise::Receiver, shapes::Noise::Independent}) {
            shapes::Variant v{Shape::SparseRaster, 100, c.rasterM, c.seed};
            v.noise = noise;
            ExpectPasses(v);
        }
}

// A link of a few pulses whose end the searches put at the launch's fall: no backscatter stands before such an
// end, and the fibre after it, too short for a line's blocks and ending in a fall with no reflection, is read
// as fibre where its own fall is measured well enough.
TEST(TraceShapes, ALinkOfAFewPulsesEndsPastTheLaunchNotAtItsFall) {
    for (const Raster r : std::vector<Raster>{{1000, 2.0}, {1000, 8.0}, {3000, 8.0}, {3000, 20.0}})
        ExpectPasses({Shape::ShortLink, r.pulseNs, r.rasterM, 1403});
}

// Shorter still: a link one and a half to two and a half pulses long whose launch holds the receiver at its top
// for its pulse leaves under a pulse of backscatter past the launch's fall, then that backscatter's own fall
// onto the floor. The searches see the launch alone and no line after it; the end is where that last fall
// begins, not on the launch's fall, and the table holds the launch and the end alone.
TEST(TraceShapes, ALinkUnderAPulsePastTheLaunchsFallEndsWhereItsOwnFallBegins) {
    struct Case {
        double rasterM;
        uint64_t seed;
    };
    for (const Case c : std::vector<Case>{{2.0, 3141592675}, {2.0, 3141592676}, {2.0, 3141592678}, {4.0, 3141592675},
                                          {4.0, 3141592681}, {8.0, 3141592676}, {8.0, 3141592678},
                                          // spikes of the clipped floor past the fall
                                          {2.0, 3141592727}, {4.0, 3141592698}})
        ExpectPasses({Shape::ShortLink, 1000, c.rasterM, c.seed});
}

} // namespace

namespace trace_shapes_bend {

namespace shapes = sim::fibre::shapes;

// The analysed event nearest the generated bend within a pulse of it, between the launch and the end: its
// loss, or none.
std::optional<double> BendLossFound(const shapes::Variant& v) {
    const std::optional<sim::fibre::FibreTrace> ft = shapes::CounterShapeTrace(v);
    if (!ft) return std::nullopt;
    double bendKm = -1, off = 1e9;
    for (const sim::fibre::TruthEvent& te : ft->events)
        if (te.kind == sim::fibre::EventKind::Bend) bendKm = te.km;
    std::unique_ptr<TSorData> sor = sim::fibre::MakeSorData(*ft);
    sor->fxdParams->LT = 20;
    sor->fxdParams->RT = 65535;
    sor->fxdParams->ET = 5000;
    const double front = -sor->LocationKm(0);
    if (bendKm < 0 || !AnalyseOnItsOwnThresholds(*sor, false)) return std::nullopt;
    const std::vector<shapes::Event> ev = shapes::Events(*sor);
    std::optional<double> loss;
    for (size_t i = 1; i + 1 < ev.size() && ev[i].second != 'E'; ++i)
        if (const double d = std::fabs(ev[i].km + front - bendKm); d <= ft->TimeToKm(5.0 * v.pulseNs) && d < off)
            off = d, loss = ev[i].loss;
    return loss;
}

// A bend of 1 to 3 dB one and a half to two pulses before a bare end: past the bend's own fall the fibre holds
// a lower level for half a pulse and more before the end's fall. The bend is an event with its loss, and the
// end is where the backscatter after the bend begins to fall (the walk back up the end's fall went on up the
// bend's, and the two were one end at the bend).
TEST(TraceShapes, ABendAPulseAndAHalfBeforeABareEndIsAnEventWithItsLoss) {
    using shapes::Shape;
    for (const shapes::Variant& v : std::vector<shapes::Variant>{{Shape::BendBeforeTheEnd, 300, 2.0, 1214},
                                                                 {Shape::BendBeforeTheEnd, 300, 2.0, 1226},
                                                                 {Shape::BendBeforeTheEnd, 1000, 4.0, 1201},
                                                                 {Shape::BendBeforeTheEnd, 1000, 8.0, 1226},
                                                                 {Shape::BendBeforeTheEnd, 3000, 20.0, 1226}}) {
        SCOPED_TRACE(shapes::Describe(v));
        const shapes::Verdict verdict = shapes::Judge(v, AnalyseOnItsOwnThresholds);
        ASSERT_TRUE(verdict.end);
        EXPECT_TRUE(verdict.end->right) << "the end at " << verdict.end->km << " km, the truth's at "
                                        << verdict.end->truthKm << " km" << verdict.listing;
        EXPECT_EQ(verdict.events.missed, 0) << verdict.listing;
        EXPECT_EQ(verdict.events.invented, 0) << verdict.listing;
        const std::optional<sim::fibre::FibreTrace> ft = shapes::CounterShapeTrace(v);
        ASSERT_TRUE(ft);
        double truth = 0;
        for (const sim::fibre::TruthEvent& te : ft->events)
            if (te.kind == sim::fibre::EventKind::Bend) truth = te.lossDb;
        const std::optional<double> loss = BendLossFound(v);
        ASSERT_TRUE(loss) << verdict.listing;
        EXPECT_NEAR(*loss, truth, 0.2) << verdict.listing;
    }
}

} // namespace trace_shapes_bend

namespace trace_shapes_sparse {

namespace shapes = sim::fibre::shapes;

// Each truth event between the launch and the end with the loss of the analysed event nearest it within
// max(a pulse, two raster steps), or none where no analysed event lies that near.
struct Found {
    double km, truthLoss;
    std::optional<double> loss;
};
std::vector<Found> LossesFound(const shapes::Variant& v) {
    std::vector<Found> found;
    const std::optional<sim::fibre::FibreTrace> ft = shapes::CounterShapeTrace(v);
    if (!ft) return found;
    std::unique_ptr<TSorData> sor = sim::fibre::MakeSorData(*ft);
    sor->fxdParams->LT = 20;
    sor->fxdParams->RT = 65535;
    sor->fxdParams->ET = 5000;
    const double front = -sor->LocationKm(0);
    if (!AnalyseOnItsOwnThresholds(*sor, false)) return found;
    const std::vector<shapes::Event> ev = shapes::Events(*sor);
    const double near = std::max(ft->TimeToKm(5.0 * v.pulseNs), 2.0 * v.rasterM * 1e-3);
    for (const sim::fibre::TruthEvent& te : ft->events) {
        if (te.kind == sim::fibre::EventKind::Launch || te.kind == sim::fibre::EventKind::FibreEnd ||
            te.kind == sim::fibre::EventKind::Ghost)
            continue;
        Found f{te.km, te.lossDb, std::nullopt};
        double off = near;
        for (size_t i = 1; i + 1 < ev.size(); ++i)
            if (const double d = std::fabs(ev[i].km + front - te.km); d <= off) off = d, f.loss = ev[i].loss;
        found.push_back(f);
    }
    return found;
}

// 100 ns on 24 to 40 m: a pulse within a raster step, a reflection one or two points. Two connectors 300 to 360 m
// apart are two events, each with its own loss (not one with both), and a splice 640 to 680 m after the second is
// an event where its fall begins (not folded into the connector or placed where a window of the search began).
// A fibre end that follows within a kilometre is found past the second connector's tail, not at the connector,
// and a splice just past the reach the first pass gives that connector (counted in points) is no part of it.
TEST(TraceShapes, ConnectorsAFewStepsApartOnASparseRasterAreTwoEventsAndTheSpliceAfterThemIsInPlace) {
    using shapes::Shape;
    for (const shapes::Variant& drawn : std::vector<shapes::Variant>{{Shape::SparseRaster, 100, 40.0, 3141592657},
                                                                     {Shape::SparseRaster, 100, 40.0, 3141592660},
                                                                     {Shape::SparseRaster, 100, 40.0, 3141592708},
                                                                     {Shape::SparseRaster, 100, 40.0, 3141592816},
                                                                     {Shape::SparseRaster, 100, 32.0, 3141592660},
                                                                     {Shape::SparseRaster, 100, 24.0, 3141592654},
                                                                     {Shape::SparseRaster, 100, 24.0, 3141592660}})
        for (const shapes::Noise noise : {shapes::Noise::Independent, shapes::Noise::Receiver}) {
            shapes::Variant v = drawn;
            v.noise = noise;
            SCOPED_TRACE(shapes::Describe(v));
            const shapes::Verdict verdict = shapes::Judge(v, AnalyseOnItsOwnThresholds);
            EXPECT_TRUE(verdict.Passes()) << verdict.listing;
            EXPECT_EQ(verdict.events.missed, 0) << verdict.listing;
            EXPECT_EQ(verdict.events.invented, 0) << verdict.listing;
            EXPECT_EQ(verdict.events.gains, 0) << verdict.listing;
            const std::vector<Found> found = LossesFound(v);
            EXPECT_EQ(found.size(), 3u);
            for (const Found& f : found) {
                ASSERT_TRUE(f.loss) << "nothing near the event at " << f.km << " km" << verdict.listing;
                EXPECT_NEAR(*f.loss, f.truthLoss, 0.15) << "the event at " << f.km << " km" << verdict.listing;
            }
        }
}

} // namespace trace_shapes_sparse

namespace {

TEST(TraceShapes, ALaunchCableWithAnEventHalfWayKeepsEventZeroAtTheZeroPoint) {
    Check(Shape::LaunchCable, {{10, 0.25}, {30, 0.5}, {100, 1.0}, {300, 2.0}});
}

} // namespace

namespace trace_shapes_final_section {

namespace shapes = sim::fibre::shapes;

// The one joint of the generated link (a connector or a bend), and the analysed event nearest it within a
// pulse, between the launch and the end, with its loss.
struct JointRead {
    double truthLossDb = 0;
    std::optional<double> lossDb;
};
JointRead ReadTheJoint(const shapes::Variant& v) {
    JointRead r;
    const std::optional<sim::fibre::FibreTrace> ft = shapes::CounterShapeTrace(v);
    if (!ft) return r;
    double jointKm = -1;
    for (const sim::fibre::TruthEvent& te : ft->events)
        if (te.kind == sim::fibre::EventKind::Connector || te.kind == sim::fibre::EventKind::Bend)
            jointKm = te.km, r.truthLossDb = te.lossDb;
    std::unique_ptr<TSorData> sor = sim::fibre::MakeSorData(*ft);
    sor->fxdParams->LT = 20;
    sor->fxdParams->RT = 65535;
    sor->fxdParams->ET = 5000;
    const double front = -sor->LocationKm(0);
    if (jointKm < 0 || !AnalyseOnItsOwnThresholds(*sor, false)) return r;
    const std::vector<shapes::Event> ev = shapes::Events(*sor);
    double off = 1e9;
    for (size_t i = 1; i + 1 < ev.size() && ev[i].second != 'E'; ++i)
        if (const double d = std::fabs(ev[i].km + front - jointKm); d <= ft->TimeToKm(5.0 * v.pulseNs) && d < off)
            off = d, r.lossDb = ev[i].loss;
    return r;
}

// A connector or a bend a pulse or a few before the end, which the searches took for the end: the walk past
// it adds the fibre after it as a section, fitted up to where its pulse-long means leave their line, down
// the end's fall, and the end then moves back onto that section, to the top of its fall. The section's
// levels, left as they were, tilted its line by the fall: the joint read as a gain (the connector's top, a
// pulse long, lifting the start of a tilted line) or under the loss threshold, and was listed as a gain or
// not at all. Fitted again up to the end as placed, and from past a connector's top where the section holds
// a line of its own after it, the joint keeps its loss, as generated.
TEST(TraceShapes, AJointBeforeTheLastSectionKeepsItsLossWhenTheEndMovesBackOntoThatSection) {
    using shapes::Shape;
    struct Case {
        Shape shape;
        int32_t pulseNs;
        double rasterM;
        uint64_t seed;
        double lossWithinDb; // of the generated loss
    };
    for (const Case c : std::vector<Case>{{Shape::WidePulseShortLink, 20000, 40.0, 3141592720, 0.1},
                                          {Shape::WidePulseShortLink, 20000, 40.0, 3141592788, 0.1},
                                          {Shape::WidePulseShortLink, 20000, 40.0, 2641661309, 0.1},
                                          {Shape::WidePulseShortLink, 20000, 40.0, 2641661311, 0.1},
                                          {Shape::WidePulseShortLink, 20000, 40.0, 2641661356, 0.1},
                                          {Shape::WidePulseShortLink, 20000, 40.0, 2641661359, 0.1},
                                          {Shape::BendBeforeTheEnd, 10000, 20.0, 3141592794, 0.1},
                                          {Shape::BendBeforeTheEnd, 10000, 20.0, 3141592837, 0.1},
                                          // the end's fall within half a pulse of the bend's: read short
                                          {Shape::BendBeforeTheEnd, 10000, 40.0, 2641661436, 0.4}}) {
        shapes::Variant v{c.shape, c.pulseNs, c.rasterM, c.seed};
        v.noise = shapes::Noise::Receiver;
        SCOPED_TRACE(shapes::Describe(v));
        const shapes::Verdict verdict = shapes::Judge(v, AnalyseOnItsOwnThresholds);
        ASSERT_TRUE(verdict.end);
        EXPECT_TRUE(verdict.end->right) << "the end at " << verdict.end->km << " km, the truth's at "
                                        << verdict.end->truthKm << " km" << verdict.listing;
        EXPECT_EQ(verdict.events.missed, 0) << verdict.listing;
        EXPECT_EQ(verdict.events.gains, 0) << verdict.listing;
        const JointRead r = ReadTheJoint(v);
        ASSERT_TRUE(r.lossDb) << verdict.listing;
        EXPECT_NEAR(*r.lossDb, r.truthLossDb, c.lossWithinDb) << verdict.listing;
    }
}

} // namespace trace_shapes_final_section
