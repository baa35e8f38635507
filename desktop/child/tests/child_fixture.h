#pragma once
// Traces made point by point for the trace window tests.
#include "common/ref/ref.h"
#include "common/trace/sordata.h"

#include <cmath>
#include <functional>
#include <memory>

namespace child_test {

constexpr int32_t kGroupIndex = 149896;

// n points kmPerPoint apart from distance 0; level(i) in dB (degrees for a temperature trace).
inline std::unique_ptr<TSorData> MakeTrace(int32_t n, double kmPerPoint, const std::function<double(int32_t)>& level,
                                           bool temperature = false) {
    auto t = std::make_unique<TSorData>();
    TSorBlockFixedParameters& fx = *t->fxdParams;
    fx.SetPulseCount(1);
    fx.PWU[0] = 100;
    fx.GI = kGroupIndex;
    const double unitsPerPoint = kmPerPoint / (299792.5 / (kGroupIndex * 1e-5) * 1e-10);
    fx.DS[0] = static_cast<int32_t>(std::lround(unitsPerPoint * 10000));
    fx.NPPW[0] = n;
    if (temperature) {
        t->ozmParams->TYP = "TC";
        t->dataPts->SetDataMode(2);
        t->dataPts->GetFirstSet()->SF = 10000;
    }
    t->dataPts->GetFirstSet()->points.assign(static_cast<size_t>(n), 0);
    t->dataPts->RebuildValues();
    for (int32_t i = 0; i < n; ++i)
        t->dataPts->SetPoint(i, level(i));
    t->InitLevels();
    return t;
}

inline int32_t TimeOfKm(const TSorData& trace, double km) {
    return static_cast<int32_t>(std::lround(km / (299792.5 / (trace.fxdParams->GI * 1e-5) * 1e-10)));
}

inline void AddKeyEvent(TSorData& trace, double km, const char* code, double lossDb) {
    auto* e = new TSorBlockKeyEvents1E;
    e->EPT = TimeOfKm(trace, km);
    e->EC = code;
    e->EL = static_cast<int16_t>(std::lround(lossDb * 1000));
    trace.keyEvents->events.Add(e);
    trace.keyEvents->TNKE = static_cast<int16_t>(trace.keyEvents->events.count);
    trace.keyEvents->Renumber();
}

} // namespace child_test
