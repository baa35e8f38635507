/*
 * Draws the graph's grid lines and scale numbers. Each axis gets its tick positions from
 * GridTicks, so lines and labels computed for the same span fall on the same pixels.
 * DrawWithLabels paints everything in one go. Where numbers share the graph with other texts,
 * LayoutNumbers first claims room in a CTextPlaces and DrawNumbers later paints the numbers that
 * still hold their claim, so the two must be called in that order with the same places.
 */
#include "handheld/graph/graphgrid.h"

#include "handheld/graph/graphcolors.h"
#include "handheld/graph/textplaces.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The labels keep this much room from the graph's left edge, so that the first of a row ("-0.0") is whole.
constexpr int kLabelInset = 5;

} // namespace

// Picks enough decimals to tell neighbouring labels apart. A step of 0.2 gives 0.699 + 1.5 =
// 2.199, so 2 decimals; 0.02 gives 3, and the count stops at 6.
int LabelDecimals(double step) {
    const double v = std::fabs(step);
    if (v >= 5.0) return 0;
    if (v >= 1.0) return 1;
    // Written as a negation so that NaN is caught along with zero, before the logarithm.
    if (!(v > 0.0)) return 6;
    const double d = -std::log10(v) + 1.5;
    return d >= 6.0 ? 6 : d < 0.0 ? 0 : static_cast<int>(d);
}

std::string ScaleNumberText(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string out = text;
    // Drops the sign of a value that rounds to zero: -0.04 with one decimal prints as "-0.0" and
    // becomes "0.0". Any other digit in the text keeps the minus.
    if (out.size() > 1 && out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
    return out;
}

CGraphAxis::CGraphAxis(const CGraphPens* pens) : m_pPens(pens) {
    m_font.Name = "Tahoma";
    m_font.Height = 12;
    // Dashed from the start, so an axis without a pen set still draws dotted lines.
    m_pen.Style = TPenStyle::psDash;
}

void CGraphAxis::RefreshPen() {
    // Takes a copy, so a rebuilt pen set shows in the lines only after the next call.
    if (m_pPens) m_pen = CanvasPen(m_pPens->m_pPenGrid);
}

std::vector<CGridTick> CGraphAxis::Ticks(int from, int to, double first, double last) const {
    // About as many divisions as the lines made equal ones (ten for nine lines), at most one more.
    return GridTicks(from, to, first, last, m_nDivisions + 1);
}

void CGraphAxis::DrawHorizontalLines(TCanvas& dc, const TRect& rc, double first, double last, bool restorePen) {
    if (!m_bVisible) return;
    const TCanvasPen previous = dc.Pen;
    dc.Pen = m_pen;
    // A tick on the top edge itself gets no line.
    for (const CGridTick& t : Ticks(rc.Top, rc.Bottom, first, last))
        if (t.pixel > rc.Top) DrawHorizontalLine(dc, rc.Left, rc.Right, t.pixel);
    // With restorePen false the canvas is left holding the grid pen.
    if (restorePen) dc.Pen = previous;
}

void CGraphAxis::DrawVerticalLines(TCanvas& dc, const TRect& rc, double first, double last, bool restorePen) {
    if (!m_bVisible) return;
    const TCanvasPen previous = dc.Pen;
    dc.Pen = m_pen;
    for (const CGridTick& t : Ticks(rc.Left, rc.Right, first, last))
        if (t.pixel > rc.Left) DrawVerticalLine(dc, t.pixel, rc.Top, rc.Bottom);
    if (restorePen) dc.Pen = previous;
}

void CGraphAxis::DrawHorizontalLine(TCanvas& dc, int x1, int x2, int y) {
    if (m_pen.Style != TPenStyle::psDash) {
        dc.Pen = m_pen;
        dc.MoveTo(x1, y);
        dc.LineTo(x2, y);
        return;
    }
    // A dashed pen is drawn dot by dot with a solid pen of its width and colour.
    const TCanvasPen held = dc.Pen;
    dc.Pen = m_pen;
    dc.Pen.Style = TPenStyle::psSolid;
    // Splitting the length into one more part than there are dots keeps dots off both ends. For
    // 100 pixels and 4 dots d is 20, and dots of length 2 start at 19, 39, 59 and 79.
    const double d = static_cast<double>(x2 - x1) / (m_nDots + 1);
    double x = x1 + d - m_nDotLength / 2;
    // The position stays a double and is cut to a pixel only when drawn, so rounding errors do not
    // add up along the line.
    for (int i = 0; i < m_nDots; ++i, x += d) {
        dc.MoveTo(static_cast<int>(x), y);
        dc.LineTo(static_cast<int>(x) + m_nDotLength, y);
    }
    dc.Pen = held;
}

void CGraphAxis::DrawVerticalLine(TCanvas& dc, int x, int y1, int y2) {
    if (m_pen.Style != TPenStyle::psDash) {
        dc.Pen = m_pen;
        dc.MoveTo(x, y1);
        dc.LineTo(x, y2);
        return;
    }
    const TCanvasPen held = dc.Pen;
    dc.Pen = m_pen;
    dc.Pen.Style = TPenStyle::psSolid;
    const double d = static_cast<double>(y2 - y1) / (m_nDots + 1);
    // Same spacing as in the horizontal line, measured down the column.
    double y = y1 + d - m_nDotLength / 2;
    for (int i = 0; i < m_nDots; ++i, y += d) {
        dc.MoveTo(x, static_cast<int>(y));
        dc.LineTo(x, static_cast<int>(y) + m_nDotLength);
    }
    dc.Pen = held;
}

// The unnamed int is ignored; the row's height comes from y alone.
void CGraphAxis::DrawXLabels(TCanvas& dc, int from, int to, int y, double first, double last, int, bool restorePen) {
    DrawLabels(dc, from, to, y, true, first, last, restorePen);
}

void CGraphAxis::DrawYLabels(TCanvas& dc, int from, int to, int x, double first, double last, int, bool restorePen) {
    DrawLabels(dc, from, to, x, false, first, last, restorePen);
}

void CGraphAxis::DrawLabels(TCanvas& dc, int from, int to, int at, bool row, double first, double last,
                            bool restorePen) {
    std::vector<CScaleNumber> numbers;
    LayoutLabels(dc, from, to, at, row, first, last, numbers);
    if (numbers.empty()) return;
    const TCanvasFont previousFont = dc.Font;
    const TCanvasPen previousPen = dc.Pen;
    // LayoutLabels has put the caller's font back, so the font the boxes were measured with must
    // be set again.
    dc.Font = m_font;
    dc.Pen = m_pen;
    for (const CScaleNumber& n : numbers) DrawLabelText(dc, n.box.Left, n.box.Top, n.text.c_str());
    dc.Font = previousFont;
    if (restorePen) dc.Pen = previousPen;
}

// Appends to out without clearing it, and adds nothing for a hidden axis or an empty pixel span. A
// row places numbers along x at a fixed y, a column along y at a fixed x.
void CGraphAxis::LayoutLabels(TCanvas& dc, int from, int to, int at, bool row, double first, double last,
                              std::vector<CScaleNumber>& out) {
    if (!m_bVisible || to <= from) return;
    const std::vector<CGridTick> ticks = Ticks(from, to, first, last);
    if (ticks.empty()) return;
    const TCanvasFont previousFont = dc.Font;
    dc.Font = m_font;
    // Uses the same division count as Ticks, so that the decimals suit the step between the ticks.
    const int decimals = LabelDecimals(GridRoundStep(last - first, m_nDivisions + 1));
    for (const CGridTick& t : ticks) {
        const std::string text = ScaleNumberText(t.value, decimals);
        // Only numbers near the left edge move: with from at 0, ticks at 0 and 2 both give x 5,
        // while one at 40 stays there.
        const int x = row ? std::max(t.pixel, from + kLabelInset) : at;
        const int y = row ? at : t.pixel;
        const TPoint size = dc.TextExtent(text.c_str());
        out.push_back(CScaleNumber{text, TRect(x, y, x + size.x, y + size.y)});
    }
    dc.Font = previousFont;
}

// Changes the canvas's font colour and brush and leaves them so; the caller restores what it
// needs. The solid brush fills behind the text, so grid lines do not run through the digits.
void CGraphAxis::DrawLabelText(TCanvas& dc, int x, int y, const char* text) {
    dc.Font.Color = m_pPens ? CanvasPen(m_pPens->m_pPenGrid).Color : m_pen.Color;
    dc.Brush.Style = TBrushStyle::bsSolid;
    dc.Brush.Color = m_crBackground;
    dc.TextOut(x, y, text, taLeft | taTop);
}

CGraphGrid::CGraphGrid(const CGraphPens* pens)
    : m_pHAxis(std::make_unique<CGraphAxis>(pens)), m_pVAxis(std::make_unique<CGraphAxis>(pens)) {}

// Label colours follow at once, line pens at the next RefreshPen.
void CGraphGrid::SetPens(const CGraphPens* pens) {
    m_pHAxis->m_pPens = pens;
    m_pVAxis->m_pPens = pens;
}

void CGraphGrid::Draw(TCanvas& dc, const TRect& rc, double left, double right, double top, double bottom) {
    m_pHAxis->RefreshPen();
    m_pVAxis->RefreshPen();
    // The vertical axis takes the left to right values and the horizontal axis the top to bottom
    // ones; swapping them would put the lines at the wrong scale.
    m_pVAxis->DrawVerticalLines(dc, rc, left, right, true);
    m_pHAxis->DrawHorizontalLines(dc, rc, top, bottom, true);
}

void CGraphGrid::DrawWithLabels(TCanvas& dc, const TRect& rc, double left, double right, double top, double bottom,
                                int, int) {
    const TColor background = m_pInvertBackground && *m_pInvertBackground ? clBlack : clWhite;
    m_pHAxis->m_crBackground = background;
    m_pVAxis->m_crBackground = background;
    Draw(dc, rc, left, right, top, bottom);
    // The row of distance numbers sits two thirds of a division above the bottom: for a step of 60
    // pixels, 40 above it.
    const int s = static_cast<int>(m_pHAxis->GetStep(rc.Top, rc.Bottom));
    const int y = rc.Bottom - (2 * s) / 3;
    m_pVAxis->DrawXLabels(dc, rc.Left, rc.Right, y, left, right, 0, true);
    m_pVAxis->DrawYLabels(dc, rc.Top, rc.Bottom, rc.Left + kLabelInset, top, bottom, 0, true);
}

void CGraphGrid::LayoutNumbers(TCanvas& dc, const TRect& rc, double left, double right, double top, double bottom,
                               int bottomBand, CTextPlaces& places) {
    // Numbers from an earlier layout hold claims on earlier places, so they must go first.
    m_numbers.clear();
    const TCanvasFont previousFont = dc.Font;
    // The height has to be measured in the label font, since it decides how far the row clears the
    // bottom band.
    dc.Font = m_pVAxis->m_font;
    const int height = dc.TextHeight("0");
    dc.Font = previousFont;
    // With bottom 300, band 16 and text height 14, a step of 60 puts the row at min(260, 270) =
    // 260; a step of 30 would give 280, so the band's limit of 270 holds.
    const int s = static_cast<int>(m_pHAxis->GetStep(rc.Top, rc.Bottom));
    // Two thirds of a division above the bottom, or higher where the bottom band would reach the row.
    const int y = std::min(rc.Bottom - (2 * s) / 3, rc.Bottom - bottomBand - height);
    std::vector<CScaleNumber> distances, levels;
    m_pVAxis->LayoutLabels(dc, rc.Left, rc.Right, y, true, left, right, distances);
    m_pHAxis->LayoutLabels(dc, rc.Top, rc.Bottom, rc.Left + kLabelInset, false, top, bottom, levels);
    // The distance row starts right of the level numbers' column: its number there, at the graph's left
    // edge and off its grid line, would read as a level.
    int column = rc.Left;
    for (const CScaleNumber& n : levels) column = std::max(column, n.box.Right);
    for (const CScaleNumber& n : distances)
        if (n.box.Left > column) m_numbers.push_back(n);
    // Splits m_numbers into distances before this index and levels from it on; the claim loop
    // passes that difference to Take.
    const size_t firstLevel = m_numbers.size();
    m_numbers.insert(m_numbers.end(), levels.begin(), levels.end());
    // The distance row first: a level number that would stand on it is the one left out. A level number
    // gives way to no label: the column is the only place the levels are read.
    for (size_t i = 0; i < m_numbers.size(); ++i)
        if (places.IsFree(m_numbers[i].box)) m_numbers[i].claim = places.Take(m_numbers[i].box, i < firstLevel);
}

// The places must be the ones LayoutNumbers filled, because each claim is looked up in them.
// Numbers without a claim, or whose claim has since been dropped, are left out.
void CGraphGrid::DrawNumbers(TCanvas& dc, const CTextPlaces& places) {
    const TColor background = m_pInvertBackground && *m_pInvertBackground ? clBlack : clWhite;
    // DrawLabelText alters both font colour and brush, so both are saved here and put back after
    // the loop.
    const TCanvasFont previousFont = dc.Font;
    const TCanvasBrush previousBrush = dc.Brush;
    m_pVAxis->RefreshPen();
    m_pVAxis->m_crBackground = background;
    dc.Font = m_pVAxis->m_font;
    for (const CScaleNumber& n : m_numbers)
        if (n.claim >= 0 && !places.IsDropped(n.claim)) m_pVAxis->DrawLabelText(dc, n.box.Left, n.box.Top, n.text.c_str());
    dc.Font = previousFont;
    dc.Brush = previousBrush;
}
