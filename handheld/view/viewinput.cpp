// The view worked by stylus and keys: presses, drags and taps on the graph (a marker, the rubber-band
// frame, the event strip), the watchdog that ends a gesture whose release was lost, the active marker,
// the fit lines that follow a moved marker, the key-control bar's Enter and Escape, the arrow-key modes
// with their auto-repeat, and the marker steps of the traces page.
#include "handheld/view/view.h"

#include "handheld/bars/bars.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/controls/repeat.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/kit/timers.h"
#include "handheld/view/tracelist.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTreeWidget>

#include <algorithm>
#include <cstdlib>

// Turns stylus and key input into marker moves, zoom frames, scrolling and table steps. A press
// settles what the gesture is: a mark on the event strip, a marker drag or a frame; moves carry it
// on, and the release compares its point with this one to tell a frame from a tap. A watchdog
// timer polls the pointer and makes the release itself once it has left the view. Arrow keys pass
// through OnArrow, which acts by m_nKeyMode and starts a timer that calls it again while the key
// is held.
TPoint g_ptLastPress;
// Set when the event strip took the press: the release then must not move a marker or end a frame.
bool g_bPressOnEventBar = false;

namespace {

// The four codes follow each other, which OnArrow relies on when it indexes its zoom table with vk
// - kVkLeft.
constexpr int kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40;
constexpr int kWatchdogMs = 500, kRepeatTickMs = 20, kHintMs = 2000;
constexpr int kZoomFirstDelay = 1500;
constexpr int kKeyBarButtonX = 586, kKeyBarButtonSize = 32;
constexpr TColor kWhiteFrame = 0xFFFFFF;

// m_heldKeys is looked up by Qt key while the arrow code works with virtual keys, so the repeat
// timer translates here. Codes other than the arrows give 0.
int QtKeyOf(int vk) {
    switch (vk) {
    case kVkLeft: return Qt::Key_Left;
    case kVkUp: return Qt::Key_Up;
    case kVkRight: return Qt::Key_Right;
    case kVkDown: return Qt::Key_Down;
    default: return 0;
    }
}

// Whatever is not left, up or right counts as down, so callers must pass one of the four arrows.
int CommandOf(int vk) {
    switch (vk) {
    case kVkLeft: return CBarView::ID_KEY_LEFT;
    case kVkUp: return CBarView::ID_KEY_UP;
    case kVkRight: return CBarView::ID_KEY_RIGHT;
    default: return CBarView::ID_KEY_DOWN;
    }
}

// The row the list shows selected (else its current row), -1 when none.
int ChosenRow(const QTreeWidget* list) {
    if (!list) return -1;
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    QTreeWidgetItem* row = selected.isEmpty() ? list->currentItem() : selected.front();
    // Qt gives -1 as well for an item that is not a top-level row.
    return row ? list->indexOfTopLevelItem(row) : -1;
}

} // namespace

// ---- the stylus ----

int CLumetraView::PickTolerance() const {
    const int w = GetClientWidth();
    if (w <= 0) return 1;
    // One font size in pixels, turned into data units at the present zoom, plus 1 so that it does
    // not fall to 0 when zoomed far in. With a font of 12, a view of 8000 units and 600 pixels of
    // width it is 12 * 8000 / 600 + 1 = 161.
    return static_cast<int>(static_cast<double>(m_nFontSize) * (m_model.GetViewEndX() - m_model.GetViewStartX()) / w + 1.0);
}

// An index of -1 means that all markers are active and move together; each marker's flag is set to
// match.
void CLumetraView::SetActiveMarker(int index) {
    m_nActiveMarker = index;
    for (int i = 0; i < m_markerSet.GetCount(); ++i)
        m_markerSet.GetMarker(i)->m_bActive = index == -1 || i == index ? 1 : 0;
}

void CLumetraView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
    // Marks a press whose release is still due; whichever comes first, the real release or the
    // watchdog's, clears it.
    m_bPressOpen = true;
    OnLButtonDown(e->position().toPoint());
}

void CLumetraView::mouseMoveEvent(QMouseEvent* e) { OnMouseMove(e->position().toPoint()); }

void CLumetraView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    // The view keeps the pointer from the press to the release, so a release the watchdog already made
    // (the pointer had left the view) arrives here too: it is no second tap.
    if (!m_bPressOpen) return;
    m_bPressOpen = false;
    OnLButtonUp(e->position().toPoint());
}

// A double tap is two taps; the second press has no meaning of its own.
void CLumetraView::mouseDoubleClickEvent(QMouseEvent*) {}

void CLumetraView::OnLButtonDown(const QPoint& point) {
    // A press on the graph folds the control panel's groups, even with no trace open.
    if (m_pControlPanel)
        for (int g = 0; g < 3; ++g) m_pControlPanel->ExpandGroup(g, false);
    if (!m_pTraceList || m_pTraceList->GetCount() == 0) return;
    // The clip rectangle is taken along with the timer, since the watchdog judges the pointer
    // against it. A timer still running from an earlier press is kept.
    if (!m_nDragTimer) {
        m_rcDragClip = TRect(0, 0, GetClientWidth(), GetClientHeight());
        m_nDragTimer = hh::Timers().Start(kWatchdogMs, [this] { OnDragWatchTimer(); });
    }
    g_ptLastPress = TPoint(point.x(), point.y());
    g_bPressOnEventBar = false;
    // While the move window is open the event strip takes no press, and the press goes on to the
    // markers.
    const bool moveDialogShown = m_pMoveMarkerDlg && m_pMoveMarkerDlg->isVisible();
    if (!moveDialogShown && m_eventBar.OnClick(point.x(), point.y())) {
        g_bPressOnEventBar = true;
        // The chosen mark's frame went onto the front picture: shown now, not at some later paint.
        update();
        return;
    }
    // Markers are placed in data units, so the pointer's x is converted before any comparison. The
    // pixel coordinates are passed to the hit test as well.
    const int x = static_cast<int>(m_model.PixelToDataX(point.x()));
    CMarker* m = m_markerSet.HitTest(x, PickTolerance(), point.y(), point.x());
    if (!m) {
        // A press beside the markers opens a frame; whether it was a frame or a tap is known at
        // the release.
        m_rubberBand.Begin(point.x(), point.y());
        return;
    }
    m_markerSet.m_bDragging = 1;
    m_markerSet.m_nDragIndex = m->GetIndex();
    if (m_pPens) setCursor(m_pPens->m_hCursorGraph);
    if (m_nActiveMarker < 0) return; // all markers move together, from the first move on
    // Compared before SetActiveMarker overwrites the old index. Only a change of marker needs the
    // new look and the button texts.
    const bool changed = m_nActiveMarker != m->GetIndex();
    SetActiveMarker(m->GetIndex());
    m_markerSet.MoveMarker(m->GetIndex(), x);
    if (changed) {
        // The traces themselves have not changed, so the coming paint need not draw them again.
        m_bRedrawTraces = 0;
        Invalidate();
        UpdateActiveMarkerButtons();
    }
}

void CLumetraView::OnMouseMove(const QPoint& point) {
    if (!m_pTraceList || m_pTraceList->GetCount() == 0) return;
    const int x = static_cast<int>(m_model.PixelToDataX(point.x()));
    if (m_markerSet.m_bDragging) {
        const int drag = m_markerSet.m_nDragIndex;
        // The set is shifted by the distance from the dragged marker to the pointer, so that
        // marker lands under it and the spacing stays. A dragged marker at 1000 with the pointer
        // at 1040 shifts them all by 40.
        if (m_nActiveMarker == -1)
            m_markerSet.ShiftAll(x - m_markerSet.GetMarker(drag)->GetPosition());
        else
            m_markerSet.MoveMarker(drag, x);
    } else if (m_rubberBand.IsTracking()) {
        m_rubberBand.Track(point.x(), point.y());
        // The repaint brings a fresh front picture, onto which PaintInputLayer draws the frame at
        // its new size.
        Invalidate();
    } else {
        // The pointer's own row, so that a short marker takes the pointer only near the trace.
        const bool over = m_markerSet.HitTest(x, PickTolerance(), point.y(), point.x()) != nullptr;
        if (m_pPens) setCursor(over ? m_pPens->m_hCursorGraph : m_pPens->m_hCursorArrow);
    }
}

void CLumetraView::OnLButtonUp(const QPoint& point) {
    if (!m_pTraceList || m_pTraceList->GetCount() == 0) return;
    // Read before a frame ends: the frame may change the window.
    const int x = static_cast<int>(m_model.PixelToDataX(point.x()));
    const bool moveDialogShown = m_pMoveMarkerDlg && m_pMoveMarkerDlg->isVisible();
    // A press on the graph may have taken the keys from the move window, so each way out of the
    // release hands the focus back to it while it is open.
    auto focusMoveDialog = [&] {
        if (moveDialogShown) m_pMoveMarkerDlg->setFocus();
    };
    if (g_bPressOnEventBar) {
        focusMoveDialog();
        return;
    }
    if (m_nDragTimer) hh::Timers().Stop(m_nDragTimer);
    m_nDragTimer = 0;
    // The marker already followed the pointer during the moves, so the release has only to end the
    // drag.
    if (m_markerSet.m_bDragging) {
        m_markerSet.m_bDragging = 0;
        if (m_pPens) setCursor(m_pPens->m_hCursorArrow);
        focusMoveDialog();
        return;
    }
    // Both sides must exceed 10 pixels to count as a frame. A stroke 40 wide and 6 high is
    // therefore handled as a tap.
    if (m_rubberBand.IsTracking() && std::abs(point.x() - g_ptLastPress.x) > 10 && std::abs(point.y() - g_ptLastPress.y) > 10) {
        m_rubberBand.End(point.x(), point.y());
        m_markerSet.m_bDragging = 0;
        focusMoveDialog();
        return;
    }
    // A tap. The frame is still ended and reported: its owner judges its size.
    if (m_rubberBand.IsTracking()) m_rubberBand.End(point.x(), point.y());
    // With one marker active, FindTapTarget decides: true moves that marker to the tap, false with
    // a target makes the target active and moves it there, and false without one leaves the
    // markers alone.
    if (m_nActiveMarker >= 0) {
        int target = -1;
        if (m_markerSet.FindTapTarget(m_nActiveMarker, x, &target)) {
            m_markerSet.MoveMarker(m_nActiveMarker, x);
        } else if (target >= 0) {
            const bool changed = target != m_nActiveMarker;
            SetActiveMarker(target);
            m_markerSet.MoveMarker(target, x);
            if (changed) {
                m_bRedrawTraces = 0;
                Invalidate();
                UpdateActiveMarkerButtons();
            }
        }
    } else {
        const bool splice = m_nMarkerMethod == 3;
        auto pos = [this](int i) { return m_markerSet.GetMarker(i)->GetPosition(); };
        // With all markers active the tap moves the whole set. With method 3 marker 2 lands on it,
        // otherwise the nearer of markers 1 and 3, with a tie going to 1. For markers at 1000 and
        // 3000 a tap at 2500 picks marker 3, so the set shifts by -500 and marker 1 ends at 500.
        int lands = 2;
        if (!splice) lands = std::abs(x - pos(3)) < std::abs(x - pos(1)) ? 3 : 1;
        m_markerSet.ShiftAll(x - pos(lands));
        // Hidden and shown again: repainted with a fresh label layout.
        CMarker* last = m_markerSet.GetMarker(splice ? 4 : 3);
        last->SetVisible(false);
        last->SetVisible(true);
    }
    m_markerSet.m_bDragging = 0;
    focusMoveDialog();
}

void CLumetraView::OnDragWatchTimer() {
    // The two optional functions stand in for the real pointer position and the widget under it.
    const QPoint global = m_cursorPos ? m_cursorPos() : QCursor::pos();
    const QPoint p = mapFromGlobal(global);
    QWidget* under = m_windowAt ? m_windowAt(global) : QApplication::widgetAt(global);
    // The gesture goes on while the pointer is inside the rectangle and the view itself is on top
    // there. Another window over the graph ends it too.
    if (m_rcDragClip.Contains(TPoint(p.x(), p.y())) && under == this) return;
    hh::Timers().Stop(m_nDragTimer);
    m_nDragTimer = 0;
    const TRect& r = m_rcDragClip;
    // The release is made at the nearest point of the rectangle, so a drag that ran off the side
    // ends at the edge.
    const int x = p.x() > r.Right ? r.Right : p.x() < r.Left ? r.Left : p.x();
    const int y = p.y() > r.Bottom ? r.Bottom : p.y() < r.Top ? r.Top : p.y();
    // Cleared before the release is acted on, so that the real release, when it comes, is dropped
    // in mouseReleaseEvent.
    m_bPressOpen = false;
    OnLButtonUp(QPoint(x, y));
}

void CLumetraView::PaintInputLayer() {
    // The frame being dragged lives on the front picture, which each paint copies anew.
    if (!m_rubberBand.IsTracking()) return;
    const TPoint a = m_rubberBand.m_ptStart, b = m_rubberBand.m_ptCurrent;
    // The frame can be dragged in any direction, so the corners are sorted: from (200, 150) to
    // (80, 60) it is drawn as 80, 60, 200, 150.
    m_frontDC.Canvas().DrawFocusRect(TRect(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)));
}

// ---- the active marker and the lines that follow the markers ----

void CLumetraView::SelectNextMarker(bool forward) {
    // From the state with all markers active the search begins just outside the set: at -1
    // forward, which finds the first visible marker, or at the count backward, which finds the
    // last. When no further marker is visible the result is -1, so stepping past the end makes all
    // markers active again.
    const int from = m_nActiveMarker == -1 ? (forward ? -1 : m_markerSet.GetCount()) : m_nActiveMarker;
    const CMarker* next = forward ? m_markerSet.GetNextVisible(from) : m_markerSet.GetPrevVisible(from);
    int active = next ? next->GetIndex() : -1;
    // With the move window open the step found above gives way to m_nLastActiveMarker.
    if (m_pMoveMarkerDlg && m_pMoveMarkerDlg->isVisible()) active = m_nLastActiveMarker;
    SetActiveMarker(active);
    UpdateActiveMarkerButtons();
    m_bRedrawTraces = 0;
    Invalidate();
}

void CLumetraView::UpdateFitLines(CMarker* moved) {
    if (!moved) return;
    // The first DrawFitLine has to run while the fit still holds its old points and result; the
    // second draws the line after the refit.
    auto refit = [this](CLineFit* fit, int first, int second) {
        DrawFitLine(fit);
        fit->m_nPoint1 = m_markerSet.GetMarker(first)->GetPosition();
        fit->m_nPoint2 = m_markerSet.GetMarker(second)->GetPosition();
        FitLine(fit);
        DrawFitLine(fit);
    };
    const int index = moved->GetIndex();
    if (m_nMarkerMethod == 2) {
        // The fit spans markers 1 and 3, whichever marker moved.
        refit(m_pFitA, 1, 3);
    } else if (m_nMarkerMethod == 3) {
        if (m_nActiveMarker >= 0) {
            // Each line hangs on two markers, so moving marker 2 leaves both as they are.
            if (index == 0 || index == 1) refit(m_pFitA, 0, 1);
            if (index == 3 || index == 4) refit(m_pFitB, 3, 4);
            return;
        }
        // When the set moves as a whole both fits change. Both are drawn at their old places
        // before any point is overwritten, then each is fitted and drawn anew.
        DrawFitLine(m_pFitA);
        DrawFitLine(m_pFitB);
        m_pFitA->m_nPoint1 = m_markerSet.GetMarker(0)->GetPosition();
        m_pFitA->m_nPoint2 = m_markerSet.GetMarker(1)->GetPosition();
        m_pFitB->m_nPoint1 = m_markerSet.GetMarker(3)->GetPosition();
        m_pFitB->m_nPoint2 = m_markerSet.GetMarker(4)->GetPosition();
        FitLine(m_pFitA);
        DrawFitLine(m_pFitA);
        FitLine(m_pFitB);
        DrawFitLine(m_pFitB);
    }
}

// ---- the key-control bar ----

void CLumetraView::PlaceFullScreenButton() {
    if (!m_pFullScreenBtn) return;
    // At the bottom of the view's window, in the button's parent (the main window).
    QWidget* parent = m_pFullScreenBtn->parentWidget();
    // mapTo needs a parent that is the view or one of its ancestors. For any other the view's own
    // height has to do.
    const QPoint bottom = parent && (parent == this || parent->isAncestorOf(this)) ? mapTo(parent, QPoint(0, height()))
                                                                                  : QPoint(0, height());
    // Placed 52 pixels above the bottom with a height of 32, which leaves a gap of 20: a view that
    // ends at 400 has the button at 348.
    m_pFullScreenBtn->setGeometry(kKeyBarButtonX, bottom.y() - 52, kKeyBarButtonSize, kKeyBarButtonSize);
    m_pFullScreenBtn->raise();
}

void CLumetraView::OnKeyBarEnter() {
    // One key has two uses: with the bar closed it opens the bar, with the bar open it goes to the
    // bar as its Enter.
    if (m_bKeyBarShown) {
        if (m_pFrame) m_pFrame->KeyControlKey(ID_KEY_ENTER);
        return;
    }
    m_bKeyBarShown = 1;
    // In full screen the bar changes the room for the graph, so the traces are marked for
    // redrawing before the frame shows it. The button is placed afterwards, by the view's new
    // bottom edge.
    if (m_bFullScreen) m_bRedrawTraces = 1;
    if (m_pFrame) m_pFrame->ShowKeyControlBar();
    if (m_bFullScreen) {
        PlaceFullScreenButton();
        if (m_pFullScreenBtn) m_pFullScreenBtn->SetBitmaps(291, 7002);
    }
}

void CLumetraView::OnKeyBarClose() {
    // Escape with no bar open does nothing, so the layout is not touched needlessly.
    if (!m_bKeyBarShown) return;
    m_bKeyBarShown = 0;
    if (m_bFullScreen) m_bRedrawTraces = 1;
    if (m_pFrame) m_pFrame->HideKeyControlBar();
    if (m_bFullScreen && m_pFullScreenBtn) {
        PlaceFullScreenButton();
        m_pFullScreenBtn->update();
    }
}

// ---- key modes ----

void CLumetraView::ShowKeyModeHint() {
    if (!m_pKeyModeHint) return;
    m_pKeyModeHint->show();
    m_pKeyModeHint->raise();
    // A hint already on show starts its 2000 ms afresh; otherwise the old timer would hide the new
    // text too early.
    if (m_nHintTimer) hh::Timers().Stop(m_nHintTimer);
    m_nHintTimer = hh::Timers().Start(kHintMs, [this] { HideKeyModeHint(); });
    // The keys must keep reaching the view, not the hint window.
    setFocus();
}

void CLumetraView::HideKeyModeHint() {
    if (m_nHintTimer) hh::Timers().Stop(m_nHintTimer);
    m_nHintTimer = 0;
    if (m_pKeyModeHint) m_pKeyModeHint->hide();
}

void CLumetraView::NextKeyMode() {
    if (!m_pTraceList || m_pTraceList->GetCount() == 0) return;
    // An open key-control bar takes the key as its Enter, and the mode does not change.
    if (m_bKeyBarShown) {
        OnKeyBarEnter();
        return;
    }
    auto normalDelayBack = [this] {
        if (m_pArrows) m_pArrows->SetFirstDelay(savedFirstDelay_);
    };
    // The normal delay is read once before the modes are stepped, so that restoring it has a real
    // value even if zoom mode was never entered from here.
    if (!m_bNormalDelayRead && m_pArrows) {
        savedFirstDelay_ = m_pArrows->GetFirstDelay();
        m_bNormalDelayRead = true;
    }
    const bool moveDialogShown = m_pMoveMarkerDlg && m_pMoveMarkerDlg->isVisible();
    int text = 0;
    // The modes run from 0 (markers) to 1 (zoom), 2 (scroll) and 3 (event table), then back to 0.
    // Each case sets the next mode.
    switch (m_nKeyMode) {
    case 0:
        m_nKeyMode = 1;
        text = 32886;
        if (m_pArrows) {
            // Zoom mode gives the arrow pad a longer first delay of 1500 ms. The present delay is
            // saved first; the step out of zoom mode puts it back.
            savedFirstDelay_ = m_pArrows->GetFirstDelay();
            m_pArrows->SetFirstDelay(kZoomFirstDelay);
        }
        break;
    case 1:
        m_nKeyMode = 2;
        text = 32887;
        normalDelayBack();
        break;
    case 2:
        normalDelayBack();
        // Full screen has no event table, so the cycle closes here, from 2 to 0.
        if (m_bFullScreen) {
            m_nKeyMode = 0;
            UpdateActiveMarkerButtons();
            break;
        }
        m_nKeyMode = 3;
        if (m_pTabBar && m_pEventMarksPage && !m_pEventMarksPage->isVisible()) {
            m_pEventMarksPage->show();
            m_pAnalysisPage->hide();
            m_pTracesPage->hide();
            m_pEventMarksPage->raise();
            // Selected as the program selects it: the tab bar reports only the user's choices.
            const QSignalBlocker quiet(m_pTabBar->m_tabCtrl);
            m_pTabBar->m_tabCtrl->setCurrentIndex(1);
        }
        text = 34958;
        if (m_pEventMarksPage) {
            // The keys go to whichever table is in front, the sections or the events.
            const bool sections = m_pEventMarksPage->m_tabLists->currentIndex() == 1;
            (sections ? m_pEventMarksPage->m_pageSections.m_lstBody : m_pEventMarksPage->m_pageEvents.m_lstBody)->setFocus();
        }
        break;
    default:
        m_nKeyMode = 0;
        normalDelayBack();
        // The analysis page returns to the front, unless the move window is open; then the event
        // page stays where it is.
        if (m_pTabBar && m_pEventMarksPage && m_pEventMarksPage->isVisible() && !moveDialogShown) {
            m_pEventMarksPage->hide();
            m_pAnalysisPage->show();
            m_pTracesPage->hide();
            m_pAnalysisPage->raise();
            const QSignalBlocker quiet(m_pTabBar->m_tabCtrl);
            m_pTabBar->m_tabCtrl->setCurrentIndex(0);
        }
        UpdateActiveMarkerButtons();
        break;
    }
    // Mode 0 shows the active marker, which UpdateActiveMarkerButtons has already written. The
    // other modes put their caption on the same buttons, on the move window and in the hint.
    if (m_nKeyMode != 0) {
        const QString caption = hh::Str(text);
        for (CDialogBar* page : {static_cast<CDialogBar*>(m_pEventMarksPage), static_cast<CDialogBar*>(m_pAnalysisPage)})
            if (page) page->SetDlgItemText(ID_ACTIVE_MARKER, caption);
        if (m_pMoveMarkerDlg) {
            m_pMoveMarkerDlg->SetKeyModeText(caption);
            m_pMoveMarkerDlg->SetFrameColor(kWhiteFrame);
        }
        if (m_pKeyModeHint) m_pKeyModeHint->SetText(caption);
        if (m_pAnalysisPage && m_pAnalysisPage->m_btnActiveMarker) m_pAnalysisPage->m_btnActiveMarker->SetFrameColor(kWhiteFrame);
        if (m_pEventMarksPage && m_pEventMarksPage->m_btnActiveMarker) m_pEventMarksPage->m_btnActiveMarker->SetFrameColor(kWhiteFrame);
    }
    if (m_bFullScreen) ShowKeyModeHint();
}

void CMoveMarkerDlg::NextKeyMode() {
    // From this window the modes run 0, 1, 2, 0: the event table is not offered. A key-control bar
    // left open would take the step as its Enter and run its chosen action (this window's own opening
    // among them): the mode steps as without the bar.
    if (!m_pView) return;
    // Taken for mode 3, the step goes through the view's last case, which returns to 0 and leaves
    // the event table alone.
    if (m_pView->m_nKeyMode == 2) m_pView->m_nKeyMode = 3;
    // The flag is lowered for this one call and then restored, so the bar itself stays open.
    const uint8_t keyBar = m_pView->m_bKeyBarShown;
    m_pView->m_bKeyBarShown = 0;
    m_pView->NextKeyMode();
    m_pView->m_bKeyBarShown = keyBar;
}

bool CMoveMarkerDlg::TakesKey(int vk) const { return vk == VK_TAB; }

bool CMoveMarkerDlg::PreTranslateKey(int vk) {
    if (vk != VK_TAB) return false;
    NextKeyMode();
    return true;
}

bool CMoveMarkerDlg::event(QEvent* e) {
    // Accepting the override tells Qt to deliver the key to the window as an ordinary key press
    // and not to fire a shortcut. A key with modifiers is left to the shortcuts.
    if (e->type() == QEvent::ShortcutOverride) {
        const auto* k = static_cast<QKeyEvent*>(e);
        if (k->modifiers() == Qt::NoModifier && TakesKey(hh::VirtualKeyFromQt(k->key()))) {
            e->accept();
            return true;
        }
    }
    return CCenteredDialog::event(e);
}

// ---- arrows and their auto-repeat ----

void CLumetraView::KeyStateChanged(int key, bool down) {
    if (down)
        m_heldKeys.insert(key);
    else
        m_heldKeys.erase(key);
}

void CLumetraView::OnArrow(int vk, bool pressed) {
    // An open key-control bar takes the arrows for itself, in every key mode.
    if (m_bKeyBarShown) {
        if (m_pFrame) m_pFrame->KeyControlKey(CommandOf(vk));
        return;
    }
    // A fresh press starts the view's own repeat timer; calls from that timer pass pressed as
    // false and skip this. Zoom mode starts no timer here.
    if (pressed && m_nKeyMode != 1) {
        // Another arrow ends the repeat of the one before, so the new key starts with its full
        // first delay.
        if (m_nHeldKey != vk && m_nArrowTimer) {
            hh::Timers().Stop(m_nArrowTimer);
            m_nArrowTimer = 0;
        }
        // Further presses of a key that is being held are ignored; the steps then come from the
        // timer alone, at its own pace.
        if (m_nArrowTimer) return; // the same key, already repeating
        m_nHeldKey = vk;
        m_nRepeatCount = 0;
        m_nHeldTime = 0;
        m_bFirstRepeatPending = 1;
        m_nArrowTimer = hh::Timers().Start(kRepeatTickMs, [this] { OnArrowRepeatTimer(); });
    }
    switch (m_nKeyMode) {
    case 0:
        if (vk == kVkLeft) StepMarkerLeft();
        if (vk == kVkRight) StepMarkerRight();
        if (vk == kVkUp || vk == kVkDown) {
            SelectNextMarker(vk == kVkUp);
            if (m_bFullScreen) ShowKeyModeHint();
        }
        break;
    case 1: {
        // The rows are left, up, right and down. Left and right use the first code of the pair, up
        // and down the second: for up, vk 38 gives row 1, which is ZOOM_NONE and ZOOM_IN.
        static constexpr int kCodes[4][2] = {{CGraphModel::ZOOM_OUT, CGraphModel::ZOOM_NONE},
                                             {CGraphModel::ZOOM_NONE, CGraphModel::ZOOM_IN},
                                             {CGraphModel::ZOOM_IN, CGraphModel::ZOOM_NONE},
                                             {CGraphModel::ZOOM_NONE, CGraphModel::ZOOM_OUT}};
        const int* code = kCodes[vk - kVkLeft];
        if (m_model.CanZoom(code[0], code[1])) m_model.Zoom(code[0], code[1]);
        break;
    }
    case 2:
        // The Windows scroll codes for line left and line up have the same value, as have line
        // right and line down, so one pair serves both directions.
        if (vk == kVkLeft || vk == kVkRight)
            m_model.OnHScroll(vk == kVkLeft ? SB_LINELEFT : SB_LINERIGHT, 0);
        else
            m_model.OnVScroll(vk == kVkUp ? SB_LINELEFT : SB_LINERIGHT, 0);
        break;
    case 3:
        if (vk == kVkUp) SelectPrevEvent();
        if (vk == kVkDown) SelectNextEvent();
        if (vk == kVkLeft || vk == kVkRight) EventTableArrow(vk == kVkLeft);
        break;
    default: break;
    }
}

void CLumetraView::OnArrowRepeatTimer() {
    // The repeat lasts while the key is down or the stylus is held. Clearing the key as well lets
    // the next press start anew.
    if (!m_heldKeys.count(QtKeyOf(m_nHeldKey)) && !m_bStylusDown) {
        hh::Timers().Stop(m_nArrowTimer);
        m_nArrowTimer = 0;
        m_nHeldKey = 0;
        return;
    }
    m_nHeldTime += kRepeatTickMs;
    // The time is counted in ticks of 20 ms, so a first delay of 300 ms takes 15 ticks. After the
    // first repeat the shorter or longer repeat delay takes over.
    const unsigned wait = m_bFirstRepeatPending ? static_cast<unsigned>(m_nArrowFirstDelay) : static_cast<unsigned>(m_nArrowRepeatDelay);
    if (m_nHeldTime < wait) return;
    m_bFirstRepeatPending = 0;
    m_nHeldTime = 0;
    ++m_nRepeatCount;
    OnArrow(m_nHeldKey, false);
    // The step may have stopped the timer, and then it stays stopped. Otherwise it is started
    // again, so that the next tick is counted from the end of the step.
    if (m_nArrowTimer) {
        hh::Timers().Stop(m_nArrowTimer);
        m_nArrowTimer = hh::Timers().Start(kRepeatTickMs, [this] { OnArrowRepeatTimer(); });
    }
}

void CLumetraView::EventTableArrow(bool left) {
    if (!m_pEventMarksPage) return;
    CEventMarksPage& page = *m_pEventMarksPage;
    QTreeWidget* events = page.m_pageEvents.m_lstBody;
    QTreeWidget* sections = page.m_pageSections.m_lstBody;
    if (left) {
        if (page.m_tabLists->currentIndex() != 1) return;
        const int k = ChosenRow(events);
        if (k < 0) return;
        // Row k of the event table is centred and mark k - 1 asked for: row 3 gives mark 2. As
        // long as a mark is active afterwards the sections stay in front; otherwise the events
        // table comes up with its first row selected.
        CentreOnEvent(k);
        m_eventBar.SetActiveMark(k - 1);
        if (m_eventBar.GetActiveMark() >= 0) return;
        {
            // The tab's signal is held back, so the pages are shown and hidden by hand below.
            const QSignalBlocker quiet(page.m_tabLists);
            page.m_tabLists->setCurrentIndex(0);
        }
        page.m_pageEvents.show();
        page.m_pageSections.hide();
        page.m_pageEvents.raise();
        if (QTreeWidgetItem* first = events->topLevelItem(0)) {
            events->setCurrentItem(first);
            first->setSelected(true);
            events->setFocus();
        }
        return;
    }
    if (page.m_tabLists->currentIndex() != 0) return;
    const int k = ChosenRow(sections);
    if (k < 0 || k >= sections->topLevelItemCount()) return;
    // The search ends with the marks; no section of that row changes nothing.
    const int mark = SectionStartMark(k);
    if (mark >= 0) m_eventBar.SetActiveMark(mark);
}

// ---- marker steps ----

void CLumetraView::StepMarker(bool left) {
    if (!m_pTraceList || m_pTraceList->GetCount() == 0) return;
    const int s = m_model.GetViewStartX(), e = m_model.GetViewEndX();
    const int w = GetClientWidth();
    // The scroll position is read once at the start, and scroll() sets an absolute position from
    // it.
    const int p0 = m_model.m_hBar.nPos;
    const int scrollStep = ScrollStep(m_model.m_hBar, s, e, m_model.GetLimitStartX(), m_model.GetLimitEndX(), true);
    // At least one data unit: zoomed far in, the pixel step can round down to 0 and the marker
    // would not move.
    int step = std::max(1, static_cast<int>(m_model.PixelSpanX(m_dStepPixels)));
    // A key held long enough changes to the fast step, counted in repeats of the running timer. A
    // single press keeps the normal step.
    if (m_nArrowTimer && m_nRepeatCount > static_cast<unsigned>(m_nFastStepAfter))
        step = static_cast<int>(m_model.PixelSpanX(m_dFastStepPixels));
    auto pos = [this](int i) { return m_markerSet.GetMarker(i)->GetPosition(); };
    auto scroll = [&](int by) { m_model.ScrollTo(p0 + by, SB_HORZ, true); };
    const int a = m_nActiveMarker;
    if (a >= 0 && a < m_markerSet.GetCount()) {
        // A marker outside the view is brought in, not stepped: in a view from 1000 to 5000 a
        // marker at 200 goes to 2000, and one at 6000 goes to 4000.
        const int quarter = (e - s) / 4;
        if (pos(a) < s)
            m_markerSet.MoveMarker(a, s + quarter);
        else if (pos(a) > e)
            m_markerSet.MoveMarker(a, e - quarter);
        else
            m_markerSet.MoveMarkerBy(a, left ? -step : step);
        // On reaching the edge the view scrolls, and the marker is set on the edge of the new
        // view, so the limits are asked for again and not taken from s and e.
        if (left && pos(a) <= s) {
            scroll(-scrollStep);
            m_markerSet.MoveMarker(a, m_model.GetViewStartX());
        } else if (!left && pos(a) >= e) {
            scroll(scrollStep);
            m_markerSet.MoveMarker(a, m_model.GetViewEndX());
        }
        return;
    }
    // All markers together.
    const bool splice = m_nMarkerMethod == 3;
    // The outermost markers in use: 0 and 4 with method 3, otherwise 1 and 3.
    const int outerLeft = splice ? 0 : 1, outerRight = splice ? 4 : 3;
    auto P = [&](double f) { return static_cast<int>(m_model.PixelToDataX(static_cast<int>(w * f))); };
    auto shown = [&](int i) { return s <= pos(i) && pos(i) <= e; };
    auto inside = [&](int i) { return s < pos(i) && pos(i) < e; };
    int d = left ? -step : step;
    // A set wholly outside the view is brought back: from the right its left marker lands at 75%
    // of the width, from the left its right marker at 25%. In a view from 0 to 1000 markers at
    // 1200 and 1500 shift by -450, to 750 and 1050.
    if (pos(outerLeft) > e && pos(outerRight) > e)
        d = P(0.75) - pos(outerLeft);
    else if (pos(outerLeft) < s && pos(outerRight) < s)
        d = P(0.25) - pos(outerRight);
    else if (pos(outerLeft) < s && pos(outerRight) > e) {
        // With the outer markers on both sides of the view, the one that comes in from the side
        // opposite to the move is set in the middle. With method 3 marker 2 goes there, provided
        // none of the inner three is visible.
        if (!splice)
            d = P(0.5) - pos(left ? 3 : 1);
        else if (!shown(2) && !shown(3) && !shown(1))
            d = P(0.5) - pos(2);
    }
    m_markerSet.ShiftAll(d);
    int k;
    if (splice) {
        // With method 3 an inner marker in view is enough, and the view does not scroll.
        if (shown(2) || shown(3) || shown(1)) return;
        // Picks the marker that decides on scrolling: the trailing one while it is inside the
        // view, else the leading one. The positions are those after the shift.
        k = left ? (inside(4) ? 4 : 0) : (inside(0) ? 0 : 4);
    } else {
        k = left ? (inside(3) ? 3 : 1) : (inside(1) ? 1 : 3);
    }
    // The view scrolls once that marker is within 10 pixels of the edge it is moving towards, or
    // past it.
    if (left && m_model.DataToPixelX(pos(k)) - 10.0 < 0) scroll(-scrollStep);
    if (!left && m_model.DataToPixelX(pos(k)) + 10.0 > w) scroll(scrollStep);
}

// ---- commands ----

bool CLumetraView::OnInputCommand(int id) {
    // True means the command was handled here; false leaves it to the caller.
    switch (id) {
    case ID_KEY_ENTER:
    case CKeyControlBar::kAction: OnKeyBarEnter(); return true;
    case ID_KEY_ESCAPE:
    case CKeyControlBar::kClose: OnKeyBarClose(); return true;
    case ID_NEXT_KEY_MODE:
    case ID_KEY_MODE_BUTTON:
    case ID_KEY_MODE_BUTTON2: NextKeyMode(); return true;
    case ID_KEY_LEFT: OnArrowLeft(true); return true;
    case ID_KEY_RIGHT: OnArrowRight(true); return true;
    case ID_KEY_UP: OnArrowUp(true); return true;
    case ID_KEY_DOWN: OnArrowDown(true); return true;
    case ID_MARKER_LEFT: StepMarkerLeft(); return true;
    case ID_MARKER_RIGHT: StepMarkerRight(); return true;
    case ID_MARKER_L: SelectNextMarker(true); return true;
    default: return false;
    }
}

void CLumetraView::StopInputTimers() {
    // The timers' callbacks hold the view's address, so none may run on after the view has gone.
    // The handles are zeroed too, so a second call does nothing and the next press can start a
    // timer again.
    for (int* timer : {&m_nDragTimer, &m_nArrowTimer, &m_nHintTimer}) {
        if (*timer) hh::Timers().Stop(*timer);
        *timer = 0;
    }
}
