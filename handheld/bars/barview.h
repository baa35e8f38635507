#pragma once
// The trace view as the bars reach it. The bars sit below the view (the view writes its read-outs and
// states into them), so they call it through this base, which the view implements.
#include "handheld/kit/messages.h"

#include <cstdint>

class CEventBar;

class CBarView {
public:
    // View commands of the accelerator table and of the bars.
    enum : int {
        ID_KEY_LEFT = 32912, ID_KEY_RIGHT = 32913, ID_KEY_UP = 32914, ID_KEY_DOWN = 32915,
        ID_KEY_SHIFT = 32917, ID_NEXT_KEY_MODE = 32918, ID_KEY_ENTER = 32951, ID_KEY_ESCAPE = 38000,
        ID_PREV_TRACE = 1093, ID_NEXT_TRACE = 1094, ID_KEY_MODE_BUTTON = 1255, ID_KEY_MODE_BUTTON2 = 1078,
        ID_ACTIVE_MARKER = 1256, ID_ARROWS = 1379, ID_TEMPLATE_MENU = 1229, ID_TEMPLATE_MENU2 = 1284,
        ID_FILTER = 1132, ID_EVENT_MARKERS = 1249, ID_MARKS_MENU = 1337, ID_MARKER_LEFT = 1062,
        ID_MARKER_L = 1060, ID_MARKER_RIGHT = 1061, ID_ZOOM_IN = 1055, ID_ZOOM_OUT = 1054, ID_FULL_TRACE = 1056,
        ID_MEAS_BUFFER = 1290, ID_EVENT_MARKERS_MENU = 32946,
    };

    virtual ~CBarView() = default;

    // Where commands the view does not handle go next (the document).
    CCommandTarget* m_pNextTarget = nullptr;
    // The event strip under the graph.
    CEventBar* m_pEventBar = nullptr;
    int32_t m_nKeyMode = 0;    // arrow keys: 0 marker, 1 zoom, 2 scroll, 3 event table
    uint8_t m_bKeyControl = 0; // operation by hardware keys
    uint8_t m_bFullScreen = 0; // full-screen graph

    // A view command (one of the ids above, or the document's).
    virtual bool OnCmdMsg(int commandId) = 0;
    virtual void NextKeyMode() = 0;
    virtual void SelectNextEvent() = 0;
    virtual void SelectPrevEvent() = 0;
    virtual void OnCreateTemplate() = 0;
    virtual void ApplyTemplate(int slot) = 0;
    virtual void ToggleFullScreen() = 0;
    virtual void HideKeyHelp() = 0;
    // A row of the events list (or of the sections list) was clicked.
    virtual void OnEventListClick(int row) = 0;
    virtual void OnSectionListClick(int row) = 0;
};
