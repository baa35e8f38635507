/*
 * Keeps the visible window of a trace graph, in whole data units, within the limits of its two
 * axes, and turns zoom, scroll and centring requests into a new window. Zooming, centring and
 * restoring store a start and end, then ApplyWindowX and ApplyWindowY pass them through
 * NormalizeRange and refresh the scroll bars; ScrollTo does its own clamping. Scale texts, the
 * redraw flag and the host's repaint come after the window is final. The vertical axis runs
 * downwards: a higher level has a smaller y, so levels are mirrored about the sum of the vertical
 * limits.
 */
#include "handheld/view/graphmodel.h"
#include "handheld/view/gridsteps.h"
#include "handheld/view/sorview.h"

#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"

#include <algorithm>
#include <cstdio>

namespace {

// Positive divisor for spans that may have collapsed.
int AtLeastOne(int span) { return span > 0 ? span : 1; }

} // namespace

// Resizes the window to a permitted width while the anchor keeps its relative place, then shifts
// it inside the limits. With limits 0 to 1000, window 400 to 500, anchor 450 and largestRatio 4,
// the ratio 10 is cut to 4, the width becomes 250 and the window 325 to 575. The result is the
// anchor's distance from the new start, 125 here, taken before any shift at the edges.
int NormalizeRange(int* start, int* end, int anchor, int limitStart, int limitEnd, double largestRatio) {
    const int s = *start;
    const int span = AtLeastOne(*end - s);
    const int limitSpan = limitEnd - limitStart;
    double ratio = static_cast<double>(limitSpan) / span;
    if (ratio > largestRatio) ratio = largestRatio;
    // The floor comes after the cap, so a window wider than the limits, or a largestRatio below 1,
    // ends as the full limit width.
    if (ratio < 1.0) ratio = 1.0;
    // At least one unit, unless the limits themselves have no width.
    const int n = limitSpan > 0 ? std::max(1, static_cast<int>(limitSpan / ratio)) : 0;
    const int left = static_cast<int>(static_cast<double>(anchor - s) / span * n);
    int ns = anchor - left;
    int ne = anchor + (n - left);
    // The width never exceeds that of the limits, so moving the window to one edge cannot push it
    // past the other.
    if (ns < limitStart) {
        ns = limitStart;
        ne = limitStart + n;
    } else if (ne > limitEnd) {
        ne = limitEnd;
        ns = limitEnd - n;
    }
    *start = ns;
    *end = ne;
    return left;
}

// Maps the window to bar units. With a bar of 0 to 1000, limits 0 to 20000 and window 5000 to
// 10000, position and page are both 250. The range is a double so that the products below are not
// formed in int.
void ScrollBarFromWindow(TScrollBarState& bar, int start, int end, int limitStart, int limitEnd) {
    const double range = bar.nMax - bar.nMin;
    const int limitSpan = limitEnd - limitStart;
    // When nothing is left to scroll, the page covers the whole bar. This exit also keeps a zero
    // limit span out of the divisions below.
    if (end - start >= limitSpan || limitSpan <= 0) {
        bar.nPos = 0;
        bar.nPage = bar.nMax - bar.nMin + 1;
        return;
    }
    bar.nPos = bar.nMin + static_cast<int>(range * (start - limitStart) / limitSpan);
    bar.nPage = static_cast<int>(range * (end - start) / limitSpan);
}

// One step is a quarter of the window, in bar units: a window of 5000 in limits of 20000 on a bar
// of 0 to 1000 gives 62. Deep zoom can truncate this to 0; horizontally it is raised to 1 so that
// a line scroll still changes the position.
int ScrollStep(const TScrollBarState& bar, int start, int end, int limitStart, int limitEnd, bool horizontal) {
    const int limitSpan = AtLeastOne(limitEnd - limitStart);
    const int step = static_cast<int>(0.25 * (end - start) * (bar.nMax - bar.nMin) / limitSpan);
    return horizontal && step == 0 ? 1 : step;
}

// A page is two steps, half a window. Horizontal scrolling follows the thumb while it is dragged,
// whereas vertical scrolling waits for its release. The position may lie outside the bar's range;
// ScrollTo clamps it.
int ScrollPositionFor(int code, int thumb, int pos, int step, bool horizontal) {
    switch (code) {
    case SB_LINELEFT: return pos - step;
    case SB_LINERIGHT: return pos + step;
    case SB_PAGELEFT: return pos - 2 * step;
    case SB_PAGERIGHT: return pos + 2 * step;
    case SB_THUMBTRACK: return horizontal ? thumb : kNoScroll;
    case SB_THUMBPOSITION: return horizontal ? kNoScroll : thumb;
    default: return kNoScroll;
    }
}

// The grid's lines stand a round step apart: that step is the division the texts give.
void FormatScaleX(char* text, size_t size, int span, TDistanceUnit& unit, int divisions) {
    // Horizontal data units are 1/10000 km, so a span of 50000 is 5 km before conversion to the
    // display unit.
    const double v = GridRoundStep(hh::FromKm(unit, span / 10000.0), AtLeastOne(divisions));
    std::snprintf(text, size, "X: %.2f %s/%s", v, hh::GetUnitName(unit), "div");
}

// Vertical data units are thousandths of a dB: a span of 20000 is 20 dB, which is then divided
// into rounded grid steps.
void FormatScaleY(char* text, size_t size, int span, int divisions) {
    std::snprintf(text, size, "Y: %.2f %s", GridRoundStep(span / 1000.0, AtLeastOne(divisions)), "dB/div");
}

CGraphModel::CGraphModel() = default;

void CGraphModel::CopyToMarkers() {
    if (m_pMarkers)
        m_pMarkers->SetWindowCopy(m_nViewStartX, m_nViewEndX, m_nLimitStartX, m_nLimitEndX, m_nViewStartY,
                                  m_nViewEndY, m_nLimitStartY, m_nLimitEndY);
}

void CGraphModel::Invalidate() {
    if (m_pHost) m_pHost->InvalidateGraph();
}

// Null when there is no list or the list is empty, so callers test the result before using it.
TSorData* CGraphModel::ActiveTrace() const {
    if (!m_pTraceList || m_pTraceList->GetCount() == 0) return nullptr;
    return m_pTraceList->GetActiveSorData();
}

double CGraphModel::ActiveTopLevel() const {
    const CTraceItem* item = m_pTraceList ? m_pTraceList->GetActiveItem() : nullptr;
    return item ? item->m_dTopLevel : 0.0;
}

// The coefficient is a percentage: 200 halves the span when zooming in and doubles it when zooming
// out. A zero or negative setting becomes 100, which leaves the span alone and keeps ZoomAxis from
// dividing by zero.
int CGraphModel::ZoomCoef() const {
    const int f = m_pDocZoomCoef ? *m_pDocZoomCoef : 200;
    return f > 0 ? f : 100;
}

int CGraphModel::DocZoomMode() const { return m_pDocZoomMode ? *m_pDocZoomMode : 3; }

// The result is not clamped: positions before the window come out negative, those after it beyond
// the client width. For a width of 400 and a window of 1000 to 3000, x = 1500 gives 100.
double CGraphModel::DataToPixelX(int x) const {
    const int span = m_nViewEndX - m_nViewStartX;
    if (span == 0) return 1.0;
    return static_cast<double>(m_nClientWidth) * (x - m_nViewStartX) / span;
}

double CGraphModel::DataToPixelY(int y) const {
    const int span = m_nViewEndY - m_nViewStartY;
    if (span == 0) return 1.0;
    return static_cast<double>(m_nClientHeight) * (y - m_nViewStartY) / span;
}

// Converts a pixel length, not a position, to data units. The added 1 keeps a zero length from
// giving a zero span: 8 pixels of 400 over a window of 2000 give 41.
double CGraphModel::PixelSpanX(double p) const {
    if (m_nClientWidth == 0) return 1.0;
    return p * (m_nViewEndX - m_nViewStartX) / m_nClientWidth + 1.0;
}

double CGraphModel::PixelSpanY(double p) const {
    if (m_nClientHeight == 0) return 1.0;
    return p * (m_nViewEndY - m_nViewStartY) / m_nClientHeight + 1.0;
}

// Takes the level in thousandths of a dB and mirrors it. With a list range of 0 to 30000 and a top
// level of 0, level 25000 lands at y = 5000.
double CGraphModel::LevelToY(double level1000) const {
    if (!m_pTraceList || m_pTraceList->GetCount() == 0) return 10.0;
    return static_cast<double>(m_pTraceList->m_nMinY + m_pTraceList->m_nMaxY) + ActiveTopLevel() - level1000;
}

// Without usable points the no-point level goes through the same conversion, so the caller gets a
// y value in every case.
int CGraphModel::TraceYAt(int pos) const {
    const TSorData* trace = ActiveTrace();
    double level = SOR_NO_POINT_LEVEL;
    if (trace && trace->fxdParams && trace->dataPts && trace->genParams && trace->dataPts->GetPointCount() > 0)
        level = trace->GetValueAtDistance(pos, 10000);
    return static_cast<int>(LevelToY(level * 1000.0));
}

// Only hands over the four edges, in the order left, top, right, bottom. Callers follow it with
// ApplyWindowX and ApplyWindowY, which enforce the limits and zoom bounds.
void CGraphModel::SetWindow(int xStart, int yStart, int xEnd, int yEnd) {
    SetViewStartX(xStart);
    SetViewStartY(yStart);
    SetViewEndX(xEnd);
    SetViewEndY(yEnd);
}

// The argument order differs from SetWindow: here both x values come first. Limits are set before
// the window is applied because the normalising reads them.
void CGraphModel::SetLimitsAndWindow(int xStart, int xEnd, int yStart, int yEnd) {
    SetLimitStartX(xStart);
    SetLimitEndX(xEnd);
    SetLimitStartY(yStart);
    SetLimitEndY(yEnd);
    SetWindow(xStart, yStart, xEnd, yEnd);
    ApplyWindowX();
    ApplyWindowY();
}

int CGraphModel::NormalizeWindowX(int* start, int* end, int anchor) const {
    return NormalizeRange(start, end, anchor, m_nLimitStartX, m_nLimitEndX, m_dMaxZoomX);
}

int CGraphModel::NormalizeWindowY(int* start, int* end, int anchor) const {
    return NormalizeRange(start, end, anchor, m_nLimitStartY, m_nLimitEndY, m_dMaxZoomY);
}

// Anchors on the middle, so a window that has to change size grows or shrinks evenly before it is
// shifted off an edge.
void CGraphModel::ApplyWindowX() {
    int s = m_nViewStartX, e = m_nViewEndX;
    NormalizeWindowX(&s, &e, (s + e) / 2);
    SetViewStartX(s);
    SetViewEndX(e);
    UpdateScrollBar(true);
}

void CGraphModel::ApplyWindowY() {
    int s = m_nViewStartY, e = m_nViewEndY;
    NormalizeWindowY(&s, &e, (s + e) / 2);
    SetViewStartY(s);
    SetViewEndY(e);
    UpdateScrollBar(false);
}

// Codes 1, 4 and 5 widen, which needs a window narrower than the limits; 2 and 3 narrow, which
// needs one still above the smallest width. With limits of 1000 and a largest zoom of 4, narrowing
// stops at 250. One axis that can change is enough.
bool CGraphModel::CanZoom(int xCode, int yCode) const {
    auto possible = [](int code, int s, int e, int ls, int le, double m) {
        const int span = e - s, limitSpan = le - ls;
        if (code == 1 || code == 4 || code == 5) return span < limitSpan;
        if (code == 2 || code == 3) return static_cast<double>(span) * m > static_cast<double>(limitSpan);
        return false;
    };
    return possible(xCode, m_nViewStartX, m_nViewEndX, m_nLimitStartX, m_nLimitEndX, m_dMaxZoomX) ||
           possible(yCode, m_nViewStartY, m_nViewEndY, m_nLimitStartY, m_nLimitEndY, m_dMaxZoomY);
}

// Computes a new range without storing it. r is the fixed point's fraction of the window: for 1000
// to 3000, r = 0.25 and a coefficient of 200, zooming in keeps 1500 in place and gives 1250 to
// 2250.
void CGraphModel::ZoomAxis(bool horizontal, int* start, int* end, int code) const {
    const int s = *start, e = *end;
    const int span = e - s;
    const int f = ZoomCoef();
    int n = (code == 2 || code == 3) ? span * 100 / f : span * f / 100;
    // Integer division can reach 0, as with a span of 1 and a coefficient of 200.
    if (n < 1) n = 1;
    double r = 0.5;
    switch (DocZoomMode()) {
    case 0: {
        const int active = m_pMarkers ? m_pMarkers->GetActiveMarker() : -1;
        // With no active marker, or one outside the horizontal window, r stays 0.5 and the zoom is
        // about the middle.
        if (active < 0) break;
        const int pos = m_pMarkers->GetMarkerPosition(active);
        if (pos < m_nViewStartX || pos > m_nViewEndX) break;
        if (horizontal) {
            if (m_nClientWidth > 0) r = DataToPixelX(pos) / m_nClientWidth;
        } else if (m_nClientHeight > 0) {
            const TSorData* trace = ActiveTrace();
            const double level = trace && trace->dataPts && trace->dataPts->GetPointCount() > 0
                                     ? trace->GetValueAtDistance(pos, 10000)
                                     : SOR_NO_POINT_LEVEL;
            // The same mirroring as in LevelToY, based on the current vertical limits, finds the
            // trace's y at the marker so that the zoom holds that point.
            const int top = static_cast<int>(m_nLimitStartY + m_nLimitEndY + ActiveTopLevel());
            const int y = static_cast<int>(top - 1000.0 * level);
            r = DataToPixelY(y) / m_nClientHeight;
        }
        break;
    }
    // Modes 1 and 2 hold the left and right edge. They have no vertical counterpart, so that axis
    // zooms about its middle.
    case 1: r = horizontal ? 0.0 : 0.5; break;
    case 2: r = horizontal ? 1.0 : 0.5; break;
    default: break; // 3 and anything unknown: the middle
    }
    const double a = s + span * r;
    int ns = static_cast<int>(a - n * r);
    int ne = static_cast<int>(a + n * (1.0 - r));
    // Truncation towards zero can make both ends equal: a = 0, n = 1 and r = 0.5 give 0 and 0,
    // which becomes 0 to 1.
    if (ne <= ns) ne = ns + 1;
    if (horizontal)
        NormalizeWindowX(&ns, &ne, static_cast<int>(a));
    else
        NormalizeWindowY(&ns, &ne, static_cast<int>(a));
    *start = ns;
    *end = ne;
}

// Code 1 shows the whole axis, 2 to 5 go through ZoomAxis, and other codes keep the axis as it is.
// It does not consult CanZoom; ZoomStep does that first.
void CGraphModel::Zoom(int xCode, int yCode) {
    int s = m_nViewStartX, e = m_nViewEndX;
    if (xCode == 1) {
        s = m_nLimitStartX, e = m_nLimitEndX;
    } else if (xCode >= 2 && xCode <= 5) {
        ZoomAxis(true, &s, &e, xCode);
    }
    SetViewStartX(s);
    SetViewEndX(e);
    // The horizontal window is settled before the vertical zoom, because ZoomAxis checks the
    // marker against it even for the vertical axis.
    ApplyWindowX();
    s = m_nViewStartY, e = m_nViewEndY;
    if (yCode == 1) {
        s = m_nLimitStartY, e = m_nLimitEndY;
    } else if (yCode >= 2 && yCode <= 5) {
        ZoomAxis(false, &s, &e, yCode);
    }
    SetViewStartY(s);
    SetViewEndY(e);
    ApplyWindowY();
    m_bRedrawTraces = 1;
    UpdateScaleTexts();
    Invalidate();
}

void CGraphModel::ZoomStep(int step) {
    static constexpr int kCodes[4][2] = {{ZOOM_OUT, ZOOM_NONE}, {ZOOM_IN, ZOOM_NONE}, {ZOOM_NONE, ZOOM_IN},
                                         {ZOOM_NONE, ZOOM_OUT}};
    if (step < 1 || step > 4) return;
    const int x = kCodes[step - 1][0], y = kCodes[step - 1][1];
    if (CanZoom(x, y)) Zoom(x, y);
}

// Derives the largest zoom of each axis from the active trace, then shows the whole list range. It
// does not itself set the redraw flag or refresh the scale texts, unlike OnFullTrace.
void CGraphModel::ZoomToFit(const CTraceList* list, bool keepMarkers) {
    if (!list || list->GetCount() == 0) return;
    const TSorData* trace = list->GetActiveSorData();
    const int points = trace && trace->dataPts ? trace->dataPts->GetPointCount() : 0;
    const int columns = m_nClientWidth / 5;
    // The bound grows with the points per 5-pixel column: 16000 points on 400 pixels are 200 per
    // column, so the largest zoom is 800.
    m_dMaxZoomX = columns > 0 ? static_cast<double>(points) / columns * 4.0 : 1.0;
    // Written as a negated comparison so that a NaN also falls back to 1.
    if (!(m_dMaxZoomX >= 1.0)) m_dMaxZoomX = 1.0;
    double highest = 0, lowest = 0;
    if (points > 0) {
        float lo = 0, hi = 0;
        int32_t loAt = 0, hiAt = 0;
        trace->dataPts->GetMinMaxMean(0, points, lo, hi, loAt, hiAt);
        highest = hi, lowest = lo;
    }
    // For levels 30 dB apart and a height of 300 the bound is 100. If the limits span those same
    // 30 dB, the deepest zoom shows one thousandth of a dB per pixel.
    m_dMaxZoomY = m_nClientHeight > 0 ? (highest - lowest) / (m_nClientHeight * 0.001) : 1.0;
    if (!(m_dMaxZoomY >= 1.0)) m_dMaxZoomY = 1.0;
    SetLimitsAndWindow(list->m_nStartX, list->m_nEndX, list->m_nMinY, list->m_nMaxY);
    if (!keepMarkers || !m_pMarkers) return;
    const int a = m_pMarkers->GetMarkerPosition(1), b = m_pMarkers->GetMarkerPosition(3);
    auto inside = [&](int p) { return p >= m_nLimitStartX && p <= m_nLimitEndX; };
    // Markers 1 and 3 are kept only as a pair: if either lies outside the new limits, both are
    // placed again.
    if (inside(a) && inside(b)) return;
    m_pMarkers->SetMarkerMethod(1);
    m_pMarkers->SetMarkerPosition(1, (m_nLimitEndX + m_nLimitStartX) / 4);
    m_pMarkers->SetMarkerPosition(3, (m_nLimitEndX + m_nLimitStartX) / 2);
}

void CGraphModel::OnFullTrace() {
    SetWindow(m_nLimitStartX, m_nLimitStartY, m_nLimitEndX, m_nLimitEndY);
    ApplyWindowX();
    ApplyWindowY();
    // Position -1 means an empty history, so OnZoomBack does nothing until the next push.
    m_nZoomHistoryPos = -1;
    UpdateScaleTexts();
    m_bRedrawTraces = 1;
    Invalidate();
}

// Records the current window, so it has to run before the change that OnZoomBack should undo. Past
// the last slot it starts again at 0 and overwrites what is there.
void CGraphModel::PushZoomHistory() {
    if (++m_nZoomHistoryPos > kHistorySize - 1) m_nZoomHistoryPos = 0;
    m_arcZoomHistory[static_cast<size_t>(m_nZoomHistoryPos)] = GetWindowRect();
}

void CGraphModel::OnZoomBack() {
    if (m_nZoomHistoryPos < 0) return;
    const TRect& r = m_arcZoomHistory[static_cast<size_t>(m_nZoomHistoryPos)];
    SetWindow(r.Left, r.Top, r.Right, r.Bottom);
    // The limits may have changed since the window was recorded, so it is normalised again.
    ApplyWindowX();
    ApplyWindowY();
    --m_nZoomHistoryPos;
    UpdateScaleTexts();
    m_bRedrawTraces = 1;
    Invalidate();
}

void CGraphModel::SetZoomMode(int mode) {
    m_nZoomMode = mode;
    // The host hears only of modes 0 and 2; other modes are stored silently.
    if (m_pHost && (mode == 0 || mode == 2)) m_pHost->ZoomModeChanged(mode);
}

// rx and ry are fractions of the limits. With limits 0 to 10000, a span of 2000 and rx = 0.3, the
// window becomes 2000 to 4000. Near an edge ApplyWindowX moves it back inside, so the point is
// then off centre.
void CGraphModel::CentreWindowOn(double rx, double ry, bool redraw) {
    const int oldX = m_nViewStartX, oldY = m_nViewStartY;
    int span = m_nViewEndX - m_nViewStartX;
    int start = m_nLimitStartX + static_cast<int>((m_nLimitEndX - m_nLimitStartX) * rx - span / 2);
    SetViewStartX(start);
    SetViewEndX(start + span);
    ApplyWindowX();
    span = m_nViewEndY - m_nViewStartY;
    start = m_nLimitStartY + static_cast<int>((m_nLimitEndY - m_nLimitStartY) * ry - span / 2);
    SetViewStartY(start);
    SetViewEndY(start + span);
    ApplyWindowY();
    // Compared after normalising, so pushing against an edge counts as no movement. Without
    // redraw, a moved window still refreshes the scale texts and the overview, but no repaint is
    // requested.
    if (oldX == m_nViewStartX && oldY == m_nViewStartY && !redraw) return;
    UpdateScaleTexts();
    if (redraw) {
        m_bRedrawTraces = 1;
        Invalidate();
    }
}

void CGraphModel::SaveZoom() {
    // RestoreZoom unpacks these values by position, so the order here and the names there must
    // change together.
    m_savedZoom = {m_nLimitStartX, m_nLimitEndX, m_nViewStartX, m_nViewEndX,
                   m_nLimitStartY, m_nLimitEndY, m_nViewStartY, m_nViewEndY};
}

// Brings the saved window back after the limits may have changed, keeping the same distances and
// levels in view where the new limits allow it.
void CGraphModel::RestoreZoom() {
    const auto [sLX0, sLX1, sX0, sX1, sLY0, sLY1, sY0, sY1] = m_savedZoom;
    // S and N are the mirror sums of the old and new vertical limits. S - y turns a saved y into a
    // level, and adding N - S moves y to where that level now lies: with S = 30000 and N = 40000,
    // y = 5000 becomes 15000, level 25000 in both.
    const int S = sLY0 + sLY1;
    const int LX0 = m_nLimitStartX, LX1 = m_nLimitEndX, LY0 = m_nLimitStartY, LY1 = m_nLimitEndY;
    const int N = LY0 + LY1;
    // If the saved window reaches beyond the new limits on all four sides, the current window is
    // kept and only the markers are checked.
    const bool coversAll = sX0 < LX0 && S - sY1 < LY0 && sX1 > LX1 && S - sY0 > LY1;
    if (!coversAll) {
        int x0 = sX0, x1 = sX1, y0 = sY0, y1 = sY1;
        if (sX0 < LX0) x0 = LX0;
        if (sX1 > LX1) x1 = LX1;
        // N - S is taken off in advance because the shift below adds it again, leaving y1 exactly
        // at LY1.
        if (S - sY1 < LY0) y1 = LY1 - (N - S);
        // A window that showed a whole axis shows the whole new axis. The shift below still moves
        // the vertical one, but its full width makes ApplyWindowY put it back on the limits.
        if (sLY1 == sY1 && sLY0 == sY0) y0 = LY0, y1 = LY1;
        if (sLX1 == sX1 && sLX0 == sX0) x0 = LX0, x1 = LX1;
        y0 += N - S;
        y1 += N - S;
        // The saved window has no overlap with the new limits, below them here or to one side in
        // the next line, so the whole axis is shown.
        if (S - sY0 < LY0) y0 = LY0, y1 = LY1;
        if (sX0 > LX1 || sX1 < LX0) x0 = LX0, x1 = LX1;
        // A window turned inside out by the steps above falls back to the whole axis.
        if (x1 <= x0) x0 = LX0, x1 = LX1;
        if (y1 <= y0) y0 = LY0, y1 = LY1;
        SetWindow(x0, y0, x1, y1);
        ApplyWindowX();
        ApplyWindowY();
    }
    // Runs even when the window was left alone. Each marker is judged separately, so one still
    // inside the limits stays put.
    if (!m_pMarkers) return;
    auto outside = [&](int p) { return p < LX0 || p > LX1; };
    if (outside(m_pMarkers->GetMarkerPosition(1))) m_pMarkers->MoveMarker(1, (LX1 + LX0) / 4);
    if (outside(m_pMarkers->GetMarkerPosition(3))) m_pMarkers->MoveMarker(3, (LX1 + LX0) / 2);
}

// The bar is filled in before the host is told, so the host can read the new values.
void CGraphModel::UpdateScrollBar(bool horizontal) {
    if (horizontal)
        ScrollBarFromWindow(m_hBar, m_nViewStartX, m_nViewEndX, m_nLimitStartX, m_nLimitEndX);
    else
        ScrollBarFromWindow(m_vBar, m_nViewStartY, m_nViewEndY, m_nLimitStartY, m_nLimitEndY);
    if (m_pHost) m_pHost->ScrollBarChanged(horizontal);
}

// Moves the window without changing its size; pos is in bar units. A horizontal move also
// recentres the vertical window on the trace.
void CGraphModel::ScrollTo(int pos, int bar, bool redraw, bool) {
    const bool horizontal = bar == SB_HORZ;
    TScrollBarState& sb = horizontal ? m_hBar : m_vBar;
    pos = std::clamp(pos, sb.nMin, sb.nMax);
    sb.nPos = pos;
    if (m_pHost) m_pHost->ScrollBarChanged(horizontal);
    const int range = AtLeastOne(sb.nMax - sb.nMin);
    if (horizontal) {
        const int span = m_nViewEndX - m_nViewStartX;
        int start = m_nLimitStartX + static_cast<int>(static_cast<double>(m_nLimitEndX - m_nLimitStartX) *
                                                      static_cast<double>(pos - sb.nMin) / range);
        // The bar's far end maps to the limit's end, so the start is pulled back to keep the
        // window's full width visible.
        if (start + span > m_nLimitEndX) start = m_nLimitEndX - span;
        if (start == m_nViewStartX) return;
        SetViewStartX(start);
        SetViewEndX(start + span);
        UpdateScrollBar(true);
        // Samples the trace at a half, a quarter and a sixth of the window from each end. Since y
        // runs downwards, the largest value kept here is the lowest level sampled.
        int top = -65535;
        const int s = m_nViewStartX, e = m_nViewEndX;
        for (int n = 2; n <= 6; n += 2) {
            top = std::max(top, TraceYAt(s + (e - s) / n));
            top = std::max(top, TraceYAt(e - (e - s) / n));
        }
        const int spanY = m_nViewEndY - m_nViewStartY;
        // d is the distance from that y up to the window's middle. For a window of 0 to 10000 and
        // a y of 8000, d is -3000 and the window moves to 3000 to 13000, limits permitting.
        const int d = (m_nViewEndY + m_nViewStartY) / 2 - top;
        int startY = m_nViewStartY - d;
        if (startY + spanY > m_nLimitEndY) startY = m_nLimitEndY - spanY;
        // Checked last, so the start limit wins if the window is taller than the limits.
        if (startY < m_nLimitStartY) startY = m_nLimitStartY;
        SetViewStartY(startY);
        SetViewEndY(startY + spanY);
        UpdateScrollBar(false);
    } else {
        const int spanY = m_nViewEndY - m_nViewStartY;
        // The product is formed in 64 bits, since bar position times limit span can exceed an int.
        int startY = static_cast<int>(static_cast<double>(m_nLimitStartY) +
                                      static_cast<double>(((pos - sb.nMin) * static_cast<int64_t>(m_nLimitEndY - m_nLimitStartY)) / range));
        if (startY + spanY > m_nLimitEndY) startY = m_nLimitEndY - spanY;
        if (startY == m_nViewStartY) return;
        SetViewStartY(startY);
        SetViewEndY(startY + spanY);
        UpdateScrollBar(false);
    }
    if (redraw) {
        m_bRedrawTraces = 1;
        UpdateScaleTexts();
        Invalidate();
    }
}

void CGraphModel::OnScroll(bool horizontal, int code, int thumb) {
    if (!m_pTraceList || m_pTraceList->GetCount() == 0) return;
    const TScrollBarState& sb = horizontal ? m_hBar : m_vBar;
    const int step = horizontal ? ScrollStep(sb, m_nViewStartX, m_nViewEndX, m_nLimitStartX, m_nLimitEndX, true)
                                : ScrollStep(sb, m_nViewStartY, m_nViewEndY, m_nLimitStartY, m_nLimitEndY, false);
    const int pos = ScrollPositionFor(code, thumb, sb.nPos, step, horizontal);
    // Values at or below -9999 mean that there is nothing to scroll. Smaller negative positions,
    // such as a step back from the bar's start, pass and are clamped in ScrollTo.
    if (pos > -9999) ScrollTo(pos, horizontal ? SB_HORZ : SB_VERT, true);
}

void CGraphModel::OnHScroll(int code, int thumb) { OnScroll(true, code, thumb); }

void CGraphModel::OnVScroll(int code, int thumb) { OnScroll(false, code, thumb); }

void CGraphModel::UpdateScaleTexts() {
    FormatScaleTexts(m_nViewStartX, m_nViewEndX, m_nLimitStartX, m_nLimitEndX, m_nViewStartY, m_nViewEndY,
                     m_nLimitStartY, m_nLimitEndY);
}

void CGraphModel::FormatScaleTexts(int xs, int xe, int, int, int ys, int ye, int, int) {
    const TSorData* trace = ActiveTrace();
    // Without points, the texts and the overview keep their last state.
    if (!trace || !trace->dataPts || trace->dataPts->GetPointCount() == 0) return;
    // The graph's own unit takes precedence over the global one; with neither, a
    // default-constructed unit serves.
    TDistanceUnit* unit = m_pUnit ? m_pUnit : g_pDistanceUnit;
    if (unit) {
        FormatScaleX(m_szScaleX, sizeof m_szScaleX, xe - xs, *unit, m_nDivisionsX);
    } else {
        TDistanceUnit km;
        FormatScaleX(m_szScaleX, sizeof m_szScaleX, xe - xs, km, m_nDivisionsX);
    }
    FormatScaleY(m_szScaleY, sizeof m_szScaleY, ye - ys, m_nDivisionsY);
    if (m_pOverview) {
        // The overview receives its rectangle here together with the texts, so code that changes
        // the window has to call UpdateScaleTexts for the overview to follow.
        m_pOverview->SetViewRect(TRect(xs, ys, xe, ye), true);
        m_pOverview->SetScaleTexts(m_szScaleX, m_szScaleY);
    }
}
