#include "sim/fibre/random.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace sim::fibre;

// Reference outputs from an independent implementation of the published algorithms: they pin the
// streams so that a seed keeps its trace from one build to the next.
TEST(FibreRandom, StreamsMatchReferenceOutputs) {
    uint64_t state = 0;
    EXPECT_EQ(SplitMix64(state), 0xE220A8397B1DCDAFull);
    EXPECT_EQ(SplitMix64(state), 0x6E789E6AA1B965F4ull);
    EXPECT_EQ(SplitMix64(state), 0x06C45D188009454Full);

    Xoshiro256 rng(12345);
    EXPECT_EQ(rng.Next(), 0xBE6A36374160D49Bull);
    EXPECT_EQ(rng.Next(), 0x214AAA0637A688C6ull);
    EXPECT_EQ(rng.Next(), 0xF69D16DE9954D388ull);
    EXPECT_EQ(rng.Next(), 0x0C60048C4E96E033ull);
}

TEST(FibreRandom, GaussianHasUnitMomentsAndRepeatsForASeed) {
    GaussianSource a(7), b(7);
    const int n = 200000;
    double sum = 0.0, sum2 = 0.0;
    int beyond3 = 0;
    for (int i = 0; i < n; ++i) {
        const double x = a.Next();
        ASSERT_EQ(x, b.Next());
        ASSERT_TRUE(std::isfinite(x));
        sum += x;
        sum2 += x * x;
        if (std::fabs(x) > 3.0)
            ++beyond3;
    }
    const double mean = sum / n;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(sum2 / n - mean * mean, 1.0, 0.01);
    // Two-sided 3-sigma tail: 0.27 %.
    EXPECT_NEAR(static_cast<double>(beyond3) / n, 0.0027, 0.0006);
}
