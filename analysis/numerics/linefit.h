#pragma once
// Line fits and level averages over the points of one trace, shared by the whole analysis and by the
// marker read-outs of the programs. No state: every routine reads the trace it is given.
//
// Notation: P(k) is the level of point k in dB (-65.5 outside the points of the first scale-factor set),
// N the number of those points, Lin(k) its linear value (OZMParams LogToLinear(P(k), 0)). Times are in
// units of 100 ps; the time-based fits give slopes in dB per time unit, the index-based fits in dB per
// point. The double routines work in double; the float ones in single precision on purpose, because the
// detection loops are tuned to their results.
#include <cstdint>

class TSorData;

// Least-squares line of P over the points trunc(TimeToPoint(t1)) .. trunc(TimeToPoint(t2)), both
// included, with x = PointToTime(k). One point: slope 0, intercept P(i). Singular (also t2 before t1):
// slope 1.0, intercept 0.
void FitLine(const TSorData* trace, double t1, double t2, double& slope, double& intercept);
// The same under the name the display code uses.
void FitLineBetween(const TSorData* trace, double t1, double t2, double& slope, double& intercept);
// FitLine, then the line's values at t1 and t2.
void FitLineEnds(const TSorData* trace, double t1, double t2, double& y1, double& y2);

// Mean level of the n points from i (0 when n < 1). linear != 0: mean of Lin, converted back to a
// level and stretched below the zero level; linear == 0: mean of the levels, each one not above the
// zero level stretched first. No clipping to N.
double MeanLevel(const TSorData* trace, int32_t i, int32_t n, int linear);
// The first k in [from, to] whose MeanLevel(trace, k - back, n, 0) is the greatest (from when to <= from
// or n < 1): the answer of comparing every window's mean in turn, most windows ruled out by a running sum
// whose rounding cannot reach the greatest mean found so far.
int32_t FirstPeakOfMeans(const TSorData* trace, int32_t from, int32_t to, int32_t back, int32_t n);
// MeanLevel over the points that the time span [t, t + w] covers.
double MeanLevelAt(const TSorData* trace, double t, double w, int linear);
// Mean of k x P over the points from t1 to t2 (both included); the caller passes t1 <= t2.
double MeanLevelBetween(const TSorData* trace, double t1, double t2, double k);

// Single-precision mean over the n points from i, n shortened at N (0 when none is left).
// mode 0: mean of the levels, each one not above the zero level stretched first.
// mode 2: mean of the linear values (of `linear` when given, else Lin(k)), returned linear.
// other: that linear mean converted back to a stretched level.
// `linear`, when given, holds N values (as GetLinearPoints guarantees); indexes below 0 read Lin(k).
float MeanLevelF(const TSorData* trace, const float* linear, int32_t i, int32_t n, int mode);

// Single-precision least-squares line of P over the indexes j, j - step, ... down to i (step 2 when
// j - i > 30000, else 1; j is always a sample). slope: level change per point (value at x <= j is
// value + (j - x) x slope); value: the line at j. i == j: slope 0, value P(i). Singular: 1.0 and 0.
void FitLineByIndex(const TSorData* trace, int32_t i, int32_t j, float& slope, float& value);
// RMS deviation of P(i .. j-1) from the FitLineByIndex line through i and j. Returns 0 with the outputs
// untouched when j - i <= 2 or j > N; else 1 with rms and the line's values at i and j.
int LineDeviationRms(const TSorData* trace, int32_t i, int32_t j, float& rms, float& valueI, float& valueJ);
// Fits from j down to b, then grows the fit one point at a time down to a and keeps the start whose
// slope comes closest to the reference slope c (dB per point). Returns the chosen start (b when no lower
// start fits better, j when b == j); valueStart and valueJ are the line at the start and at j; deviation
// the relative slope deviation (slope - c) / c (not written when b == j).
int32_t ExtendFitBackward(const TSorData* trace, int32_t a, int32_t b, int32_t j, float c, float& valueStart,
                          float& valueJ, float& deviation);

// RMS of array[i .. j-1]; 0 when fewer than 4 values.
float ArrayRms(const float* array, int32_t i, int32_t j);
// RMS, as a level, of the linear values between the fractions fa and fb of the trace: of the "LINF" data
// when the trace has it (r unused), else of Lin(k) - r.
float LinearNoiseRms(const TSorData* trace, float fa, float fb, float r);
// The trace's linear points (EmbData item "LINF", one float per point), or null when there is none or it
// holds fewer values than the trace has points.
const float* GetLinearPoints(const TSorData* trace);

// Line through two points; slope 0 and intercept y1 when x1 == x2 or y1 == y2.
void LineThroughPoints(double x1, double y1, double x2, double y2, double& slope, double& intercept);
// Clips the segment (x1 <= x2 expected) to the rectangle; 1 with the clipped ends when a part is
// inside, else 0.
int ClipSegment(double& x1, double& y1, double& x2, double& y2, double xmin, double ymin, double xmax,
                double ymax);

// The pulse-tail model of the reflection fits (linear value) and its level (-5 log10 of it, -0.0 when the
// model is not positive).
float PulseTailModel(float a, float b, float c, int d, int e);
float PulseModelLevel(float a, float b, float c, int d, int e);
