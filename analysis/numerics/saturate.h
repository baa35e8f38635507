#pragma once
// Conversions of computed values into the integer fields of a trace. They truncate toward zero like the
// stored values expect, and saturate at the field's limits instead of wrapping (a negative or too large
// double converted straight to an unsigned field is undefined). NaN gives 0.
#include <cmath>
#include <cstdint>
#include <limits>

template <class T>
inline T SaturateTo(double v) {
    static_assert(std::numeric_limits<T>::is_integer, "integer fields only");
    if (std::isnan(v)) return 0;
    const double t = std::trunc(v);
    if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    return static_cast<T>(t);
}

inline uint16_t SaturateU16(double v) { return SaturateTo<uint16_t>(v); }
inline int16_t SaturateI16(double v) { return SaturateTo<int16_t>(v); }
inline int32_t SaturateI32(double v) { return SaturateTo<int32_t>(v); }
