#pragma once
// Text conversions at the widget boundary: the system's texts are code page 1251, file names UTF-8.
#include "common/base/tstring.h"

#include <QString>

#include <string>

QString FromCp1251(const char* text);
inline QString FromCp1251(const TString& text) {
    return FromCp1251(text.text);
}
// Characters the code page lacks become '?'.
TString ToCp1251(const QString& text);

QString FromLocal8(const std::string& path);
std::string ToLocal8(const QString& path);
