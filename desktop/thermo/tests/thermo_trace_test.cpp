// Temperature traces by comparison with a reference: generated trace pairs that differ by a known level
// step over a stretch, the "ATP" record with its patch file, the event differences and the final cut.
#include "common/base/tests/program_root_test.h"
#include "common/sorfile/sorfile.h"
#include "common/trace/sordata.h"
#include "desktop/painters/tests/test_traces.h"
#include "desktop/thermo/thermo_trace.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using sim::fibre::LinkBuilder;

constexpr double kDegDb = 0.0135;

// 12 km of points (2 m apart) along 6 km of fibre, a splice and 4 km more; far above the noise.
std::unique_ptr<TSorData> FibreTrace(double tdev = 25.0) {
    sim::fibre::Acquisition a;
    a.segments = {sim::fibre::PulseSegment{100, 2.0, 6000}};
    a.averages = 4096;
    auto t = sim::fibre::MakeSorData(
        sim::fibre::Generate(LinkBuilder().Fibre(6.0).Splice(0.1).Fibre(4.0).End(-14.0), a, 7));
    t->ozmParams->TEMPK = static_cast<uint16_t>(std::lround((tdev + 273.15) * 100));
    return t;
}

std::unique_ptr<TSorData> Copy(const TSorData& t) {
    auto c = std::make_unique<TSorData>();
    c->Assign(&t);
    return c;
}

int32_t PointAtKm(const TSorData& t, double km) {
    return static_cast<int32_t>(t.fxdParams->TimeToPoint(test_traces::TimeOfKm(t, km)));
}

// Lowers the levels of the points from km1 up to km2 by delta dB.
void Lower(TSorData& t, double km1, double km2, double delta) {
    for (int32_t i = PointAtKm(t, km1); i < PointAtKm(t, km2); ++i)
        t.dataPts->SetPoint(i, t.dataPts->GetPoint(i) - delta);
}

void AddRawItem(TSorData& t, const char* description, const void* data, int32_t size) {
    auto* item = new TEmbData1E;
    item->SetDescription(description);
    item->SetData(data, size);
    t.embData->AddItem(item);
}

// Temperature of a step delta in the comparison method: the first estimate with the base factor, then
// the factor at that estimate.
double ReEvaluated(double delta, double k, double tdev) {
    return delta / ThermoFactorAt(k, delta / k + tdev) + tdev;
}

std::unique_ptr<TSorData> Reload(TSorData& t) {
    std::vector<uint8_t> image;
    EXPECT_EQ(sim::fibre::SaveSorImage(t, image), 0);
    auto back = std::make_unique<TSorData>();
    TSorFile f(image.data(), image.size());
    EXPECT_EQ(back->LoadGuarded(f), 0);
    return back;
}

class ThermoTrace : public ProgramRootTest {};

TEST_F(ThermoTrace, FactorAndDeviceTemperature) {
    EXPECT_NEAR(ThermoFactorAt(kDegDb, 26.85), kDegDb, 1e-12);
    EXPECT_NEAR(ThermoFactorAt(kDegDb, -73.15), kDegDb * 2.25, 1e-12);
    TSorData t;
    t.ozmParams->TEMPK = 29815;
    t.ozmParams->TEMP2 = 27315;
    EXPECT_NEAR(DeviceTemperature(&t), 25.0, 1e-9);
    t.ozmParams->TEMPK = 0; // the second field stands in
    EXPECT_NEAR(DeviceTemperature(&t), 0.0, 1e-9);
}

// A stretch of s lowered by delta against the unchanged reference: the comparison window (0.5 km) and
// the slope 0 leave the step alone, so the stretch reads the re-evaluated formula, bounded to -50 .. 100.
TEST_F(ThermoTrace, ComparisonWithAReferenceGivesTheFormulasTemperatures) {
    struct Case {
        double tdev, delta;
    } cases[] = {{25, 0.1}, {25, -0.05}, {25, 2.0}, {-45, -0.2}, {60, 0.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Tdev " << c.tdev << " delta " << c.delta);
        auto r = FibreTrace(c.tdev);
        auto s = Copy(*r);
        Lower(*s, 2.0, 4.0, c.delta);
        const uint8_t note[4] = {1, 2, 3, 4};
        AddRawItem(*s, "NOTE", note, 4); // an embedded item: the factor k counts

        ASSERT_EQ(CalcThermoTraceATP(s.get(), r.get(), 0.5, 0.0, 0.2, 0.0, kDegDb, 0), 1);
        const double inside = std::clamp(ReEvaluated(c.delta, kDegDb, c.tdev), -50.0, 100.0);
        const int32_t pA = PointAtKm(*s, 2.0);
        const int32_t pB = PointAtKm(*s, 4.0);
        EXPECT_NEAR(s->dataPts->GetPoint(pA + 10), inside, 1e-3);
        EXPECT_NEAR(s->dataPts->GetPoint(pB - 1), inside, 1e-3);
        EXPECT_NEAR(s->dataPts->GetPoint(pA - 10), c.tdev, 1e-3);
        EXPECT_NEAR(s->dataPts->GetPoint(pB + 10), c.tdev, 1e-3);
        // Each point is the mean of its own temperature and its predecessor's.
        EXPECT_NEAR(s->dataPts->GetPoint(pA), (inside + c.tdev) / 2, 1e-3);
        EXPECT_NEAR(s->dataPts->GetPoint(pB), (inside + c.tdev) / 2, 1e-3);

        EXPECT_EQ(s->GetDataMode(), 2);
        EXPECT_TRUE(s->ozmParams->GetFlags() & 0x4000);
        EXPECT_EQ(s->dataPts->GetFirstSet()->SF, 10000);
        EXPECT_DOUBLE_EQ(s->levelMax, 100.0);
        EXPECT_DOUBLE_EQ(s->levelMin, -50.0);
        // The temperatures survive a save and a reload.
        EXPECT_NEAR(Reload(*s)->dataPts->GetPoint(pA + 10), inside, 0.006);
    }
}

TEST_F(ThermoTrace, ComparisonFactorComesFromTheEmbeddedItems) {
    auto r = FibreTrace();
    const int32_t p = PointAtKm(*r, 3.0);

    // No embedded item: kFallback.
    auto s = Copy(*r);
    Lower(*s, 2.0, 4.0, 0.1);
    ASSERT_EQ(CalcThermoTraceATP(s.get(), r.get(), 0.5, 0.0, 0.2, 0.02, kDegDb, 0), 1);
    EXPECT_NEAR(s->dataPts->GetPoint(p), ReEvaluated(0.1, 0.02, 25), 1e-3);

    // An embedded "SOR" trace is the reference, whatever the caller passes.
    auto s2 = Copy(*r);
    Lower(*s2, 2.0, 4.0, 0.1);
    test_traces::Embed(*s2, *r);
    ASSERT_EQ(CalcThermoTraceATP(s2.get(), nullptr, 0.5, 0.0, 0.2, 0.0, kDegDb, 0), 1);
    EXPECT_NEAR(s2->dataPts->GetPoint(p), ReEvaluated(0.1, kDegDb, 25), 1e-3);

    // A base factor of 0 would divide by zero: nothing is done.
    auto s3 = Copy(*r);
    Lower(*s3, 2.0, 4.0, 0.1);
    const float before = s3->dataPts->GetPointF(p);
    EXPECT_EQ(CalcThermoTraceATP(s3.get(), r.get(), 0.5, 0.0, 0.2, 0.0, kDegDb, 0), 0);
    EXPECT_EQ(s3->dataPts->GetPointF(p), before);
    EXPECT_EQ(s3->GetDataMode(), 0);
    // Without any reference there is nothing to compare.
    EXPECT_EQ(CalcThermoTraceATP(s3.get(), nullptr, 0.5, 0.0, 0.2, 0.02, kDegDb, 0), 0);
}

TEST_F(ThermoTrace, ComparisonRunsOverThePointsBothTracesHave) {
    auto r = FibreTrace();
    auto s = Copy(*r);
    s->dataPts->GetFirstSet()->points.resize(3000);
    s->dataPts->RebuildValues();
    s->fxdParams->NPPW[0] = 3000;
    ASSERT_EQ(CalcThermoTraceATP(s.get(), r.get(), 0.5, 0.0, 0.2, 0.02, kDegDb, 0), 1);
    EXPECT_EQ(s->dataPts->GetPointCount(), 3000);

    // Points of s beyond the reference's take the device temperature.
    auto shortRef = Copy(*r);
    shortRef->dataPts->GetFirstSet()->points.resize(2000);
    shortRef->dataPts->RebuildValues();
    auto s2 = Copy(*r);
    Lower(*s2, 5.0, 7.0, 0.1);
    ASSERT_EQ(CalcThermoTraceATP(s2.get(), shortRef.get(), 0.5, 0.0, 0.2, 0.02, kDegDb, 0), 1);
    EXPECT_NEAR(s2->dataPts->GetPoint(PointAtKm(*s2, 6.0)), 25.0, 1e-3);
}

TEST_F(ThermoTrace, AtpRecordFromTheItemAndThePatchFile) {
    TUnitATP stored;
    stored.R2AS = 1500;
    stored.LbegT0 = 25000; // 0.5 km
    stored.LendT0 = 35000;
    stored.dTdT = 12;
    TSorData t;
    t.supParams->OMSN = "777";
    AddRawItem(t, "ATP", &stored, sizeof stored);

    TUnitATP rec;
    ASSERT_TRUE(ReadTraceAtp(&t, rec));
    EXPECT_EQ(rec.R2AS, 1500);
    EXPECT_EQ(rec.LbegT0, 25000);
    EXPECT_EQ(rec.dTdT, 12);

    // A patch for the unit that is not enabled: the "NODEVICE" patch applies.
    WriteFile(root / "etc" / "unit_patch.ini",
              "[Unit_777]\nEnabled=0\n[ATP_777]\nLbegT0=0.3\n"
              "[Unit_NODEVICE]\nEnabled=1\n[ATP_NODEVICE]\nLbegT0=0.8\n");
    ASSERT_TRUE(ReadTraceAtp(&t, rec));
    EXPECT_EQ(rec.LbegT0, 40000);
    EXPECT_EQ(rec.R2AS, 1500);
    WriteFile(root / "etc" / "unit_patch.ini",
              "[Unit_777]\nEnabled=1\n[ATP_777]\nLbegT0=0.3\n"
              "[Unit_NODEVICE]\nEnabled=1\n[ATP_NODEVICE]\nLbegT0=0.8\n");
    ASSERT_TRUE(ReadTraceAtp(&t, rec));
    EXPECT_EQ(rec.LbegT0, 15000);

    // A short item fills only its own bytes; the rest, dTdT included, is 0.
    std::filesystem::remove(root / "etc" / "unit_patch.ini");
    TSorData shortItem;
    AddRawItem(shortItem, "atp", &stored, 20);
    ASSERT_TRUE(ReadTraceAtp(&shortItem, rec));
    EXPECT_EQ(rec.LbegT0, 25000);
    EXPECT_EQ(rec.LendT0, 0);
    EXPECT_EQ(rec.dTdT, 0);
    TSorData none;
    EXPECT_FALSE(ReadTraceAtp(&none, rec));
    EXPECT_EQ(rec.ACI0, 0);
}

// With an "ATP" item the record sets the window, the slope and an offset beyond the zero point.
TEST_F(ThermoTrace, ComparisonTakesItsCorrectionsFromTheAtpRecord) {
    auto r = FibreTrace();
    auto s = Copy(*r);
    TUnitATP atp;
    atp.ACI0 = 0;       // no slope
    atp.dEL0 = 1000;    // 0.1 dB below the reference beyond distance 0
    atp.LbegT0 = 25000; // window 0.5 .. 0.7 km
    atp.LendT0 = 35000;
    AddRawItem(*s, "ATP", &atp, sizeof atp);
    ASSERT_EQ(CalcThermoTraceATP(s.get(), r.get(), 3.0, -0.5, 1.0, 0.0, kDegDb, 0), 1);
    EXPECT_NEAR(s->dataPts->GetPoint(PointAtKm(*s, 5.0)), ReEvaluated(-0.1, kDegDb, 25), 1e-3);
}

class ThermoTraceRef : public ThermoTrace {
protected:
    std::unique_ptr<TSorData> base = FibreTrace();
    std::unique_ptr<TSorData> model = Copy(*base);

    void SetUp() override {
        ThermoTrace::SetUp();
        // A flat reference model with the marker window 0.5 .. 1.0 km on event 1; valid up to 8 km.
        for (int32_t i = 0; i < model->dataPts->GetPointCount(); ++i)
            model->dataPts->SetPoint(i, -10.0);
        model->keyEvents->events.Clear();
        test_traces::AddKeyEvent(*model, 0.0, "1F9999");
        test_traces::AddKeyEvent(*model, 1.5, "0F9999");
        test_traces::AddKeyEvent(*model, 8.0, "0E9999");
        model->keyEvents->GetEvent(1)->ML[0] = test_traces::TimeOfKm(*model, 0.5);
        model->keyEvents->GetEvent(1)->ML[1] = test_traces::TimeOfKm(*model, 1.0);
        model->keyEvents->ELMP2 = test_traces::TimeOfKm(*model, 8.0);
    }
    // s: the base trace lowered by delta over 3 .. 4 km (and 9 .. 10 km), the base embedded.
    std::unique_ptr<TSorData> Measured(double delta) {
        auto s = Copy(*base);
        Lower(*s, 3.0, 4.0, delta);
        Lower(*s, 9.0, 10.0, delta);
        test_traces::Embed(*s, *base);
        return s;
    }
};

TEST_F(ThermoTraceRef, StoresTheTemperaturesUnaveragedWithinTheirBounds) {
    const double f25 = ThermoFactorAt(kDegDb, 25);
    const int32_t pA = PointAtKm(*base, 3.0);
    struct Case {
        double delta, tmin, tmax, expected;
    } cases[] = {
        {0.01, -60, 140, 0.01 / f25 + 25},                          // within a degree: no re-evaluation
        {-0.01, 24.5, 140, 24.5},                                   // bounded below
        {0.1, -60, 30, 0.1 / ThermoFactorAt(kDegDb, 30) + 25},      // re-evaluated at the bound: not bounded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "delta " << c.delta << " bounds " << c.tmin << " " << c.tmax);
        auto s = Measured(c.delta);
        ASSERT_EQ(CalcThermoTraceRef(s.get(), model.get(), kDegDb, c.tmin, c.tmax), 1);
        EXPECT_NEAR(s->dataPts->GetPoint(pA), c.expected, 1e-3); // the first point of the stretch: no mean
        EXPECT_NEAR(s->dataPts->GetPoint(pA + 20), c.expected, 1e-3);
        EXPECT_NEAR(s->dataPts->GetPoint(pA - 1), 25.0, 1e-3);
        // Behind the model's end-to-end marker the device temperature stands.
        EXPECT_NEAR(s->dataPts->GetPoint(PointAtKm(*s, 9.5)), 25.0, 1e-3);
        EXPECT_DOUBLE_EQ(s->levelMax, 140.0);
        EXPECT_DOUBLE_EQ(s->levelMin, -60.0);
        // The method's negated store under the instrument's old coding: the file holds +T in counts.
        EXPECT_EQ(static_cast<int16_t>(s->dataPts->GetFirstSet()->points[static_cast<size_t>(pA)]),
                  std::lround(c.expected * 100));
        EXPECT_NEAR(Reload(*s)->dataPts->GetPoint(pA), c.expected, 0.006);
    }
}

TEST_F(ThermoTraceRef, NeedsItsTraces) {
    auto s = Copy(*base);
    EXPECT_EQ(CalcThermoTraceRef(s.get(), model.get(), kDegDb, -60, 140), 0); // no embedded trace
    auto s2 = Measured(0.1);
    EXPECT_EQ(CalcThermoTraceRef(s2.get(), nullptr, kDegDb, -60, 140), 0);
    TSorData empty;
    EXPECT_EQ(CalcThermoTraceRef(s2.get(), &empty, kDegDb, -60, 140), 0);
    EXPECT_EQ(CalcThermoTraceRef(s2.get(), model.get(), 0.0, -60, 140), 0);
    EXPECT_EQ(s2->GetDataMode(), 0);
}

TEST_F(ThermoTrace, EventDifferencesAgainstTheEmbeddedTrace) {
    auto t = test_traces::MakeTrace(2000, 0.005, [](int32_t i) { return -2.0 - 0.002 * i; });
    test_traces::AddKeyEvent(*t, 0.0, "1F9999", 0.0, -40, 0.2);
    test_traces::AddKeyEvent(*t, 4.0, "0F9999", 5.0, 0, 0.2);
    test_traces::AddKeyEvent(*t, 8.0, "0F9999", 0.3, 0, 0.25);
    auto e = Copy(*t);
    t->keyEvents->GetEvent(1)->unclampedLoss = 5000;
    e->keyEvents->GetEvent(1)->unclampedLoss = 45000;
    e->keyEvents->GetEvent(1)->EL = 32767;
    e->keyEvents->GetEvent(2)->unclampedLoss = 100;
    t->keyEvents->GetEvent(2)->unclampedLoss = 300;
    e->keyEvents->GetEvent(2)->ACI = 190;
    test_traces::Embed(*t, *e);

    TSorBlockKeyEvents out;
    t->GetRefDiffEvents(&out);
    ASSERT_EQ(out.events.count, 3);
    EXPECT_EQ(out.GetEvent(1)->unclampedLoss, 40000);
    EXPECT_EQ(out.GetEvent(1)->EL, 32767);
    EXPECT_EQ(out.GetEvent(2)->unclampedLoss, -200);
    EXPECT_EQ(out.GetEvent(2)->EL, -200);
    EXPECT_EQ(out.GetEvent(2)->ACI, -60);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(out.GetEvent(i)->ER, 0);
    EXPECT_EQ(out.GetEvent(2)->EPT, t->keyEvents->GetEvent(2)->EPT);

    // Tables of different sizes: the embedded trace takes this trace's events first.
    auto t2 = Copy(*t);
    t2->embData->Clear();
    auto e2 = Copy(*e);
    e2->keyEvents->events.Delete(2);
    e2->keyEvents->TNKE = 2;
    test_traces::Embed(*t2, *e2);
    TSorBlockKeyEvents out2;
    t2->GetRefDiffEvents(&out2);
    EXPECT_EQ(out2.events.count, 3);

    // Without an embedded trace nothing changes.
    TSorBlockKeyEvents untouched;
    test_traces::MakeTrace(10, 0.005, [](int32_t) { return -1.0; })->GetRefDiffEvents(&untouched);
    EXPECT_EQ(untouched.events.count, 0);
}

TEST_F(ThermoTrace, ScaleBuildsTheModelFromTheEvents) {
    auto t = test_traces::MakeTrace(2000, 0.005, [](int32_t i) { return -2.0 - 0.002 * i; });
    t->ozmParams->TEMPK = 29815;
    test_traces::AddKeyEvent(*t, 0.5, "0F9999", 0.0, 0, 0.0);
    test_traces::AddKeyEvent(*t, 4.0, "0F9999", 0.3, 0, 0.2);
    test_traces::AddKeyEvent(*t, 8.0, "0F9999", 0.1, 0, 0.4);
    int32_t at[3];
    for (int i = 0; i < 3; ++i) {
        TSorBlockKeyEvents1E* e = t->keyEvents->GetEvent(i);
        e->unclampedLoss = e->EL;
        at[i] = static_cast<int32_t>(t->fxdParams->TimeToPoint(e->EPT));
    }
    const auto half = static_cast<int32_t>(std::ceil(500 / (t->fxdParams->DS[0] * 1e-4))); // 100 ns
    const double km = t->fxdParams->GetPointSpacingKm();
    const double lower = t->levelMin;
    ScaleThermoTrace(t.get(), 200, -5.0, 0.01, 0);

    auto level = [&](int32_t p) { return t->dataPts->GetPoint(p); };
    EXPECT_EQ(t->dataPts->GetFirstSet()->SF, 200);
    EXPECT_NEAR(level(at[0] - 1), lower, 1e-3); // before event 0
    // Event 0 without reflectance: half a pulse from the start level down, then the section from it.
    const double B1 = km * 0.2;
    EXPECT_NEAR(level(at[0]), -5.0, 1e-3);
    EXPECT_NEAR(level(at[0] + half - 1), -5.0 - (half - 1) * B1, 1e-3);
    EXPECT_NEAR(level(at[0] + half), -5.0, 1e-3);
    EXPECT_NEAR(level(at[1] - 1), -5.0 - (at[1] - 1 - at[0] - half) * B1, 1e-3);
    EXPECT_NEAR(level(at[1]), -5.0 - (at[1] - at[0]) * B1 - 0.3 - 25 * 0.01, 1e-3); // the next half pulse
    // After event 1 its loss and the device temperature x k come off.
    const double o1 = -5.0 - (at[1] - at[0]) * B1 - 0.3 - 25 * 0.01;
    const double B2 = km * 0.4;
    EXPECT_NEAR(level(at[1] + half), o1, 1e-3);
    EXPECT_NEAR(level(at[2]), o1 - (at[2] - at[1] - half) * B2, 1e-3);
    EXPECT_EQ(t->keyEvents->ELMP2, t->keyEvents->GetEvent(2)->EPT);
    // Points the model leaves alone keep their levels under the new scale factor.
    EXPECT_NEAR(Reload(*t)->dataPts->GetPoint(1900), -2.0 - 0.002 * 1900, 1e-3);
}

TEST_F(ThermoTrace, CutThreeKilometresBehindTheFibreEnd) {
    sim::fibre::SorOptions options;
    options.keyEvents = true;
    auto t = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3), options);
    const TSorBlockKeyEvents1E* end = t->keyEvents->GetEvent(t->keyEvents->events.count - 1);
    ASSERT_EQ(end->EC.text[1], 'E');
    const double kmPerTime = 299792.5 / (t->fxdParams->GI * 1e-5) * 1e-10;
    const double tCut = 3.0 / kmPerTime + end->EPT;
    const auto expected = static_cast<int32_t>(t->fxdParams->TimeToPoint(tCut));
    ASSERT_LT(expected, t->dataPts->GetPointCount());
    const float kept = t->dataPts->GetPointF(expected - 1);

    TruncateAfterFiberEnd(t.get());
    EXPECT_EQ(t->dataPts->GetPointCount(), expected);
    EXPECT_EQ(t->fxdParams->NPPW[0], expected);
    EXPECT_EQ(t->fxdParams->AR, static_cast<int32_t>(tCut));
    EXPECT_EQ(t->dataPts->GetPointF(expected - 1), kept);

    // Without an end event: 3 km behind distance 0.
    auto plain = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3));
    TruncateAfterFiberEnd(plain.get());
    EXPECT_EQ(plain->dataPts->GetPointCount(), static_cast<int32_t>(plain->fxdParams->TimeToPoint(3.0 / kmPerTime)));
    // The segments of a longer recording follow the cut.
    auto haul = sim::fibre::MakeSorData(sim::fibre::LongHaulScenario().Generate(3));
    TruncateAfterFiberEnd(haul.get());
    EXPECT_EQ(haul->fxdParams->TPW, 1);
    EXPECT_EQ(haul->fxdParams->GetPointCount(), haul->dataPts->GetPointCount());
}

} // namespace
