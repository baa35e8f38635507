#pragma once
// The one register of the handheld program's private window messages. A posted message is queued as an
// event and handled after whatever posted it (a control's notification) has finished; a sent one is a
// direct call that returns the receiver's answer.
#include <QEvent>

#include <cstddef>
#include <cstdint>

class QObject;

enum HhMessage : int {
    WM_MARKER_MOVED = 0x406,
    WM_MARKER_LAYOUT = 0x407,      // marker -> view: a canvas for its drawing
    WM_FRAME_SELECTED = 0x408,     // rubber band -> view
    WM_OVERVIEW_CLICK = 0x409,     // overview window -> view
    WM_TREE_CHECK_TOGGLED = 0x40A,
    WM_TRACE_VISIBILITY = 0x40B,
    WM_DEVICE_STARTUP = 0x40C,
    WM_EVENT_SELECTED = 0x40D,
    WM_TAB_SELECTED = 0x40F,
    WM_MEAS_PROGRESS = 0x410,
    WM_MEAS_STARTED = 0x411,
    WM_MEAS_PAUSED = 0x412,
    WM_MEAS_FINISHED = 0x413,
    WM_FILL_TREE_ITEM = 0x417,
    WM_TREE_ITEM_SELECTED = 0x418,
    WM_VIEW_PRIVATE1 = 0x419, // the view's own
    WM_SELECT_NEXT_MARKER = 0x41A,
    WM_MEAS_SAVED = 0x41B,
    WM_MEAS_AUTOANALYSIS = 0x41D,
    WM_MEAS_ERROR = 0x41E,
};

// WM_MEAS_SAVED's lParam: 1 saved; this: the autosave failed, with the system's error number in wParam.
constexpr intptr_t kMeasSaveFailed = 2;

struct THhMessageEntry {
    int value;
    const char* name;
};
// Every message of the register, in order.
extern const THhMessageEntry kHhMessages[];
extern const size_t kHhMessageCount;

// A window that takes private messages.
class CMessageTarget {
public:
    virtual ~CMessageTarget() = default;
    virtual intptr_t OnMessage(int message, intptr_t wParam, intptr_t lParam) = 0;
};

// The event that carries a posted message.
class THhMessageEvent : public QEvent {
public:
    THhMessageEvent(int message, intptr_t wParam, intptr_t lParam);
    static QEvent::Type EventType();
    const int message;
    const intptr_t wParam;
    const intptr_t lParam;
};

// Queues the message for `target` (a QObject that is also a CMessageTarget, see DispatchPosted).
void PostMessage(QObject* target, int message, intptr_t wParam = 0, intptr_t lParam = 0);
// Calls the receiver at once; 0 without one.
intptr_t SendMessage(CMessageTarget* target, int message, intptr_t wParam = 0, intptr_t lParam = 0);
// For a window's event(): hands a posted message to the target; false for other events.
bool DispatchPosted(QEvent* event, CMessageTarget& target);

// A window on the command route (frame, view, document): commands of buttons, menus and keys go to the
// nearest one up the parent chain, which hands what it does not handle on.
class CCommandTarget {
public:
    virtual ~CCommandTarget() = default;
    // True when the command was handled.
    virtual bool OnCmdMsg(int commandId) = 0;
};

// Sends a command from a control to the first command target among its ancestors; false when none
// handled it.
bool RouteCommand(QObject* from, int commandId);
