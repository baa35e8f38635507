#pragma once
// Comparison of a newly measured trace (the current trace) with a base trace of the same fibre: the
// base's key events are carried over to the current trace, a fibre end that moved nearer and new events
// in sections whose attenuation changed are found, and per-event deviations, alarm flags and a result
// code are written into the current trace's "RFTSEvents" block. A second mode only re-evaluates the
// alarms of a trace compared before.
//
// Positions are times in units of 100 ps; a time t of a trace is (t - UO) / (GI x 1e-5) x 2.997925e-5 km
// from its zero. The tuning values live in the session (LoadMonitorParameters).
#include "analysis/session/session.h"

#include <cstdint>

class TSorData;
class TSorBlockKeyEvents1E;
class TSorBlockRFTSEvents1E;
class TThresholdsRFTSSet;

// Result codes of a comparison.
enum : int {
    MONITOR_COMPARED = 1,
    MONITOR_NO_LINK = 10002,      // the two traces differ too much at the link-check distance
    MONITOR_NO_LEVEL = 10003,     // no valid active alarm level (or traces that cannot be compared)
    MONITOR_FIBRE_SHORTER = 10004 // the current fibre ends nearer than the base's
};

// Record flags of a monitoring-event record and of the "RFTSEvents" block.
enum : uint16_t {
    MONITOR_RECORD_COMPARED = 1,
    MONITOR_RECORD_INSERTED = 2,
    MONITOR_RECORD_ALARM = 4,
    MONITOR_RECORD_FIBRE_END = 8,
    MONITOR_BLOCK_ALARM = 4,
    MONITOR_SLOT_TESTED = 2,
    MONITOR_SLOT_EXCEEDED = 4,
};

// The whole comparison; returns the result code, which is also stored as the current trace's
// MonitorResult. Never throws: whatever cannot be compared gives 10003.
int Monitor(TAnalysisSession& s, TSorData* base, TSorData* current, bool reevaluate);

// Defaults, then the universal parameters of the base's "RFTSParams" of the same names.
void LoadMonitorParameters(TAnalysisSession& s, const TSorData* base);
// The defaults that depend on the base: "EvtDetectDeltaLen", "EvtRDetectDeltaLen", "NoLinkDistance".
// 1 with the value when the name is one of them and the trace is given, else 0.
int MonitorParameterDefault(double& value, const char* name, const TSorData* trace);

// LT, RT, ET and CT of the trace from "AutoLT", "AutoRT", "AutoET" and "AutoCT".
void ApplyAutoThresholds(const TAnalysisSession& s, TSorData* trace);
// Current ET and LT from "AutoET" and "AutoLT", RT and CT taken over from the base.
void ApplyMonitorThresholds(const TAnalysisSession& s, TSorData* current, const TSorData* base);
// The automatic analysis of the trace with the thresholds the trace itself stores.
void AnalyseWithOwnThresholds(const TAnalysisSession& s, TSorData* trace);

// Index of the first key event within 10 time units of position; -1 when none.
int FindEventNear(const TAnalysisSession& s, const TSorData* trace, double position);
// Whether the event lies within the detection distance of position (the reflective one when its peak
// stands higher than "EventRT" in the trace).
bool IsNearEvent(const TAnalysisSession& s, double position, const TSorData* trace,
                 const TSorBlockKeyEvents1E* event);
// The event of b that stands for `event` of a: the first within 10 time units, else the first near it;
// null when none.
TSorBlockKeyEvents1E* FindMatchingEvent(const TAnalysisSession& s, const TSorData* a, const TSorData* b,
                                        const TSorBlockKeyEvents1E* event);
// Position of the fibre end: the last key event, or the landmark named by the trace's "EOFLMN".
double FibreEndPosition(const TAnalysisSession& s, const TSorData* trace);
// Loss above the trace's LT and reflectance above its RT.
bool IsSignificantEvent(const TSorData* trace, const TSorBlockKeyEvents1E* event);
// The alarm tests of one record against one threshold set; `current` holds the record's block.
void CheckAlarms(const TAnalysisSession& s, TSorBlockRFTSEvents1E* record, const TThresholdsRFTSSet* set,
                 TSorData* current);

// Whether base event i changed in the current trace (attenuation, loss). An event without a
// counterpart in the current trace counts as changed.
bool EventChanged(const TAnalysisSession& s, const TSorData* base, const TSorData* current, int i);
// Inserts a measured copy of the event, moves the neighbours' markers ("CorrectMarkers") and marks its
// monitoring record as inserted (with alarm: the block's alarm flag too). Returns the inserted event,
// null when the trace refused it.
TSorBlockKeyEvents1E* InsertEventCopy(const TAnalysisSession& s, TSorData* trace, const TSorBlockKeyEvents1E* event,
                                      bool alarm);
// Whether the attenuation over times a .. b differs between the traces by more than
// "EvtDetectDeltaCT" in any window of "EvtSearchStep".
bool AttenuationChanged(const TAnalysisSession& s, const TSorData* base, const TSorData* current, int32_t a,
                        int32_t b);
