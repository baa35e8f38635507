#include "common/base/fixedlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

double Error(float value) {
    return std::fabs(FixedLog10Times5(value) - 5.0 * std::log10(static_cast<double>(value)));
}

TEST(FixedLog10Times5, WithinAThousandthOfADecibelFrom2To4e9) {
    // Dense geometric sampling over the whole range, through both rescaled ranges and their borders.
    double worst = 0, worstAt = 0;
    for (double v = 2.0; v <= 4.0e9; v *= 1.00001) {
        const float f = static_cast<float>(v);
        const double e = Error(f);
        if (e > worst)
            worst = e, worstAt = f;
    }
    // Just below the next integer, where dropping the fraction costs most (it is least at 4000).
    for (int c = 4000; c < 70000; ++c) {
        const float f = static_cast<float>(c) + 0.99f;
        const double e = Error(f);
        if (e > worst)
            worst = e, worstAt = f;
    }
    for (float f : {2.0f, 3999.999f, 4000.0f, 1.999999e9f, 2.0e9f, 2.000001e9f, 4.0e9f}) {
        const double e = Error(f);
        if (e > worst)
            worst = e, worstAt = f;
    }
    EXPECT_LT(worst, 1e-3) << "at " << worstAt;
}

TEST(FixedLog10Times5, PowersOfTwoLandOnTableEntryZero) {
    // A power of two at or above 4096 normalises to exactly 16384: e x 1.50515 dB, nothing else.
    for (int e = 12; e <= 30; ++e)
        EXPECT_FLOAT_EQ(FixedLog10Times5(std::ldexp(1.0f, e)), static_cast<float>(e * 150515) * 1e-5f) << e;
    // Below 4000 the value is scaled by 1e4 and 20 dB taken off again.
    EXPECT_FLOAT_EQ(FixedLog10Times5(0.4096f), static_cast<float>(12 * 150515 - 2000000) * 1e-5f);
}

TEST(FixedLog10Times5, OutOfRangeInputGivesAFiniteValue) {
    const float top = FixedLog10Times5(4.0e9f);
    for (float f :
         {1e12f, 1e30f, std::numeric_limits<float>::max(), std::numeric_limits<float>::infinity()}) {
        const float r = FixedLog10Times5(f);
        EXPECT_TRUE(std::isfinite(r)) << f;
        EXPECT_GE(r, top) << f;
    }
    for (float f : {1e-4f, 1e-6f, 0.0f, -5.0f, std::numeric_limits<float>::quiet_NaN()})
        EXPECT_TRUE(std::isfinite(FixedLog10Times5(f))) << f;
    EXPECT_NEAR(FixedLog10Times5(1e-4f), -20.0f, 1e-3); // the stated lower end still holds
}

} // namespace
