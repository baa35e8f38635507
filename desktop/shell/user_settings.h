#pragma once
// The user settings file "ref_user.ini" (etc_gui/). Several writers share it: each loads the whole
// file, changes its own section and writes the whole file back. A file that exists but cannot be read
// is never written over, so a passing read error cannot wipe the other writers' sections. With a data
// root of its own (LUMETRA_DATA_ROOT) the user's settings live there, beside share/: an installed
// program folder need not be writable.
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

// Writes the document (its folder is made when missing) and returns TIni::Save's result. A failed
// write is reported in a message box with the path, once until a write to that path succeeds again: a
// write-protected file with string 3103, any other failure with string 3102.
int SaveUserSettings(TIni& ini);
