#pragma once
// Traces for the filter tests: generated fibre links loaded into a TSorData as the analysis sees them
// after a load (blocks filled, display levels and linear copy built), and small hand-made traces.
#include "common/trace/sordata.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/sor/fibresor.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

namespace filtertest {

// Loaded from the SOR image the instrument would have written (the load builds the display levels and
// the linear copy).
inline std::unique_ptr<TSorData> ToTrace(const sim::fibre::FibreTrace& g) {
    auto made = sim::fibre::MakeSorData(g);
    std::vector<uint8_t> image;
    if (sim::fibre::SaveSorImage(*made, image) != 0)
        throw std::runtime_error("generated trace not saved");
    auto t = std::make_unique<TSorData>();
    TSorFile f(image.data(), image.size());
    if (t->LoadGuarded(f) != 0)
        throw std::runtime_error("generated trace not loaded");
    return t;
}

// A single-segment trace of the given levels (dB) with DS ds (time units per 10000 points), GI 146800,
// zero level -50 dB, and its linear copy.
inline std::unique_ptr<TSorData> MakeTrace(const std::vector<double>& levels, int32_t ds = 100000,
                                           int16_t pulse = 100) {
    auto t = std::make_unique<TSorData>();
    TSorBlockFixedParameters& x = *t->fxdParams;
    x.SetPulseCount(1);
    x.PWU[0] = pulse;
    x.DS[0] = ds;
    x.NPPW[0] = static_cast<int32_t>(levels.size());
    x.GI = 146800;
    x.AR = static_cast<int32_t>(ds * 1e-4 * static_cast<double>(levels.size()));
    t->genParams->NW = 1550;
    std::vector<uint16_t> raw(levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
        raw[i] = t->dataPts->Encode(levels[i], 1000);
    t->dataPts->GetFirstSet()->points = raw;
    t->dataPts->GetFirstSet()->SF = 1000;
    t->dataPts->RebuildValues();
    t->ozmParams->MAX = 50000;
    t->ozmParams->Scale = 1000;
    t->InitLevels();
    t->BuildLinearData();
    return t;
}

inline std::vector<uint16_t> RawPoints(const TSorData& t) {
    return t.dataPts->GetFirstSet()->points;
}
inline std::vector<float> Levels(const TSorData& t) {
    return t.dataPts->values;
}

} // namespace filtertest
