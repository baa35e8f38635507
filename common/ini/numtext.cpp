/*
 * Converts numbers to and from text with from_chars and to_chars, which ignore the locale. The
 * scanners skip leading white space and a plus sign themselves, let trailing text pass and write
 * to out only on success. The formatters fill a stack buffer and return "0" should it be too
 * small.
 */
#include "common/ini/numtext.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

namespace numtext {
namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

} // namespace

bool ScanInt(const char* text, int32_t* out) {
    if (!text)
        return false;
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    if (*p < '0' || *p > '9')
        return false;
    int64_t v = 0;
    // One above the int32 maximum, so that "-2147483648" reaches its full value before the
    // clamping.
    constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    // Digits past the limit are skipped, which keeps v under 2.2e10 and far from overflowing.
    for (; *p >= '0' && *p <= '9'; ++p)
        if (v <= kLimit)
            v = v * 10 + (*p - '0');
    if (negative)
        v = -v;
    if (v > std::numeric_limits<int32_t>::max())
        v = std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min())
        v = std::numeric_limits<int32_t>::min();
    *out = static_cast<int32_t>(v);
    return true;
}

bool ScanFloat(const char* text, double* out) {
    if (!text)
        return false;
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    // from_chars takes no plus sign. Without the second test "+-1" would read as -1.
    if (*p == '+') {
        ++p;
        if (*p == '+' || *p == '-')
            return false;
    }
    const char* end = p + std::strlen(p);
    double v = 0;
    auto [next, ec] = std::from_chars(p, end, v, std::chars_format::general);
    if (ec != std::errc() || next == p)
        return false;
    *out = v;
    return true;
}

std::string FormatG6(double x) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 6);
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

std::string FormatFixed(double x, int decimals) {
    if (decimals < 0)
        decimals = 0;
    // Keeps the longest text, a sign, 309 digits, a point and 20 decimals, within the buffer.
    if (decimals > 20)
        decimals = 20;
    char buf[400]; // the largest double has 309 digits before the point
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
    if (ec != std::errc())
        return "0";
    return std::string(buf, end);
}

} // namespace numtext
