#include "analysis/noise/noise.h"

#include "common/trace/sordata.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

using namespace sim::fibre;

namespace {

// The generated trace as the analysis sees it: saved by the simulator as a SOR image without the noise
// figures an instrument records (so the floor has to be estimated) and loaded back.
std::unique_ptr<TSorData> ToTrace(const FibreTrace& g) {
    SorOptions options;
    options.noiseFigures = false;
    auto written = MakeSorData(g, options);
    std::vector<uint8_t> image;
    EXPECT_EQ(SaveSorImage(*written, image), 0);
    auto t = std::make_unique<TSorData>();
    TSorFile f(image.data(), image.size());
    EXPECT_EQ(t->LoadGuarded(f), 0);
    return t;
}

// A fibre that ends half way along the range, so that the far half of the trace is noise.
FibreTrace HalfNoise(double singleShotNoiseDb, uint64_t seed) {
    const Link link = LinkBuilder().Fibre(5.0).Splice(0.3).Fibre(5.0).End(-14.0);
    Acquisition a;
    a.segments = {PulseSegment{100, 2.0, 10000}};
    a.singleShotNoiseDb = singleShotNoiseDb;
    return Generate(link, a, seed);
}

} // namespace

TEST(NoiseFloor, RecoveredFromGeneratedTracesAndStored) {
    // Backscatter at the fibre end about 40, 30, 20 and 13 dB above the floor.
    for (double noise : {-45.0, -35.0, -25.0, -18.0}) {
        for (uint64_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "noise " << noise << " seed " << seed);
            const FibreTrace g = HalfNoise(noise, seed);
            auto t = ToTrace(g);
            const double nf = EstimateNoiseFloor(t.get());
            EXPECT_NEAR(nf, g.noiseFloorDb, 1.0);
            EXPECT_NEAR(t->fxdParams->GetNoiseFloor(), nf, 0.002);

            // A second estimate on the same trace finds its own stored floor good enough.
            const uint16_t NF = t->fxdParams->NF;
            const int16_t NFSF = t->fxdParams->NFSF;
            EXPECT_NEAR(EstimateNoiseFloor(t.get()), nf, 0.1);
            EXPECT_EQ(t->fxdParams->NF, NF);
            EXPECT_EQ(t->fxdParams->NFSF, NFSF);
        }
    }
}

// A range that ends inside the fibre, the backscatter 7 to 13 dB over the noise there: the last points are
// backscatter, and the floor is not taken from their level. It lies under them by as much as their scatter
// shows, stays there when estimated again, and the zero level lies under it.
TEST(NoiseFloor, ARangeEndingInsideTheFibreTakesNoFloorFromItsBackscatter) {
    for (double noise : {-20.0, -17.0, -14.0}) {
        for (uint64_t seed : {1u, 2u}) {
            SCOPED_TRACE(testing::Message() << "noise " << noise << " seed " << seed);
            const Link link = LinkBuilder().Fibre(15.0).Splice(0.3).Fibre(15.0).End(-14.0);
            Acquisition a;
            a.segments = {PulseSegment{100, 2.0, 10000}};
            a.singleShotNoiseDb = noise;
            const FibreTrace g = Generate(link, a, seed);
            auto t = ToTrace(g);
            ASSERT_EQ(t->ozmParams->SNL, 0);
            const int32_t n = t->dataPts->GetPointCount();
            double last = 0;
            for (int32_t i = n - n / 50; i < n; ++i) last += t->dataPts->GetPoint(i);
            last /= n / 50;
            const double nf = EstimateNoiseFloor(t.get());
            EXPECT_LT(nf, last - 6.0);
            // neighbouring points move together, so their scatter reads the floor a few dB low
            EXPECT_NEAR(nf, g.noiseFloorDb, 5.0);
            EXPECT_LT(t->ozmParams->GetZeroLevel(), nf);
            EXPECT_NEAR(EstimateNoiseFloor(t.get()), nf, 0.01);
        }
    }
}

TEST(NoiseFloor, OldInvertedScaleFactorIsCorrectedFirst) {
    auto t = ToTrace(HalfNoise(-35.0, 3));
    t->fxdParams->NF = 500;
    t->fxdParams->NFSF = 50;
    EstimateNoiseFloor(t.get());
    EXPECT_EQ(t->fxdParams->NFSF, 20000);

    // Below 31 the inverse no longer fits the field: it saturates instead of wrapping.
    t->fxdParams->NFSF = 17;
    EstimateNoiseFloor(t.get());
    EXPECT_EQ(t->fxdParams->NFSF, 32767);
}

TEST(NoiseFloor, TraceCutShortOfItsRangeTakesTheSnrReserve) {
    const FibreTrace g = HalfNoise(-35.0, 4);
    // SNL 20000 with no averaging pairs: SNR figure 20 dB, reserve 2.4 - 20 = -17.6 dB. A stored
    // floor that the last points confirm better than the reserve is kept.
    struct Case {
        double stored;
        bool kept;
    };
    for (const Case c : {Case{0.0, false}, Case{g.zeroLevelDb + 3.0, true}, Case{-17.0, false}}) {
        SCOPED_TRACE(c.stored);
        auto t = ToTrace(g);
        // Noise of a known shape in the last 2 %: its linear mean is negative, so the window's floor
        // is its rms (about 1.5 linear units, 0.9 dB above Z) tripled: Z + 3.3 dB.
        const int32_t n = t->dataPts->GetPointCount();
        for (int32_t i = n - n / 50 - 1; i < n; ++i)
            t->dataPts->SetPoint(i, g.zeroLevelDb + (i % 2 ? 1.0 : -1.2));
        t->BuildLinearData();
        t->ozmParams->SNL = 20000;
        t->fxdParams->AR = static_cast<int32_t>(t->fxdParams->GetEndTime() / 0.98);
        t->fxdParams->SetNoiseFloor(c.stored);
        const double stored = t->fxdParams->GetNoiseFloor();
        const double expected = c.kept ? stored : -17.6;
        EXPECT_NEAR(EstimateNoiseFloor(t.get()), expected, 1e-5);
        EXPECT_NEAR(t->fxdParams->GetNoiseFloor(), expected, 0.002);
    }
}

// A trace in its noise at its end whose last points stand over the instrument's figure: where the rest of
// the last fifth comes down to the figure, what stands over it is an echo (a plateau a long pulse wide fills
// the last windows) and the figure is kept; where the whole last fifth stands over it, the figure is not
// the trace's and the level comes from the points.
TEST(NoiseFloor, TheInstrumentsFigureIsKeptUnderAnEchoInTheLastPoints) {
    const FibreTrace g = HalfNoise(-35.0, 4);
    struct Case {
        double from; // share of the trace from which the points stand at -10 dB
        bool kept;
    };
    for (const Case c : {Case{0.93, true}, Case{0.97, true}, Case{0.78, false}}) {
        SCOPED_TRACE(c.from);
        auto t = ToTrace(g);
        const int32_t n = t->dataPts->GetPointCount();
        for (auto i = static_cast<int32_t>(n * c.from); i < n; ++i) t->dataPts->SetPoint(i, -10.0 + (i % 2 ? 0.05 : -0.05));
        t->BuildLinearData();
        t->ozmParams->SNL = 20000; // reserve 2.4 - 20 = -17.6 dB
        const double nf = EstimateNoiseFloor(t.get());
        if (c.kept) EXPECT_NEAR(nf, -17.6, 1e-5);
        else EXPECT_GT(nf, -14.0);
    }
}

TEST(NoiseFloor, AHeaderClaimingMorePointsThanTheDataHoldsGivesTheFloorOfTheData) {
    // The fixed parameters of a damaged file claim far more points than its data block holds (the sum of
    // two segments even past the 32-bit range). The floor is that of the points there are, and the
    // estimate does not walk the claimed count.
    const FibreTrace g = HalfNoise(-35.0, 8);
    auto honest = ToTrace(g);
    const double expected = EstimateNoiseFloor(honest.get());
    for (const std::vector<int32_t>& claimed : {std::vector<int32_t>{400000}, std::vector<int32_t>{INT32_MAX},
                                               std::vector<int32_t>{INT32_MAX, INT32_MAX}}) {
        SCOPED_TRACE(claimed.front());
        SorOptions options;
        options.noiseFigures = false;
        auto written = MakeSorData(g, options);
        written->fxdParams->NPPW = claimed;
        written->fxdParams->PWU.resize(claimed.size(), written->fxdParams->PWU.front());
        written->fxdParams->DS.resize(claimed.size(), written->fxdParams->DS.front());
        written->fxdParams->TPW = static_cast<int16_t>(claimed.size());
        std::vector<uint8_t> image;
        ASSERT_EQ(SaveSorImage(*written, image), 0);
        TSorData t;
        TSorFile f(image.data(), image.size());
        ASSERT_EQ(t.LoadGuarded(f), 0);
        ASSERT_EQ(t.fxdParams->NPPW, claimed);
        ASSERT_LT(t.dataPts->GetPointCount(), 100000);
        EXPECT_NEAR(EstimateNoiseFloor(&t), expected, 1e-4);
    }
}

TEST(NoiseFloor, ForeignFileWithoutZeroLevelGetsTheDefaultMax) {
    // A file from another maker: no vendor block (MAX 0), no noise floor.
    const FibreTrace g = HalfNoise(-35.0, 5);
    auto t = ToTrace(g);
    t->ozmParams->MAX = 0;
    t->ozmParams->Scale = 1000;
    t->embData->Clear();
    t->InitLevels();
    const double y = t->levelMin;
    const double nf = EstimateNoiseFloor(t.get());
    EXPECT_TRUE(std::isfinite(nf));
    EXPECT_EQ(t->ozmParams->MAX, 2000);
    EXPECT_EQ(t->ozmParams->Scale, static_cast<int16_t>(y / 2000 * -1e6));
    EXPECT_NEAR(t->ozmParams->GetZeroLevel(), y, 0.002);
    EXPECT_NEAR(nf, g.noiseFloorDb, 3.0);
}

TEST(NoiseFloor, WindowOverBackscatterFindsNoFloor) {
    auto t = ToTrace(HalfNoise(-35.0, 6));
    float out = 1.0f;
    EXPECT_EQ(EstimateNoiseFloorInWindow(t.get(), 0.1f, 0.3f, out, 0), 0);
    EXPECT_EQ(EstimateNoiseFloorInWindow(t.get(), 0.8f, 1.0f, out, 1), 1);
    EXPECT_LT(out, 0.0f);
}

TEST(RecoveryRate, FromTheVendorFieldsWhenSet) {
    auto t = ToTrace(HalfNoise(-35.0, 7));
    t->ozmParams->MM[0].BWU1 = 20;
    t->ozmParams->MM[0].BWU2 = 20;
    const double perTime = 2.997925e-5 / (t->fxdParams->GI * 1e-5);
    EXPECT_DOUBLE_EQ(EstimateRecoveryRate(t.get()), 10.0 * perTime);
    EXPECT_EQ(t->ozmParams->MM[0].BWU1, 20);

    t->ozmParams->MM[0].BWU2 = 0;
    EXPECT_DOUBLE_EQ(EstimateRecoveryRate(t.get()), 20.0 * perTime);
    // A negative first stage is no rate: it is measured, never combined into an infinite one.
    t->ozmParams->MM[0].BWU1 = -20;
    t->ozmParams->MM[0].BWU2 = 20;
    EXPECT_TRUE(std::isfinite(EstimateRecoveryRate(t.get())));
}

TEST(RecoveryRate, MeasuredAndStoredWhenUnknown) {
    // Sampled finely enough (25 cm) to follow the receiver's fall after the saturated launch.
    Acquisition acq;
    acq.segments = {PulseSegment{100, 0.25, 16000}};
    acq.singleShotNoiseDb = -35.0;
    const FibreTrace g = Generate(LinkBuilder().Fibre(2.0).End(-14.0), acq, 8);
    auto t = ToTrace(g);
    t->ozmParams->MM[0].BWU1 = 0;
    t->ozmParams->MM[0].BWU2 = 0;
    const double perTime = 2.997925e-5 / (t->fxdParams->GI * 1e-5);
    const double rate = EstimateRecoveryRate(t.get());
    EXPECT_EQ(t->ozmParams->MM[0].BWU1, static_cast<int16_t>(rate / perTime));
    // The pulse's own edge blurs the fall: the measured rate is of the generated one's order.
    EXPECT_GT(rate / perTime, g.recoveryRateDbPerKm * 0.5);
    EXPECT_LT(rate / perTime, g.recoveryRateDbPerKm * 1.5);
    // Stored, it is what the next call takes.
    EXPECT_NEAR(EstimateRecoveryRate(t.get()), t->ozmParams->MM[0].BWU1 * perTime, 1e-12);

    // A trace without a group index has no rate and nothing is stored.
    t->ozmParams->MM[0].BWU1 = 0;
    t->fxdParams->GI = 0;
    EXPECT_EQ(EstimateRecoveryRate(t.get()), 0.0);
    EXPECT_EQ(t->ozmParams->MM[0].BWU1, 0);
}

// A launch that stands little or nothing above the backscatter after it (a long pulse into a launch
// cable): the levels the fall is searched for lie under the backscatter. The rate must come from the
// launch fall itself, never from the fibre's slope (which sits at the 10 dB/km floor).
TEST(RecoveryRate, ALaunchBarelyAboveTheBackscatterIsNotMeasuredOnTheFibre) {
    for (std::optional<double> launch : {std::optional<double>{}, std::optional<double>{-62.0}}) {
        SCOPED_TRACE(launch ? "small launch" : "no launch");
        Acquisition acq;
        acq.segments = {PulseSegment{500, 2.55, 31000}};
        acq.averages = 16384;
        acq.launchReflectanceDb = launch;
        const FibreTrace g =
            Generate(LinkBuilder().Fibre(1.0).Connector(0.3, -55.0).Fibre(60.0).End(-15.0), acq, 5);
        auto t = ToTrace(g);
        t->ozmParams->MM[0].BWU1 = 0;
        t->ozmParams->MM[0].BWU2 = 0;
        const double perTime = 2.997925e-5 / (t->fxdParams->GI * 1e-5);
        EXPECT_GE(EstimateRecoveryRate(t.get()) / perTime, 200.0);
    }
}

// Points far below the zero level (a trace clipped at the bottom of its scale) stretch the linear spread
// of a window; the floor found there must still lie no higher than the window's highest point.
TEST(NoiseFloor, NoHigherThanTheWindowItComesFrom) {
    auto t = ToTrace(HalfNoise(-35.0, 9));
    const int32_t n = t->dataPts->GetPointCount();
    for (int32_t i = n * 9 / 10; i < n; ++i) t->dataPts->SetPointF(i, i % 3 == 0 ? -80.0f : -62.0f);
    t->ozmParams->MAX = 0;
    t->embData->Clear();
    t->InitLevels();
    const double nf = EstimateNoiseFloor(t.get());
    EXPECT_LE(nf, -62.0 + 0.01);
    float out = 0.0f;
    if (EstimateNoiseFloorInWindow(t.get(), 0.95f, 1.0f, out, 0)) {
        EXPECT_LE(out, -62.0f + 0.01f);
    }
}
