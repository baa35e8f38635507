#pragma once
// Case of one UTF-16 unit among the letters of code page 1251 (Latin and Cyrillic); others unchanged.

char16_t UpperCaseUnit(char16_t c);
char16_t LowerCaseUnit(char16_t c);
