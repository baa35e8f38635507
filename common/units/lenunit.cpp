/*
 * Converts distances between kilometres and a display unit, and writes distances, levels and fibre
 * names as text. The Current operations pass the member `type` to the general ones, which pick a
 * fixed factor by unit type. Texts take their unit names from one static table: construction fills
 * its first seven entries with built-in names, and reloading overwrites all ten from a string
 * table. SetType stores what it is given, and the conversions and Format treat a type outside 0 to
 * 4 as kilometres.
 */
#include "common/units/lenunit.h"

#include "common/ini/numtext.h"
#include "common/lang/strings.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr double kFtPerKm = 3280.84;
constexpr double kKmPerFt = 0.000304799990246400299; // 1 / 3280.84
constexpr double kKftPerKm = 3.28083989501312319;    // 1 / 0.3048
constexpr double kKmPerKft = 0.3048;
constexpr double kMiPerKm = 0.621376597714576902; // 1 / 1.60933
constexpr double kKmPerMi = 1.60933;

// Indexed by unit type, so the order has to follow the enum; FindSorCode returns the index as the
// type.
const char* const kSorCodes[] = {"km", "mt", "ft", "kf", "mi"};

// Language strings of the ten names, in table order.
constexpr int32_t kNameNumbers[TLenUnit::kNameCount] = {2001, 2002, 2003, 2004, 2005,
                                                        2000, 2010, 2551, 2552, 2013};
// Positions in names_ after the five unit names. They have to agree with the order of
// kNameNumbers, and the first two also with the constructor's defaults.
constexpr int kLevelName = 5;
constexpr int kTimeName = 6;
constexpr int kMultimodeName = 7;
constexpr int kSingleModeName = 8;
constexpr int kDegreeName = 9;

bool IsValidType(int32_t t) {
    return t >= TLenUnit::kKm && t <= TLenUnit::kMi;
}

// Last step of the formatters. A null buffer or a zero size writes nothing, and longer text is cut
// to size - 1 characters and a terminator.
char* Put(char* buffer, size_t size, const std::string& text) {
    if (!buffer || size == 0)
        return buffer;
    std::snprintf(buffer, size, "%s", text.c_str());
    return buffer;
}

std::string WithName(const std::string& number, const char* name, bool withUnit) {
    return withUnit ? number + " " + name : number;
}

// The integer part (toward zero) of x, kept inside 32 bits.
int64_t Truncate(double x) {
    // NaN fails both range comparisons below and would reach the cast, where its conversion to an
    // integer is undefined.
    if (std::isnan(x))
        return 0;
    // Clamping comes before the cast, since converting an out-of-range double is undefined. The
    // 64-bit result leaves room for the caller's scaling: 2147483647 * 100 is 214748364700.
    if (x >= 2147483647.0)
        return 2147483647;
    if (x <= -2147483648.0)
        return -2147483648LL;
    return static_cast<int64_t>(x);
}

} // namespace

char TLenUnit::names_[TLenUnit::kNameCount][TLenUnit::kNameSize] = {};

// A null text becomes an empty name and a long one is cut to 15 characters. The index is not
// checked, so callers stay below kNameCount.
void TLenUnit::SetName(int index, const char* text) {
    std::snprintf(names_[index], kNameSize, "%s", text ? text : "");
}

// Writes into the shared table, so creating an instance also resets the first seven names that
// existing instances show. Entries 7 to 9 keep what they held, which is empty until a reload.
TLenUnit::TLenUnit() {
    static const char* const kDefaults[] = {"km", "m", "ft", "kf", "ml", "dB", "ns"};
    for (int i = 0; i < 7; ++i)
        SetName(i, kDefaults[i]);
    SetType(kKm);
}

TLenUnit::~TLenUnit() = default;

double TLenUnit::KmToM(double x) {
    return x * 1000;
}
double TLenUnit::KmToFt(double x) {
    return x * kFtPerKm;
}
double TLenUnit::KmToKft(double x) {
    return x * kKftPerKm;
}
double TLenUnit::KmToMi(double x) {
    return x * kMiPerKm;
}
double TLenUnit::MToKm(double x) {
    return x * 0.001;
}
double TLenUnit::FootToKm(double x) {
    return x * kKmPerFt;
}
double TLenUnit::KilofootToKm(double x) {
    return x * kKmPerKft;
}
double TLenUnit::MiToKm(double x) {
    return x * kKmPerMi;
}

void TLenUnit::ReloadNames() {
    ReloadNamesFrom(ProgramStrings());
}

// With a null table each name becomes empty rather than keeping its old text.
void TLenUnit::ReloadNamesFrom(TStringResource* strings) {
    for (int i = 0; i < kNameCount; ++i) {
        TString text;
        if (strings)
            text = strings->GetString(kNameNumbers[i]);
        SetName(i, text.text);
    }
}

void TLenUnit::SetType(int32_t newType) {
    type = newType;
}
int32_t TLenUnit::GetType() {
    return type;
}
const char* TLenUnit::GetSorCode() {
    return GetSorCodeOf(type);
}

const char* TLenUnit::GetSorCodeOf(int32_t ofType) {
    return kSorCodes[IsValidType(ofType) ? ofType : kKm];
}

// The comparison is case-sensitive. The search starts at kM because "km" gives the same result as
// no match, so a caller cannot tell the two apart.
int32_t TLenUnit::FindSorCode(const char* code) {
    if (!code)
        return kKm;
    for (int32_t t = kM; t <= kMi; ++t)
        if (std::strcmp(code, kSorCodes[t]) == 0)
            return t;
    return kKm;
}

double TLenUnit::ToKm(double x, int32_t ofType) {
    switch (ofType) {
    case kM:
        return MToKm(x);
    case kFt:
        return FootToKm(x);
    case kKft:
        return KilofootToKm(x);
    case kMi:
        return MiToKm(x);
    default:
        return x;
    }
}

double TLenUnit::ToKmCurrent(double x) {
    return ToKm(x, type);
}

double TLenUnit::FromKm(double x, int32_t ofType) {
    switch (ofType) {
    case kM:
        return KmToM(x);
    case kFt:
        return KmToFt(x);
    case kKft:
        return KmToKft(x);
    case kMi:
        return KmToMi(x);
    default:
        return x;
    }
}

double TLenUnit::FromKmCurrent(double x) {
    return FromKm(x, type);
}

// Metric types get metres, the others feet: 1 km gives 1000 for kM and 3280.84 for kMi.
double TLenUnit::KmToFineUnit(double x) {
    return (type == kFt || type == kKft || type == kMi) ? KmToFt(x) : KmToM(x);
}

// For the five unit types these are the decimals Format uses, so the two have to change together.
int32_t TLenUnit::GetDecimals() {
    if (type == kKm)
        return 5;
    if (type == kKft || type == kMi)
        return 4;
    return 0;
}

// x is in kilometres and is converted here: 1.23456 with kFt becomes 4050.39 and prints as "4050
// ft".
char* TLenUnit::Format(char* buffer, size_t size, double x, int32_t ofType, bool withUnit) {
    int decimals = 5;
    int name = kKm;
    switch (ofType) {
    case kM:
        x = KmToM(x), decimals = 0, name = kM;
        break;
    case kFt:
        x = KmToFt(x), decimals = 0, name = kFt;
        break;
    case kKft:
        x = KmToKft(x), decimals = 4, name = kKft;
        break;
    case kMi:
        x = KmToMi(x), decimals = 4, name = kMi;
        break;
    default:
        break;
    }
    return Put(buffer, size, WithName(numtext::FormatFixed(x, decimals), names_[name], withUnit));
}

char* TLenUnit::FormatCurrent(char* buffer, size_t size, double x, bool withUnit) {
    return Format(buffer, size, x, type, withUnit);
}

char* TLenUnit::FormatLevel(char* buffer, size_t size, double x, bool withUnit) {
    return Put(buffer, size, WithName(numtext::FormatFixed(x, 3), names_[kLevelName], withUnit));
}

char* TLenUnit::FormatRounded(char* buffer, size_t size, double x) {
    return FormatByMagnitude(buffer, size, x, x, false);
}

// The precision follows magnitude, not x, so related values can share one precision. A zero or
// negative magnitude takes three decimals.
char* TLenUnit::FormatByMagnitude(char* buffer, size_t size, double x, double magnitude, bool /*flag*/) {
    // With x equal to magnitude, 1234 gives 12.84, cut to 12 and printed as "1200". 9.6 already
    // counts as ten, because 9.6 + 0.5 exceeds 10, and prints as "10" instead of "9.6".
    std::string text;
    if (magnitude > 1000)
        text = std::to_string(Truncate(x * 0.01 + 0.5) * 100);
    else if (magnitude > 100)
        text = std::to_string(Truncate(x * 0.1 + 0.5) * 10);
    else if (magnitude + 0.5 > 10)
        text = std::to_string(Truncate(x + 0.5));
    else
        text = numtext::FormatFixed(x, magnitude > 1 ? 1 : (magnitude > 0.1 ? 2 : 3));
    return Put(buffer, size, text);
}

char* TLenUnit::FormatFiber(char* buffer, size_t size, int32_t fiberType, int32_t number) {
    const char* name = names_[fiberType == 651 ? kMultimodeName : kSingleModeName];
    return Put(buffer, size, std::string(name) + "-" + std::to_string(number));
}

// The pointer leads into the shared table, so a later reload or construction can change the text
// behind it.
const char* TLenUnit::GetUnitName() {
    return names_[IsValidType(type) ? type : kKm];
}

const char* TLenUnit::GetUnitNameAt(int32_t index) {
    return (index >= 0 && index < kNameCount) ? names_[index] : "";
}

const char* TLenUnit::GetFineUnitName() {
    return names_[(type == kKm || type == kM) ? kM : kFt];
}
const char* TLenUnit::GetLevelUnitName() {
    return names_[kLevelName];
}
const char* TLenUnit::GetTimeUnitName() {
    return names_[kTimeName];
}
const char* TLenUnit::GetDegreeName() {
    return names_[kDegreeName];
}
