/*
 * Holds ScanFloat against a table of texts and the two formatters against what snprintf prints for
 * the same values.
 */
#include "common/ini/numtext.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(NumText, ScanFloatReadsWhatScanningReads) {
    struct Case {
        const char* text;
        bool ok;
        double value;
    } cases[] = {
        {"0.2", true, 0.2},  {"  -60", true, -60}, {"+1.5e2x", true, 150}, {"6.", true, 6},
        {".5", true, 0.5},   {"", false, 0},       {"x1", false, 0},       {"+-1", false, 0},
        {"1e999", false, 0}, {"- 1", false, 0},
    };
    for (const Case& c : cases) {
        double v = -1;
        EXPECT_EQ(numtext::ScanFloat(c.text, &v), c.ok) << c.text;
        // A failed scan leaves v alone, so there is no value to compare.
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
    double v = 0;
    EXPECT_TRUE(numtext::ScanFloat("inf", &v));
    EXPECT_TRUE(std::isinf(v));
    EXPECT_FALSE(numtext::ScanFloat(nullptr, &v));
}

TEST(NumText, FormatsMatchPrintf) {
    // 123456 still fits six digits, while 1234567 makes "%g" switch to an exponent.
    for (double x : {0.0, 0.2, -60.0, 0.1234567, 1e-5, 123456.0, 1234567.0, -0.2, 6.0, 1e300}) {
        char ref[64];
        std::snprintf(ref, sizeof ref, "%g", x);
        EXPECT_EQ(numtext::FormatG6(x), ref) << x;
        for (int d : {0, 3, 5}) {
            // 1e300 with five decimals takes 307 characters, too many for the 64 that serve "%g".
            char fixed[400];
            std::snprintf(fixed, sizeof fixed, "%.*f", d, x);
            EXPECT_EQ(numtext::FormatFixed(x, d), fixed) << x << " " << d;
        }
    }
}

} // namespace
