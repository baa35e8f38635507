/*
 * Checks the parameter choices: their built-in tables, the model and laser files laid over them,
 * the selection rules and the values computed from a selection. The tests write small ini files
 * into a temporary directory, load them into TArrayParameters and compare table entries and
 * indexes. Two fixtures share the work: Params builds the choices, and LaserFiles adds a file with
 * several lasers and a model with flags. Many expectations rest on the built-in tables of a
 * particular model number, so a change to those tables shows up in tests about other things as
 * well.
 */
#include "common/base/tests/temp_dir.h"
#include "common/ini/ini.h"
#include "common/instrument/array_params.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>

namespace {

// Builds choices in three ways: from a model file, from the built-in tables alone, or from those
// tables with a flags section added.
class Params : public TempDirTest {
protected:
    // Choices of `model` from a model file holding `text`.
    std::unique_ptr<TArrayParameters> FromText(int model, const std::string& text) {
        Write(Path("model.ini"), text);
        return std::make_unique<TArrayParameters>(model, Path("model.ini").c_str());
    }
    std::unique_ptr<TArrayParameters> BuiltIn(int model) {
        // No test creates this file, so loading fails and the built-in tables stay; loadStatus is
        // non-zero in such an object.
        return std::make_unique<TArrayParameters>(model, Path("none.ini").c_str());
    }
    // Built-in tables with a flags section as a model file would give.
    std::unique_ptr<TArrayParameters> WithFlags(int model, const char* flagLines) {
        auto p = BuiltIn(model);
        TIni ini;
        ini.LoadText((std::string("[Flags]\n") + flagLines).c_str());
        // Copied, because the parsed ini is gone when the helper returns.
        p->flags = std::make_unique<TIniSection>(*ini.AddSection("Flags"));
        return p;
    }
};

// The neighbouring numbers 598, 599 and 600 pin where one set of tables gives way to the next.
TEST_F(Params, BuiltInTablesByModelNumber) {
    struct {
        int model;
        size_t ranges;
        double range4;
        double pulse0;
        size_t cikls;
        int cikl;
        size_t avrs;
    } cases[] = {
        {500, 7, 40, 30, 3, 1, 11}, {598, 7, 40, 30, 3, 1, 11}, {599, 9, 40, 15, 6, 2, 9},
        {600, 9, 60, 20, 5, 2, 9},  {620, 9, 40, 15, 6, 2, 9},
    };
    for (const auto& c : cases) {
        auto p = BuiltIn(c.model);
        EXPECT_NE(p->loadStatus, 0);
        ASSERT_EQ(p->ranges.size(), c.ranges) << c.model;
        EXPECT_EQ(p->ranges[4].Label, c.range4) << c.model;
        // Value is the label in km times 10000, so 40 km is stored as 400000.
        EXPECT_EQ(p->ranges[4].Value, c.range4 * 10000) << c.model;
        EXPECT_EQ(p->pulses[0].Value, c.pulse0) << c.model;
        EXPECT_EQ(p->cikls.size(), c.cikls) << c.model;
        EXPECT_EQ(p->iCikl, c.cikl) << c.model;
        EXPECT_EQ(p->avrs.size(), c.avrs) << c.model;
        // The counts are powers of two from 1: eleven entries end at 1024, nine at 256.
        EXPECT_EQ(p->avrs.back(), 1u << (c.avrs - 1)) << c.model;
        EXPECT_EQ(p->iRange, 3);
        EXPECT_EQ(p->iPulse, 1);
        EXPECT_EQ(p->iAVR, 2);
        EXPECT_EQ(p->times.size(), 7u);
        EXPECT_EQ(p->times[p->iTime], 30);
        EXPECT_EQ(p->fasts[p->iFast], 1000);
        EXPECT_EQ(p->Index, 146800);
        EXPECT_EQ(p->BC, 80000);
        EXPECT_FALSE(p->flags);
        // The displayed section ends at the chosen range from the start, here entry 3.
        EXPECT_EQ(p->Lend, p->ranges[3].Label);
    }
}

TEST_F(Params, RangeAndPulseChoices) {
    auto p = BuiltIn(550);
    p->Lbeg = 3;
    // Choosing a range resets the section to the whole of it, so the start of 3 km set above is
    // lost.
    p->SelectRange(20.0, 1);
    EXPECT_EQ(p->ranges[p->iRange].Label, 20);
    EXPECT_EQ(p->Lbeg, 0);
    EXPECT_EQ(p->Lend, 20);
    // 25 km is not in the table; 20 is 5 km away and 40 is 15.
    p->SelectRange(25.0, 0);
    EXPECT_EQ(p->ranges[p->iRange].Label, 20);
    p->SelectRange(30.0, 0); // 20 and 40 lie equally near: the first stays
    EXPECT_EQ(p->ranges[p->iRange].Label, 20);
    p->SelectRange(1e6, 0); // nothing within reach: unchanged
    EXPECT_EQ(p->ranges[p->iRange].Label, 20);
    p->SelectPulse(1000);
    // The pulse is found by its nominal label 1000, while the entry's actual width is 990 ns.
    EXPECT_EQ(p->pulses[p->iPulse].Value, 990);
    p->SelectPulse(2000); // 1000 and 3000 lie equally near
    EXPECT_EQ(p->pulses[p->iPulse].Label, 1000);

    // With empty tables there is nothing to choose, and the indexes must stay as they are even
    // though SelectRange still returns 1.
    p->ranges.clear();
    p->pulses.clear();
    p->iRange = 2;
    EXPECT_EQ(p->SelectRange(20.0, 1), 1);
    EXPECT_EQ(p->iRange, 2);
    const int16_t pulse = p->iPulse;
    p->SelectPulse(100);
    EXPECT_EQ(p->iPulse, pulse);
}

TEST_F(Params, AveragingChoiceTakesTheNearestCount) {
    auto p = BuiltIn(600); // 1 .. 256
    struct {
        int count;
        uint16_t chosen;
    } cases[] = {{64, 64}, {1, 1}, {100, 128}, {96, 64}, {5, 4}, {3, 2}, {0, 1}, {5000, 256}};
    // 100 goes to 128, which is 28 away against 36 for 64. Ties such as 96 or 3 take the smaller
    // count, and values outside the table take its nearest end.
    for (const auto& c : cases) {
        p->SelectAVR(c.count);
        EXPECT_EQ(p->avrs[p->iAVR], c.chosen) << c.count;
    }
}

TEST_F(Params, CycleChoiceFollowsTheRange) {
    auto p = BuiltIn(599);
    p->SelectRange(240, 1);
    // A number far beyond the table asks for the last suiting cycle; -1 as the distance leaves it
    // to the range selected, 240 km here.
    p->SelectCikl(9999, -1.0);
    EXPECT_EQ(p->iCikl, 5);
    // The n-th suiting cycle; too large an n leaves the last suiting one.
    p->SelectCikl(0, 2.0);
    EXPECT_EQ(p->iCikl, 0);
    p->SelectCikl(2, 2.0);
    EXPECT_EQ(p->iCikl, 2);
    p->SelectCikl(50, 2.0);
    EXPECT_EQ(p->iCikl, 2);
    // A start offset lets a cycle reach past its own limit.
    p->SelectCikl(0, 40.0);
    // At 40 km the first two cycles no longer suit, so number 0 of the suiting ones is table entry
    // 2.
    EXPECT_EQ(p->iCikl, 2);
    p->Lbeg = 10;
    p->SelectCikl(0, -1.0);
    EXPECT_EQ(p->iCikl, 1);
    // Choosing a cycle, unlike choosing a range, leaves the section's start alone.
    EXPECT_EQ(p->Lbeg, 10);
}

TEST_F(Params, Computations) {
    auto p = BuiltIn(599);
    p->iRange = 7; // 180 km
    p->iCikl = 3;  // Serial 4
    // The scale is cut for long acquisitions and ends one below a power of two: 511 is 4096 / 8 -
    // 1.
    EXPECT_EQ(p->CalcScaleAVR(), 511);
    p->iRange = 0; // 2 km
    p->iCikl = 0;  // Serial 2
    // A 2 km round is short enough to keep the full 4096.
    EXPECT_EQ(p->CalcScaleAVR(), 4096);
    p->iRange = 5; // 90 km
    p->iCikl = 1;  // Serial 2
    EXPECT_EQ(p->CalcScaleAVR(), 4096 / 2 / 2 - 1);
    p->iRange = 4; // 40 km with Serial 4: t = 0.4e-3 x 4 x 4096 = 6.6 s
    p->iCikl = 3;
    p->curScaleAVR = 8192; // t = 13.1 s: k = 2
    EXPECT_EQ(p->CalcScaleAVR(), 2047);

    p->curScaleAVR = 4096;
    p->iRange = 2; // 10 km
    p->iCikl = 1;  // Serial 2
    // Value 100000 is taken as ns, so the time is 0.0001 s x 2 phases x 4096 = 0.8192 s; a
    // multiplier of 3 makes it 2.4576 s.
    EXPECT_NEAR(p->GetMeasTime(), 100000 * 1e-9 * 2 * 4096, 1e-12);
    p->avrMultiplier = 3;
    EXPECT_NEAR(p->GetMeasTime(), 3 * 100000 * 1e-9 * 2 * 4096, 1e-12);
    p->flTime = 1;
    // With averaging by time the chosen entry of the time list counts, and the multiplier of 3
    // still set has no effect.
    EXPECT_EQ(p->GetMeasTime(), 30);

    // X of 0 (built-in tables of the older models) counts as 1.
    auto old = BuiltIn(600);
    old->NomTakt = 30;
    // Takt 2 at 30 ns over 4 phases is 15 ns; dividing by an X of 0 would give infinity instead.
    EXPECT_DOUBLE_EQ(old->GetSamplingInterval(3), 2 * 30.0 / 4);
    EXPECT_DOUBLE_EQ(p->GetSamplingInterval(3), 2 * 30.0 / 4 / 1);
    EXPECT_EQ(p->GetSamplingInterval(99), 0);

    // Three tenths of range 6, which is 120 km, so 36 km.
    EXPECT_DOUBLE_EQ(p->GridDistance(3, 6), 3.0 / 10 * 120);
    p->Lbeg = 1.5;
    p->Lend = 7;
    // Index 0 is the section's start and 1 its end; the second getter gives the Value scale, so 7
    // km is 70000.
    EXPECT_EQ(p->GetSectionKm(0), 1.5);
    EXPECT_EQ(p->GetSectionValue(1), 70000);
}

// Two limits act together: the range Value divided by the second argument, and the widest pulse
// allowed with 5 % to spare.
TEST_F(Params, PulseCountLimitsThePulseList) {
    auto p = BuiltIn(599); // pulses 15 30 105 300 1005 3000 10000
    p->iRange = 0;         // 2 km: Value 20000
    EXPECT_EQ(p->PulseCount(1000, 49, false), 4);    // 20000 / 49 = 408: 15, 30, 105, 300
    EXPECT_EQ(p->PulseCount(1000, 10, false), 5);    // 2000: up to 1005 (within 1.05 x 1000)
    // The range limit of 2000 is lifted, yet 3000 still exceeds 1050, so the count stays at 5.
    EXPECT_EQ(p->PulseCount(1000, 10, true), 5);     // longest range: every pulse up to the width limit
    EXPECT_EQ(p->PulseCount(20000, 10, true), 7);
    // A second argument of 0 sets no range limit, and every pulse in the table counts.
    EXPECT_EQ(p->PulseCount(20000, 0, false), 7);
    // Even with the margin, 10.5 ns is below the shortest pulse of 15.
    EXPECT_EQ(p->PulseCount(10, 49, false), 0);
}

TEST_F(Params, ModelFileTablesAndDefaults) {
    // The file gives only some keys, so the checks below show which values come from it and which
    // are filled in.
    auto p = FromText(620, "[Model]\nNomTakt=49.75\n[Lmax]\nIniLm=12\nNLm=4\nLabel3=30\n"
                           "[Cikl]\nNCM=2\nTakt1=4\nX1=3\n[Pulse]\nIniTP=1\nNTP=2\nValue1=95\n"
                           "[Average]\nIniFlag=1\nIniAVR=3\nScaleAVR=1024\nNAVR=4\nNTime=2\nTime1=90\nIniTime=1\n"
                           "[Index]\nIndex=1.4677\nBC=-79.4\n");
    ASSERT_EQ(p->loadStatus, 0);
    EXPECT_EQ(p->NomTakt, 49.75);
    ASSERT_EQ(p->ranges.size(), 4u);
    EXPECT_EQ(p->ranges[0].Label, 10.0);
    EXPECT_EQ(p->ranges[3].Label, 30.0);
    // Label and Value are read independently: the label given is 30 km, while the absent Value
    // keeps its default of 100000.
    EXPECT_EQ(p->ranges[3].Value, 100000.0);
    EXPECT_EQ(p->ranges[3].Diskret, 10);
    EXPECT_EQ(p->iRange, 3); // clamped into the table
    EXPECT_EQ(p->Lend, 30.0);
    ASSERT_EQ(p->cikls.size(), 2u);
    EXPECT_EQ(p->cikls[0].Takt, 2);
    EXPECT_EQ(p->cikls[0].Lmax, 300000.0);
    EXPECT_EQ(p->cikls[1].X, 3);
    // Serial1 is absent and counts as 1, giving about 66.3 ns.
    EXPECT_DOUBLE_EQ(p->GetSamplingInterval(1), 4 * 49.75 / 1 / 3);
    EXPECT_EQ(p->pulses[1].Label, 100.0);
    EXPECT_EQ(p->pulses[1].Value, 95.0);
    EXPECT_EQ(p->flTime, 1);
    EXPECT_EQ(p->ScaleAVR, 1024);
    EXPECT_EQ(p->avrs.size(), 4u);
    EXPECT_EQ(p->avrs[3], 8);
    EXPECT_EQ(p->iAVR, 3);
    EXPECT_EQ(p->times[p->iTime], 90);
    EXPECT_EQ(p->fasts.size(), 4u);
    // The file has plain units, the choices scaled integers: 1.4677 x 100000 and 79.4 x 1000, with
    // the sign dropped.
    EXPECT_EQ(p->Index, 146770);
    EXPECT_EQ(p->BC, 79400);
    // Without a "Flags" section the choices hold an empty one, which the default flags fill.
    ASSERT_TRUE(p->flags);
    EXPECT_EQ(p->flags->keys.count, 0);
    // An absent key in an existing section reads as 0, not as the 7 passed, and SetFlag answers -1
    // for it.
    EXPECT_EQ(p->GetFlag("HW_Filter", 7), 0);
    EXPECT_EQ(p->SetFlag("HW_Filter", 1), -1);
    EXPECT_EQ(p->SetDefaultFlags(), 1);
    EXPECT_EQ(p->GetFlag("HW_Filter", 0), 1);
    EXPECT_EQ(p->GetFlag("HW_Filter2", 5), 0);
    EXPECT_EQ(p->GetFlag("lowG", 0), 1);
    EXPECT_TRUE(p->HasFlag("lowPower"));
    EXPECT_EQ(p->SetFlag("lowG", 0), 1);
    // A stored 0 is a value of its own and isn't replaced by the caller's 9.
    EXPECT_EQ(p->GetFlag("lowG", 9), 0);

    auto none = BuiltIn(620);
    // Built-in choices have no section at all, so there is nowhere to put the defaults.
    EXPECT_EQ(none->SetDefaultFlags(), 0);
}

// A wrong table count, or a cycle whose period the board cannot run, keeps the built-in tables.
TEST_F(Params, ModelFileWithAWrongCountKeepsTheBuiltInTables) {
    // Loading is all or nothing: the good NomTakt of 49.75 in the same file must be dropped too,
    // leaving 30.
    for (const char* bad : {"[Lmax]\nNLm=0\n", "[Cikl]\nNCM=257\n", "[Pulse]\nNTP=-1\n", "[Average]\nNAVR=100000\n",
                            "[Average]\nNTime=0\n", "[Cikl]\nNCM=2\nTakt1=3\n", "[Cikl]\nTakt0=1\n",
                            "[Cikl]\nTakt0=256\n"}) {
        auto p = FromText(599, std::string("[Model]\nNomTakt=49.75\n") + bad);
        EXPECT_NE(p->loadStatus, 0) << bad;
        EXPECT_EQ(p->ranges.size(), 9u) << bad;
        EXPECT_EQ(p->NomTakt, 30.0) << bad;
        EXPECT_FALSE(p->flags) << bad;
    }
    // 256 entries are still accepted.
    auto p = FromText(599, "[Lmax]\nNLm=256\n");
    EXPECT_EQ(p->ranges.size(), 256u);
}

TEST_F(Params, AutomaticSetupSections) {
    auto p = WithFlags(599, "");
    Write(Path("aumeas.ini"), "[MEAS]\n[MEAS1]\nLmax=180\nPulse=3000\nAVR=16\nTime=1\nSAVR=0\nRes=0\n");
    ASSERT_EQ(p->LoadMeasSection(Path("aumeas.ini").c_str(), ""), 1);
    // Of the table's ranges 90 is nearest to 80.
    EXPECT_EQ(p->ranges[p->iRange].Label, 90); // 80 km by default
    EXPECT_EQ(p->iCikl, 4);                    // the last cycle that suits 90 km
    EXPECT_EQ(p->pulses[p->iPulse].Label, 1000);
    EXPECT_EQ(p->avrs[p->iAVR], 4);
    EXPECT_EQ(p->curScaleAVR, 4096 / 2 / 8 - 1);
    // The flag section was empty, so loading also filled in the default flags.
    EXPECT_EQ(p->GetFlag("lowG", 0), 1);

    // Read over the result of the first section on purpose: the 255 checked below can only have
    // been kept from there.
    ASSERT_EQ(p->LoadMeasSection(Path("aumeas.ini").c_str(), "1"), 1);
    EXPECT_EQ(p->ranges[p->iRange].Label, 180);
    EXPECT_EQ(p->iCikl, 4);
    EXPECT_EQ(p->pulses[p->iPulse].Label, 3000);
    EXPECT_EQ(p->avrs[p->iAVR], 16);
    EXPECT_EQ(p->flTime, 1);
    EXPECT_EQ(p->curScaleAVR, 255); // SAVR 0 keeps it

    EXPECT_EQ(p->LoadMeasSection(Path("missing.ini").c_str(), ""), 0);
    EXPECT_NE(p->loadStatus, 0);
}

// Adds a laser file whose series is A, B while its default is B, and whose section C stands
// outside the series, so each way of picking a laser gives a distinguishable answer.
class LaserFiles : public Params {
protected:
    std::unique_ptr<TArrayParameters> p;
    std::string file;

    void SetUp() override {
        // Has to run first, as the paths used below lie in the directory it prepares.
        Params::SetUp();
        p = WithFlags(599, "HW_Filter=1\nlowG=2\nvA=0\n");
        file = Path("laser.ini");
        Write(file, "[MAIN]\nOMID=SM/1310/1550 #7\nLaserName=B\nLaserCount=2\nLaserName1=A\nLaserName2=B\n"
                    "[A]\nIniLm=12\nIniCM=1\nIndex=1.4677\nBC=-79.4\nTimeA=01:30\nWLFlag=1\n"
                    "[B]\nIniLm=4\nIniCM=0\nIniTP=2\nlowG=1\nvA=3\n"
                    "[C]\nIniLm=2\n");
    }
};

TEST_F(LaserFiles, SeriesPositions) {
    TString section = "C";
    // Position 3 is past the series of two, so it starts again at the first laser and the caller's
    // "C" is replaced. The unit matches although the file's OMID carries a number after it.
    EXPECT_EQ(p->LoadLaserFileAt(file.c_str(), "SM/1310/1550", section, 3), 1);
    EXPECT_EQ(std::string(section.text), "A");
    EXPECT_EQ(p->laserCount, 2);
    EXPECT_EQ(p->iRange, 8); // IniLm 12 of 9 ranges
    EXPECT_EQ(p->iCikl, 1);
    EXPECT_EQ(p->Index, 146770);
    EXPECT_EQ(p->BC, 79400);
    EXPECT_EQ(std::string(p->TimeA.text), "01:30");
    EXPECT_EQ(p->WLFlag, 1);
    EXPECT_EQ(p->Lend, p->ranges[8].Label);

    // -1 marks the last laser of the series.
    EXPECT_EQ(p->LoadLaserFileAt(file.c_str(), "SM/1310/1550", section, 2), -1);
    EXPECT_EQ(std::string(section.text), "B");
    EXPECT_EQ(p->iRange, 4);
    // B has no TimeA or WLFlag, and both must fall back to their defaults instead of keeping what
    // A set.
    EXPECT_EQ(std::string(p->TimeA.text), "00:00");
    EXPECT_EQ(p->WLFlag, 0);
    EXPECT_EQ(p->LoadLaserFileAt(file.c_str(), "SM/1310/1550", section, 0), 1);
    EXPECT_EQ(std::string(section.text), "A");

    // A file of another unit: the caller's section is read and the series is over.
    section = "C";
    EXPECT_EQ(p->LoadLaserFileAt(file.c_str(), "MM/850", section, 2), 1);
    EXPECT_EQ(std::string(section.text), "C");
    EXPECT_EQ(p->iRange, 2);
    EXPECT_EQ(p->LoadLaserFileAt(Path("missing.ini").c_str(), "SM", section, 1), 0);
}

// A laser file that exists but cannot be read (here far larger than any settings file) is never written
// over by one laser's section: its other lasers and measured values would be lost.
TEST_F(LaserFiles, AFileThatCannotBeReadIsNeverWrittenOver) {
    std::string large = "[MAIN]\nOMID=SM/1310/1550 #7\n";
    large += "pad=" + std::string((16u << 20) + 16, 'x') + "\n";
    Write(file, large);
    // Each of the three ways of saving has to refuse, since each rewrites the whole file.
    EXPECT_NE(p->SaveLaserFile(file.c_str(), "SM/1310/1550 #7", "A"), 0);
    EXPECT_NE(p->SaveLaserFileAt(file.c_str(), "SM/1310/1550 #7", "A", 2), 0);
    EXPECT_NE(p->SaveLaserFileFirst(file.c_str(), "SM/1310/1550 #7", "A"), 0);
    std::ifstream in(file, std::ios::binary);
    // Compared byte for byte, so even a partial write would show.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), large);
    // A missing one is made.
    std::remove(file.c_str());
    EXPECT_EQ(p->SaveLaserFile(file.c_str(), "SM/1310/1550 #7", "A"), 0);
}

TEST_F(LaserFiles, DefaultLaserAndFlagMerge) {
    TString section = "C";
    // The default named in the file, B, takes precedence over the section passed in.
    EXPECT_EQ(p->LoadLaserFile(file.c_str(), "SM/1310/1550", section), 1);
    EXPECT_EQ(std::string(section.text), "B");
    // A set laser flag below a set model flag is raised to it; a laser flag replaces an unset one.
    EXPECT_EQ(p->GetFlag("lowG", 0), 2);
    EXPECT_EQ(p->GetFlag("vA", 0), 3);
    EXPECT_EQ(p->GetFlag("HW_Filter", 0), 1);

    // A section can be loaded by name even though the series doesn't list it.
    ASSERT_EQ(p->LoadLaserSection(file.c_str(), "C"), 1);
    EXPECT_EQ(p->iRange, 2);
    ASSERT_EQ(p->LoadDefaultLaser(file.c_str()), 1);
    EXPECT_EQ(p->iRange, 4);
    EXPECT_EQ(p->LoadDefaultLaser(Path("missing.ini").c_str()), 0);
    EXPECT_EQ(p->LoadLaserSection(Path("missing.ini").c_str(), "B"), 0);
}

TEST_F(LaserFiles, SavedSelectionReadsBack) {
    p->SelectRange(120, 1);
    p->SelectCikl(9999, -1);
    p->SelectPulse(300);
    p->SelectAVR(32);
    p->flTime = 1;
    p->flFast = 1;
    p->iTime = 4;
    p->iFast = 1;
    p->Index = 146820;
    p->BC = 81700;
    p->TimeA = "12:00";
    p->NAVRifTime = 64;
    p->curScaleAVR = 2048;
    const std::string out = Path("saved.ini");
    // Saved as the second laser first; the plain save that follows must keep that entry and the
    // count of 2 while making its own laser the default.
    ASSERT_EQ(p->SaveLaserFileAt(out.c_str(), "SM/1310/1550", "SM1550", 2), 0);
    ASSERT_EQ(p->SaveLaserFile(out.c_str(), "SM/1310/1550", "SM1310"), 0);

    TIni ini(out.c_str());
    ASSERT_EQ(ini.Load(), 0);
    EXPECT_EQ(std::string(ini.ReadString("MAIN", "LaserName2", "").text), "SM1550");
    EXPECT_EQ(ini.ReadInteger("MAIN", "LaserCount", 0), 2);
    EXPECT_EQ(std::string(ini.ReadString("MAIN", "LaserName", "").text), "SM1310");
    EXPECT_EQ(ini.ReadInteger("SM1550", "flFast", 0), 1);
    EXPECT_EQ(ini.ReadInteger("SM1550", "lowG", 0), 2);

    // The flags start at 0 here, so the lowG of 2 found at the end can only come from the file.
    auto q = WithFlags(599, "HW_Filter=0\nlowG=0\n");
    TString section;
    ASSERT_EQ(q->LoadLaserFileAt(out.c_str(), "SM/1310/1550", section, 2), -1);
    EXPECT_EQ(q->iRange, p->iRange);
    EXPECT_EQ(q->iCikl, p->iCikl);
    EXPECT_EQ(q->iPulse, p->iPulse);
    EXPECT_EQ(q->iAVR, p->iAVR);
    EXPECT_EQ(q->flTime, 1);
    EXPECT_EQ(q->flFast, 1);
    EXPECT_EQ(q->iTime, 4);
    EXPECT_EQ(q->iFast, 1);
    EXPECT_EQ(q->Index, 146820);
    EXPECT_EQ(q->BC, 81700);
    EXPECT_EQ(std::string(q->TimeA.text), "12:00");
    EXPECT_EQ(q->NAVRifTime, 64);
    EXPECT_EQ(q->curScaleAVR, 2048);
    // The end of the section follows the restored range of 120 km.
    EXPECT_EQ(q->Lend, 120);
    EXPECT_EQ(q->GetFlag("lowG", 0), 2);

    // A file that may not be written reports it.
    ASSERT_EQ(::chmod(out.c_str(), 0444), 0);
    EXPECT_EQ(p->SaveLaserFile(out.c_str(), "SM/1310/1550", "SM1310"), 4);
    EXPECT_NE(p->SaveLaserFile(Path("no/such/dir.ini").c_str(), "x", "y"), 0);
}

// The one laser a single-laser dialog saves becomes laser 1 of the series, which runs and connections
// start from: a series of this unit that lists it keeps its other lasers after it, any other becomes it
// alone; the file's other content stays.
TEST_F(LaserFiles, ChosenLaserLeadsTheSeries) {
    struct Case {
        const char* name;
        const char* main;   // the [MAIN] lines before the save
        const char* chosen;
        const char* series; // LaserName1.. after it, space-separated
    };
    const Case cases[] = {
        {"not in the series", "OMID=SM/1310/1550\nLaserName=A\nLaserCount=1\nLaserName1=A\n", "B", "B"},
        {"second of two", "OMID=SM/1310/1550\nLaserName=A\nLaserCount=2\nLaserName1=A\nLaserName2=B\n", "B", "B A"},
        {"first of two", "OMID=SM/1310/1550\nLaserName=A\nLaserCount=2\nLaserName1=A\nLaserName2=B\n", "A", "A B"},
        {"another unit's series", "OMID=MM/850\nLaserName=A\nLaserCount=2\nLaserName1=A\nLaserName2=B\n", "B", "B"},
        {"a longer series cut", "OMID=SM/1310/1550\nLaserCount=3\nLaserName1=A\nLaserName2=C\nLaserName3=D\n", "B", "B"},
        {"no series", "", "A", "A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Section C is there to show that saving leaves unrelated content alone.
        Write(file, std::string("[MAIN]\n") + c.main + "[C]\nIniLm=2\n");
        p->SelectRange(80, 1);
        ASSERT_EQ(p->SaveLaserFileFirst(file.c_str(), "SM/1310/1550", c.chosen), 0);
        TIni ini(file.c_str());
        ASSERT_EQ(ini.Load(), 0);
        std::string series;
        const int count = ini.ReadInteger("MAIN", "LaserCount", 0);
        for (int k = 1; k <= count; ++k)
            series += (k > 1 ? " " : "") + std::string(ini.ReadString("MAIN", ("LaserName" + std::to_string(k)).c_str(), "").text);
        EXPECT_EQ(series, c.series);
        EXPECT_STREQ(ini.ReadString("MAIN", "LaserName", "").text, c.chosen);
        // The name after the last must be gone, or a shortened series would leave a stale entry
        // behind its count.
        EXPECT_EQ(ini.FindSection("MAIN")->FindKey(("LaserName" + std::to_string(count + 1)).c_str()), nullptr);
        EXPECT_EQ(ini.ReadInteger("C", "IniLm", 0), 2);
        // Laser 1 of the series, as a run's end and a new connection load it, is the one saved.
        auto q = BuiltIn(599);
        TString section;
        q->LoadLaserFileAt(file.c_str(), "SM/1310/1550", section, 1);
        EXPECT_STREQ(section.text, c.chosen);
        EXPECT_EQ(q->iRange, p->iRange);
        // One past the end leads back to laser 1, so this also checks that the count and the names
        // agree.
        q->LoadLaserFileAt(file.c_str(), "SM/1310/1550", section, count + 1);
        EXPECT_STREQ(section.text, c.chosen) << "the series' end";
    }
}

// Range, cycle, pulse, multiplier and the hardware flags follow the source; the index and WLFlag
// stay the target's own.
TEST_F(Params, AssignSelectionCopiesTheChoiceButNotTheCalibration) {
    auto a = WithFlags(599, "HW_Filter=1\nHW_Filter2=0\nlowPower=0\n");
    auto b = WithFlags(599, "HW_Filter=0\nHW_Filter2=1\nlowPower=1\nlowG=1\n");
    b->SelectRange(180, 1);
    b->SelectCikl(9999, -1);
    b->iPulse = 5;
    b->avrMultiplier = 4;
    b->Index = 150000;
    b->WLFlag = 1;
    a->AssignSelection(*b);
    EXPECT_EQ(a->iRange, b->iRange);
    EXPECT_EQ(a->iCikl, b->iCikl);
    EXPECT_EQ(a->iPulse, 5);
    EXPECT_EQ(a->avrMultiplier, 4);
    EXPECT_EQ(a->Index, 146800);
    EXPECT_EQ(a->WLFlag, 0);
    EXPECT_EQ(a->GetFlag("HW_Filter", 9), 0);
    EXPECT_EQ(a->GetFlag("HW_Filter2", 9), 1);
    EXPECT_EQ(a->GetFlag("lowPower", 9), 1);
    // Only flags the target already has are updated; the source's lowG must not add a key.
    EXPECT_FALSE(a->HasFlag("lowG"));
}

} // namespace
