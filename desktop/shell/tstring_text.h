#pragma once
// The library's TString at the widget boundary: its text is code page 1251 like every text of the system.
#include "common/base/tstring.h"
#include "platform/ui/text.h"

inline QString FromCp1251(const TString& text) {
    return FromCp1251(text.text);
}
