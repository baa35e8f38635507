#pragma once
// Conversions and small text helpers of the handheld program. Its strings are UTF-16 (`CString`); 8-bit
// text is code page 1251, converted by our own table, so a conversion never changes the number of
// characters whatever the host's locale.
#include <cstdarg>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using CString = std::u16string;

// Where LoadResourceString finds the program's string table.
void SetResourceStrings(std::function<std::optional<CString>(int id)> lookup);

// The text with that id; fatal when there is none.
CString LoadResourceString(int resourceId);

// Up to the first NUL / every character, embedded NULs included.
std::u16string CStringToStdWString(const CString& text);
std::u16string CStringToStdWStringRange(const CString& text);
CString StdWStringToCString(const std::u16string& text);

std::u16string NarrowToWide(const char* text);
std::string WideToNarrow(const char16_t* text);
std::string CStringToNarrow(const CString& text);

int CountChar(const CString& text, char16_t c);

// printf-style formatting; the format and %s arguments are code page 1251 text.
CString FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%lf" reading of the text, 0.0 when no number starts it.
double CStringToDouble(const CString& text);

// The parts between separators: adjacent or outer separators give empty parts.
std::vector<CString> SplitString(char16_t separator, const CString& text);

bool EndsWith(const CString& text, const CString& suffix);
bool EndsWithNoCase(const CString& text, const CString& suffix);

// A number's text as it fits where `fits` says: its decimals rounded away one at a time, never its sign,
// a leading mark (">", "*") or its leading digits. Text that is no such number, or that fits, is returned
// as it is; a whole number that still does not fit is returned whole (its cut is the field's, not ours).
std::string ShortenNumberToFit(const std::string& text, const std::function<bool(const std::string&)>& fits);
