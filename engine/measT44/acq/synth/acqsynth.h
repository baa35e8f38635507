#pragma once
// Synthetic acquired-trace records for tests and benchmarks: the clean signal of a generated fibre
// link turned into linear counts, laid out in Before/Window/After segments of raster positions, with a
// zero level, a gain, Gaussian noise, a known receiver compression and clipping at the ceiling.
//
// Raster position p stands for point p of a single-segment generated trace; positions outside it carry
// no light (noise only).
#include "engine/measT44/acq/acqtrace.h"
#include "sim/fibre/generator.h"

#include <cstdint>
#include <vector>

namespace acqsynth {

struct SegmentPlan {
    int32_t first = 0;
    int32_t count = 0;
    int32_t step = 1;
};

struct Options {
    SegmentPlan before;
    SegmentPlan window{0, 4096, 1};
    SegmentPlan after;
    int32_t noiseFirst = 0;
    int32_t noiseLength = 0;
    uint32_t zeroLevel = 1000;
    bool storeZeroLevel = true; // false: ZeroLevel and Noise stay 0, to be measured
    uint32_t ceiling = 1000000;
    uint32_t floor = 0; // 0: the zero level plus three noise rms, at least one count above it
    uint32_t accumulations = 1;
    uint32_t readoutFactor = 3;
    double scale = 1.0;
    double gain = 100000.0; // counts above the zero level for the generator's top of scale
    double noiseRms = 2.0;  // counts, added to the light before the compression
    // The receiver shows level m for light level l where m (1 + a m / (ceiling x scale)) = l, so that
    // CorrectNonlinearity(a, 0, ...) undoes it.
    double compression = 0.0;
    uint64_t seed = 1;
};

struct Record {
    TAcqTrace trace;
    // Per sample: zero level + gain x light, without noise, compression or clipping.
    std::vector<double> clean;
};

// Linear power (the generator's scale, 1 at its top) of each point of a generated trace, from its clean
// levels.
std::vector<double> CleanLinear(const sim::fibre::FibreTrace& trace);

// The record of `linear` (one value per raster position). The header is that of a read-out: Ceiling,
// Floor, Accumulations, ReadoutFactor, Scale, the noise window, and (unless told otherwise) ZeroLevel
// and Noise; InvFullScale, ZeroFraction, NonlinGain and Range as an uncorrected record has them.
Record Build(const std::vector<double>& linear, const Options& options);

} // namespace acqsynth
