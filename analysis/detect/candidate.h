#pragma once
// The event candidate detector of the analysis' first pass: from a start point it looks for the next
// place where the trace leaves its backscatter line by more than the noise of the stretch allows.
//
// Points are signed 32-bit indexes, levels dB, slopes dB per point (positive: falling trace). The window
// lengths are those of the mode-7 pass: one value per point of the trace.
#include <cstdint>

class TSorData;

// Looks for the next candidate between a and end (taken at most at the point count). slope (in/out): expected
// fall per point, refined on a clean stretch. step: size of the step found. sectionEnd: where the backscatter
// before the candidate ends (or where the slope settled). limit (in/out): a point found by an earlier call (0
// at first); on return the point up to which the stretch was examined. Returns the candidate point, or 0 when
// there is none (also when the trace gives no recovery rate).
int32_t DetectEventCandidate(TSorData* trace, int32_t a, int32_t end, float& slope, float& step,
                             const int16_t* windowLengths, int32_t& sectionEnd, int32_t& limit);

// Loss corrected for the difference between the slope measured around the windows i0..i1 and i2..i3
// and the expected slope; c is a noise offset.
float CorrectLossForSlope(const TSorData* trace, int32_t i0, int32_t i1, int32_t i2, int32_t i3, float loss,
                          float slope, float c);
// Largest slope-corrected n-point step from start up to limit, and its position; a step reaching d
// restarts the search around it.
float FindLargestStep(const TSorData* trace, int32_t start, int32_t limit, int32_t n, int32_t& pos,
                      float slope, float d);
// First point from a where two n-point drops agree with the slope within the factor k; -1 when none.
int32_t FindSettledSlope(const TSorData* trace, int32_t a, int32_t b, int32_t n, float k, float slope);
// Slope per point refined from line fits over the last two thirds of a .. b; c when they disagree.
float RefineSlope(const TSorData* trace, int32_t a, int32_t b, float c);
// Spread of the n-point differences of a .. b against the slope, with one dominant step left out.
float NoiseSpread(const TSorData* trace, int32_t a, int32_t b, int32_t n, float slope);
