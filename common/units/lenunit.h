#pragma once
// Display units of distances: conversions between kilometres (the internal unit) and the unit the
// user chose, and texts of distances, levels and a few other quantities with the language's unit names.
#include <cstddef>
#include <cstdint>

class TStringResource;

class TLenUnit {
public:
    enum : int32_t { kKm = 0, kM = 1, kFt = 2, kKft = 3, kMi = 4 };
    static constexpr int kNameCount = 10;
    static constexpr int kNameSize = 16; // 15 characters and the terminator

    int32_t type = kKm;

    TLenUnit();

    // The formatting operations write at most `size` bytes, terminator included, and return `buffer`.
    virtual double KmToM(double x);
    virtual double KmToFt(double x);
    virtual double KmToKft(double x);
    virtual double KmToMi(double x);
    virtual double MToKm(double x);
    virtual double FootToKm(double x);
    virtual double KilofootToKm(double x);
    virtual double MiToKm(double x);
    virtual void ReloadNames();
    virtual void SetType(int32_t newType);
    virtual int32_t GetType();
    virtual const char* GetSorCode();
    virtual const char* GetSorCodeOf(int32_t ofType);
    virtual int32_t FindSorCode(const char* code);
    virtual double ToKm(double x, int32_t ofType);
    virtual double ToKmCurrent(double x);
    virtual double FromKm(double x, int32_t ofType);
    virtual double FromKmCurrent(double x);
    virtual double KmToFineUnit(double x);
    virtual int32_t GetDecimals();
    virtual char* Format(char* buffer, size_t size, double x, int32_t ofType, bool withUnit);
    virtual char* FormatCurrent(char* buffer, size_t size, double x, bool withUnit);
    virtual char* FormatLevel(char* buffer, size_t size, double x, bool withUnit);
    virtual char* FormatRounded(char* buffer, size_t size, double x);
    virtual char* FormatByMagnitude(char* buffer, size_t size, double x, double magnitude, bool flag);
    virtual char* FormatFiber(char* buffer, size_t size, int32_t fiberType, int32_t number);
    virtual const char* GetUnitName();
    virtual const char* GetUnitNameAt(int32_t index);
    virtual const char* GetFineUnitName();
    virtual const char* GetLevelUnitName();
    virtual const char* GetTimeUnitName();
    virtual const char* GetDegreeName();
    virtual ~TLenUnit();

    // Refills the names from a given string table (ReloadNames uses the program's).
    void ReloadNamesFrom(TStringResource* strings);

    template <size_t N> char* Format(char (&buffer)[N], double x, int32_t ofType, bool withUnit) {
        return Format(buffer, N, x, ofType, withUnit);
    }
    template <size_t N> char* FormatCurrent(char (&buffer)[N], double x, bool withUnit) {
        return FormatCurrent(buffer, N, x, withUnit);
    }
    template <size_t N> char* FormatLevel(char (&buffer)[N], double x, bool withUnit) {
        return FormatLevel(buffer, N, x, withUnit);
    }
    template <size_t N> char* FormatRounded(char (&buffer)[N], double x) {
        return FormatRounded(buffer, N, x);
    }
    template <size_t N> char* FormatByMagnitude(char (&buffer)[N], double x, double magnitude, bool flag) {
        return FormatByMagnitude(buffer, N, x, magnitude, flag);
    }
    template <size_t N> char* FormatFiber(char (&buffer)[N], int32_t fiberType, int32_t number) {
        return FormatFiber(buffer, N, fiberType, number);
    }

private:
    // Shared by every instance: reloading through one changes the names all of them show.
    static char names_[kNameCount][kNameSize];
    static void SetName(int index, const char* text);
};
