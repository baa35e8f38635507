#pragma once
// Traces built in memory for the numeric tests: the levels are stored through the points block exactly
// as given, so a test chooses values that are exact in binary when it wants exact results.
#include "common/trace/sordata.h"

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace numerics_test {

struct Segment {
    int16_t pulseNs = 100;
    int32_t ds = 10000; // time units per 10000 points: 10000 makes one point one time unit
    int32_t points = 0;
};

// A trace holding `levels` over the given segments (one segment of all the levels by default).
inline std::unique_ptr<TSorData> MakeTrace(const std::vector<double>& levels, std::vector<Segment> segments = {},
                                           int32_t startOffset = 0) {
    auto t = std::make_unique<TSorData>();
    if (segments.empty()) segments.push_back(Segment{100, 10000, static_cast<int32_t>(levels.size())});
    TSorBlockFixedParameters& fx = *t->fxdParams;
    fx.SetPulseCount(static_cast<int>(segments.size()));
    for (size_t k = 0; k < segments.size(); ++k) {
        fx.PWU[k] = segments[k].pulseNs;
        fx.DS[k] = segments[k].ds;
        fx.NPPW[k] = segments[k].points;
    }
    fx.GI = 146800;
    fx.AO = startOffset;
    t->dataPts->GetFirstSet()->points.assign(levels.size(), 0);
    t->dataPts->RebuildValues();
    for (size_t i = 0; i < levels.size(); ++i) t->dataPts->SetPoint(static_cast<int32_t>(i), levels[i]);
    return t;
}

// Zero level z0 (dB, a multiple of 0.001 down to -65.535) and below-zero factor f (1 .. 4).
inline void SetZeroLevel(TSorData& t, double z0, int f = 1) {
    t.ozmParams->MAX = static_cast<uint16_t>(-z0 * 1000 + 0.5);
    t.ozmParams->Scale = 1000;
    t.ozmParams->flags = static_cast<uint16_t>((t.ozmParams->flags & ~0x3000u) | ((f - 1) << 12));
}

// Levels a + b x k, with a seeded Gaussian noise of rms sigma added when sigma > 0.
inline std::vector<double> Line(int n, double a, double b, double sigma = 0, uint32_t seed = 1) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma > 0 ? sigma : 1.0);
    std::vector<double> v(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) v[static_cast<size_t>(k)] = a + b * k + (sigma > 0 ? noise(rng) : 0.0);
    return v;
}

} // namespace numerics_test
