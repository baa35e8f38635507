/*
 * Carries the private messages between windows in two ways. PostMessage wraps a message in an
 * event for Qt's queue, and the receiving window's event handler passes it to DispatchPosted,
 * which unwraps it into OnMessage; SendMessage calls OnMessage directly. Commands travel
 * separately, up the parent chain, through RouteCommand.
 */
#include "handheld/kit/messages.h"

#include <QCoreApplication>

const THhMessageEntry kHhMessages[] = {
    {WM_MARKER_MOVED, "WM_MARKER_MOVED"},
    {WM_MARKER_LAYOUT, "WM_MARKER_LAYOUT"},
    {WM_FRAME_SELECTED, "WM_FRAME_SELECTED"},
    {WM_OVERVIEW_CLICK, "WM_OVERVIEW_CLICK"},
    {WM_TREE_CHECK_TOGGLED, "WM_TREE_CHECK_TOGGLED"},
    {WM_TRACE_VISIBILITY, "WM_TRACE_VISIBILITY"},
    {WM_DEVICE_STARTUP, "WM_DEVICE_STARTUP"},
    {WM_EVENT_SELECTED, "WM_EVENT_SELECTED"},
    {WM_TAB_SELECTED, "WM_TAB_SELECTED"},
    {WM_MEAS_PROGRESS, "WM_MEAS_PROGRESS"},
    {WM_MEAS_STARTED, "WM_MEAS_STARTED"},
    {WM_MEAS_PAUSED, "WM_MEAS_PAUSED"},
    {WM_MEAS_FINISHED, "WM_MEAS_FINISHED"},
    {WM_FILL_TREE_ITEM, "WM_FILL_TREE_ITEM"},
    {WM_TREE_ITEM_SELECTED, "WM_TREE_ITEM_SELECTED"},
    {WM_VIEW_PRIVATE1, "WM_VIEW_PRIVATE1"},
    {WM_SELECT_NEXT_MARKER, "WM_SELECT_NEXT_MARKER"},
    {WM_MEAS_SAVED, "WM_MEAS_SAVED"},
    {WM_MEAS_AUTOANALYSIS, "WM_MEAS_AUTOANALYSIS"},
    {WM_MEAS_ERROR, "WM_MEAS_ERROR"},
};
// The size is taken here because the header declares the array without its length.
const size_t kHhMessageCount = sizeof kHhMessages / sizeof kHhMessages[0];

THhMessageEvent::THhMessageEvent(int msg, intptr_t w, intptr_t l)
    : QEvent(EventType()), message(msg), wParam(w), lParam(l) {}

QEvent::Type THhMessageEvent::EventType() {
    // Qt assigns the number on the first call, and the static keeps it for the run. It is not a
    // compile-time constant, so it cannot be a case label.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void PostMessage(QObject* target, int message, intptr_t wParam, intptr_t lParam) {
    // The queue owns the event and deletes it after delivery; if the target is destroyed first, Qt
    // drops it.
    if (target) QCoreApplication::postEvent(target, new THhMessageEvent(message, wParam, lParam));
}

intptr_t SendMessage(CMessageTarget* target, int message, intptr_t wParam, intptr_t lParam) {
    return target ? target->OnMessage(message, wParam, lParam) : 0;
}

bool DispatchPosted(QEvent* event, CMessageTarget& target) {
    if (event->type() != THhMessageEvent::EventType()) return false;
    const auto* m = static_cast<THhMessageEvent*>(event);
    // The answer is discarded, as the poster has long gone on.
    target.OnMessage(m->message, m->wParam, m->lParam);
    return true;
}

bool RouteCommand(QObject* from, int commandId) {
    // The search starts at the sender itself. The first command target's answer is final: its
    // false does not send the loop further up.
    for (QObject* o = from; o; o = o->parent())
        if (auto* target = dynamic_cast<CCommandTarget*>(o)) return target->OnCmdMsg(commandId);
    return false;
}
