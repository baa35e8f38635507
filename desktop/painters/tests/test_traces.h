#pragma once
// Generated traces for the desktop tests: points one spacing apart from distance 0, a colour, key and
// vendor events at chosen distances, embedded traces.
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "platform/ui/recording_canvas.h"

#include <functional>
#include <memory>
#include <vector>

namespace test_traces {

// Group index of the fixtures: 2e-5 km per time unit, near enough.
constexpr int32_t kGroupIndex = 149896;

// n points, kmPerPoint apart, level(i) in dB (temperature traces: degrees).
std::unique_ptr<TSorData> MakeTrace(int32_t n, double kmPerPoint, const std::function<double(int32_t)>& level,
                                    bool temperature = false);
std::unique_ptr<TRef> MakeRef(int32_t n, double kmPerPoint, const std::function<double(int32_t)>& level,
                              TColor color = clMaroon, bool temperature = false);

// Time (100 ps units) of a distance in km on a fixture trace.
int32_t TimeOfKm(const TSorData& trace, double km);

void AddKeyEvent(TSorData& trace, double km, const char* code, double lossDb = 0.1, double reflDb = -40,
                 double aciDbKm = 0.2);
void AddVendorEvent(TSorData& trace, double km1, double km2, double lossDb = 0.5);
// Attaches a copy of `inner` as the trace's "SOR" item.
void Embed(TSorData& outer, const TSorData& inner);

// Ops of one kind.
std::vector<TCanvasOp> OpsOf(const TRecordingCanvas& c, TCanvasOp::Kind kind);

} // namespace test_traces
