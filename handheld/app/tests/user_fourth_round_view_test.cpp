// Lumetra as a user meets it, fourth round, the view: read-outs shown whole in their fields, the events
// table's end loss, the first event's label and strip mark, the event move window's Esc, at both screen
// sizes, through the kit's key and tap handling.
#include "handheld/app/tests/user_fourth_round_fixture.h"
#include "handheld/app/tests/user_round_events.h"
#include "handheld/app/tests/user_round_steps.h"

#include "common/trace/sordata.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/colorctl.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/dialogs/movemarker.h"
#include "handheld/graph/eventbar.h"
#include "handheld/graph/graphlabels.h"
#include "handheld/graph/marker.h"
#include "handheld/kit/dialog.h"
#include "handheld/util/globals.h"
#include "handheld/view/view.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QSet>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <cmath>
#include <string>
#include <vector>

namespace apptest {
namespace {

QString Picture(const std::string& name, int width) {
    return QString::fromStdString(std::string(HANDHELD_APP_OUTPUT_DIR) + "/fourth_" + name + "_" + std::to_string(width) + "x480.png");
}

// A key as the windowing system delivers it: to the window it has made active.
void SystemKey(CMainFrame* frame, Qt::Key key) {
    QWindow* active = QGuiApplication::focusWindow();
    QTest::keyClick(active ? active : frame->windowHandle(), key);
    Pump();
}

// The marker mode chosen on the panel as the user chooses it.
bool ChooseMode(CMainFrame* frame, int button) {
    return TapPanel(frame, CLumetraDoc::ID_TOGGLE_MARKER) && TapPanel(frame, button);
}

// Decimals of a number's text (0 without a point).
int Decimals(const QString& text) {
    const qsizetype point = text.indexOf(QLatin1Char('.'));
    return point < 0 ? 0 : static_cast<int>(text.size() - point - 1);
}

// The pixels a field gives its text: a line edit keeps its frame and two pixels each side clear.
int TextRoom(const QWidget* field) {
    if (auto* e = qobject_cast<const QLineEdit*>(field)) {
        QStyleOptionFrame option;
        option.initFrom(e);
        option.rect = e->rect();
        option.lineWidth = e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, e) : 0;
        return e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e).width() - 4;
    }
    return field->contentsRect().width();
}

// Every read-out of the three windows shows the whole number the view wrote, rounded to fewer decimals at
// most: the shown text fits its field, and it keeps every leading digit and the sign.
void ExpectWholeReadOuts(CMainFrame* frame, const std::string& where) {
    CControlPanel& panel = frame->m_wndControlPanel;
    CMarkerResultBar& bar = frame->m_wndMarkerBar;
    CTracesPage& page = frame->m_wndTabBar.m_wndTracesPage;
    const struct {
        const char* name;
        QWidget* field;
        const QString& value;
    } fields[] = {
        {"panel distance", panel.GetDlgItem(1001), panel.m_strDistanceValue},
        {"panel loss", panel.GetDlgItem(1002), panel.m_strLossValue},
        {"panel per length", panel.GetDlgItem(1003), panel.m_strAttenuationValue},
        {"bar distance", bar.m_stcDistanceValue, bar.m_strDistanceValue},
        {"bar loss", bar.m_stcLossValue, bar.m_strLossValue},
        {"bar per length", bar.m_stcAttenuationValue, bar.m_strAttenuationValue},
        {"page distance", page.GetDlgItem(1002), page.m_strDistanceValue},
        {"page loss", page.GetDlgItem(1003), page.m_strLossValue},
        {"page per length", page.GetDlgItem(1004), page.m_strAttenuationValue},
    };
    for (const auto& f : fields) {
        ASSERT_NE(f.field, nullptr) << f.name;
        const QString shown = hh::WindowText(f.field);
        const std::string at = where + ", " + f.name + ": \"" + shown.toStdString() + "\" for \"" + f.value.toStdString() + "\"";
        if (f.value.isEmpty()) continue;
        EXPECT_LE(f.field->fontMetrics().horizontalAdvance(shown), TextRoom(f.field)) << at << " does not fit";
        bool ok = false, okShown = false;
        const double full = f.value.toDouble(&ok), part = shown.toDouble(&okShown);
        if (!ok) continue;
        ASSERT_TRUE(okShown) << at;
        EXPECT_LE(std::fabs(part - full), 0.5 * std::pow(10.0, -Decimals(shown)) + 1e-9) << at;
        EXPECT_EQ(shown.startsWith(QLatin1Char('-')), f.value.startsWith(QLatin1Char('-'))) << at;
    }
}

} // namespace

// Item: a read-out too long for its field loses decimals, never leading digits: a 60 km distance between
// markers at the view's limits, the default markers' distances, and a loss per length of thousands of dB/km with A and B a step apart
// at the fibre's start, each in the panel, the marker bar and the traces page.
TEST_P(UserFourthRound, ReadOutsKeepTheirLeadingDigits) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    const struct {
        const char* file;
        double minimumKm; // the distance read-out is at least this long
    } files[] = {{"OPWILL/j-otdr-6-17.sor", 59.0}, {"Grandway/Otdr_v2-File_0001.sor", 0.0},
                 {"Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1550_G.sor", 0.0}};
    const auto check = [&](const auto& f, int) {
        // The default markers stand on the fibre's backscatter: a long distance is had from the view's
        // limits, the read-outs written as the user's change of mode writes them.
        if (f.minimumKm > 0) {
            view->m_markerSet.GetMarker(1)->SetPosition(view->m_model.GetLimitStartX());
            view->m_markerSet.GetMarker(3)->SetPosition(view->m_model.GetLimitEndX());
            ASSERT_TRUE(ChooseMode(frame, 9033));
            ASSERT_TRUE(ChooseMode(frame, 9034));
        }
        view->repaint();
        Pump();
        ExpectWholeReadOuts(frame, f.file);
        EXPECT_GE(frame->m_wndControlPanel.m_strDistanceValue.toDouble(), f.minimumKm) << f.file;
    };
    int opened = 0;
    ASSERT_NO_FATAL_FAILURE(opened = OpenEachCorpusFile(files, check));
    if (opened == 0) GTEST_SKIP() << "the corpus of instrument files is absent";
    EXPECT_TRUE(frame->grab().save(Picture("readout_60km", GetParam())));

    // A at the start and B 8.5 m on, where the trace falls steeply: thousands of dB/km, the read-outs
    // written as the user's change of mode writes them.
    ASSERT_TRUE(ChooseMode(frame, 9034));
    ASSERT_EQ(view->m_nMarkerMethod, 1);
    view->m_markerSet.GetMarker(1)->SetPosition(0);
    view->m_markerSet.GetMarker(3)->SetPosition(85);
    ASSERT_TRUE(ChooseMode(frame, 9033));
    ASSERT_TRUE(ChooseMode(frame, 9034));
    const double perLength = frame->m_wndControlPanel.m_strAttenuationValue.toDouble();
    EXPECT_GE(std::fabs(perLength), 1000.0) << "the steep start gives thousands of dB/km";
    ExpectWholeReadOuts(frame, "A and B a step apart");
    EXPECT_TRUE(frame->grab().save(Picture("readout_steep", GetParam())));
}

// Item: the end's loss in the events table reads as the other tools of the system read it: ">threshold"
// for an end found by a set end threshold, the stored loss where the threshold is 0.
TEST_P(UserFourthRound, TheEndLossReadsAsTheOtherTools) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    const struct {
        const char* file;
        const char* endLoss;
    } cases[] = {{"Grandway/Otdr_v2-File_0001.sor", "0.000"},
                 {"Grandway/Otdr_v2-File_1550_50ns_2km_0009.sor", "0.000"},
                 {"OPWILL/j-otdr-6-17.sor", ">5.000"},
                 {"Viavi-JDSU/otdr-parser-F1_TT07_FO_004_1310_OE-2.sor", ">6.000"}};
    const auto check = [&](const auto& c, int) {
        ASSERT_TRUE(ShowMarks(frame));
        QTreeWidget* list = Marks(frame).m_pageEvents.m_lstBody;
        ASSERT_GT(list->topLevelItemCount(), 0) << c.file;
        EXPECT_EQ(list->topLevelItem(list->topLevelItemCount() - 1)->text(4).trimmed(), QString::fromLatin1(c.endLoss)) << c.file;
    };
    int opened = 0;
    ASSERT_NO_FATAL_FAILURE(opened = OpenEachCorpusFile(cases, check));
    if (opened == 0) GTEST_SKIP() << "the corpus of instrument files is absent";
}

// Item: a first event away from 0 km (a splice found past the start) has its label on the graph and its
// mark on the strip, and tapping that mark selects its row.
TEST_P(UserFourthRound, TheFirstEventAwayFromTheStartIsMarked) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    const struct {
        const char* file;
        double km;
    } cases[] = {{"Yokogawa/sorViewer-14_1_-_1_4_19.sor", 1.442},
                 {"Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1550_G.sor", 1.011},
                 {"Viavi-JDSU/otdr-parser-F1_TT07_FO_004_1310_OE-2.sor", 2.051},
                 {"OPWILL/j-otdr-6-17.sor", 0.0}};
    const auto check = [&](const auto& c, int opened) {
        view->repaint();
        Pump();
        const CGraphLabel* label = nullptr;
        for (const auto& r : view->m_labels.m_pRecords)
            if (r->m_nKind == CGraphLabel::kEvent && std::fabs(r->m_dDistanceKm - c.km) < 0.002) label = r.get();
        int mark = -1;
        for (int i = 0; i < view->m_eventBar.GetCount(); ++i)
            if (view->m_eventBar.GetMark(i)->GetRow() == 0 && !view->m_eventBar.GetMark(i)->HasPartner() &&
                view->m_eventBar.GetMark(i)->GetKind() != CEventMark::kSectionStart &&
                view->m_eventBar.GetMark(i)->GetKind() != CEventMark::kSectionEnd)
                mark = i;
        if (c.km == 0.0) {
            // At the start the first event stays unmarked, as ever.
            EXPECT_EQ(label, nullptr) << c.file;
            EXPECT_EQ(mark, -1) << c.file;
        } else {
            ASSERT_NE(label, nullptr) << c.file;
            EXPECT_TRUE(label->m_bShown) << c.file;
            ASSERT_GE(mark, 0) << c.file;
            ASSERT_TRUE(ShowMarks(frame));
            QTreeWidget* list = Marks(frame).m_pageEvents.m_lstBody;
            list->setCurrentItem(list->topLevelItem(1));
            // The mark tapped on the strip along the graph's foot, at its icon's left edge (the next event's
            // icon may overlap its right part).
            const CEventBar& strip = view->m_eventBar;
            const int shift = strip.m_nAlignment == 1 ? 16 : strip.m_nAlignment == 2 ? 8 : 0;
            Tap(view, QPoint(strip.XToPixel(strip.GetMark(mark)->GetX()) - shift + 1, view->m_model.GetClientHeight() - 8));
            EXPECT_EQ(list->indexOfTopLevelItem(list->currentItem()), 0) << c.file;
            EXPECT_TRUE(frame->grab().save(Picture(std::string("first_event_") + std::to_string(opened), GetParam())));
        }
    };
    int opened = 0;
    ASSERT_NO_FATAL_FAILURE(opened = OpenEachCorpusFile(cases, check));
    if (opened == 0) GTEST_SKIP() << "the corpus of instrument files is absent";
}

// Item: Esc in the event move window gives back the marker mode and the markers' places it took: the
// read-outs then measure what the user had set, not the window's places.
TEST_P(UserFourthRound, EscInTheMoveWindowGivesTheMarkersBack) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    CLumetraView* view = frame->m_pView;
    const fs::path jdsu = CorpusFile("Viavi-JDSU/Sor-Viewer-JDSU_MTS6000_1550_G.sor");
    if (fs::exists(jdsu))
        OpenFile(jdsu);
    else
        OpenTrace(*Generated(), "line_1550.sor");
    const int rows = Marks(frame).m_pageEvents.m_lstBody->topLevelItemCount();
    ASSERT_GT(rows, 1);
    const struct {
        int button, method;
    } modes[] = {{9034, 1}, {9033, 2}, {9032, 3}};
    for (const auto& m : modes) {
        for (int row : {0, rows / 2}) {
            const std::string where = "mode " + std::to_string(m.method) + ", row " + std::to_string(row);
            ASSERT_TRUE(ChooseMode(frame, m.button)) << where;
            ASSERT_EQ(view->m_nMarkerMethod, m.method) << where;
            std::vector<int> before;
            for (int i = 0; i < 5; ++i) before.push_back(view->m_markerSet.GetMarker(i)->GetPosition());
            const QString distance = frame->m_wndControlPanel.m_strDistanceValue;
            CMoveMarkerWindow* move = OpenMoveWindow(frame, row);
            ASSERT_NE(move, nullptr) << where;
            EXPECT_EQ(view->m_nMarkerMethod, 3) << where;
            SystemKey(frame, Qt::Key_Escape);
            ASSERT_FALSE(move->isVisible()) << where;
            EXPECT_EQ(view->m_nMarkerMethod, m.method) << where;
            const std::vector<int> shown = m.method == 3 ? std::vector<int>{0, 1, 2, 3, 4} : std::vector<int>{1, 3};
            for (int i : shown) EXPECT_EQ(view->m_markerSet.GetMarker(i)->GetPosition(), before[static_cast<size_t>(i)]) << where << ", marker " << i;
            EXPECT_EQ(frame->m_wndControlPanel.m_strDistanceValue, distance) << where;
            ExpectWholeReadOuts(frame, where);
        }
    }
    EXPECT_TRUE(frame->grab().save(Picture("after_move_window_esc", GetParam())));
}

} // namespace apptest

namespace apptest {

// Item: names in the trace list too long for the column keep the part that tells the traces apart: a run's
// number before its wavelength.
TEST_P(UserFourthRound, TraceListNamesKeepWhatTellsThemApart) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    const auto sor = Generated();
    const char* names[] = {"meas_44_1550", "meas_45_1550", "meas_45_1310", "Sor-Viewer-JDSU_MTS6000_1550_G"};
    for (const char* name : names) OpenTrace(*sor, std::string(name) + ".sor");
    Pump();
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    QStringList shown;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = tree->topLevelItem(i);
        tree->scrollToItem(item);
        QStyleOptionViewItem opt;
        opt.initFrom(tree);
        opt.rect = tree->visualItemRect(item);
        opt.text = item->text(0);
        opt.font = item->font(0);
        opt.features = QStyleOptionViewItem::HasDisplay | QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDecoration;
        opt.decorationSize = tree->iconSize();
        const QRect text = tree->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, tree) & tree->viewport()->rect();
        const int margin = tree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, tree) + 1;
        // As the list writes it: with its own elision into the text's room.
        shown << QFontMetrics(item->font(0)).elidedText(item->text(0), tree->textElideMode(), text.width() - 2 * margin);
    }
    for (int i = 0; i < 3; ++i) {
        const QString name = QString::fromLatin1(names[i]);
        EXPECT_TRUE(shown[i].endsWith(name.mid(5))) << shown[i].toStdString() << " for " << names[i] << " at " << GetParam();
    }
    EXPECT_EQ(shown.size(), QSet<QString>(shown.begin(), shown.end()).size()) << shown.join(' ').toStdString();
    EXPECT_TRUE(frame->grab().save(Picture("trace_list_names", GetParam())));
}

} // namespace apptest
