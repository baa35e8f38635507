// The event move window and the full-screen button in the program: opened by the move command on a
// generated trace's events, worked by the keys, the target button and the arrow pad, closed by OK or
// Cancel; the full-screen button over the real view.
#include "handheld/dialogs/floatdlgs.h"
#include "handheld/dialogs/movemarker.h"

#include "analysis/events/measure.h"
#include "common/trace/sordata.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/controls/repeat.h"
#include "handheld/doc/tests/commands_fixture.h"
#include "handheld/graph/marker.h"
#include "handheld/kit/strings.h"
#include "handheld/view/view.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabBar>
#include <QTreeWidget>

#include <algorithm>
#include <string>
#include <vector>

namespace {

class MoveMarkerDlg : public cmdtest::CommandsTest {
protected:
    CMoveMarkerWindow* dlg = nullptr;

    virtual int ScreenWidth() const { return 640; }
    void SetUp() override {
        CommandsTest::SetUp();
        hh::SetScreenSize(ScreenWidth(), 480);
        Start(true);
        AddTraces(1, true);
        // A user offset, as instruments record one: event times count from it. Marker locations around
        // each event, as an analysis leaves them (the generated table has none).
        TSorData* trace = Active();
        trace->genParams->UO = static_cast<int32_t>(trace->DistanceToTime(0.5) - trace->DistanceToTime(0.0));
        const int32_t d = static_cast<int32_t>(trace->DistanceToTime(0.25) - trace->DistanceToTime(0.0));
        for (int i = 0; i < Keys(); ++i) {
            TSorBlockKeyEvents1E* e = Event(i);
            const int32_t ml[4] = {e->EPT - 2 * d, e->EPT - d, e->EPT + d, e->EPT + 2 * d};
            for (int k = 0; k < 4; ++k) e->ML[k] = std::max(ml[k], k);
        }
        // The first update lays the markers out, the next fills the event tables.
        doc->UpdateAllViews(0);
        doc->UpdateAllViews(14);
        Pump();
        dlg = dynamic_cast<CMoveMarkerWindow*>(View().m_pMoveMarkerDlg.data());
        ASSERT_NE(dlg, nullptr);
    }
    CLumetraView& View() { return *frame->m_pView; }
    int Pos(int i) { return View().m_markerSet.GetMarker(i)->GetPosition(); }
    int Keys() { return Active()->keyEvents->events.count; }
    TSorBlockKeyEvents1E* Event(int i) { return Active()->keyEvents->GetEvent(i); }
    // A middle event: a splice or connector of the generated fibre, not its end.
    int Middle() {
        for (int i = 1; i < Keys(); ++i)
            if (!Event(i)->IsEndEvent()) return i;
        return -1;
    }
    // The move command on a row of the events list, picked with the stylus.
    void Open(int row) {
        CMainTabBar& bar = frame->m_wndTabBar;
        CEventMarksPage& page = bar.m_wndMarksPage;
        for (int i = 0; i < bar.m_tabCtrl->count() && !page.isVisible(); ++i)
            QTest::mouseClick(bar.m_tabCtrl, Qt::LeftButton, {}, bar.m_tabCtrl->tabRect(i).center());
        ASSERT_TRUE(page.isVisible());
        QTreeWidget* list = page.m_pageEvents.m_lstBody;
        QTreeWidgetItem* item = list->topLevelItem(row);
        ASSERT_NE(item, nullptr) << row;
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        Command(CLumetraDoc::ID_MOVE_MARK);
        ASSERT_TRUE(dlg->isVisible());
        ASSERT_EQ(QApplication::focusWidget(), dlg);
    }
    // A hardware key where the focus is.
    void Press(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }
    QString Caption(const char* suffix) { return hh::Str(32885) + QString::fromLatin1(suffix); }
    void Pad(QEvent::Type type, QPoint at) {
        CRepeatStatic* pad = dlg->m_stcPad;
        QMouseEvent e(type, QPointF(at), pad->mapToGlobal(QPointF(at)), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pad, &e);
    }
    void TapPad(QPoint at) {
        Pad(QEvent::MouseButtonPress, at);
        Pad(QEvent::MouseButtonRelease, at);
        timers.Advance(40); // the view's own repeat sees the stylus up and ends
    }
};

TEST_F(MoveMarkerDlg, ASpliceIsMovedByItsMarkersAndMeasuredAgain) {
    const int n = Middle();
    ASSERT_GT(n, 0);
    Open(n);
    CLumetraView& view = View();
    // Over the graph, a child of the main window; the main controls wait for it.
    EXPECT_EQ(dlg->parentWidget(), frame);
    EXPECT_FALSE(dlg->isWindow());
    EXPECT_FALSE(frame->m_wndControlPanel.isEnabled() || frame->m_wndTabBar.isEnabled() || view.isEnabled());
    EXPECT_EQ(dlg->geometry().bottomRight(), QPoint(639, 479));
    EXPECT_EQ(view.m_nKeyMode, 0);
    EXPECT_EQ(dlg->m_nSelected, 2);
    EXPECT_EQ(view.m_nActiveMarker, 2);
    EXPECT_EQ(dlg->m_btnTarget->text(), Caption(" - c"));
    EXPECT_EQ(dlg->m_btnTarget->FrameColor(), TColor(0x000000));
    EXPECT_EQ(dlg->m_edtPosition->text(), QString::asprintf("%.4f", Pos(2) / 10000.0));
    for (int id : {CMoveMarkerWindow::kOK, CMoveMarkerWindow::kCancel}) {
        QWidget* b = dlg->GetDlgItem(id);
        EXPECT_LE(b->fontMetrics().horizontalAdvance(dlg->GetDlgItemText(id)) + 8, b->width()) << "whole: " << id;
    }

    // Up and Down (and the target button) switch c, B, b, a, A.
    const struct {
        int target;
        const char* suffix;
        TColor frame;
    } steps[] = {{3, " - B", 0xFF0000}, {4, " - b", 0}, {0, " - a", 0}, {1, " - A", 0x0000FF}, {2, " - c", 0}};
    for (size_t i = 0; i < std::size(steps); ++i) {
        if (i == 2) QTest::mouseClick(dlg->m_btnTarget, Qt::LeftButton);
        else Press(i % 2 ? Qt::Key_Down : Qt::Key_Up);
        EXPECT_EQ(dlg->m_nSelected, steps[i].target);
        EXPECT_EQ(view.m_nActiveMarker, steps[i].target);
        EXPECT_EQ(dlg->m_btnTarget->text(), Caption(steps[i].suffix));
        EXPECT_EQ(dlg->m_btnTarget->FrameColor(), steps[i].frame) << steps[i].suffix;
        if (i == 0) {
            EXPECT_TRUE(frame->grab().save(HANDHELD_DIALOGS_OUTPUT_DIR "/move_marker_640x480.png"));
        }
    }
    EXPECT_EQ(QApplication::focusWidget(), dlg) << "a tap on the target button leaves the keys with the window";

    // Tab: zoom, scroll, marker mode (the event table is left out); Up zooms outside the marker mode.
    const int span = view.GetViewEndY() - view.GetViewStartY();
    const int modes[] = {1, 2, 0};
    for (int mode : modes) {
        Press(Qt::Key_Tab);
        EXPECT_EQ(view.m_nKeyMode, mode);
        if (mode == 1) {
            Press(Qt::Key_Up);
            EXPECT_EQ(dlg->m_nSelected, 2);
            EXPECT_NE(view.GetViewEndY() - view.GetViewStartY(), span);
        }
    }
    EXPECT_EQ(dlg->m_btnTarget->text(), Caption(" - c"));

    // Right moves marker c; the position follows.
    const int before = Pos(2);
    Press(Qt::Key_Right);
    timers.Advance(40);
    EXPECT_GT(Pos(2), before);
    EXPECT_EQ(dlg->m_edtPosition->text(), QString::asprintf("%.4f", Pos(2) / 10000.0));

    // A stale loss and peak: OK clears the peak (ML4 0) and the measurement finds both anew.
    TSorBlockKeyEvents1E* e = Event(n);
    e->EL = 12345;
    e->ML[4] = 77;
    hints.clear();
    Press(Qt::Key_Return);
    TSorData* trace = Active();
    auto time = [&](int i) { return trace->StoredTimeOf(trace->DistanceToTime(Pos(i) / 10000.0)); };
    EXPECT_EQ(e->EPT, time(2));
    // The event stands where marker c was left.
    EXPECT_NEAR(trace->TimeToDistance(trace->EventTimeToTraceTime(e->EPT)), Pos(2) / 10000.0, 1e-3);
    EXPECT_EQ(e->EC.text[1], 'M');
    EXPECT_EQ(e->ML[0], time(0));
    EXPECT_EQ(e->ML[1], time(1));
    EXPECT_EQ(e->ML[2], time(3));
    EXPECT_EQ(e->ML[3], time(4));
    TSorBlockKeyEvents1E again;
    again.Assign(*e);
    again.ML[4] = 0;
    RecalcEvent(trace, &again, 0);
    EXPECT_NE(e->EL, 12345);
    EXPECT_EQ(e->EL, again.EL);
    EXPECT_NE(e->ML[4], 77);
    EXPECT_EQ(e->ML[4], again.ML[4]);
    EXPECT_EQ(hints, std::vector<int>{10});
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(frame->m_wndControlPanel.isEnabled() && frame->m_wndTabBar.isEnabled() && view.isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), &view);
}

TEST_F(MoveMarkerDlg, TheFirstEventTogglesBAndSmallBAndCancelLeavesIt) {
    Open(0);
    EXPECT_EQ(dlg->m_nSelected, 3);
    EXPECT_EQ(dlg->m_btnTarget->text(), Caption(" - B"));
    EXPECT_EQ(dlg->m_btnTarget->FrameColor(), TColor(0xFF0000));
    for (int target : {4, 3, 4}) {
        Press(Qt::Key_Up);
        EXPECT_EQ(dlg->m_nSelected, target);
    }
    TSorBlockKeyEvents1E* e = Event(0);
    TSorBlockKeyEvents1E kept;
    kept.Assign(*e);
    const int before = Pos(4);
    Press(Qt::Key_Right);
    timers.Advance(40);
    const int moved = Pos(4);
    EXPECT_GT(moved, before);
    hints.clear();
    Press(Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_TRUE(hints.empty());
    EXPECT_EQ(e->EPT, kept.EPT);
    EXPECT_STREQ(e->EC.text, kept.EC.text);
    EXPECT_EQ(e->EL, kept.EL);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(e->ML[k], kept.ML[k]) << k;
    EXPECT_EQ(Pos(4), moved) << "the markers stay where they were moved";
    EXPECT_TRUE(frame->m_wndControlPanel.isEnabled() && View().isEnabled());
}

TEST_F(MoveMarkerDlg, AnEndEventNeverMovesBOrSmallBAndIsWrittenAsAnEnd) {
    const int end = Keys() - 1;
    ASSERT_TRUE(Event(end)->IsEndEvent());
    Open(end);
    std::vector<int> targets{dlg->m_nSelected};
    for (int i = 0; i < 5; ++i) {
        Press(Qt::Key_Down);
        targets.push_back(dlg->m_nSelected);
    }
    EXPECT_EQ(targets, (std::vector<int>{2, 0, 1, 2, 0, 1}));
    Press(Qt::Key_Return);
    EXPECT_EQ(Event(end)->EC.text[1], 'D');
}

TEST_F(MoveMarkerDlg, TheArrowPadActsByRegionAndAHeldPadRepeatsOffIt) {
    const int n = Middle();
    ASSERT_GT(n, 0);
    Open(n);
    ASSERT_EQ(dlg->m_stcPad->size(), QSize(120, 95));
    // Up and Down switch the target in the marker mode; Left and Right move it; the middle does nothing.
    TapPad({50, 20});
    EXPECT_EQ(dlg->m_nSelected, 3);
    TapPad({50, 70});
    EXPECT_EQ(dlg->m_nSelected, 4);
    int at = Pos(4);
    TapPad({20, 40});
    EXPECT_LT(Pos(4), at);
    at = Pos(4);
    TapPad({90, 40});
    EXPECT_GT(Pos(4), at);
    at = Pos(4);
    TapPad({60, 45});
    EXPECT_EQ(Pos(4), at);
    EXPECT_EQ(dlg->m_nSelected, 4);
    EXPECT_EQ(dlg->m_ptLastPad, QPoint(60, 45));

    // Held on Right: repeats; dragged off the pad it goes on with the last pad point; the release ends it.
    Pad(QEvent::MouseButtonPress, {90, 40});
    timers.Advance(600);
    const int held = Pos(4);
    EXPECT_GT(held, at);
    Pad(QEvent::MouseMove, {200, 40});
    timers.Advance(300);
    const int dragged = Pos(4);
    EXPECT_GT(dragged, held);
    EXPECT_EQ(dlg->m_ptLastPad, QPoint(90, 40));
    Pad(QEvent::MouseButtonRelease, {200, 40});
    timers.Advance(300);
    EXPECT_EQ(Pos(4), dragged);
    EXPECT_EQ(dlg->isVisible(), true);
}

TEST_F(MoveMarkerDlg, OpenedFromTheKeyControlBarItRunsNoActionOfTheBar) {
    // The bar's marks group: the next event, then its move action.
    Key(Qt::Key_Return);
    ASSERT_TRUE(frame->m_wndKeyControlBar.isVisible());
    for (int i = 0; i < 3; ++i) Key(Qt::Key_Right);
    Key(Qt::Key_Return);
    for (int i = 0; i < 5; ++i) Key(Qt::Key_Down);
    Key(Qt::Key_Return);
    ASSERT_TRUE(dlg->isVisible());
    EXPECT_EQ(View().m_nKeyMode, 0);
    EXPECT_TRUE(session.calls.empty());
    Press(Qt::Key_Tab);
    EXPECT_EQ(View().m_nKeyMode, 1);
    EXPECT_TRUE(session.calls.empty());
    Press(Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
}

// At both screen widths: the window at the main window's bottom right; its controls inside it and apart;
// every caption of the target button within its frame lines with room to spare.
class MoveMarkerDlgLayout : public MoveMarkerDlg, public ::testing::WithParamInterface<int> {
protected:
    int ScreenWidth() const override { return GetParam(); }
};

TEST_P(MoveMarkerDlgLayout, EveryControlAndCaptionStaysWholeInTheCorner) {
    Open(0);
    const QPoint corner = dlg->mapTo(frame, QPoint(dlg->width() - 1, dlg->height() - 1));
    EXPECT_EQ(corner, QPoint(GetParam() - 1, 479));
    auto in = [this](const QWidget* w) { return QRect(w->mapTo(dlg, QPoint(0, 0)), w->size()); };
    const std::vector<int> ids = {CMoveMarkerWindow::kGroup, CMoveMarkerWindow::kTarget, CMoveMarkerWindow::kKeyMode,
                                  CMoveMarkerWindow::kOK, CMoveMarkerWindow::kCancel, CMoveMarkerWindow::kPad};
    for (size_t i = 0; i < ids.size(); ++i) {
        const QRect a = in(dlg->GetDlgItem(ids[i]));
        EXPECT_TRUE(dlg->rect().contains(a)) << ids[i];
        for (size_t j = i + 1; j < ids.size(); ++j) EXPECT_FALSE(a.intersects(in(dlg->GetDlgItem(ids[j])))) << ids[i] << " " << ids[j];
    }
    EXPECT_TRUE(in(dlg->GetDlgItem(CMoveMarkerWindow::kGroup)).contains(in(dlg->m_edtPosition)));

    // The texts the button takes: the target markers' in the marker mode, the other key modes'.
    CFrameButton* target = dlg->m_btnTarget;
    std::vector<QString> captions;
    for (const char* suffix : {" - a", " - A", " - c", " - B", " - b", " - AB"}) captions.push_back(Caption(suffix));
    for (int id : {32886, 32887, 34958}) captions.push_back(hh::Str(id));
    EXPECT_EQ(target->text(), captions[3]);
    for (const QString& text : captions) {
        const QRect r = QFontMetrics(target->font()).boundingRect(target->CaptionArea(), Qt::AlignCenter, text);
        EXPECT_TRUE(hh::CaptionFits(target->font(), target->CaptionArea(), text))
            << text.toStdString() << ": " << r.y() << ".." << r.bottom() << " in " << target->CaptionArea().y() << ".."
            << target->CaptionArea().bottom();
    }
    EXPECT_TRUE(frame->grab().save(QStringLiteral(HANDHELD_DIALOGS_OUTPUT_DIR "/move_marker_first_event_%1x480.png").arg(GetParam())));
}

INSTANTIATE_TEST_SUITE_P(Screens, MoveMarkerDlgLayout, ::testing::Values(640, 800));

using FullScreenBtnInView = MoveMarkerDlg;

TEST_F(FullScreenBtnInView, AClickTogglesAndTheArrowKeysKeepMovingTheActiveMarker) {
    CLumetraView& view = View();
    auto* button = dynamic_cast<CFullScreenBtnWindow*>(view.m_pFullScreenBtn.data());
    ASSERT_NE(button, nullptr);
    view.repaint();
    ASSERT_TRUE(button->isVisible());
    EXPECT_EQ(button->parentWidget(), frame);
    EXPECT_EQ(button->size(), QSize(32, 32));
    for (bool full : {true, false}) {
        QTest::mouseClick(button->m_button, Qt::LeftButton);
        EXPECT_EQ(view.m_bFullScreen != 0, full);
        EXPECT_EQ(button->m_nNormalBitmap, full ? 291 : 290);
        ASSERT_EQ(QApplication::focusWidget(), &view);
        const int active = view.m_nActiveMarker, before = Pos(active);
        Press(Qt::Key_Right);
        timers.Advance(40);
        EXPECT_GT(Pos(active), before) << full;
        if (full) {
            view.repaint();
            EXPECT_TRUE(frame->grab().save(HANDHELD_DIALOGS_OUTPUT_DIR "/fullscreen_640x480.png"));
        }
    }
}

} // namespace
