#pragma once
// Searches over the dB points of a finished trace, and the two clean-ups the read step applies right
// after the trace is assembled. Points are the decoded values of the first scale-factor set; any index
// outside it reads -65.5 dB and is never written.
#include <cstdint>

class TSorData;

// First position at or after `from` whose point lies strictly below `level`; the point count when none
// does (and `from` itself when it lies at or past the end).
int32_t FindLevelBelow(const TSorData* trace, int32_t from, float level);
// Position of the lowest point of a .. b - 1 (the first of equals); *value its level. a when the range
// holds only a.
int32_t FindMinimum(const TSorData* trace, int32_t a, int32_t b, float* value);
// Position of the highest point of a .. b, b included (the last of equals); *value its level.
int32_t FindMaximum(const TSorData* trace, int32_t a, int32_t b, float* value);
// The most negative step point(i + 1) - point(i) for i = from .. to - 1 into *fall (1.0 to start with) and
// its i into *fallPos; *fallPos is left alone when no step lies below 1.0.
void FindSteepestSteps(const TSorData* trace, int32_t from, int32_t to, float* fall, int32_t* fallPos);

// Removes the fixed offset per sampling phase that repeats with the period "SER" of the first MM record,
// estimated from the quiet, smoothly falling chunks of the trace; points at or above the level the
// receiver range leaves unaffected are kept. The linear copy "LINF" follows the corrected points.
void RemovePeriodicPattern(TSorData* trace);
// Smooths the stretch behind each sharp peak (a rise of 4 dB within a pulse length) with a first-order
// low-pass; count is the read-out count of the acquisition. Stops for good at a peak whose two ends lie too
// far apart. "LINF" is not touched.
void SmoothEventTails(TSorData* trace, int32_t count);
