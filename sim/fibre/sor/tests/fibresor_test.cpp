#include "sim/fibre/sor/fibresor.h"

#include "sim/fibre/scenarios.h"

#include "common/base/tests/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

using namespace sim::fibre;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Image(TSorData& sor) {
    Bytes b;
    EXPECT_EQ(SaveSorImage(sor, b), SOR_OK);
    return b;
}

Bytes ReadFile(const std::string& path) {
    Bytes b;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            b.insert(b.end(), buf, buf + n);
        std::fclose(f);
    }
    return b;
}


// Everything a consumer reads of the trace agrees with the generator: the point count, each stored
// and decoded point, the time of each point (to rounding: the two sum the spacings in their own order),
// the segment of each point and its pulse width, and the point of each ground-truth event.
void ExpectSameTrace(const TSorData& sor, const FibreTrace& g) {
    const TSorBlockFixedParameters& x = *sor.fxdParams;
    ASSERT_EQ(x.GetPointCount(), g.PointCount());
    ASSERT_EQ(sor.dataPts->GetPointCount(), g.PointCount());
    const std::vector<uint16_t> points = g.AllPoints();
    int bad = 0;
    for (int32_t k = 0; k < g.PointCount() && bad < 5; ++k) {
        const uint16_t raw = sor.dataPts->GetFirstSet()->points[static_cast<size_t>(k)];
        const uint16_t want = points[static_cast<size_t>(k)];
        const double level = sor.dataPts->GetPoint(k), time = x.PointToTime(k);
        if (raw != want || std::fabs(level - g.StoredLevel(k)) > 1e-5 || // levels are floats
            std::fabs(time - g.PointTime(k)) > 1e-6 || x.GetPulseIndex(k) != g.SegmentOfPoint(k)) {
            ADD_FAILURE() << "point " << k << ": raw " << raw << " vs " << want << ", level " << level
                          << " vs " << g.StoredLevel(k) << ", time " << time << " vs " << g.PointTime(k)
                          << ", segment " << x.GetPulseIndex(k) << " vs " << g.SegmentOfPoint(k);
            ++bad;
        }
    }
    EXPECT_NEAR(x.GetEndTime(), g.EndTime(), 1e-6);
    for (const SegmentTrace& s : g.segments)
        EXPECT_EQ(x.GetPulseWidthAt(s.PointTime(s.pointCount / 2)), s.pulseWidthNs);
    for (const TruthEvent& e : g.events)
        EXPECT_NEAR(x.TimeToPoint(e.time), g.TimeToPoint(e.time), 1e-9) << EventKindName(e.kind);
}

} // namespace

// Every scenario's trace loads from its memory image and from its file, holds the generator's points on
// the generator's time axis, proves its points untouched, and saves again to the same bytes.
TEST(FibreSor, LoadsFromMemoryAndFileWithTheGeneratedPointsAndTimeAxis) {
    for (const Scenario& sc : AllScenarios()) {
        SCOPED_TRACE(sc.name);
        const FibreTrace g = sc.Generate(3);
        auto made = MakeSorData(g);
        ExpectSameTrace(*made, g);
        const Bytes image = Image(*made);

        TSorData fromMemory;
        TSorFile mem(image.data(), image.size());
        ASSERT_EQ(fromMemory.LoadGuarded(mem), SOR_OK);
        ExpectSameTrace(fromMemory, g);
        EXPECT_FALSE(fromMemory.modified);

        TempFolder dir;
        const std::string path = dir.Path("trace.sor");
        ASSERT_EQ(SaveSorFile(*made, path.c_str()), SOR_OK);
        EXPECT_EQ(ReadFile(path), image);
        TSorData fromFile;
        ASSERT_EQ(fromFile.LoadFromFile(path.c_str()), SOR_OK);
        EXPECT_FALSE(fromFile.modified);
        EXPECT_EQ(Image(fromFile), image);
    }
}

TEST(FibreSor, ImageIsDeterministicForASeed) {
    const Scenario sc = Span25kmScenario();
    auto a = MakeSorData(sc.Generate(7));
    auto b = MakeSorData(sc.Generate(7));
    auto c = MakeSorData(sc.Generate(8));
    EXPECT_EQ(Image(*a), Image(*b));
    EXPECT_NE(Image(*a), Image(*c));
}

// The vendor figures read back with the meaning the analysis gives them, on settings away from the
// defaults: a zero level below the 16-bit scale, a below-zero factor, a start before the front panel,
// more averages than one 16-bit factor holds.
TEST(FibreSor, VendorFieldsReadBack) {
    Acquisition a;
    a.segments = {PulseSegment{300, 2.0, 4000}, PulseSegment{3000, 4.0, 2000}};
    a.belowZeroFactor = 3;
    a.zeroLevelDb = -70.0;
    a.startOffset = -500;
    a.averages = 1 << 20;
    a.recoveryRateDbPerKm = 2500.7;
    const FibreTrace g = Generate(LinkBuilder().Fibre(12.0).Splice(0.2).Fibre(8.0).End(-14.0), a, 5);

    auto made = MakeSorData(g);
    const Bytes image = Image(*made);
    TSorData t;
    TSorFile mem(image.data(), image.size());
    ASSERT_EQ(t.LoadGuarded(mem), SOR_OK);
    const TSorBlockFixedParameters& x = *t.fxdParams;
    const TSorBlockOZMParameters& o = *t.ozmParams;

    EXPECT_EQ(t.genParams->NW, 1550);
    EXPECT_EQ(x.AW, g.actualWavelength);
    EXPECT_EQ(x.GI, g.groupIndex);
    EXPECT_EQ(x.BC, g.backscatterCoefficient);
    EXPECT_EQ(x.AR, g.acquisitionRange);
    EXPECT_EQ(x.GetStartOffset(), -500.0);
    EXPECT_EQ(x.FPO, 500);
    EXPECT_EQ(x.DTS, kSorTimeStamp);
    EXPECT_EQ(o.LDTS, kSorTimeStamp);
    EXPECT_EQ(t.GetPulseWidthAt(0.0), 300.0);
    EXPECT_EQ(t.GetPulseWidthAt(g.segments[1].startTime + 10.0), 3000.0);

    // Averaging: NAV in full, and as steps x accumulations per step.
    EXPECT_EQ(x.NAV, 1 << 20);
    EXPECT_EQ(o.MM[0].AVMM, 1 << 20);
    EXPECT_EQ(o.MM[0].NPMM, g.PointCount());
    uint16_t snr = 0;
    uint32_t navr = 0;
    o.GetAveragingSums(o.TNL, snr, navr);
    EXPECT_EQ(navr, 1u << 20);

    // Noise: the stated floor, and the noise level it is 2.4 dB above.
    EXPECT_NEAR(x.GetNoiseFloor(), g.noiseFloorDb, 0.002);
    EXPECT_NEAR(o.GetSnrReserve(), g.noiseFloorDb, 0.02);

    // Receiver recovery in dB/km.
    EXPECT_EQ(o.MM[0].BWU1, 2500);

    // The linear law: the vendor conversion reproduces the generator's log law.
    EXPECT_EQ(o.GetBelowZeroFactor(), 3);
    EXPECT_EQ(o.GetZeroLevel(), g.zeroLevelDb);
    EXPECT_EQ(t.levelMin, g.zeroLevelDb);
    const double z0Linear = std::pow(10.0, 0.2 * g.zeroLevelDb);
    for (double y : {-40.0, -2.5, -1.0, 0.0, 1.5, 2.5, 1e3, 1e6, 1e20}) {
        SCOPED_TRACE(y);
        EXPECT_NEAR(o.LinearToLevel(y), LinearToTraceLevel(y * z0Linear, g.zeroLevelDb, 3), 1e-9);
    }
    EXPECT_STREQ(o.TYP.c_str(), "RL");
    EXPECT_EQ(t.GetDataMode(), 0);
    EXPECT_NE(t.GetEmbeddedData("LINF"), nullptr);

    // Without the noise figures the floor is left to the analysis.
    SorOptions bare;
    bare.noiseFigures = false;
    auto unstated = MakeSorData(g, bare);
    EXPECT_EQ(unstated->fxdParams->NF, 0);
    EXPECT_EQ(unstated->ozmParams->SNL, 0);
}

// The ground truth as a reference table: start, each event but the ghosts, the fibre end last.
TEST(FibreSor, KeyEventsFromTheGroundTruth) {
    const FibreTrace g = GhostScenario().Generate(2);
    EXPECT_EQ(MakeSorData(g)->keyEvents->TNKE, 0);

    SorOptions withEvents;
    withEvents.keyEvents = true;
    auto made = MakeSorData(g, withEvents);
    TSorData t;
    const Bytes image = Image(*made);
    TSorFile mem(image.data(), image.size());
    ASSERT_EQ(t.LoadGuarded(mem), SOR_OK);

    std::vector<const TruthEvent*> expected;
    for (const TruthEvent& e : g.events)
        if (e.kind != EventKind::Launch && e.kind != EventKind::Ghost)
            expected.push_back(&e);
    const TSorBlockKeyEvents& k = *t.keyEvents;
    ASSERT_EQ(k.TNKE, static_cast<int16_t>(expected.size() + 1));
    const TSorBlockKeyEvents1E& start = *k.GetEvent(0);
    EXPECT_EQ(start.EN, 1);
    EXPECT_EQ(start.EPT, 0);
    EXPECT_EQ(start.ER, -30000); // the launch reflection
    EXPECT_EQ(start.EC.c_str()[1], 'F');
    for (size_t i = 0; i < expected.size(); ++i) {
        const TruthEvent& e = *expected[i];
        const TSorBlockKeyEvents1E& ke = *k.GetEvent(static_cast<int>(i + 1));
        SCOPED_TRACE(EventKindName(e.kind));
        EXPECT_EQ(ke.EN, static_cast<int16_t>(i + 2));
        EXPECT_EQ(ke.EPT, std::lround(e.time));
        EXPECT_EQ(ke.EL, static_cast<int16_t>(std::trunc(e.lossDb * 1000.0)));
        EXPECT_EQ(ke.ER, static_cast<int32_t>(std::trunc(*e.reflectanceDb * 1000.0)));
        const std::string code = ke.EC.c_str();
        EXPECT_EQ(code,
                  std::string(1, e.saturated ? '2' : '1') + (i + 1 == expected.size() ? "E" : "F") + "9999");
        EXPECT_STREQ(ke.CMT.c_str(), EventKindName(e.kind));
    }
    EXPECT_EQ(expected.back()->kind, EventKind::FibreEnd);
    EXPECT_EQ(k.ELMP2, std::lround(g.fibreEndTime));
}

TEST(FibreSor, RefusesWhatCannotBeATraceAndReportsFailedSaves) {
    FibreTrace g = PatchCordScenario().Generate(1);
    FibreTrace none = g;
    none.segments.clear();
    EXPECT_THROW(MakeSorData(none), std::invalid_argument);
    FibreTrace mismatched = g;
    mismatched.segments[0].points.pop_back();
    EXPECT_THROW(MakeSorData(mismatched), std::invalid_argument);

    auto made = MakeSorData(g);
    EXPECT_NE(SaveSorFile(*made, "/nonexistent-folder/trace.sor"), SOR_OK);
    EXPECT_NE(SaveSorFile(*made, ""), SOR_OK);
}
