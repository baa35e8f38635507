/*
 * Checks the clock in both its states, stopped at a set instant and running, and the turning of
 * Unix seconds into calendar fields under a chosen zone. The set instant and TZ hold for the whole
 * process, so each test has a ScopedClock, from the fixture or as a local, that puts both back.
 */
#include "platform/core/clock.h"
#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

class FixedClock : public FixedClockTest {};

TEST_F(FixedClock, FixedNowHoldsUntilReset) {
    plat::SetFixedNow(1'700'000'000'123);
    EXPECT_EQ(plat::NowUnixMs(), 1'700'000'000'123);
    // The tick is the time in milliseconds cut to its low 32 bits.
    EXPECT_EQ(plat::TickMs(), static_cast<uint32_t>(1'700'000'000'123));
    plat::SetFixedNow(std::nullopt);
    const int64_t real = plat::NowUnixMs();
    EXPECT_GT(real, 1'600'000'000'000); // after 2020: the real clock again
    EXPECT_NE(real, 1'700'000'000'123);
}

TEST_F(FixedClock, TickRunsForward) {
    const uint32_t a = plat::TickMs();
    const uint32_t b = plat::TickMs();
    // Unsigned subtraction stays right across a wrap: from 0xFFFFFFFF to 1 is 2.
    EXPECT_LE(static_cast<uint32_t>(b - a), 1000u);
}

TEST_F(FixedClock, SleepAdvancesAFixedClockAtOnce) {
    plat::SetFixedNow(1'000'000);
    plat::SleepMs(1500);
    plat::AdvanceFixedNow(-5); // never backwards
    EXPECT_EQ(plat::NowUnixMs(), 1'001'500);
    EXPECT_EQ(plat::TickMs(), 1'001'500u);
    plat::SetFixedNow(std::nullopt);
    EXPECT_FALSE(plat::ClockIsFixed());
    const int64_t before = plat::NowUnixMs();
    plat::AdvanceFixedNow(100000); // a running clock is left alone
    plat::SleepMs(20);
    const int64_t after = plat::NowUnixMs();
    EXPECT_GE(after - before, 20);
    // Far below the 100000 asked for above, which shows that the advance did nothing.
    EXPECT_LT(after - before, 50000);
}

TEST(Clock, CalendarFieldsFollowTheZone) {
    ScopedClock clock;
    // POSIX counts zone offsets westward, so -3 lies three hours east of UTC.
    clock.SetZone("<+03>-3");
    const std::tm local = plat::ToLocalTm(0);
    EXPECT_EQ(local.tm_year, 70);
    EXPECT_EQ(local.tm_hour, 3);
    EXPECT_EQ(plat::LocalOffsetSeconds(0), 3 * 3600);
    const std::tm utc = plat::ToUtcTm(86399);
    EXPECT_EQ(utc.tm_mday, 1);
    EXPECT_EQ(utc.tm_hour, 23);
    EXPECT_EQ(utc.tm_min, 59);
}

TEST(Clock, OffsetFollowsDaylightSavingTime) {
    ScopedClock clock;
    clock.SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(plat::LocalOffsetSeconds(1'704'067'200), 3600); // 1 January 2024
    EXPECT_EQ(plat::LocalOffsetSeconds(1'719'792'000), 7200); // 1 July 2024
}

} // namespace
