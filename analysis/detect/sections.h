#pragma once
// Searches along the straight backscatter sections between events, and the result line of a section.
// They read the session's trace and its point count, noise level, event and pulse lengths and Polar.
//
// Points are signed 32-bit indexes; levels dB; "per point" slopes are the fall per point in dB.
// A search that finds nothing returns the end of its search.
#include "analysis/session/session.h"

#include <cstdint>

// First point from a where the fall over the span b lies strictly between q and p dB/km (window means of
// b/10 + 1 points), searched while a < c - b/10 - 1 - b; the point reached when none does.
int32_t FindBackscatterStart(const TAnalysisSession& s, int32_t a, int32_t b, int32_t c, double p, double q);

// Middle of the first n-point window (linear means) from `start` whose mean lies above the line that
// starts at `level` and falls by `slope` dB/km; min(PointCount, limit) - n when none does.
int32_t FindRiseAboveLine(const TAnalysisSession& s, int32_t start, int32_t limit, double level, double slope,
                          int32_t n);

// Fall per point between the n-point window means at a and at b - n; 0 when n >= b - a - n.
double SectionSlope(const TAnalysisSession& s, int32_t a, int32_t b, int32_t n);

// The window mean m of the n points from i - 1 moved on to the window from i. mode 0: dB means (levels at
// or below the zero level stretched); other modes: linear means, from `linear` (one value per point)
// when given.
float SlideMeanLevel(const TAnalysisSession& s, const float* linear, int32_t i, int32_t n, int mode, float m);

// First window start from i whose n-point mean falls below x or below the floor y (y at or above 0 means
// NoiseLevel - 2.4). n = 1 tests single points (PointCount when none falls).
int32_t FindLevelDrop(const TAnalysisSession& s, int32_t i, float x, int32_t n, float y);

// Slides a left window of d points from b towards c and compares it with right windows e .. f points
// further on. Returns the start of the first loss above x (or the point of a step just after the left
// window), or the foot of the first rise above y; the last start examined when none is found. out
// receives the step in dB (loss positive).
int32_t FindStep(const TAnalysisSession& s, double x, double y, int32_t b, int32_t c, int32_t d, int32_t e,
                 int32_t f, double sp, float& out);

// A new result line for the section a .. b closed by the event near b (n: window in points, also the
// event length of the start fit; d: fall per point; e: where the section's backscatter is known to
// start, negative for a; cls: the class letter of the closing event). The caller owns the line.
TAnalysisLine* BuildSectionLine(TAnalysisSession& s, TAnalysisLine* prev, int32_t a, int32_t b, int32_t n,
                                float d, int32_t e, char cls);
