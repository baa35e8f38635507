#pragma once
// The handheld program's numbered texts. The table is held in code page 1251, as the program's texts
// are; dialogs take their texts from it in their LoadTexts("russian") (the name selects nothing).
#include "handheld/util/stringutils.h"

#include <QString>

#include <cstddef>
#include <cstdint>

class TStringResource;

namespace hh {

struct THandheldString {
    int32_t id;
    const char* text; // UTF-8 in the source
};
extern const THandheldString kHandheldStrings[];
extern const size_t kHandheldStringCount;
// The trace view's texts, loaded with the table.
extern const THandheldString kViewStrings[];
extern const size_t kViewStringCount;

// The table, built once.
TStringResource& HandheldStrings();
// A text of the table (empty when there is none: the table's lookup logs the miss).
QString Str(int id);
CString StrW(int id);
// Makes the table the source of LoadResourceString.
void InstallHandheldStrings();

} // namespace hh
