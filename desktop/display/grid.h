#pragma once
// The grid of the trace display: evenly spaced lines of each direction and the values printed at them.
#include "platform/ui/canvas.h"

#include <string>
#include <vector>

// One line of a grid with its value: where it stands (pixels) and the value printed at it.
struct TGridTick {
    int pixel = 0;
    double value = 0;
    bool operator==(const TGridTick&) const = default;
};

// A number of the grid: its text and the box it takes (top left where it is written).
struct TGridNumber {
    std::string text;
    TRect box;
};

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
    // With values (TGrid::Paint with the value range): the lines and their values at round multiples
    // of a round step instead of at even divisions of the rectangle.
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
    // The lines at the multiples of the round step for a value span between the pixels p1 and p2 (the
    // values at them v1 and v2), in the order of the pixels.
    static std::vector<TGridTick> RoundTicks(int p1, int p2, double v1, double v2, int lines);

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
    // Numbers on a background of `MarkBackground`, so the traces under them do not hide them.
    bool OpaqueMarks = false;
    TColor MarkBackground = clWhite;
    // The numbers the last paint with values wrote (round steps): the traces' labels keep clear of them.
    std::vector<TGridNumber> Numbers;

    void Assign(const TGrid& src) { *this = src; }
    void SetHorLines(const TGridLines& src) { HorLines.Assign(src); }
    void SetVertLines(const TGridLines& src) { VertLines.Assign(src); }

    void Paint(TCanvas* canvas, const TRect& rect, int offsetX, int offsetY);
    void Paint(TCanvas* canvas, const TRect& rect, double xLeft, double xRight, double yTop, double yBottom,
               int offsetX, int offsetY);

    // The boxes that stand among `boxes` taken in order: each wholly inside `area` and clear (by `gap`
    // pixels) of every box that stood before it.
    static std::vector<bool> ClearBoxes(const std::vector<TRect>& boxes, const TRect& area, int gap);

private:
    void PaintRound(TCanvas* canvas, const TRect& rect, double xLeft, double xRight, double yTop, double yBottom,
                    int offsetX, int offsetY);
};
