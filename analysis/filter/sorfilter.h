#pragma once
// The trace filter: the one object through which the points of a loaded trace are changed for display
// and analysis. It keeps the unprocessed points aside in the trace (or puts them back), runs the
// procedure a processing mode selects on the DataPts block in place, and records in the vendor
// parameters (the filtered flag) whether the points are now processed. Mode 7 runs the event detector
// (TEventDetector) that prepares the automatic analysis. The tail background correction lives here too; it is called
// directly, outside the processing modes.
#include "common/trace/sordata.h"

#include <cstdint>
#include <vector>

// One event candidate of the mode-7 pass: the layout of the detector's own table and of the caller's
// Events array.
struct TFilterEvent {
    int32_t Start = 0;        // point where the event's rise begins
    int32_t FallStart = 0;    // point where the fall after the rise was registered
    int32_t Peak = 0;         // point of the highest linear value of the event
    int32_t End = 0;          // point where the event region ends
    int32_t PeakStrength = 0; // strength code of the rise, 0 or positive (about log2 of height / noise)
    int32_t DropStrength = 0; // strength code of the drop, 0 or negative
    char Class = 0;           // 'r', 'R', 'G', 's', 'I', 'E' or '0'
};

// Records the caller's Events array must hold for mode 7.
constexpr int32_t kFilterEventCapacity = 200;

// Exponentially decaying weights of the weighted-average filter; weight 0 applies to the newest sample.
class TFilter {
public:
    int32_t count = 0;           // number of weights; 0 = no filter
    std::vector<double> weights; // count values summing to 1 after SetSize

    TFilter() = default;
    ~TFilter() { SetSize(0); }
    TFilter(const TFilter&) = delete;
    TFilter& operator=(const TFilter&) = delete;

    // n below 2 releases the weights (count 0); otherwise n weights 0.125^((i + 1) / n), normalised.
    void SetSize(int n);
};

class TSorFilter : public TFilter {
public:
    TSorData* Trace = nullptr;        // not owned
    float* LinearData = nullptr;      // the trace's "LINF" item; not owned
    int32_t LinearCount = 0;          // values LinearData holds (set with it)
    TFilterEvent* Events = nullptr;   // caller's array of kFilterEventCapacity records (mode 7)
    int16_t* WindowLengths = nullptr; // caller's array, one value per point (mode 7)
    float* LagCorrection = nullptr;   // caller's array, one value per point, or null (mode 7)
    int32_t EventCount = 0;
    int32_t FirstEventPoint = 0;
    float NoiseAmplitude = 0.0f;

    TSorFilter() = default;
    explicit TSorFilter(TSorData* trace) { SetTrace(trace); }

    // A null trace changes nothing.
    void SetTrace(TSorData* trace);

    // Modes: -1 (1 when the trace is filtered, else 0), 0 restore, 5 pulse smoothing, 6 smoothing by
    // the embedded reference trace, 7 event detection, any other the weighted average. Returns the
    // detector's result after mode 7 (also kept in EventCount, with its FirstEventPoint and
    // NoiseAmplitude), else 0; -1 without a trace.
    int ProcessTrace(int mode);
    void KeepOriginalData(int mode);

    void SmoothByPulse(TSorData* trace);
    void SmoothByReference(TSorData* trace);
    void ApplyWeights(TSorData* trace);
    void LoadWeights(TSorData* trace);
    void StoreWeights(TSorData* trace);
    // Smooths a saturated start section when a decay fits it; 0 when nothing was done.
    int SmoothSection(TSorData* trace, int first, int end, float slope);
    void SmoothLinearRange(TSorData* trace, float blend, float decay, int first, int end);

    // Removes the slowly varying background from the far tail of long traces.
    void CorrectTracePoints(TSorData* trace);

private:
    // LinearData and LinearCount from the trace's "LINF" item; null when it lacks a value per point.
    void LinkLinearData(TSorData* trace);
};
