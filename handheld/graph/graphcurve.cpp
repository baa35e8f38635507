/*
 * Draws one trace as a polyline clipped to the part in view. Draw finds the range of points the
 * view shows, with a margin at each end, then picks one of two ways by comparing the points with
 * the pixel width. Both ways turn distances and levels into data units and then into pixels
 * through the view, with ClampY bounding the rows. The canvas pen is put back on every way out
 * once it has been changed.
 */
#include "handheld/graph/graphcurve.h"
#include "handheld/view/sorview.h"

#include "common/trace/sordata.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/view/graphmodel.h"
#include "handheld/view/tracelist.h"

#include <algorithm>
#include <vector>


int CGraphCurve::ClampY(int yData, const CGraphModel& view) {
    // The limits are applied to the double, before the cast, so that a far-off value cannot
    // overflow the int.
    double y = view.DataToPixelY(yData);
    if (y > 16383.0) y = 16383.0;
    if (y < -16384.0) y = -16384.0;
    return static_cast<int>(y);
}

void CGraphCurve::Draw(TCanvas& dc, const CTraceItem* item, const CGraphModel* view, double distanceFactor,
                       double levelFactor, double levelOffset) const {
    if (!item || !view || !item->m_bVisible) return;
    const TSorData& t = *item->m_pSorData;
    const int count = hh::GetPointCount(t);
    if (count <= 0 || !t.fxdParams || !t.genParams) return;
    const TCanvasPen previous = dc.Pen;
    dc.Pen = TCanvasPen{};
    dc.Pen.Width = 0;
    dc.Pen.Color = m_pInvertBackground && *m_pInvertBackground ? InvertColor(item->m_crColor) : item->m_crColor;
    const int width = view->GetClientWidth(), height = view->GetClientHeight();
    // Levels are mirrored between the limits, so higher levels get smaller y values. With limits 0
    // and 40000, top level 10000, factor 1000 and offset 0, level 20 gives 50000 - 20000 = 30000.
    const double yBase = levelOffset + (view->GetLimitStartY() + view->GetLimitEndY() + item->m_dTopLevel);
    auto xOf = [&](int i) {
        return static_cast<int>(view->DataToPixelX(static_cast<int>(distanceFactor * hh::PointToDistance(t, i) + 0.5)));
    };
    auto yOfLevel = [&](double level) { return ClampY(static_cast<int>(yBase - levelFactor * level), *view); };

    // Starting a point early lets the line enter from beyond the left edge.
    int first = static_cast<int>(hh::DistanceToPoint(t, view->GetViewStartX() / distanceFactor) - 1.0);
    if (first < 0) first = 0;
    // The end runs through the last point, so that the curve reaches it.
    int end = static_cast<int>(hh::DistanceToPoint(t, view->GetViewEndX() / distanceFactor) + 2.0);
    if (end > count) end = count;
    if (first >= end) {
        dc.Pen = previous;
        return;
    }
    // If the view begins before the trace does, the curve rises from the bottom edge at its first
    // point.
    if (view->GetViewStartX() / distanceFactor < hh::GetStartDistance(t))
        dc.MoveTo(xOf(first), height);
    else
        dc.MoveTo(xOf(first), yOfLevel(hh::GetLevel(t, first)));

    if (end - first < width) {
        for (int p = first; p < end; ++p) dc.LineTo(xOf(p), yOfLevel(hh::GetLevel(t, p)));
    } else {
        // Tells which extreme was met last, so that a column's stroke ends there and joins the
        // next column with a short step. It carries over when a column has all levels equal.
        bool lastWasMax = true;
        int p = first;
        const bool ascending = hh::DistancesAscending(t);
        const std::vector<float>& values = t.dataPts->values;
        for (int c = xOf(first); c < width && p < end; ++c) {
            const double limit = view->PixelToDataX(c) / distanceFactor;
            // The next point seeds both extremes even if it lies past this column, so a column
            // without points still gets a stroke.
            double lo = hh::GetLevel(t, p), hi = lo;
            auto take = [&](double lv) {
                if (lv < lo) {
                    lo = lv;
                    lastWasMax = false;
                } else if (lv > hi) {
                    hi = lv;
                    lastWasMax = true;
                }
            };
            if (ascending) {
                const int past = hh::FirstWhere(p, end, [&](int i) { return hh::PointToDistance(t, i) > limit; });
                // Levels are read straight from the stored values as far as these reach; GetLevel
                // supplies the rest.
                const int stored = std::min(past, static_cast<int>(values.size()));
                for (; p < stored; ++p) take(values[static_cast<size_t>(p)]);
                for (; p < past; ++p) take(hh::GetLevel(t, p));
            }
            // Does the whole work when distances do not ascend; after the branch above, p is
            // already past the column and the loop ends at once.
            for (; p < end && hh::PointToDistance(t, p) <= limit; ++p) take(hh::GetLevel(t, p));
            if (lastWasMax) {
                dc.LineTo(c, yOfLevel(lo));
                dc.LineTo(c, yOfLevel(hi));
            } else {
                dc.LineTo(c, yOfLevel(hi));
                dc.LineTo(c, yOfLevel(lo));
            }
        }
    }
    dc.Pen = previous;
}
