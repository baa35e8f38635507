#pragma once
// Point access shared by the numeric routines (not part of their interface).
#include "analysis/numerics/saturate.h"
#include "common/trace/sordata.h"

#include <cstdint>

namespace numerics_detail {

// Number of points of the first scale-factor set.
inline int32_t PointCount(const TSorData* trace) {
    return static_cast<int32_t>(trace->dataPts->values.size());
}
// Level of point k as a double / float; -65.5 outside the points.
inline double P(const TSorData* trace, int64_t k) { return trace->dataPts->GetPoint(k); }
inline float L(const TSorData* trace, int64_t k) { return trace->dataPts->GetPointF(k); }
// Point index of time t, truncated toward zero.
inline int32_t PointOfTime(const TSorData* trace, double t) {
    return SaturateI32(trace->fxdParams->TimeToPoint(t));
}

// Height of a key event's peak above its start (ML5 over ML2, interpolated levels); ML5 is first set
// to the time of the maximum between ML2 and ML3 when it is 0. The event's times are stored from the
// user offset; peakTime receives ML5 on the points.
double PeakHeightOf(const TSorData* trace, TSorBlockKeyEvents1E* event, int32_t& peakTime);

} // namespace numerics_detail
