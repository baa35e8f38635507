#pragma once
// One trace drawn as a curve through the view's coordinate model: below one point per pixel column a
// plain line, above it one stroke per column covering every level of the column's points. Levels are
// drawn relative to the trace's own top level.
#include "platform/ui/canvas.h"

#include <cstdint>

class CGraphModel;
class CTraceItem;

class CGraphCurve {
public:
    const uint8_t* m_pInvertBackground = nullptr; // the document's setting

    // The view passes 10000.0, 1000.0 and 0.0.
    void Draw(TCanvas& dc, const CTraceItem* item, const CGraphModel* view, double distanceFactor,
              double levelFactor, double levelOffset) const;
    // Pixel row of a y value, held within -16384 .. 16383.
    static int ClampY(int yData, const CGraphModel& view);
};
