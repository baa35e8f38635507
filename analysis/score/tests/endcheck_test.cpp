// The judge of a fibre end on generated traces whose end is known: where it must hold (the true end over
// every kind of floor, a receiver's tail, its own level coming back after a floor) and where it must not
// (an end before fibre that goes on, an end in the floor).
#include "analysis/score/endcheck.h"

#include "common/sor/sorevents.h"
#include "common/trace/sordata.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/link.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>
#include <random>
#include <string>

using namespace sim::fibre;

namespace {

endcheck::Trace Read(const FibreTrace& ft) {
    endcheck::Trace t;
    for (int32_t i = 0; i < ft.PointCount(); ++i) t.levels.push_back(ft.StoredLevel(i));
    t.firstKm = ft.TimeToKm(ft.PointTime(0));
    t.pointKm = ft.TimeToKm(ft.segments[0].spacing);
    t.pulseKm = ft.TimeToKm(5.0 * ft.segments[0].pulseWidthNs);
    t.wavelengthNm = ft.wavelengthNm;
    return t;
}

// How a trace's floor is written past the fibre's end.
enum class Floor {
    Clipped,     // the receiver's noise, every value at or under zero at the lowest code (most of the floor)
    EveryOther,  // every other point at the lowest code, the rest the noise
    OneConstant, // all at one value: the noise's positive half cut off too
    Echoes,      // the receiver's noise with pulse-wide echoes 10 dB over it every forty pulses
    Padded,      // the noise for forty pulses (and 320 points), then the rest of the data one value
};
const char* Name(Floor f) {
    switch (f) {
    case Floor::Clipped: return "clipped";
    case Floor::EveryOther: return "every other point at the lowest code";
    case Floor::OneConstant: return "one constant";
    case Floor::Echoes: return "echoes";
    case Floor::Padded: return "padded";
    }
    return "?";
}

struct Shape {
    int32_t pulseNs;
    double rasterM, fibreKm;
    int32_t points;        // 0: the fibre and half as much again
    double overNoiseDb;    // the backscatter at the end over the noise rms
    double stepDb = 0;     // a step this far from the end (stepKm before it), 0: none
    double stepKm = 0;
    std::optional<double> endReflection = -14.0;
    double recoveryDbPerKm = 3000;
};

FibreTrace Make(const Shape& s, Floor floor, uint64_t seed) {
    LinkBuilder b;
    if (s.stepDb > 0) b.Fibre(s.fibreKm - s.stepKm).Splice(s.stepDb).Fibre(s.stepKm);
    else b.Fibre(s.fibreKm);
    const Link link = b.End(s.endReflection);
    Acquisition a;
    a.wavelength = Wavelength::Nm1550;
    const int32_t points = s.points > 0 ? s.points : static_cast<int32_t>(1.5 * s.fibreKm * 1000 / s.rasterM);
    a.segments = {PulseSegment{s.pulseNs, s.rasterM, points}};
    a.ghostOrder = 0;
    a.averages = 1024;
    a.recoveryRateDbPerKm = s.recoveryDbPerKm;
    a.noiseFilterPulses = 0.05;
    // the clean level at the end, then the noise under it as asked
    a.singleShotNoiseDb = -80;
    const FibreTrace clean = Generate(link, a, seed);
    const double endLevel =
        clean.segments[0].cleanLevels[static_cast<size_t>(clean.TimeToPoint(clean.fibreEndTime)) - 2 * (s.pulseNs / 10 / s.rasterM + 1)];
    a.singleShotNoiseDb = endLevel - s.overNoiseDb + 2.5 * std::log10(static_cast<double>(a.averages));
    const double rms = a.singleShotNoiseDb - 2.5 * std::log10(static_cast<double>(a.averages));
    if (floor != Floor::OneConstant) {
        a.lowestLevelDb = rms - 13.6;
        a.noiseMeanRms = -0.17;
    }
    FibreTrace ft = Generate(link, a, seed);
    SegmentTrace& sg = ft.segments[0];
    const double past = ft.fibreEndTime + 3.0 * 5.0 * s.pulseNs + 1.5 / ft.recoveryRatePerTime;
    const auto code = [](double level) { return static_cast<uint16_t>(std::clamp(-level * 1000, 0.0, 65535.0)); };
    const double pulseKm = ft.TimeToKm(5.0 * s.pulseNs);
    for (int32_t i = 0; i < ft.PointCount(); ++i) {
        if (ft.PointTime(i) <= past) continue;
        uint16_t& p = sg.points[static_cast<size_t>(i)];
        const double km = ft.TimeToKm(ft.PointTime(i)) - ft.fibreEndKm;
        switch (floor) {
        case Floor::Clipped: break;
        case Floor::EveryOther:
            if (i % 2 == 0) p = code(*a.lowestLevelDb);
            break;
        case Floor::OneConstant: p = code(rms + 2.0); break;
        case Floor::Echoes:
            if (std::fmod(km, 40 * pulseKm) < pulseKm) p = code(rms + 10.0);
            break;
        case Floor::Padded:
            if (km > std::max(40 * pulseKm, 320 * s.rasterM * 1e-3)) p = code(rms - 20.0);
            break;
        }
    }
    return ft;
}

// The true end holds over every floor; an end well before it has fibre after it, up to about the true end;
// an end well past it lies in the floor.
TEST(EndCheck, TheTrueEndHoldsAndEndsBeforeOrPastItDoNot) {
    const Shape shapes[] = {
        {100, 1.0, 8.0, 0, 10.0},
        {1000, 4.0, 30.0, 0, 8.0},
        {1000, 2.0, 3.0, 3000, 7.0, 0, 0, std::nullopt},
        {10000, 40.0, 20.0, 1000, 10.0}, // a coarse raster: the whole trace in 1000 points
    };
    for (const Shape& s : shapes) {
        for (const Floor floor : {Floor::Clipped, Floor::EveryOther, Floor::OneConstant, Floor::Echoes, Floor::Padded}) {
            for (uint64_t seed = 1; seed <= 2; ++seed) {
                SCOPED_TRACE(testing::Message() << s.pulseNs << " ns, " << s.rasterM << " m, " << s.fibreKm << " km, "
                                                << Name(floor) << ", seed " << seed);
                const FibreTrace ft = Make(s, floor, seed);
                const endcheck::Trace t = Read(ft);
                const double pulseKm = t.pulseKm;
                const endcheck::Verdict right = endcheck::Check(t, ft.fibreEndKm);
                EXPECT_TRUE(right.judged);
                EXPECT_TRUE(right.Holds()) << right.Text();
                const double early = ft.fibreEndKm - std::max(0.3 * s.fibreKm, 12 * pulseKm);
                const endcheck::Verdict before = endcheck::Check(t, early);
                EXPECT_TRUE(before.fibreAfter) << before.Text();
                EXPECT_TRUE(before.clearBefore) << before.Text();
                EXPECT_NEAR(before.fibreToKm, ft.fibreEndKm, 3 * pulseKm + 4 * t.pointKm) << before.Text();
                // the fibre goes on from that end: its line starts where the judge first looks, and falls at the
                // fibre's attenuation within what the judge says its fall is unsure by (the analysis holds a
                // walk back out of the floor at such a line)
                EXPECT_LE(before.fibreFromKm, before.readFromKm + before.blockKm) << before.Text();
                const double attenuation = StandardSingleMode().attenuationDbPerKm[static_cast<size_t>(Wavelength::Nm1550)];
                EXPECT_GT(before.fibreSlopeUnsure, 0) << before.Text();
                EXPECT_LE(std::fabs(before.fibreSlope - attenuation), before.fibreSlopeUnsure) << before.Text();
                const double late = ft.fibreEndKm + std::max(0.1 * s.fibreKm, 6 * pulseKm);
                const endcheck::Verdict past = endcheck::Check(t, late);
                EXPECT_FALSE(past.clearBefore) << past.Text();
                EXPECT_FALSE(past.fibreAfter) << past.Text();
                // the floor the analysis's own end decision reads is the judge's, at every one of these ends
                for (const auto& [km, v] : {std::pair{ft.fibreEndKm, right}, std::pair{early, before}, std::pair{late, past}}) {
                    const endcheck::FloorPast f = endcheck::FloorPastTheEnd(t, km);
                    EXPECT_EQ(f.judged, v.judged);
                    EXPECT_NEAR(5.0 * std::log10(f.clear), v.clearDb, 1e-9) << v.Text();
                    EXPECT_NEAR(5.0 * std::log10(f.power), v.floorDb, 1e-9) << v.Text();
                }
            }
        }
    }
}

// Steps that lose more than an end threshold, followed by fibre whose backscatter stands a few dB over the
// floor: an end at the step has that fibre after it.
TEST(EndCheck, FibreAfterAStepIntoTheNoiseIsFibre) {
    const struct {
        int32_t pulseNs;
        double rasterM, stepDb, afterKm;
    } cases[] = {{1000, 2.0, 3.0, 0.6}, {1000, 2.0, 6.0, 2.0}, {300, 1.0, 2.5, 0.3}, {3000, 8.0, 5.0, 5.0},
                 {100, 0.5, 4.0, 1.0}};
    for (const auto& c : cases) {
        for (uint64_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(testing::Message() << c.pulseNs << " ns, a " << c.stepDb << " dB step " << c.afterKm
                                            << " km before the end, seed " << seed);
            Shape s{c.pulseNs, c.rasterM, 4.0 + c.afterKm, 0, 7.0, c.stepDb, c.afterKm};
            const FibreTrace ft = Make(s, Floor::Clipped, seed);
            const endcheck::Trace t = Read(ft);
            const double stepKm = s.fibreKm - c.afterKm;
            const endcheck::Verdict atStep = endcheck::Check(t, stepKm);
            EXPECT_TRUE(atStep.fibreAfter) << atStep.Text();
            EXPECT_GT(atStep.fibreToKm, ft.fibreEndKm - 3 * t.pulseKm) << atStep.Text();
            const endcheck::Verdict right = endcheck::Check(t, ft.fibreEndKm);
            EXPECT_TRUE(right.Holds()) << right.Text();
        }
    }
}

// What stands over the floor past a true end and is no fibre: a receiver that recovers slowly from a strong
// end reflection (a tail falling at tens to hundreds of dB/km), and the receiver's own level coming back,
// flat, after the trace lay on its floor for many pulses.
TEST(EndCheck, AReceiversTailOrItsOwnLevelPastTheEndIsNoFibre) {
    for (const auto& [pulseNs, rasterM, recovery] :
         std::vector<std::tuple<int32_t, double, double>>{{1000, 2.0, 60}, {1000, 4.0, 200}, {100, 0.5, 400}, {30, 0.25, 1500}}) {
        for (uint64_t seed = 1; seed <= 2; ++seed) {
            SCOPED_TRACE(testing::Message() << pulseNs << " ns, recovering at " << recovery << " dB/km, seed " << seed);
            Shape s{pulseNs, rasterM, 5.0, 0, 15.0};
            s.endReflection = -14.0;
            s.recoveryDbPerKm = recovery;
            const FibreTrace ft = Make(s, Floor::Clipped, seed);
            const endcheck::Verdict v = endcheck::Check(Read(ft), ft.fibreEndKm);
            EXPECT_TRUE(v.Holds()) << v.Text();
        }
    }
    // the fibre's floor for forty pulses, then the receiver's own level 2 dB under the backscatter, flat
    for (uint64_t seed = 1; seed <= 3; ++seed) {
        Shape s{100, 1.0, 2.0, 20000, 12.0};
        FibreTrace ft = Make(s, Floor::Clipped, seed);
        endcheck::Trace t = Read(ft);
        const double pulseKm = t.pulseKm;
        std::mt19937 rng(static_cast<uint32_t>(seed));
        std::normal_distribution<double> noise(0.0, 0.3);
        const double own = t.levels[static_cast<size_t>((ft.fibreEndKm - 0.2 - t.firstKm) / t.pointKm)] - 2.0;
        for (size_t i = 0; i < t.levels.size(); ++i)
            if (t.firstKm + i * t.pointKm > ft.fibreEndKm + 40 * pulseKm) t.levels[i] = own + noise(rng);
        const endcheck::Verdict v = endcheck::Check(t, ft.fibreEndKm);
        EXPECT_TRUE(v.Holds()) << "seed " << seed << ": " << v.Text();
    }
}

// A SOR trace is read on its own time axis: the end a table stores, through the trace time, lands where the
// generated fibre ends, and a fibre running past the last point leaves nothing to judge an end there by.
TEST(EndCheck, ASorTraceIsReadOnItsOwnTimeAxis) {
    const FibreTrace ft = Make({1000, 4.0, 20.0, 0, 10.0}, Floor::Clipped, 3);
    SorOptions o;
    o.keyEvents = true;
    const auto sor = MakeSorData(ft, o);
    const endcheck::Trace t = endcheck::FromSor(*sor);
    ASSERT_EQ(t.levels.size(), static_cast<size_t>(ft.PointCount()));
    const TSorBlockKeyEvents1E& end = *sor->keyEvents->events.items[sor->keyEvents->events.count - 1];
    const double endKm = endcheck::KmOfTraceTime(*sor, sor->EventTimeToTraceTime(end.EPT));
    EXPECT_NEAR(endKm, ft.fibreEndKm, t.pointKm);
    EXPECT_TRUE(endcheck::Check(t, endKm).Holds());
    EXPECT_TRUE(endcheck::Check(t, endKm - 5.0).fibreAfter);

    const FibreTrace range = Make({1000, 4.0, 20.0, 4000, 10.0}, Floor::Clipped, 3);
    const endcheck::Trace r = Read(range);
    const endcheck::Verdict last = endcheck::Check(r, r.firstKm + (r.levels.size() - 1) * r.pointKm);
    EXPECT_FALSE(last.judged);
    EXPECT_TRUE(last.Holds());
}

} // namespace
