#pragma once
// Drawing the traces of a trace window onto its display's marker box: the trace point by point or, with
// more points in view than pixel columns, one min/max stroke per column; the traces embedded in it in
// ever greyer colours; a temperature trace's threshold lines. Then the paint of the whole list, the
// current trace on top and the event info boxes over it.
//
// Display coordinates: x in 1e-5 km, y ordinates in 0.001 dB growing downwards.
#include "platform/ui/canvas.h"

#include <cstdint>

class TRef;
class TSorData;
class TRefEventInfoDraw;

// Threshold level of a temperature window that is not set: any value of -900 or less.
constexpr double kThresholdUnset = -999.99;
constexpr TColor kThresholdLineColor = 714250; // red 10, green 230, blue 10

// What the drawing reads of the display: its view and value bounds, its client size and canvas.
struct TTraceViewport {
    int32_t XValueMin = 0;
    int32_t XValueMax = 100;
    int32_t XBorderMin = 0;
    int32_t XBorderMax = 100;
    int32_t YBorderMin = 0;
    int32_t YBorderMax = 30;
    int32_t YValueMin = 0;
    int32_t YValueMax = 30;
    int32_t Width = 0;  // client width W
    int32_t Height = 0; // client height H
    TCanvas* Canvas = nullptr;
};

// Marks all four levels unset; returns the array.
double* InitThresholdLevels(double levels[4]);

// The trace's colour pulled toward grey, once per nesting level of embedded traces.
TColor GreyedColor(TColor c);

// Pixel row of display ordinate d; rows far outside the box are held to 16383 and -16382.
int LevelToPixelY(const double levels[4], int d, const TTraceViewport& view);

// Pixel column of display position x; 1 when the view has no width.
int PositionToPixelX(int32_t x, const TTraceViewport& view);

// Draws `ref` (and the traces embedded in it) unless it is null, hidden or has no points. The trace
// window passes yOffset 0, yScale 1000, xScale 100000.
void DrawTraces(const double levels[4], TRef* ref, const TTraceViewport& view, double yOffset, double yScale,
                double xScale);

// One threshold line of a temperature trace across its whole length; k is DrawTraces' ordinate base.
void DrawThresholdLine(const double levels[4], TSorData* trace, const TTraceViewport& view, double level,
                       double k, double yScale, double xScale);

// The trace window's paint of its display: every trace but the current one in list order, then the
// current one on top, then (when showEventInfo is on, the current trace is not hidden and info is given)
// the event info boxes. `info` must have its canvas set. Nothing for an empty list.
void PaintRefList(const double levels[4], TRef* const* refs, int count, int current,
                  const TTraceViewport& view, bool showEventInfo, TRefEventInfoDraw* info);
