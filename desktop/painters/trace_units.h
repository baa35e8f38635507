#pragma once
// What a trace needs before the painters draw it along the fibre.
#include "common/trace/sordata.h"

namespace painters {

// A trace whose times cannot become distances (group index not positive) is not drawn.
inline bool HasDistanceScale(const TSorData* trace) {
    return trace && trace->fxdParams && trace->genParams && trace->fxdParams->GI > 0;
}

inline bool HasPoints(const TSorData* trace) {
    return trace && trace->dataPts && trace->fxdParams && trace->dataPts->GetPointCount() > 0;
}

} // namespace painters
