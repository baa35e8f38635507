#pragma once
// "FxdParams": the acquisition settings of a trace, and the one place that turns point indices into
// times (units of 100 ps, one-way) and back.
#include "common/sor/sorblock.h"

#include <vector>

// Km that light travels in vacuum in one time unit (100 ps).
inline constexpr double kKmPerTimeUnit = 2.997925e-5;
// The same speed in km/s, for the forms that scale by 1e-10 s per time unit.
inline constexpr double kLightKmPerSecond = 299792.5;

class TSorBlockFixedParameters : public TSorBlock {
public:
    int32_t DTS;                  // date/time stamp, seconds since 1970 UTC
    TString UD = "km";            // distance units, 2 characters in the file
    int16_t AW = 0;               // actual wavelength, 0.1 nm
    int32_t AO = 0;               // acquisition offset, time units
    int32_t AOD = 0;              // acquisition offset distance (revision 200 or more)
    int16_t TPW = 3;              // pulse widths used = point segments; see SetPulseCount
    std::vector<int16_t> PWU;     // pulse width of each segment, ns
    std::vector<int32_t> DS;      // data spacing of each segment: time units per 10000 points
    std::vector<int32_t> NPPW;    // points of each segment
    int32_t GI = 1;               // group index x 100000
    int16_t BC = 800;             // backscatter coefficient, 0.1 dB
    int32_t NAV = 0;              // number of averages
    uint16_t AT = 0;              // averaging time (revision 200 or more)
    int32_t AR = 0;               // acquisition range
    int32_t ARD = 0;              // acquisition range distance (revision 200 or more)
    int32_t FPO = 0;              // front panel offset, time units
    uint16_t NF = 0;              // noise floor level
    int16_t NFSF = 1000;          // noise floor scale factor x 1000
    uint16_t PO = 0;              // power offset of the first point
    uint16_t LT = 200;            // loss threshold, 0.001 dB
    uint16_t RT = 40000;          // reflectance threshold, 0.001 dB (40000 is -40 dB)
    uint16_t ET = 3000;           // end-of-fibre threshold, 0.001 dB
    TString TT = "ST";            // trace type, 2 characters (revision 200 or more)
    int32_t WC[4] = {0, 0, 0, 0}; // window coordinates (revision 200 or more)

    TSorBlockFixedParameters();

    bool IsEmpty() const override { return false; }
    int32_t GetType() const override { return SOR_BLOCK_FXD_PARAMS; }
    uint16_t GetRevision() const override { return SOR_BLOCK_REVISION; }
    // A negative TPW raises ESorData; one that the remaining bytes cannot hold sets status 3.
    void ReadBody(TSorFile& f) override;
    void WriteBody(TSorFile& f) override;
    void Print(FILE* out) override;

    void Assign(const TSorBlockFixedParameters& src);
    // Resizes the three segment arrays to n entries (new ones 0) when n differs from TPW.
    void SetPulseCount(int n);

    TString GetDateTimeText() const;
    int32_t GetPointCount() const;
    // Segment holding point i: 0 for a negative i, the last for one past the end (0 without segments).
    int32_t GetPulseIndex(int32_t i) const;
    // AO when it is not 0, else -FPO.
    double GetStartOffset() const;
    double PointToTime(int32_t i) const;
    double GetStartTime() const { return PointToTime(0); }
    double GetEndTime() const { return PointToTime(GetPointCount()); }
    // Fractional index of time t: -1 before the start, the point count past the end.
    double TimeToPoint(double t) const;
    // Points that a time span covers at the spacing of the segment of point i.
    double TimeToPoints(int32_t i, double span) const;
    double GetPointSpacingKm() const;
    // Distances along the fibre, n = GI x 1e-5 the group index and c = kKmPerTimeUnit. Each form keeps
    // its own order of operations: the last bits of a distance decide which point an event falls on.
    // All are 0 while GI is not positive.
    double KmPerTime() const { return GI > 0 ? kKmPerTimeUnit / (GI * 1e-5) : 0.0; }                 // c / n
    double TimeToKm(double t) const { return GI > 0 ? t / (GI * 1e-5) * kKmPerTimeUnit : 0.0; }      // t / n x c
    double VacuumTimeToKm(double t) const { return GI > 0 ? t * kKmPerTimeUnit / (GI * 1e-5) : 0.0; } // t x c / n
    double KmToTime(double km) const { return GI > 0 ? km / (kKmPerTimeUnit / (GI * 1e-5)) : 0.0; }   // km / (c / n)
    // The same with the speed of light in km/s, c' = kLightKmPerSecond: c' / n x t x 1e-10, km per time
    // unit c' / n x 1e-10 and its inverse km / (c' / n x 1e-10); the ...At forms take n itself.
    double LightTimeToKm(double t) const { return GI > 0 ? LightTimeToKmAt(GI * 1e-5, t) : 0.0; }
    double LightKmPerTime() const { return GI > 0 ? LightKmPerTimeAt(GI * 1e-5) : 0.0; }
    double LightKmToTime(double km) const { return GI > 0 ? LightKmToTimeAt(GI * 1e-5, km) : 0.0; }
    static double LightTimeToKmAt(double n, double t) { return kLightKmPerSecond / n * t * 1e-10; }
    static double LightKmPerTimeAt(double n) { return kLightKmPerSecond / n * 1e-10; }
    static double LightKmToTimeAt(double n, double km) { return km / LightKmPerTimeAt(n); }
    // n for the forms that keep a scale on a broken file: a group index that is not positive reads as
    // vacuum (1).
    double GroupIndexOrVacuum() const { return GI > 0 ? GI * 1e-5 : 1.0; }
    int16_t GetPulseWidthAt(double t) const;
    double GetPulseTimeAt(double t) const { return 5.0 * GetPulseWidthAt(t); }
    double GetNoiseFloor() const;
    uint16_t SetNoiseFloor(double level);

private:
    // Segments the helpers may index: TPW, bounded by the arrays (0 when none).
    int Segments() const;
};
