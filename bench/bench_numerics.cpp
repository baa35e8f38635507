// The line fits, level averages and detection scans over a generated 64k-point trace (the 25 km span
// of the fibre simulator sampled every 0.5 m), the way the analysis runs them: whole-trace fits and
// averages, and sliding fits of a few dozen points along the trace.
#include "analysis/numerics/detect.h"
#include "analysis/numerics/linefit.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// At 0.5 m a point the record is 32 768 m long, so it runs on for more than 7 km after the 25 km
// span.
constexpr int32_t kPoints = 65536;

// Built on the first call and shared by all benchmarks here. The reference is not const, so a
// routine that changed the trace would also change what the later benchmarks measure.
TSorData& Trace() {
    static std::unique_ptr<TSorData> trace = [] {
        sim::fibre::Scenario s = sim::fibre::Span25kmScenario();
        s.acquisition.segments = {sim::fibre::PulseSegment{100, 0.5, kPoints}};
        auto t = sim::fibre::MakeSorData(s.Generate(20240601));
        // Done once here, so that preparing the linear data does not fall into a timed loop.
        t->BuildLinearData();
        return t;
    }();
    return *trace;
}

void BM_FitLine(benchmark::State& state) {
    TSorData& t = Trace();
    // FitLine takes its limits as times, not indices; these are the times of the first and the
    // last point.
    const double t1 = t.fxdParams->PointToTime(0), t2 = t.fxdParams->PointToTime(kPoints - 1);
    for (auto _ : state) {
        double slope = 0, intercept = 0;
        FitLine(&t, t1, t2, slope, intercept);
        benchmark::DoNotOptimize(slope + intercept);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_FitLine);

// Over 20000 points every point is taken, over the whole trace every second one.
void BM_FitLineByIndex(benchmark::State& state) {
    TSorData& t = Trace();
    const int32_t span = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        float slope = 0, value = 0;
        // The range always ends at the last point: a span of 20000 covers 45535 to 65535, and
        // kPoints - 1 starts at 0.
        FitLineByIndex(&t, kPoints - 1 - span, kPoints - 1, slope, value);
        benchmark::DoNotOptimize(slope + value);
    }
    state.SetItemsProcessed(state.iterations() * span);
}
BENCHMARK(BM_FitLineByIndex)->Arg(20000)->Arg(kPoints - 1);

// Each window starts half a window after the one before. With 32 points the step is 16 and the
// last start is 65488, which makes 4094 fits.
void BM_SlidingFits(benchmark::State& state) {
    TSorData& t = Trace();
    const int32_t window = static_cast<int32_t>(state.range(0));
    for (auto _ : state) {
        float sum = 0;
        for (int32_t i = 0; i + window < kPoints; i += window / 2) {
            float rms = 0, vi = 0, vj = 0;
            LineDeviationRms(&t, i, i + window, rms, vi, vj);
            sum += rms;
        }
        benchmark::DoNotOptimize(sum);
    }
    // Half-overlapping windows visit nearly every point twice, hence the factor 2: 4094 fits of 32
    // points are 131 008, against 131 072 counted.
    state.SetItemsProcessed(state.iterations() * kPoints * 2);
}
BENCHMARK(BM_SlidingFits)->Arg(32)->Arg(256);

void BM_ExtendFitBackward(benchmark::State& state) {
    TSorData& t = Trace();
    for (auto _ : state) {
        float vs = 0, vj = 0, dev = 0;
        benchmark::DoNotOptimize(ExtendFitBackward(&t, 1000, kPoints - 200, kPoints - 1, 0.0001f, vs, vj, dev));
    }
    // Counts the full range from point 1000 to the end, 64 536 points, as a fixed figure that does
    // not depend on how far the fit extends.
    state.SetItemsProcessed(state.iterations() * (kPoints - 1000));
}
BENCHMARK(BM_ExtendFitBackward);

void BM_MeanLevelF(benchmark::State& state) {
    TSorData& t = Trace();
    const int mode = static_cast<int>(state.range(0));
    // The second argument chooses whether the linear points are passed or null. They are fetched
    // before the loop, so only the averaging is timed.
    const float* lin = state.range(1) ? GetLinearPoints(&t) : nullptr;
    for (auto _ : state) benchmark::DoNotOptimize(MeanLevelF(&t, lin, 0, kPoints, mode));
    state.SetItemsProcessed(state.iterations() * kPoints);
}
// The pairs are mode and linear flag: modes 0 and 1 run without the linear points, mode 2 with
// them.
BENCHMARK(BM_MeanLevelF)->Args({0, 0})->Args({2, 1})->Args({1, 0});

// The same routine as in BM_SlidingFits but with a single window, so the two rates show what the
// many short calls cost.
void BM_LineDeviationRmsWhole(benchmark::State& state) {
    TSorData& t = Trace();
    for (auto _ : state) {
        float rms = 0, vi = 0, vj = 0;
        LineDeviationRms(&t, 0, kPoints - 1, rms, vi, vj);
        benchmark::DoNotOptimize(rms);
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_LineDeviationRmsWhole);

void BM_Scans(benchmark::State& state) {
    TSorData& t = Trace();
    // Attenuation times the spacing in km gives the expected change from one point to the next: at
    // 0.5 m, 0.2 per km becomes 0.0001 per point.
    const float slope = ExpectedAttenuation(&t) * static_cast<float>(t.fxdParams->GetPointSpacingKm());
    for (auto _ : state) {
        float mn = 0, mx = 0;
        int32_t mnI = 0, mxI = 0, at = 0;
        benchmark::DoNotOptimize(MaxStepDeviation(&t, 0, kPoints - 1, 16, mn, mnI, mx, mxI, slope));
        benchmark::DoNotOptimize(FindMaxDrop(&t, 0, kPoints - 1, 8, at, 100.0f));
        benchmark::DoNotOptimize(FindLevelBelowForward(&t, 0, -70.0f));
    }
    // Three scans a pass, each counted as the whole trace, which gives 196 608 items; a scan that
    // stops early still counts in full.
    state.SetItemsProcessed(state.iterations() * kPoints * 3);
}
BENCHMARK(BM_Scans);

void BM_NoiseLevel(benchmark::State& state) {
    TSorData& t = Trace();
    const float slope = ExpectedAttenuation(&t) * static_cast<float>(t.fxdParams->GetPointSpacingKm());
    for (auto _ : state) benchmark::DoNotOptimize(NoiseLevel(&t, 1000, kPoints / 2, 10, slope));
    // The range runs from point 1000 to 32768, so 31 768 points are counted.
    state.SetItemsProcessed(state.iterations() * (kPoints / 2 - 1000));
}
BENCHMARK(BM_NoiseLevel);

} // namespace

BENCHMARK_MAIN();
