// What real instrument traces taught the analysis, reproduced on generated traces: a launch that barely
// stands above the backscatter, event times stored from the user offset, and the fibre end settled
// against the trace (echoes in the noise, long pulses, a saturated launch plateau).
#include "analysis/search/analyse.h"
#include "analysis/search/tests/measured_again.h"
#include "analysis/thresholds/thresholds.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/sor/sorgenparams.h"
#include "common/trace/sordata.h"
#include "common/trace/sorozmparams.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

using namespace sim::fibre;

namespace {

double KmPerTime(const TSorData& t) { return 2.997925e-5 / (t.fxdParams->GI * 1e-5); }

// Stored event positions in km from the user offset.
std::vector<double> EventKm(const TSorData& t) {
    std::vector<double> km;
    for (int i = 0; i < t.keyEvents->events.count; ++i) km.push_back(t.keyEvents->events.items[i]->EPT * KmPerTime(t));
    return km;
}

bool Near(const std::vector<double>& km, double at, double tol) {
    return std::any_of(km.begin(), km.end(), [&](double k) { return std::fabs(k - at) <= tol; });
}

// The trace an instrument without a recovery figure gives: the analysis must measure the rate itself.
std::unique_ptr<TSorData> WithoutRecoveryRate(const FibreTrace& g) {
    auto t = MakeSorData(g);
    for (TOzmMeasurementMode& m : t->ozmParams->MM) m.BWU1 = m.BWU2 = 0;
    return t;
}

// Analysis stages only (no table), for the end settling to be driven by hand.
void Stages(TAnalysisSession& s, TSorData* t) {
    s.Thresholds.SetDefaults();
    s.Thresholds.ReadFromTrace(*t);
    s.Trace = t;
    ASSERT_EQ(AnalyseTrace(s), 1);
    ASSERT_GT(s.Lines->count, 0);
}

} // namespace

// A 500 ns pulse into a 1 km launch cable whose front shows little or no reflection: the receiver rate
// measured on the fibre's slope made the mode-7 windows so long that the connector after the cable
// vanished into the launch region.
TEST(RealTraceMechanisms, ALaunchBarelyAboveTheBackscatterKeepsTheConnectorAfterTheLaunchCable) {
    for (std::optional<double> launch : {std::optional<double>{}, std::optional<double>{-62.0}}) {
        SCOPED_TRACE(launch ? "small launch" : "no launch");
        Acquisition a;
        a.segments = {PulseSegment{500, 2.55, 31000}};
        a.averages = 16384;
        a.launchReflectanceDb = launch;
        const FibreTrace g = Generate(LinkBuilder().Fibre(1.0).Connector(0.3, -55.0).Fibre(60.0).End(-15.0), a, 5);
        auto t = WithoutRecoveryRate(g);
        TAnalysisSession s;
        EXPECT_EQ(AnalyseRequest(s, t.get(), nullptr), 1);
        const double pulseKm = 5.0 * 500 * g.KmPerTime();
        const std::vector<double> km = EventKm(*t);
        EXPECT_TRUE(Near(km, 1.0, pulseKm)) << "connector after the launch cable";
        EXPECT_NEAR(km.back(), g.fibreEndKm, pulseKm);
    }
}

// The stored table follows the instruments' frame: times measured from the user offset. The same trace
// with and without an offset gives the same events, one offset apart in the file; what lies before the
// zero point (the launch on the launch cable) is stored at the zero point, never as a negative time.
TEST(RealTraceMechanisms, EventsAreStoredMeasuredFromTheUserOffset) {
    const FibreTrace g = Span25kmScenario().Generate(3);
    auto plain = MakeSorData(g);
    auto offset = MakeSorData(g);
    const int32_t uo = static_cast<int32_t>(1.2 / g.KmPerTime()); // a 1.2 km launch cable
    offset->genParams->UO = uo;
    TAnalysisSession s1, s2;
    AnalyseRequest(s1, plain.get(), nullptr);
    AnalyseRequest(s2, offset.get(), nullptr);
    const TSorBlockKeyEvents& a = *plain->keyEvents;
    const TSorBlockKeyEvents& b = *offset->keyEvents;
    ASSERT_GE(a.events.count, 3);
    ASSERT_EQ(a.events.count, b.events.count);
    for (int i = 0; i < a.events.count; ++i) {
        const TSorBlockKeyEvents1E& x = *a.events.items[i];
        const TSorBlockKeyEvents1E& y = *b.events.items[i];
        auto stored = [&](int32_t t) { return std::max(t - uo, 0); };
        EXPECT_EQ(y.EPT, stored(x.EPT)) << i;
        if (x.EPT >= uo) {
            EXPECT_EQ(offset->EventTimeToTraceTime(y.EPT), x.EPT) << i;
        }
        for (int m = 0; m < 5; ++m) EXPECT_EQ(y.ML[m], stored(x.ML[m])) << i << " ML" << m + 1;
        EXPECT_EQ(y.EL, x.EL) << i;
    }
    EXPECT_EQ(b.ELMP2, a.ELMP2 - uo);
    // The end stored in the file lies a launch cable short of the reflection on the points.
    EXPECT_NEAR(b.events.items[b.events.count - 1]->EPT * g.KmPerTime(), g.fibreEndKm - 1.2, 0.01);
}

// Measured again, the analysed events of a trace with a user offset keep the analysis' figures: the
// measurement reads them where the table stores them, not an offset away.
TEST(RealTraceMechanisms, AnalysedEventsMeasuredAgainOnATraceWithAnOffsetKeepTheirFigures) {
    const FibreTrace g = Span25kmScenario().Generate(3);
    auto t = MakeSorData(g);
    t->genParams->UO = static_cast<int32_t>(1.2 / g.KmPerTime());
    TAnalysisSession s;
    AnalyseRequest(s, t.get(), nullptr);
    EXPECT_GE(ExpectMeasuredAgainAlike(*t), 2);
}

// Echoes of a strong end reflection stand out of the noise behind it: lines found there are no fibre, and
// the last of them is no fibre end.
TEST(RealTraceMechanisms, LinesInTheNoisePastTheEndAreDropped) {
    const FibreTrace g = Span25kmScenario().Generate(4);
    auto t = MakeSorData(g);
    TAnalysisSession s;
    Stages(s, t.get());
    const int32_t count = s.Lines->count;
    const double end = s.Lend;
    // Two sections in the noise with echo peaks, as the searches make of a ghost-ridden tail.
    for (double at : {end * 1.3, end * 1.6}) {
        auto* echo = new TAnalysisLine();
        echo->L1 = at - 0.5;
        echo->L2 = echo->EventKm = echo->PeakKm = at;
        echo->P1 = echo->P2 = s.NoiseLevel - 1.0;
        echo->Refl = s.NoiseLevel + 6.0;
        echo->Splice = 2.0;
        echo->Class = 'R';
        s.Lines->Add(echo);
    }
    s.Lend = end * 1.6;
    DecideFibreEnd(s);
    EXPECT_EQ(s.Lines->count, count);
    EXPECT_DOUBLE_EQ(s.Lend, end);
    EXPECT_GT(s.Lines->items[count - 1]->Splice, 1.0);
}

// After a fibre that ends in a strong reflection the trace can stay clear of the estimated noise floor to
// the end of the data (a slow receiver recovery, echoes, a floor the estimate missed), and the searches put
// a few short sections on it. Sections that cover little of such a stretch while the trace across it falls
// many times faster than the fibre are no fibre: the fibre ends at the reflection. Sections that cover the
// stretch, or a stretch that falls as fibre does, are no fibre either where the trace under them is the
// floor's noise alone (the trace here holds none past the end, however far the sections reach): the end
// goes back to the reflection all the same.
TEST(RealTraceMechanisms, AStretchAfterAnEndReflectionThatFallsFasterThanFibreIsNoFibre) {
    Acquisition a;
    a.segments = {PulseSegment{30, 0.2, 30000}};
    a.averages = 4096;
    const FibreTrace g = Generate(LinkBuilder().Fibre(3.0).End(-20.0), a, 6);
    struct Case {
        const char* name;
        double sectionKm; // length of each of the three sections after the end
        double fallDb;    // level of the last section under the backscatter before the end
        int32_t kept;     // of the three
    };
    for (const Case c : {Case{"short sections on a fast fall", 0.010, 5.0, 0},
                         Case{"sections covering the stretch", 0.150, 5.0, 0},
                         Case{"a fall as slow as fibre", 0.010, 0.1, 0}}) {
        SCOPED_TRACE(c.name);
        auto t = MakeSorData(g);
        TAnalysisSession s;
        Stages(s, t.get());
        const int32_t count = s.Lines->count;
        const double end = s.Lend;
        const TAnalysisLine& fibre = *s.Lines->items[count - 1];
        ASSERT_NEAR(end, g.fibreEndKm, 0.01);
        // three sections spread over the 0.6 km after the end, falling evenly to fallDb under the fibre
        for (int k = 1; k <= 3; ++k) {
            auto* tail = new TAnalysisLine();
            tail->L2 = tail->EventKm = tail->PeakKm = end + 0.2 * k;
            tail->L1 = tail->L2 - c.sectionKm;
            tail->P1 = tail->P2 = fibre.P2 - c.fallDb * k / 3;
            tail->Refl = tail->P2 + 0.5;
            tail->Class = 'P';
            s.Lines->Add(tail);
        }
        s.Lend = end + 0.6;
        DecideFibreEnd(s);
        EXPECT_EQ(s.Lines->count, count + c.kept);
        if (c.kept == 0) {
            EXPECT_DOUBLE_EQ(s.Lend, end);
            EXPECT_GT(s.Lines->items[count - 1]->Splice, 3.0);
        } else {
            EXPECT_NEAR(s.Lend, end + 0.2 * c.kept, 1e-9);
        }
    }
}

// With a long pulse the fall at a non-reflective end takes a pulse length to reach the noise; an end
// placed where it arrives there is moved back to where the fall leaves the backscatter.
TEST(RealTraceMechanisms, ALongPulseEndSitsWhereTheFinalFallBegins) {
    Acquisition a;
    a.segments = {PulseSegment{2500, 5.1, 22000}};
    a.averages = 65536;
    const FibreTrace g = Generate(LinkBuilder().Fibre(100.0).End(std::nullopt), a, 11);
    auto t = MakeSorData(g);
    TAnalysisSession s;
    Stages(s, t.get());
    const double pulseKm = 5.0 * 2500 * g.KmPerTime();
    TAnalysisLine& last = *s.Lines->items[s.Lines->count - 1];
    // where the fall meets the noise
    last.EventKm = last.L2 = s.Lend = g.fibreEndKm + 1.3 * pulseKm;
    DecideFibreEnd(s);
    EXPECT_NEAR(s.Lend, g.fibreEndKm, pulseKm * 0.5);
    EXPECT_DOUBLE_EQ(s.Lines->items[s.Lines->count - 1]->EventKm, s.Lend);
}

// A 10 us pulse on a 2 km fibre holds the receiver saturated over most of the fibre; the end is not
// taken inside that plateau but where the trace last stands above the noise, as instruments place it.
TEST(RealTraceMechanisms, NoEndInsideTheSaturatedLaunchPlateau) {
    Acquisition a;
    a.segments = {PulseSegment{10000, 4.08, 2500}};
    a.averages = 4096;
    a.launchReflectanceDb = -45.0;
    a.overloadHoldM = 300.0;
    a.recoveryRateDbPerKm = 100.0;
    a.startLevelDb = -3.0;
    const FibreTrace g = Generate(LinkBuilder().Fibre(2.0).End(std::nullopt), a, 3);
    auto t = MakeSorData(g);
    TAnalysisSession s;
    AnalyseRequest(s, t.get(), nullptr);
    const double pulseKm = 5.0 * 10000 * g.KmPerTime();
    EXPECT_GE(s.Lend, g.fibreEndKm);
    EXPECT_LE(s.Lend, g.fibreEndKm + 1.5 * pulseKm);
}

namespace {

// A 42 km link measured at 1 us whose far stretch nears the noise: small reflections (-55 and -60 dB)
// and a splice there, as on long field traces.
FibreTrace FarStretchTrace(double singleShotNoiseDb, uint64_t seed) {
    Acquisition a;
    a.segments = {PulseSegment{1000, 5.0, 12000}};
    a.averages = 1024;
    a.singleShotNoiseDb = singleShotNoiseDb;
    const Link link = LinkBuilder()
                          .Fibre(3.0)
                          .Connector(0.3, -50.0)
                          .Fibre(12.0)
                          .Splice(0.1)
                          .Fibre(15.0)
                          .Connector(0.2, -55.0)
                          .Fibre(4.0)
                          .Splice(0.15)
                          .Fibre(4.0)
                          .Connector(0.1, -60.0)
                          .Fibre(4.0)
                          .End(-14.0);
    return Generate(link, a, seed);
}

} // namespace

// With a long pulse the top of a small reflection is a pulse long and nearly flat: the search took it for
// a short section of fibre and made of the reflection a gain followed by a loss (or two losses of 1 dB
// where the connector loses 0.2 dB). The top belongs to the reflection, found where its rise begins.
TEST(RealTraceMechanisms, ASmallReflectionOnAFarStretchStaysOneReflectiveEvent) {
    for (double noise : {-20.0, -16.0}) {
        for (uint64_t seed : {1u, 2u, 3u}) {
            SCOPED_TRACE(::testing::Message() << "noise " << noise << " seed " << seed);
            const FibreTrace g = FarStretchTrace(noise, seed);
            auto t = MakeSorData(g);
            TAnalysisSession s;
            AnalyseRequest(s, t.get(), nullptr);
            const double c = KmPerTime(*t);
            const double pulseKm = 5.0 * 1000 * g.KmPerTime();
            const TSorBlockKeyEvents& ke = *t->keyEvents;
            const TSorBlockKeyEvents1E* connector = nullptr;
            for (int i = 1; i + 1 < ke.events.count; ++i) {
                const TSorBlockKeyEvents1E& e = *ke.events.items[i];
                // every event of this fibre loses at most 0.3 dB and none gains
                EXPECT_LT(std::fabs(e.EL * 0.001), 0.35) << e.EPT * c << " km";
                if (std::fabs(e.EPT * c - 30.0) <= pulseKm) connector = &e;
            }
            ASSERT_NE(connector, nullptr) << "the -55 dB connector at 30 km";
            EXPECT_EQ(connector->EC.text[0], '1');
            EXPECT_NEAR(connector->EL * 0.001, 0.2, 0.05);
            EXPECT_NEAR(connector->ER * 0.001, -55.0, 1.5);
        }
    }
}

// Where the backscatter lies within a few dB of the noise floor, a step up between two line fits is what
// the noise makes: no gain is reported there, while the reflection that stands clear of the noise is kept.
TEST(RealTraceMechanisms, NoGainsWhereTheBackscatterNearsTheNoise) {
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        const FibreTrace g = FarStretchTrace(-10.0, seed);
        auto t = MakeSorData(g);
        TAnalysisSession s;
        AnalyseRequest(s, t.get(), nullptr);
        const double c = KmPerTime(*t);
        const TSorBlockKeyEvents& ke = *t->keyEvents;
        ASSERT_GE(ke.events.count, 3);
        for (int i = 1; i + 1 < ke.events.count; ++i) {
            const TSorBlockKeyEvents1E& e = *ke.events.items[i];
            if (e.EC.text[0] == '0') {
                EXPECT_GT(e.EL, -50) << e.EPT * c << " km";
            }
        }
        EXPECT_TRUE(Near(EventKm(*t), 3.0, 0.05)) << "the connector clear of the noise";
        EXPECT_NEAR(EventKm(*t).back(), g.fibreEndKm, 0.11);
    }
}

// Two events 50 m apart at 100 ns: the second one lies inside the region the first pass gives a strong
// reflection (its recovery length), where the trace is already back on the backscatter. Both are found,
// each with its own loss, whatever the first one is.
TEST(RealTraceMechanisms, AClosePairAfterAReflectionIsResolved) {
    struct Case {
        const char* name;
        bool connectorFirst;
        bool connectorSecond;
    } cases[] = {{"connector then splice", true, false},
                 {"splice then splice", false, false},
                 {"splice then connector", false, true}};
    for (const Case& c : cases) {
        LinkBuilder b;
        b.Fibre(1.024);
        if (c.connectorFirst) b.Connector(0.4, -45.0); else b.Splice(0.4);
        b.Fibre(0.05);
        if (c.connectorSecond) b.Connector(0.3, -50.0); else b.Splice(0.3);
        const Link link = b.Fibre(3.0).End(-14.0);
        Acquisition a;
        a.segments = {PulseSegment{100, 1.0, 5500}};
        a.averages = 8192;
        for (uint64_t seed : {1u, 2u}) {
            SCOPED_TRACE(::testing::Message() << c.name << " seed " << seed);
            const FibreTrace g = Generate(link, a, seed);
            auto t = MakeSorData(g);
            TAnalysisSession s;
            AnalyseRequest(s, t.get(), nullptr);
            const double km = KmPerTime(*t);
            const TSorBlockKeyEvents& ke = *t->keyEvents;
            ASSERT_EQ(ke.events.count, 4);
            const TSorBlockKeyEvents1E& first = *ke.events.items[1];
            const TSorBlockKeyEvents1E& second = *ke.events.items[2];
            EXPECT_NEAR(first.EPT * km, 1.024, 0.01);
            EXPECT_NEAR(second.EPT * km, 1.074, 0.01);
            EXPECT_NEAR(first.EL * 0.001, 0.4, 0.05);
            EXPECT_NEAR(second.EL * 0.001, 0.3, 0.05);
        }
    }
}

// Two connectors one to three pulses apart: the section between them lies on the first one's fall, too
// short for a line of its own. Each keeps its own loss, measured on the level the trace reaches before
// the second, with no gain and no steep section between them.
TEST(RealTraceMechanisms, TwoReflectionsAFewPulsesApartKeepTheirLosses) {
    struct Case {
        int32_t pulseNs;
        double rasterM;
        double gapPulses;
    } cases[] = {{1000, 2.5, 1.5}, {1000, 2.5, 2.2}, {1000, 2.5, 3.0}, {1000, 4.0, 2.2},
                 {300, 1.0, 2.2},  {300, 1.0, 3.0},  {100, 0.5, 2.2}};
    const int seeds = 3;
    for (const Case& c : cases) {
        const double pulseKm = c.pulseNs * 1e-4; // a pulse's length in the fibre, one way
        const double first = 5.0, second = first + c.gapPulses * pulseKm;
        const Link link = LinkBuilder()
                              .Fibre(first)
                              .Connector(0.8, -40.0)
                              .Fibre(second - first)
                              .Connector(0.36, -40.0)
                              .Fibre(8.0)
                              .End(-14.0);
        Acquisition a;
        a.segments = {PulseSegment{c.pulseNs, c.rasterM, static_cast<int32_t>(16.0 / (c.rasterM * 1e-3))}};
        a.averages = 256;
        a.singleShotNoiseDb = -20.0; // the backscatter at the connectors some 15 dB over the noise
        for (uint64_t seed = 1; seed <= static_cast<uint64_t>(seeds); ++seed) {
            SCOPED_TRACE(::testing::Message() << c.pulseNs << " ns, " << c.rasterM << " m, " << c.gapPulses
                                              << " pulses apart, seed " << seed);
            const FibreTrace g = Generate(link, a, seed);
            auto t = MakeSorData(g);
            TAnalysisSession s;
            AnalyseRequest(s, t.get(), nullptr);
            const double km = KmPerTime(*t);
            const TSorBlockKeyEvents& ke = *t->keyEvents;
            const TSorBlockKeyEvents1E *e1 = nullptr, *e2 = nullptr;
            for (int i = 1; i < ke.events.count; ++i) {
                const TSorBlockKeyEvents1E& e = *ke.events.items[i];
                if (std::fabs(e.EPT * km - first) < 0.02) e1 = &e;
                if (std::fabs(e.EPT * km - second) < 0.02) e2 = &e;
                EXPECT_GT(e.EL, -300) << "a gain at " << e.EPT * km << " km";
                // a line over a few points measures no attenuation worth the name; one over 3 pulses does
                if (e.ML[1] - e.ML[0] > 3 * 5 * c.pulseNs) {
                    EXPECT_LT(e.ACI, 1500) << "a steep section before " << e.EPT * km << " km";
                }
            }
            ASSERT_TRUE(e1 && e2);
            EXPECT_NEAR(e1->EL * 0.001, 0.8, 0.15);
            EXPECT_NEAR(e2->EL * 0.001, 0.36, 0.15);
        }
    }
}

// A launch (or a connector) strong enough to drive the receiver to the top of its scale holds it there,
// flat, for tens to hundreds of metres before the trace comes back onto the backscatter. The fall from
// that plateau is the launch's own (or the connector's), not a fibre end: the fibre and its events follow.
TEST(RealTraceMechanisms, APlateauAtTheReceiversTopIsFollowedByTheFibre) {
    struct Case {
        const char* what;
        double holdM;
        bool connectorHolds; // the plateau after the first connector rather than the launch
    };
    const Case cases[] = {
        {"a launch held at the top for 100 m", 100.0, false},
        {"a launch held at the top for 400 m", 400.0, false},
        {"a connector held at the top for 150 m", 150.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Acquisition a;
        a.segments = {PulseSegment{500, 1.0, 6000}};
        a.averages = 16384;
        a.startLevelDb = -26.0; // backscatter some 26 dB under the top
        a.launchReflectanceDb = c.connectorHolds ? -45.0 : -1.0;
        a.overloadHoldM = c.holdM;
        a.startOffset = 1000; // the data begin some 20 m in, on the plateau
        const Link link = LinkBuilder()
                              .Fibre(0.6)
                              .Connector(0.3, c.connectorHolds ? -1.0 : -45.0)
                              .Fibre(0.7)
                              .Splice(0.3)
                              .Fibre(0.6)
                              .Connector(0.3, -45.0)
                              .Fibre(0.5)
                              .Splice(0.4)
                              .Fibre(0.5)
                              .Connector(0.3, -40.0)
                              .Fibre(0.48)
                              .End(-14.0);
        const FibreTrace g = Generate(link, a, 7);
        auto t = MakeSorData(g);
        TAnalysisSession s;
        AnalyseRequest(s, t.get(), nullptr);
        const double pulseKm = 5.0 * 500 * g.KmPerTime();
        EXPECT_NEAR(s.Lend, g.fibreEndKm, 2 * pulseKm);
        const std::vector<double> km = EventKm(*t);
        for (const TruthEvent& e : g.events) {
            if (e.kind == EventKind::Launch || e.kind == EventKind::Ghost) continue;
            EXPECT_TRUE(Near(km, e.km, 2 * pulseKm)) << "no event at " << e.km << " km";
        }
        for (int i = 1; i + 1 < t->keyEvents->events.count; ++i)
            EXPECT_LT(t->keyEvents->events.items[i]->EL, 3000) << "a loss of the plateau's fall at " << km[i] << " km";
    }
}

// A launch 40 dB over the backscatter, written at the top of the scale for 450 m of a 0.75 km fibre (as an
// overloaded receiver holds it): mode 7 sizes the launch's region by that height and the fibre end falls
// inside it. The fibre and its end are still read from the trace.
TEST(RealTraceMechanisms, AFibreEndWithinAHeldLaunchsRegionIsFound) {
    Acquisition a;
    a.segments = {PulseSegment{100, 1.0, 3000}};
    a.averages = 16384;
    a.startLevelDb = -40.0;
    a.singleShotNoiseDb = -45.0;
    a.launchReflectanceDb = -50.0;
    const FibreTrace g = Generate(LinkBuilder().Fibre(0.75).End(std::nullopt), a, 4);
    auto t = MakeSorData(g);
    for (int32_t i = 0; i < t->dataPts->GetPointCount(); ++i)
        if (t->LocationKm(t->fxdParams->PointToTime(i)) < 0.45) t->dataPts->SetPoint(i, 0.0);
    if (t->GetEmbeddedData("LINF")) t->BuildLinearData();
    TAnalysisSession s;
    AnalyseRequest(s, t.get(), nullptr);
    const double pulseKm = 5.0 * 100 * g.KmPerTime();
    EXPECT_NEAR(s.Lend, g.fibreEndKm, 2 * pulseKm);
}
