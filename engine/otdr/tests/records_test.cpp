// The engine's view of the shared instrument records: the parameter record and its flags, the unit
// description and the parameter table, with the examples the engine relies on.
#include "common/ini/ini.h"
#include "common/instrument/array_params.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "engine/otdr/tests/engine_root.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Joins the section's keys as "name=value;" in stored order, so one substring search checks
// values, order and adjacency together. A key without a value comes out as "name=;".
std::string KeysOf(TIniSection& s) {
    std::string r;
    for (int32_t i = 0; i < s.keys.count; ++i) {
        const TIniKey* k = s.keys.items[i];
        r += std::string(k->name.text) + "=" + (k->HasValue() ? k->Value() : "") + ";";
    }
    return r;
}

void UnitFrom(TUnitOTDR& u, const std::string& text) {
    TIni ini;
    ini.LoadText(text.c_str());
    u.Read(ini, "");
}

} // namespace

TEST(EngineRecords, MeasRecordFromTheTableAndTheUnit) {
    TArrayParameters t(511, nullptr); // built-in tables: the current range is 20 km
    TUnitOTDR u("SM/1310/1550", 1310, 1550);
    u.currentLaser = 1;
    TParametersMF r;
    r.SetFrom(t, u);
    EXPECT_EQ(t.Index, 146800);
    // The round trip through 20 km of fibre in ns: 2 x 20000 m x 1.468 / 299792458 m/s = 195868.8
    // ns, with the index stored as 146800.
    EXPECT_NEAR(r.LmaxNs, 195868.8, 0.05);
    EXPECT_EQ(r.NumLaser, 1);
    EXPECT_EQ(r.WL, 1550);
    // Time mode: the time entry and the count for time mode.
    t.flTime = 1;
    t.times = {5, 15, 30, 60};
    // Index 3 is the fourth entry, 60 s. The count is taken from NAVRifTime and not from the
    // table's list of counts.
    t.iTime = 3;
    t.NAVRifTime = 77;
    r.SetFrom(t, u);
    EXPECT_EQ(r.TimeS, 60);
    EXPECT_EQ(r.AVR, 77);

    // A flags section: only keys with a value are copied, then their count.
    t.flags = std::make_unique<TIniSection>("Flags");
    t.flags->AddLine("HW_Filter=1");
    // Has no value, so it is left out and three lines give Flags=2.
    t.flags->AddLine("lowPower");
    t.flags->AddLine("lowG=1");
    r.SetFrom(t, u);
    TIni ini;
    r.WriteSection(ini, "");
    const std::string keys = KeysOf(*ini.FindSection("MEAS"));
    EXPECT_NE(keys.find("Fast(ms)=1000;HW_Filter=1;lowG=1;Flags=2;"), std::string::npos) << keys;
    EXPECT_EQ(keys.find("lowPower"), std::string::npos);
}

TEST(EngineRecords, UnitNamesMultimodeAndWorkingPair) {
    TUnitOTDR sm;
    UnitFrom(sm, "[Unit]\nID=SM/1310/1550\nTL=2\n[SM1310]\nSrc=1\n[SM1550]\nSrc=1\n");
    // The name joins the first part of the ID with the wavelength that follows: SM and 1310 give
    // SM1310.
    EXPECT_STREQ(sm.GetLaserName(0).text, "SM1310");
    EXPECT_STREQ(sm.GetLaserName(1).text, "SM1550");
    EXPECT_EQ(sm.lasers[0].NW, 1310);
    EXPECT_EQ(sm.lasers[1].NW, 1550);
    // Returns the index of the laser now selected, not a success flag; that is why the unmatched
    // 999 below also gives 1.
    EXPECT_EQ(sm.SelectLaserByNumber(1550), 1);
    EXPECT_STREQ(sm.GetCurrentLaserName().text, "SM1550");
    EXPECT_EQ(sm.SelectLaserByNumber(999), 1); // no match keeps the laser

    TUnitOTDR mmd;
    UnitFrom(mmd, "[Unit]\nID=MMD/0.85/1.31\nTL=2\n");
    // The text has no laser sections, so these values are the defaults that an MMD unit gets, and
    // the power differs between the two lasers.
    EXPECT_DOUBLE_EQ(mmd.lasers[0].Ph_mW, 100.0);
    EXPECT_DOUBLE_EQ(mmd.lasers[1].Ph_mW, 70.0);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(mmd.lasers[k].Tmax, 1000);
        EXPECT_DOUBLE_EQ(mmd.lasers[k].dT, 275.0);
    }

    struct {
        const char* keys;
        int pwMax, pair;
    } pairs[] = {{"PWMax=8", 8, 2}, {"PWMax=8\nPWM25=9", 255, 64}, {"PWMax=4", 4, 2}};
    // PWMax alone is kept as given, and both 8 and 4 go with a bias of 2. Once PWM25 is present
    // the pair becomes 255 and 64, whatever PWMax says.
    for (const auto& c : pairs) {
        TUnitOTDR u;
        UnitFrom(u, std::string("[Unit]\nID=X\n") + c.keys + "\n");
        EXPECT_EQ(u.PWMax, c.pwMax) << c.keys;
        EXPECT_EQ(u.apdBias, c.pair) << c.keys;
    }
    EXPECT_STREQ(TUnitOTDR::JoinSectionName("Unit", "A123").text, "Unit_A123");
    // An empty serial adds no underscore either.
    EXPECT_STREQ(TUnitOTDR::JoinSectionName("Unit", "").text, "Unit");
    EXPECT_STREQ(FormatDouble3(30.0).text, "30.000");
    // Written out with three decimals, 1e300 needs 305 characters; the text is cut at 127.
    EXPECT_EQ(FormatDouble3(1e300).length, 127);
}

TEST(EngineRecords, PatchForTheSerialAndItsAtpGate) {
    EngineRoot root;
    const std::string unitPath = root.etc + "u.ini", patchPath = root.etc + "p.ini";
    WriteFile(unitPath, "[Unit]\nID=SM/1550\nOMSN=A123\nkAPD=1.2\nTL=1\n[SM/1550]\nSrc=0\n");
    TUnitOTDR u;
    ASSERT_EQ(u.Load(unitPath.c_str()), 1);
    TIni before;
    // Snapshot of the unit as text, compared below to find any field the patch touched beyond
    // kAPD.
    u.Write(before);

    // The section names end in the unit's OMSN, A123, which is how the patch finds its unit.
    WriteFile(patchPath, "[Unit_A123]\nkAPD=1.5\n[ATP_A123]\nL1=0.5\n");
    ASSERT_EQ(u.ApplyPatch(patchPath.c_str()), 1);
    EXPECT_DOUBLE_EQ(u.kAPD, 1.5);
    EXPECT_EQ(u.atp.L1, 0); // not enabled
    // Undoes the one expected change by hand, so that the two texts must match in full.
    u.kAPD = 1.2;
    TIni after;
    u.Write(after);
    EXPECT_EQ(std::string(after.FormatText().text), before.FormatText().text); // nothing else changed

    WriteFile(patchPath, "[Unit_A123]\nkAPD=1.5\nEnabled=1\n[ATP_A123]\nL1=0.5\n");
    ASSERT_EQ(u.ApplyPatch(patchPath.c_str()), 1);
    // With Enabled=1 the ATP section is taken as well, and 0.5 is stored as the integer 25000.
    EXPECT_EQ(u.atp.L1, 25000);

    // The handheld save writes the unit's Twk whatever its value; the file reads back the same.
    ASSERT_EQ(u.Save(unitPath.c_str()), 0);
    EXPECT_NE(ReadFile(unitPath).find("Twk=-1"), std::string::npos);
    // A fresh object, so the 25000 can only have come from the saved file.
    TUnitOTDR back;
    ASSERT_EQ(back.Load(unitPath.c_str()), 1);
    EXPECT_EQ(back.atp.L1, 25000);
}

TEST(EngineRecords, BuiltInTablesByModel) {
    TArrayParameters t511(511, nullptr);
    EXPECT_EQ(t511.ranges.size(), 7u);
    EXPECT_DOUBLE_EQ(t511.CurrentRange()->Label, 20);
    EXPECT_DOUBLE_EQ(t511.CurrentPulse()->Label, 90);
    EXPECT_EQ(t511.avrs[static_cast<size_t>(t511.iAVR)], 4);
    EXPECT_EQ(t511.times[static_cast<size_t>(t511.iTime)], 30);
    EXPECT_EQ(t511.fasts[static_cast<size_t>(t511.iFast)], 1000);
    EXPECT_EQ(t511.Index, 146800);
    // BC holds the coefficient without its sign, in thousandths of a dB: 80000 stands for -80.0
    // dB.
    EXPECT_DOUBLE_EQ(t511.BC * -0.001, -80.0);
    EXPECT_EQ(t511.loadStatus, 1); // no file

    TArrayParameters t600(600, nullptr);
    EXPECT_EQ(t600.ranges.size(), 9u);
    EXPECT_DOUBLE_EQ(t600.ranges.back().Label, 240);
    EXPECT_EQ(t600.cikls.size(), 5u);
    EXPECT_EQ(t600.iCikl, 2);
    EXPECT_DOUBLE_EQ(t600.CurrentPulse()->Label, 30);
    // Label and Value are separate figures: the pulse labelled 30 has the value 40.
    EXPECT_DOUBLE_EQ(t600.CurrentPulse()->Value, 40);

    // A new cycle table keeps the current cycle inside it.
    const TCiklEntry rows[] = {{1, 2, 1, 1, 1, 0, 300000, 0, 0}};
    // The index 2 from before would lie past the single new row, so it falls back to 0.
    t600.SetCikls(rows, 1);
    EXPECT_EQ(t600.cikls.size(), 1u);
    EXPECT_EQ(t600.iCikl, 0);
}

TEST(EngineRecords, LaserSectionsAndFlagMerge) {
    EngineRoot root;
    const std::string path = root.etc + "l.ini";
    TArrayParameters t(511, nullptr);
    // Both values are too large on purpose: 12 is past the seven ranges and ends at the last
    // index, 6, and the 300 characters are cut to kMaxTimeA.
    WriteFile(path, "[A]\nIniLm=12\nTimeA=" + std::string(300, '9') + "\n");
    ASSERT_EQ(t.LoadLaserSection(path.c_str(), "A"), 1);
    EXPECT_EQ(t.iRange, 6);
    EXPECT_EQ(t.TimeA.length, TArrayParameters::kMaxTimeA);

    // The model's flag is 2 in each case. The larger value wins and is written to both sections,
    // except that a laser's 0 switches the flag off for both.
    struct {
        const char* laser;
        const char* both;
        const char* model;
    } merges[] = {{"1", "2", "2"}, {"3", "3", "3"}, {"0", "0", "0"}};
    for (const auto& m : merges) {
        // The merge changes the flags as well as the ini, so both are built anew for each case.
        t.flags = std::make_unique<TIniSection>("Flags");
        t.flags->AddLine("HW_Filter=2");
        TIni ini;
        ini.LoadText((std::string("[L]\nHW_Filter=") + m.laser + "\n").c_str());
        t.ReadLaserSection(ini, "L");
        EXPECT_STREQ(ini.FindSection("L")->FindKey("HW_Filter")->Value(), m.both) << m.laser;
        EXPECT_STREQ(t.flags->FindKey("HW_Filter")->Value(), m.model) << m.laser;
    }
}

TEST(EngineRecords, AutomaticPulseAndScale) {
    TArrayParameters t(511, nullptr); // pulses 30 .. 10000 ns, current range 20 km
    // The last argument chooses the range that limits the pulse: 0 takes the current 20 km, 1 the
    // longer range named below, which allows a higher index.
    EXPECT_EQ(t.SelectAutoPulse(3000, 100, 0), 4);
    EXPECT_EQ(t.SelectAutoPulse(3000, 100, 1), 5); // the 180 km range: every pulse below 3150 ns

    struct {
        int serial;
        double km;
        uint16_t scale;
    } cases[] = {{2, 20, 4096}, {2, 90, 1023}, {8, 40, 2047}, {4, 180, 511}};
    for (const auto& c : cases) {
        // One-row tables with index 0 make the case's own cycle and range the current ones.
        t.cikls = {{1, static_cast<int16_t>(c.serial), 1, 1, 1, 0, 3000000, 0, 0}};
        t.iCikl = 0;
        t.ranges = {{c.km, c.km * 10000, 10}};
        t.iRange = 0;
        // Starts each case from the same scale, so an earlier result cannot affect it. The second
        // call below follows the first without a reset and must still agree.
        t.ScaleAVR = t.curScaleAVR = 4096;
        EXPECT_EQ(t.CalcScaleAVR(true), c.scale) << c.km;
        EXPECT_EQ(t.CalcScaleAVR(false), c.scale) << c.km;
    }
}
