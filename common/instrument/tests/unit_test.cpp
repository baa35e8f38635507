/*
 * Tests how a TUnitOTDR is built, read from INI text, saved, copied and patched. Reading takes the
 * Unit section first, because its ID and TL fix the number and names of the lasers, and those
 * names are the sections read next. Many checks compare the saved text of two units, which covers
 * all written fields at once; fields that are not saved are checked one by one. The patch tests
 * lay a second file over a loaded unit, with sections matched by the unit's serial number.
 */
#include "common/instrument/tests/unit_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>

namespace {

using UnitFile = LoggedTempDir;

// ---- Laser names

struct NameCase {
    const char* id;
    int count;
    int k;
    const char* name;
};

TEST(UnitLaserName, FollowsTheIdentifier) {
    // The table keeps only the character pointer of this string, so it has to live as long as the
    // cases do.
    const std::string id41(41, 'S');
    // The name joins the part before the first slash with the k-th wavelength, and an index past
    // the end takes the last one. Text after a blank is dropped. A unit with one laser uses the
    // whole identifier, one with none gets an empty name, and an empty or 41-character identifier
    // gives the placeholder.
    const NameCase cases[] = {
        {"SM/1310/1550", 2, 0, "SM1310"},
        {"SM/1310/1550", 2, 1, "SM1550"},
        {"SM/1310/1550", 2, 5, "SM1550"},
        {"MMD/0.85/1.31", 2, 0, "MMD0.85"},
        {"MMD/0.85/1.31", 2, 1, "MMD1.31"},
        {"SM/1310/1550 A", 2, 0, "SM1310"},
        {"SM/1310/1550 A", 2, 1, "SM1550"},
        {"SM/1310-2", 2, 0, "SM1310-2"},
        {"SM/1310-2", 2, 1, "SM1310"},
        {"SM1310", 2, 1, "SM1310"},
        {"SM/1310/1550", 1, 0, "SM/1310/1550"},
        {"SM/1310/1550", 0, 0, ""},
        {"", 2, 0, "OMID???"},
        {id41.c_str(), 2, 1, "OMID???"},
    };
    for (const NameCase& c : cases) {
        TUnitOTDR u;
        u.ID = c.id;
        u.SetLaserCount(c.count);
        EXPECT_EQ(std::string(u.LaserName(c.k).text), c.name) << c.id << " k " << c.k;
    }
}

TEST(UnitLaserName, SelectAndFind) {
    TUnitOTDR u("SM/1310/1550", 1310, 1550);
    EXPECT_EQ(u.SelectLaser("SM1550"), 1);
    EXPECT_EQ(u.SelectLaser("sm1310"), 1); // exact match only: unchanged
    EXPECT_EQ(std::string(u.GetLaserName().text), "SM1550");
    EXPECT_EQ(u.FindLaser("SM1310"), 0);
    // An unknown name gives 0, which is also the index of the first laser, so the result alone
    // does not tell a miss from a hit. SelectLaser differs: it keeps the current laser.
    EXPECT_EQ(u.FindLaser("SM1625"), 0);
    EXPECT_EQ(u.FindLaser("SM1550"), 1);
}

// ---- Construction variants

TEST(UnitConstruction, DefaultsAndLaserTables) {
    TUnitOTDR u;
    EXPECT_EQ(std::string(u.ID.text), "Unit?");
    EXPECT_EQ(std::string(u.OMSN.text), "?");
    EXPECT_EQ(u.laserCount, 0);
    EXPECT_EQ(u.Twk, -1);
    EXPECT_EQ(u.atp.size, 28);
    EXPECT_EQ(u.atp.ACI0, 200);
    EXPECT_DOUBLE_EQ(u.tailTable[0].TF, 0.5);

    TUnitOTDR two("SMD/1.31/1.55", 1310, 1550);
    ASSERT_EQ(two.laserCount, 2);
    EXPECT_EQ(std::string(two.LaserName(0).text), "SMD1.31");
    EXPECT_EQ(std::string(two.LaserName(1).text), "SMD1.55");
    EXPECT_STREQ(two.lasers[0].FB, "SM");
    EXPECT_EQ(two.lasers[0].NW, 1310);
    // AW counts tenths of a nanometre while NW holds whole ones, so 1550 nm is stored as 15500.
    EXPECT_EQ(two.lasers[1].AW, 15500);
    EXPECT_DOUBLE_EQ(two.lasers[1].dT, 300.0);

    TUnitOTDR one("SM/1625", 1625);
    ASSERT_EQ(one.laserCount, 1);
    EXPECT_EQ(one.lasers[0].NW, 1625);
    EXPECT_EQ(one.lasers[0].AW, 16250);

    auto board = TUnitOTDR::BoardDefault();
    EXPECT_EQ(std::string(board->ID.text), "Unit22 ?");
    EXPECT_EQ(board->VL, 0);
    EXPECT_EQ(board->VH, 3000);
    EXPECT_EQ(board->Rkom, 165);
}

TEST(UnitConstruction, MultimodeCorrectionsBeforeSectionsAreRead) {
    TUnitOTDR u;
    // The text has no laser sections, so these values can only come from the laser names: both
    // multimode lasers get the same Tmax and dT, but the power is 100 for 0.85 and 70 for 1.31.
    ASSERT_EQ(ReadUnitText(u, "[Unit]\nID=MMD/0.85/1.31\nTL=2\n"), 1);
    ASSERT_EQ(u.laserCount, 2);
    EXPECT_DOUBLE_EQ(u.lasers[0].Ph_mW, 100.0);
    EXPECT_DOUBLE_EQ(u.lasers[1].Ph_mW, 70.0);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(u.lasers[k].Tmax, 1000);
        EXPECT_DOUBLE_EQ(u.lasers[k].dT, 275.0);
        EXPECT_STREQ(u.lasers[k].FB, "MM");
    }
    // A single laser of one multimode kind.
    TUnitOTDR m("MM-1.31", 1310);
    EXPECT_DOUBLE_EQ(m.lasers[0].Ph_mW, 70.0);
    EXPECT_DOUBLE_EQ(m.lasers[0].dT, 275.0);
}

// ---- Reading

TEST(UnitRead, LasersWithoutWavelengthKeysTakeThemFromTheirNames) {
    TUnitOTDR u;
    ASSERT_EQ(ReadUnitText(u, "[Unit]\nID=SM/1310/1550\nTL=2\n[SM1310]\nN=a\n[SM1550]\nN=b\n"), 1);
    ASSERT_EQ(u.laserCount, 2);
    EXPECT_STREQ(u.lasers[0].FB, "SM");
    EXPECT_STREQ(u.lasers[1].FB, "SM");
    EXPECT_EQ(u.lasers[0].NW, 1310);
    EXPECT_EQ(u.lasers[1].NW, 1550);
    // A missing PLC is filled with the laser's position counted from 1, but the saved text must
    // not show this filled-in value.
    EXPECT_EQ(u.lasers[0].PLC, 1);
    EXPECT_EQ(u.lasers[1].PLC, 2);
    // A section without PLC saves without it.
    EXPECT_EQ(UnitText(u).find("PLC="), std::string::npos);
}

TEST(UnitRead, OneSectionServesEveryLaserOfAnOverlongIdentifier) {
    const std::string id(41, 'X');
    TUnitOTDR u;
    // Both lasers have the same placeholder name, so both look up the same section and each gets
    // its values.
    ASSERT_EQ(ReadUnitText(u, "[Unit]\nID=" + id + "\nTL=2\n[OMID???]\nNW=1490\nP1=4\n"), 1);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(std::string(u.LaserName(k).text), "OMID???");
        EXPECT_EQ(u.lasers[k].NW, 1490);
        EXPECT_DOUBLE_EQ(u.lasers[k].P1, 4.0);
    }
}

struct ApdCase {
    const char* keys;
    int pwMax;
    int apdBias;
};

TEST(UnitRead, ApdBiasFromItsLimits) {
    // A PWM25 above PWMax, 5 over 3, makes the limit 255 instead. The starting bias is the rounded
    // quarter of the limit for 3, 64 and 255 (255 / 4 gives 64), while the default limit of 4
    // gives 2.
    const ApdCase cases[] = {
        {"PWMax=3\nPWM25=2\n", 3, 1},
        {"PWMax=3\nPWM25=5\n", 255, 64},
        {"", 4, 2},
        {"PWMax=64\n", 64, 16},
        {"PWMax=255\nPWM25=200\n", 255, 64},
    };
    for (const ApdCase& c : cases) {
        TUnitOTDR u;
        ASSERT_EQ(ReadUnitText(u, std::string("[Unit]\nID=SM\n") + c.keys), 1);
        EXPECT_EQ(u.PWMax, c.pwMax) << c.keys;
        EXPECT_EQ(u.apdBias, c.apdBias) << c.keys;
        EXPECT_EQ(u.apdBiasSent, c.apdBias) << c.keys;
        EXPECT_DOUBLE_EQ(u.apdM, -1.0);
    }
}

TEST(UnitRead, DerivedFactors) {
    // The keys are appended to the end of the Unit section, so a case may also open the laser
    // section itself. A step of 5 gives the factor 10, while 3 leaves it at 1. The power factor is
    // 0 at 100 mW and 0.7 at 90 mW and at the default.
    struct {
        const char* keys;
        double gainG;
        double powerFactor;
    } cases[] = {
        {"swG_5dB=5\n", 10.0, 0.7},
        {"swG_5dB=3\n", 1.0, 0.7},
        {"swG_5dB=0\n[SM]\nPh_mW=100\n", 1.0, 0.0},
        {"[SM]\nPh_mW=90\n", 1.0, 0.7},
    };
    for (const auto& c : cases) {
        TUnitOTDR u;
        ASSERT_EQ(ReadUnitText(u, std::string("[Unit]\nID=SM\nTL=1\n") + c.keys), 1);
        EXPECT_NEAR(u.gainG, c.gainG, 1e-12) << c.keys;
        EXPECT_DOUBLE_EQ(u.lasers[0].powerFactor, c.powerFactor) << c.keys;
    }
}

TEST(UnitRead, LaserValuesAndTheirFileForms) {
    TUnitOTDR u;
    ASSERT_EQ(ReadUnitText(u, "[Unit]\nID=SM/1310/1550\nTL=2\n[SM1310]\nAW=1310.55\ndT_m=30\nP1=-3\nP1L=1\n"
                              "[SM1550]\nswP_5dB=1.5\nP1=2\n"),
              1);
    const TLaserOTDR& a = u.lasers[0];
    // 1310.55 nm is held in tenths and cut to 13105; dT_m=30 likewise becomes 300. The sign of P1
    // is dropped, and swP is the difference between P1 and P1L, 3 - 1 = 2.
    EXPECT_EQ(a.AW, 13105);
    EXPECT_DOUBLE_EQ(a.dT, 300.0);
    EXPECT_DOUBLE_EQ(a.P1, 3.0);
    EXPECT_DOUBLE_EQ(a.swP, 2.0);
    EXPECT_EQ(a.Src, 1);
    // P1L defaults to P1 - swP, so a swP_5dB step survives.
    EXPECT_DOUBLE_EQ(u.lasers[1].swP, 3.0);
    // The file takes whole nanometres for AW, so the 13105 held in memory is saved as 1310 and the
    // fraction is lost.
    const std::string text = UnitText(u);
    EXPECT_NE(text.find("[SM1310]\nFB=SM\nN=\nNW=1310\nAW=1310\ndT_m=30.000\nPh_mW=10.000\nP1=3.000\nP1L=1.000\n"),
              std::string::npos)
        << text;
}

TEST(UnitRead, TextFieldsAreCut) {
    TUnitOTDR u;
    ASSERT_EQ(ReadUnitText(u, "[Unit]\nID=SM\nTL=1\n[SM]\nFB=SMX\nN=ABCDEFGHIJKLMNOP\n"), 1);
    // FB keeps two characters and N eleven; longer input is cut without making the read fail.
    EXPECT_STREQ(u.lasers[0].FB, "SM");
    EXPECT_STREQ(u.lasers[0].N, "ABCDEFGHIJK");
}

TEST(UnitRead, RedRecordsFollowTheLasersThatFeedThem) {
    TUnitOTDR u;
    ASSERT_EQ(ReadUnitText(u, "[Unit]\nID=SM/1310/1550\nTL=2\n[SM1310]\nN=x\nSrc=1\n[SM1550]\nSrc=0\n[RED]\n"), 1);
    // The first record is a copy of laser SM1310, whose Src is 1; SM1550 with Src=0 adds none. The
    // RED section then appends its own record with default values. redIndex counts from 1, so 2
    // means redLasers[1], and 0 means there is no red laser.
    ASSERT_EQ(u.redCount, 2);
    EXPECT_EQ(u.redIndex, 2);
    EXPECT_EQ(u.redLasers[0].NW, 1310);
    EXPECT_STREQ(u.redLasers[0].N, "x");
    EXPECT_EQ(u.redLasers[1].NW, 650);
    EXPECT_EQ(u.redLasers[1].PLC, 2);
    EXPECT_STREQ(u.redLasers[1].FB, "SM");
    EXPECT_STREQ(u.redLasers[1].N, "?");
    EXPECT_NE(UnitText(u).find("[RED]\nNW=650\nPLC=2\nFB=SM\nN=?\n"), std::string::npos);

    // Laser sections default Src to 1; without "RED" no record is the red one.
    TUnitOTDR v;
    ASSERT_EQ(ReadUnitText(v, "[Unit]\nID=SM/1310/1550\nTL=2\n[SM1310]\n[SM1550]\n"), 1);
    EXPECT_EQ(v.redCount, 2);
    EXPECT_EQ(v.redIndex, 0);
    EXPECT_EQ(UnitText(v).find("[RED]"), std::string::npos);
}

TEST(UnitRead, MissingUnitSectionReadsOnlyTheModelTexts) {
    TUnitOTDR u;
    u.SN = "before";
    // Model texts stand ahead of the first section and are read, with blanks trimmed, even though
    // the result is 0. The SN of a foreign section must not reach the unit.
    EXPECT_EQ(ReadUnitText(u, "MFID= QB \nMN=620\n[Other]\nSN=x\n"), 0);
    EXPECT_EQ(std::string(u.MFID.text), "QB");
    EXPECT_EQ(std::string(u.MN.text), "620");
    EXPECT_EQ(std::string(u.SN.text), "before");
}

TEST(UnitRead, LaserCountOutsideTheTableLimitChangesNothing) {
    for (const char* tl : {"-1", "33", "40000"}) {
        TUnitOTDR u("SM/1310/1550", 1310, 1550);
        const std::string before = UnitText(u);
        // The count is checked before anything is stored: even MFID, which a file without a Unit
        // section would still deliver, stays as it was. The limit itself, 32, is accepted below.
        EXPECT_EQ(ReadUnitText(u, std::string("MFID=new\n[Unit]\nID=SM\nTL=") + tl + "\n"), 0) << tl;
        EXPECT_EQ(UnitText(u), before) << tl;
    }
    TUnitOTDR u;
    EXPECT_EQ(ReadUnitText(u, "[Unit]\nID=SM/1/2/3/4/5\nTL=32\n"), 1);
    EXPECT_EQ(u.laserCount, 32);
}

TEST_F(UnitFile, RichUnitSavesEveryConditionalKeyAndReadsBack) {
    TUnitOTDR u;
    ASSERT_EQ(u.LoadFromFile(DataFile("unit_rich_in.ini").c_str()), 1);
    u.Twk = 7;   // written, never read back
    u.Wk = 12.7; // written truncated, never read back
    const std::string out = Path("unit.ini");
    ASSERT_EQ(u.SaveToFile(out.c_str()), 0);
    EXPECT_EQ(Read(out), Read(DataFile("unit_rich_golden.ini")));

    TUnitOTDR back;
    ASSERT_EQ(back.LoadFromFile(out.c_str()), 1);
    EXPECT_EQ(back.Twk, -1);
    EXPECT_EQ(back.Wk, 0.0);
    // Both fields are set by hand because reading skips them; 12 is the truncated form of the 12.7
    // that was written, and only then can the two texts match.
    back.Twk = 7;
    back.Wk = 12;
    EXPECT_EQ(UnitText(back), UnitText(u));
    EXPECT_EQ(back.PWFix, 100);
    EXPECT_EQ(back.lasers[0].AW, 13100); // whole nm after the round trip
    EXPECT_EQ(back.redIndex, 2);
    EXPECT_EQ(std::memcmp(&back.atp, &u.atp, sizeof u.atp), 0);
    // The ATP record holds scaled integers: 250 stands for 0.25 in the file and -3 for -0.00003.
    EXPECT_EQ(back.atp.R2AS, 250);
    EXPECT_EQ(back.atp.dACI, -3);
    EXPECT_EQ(back.atp.LendT0, 450000);
    EXPECT_EQ(back.tempCount, 2);
    EXPECT_DOUBLE_EQ(back.tempTable[1].K, 2.5);
    EXPECT_DOUBLE_EQ(back.tailTable[2].TF, 2.5);
}

TEST_F(UnitFile, LoadAndSaveFailures) {
    TUnitOTDR u("SM/1310/1550", 1310, 1550);
    const std::string before = UnitText(u);
    // The two calls report in opposite ways: loading gives 0 for failure, saving gives 0 for
    // success. A failed load also leaves the unit unchanged.
    EXPECT_EQ(u.LoadFromFile(Path("missing.ini").c_str()), 0);
    EXPECT_EQ(UnitText(u), before);
    EXPECT_NE(u.SaveToFile(Path("no/such/folder/unit.ini").c_str()), 0);

    // A failed save leaves the previous file as it was.
    const std::string target = Path("unit.ini");
    Write(target, "old");
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    EXPECT_NE(u.SaveToFile(target.c_str()), 0);
    EXPECT_EQ(Read(target), "old");
}

TEST_F(UnitFile, OutOfRangeWavelengthIsClampedAndLogged) {
    TUnitOTDR u;
    ASSERT_EQ(ReadUnitText(u, "[Unit]\nID=SM\nTL=1\n[SM]\nAW=99999\n"), 1);
    // 99999 nm would be 999990 tenths, more than the 16-bit field holds, so the value stops at
    // 65535 and the log names the key.
    EXPECT_EQ(u.lasers[0].AW, 65535);
    EXPECT_NE(LogText().find("AW"), std::string::npos);
}

TEST(UnitAssign, CopiesEverythingButTheUnitLevelLaserDefaultsAndTheSensor) {
    TUnitOTDR src;
    ASSERT_EQ(src.LoadFromFile(DataFile("unit_rich_in.ini").c_str()), 1);
    src.Twk = 7;
    src.Wk = 3;
    src.sensorTemp = 41.0;
    src.boardTemp = 33.0;
    src.currentLaser = 1;
    src.descriptionText = "text";
    // The target starts with a different identifier and a single laser, so the assignment has to
    // replace its table and not just overwrite entries.
    TUnitOTDR dst("SM/1625", 1625);
    dst.Assign(src);
    EXPECT_EQ(dst.Twk, -1);
    EXPECT_EQ(dst.Wk, 0.0);
    EXPECT_EQ(dst.sensorTemp, -99.0);
    EXPECT_EQ(dst.boardTemp, 33.0);
    EXPECT_EQ(dst.currentLaser, 1);
    EXPECT_EQ(std::string(dst.descriptionText.text), "text");
    // With the two skipped fields set to the source's values, equal texts show that every other
    // saved field was copied.
    dst.Twk = 7;
    dst.Wk = 3;
    EXPECT_EQ(UnitText(dst), UnitText(src));
    // The copy owns its records.
    src.lasers[0].CN = "changed";
    EXPECT_EQ(std::string(dst.lasers[0].CN.text), "main");
    // Assigning a unit to itself must not clear the laser table it is about to read.
    dst.Assign(dst);
    EXPECT_EQ(dst.laserCount, 2);
}

// ---- Patch file and ATP record

class UnitPatch : public LoggedTempDir {
protected:
    TUnitOTDR unit;
    std::string patch;

    void SetUp() override {
        LoggedTempDir::SetUp();
        ASSERT_EQ(unit.LoadFromFile(DataFile("unit_rich_in.ini").c_str()), 1);
        // The serial number is the suffix of the patch sections that apply: Unit_123, ATP_123 and
        // the laser name followed by _123.
        unit.OMSN = "123";
        patch = Path("unit_patch.ini");
    }
};

TEST_F(UnitPatch, KeysOfTheUnitsSectionsReplaceOnlyTheirMembers) {
    Write(patch, "[Unit_999]\nPWMax=8\n[Unit_123]\nPWMax=64\nPWM25=2\n[SM1550_123]\nP1=7\n");
    // The expected unit is built by setting just the three patched members, so equal texts prove
    // that no other saved field moved and that Unit_999 was ignored. The bias is derived again
    // from the new limit, 64 / 4 = 16.
    TUnitOTDR expected;
    expected.Assign(unit);
    expected.PWMax = 64;
    expected.PWM25 = 2;
    expected.lasers[1].P1 = 7.0;
    EXPECT_EQ(unit.ApplyPatchFile(patch.c_str()), 1);
    EXPECT_EQ(unit.PWMax, 64);
    EXPECT_EQ(unit.apdBias, 16);
    EXPECT_DOUBLE_EQ(unit.lasers[1].dT, 295.0); // a patched section keeps its other keys
    EXPECT_EQ(UnitText(unit), UnitText(expected));
}

TEST_F(UnitPatch, WithoutAPatchForThisUnitNothingChanges) {
    const std::string before = UnitText(unit);
    EXPECT_EQ(unit.ApplyPatchFile(Path("missing.ini").c_str()), 0);
    EXPECT_EQ(UnitText(unit), before);
    // An ATP section with the right serial does not count as a patch by itself; without a matching
    // Unit section the result stays 0.
    Write(patch, "[Unit_124]\nPWMax=64\n[ATP_123]\nL0=2\n");
    EXPECT_EQ(unit.ApplyPatchFile(patch.c_str()), 0);
    EXPECT_EQ(UnitText(unit), before);
    // A unit without serial number matches no patch, not even the plain section names.
    unit.OMSN = "";
    Write(patch, "[Unit]\nPWMax=64\n");
    EXPECT_EQ(unit.ApplyPatchFile(patch.c_str()), 0);
    EXPECT_EQ(unit.PWMax, 255);
}

TEST_F(UnitPatch, LaserCountOfAPatchIsIgnored) {
    // A patch cannot resize the laser table. The key is skipped with a log entry, and the other
    // keys of the same section still take effect.
    Write(patch, "[Unit_123]\nTL=5\nNF=17\n");
    EXPECT_EQ(unit.ApplyPatchFile(patch.c_str()), 1);
    EXPECT_EQ(unit.laserCount, 2);
    EXPECT_DOUBLE_EQ(unit.NF, 17.0);
    EXPECT_NE(LogText().find("TL"), std::string::npos);
}

TEST_F(UnitPatch, AtpPatchNeedsTheEnabledSwitch) {
    const TUnitATP before = unit.atp;
    Write(patch, "[Unit_123]\nNF=17\n[ATP_123]\nL0=2\n");
    // Without Enabled=1 the Unit part of the patch is applied and the call reports success, but
    // the ATP section is passed over.
    EXPECT_EQ(unit.ApplyPatchFile(patch.c_str()), 1);
    EXPECT_EQ(std::memcmp(&unit.atp, &before, sizeof before), 0);

    // The ATP section belongs to the serial the patch was found under, even when it renames the unit.
    Write(patch, "[Unit_123]\nEnabled=1\nOMSN=456\n[ATP_123]\nR2AS=0.25\ndACI=-0.00003\nL1=1e9\n");
    EXPECT_EQ(unit.ApplyPatchFile(patch.c_str()), 1);
    EXPECT_EQ(std::string(unit.OMSN.text), "456");
    EXPECT_EQ(unit.atp.R2AS, 250);
    EXPECT_EQ(unit.atp.dACI, -3);
    EXPECT_EQ(unit.atp.L0, before.L0); // absent keys keep their fields
    EXPECT_EQ(unit.atp.L1, INT32_MAX); // clamped, not wrapped
    EXPECT_NE(LogText().find("L1"), std::string::npos);

    // The same section can be read into a separate record without a unit, chosen by the serial
    // passed in. Another serial or a missing file gives 0.
    TUnitATP trace;
    EXPECT_EQ(LoadATPPatch(trace, patch.c_str(), "123"), 1);
    EXPECT_EQ(trace.R2AS, 250);
    EXPECT_EQ(LoadATPPatch(trace, patch.c_str(), "124"), 0);
    EXPECT_EQ(LoadATPPatch(trace, Path("missing.ini").c_str(), "123"), 0);
}

TEST(UnitAtp, WritesTheLengthKeysOnlyWithL1) {
    TUnitATP a;
    a.R2AS = 250;
    a.L0 = 25;
    a.dACI = -3;
    a.dTdT = 15;
    a.dEL0 = 4;
    TIni ini;
    TUnitOTDR u;
    u.atp = a;
    u.WriteATP(ini);
    // WriteATP also creates a Unit section, but an empty section does not appear in the formatted
    // text, so it has to be looked up directly.
    ASSERT_NE(ini.FindSection("Unit"), nullptr);
    // L1 was left unset, so dEL0 is missing from the text although it holds 4. The others are
    // scaled back for the file: L0 25 becomes 0.5 and dTdT 15 becomes 1.5.
    EXPECT_EQ(std::string(ini.FormatText().text), "[ATP]\nR2AS=0.25\nL0=0.5\ndACI=-3e-05\ndTdT=1.5\n\n");

    TIni bare;
    TUnitATP zero;
    // ACI0 starts at 200 and has to be cleared by hand to get an all-zero record. Of such a record
    // only dACI is written, since that key appears even at 0.
    zero.ACI0 = 0;
    zero.Write(*bare.AddSection("ATP"));
    EXPECT_EQ(std::string(bare.FormatText().text), "[ATP]\ndACI=0\n\n");
}

} // namespace
