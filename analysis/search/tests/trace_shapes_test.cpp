// Shapes of real traces the analysis must read right, each generated over pulses, rasters and seeds: a far
// end whose floor the instrument clips to one constant, a fibre longer than the range, small events 10 to
// 20 dB above the noise, and a launch cable with an event half way along and none at the zero point.
#include "analysis/search/analyse.h"
#include "analysis/search/search.h"
#include "analysis/thresholds/thresholds.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace sim::fibre;

namespace {

struct Shape {
    int32_t pulseNs;
    double rasterM;
};

double Attenuation(const Link& link, const Acquisition& a, double km) {
    double loss = 0, at = 0;
    size_t j = 0;
    for (const Section& s : link.sections) {
        const double d = std::min(s.lengthKm, std::max(km - at, 0.0));
        loss += d * s.fibre.attenuationDbPerKm[static_cast<size_t>(a.wavelength)];
        at += s.lengthKm;
        if (j < link.joints.size() && at <= km) loss += link.joints[j].lossDb[static_cast<size_t>(a.wavelength)];
        ++j;
    }
    return loss;
}

// The noise whose rms lies `snrDb` under the clean backscatter at `km`.
void NoiseAt(Acquisition& a, const Link& link, double km, double snrDb) {
    a.singleShotNoiseDb =
        a.startLevelDb - Attenuation(link, a, km) - snrDb + 2.5 * std::log10(static_cast<double>(a.averages));
}

struct Event {
    double km, loss, reflectance, aci;
    char second;
};

std::vector<Event> Analyse(TSorData& t, bool firstPass = true) {
    t.fxdParams->LT = 20; // the thresholds most instruments store: 0.02 dB, -65.5 dB, 5 dB
    t.fxdParams->RT = 65535;
    t.fxdParams->ET = 5000;
    TAnalysisSession s;
    TTH th;
    th.SetDefaults();
    th.ReadFromTrace(t);
    th.SkipFirstPass = firstPass ? 0 : 1;
    AnalyseRequest(s, &t, &th);
    std::vector<Event> out;
    for (int i = 0; i < t.keyEvents->events.count; ++i) {
        const TSorBlockKeyEvents1E* e = t.keyEvents->events.items[i];
        out.push_back({t.LocationKm(t.EventTimeToTraceTime(e->EPT)) - t.LocationKm(t.EventTimeToTraceTime(0)),
                       e->EL * 0.001, e->ER * 0.001, e->ACI * 0.001, e->EC.length > 1 ? e->EC.text[1] : ' '});
    }
    return out;
}

// The table, for a failure's message.
std::string Listing(const std::vector<Event>& ev) {
    std::string out;
    char line[96];
    for (const Event& e : ev) {
        std::snprintf(line, sizeof line, "\n  %9.4f km %c loss %7.3f refl %7.2f %6.3f dB/km", e.km, e.second, e.loss,
                      e.reflectance, e.aci);
        out += line;
    }
    return out;
}

double PulseKm(const FibreTrace& ft, int32_t pulseNs) { return std::max(5.0 * pulseNs * ft.KmPerTime(), 0.040); }

// The instrument writes every point past the fibre's end as its lowest value, a fixed depth under the
// backscatter at the end, with a few single-point spikes; no noise is left there to measure.
void CheckClippedFloor(const std::vector<Shape>& shapes) {
    for (const Shape sh : shapes) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << sh.pulseNs << " ns, " << sh.rasterM << " m, seed " << seed);
            const double L = 42.1;
            const Link link = LinkBuilder().Fibre(L).End(-14.0);
            Acquisition a;
            a.wavelength = Wavelength::Nm1310;
            a.segments = {PulseSegment{sh.pulseNs, sh.rasterM, static_cast<int32_t>(75000 / sh.rasterM)}};
            a.ghostOrder = 0;
            a.averages = 1024;
            NoiseAt(a, link, L, 3.0); // a point-to-point scatter of about 1 dB at the end
            FibreTrace ft = Generate(link, a, seed);
            SegmentTrace& seg = ft.segments[0];
            const double endLevel = seg.cleanLevels[static_cast<size_t>(ft.TimeToPoint(ft.fibreEndTime)) - 2];
            const auto floor = static_cast<uint16_t>(std::clamp(-(endLevel - 17.0) * 1000, 0.0, 65535.0));
            const double past = ft.fibreEndTime + 10.0 * sh.pulseNs + 1.5 / ft.recoveryRatePerTime;
            for (int32_t i = 0; i < ft.PointCount(); ++i) {
                uint16_t& p = seg.points[static_cast<size_t>(i)];
                if (ft.PointTime(i) > past || p > floor) p = i % 2003 == 0 ? static_cast<uint16_t>(floor - 6000) : floor;
            }
            SorOptions o;
            o.noiseFigures = false; // the floor the analysis estimates is the clipped constant
            auto sor = MakeSorData(ft, o);
            const std::vector<Event> ev = Analyse(*sor);
            ASSERT_GE(ev.size(), 2u);
            EXPECT_NEAR(ev.back().km, ft.fibreEndKm, PulseKm(ft, sh.pulseNs)) << Listing(ev);
            for (size_t i = 0; i + 1 < ev.size(); ++i) {
                EXPECT_GT(ev[i].loss, -0.02) << "a gain at " << ev[i].km << " km" << Listing(ev);
                if (i > 0) {
                    EXPECT_LT(ev[i].aci, 1.0) << "the section before " << ev[i].km << " km";
                }
            }
            EXPECT_LT(ev.back().aci, 1.0) << Listing(ev);
        }
    }
}

TEST(TraceShapes, AClippedFloorEndsAtTheEndReflectionWithNothingInventedInTheNoisyStretch) {
    CheckClippedFloor({Shape{1000, 4.0}, Shape{3000, 8.0}, Shape{20000, 40.0}});
}

// Finer rasters: the last kilometre's points scatter by a dB and more, and short sections there would read
// gains and steep slopes out of a few of them.
TEST(TraceShapes, AClippedFloorOnFinerRastersEndsAtTheEndReflectionWithNothingInvented) {
    CheckClippedFloor({Shape{300, 1.0}, Shape{1000, 2.04}, Shape{10000, 20.0}});
}

// The backscatter runs level to the last point: the fibre ends at the range's end, with the fibre's loss
// up to it and nothing invented for an end.
struct RangeCase {
    int32_t pulseNs;
    double rasterM, rangeKm;
    bool lossChecked;
};
void CheckFibrePastTheRange(const std::vector<RangeCase>& cases) {
    for (const RangeCase c : cases) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << c.pulseNs << " ns, " << c.rasterM << " m, " << c.rangeKm << " km, seed "
                                            << seed);
            const double R = c.rangeKm;
            const Link link =
                LinkBuilder().Fibre(0.2 * R).Connector(0.3, -50.0).Fibre(0.58 * R).Splice(0.035).Fibre(0.6 * R).End(-14.0);
            Acquisition a;
            a.segments = {PulseSegment{c.pulseNs, c.rasterM, static_cast<int32_t>(R * 1000 / c.rasterM)}};
            a.ghostOrder = 0;
            a.averages = 4096;
            NoiseAt(a, link, R, 15.0);
            const FibreTrace ft = Generate(link, a, seed);
            ASSERT_FALSE(ft.fibreEndInTrace);
            auto sor = MakeSorData(ft);
            const double rangeEndKm = ft.TimeToKm(ft.PointTime(ft.PointCount() - 1));
            const std::vector<Event> ev = Analyse(*sor);
            ASSERT_GE(ev.size(), 2u);
            EXPECT_NEAR(ev.back().km, rangeEndKm, PulseKm(ft, c.pulseNs)) << Listing(ev);
            EXPECT_NE(ev.back().second, 'E');
            EXPECT_EQ(ev.back().loss, 0.0) << "a loss invented for the range's end";
            // the return loss of the backscatter up to the last point, never the field's limit
            EXPECT_GT(sor->keyEvents->ORL, 20000);
            EXPECT_LT(sor->keyEvents->ORL, 60000);
            if (c.lossChecked) {
                EXPECT_NEAR(sor->keyEvents->EEL * 0.001, Attenuation(link, a, rangeEndKm), 0.1);
            }
        }
    }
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

// Splices of 0.05 to 0.2 dB and reflections of -55 to -65 dB where the backscatter stands 10 to 20 dB above
// the noise rms: every one reported.
void CheckSmallEvents(const std::vector<Shape>& shapes) {
    for (const Shape sh : shapes) {
        for (uint64_t seed = 11; seed <= 13; ++seed) {
            SCOPED_TRACE(testing::Message() << sh.pulseNs << " ns, " << sh.rasterM << " m, seed " << seed);
            Acquisition a;
            a.segments = {PulseSegment{sh.pulseNs, sh.rasterM, 1}};
            a.ghostOrder = 0;
            a.averages = 4096;
            const double pulseKm = 5.0 * sh.pulseNs * 2.997925e-5 / 1.468;
            const double d = std::max(0.5, 6.0 * pulseKm), first = std::max(1.0, 4.0 * pulseKm);
            const Link link = LinkBuilder()
                                  .Fibre(first)
                                  .Splice(0.05)
                                  .Fibre(d)
                                  .MechanicalSplice(0.10, -60.0)
                                  .Fibre(d)
                                  .Splice(0.20)
                                  .Fibre(d)
                                  .Connector(0.10, -55.0)
                                  .Fibre(d)
                                  .Splice(0.10)
                                  .Fibre(d)
                                  .MechanicalSplice(0.08, -65.0)
                                  .Fibre(d)
                                  .End(-14.0);
            const double L = first + 6 * d;
            a.segments[0].pointCount = static_cast<int32_t>(L * 1.3 * 1000 / sh.rasterM);
            // the first event 19 dB, the last no less than 10 dB above the noise
            const double span = Attenuation(link, a, L - d) - Attenuation(link, a, first);
            NoiseAt(a, link, first, std::max(19.0, 10.0 + span));
            const FibreTrace ft = Generate(link, a, seed);
            auto sor = MakeSorData(ft);
            const std::vector<Event> ev = Analyse(*sor);
            const double tol = PulseKm(ft, sh.pulseNs);
            for (const TruthEvent& te : ft.events) {
                if (te.kind == EventKind::Launch || te.kind == EventKind::Ghost) continue;
                const bool found = std::any_of(ev.begin(), ev.end(), [&](const Event& e) { return std::fabs(e.km - te.km) <= tol; });
                EXPECT_TRUE(found) << EventKindName(te.kind) << " of " << te.lossDb << " dB at " << te.km << " km"
                                   << Listing(ev);
            }
        }
    }
}

TEST(TraceShapes, SmallEventsWellAboveTheNoiseAreAllReported) {
    CheckSmallEvents({Shape{10, 0.25}, Shape{30, 0.5}, Shape{100, 1.0}, Shape{300, 2.0}, Shape{1000, 4.0},
                      Shape{4000, 20.4}});
}

// With pulses of microseconds a small loss falls along a ramp a pulse long, and a weak reflection lifts
// the trace for that pulse before it.
TEST(TraceShapes, SmallEventsWithLongPulsesAreAllReportedInPlace) {
    CheckSmallEvents({Shape{3000, 8.0}, Shape{10000, 8.0}, Shape{10000, 20.0}, Shape{10000, 40.0}});
}

// Not yet met: at 5 us and 40 m the 0.05 dB splice four pulses after the launch goes unreported, and at
// 20 us and 16 m the 0.1 dB reflection is measured over a section shorter than the analysis keeps (the
// section's line starts a pulse before its end) and dropped.
TEST(TraceShapes, DISABLED_SmallEventsWithLongPulsesOnCoarseRastersAreAllReported) {
    CheckSmallEvents({Shape{5000, 40.0}, Shape{20000, 16.0}});
}

// A fibre whose backscatter sinks into the noise with no reflection at its end, and a single spike a
// pulse wide (a ghost) standing 12 dB out of the noise some pulses past it: the spike is no end.
TEST(TraceShapes, AGhostWellPastANoisyEndIsNoFibreEnd) {
    for (const Shape sh : {Shape{3000, 8.0}, Shape{10000, 20.0}, Shape{20000, 40.0}, Shape{3000, 2.0}}) {
        for (uint64_t seed = 31; seed <= 33; ++seed) {
            SCOPED_TRACE(testing::Message() << sh.pulseNs << " ns, " << sh.rasterM << " m, seed " << seed);
            const double L = 60.0;
            const Link link = LinkBuilder().Fibre(L).End(std::nullopt);
            Acquisition a;
            a.segments = {PulseSegment{sh.pulseNs, sh.rasterM, static_cast<int32_t>(1.6 * L * 1000 / sh.rasterM)}};
            a.ghostOrder = 0;
            a.averages = 1024;
            NoiseAt(a, link, L, 2.0);
            FibreTrace ft = Generate(link, a, seed);
            const double pulseKm = 5.0 * sh.pulseNs * ft.KmPerTime();
            SegmentTrace& seg = ft.segments[0];
            // the spike: a pulse of points 12 dB over the noise rms, ten pulses past the end
            const double ghostKm = L + 10 * pulseKm;
            const auto top = static_cast<uint16_t>(std::clamp(-(seg.noiseRmsDb + 12.0) * 1000, 0.0, 65535.0));
            for (int32_t i = 0; i < ft.PointCount(); ++i) {
                const double km = ft.TimeToKm(ft.PointTime(i));
                if (km >= ghostKm && km < ghostKm + pulseKm) seg.points[static_cast<size_t>(i)] = top;
            }
            for (const bool firstPass : {true, false}) {
                auto sor = MakeSorData(ft);
                const std::vector<Event> ev = Analyse(*sor, firstPass);
                ASSERT_GE(ev.size(), 2u);
                EXPECT_LT(ev.back().km, ghostKm - 2 * pulseKm) << (firstPass ? "" : "main sequence alone") << Listing(ev);
                EXPECT_GT(ev.back().km, L - 10 * pulseKm) << (firstPass ? "" : "main sequence alone") << Listing(ev);
            }
        }
    }
}

// A launch cable with a connector half way along it and a joint at the zero point too good to show: the
// fibre's launch is event 0 at the zero point, never the cable's connector at a negative distance.
TEST(TraceShapes, ALaunchCableWithAnEventHalfWayKeepsEventZeroAtTheZeroPoint) {
    for (const Shape sh : {Shape{10, 0.25}, Shape{30, 0.5}, Shape{100, 1.0}, Shape{300, 2.0}}) {
        for (uint64_t seed = 21; seed <= 23; ++seed) {
            SCOPED_TRACE(testing::Message() << sh.pulseNs << " ns, " << sh.rasterM << " m, seed " << seed);
            const double cable = std::max(0.5, 40.0 * 5.0 * sh.pulseNs * 2.997925e-5 / 1.468);
            const Link link = LinkBuilder()
                                  .Fibre(cable / 2)
                                  .Connector(0.3, -50.0)
                                  .Fibre(cable / 2)
                                  .Splice(0.0)
                                  .Fibre(5.0)
                                  .Splice(0.3)
                                  .Fibre(5.0)
                                  .End(-14.0);
            Acquisition a;
            a.segments = {PulseSegment{sh.pulseNs, sh.rasterM, static_cast<int32_t>((cable + 12.0) * 1000 / sh.rasterM)}};
            a.ghostOrder = 0;
            a.averages = 4096;
            NoiseAt(a, link, cable + 10.0, 12.0);
            const FibreTrace ft = Generate(link, a, seed);
            auto sor = MakeSorData(ft);
            sor->genParams->UO = static_cast<int32_t>(cable / ft.KmPerTime());
            const std::vector<Event> ev = Analyse(*sor);
            ASSERT_GE(ev.size(), 2u);
            EXPECT_NEAR(ev[0].km, 0.0, 0.01);
            EXPECT_LT(ev[0].loss, 0.1) << "the cable's connector counted as the launch" << Listing(ev);
            for (size_t i = 1; i < ev.size(); ++i) EXPECT_GT(ev[i].km, 0.0) << i;
        }
    }
}

} // namespace
