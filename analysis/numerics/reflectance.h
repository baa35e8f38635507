#pragma once
// Reflectance formulas: a reflection shows as a peak of height H (dB, one-way scale) above the
// backscatter line. These routines turn heights into reflectances and back, correct the height for a
// slow receiver, decide whether a peak counts as reflective and measure the reflectance of key events.
//
// D is a pulse width in ns, B the backscatter coefficient in dB (the trace's, GetBackscatterCoefficient),
// levels and reflectances in dB, times in units of 100 ps.
//
// The routines that may apply the receiver correction take a non-const trace: the recovery rate is
// estimated on first use and stored into the trace (OZMParams BWU1).
#include <cstdint>

class TSorData;
class TSorBlockKeyEvents1E;

// R = 10 log10((10^(0.2 H) - 1) x D) + B; H not above 0 counts as 0.001.
double ReflectanceFromHeight(double H, double D, double B);
// H = 5 log10(10^((R - B) x 0.1) / D + 1): the inverse of ReflectanceFromHeight for H > 0.
double HeightFromReflectance(double R, double D, double B);
// Peak height that reflectance R gives at time t (pulse width and backscatter of the trace).
double EventHeightForReflectance(const TSorData* trace, double t, double R);

// Receiver correction factor (at most 1) for a pulse of p ns, a receiver term q (5 x recovery rate) and
// a point term r (the duration of one point in ns); the limit g for a vanishing pulse or point term.
double PulseCorrectionFactor(double p, double q, double r);
// Correction factor for a peak at time t, from the segment holding t and the trace's recovery rate.
double ReflectancePulseCorrection(TSorData* trace, double t);
// Reflectance of a peak of height H at time t, corrected for the receiver when OZMParams BWU1 of the
// first measurement mode is not 0.
double ReflectanceAtPosition(TSorData* trace, double t, double H);
// Reflectance of the level difference from t1 to t2 (interpolated levels), placed at t2.
double ReflectanceBetween(TSorData* trace, double t1, double t2);
// Smallest peak height that counts as reflective at level L: about 2.953 dB at the noise floor, falling
// towards 0.02 dB far above it.
double ReflectiveHeightThreshold(const TSorData* trace, double L);

// True when the event's peak (ML5) stands more than x above its start (ML2). An ML5 of 0 is first set to
// the time of the maximum between ML2 and ML3 (written into the event).
bool PeakHeightAbove(const TSorData* trace, TSorBlockKeyEvents1E* event, double x);
// Reflectance of the event's peak (ML5 found as in PeakHeightAbove), its height raised to at least x.
double ReflectanceOfPeakAtLeast(TSorData* trace, TSorBlockKeyEvents1E* event, double x);
// Reflectance from the mean height over one pulse length after point i, measured above the line from
// (i, yi) to (j, yj) corrected by the drop g; 0 when the pulse spans fewer than 2 points or i >= j.
double ReflectanceOverPulse(TSorData* trace, int32_t i, double yi, int32_t j, double yj, double g);
// Reflectance (dB) of the reflective event at point a over the backscatter level b (dB), from the mean
// excess of the pulse tail over the pulse model with attenuations c and d (dB/km) and loss e (dB). 0.0
// when the pulse is too short for the receiver's recovery or runs past the data (or a is negative);
// the plain backscatter coefficient when the tail shows no excess. May store the trace's recovery rate.
double ReflectanceByPulseFit(TSorData* trace, int32_t a, double b, double c, double d, double e);
