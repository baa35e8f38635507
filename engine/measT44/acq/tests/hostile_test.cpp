// Records with hostile fields must run every operation clean under the sanitizers.
#include "engine/measT44/acq/tests/acq_fixture.h"
#include "engine/measT44/acq/tests/hostile_values.h"

#include <gtest/gtest.h>

namespace {

class Hostile : public HostileValues {
public:
    using HostileValues::HostileValues;

    // INT32_MAX - 40 is chosen against the longest Data of 40 samples: with Step 1 the end falls
    // exactly on INT32_MAX, with Step 2 it is past it.
    int32_t Position() { return Pick<int32_t>({INT32_MIN, -7, 0, 3, 50, INT32_MAX - 40, INT32_MAX}); }

    TAcqSegment Segment() {
        TAcqSegment s;
        const int n = Pick<int>({0, 0, 1, 3, 8, 40});
        for (int i = 0; i < n; ++i)
            s.Data.push_back(Count());
        // Two picks in six agree with Data. The others claim no samples, a negative number or more
        // than the 40 that Data can hold, so Count alone must not bound an access.
        s.Count = Pick<int32_t>({static_cast<int32_t>(n), static_cast<int32_t>(n), 0, -3, 1000, INT32_MAX});
        s.First = Position();
        // Step 0 has no quotient where an offset is divided by it, and INT32_MIN / -1 does not fit
        // an int32_t. With 1 << 20, 2048 steps already make 2^31, one more than INT32_MAX.
        s.Step = Pick<int32_t>({INT32_MIN, -1, 0, 1, 2, 3, 100, 1 << 20});
        s.Phases = Pick<int32_t>({INT32_MIN, -1, 0, 1, 2, INT32_MAX});
        return s;
    }

    TAcqTrace Record() {
        TAcqTrace t;
        t.Before = Segment();
        t.Window = Segment();
        t.After = Segment();
        t.NoiseFirst = Position();
        t.NoiseLength = Pick<int32_t>({INT32_MIN, -1, 0, 1, 2, 60, 1000, 5000});
        t.Ceiling = Count();
        t.Floor = Count();
        t.Accumulations = Count();
        t.ZeroLevel = Count();
        t.Noise = Count();
        t.Range = Count();
        t.ReadoutFactor = Count();
        t.Scale = Real();
        t.Gain = Real();
        t.NonlinGain = Real();
        t.InvFullScale = Real();
        // Built last, so that the levels come from the hostile fields set above; the other half of
        // the records go without.
        if (Pick<int>({0, 1}))
            t.BuildLevels();
        return t;
    }
};

// The calls run in sequence on the same record, so each one meets what the earlier ones left in
// it. There are no expectations: a crash or a sanitizer report is the only failure.
TEST(AcqHostile, EveryOperationRunsCleanOnHostileRecords) {
    Hostile h(20240611);
    for (int round = 0; round < 2000; ++round) {
        TAcqTrace t = h.Record();
        TAcqTrace other = h.Record();
        const int32_t i = h.Pick<int32_t>({INT32_MIN, -1, 0, 5, 60, INT32_MAX});
        t.GetSample(i);
        t.SetSample(i, 1);
        t.PositionOf(i);
        t.ValueAtPosition(h.Position());
        t.Window.ValueAt(h.Position());
        t.FirstPosition();
        t.EndPosition();
        t.MaxSample();
        t.EstimateZeroLevel();
        t.EstimateNoise();
        t.GetSnr();
        t.GetPeakFill();
        t.MeanLevel(i, h.Pick<int32_t>({INT32_MIN, 0, 7, INT32_MAX}));
        t.RefineZeroLevel();
        const float a = static_cast<float>(h.Real()), b = static_cast<float>(h.Real());
        t.CorrectNonlinearity(a, b, h.Pick<int>({-1, 0, 1}));
        // The first value of the second entry is finite and positive in each pick, so that some
        // rounds get past a plain check of it; the other values may be NaN, infinite or negative.
        const TailRecord recs[2] = {{h.Real(), h.Real()}, {h.Pick<double>({0.5, 1000.0, 1e-5}), h.Real()}};
        t.CorrectTail(recs, h.Real(), 2);
        t.Accumulate(other);
        t.MergePhase(other, h.Pick<int>({INT32_MIN, -1, 0, 1, 3, INT32_MAX}));
        t.Window.Interleave(other.After, h.Pick<int>({0, 1, 4, INT32_MAX}), 7);

        TPhaseTable table(h.Pick<int32_t>({0, 1, 2}), h.Pick<int32_t>({-1, 0, 1, 3}));
        // Set directly and drawn independently of the constructor arguments, so Store also meets a
        // Current that does not fit the table, such as -1.
        table.Current = h.Pick<int32_t>({-1, 0, 1, 2});
        table.Store(t, h.Pick<int>({-1, 0, 1}));
        table.Current = h.Pick<int32_t>({0, 1, 2});
        table.Store(other, 0);
        // The target of Combine is hostile as well, so its old fields and segments cannot be taken
        // as empty.
        TAcqTrace combined = h.Record();
        table.Combine(combined);
        combined.BuildLevels();
        combined.Assign(t);
        // Source and target are the same record here: an Assign that emptied its target first
        // would lose the data it is about to copy.
        t.Assign(t);
        t.Clear();
    }
}

} // namespace
