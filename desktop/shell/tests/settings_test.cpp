/*
 * Checks what the three writers of the shared settings file read, write and leave alone: the
 * preferences record, the trace colours and the stored answers of the don't-ask-again box. Most
 * cases write a small file as text, load or save through the class, then read keys back through a
 * fresh TIni or compare the raw file. Two tests take away access rights, where a failed save must
 * leave the old text standing. Another lets the writers follow one another on one file.
 */
#include "common/ini/ini.h"
#include "desktop/shell/msgboxcheck.h"
#include "desktop/shell/preferences.h"
#include "desktop/shell/trace_colors.h"
#include "desktop/shell/user_settings.h"
#include "platform/ui/services.h"
#include "temp_root.h"

#include <QCheckBox>
#include <QPushButton>

#include <unistd.h>

namespace {
// Opens the file anew, so it shows what is on disk and not what an object remembers.
std::string Value(const std::filesystem::path& file, const char* section, const char* key) {
    TIni ini(file.c_str());
    if (ini.Load() != 0)
        return "<unreadable>";
    return ini.ReadString(section, key, "<absent>").text;
}
} // namespace

class PreferencesTest : public TempRootTest {};

// The unit is 0 here but becomes 1 when a file with [preferences] lacks the key, so the record's
// default and the key's default are two things.
TEST_F(PreferencesTest, DefaultsOfTheRecord) {
    TRefPreferences p;
    EXPECT_EQ(p.DistanceUnit, 0);
    EXPECT_EQ(p.SaveAsExNewOnly, 1);
    EXPECT_EQ(p.MarkerSpeedLo, 100);
    EXPECT_EQ(p.MarkerSpeedHi, 30);
    EXPECT_EQ(p.AccelDelay, 10);
    EXPECT_EQ(p.ZoomMode, 3);
    EXPECT_EQ(p.ZoomHorzValue, 200);
    EXPECT_EQ(p.AutoMeasInterval, 300);
    EXPECT_EQ(p.Add2BatchMode, 1104);
    EXPECT_EQ(p.MoveOnClick, 1);
    const int32_t eps[5] = {0, 220, 220, 460, 250};
    const int32_t kel[8] = {557, 31, 676, 123, 3, 30, 122, 574};
    EXPECT_TRUE(std::equal(eps, eps + 5, p.EPS));
    EXPECT_TRUE(std::equal(kel, kel + 8, p.KEL_WPS));
    EXPECT_EQ(p.WPS[3], 640);
    EXPECT_EQ(p.WPS[4], 480);
}

TEST_F(PreferencesTest, UnitAndLayoutRulesOnLoad) {
    const struct {
        const char* section;
        int32_t unit;
    } cases[] = {
        {"", 0},                                 // no file at all: the constructor's km
        {"[preferences]\nShowGrid=0\n", 1},      // the key absent: "mt"
        {"[preferences]\nDistanceUnit=km\n", 0}, //
        {"[preferences]\nDistanceUnit=xx\n", 0}, // unrecognised
        {"[preferences]\nDistanceUnit=kf\n", 3}, //
        {"[preferences]\nDistanceUnit=\n", 1},   // empty: the key's default
        {"[other]\nDistanceUnit=ft\n", 0},       // no [preferences]: nothing read
    };
    for (const auto& c : cases) {
        // Starts the case without a file; an empty text leaves it so, and the constructor's unit
        // must then survive Load.
        std::filesystem::remove(UserIni());
        if (*c.section)
            WriteFile(UserIni(), c.section);
        TRefPreferences p;
        p.Load();
        EXPECT_EQ(p.DistanceUnit, c.unit) << c.section;
    }

    WriteFile(UserIni(), "[preferences]\nWPS=1, 10\nEPS=5,6 , 7,x,9\nMoveOnClick=0\nZoomMode=abc\n"
                         "MarkerSpeedLo=55\nLanguageFile=russian\n[recentfiles]\nRecentFile03=/a/b.sor\n");
    TRefPreferences p;
    p.Load();
    const int32_t wps[5] = {1, 10, 0, 640, 480};
    const int32_t eps[5] = {5, 6, 220, 460, 250}; // a blank before a comma ends the scan
    EXPECT_TRUE(std::equal(wps, wps + 5, p.WPS));
    EXPECT_TRUE(std::equal(eps, eps + 5, p.EPS));
    EXPECT_EQ(p.MoveOnClick, 1);
    EXPECT_EQ(p.ZoomMode, 3); // unparsable: the default
    EXPECT_EQ(p.MarkerSpeedLo, 55);
    EXPECT_STREQ(p.LanguageFile.text, "russian");
    EXPECT_STREQ(p.RecentFile[3].text, "/a/b.sor");
    EXPECT_STREQ(p.RecentFile[0].text, "");
}

TEST_F(PreferencesTest, SaveWritesCodesLayoutsAndRecentFilesAndRoundTrips) {
    WriteFile(UserIni(), "[preferences]\nMoveOnClick=0\n");
    TRefPreferences p;
    p.Load();
    // The file lacks DistanceUnit, so Load has set 1; this puts kilometres back to have "km"
    // written.
    p.DistanceUnit = 0;
    p.WPS[0] = 1;
    p.AddRecentFile("/data/one.sor");
    p.WorkDir = "/data";
    ASSERT_EQ(p.Save(), 0);
    EXPECT_EQ(Value(UserIni(), "preferences", "DistanceUnit"), "km");
    EXPECT_EQ(Value(UserIni(), "preferences", "MoveOnClick"), "1");
    EXPECT_EQ(Value(UserIni(), "preferences", "WPS"), "1, 0, 0, 640, 480");
    EXPECT_EQ(Value(UserIni(), "preferences", "KEL_WPS"), "557, 31, 676, 123, 3, 30, 122, 574");
    EXPECT_EQ(Value(UserIni(), "recentfiles", "RecentFile00"), "/data/one.sor");
    // The existing key kept its place: first in the section.
    EXPECT_EQ(ReadFile(UserIni()).rfind("[preferences]\nMoveOnClick=1\nDistanceUnit=km\n", 0), 0u);

    TRefPreferences q;
    // A value that neither the constructor nor an absent key would give, so the 0 below is known
    // to come from the file.
    q.DistanceUnit = 4;
    q.Load();
    EXPECT_EQ(q.DistanceUnit, 0);
    EXPECT_EQ(q.WPS[0], 1);
    EXPECT_STREQ(q.WorkDir.text, "/data");
    EXPECT_STREQ(q.RecentFile[0].text, "/data/one.sor");
}

TEST_F(PreferencesTest, FirstSaveWithoutAFileWritesEveryKey) {
    TRefPreferences p;
    // 2 is neither the record's default 0 nor the 1 of an absent key, so reading it back proves
    // that the key was written.
    p.DistanceUnit = 2;
    ASSERT_EQ(p.Save(), 0);
    TRefPreferences q;
    q.Load();
    EXPECT_EQ(q.DistanceUnit, 2);
    EXPECT_EQ(Value(UserIni(), "preferences", "Add2BatchMode"), "1104");
}

TEST_F(PreferencesTest, RecentFilesSwapOrShift) {
    TRefPreferences p;
    // Added from f9 down to f0, so the names end in slot order and the ten slots are full.
    for (int i = 9; i >= 0; --i)
        p.AddRecentFile(("/f" + std::to_string(i) + ".sor").c_str());
    EXPECT_STREQ(p.RecentFile[0].text, "/f0.sor");
    EXPECT_STREQ(p.RecentFile[9].text, "/f9.sor");
    p.AddRecentFile("/F1.SOR"); // equals slot 1 but for case: an exchange, the stored text kept
    EXPECT_STREQ(p.RecentFile[0].text, "/f1.sor");
    EXPECT_STREQ(p.RecentFile[1].text, "/f0.sor");
    EXPECT_STREQ(p.RecentFile[2].text, "/f2.sor");
    p.AddRecentFile("/f5.sor"); // exchange, not a move to the front
    EXPECT_STREQ(p.RecentFile[0].text, "/f5.sor");
    // The name from slot 0 lands in slot 5; slots 1 to 4 do not move.
    EXPECT_STREQ(p.RecentFile[5].text, "/f1.sor");
    p.AddRecentFile("/new.sor"); // a new name drops slot 9
    EXPECT_STREQ(p.RecentFile[0].text, "/new.sor");
    EXPECT_STREQ(p.RecentFile[1].text, "/f5.sor");
    // The list moved down by one: f8 from slot 8 is now last and f9 is gone.
    EXPECT_STREQ(p.RecentFile[9].text, "/f8.sor");
}

// The file can be read, so Save gets as far as writing and fails there. It returns 4, reports once
// with the system's reason on the last line, and the old text stays.
TEST_F(PreferencesTest, WriteProtectedFileIsReportedAndLeftAlone) {
    const std::string original = "[preferences]\nShowGrid=0\n";
    WriteFile(UserIni(), original);
    std::filesystem::permissions(UserIni(),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
    TScriptedUiServices ui;
    TUiServicesScope scope(ui);
    ui.messageAnswers = {IDOK};
    TRefPreferences p;
    EXPECT_EQ(p.Save(), 4);
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text,
              "Error writing file: no write permissions.\n" + UserIni().string() + "\nPermission denied");
    EXPECT_EQ(ui.calls[0].caption, "Error!");
    EXPECT_EQ(ui.calls[0].flags, MB_ICONERROR | MB_TASKMODAL);
    EXPECT_EQ(ReadFile(UserIni()), original);
}

// Unreadable and missing must stay apart: a missing file may be created, while saving over an
// unreadable one would lose the sections it holds.
TEST_F(PreferencesTest, UnreadableFileIsNeverWrittenOver) {
    // A folder in the file's place cannot be read as a file on any account.
    std::filesystem::create_directory(UserIni());
    TIni probe;
    EXPECT_EQ(LoadUserSettings(probe), TUserSettingsState::Unreadable);
    std::filesystem::remove(UserIni());
    EXPECT_EQ(LoadUserSettings(probe), TUserSettingsState::Missing);

    const std::string original = "[colors]\ncolor_00=1, 2, 3\n[DontShowMeThisDialogAgain]\nOpenLinkedSor=6\n";
    WriteFile(UserIni(), original);
    std::filesystem::permissions(UserIni(), std::filesystem::perms::none);
    if (::access(UserIni().c_str(), R_OK) == 0)
        GTEST_SKIP() << "running as the super-user: a file cannot be made unreadable";
    TScriptedUiServices ui;
    TUiServicesScope scope(ui);
    ui.messageAnswers = {IDOK};
    // Ticks the box and answers Yes without a click, so MessageBoxCheck has an answer to store but
    // cannot store it; the answer is still returned.
    ui.dialogAnswers.push_back([](QDialog& d) {
        d.findChild<QCheckBox*>("FDontShowAgain")->setChecked(true);
        return mrYes;
    });
    TRefPreferences p;
    EXPECT_NE(p.Save(), 0);
    EXPECT_EQ(ui.calls.at(0).text, "Error writing file.");
    TTraceColors c;
    EXPECT_NE(c.Save(), 0);
    EXPECT_EQ(MessageBoxCheck(nullptr, "q", "c", 0, "RegisterAssociations"), mrYes);
    // The rights come back first, or the comparison could not read the file.
    std::filesystem::permissions(UserIni(), std::filesystem::perms::owner_all);
    EXPECT_EQ(ReadFile(UserIni()), original);
}

class UserSettingsTest : public TempRootTest {};

// The preferences, the colours and the message box save in turn, then the preferences once more.
// [mine] belongs to none of them and has to survive as well.
TEST_F(UserSettingsTest, TheThreeWritersKeepEachOthersSections) {
    WriteFile(UserIni(), "[mine]\nx=1\n\n[DontShowMeThisDialogAgain]\nOpenLinkedSor=6\n\n"
                         "[colors]\ncolor_05=1, 2, 3\n\n[preferences]\nShowGrid=0\n\n");
    TRefPreferences p;
    p.Load();
    p.DistanceUnit = 2;
    ASSERT_EQ(p.Save(), 0);

    TTraceColors c;
    c.Load();
    EXPECT_EQ(c.Colors[5], RGB(1, 2, 3));
    c.Colors[0] = RGB(9, 8, 7);
    ASSERT_EQ(c.Save(), 0);

    TScriptedUiServices ui;
    TUiServicesScope scope(ui);
    ui.dialogAnswers.push_back([](QDialog& d) {
        d.findChild<QCheckBox*>("FDontShowAgain")->setChecked(true);
        d.findChild<QPushButton*>("btnNo")->click();
        return d.result();
    });
    EXPECT_EQ(MessageBoxCheck(nullptr, "Associate known file types?", "Lumetra", 0, "RegisterAssociations"),
              mrNo);

    // Not loaded, so it saves its defaults over unit 2 and ShowGrid=0: Save keeps the sections of
    // others, not the earlier values of its own.
    TRefPreferences p2;
    ASSERT_EQ(p2.Save(), 0); // a second save by the first writer

    EXPECT_EQ(Value(UserIni(), "mine", "x"), "1");
    EXPECT_EQ(Value(UserIni(), "DontShowMeThisDialogAgain", "OpenLinkedSor"), "6");
    EXPECT_EQ(Value(UserIni(), "DontShowMeThisDialogAgain", "RegisterAssociations"), "7");
    EXPECT_EQ(Value(UserIni(), "colors", "color_00"), "9, 8, 7");
    EXPECT_EQ(Value(UserIni(), "colors", "color_05"), "1, 2, 3");
    EXPECT_EQ(Value(UserIni(), "preferences", "ShowGrid"), "1"); // p2's own value
    EXPECT_EQ(Value(UserIni(), "preferences", "DistanceUnit"), "km");
}

class TraceColorsTest : public TempRootTest {};

// 256, 300, 1 keeps the low bytes 0, 44 and 1, as 300 less 256 is 44. An empty text, or two
// numbers in place of three, leaves the default, and blanks before a number do no harm.
TEST_F(TraceColorsTest, LoadTakesLowBytesAndKeepsWhatTheFileLacks) {
    WriteFile(UserIni(), "[colors]\ncolor_03=256, 300, 1\ncolor_04=\ncolor_06=5, 6\ncolor_07= 1,2,  3\n");
    TTraceColors c;
    c.Load();
    for (int i = 0; i < TTraceColors::kCount; ++i) {
        TColor expected = TTraceColors::kDefaults[i];
        if (i == 3)
            expected = RGB(0, 44, 1);
        if (i == 7)
            expected = RGB(1, 2, 3);
        EXPECT_EQ(c.Colors[i], expected) << i;
    }
}

// A TColor has red in its low byte, and the text starts with red too: row 1, "0, 0, 255", is blue.
TEST_F(TraceColorsTest, SaveWritesEveryColourAsRedGreenBlue) {
    TTraceColors c;
    ASSERT_EQ(c.Save(), 0);
    const char* const expected[12] = {"255, 0, 0",   "0, 0, 255",   "0, 128, 128",   "128, 64, 64",
                                      "128, 64, 0",  "0, 128, 0",   "192, 192, 0",   "255, 0, 0",
                                      "128, 128, 0", "128, 0, 128", "224, 224, 176", "128, 64, 0"};
    for (int i = 0; i < 12; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "color_%02d", i);
        EXPECT_EQ(Value(UserIni(), "colors", key), expected[i]) << key;
    }
}
