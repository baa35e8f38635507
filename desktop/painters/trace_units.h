#pragma once
// Times of a trace (100 ps units) as distances along the fibre and back, shared by the painters.
#include "common/trace/sordata.h"

namespace painters {

constexpr double kLightSpeedKmS = 299792.5;

// Location in km of time t.
inline double TimeToKm(const TSorData* trace, double t) {
    return kLightSpeedKmS / (trace->fxdParams->GI * 1e-5) * (t - trace->genParams->UO) * 1e-10;
}

// Time of a location in km.
inline double KmToTime(const TSorData* trace, double km) {
    return km / (kLightSpeedKmS / (trace->fxdParams->GI * 1e-5) * 1e-10) + trace->genParams->UO;
}

// A trace whose times cannot become distances (group index not positive) is not drawn.
inline bool HasDistanceScale(const TSorData* trace) {
    return trace && trace->fxdParams && trace->genParams && trace->fxdParams->GI > 0;
}

inline bool HasPoints(const TSorData* trace) {
    return trace && trace->dataPts && trace->fxdParams && trace->dataPts->GetPointCount() > 0;
}

} // namespace painters
