// The counter-shapes of the end rules are what they say, as the end judge reads them: at the fibre's true
// end it holds on every one; a step over the end threshold has fibre after it; a fibre end put well past the
// true one lies in the floor. (How the analysis fares on them is shapesweep's report.)
#include "tools/shapes/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace shapes = sim::fibre::shapes;
using shapes::Shape;

namespace {

const Shape kCounterShapes[] = {Shape::StepOverTheEndThreshold,  Shape::FibreBackFromAFloor,
                                Shape::EndReflectionUnderTheTop, Shape::LaunchUnderTheTop,
                                Shape::LongWavelength,           Shape::CoarseRaster,
                                Shape::NoisyEndInAnEchoingFloor};

shapes::Variant VariantOf(Shape shape, uint64_t k) {
    shapes::Variant v;
    v.shape = shape;
    const std::vector<int32_t> pulses = shapes::PulsesOf(shape);
    v.pulseNs = pulses[k % pulses.size()];
    const std::vector<double> rasters = shapes::RastersOf(shape);
    // as the sweep takes them: 8 to 64 points on the pulse
    double raster = 0.25;
    for (const double r : {0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 20.0, 40.0})
        if (r <= std::max(v.pulseNs * 0.1021 / 16, 0.25)) raster = r;
    v.rasterM = rasters.empty() ? raster : rasters[k % rasters.size()];
    v.seed = shapes::FirstSeed(shape) + k;
    v.noise = shapes::Noise::Receiver;
    return v;
}

TEST(CounterShapes, TheJudgeHoldsAtTheTrueEndAndNotWellPastIt) {
    for (const Shape shape : kCounterShapes) {
        for (uint64_t k = 0; k < 4; ++k) {
            const shapes::Variant v = VariantOf(shape, k);
            SCOPED_TRACE(shapes::Describe(v));
            const std::optional<sim::fibre::FibreTrace> ft = shapes::CounterShapeTrace(v);
            ASSERT_TRUE(ft.has_value());
            ASSERT_TRUE(ft->fibreEndInTrace);
            const endcheck::Trace t = shapes::JudgedTrace(*ft);
            const endcheck::Verdict right = endcheck::Check(t, ft->fibreEndKm);
            EXPECT_TRUE(right.judged);
            EXPECT_TRUE(right.Holds()) << right.Text();
            // past its end, and past the echoes some shapes put in the floor, the trace lies in the floor (where
            // enough of the floor is left after it to read): at two in three places 25 to 45 pulses on, as the
            // receiver's noise over a clipped floor holds, at the shortest pulses, excursions as long as the
            // points the judge reads before an end
            const double lastKm = t.firstKm + static_cast<double>(t.levels.size()) * t.pointKm;
            int inTheFloor = 0, judged = 0;
            std::string texts;
            for (const double pulses : {25.0, 35.0, 45.0}) {
                const double past = ft->fibreEndKm + pulses * t.pulseKm + 4 * t.pointKm;
                if (!(lastKm - past > 20 * std::max(t.pulseKm, 32 * t.pointKm))) continue;
                const endcheck::Verdict late = endcheck::Check(t, past);
                ++judged;
                inTheFloor += !late.clearBefore;
                texts += "\n" + late.Text();
            }
            EXPECT_GE(3 * inTheFloor, 2 * judged) << texts;
        }
    }
}

// An end reflection held flat under the receiver's top for up to four pulses past the true end is the end's
// own, no fibre's line, however long the plateau's blocks stand clear of the floor.
TEST(CounterShapes, AReflectionHeldFlatPastTheTrueEndIsNoFibre) {
    for (const auto& [pulseNs, rasterM, seed] : std::vector<std::tuple<int32_t, double, uint64_t>>{
             {300, 0.5, 310}, {300, 1.0, 319}, {1000, 4.0, 310}, {10000, 40.0, 303}}) {
        shapes::Variant v;
        v.shape = Shape::EndReflectionUnderTheTop;
        v.pulseNs = pulseNs;
        v.rasterM = rasterM;
        v.seed = seed;
        SCOPED_TRACE(shapes::Describe(v));
        const std::optional<sim::fibre::FibreTrace> ft = shapes::CounterShapeTrace(v);
        ASSERT_TRUE(ft.has_value());
        // the analysed ends these variants get: at the foot of the rise, up to a raster step before it
        for (const double early : {0.0, 0.005}) {
            const endcheck::Verdict at = endcheck::Check(shapes::JudgedTrace(*ft), ft->fibreEndKm - early);
            EXPECT_TRUE(at.Holds()) << at.Text();
        }
    }
}

// A connector held at the receiver's top for a pulse and a hold of one to three pulses leaves fibre after it
// that runs on two pulses past its plateau at least: a fibre ending under the plateau leaves a trace no
// different from a bare end held as long, and asks for an end nothing shows.
TEST(CounterShapes, AFibreAfterAHeldConnectorRunsPastItsPlateau) {
    int connectors = 0;
    for (uint64_t k = 0; k < 80; ++k) {
        const shapes::Variant v = VariantOf(Shape::EndReflectionUnderTheTop, k);
        SCOPED_TRACE(shapes::Describe(v));
        const std::optional<sim::fibre::FibreTrace> ft = shapes::CounterShapeTrace(v);
        ASSERT_TRUE(ft.has_value());
        const double pulseKm = shapes::JudgedTrace(*ft).pulseKm;
        for (const sim::fibre::TruthEvent& e : ft->events)
            if (e.kind == sim::fibre::EventKind::Connector) {
                ++connectors;
                EXPECT_GE(ft->fibreEndKm - e.km, 4 * pulseKm - 1e-6);
            }
    }
    EXPECT_GT(connectors, 10);
}

// Before the last step over the end threshold the judge sees the fibre after it, up to about its true end,
// where that fibre runs on for more than a few pulses.
TEST(CounterShapes, AStepOverTheEndThresholdHasFibreAfterIt) {
    for (uint64_t k = 0; k < 6; ++k) {
        const shapes::Variant v = VariantOf(Shape::StepOverTheEndThreshold, k);
        SCOPED_TRACE(shapes::Describe(v));
        const std::optional<sim::fibre::FibreTrace> ft = shapes::CounterShapeTrace(v);
        ASSERT_TRUE(ft.has_value());
        double step = 0;
        for (const sim::fibre::TruthEvent& e : ft->events)
            if (e.kind == sim::fibre::EventKind::Connector) step = e.km;
        ASSERT_GT(step, 0);
        const endcheck::Trace t = shapes::JudgedTrace(*ft);
        if (ft->fibreEndKm - step < 8 * t.pulseKm) continue;
        const endcheck::Verdict atStep = endcheck::Check(t, step);
        EXPECT_TRUE(atStep.fibreAfter) << atStep.Text();
        EXPECT_NEAR(atStep.fibreToKm, ft->fibreEndKm, 3 * t.pulseKm + 2 * t.pointKm) << atStep.Text();
    }
}

// A fibre back from a floor carries a splitter of 0 to 21 dB after its connector, drawn from the seed unless
// the variant names one: the connector's step holds it, and over drawn seeds the splitters spread over the
// whole range.
TEST(CounterShapes, AFibreBackFromAFloorCarriesItsSplitter) {
    auto connectorLoss = [](const shapes::Variant& v) {
        const std::optional<sim::fibre::FibreTrace> ft = shapes::CounterShapeTrace(v);
        EXPECT_TRUE(ft.has_value());
        for (const sim::fibre::TruthEvent& e : ft->events)
            if (e.kind == sim::fibre::EventKind::Connector) return e.insertionLossDb;
        return -1.0;
    };
    double lo = 99, hi = -1;
    for (uint64_t k = 0; k < 40; ++k) {
        shapes::Variant v = VariantOf(Shape::FibreBackFromAFloor, 1000 + 7919 * k);
        v.pulseNs = 100;
        v.rasterM = 1.0;
        const double loss = connectorLoss(v);
        EXPECT_GE(loss, 0.5);
        EXPECT_LE(loss, 21.5);
        lo = std::min(lo, loss), hi = std::max(hi, loss);
        v.splitterDb = 17.0;
        EXPECT_NEAR(connectorLoss(v), 17.5, 1e-9) << shapes::Describe(v);
        EXPECT_NE(shapes::Describe(v).find(", splitter 17 dB, seed "), std::string::npos) << shapes::Describe(v);
    }
    EXPECT_LT(lo, 4.0);
    EXPECT_GT(hi, 17.0);
}

// The noisy end honours its noise: neighbouring points of its backscatter move together in the receiver's
// noise and apart in independent noise, on the same seed.
TEST(CounterShapes, ANoisyEndTakesTheNoiseItIsGiven) {
    for (uint64_t k = 0; k < 4; ++k) {
        shapes::Variant v = VariantOf(Shape::NoisyEndInAnEchoingFloor, 50 + k);
        v.pulseNs = 1000;
        v.rasterM = 2.0;
        SCOPED_TRACE(shapes::Describe(v));
        auto lag1 = [&](shapes::Noise noise) {
            v.noise = noise;
            const std::optional<sim::fibre::FibreTrace> ft = shapes::CounterShapeTrace(v);
            EXPECT_TRUE(ft.has_value());
            // the first half of the fibre, a line off every 101 points
            const endcheck::Trace t = shapes::JudgedTrace(*ft);
            const size_t from = t.levels.size() / 20, to = static_cast<size_t>(0.5 * ft->fibreEndKm / t.pointKm);
            double sum = 0;
            int n = 0;
            for (size_t a = from; a + 101 <= to; a += 101) {
                std::vector<double> w(t.levels.begin() + static_cast<std::ptrdiff_t>(a),
                                      t.levels.begin() + static_cast<std::ptrdiff_t>(a + 101));
                double sx = 0, sy = 0, sxx = 0, sxy = 0;
                for (size_t i = 0; i < w.size(); ++i) sx += i, sy += w[i], sxx += double(i) * i, sxy += i * w[i];
                const double m = 101, b = (m * sxy - sx * sy) / (m * sxx - sx * sx), c = (sy - b * sx) / m;
                double num = 0, den = 0;
                for (size_t i = 0; i < w.size(); ++i) w[i] -= c + b * static_cast<double>(i);
                for (size_t i = 0; i + 1 < w.size(); ++i) num += w[i] * w[i + 1];
                for (const double x : w) den += x * x;
                sum += den > 0 ? num / den : 0;
                ++n;
            }
            return n ? sum / n : 0.0;
        };
        const double receiver = lag1(shapes::Noise::Receiver), independent = lag1(shapes::Noise::Independent);
        EXPECT_GT(receiver, 0.5);
        EXPECT_LT(independent, 0.3);
    }
}

// The shapes no rule was written for hold what they say, by their truth and their points: each over six
// seeds at each pulse it is made for.
TEST(CounterShapes, TheUnwrittenShapesAreWhatTheySay) {
    using sim::fibre::EventKind;
    using sim::fibre::FibreTrace;
    using sim::fibre::TruthEvent;
    const Shape unwritten[] = {Shape::WidePulseShortLink, Shape::EndReflectionTail, Shape::SparseRaster,
                               Shape::EndNearTheNoise,    Shape::BendBeforeTheEnd,  Shape::BendsAt1625,
                               Shape::ShortLink,          Shape::OpenEndTail,       Shape::HeldLaunchSteps};
    for (const Shape shape : unwritten)
        for (const int32_t pulseNs : shapes::PulsesOf(shape))
            for (uint64_t k = 0; k < 6; ++k) {
                shapes::Variant v = VariantOf(shape, k);
                v.pulseNs = pulseNs;
                if (shapes::RastersOf(shape).empty()) {
                    v.rasterM = 0.25; // as VariantOf takes it, for this pulse
                    for (const double r : {0.25, 0.5, 1.0, 2.0, 4.0, 8.0, 20.0, 40.0})
                        if (r <= std::max(pulseNs * 0.1021 / 16, 0.25)) v.rasterM = r;
                }
                SCOPED_TRACE(shapes::Describe(v));
                const std::optional<FibreTrace> ft = shapes::CounterShapeTrace(v);
                ASSERT_TRUE(ft.has_value());
                ASSERT_TRUE(ft->fibreEndInTrace);
                const sim::fibre::SegmentTrace& sg = ft->segments[0];
                const double pulseKm = ft->TimeToKm(5.0 * pulseNs), endKm = ft->fibreEndKm;
                const auto endPoint = static_cast<size_t>(ft->TimeToPoint(ft->fibreEndTime));
                const double overNoise = sg.cleanLevels[endPoint - 1] - sg.noiseRmsDb;
                auto kinds = [&](EventKind kind) {
                    std::vector<TruthEvent> out;
                    for (const TruthEvent& e : ft->events)
                        if (e.kind == kind) out.push_back(e);
                    return out;
                };
                // the mean level of the points from a km on over a pulse
                auto levelAt = [&](double km) {
                    const size_t n = std::max<size_t>(1, static_cast<size_t>(pulseKm / ft->TimeToKm(sg.spacing)));
                    const auto from = std::min(static_cast<size_t>(ft->TimeToPoint(km / ft->KmPerTime())),
                                               sg.levels.size() - n);
                    double sum = 0;
                    for (size_t i = from; i < from + n; ++i) sum += std::pow(10.0, sg.levels[i] / 5.0);
                    return 5.0 * std::log10(sum / static_cast<double>(n));
                };
                switch (shape) {
                case Shape::WidePulseShortLink:
                    EXPECT_GE(endKm, 5.0);
                    EXPECT_LE(endKm, 15.0);
                    EXPECT_NEAR(overNoise, 27.5, 7.6);
                    break;
                case Shape::EndReflectionTail:
                case Shape::OpenEndTail: {
                    // at the top for the pulse after the end, then a tail over the noise that sinks onto it
                    const auto top = static_cast<size_t>(ft->TimeToPoint(ft->fibreEndTime + 2.5 * pulseNs));
                    EXPECT_EQ(sg.points[top], 0);
                    const double tailFrom = endKm + 1.5 * pulseKm;
                    EXPECT_GT(levelAt(tailFrom) - sg.noiseRmsDb, shape == Shape::OpenEndTail ? 6.0 : 10.0);
                    // the range runs 20 pulses past the tail's span and more
                    const double lastKm = ft->TimeToKm(ft->PointTime(ft->PointCount() - 1));
                    EXPECT_LT(levelAt(lastKm - pulseKm) - sg.noiseRmsDb, 3.0);
                    if (shape == Shape::OpenEndTail) {
                        EXPECT_NEAR(endKm, 107.5, 2.6);
                    }
                    break;
                }
                case Shape::SparseRaster: {
                    const std::vector<TruthEvent> c = kinds(EventKind::Connector), sp = kinds(EventKind::Splice);
                    ASSERT_EQ(c.size(), 2u);
                    ASSERT_EQ(sp.size(), 1u);
                    EXPECT_NEAR(c[1].km - c[0].km, 0.33, 0.031);
                    EXPECT_NEAR(sp[0].km - c[1].km, 0.66, 0.021);
                    EXPECT_GE(v.rasterM, 16.0);
                    break;
                }
                case Shape::EndNearTheNoise:
                    EXPECT_NEAR(overNoise, 3.0, 2.0); // 2-4 dB at the end, the pulse's mean a little higher
                    EXPECT_GE(endKm, 20.0);
                    EXPECT_LE(endKm, 100.0);
                    break;
                case Shape::BendBeforeTheEnd: {
                    const std::vector<TruthEvent> b = kinds(EventKind::Bend);
                    ASSERT_EQ(b.size(), 1u);
                    EXPECT_NEAR((endKm - b[0].km) / pulseKm, 1.15, 0.86);
                    EXPECT_NEAR(b[0].lossDb, 2.0, 1.01);
                    break;
                }
                case Shape::BendsAt1625: {
                    EXPECT_EQ(ft->wavelengthNm, 1625);
                    const std::vector<TruthEvent> b = kinds(EventKind::Bend), sp = kinds(EventKind::Splice);
                    ASSERT_EQ(b.size(), sp.size());
                    ASSERT_GE(b.size(), 1u);
                    for (size_t i = 0; i < b.size(); ++i) EXPECT_NEAR(sp[i].km - b[i].km, 5.5, 4.51);
                    break;
                }
                case Shape::ShortLink:
                    EXPECT_NEAR(endKm / pulseKm, 2.75, 1.26);
                    break;
                case Shape::HeldLaunchSteps: {
                    EXPECT_EQ(sg.points[static_cast<size_t>(ft->TimeToPoint(0.11 / ft->KmPerTime()))], 0);
                    const std::vector<TruthEvent> sp = kinds(EventKind::Splice);
                    ASSERT_EQ(sp.size(), 6u);
                    for (const TruthEvent& e : sp) {
                        EXPECT_NEAR(e.lossDb, 0.75, 0.451);
                        EXPECT_GT(e.km, 0.4);
                        EXPECT_LT(e.km, endKm);
                    }
                    EXPECT_NEAR(endKm, 3.3, 0.11);
                    ASSERT_TRUE(kinds(EventKind::FibreEnd).at(0).reflectanceDb.has_value());
                    break;
                }
                default: break;
                }
            }
}

} // namespace
