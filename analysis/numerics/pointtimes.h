#pragma once
// The time of each point as TSorBlockFixedParameters::PointToTime gives it, bit for bit, for loops that
// ask it at every point of a stretch: the first segment (on most traces the only one) is read once and its
// times are worked out in place; points past it are left to PointToTime.
#include "common/sor/sorfxdparams.h"

#include <cstdint>

class TPointTimes {
public:
    explicit TPointTimes(const TSorBlockFixedParameters& fx) : fx(fx) {
        // a first segment PointToTime indexes: pulse widths used, and each array holding one
        if (fx.TPW > 0 && !fx.PWU.empty() && !fx.DS.empty() && !fx.NPPW.empty()) {
            start = fx.GetStartOffset();
            step = fx.DS[0] * 1e-4;
            count = fx.NPPW[0];
        }
    }
    // PointToTime's own sum for a point of the first segment.
    double operator()(int32_t i) const { return i < count ? start + step * static_cast<double>(i) : fx.PointToTime(i); }

private:
    const TSorBlockFixedParameters& fx;
    double start = 0, step = 0;
    int64_t count = INT64_MIN; // points of the first segment; none: every point goes to PointToTime
};
