#pragma once
// The trace drawing on a markers box: the box gives its bounds, client size and canvas as the viewport.
#include "desktop/painters/refdraw.h"

class TMarkersBox;

// The box's bounds, size and canvas; the default viewport for no box.
TTraceViewport ViewportOf(TMarkersBox* box);

int LevelToPixelY(const double levels[4], int d, TMarkersBox* box);
// These draw nothing without a box.
void DrawTraces(const double levels[4], TRef* ref, TMarkersBox* box, double yOffset, double yScale,
                double xScale);
void DrawThresholdLine(const double levels[4], TSorData* trace, TMarkersBox* box, double level, double k,
                       double yScale, double xScale);
void PaintRefList(const double levels[4], TRef* const* refs, int count, int current, TMarkersBox* box,
                  bool showEventInfo, TRefEventInfoDraw* info);
