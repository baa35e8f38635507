#include "sim/fibre/generator.h"
#include "sim/fibre/scenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>
#include <stdexcept>

using namespace sim::fibre;

namespace {

struct Line {
    double slope = 0.0; // dB per time unit
    double mid = 0.0;   // time at which `level` holds
    double level = 0.0;
    double At(double t) const { return level + slope * (t - mid); }
};

// Least-squares line of the stored levels over the points whose time lies in [t0, t1).
Line FitStored(const FibreTrace& tr, double t0, double t1) {
    double st = 0.0, sl = 0.0, n = 0.0;
    const int32_t first = std::max(0, static_cast<int32_t>(std::ceil(tr.TimeToPoint(t0))));
    const int32_t last = std::min(tr.PointCount(), static_cast<int32_t>(std::ceil(tr.TimeToPoint(t1))));
    for (int32_t i = first; i < last; ++i) {
        st += tr.PointTime(i);
        sl += tr.StoredLevel(i);
        n += 1.0;
    }
    Line line;
    if (n < 2.0)
        return line;
    line.mid = st / n;
    line.level = sl / n;
    double sxx = 0.0, sxy = 0.0;
    for (int32_t i = first; i < last; ++i) {
        const double dx = tr.PointTime(i) - line.mid;
        sxx += dx * dx;
        sxy += dx * (tr.StoredLevel(i) - line.level);
    }
    line.slope = sxy / sxx;
    return line;
}

double MaxStored(const FibreTrace& tr, double t0, double t1) {
    double m = -100.0;
    for (int32_t i = std::max(0, static_cast<int32_t>(tr.TimeToPoint(t0)));
         i < tr.PointCount() && tr.PointTime(i) <= t1; ++i)
        m = std::max(m, tr.StoredLevel(i));
    return m;
}

// Linear power of a level through the inverse of the log law (written out again here, not shared).
double LevelToLinear(double level, double z0, int f) {
    double a = level - z0;
    if (a < 0.0)
        a *= f;
    const double u = std::fabs(a) <= 5.0 * std::log10(2.0)
                         ? a / 0.752574989159953
                         : std::copysign(std::pow(10.0, 0.2 * std::fabs(a)), a);
    return u * std::pow(10.0, 0.2 * z0);
}

// Backscatter coefficient (1550 nm) of the fibre just before km.
double BackscatterAt(const Link& link, double km) {
    for (const Section& s : link.sections) {
        if (km <= s.lengthKm + 1e-9)
            return s.fibre.backscatterDb[1];
        km -= s.lengthKm;
    }
    return link.sections.back().fibre.backscatterDb[1];
}

double ReceiverTau(const FibreTrace& tr) {
    return 5.0 / std::log(10.0) / tr.recoveryRatePerTime;
}

} // namespace

TEST(FibreGenerator, SameSeedSameTraceOtherSeedOtherNoise) {
    const Scenario sc = Span25kmScenario();
    const FibreTrace a = sc.Generate(42), b = sc.Generate(42), c = sc.Generate(43);
    EXPECT_EQ(a.AllPoints(), b.AllPoints());
    EXPECT_NE(a.AllPoints(), c.AllPoints());
    EXPECT_EQ(a.segments[0].cleanLevels, c.segments[0].cleanLevels);
    ASSERT_EQ(a.events.size(), c.events.size());
    for (size_t i = 0; i < a.events.size(); ++i) {
        EXPECT_EQ(a.events[i].time, c.events[i].time);
        EXPECT_EQ(a.events[i].peakHeightDb, c.events[i].peakHeightDb);
    }
    EXPECT_EQ(a.seed, 42u);
}

TEST(FibreGenerator, BackscatterSlopeIsTheAttenuationAtEachWavelength) {
    FibreType fibre = StandardSingleMode();
    fibre.attenuationDbPerKm = {0.34, 0.19, 0.23};
    const Link link = LinkBuilder(fibre).Fibre(10.0).End(std::nullopt);
    for (Wavelength w : {Wavelength::Nm1310, Wavelength::Nm1550, Wavelength::Nm1625}) {
        Acquisition acq;
        acq.wavelength = w;
        acq.segments = {PulseSegment{100, 2.0, 6000}};
        const FibreTrace tr = Generate(link, acq, 1);
        const Line line = FitStored(tr, tr.fibreEndTime * 0.1, tr.fibreEndTime * 0.9);
        EXPECT_NEAR(-line.slope / tr.KmPerTime(), fibre.attenuationDbPerKm[static_cast<int>(w)], 2e-4)
            << WavelengthNm(w);
        EXPECT_EQ(tr.wavelengthNm, WavelengthNm(w));
        EXPECT_EQ(tr.groupIndex, std::lround(fibre.groupIndex[static_cast<int>(w)] * 1e5));
        EXPECT_EQ(tr.backscatterCoefficient, std::lround(-fibre.backscatterDb[static_cast<int>(w)] * 10.0));
        EXPECT_NEAR(tr.fibreEndKm, 10.0, 1e-12);
        EXPECT_NEAR(tr.TimeToKm(tr.fibreEndTime), 10.0, 1e-5);
    }
}

// Every event outside a dead zone: the step between the backscatter lines on either side is the
// truth's loss; a reflection's peak over the line before it is the truth's height; and the pulse's
// power at its end over the backscatter before it, corrected for the receiver, is the reflectance.
TEST(FibreGenerator, StepsAndPeaksMatchTheTruth) {
    int steps = 0, peaks = 0;
    for (const Scenario& sc : {Span25kmScenario(), LongHaulScenario()}) {
        const FibreTrace tr = sc.Generate(5);
        const double tau = ReceiverTau(tr);
        for (size_t i = 1; i < tr.events.size(); ++i) {
            const TruthEvent& e = tr.events[i];
            const TruthEvent& prev = tr.events[i - 1];
            if (e.kind == EventKind::FibreEnd)
                continue;
            ASSERT_FALSE(e.inDeadZone);
            const double after0 = e.deadZoneEnd + 10.0 * tau;
            const double after1 = i + 1 < tr.events.size() ? tr.events[i + 1].time : tr.fibreEndTime;
            const Line before = FitStored(
                tr, std::max(prev.deadZoneEnd + 10.0 * tau, e.time - 0.3 * (e.time - prev.time)), e.time);
            const Line after = FitStored(tr, after0, after0 + 0.3 * (after1 - after0));
            EXPECT_NEAR(before.At(e.time) - after.At(e.time), e.lossDb, 0.005) << sc.name << " event " << i;
            ++steps;
            if (!e.reflectanceDb || e.saturated)
                continue;
            // The points sample the top of the peak: a little may fall between them.
            EXPECT_NEAR(MaxStored(tr, e.time, e.deadZoneEnd) - before.At(e.time), e.peakHeightDb, 0.02)
                << sc.name << " event " << i;
            const double pulse = tr.segments[static_cast<size_t>(e.segment)].pulseWidthNs;
            const int32_t end =
                static_cast<int32_t>(tr.TimeToPoint(e.time + 5.0 * pulse)); // last point in the pulse
            const double reflected =
                std::pow(10.0, 0.2 * tr.StoredLevel(end)) - std::pow(10.0, 0.2 * after.At(tr.PointTime(end)));
            const double g = 1.0 - std::exp(-5.0 * pulse / tau);
            const double r =
                10.0 * std::log10(reflected / g / std::pow(10.0, 0.2 * before.At(e.time)) * pulse) +
                BackscatterAt(sc.link, e.km);
            EXPECT_NEAR(r, *e.reflectanceDb, 0.05) << sc.name << " event " << i;
            ++peaks;
        }
    }
    EXPECT_EQ(steps, 6 + 19);
    EXPECT_EQ(peaks, 2 + 1);
}

TEST(FibreGenerator, SaturatedReflectionsSitAtTheTopAndFallAtTheRecoveryRate) {
    const FibreTrace tr = PatchCordScenario().Generate(9);
    const TruthEvent& end = tr.events[1];
    ASSERT_EQ(end.kind, EventKind::FibreEnd);
    ASSERT_TRUE(end.saturated);
    // The top holds at raw 0 while the overloaded receiver is pinned there; then the receiver's tail
    // alone (no backscatter past the end) falls at the recovery rate down to near the noise.
    const SegmentTrace& s = tr.segments[0];
    int flat = 0;
    double t0 = 0.0, t1 = 0.0;
    for (int32_t i = static_cast<int32_t>(tr.TimeToPoint(end.time)); i < tr.PointCount(); ++i) {
        const double clean = s.cleanLevels[static_cast<size_t>(i)];
        if (clean == 0.0) {
            EXPECT_EQ(s.points[static_cast<size_t>(i)], 0) << i;
            ++flat;
        }
        if (flat > 0 && t0 == 0.0 && clean < -5.0)
            t0 = tr.PointTime(i);
        if (t0 > 0.0 && clean < -25.0) {
            t1 = tr.PointTime(i);
            break;
        }
    }
    EXPECT_GT(flat, 5);
    ASSERT_GT(t1, t0);
    EXPECT_NEAR(-FitStored(tr, t0, t1).slope / tr.KmPerTime(), tr.recoveryRateDbPerKm,
                0.01 * tr.recoveryRateDbPerKm);
    EXPECT_EQ(tr.recoveryRateBwu1, 3000);
    EXPECT_NEAR(tr.recoveryRatePerTime, 3000.0 * 2.997925e-5 / (tr.groupIndex * 1e-5), 1e-12);

    // An overload hold keeps the receiver blind that much longer after the pulse.
    Scenario held = PatchCordScenario();
    held.acquisition.overloadHoldM = 5.0;
    const FibreTrace th = held.Generate(9);
    const double hold = 5e-3 / th.KmPerTime();
    EXPECT_NEAR(th.events[1].deadZoneEnd - end.deadZoneEnd, hold, 1e-6);
    auto atTop = [](const SegmentTrace& seg) {
        return std::count(seg.cleanLevels.begin(), seg.cleanLevels.end(), 0.0);
    };
    EXPECT_NEAR(static_cast<double>(atTop(th.segments[0]) - atTop(s)), hold / s.spacing, 1.0);
}

// Noise is Gaussian in linear power: the log trace gets noisier as the backscatter falls and then
// sits around the zero level, three times its rms standing at the noise floor.
TEST(FibreGenerator, NoiseGrowsTowardsTheFloorAndSitsThere) {
    const Link link = LinkBuilder().Fibre(60.0).End(std::nullopt);
    Acquisition acq;
    acq.segments = {PulseSegment{1000, 10.0, 8000}};
    acq.averages = 100;
    acq.singleShotNoiseDb = -15.0; // -20 dB after averaging
    const FibreTrace tr = Generate(link, acq, 11);
    const SegmentTrace& s = tr.segments[0];
    EXPECT_NEAR(tr.noiseRmsDb, -20.0, 1e-9);
    EXPECT_NEAR(tr.zeroLevelDb, -20.0, 1e-9);
    EXPECT_EQ(tr.zeroLevelMax, 20000);
    EXPECT_NEAR(tr.noiseFloorDb, tr.zeroLevelDb + 5.0 * std::log10(3.0), 1e-9);

    auto residualRms = [&](double km) {
        const int32_t i0 = static_cast<int32_t>(tr.TimeToPoint(km / tr.KmPerTime()));
        double sum = 0.0;
        for (int32_t i = i0; i < i0 + 300; ++i) {
            const double d = tr.StoredLevel(i) - s.cleanLevels[static_cast<size_t>(i)];
            sum += d * d;
        }
        return std::sqrt(sum / 300.0);
    };
    const double r5 = residualRms(5.0), r25 = residualRms(25.0), r45 = residualRms(45.0);
    EXPECT_LT(r5, 0.05);
    EXPECT_GT(r25, 2.0 * r5);
    EXPECT_GT(r45, 2.0 * r25);

    // Past the end: zero-mean noise of the stated rms, half of it below the zero level.
    const double sigma = std::pow(10.0, 0.2 * tr.noiseRmsDb);
    double sum = 0.0, sum2 = 0.0;
    int n = 0, above = 0, aboveFloor = 0;
    for (int32_t i = static_cast<int32_t>(tr.TimeToPoint(tr.fibreEndTime * 1.05)); i < tr.PointCount(); ++i) {
        const double level = tr.StoredLevel(i);
        const double y = LevelToLinear(level, tr.zeroLevelDb, tr.belowZeroFactor) / sigma;
        sum += y;
        sum2 += y * y;
        ++n;
        if (level > tr.zeroLevelDb)
            ++above;
        if (level > tr.noiseFloorDb)
            ++aboveFloor;
    }
    ASSERT_GT(n, 1000);
    EXPECT_NEAR(sum / n, 0.0, 0.1);
    EXPECT_NEAR(std::sqrt(sum2 / n), 1.0, 0.06);
    EXPECT_NEAR(static_cast<double>(above) / n, 0.5, 0.05);
    EXPECT_LT(static_cast<double>(aboveFloor) / n, 0.01);
}

// Noise through the receiver's filter: neighbouring points alike by the stated correlation, the rms as
// stated; without the filter, independent points.
TEST(FibreGenerator, ReceiverNoiseCorrelatesNeighbouringPointsAndKeepsItsRms) {
    const Link link = LinkBuilder().Fibre(20.0).End(std::nullopt);
    for (const std::optional<double> filter :
         {std::optional<double>{}, std::optional<double>{0.05}, std::optional<double>{0.5}}) {
        Acquisition acq;
        acq.segments = {PulseSegment{1000, 2.0, 8000}};
        acq.ghostOrder = 0;
        acq.noiseFilterPulses = filter;
        acq.singleShotNoiseDb = -35.0; // the noise 20 dB under the backscatter: linear in dB
        const FibreTrace tr = Generate(link, acq, 5);
        const SegmentTrace& s = tr.segments[0];
        std::vector<double> e;
        for (size_t i = 100; i < 7000; ++i)
            e.push_back(std::pow(10.0, 0.2 * s.levels[i]) - std::pow(10.0, 0.2 * s.cleanLevels[i]));
        double sum2 = 0.0, lag = 0.0;
        for (size_t i = 0; i < e.size(); ++i) {
            sum2 += e[i] * e[i];
            if (i + 1 < e.size())
                lag += e[i] * e[i + 1];
        }
        const double sigma = std::pow(10.0, 0.2 * tr.noiseRmsDb);
        SCOPED_TRACE(filter ? *filter : -1.0);
        EXPECT_NEAR(std::sqrt(sum2 / e.size()) / sigma, 1.0, filter == 0.5 ? 0.2 : 0.06);
        EXPECT_NEAR(lag / sum2, tr.noiseCorrelation, 0.03);
        if (!filter) {
            EXPECT_EQ(tr.noiseCorrelation, 0.0);
        } else {
            EXPECT_GT(tr.noiseCorrelation, 0.8);
        }
    }
}

// An instrument that clips writes its lowest value wherever the noise in linear power is at or under zero
// (half the floor, more with a dark level taken off too generously) and the positive half's log above it.
TEST(FibreGenerator, AClippingInstrumentWritesTheNegativeHalfAtItsLowestValue) {
    const Link link = LinkBuilder().Fibre(5.0).End(std::nullopt);
    for (const double mean : {0.0, -0.17}) {
        Acquisition acq;
        acq.segments = {PulseSegment{1000, 4.0, 10000}};
        acq.ghostOrder = 0;
        acq.launchReflectanceDb.reset();
        acq.averages = 1;
        acq.singleShotNoiseDb = -30.0;
        acq.lowestLevelDb = -45.0;
        acq.noiseMeanRms = mean;
        const FibreTrace tr = Generate(link, acq, 3);
        EXPECT_EQ(tr.lowestLevelDb, -45.0);
        int n = 0, lowest = 0, below = 0;
        double over = 0.0;
        for (int32_t i = tr.PointCount() / 2; i < tr.PointCount(); ++i) {
            const double l = tr.StoredLevel(i);
            ++n;
            below += l < -45.0;
            if (l == -45.0)
                ++lowest;
            else
                over += l - tr.noiseRmsDb;
        }
        SCOPED_TRACE(mean);
        EXPECT_EQ(below, 0);
        // P(z <= -mean) of a standard normal
        EXPECT_NEAR(static_cast<double>(lowest) / n, 0.5 * std::erfc(mean / std::sqrt(2.0)), 0.025);
        // the mean of 5 log10 |z| over the positive half: -1.38 dB at a mean of 0
        if (mean == 0.0) {
            EXPECT_NEAR(over / (n - lowest), -1.38, 0.15);
        }
    }
    EXPECT_EQ(ClippedTraceLevel(-1.0, -45.0), -45.0);
    EXPECT_EQ(ClippedTraceLevel(1e-12, -45.0), -45.0);
    EXPECT_NEAR(ClippedTraceLevel(0.01, -45.0), -10.0, 1e-12);
    EXPECT_EQ(ClippedTraceLevel(4.0, -45.0), 0.0);
}

TEST(FibreGenerator, PointsAreTheLevelsInThousandthsOfADbClippedToSixteenBits) {
    // The zero level far below the 16-bit range: the noise region clips at the bottom, the launch at the top.
    const Link link = LinkBuilder().Fibre(2.0).End(std::nullopt);
    Acquisition acq;
    acq.segments = {PulseSegment{100, 1.0, 3000}};
    acq.singleShotNoiseDb = -60.0;
    acq.averages = 1;
    acq.zeroLevelDb = -70.0;
    const FibreTrace tr = Generate(link, acq, 2);
    EXPECT_EQ(tr.zeroLevelMax, 65000);
    EXPECT_EQ(tr.zeroLevelScale, 1077);
    EXPECT_DOUBLE_EQ(tr.zeroLevelDb, -65000.0 * 1077 * 1e-6);
    const SegmentTrace& s = tr.segments[0];
    int top = 0, bottom = 0;
    for (size_t i = 0; i < s.points.size(); ++i) {
        const double level = s.levels[i];
        ASSERT_LE(level, 0.0);
        if (level < -65.535) {
            EXPECT_EQ(s.points[i], 65535) << i;
            ++bottom;
        } else {
            EXPECT_NEAR(-0.001 * s.points[i], level, 0.0005 + 1e-9) << i;
            EXPECT_EQ(s.points[i], static_cast<uint16_t>(std::lround(-level * 1000.0))) << i;
        }
        if (s.points[i] == 0)
            ++top;
    }
    EXPECT_GT(top, 0);
    EXPECT_GT(bottom, 100);
    EXPECT_EQ(tr.StoredLevel(-1), -65.5);
    EXPECT_EQ(tr.StoredLevel(tr.PointCount()), -65.5);
}

TEST(FibreGenerator, SegmentsContinueTheTimeAxisAndTheBackscatter) {
    const FibreTrace tr = LongHaulScenario().Generate(3);
    ASSERT_EQ(tr.segments.size(), 3u);
    EXPECT_EQ(tr.PointCount(), 29250);
    for (size_t k = 0; k < tr.segments.size(); ++k) {
        const SegmentTrace& s = tr.segments[k];
        EXPECT_DOUBLE_EQ(s.spacing, s.dataSpacing * 1e-4);
        EXPECT_EQ(s.points.size(), static_cast<size_t>(s.pointCount));
        EXPECT_NEAR(s.levelOffsetDb, -5.0 * std::log10(s.pulseWidthNs / 100.0), 1e-12);
        EXPECT_NEAR(s.noiseRmsDb, tr.segments[0].noiseRmsDb + s.levelOffsetDb, 1e-9);
        if (k == 0)
            continue;
        const SegmentTrace& p = tr.segments[k - 1];
        EXPECT_DOUBLE_EQ(s.startTime, p.startTime + p.spacing * p.pointCount);
        // The level at t averages the fibre over one pulse before t: a longer pulse reads from further back.
        const double lag = 0.2 * 5.0 * (s.pulseWidthNs - p.pulseWidthNs) / 2.0 * tr.KmPerTime();
        EXPECT_NEAR(s.cleanLevels.front() - p.cleanLevels.back(), lag, 0.003) << k;
    }
    EXPECT_EQ(tr.SegmentOfPoint(11249), 0);
    EXPECT_EQ(tr.SegmentOfPoint(11250), 1);
    EXPECT_EQ(tr.SegmentOfPoint(1 << 30), 2);
    EXPECT_DOUBLE_EQ(tr.PointTime(11250), tr.segments[1].startTime);
    EXPECT_DOUBLE_EQ(tr.TimeToPoint(tr.segments[1].startTime), 11250.0);
    EXPECT_EQ(tr.TimeToPoint(-1.0), -1.0);
    EXPECT_EQ(tr.TimeToPoint(tr.EndTime() + 1.0), 29250.0);
    EXPECT_EQ(tr.acquisitionRange, static_cast<int32_t>(tr.EndTime()));
    EXPECT_EQ(tr.noiseFloorDb, tr.segments[2].noiseFloorDb);
}

TEST(FibreGenerator, TruthPlacesEventsDeadZonesAndGhosts) {
    const FibreTrace dz = DeadZoneScenario().Generate(1);
    // launch, connector, splice 4 m and connector 8 m after it, two splices 2 m apart, end.
    ASSERT_EQ(dz.events.size(), 7u);
    const bool hidden[] = {false, false, true, true, false, true, false};
    for (size_t i = 0; i < dz.events.size(); ++i) {
        EXPECT_EQ(dz.events[i].inDeadZone, hidden[i]) << i;
        EXPECT_NEAR(dz.TimeToKm(dz.events[i].time), dz.events[i].km, 1e-6) << i;
    }
    EXPECT_EQ(dz.events[1].kind, EventKind::Connector);
    EXPECT_NEAR(dz.events[2].km, 1.004, 1e-12);
    EXPECT_TRUE(dz.events[1].saturated);
    EXPECT_TRUE(dz.fibreEndInTrace);
    EXPECT_EQ(dz.events.back().kind, EventKind::FibreEnd);
    EXPECT_EQ(dz.events.back().time, dz.fibreEndTime);

    // Ghosts of the connector (2.4 km) and of the open end (6 and 9 km) show where the truth puts them.
    const FibreTrace gh = GhostScenario().Generate(1);
    std::vector<TruthEvent> ghosts;
    for (const TruthEvent& e : gh.events)
        if (e.kind == EventKind::Ghost)
            ghosts.push_back(e);
    ASSERT_EQ(ghosts.size(), 3u);
    const double expectedKm[] = {2.4, 6.0, 9.0};
    for (size_t i = 0; i < ghosts.size(); ++i) {
        EXPECT_NEAR(ghosts[i].km, expectedKm[i], 1e-9);
        const double peak = MaxStored(gh, ghosts[i].time, ghosts[i].deadZoneEnd);
        EXPECT_NEAR(peak, ghosts[i].peakLevelDb, i == 2 ? 1.0 : 0.01) << i;
    }
    ASSERT_TRUE(ghosts[0].reflectanceDb.has_value()); // on the backscatter: seen as a faint reflection
    EXPECT_LT(*ghosts[0].reflectanceDb, -60.0);
    EXPECT_FALSE(ghosts[1].reflectanceDb.has_value()); // past the end: in the noise
}

TEST(FibreGenerator, LinearToTraceLevelFollowsTheInstrumentLaw) {
    const double z0 = -65.0, u0 = std::pow(10.0, 0.2 * z0);
    EXPECT_NEAR(LinearToTraceLevel(0.0, z0, 1), -65.0, 1e-12);
    EXPECT_NEAR(LinearToTraceLevel(1.0 * u0, z0, 1), -65.0 + 0.752574989159953, 1e-12); // linear piece
    EXPECT_NEAR(LinearToTraceLevel(100.0 * u0, z0, 1), -55.0, 1e-9);
    EXPECT_NEAR(LinearToTraceLevel(-std::pow(10.0, 0.4) * u0, z0, 2), -66.0, 1e-9); // mirrored, halved
    EXPECT_EQ(LinearToTraceLevel(1e14 * u0, z0, 1), 0.0);                           // clipped at the top
}

TEST(FibreGenerator, TraceLevelToLinearUndoesTheLaw) {
    const double z0 = -65.0, u0 = std::pow(10.0, 0.2 * z0);
    for (int f = 1; f <= 3; ++f) {
        for (double a : {0.0, 0.5, 1.999, 2.0, 2.001, 100.0, 1e10, -0.7, -2.5, -40.0}) {
            const double y = a * u0;
            EXPECT_NEAR(TraceLevelToLinear(LinearToTraceLevel(y, z0, f), z0, f), y, 1e-9 * std::fabs(y) + 1e-20)
                << a << " " << f;
        }
    }
    EXPECT_NEAR(TraceLevelToLinear(0.0, z0, 1), 1.0, 1e-12); // the top of the scale
}

TEST(FibreGenerator, BadSettingsAreRefused) {
    const Link good = LinkBuilder().Fibre(1.0).End(-14.0);
    auto bad = [&](auto change) {
        Link link = good;
        Acquisition acq;
        change(link, acq);
        return [link, acq] { (void)Generate(link, acq, 0); };
    };
    EXPECT_NO_THROW(bad([](Link&, Acquisition&) {})());
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.segments.clear(); })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.noiseFilterPulses = -0.1; })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.lowestLevelDb = 1.0; })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.noiseMeanRms = NAN; })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.segments.resize(4); })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.segments[0].pulseWidthNs = 0; })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.segments[0].resolutionM = -1.0; })(),
                 std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.segments[0].pointCount = 0; })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) {
                     a.segments = {PulseSegment{10, 1.0, 600000}, PulseSegment{10, 1.0, 600000}};
                 })(),
                 std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.averages = 0; })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) {
                     a.singleShotNoiseDb = 0.0;
                     a.averages = 1;
                 })(),
                 std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.startLevelDb = std::nan(""); })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.groupIndex = 1; })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.belowZeroFactor = 5; })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.recoveryRateDbPerKm = 0.0; })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.launchReflectanceDb = 3.0; })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link&, Acquisition& a) { a.zeroLevelDb = 1.0; })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link& l, Acquisition&) { l.sections[0].lengthKm = std::nan(""); })(),
                 std::invalid_argument);
    EXPECT_THROW(bad([](Link& l, Acquisition&) { l.sections[0].fibre.groupIndex[1] = 0.0; })(),
                 std::invalid_argument);
    EXPECT_THROW(bad([](Link& l, Acquisition&) { l.joints.push_back(Joint{}); })(), std::invalid_argument);
    EXPECT_THROW(bad([](Link& l, Acquisition&) { l.sections.clear(); })(), std::invalid_argument);
    EXPECT_THROW(
        bad([](Link& l, Acquisition&) { l.end.reflectanceDb = std::numeric_limits<double>::infinity(); })(),
        std::invalid_argument);

    EXPECT_THROW(LinkBuilder().Splice(0.1), std::logic_error);
    EXPECT_THROW(LinkBuilder().Fibre(1.0).Fibre(1.0), std::logic_error);
    EXPECT_THROW(LinkBuilder().Fibre(1.0).Splice(0.1).End(std::nullopt), std::logic_error);
    EXPECT_THROW(LinkBuilder().Fibre(1.0).Gainer(0.2, 0.1), std::logic_error);
}

namespace {

// FNV-1a over the bits of everything a trace records.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i)
            h = (h ^ b[i]) * 1099511628211ull;
    }
    template <class T> void Add(const T& v) { Bytes(&v, sizeof v); }
    template <class T> void All(const std::vector<T>& v) { Bytes(v.data(), v.size() * sizeof(T)); }
};

uint64_t DigestOf(const FibreTrace& tr) {
    Digest d;
    for (const SegmentTrace& s : tr.segments) {
        d.All(s.points);
        d.All(s.levels);
        d.All(s.cleanLevels);
        d.Add(s.noiseFloorDb);
    }
    for (const TruthEvent& e : tr.events) {
        d.Add(e.time);
        d.Add(e.lossDb);
        d.Add(e.peakHeightDb);
        d.Add(e.peakLevelDb);
        d.Add(e.deadZoneEnd);
        d.Add(e.reflectanceDb.value_or(1.0));
    }
    d.Add(tr.zeroLevelDb);
    return d.h;
}

} // namespace

// Every bit of every ready-made scenario stays as it was: the traces that tests and simulators were
// tuned on must not move when the model's code is rearranged.
TEST(FibreGenerator, ScenarioTracesStayBitForBit) {
    const uint64_t expected[] = {0x45ab3c30cd889d62ull, 0xa72cbcb1b9782162ull, 0x9731ca2393838873ull,
                                 0xad48ff59b2f4e979ull, 0xe85ae2ea39b1d4aaull};
    const auto all = AllScenarios();
    ASSERT_EQ(all.size(), std::size(expected));
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(DigestOf(all[i].Generate(20240611)), expected[i]) << all[i].name;
}

// The response a board samples is the trace's own signal: the reference pulse reproduces the clean
// levels; a pulse twice as long doubles the backscatter and leaves a reflection's height alone.
TEST(FibreGenerator, OpticalResponseIsTheTracesSignalForAnyPulse) {
    const Scenario sc = Span25kmScenario();
    const FibreTrace tr = sc.Generate(7);
    const SegmentTrace& s = tr.segments[0];
    const OpticalResponse resp(sc.link, Optics::Of(sc.acquisition));
    EXPECT_EQ(resp.GroupIndex(), tr.groupIndex);
    EXPECT_DOUBLE_EQ(resp.FibreEndTime(), tr.fibreEndTime);
    const int32_t d0 = s.pulseWidthNs;
    const std::vector<double> p = resp.Power(d0, s.startTime, s.spacing, static_cast<size_t>(s.pointCount));
    for (size_t i = 0; i < p.size(); i += 97) {
        if (s.cleanLevels[i] > -40.0 && s.cleanLevels[i] < -0.01) {
            EXPECT_NEAR(5.0 * std::log10(p[i]), s.cleanLevels[i], 1e-9) << i;
        }
    }
    // On a quiet stretch: backscatter twice as high.
    const double quiet = 0.1 * tr.fibreEndTime;
    EXPECT_NEAR(resp.PowerAt(2 * d0, quiet) / resp.PowerAt(d0, quiet), 2.0, 0.02);
    // The end reflection's top above its backscatter keeps its height.
    const std::vector<TruthEvent> events = resp.Events();
    ASSERT_FALSE(events.empty());
    auto peakAbove = [&](int32_t pulse, double t) {
        const std::vector<double> w = resp.Power(pulse, t - 50.0, 1.0, 50 + 5 * static_cast<size_t>(pulse) + 200);
        return *std::max_element(w.begin(), w.end()) - w.front();
    };
    const auto end = std::find_if(events.begin(), events.end(),
                                  [](const TruthEvent& e) { return e.kind == EventKind::FibreEnd; });
    ASSERT_NE(end, events.end());
    ASSERT_TRUE(end->reflectanceDb.has_value());
    EXPECT_NEAR(peakAbove(2 * d0, end->time) / peakAbove(d0, end->time), 1.0, 0.02);
    EXPECT_THROW(resp.Power(0, 0.0, 1.0, 1), std::invalid_argument);
    EXPECT_THROW(resp.Power(d0, 0.0, 0.0, 1), std::invalid_argument);
}
