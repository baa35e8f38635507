// Three tests for the count check of the test runner: one of them skips, which still counts as run.
#include <gtest/gtest.h>

TEST(Probe, One) { SUCCEED(); }
TEST(Probe, Two) { SUCCEED(); }
TEST(Probe, Skips) { GTEST_SKIP() << "a skipped test still ran"; }
