/*
 * Checks searches over a short trace of levels: the first point below a threshold, the extremes of
 * a range and the steepest fall between neighbours. They share one trace of six points, and the
 * -65.5 read outside those points decides the edge cases. Equal levels at points 1 and 3 and at
 * points 2 and 4 show which of several candidates a search settles on.
 */
#include "engine/measT44/acq/tests/sortrace_fixture.h"
#include "engine/measT44/acq/tracecleanup.h"

#include <gtest/gtest.h>

using cleanup_fixture::Make;

namespace {
// Points 0..5; index 6 on reads -65.5.
const std::vector<float> kLevels{-10.0f, -12.0f, -9.0f, -12.0f, -9.0f, -11.0f};
} // namespace

// The search returns the first index whose reading is strictly below the level. From 2 with -11,
// point 2 at -9 is passed and point 3 at -12 is the answer.
TEST(TraceCleanup, FindLevelBelow) {
    auto t = Make(kLevels);
    struct Case {
        int32_t from;
        float level;
        int32_t expect;
    } cases[] = {
        {0, -11.0f, 1},  {2, -11.0f, 3},  {4, -11.5f, 6} /* none below: the point count */,
        {9, 0.0f, 9} /* from past the end */, {-3, -20.0f, -3} /* -65.5 before the start */,
        {0, -9.0f, 0},   {2, -9.0f, 3} /* strictly below */,
    };
    for (const Case& c : cases) EXPECT_EQ(FindLevelBelow(t.get(), c.from, c.level), c.expect) << c.from << " " << c.level;
    // A level at or below -65.5 walks from a negative start into the points.
    EXPECT_EQ(FindLevelBelow(t.get(), -2, -65.5f), 6);
}

// The two searches treat their range differently: the minimum leaves b out and takes the first of
// equals, the maximum includes b and takes the last. Their bounds are therefore not
// interchangeable.
TEST(TraceCleanup, FindMinimumAndMaximum) {
    auto t = Make(kLevels);
    float v = 0;
    EXPECT_EQ(FindMinimum(t.get(), 0, 6, &v), 1) << "the first of equals";
    EXPECT_FLOAT_EQ(v, -12.0f);
    EXPECT_EQ(FindMinimum(t.get(), 2, 3, &v), 2) << "b = a + 1: a alone";
    EXPECT_FLOAT_EQ(v, -9.0f);
    EXPECT_EQ(FindMinimum(t.get(), 4, 8, &v), 6) << "past the end -65.5 is lower than any point";
    EXPECT_FLOAT_EQ(v, -65.5f);

    EXPECT_EQ(FindMaximum(t.get(), 0, 5, &v), 4) << "b included, the last of equals";
    EXPECT_FLOAT_EQ(v, -9.0f);
    EXPECT_EQ(FindMaximum(t.get(), 3, 3, &v), 3) << "b = a: a alone";
    EXPECT_FLOAT_EQ(v, -12.0f);
    EXPECT_EQ(FindMaximum(t.get(), 3, 9, &v), 4) << "-65.5 past the end is ignored";
    EXPECT_EQ(FindMaximum(t.get(), 7, 9, &v), 9) << "unless no point is higher: the last of equals";
    EXPECT_FLOAT_EQ(v, -65.5f);
}

TEST(TraceCleanup, FindSteepestSteps) {
    auto t = Make(kLevels);
    float fall = 0;
    int32_t at = -1;
    // The steps are -2 and +3. The step from 2 to 3 would be steeper at -3, but it starts at the
    // end of the range and is not looked at.
    FindSteepestSteps(t.get(), 0, 2, &fall, &at); // steps 0-1 and 1-2
    EXPECT_EQ(at, 0);
    EXPECT_FLOAT_EQ(fall, -2.0f);
    FindSteepestSteps(t.get(), 0, 4, &fall, &at);
    EXPECT_EQ(at, 2) << "a steeper fall further on wins";
    EXPECT_FLOAT_EQ(fall, -3.0f);
    FindSteepestSteps(t.get(), 4, 7, &fall, &at);
    EXPECT_EQ(at, 5) << "the step from the last point down to -65.5";
    EXPECT_FLOAT_EQ(fall, -65.5f + 11.0f);

    auto rising = Make({-20.0f, -18.0f, -16.5f, -15.0f});
    // The steps are +2, +1.5 and +1.5, none below the starting value of 1.0. The fall is still
    // written but the position is not, so a caller must preset it to recognise this case.
    at = 77;
    FindSteepestSteps(rising.get(), 0, 3, &fall, &at);
    EXPECT_EQ(at, 77) << "no step below 1.0: the position stays";
    EXPECT_FLOAT_EQ(fall, 1.0f);
}
