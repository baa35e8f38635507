#include "common/base/fixedlog.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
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

TEST(HandheldFiveLog10, OneTableBuiltOnce) {
    InitFiveLog10Table();
    const int32_t expected[][2] = {{0, 0}, {1, 3366}, {2, 6681}, {3, 9947}, {32, 88045}, {63, 148811}, {64, 150514}};
    for (const auto& e : expected) EXPECT_EQ(g_FiveLog10Table[e[0]], e[1]) << e[0];
    // Later calls leave it as it is.
    int32_t copy[65];
    std::memcpy(copy, g_FiveLog10Table, sizeof copy);
    InitFiveLog10Table();
    EXPECT_EQ(std::memcmp(copy, g_FiveLog10Table, sizeof copy), 0);
}

TEST(HandheldFiveLog10, FixedUnits) {
    EXPECT_EQ(FiveLog10FixedUnits(1.0f), 0);
    EXPECT_EQ(FiveLog10FixedUnits(2.0f), 150515);
    EXPECT_EQ(FiveLog10FixedUnits(10.0f), 500000);
    EXPECT_EQ(FiveLog10FixedUnits(1.5f), 0); // no small-value reduction: the fraction is dropped
    // 3e9 is divided by 10000 in double precision and gets 20 dB back.
    EXPECT_EQ(FiveLog10FixedUnits(3.0e9f), FiveLog10OfInteger(300000) + 2000000);
    EXPECT_NEAR(FiveLog10FixedUnits(3.0e9f), 500000.0 * std::log10(3.0e9), 5);
    // Powers of two land on table entry 0.
    for (int e = 0; e <= 30; ++e) EXPECT_EQ(FiveLog10OfInteger(1u << e), e * 150515) << e;
}

TEST(HandheldFiveLog10, FloatFormReducesSmallValues) {
    // 3 is taken as 30000 with 20 dB off again.
    EXPECT_NEAR(FiveLog10Float(3.0f), 2.38558f, 1e-5f);
    EXPECT_FLOAT_EQ(FiveLog10Float(3.0f), static_cast<float>(FiveLog10OfInteger(30000) - 2000000) * 0.00001f);
    EXPECT_NEAR(FiveLog10Float(1e-4f), -20.0f, 1e-3f);
    EXPECT_NEAR(FiveLog10Float(12345.0f), 5.0 * std::log10(12345.0), 1e-3);
    EXPECT_NEAR(FiveLog10Float(1.0e13f), 65.0f, 1e-3f);
}

} // namespace
