/*
 * Converts between the program's UTF-16 strings and code page 1251, and formats, splits, compares
 * and shortens texts. Resource texts come from one lookup function shared by the whole program
 * behind a mutex, so SetResourceStrings has to run before the first LoadResourceString. The 8-bit
 * conversions read up to the first NUL and check that the length has not changed.
 */
#include "handheld/util/stringutils.h"

#include "common/base/tstring.h"
#include "handheld/util/fatal.h"
#include "platform/core/cp1251.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Guards gLookup and stays locked while the lookup runs, so a lookup must not itself call
// LoadResourceString or SetResourceStrings.
std::mutex gLookupMutex;
std::function<std::optional<CString>(int)> gLookup;

} // namespace

void SetResourceStrings(std::function<std::optional<CString>(int id)> lookup) {
    std::lock_guard<std::mutex> lock(gLookupMutex);
    gLookup = std::move(lookup);
}

CString LoadResourceString(int resourceId) {
    std::optional<CString> result;
    {
        std::lock_guard<std::mutex> lock(gLookupMutex);
        if (gLookup) result = gLookup(resourceId);
    }
    // Reached after the lock is released; a missing id and a missing lookup both end the program
    // here.
    Verify(result.has_value(), "result.LoadString(resourceId)");
    return *result;
}

std::u16string CStringToStdWString(const CString& text) { return std::u16string(text.c_str()); }
std::u16string CStringToStdWStringRange(const CString& text) { return text; }
CString StdWStringToCString(const std::u16string& text) { return text; }

std::u16string NarrowToWide(const char* text) {
    if (!text || !*text) return {};
    const std::string_view in(text);
    std::u16string out = plat::Cp1251ToUtf16(in);
    // The code page has one byte per character, so the two lengths have to match.
    Verify(out.size() == in.size(), "converted == inputLen");
    return out;
}

std::string WideToNarrow(const char16_t* text) {
    if (!text || !*text) return {};
    const std::u16string_view in(text);
    std::string out = plat::Utf16ToCp1251(in);
    Verify(out.size() == in.size(), "converted == inputLen");
    return out;
}

std::string CStringToNarrow(const CString& text) { return WideToNarrow(text.c_str()); }

int CountChar(const CString& text, char16_t c) {
    int n = 0;
    for (char16_t u : text)
        if (u == c) ++n;
    return n;
}

CString FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // This first pass only measures. It uses up args, which is why the writing pass needs its own
    // copy.
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // The extra 1 is for the closing NUL, which lands on the string's own terminator.
    if (n > 0) std::vsnprintf(out.data(), out.size() + 1, format, again);
    va_end(again);
    return plat::Cp1251ToUtf16(out);
}

double CStringToDouble(const CString& text) { return TwString(text.c_str()).ToDouble(); }

std::vector<CString> SplitString(char16_t separator, const CString& text) {
    std::vector<CString> parts;
    size_t start = 0;
    // The index runs one past the end so that the last part is closed too; an empty text therefore
    // gives one empty part.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != separator) continue;
        parts.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

bool EndsWith(const CString& text, const CString& suffix) {
    return suffix.size() <= text.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool EndsWithNoCase(const CString& text, const CString& suffix) {
    if (suffix.size() > text.size()) return false;
    return TwString(text.substr(text.size() - suffix.size()).c_str()).CompareNoCase(TwString(suffix.c_str())) == 0;
}

std::string ShortenNumberToFit(const std::string& text, const std::function<bool(const std::string&)>& fits) {
    if (fits(text)) return text;
    // A mark, a sign, digits, one point, digits: anything else is not shortened.
    size_t start = 0;
    while (start < text.size() && (text[start] == '>' || text[start] == '<' || text[start] == '*')) ++start;
    size_t i = start;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const size_t firstDigit = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    // A digit before the point and the point itself are required, so "12" and "-.5" come back
    // unchanged.
    if (i == firstDigit || i == text.size() || text[i] != '.') return text;
    const size_t point = i++;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    if (i != text.size()) return text;
    const std::string mark = text.substr(0, start);
    const double value = std::strtod(text.c_str() + start, nullptr);
    const bool negative = text[start] == '-';
    std::string shorter = text;
    // Each round formats the original value, not the previous text, so rounding errors do not add
    // up: "29.99970" becomes "29.9997", then "30.000", and at the last "30".
    for (int decimals = static_cast<int>(text.size() - point - 1) - 1; decimals >= 0; --decimals) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
        std::string number = buffer;
        // A value that rounds to zero keeps the sign it was written with ("-0.0004" reads "-0.000").
        if (negative && number[0] != '-') number.insert(0, 1, '-');
        shorter = mark + number;
        if (fits(shorter)) return shorter;
    }
    return shorter;
}
