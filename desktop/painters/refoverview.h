#pragma once
// A whole trace (or a part of its value range) drawn into a rectangle of any canvas: one vertical
// min/max stroke per pixel column, so it is cheap enough to redraw on every view change. On top of it
// the frame of the part the trace display shows, two marker lines, a dotted grid and event glyphs.
// Used by the main form's overview box, the open dialog's preview and the trace report.
#include "platform/ui/canvas.h"

#include <cstdint>

class TRef;
class TSorData;

class TRefOverview {
public:
    TCanvas* canvas = nullptr; // not owned
    TRect rect;                // drawing rectangle, pixels
    TRect viewFrame;           // frame last drawn, pixels
    int32_t unused = 0;
    TColor markerColor = clBlack;
    bool linear = false;      // the last picture is the linear view: no frame, no markers over it
    int32_t lastMarker1 = -1; // pixel columns of the marker lines; -1: not drawn
    int32_t lastMarker2 = -1;
    int32_t originX = 0; // value coordinates at the rectangle's left and top edges
    int32_t originY = 0;
    double scaleX = 0; // pixels per value unit
    double scaleY = 0;

    TRefOverview();

    void SetCanvas(TCanvas* c, int left, int top, int right, int bottom);

    // Draws the trace over valueRect (value units: x 1e-5 km, y 0.001 dB; null: the trace's whole range).
    // The trace window passes xScale 100000, yScale 1000, yOffset 0.
    void DrawRef(TRef* ref, const TRect* valueRect, bool clear, bool drawFrame, bool traceColour,
                 double yOffset, double yScale, double xScale, const TRect* frameRect);
    // Focus rectangle around the view (value units); with eraseOld the previous one is removed first.
    void DrawViewFrame(bool eraseOld, TRect frame);
    // Two XOR marker lines at value positions; lines whose column did not change are left alone.
    void DrawMarkers(int32_t position1, int32_t position2, bool savePen);
    // The trace on its normalised linear scale (0..1), with the zero level written in a corner.
    void DrawRefLinear(TRef* ref);
    void DrawGrid(int rows, int cols, TColor color);
    void DrawEventMarks(TRef* ref, bool keyEvents, bool vendorEvents);
    // One glyph: key event keyEvent (-1: none) and vendor event vendorEvent (-1: none); an index past
    // the table's end stands for its last event.
    void DrawEventMark(TRef* ref, int keyEvent, int vendorEvent);

    // Pixel column (relative to the rectangle) of a SOR time, as the glyphs place it.
    int32_t ColumnOfTime(const TSorData* trace, double t) const;
};
