#pragma once
// The measurement figures of a trace as the information dialogs show them: while a measurement fills the
// trace (work record state not 0) its own figures, else those the blocks record.
#include <cstdint>

class TSorData;

// Km per data point: the work record's spacing, else that of the first pulse-width segment.
double GetResolution(const TSorData& trace);
// Number of averages: the work record's, else FxdParams NAV / OZMParams NASF (a NASF of 0 reads as 1).
int32_t GetAveragingCount(const TSorData& trace);
// Averaging time in 0.1 s: the work record's, else FxdParams AT.
int32_t GetAveragingTime(const TSorData& trace);
