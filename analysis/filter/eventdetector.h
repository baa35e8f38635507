#pragma once
// The mode-7 event detector that prepares the automatic analysis: one walk over the linear points that
// smooths the trace with an adaptive running mean and, on the same mean, follows rises and falls to
// collect event candidates; then the records at the end of the data, echo trimming and the bridging of
// dead zones. The trace filter runs it for processing mode 7.
#include "analysis/filter/sorfilter.h"

#include <algorithm>
#include <cstdint>

class TEventDetector {
public:
    TSorData* Trace = nullptr;          // not owned
    const float* LinearData = nullptr;  // the trace's "LINF" item; not owned
    int32_t LinearCount = 0;            // values LinearData holds
    float NoiseAmplitude = 0.0f;        // set by Run once the noise window has been measured
    int32_t FirstEventPoint = 0;        // set by Run when it writes records
    // Caller's array of one value per point (or null): Run writes there the change of level that takes
    // the lag of the trailing mean written on the points back (0 where there is none).
    float* LagCorrection = nullptr;

    TEventDetector() = default;
    // Links the trace's linear copy when it holds a value for every point.
    explicit TEventDetector(TSorData* trace);

    // The whole pass on Trace: writes the smoothed levels into its points and returns the number of
    // records written to events, or -1 when the pass cannot run (no trace, no usable linear copy, no
    // point spacing or group index, a noise floor at zero). events must hold kFilterEventCapacity records
    // (null: the records before the echo trimming are only counted); windowLengths one value per point
    // (or null).
    int Run(TFilterEvent* events, int16_t* windowLengths);

    // Strength of a record: the larger of its rise and (negated) drop codes.
    static int Strength(const TFilterEvent& r) { return std::max(r.PeakStrength, -r.DropStrength); }

    // Pieces of the pass, public for their tests. They read LinearData (0 outside the points).
    int ShrinkWindow(int y, int n, int m, float& sum) const;
    int DropStrength(int i, int end, int p, int w, float x) const;
    int PeakStrength(int i, int end, int p, int q, int v, float x, int& f2) const;
    int RefineEventEnd(TSorData* trace, TFilterEvent& rec, int limit) const;
    int FindLateEvent(TSorData* trace, int start, int end, int p, const int16_t* windowLengths,
                      float amplitude) const;
    void BridgeDeadZones(TSorData* trace, TFilterEvent* records, int count) const;
    int TrimEchoes(TSorData* trace, int count, const TFilterEvent* records, TFilterEvent* output) const;

private:
    class Pass;

    // LinearData[i], 0 outside the points (or without linear data).
    float Lin(int64_t i) const { return LinearData && i >= 0 && i < LinearCount ? LinearData[i] : 0.0f; }
    void LinkLinearData();
    void EchoRules(TSorData* trace, int count, const TFilterEvent* records, int& kept, int& first) const;
    bool DistinctEvents(TSorData* trace, const TFilterEvent& q, const TFilterEvent& r) const;
};
