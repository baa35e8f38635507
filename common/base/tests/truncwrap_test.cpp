/*
 * Checks that a double is cut toward zero and then reduced to the low bits of the target type, NaN
 * and out-of-range input included.
 */
#include "common/base/truncwrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(TruncWrap, TruncatesThenKeepsTheLowBits) {
    EXPECT_EQ(TruncWrap<uint16_t>(815.9), 815);
    EXPECT_EQ(TruncWrap<uint16_t>(-815.9), 65536 - 815) << "a negative value wraps";
    EXPECT_EQ(TruncWrap<uint16_t>(70000.0), 70000 - 65536);
    // 40000 does not fit int16_t, so its low 16 bits read as -25536.
    EXPECT_EQ(TruncWrap<int16_t>(40000.0), 40000 - 65536);
    EXPECT_EQ(TruncWrap<uint32_t>(-1.0), 0xFFFFFFFFu);
    EXPECT_EQ(TruncWrap<int32_t>(-2.5), -2);
    EXPECT_EQ(TruncWrap<uint16_t>(std::nan("")), 0);
    EXPECT_EQ(TruncToInt64(1e300), std::numeric_limits<int64_t>::max());
    EXPECT_EQ(TruncToInt64(-std::numeric_limits<double>::infinity()), std::numeric_limits<int64_t>::min());
}
