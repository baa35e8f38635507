#pragma once
// Traces for the detector tests: generated links loaded the way the analysis sees them, and small
// hand-made traces whose levels are exact.
#include "common/trace/sordata.h"
#include "sim/fibre/generator.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace detect_test {

// The generated trace saved as a SOR image (with the instrument's noise figures) and loaded back.
inline std::unique_ptr<TSorData> ToTrace(const sim::fibre::FibreTrace& g) {
    auto written = sim::fibre::MakeSorData(g);
    std::vector<uint8_t> image;
    EXPECT_EQ(sim::fibre::SaveSorImage(*written, image), 0);
    auto t = std::make_unique<TSorData>();
    TSorFile f(image.data(), image.size());
    EXPECT_EQ(t->LoadGuarded(f), 0);
    return t;
}

// 100 ns pulse sampled every 2 m; noise in dB of one shot (very low: practically noise-free).
inline sim::fibre::Acquisition Acquisition100ns(double singleShotNoiseDb, int32_t points = 6000) {
    sim::fibre::Acquisition a;
    a.segments = {sim::fibre::PulseSegment{100, 2.0, points}};
    a.singleShotNoiseDb = singleShotNoiseDb;
    return a;
}

// Point index of the first truth event of the given kind (-1 when none).
inline int32_t TruthPoint(const sim::fibre::FibreTrace& g, sim::fibre::EventKind kind) {
    for (const auto& e : g.events)
        if (e.kind == kind)
            return static_cast<int32_t>(g.TimeToPoint(e.time));
    return -1;
}

// Replaces the points of a trace by the given levels (rounded to the stored 0.001 dB).
inline void SetLevels(TSorData& t, const std::vector<double>& levels) {
    t.dataPts->GetFirstSet()->points.assign(levels.size(), 0);
    t.dataPts->RebuildValues();
    for (size_t i = 0; i < levels.size(); ++i)
        t.dataPts->SetPoint(static_cast<int32_t>(i), levels[i]);
}

} // namespace detect_test
