#pragma once
// Steps of the third and fourth rounds' view tests on the events table and the control panel, as the user
// takes them with the stylus. The second round's view file keeps its own, stricter ones under these names,
// so it does not include this header.
#include "handheld/app/mainframe.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/dialogs/movemarker.h"
#include "handheld/doc/doc.h"
#include "handheld/view/view.h"

#include <QTreeWidget>

namespace apptest {

inline CEventMarksPage& Marks(CMainFrame* frame) { return frame->m_wndTabBar.m_wndMarksPage; }

inline bool ShowMarks(CMainFrame* frame) {
    CMainTabBar& bar = frame->m_wndTabBar;
    for (int i = 0; i < bar.m_tabCtrl->count() && !Marks(frame).isVisible(); ++i)
        Tap(bar.m_tabCtrl, bar.m_tabCtrl->tabRect(i).center());
    return Marks(frame).isVisible();
}

// The event move window on the events table's row `row`, picked with the stylus; null when it did not open.
inline CMoveMarkerWindow* OpenMoveWindow(CMainFrame* frame, int row) {
    if (!ShowMarks(frame)) return nullptr;
    QTreeWidget* list = Marks(frame).m_pageEvents.m_lstBody;
    QTreeWidgetItem* item = list->topLevelItem(row);
    if (!item) return nullptr;
    list->scrollToItem(item);
    Tap(list->viewport(), list->visualItemRect(item).center());
    frame->OnCmdMsg(CLumetraDoc::ID_MOVE_MARK);
    Pump();
    auto* move = dynamic_cast<CMoveMarkerWindow*>(frame->m_pView->m_pMoveMarkerDlg.data());
    return move && move->isVisible() ? move : nullptr;
}

// A control panel button tapped where the user sees it: false when it is not in the panel's column.
inline bool TapPanel(CMainFrame* frame, int id) {
    CControlPanel& panel = frame->m_wndControlPanel;
    QWidget* w = panel.GetDlgItem(id);
    if (!w || !w->isVisible()) return false;
    const QPoint centre = w->mapTo(&panel, w->rect().center());
    if (!panel.rect().contains(centre)) return false;
    Tap(w, w->rect().center());
    return true;
}

} // namespace apptest
