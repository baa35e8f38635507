#pragma once
// Traces built in memory for the event tests: one point per time unit (DS 10000), 100 ns pulse, group
// index 1.468, user offset 0, noise floor at -30 dB, zero level at -60 dB, reflectance threshold -65 dB. Levels are stored in
// 0.001 dB steps; the lines fall by 0.0005 dB per point (24.5 dB/km, within the range of ACI), whose
// rounding alternates and leaves the fitted lines exact to well below 0.001 dB.
#include "analysis/events/measure.h"
#include "common/trace/sordata.h"

#include <memory>
#include <vector>

namespace events_test {

inline constexpr int32_t kGi = 146800;

inline std::unique_ptr<TSorData> MakeTrace(const std::vector<double>& levels, int32_t gi = kGi,
                                           int32_t startOffset = 0) {
    auto t = std::make_unique<TSorData>();
    TSorBlockFixedParameters& fx = *t->fxdParams;
    fx.SetPulseCount(1);
    fx.PWU[0] = 100;
    fx.DS[0] = 10000;
    fx.NPPW[0] = static_cast<int32_t>(levels.size());
    fx.GI = gi;
    fx.AO = startOffset;
    fx.SetNoiseFloor(-30.0);
    fx.RT = 65000; // a reflectance threshold of -65 dB, under the fixtures' reflections
    t->ozmParams->MAX = 60000; // zero level -60 dB
    t->ozmParams->Scale = 1000;
    t->dataPts->GetFirstSet()->points.assign(levels.size(), 0);
    t->dataPts->RebuildValues();
    for (size_t i = 0; i < levels.size(); ++i)
        t->dataPts->SetPoint(static_cast<int32_t>(i), levels[i]);
    t->InitLevels();
    return t;
}

inline constexpr double kSlope = 0.0005; // dB per point (and per time unit)

// Level of the undisturbed line at point k.
inline double LineAt(double k, double base = -5.0) {
    return base - kSlope * k;
}

// `base` dB at point 0 falling by kSlope per point; from point `at` on lowered by `step` dB.
inline std::vector<double> StepLine(int n, int at, double step, double base = -5.0) {
    std::vector<double> v(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        v[static_cast<size_t>(k)] = LineAt(k, base) - (k >= at ? step : 0.0);
    return v;
}

inline TSorBlockKeyEvents1E* NewEvent(int32_t ept, const char* code, int32_t ml1, int32_t ml2, int32_t ml3,
                                      int32_t ml4, int32_t ml5 = 0) {
    auto* e = new TSorBlockKeyEvents1E();
    e->EPT = ept;
    e->EC = code;
    e->ML[0] = ml1;
    e->ML[1] = ml2;
    e->ML[2] = ml3;
    e->ML[3] = ml4;
    e->ML[4] = ml5;
    return e;
}

// dB/km x 1000 of the line's fall at group index gi.
inline double AciOfLine(int32_t gi = kGi) {
    return kSlope * 1000 * (gi * 1e-5) / 2.997925e-5;
}

} // namespace events_test
