/*
 * Checks the texts, conversion factors, names and codes of TDistanceUnit against literal
 * expectations. The unit names are shared by all instances, so each test starts by constructing an
 * object, which puts the built-in names back. The tests also pin down what happens with types that
 * are no unit, with short buffers and with very large numbers.
 */
#include "common/units/distunit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(HandheldDistanceUnit, FormatsDistancesInEachUnit) {
    TDistanceUnit u;
    char miles[32];
    // Distances in miles use 1.609344 km to the mile, while the per-unit values in the next test
    // use 1.60933. Both factors are expected, so they cannot be merged without changing results.
    std::snprintf(miles, sizeof miles, "%.4f mi", 1.23456789 / 1.609344);
    struct Case {
        int32_t type;
        const char* with;
        const char* without;
    } cases[] = {
        {TDistanceUnit::kKm, "1.23457 km", "1.23457"},
        {TDistanceUnit::kMetres, "1235 m", "1235"},
        {TDistanceUnit::kFeet, "4050 ft", "4050"},
        {TDistanceUnit::kKilofeet, "4.0504 kf", "4.0504"},
        {TDistanceUnit::kMiles, miles, "0.7671"},
        {9, "1.23457 km", "1.23457"}, // not a unit: kilometres
    };
    for (const Case& c : cases) {
        char buf[64];
        EXPECT_STREQ(u.Format(buf, 1.23456789, c.type, true), c.with) << c.type;
        EXPECT_STREQ(u.Format(buf, 1.23456789, c.type, false), c.without) << c.type;
        // The same case also goes through the stored type, so SetType has to accept 9 and
        // FormatCurrent has to fall back to kilometres as Format does.
        u.SetType(c.type);
        EXPECT_STREQ(u.FormatCurrent(buf, 1.23456789, true), c.with) << c.type;
    }
    // A short buffer is never overrun.
    char tiny[4];
    // Four bytes hold three characters and the terminator, so "1.23457 km" is cut to "1.2".
    EXPECT_STREQ(u.Format(tiny, 1.23456789, TDistanceUnit::kKm, true), "1.2");
}

TEST(HandheldDistanceUnit, LossesAndPerUnitValues) {
    TDistanceUnit u;
    char buf[32];
    EXPECT_STREQ(u.FormatLoss(buf, 0.35, true, true), "0.350 dB/km");
    EXPECT_STREQ(u.FormatLoss(buf, 0.35, true, false), "0.350 dB");
    // Without the unit the per-unit part of the name goes too; the number is unchanged here
    // because the unit is the kilometre.
    EXPECT_STREQ(u.FormatLoss(buf, 0.35, false, true), "0.350");
    u.SetType(TDistanceUnit::kMiles);
    // A mile is longer than a kilometre, so the loss per unit grows: 0.35 * 1.60933 = 0.5633,
    // shown as 0.563.
    EXPECT_STREQ(u.FormatLoss(buf, 0.35, true, true), "0.563 dB/mi");
    EXPECT_DOUBLE_EQ(u.PerKmToPerUnit(1.0), 1.60933);
    EXPECT_DOUBLE_EQ(u.PerUnitToPerKm(1.60933), 1.0);
    u.SetType(TDistanceUnit::kFeet);
    // With feet chosen, per-unit values are per kilofoot: 1 dB/km is 0.3048 dB/kf, and the name
    // says "kf" as well.
    EXPECT_DOUBLE_EQ(u.PerKmToPerUnit(1.0), 0.3048);
    EXPECT_EQ(u.GetAttenuationName(), "dB/kf");
    // Unlike the distance formats, per-unit values do not fall back to kilometres for a type that
    // is no unit: both directions give 0.
    for (int32_t t : {5, -1}) {
        u.SetType(t);
        EXPECT_EQ(u.PerKmToPerUnit(0.35), 0.0) << t;
        EXPECT_EQ(u.PerUnitToPerKm(0.35), 0.0) << t;
    }
    EXPECT_EQ(u.GetAttenuationName(), "dB/");
}

TEST(HandheldDistanceUnit, RoundedByMagnitude) {
    TDistanceUnit u;
    // `result` is the length before trimming: 0.0004 is first written as "0.000", five characters,
    // and then trimmed to "0". A value that rounds up to the next range takes that range's
    // precision, so 9.96 gives "10" and 0.0996 gives "0.10" instead of "0.100".
    struct Case {
        double x, magnitude;
        bool trim;
        const char* text;
        int result;
    } cases[] = {
        {999.6, 999.6, false, "1000", 4},  // 999.6 + 50 >= 1000
        {999.6, 999.6, true, "1000", 4},   // a whole number keeps its zeros
        {149.0, 149.0, false, "150", 3},
        {9.96, 9.96, false, "10", 2},
        {1.25, 1.25, false, "1.2", 3},
        {0.0996, 0.0996, false, "0.10", 4},
        {0.0996, 0.0996, true, "0.1", 4},   // the length before trimming
        {0.5, 0.5, true, "0.5", 4},
        {0.01, 0.01, false, "0.010", 5},
        {0.0004, 0.0004, true, "0", 5},
    };
    for (const Case& c : cases) {
        char buf[32];
        EXPECT_EQ(u.FormatRounded(buf, c.x, c.magnitude, c.trim), c.result) << c.x;
        EXPECT_STREQ(buf, c.text) << c.x;
    }
    char buf[32];
    EXPECT_EQ(u.FormatRoundedSelf(buf, sizeof buf, 0.0996), 4);
    EXPECT_STREQ(buf, "0.10");
    EXPECT_EQ(u.FormatRounded(buf, 1e300, 1e300, false), 10); // saturates instead of overflowing
}

TEST(HandheldDistanceUnit, CodesNamesAndFibreTypes) {
    TDistanceUnit u;
    char buf[16];
    EXPECT_STREQ(u.FormatFiberType(buf, 651, 50), "MM-50");
    EXPECT_STREQ(u.FormatFiberType(buf, 652, 9), "SM-9");
    EXPECT_STREQ(u.FormatFiberType(buf, 652, -3), "SM--3");
    for (int32_t t = 0; t < 5; ++t) EXPECT_EQ(u.TypeFromSorUnitCode(u.GetSorUnitCode(t)), t);
    EXPECT_EQ(u.TypeFromSorUnitCode("km"), 0);
    // Matching is case-sensitive, and an unknown code gives the same 0 as "km" or null.
    EXPECT_EQ(u.TypeFromSorUnitCode("MT"), 0);
    EXPECT_EQ(u.TypeFromSorUnitCode(nullptr), 0);
    EXPECT_STREQ(u.GetSorUnitCode(1), "mt");
    EXPECT_STREQ(u.GetLossName(), "dB");
    EXPECT_STREQ(u.GetTimeName(), "ns");
    EXPECT_STREQ(u.GetName(7), "MM");
    EXPECT_STREQ(u.GetFineName(), "m");
    // ResetNames writes "db" where construction writes "dB". The temporary object below puts "dB"
    // back for all instances, so a second ResetNames is needed before u shows "db".
    u.ResetNames(); // shared by every instance
    EXPECT_STREQ(TDistanceUnit(TDistanceUnit::kMiles).GetLossName(), "dB");
    u.ResetNames();
    EXPECT_STREQ(u.GetLossName(), "db");
    // Constructing this object also restores the built-in names for tests that run later in the
    // process.
    TDistanceUnit feet(TDistanceUnit::kFeet);
    EXPECT_STREQ(feet.GetFineName(), "ft");
    EXPECT_EQ(feet.GetDecimalsCurrent(), 0);
    EXPECT_EQ(feet.GetDecimals(TDistanceUnit::kKm), 5);
    EXPECT_EQ(feet.GetDecimals(TDistanceUnit::kMiles), 4);
    EXPECT_DOUBLE_EQ(feet.KmToFine(1.0), 3280.84);
    EXPECT_DOUBLE_EQ(u.KmToFine(1.0), 1000.0);
    EXPECT_DOUBLE_EQ(u.ToKm(u.FromKm(2.5, TDistanceUnit::kKilofeet), TDistanceUnit::kKilofeet), 2.5);
    EXPECT_DOUBLE_EQ(u.FromKm(1.609344, TDistanceUnit::kMiles), 1.0);
}

} // namespace
