/*
 * Converts distances between kilometres and a unit chosen by a type code, and prints distances,
 * losses and fibre types as text. Kilometres are the hub: ToKm and FromKm go through them for
 * every known unit, and attenuation is likewise held per kilometre until it is shown. The
 * "Current" methods pass the object's own type to the versions that take one. The name table is
 * shared by all objects and is rewritten by each constructor and by ResetNames, while Format
 * prints unit names of its own.
 */
#include "common/units/distunit.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr double kMetresPerKm = 1000.0;
constexpr double kFeetPerKm = 3280.84;
constexpr double kKmPerKilofoot = 0.3048;
constexpr double kKmPerMile = 1.609344;
// Used for attenuation only; distances in miles go through kKmPerMile, so the two factors part at
// the sixth digit.
constexpr double kPerMileFactor = 1.60933;

// Indexed by unit type. Metres are "mt" here but "m" in the display names, so the two tables can't
// be swapped.
const char* const kSorCodes[5] = {"km", "mt", "ft", "kf", "mi"};

// snprintf into a buffer that may be absent.
int Print(char* buffer, size_t size, const char* format, auto... args) {
    // With no buffer, snprintf still returns the length the text would need.
    if (!buffer || size == 0) return std::snprintf(nullptr, 0, format, args...);
    return std::snprintf(buffer, size, format, args...);
}

// Truncation to int that saturates instead of overflowing.
int TruncToInt(double x) {
    // NaN is the one value unequal to itself. It and the two range checks must come before the
    // cast, which is undefined for values an int can't hold.
    if (!(x == x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(x);
}

} // namespace

char TDistanceUnit::names_[kNameCount][kNameSize] = {};

// The order is a contract: entries 0 to 4 follow the unit types, and the getters read 5 as the
// loss name and 6 as the time name.
void TDistanceUnit::FillNames(const char* lossName) {
    const char* const names[kNameCount] = {"km", "m", "ft", "kf", "mi", lossName, "ns", "MM", "SM"};
    for (int i = 0; i < kNameCount; ++i) std::snprintf(names_[i], kNameSize, "%s", names[i]);
}

// Constructing any object puts "dB" back for all of them, even after ResetNames.
TDistanceUnit::TDistanceUnit() { FillNames("dB"); }

TDistanceUnit::TDistanceUnit(int32_t unitType) : type(unitType) { FillNames("dB"); }

TDistanceUnit::~TDistanceUnit() = default;

double TDistanceUnit::KmToMetres(double x) { return x * kMetresPerKm; }
double TDistanceUnit::KmToFeet(double x) { return x * kFeetPerKm; }
double TDistanceUnit::KmToKilofeet(double x) { return x / kKmPerKilofoot; }
double TDistanceUnit::KmToMiles(double x) { return x / kKmPerMile; }
double TDistanceUnit::MetresToKm(double x) { return x / kMetresPerKm; }
double TDistanceUnit::FeetToKm(double x) { return x / kFeetPerKm; }
double TDistanceUnit::KilofeetToKm(double x) { return x * kKmPerKilofoot; }
double TDistanceUnit::MilesToKm(double x) { return x * kKmPerMile; }

// The loss name comes back in lower case here, as the instrument has always shown it after a reset.
void TDistanceUnit::ResetNames() { FillNames("db"); }

void TDistanceUnit::SetType(int32_t unitType) { type = unitType; }
int32_t TDistanceUnit::GetType() { return type; }

const char* TDistanceUnit::GetSorUnitCode(int32_t ofType) {
    return ofType >= 0 && ofType < 5 ? kSorCodes[ofType] : kSorCodes[0];
}

const char* TDistanceUnit::GetSorUnitCodeCurrent() { return GetSorUnitCode(type); }

// The match is exact and case-sensitive. The search starts at 1 because km is also the answer for
// a null or unknown code.
int32_t TDistanceUnit::TypeFromSorUnitCode(const char* code) {
    if (!code) return kKm;
    for (int32_t t = 1; t < 5; ++t)
        if (std::strcmp(code, kSorCodes[t]) == 0) return t;
    return kKm;
}

double TDistanceUnit::ToKmCurrent(double x) { return ToKm(x, type); }

// An unknown type returns x unchanged, as if it were already km. Example: 2 kf gives 0.6096 km.
double TDistanceUnit::ToKm(double x, int32_t ofType) {
    switch (ofType) {
    case kMetres: return MetresToKm(x);
    case kFeet: return FeetToKm(x);
    case kKilofeet: return KilofeetToKm(x);
    case kMiles: return MilesToKm(x);
    default: return x;
    }
}

double TDistanceUnit::FromKmCurrent(double x) { return FromKm(x, type); }

double TDistanceUnit::FromKm(double x, int32_t ofType) {
    switch (ofType) {
    case kMetres: return KmToMetres(x);
    case kFeet: return KmToFeet(x);
    case kKilofeet: return KmToKilofeet(x);
    case kMiles: return KmToMiles(x);
    default: return x;
    }
}

double TDistanceUnit::KmToFine(double x) {
    return (type == kFeet || type == kKilofeet || type == kMiles) ? KmToFeet(x) : KmToMetres(x);
}

// Feet share the kilofoot factor because their attenuation is shown per kilofoot, and metres stay
// per km. Example: 0.2 dB/km becomes 0.06096 dB/kf.
double TDistanceUnit::PerKmToPerUnit(double x) {
    switch (type) {
    case kKm:
    case kMetres: return x;
    case kFeet:
    case kKilofeet: return x * kKmPerKilofoot;
    case kMiles: return x * kPerMileFactor;
    default: return 0.0;
    }
}

double TDistanceUnit::PerUnitToPerKm(double x) {
    switch (type) {
    case kKm:
    case kMetres: return x;
    case kFeet:
    case kKilofeet: return x / kKmPerKilofoot;
    case kMiles: return x / kPerMileFactor;
    default: return 0.0;
    }
}

// For the five known units these counts match the ones Format sets itself, so change both
// together.
int32_t TDistanceUnit::GetDecimals(int32_t ofType) {
    if (ofType == kKm) return 5;
    if (ofType == kKilofeet || ofType == kMiles) return 4;
    return 0;
}

int32_t TDistanceUnit::GetDecimalsCurrent() { return GetDecimals(type); }

char* TDistanceUnit::FormatCurrent(char* buffer, size_t size, double km, bool withUnit) {
    return Format(buffer, size, km, type, withUnit);
}

// Takes km whatever the type. Example: 1.5 km as miles prints "0.9321 mi".
char* TDistanceUnit::Format(char* buffer, size_t size, double km, int32_t ofType, bool withUnit) {
    double value = km;
    int decimals = 5;
    const char* name = "km";
    switch (ofType) {
    case kMetres: value = KmToMetres(km), decimals = 0, name = "m"; break;
    case kFeet: value = KmToFeet(km), decimals = 0, name = "ft"; break;
    case kKilofeet: value = KmToKilofeet(km), decimals = 4, name = "kf"; break;
    case kMiles: value = KmToMiles(km), decimals = 4, name = "mi"; break;
    default: break;
    }
    if (withUnit) Print(buffer, size, "%.*lf %s", decimals, value, name);
    else Print(buffer, size, "%.*lf", decimals, value);
    return buffer;
}

// With perUnit, x is a loss per km and is converted first: 0.35 in miles prints "0.563 dB/mi".
char* TDistanceUnit::FormatLoss(char* buffer, size_t size, double x, bool withUnit, bool perUnit) {
    const double value = perUnit ? PerKmToPerUnit(x) : x;
    if (withUnit) {
        const std::string name = perUnit ? GetAttenuationName() : std::string("dB");
        Print(buffer, size, "%.*lf %s", 3, value, name.c_str());
    } else {
        Print(buffer, size, "%.*lf", 3, value);
    }
    return buffer;
}

// The magnitude, not x, picks the precision. Each limit is lowered by half a rounding step, so a
// value about to round up already takes the coarser format: 9.6 prints "10", and 1234 prints
// "1200".
int TDistanceUnit::FormatRounded(char* buffer, size_t size, double x, double magnitude, bool trim) {
    int n = 0;
    if (magnitude + 50 >= 1000) n = Print(buffer, size, "%d", TruncToInt(std::trunc(x / 100 + 0.5) * 100));
    else if (magnitude + 5 >= 100) n = Print(buffer, size, "%d", TruncToInt(std::trunc(x / 10 + 0.5) * 10));
    else if (magnitude + 0.5 >= 10) n = Print(buffer, size, "%d", TruncToInt(x + 0.5));
    else if (magnitude + 0.05 >= 1) n = Print(buffer, size, "%0.1lf", x);
    else if (magnitude + 0.005 >= 0.1) n = Print(buffer, size, "%0.2lf", x);
    else n = Print(buffer, size, "%0.3lf", x);
    if (!trim || !buffer || size == 0) return n;
    size_t len = std::strlen(buffer);
    const size_t before = len;
    // Only decimals are trimmed: a whole number such as 1000 keeps its zeros.
    if (!std::strchr(buffer, '.')) return static_cast<int>(before);
    while (len > 1 && buffer[len - 1] == '0') buffer[--len] = 0;
    // Drops the point left bare once the zeros are gone: "3.0" becomes "3." and then "3". The
    // returned length is still the one before trimming, here 3.
    if (len > 1 && buffer[len - 1] == '.') buffer[--len] = 0;
    return static_cast<int>(before);
}

int TDistanceUnit::FormatRoundedSelf(char* buffer, size_t size, double x) {
    return FormatRounded(buffer, size, x, x, false);
}

char* TDistanceUnit::FormatFiberType(char* buffer, size_t size, int16_t fiberCode, int16_t number) {
    Print(buffer, size, "%s-%d", fiberCode == 651 ? "MM" : "SM", static_cast<int>(number));
    return buffer;
}

// The pointer leads into the shared table, so its text can change when the names are refilled.
const char* TDistanceUnit::GetName(int32_t index) {
    return index >= 0 && index < kNameCount ? names_[index] : "";
}

const char* TDistanceUnit::GetNameCurrent() { return GetName(type); }

const char* TDistanceUnit::GetFineName() { return (type == kKm || type == kMetres) ? names_[1] : names_[2]; }

const char* TDistanceUnit::GetLossName() { return names_[5]; }

std::string TDistanceUnit::GetAttenuationName() {
    switch (type) {
    case kKm:
    case kMetres: return "dB/km";
    case kFeet:
    case kKilofeet: return "dB/kf";
    case kMiles: return "dB/mi";
    default: return "dB/";
    }
}

const char* TDistanceUnit::GetTimeName() { return names_[6]; }
