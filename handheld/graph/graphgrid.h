#pragma once
// The dotted grid of the trace graph and its scale labels: lines each way at the multiples of a round
// step (1, 2 or 5 x 10^n, about ten divisions of the view), each line a row of one-pixel dots, the
// distance values along the bottom and the level values down the left side, with decimals chosen from
// the value step.
#include "handheld/view/gridsteps.h"
#include "platform/ui/canvas.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CGraphPens;
class CTextPlaces;

// One number of the scales: its text, where it is painted (top left) and its box.
struct CScaleNumber {
    std::string text;
    TRect box;
    int claim = -1; // its claim among the graph's text places, -1 for none
};

// Decimals of scale labels for a value step: 0 from 5 up, 1 from 1 up, else from the step's magnitude;
// never more than 6 (a step of 0 gives 6).
int LabelDecimals(double step);
// A scale number with `decimals` decimals; a value that rounds to zero reads "0.0", never "-0.0".
std::string ScaleNumberText(double value, int decimals);

class CGraphAxis {
public:
    int m_nDivisions = 9;
    int m_nDots = 49;
    int m_nDotLength = 2;
    TCanvasPen m_pen;    // copy of the grid pen, refreshed before every drawing
    uint8_t m_bVisible = 1;
    TCanvasFont m_font;  // Tahoma, 12 px
    const CGraphPens* m_pPens = nullptr;
    TColor m_crBackground = clWhite; // the label cells

    explicit CGraphAxis(const CGraphPens* pens = nullptr);

    void SetDivisions(int n) { m_nDivisions = n; }
    int GetDivisions() const { return m_nDivisions; }
    void SetDots(int n) { m_nDots = n; }
    void SetDotLength(int n) { m_nDotLength = n; }
    void SetVisible(bool on) { m_bVisible = on ? 1 : 0; }

    void RefreshPen();
    double GetStep(int from, int to) const { return static_cast<double>(to - from) / (m_nDivisions + 1); }
    // The lines at the scale's round values (first at the rectangle's top or left, last at its bottom
    // or right edge); a line on the edge itself is left to the frame.
    std::vector<CGridTick> Ticks(int from, int to, double first, double last) const;
    void DrawHorizontalLines(TCanvas& dc, const TRect& rc, double first, double last, bool restorePen);
    void DrawVerticalLines(TCanvas& dc, const TRect& rc, double first, double last, bool restorePen);
    void DrawHorizontalLine(TCanvas& dc, int x1, int x2, int y);
    void DrawVerticalLine(TCanvas& dc, int x, int y1, int y2);
    void DrawXLabels(TCanvas& dc, int from, int to, int y, double first, double last, int offset, bool restorePen);
    void DrawYLabels(TCanvas& dc, int from, int to, int x, double first, double last, int offset, bool restorePen);
    void DrawLabelText(TCanvas& dc, int x, int y, const char* text);
    // The numbers DrawXLabels / DrawYLabels paint, with their boxes in the axis font.
    void LayoutLabels(TCanvas& dc, int from, int to, int at, bool row, double first, double last,
                      std::vector<CScaleNumber>& out);

private:
    void DrawLabels(TCanvas& dc, int from, int to, int at, bool row, double first, double last, bool restorePen);
};

class CGraphGrid {
public:
    std::unique_ptr<CGraphAxis> m_pHAxis; // horizontal lines: the level range
    std::unique_ptr<CGraphAxis> m_pVAxis; // vertical lines: the distance range
    const uint8_t* m_pInvertBackground = nullptr; // the document's setting

    explicit CGraphGrid(const CGraphPens* pens = nullptr);
    CGraphAxis* GetHAxis() { return m_pHAxis.get(); }
    CGraphAxis* GetVAxis() { return m_pVAxis.get(); }
    void SetPens(const CGraphPens* pens);

    // Grid and labels in rc: left and right are the distances at its edges, top and bottom the levels.
    void DrawWithLabels(TCanvas& dc, const TRect& rc, double left, double right, double top, double bottom,
                        int xOffset, int yOffset);
    void Draw(TCanvas& dc, const TRect& rc, double left, double right, double top, double bottom);

    // The scale numbers as the view paints them over its texts: the distance row stands above the bottom
    // `bottomBand` rows (the event strip and the active marker's arrows), the level column down the left
    // side. Each number that lies wholly in the places' area, outside their covered parts and clear of
    // the numbers before it is claimed there, a distance as yielding (a label may take its place), a level
    // for good; the others are left out. DrawNumbers paints those still standing.
    void LayoutNumbers(TCanvas& dc, const TRect& rc, double left, double right, double top, double bottom,
                       int bottomBand, CTextPlaces& places);
    void DrawNumbers(TCanvas& dc, const CTextPlaces& places);
    const std::vector<CScaleNumber>& Numbers() const { return m_numbers; }
    void ClearNumbers() { m_numbers.clear(); }

private:
    std::vector<CScaleNumber> m_numbers;
};
