/*
 * Turns a trace's events into icon marks, paints them in the bottom 16 pixel rows of the graph and
 * maps clicks back to marks. BuildEventMarks fills the bar, and the bar's x range and model must
 * be set before positions mean anything. Draw paints the whole strip on a borrowed surface, while
 * SetActiveMark, also reached from OnClick, repaints just the marks whose frame changes. Both go
 * through DrawMark, whose XOR frame makes the order of repainting and changing the active index
 * matter.
 */
#include "handheld/graph/eventbar.h"

#include "common/trace/sordata.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/graph/graphlabels.h"
#include "handheld/kit/messages.h"
#include "handheld/view/graphmodel.h"
#include "handheld/view/tracelist.h"

void CEventBar::Clear() {
    m_pMarks.clear();
    m_nActive = -1;
}

const CEventMark* CEventBar::GetMark(int index) const {
    return index >= 0 && index < GetCount() ? m_pMarks[static_cast<size_t>(index)].get() : nullptr;
}

int CEventBar::ClientWidth() const { return m_pModel ? m_pModel->GetClientWidth() : 0; }
int CEventBar::ClientHeight() const { return m_pModel ? m_pModel->GetClientHeight() : 0; }

int CEventBar::XToPixel(int x) const {
    // An empty range would divide by zero below. Otherwise the result is scaled and rounded: width
    // 200, range 0 to 1000 and x 250 give 50.5, cut to 50.
    if (m_nStartX == m_nEndX) return 1;
    return static_cast<int>(static_cast<double>(ClientWidth()) * (x - m_nStartX) / (m_nEndX - m_nStartX) + 0.5);
}

void CEventBar::DrawMark(int index, bool frame) {
    const CEventMark* mark = GetMark(index);
    if (!m_bEnabled || !mark || mark->m_nX < m_nStartX || mark->m_nX > m_nEndX) return;
    // Draw sets m_pDC for the length of one paint; at other times the owner's window surface is
    // used, and without either nothing is drawn.
    CGraphDC* dc = m_pDC ? m_pDC : m_pWindowDC;
    if (!dc) return;
    int px = XToPixel(mark->m_nX);
    if (m_nAlignment == 1) px -= 16;
    if (m_nAlignment == 2) px -= m_nHeight / 2;
    const int top = ClientHeight() - 16;
    TCanvas& c = dc->Canvas();
    const TCanvasPen previousPen = c.Pen;
    const TCanvasBrush previousBrush = c.Brush;
    // The frame goes first: the icon drawn over it the same every time keeps the XOR frame symmetric.
    if (index == m_nActive || frame) {
        c.Pen = m_pPens ? CanvasPen(m_pPens->m_pPenWeldBold) : TCanvasPen{};
        c.Pen.Width = 3;
        c.Pen.Color = 0xFF7D00; // RGB(0, 125, 255)
        // In XOR mode a second rectangle at the same place takes the first one away, which
        // SetActiveMark relies on to unframe a mark.
        c.Pen.Mode = TPenMode::pmXor;
        c.Brush.Style = TBrushStyle::bsClear;
        c.Rectangle(TRect(px + 1, top - 1, px + 16, top + 15));
    }
    const bool inverted = m_pInvertBackground && *m_pInvertBackground;
    // The icon number is a base for the background plus the kind: a loss (2) is icon 191, or 372
    // on an inverted background.
    dc->DrawIcon(px - 1, top, (inverted ? 370 : 189) + mark->m_nKind);
    c.Pen = previousPen;
    c.Brush = previousBrush;
}

void CEventBar::Draw(CGraphDC* dc) {
    if (!m_bEnabled) return;
    m_pDC = dc;
    for (int i = 0; i < GetCount(); ++i) DrawMark(i, false);
    if (const CEventMark* active = GetMark(m_nActive); active && active->HasPartner()) DrawMark(active->m_nPartner, true);
    m_pDC = nullptr;
}

void CEventBar::SetActiveMark(int index) {
    // Choosing the active mark again only tells the owner, with 0 for "unchanged"; a redraw here
    // would XOR the frame away.
    if (index == m_nActive) {
        if (m_pOwner) SendMessage(m_pOwner, WM_EVENT_SELECTED, index, 0);
        return;
    }
    // A negative index passes, so -1 deselects: the old frame goes and no new one is drawn.
    if (index >= GetCount()) return;
    if (const CEventMark* old = GetMark(m_nActive)) {
        // The old mark is redrawn while it is still the active one, since DrawMark frames it only
        // then; the second XOR removes its frame.
        DrawMark(m_nActive, false);
        if (old->HasPartner()) DrawMark(old->m_nPartner, true);
    }
    m_nActive = index;
    if (m_pOwner) SendMessage(m_pOwner, WM_EVENT_SELECTED, index, 1);
    if (const CEventMark* now = GetMark(index)) {
        DrawMark(index, false);
        if (now->HasPartner()) DrawMark(now->m_nPartner, true);
    }
}

bool CEventBar::OnClick(int x, int y) {
    if (!m_bEnabled || y < ClientHeight() - 16) return false;
    // The click is moved instead of each mark. With alignment 1 a mark at pixel 100 has its icon
    // from 84, and a click at 90 becomes 106, within 100 to 116.
    if (m_nAlignment == 1) x += 16;
    if (m_nAlignment == 2) x += 8;
    for (int i = 0; i < GetCount(); ++i) {
        const CEventMark& m = *m_pMarks[static_cast<size_t>(i)];
        if (m.m_nX < m_nStartX || m.m_nX > m_nEndX) continue;
        const int px = XToPixel(m.m_nX);
        // Where icons overlap, the mark with the lowest index wins.
        if (px <= x && x <= px + 16) {
            SetActiveMark(i);
            return true;
        }
    }
    return false;
}

void BuildEventMarks(CEventBar& bar, CGraphLabels* labels, const CTraceItem* item) {
    bar.Clear();
    if (labels) labels->Build(item);
    if (!item) return;
    const TSorData& t = *item->m_pSorData;
    if (!t.fxdParams || !t.genParams) return;
    // Distances become whole 0.1 m units, the unit of m_nX: 1.5 gives 15000.
    auto x = [&](int32_t time) { return static_cast<int>(t.TimeToDistance(t.EventTimeToTraceTime(time)) * 10000); };
    int k = 0;
    auto keyMark = [&](const TSorBlockKeyEvents1E& e, int row) {
        // A code too short to hold a character counts as '0' or blank, so an event without a code
        // is sorted by its loss sign alone.
        const char c0 = e.EC.length > 0 ? e.EC.text[0] : '0';
        const char c1 = e.EC.length > 1 ? e.EC.text[1] : ' ';
        int kind = c0 != '0' ? CEventMark::kReflective : e.EL < 0 ? CEventMark::kGain : CEventMark::kLoss;
        if (e.IsEndEvent())
            kind = c1 == 'O' ? CEventMark::kEndOpen : c0 == '0' ? CEventMark::kEndPlain : CEventMark::kEndReflective;
        // The bar takes ownership when the mark is handed to Add.
        return new CEventMark(kind, row, x(e.EPT), -1);
    };
    const TSorBlockKeyEvents* ke = t.keyEvents;
    if (ke && ke->events.count > 1) {
        for (int i = 1; i < ke->events.count; ++i) bar.Add(keyMark(*ke->GetEvent(i), i));
        // k is the index of the first section mark. With 4 key events it is 3, so section 0 takes
        // marks 3 and 4, whose partners are 4 and 3.
        k = ke->events.count - 1;
    }
    if (const TSorBlockOZMEvents* oe = t.ozmEvents) {
        for (int j = 0; j < oe->events.count; ++j) {
            const TSorBlockOZMEvents1E& r = *oe->GetEvent(j);
            bar.Add(new CEventMark(CEventMark::kSectionStart, j, x(r.ML[0]), k + 2 * j + 1));
            bar.Add(new CEventMark(CEventMark::kSectionEnd, j, x(r.ML[1]), k + 2 * j));
        }
    }
    // The first event has a mark where it lies away from the fibre's start; it comes last, so that the
    // other marks keep their places (a key event's mark before the sections', row - 1).
    if (ke && ke->events.count > 0 && x(ke->GetEvent(0)->EPT) > 0) bar.Add(keyMark(*ke->GetEvent(0), 0));
}
