#include "common/base/fixedlog.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

namespace {

// t[k] = trunc(log10(1 + k / 64) x 500000): 5 x log10 in units of 1e-5 dB.
const std::array<int32_t, 65>& Table() {
    static const std::array<int32_t, 65> t = [] {
        std::array<int32_t, 65> a{};
        for (int k = 0; k <= 64; ++k) a[k] = static_cast<int32_t>(std::log10(1.0 + k / 64.0) * 500000.0);
        return a;
    }();
    return t;
}

} // namespace

float FixedLog10Times5(float value) {
    const auto& t = Table();
    int32_t offset = 0;
    if (value > 2.0e9f) {
        value *= 1e-4f;
        offset = 2000000;
    } else if (value < 4000.0f) {
        value *= 10000.0f;
        offset = -2000000;
    }
    // The integer part; out-of-range input (huge, infinite, NaN, below 1e-4) saturates instead of
    // overflowing the conversion.
    uint32_t c = 1u;
    if (value >= 4294967296.0f)
        c = 0xFFFFFFFFu;
    else if (value >= 1.0f)
        c = static_cast<uint32_t>(value);
    const int e = 31 - std::countl_zero(c);
    uint32_t n = e > 14 ? (c >> (e - 14)) : (c << (14 - e));
    const uint32_t frac = n - 16384;
    const uint32_t x = frac >> 8;
    const int32_t r = static_cast<int32_t>(frac & 0xFF);
    const int64_t units = static_cast<int64_t>(e) * 150515 + t[x] + (((t[x + 1] - t[x]) * r) >> 8) + offset;
    return static_cast<float>(units) * 1e-5f;
}
