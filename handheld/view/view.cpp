/*
 * Draws the graph in two layers and routes the window's messages, commands and scroll actions.
 * paintEvent runs OnDraw, which rebuilds the back picture of curves and grid only when it is
 * stale, copies it to the front picture and puts fit lines, event strip, texts and markers on the
 * copy. Bind hands the frame's pointers to the drawing objects and is repeated before they are
 * used, because those pointers are set after construction. SetMarkerMethod is the one place that
 * switches between marker methods, keeping markers, fit lines, buttons and captions in step.
 * OnInitialUpdate creates the floating windows that the painting code shows and hides.
 */
#include "handheld/view/view.h"

#include "handheld/bars/panel.h"

#include "analysis/filter/sorfilter.h"
#include "analysis/numerics/linefit.h"
#include "common/units/distunit.h"

#include "handheld/bars/bars.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/controls/colorctl.h"
#include "handheld/controls/repeat.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/graph/overview.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/meas/measmodule.h"
#include "handheld/meas/meassession.h"
#include "handheld/settings/keyhelp.h"
#include "handheld/util/globals.h"
#include "handheld/view/sorview.h"
#include "handheld/view/tracelist.h"
#include "platform/core/cp1251.h"
#include "platform/device/device.h"
#include "platform/ui/image_canvas.h"
#include "platform/ui/recording_canvas.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStringList>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A window over the graph: a child of the main window that shows without taking the activation.
void MakeFloating(CDialogBase& window, QWidget* parent, const char* name) {
    window.setObjectName(QString::fromLatin1(name));
    // With a parent the dialog gives up its own top-level window and becomes a plain child, placed
    // in the parent's coordinates.
    if (parent) window.setWindowFlags(Qt::Widget);
    window.setAttribute(Qt::WA_ShowWithoutActivating);
    window.setModal(false);
    // Over the graph and the bars it hides what lies under it.
    window.setAutoFillBackground(true);
}

} // namespace

CMoveMarkerDlg::CMoveMarkerDlg(QWidget* parent) : CCenteredDialog(285, parent) { MakeFloating(*this, parent, "CMoveMarkerDlg"); }
CFullScreenBtnDlg::CFullScreenBtnDlg(QWidget* parent) : CCenteredDialog(289, parent) {
    MakeFloating(*this, parent, "CFullScreenBtnDlg");
}
CKeyModeHintDlg::CKeyModeHintDlg(QWidget* parent) : CCenteredDialog(304, parent) { MakeFloating(*this, parent, "CKeyModeHintDlg"); }

void CMoveMarkerDlg::UpdatePosition() {
    // One position for each of the markers 0 to 4; with another selection the text stays as it
    // was.
    if (m_nSelected < 0 || m_nSelected > 4) return;
    char text[32];
    std::snprintf(text, sizeof text, "%.4lf", m_adPositions[static_cast<size_t>(m_nSelected)]);
    m_strPosition = QString::fromLatin1(text);
}

std::function<CMoveMarkerDlg*(QWidget*, CLumetraView*)> g_makeMoveMarkerDlg = [](QWidget* parent, CLumetraView* view) {
    auto* dlg = new CMoveMarkerDlg(parent);
    dlg->m_pView = view;
    // OnInitialUpdate reads this size back to put the window into the lower right corner.
    dlg->resize(150, 120);
    return dlg;
};
std::function<CFullScreenBtnDlg*(QWidget*)> g_makeFullScreenBtnDlg = [](QWidget* parent) {
    return new CFullScreenBtnDlg(parent);
};
std::function<CKeyModeHintDlg*(QWidget*)> g_makeKeyModeHintDlg = [](QWidget* parent) {
    return new CKeyModeHintDlg(parent);
};

namespace {

// The marker methods as the view lays them out.
struct TMethodRow {
    // The method number is the key; button is a control id on the control panel, caption a string
    // id for hh::Str, and index the row in the marker bar's combo box.
    int method;
    int button;
    int caption;
    int index;
};
// The numbers skip 5, so method 6 sits at combo index 4: the index cannot be computed as method -
// 1 and has to be looked up.
constexpr TMethodRow kMethods[] = {
    {1, 9034, 32911, 0}, {2, 9033, 32912, 1}, {3, 9032, 32913, 2}, {4, 9031, 32914, 3}, {6, 9030, 32915, 4},
};
const TMethodRow* MethodRow(int method) {
    for (const TMethodRow& r : kMethods)
        if (r.method == method) return &r;
    // Method 0, no method chosen, has no row, so callers must expect null.
    return nullptr;
}

TDistanceUnit& Unit() {
    // Static, so that the returned reference stays valid after the call when no global unit is
    // set.
    static TDistanceUnit fallback;
    return g_pDistanceUnit ? *g_pDistanceUnit : fallback;
}

} // namespace

CLumetraView::CLumetraView(QWidget* parent) : QWidget(parent) {
    setObjectName("CLumetraView");
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not clear the background first, so paintEvent has to cover the whole widget: the
    // front picture plus the strips beside the scroll bars.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true); // the cursor shows a marker under the hovering stylus
    m_pEventBar = &m_eventBar;
    m_bRedrawTraces = 0;
    // The grid: nine lines and 49 dots between two lines on both axes.
    for (CGraphAxis* axis : {m_axes.GetHAxis(), m_axes.GetVAxis()}) {
        axis->SetDivisions(9);
        axis->SetDots(49);
    }
    // Nine inner lines cut an axis into ten divisions; this number and the axes' SetDivisions(9)
    // belong together.
    m_model.m_nDivisionsX = 10;
    m_model.m_nDivisionsY = 10;
    m_model.m_pMarkers = &m_markerSet;
    m_model.m_pHost = this;
    m_model.m_pOverview = this;
    m_markerSet.m_pModel = &m_model;
    m_markerSet.m_pTexts = &m_textPlaces;
    // A method change that starts in the marker set goes through the view, so fit lines, buttons
    // and captions follow it.
    m_markerSet.m_onSetMethod = [this](int method) { SetMarkerMethod(method); };
    for (int i = 0; i < m_markerSet.GetCount(); ++i) {
        CMarker* m = m_markerSet.GetMarker(i);
        m->Attach();
        // Markers 0, 2 and 4 are the extra ones that only method 3 shows; 1 and 3 are the main
        // pair present in every method.
        if (i == 0 || i == 2 || i == 4) m->m_nLength = 80;
    }
    m_markerSet.GetMarker(1)->m_bActive = 1;
    m_rubberBand.m_pDC = &m_frontDC;
    m_rubberBand.m_pModel = &m_model;
    m_eventBar.m_pModel = &m_model;
    m_eventBar.m_pWindowDC = &m_frontDC;
    m_eventBar.Enable(true);
    m_eventBar.SetAlignment(2);
    m_model.SetZoomMode(2);
    // The board controller is optional: without it the view runs and sends it nothing.
    int err = 0;
    m_hBoardController = plat::OpenDevice("ATM1:", err);
    m_nFontSize = hh::ScreenWidth() > 700 ? 14 : 9;

    // Both scroll bars start with the thumb filling them (hidden: the page covers the range).
    m_pHScroll = new QScrollBar(Qt::Horizontal, this);
    m_pVScroll = new QScrollBar(Qt::Vertical, this);
    m_pHScroll->setObjectName("HScroll");
    m_pVScroll->setObjectName("VScroll");
    for (QScrollBar* bar : {m_pHScroll, m_pVScroll}) {
        bar->hide();
        bar->setFocusPolicy(Qt::NoFocus);
        const bool horizontal = bar == m_pHScroll;
        connect(bar, &QScrollBar::actionTriggered, this, [this, horizontal](int action) { OnScrollAction(horizontal, action); });
    }
    m_nEventTableMode = 0;
}

CLumetraView::~CLumetraView() {
    StopInputTimers();
    StopMeasIndicators();
    // The floating windows belong to the main window; the view owns them.
    delete m_pOverview.data();
    delete m_pFullScreenBtn.data();
    delete m_pKeyModeHint.data();
    delete m_pMoveMarkerDlg.data();
    // Markers and strip hold surfaces on the front picture: they go first.
    for (int i = 0; i < m_markerSet.GetCount(); ++i) m_markerSet.GetMarker(i)->m_pDC.reset();
}

// Pointers the frame set after construction, handed to the drawing objects.
void CLumetraView::Bind() {
    m_model.m_pTraceList = m_pTraceList;
    // Until the frame has supplied pens the drawing objects keep what they have; DrawFitLine has a
    // fallback pen of its own for that time.
    if (m_pPens) {
        m_markerSet.SetPens(m_pPens);
        m_axes.SetPens(m_pPens);
        m_eventBar.m_pPens = m_pPens;
        m_labels.m_pPens = m_pPens;
        if (m_pOverview) m_pOverview->m_pPens = m_pPens;
    }
    m_markerSet.SetInvertBackground(m_pInvertBackground);
    m_markerSet.SetUnit(g_pDistanceUnit);
    m_curve.m_pInvertBackground = m_pInvertBackground;
    m_axes.m_pInvertBackground = m_pInvertBackground;
    m_labels.m_pInvertBackground = m_pInvertBackground;
    m_eventBar.m_pInvertBackground = m_pInvertBackground;
    if (m_pOverview) m_pOverview->m_pInvertBackground = m_pInvertBackground;
}

void CLumetraView::LayoutClient() {
    // A scroll bar takes room only while it is visible: a view 640 wide with a vertical bar of 16
    // leaves a client width of 624.
    const int hExtent = m_pHScroll->isVisible() ? m_pHScroll->sizeHint().height() : 0;
    const int vExtent = m_pVScroll->isVisible() ? m_pVScroll->sizeHint().width() : 0;
    const int w = std::max(0, width() - vExtent);
    const int h = std::max(0, height() - hExtent);
    m_pHScroll->setGeometry(0, h, w, hExtent);
    m_pVScroll->setGeometry(w, 0, vExtent, h);
    // A new client size makes the back picture stale, so the flag makes the next OnDraw render the
    // curves again.
    if (w != m_model.GetClientWidth() || h != m_model.GetClientHeight()) {
        m_model.SetClientSize(w, h);
        m_bRedrawTraces = 1;
    }
}

void CLumetraView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    LayoutClient();
    PlaceOverview();
}

void CLumetraView::PlaceOverview() {
    // The markers lower their labels over the graph's last 130 pixels (CMarkerSet::LayoutMarker): the
    // overview covers just those, so no label lies under it, whatever the panel's width. Full screen
    // places it itself.
    if (!m_pOverview || m_bFullScreen || !m_pOverview->parentWidget()) return;
    // The overview is a child of the main window, so the view's corner is translated into that
    // window's coordinates. The parent must be the view itself or one of its ancestors for mapTo
    // to work.
    const QPoint at = mapTo(m_pOverview->parentWidget(), QPoint(0, 0));
    // At a client width of 600 the overview spans x 471 to 598 and leaves one pixel free at the
    // right edge.
    m_pOverview->setGeometry(at.x() + m_model.GetClientWidth() - 129, at.y(), 128, 80);
}

CTraceItem* CLumetraView::ActiveItem() const {
    return m_pTraceList && m_pTraceList->GetCount() > 0 ? m_pTraceList->GetActiveItem() : nullptr;
}

int CLumetraView::GetDefaultSpliceGap() const {
    // A twentieth of the visible range: 20 km in view is 200000 units, which gives 10000, or 1 km.
    // The lower bound of 1 matters because SetMarkerMethod reads a gap of 0 as not chosen yet.
    return std::max(1, (m_model.GetViewEndX() - m_model.GetViewStartX()) / 20);
}

// ---- first update and hints ----

void CLumetraView::OnInitialUpdate(bool openFile) {
    Bind();
    // The windows are created once; a repeated call only refreshes the pointers through Bind.
    if (m_pOverview) return;
    // Without a frame the view acts as its own main window, and the floating windows become its
    // children.
    QWidget* mainWnd = m_pFrame && m_pFrame->GetMainWindow() ? m_pFrame->GetMainWindow() : this;
    const QRect main = mainWnd->rect();
    const int right = main.x() + main.width(), bottom = main.y() + main.height();
    const QRect client = rect();

    m_pOverview = new CTraceOverviewDlg(mainWnd, this);
    m_pOverview->setObjectName("CTraceOverviewDlg");
    m_pOverview->setAttribute(Qt::WA_ShowWithoutActivating);
    // This position stands when PlaceOverview declines to act, as it does in full screen;
    // otherwise the next call replaces it.
    m_pOverview->setGeometry(right - 280, main.y(), 128, 80);
    PlaceOverview();
    m_pOverview->hide();
    m_pKeyModeHint = g_makeKeyModeHintDlg(mainWnd);
    m_pKeyModeHint->setGeometry(right - 130, bottom - 160, 128, 80);
    m_pKeyModeHint->hide();
    if (!m_pKeyHelpDlg) {
        m_pKeyHelpDlg = new CKeyHelpDlg(this);
        m_pKeyHelpDlg->Create();
    }
    // With openFile set the key help fills the client area; otherwise it leaves 110 pixels free at
    // the right and 138 at the bottom.
    m_pKeyHelpDlg->setGeometry(client.left(), client.top(), openFile ? client.width() : client.width() - 110,
                               openFile ? client.height() : client.height() - 138);
    m_pKeyHelpDlg->hide();
    m_pFullScreenBtn = g_makeFullScreenBtnDlg(mainWnd);
    m_pFullScreenBtn->setGeometry(right - 183, bottom - (openFile ? 214 : 215), 32, 32);
    m_pFullScreenBtn->hide();
    m_pMoveMarkerDlg = g_makeMoveMarkerDlg(mainWnd, this);
    m_pMoveMarkerDlg->m_pView = this;
    const QSize own = m_pMoveMarkerDlg->size();
    m_pMoveMarkerDlg->setGeometry(right - own.width(), bottom - own.height(), own.width(), own.height());
    m_pMoveMarkerDlg->hide();
    // The overview did not exist at the first Bind, so it receives its pens and background flag
    // here.
    Bind();

    if (m_pFrame) {
        m_pTabBar = m_pFrame->GetTabBar();
        m_pKeyControlBar = m_pFrame->GetKeyControlBar();
        m_pControlPanel = m_pFrame->GetControlPanel();
        m_pMarkerBar = m_pFrame->GetMarkerBar();
    }
    if (m_pTabBar) {
        m_pEventMarksPage = &m_pTabBar->m_wndMarksPage;
        m_pAnalysisPage = &m_pTabBar->m_wndAnalysisPage;
        m_pTracesPage = &m_pTabBar->m_wndTracesPage;
        const QString caption = hh::Str(32885) + QStringLiteral(" - A");
        for (CFrameButton* button : {m_pEventMarksPage->m_btnActiveMarker, m_pAnalysisPage->m_btnActiveMarker}) {
            if (!button) continue;
            button->setText(caption);
            button->SetFrameColor(0x0000FF);
        }
        m_pTabBar->m_pNotifyWnd = this;
    }
    if (m_pControlPanel) m_pControlPanel->m_pNotifyWnd = this;
    StartMeasIndicators();
}

// ---- the measurement's calls ----

void CLumetraView::Record(const char* call) {
    // Keeps the calls in the order they came and counts those made on a thread other than the
    // application's. The application object must exist by then.
    m_measCalls.emplace_back(call);
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++m_nCallsOffGuiThread;
}

int CLumetraView::GetViewStartX() {
    Record("GetViewStartX");
    return m_model.GetViewStartX();
}

int CLumetraView::GetViewEndX() {
    Record("GetViewEndX");
    return m_model.GetViewEndX();
}

void CLumetraView::SaveZoom() {
    ++m_nZoomSaved;
    Record("SaveZoom");
    m_model.SaveZoom();
}

void CLumetraView::RestoreZoom() {
    Record("RestoreZoom");
    // The model works on the trace list that Bind passes to it, so the current pointer goes in
    // before the zoom is changed.
    Bind();
    m_model.RestoreZoom();
}

void CLumetraView::ZoomToFit(bool keepMarkers) {
    Record(keepMarkers ? "ZoomToFit markers" : "ZoomToFit");
    Bind();
    m_model.ZoomToFit(m_pTraceList, keepMarkers);
}

// ---- marker methods and fit lines ----

void CLumetraView::SetMarkerMethod(int method) {
    // Asking for the current method changes nothing. That also protects the fit lines, which are
    // drawn in XOR and would vanish if drawn a second time.
    if (method == m_nMarkerMethod) return;
    CMarkerSet& set = m_markerSet;
    auto pos = [&set](int i) { return set.GetMarker(i)->GetPosition(); };
    const int old = m_nMarkerMethod;
    set.GetMarker(1)->SetVisible(false);
    set.GetMarker(3)->SetVisible(false);
    // Leaving method 3 reads both gaps back from where the markers now stand, so a later return to
    // it spreads the outer markers by the same distances.
    if (old == 3) {
        // An outer marker held at the trace's end shows no spacing the user chose: the one asked for stays.
        if (pos(0) > set.m_nMinX) m_anSpliceGaps[0] = pos(1) - pos(0);
        if (pos(4) < set.m_nMaxX) m_anSpliceGaps[1] = pos(4) - pos(3);
        // Drawing the same line again in XOR erases it. This has to happen while the fit still
        // holds its old end points, before they are overwritten below.
        DrawFitLine(m_pFitA);
        DrawFitLine(m_pFitB);
    } else if (old == 2) {
        DrawFitLine(m_pFitA);
    }
    // While markers move and lines are fitted the method reads as 0, so code called back from
    // these steps does not take a half-built state for either method. The new number is stored
    // once everything stands.
    m_nMarkerMethod = 0;
    set.m_nMethod = 0;
    if (method != 3) {
        for (int i : {0, 2, 4}) set.GetMarker(i)->SetVisible(false);
        set.GetMarker(1)->m_bShowPoint = 0;
        set.GetMarker(3)->m_bShowPoint = 0;
        if (method == 2) {
            // Method 2 fits a single line through the whole stretch between the main markers.
            m_pFitA->m_nPoint1 = pos(1);
            m_pFitA->m_nPoint2 = pos(3);
            FitLine(m_pFitA);
            DrawFitLine(m_pFitA);
        } else if (method == 1 || method == 4 || method == 6) {
            set.GetMarker(1)->m_bShowPoint = 1;
            set.GetMarker(3)->m_bShowPoint = 1;
        }
        set.GetMarker(1)->SetVisible(true);
        set.GetMarker(3)->SetVisible(true);
    } else {
        // Both gaps start at 0 and get the default on the first use of method 3; afterwards the
        // spacing last left there is used.
        if (m_anSpliceGaps[0] == 0) m_anSpliceGaps[0] = m_anSpliceGaps[1] = GetDefaultSpliceGap();
        set.GetMarker(1)->m_bShowPoint = 0;
        set.GetMarker(3)->m_bShowPoint = 0;
        set.GetMarker(1)->SetVisible(true);
        set.GetMarker(3)->SetVisible(true);
        // With markers 1 and 3 at 50000 and 90000 and both gaps 10000, marker 0 goes to 40000, 2
        // to 70000 and 4 to 100000. Each is moved while still hidden and shown at its new place.
        set.MoveMarker(0, pos(1) - m_anSpliceGaps[0]);
        set.GetMarker(0)->SetVisible(true);
        set.MoveMarker(2, (pos(3) + pos(1)) / 2);
        set.GetMarker(2)->SetVisible(true);
        set.MoveMarker(4, pos(3) + m_anSpliceGaps[1]);
        set.GetMarker(4)->SetVisible(true);
        // The positions are read again after the moves, because an outer marker can be held at the
        // trace's end and then stands closer than the gap asked for. Line A covers markers 0 to 1,
        // line B markers 3 to 4.
        m_pFitA->m_nPoint1 = pos(0);
        m_pFitA->m_nPoint2 = pos(1);
        FitLine(m_pFitA);
        DrawFitLine(m_pFitA);
        m_pFitB->m_nPoint1 = pos(3);
        m_pFitB->m_nPoint2 = pos(4);
        FitLine(m_pFitB);
        DrawFitLine(m_pFitB);
    }
    const TMethodRow* row = MethodRow(method);
    const TMethodRow* oldRow = MethodRow(old);
    // The buttons change only when a known method with another button is chosen. All are released
    // before the one is pressed, so a button pressed earlier cannot stay down.
    if (row && (!oldRow || oldRow->button != row->button)) {
        if (m_pControlPanel) {
            for (const TMethodRow& r : kMethods)
                if (auto* b = dynamic_cast<CMultiStateButton*>(m_pControlPanel->GetDlgItem(r.button))) b->SetState(0, true);
            if (auto* b = dynamic_cast<CMultiStateButton*>(m_pControlPanel->GetDlgItem(row->button))) b->SetState(1, false);
            m_pControlPanel->SetDlgItemText(CControlPanel::kFrame, hh::Str(row->caption));
        }
        if (m_pMarkerBar && m_pMarkerBar->m_cmbMethod) m_pMarkerBar->m_cmbMethod->setCurrentIndex(row->index);
    }
    m_nMarkerMethod = method;
    set.m_nMethod = method;
    // Whoever changed the mode, the captions, the values and the active marker follow the mode shown: a
    // hidden marker (the splice mode's "c") left active would take the arrows unseen.
    if (m_nActiveMarker >= 0 && !set.GetMarker(m_nActiveMarker)->IsVisible()) SelectNextMarker(true);
    UpdateResultLabels();
    OnMarkerMoved(999, 0);
    UpdateActiveMarkerButtons();
}

void CLumetraView::FitLine(CLineFit* fit) {
    CTraceItem* item = ActiveItem();
    const TSorData* trace = item ? item->m_pSorData : nullptr;
    // Without a trace, its parameters or points the fit keeps its previous values.
    if (!fit || !trace || !trace->fxdParams || !trace->genParams || hh::GetPointCount(*trace) == 0) return;
    // Marker positions are km x 10000 and the trace is fitted over time, so each end goes to km
    // and then to time: 25000 is 2.5 km.
    const double t1 = trace->DistanceToTime(fit->m_nPoint1 / 10000.0);
    const double t2 = trace->DistanceToTime(fit->m_nPoint2 / 10000.0);
    FitLineBetween(trace, t1, t2, fit->m_dSlope, fit->m_dIntercept);
    // The fit is kept twice: slope and intercept over time in dB, and a display line over marker
    // positions in view units. Drawing uses the display line and so needs no conversion back to
    // time.
    LineThroughPoints(fit->m_nPoint1, LevelToY((fit->m_dSlope * t1 + fit->m_dIntercept) * 1000.0), fit->m_nPoint2,
                      LevelToY((fit->m_dSlope * t2 + fit->m_dIntercept) * 1000.0), fit->m_dDisplaySlope,
                      fit->m_dDisplayIntercept);
}

bool CLumetraView::ClipFitSegment(CLineFit* fit, int left, int top, int right, int bottom) {
    // The caller must have set both pixel x values already; only the y values are computed here.
    // ClipSegment then works on the four pixel fields, and false means that nothing of the line
    // lies in the rectangle.
    fit->m_dPixelY1 = m_model.DataToPixelY(static_cast<int>(fit->m_dDisplaySlope * fit->m_nPoint1 + fit->m_dDisplayIntercept));
    fit->m_dPixelY2 = m_model.DataToPixelY(static_cast<int>(fit->m_dDisplaySlope * fit->m_nPoint2 + fit->m_dDisplayIntercept));
    return ClipSegment(fit->m_dPixelX1, fit->m_dPixelY1, fit->m_dPixelX2, fit->m_dPixelY2, left, top, right, bottom) != 0;
}

void CLumetraView::DrawFitLine(CLineFit* fit, CGraphDC* dc) {
    if (!fit) return;
    if (!dc) dc = &m_frontDC;
    if (m_imgFront.isNull()) return;
    TCanvas& canvas = dc->Canvas();
    const TCanvasPen previous = canvas.Pen;
    canvas.Pen = m_pPens ? CanvasPen(m_pPens->m_pPenApproximation) : TCanvasPen{0x00FF00, 2, TPenStyle::psSolid};
    // XOR lets a second call with unchanged points remove the line without repainting the curves
    // underneath. The pen must be the same both times.
    canvas.Pen.Mode = TPenMode::pmXor;
    fit->m_dPixelX1 = m_model.DataToPixelX(fit->m_nPoint1);
    fit->m_dPixelX2 = m_model.DataToPixelX(fit->m_nPoint2);
    if (ClipFitSegment(fit, 0, 0, GetClientWidth(), GetClientHeight())) {
        canvas.MoveTo(static_cast<int>(fit->m_dPixelX1) + m_nFitLineOffset / 2, static_cast<int>(fit->m_dPixelY1));
        canvas.LineTo(static_cast<int>(fit->m_dPixelX2), static_cast<int>(fit->m_dPixelY2));
        Invalidate();
    }
    // The canvas is shared by the other front layer drawing, which would otherwise go on in XOR
    // mode.
    canvas.Pen = previous;
}

// ---- painting ----

void CLumetraView::RenderBack() {
    ++m_nRenderCount;
    const int w = std::max(1, GetClientWidth()), h = std::max(1, GetClientHeight());
    const TColor background = Inverted() ? clBlack : clWhite;
    if (m_imgBack.size() != QSize(w, h)) {
        // The picture follows the window's size; a new one starts whole.
        m_imgBack = QImage(w, h, QImage::Format_RGB32);
        // A new QImage has undefined content, so the pass that keeps the old picture is ruled out
        // and the background is filled.
        m_bIgnoreTreeSel = 0;
    }
    TImageCanvas dc(&m_imgBack);
    dc.BeginBatch();
    const TRect rc(0, 0, w, h);
    CTraceItem* active = ActiveItem();
    // With m_bIgnoreTreeSel set the existing picture stays and just the active trace is drawn over
    // it. The flag counts for one rendering and is cleared below.
    if (!m_bIgnoreTreeSel) {
        dc.Brush.Style = TBrushStyle::bsSolid;
        dc.Brush.Color = background;
        dc.FillRect(rc);
        for (int i = 0; i < m_pTraceList->GetCount(); ++i) {
            CTraceItem* item = m_pTraceList->GetItem(i);
            // The active trace is left out of this loop and drawn after it, so it lies on top of
            // the others.
            if (item != active) m_curve.Draw(dc, item, &m_model, 10000.0, 1000.0, 0.0);
        }
    }
    m_bIgnoreTreeSel = 0;
    if (active) m_curve.Draw(dc, active, &m_model, 10000.0, 1000.0, 0.0);
    m_activeCurve.clear();
    m_otherCurves.clear();
    for (int i = 0; m_pTraceList && i < m_pTraceList->GetCount(); ++i) {
        CTraceItem* item = m_pTraceList->GetItem(i);
        // Each curve is drawn a second time onto a canvas that only records its operations.
        // PaintTexts uses these line segments to keep texts off the curves, and they hold until
        // the next rendering, like the picture itself.
        TRecordingCanvas lines;
        m_curve.Draw(lines, item, &m_model, 10000.0, 1000.0, 0.0);
        auto& into = item == active ? m_activeCurve : m_otherCurves;
        for (const TCanvasOp& op : lines.ops)
            if (op.kind == TCanvasOp::Line) into.emplace_back(op.from, op.to);
    }
    // The scale numbers go on the front picture with the labels, which may take their places.
    double left, right, top, bottom;
    ScaleValues(left, right, top, bottom);
    m_axes.Draw(dc, rc, left, right, top, bottom);
    dc.EndBatch();
}

void CLumetraView::ScaleValues(double& left, double& right, double& top, double& bottom) const {
    left = hh::FromKm(Unit(), m_model.GetViewStartX() / 10000.0);
    right = hh::FromKm(Unit(), m_model.GetViewEndX() / 10000.0);
    // The level scale runs against the view coordinate, so a value is taken from the sum of the
    // limits: with limits 0 and 25000, a view from 5000 to 20000 gets 20 at the top and 5 at the
    // bottom.
    const int ySum = m_model.GetLimitStartY() + m_model.GetLimitEndY();
    top = std::abs(ySum - m_model.GetViewStartY()) / 1000.0;
    bottom = std::abs(ySum - m_model.GetViewEndY()) / 1000.0;
}

void CLumetraView::PaintTexts(int w, int h) {
    // The event strip and, just above it, the active marker's arrows.
    constexpr int kBottomBand = 25;
    const TRect rc(0, 0, w, h);
    CTextPlaces& places = m_textPlaces;
    // The order matters from here on: first the covered areas and lines are entered, then the
    // numbers are laid out around them, then the labels are placed, and the numbers are drawn
    // last.
    places.Reset(rc);
    CTraceItem* active = ActiveItem();
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    for (const QWidget* over : {static_cast<const QWidget*>(m_pOverview.data()), static_cast<const QWidget*>(m_pFullScreenBtn.data())}) {
        if (!over || !over->isVisible()) continue;
        // These windows are children of the main window, so their place is found through global
        // coordinates and then expressed in the view's own.
        const QRect r = QRect(over->mapToGlobal(QPoint(0, 0)) - origin, over->size());
        places.Cover(TRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()));
    }
    places.Cover(TRect(0, h - kBottomBand, w, h));
    // The lines the labels keep off: the active trace, the markers' lines and the fit lines.
    if (active && active->m_bVisible)
        for (const auto& [from, to] : m_activeCurve) places.Stroke(from, to);
    for (const auto& [from, to] : m_otherCurves) places.BackStroke(from, to);
    for (int i = 0; i < m_markerSet.GetCount(); ++i)
        if (const CMarker* m = m_markerSet.GetMarker(i); m->IsVisible()) {
            places.MarkerLine(static_cast<int>(m_model.DataToPixelX(m->GetPosition())));
        }
    const bool markers = m_markerSet.GetMarker(1)->IsVisible() && m_markerSet.GetMarker(3)->IsVisible();
    // Line A counts for methods 2 and 3, line B for 3 alone. Methods 4 and 6 pass the first test
    // too and are dropped by the check inside the loop.
    for (CLineFit* fit : {m_nMarkerMethod >= 2 ? m_pFitA : nullptr, m_nMarkerMethod == 3 ? m_pFitB : nullptr}) {
        if (!fit || !markers || m_nMarkerMethod > 3) continue;
        // Clipping writes to the pixel fields, so it works on a copy and the stored fit is left
        // alone.
        CLineFit shown = *fit;
        shown.m_dPixelX1 = m_model.DataToPixelX(fit->m_nPoint1);
        shown.m_dPixelX2 = m_model.DataToPixelX(fit->m_nPoint2);
        if (ClipFitSegment(&shown, 0, 0, w, h))
            places.Stroke(TPoint(static_cast<int>(shown.m_dPixelX1), static_cast<int>(shown.m_dPixelY1)),
                          TPoint(static_cast<int>(shown.m_dPixelX2), static_cast<int>(shown.m_dPixelY2)));
    }
    m_frontDC.BeginBatch();
    TCanvas& dc = m_frontDC.Canvas();
    double left, right, top, bottom;
    ScaleValues(left, right, top, bottom);
    // Until a trace is laid out (a file still opening asks its question over the graph) the scale is
    // nobody's: no numbers.
    if (m_bFirstUpdateDone)
        m_axes.LayoutNumbers(dc, rc, left, right, top, bottom, kBottomBand, places);
    else
        m_axes.ClearNumbers();
    if (active && active->m_bVisible)
        m_labels.Draw(dc, rc, GetLimitRect(), GetViewRect(), static_cast<int>(active->m_dTopLevel), &places);
    // Labels may have taken places meant for numbers, so the numbers are drawn after them, with
    // the places as they now are.
    m_axes.DrawNumbers(dc, places);
    m_frontDC.EndBatch();
}

void CLumetraView::OnDraw() {
    Bind();
    LayoutClient();
    // Read after LayoutClient, which sets the flag when the client size has changed. Both flags
    // are then cleared, so one change causes one rendering.
    bool redraw = m_bRedrawTraces != 0 || (m_pTracesChanged && *m_pTracesChanged);
    m_bRedrawTraces = 0;
    if (m_pTracesChanged) *m_pTracesChanged = 0;
    if (!m_pTraceList || m_pTraceList->GetCount() == 0) {
        EmptyViewPaint();
        return;
    }
    if (m_pFullScreenBtn) m_pFullScreenBtn->show();
    if (m_pKeyHelpDlg) m_pKeyHelpDlg->hide();
    if (m_pOverview) m_pOverview->show();
    const int w = std::max(1, GetClientWidth()), h = std::max(1, GetClientHeight());
    // The copy below takes its size from the back picture, so a picture of another size must be
    // rendered again first.
    if (m_imgBack.size() != QSize(w, h)) redraw = true;
    if (redraw) RenderBack();
    // Markers 1 and 3 are the pair the methods build on. When both are visible and no method is
    // set yet, method 1 is chosen for them.
    CMarker* a = m_markerSet.GetMarker(1);
    CMarker* b = m_markerSet.GetMarker(3);
    // Laid out before the copy: what the layout draws goes with the old picture.
    if (a->IsVisible() && b->IsVisible() && m_nMarkerMethod == 0) SetMarkerMethod(1);
    // A deep copy: what is drawn on the front never reaches the back picture. The old XOR lines,
    // texts and markers vanish with the old front, so all of them are drawn anew from here.
    m_imgFront = m_imgBack.copy();
    // The fast layer, on the copy.
    if (a->IsVisible() && b->IsVisible()) {
        if (m_nMarkerMethod == 3) {
            DrawFitLine(m_pFitA, &m_frontDC);
            DrawFitLine(m_pFitB, &m_frontDC);
        } else if (m_nMarkerMethod == 2) {
            DrawFitLine(m_pFitA, &m_frontDC);
        }
        // The overview shows the main pair alone, whichever method is active.
        if (m_pOverview) m_pOverview->SetMarkers(a->GetPosition(), b->GetPosition(), 0);
    }
    m_eventBar.SetRange(m_model.GetViewStartX(), m_model.GetViewEndX());
    m_eventBar.Draw(&m_frontDC);
    PaintTexts(w, h);
    // The marker set shares m_textPlaces with PaintTexts, which resets and fills it, so the
    // markers are laid out after that call. The input layer comes on top of everything.
    m_markerSet.RedrawAll(true);
    PaintInputLayer();
}

void CLumetraView::EmptyViewPaint() {
    const int w = std::max(1, GetClientWidth()), h = std::max(1, GetClientHeight());
    if (m_imgFront.size() != QSize(w, h)) m_imgFront = QImage(w, h, QImage::Format_RGB32);
    m_imgFront.fill(Inverted() ? Qt::black : Qt::white);
    if (m_pFullScreenBtn) m_pFullScreenBtn->hide();
    const bool running = g_pMeasSession && g_pMeasSession->IsRunning();
    // In full screen or during a measurement an empty view stays blank, and the key help must not
    // cover it. The overview is left as it is in this case.
    if (m_bFullScreen || running || (m_pMeasuring && *m_pMeasuring)) {
        if (m_pKeyHelpDlg) m_pKeyHelpDlg->hide();
        return;
    }
    if (m_pOverview) m_pOverview->hide();
    if (!m_pKeyHelpDlg) return;
    m_pKeyHelpDlg->show();
    if (g_pMeasModule && m_bIdentityPending) {
        // Cleared before the call, so the engine is asked once per request and not at each repaint
        // of the empty view.
        m_bIdentityPending = 0;
        int in = 0;
        void* out = nullptr;
        g_pMeasModule->ServiceFunction(715, &in, &out);
        // The engine's text lives until its next answer: copied at once.
        const std::string identity = out ? static_cast<const char*>(out) : "";
        const QString type = m_pDeviceType ? QString::fromStdU16String(*m_pDeviceType) : QString();
        const QString serial = m_pSerialNumber ? QString::fromStdU16String(*m_pSerialNumber) : QString();
        m_pKeyHelpDlg->m_strText = IdentityText(identity, type, serial);
    }
    m_pKeyHelpDlg->UpdateData(false);
}

QString CLumetraView::IdentityText(const std::string& identity, const QString& deviceType, const QString& serialNumber) {
    // No instrument answered: its type alone. The registry's serial number is no instrument's number, and the
    // line once an instrument answers names that one's (as its notice does).
    if (identity.empty()) return deviceType;
    const QString s = QString::fromStdU16String(plat::Cp1251ToUtf16(identity));
    // The positions of the first "+" and the first "/" decide how the text is cut; -1 stands for a
    // missing one.
    const int p = s.indexOf('+');
    const int q = s.indexOf('/');
    QString first, second, third;
    // Also taken when there is a "+" but no "/", as -1 is the smaller: "X+Y" gives X, Y and X.
    if (p > q) {
        first = s.left(p);
        second = s.mid(p + 1);
        third = s.left(p);
    } else {
        // "A+B/C" gives first B, second C and third A. A text with neither sign lands whole in
        // second, since mid(0) is the complete string, and the other two stay empty.
        const QString afterPlus = p >= 0 ? s.mid(p + 1) : s;
        const int lastSlash = afterPlus.lastIndexOf('/');
        first = lastSlash >= 0 ? afterPlus.left(lastSlash) : QString();
        second = s.mid(q + 1);
        const int lastPlus = s.lastIndexOf('+');
        if (lastPlus >= 0) {
            const QString beforeLast = s.left(lastPlus);
            const int inner = beforeLast.lastIndexOf('+');
            third = inner >= 0 ? beforeLast.mid(inner + 1) : beforeLast;
        }
    }
    // "#" joins the two sides of a line only when both have a text, and a line with none is left out.
    auto pair = [](const QString& left, const QString& right) {
        // With one side empty the sum is just the other side; with both empty it is empty too, and
        // the loop below drops it.
        if (left.isEmpty() || right.isEmpty()) return left + right;
        return left + QStringLiteral(" # ") + right;
    };
    QStringList lines;
    for (const QString& line : {pair(deviceType, serialNumber), pair(first, second), third})
        if (!line.isEmpty()) lines << line;
    return lines.join(QLatin1Char('\n'));
}

void CLumetraView::Invalidate() {
    // DrawFitLine calls this during OnDraw as well. An update requested there would schedule
    // another paint after each paint, without end.
    if (!painting_) update();
}

void CLumetraView::paintEvent(QPaintEvent*) {
    // Covers OnDraw alone: the front picture it changes is put on the screen right below, so a
    // request made meanwhile has nothing left to show.
    painting_ = true;
    OnDraw();
    painting_ = false;
    QPainter p(this);
    p.drawImage(0, 0, m_imgFront);
    // Below the right scroll bar and beside the lower one.
    const int w = GetClientWidth(), h = GetClientHeight();
    if (width() > w || height() > h) {
        const QColor face = palette().color(QPalette::Window);
        if (width() > w) p.fillRect(w, 0, width() - w, height(), face);
        if (height() > h) p.fillRect(0, h, width(), height() - h, face);
    }
}

void CLumetraView::InvalidateGraph() { update(); }

void CLumetraView::ScrollBarChanged(bool horizontal) {
    QScrollBar* bar = horizontal ? m_pHScroll : m_pVScroll;
    const TScrollBarState& s = horizontal ? m_model.m_hBar : m_model.m_vBar;
    // Guards against an echo: while the bar takes over the model's state, OnScrollAction ignores
    // what the bar reports.
    syncingBars_ = true;
    // The model's nMax includes the page, while Qt's maximum is the last position of the thumb: 0
    // to 999 with a page of 250 gives a maximum of 750. A page as large as the range gives 0, so
    // nothing can be scrolled.
    bar->setRange(s.nMin, std::max(s.nMin, s.nMax - s.nPage + 1));
    bar->setPageStep(std::max(1, s.nPage));
    bar->setValue(s.nPos);
    syncingBars_ = false;
    const bool show = !s.IsDisabled();
    // isVisibleTo tells whether the bar would show along with the view, so the comparison also
    // holds while the view itself is hidden.
    if (bar->isVisibleTo(this) != show) {
        bar->setVisible(show);
        LayoutClient();
    }
}

void CLumetraView::OnScrollAction(bool horizontal, int action) {
    if (syncingBars_) return;
    QScrollBar* bar = horizontal ? m_pHScroll : m_pVScroll;
    int code;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: code = SB_LINELEFT; break;
    case QAbstractSlider::SliderSingleStepAdd: code = SB_LINERIGHT; break;
    case QAbstractSlider::SliderPageStepSub: code = SB_PAGELEFT; break;
    case QAbstractSlider::SliderPageStepAdd: code = SB_PAGERIGHT; break;
    case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
    // The remaining slider actions, such as a jump to either end, have no code here and are
    // dropped.
    default: return;
    }
    // Qt reports the action before value() has followed, so the slider position is what carries
    // the new place.
    if (horizontal)
        m_model.OnHScroll(code, bar->sliderPosition());
    else
        m_model.OnVScroll(code, bar->sliderPosition());
}

// ---- commands and messages ----

void CLumetraView::HideKeyHelp() {
    if (m_pKeyHelpDlg && m_pKeyHelpDlg->isVisible()) m_pKeyHelpDlg->hide();
}


intptr_t CLumetraView::OnMessage(int message, intptr_t wParam, intptr_t lParam) {
    // Marker moves, marker layout and tree selections are answered before the recording below and
    // therefore do not appear in m_messages.
    if (message == WM_MARKER_MOVED) return OnMarkerMoved(wParam, lParam);
    if (message == WM_MARKER_LAYOUT) {
        // The marker draws on the front picture; the window shows it at the next paint.
        const int w = std::max(1, GetClientWidth()), h = std::max(1, GetClientHeight());
        // A marker can be laid out before the first paint or after a resize, so the picture it
        // draws on is made to fit first.
        if (m_imgFront.size() != QSize(w, h)) {
            m_imgFront = QImage(w, h, QImage::Format_RGB32);
            m_imgFront.fill(Inverted() ? Qt::black : Qt::white);
        }
        // The marker set receives a drawing context of its own for the front picture. The picture
        // has to outlive it, which is why the destructor releases the markers' contexts.
        m_markerSet.LayoutMarker(static_cast<int>(wParam), std::make_unique<CImageDC>(&m_imgFront));
        Invalidate();
        return 1;
    }
    // lParam carries the address of the sender's structure, which must stay valid until this call
    // returns.
    if (message == WM_TREE_ITEM_SELECTED) return OnTraceTreeSelChanged(*reinterpret_cast<const TTreeSelChange*>(lParam));
    m_messages.push_back({message, wParam, lParam});
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++m_nCallsOffGuiThread;
    switch (message) {
    case WM_FRAME_SELECTED: return OnFrameSelected();
    case WM_OVERVIEW_CLICK: return OnOverviewClick(lParam);
    case WM_TRACE_VISIBILITY: return OnTraceVisibility(static_cast<int>(wParam), lParam != 0);
    case WM_EVENT_SELECTED: return OnEventSelected(static_cast<int>(wParam));
    case WM_TAB_SELECTED: return OnTabSelected(static_cast<int>(wParam));
    case WM_SELECT_NEXT_MARKER: SelectNextMarker(true); return 1;
    default: break;
    }
    switch (message) {
    case WM_MEAS_STARTED: case WM_MEAS_PROGRESS: case WM_MEAS_PAUSED: case WM_MEAS_FINISHED: case WM_MEAS_ERROR:
    case WM_MEAS_SAVED: case WM_MEAS_AUTOANALYSIS:
        return OnMeasMessage(message, wParam, lParam);
    default: break;
    }
    // A message that no case knows still causes a repaint and returns 0.
    update();
    return 0;
}

bool CLumetraView::OnCmdMsg(int id) {
    // The input code is asked first; what it takes is neither recorded in m_commands nor seen by
    // the switch.
    if (OnInputCommand(id)) return true;
    switch (id) {
    case ID_PREV_TRACE:
    case ID_NEXT_TRACE:
        m_commands.push_back(id);
        if (id == ID_NEXT_TRACE)
            OnNextTrace();
        else
            OnPrevTrace();
        return true;
    case ID_FILTER:
        m_commands.push_back(id);
        OnFilter();
        return true;
    case ID_EVENT_MARKERS:
    case ID_EVENT_MARKERS_MENU:
        m_commands.push_back(id);
        OnEventMarkers();
        return true;
    case ID_KEY_SHIFT:
    case ID_ACTIVE_MARKER: case ID_ARROWS: case ID_TEMPLATE_MENU: case ID_TEMPLATE_MENU2: case ID_MARKS_MENU:
        m_commands.push_back(id);
        // ID_KEY_SHIFT and ID_ARROWS share this branch; an id without a handler in the list below
        // is recorded and counts as handled.
        if (id == ID_ACTIVE_MARKER) OnActiveMarkerButton();
        if (id == ID_ARROWS) OnArrowPad();
        if (id == ID_TEMPLATE_MENU) OnTemplateMenu();
        if (id == ID_TEMPLATE_MENU2) OnTemplateFileMenu();
        if (id == ID_MARKS_MENU) OnMarksMenu();
        return true;
    // These arrive here only when OnInputCommand has declined them. They are recorded and reported
    // as handled, so they do not travel on to the next target.
    case ID_MARKER_LEFT: case ID_MARKER_L: case ID_MARKER_RIGHT:
    case ID_ZOOM_IN: case ID_ZOOM_OUT: case ID_FULL_TRACE:
        m_commands.push_back(id);
        return true;
    case ID_MEAS_BUFFER:
        m_commands.push_back(id);
        OnMeasBuffer();
        return true;
    default:
        // Unknown commands go down the chain; without a next target the answer is false.
        return m_pNextTarget && m_pNextTarget->OnCmdMsg(id);
    }
}

bool CLumetraView::event(QEvent* e) {
    // An event that DispatchPosted accepts ends here; everything else keeps QWidget's normal
    // handling, on which painting and resizing depend.
    if (DispatchPosted(e, *this)) return true;
    return QWidget::event(e);
}
