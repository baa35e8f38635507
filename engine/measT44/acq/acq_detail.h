#pragma once
// Conversions shared by the record's operations (not part of their interface).
#include "analysis/numerics/saturate.h"

#include <algorithm>
#include <cstdint>

namespace acq_detail {

// A computed value as a count: truncated, saturating at 0 and 2^32 - 1, NaN as 0.
inline uint32_t ToCount(double v) {
    return SaturateTo<uint32_t>(v);
}
inline uint32_t ToCount(uint64_t v) {
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}
inline uint32_t ToCount(int64_t v) {
    return v < 0 ? 0 : ToCount(static_cast<uint64_t>(v));
}
// A position or index formed in 64 bits, as the 32-bit field that holds it.
inline int32_t ToI32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Unsigned division by a divisor fixed for a whole pass, exact for dividends below 2^34: a multiply by
// ceil(2^64 / d) and a shift when d is at most 2^30, a plain division otherwise.
class FixedDivisor {
public:
    explicit FixedDivisor(uint64_t d) : d(d), m(d > 1 && d <= (uint64_t{1} << 30) ? UINT64_MAX / d + 1 : 0) {}
    uint64_t Divide(uint64_t n) const {
        if (m != 0)
            return FastDivide(n);
        return d == 1 ? n : n / d;
    }
    // The multiply-shift alone, for loops that checked Fast() once.
    bool Fast() const { return m != 0; }
    uint64_t FastDivide(uint64_t n) const {
        return static_cast<uint64_t>((static_cast<unsigned __int128>(m) * n) >> 64);
    }

private:
    uint64_t d, m;
};

} // namespace acq_detail
