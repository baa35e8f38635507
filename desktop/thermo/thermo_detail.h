#pragma once
// Helpers shared by the temperature routines.
#include "common/trace/sordata.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace thermo_detail {

// km per SOR time unit at the trace's group index; 0 for a trace without a usable one.
inline double KmPerTime(const TSorData* t) {
    return t->fxdParams->LightKmPerTime();
}

inline double Dist(const TSorData* t, double time) {
    return KmPerTime(t) * (time - t->genParams->UO);
}

inline int32_t PointCount(const TSorData* t) {
    return t ? t->dataPts->GetPointCount() : 0;
}

// A trace the routines can work on: points and a distance scale.
inline bool Usable(const TSorData* t) {
    return PointCount(t) > 0 && KmPerTime(t) > 0 && t->fxdParams->TPW > 0 && !t->fxdParams->DS.empty() &&
           t->fxdParams->DS[0] > 0;
}

// Stored key-event, marker and end-to-end times are measured from the user offset; this is the time on
// the points' axis.
inline double EventTime(const TSorData* t, double stored) {
    return t->EventTimeToTraceTime(stored);
}

// Point index of a time, truncated toward zero (-1 before the start, the point count past the end).
inline int32_t PointOf(const TSorData* t, double time) {
    return static_cast<int32_t>(std::trunc(t->fxdParams->TimeToPoint(time)));
}

// Replaces the points by temperatures (one per point) and marks the trace a temperature trace: scale
// factor 10000 (0.01 degree per count), data mode 2, type "TC". The unprocessed copy of the filter and
// the linear copy of the levels described dB points and are dropped.
void StoreTemperatures(TSorData* t, const std::vector<double>& temperatures);

} // namespace thermo_detail
