/*
 * Tests the measurement record that carries one measurement's settings from the desktop's choices
 * to the board. SetFrom fills the record from a TArrayParameters and a TUnitOTDR, WriteSection and
 * SaveToFile turn it into a MEAS section, and ReadMeasFile or ReadMeasSection rebuilds it on the
 * other side. The first tests check the writing half with exact key order and text, the middle
 * ones the reader's defaults and the timing helpers. The HandOver fixture then joins both halves
 * over the simulated instrument's profile files and compares the records field by field.
 */
#include "common/base/tests/temp_dir.h"
#include "common/ini/ini.h"
#include "common/instrument/array_params.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/pulse_sampling.h"
#include "common/instrument/unit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <vector>

namespace {

std::string Profile(const char* name) { return std::string(LUMETRA_SIM_PROFILES_DIR) + "/620/" + name; }

// Formats the record through a fresh TIni, so the text holds nothing but what WriteSection put
// there and can be matched with exact line breaks.
std::string SectionText(const TParametersMF& p) {
    TIni ini;
    p.WriteSection(ini, "");
    return ini.FormatText().text;
}

// The keys of the written section, in order.
std::vector<std::string> Keys(const TParametersMF& p) {
    // The empty suffix yields the plain section name MEAS, which the lookup below relies on; the
    // section pointer is used without a null check, so a changed name would crash here instead of
    // failing an expectation.
    TIni ini;
    p.WriteSection(ini, "");
    std::vector<std::string> keys;
    const TIniSection* s = ini.FindSection("MEAS");
    for (int32_t i = 0; i < s->keys.count; ++i)
        keys.push_back(s->keys.items[i]->name.text);
    return keys;
}

// The model file does not exist, so the object keeps its built-in choices and no model flags;
// tests that need flags attach a section themselves.
std::unique_ptr<TArrayParameters> Choices(int model) {
    return std::make_unique<TArrayParameters>(model, "/nonexistent/model.ini");
}

TEST(MeasRecord, ConstructionDefinesEveryField) {
    TParametersMF p;
    EXPECT_EQ(p.Model, 0);
    EXPECT_EQ(p.Unit.length, 0);
    EXPECT_EQ(p.LmaxNs, 0.0);
    EXPECT_EQ(p.X, 0);
    EXPECT_EQ(p.fastMode, 0);
    EXPECT_FALSE(p.FlagSection);
    // The byte comparison covers the whole flag record at once, so a flag added later without a
    // zero default is caught without naming it here.
    const TMeasFlags zero;
    EXPECT_EQ(std::memcmp(&p.Flags, &zero, sizeof zero), 0);
}

TEST(MeasRecord, WrittenKeysAndConditions) {
    auto a = Choices(599);
    TUnitOTDR unit("SM/1310/1550", 1310, 1550);
    TParametersMF p;
    p.SetFrom(*a, unit);
    // The built-in flag-less choices: flags from the record, none set.
    const std::vector<std::string> plain = {"Model", "Unit", "GI", "BC", "Lmax", "Lmax(nS)", "L1", "L2",
                                            "Takt", "Sum", "Serial", "Pulse", "Pulse(nS)", "NumLaser", "WL",
                                            "flTime", "AVR", "ScaleAVR", "Time(s)", "Fast(ms)"};
    EXPECT_EQ(Keys(p), plain);

    // X is left out of the section for 0 and 1 alike, because the reader takes a missing key as 1;
    // a record with X at 0 therefore comes back with 1.
    for (int x : {0, 1}) {
        p.X = static_cast<int16_t>(x);
        EXPECT_EQ(SectionText(p).find("\nX="), std::string::npos) << x;
    }
    // From 2 upwards the key appears, and its place between Serial and Pulse is part of the
    // expected text. Name likewise shows up only once it is set, between BC and Lmax.
    p.X = 2;
    EXPECT_NE(SectionText(p).find("\nSerial=2\nX=2\nPulse="), std::string::npos);
    p.Name = "set";
    EXPECT_NE(SectionText(p).find("BC=-80\nName=set\nLmax="), std::string::npos);

    // Flags of the record: the non-zero words only, filter words as their bits.
    p.Flags.swFilter = 2;
    // The value 3 has both bits set and gives HW_Filter and HW_Filter2, while the software word 2
    // above gives SW_Filter2 alone. The restriction word of -1 shows that negative values count as
    // non-zero.
    p.Flags.hwFilter = 3;
    p.Flags.ModeZ = 1;
    p.Flags.hPoints = 4;
    p.Flags.PwrCtlRestrict = -1;
    const std::string text = SectionText(p);
    EXPECT_NE(text.find("Fast(ms)=1000\nSW_Filter2=1\nHW_Filter=1\nHW_Filter2=1\nModeZ=1\nhPoints=4\n"
                        "PwrCtlRestrict=-1\n\n"),
              std::string::npos)
        << text;
}

TEST(MeasRecord, ModelFlagsAreCopiedAsTheyStand) {
    auto a = Choices(599);
    TIni flags;
    // The line without a value is neither written nor counted, so Flags=2 stands for HW_Filter and
    // lowG. The blank in front of lowG's value has to survive in the text although the number is
    // still parsed as 1.
    flags.LoadText("[Flags]\nHW_Filter=1\nnovalue\nlowG= 1\n");
    // The choices get their own copy of the section, since the TIni that owns the original is
    // local to the test.
    a->flags = std::make_unique<TIniSection>(*flags.FindSection("Flags"));
    TUnitOTDR unit("SM/1310/1550", 1310, 1550);
    TParametersMF p;
    p.Flags.vA = 5; // replaced by what the copy holds
    p.SetFrom(*a, unit);
    EXPECT_EQ(p.Flags.hwFilter, 1);
    EXPECT_EQ(p.Flags.lowG, 1);
    EXPECT_EQ(p.Flags.vA, 5); // not in the copy: kept, but not written either
    const std::string text = SectionText(p);
    EXPECT_NE(text.find("Fast(ms)=1000\nHW_Filter=1\nlowG= 1\nFlags=2\n\n"), std::string::npos) << text;
}

TEST(MeasRecord, ValuesFromTheChoicesAndTheUnit) {
    auto a = Choices(599);
    a->SelectRange(2, 1); // Value 20000
    a->Lbeg = 0.1;
    a->SelectCikl(1, -1);
    a->SelectPulse(1000);
    a->SelectAVR(64);
    a->iFast = 3;
    TUnitOTDR unit("SM/1310/1550", 1310, 1550);
    unit.currentLaser = 1;
    TParametersMF p;
    p.SetFrom(*a, unit);
    EXPECT_EQ(p.Model, 599);
    EXPECT_EQ(std::string(p.Unit.text), "SM/1310/1550");
    EXPECT_DOUBLE_EQ(p.GI, 1.468);
    EXPECT_DOUBLE_EQ(p.BC, -80.0);
    EXPECT_EQ(p.Lmax, 2);
    // The two-way travel time over the range: 2 x 2000 m x 1.468 / 0.299792458 m per ns = 19586.88
    // ns. The file carries six significant digits of it, hence 19586.9 in the text.
    EXPECT_NEAR(p.LmaxNs, 19586.88, 0.005);
    EXPECT_NE(SectionText(p).find("Lmax(nS)=19586.9\n"), std::string::npos);
    EXPECT_NEAR(p.L1, 19586.88 / 20, 0.001);
    EXPECT_NEAR(p.L2, 19586.88, 0.005);
    EXPECT_EQ(p.dL, 2); // the second cycle that suits 2 km
    EXPECT_EQ(p.Serial, 2);
    EXPECT_EQ(p.Takt, 1);
    EXPECT_EQ(p.Pulse, 1000);
    EXPECT_EQ(p.PulseNs, 1005);
    EXPECT_EQ(p.AVR, 64);
    EXPECT_EQ(p.ScaleAVR, 4096);
    EXPECT_EQ(p.InitialScaleAVR, 4096);
    // Two phases of 4096 passes over 19586.88 ns come to 0.16 s, so the whole-second field shows 0
    // for a short measurement.
    EXPECT_EQ(p.TimeS, 0); // 0.16 s, truncated
    EXPECT_EQ(p.FastMs, 2000);
    EXPECT_EQ(p.NumLaser, 1);
    EXPECT_EQ(p.WL, 1550);

    // With flTime set, the average count comes from NAVRifTime instead of the selected 64, and the
    // time becomes 30 s. Calling SetFrom on the same record also shows that the earlier values are
    // replaced.
    a->flTime = 1;
    a->NAVRifTime = 77;
    p.SetFrom(*a, unit);
    EXPECT_EQ(p.AVR, 77);
    EXPECT_EQ(p.TimeS, 30);
}

// A pulse shorter than two points of the cycle's raster gets more phases per point, while the range
// still fits the board's record of 16000 points; a pulse of two points or more keeps the cycle's phases.
TEST(MeasRecord, ShortPulsesAreSampledWithMorePhases) {
    // Worked through: a 100 ns pulse needs points at most 50 ns apart, so the 99.5 ns raster takes
    // 2 phases (49.75 ns). Over 1175000 ns that raster already has about 11809 points, and
    // doubling them would pass 16000. For the 10 ns pulse, 984 points x 16 phases = 15743 is the
    // last count that fits. A zero pulse leaves the given phases alone.
    struct Case {
        double pulseNs, taktNs, rangeNs;
        int serial, phases;
    } cases[] = {
        {100, 99.5, 97900, 1, 2},     // 10 km at 10.16 m: 5.08 m
        {50, 99.5, 97900, 1, 4},
        {300, 99.5, 97900, 1, 1},     // three points: as the cycle gives
        {100, 99.5, 97900, 0, 2},     // Serial 0 counts as 1
        {100, 99.5, 1175000, 1, 1},   // 120 km: twice the points would not fit
        {100, 199, 1175000, 1, 2},    // 120 km at 20 m: 10 m fits
        {10, 99.5, 97900, 1, 16},     // until the record is full
        {0, 99.5, 97900, 2, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SerialForPulse(c.pulseNs, c.taktNs, c.rangeNs, c.serial), c.phases)
            << c.pulseNs << " ns on " << c.taktNs << " ns over " << c.rangeNs << " ns";
}

TEST(MeasRecord, WavelengthChoiceAndUnitsWithoutLasers) {
    auto a = Choices(599);
    // An empty section replaces the missing one; it holds no keys, so no flag is changed and the
    // record further down ends up without a FlagSection.
    a->flags = std::make_unique<TIniSection>("Flags");
    TUnitOTDR unit("SM/1310/1550", 1310, 1550);
    TParametersMF p;
    p.SetFromWavelength(*a, unit, 1550);
    EXPECT_EQ(p.NumLaser, 1);
    EXPECT_EQ(p.WL, 1550);
    // A wavelength the unit does not have falls back to the first laser; it does not keep the 1550
    // chosen by the previous call.
    p.SetFromWavelength(*a, unit, 1625);
    EXPECT_EQ(p.NumLaser, 0);
    EXPECT_EQ(p.WL, 1310);

    // Without a laser table there is nothing to choose from, so the preset laser number and
    // wavelength must stay, even though 1550 was asked for.
    TUnitOTDR bare;
    TParametersMF q;
    q.NumLaser = 3;
    q.WL = 850;
    q.Flags.lowG = 1;
    q.SetFromWavelength(*a, bare, 1550);
    EXPECT_EQ(q.NumLaser, 3);
    EXPECT_EQ(q.WL, 850);
    EXPECT_EQ(q.Flags.lowG, 1);
    EXPECT_FALSE(q.FlagSection);
    EXPECT_EQ(q.Model, 599); // the choices still apply
}

class MeasFile : public TempDirTest {};

TEST_F(MeasFile, SaveReplacesTheWholeFileAndReportsFailures) {
    TParametersMF p;
    p.Model = 620;
    const std::string path = Path("meas.ini");
    Write(path, "[Other]\nx=1\n[MEAS]\nold=1\n");
    ASSERT_EQ(p.SaveToFile(path.c_str()), 0);
    const std::string text = Read(path);
    // Finding the text at position 0 proves that the Other section is gone too: saving does not
    // merge into an existing file.
    EXPECT_EQ(text.rfind("[MEAS]\nModel=620\n", 0), 0u) << text;
    EXPECT_EQ(text.find("old"), std::string::npos);
    // The return code tells the failures apart: 4 for an existing file that is write-protected, 1
    // for a path whose directory does not exist.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    EXPECT_EQ(p.SaveToFile(path.c_str()), 4);
    EXPECT_EQ(p.SaveToFile(Path("no/dir/meas.ini").c_str()), 1);
}

// Covers a file with only part of the keys. The presets tell three treatments apart: X and extraNs
// are reset to their defaults, ModeZ keeps what the caller put in, and the nanosecond fields are
// derived from Pulse and Lmax because their own keys are absent.
TEST_F(MeasFile, BoardReaderDefaults) {
    Write(Path("meas.ini"), "[MEAS]\nModel=620\nUnit=SM/1310/1550\nGI=1.468\nLmax=10\nPulse=300\nSerial=2\n"
                            "ScaleAVR=16\nSW_Filter=1\nSW_Filter2=1\nhPoints=3\ndL=5\n");
    TParametersMF r;
    r.X = 7;
    r.extraNs = 9;
    r.Flags.ModeZ = 1; // a preset survives a file without the key
    ASSERT_EQ(ReadMeasFile(r, Path("meas.ini").c_str()), 0);
    EXPECT_EQ(r.Model, 620);
    EXPECT_EQ(std::string(r.Unit.text), "SM/1310/1550");
    EXPECT_EQ(r.X, 1);
    EXPECT_EQ(r.extraNs, 0.0);
    EXPECT_EQ(r.PulseNs, 300.0);
    // The reader's own conversion uses 0.3 m per ns: 2 x 10000 m x 1.468 / 0.3 = 97866.67 ns. It
    // applies here because the file has no Lmax(nS) key.
    EXPECT_NEAR(r.LmaxNs, 97866.67, 0.005);
    EXPECT_EQ(r.dL, 5.0);
    EXPECT_EQ(r.ScaleAVR, 16);
    EXPECT_EQ(r.InitialScaleAVR, 16);
    EXPECT_EQ(r.Flags.swFilter, 3);
    EXPECT_EQ(r.Flags.ModeZ, 1);
    // The file stores an exponent, so hPoints=3 means 1 << 3 = 8 points.
    EXPECT_EQ(r.points, 8);
    // One round is the range time multiplied by ScaleAVR and Serial: 97866.67 ns x 16 x 2 = 3.13
    // ms. The extra nanoseconds lengthen every pass, so 1000 more give 3.16 ms.
    EXPECT_NEAR(RoundTime(r), 97866.67 * 16 * 2 * 1e-9, 1e-9);
    r.extraNs = 1000;
    EXPECT_NEAR(RoundTime(r), 98866.67 * 16 * 2 * 1e-9, 1e-9);
    // The pulse word at the board clock 40.2 (49.75 ns per unit): 300 / 49.75 + 0.125 = 6.15.
    EXPECT_EQ(PulseWord(&r, 40.2), 6);
    // Without a record the word is 1, and a pulse too long for 32 bits is held at INT32_MAX
    // instead of overflowing in the conversion.
    EXPECT_EQ(PulseWord(nullptr, 40.2), 1);
    r.PulseNs = 1e12;
    EXPECT_EQ(PulseWord(&r, 40.2), INT32_MAX);

    // The filter word from the second bit alone, and out-of-range point exponents.
    struct {
        const char* text;
        int32_t sw;
        uint16_t points;
    } cases[] = {{"SW_Filter2=1\n", 2, 1}, {"hPoints=15\n", 0, 32768}, {"hPoints=16\n", 0, 0},
                 {"hPoints=32\n", 0, 0},   {"hPoints=-1\n", 0, 0}};
    for (const auto& c : cases) {
        TParametersMF t;
        TIni ini;
        ini.LoadText((std::string("[MEAS]\n") + c.text).c_str());
        ReadMeasSection(t, ini);
        EXPECT_EQ(t.Flags.swFilter, c.sw) << c.text;
        EXPECT_EQ(t.points, c.points) << c.text;
    }
}

// The defaults are applied even when the file cannot be read, so a caller that goes on after the
// error works with defined numbers; with a zero range the round time is 0.
TEST_F(MeasFile, UnreadableFileGivesAnErrorAndDefinedValues) {
    TParametersMF r;
    EXPECT_NE(ReadMeasFile(r, Path("missing.ini").c_str()), 0);
    EXPECT_EQ(r.X, 1);
    EXPECT_EQ(r.LmaxNs, 0.0);
    EXPECT_EQ(r.Serial, 0);
    EXPECT_EQ(r.points, 1);
    EXPECT_EQ(RoundTime(r), 0.0);
}

TEST(MeasAveraging, AllowedCounts) {
    TParametersMF r;
    r.ScaleAVR = 16;
    // Being a multiple of ScaleAVR is required but not enough: 17 is refused at once, and 80 = 5 x
    // 16 is refused while 304 = 19 x 16 is accepted. Zero and negative counts are refused as well.
    struct {
        int64_t count;
        bool allowed;
    } cases[] = {{1024, true}, {1088, true}, {1056, false}, {80, false}, {16, true},  {304, true},
                 {0, false},   {-16, false}, {17, false},   {960, true}, {1152, true}, {1040, false}};
    for (const auto& c : cases)
        EXPECT_EQ(IsAveragingAllowed(r, c.count), c.allowed) << c.count;
    // A scale of 0 must give a plain refusal, with no division by it.
    r.ScaleAVR = 0;
    EXPECT_FALSE(IsAveragingAllowed(r, 0));
    EXPECT_FALSE(IsAveragingAllowed(r, 64));
}

TEST(MeasRecord, CopiesOwnTheirFlagSection) {
    TParametersMF a;
    a.Model = 620;
    a.Flags.lowG = 1;
    a.FlagSection = std::make_unique<TIniSection>("Flags");
    a.FlagSection->WriteInteger("lowG", 1);
    TParametersMF b(a);
    TParametersMF c;
    c = a;
    // Changing the source after both copies were made shows whether they share the section. The
    // read default 9 differs from both 0 and 1, so a lost key cannot pass as a kept one.
    a.FlagSection->WriteInteger("lowG", 0);
    for (const TParametersMF* p : {&b, &c}) {
        EXPECT_EQ(p->Model, 620);
        EXPECT_EQ(p->Flags.lowG, 1);
        ASSERT_TRUE(p->FlagSection);
        EXPECT_EQ(p->FlagSection->ReadInteger("lowG", 9), 1);
    }
    // Self-assignment must not release the owned section before copying from it.
    c = c;
    EXPECT_TRUE(c.FlagSection);
}

// The simulated instrument's files carried through the desktop's hand-over to the board's reader.
class HandOver : public TempDirTest {
protected:
    TUnitOTDR unit;
    void SetUp() override {
        TempDirTest::SetUp();
        ASSERT_EQ(unit.LoadFromFile(Profile("unit620.ini").c_str()), 1);
    }

    // Saves the record, reads it back into a fresh one and compares the fields. Each call
    // overwrites the same meas620.ini in the temporary directory, so a test that wants to look at
    // the file must do so before the next call. A failed ASSERT leaves only this helper, not the
    // calling test.
    void ExpectReadBack(const TParametersMF& p) {
        const std::string path = Path("meas620.ini");
        ASSERT_EQ(p.SaveToFile(path.c_str()), 0);
        TParametersMF r;
        ASSERT_EQ(ReadMeasFile(r, path.c_str()), 0);
        EXPECT_EQ(r.Model, p.Model);
        EXPECT_EQ(std::string(r.Unit.text), p.Unit.text);
        EXPECT_EQ(std::string(r.Name.text), p.Name.text);
        // Reals pass through six significant digits.
        auto near = [](double a, double b) { return std::fabs(a - b) <= 5e-6 * std::fabs(b) + 1e-12; };
        EXPECT_PRED2(near, r.GI, p.GI);
        EXPECT_PRED2(near, r.BC, p.BC);
        EXPECT_PRED2(near, r.Lmax, p.Lmax);
        EXPECT_PRED2(near, r.LmaxNs, p.LmaxNs);
        EXPECT_PRED2(near, r.L1, p.L1);
        EXPECT_PRED2(near, r.L2, p.L2);
        EXPECT_EQ(r.Serial, p.Serial);
        EXPECT_EQ(r.Takt, p.Takt);
        EXPECT_EQ(r.X, p.X > 1 ? p.X : 1);
        EXPECT_PRED2(near, r.Sum, p.Sum);
        EXPECT_PRED2(near, r.Pulse, p.Pulse);
        EXPECT_PRED2(near, r.PulseNs, p.PulseNs);
        EXPECT_EQ(r.flTime, p.flTime);
        EXPECT_EQ(r.ScaleAVR, p.ScaleAVR);
        EXPECT_EQ(r.AVR, p.AVR);
        EXPECT_EQ(r.TimeS, p.TimeS);
        EXPECT_EQ(r.FastMs, p.FastMs);
        EXPECT_EQ(r.NumLaser, p.NumLaser);
        EXPECT_EQ(r.WL, p.WL);
        EXPECT_EQ(std::memcmp(&r.Flags, &p.Flags, sizeof p.Flags), 0);
    }
};

TEST_F(HandOver, ProfileFilesReachTheBoardReaderUnchanged) {
    TIni model(Profile("Model.ini").c_str());
    ASSERT_EQ(model.Load(), 0);
    const int number = model.ReadInteger("ACTUAL", "MODEL", 500);
    ASSERT_EQ(number, 620);
    // The empty name leaves the directory with its closing slash, so the file names taken from
    // Model.ini can be appended directly.
    const TString dir = Profile("").c_str();
    TArrayParameters a(number, (dir + model.ReadString("620", "FILE", "")).text);
    ASSERT_EQ(a.loadStatus, 0);
    EXPECT_EQ(a.NomTakt, 49.75);

    TParametersMF p;
    p.SetFrom(a, unit);
    EXPECT_EQ(p.Model, 620);
    EXPECT_EQ(std::string(p.Unit.text), "SM/1310/1550");
    EXPECT_EQ(p.Flags.hwFilter, 1);
    ExpectReadBack(p);
    // The profile's MEAS file is this hand-over's result, but for the phases: the hand-over samples the
    // default 100 ns pulse, one point of the 10 m raster, with two phases per point.
    std::string profile = Read(Profile("meas620.ini"));
    const size_t serial = profile.find("\nSerial=1\n");
    ASSERT_NE(serial, std::string::npos);
    profile.replace(serial, 10, "\nSerial=2\n");
    // Compares with the file left by the ExpectReadBack call above, so this has to stay ahead of
    // the laser loop, which overwrites it.
    EXPECT_EQ(profile, Read(Path("meas620.ini")));

    // Each laser of the series with its own stored choice.
    const TString lasers = dir + model.ReadString("620", "FINILAS", "");
    // Lasers are numbered from 1 in the stored choices but from 0 in the record. The call fills in
    // the section name, which then serves as the laser name to select in the unit before SetFrom
    // reads the wavelength.
    for (int n = 1; n <= 2; ++n) {
        TString section;
        EXPECT_EQ(a.LoadLaserFileAt(lasers.text, unit.ID.text, section, n), -1);
        unit.SelectLaser(section.text);
        TParametersMF q;
        q.SetFrom(a, unit);
        EXPECT_EQ(q.NumLaser, n - 1);
        EXPECT_EQ(q.WL, n == 1 ? 1310 : 1550);
        ExpectReadBack(q);
    }
    // The loop has left the second laser's stored choice in the object, and that is what these
    // values belong to.
    EXPECT_EQ(a.Index, 146820);
    EXPECT_EQ(a.ranges[a.iRange].Label, 80);

    // The automatic setup sections select inside the model's tables.
    for (const char* suffix : {"", "1", "2"}) {
        ASSERT_EQ(a.LoadMeasSection((dir + model.ReadString("620", "FAUMEAS", "")).text, suffix), 1);
        TParametersMF q;
        q.SetFrom(a, unit);
        ExpectReadBack(q);
    }
}

} // namespace
