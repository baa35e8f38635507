// The counter-shapes of the end rules are what they say, as the end judge reads them: at the fibre's true
// end it holds on every one; a step over the end threshold has fibre after it; a fibre end put well past the
// true one lies in the floor. (How the analysis fares on them is shapesweep's report.)
#include "tools/shapes/shapes.h"

#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace
