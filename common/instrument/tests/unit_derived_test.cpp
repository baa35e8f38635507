/*
 * Tests the values a TUnitOTDR derives from its own fields: receiver gains, linearity, range
 * selection, bias limits and the laser for a length estimate. The units are set up in memory by
 * assigning fields, with no file involved, so each expected number follows from the few values set
 * beside it. Gains turn from dB into factors as 10^(dB/5), which explains most of the constants.
 */
#include "common/instrument/unit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

TEST(UnitDerived, GainsOfTheGRanges) {
    // The sign of swG_5dB does not matter: -10 and 10 both give 10^(10/5) = 100. In lowG, bit 0
    // adds the first step and bit 1 the second, so 3 gives 10 + 5 = 15 dB. The scale covers the
    // part not switched on: with lowG 1, 5 dB remain and the factor is 10.
    struct {
        double swG, swG2;
        int lowG;
        double gainG, activeDb, scale;
    } cases[] = {
        {-10, 0, 0, 100.0, 0.0, 100.0},
        {10, 5, 3, 100.0, 15.0, 1.0},
        {10, 5, 1, 100.0, 10.0, 10.0},
        {10, 5, 2, 100.0, 5.0, 100.0},
    };
    for (const auto& c : cases) {
        TUnitOTDR u;
        u.swG_5dB = c.swG;
        u.swG2 = c.swG2;
        u.lowG = static_cast<int16_t>(c.lowG);
        EXPECT_NEAR(u.GainG(), c.gainG, 1e-9);
        EXPECT_NEAR(u.ActiveGainDb(), c.activeDb, 1e-12);
        EXPECT_NEAR(u.SensitivityScale(), c.scale, 1e-9);
    }
}

TEST(UnitDerived, MRangeGainAndLinearity) {
    TUnitOTDR u("SM/1310/1550", 1310, 1550);
    // A measured gain of -1 means there is none, so the gain is computed: 20 + 1 for the laser +
    // 0.1 x (35 - 25) for the temperature = 22 dB. With pM at 0 the last argument has no effect.
    // The linear form of the same gain is 10^(22/5).
    u.measuredDM = -1;
    u.dM = 20;
    u.lasers[0].ddM = 1;
    u.boardTemp = 35;
    u.dMdT = 0.1;
    u.pM = 0;
    EXPECT_NEAR(u.MGain(false, true, 0.0), 22.0, 1e-12);
    EXPECT_NEAR(u.MGain(false, true, 12345.0), 22.0, 1e-12);
    EXPECT_NEAR(u.MGain(false, false, 0.0), 10000 * 1.0 * std::pow(10.0, 0.4), 1e-6);
    // A measured value replaces the whole sum, but only for the first range. The second is still
    // computed, without the laser term: 3 + 0.5 x 10 = 8.
    u.measuredDM = 18;
    EXPECT_DOUBLE_EQ(u.MGain(false, true, 0.0), 18.0);
    u.dM2 = 3;
    u.dMdT2 = 0.5;
    EXPECT_DOUBLE_EQ(u.MGain(true, true, 0.0), 8.0);

    // The laser term counts as 0 when the current laser is outside the table.
    u.measuredDM = -1;
    u.currentLaser = 7;
    EXPECT_NEAR(u.MGain(false, true, 0.0), 21.0, 1e-12);

    TUnitOTDR l("SM/1310/1550", 1310, 1550);
    l.LF = 0.02;
    l.LF2 = 0.01;
    // 1 + 0.02 x 0.5 - 0.01 x 0.25 = 1.0075. With lowM set the correction is switched off and the
    // factor is exactly 1.
    EXPECT_NEAR(l.LinearityFactor(0.5), 1.0075, 1e-12);
    EXPECT_EQ(l.LinearityFactor(0.0), 1.0);
    l.lowM = 1;
    EXPECT_EQ(l.LinearityFactor(0.5), 1.0);

    // At the base M gain the coefficient is the plain sum of the unit's and the laser's.
    TUnitOTDR n("SM/1310/1550", 1310, 1550);
    n.LF = 0.02;
    n.lasers[0].dLF = 0.01;
    n.dM = 10;
    EXPECT_NEAR(n.NonlinearityAt(0.0), 0.03, 1e-12);
    n.tLF = 2;
    n.lasers[0].ddM = 5; // m - dM = 5 dB: factor 10
    EXPECT_NEAR(n.NonlinearityAt(0.0), 0.03 + 0.03 * 2 * 9, 1e-12);
}

TEST(UnitDerived, SecondMRangeSelection) {
    // The second range is taken only when all conditions hold: dM2 is non-zero, M2 is set, lowM is
    // already on and the value lies above Tm2. Each failing row breaks one of them, and lowM moves
    // from 1 to 2 only on success.
    struct {
        double dM2, tm2;
        int lowM, m2;
        double x;
        int result, lowMAfter;
    } cases[] = {
        {0, -1, 1, 1, 30, 0, 1},
        {2, 20, 1, 1, 30, 1, 2},
        {2, 20, 1, 1, 10, 0, 1},
        {2, 20, 0, 1, 30, 0, 0},
        {2, 20, 1, 0, 30, 0, 1},
    };
    for (const auto& c : cases) {
        TUnitOTDR u;
        u.dM2 = c.dM2;
        u.Tm2 = c.tm2;
        u.lowM = static_cast<int16_t>(c.lowM);
        u.M2 = static_cast<int16_t>(c.m2);
        EXPECT_EQ(u.SelectMRange(c.x), c.result);
        EXPECT_EQ(u.lowM, c.lowMAfter);
    }
}

TEST(UnitDerived, ApdBiasLimits) {
    // The narrowed limits 97 and 159 need a positive cooler reading. A warm board opens the upper
    // limit and a cold one the lower. A sensor value of -99 means no reading; a real one, 40 in
    // the third row, takes the place of the board temperature.
    struct {
        double cooler, board, sensor;
        int min, max;
    } cases[] = {
        {1.0, 20, -99, 97, 159},
        {1.0, 40, -99, 97, 255},
        {1.0, 20, 40, 97, 255},
        {1.0, 3, -99, 0, 159},
        {-1.0, 20, -99, 0, 255},
    };
    for (const auto& c : cases) {
        TUnitOTDR u;
        u.PWMax = 255;
        u.PWMin = 0;
        u.coolerReading = c.cooler;
        u.boardTemp = c.board;
        u.sensorTemp = c.sensor;
        EXPECT_EQ(u.MinApdBias(), c.min) << c.board;
        EXPECT_EQ(u.MaxApdBias(), c.max) << c.board;
    }
}

TEST(UnitDerived, LaserForTheFibreLengthEstimate) {
    auto unit = [](const char* id) {
        auto u = std::make_unique<TUnitOTDR>(id, 1310, 1550);
        u->lasers[0].P1 = 10;
        u->lasers[1].P1 = 5;
        // The search among the lasers needs a zero dM; the ranged case below sets 5 to leave that
        // path.
        u->dM = 0;
        return u;
    };
    auto u = unit("SM/1310/1550");
    EXPECT_EQ(u->ChooseLaser(100.0f), 1);
    u->currentLaser = 1;
    EXPECT_EQ(u->ChooseLaser(100.0f), 1);
    // Short fibres favour the stronger laser.
    u->currentLaser = 0;
    u->lasers[0].P1 = 1;
    EXPECT_EQ(u->ChooseLaser(1.0f), 0);
    // Multimode, a gain-ranged receiver, another laser family, no table: the current laser stays.
    auto mm = unit("MM/0.85/1.31");
    EXPECT_EQ(mm->ChooseLaser(100.0f), 0);
    auto ranged = unit("SM/1310/1550");
    ranged->dM = 5; // best stays at 1550 without a search
    EXPECT_EQ(ranged->ChooseLaser(100.0f), 1);
    auto family = unit("SM/1310/1550");
    family->lasers[1].CN = "other";
    EXPECT_EQ(family->ChooseLaser(100.0f), 0);
    // An empty table must return the current index untouched, even though 3 points at no laser.
    TUnitOTDR none;
    none.currentLaser = 3;
    EXPECT_EQ(none.ChooseLaser(100.0f), 3);
}

} // namespace
