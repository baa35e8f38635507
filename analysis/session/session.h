#pragma once
// One analysis request: the thresholds it runs with, what the stages learn about the trace (point
// counts, noise level, recovery rate, start and end of the fibre), the monitoring parameters of a
// comparison, and the result lines the key-event table is finally built from. Created at the start of
// one module call and destroyed at its end; nothing carries over to the next call.
//
// Positions are km from the trace's zero (no user offset), levels dB on the trace's scale (0 at the
// top, backscatter below it), time positions in units of 100 ps.
#include "analysis/thresholds/thresholds.h"
#include "common/base/oxarray.h"

#include <cstdint>
#include <string>
#include <vector>

class TSorData;

// A straight backscatter section and the event that closes it.
class TAnalysisLine {
public:
    double L1 = 0;      // km: start of the section
    double L2 = 0;      // km: end of the section, start of the closing event
    double EventKm = 0; // km: event point that closes the section
    double P1 = 0;      // dB: backscatter level at L1
    double P2 = 0;      // dB: backscatter level at L2
    double Extra = 0;   // dB: the section's line at EventKm once the line is classified
    double Splice = 0;  // dB: loss of the closing event
    double Refl = 0;    // dB: peak value of the closing event
    double PeakKm = 0;  // km: position of that peak
    char Class = 0;     // 'S', 'R', 'V', 'N', 'P', or the provisional '_'

    // Fall of the section in dB/km; 0 for a section of no length.
    double Slope() const { return L2 == L1 ? 0.0 : (P1 - P2) / (L2 - L1); }
};

class TAnalysisSession {
public:
    int32_t PointCount = 0;
    double LastSlope = 0;     // dB/km, last line found by the event search
    double ExpectedSlope = 0; // dB/km, expected attenuation of the fibre
    double SlopeLimit = 20.0; // upper slope of the first backscatter-start search
    double RecoveryRate = 0;  // dB per time unit; 0 stops the analysis
    double ReflHeight = 0;    // dB: peak height of a reflection at the threshold, at time 0
    double Polar = 0;         // dB: noise amplitude of the detection tests
    double RecoveryTime = 0;  // time units: 1.5 / RecoveryRate
    int32_t PulsePoints = 0;  // points under the pulse
    int32_t EventPoints = 0;  // points under the pulse and one recovery time
    int32_t WidePoints = 0;   // points under the pulse and three recovery times

    // Monitoring parameters; set only for a comparison against a base trace.
    double EvtDetectDeltaCT = 0;
    double EvtSearchStep = 0;
    double EvtDetectDeltaLen = 0;
    double EvtRDetectDeltaLen = 0;
    double AutoLT = 0;
    double AutoRT = 0;
    double AutoCT = 0;
    double AutoET = 0;
    double NoLinkDistance = 0;
    double NoLinkDeltaDB = 0;
    double EventRT = 0;
    bool CorrectMarkers = false;
    double EvtChangeLT = 0;
    double EvtChangeCT = 0;
    double EvtChangeET = 0;

    TTH Thresholds{"ThresH.ini"};

    double LastEventKm = 0;  // km: start of the section that ends at the fibre end
    double Lend = 0;         // km: fibre end
    double FirstPassEndKm = 0; // km: the fibre end of a first pass that handed over to the searches; 0: none
    double StartKm = 0;      // km: start of the fibre behind the launch edge
    double NoiseLevel = 0;   // dB
    bool FloorClipped = false; // every point under the instrument's floor written as one constant
    double FirstRefl = 0;    // dB: peak of the launch reflection
    double FirstReflTime = 0; // time units: position of that peak
    double EndPeak = 0;      // dB: peak of the line that ends at the fibre end
    double StartLevel = 0;   // dB: backscatter extrapolated back to the first point
    double TrackLevel = 0;   // dB: backscatter at the end of the last accepted section
    double Loss = 0;         // dB: end-to-end loss
    std::string EndNote;     // why the fibre end stands unjudged, for the analysis log; empty: judged
    // Per point, the change that takes the lag of the first pass's trailing smoothing back (empty: no
    // such smoothing). The search runs on the smoothed points; the table is measured with this added.
    std::vector<float> LagCorrection;

    TOxArray<TAnalysisLine>* Lines = nullptr; // owned; in distance order
    TSorData* Trace = nullptr;                // not owned

    TAnalysisSession();
    ~TAnalysisSession();
    TAnalysisSession(const TAnalysisSession&) = delete;
    TAnalysisSession& operator=(const TAnalysisSession&) = delete;

    // Noise statistics that need the trace or the session.
    // Window in points for averaging at `level`: the noise window for the level's height above
    // NoiseLevel, halved above 20 points, then bounded to minimum .. maximum.
    int AveragingWindow(double level, double q, int minimum, int maximum) const;
    // Whether a loss of x dB is believable for the trace's wavelength.
    bool IsPlausibleLoss(double x) const;
    // Whether a section falling x dB/km lies at a fibre's slope (`FibreSlopesAt`), each bound widened by
    // `unsure`, what the noise leaves the measured slope uncertain by. The one reading of "fibre" the rules
    // share.
    bool IsFibreSlope(double x, double unsure = 0.0) const;
    // The steepest fibre's slope of the trace's wavelength (dB/km), as IsFibreSlope reads it.
    double SteepestFibreSlope() const;
    // Level noise expected over one pulse width.
    double PulseNoiseLimit() const;

    // Point searches (levels of the trace, -65.5 outside the data unless said otherwise).
    // First point r from a with the next two points below L(a) (outside the data counts as 0 dB);
    // max(a, e - 2) when none.
    int FindDropBelowStart(int a, int e) const;
    // Walks back from i over a falling end while each step stays within 1.5 x of the last level.
    int FindEndStart(int i, int a, double x) const;
    // Foot of the rising edge below a, searched no further back than an event width (or b).
    int FindEdgeFootNear(int a, int b, double x) const;
    // Lowest point between two peaks that both stand more than 0.5 dB above it; 0 when none.
    int FindDipBetweenPeaks(int i, int a, int b, int c) const;
    // Level p moved by the mean rise per point over a - 1 .. a + n - 1 (linear or in dB).
    double ShiftLevelBySlope(int a, int n, bool linear, double p) const;

    // Line refits and peaks.
    // Highest level over points i .. i + n into the line's Refl and PeakKm; returns PeakKm.
    double SetLinePeak(int i, int n, TAnalysisLine& line) const;
    // P1, P2 from the least-squares line between the times of L1 and L2.
    void FitLineLevels(TAnalysisLine& line) const;
    // P1, P2 from the least-squares line between the points of L1 and L2.
    void FitLineLevelsByIndex(TAnalysisLine& line) const;
    // Level noise of the section a .. b (value, dB) and its fall per point (slope). 1 when the value
    // was bounded (or the section is too near the noise), 0 when it is a measured value or no fit.
    int FitSection(int a, int b, double& value, double& slope) const;
    // FitSection over a window that reaches back towards c, retried over a .. a + n when noisy.
    int FitSectionWindow(int a, int n, int c, double& value, double& slope) const;

    // A new result line for points a .. b closed by the event at k (c: pulse points, d: fall per point,
    // e and f: levels at a and b, both 0 or above when the caller has none). Classifies it and, with a
    // previous line, settles that line's splice and class. The caller owns the new line.
    TAnalysisLine* NewLine(TAnalysisLine* previous, int a, int b, int k, int c, float d, float e, float f);
    // Splice of each line of Lines against the next; returns the last one computed (0 when none).
    double ComputeSplices();
    // Splice of line x against line x + 1 alone.
    double ComputeSplice(int32_t x);

private:
    double Level(int i) const;
    double DistanceOf(int i) const;
    int PointOf(double km) const;
    double TimeOf(double km) const;
};

// Expected level noise (dB) of an average of n points at x dB above the noise level.
double MeanNoise(double x, int n);
// Height above the noise level at which single-point noise is q dB.
double SnrForNoise(double q);
// Points to average for level noise q at p dB above the noise level (at most 32767).
int WindowForSnr(double p, double q);
// Attenuation (dB/km, positive for a falling trace) of the least-squares line between times a and b.
double SectionAttenuation(const TSorData* trace, int a, int b);
