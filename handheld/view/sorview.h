#pragma once
// The trace and distance-unit services under the names the handheld view's code calls them by: thin
// wrappers over the trace's points and its distance scale (from the user offset), and over the program's
// distance unit (levels in dB, distances in km).
#include "common/sor/sordatapts.h"
#include "common/trace/sordata.h"
#include "common/trace/sorfigures.h"
#include "common/units/distunit.h"

#include <cstddef>
#include <string>

namespace hh {

inline int GetPointCount(const TSorData& t) { return t.dataPts ? t.dataPts->GetPointCount() : 0; }
// SOR_NO_POINT_LEVEL outside the data.
inline double GetLevel(const TSorData& t, int index) { return t.dataPts ? t.dataPts->GetPoint(index) : SOR_NO_POINT_LEVEL; }
inline double PointToDistance(const TSorData& t, int index) { return t.LocationKm(t.fxdParams->PointToTime(index)); }
inline double DistanceToPoint(const TSorData& t, double km) { return t.fxdParams->TimeToPoint(t.LocationTime(km)); }
// With every sample spacing positive the distances of the points never fall, so the first point past a
// distance is found by halving instead of converting each point (a long trace has hundreds per column).
inline bool DistancesAscending(const TSorData& t) {
    if (!t.fxdParams) return false;
    for (int32_t d : t.fxdParams->DS)
        if (d <= 0) return false;
    for (int32_t n : t.fxdParams->NPPW)
        if (n < 0) return false;
    return true;
}
// The first i in [from, to) where `past(i)` holds, `past` never turning false again once true; `to` if none.
template <class Past> int FirstWhere(int from, int to, Past past) {
    while (from < to) {
        const int m = from + (to - from) / 2;
        if (past(m))
            to = m;
        else
            from = m + 1;
    }
    return from;
}
inline double GetStartDistance(const TSorData& t) { return PointToDistance(t, 0); }
inline double GetEndDistance(const TSorData& t) { return PointToDistance(t, GetPointCount(t) > 0 ? GetPointCount(t) - 1 : 0); }
// Highest or lowest stored level; 0 without points.
inline double LevelRange(const TSorData& t, bool highest) {
    const int n = GetPointCount(t);
    if (n <= 0) return 0.0;
    float lo = 0, hi = 0;
    int32_t loAt = 0, hiAt = 0;
    t.dataPts->GetMinMaxMean(0, n, lo, hi, loAt, hiAt);
    return highest ? hi : lo;
}
inline double GetMinLevel(const TSorData& t) { return LevelRange(t, false); }
inline double GetMaxLevel(const TSorData& t) { return LevelRange(t, true); }
// km per data point of the measurement: while a run averages, the trace handed over is thinned for the
// screen, and the spacing the run samples with (the one its file will hold) is the work record's.
inline double GetResolution(const TSorData& t) { return ::GetResolution(t); }
inline double GetLevelAtDistance(const TSorData& t, double km, bool interpolate) {
    return t.GetValueAtTime(t.LocationTime(km), interpolate ? 1 : 0);
}
// Tenths of a second.
inline int GetAveragingTime(const TSorData& t) { return t.fxdParams->AT; }
inline int GetAverageCount(const TSorData& t) {
    const int scale = t.ozmParams && t.ozmParams->NASF > 0 ? t.ozmParams->NASF : 1;
    return t.fxdParams->NAV / scale;
}

inline double FromKm(TDistanceUnit& u, double km) { return u.FromKmCurrent(km); }
inline double FromKmFine(TDistanceUnit& u, double km) { return u.KmToFine(km); }
inline const char* GetUnitName(TDistanceUnit& u) { return u.GetNameCurrent(); }
inline const char* GetLevelUnitName(TDistanceUnit& u) { return u.GetLossName(); }
inline const char* GetFineUnitName(TDistanceUnit& u) { return u.GetFineName(); }
inline std::string GetAttenuationUnitName(TDistanceUnit& u) { return u.GetAttenuationName(); }
inline double AttenuationToUnit(TDistanceUnit& u, double dBPerKm) { return u.PerKmToPerUnit(dBPerKm); }
inline double AttenuationFromUnit(TDistanceUnit& u, double value) { return u.PerUnitToPerKm(value); }
template <size_t N> char* FormatDistance(TDistanceUnit& u, char (&text)[N], double km, bool withName) {
    return u.FormatCurrent(text, N, km, withName);
}
template <size_t N> char* FormatLevel(TDistanceUnit& u, char (&text)[N], double value, bool withName, bool perLength) {
    return u.FormatLoss(text, N, value, withName, perLength);
}
template <size_t N> char* FormatFibre(TDistanceUnit& u, char (&text)[N], int fibreType, int wavelength) {
    return u.FormatFiberType(text, N, static_cast<int16_t>(fibreType), static_cast<int16_t>(wavelength));
}

} // namespace hh
