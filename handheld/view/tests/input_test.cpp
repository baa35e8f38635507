// The view worked as a user works it: stylus presses, drags and taps on the graph and the event strip,
// the keys through the frame's shortcuts (Enter, Escape, Tab, the arrows), timers advanced by the test.
#include "handheld/app/tests/app_fixture.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/controls/repeat.h"
#include "handheld/graph/overview.h"
#include "handheld/util/globals.h"
#include "handheld/view/sorview.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"
#include "platform/core/cp1251.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace {

using apptest::ProgramTest;

std::filesystem::path CorpusFile() {
    const char* corpus = std::getenv("LUMETRA_CORPUS_DIR") ? std::getenv("LUMETRA_CORPUS_DIR") : LUMETRA_CORPUS_DIR;
    return std::filesystem::path(corpus) / "EXFO" / "otdr-suite-DNN1DNN20004.sor";
}

// Forwards the markers' reports to the view and counts them per marker.
class MarkerReports : public CMessageTarget {
public:
    explicit MarkerReports(CLumetraView& view) : view_(view) {
        for (int i = 0; i < view.m_markerSet.GetCount(); ++i) view.m_markerSet.GetMarker(i)->m_pOwner = this;
    }
    ~MarkerReports() override {
        for (int i = 0; i < view_.m_markerSet.GetCount(); ++i) view_.m_markerSet.GetMarker(i)->m_pOwner = &view_;
    }
    intptr_t OnMessage(int message, intptr_t wParam, intptr_t lParam) override {
        if (message == WM_MARKER_MOVED) moved.push_back(static_cast<int>(wParam));
        return view_.OnMessage(message, wParam, lParam);
    }
    std::vector<int> moved;

private:
    CLumetraView& view_;
};

class InputTest : public ProgramTest {
protected:
    CMainFrame* frame = nullptr;

    void SetUp() override {
        ProgramTest::SetUp();
        hh::SetScreenSize(640, 480);
    }
    // The program without an instrument, or on a file of its command line.
    void Start(const QString& file = QString()) {
        ASSERT_TRUE(StartProgram(file));
        frame = app->MainFrame();
        QApplication::setActiveWindow(frame);
    }
    // A generated 25 km trace with its key events and two sections between events 1 and 2.
    void Load(int seed = 10) {
        sim::fibre::SorOptions options;
        options.keyEvents = true;
        auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(static_cast<uint64_t>(seed)), options);
        TSorBlockKeyEvents& ke = *sor->keyEvents;
        ASSERT_GE(ke.events.count, 3);
        for (int i = 0; i < 2; ++i) {
            auto* r = new TSorBlockOZMEvents1E;
            r->ML[0] = ke.GetEvent(1)->EPT;
            r->ML[1] = ke.GetEvent(2)->EPT;
            r->EL = 500;
            r->LMT = "2P";
            sor->ozmEvents->events.Add(r);
        }
        sor->ozmEvents->TNE = 2;
        OpenTrace(*sor, "line" + std::to_string(seed) + "_1550.sor");
        View().repaint();
    }
    CLumetraView& View() { return *frame->m_pView; }
    CGraphModel& Model() { return View().m_model; }
    int Pos(int marker) { return View().m_markerSet.GetMarker(marker)->GetPosition(); }
    void Place(int marker, int pos) { View().m_markerSet.GetMarker(marker)->SetPosition(pos); }
    // Pixel column of a position, and the position the view reads at a column.
    int Px(int x) { return static_cast<int>(std::lround(Model().DataToPixelX(x))); }
    int X(int px) { return static_cast<int>(Model().PixelToDataX(px)); }
    void Method(int method) {
        g_pDoc->m_nMarkerMethod = method;
        g_pDoc->UpdateAllViews(1);
        View().repaint();
    }
    // The stylus on the view.
    void Press(QPoint p) { QTest::mousePress(&View(), Qt::LeftButton, {}, p); }
    void Drag(QPoint p) { QTest::mouseMove(&View(), p); }
    void Release(QPoint p) { QTest::mouseRelease(&View(), Qt::LeftButton, {}, p); }
    void Tap(QPoint p) { QTest::mouseClick(&View(), Qt::LeftButton, {}, p); }
    // The pointer over the view without a button down.
    void Hover(QPoint p) {
        QMouseEvent move(QEvent::MouseMove, p, View().mapToGlobal(p), Qt::NoButton, Qt::NoButton, {});
        QApplication::sendEvent(&View(), &move);
    }
    // A key through the frame's window, as the hardware keys come.
    void Key(Qt::Key key) {
        QTest::keyClick(&View(), key);
        Pump();
        timers.Advance(20); // a key's repeat ends at the first tick after its release
    }
    QString PanelRow1() const { return frame->m_wndControlPanel.m_strDistanceValue; }
    // A distance in 0.1 m as the read-outs write it.
    static QString Distance(int x) {
        char text[64];
        return QString::fromLatin1(hh::FormatDistance(*g_pDistanceUnit, text, x / 10000.0, false));
    }
    // A column at least 30 px from every visible marker.
    int FreeColumn() {
        for (int px = 10; px < View().GetClientWidth() - 10; px += 5) {
            bool free = true;
            for (int i = 0; i < 5; ++i)
                if (View().m_markerSet.GetMarker(i)->IsVisible() && std::abs(Px(Pos(i)) - px) < 30) free = false;
            if (free) return px;
        }
        return -1;
    }
    // A row of the graph away from the event strip and the overview.
    int Row() { return View().GetClientHeight() / 2; }
};

class StylusInput : public InputTest {};
class KeyModes : public InputTest {};
class ArrowRepeat : public InputTest {};
class MarkerSteps : public InputTest {};

// ---- the stylus ----

TEST_F(StylusInput, ATapIsAReleaseWithinTenPixelsOnEitherAxis) {
    Start();
    Load();
    CLumetraView& view = View();
    const int a = Px(Pos(1)), b = Px(Pos(3));
    const int px = (a + b) / 2;

    // 10 px across and 50 px down: a tap at the release column; its frame is still reported to the view
    // (which takes 10 px as large enough to zoom).
    const int tapped = X(px + 10);
    Press(QPoint(px, 100));
    Drag(QPoint(px + 10, 150));
    Release(QPoint(px + 10, 150));
    EXPECT_EQ(Pos(1), tapped);
    ASSERT_FALSE(view.m_messages.empty());
    EXPECT_EQ(view.m_messages.back().message, WM_FRAME_SELECTED);
    EXPECT_EQ(view.m_rubberBand.m_nFrameX1 - view.m_rubberBand.m_nFrameX0, 10);
    EXPECT_FALSE(view.m_rubberBand.IsTracking());
    EXPECT_EQ(view.m_nDragTimer, 0);

    // A 60 x 40 frame zooms to it and keeps one window in the history; no marker moves.
    Model().OnFullTrace();
    const TRect window = view.GetViewRect();
    const int history = Model().m_nZoomHistoryPos;
    const int middle = (X(px) + X(px + 60)) / 2;
    const int a1 = Pos(1);
    Press(QPoint(px, 100));
    Drag(QPoint(px + 60, 140));
    Release(QPoint(px + 60, 140));
    const TRect zoomed = view.GetViewRect();
    EXPECT_LT(zoomed.Width(), window.Width() / 5);
    EXPECT_NEAR((zoomed.Left + zoomed.Right) / 2, middle, zoomed.Width() / 10);
    EXPECT_EQ(Model().m_nZoomHistoryPos, history + 1);
    EXPECT_EQ(Model().m_arcZoomHistory[static_cast<size_t>((history + 1) % CGraphModel::kHistorySize)], window);
    EXPECT_EQ(Pos(1), a1);
}

TEST_F(StylusInput, TapsMoveTheActiveMarkerOrTheFarthestOneReached) {
    Start();
    Load();
    CLumetraView& view = View();
    // Two markers: a tap left of B moves A; beyond B, B becomes active and moves.
    const int b = Px(Pos(3));
    Tap(QPoint(b - 40, Row()));
    EXPECT_EQ(Pos(1), X(b - 40));
    EXPECT_EQ(view.m_nActiveMarker, 1);
    Tap(QPoint(b + 40, Row()));
    EXPECT_EQ(view.m_nActiveMarker, 3);
    EXPECT_EQ(Pos(3), X(b + 40));
    EXPECT_EQ(Pos(1), X(b - 40));
    EXPECT_TRUE(view.m_markerSet.GetMarker(3)->m_bActive);
    EXPECT_FALSE(view.m_markerSet.GetMarker(1)->m_bActive);
    EXPECT_EQ(frame->m_wndTabBar.m_wndAnalysisPage.GetDlgItemText(CLumetraView::ID_ACTIVE_MARKER),
              QStringLiteral("Активный\nмаркер - B"));

    // Five markers, A active: a tap past c and B but short of b makes B active there.
    Method(3);
    Tap(QPoint(Px(Pos(1)), Row())); // back to A
    ASSERT_EQ(view.m_nActiveMarker, 1);
    const int between = (Px(Pos(3)) + Px(Pos(4))) / 2;
    ASSERT_GT(between, Px(Pos(3)) + 1);
    Tap(QPoint(between, Row()));
    EXPECT_EQ(view.m_nActiveMarker, 3);
    EXPECT_EQ(Pos(3), X(between));
}

TEST_F(StylusInput, AllMarkersMoveTogether) {
    Start();
    Load();
    CLumetraView& view = View();
    // Up twice in the marker mode: A, B, then all.
    Key(Qt::Key_Up);
    Key(Qt::Key_Up);
    ASSERT_EQ(view.m_nActiveMarker, -1);
    for (int i : {1, 3}) EXPECT_TRUE(view.m_markerSet.GetMarker(i)->m_bActive);

    // A tap as far from A as from B: A lands on it.
    const int px = Px(Pos(1)) + 60;
    const int x = X(px);
    const int d = X(px + 30) - x; // each marker 30 px away
    Place(1, x - d);
    Place(3, x + d);
    Tap(QPoint(px, Row()));
    EXPECT_EQ(Pos(1), x);
    EXPECT_EQ(Pos(3), x + 2 * d);

    // A drag on B shifts the group by the stylus movement; only marker 0 reports, once per move.
    MarkerReports reports(view);
    const int b = Px(Pos(3));
    Press(QPoint(b, Row()));
    EXPECT_EQ(Pos(3), x + 2 * d) << "the press moves nothing";
    Drag(QPoint(b + 20, Row()));
    Drag(QPoint(b + 30, Row()));
    Release(QPoint(b + 30, Row()));
    EXPECT_EQ(Pos(3), X(b + 30));
    EXPECT_EQ(Pos(1), X(b + 30) - 2 * d);
    EXPECT_EQ(reports.moved, (std::vector<int>{0, 0}));
}

TEST_F(StylusInput, DraggingBChangesTheDistanceRow) {
    Start();
    Load();
    CLumetraView& view = View();
    const QString before = PanelRow1();
    const int b = Px(Pos(3));
    Press(QPoint(b + 3, Row()));
    EXPECT_EQ(view.m_nActiveMarker, 3);
    EXPECT_EQ(view.cursor().shape(), Qt::CrossCursor);
    Drag(QPoint(b + 50, Row()));
    Release(QPoint(b + 50, Row()));
    EXPECT_EQ(Pos(3), X(b + 50));
    EXPECT_NE(PanelRow1(), before);
    EXPECT_EQ(PanelRow1(), Distance(Pos(3) - Pos(1)));
    EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(view.m_markerSet.m_bDragging);
}

TEST_F(StylusInput, HoverShowsTheMarkerCursorNearAShortMarkersTrace) {
    Start();
    Load();
    Method(3);
    CLumetraView& view = View();
    const int c = Pos(2);
    const int traceRow = static_cast<int>(Model().DataToPixelY(view.TraceYAt(c)));
    ASSERT_GT(traceRow, 60);
    const struct {
        int marker, dy;
        Qt::CursorShape shape;
    } cases[] = {
        {2, 0, Qt::CrossCursor}, {2, 30, Qt::CrossCursor}, {2, -60, Qt::ArrowCursor}, {1, -60, Qt::CrossCursor},
    };
    for (const auto& t : cases) {
        const int x = Px(Pos(t.marker));
        const int row = t.marker == 2 ? traceRow + t.dy : Row() + t.dy;
        Hover(QPoint(x, row));
        EXPECT_EQ(view.cursor().shape(), t.shape) << t.marker << " " << t.dy;
        Hover(QPoint(FreeColumn(), row));
        EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
    }
}

TEST_F(StylusInput, TheWatchdogEndsAGestureWhoseReleaseWasLost) {
    Start();
    // Without traces a press only collapses the panel's groups.
    frame->m_wndControlPanel.ExpandGroup(1, true);
    Tap(QPoint(50, 50));
    EXPECT_FALSE(frame->m_wndControlPanel.IsGroupExpanded(1));
    EXPECT_EQ(View().m_nDragTimer, 0);
    Load();
    CLumetraView& view = View();
    QPoint probe = view.mapToGlobal(QPoint(100, 100));
    view.m_cursorPos = [&probe] { return probe; };
    view.m_windowAt = [&view, &probe](const QPoint& p) { return p == probe && view.rect().contains(view.mapFromGlobal(p)) ? &view : nullptr; };

    // A press on the event strip: the watchdog starts, the release leaves it running, it never moves a
    // marker.
    ASSERT_GE(view.m_eventBar.GetCount(), 1);
    const CEventMark* mark = view.m_eventBar.GetMark(0);
    const QPoint onStrip(view.m_eventBar.XToPixel(mark->GetX()), view.GetClientHeight() - 8);
    const int a = Pos(1);
    frame->m_wndControlPanel.ExpandGroup(0, true);
    Tap(onStrip);
    EXPECT_FALSE(frame->m_wndControlPanel.IsGroupExpanded(0));
    EXPECT_TRUE(g_bPressOnEventBar);
    EXPECT_EQ(view.m_eventBar.GetActiveMark(), 0);
    EXPECT_NE(view.m_nDragTimer, 0);
    timers.Advance(1000); // the pointer stays in the view
    EXPECT_NE(view.m_nDragTimer, 0);
    probe = view.mapToGlobal(QPoint(-30, 40));
    timers.Advance(500);
    EXPECT_EQ(view.m_nDragTimer, 0);
    EXPECT_EQ(Pos(1), a);

    // A frame whose release went outside, right of and above the view: it ends at the clamped point.
    probe = view.mapToGlobal(QPoint(100, 100));
    Press(QPoint(100, 100));
    Drag(QPoint(300, 60));
    const TRect window = view.GetViewRect();
    probe = view.mapToGlobal(QPoint(view.width() + 200, -70));
    timers.Advance(499);
    EXPECT_TRUE(view.m_rubberBand.IsTracking());
    timers.Advance(1);
    EXPECT_FALSE(view.m_rubberBand.IsTracking());
    EXPECT_EQ(view.m_rubberBand.m_nFrameX1, view.GetClientWidth());
    EXPECT_EQ(view.m_rubberBand.m_nFrameY1, 0);
    EXPECT_NE(view.GetViewRect(), window);
    EXPECT_EQ(view.m_nDragTimer, 0);
    // The button comes up later: the gesture has ended, the release is no tap.
    const int a2 = Pos(1);
    Release(QPoint(150, 120));
    EXPECT_EQ(Pos(1), a2);
}

TEST_F(StylusInput, EnterShowsTheKeyBarAndRunsItsActionEscapeHidesIt) {
    Start();
    Load();
    CLumetraView& view = View();
    CKeyControlBar& bar = frame->m_wndKeyControlBar;
    const int a = Pos(1);
    Key(Qt::Key_Return);
    EXPECT_TRUE(view.m_bKeyBarShown);
    EXPECT_FALSE(bar.isHidden());
    EXPECT_TRUE(frame->m_wndTabBar.isHidden());
    // The arrows now walk the bar: to group 2, action 4 (the ORL method).
    Key(Qt::Key_Right);
    Key(Qt::Key_Right);
    for (int i = 0; i < 4; ++i) Key(Qt::Key_Down);
    EXPECT_EQ(bar.m_nGroup, 2);
    EXPECT_EQ(bar.m_nAction, 4);
    EXPECT_EQ(Pos(1), a);
    Key(Qt::Key_Return);
    EXPECT_EQ(g_pDoc->m_nMarkerMethod, 6);
    EXPECT_TRUE(view.m_bKeyBarShown);
    Key(Qt::Key_Escape);
    EXPECT_FALSE(view.m_bKeyBarShown);
    EXPECT_TRUE(bar.isHidden());
    EXPECT_FALSE(frame->m_wndTabBar.isHidden());
    Key(Qt::Key_Escape); // nothing to close
    EXPECT_TRUE(bar.isHidden());

    // In full screen the floating button sits at the view's bottom.
    view.ToggleFullScreen();
    Key(Qt::Key_Return);
    const QRect viewRect = view.geometry();
    EXPECT_EQ(view.m_pFullScreenBtn->geometry(), QRect(586, viewRect.y() + viewRect.height() - 52, 32, 32));
    EXPECT_EQ(view.m_pFullScreenBtn->m_nNormalBitmap, 291);
    EXPECT_EQ(view.m_pFullScreenBtn->m_nPressedBitmap, 7002);
    Key(Qt::Key_Escape);
    EXPECT_EQ(view.m_pFullScreenBtn->geometry(), QRect(586, view.geometry().bottom() + 1 - 52, 32, 32));
}

// ---- a real instrument's trace, as a user works it ----

TEST_F(StylusInput, AFrameAndATapOnACorpusTrace) {
    const auto file = CorpusFile();
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus at " << file;
    const std::filesystem::path copy = dir / "trace.sor";
    std::filesystem::copy_file(file, copy);
    Start(QString::fromStdString(copy.string()));
    ASSERT_EQ(g_pDoc->m_pTraceList->GetCount(), 1);
    CLumetraView& view = View();
    view.repaint();
    const TRect full = view.GetViewRect();
    const TRect overviewFull = view.m_pOverview->m_rcFrame;

    // A 60 x 40 frame around B where the trace passes, then a tap left of B.
    const int b = Px(Pos(3));
    const int top = std::clamp(static_cast<int>(Model().DataToPixelY(view.TraceYAt(Pos(3)))) - 20, 0, view.GetClientHeight() - 60);
    Press(QPoint(b - 30, top));
    Drag(QPoint(b + 30, top + 40));
    Release(QPoint(b + 30, top + 40));
    const TRect zoomed = view.GetViewRect();
    EXPECT_LT(zoomed.Width(), full.Width() / 4);
    const int column = Px(Pos(3)) - 80;
    ASSERT_GT(column, 10);
    const int tapped = X(column);
    Tap(QPoint(column, Row()));
    view.repaint();
    Pump();

    EXPECT_EQ(Pos(1), tapped);
    EXPECT_NEAR(Px(Pos(1)), column, 1);
    EXPECT_EQ(PanelRow1(), Distance(Pos(3) - Pos(1)));
    EXPECT_EQ(frame->m_wndMarkerBar.m_strDistanceValue, PanelRow1());
    const TRect overview = view.m_pOverview->m_rcFrame;
    EXPECT_LT(overview.Width(), overviewFull.Width() / 2);
    std::filesystem::create_directories(HANDHELD_VIEW_OUTPUT_DIR);
    EXPECT_TRUE(frame->grab().save(QString(HANDHELD_VIEW_OUTPUT_DIR) + "/input_640x480.png"));
}

// ---- key modes ----

TEST_F(KeyModes, TabPassesTheFourModes) {
    Start();
    Load();
    CLumetraView& view = View();
    CAnalysisPage& analysis = frame->m_wndTabBar.m_wndAnalysisPage;
    CEventMarksPage& marks = frame->m_wndTabBar.m_wndMarksPage;
    CRepeatStatic* arrows = analysis.m_stcArrows;
    const int normal = arrows->GetFirstDelay();
    const struct {
        int mode, text, firstDelay;
        bool marksPage;
    } steps[] = {{1, 32886, 1500, false}, {2, 32887, normal, false}, {3, 34958, normal, true}, {0, 0, normal, false}};
    for (const auto& s : steps) {
        Key(Qt::Key_Tab);
        EXPECT_EQ(view.m_nKeyMode, s.mode);
        EXPECT_EQ(arrows->GetFirstDelay(), s.firstDelay) << s.mode;
        EXPECT_EQ(!marks.isHidden(), s.marksPage) << s.mode;
        EXPECT_EQ(analysis.isHidden(), s.marksPage) << s.mode;
        EXPECT_EQ(frame->m_wndTabBar.m_tabCtrl->currentIndex(), s.marksPage ? 1 : 0) << s.mode;
        const QString text = s.mode ? hh::Str(s.text) : QStringLiteral("Активный\nмаркер - A");
        EXPECT_EQ(analysis.GetDlgItemText(CLumetraView::ID_ACTIVE_MARKER), text);
        EXPECT_EQ(marks.GetDlgItemText(CLumetraView::ID_ACTIVE_MARKER), text);
        EXPECT_EQ(view.m_pMoveMarkerDlg->m_strKeyMode, text);
        EXPECT_EQ(analysis.m_btnActiveMarker->FrameColor(), s.mode ? TColor(0xFFFFFF) : TColor(0x0000FF)) << s.mode;
        if (s.mode == 3) {
            EXPECT_TRUE(marks.m_pageEvents.m_lstBody->hasFocus());
        }
        EXPECT_TRUE(view.m_pKeyModeHint->isHidden()) << "the hint is for the full screen";
    }
}

TEST_F(KeyModes, FullScreenAndTheMoveDialogLeaveOutTheEventTable) {
    Start();
    Load();
    CLumetraView& view = View();
    CEventMarksPage& marks = frame->m_wndTabBar.m_wndMarksPage;
    view.ToggleFullScreen();
    for (int mode : {1, 2, 0}) {
        Key(Qt::Key_Tab);
        EXPECT_EQ(view.m_nKeyMode, mode);
        EXPECT_FALSE(view.m_pKeyModeHint->isHidden());
    }
    EXPECT_TRUE(marks.isHidden());
    EXPECT_EQ(view.m_pKeyModeHint->m_strText, QStringLiteral("Активный\nмаркер - A"));
    // The hint goes two seconds after the last change.
    timers.Advance(1970);
    EXPECT_FALSE(view.m_pKeyModeHint->isHidden());
    timers.Advance(10);
    EXPECT_TRUE(view.m_pKeyModeHint->isHidden());
    EXPECT_EQ(view.m_nHintTimer, 0);
    view.ToggleFullScreen();

    CMoveMarkerDlg* dialog = view.m_pMoveMarkerDlg;
    dialog->show();
    dialog->setFocus();
    for (int mode : {1, 2, 0}) {
        QTest::keyClick(dialog, Qt::Key_Tab);
        EXPECT_EQ(view.m_nKeyMode, mode);
    }
    EXPECT_TRUE(marks.isHidden());
    dialog->hide();
}

TEST_F(KeyModes, TheEventTableTabKeepsAndRestoresTheMode) {
    Start();
    Load();
    CLumetraView& view = View();
    QTabBar* tabs = frame->m_wndTabBar.m_tabCtrl;
    auto tab = [&](int index) {
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
        Pump();
    };
    // From the event-table mode the analysis tab gives the marker mode.
    for (int i = 0; i < 3; ++i) Key(Qt::Key_Tab);
    ASSERT_EQ(view.m_nKeyMode, 3);
    tab(0);
    EXPECT_EQ(view.m_nKeyMode, 0);
    EXPECT_FALSE(frame->m_wndTabBar.m_wndAnalysisPage.isHidden());
    // The zoom mode comes back after a visit of the event tables.
    Key(Qt::Key_Tab);
    tab(1);
    EXPECT_EQ(view.m_nKeyMode, 3);
    tab(0);
    EXPECT_EQ(view.m_nKeyMode, 1);
}

TEST_F(KeyModes, ANewMethodHidingTheActiveMarkerSelectsTheNextVisibleOne) {
    Start();
    Load();
    CLumetraView& view = View();
    Method(3);
    Key(Qt::Key_Up); // A to c
    ASSERT_EQ(view.m_nActiveMarker, 2);
    Method(1);
    EXPECT_EQ(view.m_nActiveMarker, 3);
    EXPECT_EQ(frame->m_wndTabBar.m_wndAnalysisPage.GetDlgItemText(CLumetraView::ID_ACTIVE_MARKER),
              QStringLiteral("Активный\nмаркер - B"));
    // Up and Down walk the visible markers and all of them; the window message does as Up.
    Key(Qt::Key_Up);
    EXPECT_EQ(view.m_nActiveMarker, -1);
    EXPECT_EQ(frame->m_wndTabBar.m_wndAnalysisPage.GetDlgItemText(CLumetraView::ID_ACTIVE_MARKER),
              QStringLiteral("Активный\nмаркер - AB"));
    EXPECT_EQ(SendMessage(&view, WM_SELECT_NEXT_MARKER, 0, 0), 1);
    EXPECT_EQ(view.m_nActiveMarker, 1);
    Key(Qt::Key_Down);
    EXPECT_EQ(view.m_nActiveMarker, -1);
}

// ---- held arrows ----

TEST_F(ArrowRepeat, AHeldRightRepeatsAfter260MsThenEvery20AndFasterFromTheNinth) {
    Start();
    Load();
    const int one = static_cast<int>(Model().PixelSpanX(1.0)), ten = static_cast<int>(Model().PixelSpanX(10.0));
    ASSERT_GT(ten, 5 * one);
    int expected = Pos(1) + one;
    QTest::keyPress(&View(), Qt::Key_Right);
    EXPECT_EQ(Pos(1), expected);
    timers.Advance(259);
    EXPECT_EQ(Pos(1), expected);
    timers.Advance(1);
    expected += one;
    EXPECT_EQ(Pos(1), expected);
    for (int repeat = 2; repeat <= 11; ++repeat) {
        timers.Advance(20);
        expected += repeat >= 9 ? ten : one;
        EXPECT_EQ(Pos(1), expected) << repeat;
    }
    QTest::keyRelease(&View(), Qt::Key_Right);
    timers.Advance(20);
    EXPECT_EQ(View().m_nArrowTimer, 0);
    timers.Advance(500);
    EXPECT_EQ(Pos(1), expected);
}

TEST_F(ArrowRepeat, TheStylusHeldDownKeepsTheRepeatGoing) {
    Start();
    Load();
    const int one = static_cast<int>(Model().PixelSpanX(1.0));
    const int start = Pos(1);
    QTest::keyPress(&View(), Qt::Key_Left);
    QTest::mousePress(frame, Qt::LeftButton, {}, QPoint(1, 1));
    QTest::keyRelease(&View(), Qt::Key_Left);
    timers.Advance(300);
    EXPECT_EQ(Pos(1), start - 4 * one); // the press, at 260, 280 and 300 ms
    QTest::mouseRelease(frame, Qt::LeftButton, {}, QPoint(1, 1));
    timers.Advance(20);
    EXPECT_EQ(View().m_nArrowTimer, 0);
    EXPECT_EQ(Pos(1), start - 4 * one);
}

TEST_F(ArrowRepeat, InTheZoomModeEachPressZoomsOnce) {
    Start();
    Load();
    CLumetraView& view = View();
    Key(Qt::Key_Tab);
    ASSERT_EQ(view.m_nKeyMode, 1);
    int span = view.GetViewRect().Width();
    for (int press = 0; press < 2; ++press) {
        QTest::keyPress(&view, Qt::Key_Right);
        EXPECT_LT(view.GetViewRect().Width(), span);
        span = view.GetViewRect().Width();
        timers.Advance(1000);
        EXPECT_EQ(view.GetViewRect().Width(), span);
        EXPECT_EQ(view.m_nArrowTimer, 0);
        QTest::keyRelease(&view, Qt::Key_Right);
    }
    // Left zooms out again.
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_GT(view.GetViewRect().Width(), span);
}

// ---- marker steps ----

class MarkerStepsWindow : public MarkerSteps {
protected:
    // A window of the x axis, applied as a zoom applies it.
    void Window(int start, int end) {
        Model().SetViewStartX(start);
        Model().SetViewEndX(end);
        Model().ApplyWindowX();
        View().repaint();
    }
    int L0() { return View().GetLimitStartX(); }
    int L1() { return View().GetLimitEndX(); }
};

TEST_F(MarkerStepsWindow, AMarkerLeftOfTheWindowJumpsToAQuarterOfIt) {
    Start();
    Load();
    const int span = (L1() - L0()) / 4;
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right}) {
        Place(1, L0() + span);
        Place(3, L0() + 2 * span);
        Window(L0() + 2 * span + span / 2, L0() + 3 * span + span / 2);
        const int s = View().GetViewStartX(), e = View().GetViewEndX();
        ASSERT_LT(Pos(1), s);
        Key(key);
        EXPECT_EQ(Pos(1), s + (e - s) / 4) << key;
        EXPECT_EQ(View().GetViewStartX(), s);
    }
}

TEST_F(MarkerStepsWindow, SteppingPastTheLeftEdgeScrollsAQuarterWindow) {
    Start();
    Load();
    const int span = (L1() - L0()) / 4;
    Window(Pos(1) - 1, Pos(1) - 1 + span);
    const int s = View().GetViewStartX(), e = View().GetViewEndX();
    ASSERT_LE(Pos(1) - static_cast<int>(Model().PixelSpanX(1.0)), s);
    Key(Qt::Key_Left);
    const int s2 = View().GetViewStartX();
    EXPECT_NEAR(s - s2, (e - s) / 4, (L1() - L0()) / 2500);
    EXPECT_EQ(View().GetViewEndX() - s2, e - s);
    EXPECT_EQ(Pos(1), s2);
}

TEST_F(MarkerStepsWindow, AllMarkersRightOfTheWindowComeToThreeQuarters) {
    Start();
    Load();
    Key(Qt::Key_Up);
    Key(Qt::Key_Up);
    ASSERT_EQ(View().m_nActiveMarker, -1);
    Window(L0(), L0() + (L1() - L0()) / 8);
    const TRect window = View().GetViewRect();
    ASSERT_GT(Pos(1), window.Right);
    const int gap = Pos(3) - Pos(1);
    Key(Qt::Key_Left);
    EXPECT_EQ(Pos(1), X(static_cast<int>(View().GetClientWidth() * 0.75)));
    EXPECT_EQ(Pos(3) - Pos(1), gap);
    EXPECT_EQ(View().GetViewRect(), window);
}

TEST_F(MarkerSteps, RightInTheEventTableActivatesTheSectionOfTheSelectedRow) {
    Start();
    Load();
    CLumetraView& view = View();
    for (int i = 0; i < 3; ++i) Key(Qt::Key_Tab);
    ASSERT_EQ(view.m_nKeyMode, 3);
    CEventMarksPage& marks = frame->m_wndTabBar.m_wndMarksPage;
    ASSERT_EQ(marks.m_tabLists->currentIndex(), 0);
    QTreeWidget* sections = marks.m_pageSections.m_lstBody;
    ASSERT_EQ(sections->topLevelItemCount(), 2);
    sections->setCurrentItem(sections->topLevelItem(1));
    int section = -1;
    for (int i = 0; i < view.m_eventBar.GetCount() && section < 0; ++i)
        if (view.m_eventBar.GetMark(i)->IsSectionStart() && view.m_eventBar.GetMark(i)->GetRow() == 1) section = i;
    ASSERT_GE(section, 0);
    Key(Qt::Key_Right);
    EXPECT_EQ(view.m_eventBar.GetActiveMark(), section);

    // No mark of the row: nothing changes.
    view.m_eventBar.Clear();
    view.m_eventBar.Add(new CEventMark(CEventMark::kReflective, 1, Pos(1), -1));
    view.m_eventBar.Add(new CEventMark(CEventMark::kLoss, 2, Pos(3), -1));
    marks.m_tabLists->setCurrentIndex(0);
    sections->setCurrentItem(sections->topLevelItem(1));
    view.m_eventBar.SetActiveMark(1);
    Key(Qt::Key_Right);
    EXPECT_EQ(view.m_eventBar.GetActiveMark(), 1);
}

TEST_F(MarkerSteps, LeftInTheEventTableGoesFromTheSectionsToTheSelectedEvent) {
    Start();
    Load();
    CLumetraView& view = View();
    for (int i = 0; i < 3; ++i) Key(Qt::Key_Tab);
    ASSERT_EQ(view.m_nKeyMode, 3);
    CEventMarksPage& marks = frame->m_wndTabBar.m_wndMarksPage;
    QTreeWidget* events = marks.m_pageEvents.m_lstBody;
    ASSERT_GE(events->topLevelItemCount(), 3);
    auto sectionsTab = [&] {
        QTest::mouseClick(marks.m_tabLists, Qt::LeftButton, {}, marks.m_tabLists->tabRect(1).center());
        ASSERT_EQ(marks.m_tabLists->currentIndex(), 1);
    };
    // Event row 2 chosen: its mark (one before the row) becomes active, the events page comes up.
    sectionsTab();
    events->setCurrentItem(events->topLevelItem(2));
    Key(Qt::Key_Left);
    EXPECT_EQ(view.m_eventBar.GetActiveMark(), 1);
    EXPECT_EQ(marks.m_tabLists->currentIndex(), 0);
    // The first row has no mark: the events page shows with its first row chosen.
    sectionsTab();
    events->setCurrentItem(events->topLevelItem(0));
    Key(Qt::Key_Left);
    EXPECT_EQ(view.m_eventBar.GetActiveMark(), -1);
    EXPECT_EQ(marks.m_tabLists->currentIndex(), 0);
    EXPECT_FALSE(marks.m_pageEvents.isHidden());
    EXPECT_TRUE(marks.m_pageSections.isHidden());
    EXPECT_TRUE(events->topLevelItem(0)->isSelected());
    // On the events page Left does nothing.
    events->setCurrentItem(events->topLevelItem(2));
    Key(Qt::Key_Left);
    EXPECT_EQ(view.m_eventBar.GetActiveMark(), -1);
}

} // namespace
