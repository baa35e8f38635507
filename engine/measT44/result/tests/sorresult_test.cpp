/*
 * Checks the assembly of a measured fibre trace from synthetic records, by comparing header
 * fields, flag bits, points and embedded items with values worked out by hand or recomputed with
 * the same fixed-point logarithm. A fixture freezes the clock, points the device root at a fresh
 * directory and holds the parameters, the unit description and the trace that a test shares.
 * Assemble writes the header with BuildResult and then joins a record into it with BuildTrace;
 * that order matters because the second step fills the LINF item laid out by the first.
 * Header-only tests call BuildResult directly on traces of their own or on the shared one. Changes
 * to the shared members last until the end of a test, so cases inside one test reset what they
 * alter.
 */
#include "engine/measT44/result/sorresult.h"

#include "common/base/fixedlog.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "common/sor/tests/sor_test_encoder.h"
#include "common/trace/sordata.h"
#include "common/trace/tests/trace_test_util.h"
#include "engine/measT44/acq/synth/acqsynth.h"
#include "platform/ce/devclock.h"
#include "platform/core/clock.h"
#include "tools/sortool/sortool.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

using namespace measT44;
using tracetest::LoadBytes;
using tracetest::SaveBytes;

namespace {

// The last 345 ms are there to be dropped: the header stores whole seconds, so the tests compare
// with kNowMs / 1000.
constexpr int64_t kNowMs = 1767225600000LL + 12345; // 2026-01-01 00:00:12.345 UTC
constexpr int32_t kPoints = 6000;

// The expected header numbers derive from these values. The range 500 to 60500 ns spans 60000 ns,
// and Takt 2 with Serial 8 at clock 80 gives 2 / 80 x 2000 / 8 = 6.25 ns a point, hence 9600
// points. TimeS serves averaging by time and FastMs continuous mode, so a test switches between
// them with fastMode alone.
TParametersMF Params() {
    TParametersMF p;
    p.GI = 1.4682;
    p.BC = -81.5;
    p.LmaxNs = 100000;
    p.extraNs = 2000;
    p.L1 = 500;
    p.L2 = 60500;
    p.Serial = 8;
    p.Takt = 2;
    p.Sum = 4;
    p.Pulse = 100;
    p.PulseNs = 98.6;
    p.TimeS = 30;
    p.AVR = 1024;
    p.ScaleAVR = 64;
    p.FastMs = 1500;
    p.NumLaser = 0;
    return p;
}

// The wavelengths stay 1310 and 1550 whatever the id says, so a test that passes another id
// changes only what is derived from the id text. NumLaser 0 in Params selects the 1310 row.
std::unique_ptr<TUnitOTDR> Unit(const char* id = "SM/1310/1550") {
    auto u = std::make_unique<TUnitOTDR>(id, 1310, 1550);
    u->OMSN = "77-0042";
    u->NF = 0; // no fixed floor unless a case sets one
    return u;
}

// The result keeps a pointer to p, so p must outlive the BuildResult call. The unit's figures are
// read here, once: fields of the unit have to be set before this call to show up in the header.
TResultSources Sources(const TParametersMF& p, const TUnitOTDR* unit) {
    TResultSources s;
    s.params = &p;
    s.unit = DescribeUnit(unit, p.NumLaser);
    s.spareText = "SPARE";
    s.modelName = "MF-7";
    s.deviceNumberText = "042";
    s.versionText = "v2.10";
    s.boardModelId = 642;
    s.clockF = 80;
    s.adcFullScale = 4000;
    s.expectedLevelDb = -12.345;
    s.laserPower = 8.5;
    return s;
}

// A 6 km link at 1 m: backscatter falling 0.35 dB/km (5 log10 scale), a reflection at 2 km, the end at
// 5 km, then no light.
const std::vector<double>& Light() {
    // Built on the first call and shared by reference afterwards, so callers must not expect a
    // private copy. The index is the distance in metres.
    static const std::vector<double> light = [] {
        std::vector<double> v(kPoints, 0.0);
        // The factor 0.2 undoes the 5 x log10 scale: at i = 1000 the exponent is -0.07, and 5 x
        // -0.07 = -0.35 dB. Points from 5000 on keep their initial zero.
        for (int i = 0; i < 5000; ++i) v[static_cast<size_t>(i)] = std::pow(10.0, -0.2 * 0.35e-3 * i);
        // A factor of 30 is 5 x log10(30), about 7.4 dB above the backscatter.
        for (int i = 2000; i < 2006; ++i) v[static_cast<size_t>(i)] *= 30.0;
        return v;
    }();
    return light;
}

// The main record: clipped at its start and at the reflection. The calibration record: a tenth of the
// gain, never clipped.
acqsynth::Options Main() {
    // The noise stretch, points 5200 to 5999, lies wholly behind the fibre end at 5000, so it
    // holds no light.
    acqsynth::Options o;
    o.window = {0, kPoints, 1};
    o.noiseFirst = 5200;
    o.noiseLength = kPoints - 5200;
    o.zeroLevel = 1200;
    o.ceiling = 1000000;
    // Light at point 200 lands at 1.2 times the span between zero level and ceiling. The signal
    // has to fall another 5 x log10(1.2), about 0.4 dB, before it fits, which at 0.35 dB/km is
    // near point 1331.
    o.gain = 1.2 * (1000000 - 1200) / Light()[200];
    o.noiseRms = 20.0;
    o.accumulations = 64;
    o.readoutFactor = 11;
    o.seed = 1;
    return o;
}

// Starts from Main so that window, noise stretch and ceiling agree, which lets the two records be
// joined point by point. The gain drops by 10 while the scale is 1 / 10.5, so the two figures
// differ by 5 percent. Its own seed gives it noise independent of the main record.
acqsynth::Options Calibration() {
    acqsynth::Options o = Main();
    o.zeroLevel = 900;
    o.gain /= 10.0;
    o.noiseRms = 5.0;
    o.scale = 1.0 / 10.5;
    o.seed = 2;
    return o;
}

// A third record, a tenth of the calibration record's gain, joined into it first.
acqsynth::Options Coarsest() {
    acqsynth::Options o = Calibration();
    o.gain /= 10.0;
    o.scale = 1.0 / 105.0;
    o.seed = 3;
    return o;
}

// Each test gets a new fixture object, so the trace starts empty and the parameters and unit start
// at their defaults.
class BoardSorAssembly : public ::testing::Test {
protected:
    // A device root of its own: the instrument's clock file lives there.
    void SetUp() override {
        // The time must be frozen before anything is built, since the header's date stamps are
        // compared for equality.
        plat::SetFixedNow(kNowMs);
        std::string tmpl = (std::filesystem::temp_directory_path() / "sorresult_XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so it needs the writable buffer of a named string;
        // the path then takes its own copy.
        device = ::mkdtemp(tmpl.data());
        setenv("LUMETRA_DEVICE_ROOT", device.c_str(), 1);
    }
    // The clock override and the environment variable belong to the whole process and would leak
    // into later tests if left set. The error code overload keeps a failed removal from throwing
    // out of the teardown.
    void TearDown() override {
        plat::SetFixedNow(std::nullopt);
        unsetenv("LUMETRA_DEVICE_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(device, ec);
    }

    // Header of a new measurement, then one record assembled into it.
    void Assemble(TAcqTrace& rec, TAssemblySources& a, uint16_t flagsBefore = 0) {
        BuildResult(Sources(params, unit.get()), &trace);
        // Ored in between the two steps, so the bits stand for a state that the header left behind
        // and the assembly finds. This is how a test sees whether BuildTrace keeps or replaces
        // them.
        trace.ozmParams->flags = static_cast<uint16_t>(trace.ozmParams->flags | flagsBefore);
        a.params = &params;
        // Described again from the current unit, so a unit field changed just before Assemble
        // reaches both the header and the assembly.
        a.unit = DescribeUnit(unit.get(), params.NumLaser);
        // Zero means the caller set none. At 10 ns per raster position the 6000 points of the
        // default window cover 60000 ns.
        if (a.pointTime == 0) a.pointTime = 10.0;
        a.clockF = 80;
        BuildTrace(a, &rec, &trace);
    }

    std::filesystem::path device;
    TParametersMF params = Params();
    std::unique_ptr<TUnitOTDR> unit = Unit();
    TSorData trace;
};

} // namespace

// ---- the header of a new measurement

TEST_F(BoardSorAssembly, HeaderOfANewMeasurement) {
    trace.modified = true;
    // Must be set before Sources reads the unit; the same holds for the supply factor, which has
    // to exceed 0.001 for the voltage to be asked.
    unit->U25 = 3; // a temperature sensor
    unit->kVcc = 1.5;
    std::vector<int32_t> asked;
    TResultSources s = Sources(params, unit.get());
    s.sensorKind = 1;
    s.service = [&](int32_t code, int32_t* v) {
        asked.push_back(code);
        if (code == 12) *v = 253;   // 25.3 degrees
        if (code == 25) *v = 1234;
        if (code == 21) *v = 12340; // mV
        return 1;
    };
    BuildResult(s, &trace);

    const TSorBlockFixedParameters& x = *trace.fxdParams;
    const TSorBlockOZMParameters& o = *trace.ozmParams;
    EXPECT_FALSE(trace.modified);
    // The fields are scaled integers: 1310 nm becomes 13100 tenths, the index 1.4682 becomes
    // 146820, and -81.5 becomes 815 without its sign. Times are in fifths of a nanosecond, so
    // 100000 + 2000 ns gives 510000, 100000 ns alone gives 500000, and the 98.6 ns pulse gives
    // 493.
    EXPECT_EQ(trace.genParams->FT, 652);
    EXPECT_EQ(trace.genParams->NW, 1310);
    EXPECT_EQ(x.AW, 13100);
    EXPECT_EQ(x.GI, 146820);
    EXPECT_EQ(x.BC, 815);
    EXPECT_EQ(x.AR, 510000);
    EXPECT_EQ(o.RangeTime(), 500000u);
    EXPECT_EQ(o.ATP0, 493);
    EXPECT_EQ(x.DTS, kNowMs / 1000);
    // No instrument clock was set: the system's.
    EXPECT_EQ(o.LDTS, kNowMs / 1000 + plat::LocalOffsetSeconds(kNowMs / 1000));
    ASSERT_EQ(x.TPW, 1);
    EXPECT_EQ(x.PWU[0], 100);
    EXPECT_EQ(x.DS[0], 312500) << "2 / 80 x 2000 / 8 ns a point, x 50000";
    EXPECT_EQ(o.MM[0].PWU, 85);
    EXPECT_EQ(o.MM[0].SUMC, 4);
    EXPECT_EQ(o.MM[0].TAKT, 2);
    EXPECT_EQ(o.MM[0].SER, 8);
    EXPECT_EQ(o.NASF, 64);
    EXPECT_EQ(o.NLSF, 10);
    EXPECT_EQ(o.TNL, 0);
    // Hundredths of a kelvin: 25.3 + 273.15 = 298.45.
    EXPECT_EQ(o.TEMPK, 29845);
    EXPECT_EQ(o.Xol, 1234);
    EXPECT_STREQ(o.COMM.c_str(), "V=12.34");
    // Pins both the order and the number of the service calls: temperature, cooler, then voltage,
    // each once.
    EXPECT_EQ(asked, (std::vector<int32_t>{12, 25, 21}));
    // Hundredths of a dB with the fraction cut off, not rounded: -12.345 gives -1234.5 and is
    // stored as -1234.
    EXPECT_EQ(o.begLevel, -1234);
    EXPECT_EQ(o.AdcFullScale(), 4000);
    EXPECT_EQ(o.FLevel10, 10);
    EXPECT_STREQ(trace.supParams->SN.c_str(), "SPARE");
    EXPECT_STREQ(trace.supParams->MFID.c_str(), "MF-7");
    EXPECT_STREQ(trace.supParams->OTDR.c_str(), "042");
    EXPECT_STREQ(trace.supParams->OMID.c_str(), "SM/1310/1550");
    EXPECT_STREQ(trace.supParams->OMSN.c_str(), "77-0042");
    EXPECT_STREQ(trace.supParams->OT.c_str(), "v2.10[642]");

    const TSorWorkRecord& w = trace.workRecord;
    EXPECT_DOUBLE_EQ(w.PointSpacingKm, x.GetPointSpacingKm());
    EXPECT_EQ(w.Averages, 1024);
    EXPECT_EQ(w.PlannedSteps, 1024) << "the progress counts steps against the planned ones";
    EXPECT_DOUBLE_EQ(w.RangeStartNs, 500);
    EXPECT_DOUBLE_EQ(w.RangeEndNs, 60500);
    EXPECT_EQ(w.RangePoints, 9600) << "60000 ns at 6.25 ns a point";

    // A small model id keeps three digits; a missing laser row leaves the laser's fields alone.
    TSorData other;
    // A wavelength that the unit does not have, so an overwrite would show. Row 5 lies outside the
    // laser table, and the header must then leave this value as it found it.
    other.genParams->NW = 1625;
    TResultSources s2 = Sources(params, unit.get());
    s2.boardModelId = 7;
    s2.unit = DescribeUnit(unit.get(), 5);
    BuildResult(s2, &other);
    EXPECT_STREQ(other.supParams->OT.c_str(), "v2.10[007]");
    EXPECT_EQ(other.genParams->NW, 1625);
    EXPECT_TRUE(other.ozmParams->COMM == TString(" ")) << "no supply factor: no voltage";
}

// The instrument's clock set two years back, three hours east of universal time: the trace is stamped
// with its date, not the host's.
TEST_F(BoardSorAssembly, TheInstrumentsClockDatesANewMeasurement) {
    plat::ce::TIME_ZONE_INFORMATION zone;
    // Bias is in minutes and is added to local time to reach universal time, so a zone east of
    // Greenwich is negative: 03:00 - 180 minutes = 00:00.
    zone.Bias = -180;
    // The zone goes first because SetLocalTime interprets its argument in the zone in force at
    // that moment.
    ASSERT_TRUE(plat::ce::SetTimeZoneInformation(zone));
    plat::ce::SYSTEMTIME set;
    set.wYear = 2024, set.wMonth = 1, set.wDay = 1, set.wHour = 3, set.wMinute = 0, set.wSecond = 12;
    ASSERT_TRUE(plat::ce::SetLocalTime(set));
    BuildResult(Sources(params, unit.get()), &trace);
    constexpr int32_t kLocal = 1704078012; // 2024-01-01 03:00:12 on the instrument's clock
    EXPECT_EQ(trace.ozmParams->LDTS, kLocal);
    // LDTS carries local seconds and DTS universal ones, so they differ by exactly the three hours
    // of the zone. LocalTimeOf below has to lead from DTS back to hour 3.
    EXPECT_EQ(trace.fxdParams->DTS, kLocal - 3 * 3600);
    const plat::ce::SYSTEMTIME shown = plat::ce::LocalTimeOf(trace.fxdParams->DTS);
    EXPECT_EQ(shown.wYear, 2024);
    EXPECT_EQ(shown.wHour, 3);
}

TEST_F(BoardSorAssembly, AveragingAndContinuousMeasurements) {
    struct Case {
        int32_t fastMode;
        int32_t acqState, at, avgTime;
        bool voltageAsked;
    } cases[] = {{0, 1, 300, 300, true}, {1, 2, 15, 15, false}};
    for (const Case& c : cases) {
        TParametersMF p = Params();
        p.fastMode = c.fastMode;
        unit->kVcc = 1.0;
        TSorData t;
        // A marker text. Averaging replaces it with the voltage, 5000 mV as V=5.00, while
        // continuous mode must neither ask code 21 nor touch the text.
        t.ozmParams->COMM = "earlier";
        bool asked = false;
        TResultSources s = Sources(p, unit.get());
        s.service = [&](int32_t code, int32_t* v) {
            asked |= code == 21;
            *v = 5000;
            return 1;
        };
        BuildResult(s, &t);
        EXPECT_EQ(t.workRecord.AcqState, c.acqState);
        EXPECT_EQ(t.fxdParams->AT, c.at);
        EXPECT_EQ(t.workRecord.AvgTime, c.avgTime);
        EXPECT_EQ(t.ozmParams->IsFast(), c.fastMode != 0);
        EXPECT_EQ(asked, c.voltageAsked);
        EXPECT_STREQ(t.ozmParams->COMM.c_str(), c.voltageAsked ? "V=5.00" : "earlier") << "continuous: no COMM";
    }
}

// A run longer than the field's 6553.5 s is stored as that largest value, never wrapped to a short time.
TEST_F(BoardSorAssembly, AveragingTimeHoldsAtTheFieldsLargestValue) {
    struct Case {
        uint32_t elapsedMs;
        uint16_t at;
    } cases[] = {{1234, 12}, {6553449, 65534}, {6553450, 65535}, {8052800, 65535}, {4000000000u, 65535}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.elapsedMs);
        acqsynth::Record main = acqsynth::Build(Light(), Main());
        TAssemblySources a;
        // The start is an unsigned 32-bit tick, so an elapsed time larger than the current tick
        // wraps here and the later subtraction restores it. The 6553449 case also needs the tick
        // to stand still until the assembly, as one more millisecond changes the result.
        a.measStartTick = plat::TickMs() - c.elapsedMs;
        Assemble(main.trace, a);
        EXPECT_EQ(trace.fxdParams->AT, c.at);
    }
    // The planned time of an averaging by time, and a continuous run's time, alike.
    struct Planned {
        int32_t fastMode;
        uint16_t timeS, fastMs;
        uint16_t at;
    } planned[] = {{0, 6553, 0, 65530}, {0, 6554, 0, 65535}, {0, 10000, 0, 65535}, {1, 0, 1500, 15}};
    for (const Planned& c : planned) {
        TParametersMF p = Params();
        p.fastMode = c.fastMode;
        p.TimeS = c.timeS;
        p.FastMs = c.fastMs;
        TSorData t;
        BuildResult(Sources(p, unit.get()), &t);
        EXPECT_EQ(t.fxdParams->AT, c.at) << c.timeS << " s, " << c.fastMs << " ms";
    }
}

TEST_F(BoardSorAssembly, LevelClassFibreTypeAndFlags) {
    struct Case {
        const char* id;
        char fibre;
        double level;
        int16_t ft, nw;
        // The levels sit around the class limits: 0.5 sets no bit, 0.9 and 1.0 set 0x20, and 1.5
        // sets 0x40. The last row has the same fibre letter as the first ones, so its fibre type
        // 101 and wavelength 0 come from the id text.
        uint16_t levelBits;
    } cases[] = {
        {"SM/1310/1550", 'S', 0.5, 652, 1310, 0x00},  {"SM/1310/1550", 'S', 0.9, 652, 1310, 0x20},
        {"SM/1310/1550", 'S', 1.5, 652, 1310, 0x40},  {"MM/850/1300", 'M', 1.0, 651, 1310, 0x20},
        {"SMEL/1310/1550", 'S', 1.0, 101, 0, 0x20},
    };
    for (const Case& c : cases) {
        auto u = Unit(c.id);
        u->lasers[0].FB[0] = c.fibre;
        u->lasers[0].FL = c.level;
        TParametersMF p = Params();
        p.Flags.hwFilter = 1;
        p.Flags.lowPower = 1;
        p.flTime = 1;
        TSorData t;
        // All three class bits start set, so the expected value is reached only if the old class
        // is cleared before the new one is written.
        t.ozmParams->flags = 0x0070;
        BuildResult(Sources(p, u.get()), &t);
        EXPECT_EQ(t.genParams->FT, c.ft) << c.id;
        EXPECT_EQ(t.genParams->NW, c.nw) << c.id;
        EXPECT_EQ(t.ozmParams->flags & 0x70, c.levelBits) << c.level;
        // Of bits 0, 2, 3 and 15, just 3 and 15 may be set when the three switches above are on.
        EXPECT_EQ(t.ozmParams->flags & 0x800D, 0x8008) << "averaging by time, filtered, low power";
    }
}

TEST_F(BoardSorAssembly, EmbeddedItems) {
    struct Case {
        int32_t twoK, ch2, sensorKind;
        std::vector<std::string> items;
    } cases[] = {
        {1, 0, 1, {"SOR", "ATP", "LINF"}}, {1, 0, 0, {"SOR", "ATP", "LINF"}},
        {1, 1, 1, {"LINF"}},               {0, 0, 1, {"LINF"}},
    };
    unit->atp.R2AS = 1234;
    unit->atp.L1 = -56789;
    for (const Case& c : cases) {
        TParametersMF p = Params();
        p.Flags.twoK = c.twoK;
        p.Flags.Ch2 = c.ch2;
        TSorData t;
        // An item from an earlier measurement: the header must drop it, otherwise the item count
        // below would be one too high.
        auto* old = new TEmbData1E();
        old->SetDescription(TString("OLD"));
        old->SetData("xyz", 3);
        t.embData->AddItem(old);
        TResultSources s = Sources(p, unit.get());
        s.sensorKind = c.sensorKind;
        BuildResult(s, &t);

        const TSorBlockEmbData& e = *t.embData;
        ASSERT_EQ(e.items.count, static_cast<int32_t>(c.items.size())) << "earlier items gone";
        EXPECT_EQ(e.TNED, e.items.count);
        for (size_t i = 0; i < c.items.size(); ++i) EXPECT_STREQ(e.items.items[i]->description.c_str(), c.items[i].c_str());
        const TEmbData1E* linf = e.FindItem(TString("LINF"));
        EXPECT_EQ(linf->dataSize, 0);
        EXPECT_FALSE(linf->GetWriteFlag());
        if (c.items.size() == 3) {
            const TSorData* copy = e.items.items[0]->GetSorData();
            ASSERT_NE(copy, nullptr);
            // The embedded copy is a complete trace of its own. It is taken after the header
            // fields are written, so it already carries the refractive index and the acquisition
            // state, and its type text can differ from the outer trace's.
            EXPECT_EQ(copy->embData->items.count, 0) << "copied before ATP and LINF";
            EXPECT_STREQ(copy->ozmParams->TYP.c_str(), c.sensorKind != 0 ? "AS" : "RL");
            EXPECT_STREQ(t.ozmParams->TYP.c_str(), "RL");
            EXPECT_EQ(copy->fxdParams->GI, 146820);
            EXPECT_EQ(copy->workRecord.AcqState, 1);
            const TEmbData1E* atp = e.items.items[1];
            ASSERT_EQ(atp->dataSize, 28);
            // The temperature-sensing record is stored byte for byte, which is why the test sets
            // two of its fields to values that are easy to tell from zero.
            EXPECT_EQ(std::memcmp(atp->GetBytes(), &unit->atp, 28), 0);
        }
    }
}

// ---- trace assembly

TEST_F(BoardSorAssembly, AssemblesTheRecord) {
    acqsynth::Record main = acqsynth::Build(Light(), Main());
    TAcqTrace& r = main.trace;
    r.NonlinCoef = 2.5;
    r.Gain = 250.0;
    r.NonlinGain = 1.25;
    r.ZeroFraction = 0.25;
    TAssemblySources a;
    a.gainRatio = 8.0;
    a.fillRatio[0] = 0.5;
    a.fillRatio[1] = 0.25;
    a.filterBandwidth = 1200;
    a.measStartTick = plat::TickMs() - 1234;
    unit->BW = 640;
    unit->lowG = 1;
    unit->swG_5dB = 7.5;
    unit->apdBias = 77;
    Assemble(r, a);

    const TSorBlockFixedParameters& x = *trace.fxdParams;
    const TSorBlockOZMParameters& o = *trace.ozmParams;
    // The coefficient 2.5 is below 3 and so is stored linearly, times 10000.
    EXPECT_EQ(o.LF, 25000);
    EXPECT_EQ(x.NAV, 64);
    EXPECT_EQ(x.AT, 12) << "(1234 + 50) / 100 tenths";
    EXPECT_EQ(o.LFPO, static_cast<uint16_t>(FixedLog10Times5(1.25f) * 1000.0));
    EXPECT_EQ(o.FillDelta(), 2500);
    EXPECT_EQ(o.MAX, 50000) << "gain 250: 50 dB below full scale";
    EXPECT_EQ(o.GetBelowZeroFactor(), 3) << "50 dB: (1 - trunc(-9 / 5)) + 1";
    EXPECT_EQ(o.ZERO, 16383);
    EXPECT_EQ(o.MM[0].NPMM, kPoints);
    EXPECT_EQ(o.MM[0].AVMM, 64);
    // The two bandwidths come from different places: 1200 from the hardware filter setting, 640
    // from the unit. Distinct values make a swap visible.
    EXPECT_EQ(o.MM[0].BWU1, 1200);
    EXPECT_EQ(o.MM[0].BWU2, 640);
    // The 7.5 dB gain step is stored in whole dB, with the half cut off.
    EXPECT_EQ(o.MM[0].GU, 7);
    EXPECT_EQ(o.MM[0].SER, 8);
    EXPECT_EQ(o.PWM, 77);
    EXPECT_EQ(o.DescValueA(), 0) << "four APD steps carry no APD constants";
    ASSERT_EQ(o.TNL, 1);
    EXPECT_EQ(o.NASF, 64);
    // The nonlinearity gain of 1.25 is added in the logarithmic domain, about 485 thousandths of a
    // dB, because the stored ratio refers to the corrected signal. The sum is truncated once,
    // after the addition, so truncating the parts first could be off by one.
    const double snr = o.LinearToLog(r.GetSnr(), 1000.0, TSorLogLaw::FixedPoint) + FixedLog10Times5(1.25f) * 1000.0;
    EXPECT_EQ(o.SNL, static_cast<uint16_t>(snr));
    EXPECT_EQ(x.NFSF, 10000);
    // About 11990 for the gain of 250 plus 485 for the nonlinearity gain, rounded by the added
    // half.
    EXPECT_EQ(x.PO, static_cast<uint16_t>(std::log10(250.0) * 5000.0 + FixedLog10Times5(1.25f) * 1000.0 + 0.5));
    EXPECT_EQ(x.AO, 0);
    EXPECT_EQ(o.dOwt0, 2500) << "(500 - 0) x 5";
    // The planned end is 60500 ns while the record stops at 6000 x 10 = 60000 ns, so the
    // difference of 500 ns is stored as 2500.
    EXPECT_EQ(o.dOwt1, static_cast<int16_t>((60500 - 60000) * 5));
    ASSERT_EQ(x.TPW, 1) << "no Before, no After";
    EXPECT_EQ(x.PWU[0], 100);
    EXPECT_EQ(x.DS[0], 500000);
    EXPECT_EQ(x.NPPW[0], kPoints);

    // Points: the record's levels on the zero level's scale, in dB by the fixed-point law; LINF holds
    // the linear values, one float a point.
    ASSERT_EQ(trace.dataPts->GetPointCount(), kPoints);
    const TEmbData1E* linf = trace.embData->FindItem(TString("LINF"));
    ASSERT_EQ(linf->dataSize, 4 * kPoints);
    // The inverse of 5 x log10: a level 50 dB below full scale corresponds to 10 to the power 0.2
    // x 50, spread over the record's range.
    const float factor = static_cast<float>(std::pow(10.0, 0.2 * 50.0) / r.Range);
    // The picks cover the start, the last point before the reflection, a point inside it, the last
    // lit point and the dark stretch. The levels are read from the record after the assembly, the
    // same object that was handed to it.
    for (int i : {0, 100, 1999, 2003, 3000, 4999, 5500}) {
        const float lin = r.Levels[static_cast<size_t>(i)] * factor;
        float stored = 0;
        std::memcpy(&stored, linf->GetBytes() + 4 * i, 4);
        EXPECT_FLOAT_EQ(stored, lin) << i;
        EXPECT_FLOAT_EQ(trace.dataPts->GetPointF(i), o.LinearToLevelF(lin, TSorLogLaw::FixedPoint)) << i;
    }
    EXPECT_GT(trace.dataPts->GetPointF(1000), trace.dataPts->GetPointF(4000)) << "the backscatter falls";

    // The trace saves with a valid checksum, loads, saves again byte for byte, and the tool dumps it.
    const std::vector<uint8_t> bytes = SaveBytes(trace);
    ASSERT_GT(bytes.size(), 2u * kPoints);
    // The checksum is the last two bytes, low byte first, and covers everything before them.
    EXPECT_EQ(bytes[bytes.size() - 2] | bytes[bytes.size() - 1] << 8, sortest::Crc16(bytes.data(), bytes.size() - 2));
    TSorData loaded;
    ASSERT_EQ(LoadBytes(loaded, bytes), SOR_OK);
    EXPECT_EQ(loaded.dataPts->GetPointCount(), kPoints);
    EXPECT_EQ(loaded.ozmParams->LF, 25000);
    EXPECT_EQ(loaded.ozmParams->FillDelta(), 2500);
    EXPECT_EQ(SaveBytes(loaded), bytes);

    char dir[] = "/tmp/measT44-result-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/meas.sor";
    ASSERT_EQ(trace.SaveToFile(path.c_str()), 0);
    const char* argv[] = {"sortool", "dump", path.c_str()};
    int code = -1;
    // The outer capture collects the dump itself; the inner one takes the error stream, so
    // messages do not mix with the text searched below.
    const std::string dump = tracetest::Capture([&](FILE* out) {
        tracetest::Capture([&](FILE* err) { code = SorToolMain(3, argv, out, err); });
    });
    EXPECT_EQ(code, SORTOOL_OK);
    // The file goes first, because rmdir removes only an empty directory.
    unlink(path.c_str());
    rmdir(dir);
    EXPECT_NE(dump.find("// OZMParameters "), std::string::npos);
    EXPECT_NE(dump.find("// DataPoints "), std::string::npos);
}

TEST_F(BoardSorAssembly, HeaderFiguresFromTheRecord) {
    // Nonlinearity coefficient: linear below 3, logarithmic from 3 on.
    for (auto [coef, lf] : {std::pair{2.5, 25000}, std::pair{10.0, 37768}, std::pair{0.0, 0}}) {
        acqsynth::Record m = acqsynth::Build(Light(), Main());
        m.trace.NonlinCoef = coef;
        TAssemblySources a;
        a.gainRatio = 8;
        Assemble(m.trace, a);
        EXPECT_EQ(trace.ozmParams->LF, lf) << coef;
    }

    // The zero level and the below-zero factor: a fixed floor sets it while averaging; bits 12-13 change
    // only beyond 46 dB.
    struct Floor {
        double floorDb;
        double gainRatio;
        uint16_t max;
        int factor;
    } floors[] = {{47, 8, 47000, 3}, {52, 8, 52000, 4}, {46, 8, 46000, 2}, {0, 8, 50000, 3}};
    // Beyond 46 dB the factor is (1 - trunc((41 - level) / 5)) + 1. For 47 that is trunc(-1.2) =
    // -1, giving 3; for 52 it is trunc(-2.2) = -2, giving 4. At exactly 46 the earlier factor 2
    // stays. A floor of 0 means none is set, and the level then comes out at 50 dB.
    for (const Floor& f : floors) {
        acqsynth::Record m = acqsynth::Build(Light(), Main());
        m.trace.Gain = 500;
        unit->NF = f.floorDb;
        TSorData fresh;
        // Returns the shared trace to its defaults. Bits 12-13 left by the 47 dB case hold 2, and
        // oring 0x1000 into them would make 3, so the next case would no longer start from factor
        // 2.
        trace.Assign(&fresh);
        TAssemblySources a;
        a.gainRatio = f.gainRatio;
        Assemble(m.trace, a, 0x1000); // factor 2 before
        EXPECT_EQ(trace.ozmParams->MAX, f.max) << f.floorDb;
        EXPECT_EQ(trace.ozmParams->GetBelowZeroFactor(), f.factor) << f.floorDb;
    }
    unit->NF = 0;

    // A gain ratio below 2 takes the zero level from the linear value 0xFFF000.
    {
        acqsynth::Record m = acqsynth::Build(Light(), Main());
        TSorData fresh;
        trace.Assign(&fresh);
        TAssemblySources a;
        a.gainRatio = 1.5;
        Assemble(m.trace, a);
        // 0xFFF000 is 16773120, and 5 x log10 of it is about 36.12 dB. That is not beyond 46 dB,
        // so the factor keeps its starting value of 1.
        const uint16_t code = static_cast<uint16_t>(FixedLog10Times5(16773120.0f) * 1000.0);
        EXPECT_EQ(trace.ozmParams->MAX, code);
        EXPECT_EQ(trace.ozmParams->GetBelowZeroFactor(), 1) << "36 dB: bits untouched";
    }

    // The one-shot level flag fixes the zero level in continuous mode too, and is consumed.
    {
        acqsynth::Record m = acqsynth::Build(Light(), Main());
        unit->NF = 40;
        params.fastMode = 1;
        // In continuous mode the unit's floor applies only while this flag is set. The assembly
        // clears it through the pointer, so the next record would no longer take the fixed level.
        int32_t once = 1;
        TAssemblySources a;
        a.gainRatio = 8;
        a.levelFlagOnce = &once;
        Assemble(m.trace, a);
        EXPECT_EQ(trace.ozmParams->MAX, 40000);
        EXPECT_EQ(once, 0);
        EXPECT_EQ(trace.ozmParams->TNL, 0) << "continuous: no NAVR:SNR steps";
        // The fixture's parameters and unit feed the next block too, which expects averaging
        // without a fixed floor.
        params.fastMode = 0;
        unit->NF = 0;
    }

    // A start behind the internal fibre: the negative start offset is the front panel offset.
    for (int32_t fibreOffset : {0, 4000}) {
        acqsynth::Record m = acqsynth::Build(Light(), Main());
        unit->lasers[0].iFb = fibreOffset;
        TAssemblySources a;
        a.gainRatio = 8;
        a.startOffset = 300; // ns: AO 1500 before the correction
        // Both passes share the trace, so the field is cleared to show what this assembly
        // produces. With a fibre offset of 4000 the start becomes 1500 - 4000 = -2500 and the
        // panel offset 2500; with 0 the start stays positive and the panel offset is 0.
        trace.fxdParams->FPO = 0;
        Assemble(m.trace, a);
        EXPECT_EQ(trace.fxdParams->AO, 1500 - fibreOffset);
        EXPECT_EQ(trace.fxdParams->FPO, fibreOffset > 1500 ? fibreOffset - 1500 : 0);
        EXPECT_EQ(trace.ozmParams->IntFiber, fibreOffset);
    }
}

TEST_F(BoardSorAssembly, PulseWidthSegments) {
    acqsynth::Options o = Main();
    // Each stretch is given as first position, count and step, and they join without a gap: -400 +
    // 100 x 4 = 0, the window runs to 4000, and 4000 + 500 x 4 = 6000.
    o.before = {-400, 100, 4};
    o.window = {0, 4000, 1};
    o.after = {4000, 500, 4};
    o.noiseFirst = 5200;
    o.noiseLength = 800;
    acqsynth::Record m = acqsynth::Build(Light(), o);
    m.trace.Window.Phases = 2;
    TAssemblySources a;
    a.gainRatio = 8;
    a.pointTime = 10;
    Assemble(m.trace, a);
    const TSorBlockFixedParameters& x = *trace.fxdParams;
    ASSERT_EQ(x.TPW, 3);
    EXPECT_EQ(x.PWU, (std::vector<int16_t>{100, 100, 100}));
    // The outer stretches advance 4 x 10 = 40 ns a point, stored as 2000000. The window advances
    // 10 ns shared by 2 phases, so 5 ns or 250000.
    EXPECT_EQ(x.DS, (std::vector<int32_t>{2000000, 250000, 2000000})) << "the window's phases divide its step";
    EXPECT_EQ(x.NPPW, (std::vector<int32_t>{100, 4000, 500}));
    EXPECT_EQ(trace.dataPts->GetPointCount(), 4600);
    EXPECT_EQ(x.AO, -20000) << "the first position: -400 raster steps of 10 ns, x 5";
    EXPECT_EQ(x.FPO, 20000);
}

TEST_F(BoardSorAssembly, RecordWithoutSamples) {
    acqsynth::Record m = acqsynth::Build(Light(), Main());
    TAssemblySources a;
    a.gainRatio = 8;
    Assemble(m.trace, a);
    ASSERT_EQ(trace.dataPts->GetPointCount(), kPoints);

    TAcqTrace empty;
    empty.Accumulations = 16;
    empty.Window.Count = 0;
    // Called without a new header, so the LINF data of the first assembly is still there. An empty
    // record clears the points but leaves that item alone.
    BuildTrace(a, &empty, &trace);
    EXPECT_EQ(trace.dataPts->GetPointCount(), 0);
    EXPECT_TRUE(trace.dataPts->values.empty());
    EXPECT_EQ(trace.embData->FindItem(TString("LINF"))->dataSize, 4 * kPoints) << "LINF kept";
    EXPECT_EQ(trace.fxdParams->NAV, 16) << "the header figures are still written";

    // No accumulations, no record: nothing at all.
    empty.Accumulations = 0;
    // A marker that differs from the 16 just written: both calls below must return before they
    // touch the header.
    trace.fxdParams->NAV = 5;
    BuildTrace(a, &empty, &trace);
    BuildTrace(a, nullptr, &trace);
    EXPECT_EQ(trace.fxdParams->NAV, 5);
}

// With a calibration record the flag bits 8-10 and the gain step follow what the nonlinearity estimate
// and the join gave, done here again on the same records.
TEST_F(BoardSorAssembly, CalibrationRecordJoins) {
    struct Case {
        int32_t vM, vG, clcOffs;
    } cases[] = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {0, 1, 0}, {1, 1, 1}};
    int setBits = 0;
    for (const Case& c : cases) {
        // Every record is built twice from the same options and seed, which yields equal data. One
        // set goes through the assembly, the other is joined by hand, since joining changes the
        // records it works on.
        acqsynth::Record rm = acqsynth::Build(Light(), Main());
        acqsynth::Record rh = acqsynth::Build(Light(), Calibration());
        acqsynth::Record em = acqsynth::Build(Light(), Main());
        acqsynth::Record eh = acqsynth::Build(Light(), Calibration());
        acqsynth::Record emid = acqsynth::Build(Light(), Coarsest());
        // Held through a pointer of its own because the assembly takes over the record, destroys
        // it and leaves the pointer null.
        auto mid = std::make_unique<TAcqTrace>(std::move(acqsynth::Build(Light(), Coarsest()).trace));
        params.Flags.vM = c.vM;
        params.Flags.vG = c.vG;
        params.Flags.clcOffs = c.clcOffs;
        TAssemblySources a;
        a.gainRatio = 8;
        a.highTrace = &rh.trace;
        a.midTrace = &mid;
        Assemble(rm.trace, a);

        // The order follows the assembly: the coarsest record goes into the calibration record
        // first, then the nonlinearity is estimated, and only then is the main record joined,
        // because the estimate needs it unjoined.
        eh.trace.JoinGain(emid.trace);
        const double v = EstimateNonlinearity(em.trace, eh.trace);
        // The mode argument is 2 without vM, 3 with it, and 0 whenever clcOffs is 0.
        const double w = em.trace.JoinGainEx(eh.trace, (c.vM + 2) * c.clcOffs);
        const TSorBlockOZMParameters& o = *trace.ozmParams;
        EXPECT_EQ(mid, nullptr) << "the middle record is joined and destroyed";
        EXPECT_EQ((o.flags >> 8) & 1, v > 0 ? 1 : 0);
        EXPECT_EQ((o.flags >> 9) & 1, c.vM != 0 && w > 0 ? 1 : 0);
        // vM takes precedence: with both switches on, bit 10 stays clear even if the join gave a
        // ratio.
        EXPECT_EQ((o.flags >> 10) & 1, c.vM == 0 && c.vG != 0 && w > 0 ? 1 : 0);
        setBits += (o.flags >> 9) & 3;
        // The gain ratio in thousandths of a dB on the 5 x log10 scale; a ratio of 10, for
        // instance, gives 5000.
        const uint16_t z = static_cast<uint16_t>(FixedLog10Times5(static_cast<float>(em.trace.Gain / eh.trace.Gain)) * 1000);
        EXPECT_EQ(static_cast<uint16_t>(o.dM), c.vM != 0 ? z : 0);
        // The measured step replaces the unit's nominal one only when bit 10 is set. With vG on
        // but bit 10 clear the nominal step is stored, and without vG it is 0.
        const uint16_t gStep = (o.flags >> 10) & 1 ? z : (c.vG != 0 ? static_cast<uint16_t>(unit->swG_5dB * 1000) : 0);
        EXPECT_EQ(o.GainStepG(), gStep);
        EXPECT_EQ(rm.trace.Gain, em.trace.Gain) << "joined the same way";
    }
    // If no join gave a positive ratio, the checks on bits 9 and 10 would all pass by comparing
    // zero with zero.
    EXPECT_GT(setBits, 0) << "some case joins with a measured ratio";
    params.Flags = TMeasFlags{};
}

TEST_F(BoardSorAssembly, HeaderEncoders) {
    TSorBlockOZMParameters o;
    SetAuxLevel(o, -45.0);
    EXPECT_EQ(o.MAX, 45000);
    // Half the scale doubles the code: 45 dB becomes 90000, which no longer fits 16 bits and
    // leaves 24464.
    o.Scale = 500;
    SetAuxLevel(o, -45.0);
    EXPECT_EQ(o.MAX, 90000 - 65536) << "the low 16 bits";
    o.Scale = 1000;
    // The linear value is 3162277, and 5 x log10 of it is about 32.5 dB, so the code is near
    // 32500.
    SetAuxLevelCode(o, std::trunc(std::pow(10.0, 6.5)));
    EXPECT_EQ(o.MAX, static_cast<uint16_t>(FixedLog10Times5(3162277.0f) * 1000.0));
    // 25 + 273.15 = 298.15 gives 29815, and -89.9 gives 18325. The limit itself, -90, already
    // counts as no reading.
    for (auto [deg, field] : {std::pair{25.0, 29815}, std::pair{-89.9, 18325}, std::pair{-90.0, 0}, std::pair{-99.0, 0}}) {
        SetBoardTemperature(o, deg);
        EXPECT_EQ(o.TEMP2, field) << deg;
    }
    EXPECT_EQ(Db5(0.0), 0.0);
    EXPECT_EQ(Db5(-3.0), 0.0);
    // 5 x log10(1000) is 15; the comparison is made in single precision because the fixed-point
    // function works on floats.
    EXPECT_FLOAT_EQ(static_cast<float>(Db5(1000.0)), FixedLog10Times5(1000.0f));
}
