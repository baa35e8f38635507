// The trace view in the program's frame: the object and its floating windows, the two-layer paint, the
// empty view's key help, the marker methods and their fit lines.
#include "handheld/app/tests/app_fixture.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/graph/overview.h"
#include "handheld/settings/keyhelp.h"
#include "handheld/view/tests/view_fixture.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"
#include "platform/core/cp1251.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QComboBox>
#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using viewtest::CorpusFile;
using viewtest::ViewTest;

// Counts the pixels of exactly this colour. The mask removes alpha on both sides, so only red,
// green and blue are compared, and blended edge pixels do not count.
int CountColour(const QImage& image, TColor colour) {
    const QRgb want = ToQColor(colour).rgb() & 0xFFFFFF;
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == want) ++n;
    return n;
}

// The three empty classes only group the tests by subject. Each needs its own instantiation at the
// end, which supplies the screen widths.
class ViewObject : public ViewTest {};
class ViewPaint : public ViewTest {};
class MarkerMethod : public ViewTest {};

// ---- the object ----

TEST_P(ViewObject, FontSizeFollowsTheScreenWidth) {
    // The view picks its font size when it is constructed, so the screen size is set before every
    // new object. The widths are the test's own here and not the parameter.
    const struct {
        int width, size;
    } cases[] = {{640, 9}, {700, 9}, {800, 14}};
    for (const auto& c : cases) {
        hh::SetScreenSize(c.width, 480);
        CLumetraView view;
        EXPECT_EQ(view.m_nFontSize, c.size) << c.width;
    }
}

TEST_P(ViewObject, FloatingWindowsAreMadeOnceWhereTheyBelong) {
    CMainFrame& frame = Start();
    CLumetraView& view = View();
    const int W = GetParam(), H = 480;
    ASSERT_TRUE(view.m_pOverview && view.m_pKeyModeHint && view.m_pFullScreenBtn && view.m_pMoveMarkerDlg && view.m_pKeyHelpDlg);
    // The overview over the graph's last 130 pixels at its top, where markers lower their labels.
    const QPoint graph = view.mapTo(&frame, QPoint(0, 0));
    // The window is 128 wide and starts 129 before the graph's right edge, which leaves one free
    // column. Its coordinates are the frame's, hence the graph's origin is added.
    EXPECT_EQ(view.m_pOverview->geometry(), QRect(graph.x() + view.m_model.GetClientWidth() - 129, graph.y(), 128, 80));
    // These windows are placed from the screen's lower right corner: at 640 wide the hint stands
    // at 510, 320 and the full-screen button at 457, 265.
    EXPECT_EQ(view.m_pKeyModeHint->geometry(), QRect(W - 130, H - 160, 128, 80));
    EXPECT_EQ(view.m_pFullScreenBtn->geometry(), QRect(W - 183, H - 215, 32, 32));
    // The dialog keeps the size it came with and is only pushed into the corner.
    const QSize own = view.m_pMoveMarkerDlg->size();
    EXPECT_EQ(view.m_pMoveMarkerDlg->geometry(), QRect(W - own.width(), H - own.height(), own.width(), own.height()));
    EXPECT_EQ(view.m_pOverview->parentWidget(), &frame);
    // The pages' active-marker buttons name marker A with a red frame; the bars report to the view.
    EXPECT_EQ(frame.m_wndTabBar.m_wndAnalysisPage.m_btnActiveMarker->text(), QStringLiteral("Активный\nмаркер - A"));
    EXPECT_EQ(frame.m_wndTabBar.m_wndMarksPage.m_btnActiveMarker->FrameColor(), TColor(0x0000FF));
    EXPECT_EQ(frame.m_wndTabBar.m_pNotifyWnd, &view);
    EXPECT_EQ(frame.m_wndControlPanel.m_pNotifyWnd, &view);

    // A second open makes no second window.
    const auto overview = view.m_pOverview.data();
    const auto help = view.m_pKeyHelpDlg.data();
    LoadTrace();
    view.OnInitialUpdate(true);
    EXPECT_EQ(view.m_pOverview.data(), overview);
    EXPECT_EQ(view.m_pKeyHelpDlg.data(), help);
    // Equal pointers do not rule out an additional window, so the frame's children are counted as
    // well.
    int overviews = 0, moveDialogs = 0;
    for (QWidget* w : frame.findChildren<QWidget*>()) {
        overviews += dynamic_cast<CTraceOverviewDlg*>(w) != nullptr;
        moveDialogs += dynamic_cast<CMoveMarkerDlg*>(w) != nullptr;
    }
    EXPECT_EQ(overviews, 1);
    EXPECT_EQ(moveDialogs, 1);
}

TEST_P(ViewObject, RunsWithoutTheBoardController) {
    // Must happen before the start, since the program looks for the controller while it comes up.
    unsetenv("LUMETRA_ATM1_SOCKET");
    Start();
    EXPECT_EQ(View().m_hBoardController, nullptr);
    LoadTrace();
    const QImage front = Paint();
    // The front image has to cover the whole client area even without the controller.
    EXPECT_EQ(front.size(), QSize(View().GetClientWidth(), View().GetClientHeight()));
    EXPECT_GT(View().m_nRenderCount, 0);
}

// ---- painting ----

TEST_P(ViewPaint, APaintWithoutRequestRendersNothingAndKeepsTheOldColours) {
    Start();
    LoadTrace();
    CLumetraView& view = View();
    CTraceItem* item = g_pDoc->m_pTraceList->GetItem(0);
    const TColor old = item->m_crColor;
    const QImage first = Paint();
    const int renders = view.m_nRenderCount;
    // Proves the trace was drawn at all; without this the equal counts below could both be zero.
    ASSERT_GT(CountColour(first, old), view.GetClientWidth() / 2);

    // Changes the item behind the view's back. Without a request the next paint has to reuse the
    // rendered layer, old colour included.
    item->m_crColor = 0x0000FF; // red
    const QImage again = Paint();
    EXPECT_EQ(view.m_nRenderCount, renders);
    EXPECT_EQ(CountColour(again, 0x0000FF), 0);
    EXPECT_EQ(CountColour(again, old), CountColour(first, old));

    // The view's own flag asks for one rendering of the trace layer, which picks up the new
    // colour.
    view.m_bRedrawTraces = 1;
    const QImage redrawn = Paint();
    EXPECT_EQ(view.m_nRenderCount, renders + 1);
    EXPECT_GT(CountColour(redrawn, 0x0000FF), view.GetClientWidth() / 2);
    // The document's request renders as well, once.
    g_pDoc->m_bTracesChanged = 1;
    Paint();
    Paint();
    // One rendering came from the view's flag and one from the document's. The second of the two
    // paints adds none, so the request is used up by the first.
    EXPECT_EQ(view.m_nRenderCount, renders + 2);
}

TEST_P(ViewPaint, AnEmptyListShowsTheKeyHelpUnlessMeasuringOrFullScreen) {
    Start();
    CLumetraView& view = View();
    // The last case repeats the first to show that the help comes back after it was hidden.
    const struct {
        uint8_t measuring, fullScreen;
        bool shown;
    } cases[] = {{0, 0, true}, {1, 0, false}, {0, 1, false}, {0, 0, true}};
    for (const auto& c : cases) {
        g_pDoc->m_bMeasuring = c.measuring;
        view.m_bFullScreen = c.fullScreen;
        Paint();
        EXPECT_EQ(view.m_pKeyHelpDlg->isVisible(), c.shown) << int(c.measuring) << int(c.fullScreen);
        EXPECT_TRUE(view.m_pFullScreenBtn->isHidden());
    }
    // Puts the flags back, so that the program does not close down in a measuring or full-screen
    // state.
    g_pDoc->m_bMeasuring = 0;
    view.m_bFullScreen = 0;
}

TEST_P(ViewPaint, NoEventLabelsWhileTheActiveTraceIsHidden) {
    Start();
    LoadTrace(10);
    LoadTrace(11);
    CLumetraView& view = View();
    // Without labels to begin with, the two pictures below would be equal for no reason.
    ASSERT_FALSE(view.m_labels.m_pRecords.empty());
    g_pDoc->m_pTraceList->GetActiveItem()->m_bVisible = 0;
    // Changing the visibility does not render the layer by itself, so a redraw is requested.
    view.m_bRedrawTraces = 1;
    const QImage hidden = Paint();
    // The same paint without any label to draw.
    std::vector<std::unique_ptr<CGraphLabel>> kept;
    // Swapping takes the labels out of the view without destroying them. The swaps come in pairs,
    // so the view has its labels back at the end.
    kept.swap(view.m_labels.m_pRecords);
    const QImage withoutLabels = Paint();
    EXPECT_EQ(hidden, withoutLabels);
    // Shown again, its labels are drawn.
    kept.swap(view.m_labels.m_pRecords);
    g_pDoc->m_pTraceList->GetActiveItem()->m_bVisible = 1;
    view.m_bRedrawTraces = 1;
    const QImage shown = Paint();
    kept.swap(view.m_labels.m_pRecords);
    // No redraw is requested for this paint, yet the picture differs: labels are drawn with every
    // paint and are not stored in the trace layer.
    EXPECT_NE(shown, Paint());
    kept.swap(view.m_labels.m_pRecords);
}

TEST_P(ViewPaint, TheFirstPaintWithBothMarkersShownLaysOutMethodOne) {
    CMainFrame& frame = Start();
    LoadTrace();
    CLumetraView& view = View();
    view.SetMarkerMethod(0); // markers 1 and 3 shown, no method
    ASSERT_TRUE(view.m_markerSet.GetMarker(1)->IsVisible() && view.m_markerSet.GetMarker(3)->IsVisible());
    ASSERT_EQ(view.m_nMarkerMethod, 0);
    const QImage first = Paint();
    // The paint itself moves the view from no method to method 1 once it finds both markers shown.
    EXPECT_EQ(view.m_nMarkerMethod, 1);
    // No fit line: the next paint of method 1 is the same picture.
    EXPECT_EQ(first, Paint());
    auto* button = dynamic_cast<CMultiStateButton*>(frame.m_wndControlPanel.GetDlgItem(9034));
    ASSERT_NE(button, nullptr);
    // The panel's button follows too, although no one pressed it or set the document's method.
    EXPECT_EQ(button->GetState(), 1);
}

// Wherever marker B stands on the graph's right half, its label keeps clear of the overview window.
TEST_P(ViewPaint, MarkerLabelsKeepClearOfTheOverview) {
    CMainFrame& frame = Start();
    LoadTrace();
    CLumetraView& view = View();
    Paint();
    const QRect overview = view.m_pOverview->geometry();
    const QPoint graph = view.mapTo(&frame, QPoint(0, 0));
    const int W = view.m_model.GetClientWidth();
    CMarker* b = view.m_markerSet.GetMarker(3);
    // Steps of 5 pixels from the middle to just short of the right edge bring the label up to the
    // overview, under it and past its start.
    for (int px = W / 2; px < W - 2; px += 5) {
        b->SetPosition(static_cast<int>(view.m_model.PixelToDataX(px)));
        Paint();
        // Holds where the label was drawn last, in the view's coordinates, so the paint has to
        // come first. The graph's origin then brings it into the frame's coordinates, which the
        // overview uses.
        const TRect& r = b->m_rcLastLabel;
        const QRect label(graph + QPoint(r.Left, r.Top), QSize(r.Width(), r.Height()));
        EXPECT_FALSE(label.intersects(overview)) << "marker at " << px << ": label " << label.x() << ".." << label.right()
                                                 << ", overview " << overview.x() << ".." << overview.right();
    }
}

TEST_P(ViewPaint, TheKeyHelpShowsTheIdentity) {
    Start();
    CLumetraView& view = View();
    // Type and number are set by hand, as no instrument is attached to supply them.
    app->m_strDeviceType = u"QB-620";
    app->m_strSerialNumber = u"HH-0620";
    const struct {
        const char* identity;
        const char* text;
    } cases[] = {
        {"M1/2+SER+X+Y", "QB-620 # HH-0620\nM1/2 # SER+X+Y\nM1/2"},
        {"M1+V/2+X+Y", "QB-620 # HH-0620\nV # 2+X+Y\nX"},
        {"PLAIN", "QB-620 # HH-0620\nPLAIN"},
        // No board answered: the type alone, no number that is not the instrument's.
        {"", "QB-620"},
    };
    for (const auto& c : cases) {
        engine.identity = c.identity;
        // The flag makes the next paint ask the engine once more, and the paint clears it.
        view.m_bIdentityPending = 1;
        Paint();
        EXPECT_EQ(view.m_pKeyHelpDlg->m_strText.toStdString(), c.text) << c.identity;
        EXPECT_EQ(view.m_bIdentityPending, 0);
    }
    // Asked once per run: a later change of the engine's text is not read.
    engine.identity = "A+B+C+D";
    Paint();
    // With the flag at 0 the text of the last case stays, although the engine would now answer
    // differently.
    EXPECT_EQ(view.m_pKeyHelpDlg->m_strText.toStdString(), cases[3].text);
}

// ---- marker methods ----

TEST_P(MarkerMethod, LeavingLsaErasesItsLineOnce) {
    Start();
    LoadTrace();
    CLumetraView& view = View();
    // The first paint also lays out method 1, so this is the two-point picture to which the view
    // must return.
    const QImage twoPoint = Paint();
    const int a = view.m_markerSet.GetMarker(1)->GetPosition(), b = view.m_markerSet.GetMarker(3)->GetPosition();
    view.SetMarkerMethod(2);
    // The front image is read without a paint in between: changing the method updates the picture
    // by itself.
    EXPECT_NE(view.m_imgFront, twoPoint);
    view.SetMarkerMethod(1);
    EXPECT_EQ(view.m_imgFront, twoPoint);
    EXPECT_EQ(view.m_markerSet.GetMarker(1)->GetPosition(), a);
    EXPECT_EQ(view.m_markerSet.GetMarker(3)->GetPosition(), b);
}

TEST_P(MarkerMethod, TheSpliceLayoutRemembersItsGaps) {
    CMainFrame& frame = Start();
    LoadTrace();
    CLumetraView& view = View();
    CMarkerSet& set = view.m_markerSet;
    view.SetMarkerMethod(3);
    for (int i : {0, 1, 2, 3, 4}) EXPECT_TRUE(set.GetMarker(i)->IsVisible());
    // The first gaps are a twentieth of the window.
    EXPECT_EQ(set.GetMarker(1)->GetPosition() - set.GetMarker(0)->GetPosition(), view.GetDefaultSpliceGap());
    // The gaps to remember are 100 from marker 0 to 1, 100 from 2 to 3 and 150 from 3 to 4.
    const int pos[] = {100, 200, 300, 400, 550};
    for (int i : {0, 1, 2, 3, 4}) set.GetMarker(i)->SetPosition(pos[i]);
    view.SetMarkerMethod(1);
    for (int i : {0, 2, 4}) EXPECT_FALSE(set.GetMarker(i)->IsVisible());
    set.GetMarker(1)->SetPosition(1200);
    set.GetMarker(3)->SetPosition(1400);
    view.SetMarkerMethod(3);
    // Markers 1 and 3 keep their new places and the others are set from them: 1200 - 100 = 1100,
    // 1400 - 100 = 1300 and 1400 + 150 = 1550.
    EXPECT_EQ(set.GetMarker(0)->GetPosition(), 1100);
    EXPECT_EQ(set.GetMarker(2)->GetPosition(), 1300);
    EXPECT_EQ(set.GetMarker(4)->GetPosition(), 1550);
    // The panel and the result bar show the method.
    EXPECT_EQ(dynamic_cast<CMultiStateButton*>(frame.m_wndControlPanel.GetDlgItem(9032))->GetState(), 1);
    EXPECT_EQ(dynamic_cast<CMultiStateButton*>(frame.m_wndControlPanel.GetDlgItem(9034))->GetState(), 0);
    EXPECT_EQ(frame.m_wndControlPanel.GetDlgItemText(CControlPanel::kFrame), QStringLiteral("По 5-ти маркерам"));
    // The list counts from 0, so the third entry is method 3.
    EXPECT_EQ(frame.m_wndMarkerBar.m_cmbMethod->currentIndex(), 2);
}

TEST_P(MarkerMethod, TheLitMethodChangesNoButton) {
    CMainFrame& frame = Start();
    LoadTrace();
    auto* other = dynamic_cast<CMultiStateButton*>(frame.m_wndControlPanel.GetDlgItem(9031));
    ASSERT_NE(other, nullptr);
    // Lights a second button by hand as a trace of any change. Had the call below set the buttons
    // again, this one would have gone out.
    other->SetState(1, false);
    View().SetMarkerMethod(1);
    EXPECT_EQ(other->GetState(), 1);
}

TEST_P(MarkerMethod, AFitLineOutsideTheClientDrawsNothing) {
    Start();
    LoadTrace();
    CLumetraView& view = View();
    const QImage before = Paint();
    CLineFit fit;
    // Both ends lie past the right edge of the window, so no part of the line can fall into the
    // picture.
    fit.m_nPoint1 = view.GetViewEndX() + 1000;
    fit.m_nPoint2 = view.GetViewEndX() + 2000;
    view.FitLine(&fit);
    view.DrawFitLine(&fit);
    EXPECT_EQ(view.m_imgFront, before);
    // Checked after both calls, because a second drawing that undid the first would hide a stray
    // line.
    view.DrawFitLine(&fit);
    EXPECT_EQ(view.m_imgFront, before);
}

// ---- a real instrument's trace, to look at ----

TEST_P(ViewPaint, ACorpusTraceOpenedFromTheCommandLine) {
    const auto file = CorpusFile();
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus at " << file;
    const std::filesystem::path copy = dir / "trace.sor";
    // The program opens a copy in the test's own folder, so the corpus file stays as it is.
    std::filesystem::copy_file(file, copy);
    CMainFrame& frame = Start(QString::fromStdString(copy.string()));
    CLumetraView& view = View();
    ASSERT_EQ(g_pDoc->m_pTraceList->GetCount(), 1);
    const QImage front = Paint();
    // The trace's colour in most columns.
    const QRgb trace = ToQColor(g_pDoc->m_pTraceList->GetItem(0)->m_crColor).rgb() & 0xFFFFFF;
    int columns = 0;
    for (int x = 0; x < front.width(); ++x)
        for (int y = 0; y < front.height(); ++y)
            if ((front.pixel(x, y) & 0xFFFFFF) == trace) {
                ++columns;
                // Leaves the column at its first hit, so a steep stretch of the trace counts once
                // per column and not once per pixel.
                break;
            }
    EXPECT_GT(columns, front.width() * 3 / 4);
    // Markers A and B on the fibre, from its start to its last event, B past A.
    const TSorData& sor = *g_pDoc->m_pTraceList->GetItem(0)->m_pSorData;
    // Asserted first, since the last event is looked up by count - 1.
    ASSERT_GE(sor.keyEvents->events.count, 2);
    const TSorBlockKeyEvents1E* last = sor.keyEvents->GetEvent(sor.keyEvents->events.count - 1);
    // The event's time is brought to the trace's time base, then to kilometres, then to marker
    // units, so that it can be compared with B.
    const double endUnits = sor.TimeToDistance(sor.EventTimeToTraceTime(last->EPT)) * 10000.0;
    const int a = view.m_markerSet.GetMarker(1)->GetPosition(), b = view.m_markerSet.GetMarker(3)->GetPosition();
    EXPECT_GE(a, 0);
    EXPECT_GT(b, a);
    EXPECT_LE(b, endUnits);
    EXPECT_GE(view.m_eventBar.GetCount(), 2);
    // The width is part of the name, so the runs for the two screens do not overwrite each other's
    // picture.
    const std::string out = std::string(HANDHELD_VIEW_OUTPUT_DIR) + "/view_" + std::to_string(GetParam()) + "x480.png";
    std::filesystem::create_directories(HANDHELD_VIEW_OUTPUT_DIR);
    EXPECT_TRUE(frame.grab().save(QString::fromStdString(out)));
    // The splice picture's name has no width, so it is made on the narrow screen only.
    if (GetParam() != 640) return;
    // Changed through the document, the way the program does it, to check that the view takes the
    // method over in its update.
    g_pDoc->m_nMarkerMethod = 3;
    g_pDoc->UpdateAllViews(1);
    Paint();
    EXPECT_EQ(view.m_nMarkerMethod, 3);
    EXPECT_TRUE(frame.grab().save(QString(HANDHELD_VIEW_OUTPUT_DIR) + "/view_splice.png"));
}

// Runs every test of the group once at 640 and once at 800 pixels. A new group needs a line like
// this, or its tests are not run.
INSTANTIATE_TEST_SUITE_P(Screens, ViewObject, ::testing::Values(640, 800));
INSTANTIATE_TEST_SUITE_P(Screens, ViewPaint, ::testing::Values(640, 800));
INSTANTIATE_TEST_SUITE_P(Screens, MarkerMethod, ::testing::Values(640, 800));

} // namespace
