#include "handheld/app/tests/app_fixture.h"
#include "handheld/bars/bars.h"
#include "handheld/doc/docdialogs.h"
#include "handheld/controls/colorctl.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/controls/repeat.h"
#include "handheld/settings/keyhelp.h"
#include "handheld/view/tracelist.h"
#include "platform/core/cp1251.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QComboBox>
#include <QHeaderView>
#include <QImage>
#include <QListView>
#include <QTabBar>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

using apptest::AppTest;
using apptest::ScreenProgramTest;

class BarsTest : public ScreenProgramTest {
protected:
    // The program started without an instrument.
    CMainFrame& Start() {
        EXPECT_TRUE(StartProgram());
        CMainFrame& frame = *app->MainFrame();
        QApplication::setActiveWindow(&frame);
        return frame;
    }
    // Traces loaded as the open and add commands load them.
    void LoadTraces(int n) {
        for (int i = 0; i < n; ++i) {
            const auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(10 + i));
            const std::string path = (dir / ("line" + std::to_string(i + 1) + "_1550.sor")).string();
            ASSERT_EQ(sim::fibre::SaveSorFile(*sor, path.c_str()), 0);
            g_pDoc->m_bAddMode = i > 0;
            ASSERT_TRUE(g_pDoc->OnOpenDocument(plat::Utf8ToUtf16(path)));
        }
        g_pDoc->UpdateAllViews(0);
    }
    static void Click(QWidget* w, QPoint at) { QTest::mouseClick(w, Qt::LeftButton, {}, at); }
    std::vector<CLumetraView::TMessage> Posted(CLumetraView* view, int message) {
        Pump();
        std::vector<CLumetraView::TMessage> m;
        for (const auto& x : view->m_messages)
            if (x.message == message) m.push_back(x);
        return m;
    }
};

TEST_P(BarsTest, TabsSwitchPagesOnlyWithTraces) {
    CMainFrame& frame = Start();
    CMainTabBar& bar = frame.m_wndTabBar;
    Click(bar.m_tabCtrl, bar.m_tabCtrl->tabRect(1).center());
    EXPECT_EQ(bar.m_tabCtrl->currentIndex(), 0);
    EXPECT_FALSE(bar.m_wndAnalysisPage.isHidden());
    EXPECT_TRUE(bar.m_wndMarksPage.isHidden());
    EXPECT_TRUE(Posted(frame.m_pView, WM_TAB_SELECTED).empty());

    LoadTraces(1);
    Click(bar.m_tabCtrl, bar.m_tabCtrl->tabRect(1).center());
    EXPECT_FALSE(bar.m_wndMarksPage.isHidden());
    EXPECT_TRUE(bar.m_wndAnalysisPage.isHidden());
    EXPECT_TRUE(bar.m_wndTracesPage.isHidden());
    Click(bar.m_tabCtrl, bar.m_tabCtrl->tabRect(0).center());
    const auto tabs = Posted(frame.m_pView, WM_TAB_SELECTED);
    ASSERT_EQ(tabs.size(), 2u);
    EXPECT_EQ(tabs[0].wParam, 1);
    EXPECT_EQ(tabs[1].wParam, 0);
    // The progress strip waits hidden at the right end of the screen.
    EXPECT_TRUE(bar.m_wndProgress.isHidden());
    EXPECT_EQ(bar.m_wndProgress.geometry().right(), hh::ScreenWidth() - 1);
    EXPECT_EQ(bar.CalcDynamicLayout(-1, CMainTabBar::LM_HORZDOCK | CMainTabBar::LM_STRETCH | CMainTabBar::LM_HORZ),
              QSize(32767, bar.TemplateSize().height()));
    EXPECT_EQ(bar.GetDlgItemText(CMainTabBar::kBatteryLabel), hh::Str(35164));
}

TEST_P(BarsTest, TraceTreeSelectionVisibilityAndSwatches) {
    CMainFrame& frame = Start();
    CControlPanel& panel = frame.m_wndControlPanel;
    LoadTraces(3);
    QTreeWidget* tree = panel.m_tree;
    ASSERT_EQ(tree->topLevelItemCount(), 3);
    EXPECT_EQ(tree->topLevelItem(1)->text(0), "line2_1550");

    // From the last ticked trace the next one is the first.
    tree->setCurrentItem(tree->topLevelItem(2));
    EXPECT_TRUE(panel.SelectNextTrace());
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    EXPECT_TRUE(panel.SelectPrevTrace());
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(2));

    // A tap on a box: the tree first, then exactly one message with the state after the tap.
    const QRect row = tree->visualItemRect(tree->topLevelItem(1));
    tree->viewport()->setFocus();
    Click(tree->viewport(), QPoint(row.left() + 10, row.center().y()));
    EXPECT_EQ(tree->topLevelItem(1)->checkState(0), Qt::Unchecked);
    const auto visibility = Posted(frame.m_pView, WM_TRACE_VISIBILITY);
    ASSERT_EQ(visibility.size(), 1u);
    EXPECT_EQ(visibility[0].wParam, 1);
    EXPECT_EQ(visibility[0].lParam, 0);

    // Only one trace ticked: no move either way; the view's trace commands go through the same moves.
    tree->topLevelItem(2)->setCheckState(0, Qt::Unchecked);
    tree->setCurrentItem(tree->topLevelItem(0));
    EXPECT_FALSE(panel.SelectNextTrace());
    EXPECT_FALSE(panel.SelectPrevTrace());
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));
    EXPECT_TRUE(frame.OnCmdMsg(CLumetraView::ID_NEXT_TRACE));
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));

    // One unticked trace.
    CTraceList single;
    single.Add(new CTraceItem(TwString(u"\\d\\a.sor")), false);
    single.GetItem(0)->m_bVisible = 0;
    panel.FillTraceTree(&single);
    EXPECT_FALSE(panel.SelectNextTrace());
    EXPECT_FALSE(panel.SelectPrevTrace());
    EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));

    // Swatches: the trace's colour, each channel inverted with the inverted background.
    single.GetItem(0)->m_crColor = RGB(255, 0, 0);
    auto swatch = [&] {
        const QImage image = tree->topLevelItem(0)->icon(0).pixmap(tree->iconSize()).toImage();
        return image.pixelColor(image.width() / 2, image.height() / 2);
    };
    panel.FillTraceTree(&single);
    EXPECT_EQ(swatch(), QColor(255, 0, 0));
    g_pDoc->m_bInvertBackground = 1;
    panel.FillTraceTree(&single);
    EXPECT_EQ(swatch(), QColor(0, 255, 255));
}

TEST_P(BarsTest, GroupsOpenOverTheOthersAndClose) {
    CMainFrame& frame = Start();
    AnswerNotices(); // the template button says there is no template
    CControlPanel& panel = frame.m_wndControlPanel;
    const int width = panel.TemplateSize().width();
    auto inside = [&](int id) { return panel.GetDlgItem(id)->x() < width; };
    // After the first activation every group is closed and the abort button is hidden.
    for (int id : {1199, 1044, 9035, 1217, 1218, 1219}) EXPECT_TRUE(inside(id)) << id;
    for (int id : {1085, 1084, 1106, 32776, 1045, 9034, 9030}) EXPECT_FALSE(inside(id)) << id;
    EXPECT_TRUE(panel.GetDlgItem(1046)->isHidden());

    const QPoint header1044 = panel.GetDlgItem(1044)->pos();
    Click(panel.GetDlgItem(1217), QPoint(3, 3)); // the document's toggle through the button
    EXPECT_TRUE(panel.IsGroupExpanded(0));
    for (int id : {1085, 1084, 1106, 32776}) EXPECT_TRUE(inside(id)) << id;
    for (int id : {1044, 9035, 1219, 1218}) EXPECT_FALSE(inside(id)) << id;
    Click(panel.GetDlgItem(1217), QPoint(3, 3));
    EXPECT_FALSE(panel.IsGroupExpanded(0));
    EXPECT_EQ(panel.GetDlgItem(1044)->pos(), header1044);
    for (int id : {1044, 9035, 1219, 1218}) EXPECT_TRUE(inside(id)) << id;

    Click(panel.GetDlgItem(1218), QPoint(3, 3));
    EXPECT_TRUE(panel.IsGroupExpanded(1));
    EXPECT_FALSE(inside(9035));
    Click(panel.GetDlgItem(1219), QPoint(3, 3)); // another group's toggle closes this one
    EXPECT_FALSE(panel.IsGroupExpanded(1));
    EXPECT_TRUE(panel.IsGroupExpanded(2));
    EXPECT_TRUE(inside(9030));
    // A tap on the panel's background closes every group.
    Click(panel.Client(), QPoint(width - 2, panel.height() - 2));
    EXPECT_FALSE(panel.IsGroupExpanded(2));
    EXPECT_FALSE(inside(9030));
    // Buttons whose commands nobody handles stay enabled.
    Click(frame.m_wndTabBar.m_wndAnalysisPage.GetDlgItem(1229), QPoint(3, 3));
    EXPECT_TRUE(frame.m_wndTabBar.m_wndAnalysisPage.GetDlgItem(1229)->isEnabled());
    EXPECT_EQ(frame.m_pView->m_commands.back(), 1229);
}

TEST_P(BarsTest, WideScreenLayout) {
    CMainFrame& frame = Start();
    const bool wide = GetParam() == 800;
    CAnalysisPage& page = frame.m_wndTabBar.m_wndAnalysisPage;
    // The marker column stands at the screen's right edge on both pages.
    const int column = hh::ScreenWidth() - 156;
    EXPECT_EQ(page.ItemRect(1255).left(), column + 120);
    EXPECT_EQ(page.ItemRect(1379).left(), column + 40);
    EXPECT_EQ(page.ItemRect(1133).width(), hh::DluToPixelsX(77) + (wide ? 50 : 0));
    // The tree ends where the two stacked buttons start.
    EXPECT_EQ(frame.m_wndControlPanel.ItemRect(CControlPanel::kTree).height(),
              hh::DluToPixelsY(165) - hh::DluToPixelsY(123) + (wide ? 40 : 0));
    QTreeWidget* header = frame.m_wndTabBar.m_wndMarksPage.m_pageEvents.m_lstHeader;
    const int base[] = {22, 40, 100, 70, 70, 70, 70, 30};
    const int extra[] = {10, 5, 40, 10, 10, 20, 10, 30};
    // The template's widths at most (narrower where the shown page has no room for them, as the program's
    // own tests check); the rows' cells stand under their headers.
    QTreeWidget* body = frame.m_wndTabBar.m_wndMarksPage.m_pageEvents.m_lstBody;
    for (int c = 0; c < 8; ++c) {
        EXPECT_LE(header->columnWidth(c), base[c] + (wide ? extra[c] : 0)) << c;
        EXPECT_EQ(body->columnWidth(c), header->columnWidth(c)) << c;
    }
    EXPECT_EQ(frame.m_wndTabBar.m_wndMarksPage.ItemRect(1336).left(), column + 5);
    // The picture columns of both lists name what they hold in words that fit, with their units.
    QTreeWidget* sections = frame.m_wndTabBar.m_wndMarksPage.m_pageSections.m_lstHeader;
    for (auto [list, c] : {std::pair{header, 3}, {header, 4}, {header, 5}, {header, 6}, {sections, 1}, {sections, 2}}) {
        const QString text = list->headerItem()->text(c);
        EXPECT_TRUE(list->headerItem()->icon(c).isNull()) << c;
        EXPECT_LE(list->header()->fontMetrics().horizontalAdvance(text), list->columnWidth(c) - 10) << text.toStdString();
    }
    EXPECT_TRUE(header->headerItem()->text(3).endsWith(", dB"));
    EXPECT_TRUE(header->headerItem()->text(5).endsWith("dB/km"));
    EXPECT_TRUE(sections->headerItem()->text(1).endsWith(", km"));
}

TEST_F(AppTest, ScreenOf801PixelsKeepsTheTemplateLayout) {
    hh::SetScreenSize(801, 480);
    CAnalysisPage page(nullptr);
    EXPECT_EQ(page.ItemRect(1133).width(), hh::DluToPixelsX(77));
    CControlPanel panel(nullptr);
    EXPECT_EQ(panel.ItemRect(CControlPanel::kTree).height(), hh::DluToPixelsY(165) - hh::DluToPixelsY(123));
    // The event columns widen from 800 pixels on.
    CEventListPage events(nullptr);
    const int wide = events.m_lstHeader->columnWidth(2);
    hh::SetScreenSize(640, 480);
    CEventListPage narrow(nullptr);
    EXPECT_GT(wide, narrow.m_lstHeader->columnWidth(2));
}

TEST_P(BarsTest, EventMarksPageFollowsTheInnerTabAndKeyMode) {
    CMainFrame& frame = Start();
    LoadTraces(1);
    CEventMarksPage& marks = frame.m_wndTabBar.m_wndMarksPage;
    CLumetraView& view = *frame.m_pView;
    CEventBar& strip = *view.m_pEventBar;
    strip.Add(new CEventMark(CEventMark::kReflective, 1, 0, -1));   // not a section
    strip.Add(new CEventMark(CEventMark::kSectionStart, 0, 0, -1)); // opens nothing: no partner
    strip.Add(new CEventMark(CEventMark::kSectionStart, 0, 0, 3));  // the first opening mark
    strip.Add(new CEventMark(CEventMark::kSectionEnd, 0, 0, 2));
    strip.Add(new CEventMark(CEventMark::kLoss, 2, 0, -1));
    Click(frame.m_wndTabBar.m_tabCtrl, frame.m_wndTabBar.m_tabCtrl->tabRect(1).center());

    // Empty lists: no mark changes.
    Click(marks.m_tabLists, marks.m_tabLists->tabRect(1).center());
    Click(marks.m_tabLists, marks.m_tabLists->tabRect(0).center());
    EXPECT_EQ(strip.GetActiveMark(), -1);
    EXPECT_TRUE(Posted(&view, WM_EVENT_SELECTED).empty());
    EXPECT_FALSE(marks.m_pageEvents.isHidden());

    // With rows (as the view fills them).
    for (QTreeWidget* body : {marks.m_pageEvents.m_lstBody, marks.m_pageSections.m_lstBody})
        for (int i = 0; i < 3; ++i) new QTreeWidgetItem(body, QStringList{QString::number(i)});
    Click(marks.m_tabLists, marks.m_tabLists->tabRect(1).center());
    EXPECT_TRUE(marks.m_pageEvents.isHidden());
    EXPECT_FALSE(marks.m_pageSections.isHidden());
    Click(marks.m_tabLists, marks.m_tabLists->tabRect(0).center());
    std::vector<intptr_t> activated;
    for (const auto& m : Posted(&view, WM_EVENT_SELECTED)) activated.push_back(m.wParam);
    EXPECT_EQ(activated, (std::vector<intptr_t>{2, 0}));
    EXPECT_EQ(strip.GetActiveMark(), 0);

    // Arrows on the events list: the view's event moves only in the event-table mode without key control.
    QTreeWidget* body = marks.m_pageEvents.m_lstBody;
    body->setFocus();
    view.m_nKeyMode = 0;
    QTest::keyClick(body, Qt::Key_Down);
    EXPECT_TRUE(view.m_eventMoves.empty());
    EXPECT_EQ(view.m_nActiveMarker, -1); // the frame's arrow command instead: from marker A to all
    view.m_nKeyMode = 3;
    QTest::keyClick(body, Qt::Key_Down);
    QTest::keyClick(body, Qt::Key_Up);
    EXPECT_EQ(view.m_eventMoves, (std::vector<int>{+1, -1}));
    view.m_bKeyControl = 1;
    QTest::keyClick(body, Qt::Key_Down);
    EXPECT_EQ(view.m_eventMoves.size(), 2u);
    view.m_bKeyControl = 0;

    // A tap on the list with rows selects the event-table mode; on an empty list nothing changes.
    view.m_nKeyMode = 0;
    Click(body->viewport(), QPoint(5, 5));
    EXPECT_EQ(view.m_nKeyMode, 3);
    body->clear();
    view.m_nKeyMode = 1;
    Click(body->viewport(), QPoint(5, 5));
    EXPECT_EQ(view.m_nKeyMode, 1);
}

TEST_P(BarsTest, MarkerBarMethodAndTemplateTexts) {
    CMainFrame& frame = Start();
    CMarkerResultBar& bar = frame.m_wndMarkerBar;
    EXPECT_EQ(bar.GetDlgItemText(1220), "LB-LA, km");
    EXPECT_EQ(bar.GetDlgItemText(1008), "dB");
    EXPECT_EQ(bar.GetDlgItemText(1221), "dB/km");
    EXPECT_EQ(bar.m_stcDistanceLabel->TextColor(), RGB(255, 0, 0));
    EXPECT_EQ(bar.m_stcAttenuationValue->TextColor(), RGB(0, 0, 255));
    EXPECT_EQ(bar.m_cmbMethod->x(), bar.ItemRect(1242).right() + 3);
    bar.DoDataExchange(false);
    EXPECT_EQ(bar.GetDlgItemText(1220), "B-A,km");

    frame.m_pView->ToggleFullScreen();
    QComboBox* method = bar.m_cmbMethod;
    method->showPopup();
    QListView* list = qobject_cast<QListView*>(method->view());
    ASSERT_NE(list, nullptr);
    Click(list->viewport(), list->visualRect(list->model()->index(3, 0)).center());
    EXPECT_EQ(method->currentText(), "Reflection");
    EXPECT_EQ(g_pDoc->m_nMarkerMethod, 4);
}

TEST_P(BarsTest, HoldingTheArrowPictureRepeats) {
    CMainFrame& frame = Start();
    LoadTraces(1); // the key modes need a trace
    CRepeatStatic* arrows = frame.m_wndTabBar.m_wndAnalysisPage.m_stcArrows;
    auto count = [&] {
        return std::count(frame.m_pView->m_commands.begin(), frame.m_pView->m_commands.end(), CLumetraView::ID_ARROWS);
    };
    QTest::mousePress(arrows, Qt::LeftButton, {}, QPoint(10, 10));
    timers.Advance(499);
    EXPECT_EQ(count(), 0);
    timers.Advance(1);
    EXPECT_EQ(count(), 1);
    timers.Advance(100);
    EXPECT_EQ(count(), 3);
    QTest::mouseMove(arrows, QPoint(-20, -20)); // the pointer leaves the picture
    timers.Advance(200);
    EXPECT_EQ(count(), 3);
    QTest::mouseRelease(arrows, Qt::LeftButton, {}, QPoint(-20, -20));
    EXPECT_EQ(count(), 3);
    // The zoom mode lengthens the first delay.
    frame.OnCmdMsg(CLumetraView::ID_KEY_MODE_BUTTON);
    EXPECT_EQ(arrows->GetFirstDelay(), 1500);
    frame.OnCmdMsg(CLumetraView::ID_KEY_MODE_BUTTON);
    EXPECT_EQ(arrows->GetFirstDelay(), 500);
}

TEST_P(BarsTest, PictureOfTheFrameWithThreeTraces) {
    CMainFrame& frame = Start();
    LoadTraces(3);
    frame.show();
    const QImage image = frame.grab().toImage();
    const int w = GetParam();
    const std::string name = "frame_" + std::to_string(w) + "x480.png";
    ASSERT_TRUE(image.save(QString::fromStdString(std::string(HANDHELD_BARS_OUTPUT_DIR) + "/" + name)));
    EXPECT_EQ(image.size(), QSize(w, 480));
    const QRect tab = frame.m_wndTabBar.geometry(), panel = frame.m_wndControlPanel.geometry();
    EXPECT_EQ(tab.bottom(), 479);
    EXPECT_EQ(tab.width(), w);
    EXPECT_EQ(panel.right(), w - 1);
    EXPECT_EQ(panel.bottom(), tab.top() - 1);
    // The view's graph has a white background; the tree's swatch of the second trace (not the selected one) shows
    // its colour.
    int white = 0;
    for (int y = 0; y < tab.top(); ++y)
        for (int x = 0; x < panel.left(); ++x) white += image.pixelColor(x, y) == QColor(Qt::white);
    EXPECT_GT(white, panel.left() * tab.top() / 4);
    QTreeWidget* tree = frame.m_wndControlPanel.m_tree;
    const QRect row = tree->visualItemRect(tree->topLevelItem(1));
    bool swatchSeen = false;
    const QColor first = ToQColor(g_pDoc->m_pTraceList->GetItem(1)->m_crColor);
    for (int x = row.left(); x < row.right() && !swatchSeen; ++x) {
        const QPoint at = tree->viewport()->mapTo(&frame, QPoint(x, row.center().y()));
        swatchSeen = image.pixelColor(at) == first;
    }
    EXPECT_TRUE(swatchSeen);
}

TEST_P(BarsTest, HoldOnATraceOpensTheTraceMenu) {
    CMainFrame& frame = Start();
    LoadTraces(2);
    QTreeWidget* tree = frame.m_wndControlPanel.m_tree;
    const QPoint at = tree->visualItemRect(tree->topLevelItem(1)).center();
    QString shown;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* a : menu->actions()) {
            shown += a->text() + "|";
            if (a->data().toInt() == 32927) QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
        }
    });
    QTest::mousePress(tree->viewport(), Qt::LeftButton, {}, at);
    timers.Advance(600);
    QTest::mouseRelease(tree->viewport(), Qt::LeftButton, {}, at);
    EXPECT_TRUE(shown.contains("Удалить все")) << shown.toStdString();
    EXPECT_EQ(g_pDoc->m_pTraceList->GetCount(), 0); // "Удалить все" removed both
}

INSTANTIATE_TEST_SUITE_P(Screens, BarsTest, ::testing::Values(640, 800),
                         [](const auto& info) { return std::to_string(info.param) + "px"; });

// The key-control bar as a user reaches it: Enter on the view shows it, the arrows move in it, Enter runs
// the current action.
class KeyControlBarTest : public BarsTest {
protected:
    CMainFrame* frame = nullptr;
    CKeyControlBar* bar = nullptr;

    // The instrument answers; the document's dialogs are scripted to close at once.
    void Open() {
        frame = &Start();
        frame->m_bEngineReady = 1;
        TraceDialogs().measParams = [] { return IDCANCEL; };
        TraceDialogs().analysisParams = [](CLumetraView*, int) { return IDCANCEL; };
        TraceDialogs().settingsMenu = [] { return IDCANCEL; };
        g_runMeasBufferDlg = [](QWidget*, const std::vector<CTraceItem*>&, int&) { return IDCANCEL; };
        bar = &frame->m_wndKeyControlBar;
        Key(Qt::Key_Return);
        ASSERT_FALSE(bar->isHidden());
    }
    void TearDown() override {
        TraceDialogs() = {};
        g_runMeasBufferDlg = nullptr;
        BarsTest::TearDown();
    }
    void Key(Qt::Key key) {
        QApplication::setActiveWindow(frame);
        QTest::keyClick(frame->m_pView, key);
        Pump();
    }
    void GoTo(int group, int action) {
        while (bar->m_nGroup != group) Key(Qt::Key_Right);
        while (bar->m_nAction != action) Key(Qt::Key_Down);
    }
    QString Current() const { return bar->GetDlgItemText(CKeyControlBar::kAction); }
    QString Next() const { return bar->m_stcNext->text(); }
    QString Prev() const { return bar->m_stcPrev->text(); }
    // What the actions asked of the view, without the keys that reached it.
    std::vector<int> ViewActions() const {
        std::vector<int> out;
        for (int c : frame->m_pView->m_commands)
            if (c < CLumetraView::ID_KEY_LEFT || (c > CLumetraView::ID_KEY_DOWN && c != CLumetraView::ID_KEY_ENTER))
                out.push_back(c);
        return out;
    }
};

TEST_P(KeyControlBarTest, RingsWrapAndGroupsResetTheAction) {
    Open();
    EXPECT_TRUE(frame->m_wndTabBar.isHidden());
    EXPECT_EQ(bar->m_tabGroups->count(), 8);
    EXPECT_EQ(bar->m_stcGroup->text(), hh::Str(32917));
    EXPECT_EQ(Current(), hh::Str(32921));
    EXPECT_EQ(Next(), hh::Str(32922));
    EXPECT_EQ(Prev(), hh::Str(32924));
    EXPECT_EQ(bar->GetDlgItemText(CKeyControlBar::kHelpLeft), hh::Str(35158));
    EXPECT_EQ(bar->m_stcGroup->TextColor(), RGB(255, 0, 0));
    EXPECT_EQ(bar->m_stcNext->TextColor(), RGB(0, 135, 0));
    EXPECT_TRUE(frame->grab().save(QString(HANDHELD_BARS_OUTPUT_DIR) + QString("/keybar_%1.png").arg(GetParam())));

    GoTo(5, 4);
    EXPECT_EQ(bar->m_stcGroup->text(), "Трассы");
    EXPECT_EQ(bar->m_tabGroups->currentIndex(), 5);
    EXPECT_EQ(Current(), hh::Str(32996));
    Key(Qt::Key_Down);
    EXPECT_EQ(bar->m_nAction, 0);
    Key(Qt::Key_Up);
    EXPECT_EQ(bar->m_nAction, 4);

    // Groups wrap both ways, each move starting at the group's first action on its tab.
    Key(Qt::Key_Right), Key(Qt::Key_Right);
    EXPECT_EQ(bar->m_nGroup, 7);
    Key(Qt::Key_Right);
    EXPECT_EQ(bar->m_nGroup, 0);
    EXPECT_EQ(bar->m_tabGroups->currentIndex(), 0);
    Key(Qt::Key_Down);
    Key(Qt::Key_Left);
    EXPECT_EQ(bar->m_nGroup, 7);
    EXPECT_EQ(bar->m_nAction, 0);
    EXPECT_EQ(bar->m_tabGroups->currentIndex(), 7);
    EXPECT_EQ(Current(), hh::Str(34957));

    // The one-action groups stay on it and show "..." around it.
    for (int group : {7, 6}) {
        GoTo(group, 0);
        Key(Qt::Key_Up);
        Key(Qt::Key_Down);
        EXPECT_EQ(bar->m_nAction, 0) << group;
        EXPECT_EQ(Next(), "...");
        EXPECT_EQ(Prev(), "...");
        Key(Qt::Key_Left);
    }

    // The pictures and the tabs move as the keys do.
    GoTo(0, 0);
    QTest::mouseClick(bar->GetDlgItem(CKeyControlBar::kNextActionPicture), Qt::LeftButton);
    EXPECT_EQ(bar->m_nAction, 1);
    QTest::mouseClick(bar->GetDlgItem(CKeyControlBar::kNextGroupPicture), Qt::LeftButton);
    EXPECT_EQ(bar->m_nGroup, 1);
    EXPECT_EQ(bar->m_nAction, 0);
    Click(bar->m_tabGroups, bar->m_tabGroups->tabRect(4).center());
    EXPECT_EQ(bar->m_nGroup, 4);
    EXPECT_EQ(bar->m_stcGroup->text(), hh::Str(32948));

    Key(Qt::Key_Escape);
    EXPECT_TRUE(bar->isHidden());
    EXPECT_FALSE(frame->m_wndTabBar.isHidden());
    // Shown again, it is where it was.
    Key(Qt::Key_Return);
    EXPECT_EQ(bar->m_nGroup, 4);
}

TEST_P(KeyControlBarTest, EnterRunsTheActionOfTheGroup) {
    Open();
    CLumetraView& view = *frame->m_pView;
    const struct {
        int group, action, docCommand;
    } docActions[] = {
        {0, 0, 1044}, {0, 1, 1048}, {0, 2, 1045}, {2, 2, -1}, {3, 3, 1336}, {3, 4, 32948}, {3, 5, 32949},
        {4, 0, 32933}, {4, 1, 1281}, {4, 2, 1282}, {4, 3, 1226}, {4, 7, 1131}, {7, 0, 1133},
    };
    for (const auto& a : docActions) {
        GoTo(a.group, a.action);
        g_pDoc->m_reached.clear();
        Key(Qt::Key_Return);
        if (a.docCommand > 0) {
            EXPECT_EQ(g_pDoc->m_reached, std::vector<int>{a.docCommand}) << a.group << "/" << a.action;
        }
    }
    EXPECT_EQ(g_pDoc->m_nMarkerMethod, 3); // "По 5-ти маркерам"

    GoTo(3, 0);
    Key(Qt::Key_Return);
    GoTo(3, 1);
    Key(Qt::Key_Return);
    EXPECT_EQ(view.m_eventMoves, (std::vector<int>{+1, -1}));
    for (int action : {4, 5}) {
        GoTo(4, action);
        Key(Qt::Key_Return);
    }
    EXPECT_EQ(view.m_templateActions, (std::vector<int>{-1, 0}));
    view.m_commands.clear();
    for (auto [group, action] : {std::pair{4, 6}, {3, 2}, {0, 3}}) {
        GoTo(group, action);
        Key(Qt::Key_Return);
    }
    EXPECT_EQ(ViewActions(),
              (std::vector<int>{CLumetraView::ID_FILTER, CLumetraView::ID_EVENT_MARKERS, CLumetraView::ID_MEAS_BUFFER}));

    // The filter's action reads as its removal while the filter is on, also as a neighbour.
    bar->m_bFilterOn = 1;
    GoTo(4, 6);
    EXPECT_EQ(Current(), hh::Str(32904));
    Key(Qt::Key_Down);
    EXPECT_EQ(Prev(), hh::Str(32904));
    Key(Qt::Key_Up), Key(Qt::Key_Up);
    EXPECT_EQ(Next(), hh::Str(32904));

    // Full screen and back; the key help goes only when the full screen comes (seen before the view
    // repaints, as its paint shows or hides the key help on its own).
    CKeyHelpDlg* help = view.m_pKeyHelpDlg;
    ASSERT_NE(help, nullptr);
    GoTo(6, 0);
    EXPECT_EQ(Current(), hh::Str(33966));
    help->show();
    QTest::keyClick(frame->m_pView, Qt::Key_Return);
    EXPECT_TRUE(view.m_bFullScreen);
    EXPECT_TRUE(help->isHidden());
    Pump();
    EXPECT_EQ(Current(), hh::Str(33967));
    help->show();
    QTest::keyClick(frame->m_pView, Qt::Key_Return);
    EXPECT_FALSE(view.m_bFullScreen);
    EXPECT_FALSE(help->isHidden());
    Pump();
    EXPECT_FALSE(bar->isHidden());
}

TEST_P(KeyControlBarTest, WhileMeasuring) {
    Open();
    CLumetraView& view = *frame->m_pView;
    if (!g_pMeasSession) g_pMeasSession = new CMeasSession;
    g_pMeasSession->m_bRunning = 1;
    g_pMeasSession->m_bLive = 1;

    // Marks, analysis and traces do nothing.
    g_pDoc->m_reached.clear();
    view.m_commands.clear();
    for (auto [group, action] : {std::pair{3, 0}, {3, 3}, {4, 0}, {4, 6}, {5, 0}, {5, 4}}) {
        GoTo(group, action);
        Key(Qt::Key_Return);
    }
    EXPECT_TRUE(g_pDoc->m_reached.empty());
    EXPECT_TRUE(view.m_eventMoves.empty());
    EXPECT_TRUE(ViewActions().empty());

    const struct {
        int action;
        bool live;
        int current, next, prev;
    } texts[] = {
        {0, true, 34954, 32921, 32923}, {0, false, 34954, 32922, 32923}, {1, true, 32921, 32923, 34954},
        {1, false, 32922, 32923, 34954}, {2, true, 32923, 34954, 32921}, {2, false, 32923, 34954, 32922},
        {3, true, 32924, 34954, 32923},
    };
    for (const auto& t : texts) {
        g_pMeasSession->m_bLive = t.live;
        GoTo(0, t.action);
        bar->UpdateActionTexts();
        EXPECT_EQ(Current(), hh::Str(t.current)) << t.action << t.live;
        EXPECT_EQ(Next(), hh::Str(t.next)) << t.action << t.live;
        EXPECT_EQ(Prev(), hh::Str(t.prev)) << t.action << t.live;
    }
    // The measurement's own actions still run: the start stops, the live one switches.
    GoTo(0, 0);
    Key(Qt::Key_Return);
    EXPECT_EQ(g_pDoc->m_reached, std::vector<int>{1044});
    // Other groups run too.
    GoTo(2, 4);
    Key(Qt::Key_Return);
    EXPECT_EQ(g_pDoc->m_nMarkerMethod, 6);
    g_pMeasSession->m_bRunning = 0;
}

INSTANTIATE_TEST_SUITE_P(Screens, KeyControlBarTest, ::testing::Values(640, 800),
                         [](const auto& info) { return std::to_string(info.param) + "px"; });

} // namespace
