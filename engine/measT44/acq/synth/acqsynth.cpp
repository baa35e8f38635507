/*
 * Builds artificial records from a simulated fibre trace. CleanLinear turns the simulated levels
 * into linear values, and Build samples them per segment, adds noise, compresses and quantises
 * them. The undisturbed values are kept beside the record for comparison.
 */
#include "engine/measT44/acq/synth/acqsynth.h"

#include "sim/fibre/random.h"

#include <algorithm>
#include <cmath>

namespace acqsynth {

// Segments are joined end to end, so an index in the result is the position that Build looks up.
std::vector<double> CleanLinear(const sim::fibre::FibreTrace& trace) {
    std::vector<double> out;
    out.reserve(static_cast<size_t>(trace.PointCount()));
    for (const sim::fibre::SegmentTrace& s : trace.segments)
        for (double level : s.cleanLevels)
            out.push_back(sim::fibre::TraceLevelToLinear(level, trace.zeroLevelDb, trace.belowZeroFactor));
    return out;
}

Record Build(const std::vector<double>& linear, const Options& o) {
    Record r;
    TAcqTrace& t = r.trace;
    sim::fibre::GaussianSource noise(o.seed);
    const double z = o.zeroLevel;
    const double c = o.compression / (static_cast<double>(o.ceiling) * o.scale);

    // All segments draw from one noise source and append to one clean list, so the order of the
    // three calls decides the values for a given seed.
    auto fill = [&](TAcqSegment& seg, const SegmentPlan& plan) {
        seg.First = plan.first;
        seg.Step = plan.step;
        seg.Allocate(plan.count);
        for (int32_t i = 0; i < seg.Count; ++i) {
            const int64_t p = static_cast<int64_t>(plan.first) + static_cast<int64_t>(seg.StepOrOne()) * i;
            const double light = p >= 0 && p < static_cast<int64_t>(linear.size())
                                     ? o.gain * linear[static_cast<size_t>(p)]
                                     : 0.0;
            r.clean.push_back(z + light);
            const double l = light + o.noiseRms * noise.Next();
            // Inverts l = x + c * x * x: with c = 0.01 and l = 200 the root is 3 and 100 is shown.
            const double shown = c > 0.0 && l > 0.0 ? (std::sqrt(1.0 + 4.0 * c * l) - 1.0) / (2.0 * c) : l;
            // Clamping has to precede the cast, as converting a negative or too large double to
            // uint32_t is undefined.
            const double v = std::clamp(std::round(z + shown), 0.0, static_cast<double>(o.ceiling));
            seg.Data[static_cast<size_t>(i)] = static_cast<uint32_t>(v);
        }
    };
    fill(t.Before, o.before);
    fill(t.Window, o.window);
    fill(t.After, o.after);

    t.NoiseFirst = o.noiseFirst;
    t.NoiseLength = o.noiseLength;
    t.Ceiling = o.ceiling;
    // A noise of 2.5 puts the floor 8 counts above the zero level, and no noise still puts it 1
    // above.
    t.Floor = o.floor != 0
                  ? o.floor
                  : o.zeroLevel + std::max<uint32_t>(1, static_cast<uint32_t>(std::ceil(3.0 * o.noiseRms)));
    t.Accumulations = o.accumulations;
    t.ReadoutFactor = o.readoutFactor;
    t.Scale = o.scale;
    if (o.storeZeroLevel) {
        t.ZeroLevel = o.zeroLevel;
        t.Noise = static_cast<uint32_t>(std::lround(o.noiseRms));
    }
    t.CorrectNonlinearity(0.0f, 0.0f, 0);
    return r;
}

} // namespace acqsynth
