#pragma once
// Code page 1251 <-> UTF-16, by our own table, so that results never depend on the host's locales.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// The character a byte of code page 1251 stands for; 0x98 has none and gives U+FFFD.
char16_t Cp1251ToUnicode(uint8_t byte);

// The code page 1251 byte for a UTF-16 unit, or -1 when the code page has no such character.
int UnicodeToCp1251(char16_t unit);

// Whole-text conversions; characters without a mapping become '?'.
std::u16string Cp1251ToUtf16(std::string_view text);
std::string Utf16ToCp1251(std::u16string_view text);

// UTF-8 (file names, Qt) <-> code page 1251 text of the system's files.
std::string Cp1251ToUtf8(std::string_view text);
std::string Utf8ToCp1251(std::string_view text);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// Whether a stored text (a trace's comment, a name an instrument wrote) was written as UTF-8: it is
// well-formed UTF-8 (shortest forms, no surrogates, nothing past U+10FFFF), holds at least one character
// of several bytes, and none of them is a C1 control (U+0080..U+009F). Text of code page 1251 with
// Cyrillic letters almost never passes: its lower-case letters would have to be followed by two bytes of
// 0x80..0xBF each time. Plain ASCII is the same either way and gives false.
bool LooksLikeUtf8(std::string_view text);
// A stored text as its writer meant it: UTF-8 where it looks so, else code page 1251.
std::u16string StoredTextToUtf16(std::string_view text);

} // namespace plat
