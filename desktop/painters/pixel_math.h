#pragma once
// Truncation of a computed pixel or position to an int. Values beyond the int range (a view span of a
// few units over a wide box) saturate instead of wrapping, so they still fall outside the drawable
// columns.
#include <cmath>
#include <cstdint>
#include <limits>

inline int32_t TruncToInt(double v) {
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}
