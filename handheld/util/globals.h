#pragma once
// The program-wide service objects of the handheld program: its log and its distance unit. The
// application object makes them at start and never destroys them; the measurement engine borrows both.
class TLogFile;
class TDistanceUnit;

extern TLogFile* g_pLogFile;
extern TDistanceUnit* g_pDistanceUnit;
