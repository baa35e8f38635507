/*
 * Tests the FxdParams block, which holds the acquisition settings and the time axis of a trace.
 * Reading and writing are checked in both layouts, including pulse counts that are zero, negative
 * or too large. The rest works on blocks set up in memory: the axis is a start offset followed by
 * segments, each with its own pulse width (PWU), point spacing (DS) and point count (NPPW), and
 * the conversions between point, time and distance build on it. The three arrays must keep the
 * same length as TPW, since one segment index serves them all.
 */
#include "common/sor/sorfxdparams.h"
#include "common/sor/tests/sor_test_util.h"

#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace sortest;

namespace {

// Segment counts differ by revision, two at 1.x and three at 2.x, so the fields after the arrays
// sit at different offsets. AO is 500 and FPO 300 at once, which matters for the start of the axis
// in the test without segments.
FxdParamsFields Sample(uint16_t rev) {
    FxdParamsFields x;
    x.DTS = 1700000000;
    x.UD = "mt";
    x.AW = 13100;
    x.AO = 500;
    x.AOD = 7;
    if (rev >= 200) {
        x.PWU = {10, 100, 1000};
        x.DS = {10000, 20000, 40000};
        x.NPPW = {1000, 2000, 500};
    } else {
        x.PWU = {30, 300};
        x.DS = {5000, 10000};
        x.NPPW = {100, 200};
    }
    x.GI = 146800;
    x.BC = 790;
    x.NAV = 4096;
    x.AT = 30;
    x.AR = 200000;
    x.ARD = 20;
    x.FPO = 300;
    x.NF = 30000;
    x.NFSF = 1000;
    x.PO = 5;
    x.LT = 250;
    x.RT = 45000;
    x.ET = 5000;
    x.TT = "BD";
    x.WC[0] = 1;
    x.WC[1] = -2;
    x.WC[2] = 3;
    x.WC[3] = -4;
    return x;
}

// Two segments: 1000 points at 1 time unit each, then 2000 at 2, starting at AO 500.
TSorBlockFixedParameters Axis() {
    // The count is set before the arrays, and each array then gets exactly two entries. The axis
    // runs from 500 to 1500 in the first segment and on to 5500 in the second.
    TSorBlockFixedParameters fx;
    fx.SetPulseCount(2);
    fx.PWU = {10, 100};
    fx.DS = {10000, 20000};
    fx.NPPW = {1000, 2000};
    fx.AO = 500;
    return fx;
}

// Sets the process time zone to UTC for the life of the object and puts the former setting back
// afterwards, so that expected local times do not depend on the machine.
class UtcZone {
public:
    UtcZone() {
        // The value is copied into a string before setenv runs, because the pointer from getenv
        // may no longer hold the old text after the variable changes. had_ keeps an unset TZ apart
        // from one set to an empty string.
        const char* tz = std::getenv("TZ");
        had_ = tz != nullptr;
        if (had_)
            old_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone() {
        if (had_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        // The C library takes over the changed TZ only when told to, so the restored zone needs
        // its own tzset.
        tzset();
    }

private:
    bool had_ = false;
    std::string old_;
};

} // namespace

TEST(SorFxdParams, BothRevisionsReadAndWriteBack) {
    for (uint16_t rev : {uint16_t(100), uint16_t(200)}) {
        const FxdParamsFields x = Sample(rev);
        const ByteVec bytes = FxdParams(rev, x);
        TSorBlockFixedParameters fx;
        fx.AOD = 70; // absent at 1.x: must stay
        fx.AT = 71;
        fx.ARD = 72;
        fx.TT = "QQ";
        fx.WC[2] = 73;
        ASSERT_TRUE(ReadsAll(fx, bytes, rev)) << rev;
        EXPECT_EQ(fx.DTS, 1700000000);
        EXPECT_EQ(fx.UD, "mt");
        EXPECT_EQ(fx.AW, 13100);
        EXPECT_EQ(fx.AO, 500);
        // No separate count is given in the sample; TPW must equal the number of segments, 2 at
        // revision 100 and 3 at 200.
        EXPECT_EQ(fx.TPW, static_cast<int16_t>(x.PWU.size()));
        EXPECT_EQ(fx.PWU, x.PWU);
        EXPECT_EQ(fx.DS, x.DS);
        EXPECT_EQ(fx.NPPW, x.NPPW);
        EXPECT_EQ(fx.GI, 146800);
        EXPECT_EQ(fx.BC, 790);
        EXPECT_EQ(fx.NAV, 4096);
        EXPECT_EQ(fx.AR, 200000);
        EXPECT_EQ(fx.FPO, 300);
        EXPECT_EQ(fx.NF, 30000);
        EXPECT_EQ(fx.NFSF, 1000);
        EXPECT_EQ(fx.PO, 5);
        EXPECT_EQ(fx.LT, 250);
        EXPECT_EQ(fx.RT, 45000);
        EXPECT_EQ(fx.ET, 5000);
        if (rev >= 200) {
            EXPECT_EQ(fx.AOD, 7);
            EXPECT_EQ(fx.AT, 30);
            EXPECT_EQ(fx.ARD, 20);
            EXPECT_EQ(fx.TT, "BD");
            EXPECT_EQ(fx.WC[3], -4);
        } else {
            EXPECT_EQ(fx.AOD, 70);
            EXPECT_EQ(fx.AT, 71);
            EXPECT_EQ(fx.ARD, 72);
            EXPECT_EQ(fx.TT, "QQ");
            EXPECT_EQ(fx.WC[2], 73);
        }
        EXPECT_TRUE(WritesBack(fx, bytes, rev)) << rev;

        TSorBlockFixedParameters copy;
        copy.Assign(fx);
        EXPECT_EQ(WriteToBytes(copy, rev), bytes);
        copy.Assign(copy);
        EXPECT_EQ(WriteToBytes(copy, rev), bytes);
    }
}

TEST(SorFxdParams, DefaultsAndSegmentArrays) {
    // The clock is given in milliseconds. 1600000000999 must yield a DTS of 1600000000, so the
    // fraction is dropped and not rounded up.
    ScopedClock clock(int64_t(1600000000) * 1000 + 999);
    TSorBlockFixedParameters fx;
    clock.Run();
    EXPECT_EQ(fx.DTS, 1600000000);
    EXPECT_EQ(fx.revision, 209);
    EXPECT_EQ(fx.TPW, 3);
    ASSERT_EQ(fx.PWU.size(), 3u);
    EXPECT_EQ(fx.PWU[0], 10);
    EXPECT_EQ(fx.DS[0], 10);
    EXPECT_EQ(fx.NPPW[0], 10);

    // Same count: arrays kept; another count: all three replaced before they are filled.
    const int16_t* before = fx.PWU.data();
    // The sample for revision 200 has three segments, the same as a new block, so the buffer
    // address of PWU must not change.
    FxdParamsFields three = Sample(200);
    ASSERT_TRUE(ReadsAll(fx, FxdParams(200, three), 200));
    EXPECT_EQ(fx.PWU.data(), before);
    FxdParamsFields five = three;
    five.PWU = {1, 2, 3, 4, 5};
    five.DS = {10, 20, 30, 40, 50};
    five.NPPW = {6, 7, 8, 9, 10};
    ASSERT_TRUE(ReadsAll(fx, FxdParams(200, five), 200));
    EXPECT_EQ(fx.TPW, 5);
    EXPECT_EQ(fx.NPPW, (std::vector<int32_t>{6, 7, 8, 9, 10}));
    // The point count is the sum of NPPW: 6 + 7 + 8 + 9 + 10 = 40.
    EXPECT_EQ(fx.GetPointCount(), 40);
}

TEST(SorFxdParams, TimeAxis) {
    const TSorBlockFixedParameters fx = Axis();
    // A point's time is the start plus the spacing of the points before it. Point 1001 gives 500 +
    // 1000 * 1 + 1 * 2 = 1502; a point past the end gets the end time, 5500.
    const struct {
        int32_t point;
        double time;
    } forward[] = {{0, 500}, {999, 1499}, {1000, 1500}, {1001, 1502}, {3000, 5500}, {5000, 5500}};
    for (const auto& c : forward)
        EXPECT_DOUBLE_EQ(fx.PointToTime(c.point), c.time) << c.point;
    // The inverse keeps fractions, so 1499.5 gives 999.5. Times before the start give -1, which
    // callers have to tell from a point, and times past the end give the point count, 3000.
    const struct {
        double time;
        double point;
    } backward[] = {{1500, 1000}, {400, -1},       {6000, 3000}, {499.5, -1},
                    {500, 0},     {1499.5, 999.5}, {5500, 3000}};
    for (const auto& c : backward)
        EXPECT_DOUBLE_EQ(fx.TimeToPoint(c.time), c.point) << c.time;
    EXPECT_DOUBLE_EQ(fx.GetStartTime(), 500);
    EXPECT_DOUBLE_EQ(fx.GetEndTime(), 5500);
    EXPECT_EQ(fx.GetPointCount(), 3000);

    // The index is held to the existing segments: negative points belong to the first, and 3000,
    // one past the last point, still belongs to the second.
    const struct {
        int32_t point, segment;
    } index[] = {{-5, 0}, {0, 0}, {999, 0}, {1000, 1}, {2999, 1}, {3000, 1}, {100000, 1}};
    for (const auto& c : index)
        EXPECT_EQ(fx.GetPulseIndex(c.point), c.segment) << c.point;

    // A boundary time belongs to the segment that starts there: 1499 is still in the first, 1500
    // already in the second.
    EXPECT_EQ(fx.GetPulseWidthAt(1499), 10);
    EXPECT_EQ(fx.GetPulseWidthAt(1500), 100);
    EXPECT_EQ(fx.GetPulseWidthAt(400), 10);   // before the start: segment 0
    EXPECT_EQ(fx.GetPulseWidthAt(9000), 100); // past the end: the last
    EXPECT_DOUBLE_EQ(fx.GetPulseTimeAt(1500), 500);
    // The first argument is a position that selects the segment, the second a length of time. Ten
    // time units make 10 points at a spacing of 1 but 5 points at a spacing of 2.
    EXPECT_DOUBLE_EQ(fx.TimeToPoints(0, 10), 10);
    EXPECT_DOUBLE_EQ(fx.TimeToPoints(1500, 10), 5);

    // When AO is zero the axis starts at minus FPO. The two are not combined: in the next test AO
    // is 500 and FPO 300, and the start is still 500.
    TSorBlockFixedParameters panel = Axis();
    panel.AO = 0;
    panel.FPO = 300;
    EXPECT_DOUBLE_EQ(panel.GetStartTime(), -300);
    EXPECT_DOUBLE_EQ(panel.GetStartOffset(), -300);
}

// Starts from a two-segment axis, so reading a count of zero must also clear the old arrays. Every
// lookup must then answer without touching an element.
TEST(SorFxdParams, NoSegmentsGiveTheStartOffsetAndNoPoint) {
    TSorBlockFixedParameters fx = Axis();
    ASSERT_TRUE(ReadsAll(
        fx,
        [] {
            FxdParamsFields x = Sample(200);
            x.PWU.clear();
            x.DS.clear();
            x.NPPW.clear();
            return FxdParams(200, x);
        }(),
        200));
    EXPECT_EQ(fx.TPW, 0);
    EXPECT_TRUE(fx.PWU.empty());
    EXPECT_EQ(fx.GetPointCount(), 0);
    EXPECT_DOUBLE_EQ(fx.PointToTime(0), 500);
    EXPECT_DOUBLE_EQ(fx.PointToTime(17), 500);
    EXPECT_DOUBLE_EQ(fx.GetEndTime(), 500);
    EXPECT_DOUBLE_EQ(fx.TimeToPoint(400), -1);
    // With no points the end equals the start, so each time from 500 on gives point 0, while an
    // earlier one still gives -1.
    EXPECT_DOUBLE_EQ(fx.TimeToPoint(500), 0);
    EXPECT_DOUBLE_EQ(fx.TimeToPoint(900), 0);
    // Index 0 is returned even though there is no segment 0, so a caller must check TPW before
    // using it on the arrays.
    EXPECT_EQ(fx.GetPulseIndex(5), 0);
    EXPECT_EQ(fx.GetPulseWidthAt(600), 0);
    EXPECT_DOUBLE_EQ(fx.TimeToPoints(0, 10), 0);
    EXPECT_DOUBLE_EQ(fx.GetPointSpacingKm(), 0);
}

TEST(SorFxdParams, BadPulseCountsFailCleanly) {
    FxdParamsFields x = Sample(200);
    x.tpwOverride = -1;
    TSorBlockFixedParameters fx = Axis();
    {
        const ByteVec bytes = FxdParams(200, x);
        TSorFile f(bytes.data(), bytes.size());
        EXPECT_THROW(fx.Read(f, 200), ESorData);
    }
    // A count the data cannot hold: status 3, arrays untouched, nothing allocated for it.
    x.tpwOverride = 32767;
    const ByteVec bytes = FxdParams(200, x);
    TSorFile f(bytes.data(), bytes.size());
    fx.Read(f, 200);
    EXPECT_EQ(f.status, SOR_END_OF_DATA);
    // Checked after both failed reads, so the negative count has left the two segments alone as
    // well. The event blocks differ here: they drop their old events.
    EXPECT_EQ(fx.TPW, 2);
    EXPECT_EQ(fx.NPPW, (std::vector<int32_t>{1000, 2000}));
}

// The same distance is computed by several formulas that are equal on paper but may round
// differently. Exact comparison pins the order of operations in each, so they cannot be merged
// into one.
TEST(SorFxdParams, DistanceFormsKeepTheirOrderAndNeedAGroupIndex) {
    TSorBlockFixedParameters fx;
    fx.GI = 146820;
    // GI is the group index times 100000, so 146820 stands for 1.4682. The constant c is 299792.5
    // km/s times 1e-10 s, the distance light covers in vacuum in one time unit, in km.
    const double n = 146820 * 1e-5, c = 2.997925e-5;
    // Bit for bit the formulas as written: their last bits decide where an event falls.
    for (double t : {0.0, 1.0, 12345.678, 987654321.0, -250.5}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(fx.KmPerTime(), c / n);
        EXPECT_EQ(fx.TimeToKm(t), t / n * c);
        EXPECT_EQ(fx.VacuumTimeToKm(t), t * c / n);
        EXPECT_EQ(fx.KmToTime(t), t / (c / n));
        EXPECT_EQ(fx.LightTimeToKm(t), 299792.5 / n * t * 1e-10);
        EXPECT_EQ(fx.LightKmPerTime(), 299792.5 / n * 1e-10);
        EXPECT_EQ(fx.LightKmToTime(t), t / (299792.5 / n * 1e-10));
        EXPECT_EQ(TSorBlockFixedParameters::LightTimeToKmAt(1.4682, t), 299792.5 / 1.4682 * t * 1e-10);
    }
    EXPECT_EQ(fx.GroupIndexOrVacuum(), n);
    // Going there and back is only approximately exact because both directions round, hence a
    // tolerance instead of equality.
    EXPECT_NEAR(fx.KmToTime(fx.TimeToKm(5e8)), 5e8, 1e-3);
    EXPECT_NEAR(fx.LightKmToTime(fx.LightTimeToKm(5e8)), 5e8, 1e-3);
    // Without a positive group index the conversions return 0 rather than dividing by it, and
    // GroupIndexOrVacuum falls back to 1.0.
    for (int32_t gi : {0, -146820}) {
        fx.GI = gi;
        EXPECT_EQ(fx.KmPerTime(), 0.0);
        EXPECT_EQ(fx.TimeToKm(1e6), 0.0);
        EXPECT_EQ(fx.VacuumTimeToKm(1e6), 0.0);
        EXPECT_EQ(fx.KmToTime(10.0), 0.0);
        EXPECT_EQ(fx.LightTimeToKm(1e6), 0.0);
        EXPECT_EQ(fx.LightKmPerTime(), 0.0);
        EXPECT_EQ(fx.LightKmToTime(10.0), 0.0);
        EXPECT_EQ(fx.GroupIndexOrVacuum(), 1.0);
    }
}

TEST(SorFxdParams, SpacingAndNoiseFloor) {
    TSorBlockFixedParameters fx = Axis();
    fx.GI = 146800;
    fx.DS[0] = 10000;
    // A DS of 10000 is one time unit per point, so the spacing is the distance of one unit, about
    // 2 cm of fibre at an index of 1.468.
    EXPECT_NEAR(fx.GetPointSpacingKm(), 299792.5 / 1.468 * 1e-10, 1e-18);
    EXPECT_NEAR(fx.GetPointSpacingKm(), 2.0422e-5, 1e-9);
    fx.GI = 0;
    EXPECT_DOUBLE_EQ(fx.GetPointSpacingKm(), 0);

    // The level in dB is -NF * NFSF / 1e6, so 30000 with a scale of 1000 is -30. The steps below
    // share one block, and each starts from the scale the last one left.
    fx.NFSF = 1000;
    EXPECT_EQ(fx.SetNoiseFloor(-30), 30000);
    EXPECT_EQ(fx.NFSF, 1000);
    EXPECT_DOUBLE_EQ(fx.GetNoiseFloor(), -30.0);

    // At a scale of 1000 this would need an NF of 70000, beyond the 16-bit limit of 65535, so the
    // scale is raised to 1076. NF becomes 65055 after cutting the fraction, and reading back gives
    // -69.99918, not exactly -70.
    EXPECT_EQ(fx.SetNoiseFloor(-70), 65055);
    EXPECT_EQ(fx.NFSF, 1076);
    EXPECT_NEAR(fx.GetNoiseFloor(), -69.99918, 1e-9);

    // A stored scale of zero is read as 1000, so 3000 means -3 dB. Reading does this without
    // changing NFSF; only setting a level replaces it.
    fx.NFSF = 0;
    fx.NF = 3000;
    EXPECT_DOUBLE_EQ(fx.GetNoiseFloor(), -3.0);
    EXPECT_EQ(fx.SetNoiseFloor(-20), 20000); // a zero scale becomes 1000 first
    EXPECT_EQ(fx.NFSF, 1000);
    // so does a negative one, read from a file: the floor stored is the one set, not 0 dB
    for (const int16_t scale : {-3, -1289}) {
        fx.NFSF = scale;
        fx.NF = 65535;
        EXPECT_GT(fx.GetNoiseFloor(), 0.0); // as the file has it
        EXPECT_EQ(fx.SetNoiseFloor(-31.5), 31500);
        EXPECT_EQ(fx.NFSF, 1000);
        EXPECT_DOUBLE_EQ(fx.GetNoiseFloor(), -31.5);
    }

    // Out-of-range levels saturate instead of wrapping.
    EXPECT_EQ(fx.SetNoiseFloor(+5), 0);
    // Both fields end at their maximum, 65535 and 32767, so the lowest level that can be stored is
    // about -2147 dB.
    EXPECT_EQ(fx.SetNoiseFloor(-1e9), 65535);
    EXPECT_EQ(fx.NFSF, 32767);
}

TEST(SorFxdParams, Print) {
    // Must exist before any date is formatted, since DTS is shown as local time.
    UtcZone utc;
    TSorBlockFixedParameters fx;
    ASSERT_TRUE(ReadsAll(fx, FxdParams(200, Sample(200)), 200));
    EXPECT_EQ(fx.GetDateTimeText(), "14.11.2023   22:13:20");
    // Each array is printed on one line with a leading tab and a comma and space after every
    // value, the last included. The date follows the raw DTS on the same line.
    EXPECT_EQ(PrintText(fx), "//===========================================\n"
                             "// FixedParameters \n"
                             "//===========================================\n"
                             "BID  = 'FxdParams'\n"
                             "DTS  = 1700000000 =14.11.2023   22:13:20\n"
                             "UD   = 'mt'\n"
                             "AW   = 13100\n"
                             "AO   = 500\n"
                             "AOD  = 7\n"
                             "TPW  = 3\n"
                             "PWU  = \t10, 100, 1000, \n"
                             "DS   = \t10000, 20000, 40000, \n"
                             "NPPW = \t1000, 2000, 500, \n"
                             "GI   = 146800\n"
                             "BC   = 790\n"
                             "NAV  = 4096\n"
                             "AT   = 30\n"
                             "AR   = 200000\n"
                             "ARD  = 20\n"
                             "FPO  = 300\n"
                             "NF   = 30000\n"
                             "NFSF = 1000\n"
                             "PO   = 5\n"
                             "LT   = 250\n"
                             "RT   = 45000\n"
                             "ET   = 5000\n"
                             "TT   = 'BD'\n"
                             "WC0  = 1\n"
                             "WC1  = -2\n"
                             "WC2  = 3\n"
                             "WC3  = -4\n");
}
