// Lumetra as a user meets it, third round: the read-outs' captions in every marker mode, the RI read-out
// that takes no typing, the delete question's whole file name, and whole texts on the panel, the graph and
// the trace information, at both screen sizes, through the kit's key and tap handling.
#include "handheld/app/tests/layoutcheck.h"
#include "handheld/app/tests/user_round_events.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/user_third_round_fixture.h"

#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/actionmenu.h"
#include "handheld/dialogs/movemarker.h"
#include "handheld/dialogs/traceinfodlg.h"
#include "handheld/filemgr/fileops.h"
#include "handheld/filemgr/foldertree.h"
#include "handheld/kit/question.h"
#include "handheld/kit/screen.h"
#include "handheld/graph/graphgrid.h"
#include "handheld/graph/graphlabels.h"
#include "handheld/graph/marker.h"
#include "handheld/graph/textplaces.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/strings.h"
#include "handheld/util/globals.h"
#include "handheld/view/sorview.h"
#include "handheld/view/view.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeWidget>
#include <QWindow>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace apptest {
namespace {

QString Picture(const std::string& name, int width) {
    return QString::fromStdString(std::string(HANDHELD_APP_OUTPUT_DIR) + "/third_" + name + "_" + std::to_string(width) + "x480.png");
}

// A key as the windowing system delivers it: to the window it has made active.
void SystemKey(CMainFrame* frame, Qt::Key key) {
    QWindow* active = QGuiApplication::focusWindow();
    QTest::keyClick(active ? active : frame->windowHandle(), key);
}

int MiddleEvent() {
    const TSorBlockKeyEvents* ke = g_pDoc->m_pTraceList->GetActiveSorData()->keyEvents;
    for (int i = 1; ke && i < ke->events.count; ++i)
        if (!ke->GetEvent(i)->IsEndEvent()) return i;
    return -1;
}

// What a marker mode's three read-outs are captioned with on the panel, the mode's name over them, and
// the active-marker button's marker.
struct TModeCaptions {
    int method, button;
    const char* name;
    QString loss, third;
};

void ExpectCaptionsOf(CMainFrame* frame, const std::string& where) {
    const QString unit = QString::fromLatin1(hh::GetUnitName(*g_pDistanceUnit));
    const QString perUnit = QString::fromStdString(hh::GetAttenuationUnitName(*g_pDistanceUnit));
    const TModeCaptions modes[] = {
        {1, 9034, "По 2-м маркерам", "dB", perUnit},          {2, 9033, "С аппроксимацией", "dB", perUnit},
        {3, 9032, "По 5-ти маркерам", "Spl,dB", "Spl," + unit}, {4, 9031, "Отражение", "Refl,dB", "Refl," + unit},
        {6, 9030, "ORL", "dB", "ORL,dB"},
    };
    CLumetraView* view = frame->m_pView;
    CControlPanel& panel = frame->m_wndControlPanel;
    const TModeCaptions* mode = nullptr;
    for (const auto& m : modes)
        if (m.method == view->m_nMarkerMethod) mode = &m;
    ASSERT_NE(mode, nullptr) << where << ": method " << view->m_nMarkerMethod;
    EXPECT_EQ(panel.GetDlgItemText(CControlPanel::kFrame), QString::fromUtf8(mode->name)) << where;
    EXPECT_EQ(panel.GetDlgItemText(1220), "B-A," + unit) << where;
    EXPECT_EQ(panel.GetDlgItemText(1008), mode->loss) << where;
    EXPECT_EQ(panel.GetDlgItemText(1221), mode->third) << where;
    EXPECT_EQ(frame->m_wndMarkerBar.m_strLossLabel, mode->loss) << where;
    EXPECT_EQ(frame->m_wndMarkerBar.m_strAttenuationLabel, mode->third) << where;
    // The active marker is one the mode shows, and the button names it.
    const int active = view->m_nActiveMarker;
    if (active >= 0) { EXPECT_TRUE(view->m_markerSet.GetMarker(active)->IsVisible()) << where << ": marker " << active; }
    const QString button = frame->m_wndTabBar.m_wndAnalysisPage.GetDlgItemText(CBarView::ID_ACTIVE_MARKER);
    if (mode->method != 3) { EXPECT_FALSE(button.endsWith(QStringLiteral(" - c"))) << where << ": " << button.toStdString(); }
}

} // namespace

// Item: the read-outs' captions, the mode's name and the active marker follow the marker mode shown, each
// time it changes: chosen on the panel, set by the event move window and left with Esc, after a group of
// the panel is opened, after a paint.
TEST_P(UserThirdRound, CaptionsFollowEveryMarkerMode) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    // A file whose events keep their marker places (the generated ones keep none).
    const fs::path jdsu = CorpusFile("Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1550_G.sor");
    if (fs::exists(jdsu))
        OpenFile(jdsu);
    else
        OpenTrace(*Generated(), "line_1550.sor");
    ExpectCaptionsOf(frame, "opened");
    for (int button : {9033, 9032, 9031, 9030, 9034}) {
        ASSERT_TRUE(TapPanel(frame, CLumetraDoc::ID_TOGGLE_MARKER));
        ASSERT_TRUE(TapPanel(frame, button)) << button;
        ExpectCaptionsOf(frame, "button " + std::to_string(button));
    }
    const int row = MiddleEvent();
    ASSERT_GT(row, 0);
    for (bool group : {false, true}) {
        CMoveMarkerWindow* move = OpenMoveWindow(frame, row);
        ASSERT_NE(move, nullptr);
        ExpectCaptionsOf(frame, "move window");
        SystemKey(frame, Qt::Key_Escape);
        Pump();
        ASSERT_FALSE(move->isVisible());
        ExpectCaptionsOf(frame, "after Esc");
        if (group) {
            ASSERT_TRUE(TapPanel(frame, CLumetraDoc::ID_TOGGLE_FILES));
            ExpectCaptionsOf(frame, "a group opened");
            ASSERT_TRUE(TapPanel(frame, CLumetraDoc::ID_TOGGLE_FILES));
        }
        view->repaint();
        ExpectCaptionsOf(frame, "painted");
    }
    EXPECT_TRUE(frame->grab().save(Picture("captions_after_move_window", GetParam())));
}

// Item: the analysis page's RI read-out opens the refractive index window at each tap, the first as every
// later one, and never takes typing: no caret, no digits added, the trace's index as it was.
TEST_P(UserThirdRound, TheRefractiveIndexReadOutTakesNoTyping) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    OpenTrace(*Generated(), "line_1550.sor");
    CAnalysisPage& page = frame->m_wndTabBar.m_wndAnalysisPage;
    CMainTabBar& bar = frame->m_wndTabBar;
    for (int i = 0; i < bar.m_tabCtrl->count() && !page.isVisible(); ++i) Tap(bar.m_tabCtrl, bar.m_tabCtrl->tabRect(i).center());
    ASSERT_TRUE(page.isVisible());
    TSorData* trace = g_pDoc->m_pTraceList->GetActiveSorData();
    const int index = trace->fxdParams->GI;
    for (const int id : {1013, 1017}) {
        QWidget* field = page.GetDlgItem(id);
        ASSERT_NE(field, nullptr);
        const QString shown = page.GetDlgItemText(id);
        for (int tap = 0; tap < 3; ++tap) {
            int opened = 0;
            OnNextDialog([&](QDialog& d) {
                ++opened;
                QTest::keyClick(&d, Qt::Key_Escape);
                return d.result();
            });
            Tap(field, field->rect().center());
            EXPECT_EQ(opened, 1) << id << " tap " << tap;
            // Typed after the window closed: the field has no caret and takes nothing.
            EXPECT_NE(QApplication::focusWidget(), field) << id;
            QTest::keyClicks(field, "2.5");
            Pump();
            EXPECT_EQ(page.GetDlgItemText(id), shown) << id << " tap " << tap;
        }
    }
    EXPECT_EQ(trace->fxdParams->GI, index);
    EXPECT_TRUE(page.GetDlgItemText(1013).startsWith(QStringLiteral("RI=")));
}

// Item: the delete question names a long file name whole, "?" included, broken where it can be, at both
// sizes; reached as the user reaches it, from the file menu (F11) of the file window on the open file.
TEST_P(UserThirdRound, TheDeleteQuestionKeepsALongNameWhole) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    const std::string name = "otdr-parser-1_TT07_FO_004_1310_OE-2.sor";
    const fs::path data = device / "Hard Disk" / "Data";
    fs::create_directories(data);
    ASSERT_EQ(sim::fibre::SaveSorFile(*Generated(), (data / name).c_str()), 0);
    OpenFile(data / name);
    g_pDoc->m_pTraceList->GetActiveItem()->m_strPath = TwString(u"\\Hard Disk\\Data\\otdr-parser-1_TT07_FO_004_1310_OE-2.sor");
    bool asked = false;
    OnNextDialog([&](QDialog& d) {
        auto* tree = d.findChild<QTreeWidget*>();
        EXPECT_NE(tree, nullptr);
        if (!tree || !tree->currentItem()) return IDCANCEL;
        EXPECT_TRUE(tree->currentItem()->text(0).startsWith(QStringLiteral("otdr-parser"))) << tree->currentItem()->text(0).toStdString();
        hh::SelectTreeItem(tree, tree->currentItem());
        OnNextDialog([&](QDialog& q) {
            asked = true;
            auto& question = dynamic_cast<CDeleteConfirmDlg&>(q);
            Pump();
            auto* label = question.Item<QLabel>(1192);
            EXPECT_NE(label, nullptr);
            if (!label) return IDCANCEL;
            // Every character, the name whole and the "?" after it.
            EXPECT_EQ(label->text().split('\n').join(QString()).remove(' '), QString(question.m_strText).remove(' '));
            EXPECT_TRUE(label->text().endsWith(QStringLiteral("?")));
            // Each line within the label, the lines within its height, the window on the screen.
            const QFontMetrics fm(label->font());
            for (const QString& line : label->text().split('\n'))
                EXPECT_LE(fm.horizontalAdvance(line), label->contentsRect().width()) << line.toStdString();
            EXPECT_LE(layoutcheck::TextSize(label->font(), label->text()).height(), label->contentsRect().height());
            const QRect screen(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight()));
            EXPECT_EQ(layoutcheck::Lines(layoutcheck::Faults(&q, screen)), "");
            EXPECT_TRUE(q.grab().save(Picture("delete_question", GetParam())));
            QTest::keyClick(&q, Qt::Key_Escape);
            return q.result();
        });
        QTimer::singleShot(0, [&] {
            auto* menu = dynamic_cast<CActionMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            for (QAction* a : menu->actions())
                if (a->data().toInt() == hh::ID_FILE_DELETE)
                    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
        });
        QTest::keyClick(&d, Qt::Key_F11);
        Pump();
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    frame->OnCmdMsg(CLumetraDoc::ID_FILE_SAVE_AS);
    Pump();
    EXPECT_TRUE(asked);
    EXPECT_TRUE(fs::exists(data / name));
}

namespace {

// The graph's texts after a paint, checked for what the user read wrong: a label (event, section, marker)
// under the active trace or a fit line; event distances out of their events' order; a
// distance number in the level numbers' column; a minus before a zero.
void ExpectGraphTextsClear(CLumetraView& view, const std::string& where) {
    view.repaint();
    const CTextPlaces& places = view.m_textPlaces;
    // Over a marker's line only where no place off it was free (the choice is tested on numbers).
    auto expectClear = [&](const TRect& r, const std::string& what) {
        EXPECT_FALSE(places.Crossed(r, false)) << where << ": " << what << " crossed by the trace or a fit line";
    };
    std::vector<std::pair<int, int>> distances; // event x, its distance's left
    for (const auto& l : view.m_labels.m_pRecords)
        for (int i : {0, 1})
            if (!l->m_rcText[i].IsEmpty()) {
                expectClear(l->m_rcText[i], "label of kind " + std::to_string(l->m_nKind) + " at " + std::to_string(l->m_nX));
                if (i == 1 && l->m_nKind == CGraphLabel::kEvent) distances.emplace_back(l->m_nX, l->m_rcText[1].Left);
            }
    std::sort(distances.begin(), distances.end());
    for (size_t i = 1; i < distances.size(); ++i)
        EXPECT_LT(distances[i - 1].second, distances[i].second) << where << ": the distance of the event at " << distances[i].first
                                                                << " left of that at " << distances[i - 1].first;
    for (int i : {1, 3})
        if (const CMarker* m = view.m_markerSet.GetMarker(i); m->IsVisible() && m->m_nStyle != 2 && !m->m_rcLastLabel.IsEmpty()) {
            EXPECT_FALSE(places.Crossed(m->m_rcLastLabel, false)) << where << ": marker " << i << "'s label crossed by a line";
            EXPECT_FALSE(places.CrossedBehind(m->m_rcLastLabel)) << where << ": marker " << i << "'s label crossed by another trace";
        }
    for (const CScaleNumber& n : view.m_axes.Numbers()) {
        if (n.claim < 0 || places.IsDropped(n.claim)) continue;
        EXPECT_FALSE(n.text.size() > 1 && n.text[0] == '-' && n.text.find_first_not_of("-0.") == std::string::npos) << where << ": " << n.text;
    }
}

} // namespace

// Item: on the crowded JDSU 1550 trace the labels keep off the markers' lines, the trace's peaks and, in
// the splice mode, the fit lines; the event distances read left to right in the events' order; the scale's
// first distance stands clear of the level column, without a minus before its zero.
TEST_P(UserThirdRound, GraphTextsKeepOffLinesAndInOrder) {
    const fs::path file = CorpusFile("Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1550_G.sor");
    if (!fs::exists(file)) GTEST_SKIP() << "no corpus file " << file;
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    OpenFile(file);
    ASSERT_GT(g_pDoc->m_pTraceList->GetCount(), 0);
    ExpectGraphTextsClear(*view, "whole trace");
    // The distance row (laid out first): nothing in the level column at the left edge.
    ASSERT_FALSE(view->m_axes.Numbers().empty());
    const int row = view->m_axes.Numbers().front().box.Top;
    for (const CScaleNumber& n : view->m_axes.Numbers())
        if (n.box.Top == row) { EXPECT_GT(n.box.Left, 10) << "distance " << n.text << " in the level column"; }
    // The markers walked over the events near 1.2 km.
    CMarker* a = view->m_markerSet.GetMarker(1);
    for (double km : {1.16, 1.19960, 1.22, 1.31}) {
        a->SetPosition(static_cast<int>(km * 10000));
        ExpectGraphTextsClear(*view, "marker A at " + std::to_string(km));
    }
    EXPECT_TRUE(frame->grab().save(Picture("jdsu_texts", GetParam())));
    // The splice mode on each event: the blue marker's label off the fit lines.
    const TSorBlockKeyEvents* ke = g_pDoc->m_pTraceList->GetActiveSorData()->keyEvents;
    ASSERT_NE(ke, nullptr);
    for (int i = 1; i < ke->events.count; ++i) {
        if (ke->GetEvent(i)->IsEndEvent()) continue;
        CMoveMarkerWindow* move = OpenMoveWindow(frame, i);
        if (!move) continue;
        ExpectGraphTextsClear(*view, "move window on event " + std::to_string(i));
        if (i == 2) { EXPECT_TRUE(frame->grab().save(Picture("jdsu_splice", GetParam()))); }
        SystemKey(frame, Qt::Key_Escape);
        Pump();
    }
}

// Item: the names in the panel's list of traces are whole once the list has a scroll bar ("Изм02_1310"),
// a long corpus name loses its middle but keeps its last letter; the trace information shows a module's
// name whole.
TEST_P(UserThirdRound, NamesInTheTraceListAreWhole) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    const auto sor = Generated();
    for (int i = 1; i <= 8; ++i) OpenTrace(*sor, "Изм0" + std::to_string(i) + "_1310.sor");
    const fs::path jdsu = CorpusFile("Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1550_G.sor");
    // without the corpus, a generated trace under a long name of the same kind takes its place
    if (fs::exists(jdsu)) OpenFile(jdsu);
    else OpenTrace(*sor, "Sor-Viewer-JDSU_MTS6000_1550_G.sor");
    Pump();
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    ASSERT_GE(tree->topLevelItemCount(), 5);
    EXPECT_TRUE(tree->verticalScrollBar()->isVisible());
    const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        tree->scrollToItem(item);
        const QRect row = tree->visualItemRect(item);
        // The row within what the list shows beside its scroll bar.
        EXPECT_LE(row.right(), tree->viewport()->width() - 1) << item->text(0).toStdString();
        QStyleOptionViewItem opt;
        opt.initFrom(tree);
        opt.rect = row;
        opt.text = item->text(0);
        opt.font = item->font(0);
        opt.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
        opt.decorationSize = tree->iconSize();
        const QRect text = tree->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, tree) & tree->viewport()->rect();
        const QFontMetrics fm(item->font(0));
        const QString shown = fm.elidedText(item->text(0), Qt::ElideMiddle, text.width() - 2 * margin);
        EXPECT_EQ(shown.right(1), item->text(0).right(1)) << shown.toStdString();
        if (item->text(0).startsWith(QStringLiteral("Изм"))) { EXPECT_EQ(shown, item->text(0)) << "cut at " << GetParam(); }
    }
    EXPECT_TRUE(frame->grab().save(Picture("trace_list", GetParam())));
}

// Item: the trace information's device page shows a module's name whole ("OZM-5100 SM/1310/1550").
TEST_P(UserThirdRound, TheTraceInformationShowsTheModuleWhole) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    const auto sor = Generated();
    ASSERT_NE(sor->supParams, nullptr);
    sor->supParams->OMID = "OZM-5100 SM/1310/1550";
    OpenTrace(*sor, "module.sor");
    CAnalysisPage& page = frame->m_wndTabBar.m_wndAnalysisPage;
    CMainTabBar& bar = frame->m_wndTabBar;
    for (int i = 0; i < bar.m_tabCtrl->count() && !page.isVisible(); ++i) Tap(bar.m_tabCtrl, bar.m_tabCtrl->tabRect(i).center());
    bool shown = false;
    OnNextDialog([&](QDialog& d) {
        shown = true;
        auto& info = dynamic_cast<CTraceInfoDlg&>(d);
        Tap(info.m_tabCtrl, info.m_tabCtrl->tabRect(1).center());
        auto* module = qobject_cast<QLineEdit*>(info.Field(1153));
        EXPECT_NE(module, nullptr);
        if (!module) return IDCANCEL;
        EXPECT_EQ(module->text(), QStringLiteral("OZM-5100 SM/1310/1550"));
        const QRect screen(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight()));
        EXPECT_EQ(layoutcheck::Lines(layoutcheck::Faults(&d, screen)), "");
        EXPECT_TRUE(d.grab().save(Picture("trace_info_device", GetParam())));
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    QWidget* button = page.GetDlgItem(CLumetraDoc::ID_TRACE_INFO);
    ASSERT_NE(button, nullptr);
    Tap(button, button->rect().center());
    EXPECT_TRUE(shown);
}

// The same with the splice mode's five markers where an analysis puts them (a generated trace, its events'
// marker places set around each event): the blue marker's label off the fit lines and the other traces.
TEST_P(UserThirdRound, SpliceMarkerLabelsKeepOffTheFitLines) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    auto sor = Generated();
    TSorBlockKeyEvents* ke = sor->keyEvents;
    ASSERT_NE(ke, nullptr);
    ASSERT_GT(ke->events.count, 2);
    for (int i = 0; i < ke->events.count; ++i) {
        TSorBlockKeyEvents1E& e = *ke->GetEvent(i);
        int32_t gap = INT32_MAX;
        if (i > 0) gap = std::min(gap, e.EPT - ke->GetEvent(i - 1)->EPT);
        if (i + 1 < ke->events.count) gap = std::min(gap, ke->GetEvent(i + 1)->EPT - e.EPT);
        const int32_t d = gap / 5;
        e.ML[0] = e.EPT - 2 * d, e.ML[1] = e.EPT - d, e.ML[2] = e.EPT + d, e.ML[3] = e.EPT + 2 * d;
    }
    OpenTrace(*sor, "spliced_1550.sor");
    // Alone, then over the other wavelength's steeper trace (as a measurement shows both): the label keeps
    // off that trace's line too.
    auto steeper = Generated();
    steeper->dataPts->GetFirstSet()->SF = 1500;
    for (const bool second : {false, true}) {
        if (second) {
            OpenTrace(*steeper, "spliced_1310.sor");
            OpenTrace(*sor, "spliced_1550_again.sor");
        }
        int opened = 0;
        for (int i = 1; i < ke->events.count; ++i) {
            if (ke->GetEvent(i)->IsEndEvent()) continue;
            CMoveMarkerWindow* move = OpenMoveWindow(frame, i);
            if (!move) continue;
            ++opened;
            EXPECT_EQ(view->m_nMarkerMethod, 3);
            const std::string where = std::string(second ? "over a steeper trace, " : "") + "event " + std::to_string(i);
            ExpectGraphTextsClear(*view, "move window on " + where);
            if (opened == 1) { EXPECT_TRUE(frame->grab().save(Picture(second ? "splice_labels_two" : "splice_labels", GetParam()))); }
            SystemKey(frame, Qt::Key_Escape);
            Pump();
            ExpectCaptionsOf(frame, "after Esc on " + where);
        }
        EXPECT_GT(opened, 0);
    }
}

} // namespace apptest
