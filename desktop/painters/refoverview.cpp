/*
 * Draws one trace into a pixel rectangle, and over it a view frame, marker lines, event marks or a
 * grid. DrawRef stores the origin and scale that the frame, the markers and the event marks map
 * through, so it has to run before them. DrawRefLinear draws the trace on a linear scale instead
 * and sets a flag that keeps frame and markers off until DrawRef has completed again. Frame and
 * markers are erased by drawing them a second time, which is why their last pixel places are kept.
 */
#include "desktop/painters/refoverview.h"

#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/painters/pixel_math.h"
#include "desktop/painters/trace_units.h"

#include <algorithm>
#include <cstdio>

using painters::HasDistanceScale;
using painters::HasPoints;

namespace {

// Distance of time t in x units (1e-5 km).
int32_t TimeToX(const TSorData* trace, double t) {
    return TruncToInt(trace->fxdParams->LightTimeToKm(t - trace->genParams->UO) * 100000);
}

// The second character decides: "1E" and "0D" are ends, "1F" is not. The length test comes first
// so that a shorter code is not read past its end.
bool IsEndCode(const TString& code) {
    return code.length >= 2 && (code.text[1] == 'E' || code.text[1] == 'D');
}

bool IsNonReflective(const TString& code) {
    return code.length >= 1 && code.text[0] == '0';
}

// Groups consecutive points by pixel column and draws each column as one stroke from the extreme that
// comes first in the data to the other. `column(i)` and `row(i)` map point i; `level(i)` orders them.
template <class Column, class Row, class Level>
void DrawColumns(TCanvas* canvas, int32_t firstColumn, int32_t right, int32_t first, int32_t last,
                 Column column, Row row, Level level) {
    // Points are taken in data order, so column(i) must not decrease as i grows; last is
    // exclusive. Levels 5, 2, 9 in one column put lo at the second point and hi at the third, so
    // the stroke runs from 2 to 9. A column without points leaves lo and hi at i and draws to the
    // next point's row, which keeps the line unbroken.
    int32_t i = first;
    for (int32_t j = firstColumn; j < right && i < last; ++j) {
        int32_t lo = i, hi = i;
        while (i < last && column(i) <= j) {
            const double v = level(i);
            if (v < level(lo))
                lo = i;
            else if (v > level(hi))
                hi = i;
            ++i;
        }
        const int32_t a = std::min(lo, hi), b = std::max(lo, hi);
        canvas->LineTo(j, row(a));
        canvas->LineTo(j, row(b));
    }
}

} // namespace

TRefOverview::TRefOverview() = default;

// Origin and scale keep the values of the last DrawRef, so a new rectangle needs a new DrawRef
// before frames, markers or event marks fit it.
void TRefOverview::SetCanvas(TCanvas* c, int left, int top, int right, int bottom) {
    canvas = c;
    rect = TRect(left, top, right, bottom);
    viewFrame = rect;
}

void TRefOverview::DrawRef(TRef* ref, const TRect* valueRect, bool clear, bool drawFrame, bool traceColour,
                           double yOffset, double yScale, double xScale, const TRect* frameRect) {
    if (!ref || !canvas)
        return;
    TSorData* trace = ref->data;
    if (!HasPoints(trace) || !HasDistanceScale(trace) || xScale == 0)
        return;

    TRect range;
    if (valueRect) {
        range = *valueRect;
    } else {
        range = TRect(TimeToX(trace, trace->GetStartTime()), TruncToInt(trace->levelMin * 1000),
                      TimeToX(trace, trace->GetEndTime()), TruncToInt(trace->levelMax * 1000));
    }
    const double xRange = static_cast<double>(range.Right) - range.Left;
    const double yRange = static_cast<double>(range.Bottom) - range.Top;
    if (xRange == 0 || yRange == 0)
        return;

    // A range of 0 to 5000000 over a rectangle 500 pixels wide gives scaleX 0.0001, so position
    // 2000000 falls in column 200.
    originX = range.Left;
    originY = range.Top;
    scaleX = rect.Width() / xRange;
    scaleY = rect.Height() / yRange;

    const TCanvasPen savedPen = canvas->Pen;
    const TCanvasBrush savedBrush = canvas->Brush;
    if (clear)
        canvas->FillRect(rect);
    canvas->Pen = TCanvasPen{traceColour ? ref->Color : clBlack, 0, TPenStyle::psSolid, TPenMode::pmCopy};

    // Top plus Bottom mirrors the levels within the range: with 0 and 30000, yScale 1000 and no
    // offsets, 20 dB gives 10000, a third of the way down.
    const double a = static_cast<double>(range.Top) + range.Bottom + ref->LevelOffset + yOffset;
    const TSorBlockFixedParameters* fxd = trace->fxdParams;
    const TSorBlockDataPoints* pts = trace->dataPts;
    auto row = [&](int32_t k) {
        return TruncToInt(
            (TruncToInt(a - pts->GetPoint(k) * yScale) - static_cast<double>(range.Top)) * scaleY + 0.5);
    };
    auto column = [&](int32_t k) {
        const int32_t x = TruncToInt(trace->LocationKm(fxd->PointToTime(k)) * xScale);
        return TruncToInt((static_cast<double>(x) - originX) * scaleX + 0.5);
    };
    auto level = [&](int32_t k) { return pts->GetPoint(k); };

    const int32_t first = TruncToInt(fxd->TimeToPoint(trace->LocationTime(range.Left / xScale)));
    const int32_t last = TruncToInt(fxd->TimeToPoint(trace->LocationTime(range.Right / xScale)));
    const int32_t startColumn = column(first);
    canvas->MoveTo(startColumn, rect.Height());
    // A first point far left of the rectangle (a view much narrower than one point) would walk
    // millions of invisible columns; they all fold into the column just left of the rectangle.
    DrawColumns(canvas, std::max(startColumn, std::min(rect.Left, 0) - 1), rect.Right, first, last, column,
                row, level);

    if (frameRect && drawFrame)
        DrawViewFrame(false, *frameRect);
    if ((frameRect && drawFrame) || clear) {
        // A cleared picture holds no marker lines; erasing the old ones would draw them anew.
        lastMarker1 = -1;
        lastMarker2 = -1;
    }
    canvas->Brush = savedBrush;
    canvas->Pen = savedPen;
    linear = false;
}

// viewFrame holds the pixels of the frame last drawn, and a focus rectangle vanishes when it is
// drawn again in the same place. Pass eraseOld only while that frame is still on the canvas;
// otherwise the old rectangle appears instead of going away.
void TRefOverview::DrawViewFrame(bool eraseOld, TRect frame) {
    if (linear || !canvas)
        return;
    if (eraseOld)
        canvas->DrawFocusRect(viewFrame);
    auto px = [this](int32_t v) { return TruncToInt((static_cast<double>(v) - originX) * scaleX + 0.5); };
    auto py = [this](int32_t v) { return TruncToInt((static_cast<double>(v) - originY) * scaleY + 0.5); };
    viewFrame = TRect(px(frame.Left), py(frame.Top), px(frame.Right), py(frame.Bottom));
    canvas->DrawFocusRect(viewFrame);
}

void TRefOverview::DrawMarkers(int32_t position1, int32_t position2, bool savePen) {
    if (linear || !canvas)
        return;
    const TCanvasPen saved = canvas->Pen;
    // With pmNotXor a line drawn twice restores the pixels under it, so a marker moves by
    // redrawing its old column and then drawing the new one. A marker whose column is unchanged
    // must be left alone, since drawing it again would erase it.
    canvas->Pen = TCanvasPen{markerColor, 1, TPenStyle::psDot, TPenMode::pmNotXor};
    auto line = [this](int32_t c) {
        canvas->MoveTo(rect.Left + c, rect.Top);
        canvas->LineTo(rect.Left + c, rect.Bottom);
    };
    auto columnOf = [this](int32_t p) { return TruncToInt((static_cast<double>(p) - originX) * scaleX); };

    const int32_t c1 = columnOf(position1);
    if (c1 != lastMarker1) {
        if (lastMarker1 != -1)
            line(lastMarker1);
        line(c1);
        lastMarker1 = c1;
    }
    int32_t c2 = columnOf(position2);
    // Two lines on one column would cancel out. If markers at 120 and 121 both move to 121, c2
    // becomes 122; column 121 is then drawn twice more, three times in all, and stays visible.
    if (c2 == c1)
        c2 += 1; // both markers stay visible on one pixel
    if (c2 != lastMarker2) {
        if (lastMarker2 != -1)
            line(lastMarker2);
        line(c2);
        lastMarker2 = c2;
    }
    // Without savePen the canvas keeps the dotted marker pen, so the caller has to set its own
    // before drawing anything else.
    if (savePen)
        canvas->Pen = saved;
}

void TRefOverview::DrawRefLinear(TRef* ref) {
    if (!ref || !canvas)
        return;
    TSorData* trace = ref->data;
    // Cleared before the checks, so a trace that cannot be drawn leaves an empty rectangle rather
    // than the old picture.
    canvas->FillRect(rect);
    if (!HasPoints(trace) || !HasDistanceScale(trace) || !trace->ozmParams)
        return;
    const double startKm = trace->LocationKm(trace->GetStartTime());
    const double xRange = trace->LocationKm(trace->GetEndTime()) - startKm;
    const double yRange = 1.0;
    if (xRange == 0)
        return;

    const TCanvasPen saved = canvas->Pen;
    canvas->Pen = TCanvasPen{ref->Color, 0, TPenStyle::psSolid, TPenMode::pmCopy};
    const TSorBlockFixedParameters* fxd = trace->fxdParams;
    const TSorBlockDataPoints* pts = trace->dataPts;
    const TSorBlockOZMParameters* ozm = trace->ozmParams;
    const double height = rect.Height();
    const double kx = rect.Width() / xRange;
    auto value = [&](int32_t k) { return ozm->GetNormalizedLinear(pts->GetPoint(k)); };
    // Value 1 falls on row 0 and value 0 at the full height; with a height of 200, 0.25 gives row
    // 150.
    auto row = [&](int32_t k) { return TruncToInt(height - value(k) * (height / yRange)); };
    auto column = [&](int32_t k) { return TruncToInt(trace->LocationKm(fxd->PointToTime(k)) * kx); };

    canvas->MoveTo(0, row(0));
    DrawColumns(canvas, rect.Left, rect.Right, 1, pts->GetPointCount() - 1, column, row,
                [&](int32_t k) { return value(k); });
    canvas->Pen = saved;

    char text[64];
    std::snprintf(text, sizeof text, "%.2lf", ozm->GetZeroFraction() * 4095 * 0.0625);
    canvas->TextOut(10, 0, text);
    // Origin and scale were not updated for this picture, so a frame or marker mapped through them
    // would not match it.
    linear = true;
}

void TRefOverview::DrawGrid(int rows, int cols, TColor color) {
    if (!canvas || rows < 0 || cols < 0)
        return;
    const TCanvasPen saved = canvas->Pen;
    canvas->Pen = TCanvasPen{color, 0, TPenStyle::psSolid, TPenMode::pmCopy};
    const double dy = rect.Height() / static_cast<double>(rows + 1);
    const double dx = rect.Width() / static_cast<double>(cols + 1);
    for (int k = 1; k <= rows; ++k) {
        const int32_t y = TruncToInt(rect.Top + k * dy);
        // A 2 pixel dash starts at each fifth of a cell: with width 500 and 4 columns dx is 100,
        // and 25 dashes start 20 pixels apart, the last one 480 from the left.
        for (int j = 0; j < 5 * cols + 5; ++j) {
            const int32_t x = TruncToInt(rect.Left + j * dx * 0.2);
            canvas->MoveTo(x, y);
            canvas->LineTo(x + 2, y);
        }
    }
    for (int k = 1; k <= cols; ++k) {
        const int32_t x = TruncToInt(rect.Left + k * dx);
        for (int j = 0; j < 5 * rows + 5; ++j) {
            const int32_t y = TruncToInt(rect.Top + j * dy * 0.2);
            canvas->MoveTo(x, y);
            canvas->LineTo(x, y + 2);
        }
    }
    canvas->Pen = saved;
}

int32_t TRefOverview::ColumnOfTime(const TSorData* trace, double t) const {
    return TruncToInt((static_cast<double>(TimeToX(trace, t)) - originX) * scaleX + 0.5);
}

void TRefOverview::DrawEventMarks(TRef* ref, bool keyEvents, bool vendorEvents) {
    if (!ref || !canvas)
        return;
    TSorData* trace = ref->data;
    const TCanvasPen saved = canvas->Pen;
    canvas->Pen = TCanvasPen{clBlack, 0, TPenStyle::psSolid, TPenMode::pmCopy};
    // The walk starts at 1, so key event 0 gets no mark here, while vendor events are marked from
    // 0. The -1 switches off the other kind in DrawEventMark.
    if (keyEvents && trace->keyEvents)
        for (int i = 1; i < trace->keyEvents->events.count; ++i)
            DrawEventMark(ref, i, -1);
    if (vendorEvents && trace->ozmEvents)
        for (int i = 0; i < trace->ozmEvents->events.count; ++i)
            DrawEventMark(ref, -1, i);
    canvas->Pen = saved;
}

void TRefOverview::DrawEventMark(TRef* ref, int keyEvent, int vendorEvent) {
    if (!ref || !canvas || !HasDistanceScale(ref->data))
        return;
    TSorData* trace = ref->data;
    const int32_t b = rect.Bottom;
    auto path = [this](std::initializer_list<TPoint> points) {
        auto it = points.begin();
        canvas->MoveTo(it->x, it->y);
        for (++it; it != points.end(); ++it)
            canvas->LineTo(it->x, it->y);
    };

    const int32_t keyCount = trace->keyEvents ? trace->keyEvents->events.count : 0;
    if (keyEvent >= 0 && keyCount > 0) {
        // An index past the end takes the last event: 7 with five events becomes 4.
        const TSorBlockKeyEvents1E* e = trace->keyEvents->GetEvent(std::min(keyEvent, keyCount - 1));
        const int32_t x = ColumnOfTime(trace, trace->EventTimeToTraceTime(e->EPT));
        // The shapes are tiny trace pieces 4 to 11 pixels above the bottom edge. A reflective code
        // adds a spike up to b - 11. An end drops to b - 4 and stops there, while other events run
        // on to the right at a lower level than they came in.
        if (IsEndCode(e->EC)) {
            if (IsNonReflective(e->EC))
                path({{x - 2, b - 8}, {x, b - 8}, {x, b - 4}});
            else
                path({{x - 2, b - 8}, {x, b - 8}, {x, b - 11}, {x + 1, b - 11}, {x + 1, b - 4}});
        } else if (IsNonReflective(e->EC)) {
            path({{x - 2, b - 9}, {x, b - 9}, {x, b - 6}, {x + 3, b - 6}});
        } else {
            path({{x - 1, b - 7}, {x, b - 7}, {x, b - 11}, {x + 1, b - 11}, {x + 1, b - 5}, {x + 4, b - 5}});
        }
    }

    const int32_t vendorCount = trace->ozmEvents ? trace->ozmEvents->events.count : 0;
    if (vendorEvent >= 0 && vendorCount > 0) {
        const TSorBlockOZMEvents1E* e = trace->ozmEvents->GetEvent(std::min(vendorEvent, vendorCount - 1));
        const int32_t x1 = ColumnOfTime(trace, trace->EventTimeToTraceTime(e->ML[0]));
        const int32_t x2 = ColumnOfTime(trace, trace->EventTimeToTraceTime(e->ML[1]));
        // The feet of the two marks point at each other: for columns 100 and 140 they reach 103
        // and 137.
        path({{x1, b - 11}, {x1, b - 4}, {x1 + 3, b - 4}});
        path({{x2, b - 11}, {x2, b - 4}, {x2 - 3, b - 4}});
    }
}
