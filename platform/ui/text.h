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

// Text a trace stores (comments, locations, names an instrument wrote): decoded as its writer meant it,
// UTF-8 where it looks so, else code page 1251.
QString FromStoredText(const char* text);
// The bytes to store for `text` shown in place of `stored`: `stored` itself when the text is unchanged (so
// that nothing is lost or converted behind the user's back), UTF-8 where `stored` was UTF-8, else code page
// 1251 unless that would lose a character or read back otherwise (then UTF-8). What it gives reads back
// through FromStoredText as `text`.
std::string ToStoredText(const QString& text, const char* stored);
std::string ToLocal8(const QString& path);
