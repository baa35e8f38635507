// Validation of result lines and the key-event table built from them, on the points of a generated trace.
#include "analysis/events/measure.h"
#include "analysis/search/analyse.h"
#include "analysis/search/search.h"
#include "analysis/thresholds/thresholds.h"
#include "common/sor/sorevents.h"
#include "common/sor/sorfxdparams.h"
#include "common/trace/sordata.h"
#include "common/trace/sorozmparams.h"
#include "common/trace/sorrfts.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>

using namespace sim::fibre;

namespace {

// 20 km at 100 ns with a 1 dB splice at 5 km and nothing at 10 km.
class KeyEventsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Acquisition a;
        a.wavelength = Wavelength::Nm1550;
        a.segments = {PulseSegment{100, 2.0, 12500}};
        a.averages = 16384;
        ft = Generate(LinkBuilder().Fibre(5.0).Splice(1.0).Fibre(15.0).End(std::nullopt), a, 11);
        trace = MakeSorData(ft);
        s.Trace = trace.get();
        s.ExpectedSlope = 0.2;
        s.RecoveryRate = ft.recoveryRatePerTime;
        s.NoiseLevel = ft.noiseFloorDb;
    }
    TAnalysisLine* Line(double l1, double l2, char cls = 0) {
        auto* l = new TAnalysisLine();
        l->L1 = l1;
        l->L2 = l->EventKm = l->PeakKm = l2;
        l->Class = cls;
        s.FitLineLevels(*l);
        l->Refl = l->P2;
        s.Lines->Add(l);
        return l;
    }
    double C() const { return 2.997925e-5 / (trace->fxdParams->GI * 1e-5); }

    FibreTrace ft;
    std::unique_ptr<TSorData> trace;
    TAnalysisSession s;
};

} // namespace

TEST_F(KeyEventsTest, ValidationMergesAnEventBelowTheLossThresholdIntoTheNextSection) {
    Line(0.1, 5.0);
    Line(5.1, 10.0);
    Line(10.1, 19.9);
    ValidateEvents(s, 0.2);
    ASSERT_EQ(s.Lines->count, 2);
    EXPECT_DOUBLE_EQ(s.Lines->items[0]->L1, 0.1);
    EXPECT_NEAR(s.Lines->items[0]->Splice, 1.0, 0.05);
    // The second line took over the section of the dropped event.
    EXPECT_DOUBLE_EQ(s.Lines->items[1]->L1, 5.1);
    EXPECT_DOUBLE_EQ(s.Lines->items[1]->L2, 19.9);
}

TEST_F(KeyEventsTest, ALossAboveTheEndThresholdEndsTheFibre) {
    s.Thresholds.THEnd = 0.8;
    Line(0.1, 5.0);
    Line(5.1, 10.0);
    Line(10.1, 19.9);
    ValidateEvents(s, 0.2);
    ASSERT_EQ(s.Lines->count, 1);
    EXPECT_DOUBLE_EQ(s.Lend, 5.0);
    EXPECT_DOUBLE_EQ(s.TrackLevel, s.Lines->items[0]->P2);
    // A splice in a dead zone never ends the fibre.
    s.Lines->Clear();
    Line(0.1, 5.0, 'S')->Refl += 2.0; // a peak that stands out
    Line(5.1, 19.9);
    ValidateEvents(s, 0.2);
    EXPECT_EQ(s.Lines->count, 2);
}

TEST_F(KeyEventsTest, TableHasCodesMarkersAndThresholds) {
    s.Thresholds.THLoss = 0.15;
    s.Thresholds.THRef = -55;
    s.Thresholds.THEnd = 4;
    s.Thresholds.dBkm = 0.3;
    s.FirstRefl = -8.05;
    s.StartLevel = -8.0; // the launch does not stand out: a non-reflective start
    s.Lend = 19.9;
    s.Loss = 5.0;
    Line(0.1, 5.0)->Splice = 1.0;
    TAnalysisLine* end = Line(5.1, 19.9);
    end->Splice = 40.0; // beyond 16 bits
    BuildKeyEvents(s);

    const TSorBlockKeyEvents& ke = *trace->keyEvents;
    ASSERT_EQ(ke.TNKE, 3);
    ASSERT_EQ(ke.events.count, 3);
    const TSorBlockKeyEvents1E* start = ke.events.items[0];
    EXPECT_STREQ(start->EC.text, "0F9999");
    EXPECT_STREQ(start->CMT.text, "Splice value is not accurate");
    EXPECT_STREQ(start->LMT.text, "LS");
    const TSorBlockKeyEvents1E* mid = ke.events.items[1];
    EXPECT_EQ(mid->EN, 2);
    EXPECT_EQ(std::strlen(mid->EC.text), 6u);
    EXPECT_EQ(mid->EC.text[1], 'F');
    EXPECT_EQ(mid->EPT, static_cast<int32_t>(5.0 / C()));
    EXPECT_EQ(mid->ML[0], static_cast<int32_t>(0.1 / C()));
    EXPECT_EQ(mid->ML[2], static_cast<int32_t>(5.1 / C()));
    EXPECT_NEAR(mid->EL, 1000, 60);
    const TSorBlockKeyEvents1E* last = ke.events.items[2];
    EXPECT_EQ(last->unclampedLoss, 40000);
    EXPECT_EQ(last->EL, 32767);
    EXPECT_STREQ(last->EC.text + 1, "E9999");
    EXPECT_EQ(ke.EEL, 5000);
    EXPECT_EQ(ke.ELMP2, static_cast<int32_t>(19.9 / C()));
    EXPECT_EQ(trace->fxdParams->LT, 150);
    EXPECT_EQ(trace->fxdParams->RT, 55000);
    EXPECT_EQ(trace->fxdParams->ET, 4000);
    EXPECT_EQ(trace->ozmParams->CT, 300);

    // Below the end threshold the last event is an open end; an empty list leaves the table alone.
    end->Splice = 3.0;
    BuildKeyEvents(s);
    EXPECT_STREQ(trace->keyEvents->events.items[2]->EC.text + 1, "O9999");
    s.Lines->Clear();
    BuildKeyEvents(s);
    EXPECT_EQ(trace->keyEvents->TNKE, 3);
}

TEST_F(KeyEventsTest, EventCodeFollowsTheClassAndThePeak) {
    s.Thresholds.RefSat = -0.2;
    struct Case {
        char cls;
        double peak;
        double base;
        const char* code;
        const char* comment;
    } cases[] = {
        {'R', -10.0, -12.0, "1", nullptr},
        {'R', -0.1, -12.0, "2", nullptr},
        {'S', -10.0, -12.0, "1", "Splice value is not accurate"}, // kept for its reflection
        {'S', -11.999, -12.0, "0", "Splice value is not accurate"},
        {'V', -10.0, -12.0, "d", "Possibly doubled reflection"},
        {'V', -0.1, -12.0, "D", "Possibly doubled reflection"},
        {'N', -10.0, -12.0, "0", nullptr},
        {'P', -10.0, -12.0, "0", nullptr},
        {0, -10.0, -12.0, "1", nullptr},   // a visible peak counts as reflective
        {'_', -11.999, -12.0, "0", nullptr}, // a flat one does not
    };
    for (const Case& c : cases) {
        TSorBlockKeyEvents1E ev;
        ev.EPT = 100000;
        SetEventCode(s, &ev, c.peak, c.base, c.cls);
        EXPECT_STREQ(ev.EC.text, c.code) << c.cls << " " << c.peak;
        EXPECT_STREQ(ev.CMT.text, c.comment ? c.comment : " ") << c.cls;
        EXPECT_LT(ev.ER, 0);
    }
}

TEST_F(KeyEventsTest, DeviationsAbsoluteAndRelative) {
    TSorBlockRFTSEvents1E record;
    TThresholdsRFTSSet set;
    TSorBlockKeyEvents1E b, c;
    b.ACI = 200;
    c.ACI = 250;
    b.unclampedLoss = 300;
    c.unclampedLoss = 1300;
    c.ER = -45200;
    set.Thresholds[1].Absolute = 1;
    SetEventDeviations(s, trace.get(), trace.get(), &record, &set, &b, &c);
    EXPECT_EQ(record.Deviations[1].Flags, 1);
    EXPECT_EQ(record.Deviations[1].Deviation, 45200);
    EXPECT_EQ(record.Deviations[0].Flags, 0);
    EXPECT_EQ(record.Deviations[0].Deviation, 1000);
    EXPECT_EQ(static_cast<int16_t>(record.Deviations[2].Deviation), 50);

    // A large drop of the attenuation is limited; an end-type base event keeps its loss slot.
    record.Deviations[0].Deviation = 7;
    b.EC = "0E9999";
    b.ACI = 32000;
    c.ACI = -32000;
    SetEventDeviations(s, trace.get(), trace.get(), &record, &set, &b, &c);
    EXPECT_EQ(record.Deviations[0].Deviation, 7);
    EXPECT_EQ(static_cast<int16_t>(record.Deviations[2].Deviation), -32500);
}

// Two connectors closer than the detector's regions: the section between them can start on the fall of the
// first one's reflection. A line fitted over that fall and taken back to the connector gave it a "gain" of
// several dB. The markers start where the trace is back on the backscatter, so both connectors measure
// their losses; where the second follows before the trace gets back (8 m at 5 ns), neither has backscatter
// on one side to measure against and both get no loss rather than a made-up one.
TEST(KeyEventsOnAFall, ASectionStartingOnAReflectionsFallMeasuresNoMadeUpGain) {
    struct Case {
        double gapKm;
        double firstLoss, secondLoss; // expected EL, dB
    };
    for (const Case c : {Case{0.030, 0.4, 0.3}, Case{0.008, 0.0, 0.0}}) {
        SCOPED_TRACE(c.gapKm);
        Acquisition a;
        a.segments = {PulseSegment{5, 0.08, 40000}};
        a.averages = 16384;
        a.startLevelDb = -20.0;
        const FibreTrace g = Generate(
            LinkBuilder().Fibre(1.0).Connector(0.4, -40.0).Fibre(c.gapKm).Connector(0.3, -45.0).Fibre(1.5).End(-30.0),
            a, 1);
        auto trace = MakeSorData(g);
        TAnalysisSession s;
        s.Trace = trace.get();
        s.ExpectedSlope = 0.2;
        s.NoiseLevel = g.noiseFloorDb;
        s.Lend = 1.0 + c.gapKm + 1.5;
        auto line = [&](double l1, double l2, double peakKm) {
            auto* l = new TAnalysisLine();
            l->L1 = l1;
            l->L2 = l->EventKm = l2;
            l->PeakKm = peakKm;
            s.FitLineLevels(*l);
            l->Refl = l->P2 + 10.0;
            l->Class = 'R';
            s.Lines->Add(l);
        };
        line(0.5, 1.0, 1.0005);
        line(1.0005, 1.0 + c.gapKm, 1.0005 + c.gapKm); // from the first reflection's peak
        line(1.0 + c.gapKm + 0.1, s.Lend, s.Lend);
        BuildKeyEvents(s);
        RecalcAllEvents(trace.get(), trace->keyEvents);
        const TSorBlockKeyEvents& ke = *trace->keyEvents;
        ASSERT_EQ(ke.events.count, 4);
        EXPECT_NEAR(ke.events.items[1]->EL * 0.001, c.firstLoss, 0.05);
        EXPECT_NEAR(ke.events.items[2]->EL * 0.001, c.secondLoss, 0.05);
    }
}

// A fibre end found less than half a pulse after a reflection is that reflection's own fall: the two are one
// event, the end, at the reflection and with its reflectance (the end's place alone kept would drop it).
TEST_F(KeyEventsTest, AnEndJustAfterAReflectionEndsTheFibreAtThatReflection) {
    s.Thresholds.SetDefaults();
    s.FirstRefl = -8.05;
    s.StartLevel = -8.0;
    s.Lend = 5.008;
    TAnalysisLine* reflection = Line(0.1, 5.0, 'R');
    reflection->Refl = reflection->P2 + 10.0;
    reflection->PeakKm = 5.002;
    TAnalysisLine* end = Line(5.004, 5.006);
    end->EventKm = end->PeakKm = 5.008;
    s.ComputeSplices();
    end->Splice = 20.0;
    BuildKeyEvents(s);
    const TSorBlockKeyEvents& ke = *trace->keyEvents;
    ASSERT_EQ(ke.events.count, 2);
    const TSorBlockKeyEvents1E* last = ke.events.items[1];
    EXPECT_NEAR(last->EPT * C(), 5.0, 0.001);
    EXPECT_NE(last->EC.text[0], '0'); // reflective
    EXPECT_EQ(last->EC.text[1], 'E');
    EXPECT_GT(last->ER, -50000); // the reflection's, not the backscatter's
}

// Near the noise a loss is believed only where the trace itself steps clear of the noise. Sections shorter
// than four pulses on either side (an event close by) still show a 1 dB step 6-7 dB over the noise; no
// step where the trace has none.
TEST_F(KeyEventsTest, ALossBetweenShortSectionsNearTheNoiseStandsWhereTheTraceSteps) {
    s.Thresholds.SetDefaults();
    struct Case {
        double at;
        int kept; // events left before the last line
    } cases[] = {{5.0, 1}, {10.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        s.Lines->Clear();
        // three and a half pulses of backscatter on either side of the event
        TAnalysisLine* before = Line(c.at - 0.042, c.at);
        Line(c.at + 0.016, c.at + 0.062);
        Line(c.at + 0.06, c.at + 3.0);
        s.NoiseLevel = before->P2 - 6.9; // the fibre after the event 5.9 dB over the noise
        ValidateEvents(s, 0.2);
        EXPECT_EQ(s.Lines->count, c.kept + 1);
    }
}

// Near the noise a section of a few points just past a reflection, which the search gave the backscatter's
// levels and a small loss, has windows shorter than four pulses, and the one before the event lies on the
// reflection's fall: the trace "steps" by many dB there. That step is the reflection's, not this event's
// loss, and the event goes; a section of the same length on the backscatter with its small loss is judged
// on the step the trace shows (none: it goes too), not kept for a step it does not show.
TEST(KeyEventsNearTheNoise, AShortSectionOnAReflectionsFallMakesNoLossOfItsOwn) {
    Acquisition a;
    a.wavelength = Wavelength::Nm1550;
    a.segments = {PulseSegment{50, 0.25, 16000}};
    a.averages = 16384;
    const FibreTrace g =
        Generate(LinkBuilder().Fibre(2.0).Connector(0.1, -35.0).Fibre(2.0).End(std::nullopt), a, 3);
    auto trace = MakeSorData(g);
    for (const double at : {2.0070, 1.5}) {
        SCOPED_TRACE(at);
        TAnalysisSession s;
        s.Trace = trace.get();
        s.Thresholds.SetDefaults();
        s.ExpectedSlope = 0.2;
        s.RecoveryRate = g.recoveryRatePerTime;
        auto line = [&](double l1, double l2) {
            auto* l = new TAnalysisLine();
            l->L1 = l1;
            l->L2 = l->EventKm = l->PeakKm = l2;
            s.FitLineLevels(*l);
            l->Refl = l->P2;
            l->Class = 'S';
            s.Lines->Add(l);
            return l;
        };
        TAnalysisLine* before = line(1.0, at - 0.006);
        if (at > 2.0) {
            // the connector's reflection
            before->Class = 'R';
            before->PeakKm = 2.0015;
            for (int32_t k = 7990; k < 8040; ++k)
                before->Refl = std::max(before->Refl, trace->dataPts->GetPoint(k));
        }
        TAnalysisLine* shortOne = line(at - 0.001, at); // 4 points
        // the backscatter's levels, 0.2 dB over the line after it
        shortOne->P1 = shortOne->P2 = before->P2 - 0.0002;
        TAnalysisLine* after = line(at + 0.002, 3.9);
        after->P1 = shortOne->P2 - 0.2;
        s.NoiseLevel = before->P2 - 5.0;
        ValidateEvents(s, 0.05);
        for (int i = 0; i + 1 < s.Lines->count; ++i)
            EXPECT_GT(std::fabs(s.Lines->items[i]->EventKm - at), 1e-6) << "an event kept at " << at << " km";
    }
}

// A receiver that recovers slowly from the launch (here at 60 dB/km, a strong front reflection holding it
// over the top for 20 m) puts a tail falling many times faster than fibre at the start of the trace. On a
// short fibre the whole first section lies on it, on a long one its first part: that tail is no fibre. The
// section shows no attenuation, or the fibre's where the trace is back on its backscatter; the fibre end
// stays where the trace shows it.
TEST(KeyEventsAfterTheLaunch, TheReceiversRecoveryReadsAsNoFibre) {
    for (const double fibreKm : {0.3, 0.6, 5.0}) {
        SCOPED_TRACE(testing::Message() << fibreKm << " km");
        Acquisition a;
        a.segments = {PulseSegment{30, 0.5, 2 * static_cast<int32_t>(fibreKm * 1000 + 1000)}};
        a.averages = 16384;
        a.launchReflectanceDb = -14.0;
        a.recoveryRateDbPerKm = 60.0;
        a.overloadHoldM = 20.0;
        a.ghostOrder = 0;
        const FibreTrace g = Generate(LinkBuilder().Fibre(fibreKm).End(-14.0), a, 3);
        auto trace = MakeSorData(g);
        ASSERT_TRUE(AnalyseOnItsOwnThresholds(*trace, false));
        const TSorBlockKeyEvents& ke = *trace->keyEvents;
        ASSERT_GE(ke.events.count, 2);
        std::string table;
        for (int i = 0; i < ke.events.count; ++i)
            table += testing::PrintToString(trace->LocationKm(trace->EventTimeToTraceTime(ke.events.items[i]->EPT))) +
                     " km ACI " + std::to_string(ke.events.items[i]->ACI) + "\n";
        SCOPED_TRACE(table);
        for (int i = 1; i < ke.events.count; ++i) EXPECT_LT(ke.events.items[i]->ACI * 0.001, 0.6);
        const TSorBlockKeyEvents1E& end = *ke.events.items[ke.events.count - 1];
        EXPECT_NEAR(trace->LocationKm(trace->EventTimeToTraceTime(end.EPT)), fibreKm, 0.02);
        if (fibreKm > 1) {
            EXPECT_NEAR(end.ACI * 0.001, 0.2, 0.03);
        }
    }
}

// A 500 ns launch that drives the receiver to the top of its scale and holds it there for 100 m, the data
// beginning on that plateau (no rise to see). The search lays a short section on the plateau; its fall back
// to the backscatter, 26 dB, passes any end threshold. Where fibre follows the fall, the plateau's section
// goes and the fibre's lines stay; where the floor follows it, the fall stays the end.
TEST(KeyEventsAfterTheLaunch, APlateauAtTheReceiversTopEndsTheFibreOnlyWhereNoFibreFollows) {
    struct Case {
        const char* what;
        double fibreKm;
        bool fibreAfter;
    };
    for (const Case& c : {Case{"fibre after the plateau", 2.0, true}, Case{"the floor after the plateau", 0.02, false}}) {
        SCOPED_TRACE(c.what);
        Acquisition a;
        a.segments = {PulseSegment{500, 1.0, 3000}};
        a.averages = 16384;
        a.startLevelDb = -26.0;
        a.launchReflectanceDb = -1.0;
        a.overloadHoldM = 100.0;
        a.startOffset = 1000; // some 20 m past the front panel
        a.ghostOrder = 0;
        const FibreTrace g = Generate(LinkBuilder().Fibre(c.fibreKm).End(std::nullopt), a, 5);
        auto trace = MakeSorData(g);
        TAnalysisSession s;
        s.Trace = trace.get();
        s.ExpectedSlope = 0.2;
        s.NoiseLevel = g.noiseFloorDb;
        s.Thresholds.THEnd = 25; // the first pass's own
        auto line = [&](double l1, double l2) {
            auto* l = new TAnalysisLine();
            l->L1 = l1;
            l->L2 = l->EventKm = l->PeakKm = l2;
            s.FitLineLevels(*l);
            l->Refl = l->P2;
            s.Lines->Add(l);
        };
        const double plateauEnd = trace->LocationKm(trace->fxdParams->PointToTime(0)) + 0.07;
        line(plateauEnd - 0.04, plateauEnd);
        line(0.2, 1.0);
        line(1.05, 1.9);
        ASSERT_GT(s.Lines->items[0]->P2 - s.Lines->items[1]->P1, 25.0) << "the plateau stands over the fibre";
        EXPECT_EQ(SectionOnTheReceiversTop(s, 0), c.fibreAfter);
        ValidateEvents(s, 0.2);
        if (c.fibreAfter) {
            ASSERT_EQ(s.Lines->count, 1); // the two fibre lines, no event between them
            EXPECT_DOUBLE_EQ(s.Lines->items[0]->L1, 0.2);
            EXPECT_DOUBLE_EQ(s.Lines->items[0]->L2, 1.9);
        } else {
            ASSERT_EQ(s.Lines->count, 1);
            EXPECT_DOUBLE_EQ(s.Lend, plateauEnd);
        }
    }
}

// A gain (the fibre after a joint scatters more) over a section a few pulses long before a splice: the gain
// is kept with its size, and the splice after it with its own (the gain's decibels are not moved into it),
// whatever span of the section the loss markers take.
TEST(KeyEventsGains, AGainOverAShortSectionIsKeptWithItsSize) {
    struct Case {
        double gainDb, sectionKm;
        int32_t pulseNs;
        double rasterM;
    } cases[] = {{1.0, 0.406, 1000, 2.0}, {1.0, 0.406, 300, 1.0}, {0.6, 1.0, 3000, 4.0}};
    constexpr double kSpliceDb = 0.208;
    for (const Case& c : cases) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(testing::Message() << c.gainDb << " dB gain, " << c.sectionKm << " km after it, " << c.pulseNs
                                            << " ns, seed " << seed);
            Acquisition a;
            a.wavelength = Wavelength::Nm1550;
            a.segments = {PulseSegment{c.pulseNs, c.rasterM, static_cast<int32_t>(12000 / c.rasterM)}};
            a.averages = 16384;
            a.ghostOrder = 0;
            const FibreTrace ft = Generate(
                LinkBuilder().Fibre(3.0).Gainer(-c.gainDb).Fibre(c.sectionKm).Splice(kSpliceDb).Fibre(3.0).End(-20.0), a,
                seed);
            auto trace = MakeSorData(ft);
            trace->fxdParams->LT = 50;
            ASSERT_TRUE(AnalyseOnItsOwnThresholds(*trace, false));
            const TSorBlockKeyEvents& ke = *trace->keyEvents;
            std::string table;
            for (int i = 0; i < ke.events.count; ++i)
                table += testing::PrintToString(trace->LocationKm(trace->EventTimeToTraceTime(ke.events.items[i]->EPT))) +
                         " km, " + std::to_string(ke.events.items[i]->EL * 0.001) + " dB\n";
            SCOPED_TRACE(table);
            const double pulseKm = c.pulseNs * 1e-9 * 2.0e5 / 2.0;
            auto lossNear = [&](double km) {
                for (int i = 1; i < ke.events.count; ++i) {
                    const double at = trace->LocationKm(trace->EventTimeToTraceTime(ke.events.items[i]->EPT));
                    if (std::fabs(at - km) <= pulseKm) return ke.events.items[i]->EL * 0.001;
                }
                return 99.0;
            };
            EXPECT_NEAR(lossNear(3.0), -c.gainDb, 0.1);
            EXPECT_NEAR(lossNear(3.0 + c.sectionKm), kSpliceDb, 0.06);
        }
    }
}

// A connector in the middle of the fibre whose reflection leaves the receiver over the fibre's level for a
// few pulses (a slow recovery, after an overload or not): the tail falling back onto the fibre is neither
// fibre nor a gain. No event within ten pulses after the connector gains, and the connector keeps its place;
// on seeds drawn at random (shuf, once).
TEST(KeyEventsAfterAReflection, TheReceiversRecoveryIsNoGain) {
    constexpr uint64_t kDrawn = 1403485665;
    struct Case {
        double reflectanceDb, recoveryDbPerKm, holdM;
    };
    for (const Case& c : {Case{-25, 200, 0}, Case{-25, 200, 40}, Case{-45, 100, 0}, Case{-45, 400, 0}})
        for (uint64_t seed = kDrawn; seed < kDrawn + 3; ++seed) {
            SCOPED_TRACE(testing::Message() << c.reflectanceDb << " dB, " << c.recoveryDbPerKm << " dB/km, held "
                                            << c.holdM << " m, seed " << seed);
            Acquisition a;
            a.segments = {PulseSegment{100, 1.0, 12000}};
            a.averages = 16384;
            a.recoveryRateDbPerKm = c.recoveryDbPerKm;
            a.overloadHoldM = c.holdM;
            a.ghostOrder = 0;
            const FibreTrace g =
                Generate(LinkBuilder().Fibre(4.0).Connector(0.3, c.reflectanceDb).Fibre(4.0).End(std::nullopt), a, seed);
            auto trace = MakeSorData(g);
            ASSERT_TRUE(AnalyseOnItsOwnThresholds(*trace, false));
            const TSorBlockKeyEvents& ke = *trace->keyEvents;
            std::string table;
            for (int i = 0; i < ke.events.count; ++i)
                table += testing::PrintToString(trace->LocationKm(
                             trace->EventTimeToTraceTime(ke.events.items[i]->EPT))) +
                         " km loss " + std::to_string(ke.events.items[i]->EL * 0.001) + "\n";
            SCOPED_TRACE(table);
            bool connector = false;
            for (int i = 0; i < ke.events.count; ++i) {
                const double km = trace->LocationKm(trace->EventTimeToTraceTime(ke.events.items[i]->EPT));
                connector = connector || std::fabs(km - 4.0) < 0.01;
                if (km > 4.005 && km < 4.1) {
                    EXPECT_GE(ke.events.items[i]->EL, 0) << km << " km";
                }
            }
            EXPECT_TRUE(connector);
        }
}
