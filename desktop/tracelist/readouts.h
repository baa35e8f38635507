#pragma once
// Texts of a trace window's read-outs: the five marker values of the main form, the two view-area
// labels and the nine status panels. Plain functions over a trace, so the window and tests share them.
#include <array>
#include <cstdint>
#include <string>

class TLenUnit;
class TSorData;

// Display regimes, numbered as the trace display numbers them.
namespace readout_regime {
constexpr int32_t kLength = 1, kApprox = 2, kDamping = 3, kReflection = 4, kDeadZone = 5, kORL = 6;
}

// One fitted approximation line: level per SOR time unit, and level, over the points from time t1 to t2.
struct TApproxFit {
    double slope = 0;
    double intercept = 0;
    double t1 = 0;
    double t2 = 0;
    bool slopeFitted = true; // false: the slope was given (the fibre's typical one), only the level fitted
};

struct TMarkerReadouts {
    std::string L1, L2, DL, DB, DBL; // lblL1Value, lblL2Value, lblDLValue, lblDBValue, lblDBLValue
};

// Values measured by a running acquisition, which replace the stored ones in the status bar.
struct TLiveValues {
    int32_t averagingTime = 0; // 0.1 s
    int32_t averagingCount = 0;
    double resolutionKm = 0; // point spacing
};

// The marker read-outs of `regime` for markers at `positions` (0..4, 1e-5 km) with the window's three
// approximation lines. A trace without points gives five empty texts.
TMarkerReadouts ComputeMarkerReadouts(TSorData* trace, int32_t regime, const int32_t positions[5],
                                      const TApproxFit fits[3], TLenUnit& unit);

// "X: [a, b] unit; d unit/div" for the view's X borders (1e-5 km) and its vertical grid line count;
// a positive `divisionKm` is the grid's own step (round steps) in place of the even division.
std::string FormatViewAreaX(int32_t xBorderMin, int32_t xBorderMax, int32_t verticalLines, TLenUnit& unit,
                            const char* divText, double divisionKm = 0);
// "Y: [a, b] dB; d dB/div" for the view's Y borders (0.001 dB, larger lower) in the value range whose
// top is the level `topLevel` (the first trace's upper display level: 0 dB, or the highest degree of a
// temperature trace); a positive `division` is the grid's own step (round steps).
std::string FormatViewAreaY(int32_t yBorderMin, int32_t yBorderMax, int32_t yValueMin, int32_t yValueMax,
                            int32_t horizontalLines, const char* levelUnit, const char* divText,
                            double topLevel = 0.0, double division = 0);

// The nine status panels for a trace with points (nine empty texts otherwise); `xBorderMin` chooses
// the pulse width shown; `live` may be null.
std::array<std::string, 9> FormatStatusPanels(const TSorData* trace, TLenUnit& unit, int32_t xBorderMin,
                                              const TLiveValues* live);

// The description under the open dialog's preview: date and time, mainframe and serial, group index
// with fibre and wavelength, range and resolution, first and last distance, averaging, pulse width;
// eight lines, the last without a line feed. Code page 1251.
std::string FormatPreviewDescription(const TSorData* trace, TLenUnit& unit);
// The instrument's serial number as the trace stores it: the mainframe's where it stores one (a number
// of 1 or more, or a text holding such digits), else the optical module's.
std::string InstrumentSerial(const TSorData* trace);
