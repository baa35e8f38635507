// Marker read-outs per regime, view-area labels and status panels.
#include "common/units/lenunit.h"
#include "desktop/painters/tests/test_traces.h"
#include "desktop/tracelist/readouts.h"

#include <gtest/gtest.h>

namespace {

using namespace readout_regime;

// 10 km from -1.000 dB down to -4.500 dB, one point per metre.
std::unique_ptr<TSorData> Slope(bool temperature = false) {
    // The 10001 points enclose 10000 gaps of 0.001 km, so index 10000 lies exactly at 10 km.
    // Marker positions count in 1e-5 km, so a position divided by 100 is the point's index.
    return test_traces::MakeTrace(
        10001, 0.001, [](int32_t i) { return -1.0 - 3.5 * i / 10000.0; }, temperature);
}

TEST(ReadoutsTest, LossAndLossPerLengthInTheLengthRegime) {
    auto trace = Slope();
    TLenUnit km;
    const TApproxFit fits[3] = {};
    // Slot 3 is L2: 1000000 * 1e-5 km = 10 km. The level falls from -1.0 to -4.5 dB over that
    // distance, so the loss is 3.5 dB and 3.5 / 10 gives 0.350 per km.
    int32_t positions[5] = {0, 0, 0, 1000000, 0};
    TMarkerReadouts r = ComputeMarkerReadouts(trace.get(), kLength, positions, fits, km);
    EXPECT_EQ(r.DB, "3.500");
    EXPECT_EQ(r.DBL, "0.350");
    EXPECT_EQ(r.L1, "0.00000");
    EXPECT_EQ(r.L2, "10.00000");
    EXPECT_EQ(r.DL, "10.00000");

    // Loss per length stays per km in metres too.
    TLenUnit m;
    m.SetType(TLenUnit::kM);
    r = ComputeMarkerReadouts(trace.get(), kLength, positions, fits, m);
    EXPECT_EQ(r.L2, "10000");
    EXPECT_EQ(r.DBL, "0.350");

    positions[3] = 0; // L1 = L2: no loss per length
    r = ComputeMarkerReadouts(trace.get(), kLength, positions, fits, km);
    EXPECT_EQ(r.DB, "0.000");
    EXPECT_EQ(r.DBL, "");
}

TEST(ReadoutsTest, TemperatureSignReflectionGuardAndOtherRegimes) {
    TLenUnit km;
    // The third fit is flat, so it gives -2 at whatever position it is evaluated.
    const TApproxFit fits[3] = {{-0.5, 2.0}, {-0.25, 1.0}, {0.0, -2.0}};
    // Slot 0 serves the dead-zone case: 200000 is 2 km, where the slope has lost 3.5 * 0.2 = 0.7
    // dB.
    int32_t positions[5] = {200000, 0, 500000, 1000000, 0};

    // A temperature trace reads the level at L2 minus the one at L1, -4.5 - (-1.0) = -3.5, where
    // the same points as a loss give +3.500.
    auto thermo = Slope(true);
    TMarkerReadouts r = ComputeMarkerReadouts(thermo.get(), kLength, positions, fits, km);
    EXPECT_EQ(r.DB, "-3.500");

    auto trace = Slope();
    // The level at L2 is below L1's: no reflectance, the second label still shows L1.
    r = ComputeMarkerReadouts(trace.get(), kReflection, positions, fits, km);
    EXPECT_EQ(r.DB, "");
    EXPECT_EQ(r.DBL, "0.00000");

    r = ComputeMarkerReadouts(trace.get(), kDamping, positions, fits, km);
    EXPECT_EQ(r.DBL, "5.00000");
    EXPECT_FALSE(r.DB.empty());

    r = ComputeMarkerReadouts(trace.get(), kDeadZone, positions, fits, km);
    // p0 - fit2(t0) = (-1 - 0.7) - (-2)
    EXPECT_EQ(r.DB, "0.300");
    EXPECT_EQ(r.DBL, "2.00000");

    r = ComputeMarkerReadouts(trace.get(), 7, positions, fits, km);
    EXPECT_EQ(r.DB, "");
    EXPECT_EQ(r.DBL, "");

    TSorData empty;
    r = ComputeMarkerReadouts(&empty, kLength, positions, fits, km);
    // The joined text is empty only if each of the five labels is.
    EXPECT_EQ(r.L1 + r.L2 + r.DL + r.DB + r.DBL, "");
}

TEST(ReadoutsTest, ViewAreaLabels) {
    TLenUnit km;
    // Nine inner grid lines make ten divisions, so 10 km gives 1 km per division and the 30 dB
    // below give 3 dB.
    EXPECT_EQ(FormatViewAreaX(0, 1000000, 9, km, "div"), "X: [0.00000, 10.00000] km; 1.00000 km/div");
    EXPECT_EQ(FormatViewAreaY(0, 30000, -30000, 0, 9, "dB", "div"), "Y: [-30.000, -60.000] dB; 3.000 dB/div");
}

TEST(ReadoutsTest, StatusPanels) {
    TLenUnit km;
    auto trace = Slope();
    trace->genParams->FT = 651;
    trace->genParams->NW = 1310;
    // AT counts tenths of a second: 1234 is 123.4 s, shown by time as 2 min 3 s with the tenths
    // dropped, and in the fast mode as 123.4.
    trace->fxdParams->AT = 1234;
    trace->ozmParams->flags = 0x8000; // averaging by time
    trace->supParams->OMSN = "42";
    auto p = FormatStatusPanels(trace.get(), km, 0, nullptr);
    EXPECT_EQ(p[0], "MM-1310");
    EXPECT_EQ(p[1], "n=1.49896");
    EXPECT_EQ(p[3], "Tp=100 ns");
    EXPECT_EQ(p[4], "Time=02:03");
    EXPECT_EQ(p[5], "L1=0.00000 km");
    EXPECT_EQ(p[6].rfind("L2=10.00", 0), 0u) << p[6];
    // A prefix test: the last decimals of L2 are left open.
    EXPECT_EQ(p[7], "dL=1 m");
    EXPECT_EQ(p[8], "S/N: 42");

    trace->genParams->FT = 652;
    trace->ozmParams->flags = 0x0001; // fast
    EXPECT_EQ(FormatStatusPanels(trace.get(), km, 0, nullptr)[4], "Time=123.4");
    trace->ozmParams->flags = 0;
    trace->fxdParams->NAV = 4096;
    // With a divisor set, the panel shows 4096 / 4 = 1024.
    trace->ozmParams->NASF = 4;
    p = FormatStatusPanels(trace.get(), km, 0, nullptr);
    EXPECT_EQ(p[0], "SM-1310");
    EXPECT_EQ(p[4], "Nav=1024");
    trace->ozmParams->NASF = 0; // no divisor: the stored count
    EXPECT_EQ(FormatStatusPanels(trace.get(), km, 0, nullptr)[4], "Nav=4096");

    TLenUnit ft;
    ft.SetType(TLenUnit::kFt);
    // One metre is 3.28 ft, shown with one decimal.
    EXPECT_EQ(FormatStatusPanels(trace.get(), ft, 0, nullptr)[7], "dL=3.3 ft");

    // Read coarsely before and after a finely read window (25.5 / 2.55 / 25.5 m): the finest spacing.
    {
        auto partial = Slope();
        auto& fx = *partial->fxdParams;
        // Multiplying before dividing keeps the factors 25.5 and 2.55 in integer arithmetic; 255 /
        // 10 on its own would be cut to 25.
        const int32_t coarse = fx.DS[0] * 255 / 10, fine = fx.DS[0] * 255 / 100;
        fx.SetPulseCount(3);
        fx.DS = {coarse, fine, coarse};
        fx.NPPW = {100, 800, 100};
        fx.PWU = {100, 100, 100};
        EXPECT_EQ(FormatStatusPanels(partial.get(), km, 0, nullptr)[7], "dL=2.5 m");
    }

    TSorData empty;
    for (const auto& text : FormatStatusPanels(&empty, km, 0, nullptr))
        EXPECT_EQ(text, "");
}

} // namespace
