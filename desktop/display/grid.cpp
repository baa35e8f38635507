/*
 * Paints the grid lines of a display and the numbers that label them, in two modes. Even mode
 * divides the rectangle into equal parts or uses a fixed pixel interval, and labels whatever
 * values fall there. Round mode picks a step of 1, 2 or 5 times a power of ten and puts the lines
 * where its multiples fall. If either direction asks for round steps, both go through the round
 * painter, which draws all lines, measures all numbers, drops those that would collide and records
 * the rest in Numbers. The painters borrow the canvas pen, brush and font, so each change has to
 * be undone before control returns to the caller.
 */
#include "desktop/display/grid.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

void TGrid::Paint(TCanvas* canvas, const TRect& rect, int offsetX, int offsetY) {
    VertLines.PaintVertical(canvas, rect, offsetX, true);
    HorLines.PaintHorizontal(canvas, rect, offsetY, true);
}

void TGrid::Paint(TCanvas* canvas, const TRect& rect, double xLeft, double xRight, double yTop,
                  double yBottom, int offsetX, int offsetY) {
    // Cleared before the branch, so after even painting the list is empty instead of holding boxes
    // from an earlier round painting.
    Numbers.clear();
    if (VertLines.RoundSteps || HorLines.RoundSteps) {
        PaintRound(canvas, rect, xLeft, xRight, yTop, yBottom, offsetX, offsetY);
        return;
    }
    double g = HorLines.CalculateInterval(rect.Height());
    // Puts the distance numbers two thirds of a row above the bottom edge: a height of 300 with 9
    // lines gives an interval of 30, so the row is 20 pixels up.
    const int row = rect.Bottom - static_cast<int>(g) * 2 / 3;
    Paint(canvas, rect, offsetX, offsetY);
    VertLines.PaintVerticalGradMarks(canvas, rect.Left, rect.Right, row, xLeft, xRight, 0);
    HorLines.PaintHorizontalGradMarks(canvas, rect.Top, rect.Bottom, 5, yTop, yBottom, 0);
}

// Earlier boxes have priority, so the order of the list decides which numbers survive. A box that
// is empty or sticks out of the area is refused. With a gap of 2 on one row, a box from 0 to 20
// stands, one from 21 to 40 is dropped because it widens to 19, and one starting at 45 stands,
// since dropped boxes no longer block anything.
std::vector<bool> TGrid::ClearBoxes(const std::vector<TRect>& boxes, const TRect& area, int gap) {
    std::vector<bool> stands(boxes.size(), false);
    for (size_t i = 0; i < boxes.size(); ++i) {
        const TRect& b = boxes[i];
        if (b.IsEmpty() || b.Left < area.Left || b.Top < area.Top || b.Right > area.Right || b.Bottom > area.Bottom)
            continue;
        const TRect wide(b.Left - gap, b.Top - gap, b.Right + gap, b.Bottom + gap);
        bool clear = true;
        for (size_t j = 0; j < i && clear; ++j)
            clear = !stands[j] || IntersectRect(wide, boxes[j]).IsEmpty();
        stands[i] = clear;
    }
    return stands;
}

void TGrid::PaintRound(TCanvas* canvas, const TRect& rect, double xLeft, double xRight, double yTop, double yBottom,
                       int offsetX, int offsetY) {
    if (!canvas)
        return;
    // The ticks of one direction: at round multiples, or at the even divisions (values from the edge on).
    struct Ticks {
        std::vector<TGridTick> ticks;
        int decimals = 0;
    };
    // The lines are taken by non-const reference because CalculateInterval may correct a fixed
    // interval in place. Hidden lines or an empty pixel range give no ticks, and so no numbers
    // either.
    auto ticksOf = [](TGridLines& lines, int p1, int p2, double v1, double v2) {
        Ticks t;
        if (!lines.Visible || p2 <= p1)
            return t;
        if (lines.RoundSteps) {
            t.ticks = TGridLines::RoundTicks(p1, p2, v1, v2, lines.LinesCount);
            t.decimals = TGridLines::DecimalsForRoundStep(TGridLines::RoundStep(v2 - v1, lines.LinesCount));
            return t;
        }
        const double interval = lines.CalculateInterval(p2 - p1);
        // A zero or negative interval would keep the loop below from ever reaching p2.
        if (!(interval > 0) || !std::isfinite(interval))
            return t;
        const double e = (v2 - v1) * interval / (p2 - p1);
        t.decimals = TGridLines::DecimalsForStep(e);
        int k = 0;
        for (double p = p1; p < p2; p += interval, ++k)
            t.ticks.push_back({static_cast<int>(p), v1 + k * e});
        return t;
    };
    const Ticks across = ticksOf(HorLines, rect.Top, rect.Bottom, yTop, yBottom);
    const Ticks along = ticksOf(VertLines, rect.Left, rect.Right, xLeft, xRight);

    // Every line before any number, so no line cuts a number's digits.
    const TCanvasPen savedPen = canvas->Pen;
    if (HorLines.RoundSteps) {
        if (HorLines.Visible) {
            canvas->Pen = HorLines.Pen;
            for (const TGridTick& t : across.ticks)
                HorLines.DrawHorLine(canvas, rect.Left, rect.Right, t.pixel);
        }
    } else {
        // An even direction keeps its own painter and offset here; lines at round values take
        // their place from the ticks and ignore the offset.
        HorLines.PaintHorizontal(canvas, rect, offsetY, true);
    }
    if (VertLines.RoundSteps) {
        if (VertLines.Visible) {
            canvas->Pen = VertLines.Pen;
            for (const TGridTick& t : along.ticks)
                VertLines.DrawVertLine(canvas, t.pixel, rect.Top, rect.Bottom);
        }
    } else {
        VertLines.PaintVertical(canvas, rect, offsetX, true);
    }
    canvas->Pen = savedPen;

    // The level numbers down the left edge first, then the distances along the bottom; one that would
    // run into another or out of the rectangle is left out.
    const TCanvasFont savedFont = canvas->Font;
    const TCanvasBrush savedBrush = canvas->Brush;
    const int row = rect.Bottom - static_cast<int>(HorLines.CalculateInterval(rect.Height())) * 2 / 3;
    // Numbers, boxes and fonts are filled in step, so one index means the same number in all
    // three.
    std::vector<TRect> boxes;
    std::vector<const TCanvasFont*> fonts;
    char buf[64];
    auto add = [&](const TGridLines& lines, int decimals, double value, int x, int y) {
        std::snprintf(buf, sizeof buf, "%.*f", decimals, value + 0.0);
        // The font has to be set before measuring, since the two directions may use different ones
        // and the extent follows the current font.
        canvas->Font = lines.GradMarkFont;
        const TPoint e = canvas->TextExtent(buf);
        // In a low picture the distances' row is raised so the numbers stay whole.
        if (&lines == &VertLines)
            y = std::max(rect.Top, std::min(y, rect.Bottom - e.y - 1));
        Numbers.push_back({buf, TRect(x, y, x + e.x, y + e.y)});
        boxes.push_back(Numbers.back().box);
        fonts.push_back(&lines.GradMarkFont);
    };
    // Level numbers are added first and so win over distance numbers in ClearBoxes. The sign is
    // flipped for the text alone; the tick stays where it is.
    for (const TGridTick& t : across.ticks)
        add(HorLines, across.decimals, HorLines.NegativeMarks ? -t.value : t.value, 5, t.pixel + 1);
    for (const TGridTick& t : along.ticks)
        add(VertLines, along.decimals, t.value, t.pixel + 1, row);
    const std::vector<bool> stands = ClearBoxes(boxes, rect, 2);
    std::vector<TGridNumber> standing;
    for (size_t i = 0; i < Numbers.size(); ++i) {
        if (!stands[i])
            continue;
        const TRect& b = Numbers[i].box;
        if (OpaqueMarks) {
            canvas->Brush.Style = TBrushStyle::bsSolid;
            canvas->Brush.Color = MarkBackground;
            // The patch is one pixel wider than the text on both sides, so a line passing behind
            // does not touch the digits.
            canvas->FillRect(TRect(b.Left - 1, b.Top, b.Right + 1, b.Bottom));
        }
        canvas->Brush.Style = TBrushStyle::bsClear;
        canvas->Font = *fonts[i];
        HorLines.DrawTextA(canvas, b.Left, b.Top, Numbers[i].text);
        standing.push_back(Numbers[i]);
    }
    // From here on the list holds just the numbers that were really drawn.
    Numbers = std::move(standing);
    canvas->Brush = savedBrush;
    canvas->Font = savedFont;
}

// Returns ticks in rising pixel order. For pixels 0 to 400, values 0 to 10 and 4 lines, the step
// is 2 and the ticks are 0, 2, 4, 6, 8 and 10 at 0, 80, 160, 240, 320 and 400. The small
// tolerances keep a multiple that lies exactly on an edge from being lost to rounding.
std::vector<TGridTick> TGridLines::RoundTicks(int p1, int p2, double v1, double v2, int lines) {
    std::vector<TGridTick> out;
    const double span = v2 - v1;
    const double step = RoundStep(span, lines);
    if (!(step > 0) || p2 <= p1)
        return out;
    const double pixelsPerValue = (p2 - p1) / span;
    const double lo = std::min(v1, v2);
    const double hi = std::max(v1, v2);
    // At most lines + 2 multiples lie inside the span, so the loop is bounded by the step's choice.
    for (double k = std::ceil(lo / step - 1e-9); k * step <= hi + std::fabs(hi) * 1e-12 + 1e-12; k += 1) {
        const double value = k * step + 0.0;
        out.push_back({p1 + static_cast<int>(std::lround((value - v1) * pixelsPerValue)), value});
    }
    // The loop runs by rising value; on a falling axis that is falling pixel order, so it is
    // turned round.
    if (v2 < v1)
        std::reverse(out.begin(), out.end());
    return out;
}

// Finds the smallest 1, 2 or 5 times a power of ten that needs no more than the wanted number of
// divisions. A span of 37 with 9 lines needs at least 3.7 and gives 5; a span of 90 needs 9, which
// no multiple in the first decade reaches, so the next one gives 10. A zero, infinite or NaN span
// returns 0, which callers take as no ticks.
double TGridLines::RoundStep(double span, int lines) {
    span = std::fabs(span);
    if (!(span > 0) || !std::isfinite(span))
        return 0;
    const double least = span / (std::max(lines, 0) + 1);
    double decade = std::pow(10.0, std::floor(std::log10(least)));
    for (;;) {
        for (double m : {1.0, 2.0, 5.0})
            if (m * decade >= least * (1 - 1e-9))
                return m * decade;
        decade *= 10;
    }
}

int TGridLines::DecimalsForRoundStep(double step) {
    if (!(step > 0) || !std::isfinite(step) || step >= 1)
        return 0;
    // A step of 0.05 gives 1.3, rounded up to 2 decimals. The tolerance keeps 0.1 at one decimal
    // if its logarithm comes out slightly beyond 1.
    return std::min(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 20);
}

// In fixed mode an interval of zero or less is changed to 1 in the field itself, so the correction
// lasts beyond this call.
double TGridLines::CalculateInterval(int length) {
    if (FixedInterval) {
        if (Interval <= 0)
            Interval = 1;
        return Interval;
    }
    return static_cast<double>(length) / (LinesCount + 1);
}

void TGridLines::DrawLine(TCanvas* canvas, int a1, int a2, int b, bool horizontal) {
    auto line = [&](int from, int to) {
        if (horizontal) {
            canvas->MoveTo(from, b);
            canvas->LineTo(to, b);
        } else {
            canvas->MoveTo(b, from);
            canvas->LineTo(b, to);
        }
    };
    // The style of the lines' own pen decides; the canvas pen is switched to solid for the pieces.
    TPenStyle style = Pen.Style;
    if (style != TPenStyle::psDash && style != TPenStyle::psDot) {
        line(a1, a2);
        return;
    }
    // This leaves the canvas pen solid. The next line still comes out dashed or dotted because the
    // style is read from the lines' own pen, and restoring the canvas pen is up to the caller.
    canvas->Pen.Style = TPenStyle::psSolid;
    // Marks are spread evenly instead of following a pen pattern: from 0 to 100 with 4 marks of
    // size 6, the step is 20 and the dashes run 17 to 23, 37 to 43 and so on.
    double step = static_cast<double>(a2 - a1) / (MarksCount + 1);
    double p = a1 + step - MarksSize / 2;
    for (int i = 0; i < MarksCount; ++i, p += step) {
        if (style == TPenStyle::psDash) {
            line(static_cast<int>(p), static_cast<int>(p + MarksSize));
        } else {
            canvas->Ellipse(horizontal
                                ? TRect(static_cast<int>(p - 1), b - 1, static_cast<int>(p + 1), b + 1)
                                : TRect(b - 1, static_cast<int>(p - 1), b + 1, static_cast<int>(p + 1)));
        }
    }
}

void TGridLines::DrawHorLine(TCanvas* canvas, int x1, int x2, int y) {
    DrawLine(canvas, x1, x2, y, true);
}

void TGridLines::DrawVertLine(TCanvas* canvas, int x, int y1, int y2) {
    DrawLine(canvas, y1, y2, x, false);
}

void TGridLines::PaintLines(TCanvas* canvas, const TRect& rect, int offset, bool savePen, bool horizontal) {
    if (!Visible || !canvas)
        return;
    TCanvasPen saved = canvas->Pen;
    int lo = horizontal ? rect.Top : rect.Left;
    int hi = horizontal ? rect.Bottom : rect.Right;
    canvas->Pen = Pen;
    auto one = [&](int at) {
        if (horizontal)
            DrawHorLine(canvas, rect.Left, rect.Right, at);
        else
            DrawVertLine(canvas, at, rect.Top, rect.Bottom);
    };
    if (FixedInterval) {
        // An interval of zero would never advance the loop.
        if (Interval < 1)
            Interval = 1;
        for (int p = lo + offset; p <= hi - lo; p += Interval)
            one(p);
    } else {
        double step = static_cast<double>(hi - lo) / (LinesCount + 1);
        if (DrawBorder) {
            one(lo);
            // The far edge is exclusive, so the border goes on the last pixel inside: 299 for a
            // range of 0 to 300.
            one(hi - 1);
        }
        // Each place is computed from k rather than by adding up truncated steps, so rounding
        // errors do not build up across the grid.
        for (int k = 1; k <= LinesCount; ++k)
            one(static_cast<int>(lo + k * step));
    }
    if (savePen)
        canvas->Pen = saved;
}

void TGridLines::PaintHorizontal(TCanvas* canvas, const TRect& rect, int offset, bool savePen) {
    PaintLines(canvas, rect, offset, savePen, true);
}

void TGridLines::PaintVertical(TCanvas* canvas, const TRect& rect, int offset, bool savePen) {
    PaintLines(canvas, rect, offset, savePen, false);
}

// Allows about one digit more than the step's own size, so neighbouring marks read differently:
// 0.5 gives 1 decimal, 0.1 gives 2 and 0.02 gives 3. Zero is caught before its logarithm is taken.
int TGridLines::DecimalsForStep(double step) {
    double a = std::fabs(step);
    if (a >= 5)
        return 0;
    if (a >= 1)
        return 1;
    if (a == 0 || !std::isfinite(a))
        return 0;
    // Very small steps would ask for absurd precision; printf caps what it prints anyway.
    return std::min(static_cast<int>(1.5 - std::log10(a)), 20);
}

void TGridLines::DrawTextA(TCanvas* canvas, int x, int y, const std::string& text) {
    canvas->TextOut(x, y, text.c_str(), taLeft | taTop);
}

// Walks from p1 in equal intervals, raising pixel and value together; the near edge gets a number
// and the far edge does not. For pixels 0 to 400 with 3 lines and values 0 to 20, the marks are 0,
// 5, 10 and 15 at 0, 100, 200 and 300.
void TGridLines::PaintMarks(TCanvas* canvas, int p1, int p2, int fixedCoord, double v1, double v2, int offset,
                            bool horizontal) {
    if (!Visible || !canvas || p2 <= p1)
        return;
    double interval = CalculateInterval(p2 - p1);
    if (!(interval > 0) || !std::isfinite(interval))
        return; // a negative lines count would never reach the far edge
    TCanvasFont savedFont = canvas->Font;
    TCanvasBrush savedBrush = canvas->Brush;
    canvas->Font = GradMarkFont;
    canvas->Brush.Style = TBrushStyle::bsClear;
    int shift = FixedInterval ? offset : 0;
    double e = (v2 - v1) * interval / (p2 - p1);
    int decimals = DecimalsForStep(e);
    double p = p1 + shift;
    double value = v1 + shift * (v2 - v1) / (p2 - p1);
    char buf[64];
    while (p < p2) {
        // Adding 0.0 turns a negated zero into a plain one, so the first mark does not read "-0".
        double shown = (horizontal && NegativeMarks ? -value : value) + 0.0;
        std::snprintf(buf, sizeof buf, "%.*f", decimals, shown);
        if (horizontal)
            DrawTextA(canvas, fixedCoord, static_cast<int>(p) + 1, buf);
        else
            DrawTextA(canvas, static_cast<int>(p) + 1, fixedCoord, buf);
        p += interval;
        value += e;
    }
    canvas->Brush = savedBrush;
    canvas->Font = savedFont;
}

// The direction in the name is that of the lines being labelled: vertical lines have their numbers
// side by side along x, at one fixed row.
void TGridLines::PaintVerticalGradMarks(TCanvas* canvas, int x1, int x2, int row, double valueAtX1,
                                        double valueAtX2, int offset, bool) {
    PaintMarks(canvas, x1, x2, row, valueAtX1, valueAtX2, offset, false);
}

void TGridLines::PaintHorizontalGradMarks(TCanvas* canvas, int y1, int y2, int column, double valueAtY1,
                                          double valueAtY2, int offset, bool) {
    PaintMarks(canvas, y1, y2, column, valueAtY1, valueAtY2, offset, true);
}
