#pragma once
// The user settings file "ref_user.ini" (etc_gui/). Several writers share it: each loads the whole
// file, changes its own section and writes the whole file back. A file that exists but cannot be read
// is never written over, so a passing read error cannot wipe the other writers' sections.
#include <string>

class TIni;

std::string UserSettingsPath();

enum class TUserSettingsState {
    Loaded,     // the document holds the file
    Missing,    // no file yet: writing creates it
    Unreadable, // a file is there but could not be read: do not write
};

// Binds the document to UserSettingsPath() and loads it.
TUserSettingsState LoadUserSettings(TIni& ini);
