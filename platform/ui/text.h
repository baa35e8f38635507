#pragma once
// Text conversions at the widget boundary: the system's texts are code page 1251, file names UTF-8.
#include <QString>

#include <string>

QString FromCp1251(const char* text);
inline QString FromCp1251(const std::string& text) {
    return FromCp1251(text.c_str());
}
// Characters the code page lacks become '?'.
std::string ToCp1251(const QString& text);

QString FromLocal8(const std::string& path);
std::string ToLocal8(const QString& path);
