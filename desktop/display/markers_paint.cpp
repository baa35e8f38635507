/*
 * Lets the trace painters, which work on a plain viewport, draw on a markers box. Each drawing or
 * conversion call takes a fresh snapshot of the box through ViewportOf and hands it, with its
 * other arguments, to the overload of the same name, so a resize or a new range shows in the next
 * call.
 */
#include "desktop/display/markers_paint.h"

#include "desktop/display/markers.h"

TTraceViewport ViewportOf(TMarkersBox* box) {
    TTraceViewport v;
    if (!box)
        return v;
    v.XValueMin = box->XValueMin;
    v.XValueMax = box->XValueMax;
    v.XBorderMin = box->XBorderMin;
    v.XBorderMax = box->XBorderMax;
    v.YBorderMin = box->YBorderMin;
    v.YBorderMax = box->YBorderMax;
    v.YValueMin = box->YValueMin;
    v.YValueMax = box->YValueMax;
    v.Width = box->width();
    v.Height = box->height();
    v.Canvas = box->Canvas();
    return v;
}

// A null box is let through: the default viewport is then passed on for the conversion.
int LevelToPixelY(const double levels[4], int d, TMarkersBox* box) {
    return LevelToPixelY(levels, d, ViewportOf(box));
}

void DrawTraces(const double levels[4], TRef* ref, TMarkersBox* box, double yOffset, double yScale,
                double xScale) {
    if (!box)
        return;
    DrawTraces(levels, ref, ViewportOf(box), yOffset, yScale, xScale);
}

void DrawThresholdLine(const double levels[4], TSorData* trace, TMarkersBox* box, double level, double k,
                       double yScale, double xScale) {
    DrawThresholdLine(levels, trace, ViewportOf(box), level, k, yScale, xScale);
}

void PaintRefList(const double levels[4], TRef* const* refs, int count, int current, TMarkersBox* box,
                  bool showEventInfo, TRefEventInfoDraw* info) {
    if (!box)
        return;
    PaintRefList(levels, refs, count, current, ViewportOf(box), showEventInfo, info);
}
