#pragma once
// The automatic analysis of one trace: settles the thresholds, analyses the unprocessed points, runs the
// stages (first pass on the mode-7 events, else noise floor, launch, start of the backscatter, event
// search, splitting and validation) on a session, and writes the key-event table, the thresholds and the
// software-revision tag back into the trace.
#include "analysis/session/session.h"

class TSorData;
class TTH;

// The tag the analysis appends to the supplier block's software revision.
inline constexpr const char* kAnalysisRevisionTag = " VA=140128";

// The whole analysis of `trace` on session `s`. thresholds null: the trace's own LT, RT, ET and CT.
// Returns AnalyseTrace's result: 1 when the stages ran to the end, 0 when the trace proved unusable (the
// table is rebuilt all the same) or there is no trace.
int AnalyseRequest(TAnalysisSession& s, TSorData* trace, const TTH* thresholds);
// The whole analysis of `trace` on its own thresholds, on a session of its own, as the analysis module
// runs it; `mainSequenceAlone` skips the first pass. True when the stages ran to the end.
bool AnalyseOnItsOwnThresholds(TSorData& trace, bool mainSequenceAlone);
// The stages on s.Trace. 1 when they ran to the end, 0 when the trace proved unusable on the way.
int AnalyseTrace(TAnalysisSession& s);
// The pass built on the mode-7 events: the number of those events (at least 2) when it produced the
// result lines, else 0.
int FirstPass(TAnalysisSession& s);
// Decides where the fibre ends once the search's steps have built the result lines (AnalyseTrace runs it,
// and nothing that moves the end runs after it): the end rules, then where the trace's backscatter ends
// over the whole trace after it. Where it cannot judge the end (no floor past it, a limit of moves reached),
// the end stays where it stood and s.EndNote says why, one line for the analysis log; else s.EndNote is
// empty. Reads s.NoiseLevel, s.FirstRefl and s.ExpectedSlope; changes s.Lines, s.Lend and s.EndPeak.
void DecideFibreEnd(TAnalysisSession& s);
// Replaces an earlier analysis tag in a software-revision text and appends the current one.
void TagSoftwareRevision(TString& sr);
