#pragma once
// The trace as both injection modes read it: the first segment's spacing and pulse, and the analysis run on
// the file's own thresholds.
#include "analysis/search/analyse.h"
#include "common/trace/sordata.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>

namespace eventinject {

inline int32_t PointCount(const TSorData& t) { return static_cast<int32_t>(t.dataPts->values.size()); }
inline double TimeOf(const TSorData& t, int32_t i) { return t.fxdParams->PointToTime(i); }
inline double Spacing(const TSorData& t) { return t.fxdParams->DS.empty() ? 0.0 : t.fxdParams->DS[0] * 1e-4; }
// Points a pulse spans in the first segment, at least one.
inline int32_t PulsePoints(const TSorData& t) {
    const double dp = Spacing(t);
    return dp > 0 ? std::max(1, static_cast<int32_t>(std::ceil(t.fxdParams->GetPulseTimeAt(0) / dp))) : 1;
}
// Points of the first segment, where the pulse and spacing are those above.
inline int32_t FirstSegmentPoints(const TSorData& t) {
    const auto& f = *t.fxdParams;
    const int32_t n = PointCount(t);
    return f.NPPW.empty() ? n : std::min(n, std::max(0, f.NPPW[0]));
}

// A backscatter trace long and whole enough to put events or ends into.
inline bool HoldsBackscatter(const TSorData& t) {
    return t.GetDataMode() != 2 && PointCount(t) >= 256 && Spacing(t) > 0 && !(t.fxdParams->GI <= 0);
}

// Analysed as `sortool analyse` does; a trace the analysis throws on is not analysed.
inline bool Analysed(TSorData& t) {
    try {
        return AnalyseOnItsOwnThresholds(t, false);
    } catch (const std::exception&) {
        return false;
    }
}

// A stable hash of a file's name, so that a seed draws the same for a file wherever the walk meets it.
inline uint64_t NameHash(const std::string& name) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char ch : name) h = (h ^ ch) * 1099511628211ull;
    return h;
}

} // namespace eventinject
