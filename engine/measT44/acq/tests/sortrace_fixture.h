#pragma once
// Small finished traces for the level searches and the clean-ups: one pulse-width segment, points set
// from levels in dB, the figures the clean-ups read in the first MM record and the header.
#include "common/trace/sordata.h"

#include <cstring>
#include <memory>
#include <vector>

namespace cleanup_fixture {

struct Spec {
    int16_t ser = 8;
    uint8_t takt = 2;
    int16_t pulseNs = 100;
    int32_t ds = 1000000;   // 0.0020419 km per point at the group index below
    int32_t gi = 146820;
    uint16_t snl = 32400;   // SNR 32.4 dB: reserve -30 dB
    int16_t dM = 0;
    uint16_t gainStep = 0;
    int16_t sf = 1000;
    uint16_t max = 50000;   // zero level -50 dB
    bool linf = false;      // a linear copy of the points
};

inline std::unique_ptr<TSorData> Make(const std::vector<float>& levels, const Spec& s = Spec{}) {
    auto t = std::make_unique<TSorData>();
    const int32_t n = static_cast<int32_t>(levels.size());
    TSorBlockFixedParameters* x = t->fxdParams;
    x->SetPulseCount(1);
    x->PWU[0] = s.pulseNs;
    x->DS[0] = s.ds;
    x->NPPW[0] = n;
    x->GI = s.gi;
    TSorBlockOZMParameters* o = t->ozmParams;
    o->MM[0].SER = s.ser;
    o->MM[0].TAKT = s.takt;
    o->SNL = s.snl;
    o->dM = s.dM;
    o->GainStepG() = s.gainStep;
    o->MAX = s.max;
    TSorBlockDataPoints1SF* set = t->dataPts->GetFirstSet();
    set->SF = s.sf;
    set->points.assign(static_cast<size_t>(n), 0);
    t->dataPts->RebuildValues();
    for (int32_t i = 0; i < n; ++i) t->dataPts->SetPointF(i, levels[static_cast<size_t>(i)]);
    if (s.linf) {
        auto* item = new TEmbData1E();
        item->SetDescription(TString("LINF"));
        item->SetSize(4 * n);
        for (int32_t i = 0; i < n; ++i) {
            const float v = o->LogToLinearF(t->dataPts->GetPointF(i), false);
            std::memcpy(item->GetBytes() + 4 * i, &v, 4);
        }
        t->embData->AddItem(item);
    }
    return t;
}

inline std::vector<float> Points(const TSorData& t) { return t.dataPts->values; }

inline std::vector<float> Linear(const TSorData& t) {
    TEmbData1E* item = t.embData->FindItem(TString("LINF"));
    std::vector<float> out;
    if (!item || !item->GetBytes()) return out;
    out.resize(static_cast<size_t>(item->dataSize / 4));
    std::memcpy(out.data(), item->GetBytes(), out.size() * 4);
    return out;
}

} // namespace cleanup_fixture
