/*
 * Checks how a threshold set is built, copied and reset, and how ReadWrite loads and stores one
 * ini section. Edited supplies a set that differs from the defaults and ExpectSame compares two
 * sets member by member, so a read that changes too much or too little shows up. The file tests
 * work on paths under the fixture's temporary folder. They compare the written text exactly, so
 * key order, blank lines and number format are pinned down too.
 */
#include "analysis/thresholds/thresholds.h"
#include "common/base/tests/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

class ThresholdsFile : public TempDirTest {};

// Every member, so that "unchanged" is checked for all of them at once.
void ExpectSame(const TTH& a, const TTH& b) {
    // File names are not compared, so sets tied to different files can still match. A member added
    // to TTH has to be added here as well, or a change to it goes unnoticed.
    EXPECT_EQ(a.THLoss, b.THLoss);
    EXPECT_EQ(a.THRef, b.THRef);
    EXPECT_EQ(a.THEnd, b.THEnd);
    EXPECT_EQ(a.reserved1, b.reserved1);
    EXPECT_EQ(a.Event, b.Event);
    EXPECT_EQ(a.dBkm, b.dBkm);
    EXPECT_EQ(a.reserved2, b.reserved2);
    EXPECT_EQ(a.polar, b.polar);
    EXPECT_EQ(a.RefSat, b.RefSat);
    EXPECT_EQ(a.MinSectionKm, b.MinSectionKm);
    EXPECT_EQ(a.reserved3, b.reserved3);
    EXPECT_EQ(a.MinPin, b.MinPin);
    EXPECT_EQ(a.MaxWindow, b.MaxWindow);
    EXPECT_EQ(a.NoiseMargin, b.NoiseMargin);
    EXPECT_EQ(a.GivenThresholds, b.GivenThresholds);
    EXPECT_EQ(a.SkipFirstPass, b.SkipFirstPass);
}

// A set with every member off its default.
TTH Edited(const char* file) {
    TTH t(file);
    t.THLoss = 0.35;
    t.THRef = -45.5;
    t.THEnd = 3;
    t.Event = 0.05;
    t.dBkm = 0.4;
    t.polar = 0.2;
    t.RefSat = -0.5;
    t.MinPin = 33;
    t.MinSectionKm = 0.1;
    t.MaxWindow = 7;
    t.NoiseMargin = -2;
    t.GivenThresholds = 1;
    t.SkipFirstPass = 1;
    // The reserved members have no key in the ini file, so they must still hold these numbers
    // after a read.
    t.reserved1 = 1;
    t.reserved2 = 2;
    t.reserved3 = 3;
    return t;
}

TEST(Thresholds, DefaultsAndCopies) {
    TTH t;
    EXPECT_STREQ(t.fileName.text, "ThresH.ini");
    EXPECT_EQ(t.THLoss, 0.2);
    EXPECT_EQ(t.THRef, -60);
    EXPECT_EQ(t.THEnd, 6.0);
    EXPECT_EQ(t.reserved1, -40.0);
    EXPECT_EQ(t.Event, 0.02);
    EXPECT_EQ(t.dBkm, 0.25);
    EXPECT_EQ(t.reserved2, 0.05);
    EXPECT_EQ(t.polar, 0.1);
    EXPECT_EQ(t.RefSat, -0.2);
    EXPECT_EQ(t.MinSectionKm, 0.0);
    EXPECT_EQ(t.reserved3, 100);
    EXPECT_EQ(t.MinPin, 10);
    EXPECT_EQ(t.MaxWindow, 100);
    EXPECT_EQ(t.NoiseMargin, -1.0);
    EXPECT_EQ(t.GivenThresholds, 0);
    EXPECT_EQ(t.SkipFirstPass, 0);

    // The path is only stored and copied; without a ReadWrite call no file is opened.
    TTH e = Edited("/etc/x/ThresH.ini");
    t = e;
    ExpectSame(t, e);
    EXPECT_STREQ(t.fileName.text, "/etc/x/ThresH.ini");
    // Self-assignment through a reference: the file name's text must survive being copied onto
    // itself.
    TTH& self = t;
    t = self;
    EXPECT_STREQ(t.fileName.text, "/etc/x/ThresH.ini");
    // Resetting restores the numbers but leaves the set tied to its file.
    t.SetDefaults();
    ExpectSame(t, TTH());
    EXPECT_STREQ(t.fileName.text, "/etc/x/ThresH.ini");

    TdTH d;
    EXPECT_EQ(d.dTHLoss, 0.2);
    EXPECT_EQ(d.dTHRef, -60);
    EXPECT_EQ(d.ddBkm, 0.25);
    EXPECT_STREQ(d.fileName.text, "Monitor.ini");
    EXPECT_STREQ(TdTH("m.ini").fileName.text, "m.ini");
}

TEST_F(ThresholdsFile, MissingFileReadsNothingAndWriteCreatesIt) {
    const std::string path = Path("ThresH.ini");
    TTH t = Edited(path.c_str());
    // A failed read must neither touch the members nor leave an empty file behind.
    EXPECT_EQ(t.ReadWrite("NON", "r"), 0);
    ExpectSame(t, Edited(path.c_str()));
    EXPECT_EQ(access(path.c_str(), F_OK), -1);

    // The file is still missing, so the load inside ReadWrite fails, yet the write goes on and
    // creates it. The null section name ends up as [NON].
    EXPECT_EQ(t.ReadWrite(nullptr, "w"), 1);
    EXPECT_EQ(Read(path), "[NON]\n"
                          "THLoss=0.35\n"
                          "THRef=-45.5\n"
                          "THEnd=3\n"
                          "Event=0.05\n"
                          "dBkm=0.4\n"
                          "polar=0.2\n"
                          "RefSat=-0.5\n"
                          "MinPin=33\n"
                          "\n");
    // Starts from the defaults, so the edited numbers below can only have come from the file.
    TTH back(path.c_str());
    EXPECT_EQ(back.ReadWrite("NON", "read"), 1);
    EXPECT_EQ(back.THLoss, 0.35);
    EXPECT_EQ(back.THRef, -45.5);
    EXPECT_EQ(back.THEnd, 3);
    EXPECT_EQ(back.Event, 0.05);
    EXPECT_EQ(back.dBkm, 0.4);
    EXPECT_EQ(back.polar, 0.2);
    EXPECT_EQ(back.RefSat, -0.5);
    EXPECT_EQ(back.MinPin, 33);
    EXPECT_EQ(back.MaxWindow, 100); // never stored
}

TEST_F(ThresholdsFile, ReadKeepsWhatTheSectionLacks) {
    const std::string path = Path("ThresH.ini");
    // Only THLoss may change when 1310 is read: "many" is no number, so MinPin stays 33, and
    // THEnd=4 belongs to the other section. The lines end in CR LF, which must not disturb the
    // parsing.
    Write(path, "[1310]\r\nTHLoss=0.5\r\nMinPin=many\r\n[1550]\r\nTHEnd=4\r\n");
    TTH t = Edited(path.c_str());
    EXPECT_EQ(t.ReadWrite("1310", "r"), 1);
    TTH expected = Edited(path.c_str());
    expected.THLoss = 0.5;
    ExpectSame(t, expected);

    // A section the file lacks still counts as a successful read: each key falls back to the
    // member's current value.
    EXPECT_EQ(t.ReadWrite("absent", "r"), 1);
    ExpectSame(t, expected);
    // Section 1550 holds THEnd=4, but a mode other than r or w returns before any key is read, so
    // THEnd stays 3.
    EXPECT_EQ(t.ReadWrite("1550", "x"), 1); // only loads
    ExpectSame(t, expected);
}

TEST_F(ThresholdsFile, WriteKeepsTheRestOfTheFile) {
    const std::string path = Path("ThresH.ini");
    Write(path, "; thresholds\n[1310]\nTHLoss=0.5\nextra=1\n[common]\napplyauto=1\n");
    TTH t(path.c_str());
    // The text keeps six significant digits, so 0.123456789 is stored as 0.123457 and would not
    // read back exactly.
    t.THLoss = 0.123456789;
    EXPECT_EQ(t.ReadWrite("1310", "w"), 1);
    // THLoss is replaced where it stood, the unknown key extra survives, and the seven keys the
    // section lacked follow in the order they are written.
    EXPECT_EQ(Read(path), "; thresholds\n"
                          "\n"
                          "[1310]\n"
                          "THLoss=0.123457\n"
                          "extra=1\n"
                          "THRef=-60\n"
                          "THEnd=6\n"
                          "Event=0.02\n"
                          "dBkm=0.25\n"
                          "polar=0.1\n"
                          "RefSat=-0.2\n"
                          "MinPin=10\n"
                          "\n"
                          "[common]\n"
                          "applyauto=1\n"
                          "\n");
}

TEST_F(ThresholdsFile, WriteFailuresGiveZero) {
    // The parent folder does not exist, so both the load and the existence check fail; the 0 comes
    // from the save itself.
    TTH unwritable(Path("no/such/ThresH.ini").c_str());
    EXPECT_EQ(unwritable.ReadWrite("NON", "w"), 0);

    // A file that exists but cannot be read is not replaced by one section.
    TTH folder(dir.c_str());
    EXPECT_EQ(folder.ReadWrite("NON", "w"), 0);
    EXPECT_EQ(folder.ReadWrite("NON", "r"), 0);
}

} // namespace
