#pragma once
// The grid of the trace display: evenly spaced lines of each direction and the values printed at them.
#include "platform/ui/canvas.h"

#include <string>

class TGridLines {
public:
    bool DrawBorder = false;
    bool FixedInterval = false;
    int Interval = 1;
    int LinesCount = 9;
    int MarksCount = 49;
    int MarksSize = 2;
    TCanvasPen Pen{clBlack, 1, TPenStyle::psSolid, TPenMode::pmCopy};
    bool Visible = true;
    TCanvasFont GradMarkFont = [] {
        TCanvasFont f;
        f.Color = clBlack;
        f.Height = 10;
        return f;
    }();
    bool NegativeMarks = true;
    // With values (TGrid::Paint with the value range): vertical lines and their values at round
    // multiples of a round step instead of at even divisions of the width.
    bool RoundSteps = false;

    void Assign(const TGridLines& src) { *this = src; }
    void SetPen(const TCanvasPen& pen) { Pen = pen; }
    void SetGradMarkFont(const TCanvasFont& font) { GradMarkFont = font; }

    void PaintHorizontal(TCanvas* canvas, const TRect& rect, int offset, bool savePen);
    void PaintVertical(TCanvas* canvas, const TRect& rect, int offset, bool savePen);
    void PaintVerticalGradMarks(TCanvas* canvas, int x1, int x2, int row, double valueAtX1, double valueAtX2,
                                int offset, bool unused = false);
    void PaintHorizontalGradMarks(TCanvas* canvas, int y1, int y2, int column, double valueAtY1,
                                  double valueAtY2, int offset, bool unused = false);
    double CalculateInterval(int length);
    void DrawHorLine(TCanvas* canvas, int x1, int x2, int y);
    void DrawVertLine(TCanvas* canvas, int x, int y1, int y2);
    void DrawTextA(TCanvas* canvas, int x, int y, const std::string& text);

    // Decimals of printed values for a value step between lines.
    static int DecimalsForStep(double step);
    // The round step (1, 2 or 5 x 10^n) for a value span with about `lines` lines inside it: the
    // smallest such step that leaves at most lines + 1 gaps. 0 for an empty or broken span.
    static double RoundStep(double span, int lines);
    // Decimals that show every multiple of a round step exactly.
    static int DecimalsForRoundStep(double step);
    // Vertical lines at the multiples of RoundStep between the values at the edges, each with its
    // value printed at `row`.
    void PaintRoundVertical(TCanvas* canvas, const TRect& rect, int row, double valueAtLeft, double valueAtRight);

private:
    void DrawLine(TCanvas* canvas, int a1, int a2, int b, bool horizontal);
    void PaintLines(TCanvas* canvas, const TRect& rect, int offset, bool savePen, bool horizontal);
    void PaintMarks(TCanvas* canvas, int p1, int p2, int fixedCoord, double v1, double v2, int offset,
                    bool horizontal);
};

class TGrid {
public:
    TGridLines HorLines;
    TGridLines VertLines;

    void Assign(const TGrid& src) { *this = src; }
    void SetHorLines(const TGridLines& src) { HorLines.Assign(src); }
    void SetVertLines(const TGridLines& src) { VertLines.Assign(src); }

    void Paint(TCanvas* canvas, const TRect& rect, int offsetX, int offsetY);
    void Paint(TCanvas* canvas, const TRect& rect, double xLeft, double xRight, double yTop, double yBottom,
               int offsetX, int offsetY);
};
