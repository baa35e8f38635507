// Temperature traces from a trace flattened along its events: the event merge with its weights, the
// reference window, the conversion with its bounds, and the ends of the result.
#include "analysis/events/editing.h"
#include "common/base/tests/program_root_test.h"
#include "common/trace/sordata.h"
#include "desktop/painters/tests/test_traces.h"
#include "desktop/thermo/thermo_trace.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using sim::fibre::LinkBuilder;

constexpr double kDegDb = 0.0135;

std::unique_ptr<TSorData> SpliceTrace(double spliceLossDb, uint64_t seed = 7) {
    sim::fibre::Acquisition a;
    a.segments = {sim::fibre::PulseSegment{100, 2.0, 6000}};
    a.averages = 4096;
    auto t = sim::fibre::MakeSorData(
        sim::fibre::Generate(LinkBuilder().Fibre(6.0).Splice(spliceLossDb).Fibre(4.0).End(-14.0), a, seed));
    t->ozmParams->TEMPK = 29815; // 25 degrees
    return t;
}

std::unique_ptr<TSorData> Copy(const TSorData& t) {
    auto c = std::make_unique<TSorData>();
    c->Assign(&t);
    return c;
}

int32_t Km(const TSorData& t, double km) {
    return test_traces::TimeOfKm(t, km);
}

int32_t PointAtKm(const TSorData& t, double km) {
    return static_cast<int32_t>(t.fxdParams->TimeToPoint(Km(t, km)));
}

// The launch (markers together), the splice at 6 km measured over 1 .. 2.5 km and the end at 10 km
// over 6.5 .. 7.5 km; attenuations in 0.0001 dB/km as the merge leaves them.
void AddEvents(TSorData& t) {
    t.keyEvents->events.Clear();
    test_traces::AddKeyEvent(t, 0.0, "1F9999", 0.0, -45, 0.0);
    test_traces::AddKeyEvent(t, 6.0, "0F9999", 0.1, 0, 0.0);
    test_traces::AddKeyEvent(t, 10.0, "1E9999", 0.0, -14, 0.0);
    const double markers[3][2] = {{0, 0}, {1.0, 2.5}, {6.5, 7.5}};
    for (int i = 0; i < 3; ++i) {
        TSorBlockKeyEvents1E* e = t.keyEvents->GetEvent(i);
        e->ML[0] = Km(t, markers[i][0]);
        e->ML[1] = Km(t, markers[i][1]);
        e->ACI = i == 0 ? 0 : 2000;
        e->unclampedLoss = e->EL;
    }
}

void Lower(TSorData& t, double km1, double km2, double delta) {
    for (int32_t i = PointAtKm(t, km1); i < PointAtKm(t, km2); ++i)
        t.dataPts->SetPoint(i, t.dataPts->GetPoint(i) - delta);
}

// The conversion law: the temperature of a level difference M (dB) at device temperature tdev.
struct TLaw {
    double C, G;
    explicit TLaw(double k, double tdev)
        : C(k * 298.0 * 298.0 / (5 * std::log10(std::exp(1.0)))), G(std::exp(C / (tdev + 273.15)) - 1) {}
    double Temperature(double M) const { return C / std::log(1 + G * std::pow(10.0, 0.2 * M)) - 273.15; }
    double Difference(double T) const { return 5 * std::log10((std::exp(C / (T + 273.15)) - 1) / G); }
};

class ThermoEvents : public ProgramRootTest {};

TEST_F(ThermoEvents, ReferenceWindow) {
    auto t = SpliceTrace(0.1);
    double start = 0, width = 0;
    ThermoReferenceWindow(t.get(), t->keyEvents, 0.2, start, width);
    EXPECT_DOUBLE_EQ(start, 0.2); // no events: 0.12 km from 0.2 km
    EXPECT_DOUBLE_EQ(width, 0.12);

    AddEvents(*t);
    ThermoReferenceWindow(t.get(), t->keyEvents, 0.2, start, width);
    EXPECT_NEAR(start, 1.375, 1e-4); // the last three quarters of event 1's markers
    EXPECT_NEAR(width, 1.125, 1e-4);

    TUnitATP atp;
    atp.LbegT0 = Km(*t, 0.4);
    atp.LendT0 = Km(*t, 0.9);
    auto* item = new TEmbData1E;
    item->SetDescription("ATP");
    item->SetData(&atp, sizeof atp);
    t->embData->AddItem(item);
    ThermoReferenceWindow(t.get(), t->keyEvents, 0.2, start, width);
    EXPECT_NEAR(start, 0.4, 1e-4);
    EXPECT_NEAR(width, 0.5, 1e-4);
}

// Two runs on the same events, one of them with level steps away from every marker window: the steps
// move the level difference by their size; beyond 2 dB the difference stays at 2 dB.
TEST_F(ThermoEvents, ConversionFollowsTheLawWithinTwoDecibels) {
    auto a = SpliceTrace(0.1);
    AddEvents(*a);
    auto b = Copy(*a);
    Lower(*b, 3.0, 3.5, 5.0);
    Lower(*b, 4.0, 4.5, 0.1);
    Lower(*b, 8.0, 8.5, -5.0);
    CalcThermoTraceEvents(a.get(), nullptr, 0.2, kDegDb);
    CalcThermoTraceEvents(b.get(), nullptr, 0.2, kDegDb);

    const TLaw law(kDegDb, 25.0);
    for (double km : {3.2, 8.2}) {
        SCOPED_TRACE(km);
        const double expected = law.Temperature(km < 5 ? 2.0 : -2.0);
        EXPECT_NEAR(b->dataPts->GetPoint(PointAtKm(*b, km)), expected, 0.006);
        EXPECT_NEAR(b->dataPts->GetPoint(PointAtKm(*b, km) + 40), expected, 0.006);
    }
    for (int32_t p = PointAtKm(*a, 4.1); p < PointAtKm(*a, 4.4); p += 37) {
        const double M = law.Difference(a->dataPts->GetPoint(p));
        EXPECT_NEAR(b->dataPts->GetPoint(p), law.Temperature(M + 0.1), 0.02);
    }
    // Unchanged points give the same temperatures.
    EXPECT_EQ(a->dataPts->GetPointF(PointAtKm(*a, 5.0)), b->dataPts->GetPointF(PointAtKm(*b, 5.0)));
    // The level difference of the reference window itself is 0: the device temperature.
    EXPECT_NEAR(law.Temperature(0), 25.0, 1e-9);

    EXPECT_EQ(b->GetDataMode(), 2);
    EXPECT_EQ(b->ozmParams->TYP, "TC");
    EXPECT_EQ(b->ozmParams->MM[0].BWU1, 450);
    EXPECT_DOUBLE_EQ(b->levelMax, 140.0);
    EXPECT_DOUBLE_EQ(b->levelMin, -60.0);
}

TEST_F(ThermoEvents, EndsOfTheResult) {
    auto t = SpliceTrace(0.1);
    AddEvents(*t);
    CalcThermoTraceEvents(t.get(), nullptr, 0.2, kDegDb);
    // Behind the last event: the device temperature.
    for (double km : {10.0, 10.5, 11.9})
        EXPECT_NEAR(t->dataPts->GetPoint(PointAtKm(*t, km)), 25.0, 0.006);
    // Up to event 1's first marker: one straight line.
    const int32_t p1 = PointAtKm(*t, 1.0);
    const double y0 = t->dataPts->GetPoint(0);
    const double slope = (t->dataPts->GetPoint(p1) - y0) / p1;
    for (int32_t p = 0; p <= p1; p += 50)
        EXPECT_NEAR(t->dataPts->GetPoint(p), y0 + slope * p, 0.015);

    // No thermal factor: nothing is done.
    auto u = SpliceTrace(0.1);
    AddEvents(*u);
    const float before = u->dataPts->GetPointF(100);
    CalcThermoTraceEvents(u.get(), nullptr, 0.2, 0.0);
    EXPECT_EQ(u->dataPts->GetPointF(100), before);
    EXPECT_EQ(u->GetDataMode(), 0);
}

TEST_F(ThermoEvents, MergeBlendsLossesAndAttenuationsByFibreType) {
    struct Case {
        int16_t ft;
        double w1, w2;
    } cases[] = {{652, 0.5, 0.5}, {651, -0.4, 1.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ft);
        auto r = SpliceTrace(0.1);
        AddEvents(*r);
        for (int i = 1; i < 3; ++i) // the reference's events as the analysis leaves them
            r->keyEvents->GetEvent(i)->ACI = 200;
        r->keyEvents->GetEvent(1)->unclampedLoss = 120;
        auto s = SpliceTrace(0.3, 9);
        s->genParams->FT = c.ft;

        // What s measures at the reference's positions.
        auto measured = Copy(*s);
        CopyEventsFromTrace(measured.get(), r.get());
        const TSorBlockKeyEvents1E* m1 = measured->keyEvents->GetEvent(1);
        const TSorBlockKeyEvents1E* m2 = measured->keyEvents->GetEvent(2);

        MergeRefEvents(s.get(), r.get(), 0);
        ASSERT_EQ(s->keyEvents->events.count, 3);
        const TSorBlockKeyEvents1E* e1 = s->keyEvents->GetEvent(1);
        const TSorBlockKeyEvents1E* e2 = s->keyEvents->GetEvent(2);
        EXPECT_EQ(e1->unclampedLoss, static_cast<int32_t>(m1->unclampedLoss * (1 - c.w1) + 120 * c.w1));
        EXPECT_EQ(e1->EL, e1->unclampedLoss);
        // 1 km of markers: the attenuations blended, in 0.0001 dB/km.
        EXPECT_NEAR(e2->ACI, (m2->ACI * 0.001 * (1 - c.w2) + 0.2 * c.w2) * 10000, 1);
        // 1.5 km of markers as well: the same blend.
        EXPECT_NEAR(e1->ACI, (m1->ACI * 0.001 * (1 - c.w2) + 0.2 * c.w2) * 10000, 1);
        EXPECT_EQ(e2->ER, m2->ER - 22000);
        EXPECT_EQ(s->keyEvents->GetEvent(0)->ER, measured->keyEvents->GetEvent(0)->ER); // before `first`
    }
}

TEST_F(ThermoEvents, MergeFitsLongSectionsAndTakesOverTheEmbeddedTrace) {
    auto r = SpliceTrace(0.1);
    AddEvents(*r);
    r->keyEvents->GetEvent(1)->ML[0] = Km(*r, 1.0);
    r->keyEvents->GetEvent(1)->ML[1] = Km(*r, 5.5);
    auto s = SpliceTrace(0.3, 9);
    s->ozmParams->TEMPK = 30315;
    s->fxdParams->GI = r->fxdParams->GI + 200;
    auto as = SpliceTrace(0.3, 11);
    as->ozmParams->TEMPK = 1;
    auto evE = Copy(*as);
    AddEvents(*evE);
    test_traces::Embed(*s, *evE);
    const double giS = s->fxdParams->GI * 1e-5;
    const double giR = r->fxdParams->GI * 1e-5;

    MergeRefEvents(s.get(), r.get(), 1);
    // 4.5 km of markers: the slope of lines fitted through both traces (0.2 dB/km fibre).
    EXPECT_NEAR(s->keyEvents->GetEvent(1)->ACI, 2000, 30);
    // With AS2EL the losses after `first` are the embedded trace's.
    EXPECT_EQ(s->keyEvents->GetEvent(2)->unclampedLoss, EmbeddedSorTrace(s.get())->keyEvents->GetEvent(2)->unclampedLoss);
    // The points are the embedded trace's; the group index the mean of both; the temperature s's own.
    EXPECT_EQ(s->dataPts->GetPointF(1234), as->dataPts->GetPointF(1234));
    EXPECT_EQ(s->fxdParams->GI, static_cast<int32_t>((giS + giR) / 2 * 99999.99999999999 + 0.5));
    EXPECT_EQ(s->ozmParams->TEMPK, 30315);

    // Without an embedded trace the events are merged and the points stay.
    auto plain = SpliceTrace(0.3, 9);
    const float before = plain->dataPts->GetPointF(1234);
    MergeRefEvents(plain.get(), r.get(), 1);
    EXPECT_EQ(plain->keyEvents->events.count, 3);
    EXPECT_EQ(plain->dataPts->GetPointF(1234), before);
}

} // namespace
