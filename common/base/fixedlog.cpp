#include "common/base/fixedlog.h"

#include <bit>
#include <cmath>
#include <mutex>

int32_t g_FiveLog10Table[65] = {-1};

void InitFiveLog10Table() {
    // Readers that found the first entry set while another thread still filled the rest would read
    // unfilled entries: everyone goes through the once-only guard instead.
    static std::once_flag once;
    std::call_once(once, [] {
        for (int k = 64; k >= 0; --k)
            g_FiveLog10Table[k] = static_cast<int32_t>(std::log10(1.0 + k / 64.0) * 500000.0);
    });
}

int32_t FiveLog10OfInteger(uint32_t n) {
    InitFiveLog10Table();
    const int32_t* t = g_FiveLog10Table;
    if (n == 0) n = 1;
    const int e = 31 - std::countl_zero(n);
    const uint32_t m = e > 14 ? (n >> (e - 14)) : (n << (14 - e));
    const uint32_t f = m - 16384;
    const uint32_t i = f >> 8;
    const int32_t r = static_cast<int32_t>(f & 0xFF);
    return e * 150515 + t[i] + ((r * (t[i + 1] - t[i])) >> 8);
}

namespace {

// The integer part; arguments beyond the stated range (huge, infinite, NaN, below 1) saturate rather
// than overflow the conversion.
uint32_t IntegerPart(float value) {
    if (value >= 4294967296.0f) return 0xFFFFFFFFu;
    if (value >= 1.0f) return static_cast<uint32_t>(value);
    return 1u;
}

} // namespace

float FixedLog10Times5(float value) {
    int32_t offset = 0;
    if (value > 2.0e9f) {
        value *= 1e-4f;
        offset = 2000000;
    } else if (value < 4000.0f) {
        value *= 10000.0f;
        offset = -2000000;
    }
    const int64_t units = static_cast<int64_t>(FiveLog10OfInteger(IntegerPart(value))) + offset;
    return static_cast<float>(units) * 1e-5f;
}

int32_t FiveLog10FixedUnits(float x) {
    int32_t offset = 0;
    if (x > 2.0e9f) {
        x = static_cast<float>(static_cast<double>(x) / 10000.0);
        offset = 2000000;
    }
    return FiveLog10OfInteger(IntegerPart(x)) + offset;
}

float FiveLog10Float(float x) {
    int32_t offset = 0;
    if (x > 2.0e9f) {
        x = static_cast<float>(static_cast<double>(x) / 10000.0);
        offset = 2000000;
    } else if (x < 4000.0f) {
        x = static_cast<float>(static_cast<double>(x) * 10000.0);
        offset = -2000000;
    }
    return static_cast<float>(FiveLog10OfInteger(IntegerPart(x)) + offset) * 0.00001f;
}
