#pragma once
// Conversions of a computed double to an integer field the way the instrument's own firmware does it:
// truncation toward zero through a signed 64-bit integer, then the low bits of the field. A negative
// value thus wraps in an unsigned field instead of being undefined; NaN gives 0 and values beyond the
// 64-bit range stop at its ends.
#include <cmath>
#include <cstdint>
#include <type_traits>

inline int64_t TruncToInt64(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 9223372036854775807.0) return INT64_MAX;
    if (v <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(v);
}

template <class T>
inline T TruncWrap(double v) {
    static_assert(std::is_integral_v<T>);
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(static_cast<uint64_t>(TruncToInt64(v))));
}
