// Two acquisitions of a generated 30 km link at gains 10 and 1, joined and measured against the
// generator's clean signal.
#include "engine/measT44/acq/synth/acqsynth.h"
#include "sim/fibre/generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kPoints = 32768; // 1 m raster; the fibre ends at 30 km
constexpr double kNoiseA = 20.0, kNoiseB = 5.0;

const std::vector<double>& Light() {
    static const std::vector<double> light = [] {
        using namespace sim::fibre;
        const Link link =
            LinkBuilder().Fibre(8.0).Splice(0.1).Fibre(7.0).Connector(0.5, -40.0).Fibre(15.0).End(-45.0);
        Acquisition acq;
        acq.wavelength = Wavelength::Nm1310;
        acq.segments = {PulseSegment{100, 1.0, kPoints}};
        acq.startLevelDb = -8.0;
        acq.launchReflectanceDb = -55.0;
        acq.ghostOrder = 0;
        return acqsynth::CleanLinear(Generate(link, acq, 3000));
    }();
    return light;
}

// Sensitive record A: its backscatter starts at 1.2 times its range, so the launch, the first
// kilometre and the connector are clipped. Coarse record B: a tenth of the gain, never clipped.
acqsynth::Options Sensitive(double compression = 0.0) {
    acqsynth::Options o;
    o.window = {0, kPoints, 1};
    o.noiseFirst = 31500;
    o.noiseLength = kPoints - 31500;
    o.zeroLevel = 1200;
    o.ceiling = 1000000;
    o.gain = 1.2 * (1000000 - 1200) / Light()[200];
    o.noiseRms = kNoiseA;
    o.compression = compression;
    o.readoutFactor = 11;
    o.seed = 1;
    return o;
}

acqsynth::Options Coarse(double bScale) {
    acqsynth::Options o = Sensitive();
    o.zeroLevel = 900;
    o.gain /= 10.0;
    o.noiseRms = kNoiseB;
    o.scale = bScale;
    o.seed = 2;
    return o;
}

TEST(GeneratedJoin, SensitiveAndCoarseJoinIntoTheCleanLevels) {
    acqsynth::Record a = acqsynth::Build(Light(), Sensitive());
    acqsynth::Record b = acqsynth::Build(Light(), Coarse(1.0 / 10.5)); // nominal ratio 5 % off
    const TAcqTrace raw = a.trace;
    ASSERT_EQ(raw.GetSample(200), 1000000u);  // clipped backscatter
    ASSERT_LT(b.trace.MaxSample(), 1000000u); // B never is
    uint32_t connector = 0;
    for (int32_t i = 14000; i < 16000; ++i)
        connector = std::max(connector, raw.GetSample(i));
    ASSERT_EQ(connector, 1000000u); // the connector clips A

    const double r = a.trace.JoinGainEx(b.trace, 1);
    EXPECT_GT(r, 0.0) << "the ratio was measured";
    EXPECT_NEAR(r, 10.0, 0.1);

    // In stretches of 16 samples along the whole fibre, the joined mean follows the clean one within
    // three noise sigmas of the coarse record at A's scale; every switch-over lies in there.
    const double sigma = 10.0 * kNoiseB;
    int switches = 0;
    bool clipped = false;
    for (int32_t i = 0; i + 16 <= 30000; i += 16) {
        double joined = 0.0, clean = 0.0;
        for (int32_t k = i; k < i + 16; ++k) {
            joined += a.trace.GetSample(k);
            clean += a.clean[static_cast<size_t>(k)];
            const bool c = raw.GetSample(k) == 1000000u;
            switches += c != clipped;
            clipped = c;
        }
        ASSERT_NEAR(joined / 16, clean / 16, 3.0 * sigma) << "samples " << i << " .. " << i + 15;
    }
    EXPECT_GE(switches, 4); // into and out of the clipped launch and connector at least
}

TEST(GeneratedJoin, KnownCompressionIsMeasuredBack) {
    // Band method: A without a snapshot of its levels.
    acqsynth::Record a = acqsynth::Build(Light(), Sensitive(0.03));
    acqsynth::Record b = acqsynth::Build(Light(), Coarse(0.1));
    EXPECT_NEAR(EstimateNonlinearity(a.trace, b.trace), 0.03, 0.003);
    EXPECT_EQ(a.trace.RatioKnown, 0u);

    // Plateau method: the read-out corrected A with a unit coefficient and kept the snapshot; the
    // measured coefficient replaces it and the ratio to B is fixed for the join.
    acqsynth::Record c = acqsynth::Build(Light(), Sensitive(0.03));
    acqsynth::Record d = acqsynth::Build(Light(), Coarse(0.1 / 1.05));
    c.trace.CorrectNonlinearity(0.01f, 0.0f, 1);
    ASSERT_TRUE(c.trace.HasLevels());
    EXPECT_NEAR(EstimateNonlinearity(c.trace, d.trace), 0.03, 0.003);
    EXPECT_EQ(c.trace.RatioKnown, 1u);
    EXPECT_NEAR(d.trace.Scale, 0.1, 0.001);
    for (int32_t i = 5000; i < 30000; i += 500) {
        const double want = c.clean[static_cast<size_t>(i)] - 1200.0;
        if (want < 0.95 * 998800.0) {
            EXPECT_NEAR(c.trace.GetSample(i) - 1200.0, want, 0.003 * want + 4 * kNoiseA) << i;
        }
    }
}

} // namespace
