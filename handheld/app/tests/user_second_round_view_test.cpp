// The graph and its tables as a user meets them, second round, at both screen sizes: the event move
// window's read-outs, SAVE from every page, typed digits in the refractive index window, the events table's
// last column and last row, and the graph's texts apart from each other on crowded traces.
#include "handheld/app/tests/layoutcheck.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/user_second_round_fixture.h"

#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/bars/bars.h"
#include "handheld/dialogs/movemarker.h"
#include "handheld/dialogs/tracevaluedlg.h"
#include "handheld/graph/marker.h"
#include "handheld/graph/overview.h"
#include "handheld/graph/textplaces.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/strings.h"
#include "handheld/util/globals.h"
#include "handheld/view/sorview.h"
#include "handheld/view/view.h"
#include "platform/ui/ui_types.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <string>
#include <utility>
#include <vector>

namespace apptest {
namespace {

constexpr const char* kJdsu1550 = "Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1550_G.sor";

QString Picture(const std::string& name, int width) {
    return QString::fromStdString(std::string(HANDHELD_APP_OUTPUT_DIR) + "/" + name + "_" + std::to_string(width) + "x480.png");
}

// A key as the windowing system delivers it: to the window it has made active.
void SystemKey(CMainFrame* frame, Qt::Key key) {
    QWindow* active = QGuiApplication::focusWindow();
    QTest::keyClick(active ? active : frame->windowHandle(), key);
}

void ShowTab(CMainFrame* frame, int tab) {
    CMainTabBar& bar = frame->m_wndTabBar;
    Tap(bar.m_tabCtrl, bar.m_tabCtrl->tabRect(tab).center());
}

CEventMarksPage& Marks(CMainFrame* frame) { return frame->m_wndTabBar.m_wndMarksPage; }
QTreeWidget* EventRows(CMainFrame* frame) { return Marks(frame).m_pageEvents.m_lstBody; }

bool ShowMarks(CMainFrame* frame) {
    CMainTabBar& bar = frame->m_wndTabBar;
    for (int i = 0; i < bar.m_tabCtrl->count() && !Marks(frame).isVisible(); ++i) ShowTab(frame, i);
    return Marks(frame).isVisible();
}

void TapRow(QTreeWidget* list, int row) {
    QTreeWidgetItem* item = list->topLevelItem(row);
    ASSERT_NE(item, nullptr) << row;
    list->scrollToItem(item);
    Tap(list->viewport(), list->visualItemRect(item).center());
}

// The event move window on the events table's row `row`, picked with the stylus; null when it did not open.
CMoveMarkerWindow* OpenMoveWindow(CMainFrame* frame, int row) {
    if (!ShowMarks(frame)) return nullptr;
    TapRow(EventRows(frame), row);
    frame->OnCmdMsg(CLumetraDoc::ID_MOVE_MARK);
    Pump();
    auto* move = dynamic_cast<CMoveMarkerWindow*>(frame->m_pView->m_pMoveMarkerDlg.data());
    return move && move->isVisible() ? move : nullptr;
}

// The first key event of the active trace that is neither the start nor an end; -1 without one.
int MiddleEvent() {
    const TSorBlockKeyEvents* ke = g_pDoc->m_pTraceList->GetActiveSorData()->keyEvents;
    for (int i = 1; ke && i < ke->events.count; ++i)
        if (!ke->GetEvent(i)->IsEndEvent()) return i;
    return -1;
}

// Every text box of the graph's last paint, named.
std::vector<std::pair<std::string, TRect>> TextBoxes(CLumetraView& view) {
    std::vector<std::pair<std::string, TRect>> out;
    for (const CScaleNumber& n : view.m_axes.Numbers())
        if (n.claim >= 0 && !view.m_textPlaces.IsDropped(n.claim)) out.emplace_back("number " + n.text, n.box);
    for (const auto& l : view.m_labels.m_pRecords)
        for (int i : {0, 1})
            if (!l->m_rcText[i].IsEmpty())
                out.emplace_back("label " + std::to_string(l->m_nKind) + " at " + std::to_string(l->m_nX) + (i ? " distance" : " value"),
                                 l->m_rcText[i]);
    for (int i : {1, 3})
        if (const CMarker* m = view.m_markerSet.GetMarker(i); m->IsVisible() && m->m_nStyle != 2)
            out.emplace_back("marker " + std::to_string(i), m->m_rcLastLabel);
    return out;
}

// The windows over the graph in its coordinates, and the event strip with the arrows above it.
std::vector<std::pair<std::string, TRect>> Covered(CLumetraView& view) {
    std::vector<std::pair<std::string, TRect>> out;
    for (const QWidget* w : std::initializer_list<const QWidget*>{view.m_pOverview.data(), view.m_pFullScreenBtn.data()})
        if (w && w->isVisible()) {
            const QPoint at = view.mapFromGlobal(w->mapToGlobal(QPoint(0, 0)));
            out.emplace_back(w->metaObject()->className(), TRect(at.x(), at.y(), at.x() + w->width(), at.y() + w->height()));
        }
    const int h = view.m_model.GetClientHeight();
    out.emplace_back("event strip", TRect(0, h - 24, view.m_model.GetClientWidth(), h));
    return out;
}

// After a paint: every text wholly on the graph, over no window nor the strip, and over no other text.
void ExpectTextsApart(CLumetraView& view, const std::string& where) {
    view.repaint();
    const auto boxes = TextBoxes(view);
    const int w = view.m_model.GetClientWidth(), h = view.m_model.GetClientHeight();
    const auto covered = Covered(view);
    // A marker's label as wide as its text ("15.00000" is wider than the usual label).
    for (int i : {1, 3})
        if (const CMarker* m = view.m_markerSet.GetMarker(i); m->IsVisible() && m->m_nStyle != 2) {
            EXPECT_GE(m->m_rcLastLabel.Width(), m->NeededLabelWidth()) << where << ": marker " << i;
            // Written by inverting: a tick under it would garble its digits.
            for (const TRect& tick : view.m_textPlaces.Ticks())
                EXPECT_FALSE(BoxesMeet(m->m_rcLastLabel, tick)) << where << ": marker " << i << " over a tick at " << tick.Left;
        }
    for (size_t i = 0; i < boxes.size(); ++i) {
        const auto& [name, r] = boxes[i];
        EXPECT_TRUE(r.Left >= 0 && r.Top >= 0 && r.Right <= w && r.Bottom <= h) << where << ": " << name << " is cut";
        for (const auto& [over, c] : covered) EXPECT_FALSE(BoxesMeet(r, c)) << where << ": " << name << " under " << over;
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(BoxesMeet(r, boxes[j].second)) << where << ": " << name << " over " << boxes[j].first;
    }
}

} // namespace

// Item: the event move window on a middle event switches the read-outs to the splice method; each read-out's
// caption names what its value is (the third one a position, in the length unit, not a loss per length).
TEST_P(UserSecondRound, TheMoveWindowsReadOutsSayWhatTheyShow) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    OpenTrace(*Generated(), "line_1550.sor");
    const int row = MiddleEvent();
    ASSERT_GT(row, 0);
    CMoveMarkerWindow* move = OpenMoveWindow(frame, row);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(view->m_nMarkerMethod, 3);
    char text[64];
    hh::FormatDistance(*g_pDistanceUnit, text, view->m_markerSet.GetMarker(2)->GetPosition() / 10000.0, false);
    const QString unit = QString::fromLatin1(hh::GetUnitName(*g_pDistanceUnit));
    CControlPanel& panel = frame->m_wndControlPanel;
    EXPECT_EQ(panel.m_strAttenuationLabel, QStringLiteral("Spl,") + unit);
    EXPECT_EQ(panel.m_strAttenuationValue, QString::fromLatin1(text));
    EXPECT_EQ(panel.m_strLossLabel, QStringLiteral("Spl,dB"));
    EXPECT_EQ(panel.GetDlgItemText(1221), QStringLiteral("Spl,") + unit);
    CMarkerResultBar& bar = frame->m_wndMarkerBar;
    EXPECT_EQ(bar.m_strAttenuationLabel, QStringLiteral("Spl,") + unit);
    EXPECT_EQ(bar.m_strAttenuationValue, QString::fromLatin1(text));
    // A marker moved: the value follows, the caption stays.
    SystemKey(frame, Qt::Key_Right);
    Pump();
    hh::FormatDistance(*g_pDistanceUnit, text, view->m_markerSet.GetMarker(2)->GetPosition() / 10000.0, false);
    EXPECT_EQ(panel.m_strAttenuationValue, QString::fromLatin1(text));
    EXPECT_EQ(panel.m_strAttenuationLabel, QStringLiteral("Spl,") + unit);
    SystemKey(frame, Qt::Key_Escape);
    Pump();
    EXPECT_FALSE(move->isVisible());
}

// Item: the refractive index window takes digits typed on the keyboard (the shown value replaced), applies
// them on Enter, refuses a value out of range with a message and stays open for a correction; one keyboard
// button, no second label naming it.
TEST_P(UserSecondRound, TheRefractiveIndexWindowTakesTypedDigits) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    OpenTrace(*Generated(), "line_1550.sor");
    TSorData* trace = g_pDoc->m_pTraceList->GetActiveSorData();
    const int before = trace->fxdParams->GI;
    ASSERT_NE(before, 147000);
    std::vector<QString> refusals;
    bool shown = false;
    OnNextDialog([&](QDialog& d) {
        shown = true;
        auto& ri = dynamic_cast<CRefIndexDlg&>(d);
        Pump();
        const QRect screen(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight()));
        const auto found = layoutcheck::Faults(&d, screen);
        EXPECT_TRUE(found.empty()) << layoutcheck::Lines(found);
        EXPECT_TRUE(d.grab().save(Picture("ri_window", GetParam())));
        // One keyboard button and no label repeating its word.
        int keyboards = 0;
        for (const QWidget* w : d.findChildren<QWidget*>())
            if (w->isVisible() && hh::WindowText(w).compare(hh::Str(35057), Qt::CaseInsensitive) == 0) ++keyboards;
        EXPECT_EQ(keyboards, 1);
        // Out of range: refused with the range, the window stays, the text is there to correct.
        scripted.otherDialogs = [&](QDialog& box) {
            if (auto* m = dynamic_cast<CMessageDlg*>(&box)) refusals.push_back(m->m_strText);
            return IDOK;
        };
        QTest::keyClicks(QApplication::focusWidget(), "2.5");
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_EQ(refusals.size(), 1u);
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(ri.GetDlgItemText(CRefIndexDlg::kValue), QStringLiteral("2.5"));
        // Typed again over the selected text: taken on Enter.
        QTest::keyClicks(QApplication::focusWidget(), "1.47");
        EXPECT_EQ(ri.GetDlgItemText(CRefIndexDlg::kValue), QStringLiteral("1.47"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        return d.result();
    });
    frame->OnCmdMsg(CLumetraDoc::ID_REF_INDEX);
    Pump();
    ASSERT_TRUE(shown);
    ASSERT_EQ(refusals.size(), 1u);
    EXPECT_TRUE(refusals[0].contains(QStringLiteral("1.00000"))) << refusals[0].toStdString();
    EXPECT_EQ(trace->fxdParams->GI, 147000);
    EXPECT_NE(frame->m_wndTabBar.m_wndAnalysisPage.GetDlgItemText(1013).indexOf(QStringLiteral("RI=1.47000")), -1);
}

// Item: SAVE (F2) saves the active trace from every page of the tab bar, also after rows of the event
// tables were tapped (which gives the arrows to the table); a saved, unchanged trace is reported saved.
TEST_P(UserSecondRound, SaveKeyWorksOnEveryPage) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    AnswerNotices();
    OpenTrace(*Generated(), "line_1550.sor");
    fs::create_directories(device / "Hard Disk" / "Data");
    fs::copy_file(dir / "line_1550.sor", device / "Hard Disk" / "Data" / "line_1550.sor");
    g_pDoc->m_pTraceList->GetActiveItem()->m_strPath = TwString(u"\\Hard Disk\\Data\\line_1550.sor");
    auto expectSaved = [&](const std::string& where) {
        const size_t before = notices.size();
        SystemKey(frame, Qt::Key_F2);
        Pump();
        ASSERT_EQ(notices.size(), before + 1) << where;
        EXPECT_EQ(notices.back(), hh::Str(34986)) << where;
    };
    CMainTabBar& bar = frame->m_wndTabBar;
    for (int tab = 0; tab < bar.m_tabCtrl->count(); ++tab) {
        ShowTab(frame, tab);
        expectSaved("tab " + std::to_string(tab));
        if (!Marks(frame).isVisible()) continue;
        TapRow(EventRows(frame), 1);
        expectSaved("a tapped event row");
        TapRow(EventRows(frame), 2);
        SystemKey(frame, Qt::Key_Down);
        expectSaved("an event row moved to by Down");
        QTabBar* inner = Marks(frame).m_tabLists;
        Tap(inner, inner->tabRect(1).center());
        QTreeWidget* sections = Marks(frame).m_pageSections.m_lstBody;
        if (sections->topLevelItemCount() > 0) TapRow(sections, 0);
        expectSaved("the sections");
        Tap(inner, inner->tabRect(0).center());
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// Item: the events table at both sizes: every column, the last ("F"/"E") among them, whole beside the
// scroll bar and each cell under its header; Down to the last row keeps the list full of rows.
TEST_P(UserSecondRound, TheEventsTableShowsItsLastColumnAndStaysFull) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    OpenTrace(*Generated(), "line_1550.sor");
    ASSERT_TRUE(ShowMarks(frame));
    QTreeWidget* rows = EventRows(frame);
    QTreeWidget* header = Marks(frame).m_pageEvents.m_lstHeader;
    const int count = rows->topLevelItemCount();
    ASSERT_GT(count, 4);
    ASSERT_EQ(rows->columnCount(), 8);
    int right = 0;
    const QFontMetrics cellFont(rows->font()), headerFont(header->header()->font());
    for (int c = 0; c < rows->columnCount(); ++c) {
        EXPECT_EQ(rows->columnWidth(c), header->columnWidth(c)) << c;
        EXPECT_EQ(header->header()->sectionPosition(c), rows->header()->sectionPosition(c)) << c;
        EXPECT_LE(headerFont.horizontalAdvance(header->headerItem()->text(c)), header->columnWidth(c)) << c;
        for (int r = 0; r < count; ++r)
            EXPECT_LE(cellFont.horizontalAdvance(rows->topLevelItem(r)->text(c)), rows->columnWidth(c)) << r << ":" << c;
        right += rows->columnWidth(c);
    }
    EXPECT_LE(right, rows->viewport()->width());
    const QString last = rows->topLevelItem(count - 1)->text(7);
    EXPECT_TRUE(last == QStringLiteral("E") || last == QStringLiteral("F")) << last.toStdString();
    // Down from the first row to the last, in the table's key mode (a tap on a row gives it).
    TapRow(rows, 0);
    const QRect viewport = rows->viewport()->geometry();
    for (int i = 0; i < count + 2; ++i) SystemKey(frame, Qt::Key_Down);
    Pump();
    EXPECT_EQ(view->m_nKeyMode, 3);
    ASSERT_EQ(rows->currentItem(), rows->topLevelItem(count - 1));
    EXPECT_EQ(rows->viewport()->geometry(), viewport);
    const QRect lastRow = rows->visualItemRect(rows->topLevelItem(count - 1));
    EXPECT_LE(lastRow.bottom(), viewport.height());
    EXPECT_LT(viewport.height() - lastRow.bottom(), lastRow.height()) << "blank space under the last row";
    EXPECT_LE(rows->visualItemRect(rows->topLevelItem(0)).bottom(), 0) << "the first row still in view";
    view->repaint();
    EXPECT_TRUE(frame->grab().save(Picture("events_table", GetParam())));
}

// Item: the graph's texts (scale numbers, event labels, marker labels) stand apart from each other, off
// the overview and the event strip, on a real crowded trace: whole, at the start, and with the event move
// window on its events near 1.1 km, where the labels crowd; a label without a free place is left out.
TEST_P(UserSecondRound, GraphTextsStandApartOnACrowdedCorpusTrace) {
    const fs::path file = CorpusFile(kJdsu1550);
    if (!fs::exists(file)) GTEST_SKIP() << "no corpus file " << file;
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    OpenFile(file);
    ASSERT_GT(g_pDoc->m_pTraceList->GetCount(), 0);
    ExpectTextsApart(*view, "whole trace");
    const TSorBlockKeyEvents* ke = g_pDoc->m_pTraceList->GetActiveSorData()->keyEvents;
    ASSERT_NE(ke, nullptr);
    TSorData* trace = g_pDoc->m_pTraceList->GetActiveSorData();
    bool opened = false;
    for (int i = 1; i < ke->events.count; ++i) {
        const double km = trace->TimeToDistance(trace->EventTimeToTraceTime(ke->GetEvent(i)->EPT));
        if (km < 0.9 || km > 1.3 || ke->GetEvent(i)->IsEndEvent()) continue;
        CMoveMarkerWindow* move = OpenMoveWindow(frame, i);
        ASSERT_NE(move, nullptr) << i;
        opened = true;
        ExpectTextsApart(*view, "move window on event " + std::to_string(i));
        EXPECT_TRUE(frame->grab().save(Picture("move_window_jdsu_event" + std::to_string(i), GetParam())));
        SystemKey(frame, Qt::Key_Escape);
        Pump();
    }
    EXPECT_TRUE(opened);
    view->repaint();
    EXPECT_TRUE(frame->grab().save(Picture("jdsu_1550", GetParam())));
}

// The same on a generated trace crowded on purpose: many close events in the first kilometres, zoomed in
// and out, the markers walked over them.
TEST_P(UserSecondRound, GraphTextsStandApartOnAGeneratedCrowdedTrace) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    sim::fibre::SorOptions options;
    options.keyEvents = true;
    // Connectors and splices a few hundred metres apart over the first 2 km, then a plain span.
    sim::fibre::Scenario crowded = sim::fibre::Span25kmScenario();
    sim::fibre::LinkBuilder b;
    b.Fibre(0.4).Connector(0.45, -45.0).Fibre(0.25).Splice(0.15).Fibre(0.2).Connector(0.35, -50.0).Fibre(0.3);
    crowded.link = b.Splice(0.1).Fibre(0.15).Splice(0.2).Fibre(0.35).Connector(0.5, -40.0).Fibre(6.0).End(-14.0);
    const auto sor = sim::fibre::MakeSorData(crowded.Generate(3), options);
    OpenTrace(*sor, "crowded_1550.sor");
    ExpectTextsApart(*view, "whole trace");
    const TSorBlockKeyEvents* ke = g_pDoc->m_pTraceList->GetActiveSorData()->keyEvents;
    ASSERT_NE(ke, nullptr);
    for (int i = 1; i < ke->events.count; ++i) {
        if (ke->GetEvent(i)->IsEndEvent()) continue;
        if (OpenMoveWindow(frame, i) == nullptr) continue;
        ExpectTextsApart(*view, "move window on event " + std::to_string(i));
        SystemKey(frame, Qt::Key_Escape);
        Pump();
    }
}

} // namespace apptest
