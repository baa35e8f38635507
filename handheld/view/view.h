#pragma once
// The trace view as far as the frame, the bars and the document rely on it: the window that fills the
// frame's middle, takes the document's update hints, the bars' private messages and the view commands,
// and holds the arrow-key mode, the key-control and full-screen flags and the marker method. The graph
// itself (markers, zoom, event table) belongs to the view's own unit; here the view draws the background
// and the traces' names, and keeps a record of what reached it.
#include "handheld/kit/messages.h"
#include "handheld/graph/eventbar.h"
#include "handheld/graph/marker.h"

#include <QWidget>

#include <array>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CKeyHelpDlg;
class CRepeatStatic;
class CTraceItem;
class CTraceList;

// What the view asks of the frame around it.
class CViewFrame {
public:
    virtual ~CViewFrame() = default;
    virtual void ShowMarkerBar() = 0;
    virtual void HideMarkerBar() = 0;
    virtual void ShowKeyControlBar() = 0;
    virtual void HideKeyControlBar() = 0;
    // The control panel's next (forward) or previous ticked trace; true when the selection moved.
    virtual bool SelectNextTrace(bool forward) = 0;
    // A view key while the key-control bar is shown: the arrows move in it, Enter runs its action.
    // True when the bar took the key.
    virtual bool KeyControlKey(int viewCommand) {
        (void)viewCommand;
        return false;
    }
    // The active trace's filter was applied (true) or removed: the bars show which.
    virtual void FilterChanged(bool on) { (void)on; }
};

class CLumetraView : public QWidget, public CMessageTarget, public CCommandTarget {
public:
    // View commands of the accelerator table and of the bars.
    enum : int {
        ID_KEY_LEFT = 32912, ID_KEY_RIGHT = 32913, ID_KEY_UP = 32914, ID_KEY_DOWN = 32915,
        ID_KEY_SHIFT = 32917, ID_NEXT_KEY_MODE = 32918, ID_KEY_ENTER = 32951, ID_KEY_ESCAPE = 38000,
        ID_PREV_TRACE = 1093, ID_NEXT_TRACE = 1094, ID_KEY_MODE_BUTTON = 1255, ID_KEY_MODE_BUTTON2 = 1078,
        ID_ACTIVE_MARKER = 1256, ID_ARROWS = 1379, ID_TEMPLATE_MENU = 1229, ID_TEMPLATE_MENU2 = 1284,
        ID_FILTER = 1132, ID_EVENT_MARKERS = 1249, ID_MARKS_MENU = 1337, ID_MARKER_LEFT = 1062,
        ID_MARKER_L = 1060, ID_MARKER_RIGHT = 1061, ID_ZOOM_IN = 1055, ID_ZOOM_OUT = 1054, ID_FULL_TRACE = 1056,
        ID_MEAS_BUFFER = 1290,
    };

    explicit CLumetraView(QWidget* parent = nullptr);
    ~CLumetraView() override;

    // Where commands the view does not handle go next (the document).
    CCommandTarget* m_pNextTarget = nullptr;
    CViewFrame* m_pFrame = nullptr;
    // The measurement's automatic-analysis message: non-zero for the full analysis (the document's).
    std::function<void(intptr_t full)> m_onAutoAnalysis;
    const CTraceList* m_pTraceList = nullptr;
    const uint8_t* m_pInvertBackground = nullptr; // the document's setting
    const int32_t* m_pMarkerMethod = nullptr;      // the document's marker method
    CEventBar m_eventBar{this};
    CEventBar* m_pEventBar = &m_eventBar;
    // The analysis page's arrow picture, whose first delay the zoom mode lengthens.
    CRepeatStatic* m_pArrows = nullptr;

    int32_t m_nKeyMode = 0;      // arrow keys: 0 marker, 1 zoom, 2 scroll, 3 event table
    uint8_t m_bKeyControl = 0;   // operation by hardware keys
    uint8_t m_bFullScreen = 0;   // full-screen graph
    uint8_t m_bZoomKept = 0;
    uint8_t m_bCachedBackground = 0;
    int m_nMarkerMode = 1;
    CMarkerSet m_markerSet{5, this};

    // What reached the view, in order.
    std::vector<int> m_hints;
    struct TMessage {
        int message;
        intptr_t wParam, lParam;
    };
    std::vector<TMessage> m_messages;
    std::vector<int> m_commands;
    std::vector<int> m_eventMoves; // +1 next event, -1 previous event
    std::vector<int> m_templateActions; // -1 template created, else the slot applied
    int m_nZoomSaved = 0;
    struct TMarkersToEvent {
        int event;
        bool keyEvents;
        int flag;
    };
    std::vector<TMarkersToEvent> m_markersToEvent;
    // The help on the hardware keys over the graph (a child of the view, made by OnInitialUpdate).
    CKeyHelpDlg* m_pKeyHelpDlg = nullptr;

    // Makes the windows that float over the graph, once per run: the key help covers the view's top left,
    // or all of it when the program was started to open a file.
    void OnInitialUpdate(bool openFile);
    void OnUpdate(int hint);
    // The document's marker method when the view is bound to it.
    int GetMarkerMode() const { return m_pMarkerMethod ? *m_pMarkerMethod : m_nMarkerMode; }
    // Keeps the zoom window before a measurement.
    void SaveZoom() { ++m_nZoomSaved; Record("SaveZoom"); }
    // The measurement's zoom calls and read-outs: recorded until the graph brings them. The visible
    // window is the trace list's scale, in 0.0001 km.
    void RestoreZoom() { Record("RestoreZoom"); }
    void ZoomToFit(bool moveMarkers) { Record(moveMarkers ? "ZoomToFit markers" : "ZoomToFit"); }
    int32_t GetViewStartX();
    int32_t GetViewEndX();
    // Takes the copy of a measured trace (owned from here on).
    void AddToMeasBuffer(CTraceItem* item);
    uint8_t m_bFirstTrace = 0; // the measurement's first trace of a slot arrived
    std::vector<std::unique_ptr<CTraceItem>> m_measBuffer;
    std::vector<std::string> m_measCalls;
    int m_nCallsOffGuiThread = 0; // measurement calls and messages that came from another thread
    // Places the markers on an event (key events or vendor events).
    void SetMarkersToEvent(int event, bool keyEvents, int flag) { m_markersToEvent.push_back({event, keyEvents, flag}); }
    void ToggleFullScreen();
    // Applies the filter to the active trace, or removes it when it is applied.
    void OnFilter();
    // Next arrow-key mode: 0, 1, 2, 3 (skipped in the full-screen graph), 0 ...
    void NextKeyMode();
    void SelectNextEvent() { m_eventMoves.push_back(+1); }
    void SelectPrevEvent() { m_eventMoves.push_back(-1); }
    void OnCreateTemplate() { m_templateActions.push_back(-1); }
    void ApplyTemplate(int slot) { m_templateActions.push_back(slot); }
    void HideKeyHelp();
    // Only an empty view shows the key help, and not over the full-screen graph (where the real graph's
    // paint decides this, the document's updates do here).
    void UpdateKeyHelp();

    intptr_t OnMessage(int message, intptr_t wParam, intptr_t lParam) override;
    bool OnCmdMsg(int commandId) override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void Record(const char* call);

    int savedFirstDelay_ = 500;
};
