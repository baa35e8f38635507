#pragma once
// Number <-> text conversions of the settings files. They never depend on the process locale: the
// files are shared between machines, so a decimal comma must not creep in.
#include <cstddef>
#include <cstdint>
#include <string>

namespace numtext {

// Reads a decimal integer as "%d" scanning does (leading white space, a sign, digits, anything after
// them ignored). False when no digit follows; values beyond 32 bits are clamped.
bool ScanInt(const char* text, int32_t* out);

// Reads a number as "%lg" scanning does (leading white space, a sign, digits with a point and an
// exponent, "inf" and "nan"). False when no number can be read or it does not fit a double.
bool ScanFloat(const char* text, double* out);

// "%g" text: six significant digits.
std::string FormatG6(double x);

// "%.*f" text.
std::string FormatFixed(double x, int decimals);

} // namespace numtext
