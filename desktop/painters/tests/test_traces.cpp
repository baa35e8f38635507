/*
 * Builds synthetic traces for the desktop tests and filters what a recording canvas took down.
 * MakeTrace lays out evenly spaced points and fills them from a level function; MakeRef puts such
 * a trace into a coloured reference. The event helpers append to a finished trace and convert km
 * with its own group index, so events and points share one distance scale.
 */
#include "desktop/painters/tests/test_traces.h"

#include <cmath>

namespace test_traces {

std::unique_ptr<TSorData> MakeTrace(int32_t n, double kmPerPoint, const std::function<double(int32_t)>& level,
                                    bool temperature) {
    auto t = std::make_unique<TSorData>();
    TSorBlockFixedParameters& fx = *t->fxdParams;
    fx.SetPulseCount(1);
    fx.PWU[0] = 100;
    fx.GI = kGroupIndex;
    // The divisor is the km covered in one time unit: 299792.5 / 1.49896 * 1e-10, about 2e-5. A
    // spacing of 0.0005 km gives about 25 units, stored as 250000.
    const double unitsPerPoint = kmPerPoint / (299792.5 / (kGroupIndex * 1e-5) * 1e-10);
    fx.DS[0] = static_cast<int32_t>(std::lround(unitsPerPoint * 10000));
    fx.NPPW[0] = n;
    if (temperature) {
        t->ozmParams->TYP = "TC";
        t->dataPts->SetDataMode(2);
        t->dataPts->GetFirstSet()->SF = 10000; // 0.01 degree per count
    }
    t->dataPts->GetFirstSet()->points.assign(static_cast<size_t>(n), 0);
    t->dataPts->RebuildValues();
    for (int32_t i = 0; i < n; ++i)
        t->dataPts->SetPoint(i, level(i));
    t->InitLevels();
    return t;
}

std::unique_ptr<TRef> MakeRef(int32_t n, double kmPerPoint, const std::function<double(int32_t)>& level,
                              TColor color, bool temperature) {
    auto ref = std::make_unique<TRef>();
    // The made trace is destroyed at the end of this statement, so ref->data must not point into
    // it afterwards.
    ref->data->Assign(MakeTrace(n, kmPerPoint, level, temperature).get());
    ref->Color = color;
    return ref;
}

int32_t TimeOfKm(const TSorData& trace, double km) {
    return static_cast<int32_t>(std::lround(km / (299792.5 / (trace.fxdParams->GI * 1e-5) * 1e-10)));
}

void AddKeyEvent(TSorData& trace, double km, const char* code, double lossDb, double reflDb, double aciDbKm) {
    auto* e = new TSorBlockKeyEvents1E;
    e->EPT = TimeOfKm(trace, km);
    e->EC = code;
    e->EL = static_cast<int16_t>(std::lround(lossDb * 1000));
    // Stored in thousandths: the default -40 becomes -40000, too large for the 16 bits that
    // suffice for loss and ACI.
    e->ER = static_cast<int32_t>(std::lround(reflDb * 1000));
    e->ACI = static_cast<int16_t>(std::lround(aciDbKm * 1000));
    trace.keyEvents->events.Add(e);
    trace.keyEvents->TNKE = static_cast<int16_t>(trace.keyEvents->events.count);
    trace.keyEvents->Renumber();
}

void AddVendorEvent(TSorData& trace, double km1, double km2, double lossDb) {
    auto* e = new TSorBlockOZMEvents1E;
    e->ML[0] = TimeOfKm(trace, km1);
    e->ML[1] = TimeOfKm(trace, km2);
    e->EL = static_cast<int16_t>(std::lround(lossDb * 1000));
    trace.ozmEvents->events.Add(e);
    // The count is kept apart from the list and must follow each Add.
    trace.ozmEvents->TNE = static_cast<int16_t>(trace.ozmEvents->events.count);
}

void Embed(TSorData& outer, const TSorData& inner) {
    auto* item = new TEmbData1E;
    item->SetDescription("SOR");
    item->SetSorData(&inner);
    outer.embData->AddItem(item);
}

// Keeps the recorded order, on which the tests' index checks rely, and returns copies that outlast
// a clearing of c.ops.
std::vector<TCanvasOp> OpsOf(const TRecordingCanvas& c, TCanvasOp::Kind kind) {
    std::vector<TCanvasOp> out;
    for (const TCanvasOp& op : c.ops)
        if (op.kind == kind)
            out.push_back(op);
    return out;
}

} // namespace test_traces
