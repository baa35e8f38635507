#include "analysis/events/measure.h"

#include "analysis/numerics/reflectance.h"
#include "events_fixture.h"
#include "sim/fibre/link.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>

using namespace events_test;

namespace {

// A splice-like step at point 1000 of a 2000-point line, measured with sections 100..900 and 1100..1900.
struct StepCase {
    double step;
};

class LossOnStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(LossOnStep, MeasuresTheStepExactlyWithLeadInAttenuation) {
    const double step = GetParam().step;
    auto t = MakeTrace(StepLine(2000, 1000, step));
    std::unique_ptr<TSorBlockKeyEvents1E> e(NewEvent(1000, "0F9999", 100, 900, 1100, 1900));
    CalcEventLoss(t.get(), e.get());
    EXPECT_NEAR(e->unclampedLoss, step * 1000, 1.0);
    EXPECT_EQ(e->EL, std::max(-32768, std::min(32767, e->unclampedLoss)));
    EXPECT_EQ(e->LMT, "LS");
    EXPECT_NEAR(e->ACI, AciOfLine(), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Steps, LossOnStep,
                         ::testing::Values(StepCase{0.0}, StepCase{0.05}, StepCase{0.3}, StepCase{1.234},
                                           StepCase{-0.4}, StepCase{40.0}));

TEST(CalcEventLoss, LargeLossesSaturateTheShortFieldButNotTheUnclampedLoss) {
    auto t = MakeTrace(StepLine(2000, 1000, 40.0));
    std::unique_ptr<TSorBlockKeyEvents1E> e(NewEvent(1000, "0F9999", 100, 900, 1100, 1900));
    CalcEventLoss(t.get(), e.get());
    EXPECT_NEAR(e->unclampedLoss, 40000, 1);
    EXPECT_EQ(e->EL, 32767);
    auto g = MakeTrace(StepLine(2000, 1000, -40.0, -50.0));
    CalcEventLoss(g.get(), e.get());
    EXPECT_NEAR(e->unclampedLoss, -40000, 1);
    EXPECT_EQ(e->EL, -32768);
}

TEST(CalcEventLoss, WithoutRightEndMarkerMeasuresNothingAndKeepsTechniqueAndAttenuation) {
    auto t = MakeTrace(StepLine(2000, 1000, 0.5));
    std::unique_ptr<TSorBlockKeyEvents1E> e(NewEvent(1000, "0F9999", 100, 900, 1100, 0));
    e->EL = 123;
    e->unclampedLoss = 123;
    e->ACI = 77;
    CalcEventLoss(t.get(), e.get());
    EXPECT_EQ(e->EL, 0);
    EXPECT_EQ(e->unclampedLoss, 0);
    EXPECT_EQ(e->LMT, "2P");
    EXPECT_EQ(e->ACI, 77);
}

TEST(CalcEventLoss, FibreEndAtTheEndOfTheDataIsMeasuredAgainstTheLowerLevel) {
    // Line to point 1000, then a flat -20 dB tail; the lower display level is set to -30 dB.
    std::vector<double> v = StepLine(2000, 1000, 0.0);
    for (int k = 1000; k < 2000; ++k)
        v[static_cast<size_t>(k)] = -20.0;
    auto t = MakeTrace(v);
    t->SetLevelMin(-30.0);
    std::unique_ptr<TSorBlockKeyEvents1E> end(NewEvent(1000, "0E9999", 100, 900, 1995, 1999));
    CalcEventLoss(t.get(), end.get());
    EXPECT_NEAR(end->unclampedLoss, (LineAt(1000) + 30.0) * 1000, 1); // against the bottom of the display
    std::unique_ptr<TSorBlockKeyEvents1E> early(NewEvent(1000, "0E9999", 100, 900, 1100, 1900));
    CalcEventLoss(t.get(), early.get());
    EXPECT_NEAR(early->unclampedLoss, (LineAt(1000) + 20.0) * 1000,
                1); // markers short of the end: fitted line
    std::unique_ptr<TSorBlockKeyEvents1E> plain(NewEvent(1000, "0F9999", 100, 900, 1995, 1999));
    CalcEventLoss(t.get(), plain.get());
    EXPECT_NEAR(plain->unclampedLoss, (LineAt(1000) + 20.0) * 1000, 1); // not an end: fitted line
}

TEST(CalcEventLoss, NoiseFreeGeneratedSpliceIsExactToOneThousandth) {
    using namespace sim::fibre;
    const Link link = LinkBuilder().Fibre(1.5).Splice(0.35).Fibre(1.5).End(std::nullopt);
    Acquisition acq;
    acq.segments = {PulseSegment{100, 1.0, 3500}};
    acq.launchReflectanceDb = std::nullopt;
    FibreTrace ft = Generate(link, acq, 7);
    // The clean levels, stored as an instrument stores them.
    for (SegmentTrace& s : ft.segments)
        for (size_t i = 0; i < s.points.size(); ++i)
            s.points[i] =
                static_cast<uint16_t>(std::lround(std::clamp(-s.cleanLevels[i], 0.0, 65.535) * 1000));
    auto t = MakeSorData(ft);
    const TruthEvent* splice = nullptr;
    for (const TruthEvent& e : ft.events)
        if (e.kind == EventKind::Splice)
            splice = &e;
    ASSERT_NE(splice, nullptr);
    const double perM = 1.0 / (ft.KmPerTime() * 1000);
    const auto at = [&](double m) { return static_cast<int32_t>(std::lround(splice->time + m * perM)); };
    std::unique_ptr<TSorBlockKeyEvents1E> e(NewEvent(at(0), "0F9999", at(-700), at(-100), at(100), at(700)));
    CalcEventLoss(t.get(), e.get());
    EXPECT_NEAR(e->unclampedLoss * 0.001, splice->lossDb, 0.001);
}

// A line with a reflection peak on top: the peak `height` dB above the line at point 1010.
std::unique_ptr<TSorData> PeakTrace(double height, double step = 0.0) {
    std::vector<double> v = StepLine(2000, 1000, step);
    for (int k = 1000; k <= 1020; ++k) {
        const double bump = height * (1.0 - std::abs(k - 1010) / 10.0);
        v[static_cast<size_t>(k)] += bump;
    }
    return MakeTrace(v);
}

TEST(CalcEventReflectance, FindsThePeakAndClassifiesItsHeight) {
    auto t = PeakTrace(3.0);
    std::unique_ptr<TSorBlockKeyEvents1E> e(NewEvent(1000, "0F9999", 100, 900, 1100, 1900));
    CalcEventReflectance(t.get(), e.get());
    EXPECT_EQ(e->ML[4], 1010);
    EXPECT_EQ(e->EC.text[0], '1');
    const double h = t->GetValueAtTime(1010, 1) - LineAt(1000); // above the line's level at EPT
    EXPECT_NEAR(e->ER, ReflectanceFromHeight(h, 100, -80.0) * 1000, 1.5);

    auto flat = PeakTrace(0.0);
    std::unique_ptr<TSorBlockKeyEvents1E> f(NewEvent(1000, "1F9999", 100, 900, 1100, 1900));
    CalcEventReflectance(flat.get(), f.get());
    EXPECT_EQ(f->EC.text[0], '0');

    // Peak at -0.1 dB: saturated whatever its height.
    auto top = PeakTrace(-0.1 - LineAt(1010));
    std::unique_ptr<TSorBlockKeyEvents1E> s(NewEvent(1000, "0F9999", 100, 900, 1100, 1900));
    CalcEventReflectance(top.get(), s.get());
    EXPECT_EQ(s->EC.text[0], '2');
}

TEST(CalcEventReflectance, KeepsAGivenPeakTimeAndRaisesTheBaseToTheLowerLevel) {
    auto t = PeakTrace(3.0);
    std::unique_ptr<TSorBlockKeyEvents1E> e(NewEvent(1000, "0F9999", 100, 900, 1100, 1900, 1005));
    CalcEventReflectance(t.get(), e.get());
    EXPECT_EQ(e->ML[4], 1005);
    const double atPeak = t->GetValueAtTime(1005, 1);
    EXPECT_NEAR(e->ER, ReflectanceFromHeight(atPeak - LineAt(1000), 100, -80.0) * 1000, 1.5);
    t->SetLevelMin(-5.2); // above the base: the height shrinks
    CalcEventReflectance(t.get(), e.get());
    EXPECT_NEAR(e->ER, ReflectanceFromHeight(atPeak + 5.2, 100, -80.0) * 1000, 1.5);
}

TEST(RecalcEvent, AGainLowersTheHeightByTheGain) {
    auto t = PeakTrace(3.0, -0.5);
    std::unique_ptr<TSorBlockKeyEvents1E> e(NewEvent(1000, "1F9999", 100, 900, 1100, 1900));
    EXPECT_EQ(RecalcEvent(t.get(), e.get(), 0), 0);
    EXPECT_NEAR(e->unclampedLoss, -500, 1);
    const double h = t->GetValueAtTime(e->ML[4], 1) - LineAt(1000) + e->unclampedLoss * 0.001;
    EXPECT_NEAR(e->ER, ReflectanceFromHeight(h, 100, -80.0) * 1000, 1.5);
}

// The start event as the analysis builds it: EPT = ML1 = ML2 = 0, ML3..ML4 on the first section. Its
// left "section" is the first point alone, so its loss is that point against the first section's line
// at 0: a trace that starts at the foot of the launch edge, deep below the backscatter, reads as a large
// gain. The gain then lifts the base, so the reflectance is still the launch peak over the backscatter.
TEST(RecalcEvent, StartEventHasNoLossAndStandsOnTheFirstSection) {
    std::vector<double> v = StepLine(2000, 0, 0.0);
    v[0] = -30.0; // foot of the launch edge
    for (int k = 1; k <= 20; ++k)
        v[static_cast<size_t>(k)] += 4.0 * (1.0 - std::abs(k - 10) / 10.0);
    auto t = MakeTrace(v);
    std::unique_ptr<TSorBlockKeyEvents1E> e(NewEvent(0, "1F9999", 0, 0, 100, 900));
    RecalcEvent(t.get(), e.get(), 0);
    // No fibre before the start: no loss (the foot of the launch edge is no level to measure one from),
    // and the peak stands on the first section's line.
    EXPECT_EQ(e->unclampedLoss, 0);
    EXPECT_EQ(e->EL, 0);
    EXPECT_EQ(e->ML[4], 10);
    const double h = t->GetValueAtTime(10, 1) - LineAt(0);
    EXPECT_NEAR(e->ER, ReflectanceFromHeight(h, 100, -80.0) * 1000, 1.5);
    EXPECT_EQ(e->EC.text[0], '1');
}

TEST(RecalcEvent, MovesMarkersOnlyWhenAdjustingAReflectiveEventWithARisenPeak) {
    auto t = PeakTrace(3.0);
    std::unique_ptr<TSorBlockKeyEvents1E> e(NewEvent(990, "1F9999", 100, 900, 1100, 1900));
    RecalcEvent(t.get(), e.get(), 0);
    EXPECT_EQ(e->EPT, 990);
    EXPECT_EQ(e->ML[2], 1100);
    EXPECT_EQ(e->ML[4], 1010);

    std::unique_ptr<TSorBlockKeyEvents1E> plain(NewEvent(990, "0F9999", 100, 900, 1100, 1900));
    RecalcEvent(t.get(), plain.get(), 1);
    EXPECT_EQ(plain->EPT, 990);
    EXPECT_EQ(plain->ML[2], 1100);

    std::unique_ptr<TSorBlockKeyEvents1E> moved(NewEvent(990, "1F9999", 100, 900, 1100, 1900));
    RecalcEvent(t.get(), moved.get(), 1);
    EXPECT_EQ(moved->ML[2], 1010 + 750 + 3); // 1.5 pulses of 100 ns and three points after the peak
    EXPECT_GE(moved->EPT, 990);
    EXPECT_LE(moved->EPT, 1001); // where the rise to the peak begins
}

// The analysis hands in an event with the event search's class and peak. Classed non-reflective there but
// reflective by its measurement, with the peak given one flank away from the top: measured again (as an
// edit or a setting does), it must keep the class and figures of the first measurement.
TEST(RecalcEvent, AnEventFirstClassedReflectiveByItsMeasurementKeepsItsFiguresWhenMeasuredAgain) {
    for (const int32_t uo : {0, 300}) {
        SCOPED_TRACE(testing::Message() << "user offset " << uo);
        auto t = PeakTrace(3.0, 0.3);
        t->genParams->UO = uo;
        std::unique_ptr<TSorBlockKeyEvents1E> e(
            NewEvent(1000 - uo, "0F9999", 100 - uo, 900 - uo, 1100 - uo, 1900 - uo, 1005 - uo));
        RecalcEvent(t.get(), e.get(), 1);
        EXPECT_EQ(e->EC.text[0], '1');
        EXPECT_EQ(t->EventTimeToTraceTime(e->ML[4]), 1010); // the top, where a later measurement looks
        EXPECT_EQ(e->EPT, 1000 - uo);                       // it came in non-reflective: markers stay
        EXPECT_EQ(e->ML[2], 1100 - uo);
        TSorBlockKeyEvents1E first;
        first.Assign(*e);
        for (int again = 2; again <= 3; ++again) {
            SCOPED_TRACE(testing::Message() << "measurement " << again);
            RecalcEvent(t.get(), e.get(), 0);
            EXPECT_STREQ(e->EC.text, first.EC.text);
            EXPECT_EQ(e->EPT, first.EPT);
            for (int m = 0; m < 5; ++m)
                EXPECT_EQ(e->ML[m], first.ML[m]) << "ML" << m + 1;
            EXPECT_EQ(e->ER, first.ER);
            EXPECT_EQ(e->EL, first.EL);
            EXPECT_EQ(e->ACI, first.ACI);
        }
    }
}

// A peak clear of the noise that reflects less than the trace's reflectance threshold is no reflection the
// trace reports: along the fibre the event is a splice, with its reflectance still measured, and stays one
// when measured again. The start keeps its class whatever it reflects; a trace that sets no threshold
// classes by the peak's height alone.
TEST(RecalcEvent, AlongTheFibreAPeakUnderTheReflectanceThresholdIsASplice) {
    // a line with a 3 dB peak at the start (point 10) and another at point 1010
    const auto trace = [](uint16_t rt) {
        std::vector<double> v = StepLine(2000, 0, 0.0);
        for (int k = 0; k <= 20; ++k) {
            const double bump = 3.0 * (1.0 - std::abs(k - 10) / 10.0);
            v[static_cast<size_t>(k)] += bump;
            v[static_cast<size_t>(k + 1000)] += bump;
        }
        auto t = MakeTrace(v);
        t->fxdParams->RT = rt;
        t->keyEvents->events.Add(NewEvent(0, "1F9999", 0, 0, 30, 900));
        t->keyEvents->events.Add(NewEvent(1000, "0F9999", 100, 900, 1100, 1900, 1005));
        t->keyEvents->TNKE = 2;
        return t;
    };
    auto probe = trace(0);
    RecalcAllEvents(probe.get(), probe->keyEvents);
    const TSorBlockKeyEvents1E& p0 = *probe->keyEvents->events.items[0];
    const TSorBlockKeyEvents1E& p1 = *probe->keyEvents->events.items[1];
    ASSERT_EQ(p0.EC.text[0], '1');
    ASSERT_EQ(p1.EC.text[0], '1');
    const double r = p1.ER * 0.001; // about -55 dB, the start's alike
    ASSERT_NEAR(p0.ER * 0.001, r, 1.0);
    struct Case {
        const char* name;
        double threshold; // dB, 0 for none
        char cls;         // of the event along the fibre; the start stays reflective
    } cases[] = {
        {"threshold under the reflections", r - 2.0, '1'},
        {"threshold over the reflections", r + 2.0, '0'},
        {"no threshold", 0.0, '1'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = trace(static_cast<uint16_t>(std::lround(-c.threshold * 1000)));
        for (int again = 1; again <= 2; ++again) {
            SCOPED_TRACE(testing::Message() << "measurement " << again);
            RecalcAllEvents(t.get(), t->keyEvents);
            const TSorBlockKeyEvents1E& start = *t->keyEvents->events.items[0];
            const TSorBlockKeyEvents1E& e = *t->keyEvents->events.items[1];
            EXPECT_EQ(start.EC.text[0], '1');
            EXPECT_EQ(start.ER, p0.ER);
            EXPECT_EQ(e.EC.text[0], c.cls);
            EXPECT_EQ(e.ER, p1.ER); // measured whatever the class
            EXPECT_EQ(e.EL, p1.EL);
        }
    }
}

// Start event at 0 and a fibre end at 1000 on a line that runs on to point 1004 before it drops.
std::unique_ptr<TSorData> LinkTrace(TSorBlockKeyEvents1E*& end) {
    std::vector<double> v = StepLine(2000, 1005, 0.0);
    for (int k = 1005; k < 2000; ++k)
        v[static_cast<size_t>(k)] = -25.0;
    auto t = MakeTrace(v);
    t->keyEvents->events.Add(NewEvent(0, "1F9999", 0, 0, 20, 400));
    end = NewEvent(1000, "0E9999", 600, 950, 1100, 1900);
    t->keyEvents->events.Add(end);
    t->keyEvents->TNKE = 2;
    t->keyEvents->Renumber();
    t->keyEvents->ELMP1 = 0;
    return t;
}

// One set of figures: where the trace's levels hold what the table's figures add up to at its end (each
// event's loss before the end, each section's attenuation over its length: the end's cumulative loss), the
// end-to-end loss is that sum and the note for the log is empty. Where a section's attenuation is not
// measured, or a figure does not hold what the levels hold, the levels' figure stands and the note says so
// and names the section left out; with no section measured there is no end-to-end loss.
TEST(UpdateEndToEndLoss, IsTheTablesSumWhereTheLevelsHoldItElseTheLevelsWithANote) {
    auto t = MakeTrace(StepLine(2000, 1000, 0.5));
    TSorBlockKeyEvents& k = *t->keyEvents;
    k.events.Add(NewEvent(0, "1F9999", 0, 0, 50, 450));
    k.events.Add(NewEvent(1000, "0F9999", 60, 950, 1050, 1900));
    k.events.Add(NewEvent(1900, "0E9999", 1060, 1850, 2000, 2000));
    k.TNKE = 3;
    k.Renumber();
    RecalcAllEvents(t.get(), &k);
    TSorBlockKeyEvents1E* const* e = k.events.items;
    ASSERT_NE(e[1]->ACI, 0);
    ASSERT_NEAR(e[1]->EL, 500, 10);
    EXPECT_NEAR(k.EEL * 0.001, TableLoss(t.get()), 0.0015);
    EXPECT_NEAR(k.EEL * 0.001, LineAt(0) - LineAt(1900) + 0.5, 0.02);
    EXPECT_EQ(EndToEndNote(t.get()), "");

    // a splice's loss a dB off what the trace holds: the levels' figure stands
    e[1]->EL += 1000;
    UpdateEndToEndLoss(t.get());
    EXPECT_NEAR(k.EEL * 0.001, LineAt(0) - LineAt(1900) + 0.5, 0.02);
    EXPECT_EQ(EndToEndNote(t.get()).rfind("the end-to-end loss of ", 0), 0u) << EndToEndNote(t.get());
    EXPECT_NE(EndToEndNote(t.get()).find(" dB stands, as the trace's levels hold it; the events' losses and the "
                                         "sections' attenuations add up to "),
              std::string::npos);
    e[1]->EL -= 1000;

    // the first section's attenuation not measured: its start is read on the next line, carried back by the
    // table's figures, and the sum leaves that fibre out as the levels then do
    const int16_t aci = e[1]->ACI;
    e[1]->ACI = 0;
    UpdateEndToEndLoss(t.get());
    EXPECT_NEAR(k.EEL * 0.001, TableLoss(t.get()), 0.0015);
    const double first =
        t->LocationKm(t->EventTimeToTraceTime(e[1]->EPT)) - t->LocationKm(t->EventTimeToTraceTime(0));
    char span[32];
    std::snprintf(span, sizeof span, "0.000-%.3f km", first);
    EXPECT_EQ(EndToEndNote(t.get()),
              std::string("the events' losses and the sections' attenuations leave out the fibre of ") +
                  span + ", whose attenuation the trace does not let be measured");
    e[1]->ACI = aci;

    e[1]->ACI = 0;
    e[2]->ACI = 0;
    UpdateEndToEndLoss(t.get());
    EXPECT_EQ(k.EEL, 0);
    EXPECT_EQ(EndToEndNote(t.get()), "");
}

TEST(RecalcEndEvent, MeasuresAgainstTheDataEndAndRefreshesTheSummary) {
    TSorBlockKeyEvents1E* end = nullptr;
    auto t = LinkTrace(end);
    end->ML[4] = 1234;
    RecalcEndEvent(t.get(), end);
    EXPECT_EQ(end->ML[2], 2000);
    EXPECT_EQ(end->ML[3], 2000);
    EXPECT_EQ(t->keyEvents->ELMP2, 1000);
    EXPECT_NEAR(end->ACI, AciOfLine(), 1.0);
    // End-to-end: the level at ELMP1 down to the level at the end event.
    EXPECT_NEAR(t->keyEvents->EEL, (LineAt(0) - LineAt(1000)) * 1000, 2);
    EXPECT_GT(t->keyEvents->ORL, 0);
    EXPECT_EQ(t->keyEvents->RLMP1, 0);
    EXPECT_EQ(t->keyEvents->RLMP2, 1000);

    // A temperature trace keeps its summary.
    auto temp = LinkTrace(end);
    temp->ozmParams->TYP = "TC";
    temp->keyEvents->EEL = 42;
    temp->keyEvents->ORL = 43;
    RecalcEndEvent(temp.get(), end);
    EXPECT_EQ(temp->keyEvents->EEL, 42);
    EXPECT_EQ(temp->keyEvents->ORL, 43);
}

// A fibre past the range: its end stands at the data's end (the analysis leaves it three points short of
// the last) and loses nothing there, however few points the pulse spans; an end well before the data's end
// keeps the loss it measures.
TEST(RecalcEndEvent, AnEndThatIsNoFibreEndLosesNothingAtTheDataEnd) {
    struct Case {
        int16_t pulseNs;
        int32_t pointsShort;
        bool lossless;
    };
    for (const Case c : {Case{1, 3, true}, Case{1, 4, true}, Case{1, 10, false}, Case{100, 40, true}}) {
        SCOPED_TRACE(testing::Message() << c.pulseNs << " ns, " << c.pointsShort << " points short");
        auto t = MakeTrace(StepLine(2000, 2000, 0.0));
        t->fxdParams->PWU[0] = c.pulseNs;
        t->fxdParams->DS[0] = 100000; // 10 time units a point: a pulse of 1 ns spans half of one
        const int32_t ept = static_cast<int32_t>(t->fxdParams->PointToTime(2000 - c.pointsShort));
        TSorBlockKeyEvents1E* end = NewEvent(ept, "0O9999", 100, ept - 100, 0, 0);
        t->keyEvents->events.Add(NewEvent(0, "1F9999", 0, 0, 20, 400));
        t->keyEvents->events.Add(end);
        t->keyEvents->TNKE = 2;
        t->keyEvents->Renumber();
        RecalcEndEvent(t.get(), end);
        if (c.lossless) EXPECT_EQ(end->EL, 0);
        else EXPECT_GT(end->EL, 1000);
    }
}

TEST(ReturnLoss, IsZeroWithoutEventsAndFallsWithStrongerBackscatter) {
    auto none = MakeTrace(StepLine(2000, 1000, 0.0));
    EXPECT_EQ(ReturnLossBetween(none.get(), 0, 1000), 0.0);

    TSorBlockKeyEvents1E* end = nullptr;
    auto t = LinkTrace(end);
    const double weak = ReturnLossBetween(t.get(), 0, 1000);
    t->fxdParams->BC = 700; // 10 dB more backscatter: 10 dB less return loss
    EXPECT_NEAR(ReturnLossBetween(t.get(), 0, 1000), weak - 10.0, 1e-9);
}

TEST(IntegratedBackscatterLevel, OnePulseOfFlatBackscatterGivesItsLevel) {
    auto t = MakeTrace(std::vector<double>(2000, -10.0));
    EXPECT_NEAR(IntegratedBackscatterLevel(t.get(), 100.0, 600.0), -10.0, 1e-6); // 500 units = 5 x 100 ns
    EXPECT_NEAR(IntegratedBackscatterLevel(t.get(), 100.0, 1100.0), -10.0 + 5 * std::log10(2.0), 1e-6);
    EXPECT_EQ(IntegratedBackscatterLevel(t.get(), 600.0, 600.0), 0.0);
}

TEST(MeasureOZMEvent, FitOrLevelDifferenceSaturatedToTheShortField) {
    auto t = MakeTrace(StepLine(2000, 1000, 0.0));
    TSorBlockOZMEvents1E e;
    e.ML[0] = 100;
    e.ML[1] = 1100;
    e.LMT = "LS";
    EXPECT_EQ(MeasureOZMEvent(t.get(), &e), 0);
    EXPECT_NEAR(e.EL, 500, 1);
    e.LMT = "2P";
    MeasureOZMEvent(t.get(), &e);
    EXPECT_NEAR(e.EL, 500, 1);

    auto deep = MakeTrace(StepLine(2000, 1000, 40.0));
    e.ML[1] = 1500;
    MeasureOZMEvent(deep.get(), &e);
    EXPECT_EQ(e.EL, 32767);
}

TEST(SetRefractiveIndex, ScalesAttenuationsAndStoresTheIndex) {
    TSorBlockKeyEvents1E* end = nullptr;
    auto t = LinkTrace(end);
    t->keyEvents->events.items[0]->ACI = 20000;
    end->ACI = -300;
    SetRefractiveIndex(t.get(), 1.4682);
    EXPECT_EQ(t->fxdParams->GI, 146820);
    EXPECT_EQ(t->keyEvents->events.items[0]->ACI, static_cast<int16_t>(std::trunc(20000 / 1.468 * 1.4682)));
    EXPECT_EQ(end->ACI, static_cast<int16_t>(std::trunc(-300 / 1.468 * 1.4682)));
    EXPECT_EQ(end->EPT, 1000);
    EXPECT_GT(t->keyEvents->ORL, 0);
}

TEST(SetBackscatterCoefficient, ShiftsNonZeroReflectancesUnlessTemperatureTrace) {
    TSorBlockKeyEvents1E* end = nullptr;
    auto t = LinkTrace(end);
    t->keyEvents->events.items[0]->ER = -45000;
    end->ER = 0;
    SetBackscatterCoefficient(t.get(), -81.0);
    EXPECT_EQ(t->keyEvents->events.items[0]->ER, -46000);
    EXPECT_EQ(end->ER, 0);
    EXPECT_EQ(t->fxdParams->BC, 810);

    auto temp = LinkTrace(end);
    temp->ozmParams->TYP = "TC";
    temp->keyEvents->events.items[0]->ER = -45000;
    SetBackscatterCoefficient(temp.get(), -81.0);
    EXPECT_EQ(temp->keyEvents->events.items[0]->ER, -45000);
    EXPECT_EQ(temp->fxdParams->BC, 800);
}

// A trace that stores no coefficient had its reflectances measured with the typical one for its wavelength:
// a new coefficient moves them from that one, not from 0 dB.
TEST(SetBackscatterCoefficient, ShiftsFromTheTypicalCoefficientWhereNoneIsStored) {
    TSorBlockKeyEvents1E* end = nullptr;
    auto t = LinkTrace(end);
    t->fxdParams->BC = 0;
    t->genParams->NW = 1550; // -81.7 dB
    t->keyEvents->events.items[0]->ER = -45000;
    SetBackscatterCoefficient(t.get(), -80.7);
    EXPECT_EQ(t->keyEvents->events.items[0]->ER, -44000);
    EXPECT_EQ(t->fxdParams->BC, 807);
}

TEST(RecalcAllEvents, MeasuresEveryEvent) {
    TSorBlockKeyEvents1E* end = nullptr;
    auto t = LinkTrace(end);
    EXPECT_EQ(RecalcAllEvents(t.get(), t->keyEvents), 0);
    EXPECT_EQ(t->keyEvents->events.items[0]->LMT, "LS");
    EXPECT_EQ(end->ML[2], 2000);
    EXPECT_EQ(t->keyEvents->ELMP2, 1000);
}

} // namespace

namespace {

// Instruments store event times from the user offset (the zero point), not on the points' axis. The same
// event on a trace with an offset, its times stored from it, must measure what it measures on the trace
// without one: each reader converts the stored times once.
constexpr int32_t kOffset = 300;

std::unique_ptr<TSorData> WithOffset(std::unique_ptr<TSorData> t) {
    t->genParams->UO = kOffset;
    return t;
}

TSorBlockKeyEvents1E* StoredFromOffset(const TSorBlockKeyEvents1E& e) {
    auto* s = new TSorBlockKeyEvents1E();
    s->Assign(e);
    s->EPT -= kOffset;
    for (int32_t& m : s->ML)
        if (m != 0)
            m -= kOffset;
    return s;
}

void ExpectSameMeasurement(const TSorBlockKeyEvents1E& plain, const TSorBlockKeyEvents1E& stored) {
    EXPECT_EQ(stored.EPT, plain.EPT - kOffset);
    for (int m = 0; m < 5; ++m)
        EXPECT_EQ(stored.ML[m], plain.ML[m] == 0 ? 0 : plain.ML[m] - kOffset) << "ML" << m + 1;
    EXPECT_EQ(stored.EL, plain.EL);
    EXPECT_EQ(stored.unclampedLoss, plain.unclampedLoss);
    EXPECT_EQ(stored.ER, plain.ER);
    EXPECT_EQ(stored.ACI, plain.ACI);
    EXPECT_STREQ(stored.EC.text, plain.EC.text);
}

} // namespace

TEST(EventTimesFromTheUserOffset, AnEventIsMeasuredWhereItIsStored) {
    const struct {
        const char* name;
        void (*measure)(TSorData*, TSorBlockKeyEvents1E*);
    } measures[] = {
        {"loss", CalcEventLoss},
        {"reflectance", CalcEventReflectance},
        {"lead-in attenuation", CalcLeadInAttenuation},
        {"re-measure", [](TSorData* t, TSorBlockKeyEvents1E* e) { RecalcEvent(t, e, 0); }},
        {"re-measure following the peak", [](TSorData* t, TSorBlockKeyEvents1E* e) { RecalcEvent(t, e, 1); }},
        {"gain", [](TSorData* t, TSorBlockKeyEvents1E* e) { CalcEventReflectanceWithLoss(t, e, -0.5); }},
    };
    for (const auto& m : measures) {
        SCOPED_TRACE(m.name);
        // A reflection 3 dB high at point 1010 on a 0.5 dB step at point 1000.
        auto plain = PeakTrace(3.0, 0.5);
        auto offset = WithOffset(PeakTrace(3.0, 0.5));
        std::unique_ptr<TSorBlockKeyEvents1E> e(NewEvent(990, "1F9999", 400, 900, 1100, 1900));
        std::unique_ptr<TSorBlockKeyEvents1E> s(StoredFromOffset(*e));
        m.measure(plain.get(), e.get());
        m.measure(offset.get(), s.get());
        ExpectSameMeasurement(*e, *s);
    }
    // On the trace with the offset the figures are the step's and the peak's.
    auto offset = WithOffset(PeakTrace(3.0, 0.5));
    std::unique_ptr<TSorBlockKeyEvents1E> e(
        NewEvent(990 - kOffset, "1F9999", 400 - kOffset, 900 - kOffset, 1100 - kOffset, 1900 - kOffset));
    RecalcEvent(offset.get(), e.get(), 0);
    EXPECT_NEAR(e->unclampedLoss, 500, 2);
    EXPECT_EQ(offset->EventTimeToTraceTime(e->ML[4]), 1010);
}

TEST(EventTimesFromTheUserOffset, AVendorEventIsMeasuredWhereItIsStored) {
    for (const char* technique : {"LS", "2P"}) {
        SCOPED_TRACE(technique);
        auto plain = MakeTrace(StepLine(2000, 1000, 1.0));
        auto offset = WithOffset(MakeTrace(StepLine(2000, 1000, 1.0)));
        TSorBlockOZMEvents1E e, s;
        e.LMT = s.LMT = technique;
        e.ML[0] = 800;
        e.ML[1] = 1200;
        s.ML[0] = e.ML[0] - kOffset;
        s.ML[1] = e.ML[1] - kOffset;
        MeasureOZMEvent(plain.get(), &e);
        MeasureOZMEvent(offset.get(), &s);
        EXPECT_EQ(s.EL, e.EL);
    }
}

TEST(EventTimesFromTheUserOffset, TheTableSummaryIsMeasuredWhereTheEventsAreStored) {
    // The start of the fibre at point 400 and its end at 1000, where a 20 dB drop follows the backscatter.
    // The backscatter is flat: the return loss extrapolates it back to the zero point, which lies elsewhere
    // on the two traces.
    std::vector<double> v(2000, -5.0);
    for (int k = 1005; k < 2000; ++k)
        v[static_cast<size_t>(k)] = -25.0;
    auto table = [&](TSorData& t, bool stored) {
        auto add = [&](TSorBlockKeyEvents1E* e) {
            t.keyEvents->events.Add(stored ? StoredFromOffset(*e) : e);
        };
        std::unique_ptr<TSorBlockKeyEvents1E> start(NewEvent(400, "1F9999", 400, 400, 420, 800));
        std::unique_ptr<TSorBlockKeyEvents1E> end(NewEvent(1000, "0E9999", 600, 950, 1100, 1900));
        if (stored) {
            add(start.get());
            add(end.get());
        } else {
            add(start.release());
            add(end.release());
        }
        t.keyEvents->TNKE = 2;
        t.keyEvents->Renumber();
        t.keyEvents->ELMP1 = stored ? 400 - kOffset : 400;
    };
    auto plain = MakeTrace(v);
    auto offset = WithOffset(MakeTrace(v));
    table(*plain, false);
    table(*offset, true);
    RecalcAllEvents(plain.get(), plain->keyEvents);
    RecalcAllEvents(offset.get(), offset->keyEvents);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        ExpectSameMeasurement(*plain->keyEvents->events.items[i], *offset->keyEvents->events.items[i]);
    }
    const TSorBlockKeyEvents& a = *plain->keyEvents;
    const TSorBlockKeyEvents& b = *offset->keyEvents;
    EXPECT_EQ(b.ELMP2, a.ELMP2 - kOffset);
    EXPECT_EQ(b.RLMP1, a.RLMP1 - kOffset);
    EXPECT_EQ(b.EEL, a.EEL);
    EXPECT_NEAR(a.EEL, 0, 2);
    EXPECT_EQ(b.ORL, a.ORL);
    EXPECT_GT(a.ORL, 0);
    // A return loss between two positions of the points reads the events where they are stored.
    EXPECT_EQ(ReturnLossBetween(offset.get(), 450, 1000), ReturnLossBetween(plain.get(), 450, 1000));
    SetBackscatterCoefficient(plain.get(), -81.0);
    SetBackscatterCoefficient(offset.get(), -81.0);
    EXPECT_EQ(b.ORL, a.ORL);
}

// A section falling faster than any fibre (the fixture's lines fall 24.5 dB/km) is measured where its points
// show that fall clear of their scatter; where the scatter could have made it, or over two points, its
// attenuation is not measured (ACI 0, shown as "-"), as for a gain. Sections of 1.6 pulses unless said.
TEST(CalcLeadInAttenuation, AFallSteeperThanFibreIsMeasuredOnlyClearOfTheScatter) {
    struct Case {
        const char* what;
        int points;       // the section's
        double noiseDb;   // uniform scatter of each point, +-
        double direction; // 1: falls, -1: rises
        bool measured;
    } cases[] = {
        {"clean fall", 800, 0.0, 1, true},
        {"fall within a noise that could make it", 800, 0.3, 1, false},
        {"the same noise over 40 pulses", 20000, 0.3, 1, true},
        {"a gain within that noise", 800, 0.3, -1, false},
        {"two points", 2, 0.0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> noise(-c.noiseDb, c.noiseDb);
        std::vector<double> levels(static_cast<size_t>(c.points + 200));
        for (size_t k = 0; k < levels.size(); ++k)
            levels[k] = -5.0 - c.direction * kSlope * static_cast<double>(k) + (c.noiseDb > 0 ? noise(rng) : 0.0);
        auto t = MakeTrace(levels);
        const int32_t a = 100, b = a + c.points - 1;
        std::unique_ptr<TSorBlockKeyEvents1E> e(NewEvent(b, "0F9999", a, b, b + 10, b + 90));
        CalcLeadInAttenuation(t.get(), e.get());
        if (!c.measured) {
            EXPECT_EQ(e->ACI, 0);
        } else {
            EXPECT_NEAR(e->ACI, c.direction * AciOfLine(), c.noiseDb > 0 ? 1000.0 : 1.0);
        }
    }
}

