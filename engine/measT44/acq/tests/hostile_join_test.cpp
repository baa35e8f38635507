// Pairs with hostile fields must run the gain-ratio, join and nonlinearity operations clean under the
// sanitizers.
#include "engine/measT44/acq/tests/acq_fixture.h"
#include "engine/measT44/acq/tests/hostile_values.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Test and records draw from one generator, so a draw added or removed here changes all the values
// that follow it.
class HostilePair : public HostileValues {
public:
    using HostileValues::HostileValues;

    TAcqTrace Record() {
        TAcqTrace t;
        const int n = Pick<int>({0, 1, 3, 40, 300});
        const uint32_t level = Count();
        // By an even pick, a sample lies either on a ramp falling 7 per sample from `level` or is
        // a fresh count. The ramp may pass zero: from level 2, sample 1 wraps to 4294967291, which
        // is defined for unsigned values.
        for (int i = 0; i < n; ++i)
            t.Window.Data.push_back(Pick<int>({0, 1}) ? level - static_cast<uint32_t>(i) * 7 : Count());
        // `n` is listed twice so that at least half of the records have a Count that matches their
        // Data; INT32_MAX claims far more samples than exist.
        t.Window.Count = Pick<int32_t>({static_cast<int32_t>(n), static_cast<int32_t>(n), 0, INT32_MAX});
        t.Window.First = Pick<int32_t>({0, 0, -5, INT32_MAX - 10});
        t.Window.Step = Pick<int32_t>({0, 1, 1, 2, -4});
        t.NoiseFirst = Pick<int32_t>({0, 200, INT32_MAX});
        t.NoiseLength = Pick<int32_t>({0, 50, -1});
        t.Ceiling = Count();
        t.Floor = Count();
        t.ZeroLevel = Count();
        t.Noise = Count();
        t.ReadoutFactor = Count();
        t.Scale = Real();
        t.NonlinGain = Real();
        t.NonlinCoef = Real();
        if (Pick<int>({0, 1}))
            t.CorrectNonlinearity(0.0f, 0.0f, 0);
        // Picked after the correction above, so an override replaces whatever Range held by then.
        // Range is kept half the time, InvFullScale two times in three.
        t.Range = Pick<int>({0, 1}) ? t.Range : Count();
        t.InvFullScale = Pick<int>({0, 1, 2}) ? t.InvFullScale : Real();
        t.RatioKnown = Pick<uint32_t>({0, 1});
        // Only some records carry a snapshot of their levels, which takes the nonlinearity
        // measurement through both its plateau and its band method.
        if (Pick<int>({0, 1}))
            t.BuildLevels();
        return t;
    }
};

// Nothing is expected of the results; a round fails only by crashing or by a sanitizer report. The
// fixed seed repeats the same rounds for a given build.
TEST(JoinHostile, EveryOperationRunsCleanOnHostilePairs) {
    HostilePair h(20240612);
    for (int round = 0; round < 1500; ++round) {
        TAcqTrace a = h.Record(), b = h.Record();
        float ratio = 0.0f, level = 0.0f;
        EstimateGainRatio(a, &b, h.Pick<int>({-1, 0, 1, 2, 3, 4}), &ratio, &level);
        MeasureGainRatio(a, b, static_cast<float>(h.Real()), static_cast<float>(h.Real()), &ratio);
        FindProportionalLevel(a, b, h.Real());
        int32_t length = 0;
        FindPlateau(a, b, h.Real(), h.Real(), &length);
        int32_t counts[2];
        double r = 0.0;
        MeasureNonlinearity(a, b, h.Real(), h.Real(), counts, &r);
        NonlinFromLevels(h.Real(), h.Real(), h.Real());
        const std::vector<float> deficits(8, static_cast<float>(h.Real()));
        EstimateRecovery(b, h.Pick<int32_t>({0, 3, 7}), h.Pick<int32_t>({0, 3}), 7, deficits.data(), &length);
        a.SetBlended(h.Pick<int32_t>({-1, 0, 2, INT32_MAX}), h.Count(), h.Count(),
                     static_cast<float>(h.Real()));

        // The copies keep the pair as it is before EstimateNonlinearity, which may rewrite A's
        // samples and B's scale. JoinGain thus runs on the estimated pair and JoinGainEx on the
        // untouched one.
        TAcqTrace a2 = a, b2 = b;
        EstimateNonlinearity(a, b);
        a.JoinGain(b);
        a2.JoinGainEx(b2, h.Pick<int>({0, 1, 2, 3, 5}));
    }
}

} // namespace
