// The automatic measurement setup of the module manager: starting parameters, the fibre-end estimate
// from the analysed first trace, the long-range passes, and the fibre connection check; on generated
// traces and the simulated 620 instrument's parameter files.
#include "desktop/modules/modules.h"

#include "common/ini/ini.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "desktop/instrument/otdr.h"
#include "desktop/instrument/tests/fixtures/device_root.h"
#include "desktop/instrument/tests/fixtures/device_script.h"
#include "desktop/modules/tests/program_root.h"
#include "sim/fibre/link.h"
#include "sim/fibre/sor/fibresor.h"

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using sim::fibre::Acquisition;
using sim::fibre::LinkBuilder;
using sim::fibre::PulseSegment;

std::string MultimodeUnitText() {
    std::string text = fixture::kDefaultUnitText;
    for (auto [from, to] : {std::pair<std::string, std::string>{"SM/1310/1550", "MM/1310/1550"},
                            {"[SM1310]", "[MM1310]"},
                            {"[SM1550]", "[MM1550]"}})
        text.replace(text.find(from), from.size(), to);
    return text;
}

// A generated trace of a fibre of `km` with a reflective end, sampled at 4 m with one pulse over
// `rangeKm`; ready as the measurement thread hands it over (display levels set).
std::unique_ptr<TSorData> FibreTrace(double km, double rangeKm, int pulseNs = 1000, bool truthEvents = false,
                                     uint64_t seed = 3) {
    Acquisition a;
    a.wavelength = sim::fibre::Wavelength::Nm1550;
    a.segments = {PulseSegment{pulseNs, 4.0, static_cast<int32_t>(rangeKm * 250)}};
    a.averages = 16384;
    sim::fibre::SorOptions options;
    options.keyEvents = truthEvents;
    auto sor = sim::fibre::MakeSorData(sim::fibre::Generate(LinkBuilder().Fibre(km).End(-14.0), a, seed), options);
    sor->InitLevels();
    return sor;
}

class AutoSetup : public ModulesRootTest {
protected:
    std::unique_ptr<TModules> modules;
    std::unique_ptr<TOTDR> otdr;

    void SetUp() override {
        ModulesRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        fixture::InstallDeviceRoot(root);
        modules = std::make_unique<TModules>(&log, root.string());
        SetProgramModules(modules.get());
        otdr = std::make_unique<TOTDR>();
        ASSERT_EQ(otdr->model, 620);
        ASSERT_TRUE(otdr->CopyPathsToDevInfo());
        UseUnit(fixture::kDefaultUnitText);
    }
    void TearDown() override {
        otdr.reset();
        SetProgramModules(nullptr);
        modules.reset();
        ModulesRootTest::TearDown();
    }

    void UseUnit(const std::string& text) {
        TIni ini;
        ini.LoadText(text.c_str());
        otdr->unit->Read(ini);
    }
    void LoadAnalysis() {
        std::filesystem::copy_file(AUTOAN_MODULE_PATH, root / "lib" / "autoan.so",
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(modules->ModuleDll->LoadAutoModule("autoan.dll"), 1);
    }

    // The [MEAS] section the measurement module will read.
    std::unique_ptr<TIni> Written() {
        auto ini = std::make_unique<TIni>(otdr->devInfo->measFile);
        EXPECT_EQ(ini->Load(), 0);
        return ini;
    }
    void ExpectWritten(double range, double pulse, int averaging, int wavelength) {
        auto ini = Written();
        EXPECT_EQ(ini->ReadFloat("MEAS", "Lmax", -1), range);
        EXPECT_EQ(ini->ReadFloat("MEAS", "Pulse", -1), pulse);
        EXPECT_EQ(ini->ReadInteger("MEAS", "AVR", -1), averaging);
        EXPECT_EQ(ini->ReadInteger("MEAS", "WL", -1), wavelength);
    }
    void ExpectFound(double range, double pulse, int averaging) {
        EXPECT_EQ(modules->FoundRange, range);
        EXPECT_EQ(modules->FoundPulse, pulse);
        EXPECT_EQ(modules->FoundAveraging, averaging);
    }

    // Key events made by hand: the start, then events at these distances with these codes.
    static void SetEvents(TSorData& trace, const std::vector<std::pair<double, const char*>>& events) {
        TSorBlockKeyEvents& table = *trace.keyEvents;
        table.events.Clear();
        for (const auto& [km, code] : events) {
            auto* e = new TSorBlockKeyEvents1E();
            e->EPT = static_cast<int32_t>(std::lround(trace.fxdParams->KmToTime(km)) + trace.genParams->UO);
            e->EC = code;
            e->ACI = 200;
            table.events.Add(e);
        }
        table.TNKE = static_cast<int16_t>(table.events.count);
        table.Renumber();
    }
};

TEST_F(AutoSetup, TheStartWritesTheStartingParametersAt1550Nm) {
    EXPECT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
    EXPECT_EQ(modules->Instrument, otdr.get());
    EXPECT_EQ(modules->SetupStep, 0);
    ExpectWritten(20, 100, 4, 1550);
    ExpectFound(20, 100, 4);

    UseUnit(MultimodeUnitText());
    EXPECT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
    ExpectWritten(20, 300, 4, 1550);
    ExpectFound(20, 300, 4);

    // A model that goes away takes itself out of the setup.
    otdr.reset();
    EXPECT_EQ(modules->Instrument, nullptr);
    EXPECT_EQ(modules->AutoSetup(nullptr, TModules::kSetupApply), 0);
}

TEST_F(AutoSetup, TheFirstPassChoosesRangeAveragingAndPulseFromTheAnalysedFibreEnd) {
    LoadAnalysis();
    // The long fibre is a little over 100 km so that its estimate (1.6 x length) lies clear of 160 km.
    struct Case {
        double km, rangeKm;
        bool multimode;
        double range, pulse;
        int averaging;
        double writtenRange, writtenPulse; // nearest entries of the 620 tables
    } cases[] = {
        {12, 20, false, 20, 40, 4, 20, 30},        {12, 20, true, 20, 100, 4, 20, 100},
        {102, 120, false, 240, 10000, 32, 120, 10000}, {102, 120, true, 80, 1000, 32, 80, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.km) + (c.multimode ? " km MM" : " km SM"));
        UseUnit(c.multimode ? MultimodeUnitText() : fixture::kDefaultUnitText);
        ASSERT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
        auto trace = FibreTrace(c.km, c.rangeKm);
        EXPECT_EQ(modules->AutoSetup(trace.get(), TModules::kSetupAnalyse), 0);
        EXPECT_EQ(trace->fxdParams->LT, 100);
        EXPECT_EQ(trace->fxdParams->RT, 50000);
        EXPECT_EQ(trace->fxdParams->ET, 6000);
        EXPECT_EQ(trace->ozmParams->CT, 250);
        EXPECT_GE(trace->keyEvents->TNKE, 2); // analysed
        EXPECT_EQ(modules->SetupStep, 0);
        ExpectFound(c.range, c.pulse, c.averaging);
        EXPECT_EQ(modules->FoundResolution, 0);
        ExpectWritten(c.writtenRange, c.writtenPulse, c.averaging, 1310);
        TSorData saved;
        EXPECT_EQ(saved.LoadFromFile((root / "share" / "auto0.sor").string().c_str()), 0);
        EXPECT_EQ(saved.keyEvents->TNKE, trace->keyEvents->TNKE);
    }
}

TEST_F(AutoSetup, AFirstTraceSinkingIntoTheNoiseBefore30KmHasItsEndAtTheLastEvent) {
    // No analysis module: the events stay as given; none of them is an end.
    auto trace = FibreTrace(15, 40, 1000, false);
    SetEvents(*trace, {{0, "1F9999"}, {7, "0F9999"}, {15, "1F9999"}});
    ASSERT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
    EXPECT_EQ(modules->AutoSetup(trace.get(), TModules::kSetupAnalyse), 0);
    // L = 1.6 x 15 = 24 km, H = 12 km.
    ExpectFound(40, 40, 4);

    // A fibre whose backscatter reaches beyond 30 km gives no such hint.
    auto longer = FibreTrace(45, 60, 1000, false);
    SetEvents(*longer, {{0, "1F9999"}, {45, "1F9999"}});
    ASSERT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
    EXPECT_EQ(modules->AutoSetup(longer.get(), TModules::kSetupAnalyse), 1);
    EXPECT_EQ(modules->SetupStep, 1);
}

TEST_F(AutoSetup, WithoutAnEndTheFirstPassLoadsMeas1AndTheSecondMeas2) {
    auto trace = FibreTrace(45, 60, 1000, false);
    // An 'O' end and a lossy last section do not count as an end on a single-mode unit.
    SetEvents(*trace, {{0, "1F9999"}, {20, "0F9999"}, {45, "1O9999"}});
    ASSERT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
    EXPECT_EQ(modules->AutoSetup(trace.get(), TModules::kSetupAnalyse), 1);
    EXPECT_EQ(modules->SetupStep, 1);
    ExpectWritten(80, 1000, 16, 1550);
    ExpectFound(80, 1000, 16);

    trace->keyEvents->GetEvent(2)->EC = "1E9999";
    trace->keyEvents->GetEvent(2)->ACI = 600;
    EXPECT_EQ(modules->AutoSetup(trace.get(), TModules::kSetupAnalyse), 0);
    EXPECT_EQ(modules->SetupStep, 0);
    auto ini = Written();
    EXPECT_EQ(ini->ReadFloat("MEAS", "Lmax", -1), 120);
    EXPECT_EQ(ini->ReadFloat("MEAS", "Pulse", -1), 3000);
    EXPECT_EQ(ini->ReadInteger("MEAS", "flTime", -1), 1);
    EXPECT_EQ(ini->ReadInteger("MEAS", "WL", -1), 1310); // the unit's current laser
    EXPECT_EQ(modules->FoundRange, 120);
    EXPECT_EQ(modules->FoundPulse, 3000);
    for (const char* name : {"auto0.sor", "auto1.sor"})
        EXPECT_TRUE(std::filesystem::exists(root / "share" / name)) << name;
}

TEST_F(AutoSetup, TheSecondPassChoosesThePulseByHalfTheEstimate) {
    struct Case {
        double endKm;
        bool multimode;
        double range, pulse;
    } cases[] = {
        {30, false, 160, 3000},  {74, false, 160, 3000},  {76, false, 160, 10000},
        {199, false, 160, 10000}, {201, false, 160, 20000}, {201, true, 80, 1000},
    };
    auto trace = FibreTrace(45, 60, 1000, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.endKm) + (c.multimode ? " km MM" : " km SM"));
        UseUnit(c.multimode ? MultimodeUnitText() : fixture::kDefaultUnitText);
        ASSERT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
        SetEvents(*trace, {{0, "1F9999"}, {45, "1F9999"}});
        ASSERT_EQ(modules->AutoSetup(trace.get(), TModules::kSetupAnalyse), 1);
        SetEvents(*trace, {{0, "1F9999"}, {c.endKm, "1E9999"}});
        EXPECT_EQ(modules->AutoSetup(trace.get(), TModules::kSetupAnalyse), 0);
        ExpectFound(c.range, c.pulse, 32);
        EXPECT_EQ(modules->SetupStep, 0);
    }
}

TEST_F(AutoSetup, ResetDefaultsAndApply) {
    ASSERT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
    EXPECT_EQ(modules->AutoSetup(nullptr, TModules::kSetupReset), 0);
    ExpectFound(-1, -1, -1);
    EXPECT_EQ(modules->FoundResolution, -1);
    // Nothing found: apply writes nothing and leaves the instrument's trace alone.
    std::filesystem::remove(otdr->devInfo->measFile);
    otdr->trace->ozmParams->SetFlagBit11(false);
    EXPECT_EQ(modules->AutoSetup(nullptr, TModules::kSetupApply), 0);
    EXPECT_FALSE(std::filesystem::exists(otdr->devInfo->measFile));

    EXPECT_EQ(modules->AutoSetup(nullptr, TModules::kSetupDefaults), 0);
    ExpectFound(5, 90, 1);
    EXPECT_EQ(modules->FoundResolution, 9999);
    ExpectWritten(5, 100, 1, 1310);

    std::filesystem::remove(otdr->devInfo->measFile);
    EXPECT_EQ(modules->AutoSetup(nullptr, TModules::kSetupApply), 0);
    ExpectWritten(5, 100, 1, 1310);
    EXPECT_EQ(otdr->trace->ozmParams->GetFlags() & (1u << 11), 1u << 11);
}

TEST_F(AutoSetup, TracesWithFewerThanTwoKeyEventsHaveNoEnd) {
    LoadAnalysis();
    for (int events : {0, 1}) {
        SCOPED_TRACE(events);
        ASSERT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
        // A trace without points: the analysis leaves its table as it is.
        TSorData trace;
        if (events == 1)
            SetEvents(trace, {{0, "1E9999"}});
        EXPECT_EQ(modules->AutoSetup(&trace, TModules::kSetupAnalyse), 1);
        EXPECT_EQ(modules->SetupStep, 1);
        ExpectFound(80, 1000, 16);
    }
    // Without an instrument model there is nothing to set up.
    TModules fresh(&log, root.string());
    TSorData trace;
    EXPECT_EQ(fresh.AutoSetup(&trace, TModules::kSetupAnalyse), 0);
}

TEST_F(AutoSetup, TheFibreConnectionCheckLooksAt300NsTracesOnly) {
    // Levels at 0.14 and 0.15 km; the expected level is 5 log10(0.3) - P1 - 0.5 dB.
    const double expected = 5 * std::log10(0.3) - 0.5;
    struct Case {
        int pulse;
        double v1, v2;
        int result;
    } cases[] = {
        {300, -6.0, -6.5, 0},                       // falls, and far below the expected level
        {200, -6.0, -6.5, 1},                       // another pulse is never judged
        {300, -6.0, -5.5, 1},                       // rises
        {300, -6.0, -6.05, 1},                      // falls by no more than 0.1 dB
        {300, expected + 0.4, expected - 0.3, 1},   // near the expected level
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pulse) + " ns " + std::to_string(c.v1) + " " + std::to_string(c.v2));
        ASSERT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
        auto trace = FibreTrace(2, 4, c.pulse);
        const TSorBlockFixedParameters& f = *trace->fxdParams;
        const auto point = [&](double km) {
            return static_cast<int32_t>(f.TimeToPoint(f.KmToTime(km) + trace->genParams->UO));
        };
        for (int32_t i = point(0.12); i <= point(0.17); ++i)
            trace->dataPts->SetPoint(i, i <= point(0.145) ? c.v1 : c.v2);
        ASSERT_NEAR(trace->GetValueAtDistance(14, 100), c.v1, 0.002);
        ASSERT_NEAR(trace->GetValueAtDistance(15, 100), c.v2, 0.002);
        EXPECT_EQ(modules->CheckFiberConnection(trace.get()), c.result);
        EXPECT_EQ(modules->FoundAveraging, c.result ? 4 : TModules::kBadConnection);
    }
    // The bad connection makes the next start write the record for the current laser once more.
    ASSERT_EQ(modules->FoundAveraging, 4);
    modules->FoundAveraging = TModules::kBadConnection;
    EXPECT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
    ExpectWritten(20, 100, 4, 1310);
    EXPECT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
    ExpectWritten(20, 100, 4, 1550);
}

TEST_F(AutoSetup, TheFibreConnectionCheckTakesTheLaserOfTheTracesWavelength) {
    // With P1 = 3 dB at 1550 nm the expected level falls by 3 dB to meet the trace.
    std::string text = fixture::kDefaultUnitText;
    text += "P1=3\n";
    UseUnit(text);
    ASSERT_EQ(modules->AutoSetup(otdr.get(), TModules::kSetupStart), 1);
    auto trace = FibreTrace(2, 4, 300);
    trace->genParams->NW = 1550;
    const double expected = 5 * std::log10(0.3) - 3 - 0.5;
    const TSorBlockFixedParameters& f = *trace->fxdParams;
    for (int32_t i = 0; i < trace->dataPts->GetPointCount(); ++i) {
        const double km = f.TimeToKm(f.PointToTime(i) - trace->genParams->UO);
        trace->dataPts->SetPoint(i, km <= 0.145 ? expected + 0.5 : expected - 0.2);
    }
    EXPECT_EQ(modules->CheckFiberConnection(trace.get()), 1);
    trace->genParams->NW = 1310; // no P1: the expected level is 3 dB higher
    EXPECT_EQ(modules->CheckFiberConnection(trace.get()), 0);
}

} // namespace
