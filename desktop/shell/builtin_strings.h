#pragma once
// The program's built-in English texts and the string table the shell's forms take their texts from.
#include "common/base/tstring.h"
#include "common/lang/strings.h"

#include <cstdint>

// Messages and common texts, menus/actions/dialogs, trace information dialog: in the order they are
// added to the string table.
constexpr int32_t kBuiltInTableCount = 3;
const TStringTable* BuiltInStringTables();

// The program's string table when it has one, else a table of the built-in English texts.
TStringResource& ShellStrings();
// A text of ShellStrings() (code page 1251).
TString ShellString(int32_t id);

// Clears the table, adds the built-in texts, then the language `language` (empty: English only; a
// name: etc_gui/<name>.lng; "!name": a built-in language resource). -1 when the language could not
// be loaded; the English texts are then in force.
int LoadProgramLanguage(TStringResource& strings, const char* language);
