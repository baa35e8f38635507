/*
 * Moves the user's preferences between a TRefPreferences record and the settings file. Four tables
 * tie a key to a member, and SetDefaults, Assign, Load and Save walk the same tables; the unit,
 * the window layouts, the recent files, MoveOnClick and Add2BatchMode are handled by hand in those
 * methods. Save reads the file again before it writes, so the sections of others go back with its
 * own.
 */
#include "desktop/shell/preferences.h"

#include "common/ini/ini.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/user_settings.h"
#include "platform/ui/services.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

const char kSection[] = "preferences";
const char kRecentSection[] = "recentfiles";
// The position is the value of DistanceUnit and the text is what stands in the file, so a
// reordering would change the meaning of saved settings. The count 5 is repeated in UnitCode and
// UnitFromCode.
const char* const kUnitCodes[] = {"km", "mt", "ft", "kf", "mi"};

// SetDefaults copies as many bytes as the member arrays hold, so these tables must be at least as
// long as WPS, EPS and KEL_WPS.
constexpr int32_t kWpsDefault[5] = {0, 0, 0, 640, 480};
constexpr int32_t kEpsDefault[5] = {0, 220, 220, 460, 250};
constexpr int32_t kKelDefault[8] = {557, 31, 676, 123, 3, 30, 122, 574};

// The integer fields of rows 2 to 31 and 39 to 44 in file order, with their defaults.
struct IntField {
    const char* key;
    int32_t TRefPreferences::*field;
    int32_t def;
};
// A row here is enough to have an integer reset, copied, read and written. The default serves
// twice: in a new record, and in Load when the key gives no number.
const IntField kIntsA[] = {
    {"FileAutonumbering", &TRefPreferences::FileAutonumbering, 0},
    {"SaveAsEx", &TRefPreferences::SaveAsEx, 0},
    {"SaveAsExNewOnly", &TRefPreferences::SaveAsExNewOnly, 1},
    {"PrintColor", &TRefPreferences::PrintColor, 1},
    {"PrintEx", &TRefPreferences::PrintEx, 0},
    {"DoAuto", &TRefPreferences::DoAuto, 0},
    {"DoFilter", &TRefPreferences::DoFilter, 0},
    {"DoAutoZoom", &TRefPreferences::DoAutoZoom, 1},
    {"DoBeep", &TRefPreferences::DoBeep, 1},
    {"MaximizeNew", &TRefPreferences::MaximizeNew, 1},
    {"CopyDescript", &TRefPreferences::CopyDescript, 0},
    {"ShowGrid", &TRefPreferences::ShowGrid, 1},
    {"ShowGridMarks", &TRefPreferences::ShowGridMarks, 1},
    {"ShowMaxTemperatureTip", &TRefPreferences::ShowMaxTemperatureTip, 1},
    {"ShowEventBar", &TRefPreferences::ShowEventBar, 0},
    {"ShowEventInfo", &TRefPreferences::ShowEventInfo, 1},
    {"AutoScrollV", &TRefPreferences::AutoScrollV, 0},
    {"MarkerSpeedLo", &TRefPreferences::MarkerSpeedLo, 100},
    {"MarkerSpeedHi", &TRefPreferences::MarkerSpeedHi, 30},
    {"AccelDelay", &TRefPreferences::AccelDelay, 10},
    {"CheckDevice", &TRefPreferences::CheckDevice, 1},
    {"ConfirmExit", &TRefPreferences::ConfirmExit, 0},
    {"RemindSave", &TRefPreferences::RemindSave, 1},
    {"ZoomMode", &TRefPreferences::ZoomMode, 3},
    {"ZoomHorzValue", &TRefPreferences::ZoomHorzValue, 200},
    {"ZoomVertValue", &TRefPreferences::ZoomVertValue, 200},
    {"KeepPosSize", &TRefPreferences::KeepPosSize, 1},
    {"KeepWorkDir", &TRefPreferences::KeepWorkDir, 1},
    {"RegExtOnStart", &TRefPreferences::RegExtOnStart, 0},
    {"EnableFilesDrop", &TRefPreferences::EnableFilesDrop, 1},
};
// Rows without a default: an unset text is empty, both in a new record and after a Load that lacks
// the key.
struct TextField {
    const char* key;
    TString TRefPreferences::*field;
};
const TextField kTextsA[] = {
    {"LanguageFile", &TRefPreferences::LanguageFile},
    {"HelpFile", &TRefPreferences::HelpFile},
    {"PrintExSetupFile", &TRefPreferences::PrintExSetupFile},
    {"SaveAsExSetupFile", &TRefPreferences::SaveAsExSetupFile},
    {"WorkDir", &TRefPreferences::WorkDir},
    {"UtilWorkDir", &TRefPreferences::UtilWorkDir},
    {"ThermoStatisticsDir", &TRefPreferences::ThermoStatisticsDir},
};
const IntField kIntsB[] = {
    {"TemplateAutoLoad", &TRefPreferences::TemplateAutoLoad, 0},
    {"AutoMeas", &TRefPreferences::AutoMeas, 0},
    {"AutoMeasInterval", &TRefPreferences::AutoMeasInterval, 300},
    {"AutoPlot", &TRefPreferences::AutoPlot, 0},
    {"AutoSave", &TRefPreferences::AutoSave, 0},
    {"AutoClose", &TRefPreferences::AutoClose, 0},
};
const TextField kTextsB[] = {
    {"TemplatePath", &TRefPreferences::TemplatePath},
    {"AutoSaveDir", &TRefPreferences::AutoSaveDir},
    {"FileNameTemplate", &TRefPreferences::FileNameTemplate},
};

// Writes the form ScanIntList reads back, such as "1, 0, 0, 640, 480". The 16 bytes hold the
// longest value, -2147483648, which takes 11 characters and the terminator.
std::string FormatIntList(const int32_t* v, int n) {
    std::string s;
    char b[16];
    for (int i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%d", static_cast<int>(v[i]));
        if (i)
            s += ", ";
        s += b;
    }
    return s;
}

void RecentKey(char (&b)[16], int i) {
    std::snprintf(b, sizeof b, "RecentFile%02d", i);
}

} // namespace

// Walks the text with p standing just behind the last number read. From "5,6 , 7" it takes 5 and 6
// and returns 2, since a blank, not a comma, follows the 6. Null reads as an empty text and
// returns 0.
int ScanIntList(const char* text, int32_t* values, int count) {
    const char* p = text ? text : "";
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            // ", " of the format: the comma right after the number, then any blanks (strtol skips them).
            if (*p != ',')
                return i;
            ++p;
        }
        errno = 0;
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        // strtol leaves end at the start when it finds no digits, so "1, x" stops here with 1 read
        // and the second value untouched.
        if (end == p)
            return i;
        // Where long is wider than 32 bits, a larger number is clamped instead of wrapped:
        // 3000000000 becomes 2147483647.
        values[i] = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
        p = end;
    }
    return count;
}

const char* TRefPreferences::UnitCode(int32_t unit) {
    return unit >= 0 && unit < 5 ? kUnitCodes[unit] : kUnitCodes[0];
}

// Starts at 1 because 0 is the answer both for "km" and for a text that matches nothing. The
// comparison is case-sensitive, so "MT" reads as kilometres, not metres.
int32_t TRefPreferences::UnitFromCode(const char* code) {
    for (int32_t i = 1; i < 5; ++i)
        if (code && std::strcmp(code, kUnitCodes[i]) == 0)
            return i;
    return 0;
}

TRefPreferences::TRefPreferences() {
    SetDefaults();
}

void TRefPreferences::SetDefaults() {
    DistanceUnit = 0;
    for (const IntField& f : kIntsA)
        this->*f.field = f.def;
    for (const TextField& f : kTextsA)
        this->*f.field = "";
    for (const IntField& f : kIntsB)
        this->*f.field = f.def;
    for (const TextField& f : kTextsB)
        this->*f.field = "";
    for (TString& r : RecentFile)
        r = "";
    std::memcpy(WPS, kWpsDefault, sizeof WPS);
    std::memcpy(EPS, kEpsDefault, sizeof EPS);
    std::memcpy(KEL_WPS, kKelDefault, sizeof KEL_WPS);
    MoveOnClick = 1;
    Add2BatchMode = 1104;
    WpsKept = false;
}

// Copy construction and assignment are deleted, so a record is copied through here. WpsKept goes
// along with WPS, as it tells where those numbers came from.
void TRefPreferences::Assign(const TRefPreferences& o) {
    if (this == &o)
        return;
    DistanceUnit = o.DistanceUnit;
    for (const IntField& f : kIntsA)
        this->*f.field = o.*f.field;
    for (const TextField& f : kTextsA)
        this->*f.field = o.*f.field;
    for (const IntField& f : kIntsB)
        this->*f.field = o.*f.field;
    for (const TextField& f : kTextsB)
        this->*f.field = o.*f.field;
    for (int i = 0; i < kRecentCount; ++i)
        RecentFile[i] = o.RecentFile[i];
    std::memcpy(WPS, o.WPS, sizeof WPS);
    std::memcpy(EPS, o.EPS, sizeof EPS);
    std::memcpy(KEL_WPS, o.KEL_WPS, sizeof KEL_WPS);
    MoveOnClick = o.MoveOnClick;
    Add2BatchMode = o.Add2BatchMode;
    WpsKept = o.WpsKept;
}

// Once the section is found, a missing key sets its table field back to the default instead of
// keeping the present value. The layouts differ: what the text does not supply stays as it was
// before the call.
void TRefPreferences::Load() {
    TIni ini;
    if (LoadUserSettings(ini) != TUserSettingsState::Loaded)
        return;
    TIniSection* s = ini.FindSection(kSection);
    if (!s)
        return;
    // Two different fallbacks meet here: an absent key reads as "mt" and gives 1, while an unknown
    // code gives 0.
    DistanceUnit = UnitFromCode(s->ReadString("DistanceUnit", "mt").text);
    for (const IntField& f : kIntsA)
        this->*f.field = s->ReadInteger(f.key, f.def, false);
    for (const TextField& f : kTextsA)
        this->*f.field = s->ReadString(f.key, "");
    for (const IntField& f : kIntsB)
        this->*f.field = s->ReadInteger(f.key, f.def, false);
    for (const TextField& f : kTextsB)
        this->*f.field = s->ReadString(f.key, "");
    // One number is enough to count as a kept layout: "1, 10" sets the first two values, leaves
    // the other three and makes WpsKept true.
    WpsKept = ScanIntList(s->ReadString("WPS", "").text, WPS, 5) > 0;
    ScanIntList(s->ReadString("EPS", "").text, EPS, 5);
    ScanIntList(s->ReadString("KEL_WPS", "").text, KEL_WPS, 8);
    // Marker jumps by click are always on: the trace windows' other regime is not offered on the desktop.
    MoveOnClick = s->ReadInteger("MoveOnClick", 1, false);
    MoveOnClick = 1;
    Add2BatchMode = s->ReadInteger("Add2BatchMode", 1104, false);
    TIniSection* r = ini.GetSection(kRecentSection);
    for (int i = 0; i < kRecentCount; ++i) {
        char key[16];
        RecentKey(key, i);
        RecentFile[i] = r->ReadString(key, "");
    }
}

int TRefPreferences::Save(bool layout) {
    TIni ini;
    // Loaded first so that the sections of the other writers are in the TIni and are written back
    // with ours. A missing file is no error here: the save goes on and creates it.
    const TUserSettingsState state = LoadUserSettings(ini);
    if (state == TUserSettingsState::Unreadable) {
        // Writing now would replace the other writers' sections with nothing.
        const std::string text = std::string(ShellString(3102).c_str()) + "\n" + UserSettingsPath();
        UiServices().MessageBox(text.c_str(), ShellString(3001).text, MB_ICONERROR | MB_TASKMODAL);
        return TIni::kCannotWrite;
    }
    TIniSection* s = ini.GetSection(kSection);
    s->WriteString("DistanceUnit", UnitCode(DistanceUnit));
    for (const IntField& f : kIntsA)
        s->WriteInteger(f.key, this->*f.field);
    for (const TextField& f : kTextsA)
        s->WriteString(f.key, (this->*f.field).text);
    for (const IntField& f : kIntsB)
        s->WriteInteger(f.key, this->*f.field);
    for (const TextField& f : kTextsB)
        s->WriteString(f.key, (this->*f.field).text);
    // When skipped, the layout keys loaded above stay in the section and go back with the values
    // the file had.
    if (layout) {
        s->WriteString("WPS", FormatIntList(WPS, 5).c_str());
        s->WriteString("EPS", FormatIntList(EPS, 5).c_str());
        s->WriteString("KEL_WPS", FormatIntList(KEL_WPS, 8).c_str());
    }
    s->WriteInteger("MoveOnClick", MoveOnClick);
    s->WriteInteger("Add2BatchMode", Add2BatchMode);
    TIniSection* r = ini.GetSection(kRecentSection);
    for (int i = 0; i < kRecentCount; ++i) {
        char key[16];
        RecentKey(key, i);
        r->WriteString(key, RecentFile[i].text);
    }
    return SaveUserSettings(ini);
}

// Compares without case and keeps the stored spelling: with /f1.sor in slot 1, /F1.SOR brings
// /f1.sor to slot 0 and sends the old head to slot 1. A new name shifts the list down, and the
// last one drops out.
void TRefPreferences::AddRecentFile(TString name) {
    for (int i = 0; i < kRecentCount; ++i) {
        if (name.CompareNoCase(RecentFile[i]) == 0) {
            TString first = RecentFile[0];
            RecentFile[0] = RecentFile[i];
            RecentFile[i] = first;
            return;
        }
    }
    // From the end down, so a slot is copied before it is overwritten; counting up would spread
    // slot 0 over the list.
    for (int i = kRecentCount - 1; i > 0; --i)
        RecentFile[i] = RecentFile[i - 1];
    RecentFile[0] = name;
}
