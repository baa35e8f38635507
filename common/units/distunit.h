#pragma once
// The handheld programs' distance unit: conversions between kilometres (the unit they compute in) and
// the chosen unit, per-kilometre values in the chosen unit, and number texts with the unit's decimals
// and name. The program and its measurement engine share one object across the module boundary, so the
// order of the virtual operations is fixed. Not the desktop's TLenUnit: names, factors and order differ.
#include <cstddef>
#include <cstdint>
#include <string>

class TDistanceUnit {
public:
    enum : int32_t { kKm = 0, kMetres = 1, kFeet = 2, kKilofeet = 3, kMiles = 4 };
    static constexpr int kNameCount = 9;
    static constexpr int kNameSize = 16;

    int32_t type = kKm;

    TDistanceUnit();
    explicit TDistanceUnit(int32_t unitType);

    virtual double KmToMetres(double x);
    virtual double KmToFeet(double x);
    virtual double KmToKilofeet(double x);
    virtual double KmToMiles(double x);
    virtual double MetresToKm(double x);
    virtual double FeetToKm(double x);
    virtual double KilofeetToKm(double x);
    virtual double MilesToKm(double x);
    virtual void ResetNames();
    virtual void SetType(int32_t unitType);
    virtual int32_t GetType();
    // The SOR distance unit code ("km", "mt", "ft", "kf", "mi") of a type 0 to 4.
    virtual const char* GetSorUnitCode(int32_t ofType);
    virtual const char* GetSorUnitCodeCurrent();
    virtual int32_t TypeFromSorUnitCode(const char* code);
    virtual double ToKmCurrent(double x);
    virtual double ToKm(double x, int32_t ofType);
    virtual double FromKmCurrent(double x);
    virtual double FromKm(double x, int32_t ofType);
    virtual double KmToFine(double x);
    virtual double PerKmToPerUnit(double x);
    virtual double PerUnitToPerKm(double x);
    virtual int32_t GetDecimals(int32_t ofType);
    virtual int32_t GetDecimalsCurrent();
    // The formats write at most `size` bytes, terminator included, and return the buffer.
    virtual char* FormatCurrent(char* buffer, size_t size, double km, bool withUnit);
    virtual char* Format(char* buffer, size_t size, double km, int32_t ofType, bool withUnit);
    virtual char* FormatLoss(char* buffer, size_t size, double x, bool withUnit, bool perUnit);
    // Rounded as the magnitude asks; with `trim` trailing zeros and a trailing point go. Returns the
    // length of the text before trimming (the formatting's count without trimming).
    virtual int FormatRounded(char* buffer, size_t size, double x, double magnitude, bool trim);
    virtual int FormatRoundedSelf(char* buffer, size_t size, double x);
    // "MM-50" for fibre code 651, "SM-<number>" otherwise.
    virtual char* FormatFiberType(char* buffer, size_t size, int16_t fiberCode, int16_t number);
    virtual const char* GetName(int32_t index);
    virtual const char* GetNameCurrent();
    virtual const char* GetFineName();
    virtual const char* GetLossName();
    virtual std::string GetAttenuationName();
    virtual const char* GetTimeName();
    virtual ~TDistanceUnit();

    template <size_t N> char* Format(char (&buffer)[N], double km, int32_t ofType, bool withUnit) {
        return Format(buffer, N, km, ofType, withUnit);
    }
    template <size_t N> char* FormatCurrent(char (&buffer)[N], double km, bool withUnit) {
        return FormatCurrent(buffer, N, km, withUnit);
    }
    template <size_t N> char* FormatLoss(char (&buffer)[N], double x, bool withUnit, bool perUnit) {
        return FormatLoss(buffer, N, x, withUnit, perUnit);
    }
    template <size_t N> int FormatRounded(char (&buffer)[N], double x, double magnitude, bool trim) {
        return FormatRounded(buffer, N, x, magnitude, trim);
    }
    template <size_t N> char* FormatFiberType(char (&buffer)[N], int16_t fiberCode, int16_t number) {
        return FormatFiberType(buffer, N, fiberCode, number);
    }

private:
    // Shared by every instance.
    static char names_[kNameCount][kNameSize];
    static void FillNames(const char* lossName);
};
