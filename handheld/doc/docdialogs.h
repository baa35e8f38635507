#pragma once
// The measurement unit's trace and measurement dialogs as the document runs them, each by its contract.
// The unit that builds a dialog puts its runner here when the program starts; while a runner is missing
// the document shows a notice naming the dialog instead.
#include <functional>

class CLumetraView;
class CTraceItem;
class TSorBlockKeyEvents1E;

// What the document fills into the view's move-marker dialog for one key event.
struct TMoveMarkerRequest {
    int event = 0;                           // index of the key event
    TSorBlockKeyEvents1E* pEvent = nullptr;  // the event itself (the trace's)
    double upperLimitKm = 0.0;               // the next event's distance, or the trace's end
    bool endEvent = false;
    bool firstEvent = false;
    int markerCount = 5;                     // markers 0 .. count - 1 are given (3 for an end event)
    double positions[5] = {};                // display unit
    // The interval each marker may move in (display unit); marker 0's lower bound is the dialog's own.
    double lower[5] = {};
    double upper[5] = {};
};

struct TTraceDialogs {
    // Each returns the dialog's modal result.
    std::function<int()> measParams;                                  // CMeasParamsDlg, no parent
    std::function<int(CLumetraView*)> refIndex;                       // CRefIndexDlg
    std::function<int(CLumetraView*)> backscatter;                    // CBackscatterDlg
    std::function<int(CLumetraView*, int page)> analysisParams;       // CAnalysisParamsDlg
    std::function<int(int viewOnly, int count, CTraceItem** traces)> traceInfo; // CTraceInfoDlg
    std::function<int()> settingsMenu;                                // CSettingsMenuDlg, no parent
    // Fills, shows and raises the view's modeless move-marker dialog and switches it to moving the
    // event; false when there is no such dialog.
    std::function<bool(const TMoveMarkerRequest&)> moveMarker;        // CMoveMarkerDlg
};

// The runners the program's document uses.
TTraceDialogs& TraceDialogs();
