/*
 * Checks the path of four thresholds into a trace's 16-bit thousandths and back, in memory and
 * through a saved file. The conversion is tested over its whole stored range and at its limits,
 * then for traces that lack a block. Comparisons are exact, not within a tolerance, because a
 * stored threshold has to read back as the same double.
 */
#include "analysis/thresholds/thresholds.h"

#include "common/trace/sordata.h"
#include "common/base/tests/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

TEST(TraceThresholds, WriteRoundsAndReadsBackExactly) {
    TSorData trace;
    TTH t;
    t.THLoss = 0.2;
    t.THRef = -60;
    t.THEnd = 6;
    t.dBkm = 0.25;
    t.WriteToTrace(trace);
    EXPECT_EQ(trace.fxdParams->LT, 200);
    EXPECT_EQ(trace.fxdParams->RT, 60000);
    EXPECT_EQ(trace.fxdParams->ET, 6000);
    EXPECT_EQ(trace.ozmParams->CT, 250);

    TTH back = TTH();
    // Presets a number that none of the expected results equals, so a member the read skips is
    // caught.
    back.THLoss = back.THRef = back.THEnd = back.dBkm = 99;
    back.ReadFromTrace(trace);
    EXPECT_EQ(back.THLoss, 0.2);
    EXPECT_EQ(back.THRef, -60);
    EXPECT_EQ(back.THEnd, 6);
    EXPECT_EQ(back.dBkm, 0.25);
}

TEST(TraceThresholds, EveryStoredValueSurvivesTheRoundTrip) {
    for (unsigned n = 0; n <= 65535; ++n) {
        const double x = TTH::FromThousandths(static_cast<uint16_t>(n));
        ASSERT_EQ(TTH::ToThousandths(x), n);
        // Follows THRef, whose sign is turned once when read from the trace and again when
        // written.
        ASSERT_EQ(TTH::ToThousandths(-(-x)), n);
        // The same number the decimal text of the value reads as (0.009, not 0.0090000000000000011).
        char text[32];
        // Pads the remainder to three digits: n = 9 gives "0.009" and n = 60000 gives "60.000".
        std::snprintf(text, sizeof text, "%u.%03u", n / 1000, n % 1000);
        ASSERT_EQ(x, std::strtod(text, nullptr)) << text;
    }
}

TEST(TraceThresholds, RoundsHalfUpAndStaysInsideSixteenBits) {
    struct Case {
        double x;
        uint16_t stored;
    } cases[] = {
        {0.2004, 200},   {0.2006, 201}, {0.0004, 0},    {-0.0004, 0},      {-5, 0},
        {65.535, 65535}, {70, 65535},   {1e300, 65535}, {std::nan(""), 0}, {-INFINITY, 0},
    };
    // The sum is cut after adding a half: 0.2006 gives 201.1 and is stored as 201, while -0.0004
    // gives 0.1 and is stored as 0. NaN and negative infinity end at 0.
    for (const Case& c : cases)
        EXPECT_EQ(TTH::ToThousandths(c.x), c.stored) << c.x;

    TSorData trace;
    TTH t;
    t.THRef = 1; // a positive reflectance threshold cannot be stored
    t.WriteToTrace(trace);
    EXPECT_EQ(trace.fxdParams->RT, 0);
}

TEST(TraceThresholds, MissingBlocksAreLeftOut) {
    TSorData trace;
    delete trace.ozmParams;
    // The pointer must be null after the delete, since a null test is how the thresholds code
    // recognises a lacking block.
    trace.ozmParams = nullptr;
    TTH t;
    t.dBkm = 0.5;
    t.THLoss = 0.3;
    t.WriteToTrace(trace);
    EXPECT_EQ(trace.fxdParams->LT, 300);
    t.ReadFromTrace(trace);
    EXPECT_EQ(t.dBkm, 0.5);

    delete trace.fxdParams;
    trace.fxdParams = nullptr;
    // With both blocks gone, writing and reading have nothing to work on, so the member keeps its
    // value.
    t.THLoss = 0.7;
    t.WriteToTrace(trace);
    t.ReadFromTrace(trace);
    EXPECT_EQ(t.THLoss, 0.7);
}

TEST(TraceThresholds, SurviveASaveAndLoad) {
    TempFolder dir;
    const std::string path = dir.Path("t.sor");

    // These values are whole thousandths, so nothing is lost to rounding and exact equality can be
    // asked after loading.
    TTH t;
    t.THLoss = 0.123;
    t.THRef = -45.678;
    t.THEnd = 12.5;
    t.dBkm = 0.35;
    {
        TSorData trace;
        t.WriteToTrace(trace);
        ASSERT_EQ(trace.SaveToFile(path.c_str()), 0);
    }
    TSorData loaded;
    ASSERT_EQ(loaded.LoadFromFile(path.c_str()), 0);
    TTH back;
    back.ReadFromTrace(loaded);
    EXPECT_EQ(back.THLoss, 0.123);
    EXPECT_EQ(back.THRef, -45.678);
    EXPECT_EQ(back.THEnd, 12.5);
    EXPECT_EQ(back.dBkm, 0.35);
}

} // namespace
