// The view's event table, the active trace and the update hints, in the program's frame with the real bars
// and document.
#include "handheld/app/tests/app_fixture.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/graph/overview.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"

#include "common/units/distunit.h"
#include "handheld/util/globals.h"
#include "platform/core/cp1251.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QTabBar>

#include <filesystem>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using apptest::ProgramTest;

class EventsTest : public ProgramTest {
protected:
    CMainFrame* frame = nullptr;

    void SetUp() override {
        ProgramTest::SetUp();
        hh::SetScreenSize(640, 480);
        Start();
    }
    void TearDown() override {
        app.reset();
        hh::SetScreenSize(640, 480);
        ProgramTest::TearDown();
    }
    void Start() {
        ASSERT_TRUE(StartProgram());
        frame = app->MainFrame();
    }
    CLumetraView& View() { return *frame->m_pView; }
    // A generated trace with its events, edited into the fixture: event 1 saturated, event 2
    // non-reflective, the last an end event of origin `end`; two sections, the second of zero length. The
    // section before event `unmeasured` stores no attenuation (0).
    void Load(int seed, char end = 'E', int unmeasured = -1) {
        sim::fibre::SorOptions options;
        options.keyEvents = true;
        auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(static_cast<uint64_t>(seed)), options);
        // Odd seeds fall 0.1 dB/km faster, so that two traces' lines differ.
        if (seed % 2)
            for (int i = 0; i < sor->dataPts->GetPointCount(); ++i)
                sor->dataPts->SetPoint(i, sor->dataPts->GetPoint(i) - 0.1 * sor->TimeToDistance(sor->fxdParams->PointToTime(i)));
        TSorBlockKeyEvents& ke = *sor->keyEvents;
        ASSERT_GE(ke.events.count, 4);
        ke.GetEvent(1)->EC = "2F9999";
        ke.GetEvent(1)->ER = -20000;
        ke.GetEvent(2)->EC = "0F9999";
        if (unmeasured >= 0) ke.GetEvent(unmeasured)->ACI = 0;
        std::string code = "1" + std::string(1, end) + "9999";
        ke.GetEvent(ke.events.count - 1)->EC = code.c_str();
        for (int i = 0; i < 2; ++i) {
            auto* r = new TSorBlockOZMEvents1E;
            r->ML[0] = ke.GetEvent(1)->EPT;
            r->ML[1] = i == 0 ? ke.GetEvent(2)->EPT : ke.GetEvent(1)->EPT;
            r->EL = 500;
            r->LMT = i == 0 ? "2P" : "LS";
            sor->ozmEvents->events.Add(r);
        }
        sor->ozmEvents->TNE = 2;
        OpenTrace(*sor, "line" + std::to_string(seed) + "_1550.sor");
    }
    TSorData* Active() { return g_pDoc->m_pTraceList->GetActiveSorData(); }
    CEventMarksPage& Page() { return frame->m_wndTabBar.m_wndMarksPage; }
    QTreeWidget* Rows() { return Page().m_pageEvents.m_lstBody; }
    QTreeWidget* Sections() { return Page().m_pageSections.m_lstBody; }
    // A row's cells as one line.
    static QString Text(QTreeWidget* list, int row) {
        QStringList cells;
        for (int c = 0; c < list->columnCount(); ++c) cells << list->topLevelItem(row)->text(c);
        return cells.join(' ');
    }
    QStringList Cells(QTreeWidget* list, int row) { return Text(list, row).split(' ', Qt::SkipEmptyParts); }
    int Selected(QTreeWidget* list) {
        QTreeWidgetItem* item = list->currentItem();
        return item && item->isSelected() ? list->indexOfTopLevelItem(item) : -1;
    }
    void Zoom() {
        CGraphModel& m = View().m_model;
        m.SetViewStartX(m.GetLimitStartX() + (m.GetLimitEndX() - m.GetLimitStartX()) / 4);
        m.SetViewEndX(m.GetLimitStartX() + (m.GetLimitEndX() - m.GetLimitStartX()) / 2);
        m.SetViewStartY(m.GetLimitStartY() + (m.GetLimitEndY() - m.GetLimitStartY()) / 4);
        m.SetViewEndY(m.GetLimitStartY() + (m.GetLimitEndY() - m.GetLimitStartY()) / 2);
        // The bars take their places (the client shrinks by them) before anything is compared.
        m.ApplyWindowX();
        m.ApplyWindowY();
        View().repaint();
    }
    static QString Level(double v) { return QString::asprintf("%.3f", v); }
};

// ---- the event table ----

class EventTables : public EventsTest {};

TEST_F(EventTables, RowsAndSections) {
    Load(10);
    TSorData* t = Active();
    const TSorBlockKeyEvents& ke = *t->keyEvents;
    const int n = ke.events.count;
    ASSERT_EQ(Rows()->topLevelItemCount(), n);
    const QString header = Page().m_pageEvents.m_lstHeader->headerItem()->text(2);
    EXPECT_TRUE(header.endsWith("km")) << header.toStdString();
    auto D = [&](int i) { return t->TimeToDistance(t->EventTimeToTraceTime(ke.GetEvent(i)->EPT)); };
    // Row 0: number, kind, distance, no loss, attenuation or sum.
    EXPECT_EQ(Cells(Rows(), 0).value(0), "0");
    // Row 1: saturated, ">" before its reflectance; cumulative = attenuation x distance from event 0.
    const QStringList r1 = Cells(Rows(), 1);
    EXPECT_EQ(r1.value(1), "R");
    EXPECT_EQ(r1.value(3), ">" + Level(-20.0));
    const double a1 = ke.GetEvent(1)->GetAttenuation();
    EXPECT_EQ(r1.value(6), Level(a1 * (D(1) - D(0))));
    // Row 2: non-reflective: kind S, no reflectance; the sum adds event 1's loss and the next section.
    const QStringList r2 = Cells(Rows(), 2);
    EXPECT_EQ(r2.value(1), "S");
    const double a2 = ke.GetEvent(2)->GetAttenuation();
    EXPECT_EQ(r2.value(3), Level(ke.GetEvent(2)->EL / 1000.0));
    EXPECT_EQ(r2.value(5), Level(a1 * (D(1) - D(0)) + ke.GetEvent(1)->EL / 1000.0 + a2 * (D(2) - D(1))));
    // The end event of origin 'E': ">" and the end-of-fibre threshold.
    EXPECT_TRUE(Cells(Rows(), n - 1).contains(">" + Level(t->fxdParams->ET / 1000.0)));
    // "*" only above the attenuation threshold.
    for (int i = 1; i < n; ++i) {
        const bool above = ke.GetEvent(i)->GetAttenuation() > t->ozmParams->CT / 1000.0;
        EXPECT_EQ(Text(Rows(), i).contains('*'), above) << i;
    }
    ASSERT_EQ(Sections()->topLevelItemCount(), 2);
    EXPECT_FALSE(Text(Sections(), 0).contains("*?"));
    EXPECT_TRUE(Text(Sections(), 1).endsWith("*?"));
    // The ORL as stored; 0 is a file that stores none.
    EXPECT_EQ(Page().GetDlgItemText(1247), ke.ORL ? "ORL: " + Level(ke.ORL / 1000.0) + " dB" : QStringLiteral("ORL: нет данных"));

    // An open end shows its loss.
    Load(11, 'O');
    const TSorBlockKeyEvents& ko = *Active()->keyEvents;
    EXPECT_TRUE(Cells(Rows(), ko.events.count - 1).contains(Level(ko.GetEvent(ko.events.count - 1)->EL / 1000.0)));
    EXPECT_FALSE(Text(Rows(), ko.events.count - 1).contains(">" + Level(Active()->fxdParams->ET / 1000.0)));
}

// A section with no attenuation measured reads "-", never a figure, and adds nothing to the cumulative loss.
TEST_F(EventTables, ASectionWithNoAttenuationMeasuredReadsADash) {
    Load(12, 'E', 2);
    const TSorData* t = Active();
    const TSorBlockKeyEvents& ke = *t->keyEvents;
    auto D = [&](int i) { return t->TimeToDistance(t->EventTimeToTraceTime(ke.GetEvent(i)->EPT)); };
    const QStringList r2 = Cells(Rows(), 2);
    EXPECT_EQ(r2.value(4), "-");
    EXPECT_EQ(r2.value(5), Level(ke.GetEvent(1)->GetAttenuation() * (D(1) - D(0)) + ke.GetEvent(1)->EL / 1000.0));
}

TEST_F(EventTables, ClicksCentringAndSteps) {
    Load(10);
    CLumetraView& view = View();
    // Unzoomed: centring changes nothing.
    const TRect full = view.GetViewRect();
    view.m_bRedrawTraces = 0;
    view.CentreOnEvent(2);
    EXPECT_EQ(view.GetViewRect(), full);
    EXPECT_EQ(view.m_bRedrawTraces, 0);

    // Row 0 clicked while zoomed: no active mark, the graph centred on the level behind the launch.
    Zoom();
    view.m_eventBar.SetActiveMark(1);
    QTreeWidget* rows = Rows();
    Page().show();
    rows->show();
    // Tapped where the user sees it: scrolled into the list first.
    rows->scrollToItem(rows->topLevelItem(0));
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->topLevelItem(0)).center());
    EXPECT_EQ(view.m_eventBar.GetActiveMark(), -1);
    EXPECT_NE(view.GetViewRect(), full);

    // Steps: from row 1 back to row 0 clears the mark; forward walks every row.
    view.m_eventBar.SetActiveMark(0);
    EXPECT_EQ(Selected(rows), 1);
    view.SelectPrevEvent();
    EXPECT_EQ(view.m_eventBar.GetActiveMark(), -1);
    EXPECT_EQ(Selected(rows), 0);
    for (int row = 1; row < rows->topLevelItemCount(); ++row) {
        view.SelectNextEvent();
        EXPECT_EQ(Selected(rows), row);
        EXPECT_EQ(view.m_eventBar.GetActiveMark(), row - 1);
    }

    // A section's markers: method 1 for a two-point technique, 2 for least squares.
    view.SetMarkersToEvent(0, false, 1);
    EXPECT_EQ(view.m_nMarkerMethod, 1);
    view.SetMarkersToEvent(1, false, 1);
    EXPECT_EQ(view.m_nMarkerMethod, 2);
    view.SetMarkersToEvent(2, true, 1);
    EXPECT_EQ(view.m_nMarkerMethod, 3);
}

// ---- the active trace ----

class ActiveTrace : public EventsTest {};

TEST_F(ActiveTrace, TheTreeChoosesTheActiveTrace) {
    Load(10);
    Load(11);
    CLumetraView& view = View();
    CTraceList& list = *g_pDoc->m_pTraceList;
    g_pDoc->m_nMarkerMethod = 2;
    g_pDoc->UpdateAllViews(1);
    const int before = list.m_nActive;
    const int other = before == 0 ? 1 : 0;
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    QTreeWidgetItem* oldItem = frame->m_wndControlPanel.TreeItem(before);
    QTreeWidgetItem* target = frame->m_wndControlPanel.TreeItem(other);
    ASSERT_TRUE(oldItem && target);
    QFont bold = oldItem->font(0);
    bold.setBold(true);
    oldItem->setFont(0, bold);
    const double slope = view.m_fitA.m_dSlope;
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(target).center());
    EXPECT_EQ(list.m_nActive, other);
    EXPECT_FALSE(oldItem->font(0).bold());
    EXPECT_NE(view.m_fitA.m_dSlope, slope);
    // The tab bar names the active trace on its third tab when it has one.
    if (frame->m_wndTabBar.m_tabCtrl->count() > 2) {
        EXPECT_EQ(frame->m_wndTabBar.m_tabCtrl->tabText(2), QString::fromStdU16String(list.GetItem(other)->GetTitle().text));
    }

    // The program's move with the flag clear refreshes and keeps the active trace.
    view.m_bIgnoreTreeSel = 0;
    frame->m_wndControlPanel.SelectNextTrace();
    EXPECT_EQ(list.m_nActive, other);

    // Removing the last trace empties everything.
    while (list.GetCount() > 0) list.Remove(0, false, 0);
    g_pDoc->UpdateAllViews(12);
    if (frame->m_wndTabBar.m_tabCtrl->count() > 2) {
        EXPECT_EQ(frame->m_wndTabBar.m_tabCtrl->tabText(2), QStringLiteral(". . ."));
    }
    EXPECT_EQ(Rows()->topLevelItemCount(), 0);
    EXPECT_EQ(Sections()->topLevelItemCount(), 0);
    EXPECT_EQ(frame->m_wndControlPanel.GetDlgItemText(1001), QString());
    EXPECT_EQ(frame->m_wndTabBar.m_wndAnalysisPage.GetDlgItemText(1012), QString());
    EXPECT_EQ(view.m_eventBar.GetCount(), 0);
    const QImage back = view.m_imgBack;
    for (QPoint p : {QPoint(0, 0), QPoint(back.width() / 2, back.height() / 2)})
        EXPECT_EQ(back.pixelColor(p), QColor(Qt::white));
}

// ---- the hints and the messages ----

class UpdateHints : public EventsTest {};

TEST_F(UpdateHints, EachHintRunsItsOperations) {
    Load(10);
    CLumetraView& view = View();
    std::vector<std::string> ops;
    view.m_spy = [&](const char* op) { ops.push_back(op); };
    const struct {
        int hint;
        std::vector<std::string> ops;
    } cases[] = {
        {0, {"Overview", "ScaleTexts", "Readouts", "Repaint"}},
        {1, {"SetMarkerMethod", "Readouts", "ResultLabels"}},
        {5, {"ZoomToFit", "ScaleTexts", "Overview", "Repaint"}},
        {6, {"ZoomToFit", "ScaleTexts", "Overview"}},
        {7, {"Repaint"}},
        {8, {}},
        {9, {"Readouts", "StatusLine", "FillEventTables", "BuildEventMarks", "Overview", "Repaint"}},
        {10, {"FillEventTables", "BuildEventMarks", "Repaint"}},
        {11, {"Readouts", "StatusLine"}},
        {12, {"RepaintErase"}},
        {13, {}},
        {14, {"StatusLine", "ResultLabels", "FillEventTables", "ScaleTexts", "Repaint", "Readouts"}},
        {99, {}},
    };
    for (const auto& c : cases) {
        ops.clear();
        view.OnUpdate(c.hint);
        EXPECT_EQ(ops, c.ops) << c.hint;
    }
    // An empty list: 12 and 13 reset the view.
    CTraceList& list = *g_pDoc->m_pTraceList;
    while (list.GetCount() > 0) list.Remove(0, false, 0);
    for (int hint : {12, 13, 0}) {
        ops.clear();
        view.OnUpdate(hint);
        const std::vector<std::string> expected =
            hint == 0 ? std::vector<std::string>{"RepaintErase"} : std::vector<std::string>{"ResetEmptyView", "RepaintErase"};
        EXPECT_EQ(ops, expected) << hint;
    }
    view.m_spy = nullptr;
}

// The first update puts A and B on the fibre's backscatter past the launch and before its end, far enough
// apart and clear of the larger events that their dB/km is the fibre's own.
TEST_F(UpdateHints, TheFirstUpdatePlacesMarkersOneAndThreeOnTheBackscatter) {
    Load(10);
    CLumetraView& view = View();
    const TSorData* t = Active();
    const TSorBlockKeyEvents& ke = *t->keyEvents;
    auto units = [&](int i) { return t->TimeToDistance(t->EventTimeToTraceTime(ke.GetEvent(i)->EPT)) * 10000.0; };
    const int a = view.m_markerSet.GetMarker(1)->GetPosition(), b = view.m_markerSet.GetMarker(3)->GetPosition();
    EXPECT_GT(a, units(0));
    EXPECT_LE(b, units(ke.events.count - 1));
    EXPECT_GT(b - a, 10000) << "A and B less than a km apart";
    const double km = (b - a) / 10000.0;
    const double perKm = (t->GetValueAtDistance(a, 10000) - t->GetValueAtDistance(b, 10000)) / km;
    const double fibre = sim::fibre::StandardSingleMode().attenuationDbPerKm[size_t(sim::fibre::Wavelength::Nm1550)];
    EXPECT_NEAR(perKm, fibre, 0.02) << "A " << a << ", B " << b;
}

// In the splice mode a, c and b go along with A and B placed anew: a and b at their gaps, c between.
TEST_F(UpdateHints, PlacedMarkersTakeTheSpliceModesMarkersAlong) {
    Load(10);
    CLumetraView& view = View();
    g_pDoc->m_nMarkerMethod = 3;
    g_pDoc->UpdateAllViews(1);
    ASSERT_EQ(view.m_nMarkerMethod, 3);
    CMarkerSet& set = view.m_markerSet;
    auto pos = [&](int i) { return set.GetMarker(i)->GetPosition(); };
    // The five markers near the fibre's start, as a run started from there finds them.
    set.MoveMarker(1, 20000);
    set.MoveMarker(3, 30000);
    set.MoveMarker(0, 15000);
    set.MoveMarker(2, 25000);
    set.MoveMarker(4, 36000);
    view.PlaceMarkersOnBackscatter();
    ASSERT_GT(pos(1), 40000) << "A not placed past the markers' old places";
    EXPECT_EQ(pos(1) - pos(0), 5000);
    EXPECT_EQ(pos(4) - pos(3), 6000);
    EXPECT_GT(pos(2), pos(1));
    EXPECT_LT(pos(2), pos(3));
    EXPECT_EQ(view.m_pFitA->m_nPoint1, pos(0));
    EXPECT_EQ(view.m_pFitA->m_nPoint2, pos(1));
    EXPECT_EQ(view.m_pFitB->m_nPoint1, pos(3));
    EXPECT_EQ(view.m_pFitB->m_nPoint2, pos(4));
}

// A trace without points to judge leaves A and B at a quarter and a half of the view's span.
TEST_F(UpdateHints, WithoutPointsTheFirstUpdatePlacesMarkersAtAQuarterAndAHalf) {
    CLumetraView& view = View();
    ASSERT_TRUE(g_pDoc->m_pTraceList->Add(new CTraceItem, false));
    g_pDoc->m_pTraceList->m_nActive = 0;
    view.m_bFirstUpdateDone = 0;
    g_pDoc->UpdateAllViews(0);
    const int sum = view.GetLimitStartX() + view.GetLimitEndX();
    EXPECT_GT(sum, 0);
    EXPECT_EQ(view.m_markerSet.GetMarker(1)->GetPosition(), sum / 4);
    EXPECT_EQ(view.m_markerSet.GetMarker(3)->GetPosition(), sum / 2);
}

TEST_F(UpdateHints, RubberBandFrames) {
    Load(10);
    CLumetraView& view = View();
    view.repaint();
    CRubberBand& band = view.m_rubberBand;
    auto frameOf = [&](int x1, int y1, int x2, int y2) {
        band.Begin(x1, y1);
        band.Track(x2, y2);
        band.End(x2, y2);
    };
    const TRect full = view.GetViewRect();
    // A reversed frame at full view does nothing.
    frameOf(300, 200, 100, 50);
    EXPECT_EQ(view.GetViewRect(), full);
    EXPECT_EQ(view.m_model.m_nZoomHistoryPos, -1);
    // A frame 9 pixels high does nothing and pushes nothing.
    frameOf(100, 100, 300, 109);
    EXPECT_EQ(view.GetViewRect(), full);
    EXPECT_EQ(view.m_model.m_nZoomHistoryPos, -1);
    // A frame zooms and pushes one slot; a reversed one restores the whole range.
    frameOf(100, 50, 300, 200);
    EXPECT_NE(view.GetViewRect(), full);
    EXPECT_EQ(view.m_model.m_nZoomHistoryPos, 0);
    frameOf(300, 200, 100, 50);
    EXPECT_EQ(view.GetViewRect(), full);
    // The twelfth zoom writes the first slot again.
    for (int i = 2; i <= 12; ++i) {
        frameOf(300, 200, 100, 50);
        frameOf(100, 50, 300, 200);
    }
    EXPECT_LE(view.m_model.m_nZoomHistoryPos, 10);
}

TEST_F(UpdateHints, OverviewVisibilityTabsAndMarks) {
    Load(10);
    Load(11);
    CLumetraView& view = View();
    Zoom();
    view.m_bRedrawTraces = 0;
    CTraceOverviewDlg* overview = view.m_pOverview;
    overview->show();
    view.repaint();
    const int renders = view.m_nRenderCount;
    const TRect before = view.GetViewRect();
    QTest::mousePress(overview, Qt::LeftButton, {}, QPoint(100, 40));
    QTest::mouseMove(overview, QPoint(30, 40));
    view.repaint();
    EXPECT_NE(view.GetViewRect(), before);
    EXPECT_EQ(view.m_nRenderCount, renders);
    QTest::mouseRelease(overview, Qt::LeftButton, {}, QPoint(30, 40));
    view.repaint();
    EXPECT_EQ(view.m_nRenderCount, renders + 1);

    // Hiding the only visible active trace: the next ticked one becomes active.
    CTraceList& list = *g_pDoc->m_pTraceList;
    const int active = list.m_nActive;
    const int other = active == 0 ? 1 : 0;
    SendMessage(&view, WM_TRACE_VISIBILITY, active, 0);
    EXPECT_EQ(list.m_nActive, other);
    EXPECT_EQ(list.GetItem(active)->m_bVisible, 0);

    // The event-table tab and back.
    const struct {
        int mode, back;
    } tabs[] = {{1, 1}, {3, 0}, {0, 0}};
    for (const auto& t : tabs) {
        view.m_nKeyMode = t.mode;
        view.OnTabSelected(1);
        EXPECT_EQ(view.m_nKeyMode, 3);
        view.OnTabSelected(0);
        EXPECT_EQ(view.m_nKeyMode, t.back) << t.mode;
    }

    // A mark's selection selects its tab and row.
    g_pDoc->UpdateAllViews(10);
    const int marks = view.m_eventBar.GetCount();
    ASSERT_GE(marks, 3);
    view.m_eventBar.SetActiveMark(1);
    EXPECT_EQ(Page().m_tabLists->currentIndex(), 0);
    EXPECT_EQ(Selected(Rows()), 2);
    int section = -1;
    for (int i = 0; i < marks; ++i)
        if (view.m_eventBar.GetMark(i)->IsSectionStart()) section = i;
    ASSERT_GE(section, 0);
    view.m_eventBar.SetActiveMark(section);
    EXPECT_EQ(Page().m_tabLists->currentIndex(), 1);
    EXPECT_EQ(Selected(Sections()), view.m_eventBar.GetMark(section)->GetRow());
}

} // namespace

namespace {

// The program on two copies of a corpus file, the second trace active, the event table's first event
// row clicked: a picture to look at.
TEST_F(EventsTest, EventTableOnCorpusFiles) {
    const char* corpus = std::getenv("LUMETRA_CORPUS_DIR") ? std::getenv("LUMETRA_CORPUS_DIR") : LUMETRA_CORPUS_DIR;
    const std::filesystem::path file = std::filesystem::path(corpus) / "EXFO" / "otdr-suite-DNN1DNN20004.sor";
    if (!std::filesystem::exists(file)) GTEST_SKIP() << "no corpus at " << file;
    for (const char* name : {"first.sor", "second.sor"}) {
        std::filesystem::copy_file(file, dir / name);
        OpenFile(dir / name);
    }
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    QTreeWidgetItem* second = frame->m_wndControlPanel.TreeItem(1);
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(second).center());
    EXPECT_EQ(g_pDoc->m_pTraceList->m_nActive, 1);
    COwnerTabCtrl* tabs = frame->m_wndTabBar.m_tabCtrl;
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
    Pump();
    Zoom();
    QTreeWidget* rows = Rows();
    ASSERT_GE(rows->topLevelItemCount(), 2);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->topLevelItem(1)).center());
    EXPECT_EQ(View().m_eventBar.GetActiveMark(), 0);
    View().repaint();
    std::filesystem::create_directories(HANDHELD_VIEW_OUTPUT_DIR);
    EXPECT_TRUE(frame->grab().save(QString(HANDHELD_VIEW_OUTPUT_DIR) + "/events_640x480.png"));
}

} // namespace
