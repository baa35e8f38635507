#pragma once
// Where the level first leaves the straight backscatter line, and where exactly the event that causes
// the step begins. The event search walks the trace with LocateStep; the candidate detector and the
// section searches place event starts with FitEventStart.
//
// Points are signed 32-bit indexes, levels dB (float), slopes dB per point (positive: falling trace).
// Points outside the data read -65.5 dB; the routines rely on that instead of bounds checks.
#include <cstdint>

class TSorData;

// Fits a straight line followed by the pulse-shaped event of n points to the points from `start` (a
// points of window, slope b per point) and returns start + the number of line points that fit best.
int32_t FitEventStart(const TSorData* trace, int32_t start, int32_t n, int32_t a, float b);

// Walks a window of b points from `first` towards `last` and returns the point where the level leaves
// the line of slope f by more than the loss threshold d (or rises by more than the gain threshold c);
// e is the level above which window means are taken in dB instead of the linear scale. `last` when
// nothing is found (also when the trace gives no recovery rate). out receives the step in dB (the last
// run mean when nothing is found).
int32_t LocateStep(TSorData* trace, int32_t first, int32_t last, int32_t b, float c, float d, float e,
                   float f, float& out);
