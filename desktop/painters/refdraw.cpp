/*
 * Turns trace levels and positions into pixels in two steps: first to display units, where the
 * scaled level is subtracted from a base k, then to the view's border box. PaintRefList runs
 * DrawTraces per list entry, and DrawTraces draws a trace and follows its embedded traces inwards
 * with the same k. The canvas pen carries the colour from one nesting level to the next, so
 * DrawTraces saves it first and restores it last.
 */
#include "desktop/painters/refdraw.h"

#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/painters/pixel_math.h"
#include "desktop/painters/eventinfo.h"
#include "desktop/painters/trace_units.h"

#include <algorithm>
#include <memory>

using painters::HasDistanceScale;
using painters::HasPoints;

double* InitThresholdLevels(double levels[4]) {
    // All four start unset: a level left at 0 would draw a line at 0 degrees in every temperature window.
    for (int i = 0; i < 4; ++i)
        levels[i] = kThresholdUnset;
    return levels;
}

// A channel keeps a third of its distance from 128, so 255 becomes 170 and then 142, and 0 becomes
// 86. Results stay within 86 to 170, which fits the byte.
TColor GreyedColor(TColor c) {
    auto pull = [](int v) { return static_cast<uint8_t>(128 - (128 - v) / 3); };
    return RGB(pull(GetRValue(c)), pull(GetGValue(c)), pull(GetBValue(c)));
}

// With borders 0 and 30000 and a height of 300, ordinate 10000 lands on row 100. An empty border
// range gives row 1 instead of a division by zero. The clamp comes before the cast, which is
// undefined for a double outside the int range.
int LevelToPixelY(const double /*levels*/[4], int d, const TTraceViewport& view) {
    const double span = static_cast<double>(view.YBorderMax) - view.YBorderMin;
    const double y = span == 0 ? 1.0 : view.Height * (static_cast<double>(d) - view.YBorderMin) / span;
    if (y > 16383)
        return 16383;
    if (y < -16384)
        return -16382;
    return static_cast<int>(y);
}

int PositionToPixelX(int32_t x, const TTraceViewport& view) {
    const double span = static_cast<double>(view.XBorderMax) - view.XBorderMin;
    if (span == 0)
        return 1;
    return TruncToInt(view.Width * (static_cast<double>(x) - view.XBorderMin) / span);
}

namespace {

struct TTraceMapper {
    const double* levels;
    const TSorData* trace;
    const TTraceViewport& view;
    double k;
    double yScale;
    double xScale;

    double Km(int32_t i) const { return trace->LocationKm(trace->fxdParams->PointToTime(i)); }
    int32_t X(int32_t i) const { return PositionToPixelX(TruncToInt(Km(i) * xScale + 0.5), view); }
    double V(int32_t i) const { return trace->dataPts->GetPoint(i); }
    // Subtracting from k puts high levels at the top, as ordinates grow downwards: with k 30000
    // and yScale 1000, 20 dB gives ordinate 10000 and 5 dB gives 25000.
    int Y(int32_t i) const { return LevelToPixelY(levels, TruncToInt(k - V(i) * yScale), view); }
};

void DrawOneTrace(const TTraceMapper& m) {
    TCanvas* canvas = m.view.Canvas;
    const TSorData* trace = m.trace;
    const int32_t n = trace->dataPts->GetPointCount();
    const int32_t w = m.view.Width;
    const double leftKm = m.view.XBorderMin / m.xScale;
    const double rightKm = m.view.XBorderMax / m.xScale;

    // The extra points, one on the left and two on the right, let the line run on past the edges
    // of the view instead of stopping short of them.
    int32_t iL = TruncToInt(trace->fxdParams->TimeToPoint(trace->LocationTime(leftKm)) - 1);
    if (iL < 0)
        iL = 0;
    int32_t iR = TruncToInt(trace->fxdParams->TimeToPoint(trace->LocationTime(rightKm)) + 2);
    if (iR >= n)
        iR = n - 1;

    // A view that starts before the trace shows it rising from the bottom edge.
    if (leftKm < m.Km(0))
        canvas->MoveTo(m.X(iL), m.view.Height);
    else
        canvas->MoveTo(m.X(iL), m.Y(iL));

    if (static_cast<int64_t>(iR) - iL < w) {
        for (int32_t i = iL; i < iR; ++i)
            canvas->LineTo(m.X(i), m.Y(i));
        return;
    }

    // More points than columns: one stroke per column between the lowest and highest level in it,
    // drawn in the order the two extremes come in the data so the strokes join up.
    const double span = static_cast<double>(m.view.XBorderMax) - m.view.XBorderMin;
    int32_t j = iL;
    // Columns left of the box are invisible; however far left the first point maps, the walk starts
    // just outside the box (its points then fall into that one column).
    for (int32_t col = std::max(m.X(iL), -1); col < w && j < iR; ++col) {
        // The last x position that belongs to this column: with a left border of 0, a span of
        // 1000000 and 500 columns, column 100 takes points up to 200000.5. Width 0 needs its own
        // case because the loop can start at column -1 and still run once.
        const double limit = w == 0 ? m.view.XBorderMin + 0.5 : m.view.XBorderMin + span * col / w + 0.5;
        // j is not reset, so the walk passes over a point once. In a column without points a and b
        // both stay at j, and the stroke goes to the next point's level without consuming that
        // point.
        int32_t a = j, b = j;
        while (j < iR && m.Km(j) * m.xScale <= limit) {
            const double v = m.V(j) * m.yScale;
            if (v < m.V(a) * m.yScale)
                a = j;
            else if (v > m.V(b) * m.yScale)
                b = j;
            ++j;
        }
        if (a < b) {
            canvas->LineTo(col, m.Y(a));
            canvas->LineTo(col, m.Y(b));
        } else {
            canvas->LineTo(col, m.Y(b));
            canvas->LineTo(col, m.Y(a));
        }
    }
}

} // namespace

void DrawThresholdLine(const double levels[4], TSorData* trace, const TTraceViewport& view, double level,
                       double k, double yScale, double xScale) {
    if (!view.Canvas || !HasDistanceScale(trace))
        return;
    view.Canvas->Pen.Color = kThresholdLineColor;
    const int y = LevelToPixelY(levels, TruncToInt(k - TruncToInt(yScale * level + 0.5)), view);
    auto column = [&](double t) {
        return PositionToPixelX(TruncToInt(trace->LocationKm(t) * xScale + 0.5), view);
    };
    view.Canvas->MoveTo(column(trace->GetEndTime()), y);
    view.Canvas->LineTo(column(trace->GetStartTime()), y);
}

void DrawTraces(const double levels[4], TRef* ref, const TTraceViewport& view, double yOffset, double yScale,
                double xScale) {
    if (!ref || !view.Canvas || ref->Hidden || !HasPoints(ref->data) || !HasDistanceScale(ref->data))
        return;
    if (xScale == 0)
        return;
    // Drawn from a copy, so nothing the drawing reads can change under it.
    auto copy = std::make_unique<TSorData>();
    copy->Assign(ref->data);

    TCanvas* canvas = view.Canvas;
    const TCanvasPen saved = canvas->Pen;
    canvas->Pen = TCanvasPen{ref->Color, 0, TPenStyle::psSolid, TPenMode::pmCopy};
    // Embedded traces keep the ordinate base of the trace that holds them.
    const double k = static_cast<double>(view.YValueMin) + view.YValueMax + ref->LevelOffset + yOffset;

    TSorData* trace = copy.get();
    // An embedded trace without points is skipped, yet the walk goes on to the trace inside it.
    // Depth 0 is the outermost trace, so at most kMaxNesting + 1 traces are visited.
    for (int depth = 0; trace; ++depth) {
        if (HasPoints(trace) && HasDistanceScale(trace))
            DrawOneTrace(TTraceMapper{levels, trace, view, k, yScale, xScale});
        // Data mode 2 gets the threshold lines and ends the walk, so anything embedded in such a
        // trace is not drawn.
        if (trace->GetDataMode() == 2) {
            for (int i = 0; i < 4; ++i)
                if (levels[i] > -900)
                    DrawThresholdLine(levels, trace, view, levels[i], k, yScale, xScale);
            break;
        }
        if (depth >= TSorData::kMaxNesting || !trace->embData)
            break;
        TEmbData1E* item = trace->embData->FindItem("SOR");
        trace = item ? item->GetSorData() : nullptr;
        canvas->Pen.Color = GreyedColor(canvas->Pen.Color);
    }
    canvas->Pen = saved;
}

void PaintRefList(const double levels[4], TRef* const* refs, int count, int current,
                  const TTraceViewport& view, bool showEventInfo, TRefEventInfoDraw* info) {
    if (!refs || count <= 0)
        return;
    // An index outside the list gives no current trace: the loop then draws the whole list in
    // order, and no event info follows.
    TRef* cur = current >= 0 && current < count ? refs[current] : nullptr;
    for (int i = 0; i < count; ++i)
        if (i != current)
            DrawTraces(levels, refs[i], view, 0, 1000, 100000);
    if (cur)
        DrawTraces(levels, cur, view, 0, 1000, 100000);
    if (showEventInfo && cur && !cur->Hidden && info) {
        info->Draw(TRect(0, 0, view.Width, view.Height),
                   TRect(view.XValueMin, view.YValueMin, view.XValueMax, view.YValueMax),
                   TruncToInt(cur->LevelOffset),
                   TRect(view.XBorderMin, view.YBorderMin, view.XBorderMax, view.YBorderMax));
    }
}
