// The measurement parameter service: value lists, parameters by code, averaging estimates, a measured
// trace's parameters taken over, and the commit into the module's files.
#include "analysis/thresholds/thresholds.h"
#include "common/ini/ini.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "common/trace/sorfigures.h"
#include "engine/otdr/meas_service.h"
#include "engine/otdr/module_host.h"
#include "engine/otdr/otdr_device.h"
#include "engine/otdr/tests/engine_root.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

namespace {

TParamList ListOf(std::initializer_list<const char*> items) {
    TParamList l;
    for (const char* i : items)
        l.Add(i);
    return l;
}

class EngineParams : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFixture();
        host = std::make_unique<TModuleHost>(root.log.get(), root.lib);
        device = std::make_unique<TOtdrDevice>(*host, root.log.get(), root.lib.c_str(), root.etc.c_str());
        device->primary = 1;
        params = std::make_unique<TMeasParams>(device.get(), nullptr);
        params->ReloadTable(false);
    }
    void TearDown() override {
        params.reset();
        device.reset();
        host.reset();
    }

    std::string Get(int code, int* second = nullptr) { return params->GetParam(code, second).text; }

    std::unique_ptr<sim::fibre::FibreTrace> generated;
    std::unique_ptr<TSorData> Generated(int pulseNs, int averages) {
        sim::fibre::Acquisition a;
        a.wavelength = sim::fibre::Wavelength::Nm1310;
        a.segments = {sim::fibre::PulseSegment{pulseNs, 2.0, 10000}};
        a.averages = averages;
        const sim::fibre::Link link = sim::fibre::LinkBuilder().Fibre(15).End(-40.0);
        return sim::fibre::MakeSorData(sim::fibre::Generate(link, a, 7));
    }

    EngineRoot root;
    std::unique_ptr<TModuleHost> host;
    std::unique_ptr<TOtdrDevice> device;
    std::unique_ptr<TMeasParams> params;
};

} // namespace

TEST(EngineParamList, ItemsSelectionAndNearest) {
    TParamList times = ListOf({"00:05", "00:15", "00:30"});
    EXPECT_STREQ(times.list.text, "/00:05/00:15/00:30");
    EXPECT_STREQ(times.GetItem(1).text, "00:15");
    EXPECT_STREQ(times.GetItem(7).text, "00:30");
    EXPECT_STREQ(times.GetItem(-1).text, "");
    times.Select(7);
    EXPECT_EQ(times.index, 2);
    times.Select(-1);
    EXPECT_EQ(times.index, 2); // a negative index changes nothing
    times.SetItem(2, "09:09");
    EXPECT_STREQ(times.current.text, "09:09");
    EXPECT_STREQ(times.list.text, "/00:05/00:15/09:09");
    times.SetItem(5, "x");
    EXPECT_EQ(times.count, 3);

    // The last item ends at a blank, or (past the first item) at a dash.
    EXPECT_STREQ(ListOf({"a b", "c d"}).GetItem(1).text, "c");
    EXPECT_STREQ(ListOf({"1-2", "3-4"}).GetItem(1).text, "3");
    EXPECT_STREQ(ListOf({"1-2"}).GetItem(0).text, "1-2");

    struct {
        std::initializer_list<const char*> items;
        const char* text;
        int kind;
        const char* selected;
        int result;
    } nearest[] = {
        {{"2", "5", "10", "20", "40"}, "17", 2, "20", 2},
        {{"2", "5", "10", "20", "40"}, "20", 2, "20", 1},
        {{"10", "30"}, "20", 2, "10", 2},
        {{"00:05", "00:15", "00:30", "01:00", "03:00", "10:00", "30:00"}, "200", 3, "03:00", 2},
        {{"00:05", "00:15", "01:00"}, "00:50", 6, "01:00", 2},
    };
    for (const auto& n : nearest) {
        TParamList l = ListOf(n.items);
        EXPECT_EQ(l.SelectNearest(n.text, n.kind), n.result) << n.text;
        EXPECT_STREQ(l.current.text, n.selected) << n.text;
    }
    TParamList empty;
    EXPECT_EQ(empty.SelectNearest("3", 2), 2);
    EXPECT_EQ(empty.index, -1);
    EXPECT_EQ(ListOf({"a"}).SelectText("b"), 0);
}

TEST_F(EngineParams, ParametersByCode) {
    int second = 0;
    struct {
        int code;
        const char* text;
        int second;
    } gets[] = {
        {1, "/SM1310/SM1550", -1}, {20, "SM1310", 0}, {2, "/2/5/10/20/40/80/120", -1}, {21, "20", 3},
        {25, "100", 2},            {9, "0", 0},       {28, "0", 0},                    {10, "1.46770", -1},
        {11, "-79.40", -1},        {12, "0", -1},     {13, "0", -1},                   {33, "1.0", 2},
        {75, "240", 240},          {76, "10000.000000", 10000}, {16, "Unknown parameter", -1},
        {17, "Unknown parameter", -1}, {72, "Unknown parameter", -1}, {99, "Unknown parameter", -1},
        {0, "Unknown parameter", -1}, {101, "Unknown parameter", -1},
    };
    for (const auto& g : gets) {
        EXPECT_EQ(Get(g.code, &second), g.text) << g.code;
        EXPECT_EQ(second, g.second) << g.code;
    }
    EXPECT_EQ(Get(3).substr(0, 17), "/0.00000/2.00000/");

    struct {
        int value, code;
        int readCode;
        const char* text;
    } sets[] = {
        {40, 72, 21, "40"},  {5, 74, 26, "4"},        {10, 81, 98, "15"},
        {5000, 81, 98, "4096"}, {0, 2, 21, "2"},      {1, 20, 20, "SM1550"},  {500000, 17, 22, "5.00000"},
        {700000, 18, 23, "7.00000"}, {146900, 10, 10, "1.46900"}, {-7550, 11, 11, "-75.50"},
        {1, 12, 12, "1"},    {1, 13, 13, "1"},        {3, 14, 33, "2.0"},     {1, 15, 15, "1"},
        {1, 79, 79, "1"},
    };
    for (const auto& s : sets) {
        params->SetParam(s.value, s.code);
        EXPECT_EQ(Get(s.readCode), s.text) << s.code << " = " << s.value;
    }
    EXPECT_EQ(params->table->Index, 146900);
    // In count mode the time shown is the estimate; the time chosen is kept for time mode.
    params->SetParam(200, 77);
    EXPECT_EQ(params->table->iTime, 4);
    EXPECT_EQ(params->table->BC, 75500);
    EXPECT_EQ(params->table->WLFlag, 1);
    EXPECT_EQ(params->table->iFast, 3);
    EXPECT_EQ(device->unit->currentLaser, 1);

    const std::string before = Get(1) + Get(2) + Get(21);
    params->SetParam(3, 16); // not a parameter
    params->SetParam(3, 50);
    EXPECT_EQ(Get(1) + Get(2) + Get(21), before);

    // Time mode: the count follows from the time.
    params->SetParam(1, 9);
    EXPECT_EQ(Get(9, &second), "1");
    EXPECT_EQ(second, 1);
    EXPECT_EQ(params->avrCount.enabled, 0);
    EXPECT_EQ(params->avrTime.enabled, 1);
    EXPECT_EQ(Get(8).front(), '/');
    EXPECT_STREQ(params->GetLaserText(78, 1).text, "");
    EXPECT_STREQ(params->GetLaserText(70, 1).text, "Unknown parameter");
    EXPECT_STREQ(params->GetLaserText(78, 2).text, "Laser Indxex out Of Range");
}

TEST_F(EngineParams, ResolutionCandidatesAndLaserList) {
    TArrayParameters& t = *params->table;
    // Five cycles of rasters apart, each sampled with its own phase at 1000 ns.
    t.cikls.clear();
    for (int16_t takt : {2, 3, 4, 5, 6})
        t.cikls.push_back(TCiklEntry{1, 1, takt, 1, 1, 0, 3000000, 0, 0});
    params->SetParam(1000, 73);
    t.IsAutoCM = 0;
    t.iCikl = 2;
    params->BuildResolutionList();
    EXPECT_EQ(params->candidates, (std::vector<int>{0, 2, 4}));
    EXPECT_EQ(params->resolution.count, 4);
    EXPECT_EQ(params->resolution.GetItem(0), TString("AUTO"));
    EXPECT_EQ(params->resolution.index, 2);
    EXPECT_EQ(t.iCikl, 2);
    params->SetParam(0, 5); // AUTO
    EXPECT_EQ(t.IsAutoCM, 1);
    EXPECT_EQ(t.iCikl, 2); // the middle candidate for a range of 20 km

    EXPECT_EQ(params->laser.enabled, 1);
    device->unit->SetLaserCount(1);
    device->unit->SetLaserDefaults();
    params->Refresh();
    EXPECT_EQ(params->laser.enabled, 0);
}

// A pulse shorter than two of a cycle's points is sampled with more phases than the cycle's own: each item
// names the spacing the trace gets, one item (the first cycle's) for cycles that give the same, and the list
// follows the pulse chosen. The model 620's cycles (10.16 and 20.32 m) at 20 km.
TEST_F(EngineParams, ResolutionsNameTheSpacingThePulseGets) {
    TArrayParameters& t = *params->table;
    ASSERT_EQ(t.CurrentRange()->Label, 20);
    t.cikls = {{10, 1, 2, 1, 1, 0, 3000000, 0, 0}, {20, 1, 4, 1, 1, 0, 3000000, 0, 0}};
    const struct {
        int pulse, chosen; // the pulse chosen with the cycle `chosen` manual
        const char* list;
        int item, cycle; // the item selected and its cycle
    } cases[] = {
        {1000, 0, "/AUTO/10/20", 1, 0}, {1000, 1, "/AUTO/10/20", 2, 1}, // one phase each
        {300, 1, "/AUTO/10", 1, 0},                                     // one phase and two
        {100, 1, "/AUTO/5.1", 1, 0},    {100, 0, "/AUTO/5.1", 1, 0},    // four phases and two
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pulse) + " ns, cycle " + std::to_string(c.chosen));
        t.IsAutoCM = 0;
        t.iCikl = static_cast<int16_t>(c.chosen);
        params->SetParam(c.pulse, 73);
        EXPECT_EQ(Get(25), std::to_string(c.pulse));
        EXPECT_EQ(Get(5), c.list);
        EXPECT_EQ(params->resolution.index, c.item);
        EXPECT_EQ(t.iCikl, c.cycle);
        EXPECT_EQ(t.IsAutoCM, 0);
    }
    // Auto stays Auto, and picks as before.
    params->SetParam(0, 24);
    params->SetParam(1000, 73);
    EXPECT_EQ(t.IsAutoCM, 1);
    EXPECT_EQ(params->resolution.index, 0);
    EXPECT_EQ(t.iCikl, 1);
}

TEST_F(EngineParams, AveragingEstimates) {
    TArrayParameters& t = *params->table;
    t.ranges = {{10, 100000, 10}};
    t.iRange = 0;
    t.cikls = {{1, 1, 2, 1, 1, 0, 3000000, 0, 0}};
    t.iCikl = 0;
    t.avrs = {1, 2, 4, 8, 16};
    t.iAVR = 3;
    // 1000 ns: the cycle's own phase (its points are 99.5 ns apart).
    t.pulses = {{100, 100}, {1000, 1000}};
    t.iPulse = 1;
    params->manualPoints = 1;
    params->points.current = "5000"; // pass time 100000 x 5000 x 1.1e-9 = 0.55 s
    params->UpdateAveraging();
    EXPECT_STREQ(params->avrTime.current.text, "00:04"); // 8 passes: 4.4 s
    EXPECT_EQ(t.avrMultiplier, 8);
    EXPECT_STREQ(t.TimeA.text, "00:04");
    // 100 ns is sampled with two phases: each pass takes the range twice.
    t.iPulse = 0;
    params->UpdateAveraging();
    EXPECT_STREQ(params->avrTime.current.text, "00:08"); // 8 passes: 8.8 s
    t.iPulse = 1;

    // Time mode: the time list stops at the longest time, the count follows the time.
    t.times = {5, 30, 60};
    t.iTime = 2;
    params->timeMode = 1;
    params->UpdateAveraging();
    EXPECT_STREQ(params->avrTime.list.text, "/00:05"); // 16 x 0.55 + 8 = 16.8 s
    EXPECT_STREQ(params->avrTime.current.text, "00:05");
    EXPECT_EQ(t.iTime, 0);
    EXPECT_STREQ(params->avrCount.current.text, "9"); // 5 / 0.55, rounded
    EXPECT_EQ(t.NAVRifTime, 9);
    // Every time too long: the shortest is still offered.
    t.times = {600, 1800};
    params->UpdateAveraging();
    EXPECT_STREQ(params->avrTime.list.text, "/10:00");
    EXPECT_EQ(t.iTime, 0);
    EXPECT_STREQ(params->avrCount.current.text, "16"); // clamped to the longest count

    // The module's own estimates take precedence.
    ASSERT_EQ(host->BindMeasModule("fake_board.so", *device, false), 1);
    EngineFixture()->answerTiming = true;
    EngineFixture()->countForTime = 37;
    EngineFixture()->durationMs = 125000;
    params->UpdateAveraging();
    EXPECT_STREQ(params->avrCount.current.text, "16");
    t.times = {30};
    params->UpdateAveraging();
    EXPECT_EQ(t.NAVRifTime, 16); // 37 clamped to the list
    params->timeMode = 0;
    params->UpdateAveraging();
    EXPECT_STREQ(params->avrTime.current.text, "02:05");
}

TEST_F(EngineParams, TakesOverAMeasuredTrace) {
    auto ok = Generated(100, 4);
    ok->fxdParams->NAV = 8;
    ok->ozmParams->NASF = 1;
    params->SetParam(1, 20); // another laser first
    ASSERT_EQ(params->ApplyTrace(*ok), 0);
    EXPECT_EQ(Get(20), "SM1310");
    EXPECT_EQ(Get(25), "100");
    EXPECT_EQ(Get(26), "8");
    EXPECT_EQ(Get(21), "20");
    EXPECT_EQ(params->table->Index, ok->fxdParams->GI);
    EXPECT_DOUBLE_EQ(params->backscatter.value, -ok->fxdParams->BC * 0.1);

    // A file that stores no backscatter coefficient: its wavelength's typical one, not 0 dB.
    auto noCoefficient = Generated(100, 4);
    noCoefficient->fxdParams->BC = 0;
    ASSERT_EQ(params->ApplyTrace(*noCoefficient), 0);
    EXPECT_DOUBLE_EQ(params->backscatter.value, -79.4); // standard single-mode fibre at 1310 nm
    EXPECT_NE(params->table->BC, 0);

    auto fast = Generated(100, 4);
    fast->ozmParams->flags |= 1;
    params->SetParam(1, 20);
    EXPECT_EQ(params->ApplyTrace(*fast), TMeasParams::kFastTrace);
    EXPECT_EQ(Get(20), "SM1550"); // nothing changed

    auto otherLaser = Generated(100, 4);
    otherLaser->genParams->NW = 1625;
    EXPECT_EQ(params->ApplyTrace(*otherLaser), TMeasParams::kNoLaser);

    auto oddPulse = Generated(50, 4);
    EXPECT_EQ(params->ApplyTrace(*oddPulse), TMeasParams::kNotOffered);
    auto oddCount = Generated(100, 4);
    oddCount->fxdParams->NAV = 3;
    oddCount->ozmParams->NASF = 1;
    EXPECT_EQ(params->ApplyTrace(*oddCount), TMeasParams::kNotOffered);
}

TEST_F(EngineParams, CommitWritesTheMeasSectionAndReadsTheLaserThresholds) {
    root.WriteEtc("ThresH.ini", "[SM1550]\nTHLoss=0.33\n[SM1310]\nTHLoss=0.11\n");
    TTH thresholds((root.etc + "ThresH.ini").c_str());
    device->thresholds = &thresholds;
    params->SetParam(1, 20);
    params->SetParam(40, 72);
    ASSERT_EQ(params->Commit(1), 0);
    EXPECT_DOUBLE_EQ(thresholds.THLoss, 0.2); // mode 1: the file only
    const std::string meas = root.ReadEtc("meas620.ini");
    EXPECT_EQ(meas.rfind("[MEAS]", 0), 0u) << meas;
    EXPECT_EQ(meas.find('[', 1), std::string::npos) << meas;
    EXPECT_NE(meas.find("Lmax=40"), std::string::npos);
    EXPECT_NE(meas.find("WL=1550"), std::string::npos);

    ASSERT_EQ(params->Commit(0), 0);
    EXPECT_DOUBLE_EQ(thresholds.THLoss, 0.33);
    TIni lasers((root.etc + "laser620.ini").c_str());
    ASSERT_EQ(lasers.Load(), 0);
    EXPECT_STREQ(lasers.ReadString("MAIN", "LaserName", "").text, "SM1550");
    EXPECT_EQ(lasers.ReadInteger("SM1550", "IniLm", -1), 4);

    // Settings files of the "ZRxxxx" form.
    root.WriteEtc("set.ini", "[ZRxxxx]\nIniLm=1\n");
    EXPECT_EQ(params->LoadSettingsFile((root.etc + "set.ini").c_str()), 1);
    EXPECT_EQ(Get(21), "5");
    EXPECT_EQ(params->LoadSettingsFile((root.etc + "absent.ini").c_str()), 0);
    EXPECT_EQ(Get(21), "5");
}
