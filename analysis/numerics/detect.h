#pragma once
// Detection numerics: the small scans and statistics that the detector, the section searches, the noise
// floor, the step search, the trace filter, the driver and the event measurement share. Free functions
// without state; the trace is only read.
//
// Notation: N points (first scale-factor set), L(i) the float level of point i and Ld(i) the same as a
// double, both -65.5 outside the points; indexes are signed 32-bit; "slope" arguments are expected
// attenuations per point in dB (positive: the level falls by about n x slope over n points). Levels and
// most intermediate results are single precision on purpose.
#include <cstdint>

class TSorData;

// Expected fibre attenuation in dB/km for the trace's wavelength (GenParams NW, FxdParams AW) and fibre
// type (GenParams FT, 651 multimode).
float ExpectedAttenuation(const TSorData* trace);

// Mean of p[i .. i+n-1], the window clipped at index 0; 0 when no value is left.
float ArrayMean(const float* p, int32_t i, int32_t n);
// Slides an n-value window from first towards end; returns one less than the start of the best window
// (first when the first window is best; ties go to the later window) and its mean in `mean`; -1 for a
// null array.
int32_t FindMaxWindow(const float* p, int32_t first, int32_t end, float& mean, int32_t n);
// Maximum of p[first .. last] (inclusive) into `maximum`; returns the last index holding it when mode > 0,
// else the middle of the first and last index holding it.
int32_t FindArrayMax(const float* p, int32_t first, int32_t last, float& maximum, int mode);
// FindArrayMax on L.
int32_t FindLevelMax(const TSorData* trace, int32_t first, int32_t last, float& maximum, int mode);
// First index of the minimum of L over first .. end-1 (first when nothing is smaller).
int32_t FindLevelMin(const TSorData* trace, int32_t first, int32_t end, float& minimum);

// Threshold scans, one point at a time:
// first i = start, start-1, ... >= lowest with L(i) < x; lowest - 1 when none.
int32_t FindLevelBelowBack(const TSorData* trace, int32_t start, float x, int32_t lowest);
// first i = start, start+1, ... < N with L(i) < x; N when none (start itself when start >= N).
int32_t FindLevelBelowForward(const TSorData* trace, int32_t start, float x);
// first i = start, start-1, ... >= 0 with L(i) > x; -1 when none.
int32_t FindLevelAboveBack(const TSorData* trace, int32_t start, float x);
// first i = start, start+1, ... < N with L(i) > x; N when none.
int32_t FindLevelAboveForward(const TSorData* trace, int32_t start, float x);

// Largest drop L(i) - L(i+n) for first <= i <= last - n (0 when none is positive); index receives its i
// (first when none). Returns at once with the first drop that beats the best so far and reaches limit.
float FindMaxDrop(const TSorData* trace, int32_t first, int32_t last, int32_t n, int32_t& index, float limit);
// Largest deviation of an n-point difference L(i+n) - L(i) (first <= i <= last - n) from the expected
// fall n x slope, widened over the points next to the largest step. -1.0 for a flat stretch or one
// without a complete difference (the extremes then hold the raw differences, or their start values).
float MaxStepDeviation(const TSorData* trace, int32_t first, int32_t last, int32_t n, float& minOut,
                       int32_t& minIndex, float& maxOut, int32_t& maxIndex, float slope);
// FindMaxDrop (limit 100) per km of the n points at `first`, in dB/km; index receives the drop's start.
// 0 when those n points span no distance.
float MaxDropSlope(const TSorData* trace, int32_t first, int32_t last, int32_t n, int32_t& index);

// Index of the foot of the rising edge below start, walking down to lowest; x is the step size in dB.
int32_t FindEdgeFoot(const TSorData* trace, int32_t start, int32_t lowest, double x);
// Start of the rise that ends at point `second`, searched down to `first`.
int32_t FindRiseStart(const TSorData* trace, int32_t first, int32_t second);
// Width in points of the peak at `peak`, 1.5 dB below its top, interpolated on both sides.
double PeakWidth(const TSorData* trace, int32_t peak);
// Noise level in dB of points first .. end-1 from n-point differences against the expected slope,
// bounded below by the noise-floor model; 0 when n < 1 or the level is above the limit (0.45 dB, 0.225
// for multimode fibre).
float NoiseLevel(const TSorData* trace, int32_t first, int32_t end, int32_t n, float slope);
// Fits the dip that follows a saturated stretch starting at a (up to b). Returns the end index of the
// dip and writes factor and width; 0 when there is no dip (width may still be written).
int32_t FitSectionDecay(const TSorData* trace, int32_t a, int32_t b, float slope, float& factor, float& width);
// Time at which the event starting at time a has ended, searched up to time b (the trace end when b is
// below 1 or outside the points); 0 for a null trace.
int32_t FindEventEnd(const TSorData* trace, double a, double b);
