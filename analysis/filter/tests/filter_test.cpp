/*
 * Checks the filter procedures behind ProcessTrace, on small hand-made traces and on generated
 * fibre links. A typical test builds a trace, records its points, runs a mode or calls one
 * smoothing step directly, and compares the result exactly or with a reference worked out in the
 * test. The filtered flag and the unprocessed copy live in the trace, not in the filter, so they
 * carry over from one call to the next and decide what a later run starts from. Mode 0 puts the
 * copy back and drops it, which is why several tests end with it or check against it.
 */
#include "analysis/filter/sorfilter.h"
#include "analysis/filter/tests/trace_util.h"
#include "analysis/numerics/detect.h"
#include "sim/fibre/scenarios.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

using namespace filtertest;
using namespace sim::fibre;

namespace {

// A falling backscatter with a reflective bump and a wiggle that the filters visibly change.
std::vector<double> Backscatter(int n) {
    std::vector<double> v(static_cast<size_t>(n));
    // The wiggle repeats every seven points between -0.45 and +0.45 and sums to zero over a
    // period, so it leaves the slope alone. Point 100 lies in the bump: -5 - 2 - 0.15 + 4 = -3.15.
    for (int i = 0; i < n; ++i)
        v[static_cast<size_t>(i)] =
            -5.0 - 0.02 * i + ((i % 7) - 3) * 0.15 + (i >= 100 && i < 104 ? 4.0 : 0.0);
    return v;
}

// Weights are stored as whole numbers in units of 1e-4, so 5714 stands for 0.5714. The count is
// set along with the list because the two must agree.
void SetStoredWeights(TSorData& t, std::vector<int16_t> mc) {
    t.ozmParams->SetMcCount(static_cast<int>(mc.size()));
    t.ozmParams->MC = mc;
}

// Mode 6 blends the trace against the reference added here; without one it leaves the points as
// they are.
void AddReference(TSorData& t, const TSorData& ref) {
    auto* item = new TEmbData1E();
    item->SetDescription(TString("SOR"));
    item->SetSorData(&ref);
    t.embData->AddItem(item);
}

// The unprocessed state of a trace, for exact comparisons.
struct Snapshot {
    // Both forms are kept because a small change of a level can round to the same raw value.
    // Equality is exact, so a NaN level would make a snapshot differ even from itself.
    std::vector<uint16_t> raw;
    std::vector<float> levels;
    explicit Snapshot(const TSorData& t) : raw(RawPoints(t)), levels(Levels(t)) {}
    bool operator==(const Snapshot& o) const { return raw == o.raw && levels == o.levels; }
};

} // namespace

TEST(FilterWeights, SetSizeGivesDecayingNormalisedWeights) {
    TFilter f;
    f.SetSize(3);
    ASSERT_EQ(f.count, 3);
    // The unscaled weights are 1, 0.5 and 0.25; divided by their sum of 1.75 they become 4/7, 2/7
    // and 1/7.
    EXPECT_NEAR(f.weights[0], 4.0 / 7, 1e-15);
    EXPECT_NEAR(f.weights[1], 2.0 / 7, 1e-15);
    EXPECT_NEAR(f.weights[2], 1.0 / 7, 1e-15);

    f.SetSize(10);
    ASSERT_EQ(f.count, 10);
    EXPECT_NEAR(std::accumulate(f.weights.begin(), f.weights.end(), 0.0), 1.0, 1e-15);
    // Weight j falls as 0.125^(j/n), whatever the size. For n = 3 that halves at each step; for n
    // = 10 the last weight is 0.125^0.9, about 0.154 of the first.
    EXPECT_NEAR(f.weights[9] / f.weights[0], std::pow(0.125, 0.9), 1e-12);

    // A size of one or less leaves the filter without weights, and a resize must also clear those
    // of the size before.
    for (int n : {1, 0, -4}) {
        f.SetSize(n);
        EXPECT_EQ(f.count, 0) << n;
        EXPECT_TRUE(f.weights.empty()) << n;
    }
}

// The four states of (filtered flag, unprocessed copy) under mode 0 and under a procedure.
TEST(FilterStates, FlagAndCopyFollowTheTable) {
    const std::vector<double> base = Backscatter(300);
    std::vector<double> other = base;
    // Shifting the copy by 1 makes it distinguishable from the points, so the test can tell which
    // of the two was restored or kept.
    for (double& v : other)
        v -= 1.0;
    for (bool flagged : {false, true})
        for (bool withCopy : {false, true})
            for (int mode : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << "flag " << flagged << " copy " << withCopy << " mode " << mode);
                auto t = MakeTrace(base);
                SetStoredWeights(*t, {5714, 2857, 1428});
                t->ozmParams->SetFiltered(flagged);
                auto copySource = MakeTrace(other);
                if (withCopy) {
                    t->unprocessedDataPts = new TSorBlockDataPoints();
                    t->unprocessedDataPts->Assign(*copySource->dataPts);
                }
                const Snapshot points(*t), copy(*copySource);

                TSorFilter f(t.get());
                f.ProcessTrace(mode);
                // The flag afterwards depends on the mode alone, not on its state before the run.
                EXPECT_EQ(t->ozmParams->IsFiltered(), mode != 0);
                if (mode == 0) {
                    EXPECT_EQ(t->unprocessedDataPts, nullptr);
                    // Mode 0 goes by the copy and not by the flag: a copy is restored even under a
                    // clear flag, and without one the points stay even under a set flag.
                    EXPECT_TRUE(Snapshot(*t) == (withCopy ? copy : points));
                } else {
                    ASSERT_NE(t->unprocessedDataPts, nullptr);
                    // Snapshot reads a whole trace, so the copy is placed in an empty one to be
                    // compared.
                    TSorData kept;
                    kept.dataPts->Assign(*t->unprocessedDataPts);
                    // A copy held under a set flag is kept; otherwise it is (re)taken from the points.
                    EXPECT_TRUE(Snapshot(kept) == (flagged && withCopy ? copy : points));
                    EXPECT_FALSE(Snapshot(*t) == points);
                }
            }
}

TEST(FilterStates, EveryModeThenModeZeroRestoresThePointsExactly) {
    const FibreTrace g = Span25kmScenario().Generate(3);
    // Every mode listed, 42 included, has to change the points and be undone by mode 0.
    for (int mode : {1, 5, 6, 7, 42}) {
        SCOPED_TRACE(mode);
        auto t = ToTrace(g);
        // Modes 1 and 6 change nothing without stored weights and a reference, so both are
        // supplied or the check for changed points would fail.
        SetStoredWeights(*t, {5714, 2857, 1428});
        auto ref = ToTrace(Span25kmScenario().Generate(4));
        AddReference(*t, *ref);
        const Snapshot before(*t);

        TSorFilter f(t.get());
        std::vector<TFilterEvent> events(kFilterEventCapacity);
        std::vector<int16_t> lengths(static_cast<size_t>(t->dataPts->GetPointCount()));
        f.Events = events.data();
        f.WindowLengths = lengths.data();
        f.ProcessTrace(mode);
        EXPECT_FALSE(Snapshot(*t) == before);
        // A second run works on the processed points and keeps the first copy.
        f.ProcessTrace(mode);
        f.ProcessTrace(0);
        // Had the second run taken a new copy, this would give back the once-filtered points
        // instead of the original ones.
        EXPECT_TRUE(Snapshot(*t) == before);
        EXPECT_EQ(t->unprocessedDataPts, nullptr);
        EXPECT_FALSE(t->ozmParams->IsFiltered());
    }
}

TEST(FilterModes, MinusOneFollowsTheFilteredFlag) {
    auto t = MakeTrace(Backscatter(200));
    SetStoredWeights(*t, {5714, 2857, 1428});
    const Snapshot before(*t);
    TSorFilter f(t.get());

    f.ProcessTrace(-1); // not filtered: restore, nothing to restore
    EXPECT_TRUE(Snapshot(*t) == before);
    EXPECT_EQ(t->unprocessedDataPts, nullptr);
    EXPECT_FALSE(t->ozmParams->IsFiltered());

    // The flag is set by hand with no copy held, so the run has to take its copy from the present
    // points.
    t->ozmParams->SetFiltered(true);
    f.ProcessTrace(-1); // filtered: the weighted average runs
    EXPECT_FALSE(Snapshot(*t) == before);
    EXPECT_NE(t->unprocessedDataPts, nullptr);
    EXPECT_TRUE(t->ozmParams->IsFiltered());
}

TEST(FilterWeights, ApplyWeightsAveragesLinearValuesOverPasses) {
    const std::vector<double> levels = Backscatter(150);
    // A value of 10 gives one pass and 15 gives two; the second case shows that a pass works on
    // the output of the one before.
    for (int16_t flevel10 : {10, 15}) {
        SCOPED_TRACE(flevel10);
        auto t = MakeTrace(levels);
        t->ozmParams->FLevel10 = flevel10;
        SetStoredWeights(*t, {5714, 2857, 1428});
        const TSorBlockOZMParameters& oz = *t->ozmParams;

        // The reference: each pass filters the previous pass's output, starting from point 0.
        std::vector<double> ref = levels;
        // The starting levels are read back from the trace, since storing them may have rounded
        // them.
        for (size_t i = 0; i < ref.size(); ++i)
            ref[i] = t->dataPts->GetPoint(static_cast<int32_t>(i));
        // These add up to 0.9999, not 1, because the stored weights are cut to four places. The
        // reference uses them as stored, without scaling them again.
        const double w[3] = {0.5714, 0.2857, 0.1428};
        for (int pass = 0; pass < (flevel10 == 10 ? 1 : 2); ++pass) {
            // The linear values are fixed before the pass writes anything, so each average reads
            // its input and not points already averaged in the same pass.
            std::vector<double> lin(ref.size());
            for (size_t i = 0; i < ref.size(); ++i)
                lin[i] = oz.LogToLinear(ref[i], false);
            for (size_t e = 1; e < ref.size(); ++e) {
                double s = 0;
                // Before the start, point 0 is repeated. At e = 1 the sum is 0.5714 * lin[1] +
                // (0.2857 + 0.1428) * lin[0].
                for (size_t j = 0; j < 3; ++j)
                    s += lin[e >= j ? e - j : 0] * w[j];
                // Rounding to float after each point mirrors the stored levels, which the next
                // pass reads.
                ref[e] = static_cast<float>(oz.LinearToLevel(s));
            }
        }

        TSorFilter f(t.get());
        f.ApplyWeights(nullptr);
        for (size_t i = 0; i < ref.size(); ++i)
            ASSERT_NEAR(t->dataPts->GetPoint(static_cast<int32_t>(i)), ref[i], 2e-4) << i;
        // The weights go back into the vendor block, truncated to 1e-4.
        EXPECT_EQ(oz.TMC, 3);
        EXPECT_EQ(oz.MC, (std::vector<int16_t>{5714, 2857, 1428}));
    }
}

TEST(FilterWeights, NoWeightsChangeNothingAndStoreNothing) {
    auto t = MakeTrace(Backscatter(100));
    for (int16_t tmc : {0, 1, 2000}) { // 2000: longer than any real filter
        SetStoredWeights(*t, std::vector<int16_t>(static_cast<size_t>(tmc), 7000));
        const Snapshot before(*t);
        TSorFilter f(t.get());
        f.ProcessTrace(1);
        EXPECT_TRUE(Snapshot(*t) == before) << tmc;
        EXPECT_EQ(t->ozmParams->TMC, tmc);
        // The flag records that a procedure was run, even when it had no weights to apply.
        EXPECT_TRUE(t->ozmParams->IsFiltered());
        // The trace is shared by the rounds, so this clears the flag and the copy before the next
        // count is tried.
        f.ProcessTrace(0);
    }
}

TEST(FilterPulse, WithoutLinearDataThePointsStay) {
    auto t = MakeTrace(Backscatter(100));
    // Clearing the embedded data removes the linear values that the pulse smoothing works on.
    t->embData->Clear();
    const Snapshot before(*t);
    TSorFilter f(t.get());
    f.ProcessTrace(5);
    EXPECT_TRUE(Snapshot(*t) == before);
    EXPECT_TRUE(t->ozmParams->IsFiltered());
}

TEST(FilterPulse, SmoothsTheNoiseAndKeepsTheBackscatter) {
    const FibreTrace g = Span25kmScenario().Generate(5);
    auto t = ToTrace(g);
    const std::vector<float> before = Levels(*t);
    TSorFilter f(t.get());
    f.ProcessTrace(5);
    const std::vector<float> after = Levels(*t);

    // Gives the mean and standard deviation over points a to b - 1.
    auto spread = [](const std::vector<float>& v, size_t a, size_t b) {
        double m = 0, s = 0;
        for (size_t i = a; i < b; ++i)
            m += v[i];
        m /= static_cast<double>(b - a);
        for (size_t i = a; i < b; ++i)
            s += (v[i] - m) * (v[i] - m);
        return std::make_pair(m, std::sqrt(s / static_cast<double>(b - a)));
    };
    // The first range lies in the noise behind the fibre end, the second on the fibre itself.
    const auto [noiseMean0, noise0] = spread(before, 27000, 29900);
    const auto [noiseMean1, noise1] = spread(after, 27000, 29900);
    EXPECT_LT(noise1, 0.5 * noise0);
    const auto [fibre0, s0] = spread(before, 2000, 3500);
    const auto [fibre1, s1] = spread(after, 2000, 3500);
    EXPECT_NEAR(fibre1, fibre0, 0.05);
    // The spread on the fibre includes its slope, which smoothing must keep, so it is only
    // required not to grow.
    EXPECT_LE(s1, s0);
    (void)noiseMean0, (void)noiseMean1;
}

TEST(FilterPulse, ShortPulseSkipsTheFirstStageAndLeavesTheSignal) {
    // 10 m points and a 10 ns pulse: the first stage's factor falls below 0.05.
    Link link = LinkBuilder().Fibre(40.0).End(-14.0);
    Acquisition a;
    a.segments = {PulseSegment{10, 10.0, 8000}};
    auto t = ToTrace(Generate(link, a, 9));
    const std::vector<float> before = Levels(*t);
    TSorFilter f(t.get());
    // Called directly, the step can be checked without the flag and copy handling of ProcessTrace.
    f.SmoothByPulse(nullptr);
    const std::vector<float> after = Levels(*t);
    // Points at least 2.5 above the noise floor count as signal and must stay bit for bit; those
    // below it may be smoothed.
    const float Q = static_cast<float>(t->fxdParams->GetNoiseFloor() + 2.5);
    int changed = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] >= Q)
            ASSERT_EQ(after[i], before[i]) << i;
        else
            changed += after[i] != before[i];
    }
    // The fibre fills about 4000 of the 8000 points, leaving plenty of noise behind it. The count
    // keeps the test from passing when nothing was smoothed at all.
    EXPECT_GT(changed, 1000);
}

TEST(FilterReference, MissingReferencePointsReadAsTheFloor) {
    const std::vector<double> levels = Backscatter(200);
    auto t = MakeTrace(levels);
    auto ref = MakeTrace(std::vector<double>(levels.begin(), levels.begin() + 100));
    AddReference(*t, *ref);
    const std::vector<float> before = Levels(*t);
    TSorFilter f(t.get());
    f.ProcessTrace(6);

    // Beyond the reference the blend factor is the plain decay t.
    const double d = t->fxdParams->GetPointSpacingKm();
    const float tt = static_cast<float>(std::exp(-d / (0.5 * 0.067 * t->ozmParams->GetFLevel())));
    // Each value depends on the one before it, so the check starts from the processed point 100
    // and follows the recursion from there. The inputs come from the levels saved earlier, as the
    // run has overwritten them.
    float u = t->dataPts->GetPointF(100);
    for (int32_t i = 101; i < 200; ++i) {
        u = static_cast<float>((1.0 - tt) * before[static_cast<size_t>(i)] + static_cast<double>(tt) * u);
        ASSERT_NEAR(t->dataPts->GetPointF(i), u, 1e-3) << i;
    }
}

TEST(FilterReference, WithoutReferenceThePointsStay) {
    auto t = MakeTrace(Backscatter(100));
    const Snapshot before(*t);
    TSorFilter f(t.get());
    f.ProcessTrace(6);
    EXPECT_TRUE(Snapshot(*t) == before);
    EXPECT_TRUE(t->ozmParams->IsFiltered());
}

TEST(FilterSection, SmoothsOnlyInsideTheRangeAndOnlyFromTheTop) {
    std::vector<double> levels(100, -20.0);
    for (int i = 0; i < 100; ++i)
        levels[static_cast<size_t>(i)] = i < 10 ? 0.0 : -20.0 + ((i % 3) - 1) * 0.5;
    auto t = MakeTrace(levels);
    const std::vector<float> before = Levels(*t);
    TSorFilter f(t.get());
    // Both ends of the range stay as they were: with 20 and 35, points 21 to 34 change.
    f.SmoothLinearRange(nullptr, 0.5f, 2.0f, 20, 35);
    for (int32_t i = 0; i < 100; ++i) {
        if (i > 20 && i < 35)
            EXPECT_NE(t->dataPts->GetPointF(i), before[static_cast<size_t>(i)]) << i;
        else
            EXPECT_EQ(t->dataPts->GetPointF(i), before[static_cast<size_t>(i)]) << i;
    }
    // A section that does not start at the top of the display range is left alone.
    EXPECT_EQ(f.SmoothSection(nullptr, 40, 99, 0.01f), 0);
    // Ranges beyond the linear values are clipped, not read.
    f.SmoothLinearRange(nullptr, 0.5f, 2.0f, 90, 500);
    // The trace has 100 points, so the call before this one crosses the end and this one starts
    // beyond it.
    f.SmoothLinearRange(nullptr, 0.5f, 2.0f, 300, 500);
}

// Header fields from a file can hold anything: every mode and the tail correction must stay defined.
TEST(FilterRobustness, HostileHeaderFieldsRunClean) {
    std::mt19937 rng(11);
    // Each pick advances the shared generator, so adding, removing or reordering one changes the
    // values of all later fields and rounds. The fixed seed makes a failing round repeatable.
    auto pick = [&](std::initializer_list<int64_t> v) { return *(v.begin() + rng() % v.size()); };
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const int n = static_cast<int>(pick({1, 2, 5, 50, 700}));
        std::vector<double> levels(static_cast<size_t>(n));
        for (double& v : levels)
            v = -std::uniform_real_distribution<double>(0.0, 65.0)(rng);
        auto t = MakeTrace(levels, static_cast<int32_t>(pick({1, 7, 100000, 4896710, 2000000000})),
                           static_cast<int16_t>(pick({0, 1, 100, 20000, -5})));
        TSorBlockFixedParameters& x = *t->fxdParams;
        TSorBlockOZMParameters& o = *t->ozmParams;
        x.GI = static_cast<int32_t>(pick({1, 146800, 2000000000, -5}));
        x.AO = static_cast<int32_t>(pick({0, 1000, -1000000, 2000000000}));
        x.AR = static_cast<int32_t>(pick({0, 1, 100000000, 2147483647}));
        x.NF = static_cast<uint16_t>(pick({0, 20000, 65535}));
        x.NFSF = static_cast<int16_t>(pick({0, 1000, 50, -1}));
        o.MAX = static_cast<uint16_t>(pick({0, 1, 50000, 65535}));
        o.Scale = static_cast<int16_t>(pick({0, 1000, -1000, 32767}));
        o.flags = static_cast<uint16_t>(rng());
        o.FLevel10 = static_cast<int16_t>(pick({0, 1, 15, 100, -10}));
        o.IntFiber = static_cast<int32_t>(pick({0, 5000, 2000000000}));
        o.SNL = static_cast<uint16_t>(pick({0, 42400, 65535}));
        o.MM[0].BWU1 = static_cast<int16_t>(pick({0, 1, 3000, -7, 32767}));
        SetStoredWeights(*t, std::vector<int16_t>(static_cast<size_t>(pick({0, 1, 3, 40})),
                                                  static_cast<int16_t>(pick({0, 5000, -3000}))));
        // The linear values made by MakeTrace predate the header changes, so they are rebuilt from
        // the new fields.
        t->BuildLinearData();
        if (rng() % 2) {
            auto ref = MakeTrace(std::vector<double>(static_cast<size_t>(pick({1, 30})), -20.0));
            AddReference(*t, *ref);
        }
        TSorFilter f(t.get());
        std::vector<TFilterEvent> events(kFilterEventCapacity);
        std::vector<int16_t> lengths(static_cast<size_t>(n));
        f.Events = events.data();
        f.WindowLengths = lengths.data();
        // The order matters: -1 comes after 1 and so meets a set flag, and the second 7 runs on
        // points that mode 0 has just restored.
        for (int mode : {5, 6, 7, 1, -1, 0, 7, 0}) {
            const int r = f.ProcessTrace(mode);
            EXPECT_GE(r, -1);
            // The event buffer has exactly this many places, so a larger count would mean writing
            // past it.
            EXPECT_LE(r, kFilterEventCapacity);
        }
        f.CorrectTracePoints(nullptr);
        f.SmoothSection(nullptr, 0, n, 0.01f);
    }
}

TEST(FilterSection, SmoothsTheDipAfterASaturatedStart) {
    // Saturated for 10 points, then the receiver undershoots, stays blind and recovers onto the
    // backscatter.
    std::vector<double> levels(3000);
    // The recovery starts near the blind level and closes with a decay length of 40 points. Point
    // 60 is -8 - 0.012 - 6 - 0.04 = -14.052; at point 100 the dip has shrunk from 6 to about 2.2.
    for (int i = 0; i < 3000; ++i)
        levels[static_cast<size_t>(i)] =
            i < 10   ? 0.0
            : i < 60 ? -14.0
                     : -8.0 - 0.0002 * i - 6.0 * std::exp(-(i - 60) / 40.0) + ((i % 5) - 2) * 0.02;
    auto t = MakeTrace(levels);
    const std::vector<float> before = Levels(*t);
    TSorFilter f(t.get());
    float factor = 0, width = 0;
    // The fit has to come first, because SmoothSection rewrites the very points it is made on. Its
    // width gives the expected reach, and SmoothSection must return the same result.
    const int fit = FitSectionDecay(t.get(), 9, 1500, 0.0002f, factor, width);
    ASSERT_GT(fit, 0) << "no dip fitted";
    EXPECT_EQ(f.SmoothSection(nullptr, 9, 1500, 0.0002f), fit);
    // The points after the start up to 7.5 decay lengths are rewritten, nothing else.
    const int last = std::min(1500, static_cast<int>(9 + 7.5 * width));
    const std::vector<float> after = Levels(*t);
    int changed = 0;
    for (int i = 0; i < 3000; ++i) {
        if (i <= 9 || i >= last) {
            ASSERT_EQ(after[static_cast<size_t>(i)], before[static_cast<size_t>(i)]) << i;
        } else {
            changed += after[static_cast<size_t>(i)] != before[static_cast<size_t>(i)];
        }
    }
    // There are last - 10 points strictly between the two limits. Asking for more than half allows
    // for some whose new level equals the old one.
    EXPECT_GT(changed, (last - 10) / 2);
}
