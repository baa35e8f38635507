#pragma once
// The user's preferences of the desktop program, kept in sections [preferences] and [recentfiles] of
// "ref_user.ini".
#include "common/base/tstring.h"

#include <cstdint>

class TRefPreferences {
public:
    static constexpr int kRecentCount = 10;

    int32_t DistanceUnit; // 0 km, 1 m, 2 ft, 3 kft, 4 mi
    int32_t FileAutonumbering;
    int32_t SaveAsEx;
    int32_t SaveAsExNewOnly;
    int32_t PrintColor;
    int32_t PrintEx;
    int32_t DoAuto;
    int32_t DoFilter;
    int32_t DoAutoZoom;
    int32_t DoBeep;
    int32_t MaximizeNew;
    int32_t CopyDescript;
    int32_t ShowGrid;
    int32_t ShowGridMarks;
    int32_t ShowMaxTemperatureTip;
    int32_t ShowEventBar;
    int32_t ShowEventInfo;
    int32_t AutoScrollV;
    int32_t MarkerSpeedLo;
    int32_t MarkerSpeedHi;
    int32_t AccelDelay;
    int32_t CheckDevice;
    int32_t ConfirmExit;
    int32_t RemindSave;
    int32_t ZoomMode;
    int32_t ZoomHorzValue;
    int32_t ZoomVertValue;
    int32_t KeepPosSize;
    int32_t KeepWorkDir;
    int32_t RegExtOnStart;
    int32_t EnableFilesDrop;
    TString LanguageFile;
    TString HelpFile;
    TString PrintExSetupFile;
    TString SaveAsExSetupFile;
    TString WorkDir;
    TString UtilWorkDir;
    TString ThermoStatisticsDir;
    int32_t TemplateAutoLoad;
    int32_t AutoMeas;
    int32_t AutoMeasInterval;
    int32_t AutoPlot;
    int32_t AutoSave;
    int32_t AutoClose;
    TString TemplatePath;
    TString AutoSaveDir;
    TString FileNameTemplate;
    TString RecentFile[kRecentCount];
    int32_t WPS[5];
    int32_t EPS[5];
    int32_t KEL_WPS[8];
    int32_t MoveOnClick;
    int32_t Add2BatchMode;
    // Not written: the main window's layout in WPS was read from the settings file (the program kept
    // it), not the record's first values.
    bool WpsKept = false;

    TRefPreferences(); // the defaults, with DistanceUnit 0
    TRefPreferences(const TRefPreferences&) = delete;
    TRefPreferences& operator=(const TRefPreferences&) = delete;

    void SetDefaults();
    void Assign(const TRefPreferences& other);
    // Reads the file; an unreadable file or a missing [preferences] section leaves the record as it is.
    void Load();
    // Writes both sections, keeping the rest of the file. 0 saved; 4 the file is write-protected
    // (reported in a message box); 1 not written for another reason (an unreadable existing file is
    // reported too, other failures are silent). Without `layout` the window layouts the file holds (WPS,
    // EPS, KEL_WPS) stay as they are: an unattended run leaves the user's layout alone.
    int Save(bool layout = true);
    // Puts the name at the head of the recent files; a name already listed swaps places with slot 0.
    void AddRecentFile(TString name);

    // "km", "mt", "ft", "kf", "mi"; any other text reads as 0.
    static const char* UnitCode(int32_t unit);
    static int32_t UnitFromCode(const char* code);
};

// Scans "%d, %d, ..." into up to `count` integers; stops at the first value that does not read and
// leaves it and those after it unchanged. Returns how many were read.
int ScanIntList(const char* text, int32_t* values, int count);
