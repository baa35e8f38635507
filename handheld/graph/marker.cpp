/*
 * Keeps the graph's markers in order along the distance axis, draws them with their distance
 * labels, and tracks the frame dragged over the graph. Lines, labels and the frame are painted by
 * XOR: painting the same thing again removes it, so nothing that Paint reads may change between a
 * Draw and its Erase. Draw asks the owner for a layout with WM_MARKER_LAYOUT; LayoutMarker stores
 * the canvas, the line and the label box, and Paint uses them. Positions are in units of 0.1 m,
 * rows and columns in pixels.
 */
#include "handheld/graph/marker.h"
#include "handheld/view/sorview.h"

#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/graph/textplaces.h"
#include "handheld/kit/look.h"
#include "handheld/kit/messages.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"

#include <QPainter>

#include <QFontMetrics>

#include <algorithm>

namespace {

// The least distance between neighbouring markers, one unit of 0.1 m.
constexpr int kGap = 1;
// Serves both the label picture and the label box, which must agree because the picture is laid at
// the box's corner.
constexpr int kLabelHeight = 16;
// The step of a label's search for a free place along its line.
constexpr int kLabelStep = 4;

// The label picture all markers share: the text on black, so that its transfer by XOR leaves the graph
// unchanged outside the letters.
QImage& LabelPicture(int width) {
    // Made again only when the width changes. It still holds the last label's letters, so Paint
    // fills it with black before each use.
    static QImage picture;
    if (picture.width() != width) picture = QImage(width, kLabelHeight, QImage::Format_RGB32);
    return picture;
}

// The low byte of a TColor is red: 0xFF6E00 becomes red 0, green 110, blue 255.
QColor Colour(TColor c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

TDistanceUnit& FallbackUnit() {
    static TDistanceUnit km;
    return km;
}

// Where Tahoma is missing, a narrow face keeps "3.02040" inside the 61-pixel label.
QFont LabelFont() {
    QFont font = hh::TahomaFont(14, QFont::Bold);
    font.setStyleStrategy(QFont::NoAntialias);
    return font;
}

} // namespace

// Measures the same text in the same font as Paint draws. A text 50 pixels wide keeps the minimum
// of 61; one of 70 needs 72, or 76 on an edge label.
int CMarker::NeededLabelWidth() const {
    char text[64];
    TDistanceUnit& unit = m_pUnit ? *m_pUnit : g_pDistanceUnit ? *g_pDistanceUnit : FallbackUnit();
    hh::FormatDistance(unit, text, m_nPosition / 10000.0, false);
    // An edge label's text starts 4 pixels in, inside its frame.
    const int inset = m_nStyle == 3 ? 4 : 0;
    return std::max(61, QFontMetrics(LabelFont()).horizontalAdvance(QString::fromLatin1(text)) + inset + 2);
}

CMarker::CMarker(CMessageTarget* owner) : m_pOwner(owner) {}

void CMarker::SetPosition(int pos) {
    if (pos != m_nPosition) {
        // Erased while the old position still stands, because Paint writes the digits from it and
        // other digits would not cancel the old ones.
        if (m_bVisible) Erase();
        m_nPosition = pos;
        if (m_bVisible) Draw();
    }
    // Sent even when the position did not change. Clearing m_bNotify holds back one message only,
    // as the flag is set again right after.
    if (m_pOwner && m_bNotify) SendMessage(m_pOwner, WM_MARKER_MOVED, m_nIndex, pos);
    m_bNotify = 1;
}

void CMarker::SetVisible(bool show) {
    // Without this test, showing a visible marker again would paint it a second time and so remove
    // it.
    if ((m_bVisible != 0) == show) return;
    m_bVisible = show ? 1 : 0;
    if (show)
        Draw();
    else
        Erase();
}

// The old canvas is dropped first, so if the owner supplies none, Paint does nothing. Style 0 is
// an ordinary line; LayoutLine sets 2 for a marker that is not drawn and 3 for one shown only as a
// label at the edge.
void CMarker::Draw() {
    if (!m_bAttached || !m_pOwner) return;
    m_nStyle = 0;
    m_pDC.reset();
    SendMessage(m_pOwner, WM_MARKER_LAYOUT, m_nIndex, 0);
    if (m_nStyle != 2) Paint();
}

void CMarker::Erase() {
    if (m_bAttached && m_pDC) Paint();
}

// Draws without erasing, so it belongs after the graph below has been painted anew; over a marker
// still on screen it would take it away. The choice about the label holds for this one call.
void CMarker::Redraw(bool withLabel) {
    if (!m_bAttached) return;
    m_bLabel = withLabel ? 1 : 0;
    if (m_bVisible) Draw();
    m_bLabel = 1;
}

void CMarker::Paint() {
    if (!m_bAttached || !m_pDC || m_nX < 0 || m_nX > 32000) return;
    TCanvas& dc = m_pDC->Canvas();
    const TCanvasPen previous = dc.Pen;
    const TColor textColour = m_nIndex == 3 ? 0x006EFF : 0xFF6E00; // RGB(255, 110, 0) / RGB(0, 110, 255)
    const int x = m_nX;
    dc.Pen = m_pen;
    dc.Pen.Mode = TPenMode::pmXor;
    // An edge label stands for a position outside the view, so there is no line to draw.
    if (m_nStyle != 3) {
        dc.MoveTo(x, m_nTop);
        dc.LineTo(x, m_nBottom);
    }
    if (m_bActive && m_nStyle != 3) {
        dc.Pen = TCanvasPen{0x50B0FF, 3, TPenStyle::psSolid, TPenMode::pmXor}; // RGB(255, 176, 80)
        const int b = m_nBottom;
        dc.MoveTo(x - 15, b - 20);
        dc.LineTo(x + 15, b - 20);
        for (const TPoint end : {TPoint(x - 5, b - 23), TPoint(x + 5, b - 23), TPoint(x - 5, b - 17), TPoint(x + 5, b - 17)}) {
            dc.MoveTo(x, b - 20);
            dc.LineTo(end.x, end.y);
        }
    }
    if (m_bLabel) {
        // Only markers 1 and 3 write their distance.
        if (m_nIndex == 1 || m_nIndex == 3) {
            char text[64];
            TDistanceUnit& unit = m_pUnit ? *m_pUnit : g_pDistanceUnit ? *g_pDistanceUnit : FallbackUnit();
            hh::FormatDistance(unit, text, m_nPosition / 10000.0, false);
            QImage& picture = LabelPicture(m_nLabelWidth);
            picture.fill(Qt::black);
            {
                // The inner block ends the painter before the picture is transferred.
                QPainter p(&picture);
                p.setFont(LabelFont());
                p.setPen(Colour(textColour));
                p.drawText(QRect(m_nStyle == 3 ? 4 : 0, 0, picture.width(), picture.height()),
                           Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, QString::fromLatin1(text));
                if (m_nStyle == 3) {
                    const bool inverted = m_pInvertBackground && *m_pInvertBackground;
                    // The frame is mixed with the ground by XOR. On white, a white frame comes out
                    // black and the active marker's purple comes out light green; on an inverted
                    // ground black changes nothing and no frame is seen.
                    const QColor frame = inverted ? Qt::black : m_bActive ? QColor(128, 0, 128) : Qt::white;
                    p.setPen(frame);
                    // The outline of drawRect reaches one pixel beyond its rectangle, so it is
                    // made smaller to keep the right and bottom lines in the picture.
                    p.drawRect(picture.rect().adjusted(0, 0, -1, -1));
                }
            }
            m_pDC->InvertImage(TPoint(m_rcLabel.Left, m_rcLabel.Top), picture);
        }
        // HitTest uses this box to find an edge label, so it must be the one painted last.
        m_rcLastLabel = m_rcLabel;
    }
    if (m_bShowPoint && m_pPointPen) {
        dc.Pen = *m_pPointPen;
        dc.Pen.Mode = TPenMode::pmXor;
        dc.MoveTo(x, m_nTraceY);
        dc.LineTo(x, m_nTraceY);
    }
    dc.Pen = previous;
}

CMarkerSet::CMarkerSet(int count, CMessageTarget* owner, const CGraphPens* pens) : m_pPens(pens), m_pOwner(owner) {
    if (m_pPens) m_pointPen = CanvasPen(m_pPens->m_pPenAreaSplice);
    SetCount(count);
    // Both labels begin on the right of their lines; LayoutLine moves them when they get in each
    // other's way.
    for (int i : {1, 3})
        if (CMarker* m = GetMarker(i)) m->m_nLabelPlace = 1;
}

CMarkerSet::~CMarkerSet() { SetCount(0); }

TCanvasPen CMarkerSet::MarkerPen(int index) const {
    if (!m_pPens) return TCanvasPen{};
    switch (index) {
    case 0: return CanvasPen(m_pPens->m_pPenApproxMarkerA);
    case 1: return CanvasPen(m_pPens->m_pPenLeftMarker);
    case 2: return CanvasPen(m_pPens->m_pPenDampingThin);
    case 3: return CanvasPen(m_pPens->m_pPenRightMarker);
    default: return CanvasPen(m_pPens->m_pPenApproxMarkerB);
    }
}

// Adds or removes markers at the end, so a marker's index stays its place in the array, on which
// GetMarker and the loops rely. New markers get the current pens, unit and background flag. They
// point to the set's own point pen, so they must not outlive the set. A negative count is ignored.
void CMarkerSet::SetCount(int n) {
    if (n < 0 || n == GetCount()) return;
    while (GetCount() < n) {
        auto m = std::make_unique<CMarker>(m_pOwner);
        m->m_nIndex = GetCount();
        m->SetPen(MarkerPen(m->m_nIndex));
        m->m_pPointPen = &m_pointPen;
        m->m_pUnit = m_pUnit;
        m->m_pInvertBackground = m_pInvertBackground;
        m->Attach();
        m_pMarkerArray.push_back(std::move(m));
    }
    while (GetCount() > n) m_pMarkerArray.pop_back();
}

void CMarkerSet::SetPens(const CGraphPens* pens) {
    m_pPens = pens;
    if (m_pPens) m_pointPen = CanvasPen(m_pPens->m_pPenAreaSplice);
    for (auto& m : m_pMarkerArray) m->SetPen(MarkerPen(m->m_nIndex));
}

void CMarkerSet::SetUnit(TDistanceUnit* unit) {
    m_pUnit = unit;
    for (auto& m : m_pMarkerArray) m->m_pUnit = unit;
}

void CMarkerSet::SetInvertBackground(const uint8_t* flag) {
    m_pInvertBackground = flag;
    for (auto& m : m_pMarkerArray) m->m_pInvertBackground = flag;
}

// Gives null for an index out of range, so callers may pass markers that do not exist.
CMarker* CMarkerSet::GetMarker(int index) const {
    return index >= 0 && index < GetCount() ? m_pMarkerArray[static_cast<size_t>(index)].get() : nullptr;
}

// Starts after the given index, so -1 searches from the first marker. Hidden markers are passed
// over and neither block nor get pushed.
CMarker* CMarkerSet::GetNextVisible(int index) const {
    for (int i = std::max(0, index + 1); i < GetCount(); ++i)
        if (GetMarker(i)->IsVisible()) return GetMarker(i);
    return nullptr;
}

CMarker* CMarkerSet::GetPrevVisible(int index) const {
    for (int i = std::min(index - 1, GetCount() - 1); i >= 0; --i)
        if (GetMarker(i)->IsVisible()) return GetMarker(i);
    return nullptr;
}

// Moves one marker and pushes the visible ones in its way ahead of it. Moving marker 1 to 500 with
// the next two at 500 and 501 sends them to 501 and 502. The moved marker comes last, so its
// message follows those of the pushed ones.
void CMarkerSet::MoveMarker(int index, int pos) {
    CMarker* moved = GetMarker(index);
    if (!moved) return;
    // The upper bound is raised to the lower one where needed, as std::clamp must not get a
    // reversed range.
    auto clamp = [&](int p) { return std::clamp(p, m_nMinX, std::max(m_nMinX, m_nMaxX)); };
    pos = clamp(pos);
    int c = pos;
    for (CMarker* m = GetNextVisible(index); m; m = GetNextVisible(m->GetIndex())) {
        // This neighbour already keeps its gap, so it and those behind it can stay.
        if (m->GetPosition() - kGap >= c) break;
        m->SetPosition(clamp(c + kGap));
        c = m->GetPosition();
    }
    c = pos;
    for (CMarker* m = GetPrevVisible(index); m; m = GetPrevVisible(m->GetIndex())) {
        if (m->GetPosition() + kGap <= c) break;
        m->SetPosition(clamp(c - kGap));
        c = m->GetPosition();
    }
    moved->SetPosition(pos);
}

void CMarkerSet::MoveMarkerBy(int index, int delta) {
    if (CMarker* m = GetMarker(index)) MoveMarker(index, m->GetPosition() + delta);
}

// Moves the whole group. Each marker has its own limits, so that the group does not fold together
// at the end of the range.
void CMarkerSet::ShiftAll(int delta) {
    if (delta == 0) return;
    const bool splice = m_nMethod == 3;
    for (int i = GetCount() - 1; i >= 0; --i) {
        CMarker* m = GetMarker(i);
        // The loop ends with marker 0, the only one that notifies, so the owner hears once, after
        // all have moved.
        m->m_bNotify = i == 0 ? 1 : 0;
        // With method 3 markers 0 to 4 share the range, otherwise 1 to 3 do. For a range of 0 to
        // 1000, method 3 holds marker 0 between 0 and 996 and marker 4 between 4 and 1000;
        // otherwise marker 1 may reach 0 and marker 3 may reach 1000.
        const int floor = m_nMinX + (splice ? i : i - 1) * kGap;
        const int ceiling = m_nMaxX - (splice ? 4 - i : 3 - i) * kGap;
        const int p = m->GetPosition() + delta;
        if (delta < 0)
            m->SetPosition(p >= floor ? p : floor);
        else
            m->SetPosition(p <= ceiling ? (p < floor ? floor : p) : ceiling);
    }
}

// True only if the tap lies in the range and clear of the visible neighbours of the active marker.
// Otherwise target is the farthest marker the tap reached on that side, or -1 for a tap outside
// the range. With the next marker at 500, a tap at 499 already reaches it and one at 498 does not.
bool CMarkerSet::FindTapTarget(int active, int pos, int* target) const {
    *target = -1;
    if (pos < m_nMinX || pos > m_nMaxX) return false;
    for (CMarker* m = GetNextVisible(active); m && m->GetPosition() - 1 <= pos; m = GetNextVisible(*target))
        *target = m->GetIndex();
    if (*target >= 0) return false;
    for (CMarker* m = GetPrevVisible(active); m && m->GetPosition() + 1 >= pos; m = GetPrevVisible(*target))
        *target = m->GetIndex();
    return *target == -1;
}

// The first marker that fits wins, in index order. Position and tolerance are in distance units,
// row and column in pixels.
CMarker* CMarkerSet::HitTest(int pos, int tolerance, int row, int column) const {
    for (int i = 0; i < GetCount(); ++i) {
        CMarker* m = GetMarker(i);
        if (!m->IsVisible()) continue;
        const int p = m->GetPosition();
        if (p >= pos - tolerance && p <= pos + tolerance) {
            // Markers 1 and 3 can be taken anywhere along their line. The others are short lines
            // on the trace, so the row must also lie within half their length of the curve.
            if (i == 1 || i == 3) return m;
            // Without a trace there is no row to compare with, so a short marker cannot be hit.
            if (!m_pModel || !m_pModel->m_pTraceList || m_pModel->m_pTraceList->GetCount() == 0) continue;
            const CTraceItem* item = m_pModel->m_pTraceList->GetActiveItem();
            const TSorData& t = *item->m_pSorData;
            if (hh::GetPointCount(t) == 0) continue;
            const int base = static_cast<int>(m_pModel->GetLimitStartY() + m_pModel->GetLimitEndY() + item->m_dTopLevel);
            const int y = static_cast<int>(base - 1000.0 * hh::GetLevelAtDistance(t, p / 10000.0, true));
            const int traceRow = static_cast<int>(m_pModel->DataToPixelY(y));
            if (row >= traceRow - m->m_nLength / 2 && row <= traceRow + m->m_nLength / 2) return m;
        } else if ((i == 1 || i == 3) && m->m_nStyle == 3) {
            const TRect& r = m->m_rcLastLabel;
            if (column > r.Left && column < r.Right && row > r.Top && row < r.Bottom) return m;
        }
    }
    return nullptr;
}

// The pens are fetched anew, so changed colours show at the next redraw.
void CMarkerSet::RedrawAll(bool withLabel) {
    if (m_pPens) m_pointPen = CanvasPen(m_pPens->m_pPenAreaSplice);
    for (auto& m : m_pMarkerArray) {
        m->SetPen(MarkerPen(m->m_nIndex));
        m->Redraw(withLabel);
    }
}

// Takes over the canvas and keeps it for the later Erase. The line goes first, because the label
// is placed from its column, top and style.
void CMarkerSet::LayoutMarker(int index, std::unique_ptr<CGraphDC> dc) {
    CMarker* m = GetMarker(index);
    if (!m) return;
    m->m_pDC = std::move(dc);
    LayoutLine(m, m->m_pDC ? m->m_pDC->ClipBox() : TRect(), index);
    PlaceLabel(m);
}

// Sets a default box and then looks for a free place near it. Places 0 and 2 are left of the line,
// 1 and 3 right; 2 and 3 lie 20 pixels lower.
void CMarkerSet::PlaceLabel(CMarker* m) {
    const int x = m->m_nX;
    const bool leftSide = m->m_nLabelPlace == 0 || m->m_nLabelPlace == 2;
    int top = m->m_nTop + ((m->m_nLabelPlace == 2 || m->m_nLabelPlace == 3) ? 25 : 5);
    if (m->m_bLabelLow) top += 80;
    // Must come before the first box, which is built from this width.
    if (m->m_nIndex == 1 || m->m_nIndex == 3) m->m_nLabelWidth = m->NeededLabelWidth();
    auto box = [&](bool left, int t) {
        const int l = left ? x - m->m_nLabelWidth : x + 5;
        return TRect(l, t, l + m->m_nLabelWidth, t + kLabelHeight);
    };
    // This place stays if there are no texts to avoid or if the search finds nothing free.
    m->m_rcLabel = box(leftSide, top);
    if (!m_pTexts || (m->m_nIndex != 1 && m->m_nIndex != 3) || m->m_nStyle == 2) return;
    const std::vector<TRect> texts = m_pTexts->Standing();
    const CMarker* a = GetMarker(1);
    // Only marker 3 gives way to the label of marker 1, never the other way round, so the two do
    // not push each other about.
    const bool avoidA = m->m_nIndex == 3 && a && a->IsVisible() && a->m_nStyle != 2;
    // Off the lines over the graph too (the trace, the fit lines) where a place is: under them the inverted
    // digits would be garbled.
    // First off the other traces shown too, whose lines cross the label as well.
    int offLines = 2;
    auto free = [&](const TRect& r) {
        if (!m_pTexts->Inside(r) || (offLines > 0 && m_pTexts->Crossed(r, false)) ||
            (offLines > 1 && m_pTexts->CrossedBehind(r)))
            return false;
        for (const TRect& t : texts)
            if (BoxesMeet(r, t)) return false;
        for (const TRect& t : m_pTexts->Ticks())
            if (BoxesMeet(r, t)) return false;
        return !avoidA || !BoxesMeet(r, a->m_rcLabel);
    };
    // Along the line on its side, nearest first, then on the other side (an edge label keeps its side).
    const TRect& area = m_pTexts->Area();
    // Three rounds with falling demands: clear of all lines, then only of those that Crossed
    // reports, then of texts and ticks alone.
    for (const int strict : {2, 1, 0}) {
        offLines = strict;
        for (const bool left : {leftSide, !leftSide}) {
            if (left != leftSide && m->m_nStyle == 3) break;
            // Goes down and up in turn: from 25 it tries 25, 29, 21, 33, 17. It ends when both
            // directions have left the area; free turns down a box that is out on one side only.
            for (int d = 0; top - d >= area.Top || top + d + kLabelHeight <= area.Bottom; d += kLabelStep)
                for (const int t : {top + d, top - d})
                    if (free(box(left, t))) {
                        m->m_rcLabel = box(left, t);
                        return;
                    }
        }
    }
}

// Turns the position into a column, picks the label sides of markers 1 and 3, and cuts the line to
// the clip or sets style 2 or 3.
void CMarkerSet::LayoutLine(CMarker* m, const TRect& clip, int index) {
    const int W = m_pModel ? m_pModel->GetClientWidth() : clip.Width();
    m->m_nX = m_pModel ? static_cast<int>(m_pModel->DataToPixelX(m->GetPosition())) : 0;
    CMarker* a = GetMarker(1);
    CMarker* b = GetMarker(3);
    if (a && b) {
        const int x1 = a->m_nX, x3 = b->m_nX;
        // Where a label right of its line would end, reckoned with the minimum width of 61.
        const int r1 = x1 + 61 + 4, r3 = x3 + 61 + 4;
        if (index == 1) {
            int& p1 = a->m_nLabelPlace;
            switch (b->m_nLabelPlace) {
            case 0:
                // The label of marker 3 stands on the left here. With the lines at 100 and 200,
                // marker 1's label would end at 165, past 139 where the other begins, so it goes
                // to the lower row, on the left if there is room.
                if (r1 >= x3 - 61) p1 = x1 - 61 <= 0 ? 3 : 2;
                else p1 = r1 >= W - 130 ? 0 : 1;
                break;
            case 1:
                // With the lines at 100 and 150 a label on the right would end at 165, across
                // marker 3's line, so it goes to the left.
                if (r1 >= x3) p1 = x1 - 61 <= 0 ? 3 : 0;
                else p1 = 1;
                break;
            case 2:
                if (b->m_nStyle == 3) p1 = r1 >= W - 130 ? 0 : 1;
                break;
            default: p1 = 1; break;
            }
        } else if (index == 3) {
            int& p3 = b->m_nLabelPlace;
            // Marker 3 adapts to the side marker 1 has now, so the result depends on which of the
            // two was laid out last.
            if (a->m_nLabelPlace == 1) {
                if (r1 >= x3 - 61 && r3 >= W - 130) p3 = 2;
                else if (r3 >= W - 130) p3 = 0;
                else if (r1 >= x3) p3 = 3;
                else p3 = 1;
            } else {
                p3 = r3 >= W - 130 ? 0 : 1;
            }
        }
    }
    m->m_bLabelLow = m->m_nX > W - 130 ? 1 : 0;
    m->m_nTraceY = m_pModel ? static_cast<int>(m_pModel->DataToPixelY(m_pModel->TraceYAt(m->GetPosition()))) : 0;
    const int x = m->m_nX;
    // Length 0 means a line over the full height. Off the view it is not dropped but becomes a
    // label at the nearer edge.
    if (m->m_nLength == 0) {
        if (clip.Left < x && x < clip.Right) {
            m->m_nTop = clip.Top;
            m->m_nBottom = clip.Bottom;
        } else {
            m->m_nStyle = 3;
            if (x <= clip.Left) {
                m->m_nX = 0;
            } else {
                m->m_nX = clip.Right;
                // Both labels stand left of the right edge, in different rows: with offsets of 5
                // and 25 and a height of 16 they do not touch.
                if (index == 1) m->m_nLabelPlace = 0;
                if (index == 3) m->m_nLabelPlace = 2;
            }
        }
        return;
    }
    if (m->m_nTraceY > clip.Bottom) m->m_nTraceY = clip.Bottom;
    if (x > clip.Right || x < clip.Left) {
        m->m_nStyle = 2;
        return;
    }
    // These are still the ends from the last layout; they decide whether the marker is laid out
    // again.
    const int top = m->m_nTop, bottom = m->m_nBottom;
    const bool qualifies = (top >= clip.Top && top <= clip.Bottom) || (bottom >= clip.Top && bottom <= clip.Bottom) ||
                           (bottom >= clip.Bottom && top <= clip.Top) || bottom <= 0;
    if (!qualifies) {
        m->m_nStyle = 2;
        return;
    }
    const int half = m->m_nLength / 2;
    // Half the length to each side of the trace, cut to the clip: a trace at 100 and a length of
    // 40 with the clip starting at 90 give 90 to 120.
    m->m_nTop = m->m_nTraceY - half > clip.Top ? m->m_nTraceY - half : clip.Top;
    m->m_nBottom = m->m_nTraceY + half < clip.Bottom ? m->m_nTraceY + half : clip.Bottom;
}

// A missing marker also gives 0, which cannot be told from a marker at the start.
int32_t CMarkerSet::GetMarkerPosition(int index) {
    const CMarker* m = GetMarker(index);
    return m ? m->GetPosition() : 0;
}

// Sets the position as given; unlike MoveMarker it neither keeps to the range nor pushes the
// neighbours.
void CMarkerSet::SetMarkerPosition(int index, int32_t position) {
    if (CMarker* m = GetMarker(index)) m->SetPosition(position);
}

int CMarkerSet::GetActiveMarker() {
    for (const auto& m : m_pMarkerArray)
        if (m->m_bActive) return m->m_nIndex;
    return -1;
}

void CMarkerSet::SetMarkerMethod(int method) {
    // Stored before the callback runs, so that it finds the new method.
    m_nMethod = method;
    if (m_onSetMethod) m_onSetMethod(method);
}

// The X limits given here bound MoveMarker, ShiftAll and FindTapTarget, so they must be set before
// markers are moved.
void CMarkerSet::SetWindowCopy(int viewStartX, int viewEndX, int minX, int maxX, int viewStartY, int viewEndY,
                               int minY, int maxY) {
    m_nViewStartX = viewStartX, m_nViewEndX = viewEndX, m_nMinX = minX, m_nMaxX = maxX;
    m_nViewStartY = viewStartY, m_nViewEndY = viewEndY, m_nMinY = minY, m_nMaxY = maxY;
}

// Keeps the frame in the client area when the pen is dragged out of it. Without a model only
// negative values are corrected.
TPoint CRubberBand::Clamp(int x, int y) const {
    const int w = m_pModel ? m_pModel->GetClientWidth() : x;
    const int h = m_pModel ? m_pModel->GetClientHeight() : y;
    return TPoint(std::clamp(x, 0, std::max(0, w)), std::clamp(y, 0, std::max(0, h)));
}

void CRubberBand::DrawFrame(int left, int top, int right, int bottom) {
    if (!m_pDC) return;
    // A drag may go up or left, while the rectangle needs its corners in order.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    m_pDC->Canvas().DrawFocusRect(TRect(left, top, right, bottom));
}

void CRubberBand::Begin(int x, int y) {
    m_ptStart = m_ptCurrent = TPoint(x, y);
    m_bTracking = 1;
}

void CRubberBand::Track(int x, int y) {
    if (!m_bTracking) return;
    const TPoint p = Clamp(x, y);
    // Painting the old frame again removes it; this must use the corner from the last call, which
    // is replaced only afterwards.
    DrawFrame(m_ptStart.x, m_ptStart.y, m_ptCurrent.x, m_ptCurrent.y);
    DrawFrame(m_ptStart.x, m_ptStart.y, p.x, p.y);
    m_ptCurrent = p;
}

void CRubberBand::End(int x, int y) {
    if (!m_bTracking) return;
    m_bTracking = 0;
    const TPoint p = Clamp(x, y);
    // Stored before the message, so that the owner can read the corners while handling it. They
    // are kept as dragged, so the second may lie left of or above the first.
    m_nFrameX0 = m_ptStart.x, m_nFrameX1 = p.x, m_nFrameY0 = m_ptStart.y, m_nFrameY1 = p.y;
    if (m_pOwner) SendMessage(m_pOwner, WM_FRAME_SELECTED, 0, 0);
}

// Removes the frame by painting it once more from the corners that End stored; a second call would
// bring it back.
void CRubberBand::EraseFrame() { DrawFrame(m_nFrameX0, m_nFrameY0, m_nFrameX1, m_nFrameY1); }
