/*
 * Searches a trace by point index for a level crossing, an extreme or the steepest fall. The
 * searches are independent and keep no state; without a trace or its points, the position searches
 * hand back their starting index.
 */
#include "common/trace/sordata.h"
#include "engine/measT44/acq/tracecleanup.h"

namespace {

inline float Point(const TSorData* t, int64_t i) { return t->dataPts->GetPointF(i); }

} // namespace

int32_t FindLevelBelow(const TSorData* trace, int32_t from, float level) {
    if (!trace || !trace->dataPts) return from;
    const int64_t n = trace->dataPts->GetPointCount();
    // When no point is below the level, the result is the point count, or from if that is already
    // past the end.
    for (int64_t i = from;; ++i) {
        if (i >= n || Point(trace, i) < level) return static_cast<int32_t>(i);
    }
}

int32_t FindMinimum(const TSorData* trace, int32_t a, int32_t b, float* value) {
    if (!trace || !trace->dataPts) return a;
    float v = Point(trace, a);
    int32_t at = a;
    // b is excluded, and the first of equal minima wins.
    for (int64_t i = static_cast<int64_t>(a) + 1; i < b; ++i) {
        const float x = Point(trace, i);
        if (x < v) {
            v = x;
            at = static_cast<int32_t>(i);
        }
    }
    if (value) *value = v;
    return at;
}

int32_t FindMaximum(const TSorData* trace, int32_t a, int32_t b, float* value) {
    if (!trace || !trace->dataPts) return a;
    float v = Point(trace, a);
    int32_t at = a;
    for (int64_t i = static_cast<int64_t>(a) + 1; i <= b; ++i) {
        const float x = Point(trace, i);
        // Equal values move the position on, so the last of equal maxima wins; here b is included.
        if (x >= v) {
            at = static_cast<int32_t>(i);
            if (x > v) v = x;
        }
    }
    if (value) *value = v;
    return at;
}

void FindSteepestSteps(const TSorData* trace, int32_t from, int32_t to, float* fall, int32_t* fallPos) {
    // Only a step below 1 counts. Otherwise 1 is reported and *fallPos stays untouched.
    float f = 1.0f;
    if (trace && trace->dataPts) {
        // Each step reads point i + 1, so to itself must be a valid index.
        for (int64_t i = from; i < to; ++i) {
            const float d = Point(trace, i + 1) - Point(trace, i);
            if (d < f) {
                f = d;
                if (fallPos) *fallPos = static_cast<int32_t>(i);
            }
        }
    }
    if (fall) *fall = f;
}
