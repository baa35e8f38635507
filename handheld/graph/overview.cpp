/*
 * Keeps a whole trace as a picture in memory and changes it in place, so a repaint only copies the
 * bitmap. DrawTraces() sets the origin and scale, clears the picture and draws the curve; frame,
 * scale texts and markers then go on top in the same coordinates. Frame and markers are drawn by
 * exclusive-or, so the geometry stored from the last drawing must match what stands on the
 * picture. SetFrame(), SetScaleTexts() and SetMarkers() do nothing until the picture exists. Pen
 * input only stores the point and reports to the view.
 */
#include "handheld/graph/overview.h"
#include "handheld/view/sorview.h"

#include "common/trace/sordata.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/kit/messages.h"
#include "handheld/view/tracelist.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdio>

CTraceOverviewDlg::CTraceOverviewDlg(QWidget* parent) : CTraceOverviewDlg(parent, nullptr) {}

CTraceOverviewDlg::CTraceOverviewDlg(QWidget* parent, CMessageTarget* view) : QWidget(parent), m_pView(view) {
    // Qt then leaves out its own background fill before paintEvent(), which copies the picture
    // over the window.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Defined here because the header only declares CTraceItem, and m_pOwnItem needs the whole type to
// delete it.
CTraceOverviewDlg::~CTraceOverviewDlg() = default;

// The copy lives in m_pOwnItem, so m_pSorData never points at the caller's trace, which may go
// after the call.
void CTraceOverviewDlg::ShowTrace(const TSorData* trace, TColor colour) {
    if (!trace) return;
    if (!m_pOwnItem) m_pOwnItem = std::make_unique<CTraceItem>();
    m_pOwnItem->m_pSorData->Assign(trace);
    m_pOwnItem->m_crColor = colour;
    DrawTraces(m_pOwnItem.get(), nullptr, nullptr, 10000.0, 1000.0, 0.0, 1, true);
}

// The size is taken once, from the first call; a later resize leaves picture and m_rcClient as
// they are. At least one pixel each way, because an empty QImage is null and HasPicture() would
// stay false.
void CTraceOverviewDlg::BuildPicture() {
    if (HasPicture()) return;
    m_rcClient = TRect(0, 0, std::max(1, width()), std::max(1, height()));
    m_bitmap = QImage(m_rcClient.Width(), m_rcClient.Height(), QImage::Format_RGB32);
    m_memDC.SetImage(&m_bitmap);
}

// Frame and texts are wiped with the background, so their state is reset too: a later exclusive-or
// of a wiped frame would draw it instead of removing it.
void CTraceOverviewDlg::FillBackground() {
    m_memDC.Brush.Style = TBrushStyle::bsSolid;
    m_memDC.Brush.Color = Background();
    m_memDC.FillRect(m_rcClient);
    m_bFrameDrawn = false;
    m_nTextLeft = -1;
}

void CTraceOverviewDlg::Redraw() {
    BuildPicture();
    FillBackground();
    update();
}

void CTraceOverviewDlg::DrawTraces(const CTraceItem* item, const TRect* limits, const TRect* window, double xScale,
                                   double yScale, double yOffset, int, bool drawFrame) {
    // Without an item the last trace, its colour and its top level are used again, so that
    // borrowed trace must still exist.
    if (item) {
        m_pSorData = item->m_pSorData;
        m_crItem = item->m_crColor;
        m_dTopLevel = item->m_dTopLevel;
    }
    if (!m_pSorData) return;
    const TSorData& t = *m_pSorData;
    if (hh::GetPointCount(t) == 0 || !t.fxdParams || !t.genParams) return;
    int x0, y0, x1, y1;
    if (limits) {
        x0 = limits->Left, y0 = limits->Top, x1 = limits->Right, y1 = limits->Bottom;
    } else {
        x0 = static_cast<int>(hh::GetStartDistance(t) * 10000), x1 = static_cast<int>(hh::GetEndDistance(t) * 10000);
        y0 = static_cast<int>(hh::GetMinLevel(t) * 1000), y1 = static_cast<int>(hh::GetMaxLevel(t) * 1000);
    }
    // An empty range would divide by zero in the scales below; the old picture stays.
    if (x1 == x0 || y1 == y0) return;
    BuildPicture();
    m_nOriginX = x0;
    m_nOriginY = y0;
    m_dScaleX = static_cast<double>(m_rcClient.Width()) / (x1 - x0);
    m_dScaleY = static_cast<double>(m_rcClient.Height()) / (y1 - y0);
    m_memDC.BeginBatch();
    FillBackground();
    m_memDC.Pen = TCanvasPen{};
    m_memDC.Pen.Width = 0;
    m_memDC.Pen.Color = Inverted() ? InvertColor(m_crItem) : m_crItem;
    // Turns levels upside down, as y grows downwards: with limits 0 to 40000 and no offsets, level
    // 40 gives y 0 (top row) and level 0 gives 40000 (bottom).
    const double yBase = (y0 + y1) + m_dTopLevel + yOffset;
    const int p0 = std::max(0, static_cast<int>(hh::DistanceToPoint(t, x0 / xScale)));
    const int p1 = std::min(hh::GetPointCount(t), static_cast<int>(hh::DistanceToPoint(t, x1 / xScale)));
    auto column = [&](int p) { return XToPixel(static_cast<int>(hh::PointToDistance(t, p) * xScale)); };
    auto row = [&](double level) { return YToPixel(static_cast<int>(yBase - level * yScale)); };
    m_memDC.MoveTo(column(p0), m_rcClient.Height());
    int p = p0;
    const bool ascending = hh::DistancesAscending(t) && xScale > 0 && m_dScaleX > 0;
    // One step per pixel column: the points falling in it are reduced to their highest and lowest
    // level and drawn as one vertical stroke, so narrow peaks among the sampled points survive.
    for (int c = column(p0); c < m_rcClient.Right && p < p1; ++c) {
        double lo = hh::GetLevel(t, p), hi = lo;
        bool sampled = false;
        auto take = [&](int i) {
            const double lv = hh::GetLevel(t, i);
            lo = std::min(lo, lv);
            hi = std::max(hi, lv);
            sampled = true;
        };
        // Ascending distances allow a search for the column's end instead of a test of each point.
        // The count rounds up: 11 points left give (11 + 4) / 5 = 3 samples, at 0, 5 and 10. Other
        // traces are walked by the loop below.
        if (ascending) {
            // Every fifth point from p up to the first one right of this column.
            const int steps = hh::FirstWhere(0, (p1 - p + 4) / 5, [&](int k) { return column(p + 5 * k) > c; });
            for (int k = 0; k < steps; ++k, p += 5) take(p);
        }
        for (; p < p1 && column(p) <= c; p += 5) take(p);
        // No point falls in this column; the next LineTo() bridges the gap.
        if (!sampled) continue;
        m_memDC.LineTo(c, row(hi));
        m_memDC.LineTo(c, row(lo));
    }
    m_memDC.EndBatch();
    // The background fill has removed the old frame and markers, so nothing is erased here, and -1
    // makes the next SetMarkers() draw both lines afresh.
    if (window && drawFrame) {
        UpdateFrame(window->Left, window->Top, window->Right, window->Bottom, false);
        m_nMarkerAX = m_nMarkerBX = -1;
    }
    DrawScaleTexts(m_szTextX, m_szTextY);
    update();
}

void CTraceOverviewDlg::UpdateFrame(int x0, int y0, int x1, int y1, bool erase) {
    if (!HasPicture()) return;
    // Must run before m_rcFrame changes, since only the old rectangle takes the old frame off.
    if (erase) XorFrame();
    TRect r(XToPixel(x0), YToPixel(y0), XToPixel(x1), YToPixel(y1));
    // A frame stays at least 8 pixels wide and high so that it can be seen: width 3 grows by 4 - 1
    // = 3 on each side to 9.
    if (r.Width() < 8) {
        const int grow = 4 - r.Width() / 2;
        r.Left -= grow, r.Right += grow;
    }
    if (r.Height() < 8) {
        const int grow = 4 - r.Height() / 2;
        r.Top -= grow, r.Bottom += grow;
    }
    m_rcFrame = r;
    XorFrame();
    m_bFrameDrawn = true;
}

TRect CTraceOverviewDlg::TextBox() const {
    if (m_nTextLeft < 0) return TRect();
    return TRect(m_nTextLeft - 2, m_rcClient.Top, m_rcClient.Right, m_rcClient.Top + 25);
}

void CTraceOverviewDlg::XorFrame() {
    const TRect texts = TextBox();
    if (texts.IsEmpty()) {
        m_memDC.DrawFocusRect(m_rcFrame);
    } else {
        // Left of the texts, then below them: the two parts meet nowhere, so each pixel is inverted once.
        m_memDC.SetClipRect(TRect(m_rcClient.Left, m_rcClient.Top, texts.Left, m_rcClient.Bottom));
        m_memDC.DrawFocusRect(m_rcFrame);
        m_memDC.SetClipRect(TRect(texts.Left, texts.Bottom, m_rcClient.Right, m_rcClient.Bottom));
        m_memDC.DrawFocusRect(m_rcFrame);
        m_memDC.ClearClip();
    }
}

void CTraceOverviewDlg::SetFrame(int x0, int y0, int x1, int y1, bool erase) {
    if (!HasPicture()) return;
    UpdateFrame(x0, y0, x1, y1, erase);
    update();
}

void CTraceOverviewDlg::DrawScaleTexts(const char* textX, const char* textY) {
    if (!HasPicture()) return;
    // The texts may be our own stored ones: copy before writing them back.
    char x[128], y[128];
    std::snprintf(x, sizeof x, "%s", textX ? textX : "");
    std::snprintf(y, sizeof y, "%s", textY ? textY : "");
    m_memDC.Font = TCanvasFont{};
    m_memDC.Font.Name = "Tahoma";
    m_memDC.Font.Height = 12;
    m_memDC.Font.Color = Inverted() ? clWhite : clBlack;
    m_memDC.Brush.Style = TBrushStyle::bsSolid;
    m_memDC.Brush.Color = Background();
    // 80 pixels from the right edge, or further left where the font makes a text wider: "X: 0.25 km/div"
    // stays whole. Two pixels off the right edge, where the frame of the whole trace runs, and two pixels
    // cleared before them, so that neither the curve nor the frame touches a letter.
    constexpr int kMargin = 2;
    // The frame, which keeps off the texts, goes off while they move and on again after them.
    const bool framed = m_bFrameDrawn;
    // This has to come before m_nTextLeft moves, because XorFrame() clips by the text box and
    // would otherwise leave pieces of the frame behind.
    if (framed) XorFrame();
    const int width = std::max(m_memDC.TextWidth(x), m_memDC.TextWidth(y)) + 2;
    // In a picture 128 wide, texts of up to 78 pixels start at 128 - 2 - 80 = 46; one of 90 pixels
    // needs 92 and starts at 34.
    const int left = std::max<int>(m_rcClient.Left + kMargin, m_rcClient.Right - kMargin - std::max(80, width));
    // The box never narrows over texts already drawn: a shorter text clears every letter of a longer one.
    m_nTextLeft = m_nTextLeft >= 0 ? std::min(m_nTextLeft, left) : left;
    m_memDC.FillRect(TextBox());
    m_memDC.TextOut(m_nTextLeft, m_rcClient.Top, x);
    m_memDC.TextOut(m_nTextLeft, m_rcClient.Top + 13, y);
    if (framed) XorFrame();
    std::snprintf(m_szTextX, sizeof m_szTextX, "%s", x);
    std::snprintf(m_szTextY, sizeof m_szTextY, "%s", y);
}

void CTraceOverviewDlg::SetScaleTexts(const char* textX, const char* textY) {
    if (!HasPicture()) return;
    DrawScaleTexts(textX, textY);
    update();
}

void CTraceOverviewDlg::MarkerLine(int offset, TColor colour) {
    if (offset < 0) return;
    const int x = m_rcClient.Left + offset;
    const int textLeft = m_nTextLeft >= 0 ? m_nTextLeft - 2 : m_rcClient.Right - 80;
    // Lines in the texts' columns begin below the 25 pixel high text box, so they don't cross the
    // letters.
    const int top = m_rcClient.Top + (x >= textLeft ? 25 : 0);
    m_memDC.Pen.Color = colour;
    m_memDC.MoveTo(x, top);
    m_memDC.LineTo(x, m_rcClient.Bottom);
}

void CTraceOverviewDlg::SetMarkers(int posA, int posB, int) {
    if (!HasPicture()) return;
    const TCanvasPen previous = m_memDC.Pen;
    const TColor right = m_pPens ? CanvasPen(m_pPens->m_pPenRightMarker).Color : 0x006EFF;
    const TColor left = m_pPens ? CanvasPen(m_pPens->m_pPenLeftMarker).Color : 0xFF6E00;
    m_memDC.Pen = TCanvasPen{};
    m_memDC.Pen.Mode = TPenMode::pmNotXor;
    const int a = static_cast<int>((posA - m_nOriginX) * m_dScaleX);
    // An unmoved marker is left alone; a moved one is drawn again at its old place, which removes
    // it, then at the new one. Negative offsets draw nothing.
    if (a != m_nMarkerAX) {
        MarkerLine(m_nMarkerAX, right);
        m_nMarkerAX = a;
        MarkerLine(m_nMarkerAX, right);
    }
    int b = static_cast<int>((posB - m_nOriginX) * m_dScaleX);
    // Two lines in one column would mix their colours, so the second moves one pixel right.
    if (b == a) b = a + 1;
    if (b != m_nMarkerBX) {
        MarkerLine(m_nMarkerBX, left);
        m_nMarkerBX = b;
        MarkerLine(m_nMarkerBX, left);
    }
    // The canvas keeps its pen, and the exclusive-or mode must not reach later drawing.
    m_memDC.Pen = previous;
    update();
}

void CTraceOverviewDlg::paintEvent(QPaintEvent*) {
    if (!HasPicture()) return;
    QPainter p(this);
    p.drawImage(0, 0, m_bitmap);
}

// Sends 0 while the pen is down and 1 for the release, in both message parameters. The handlers
// store m_ptPen first, so it is current when the message goes out.
void CTraceOverviewDlg::Report(intptr_t final) {
    if (m_pView) SendMessage(m_pView, WM_OVERVIEW_CLICK, final, final);
}

void CTraceOverviewDlg::mousePressEvent(QMouseEvent* e) {
    m_ptPen = TPoint(e->position().toPoint().x(), e->position().toPoint().y());
    m_bDragging = 1;
    Report(0);
}

void CTraceOverviewDlg::mouseMoveEvent(QMouseEvent* e) {
    if (!m_bDragging) return;
    m_ptPen = TPoint(e->position().toPoint().x(), e->position().toPoint().y());
    Report(0);
}

void CTraceOverviewDlg::mouseReleaseEvent(QMouseEvent* e) {
    m_ptPen = TPoint(e->position().toPoint().x(), e->position().toPoint().y());
    // A frame that covers the whole picture leaves no room to move, so the release isn't reported.
    if (!(m_rcClient == m_rcFrame)) Report(1);
    m_bDragging = 0;
}
