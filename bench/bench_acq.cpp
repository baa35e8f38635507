// The acquired-trace processing of the board module on one 65 536-sample record drawn from the 25 km
// span of the fibre simulator (0.5 m raster): tail and nonlinearity corrections, accumulation and the
// combination of two sampling phases, each one pass over the record; and, on a pair of acquisitions at
// gains 10 (clipped at the front) and 1, the gain-ratio estimate, the extended join and the nonlinearity
// estimate.
#include "engine/measT44/acq/synth/acqsynth.h"
#include "sim/fibre/scenarios.h"

#include <benchmark/benchmark.h>

namespace {

constexpr int32_t kSamples = 65536;

const std::vector<double>& Light() {
    static const std::vector<double> light = [] {
        sim::fibre::Scenario s = sim::fibre::Span25kmScenario();
        s.acquisition.segments = {sim::fibre::PulseSegment{100, 0.5, kSamples}};
        return acqsynth::CleanLinear(s.Generate(20240611));
    }();
    return light;
}

TAcqTrace Record(uint64_t seed, int32_t count = kSamples) {
    acqsynth::Options o;
    o.window = {0, count, 1};
    o.zeroLevel = 40000;
    o.ceiling = 16000000;
    o.gain = 15000000.0;
    o.noiseRms = 30.0;
    o.compression = 0.03;
    o.noiseFirst = count - count / 8;
    o.noiseLength = count / 8;
    o.accumulations = 64;
    o.seed = seed;
    return acqsynth::Build(Light(), o).trace;
}

void BM_CorrectTail(benchmark::State& state) {
    const TAcqTrace base = Record(1);
    const TailRecord recs[4] = {{20.0, 0.05}, {5.0, 0.5}, {50.0, 0.01}, {2.0, 2.0}};
    for (auto _ : state) {
        state.PauseTiming();
        TAcqTrace t = base;
        state.ResumeTiming();
        t.CorrectTail(recs, 0.5, 4);
        benchmark::DoNotOptimize(t.Window.Data.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_CorrectTail)->Unit(benchmark::kMicrosecond);

// Mode 1 takes the snapshot and corrects from it; mode -1 redoes the correction from that snapshot.
void BM_CorrectNonlinearity(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    TAcqTrace base = Record(2);
    if (mode < 0)
        base.CorrectNonlinearity(0.02f, 0.0f, 1);
    for (auto _ : state) {
        state.PauseTiming();
        TAcqTrace t = base;
        state.ResumeTiming();
        t.CorrectNonlinearity(0.03f, 0.0f, mode);
        benchmark::DoNotOptimize(t.Window.Data.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_CorrectNonlinearity)->Arg(1)->Arg(-1)->Unit(benchmark::kMicrosecond);

void BM_Accumulate(benchmark::State& state) {
    const TAcqTrace base = Record(3);
    TAcqTrace sum = Record(4);
    sum.Accumulations = 128;
    for (auto _ : state) {
        state.PauseTiming();
        TAcqTrace t = base;
        state.ResumeTiming();
        benchmark::DoNotOptimize(t.Accumulate(sum));
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_Accumulate)->Unit(benchmark::kMicrosecond);

void BM_CombineTwoPhases(benchmark::State& state) {
    TPhaseTable table(1, 2);
    table.Store(Record(5, kSamples / 2), 0);
    table.Current = 1;
    table.Store(Record(6, kSamples / 2), 0);
    TAcqTrace out;
    for (auto _ : state) {
        table.Combine(out);
        benchmark::DoNotOptimize(out.Window.Data.data());
    }
    state.SetItemsProcessed(state.iterations() * kSamples);
}
BENCHMARK(BM_CombineTwoPhases)->Unit(benchmark::kMicrosecond);

// A sensitive acquisition whose backscatter starts at 1.2 times its range, compressed by 0.03, and a coarse
// one at a tenth of its gain; the coarse scale is 5 % off the true ratio.
struct Pair {
    TAcqTrace a, b;
};

const Pair& Acquisitions() {
    static const Pair pair = [] {
        acqsynth::Options o;
        o.window = {0, kSamples, 1};
        o.zeroLevel = 1200;
        o.ceiling = 1000000;
        o.gain = 1.2 * (1000000 - 1200) / Light()[400];
        o.noiseRms = 20.0;
        o.compression = 0.03;
        o.noiseFirst = kSamples - kSamples / 8;
        o.noiseLength = kSamples / 8;
        o.readoutFactor = 21;
        o.seed = 7;
        Pair p;
        p.a = acqsynth::Build(Light(), o).trace;
        o.zeroLevel = 900;
        o.gain /= 10.0;
        o.noiseRms = 5.0;
        o.compression = 0.0;
        o.scale = 1.0 / 10.5;
        o.seed = 8;
        p.b = acqsynth::Build(Light(), o).trace;
        return p;
    }();
    return pair;
}

void BM_EstimateGainRatio(benchmark::State& state) {
    const Pair& p = Acquisitions();
    const int mode = static_cast<int>(state.range(0));
    for (auto _ : state) {
        float ratio = 0.0f, level = 0.0f;
        benchmark::DoNotOptimize(EstimateGainRatio(p.a, &p.b, mode, &ratio, &level));
    }
}
BENCHMARK(BM_EstimateGainRatio)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_JoinGainEx(benchmark::State& state) {
    const Pair& p = Acquisitions();
    for (auto _ : state) {
        state.PauseTiming();
        Pair q = p;
        state.ResumeTiming();
        benchmark::DoNotOptimize(q.a.JoinGainEx(q.b, 1));
    }
}
BENCHMARK(BM_JoinGainEx)->Unit(benchmark::kMicrosecond);

void BM_EstimateNonlinearity(benchmark::State& state) {
    Pair p = Acquisitions();
    if (state.range(0) != 0)
        p.a.CorrectNonlinearity(0.01f, 0.0f, 1); // a snapshot: the plateau method
    for (auto _ : state) {
        state.PauseTiming();
        Pair q = p;
        state.ResumeTiming();
        benchmark::DoNotOptimize(EstimateNonlinearity(q.a, q.b));
    }
}
BENCHMARK(BM_EstimateNonlinearity)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
