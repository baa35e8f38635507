/*
 * Checks the conversions, texts, SOR codes and names of TLenUnit. The name table is static, so the
 * tests rely on construction resetting its first seven entries, and the last test, which loads
 * other names, ends by constructing one more object. Conversion results are compared exactly, so a
 * change to a factor or to the order of the arithmetic can show up here.
 */
#include "common/units/lenunit.h"

#include "common/lang/strings.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(LenUnit, FormatsDistancesInEachUnit) {
    TLenUnit u;
    // In the last case -0.0005 km is -0.5 m, which rounds to zero but keeps its minus sign.
    struct Case {
        int32_t type;
        double km;
        const char* with;
        const char* without;
    } cases[] = {
        {TLenUnit::kKm, 1.23456, "1.23456 km", "1.23456"},
        {TLenUnit::kM, 1.23456, "1235 m", "1235"},
        {TLenUnit::kFt, 1.23456, "4050 ft", "4050"},
        {TLenUnit::kKft, 1.23456, "4.0504 kf", "4.0504"},
        {TLenUnit::kMi, 1.23456, "0.7671 ml", "0.7671"},
        {7, 1.23456, "1.23456 km", "1.23456"}, // not a unit: kilometres
        {TLenUnit::kM, -0.0005, "-0 m", "-0"},
    };
    for (const Case& c : cases) {
        char buf[64];
        EXPECT_STREQ(u.Format(buf, c.km, c.type, true), c.with) << c.type;
        EXPECT_STREQ(u.Format(buf, c.km, c.type, false), c.without) << c.type;
        // Type 7 is stored as well, so FormatCurrent is checked for the fall-back to kilometres
        // too.
        u.SetType(c.type);
        EXPECT_STREQ(u.FormatCurrent(buf, c.km, true), c.with) << c.type;
    }
}

TEST(LenUnit, ConvertsWithTheFixedFactors) {
    TLenUnit u;
    EXPECT_EQ(u.FromKm(2, TLenUnit::kM), 2000);
    EXPECT_EQ(u.FromKm(1, TLenUnit::kFt), 3280.84);
    // The expected value is written as a product because EXPECT_EQ compares doubles exactly, and
    // the rounded product need not be exactly 1.
    EXPECT_EQ(u.FromKm(0.3048, TLenUnit::kKft), 0.3048 * 3.28083989501312319);
    EXPECT_EQ(u.FromKm(1.60933, TLenUnit::kMi), 1.60933 * 0.621376597714576902);
    EXPECT_EQ(u.ToKm(3280.84, TLenUnit::kFt), 3280.84 * 0.000304799990246400299);
    EXPECT_EQ(u.ToKm(1, TLenUnit::kKft), 0.3048);
    EXPECT_EQ(u.ToKm(1, TLenUnit::kMi), 1.60933);
    EXPECT_EQ(u.ToKm(1500, TLenUnit::kM), 1.5);
    // A type that is no unit leaves the value unchanged in both directions.
    EXPECT_EQ(u.ToKm(5, 9), 5);
    EXPECT_EQ(u.FromKm(5, -1), 5);
    u.SetType(TLenUnit::kMi);
    EXPECT_EQ(u.ToKmCurrent(1), 1.60933);
    EXPECT_EQ(u.FromKmCurrent(1.60933), 1.60933 * 0.621376597714576902);

    // `decimals` belongs to the chosen unit, while `value` and `name` belong to the fine one.
    // Miles therefore expect 4 decimals along with feet.
    struct Fine {
        int32_t type;
        double value;
        int32_t decimals;
        const char* name;
    } fine[] = {{0, 1000, 5, "m"},
                {1, 1000, 0, "m"},
                {2, 3280.84, 0, "ft"},
                {3, 3280.84, 4, "ft"},
                {4, 3280.84, 4, "ft"}};
    for (const Fine& f : fine) {
        u.SetType(f.type);
        EXPECT_EQ(u.KmToFineUnit(1), f.value) << f.type;
        EXPECT_EQ(u.GetDecimals(), f.decimals) << f.type;
        EXPECT_STREQ(u.GetFineUnitName(), f.name) << f.type;
    }
}

TEST(LenUnit, SorCodes) {
    TLenUnit u;
    // "MT" fails on case and "m" is a unit name, not a code; both end as type 0, like null.
    struct Case {
        const char* code;
        int32_t type;
    } cases[] = {{"km", 0}, {"mt", 1}, {"ft", 2}, {"kf", 3}, {"mi", 4}, {"MT", 0}, {"m", 0}, {nullptr, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(u.FindSorCode(c.code), c.type) << (c.code ? c.code : "null");
    EXPECT_STREQ(u.GetSorCodeOf(3), "kf");
    EXPECT_STREQ(u.GetSorCodeOf(12), "km");
    u.SetType(TLenUnit::kMi);
    EXPECT_STREQ(u.GetSorCode(), "mi");
    EXPECT_EQ(u.GetType(), TLenUnit::kMi);
}

TEST(LenUnit, FormatsByMagnitudeLevelsAndFibres) {
    TLenUnit u;
    // The second case shows that magnitude picks the step: 1250 with magnitude 1001 goes to
    // hundreds, 12.5 + 0.5 = 13, hence "1300". 0.05 is not above 0.1 and so gets three decimals.
    // For 1e300 the clamp to 2147483647 comes before the multiplication by 100.
    struct Case {
        double x;
        double magnitude;
        const char* text;
    } cases[] = {
        {1234, 1234, "1200"}, {1250, 1001, "1300"},  {234, 234, "230"},
        {57.4, 57.4, "57"},   {9.6, 9.6, "10"},      {5.25, 5, "5.2"},
        {0.5, 0.5, "0.50"},   {0.05, 0.05, "0.050"}, {1e300, 1e300, "214748364700"}, // clamped, not undefined
    };
    char buf[64];
    for (const Case& c : cases)
        EXPECT_STREQ(u.FormatByMagnitude(buf, c.x, c.magnitude, false), c.text) << c.x;
    EXPECT_STREQ(u.FormatRounded(buf, 57.4), "57");
    EXPECT_STREQ(u.FormatLevel(buf, -12.3456, true), "-12.346 dB");
    EXPECT_STREQ(u.FormatLevel(buf, 0.5, false), "0.500");

    // Six bytes leave five characters of "123.45679 km", so both the last digits and the unit are
    // lost.
    char small[6];
    EXPECT_STREQ(u.Format(small, 123.456789, TLenUnit::kKm, true), "123.4"); // cut, never overrun
}

TEST(LenUnit, NamesComeFromTheLanguageStrings) {
    TLenUnit u;
    char buf[64];
    EXPECT_STREQ(u.GetUnitNameAt(4), "ml");
    EXPECT_STREQ(u.GetUnitNameAt(10), "");
    EXPECT_STREQ(u.GetUnitNameAt(-1), "");

    // "kft" and "mi" differ from the built-in "kf" and "ml", so the checks below can tell which
    // source a name came from.
    TStringResource strings;
    const TStringTableEntry table[] = {
        {2000, "dB"}, {2001, "km"}, {2002, "m"},  {2003, "ft"}, {2004, "kft"},
        {2005, "mi"}, {2010, "ns"}, {2551, "MM"}, {2552, "SM"}, {2013, "a very long degree name"},
    };
    strings.LoadFromArray(table, 10);
    // The program's table is set only around the reload. The names are copied into the unit's own
    // table, and `strings` is local, so leaving the pointer set would let it outlive the object.
    SetProgramStrings(&strings);
    u.ReloadNames();
    SetProgramStrings(nullptr);

    TLenUnit other; // the table is shared, and construction resets only the first seven
    other.SetType(TLenUnit::kMi);
    EXPECT_STREQ(other.GetUnitName(), "ml");
    EXPECT_STREQ(u.GetDegreeName(), "a very long deg"); // 15 characters
    // The fibre names lie beyond the seven entries that constructing `other` reset, so they still
    // come from the loaded strings.
    EXPECT_STREQ(u.FormatFiber(buf, 651, 850), "MM-850");
    EXPECT_STREQ(u.FormatFiber(buf, 652, 1310), "SM-1310");

    u.ReloadNames();
    EXPECT_STREQ(u.GetTimeUnitName(), ""); // no program strings: every name empty
    EXPECT_STREQ(u.GetLevelUnitName(), "");
    // An empty fibre name still leaves the hyphen and the number.
    EXPECT_STREQ(u.FormatFiber(buf, 651, 850), "-850");

    u.ReloadNamesFrom(&strings);
    u.SetType(TLenUnit::kMi);
    EXPECT_STREQ(u.GetUnitName(), "mi");
    // 1.60933 * 3.28084 is about 5.27995, which rounds to 5.2800 at four decimals.
    EXPECT_STREQ(u.Format(buf, 1.60933, TLenUnit::kKft, true), "5.2800 kft");
    TLenUnit reset; // restores the built-in names for other tests
}

} // namespace
