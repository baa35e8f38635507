#pragma once
// The handheld program's one view: the trace graph in the frame's middle. It draws the document's traces
// with grid and scale labels into a back picture, re-rendered only on a redraw request, and on every paint
// copies it into the front picture and draws over it by exclusive-or the fit lines, the event strip, the
// event labels and the markers. It owns the windows that float over the graph, lays the markers out for
// the marker method, takes the document's update hints and the bars' and the measurement's private
// messages, and writes its states into the bars.
#include "common/base/tstring.h"
#include "handheld/bars/barview.h"
#include "handheld/graph/eventbar.h"
#include "handheld/graph/graphcurve.h"
#include "handheld/graph/graphdc.h"
#include "handheld/graph/graphgrid.h"
#include "handheld/graph/graphlabels.h"
#include "handheld/graph/marker.h"
#include "handheld/graph/textplaces.h"
#include "handheld/kit/messages.h"
#include "handheld/meas/measview.h"
#include "handheld/util/stringutils.h"
#include "handheld/view/graphmodel.h"
#include "handheld/view/viewdlgs.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class CActionMenu;
class CAnalysisPage;
class QMenu;
class TSorData;
class CControlPanel;
class CEventMarksPage;
class CGraphPens;
class CKeyControlBar;
class CKeyHelpDlg;
class CMainTabBar;
class CMarkerResultBar;
class CRepeatStatic;
class CTraceItem;
class CTraceList;
class CTraceOverviewDlg;
class CTracesPage;
class QScrollBar;
namespace plat {
class StreamDevice;
}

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
    // The bars the view writes into (null where the frame has none) and the program's main window.
    virtual CMainTabBar* GetTabBar() { return nullptr; }
    virtual CControlPanel* GetControlPanel() { return nullptr; }
    virtual CKeyControlBar* GetKeyControlBar() { return nullptr; }
    virtual CMarkerResultBar* GetMarkerBar() { return nullptr; }
    virtual QWidget* GetMainWindow() { return nullptr; }
};

// A template of events: a copy of the trace it was made from and that trace's title.
class CEventTemplate {
public:
    CEventTemplate();
    ~CEventTemplate();
    std::unique_ptr<TSorData> m_pTrace;
    TwString m_strName;
};

// The zone of the analysis page's arrow pad a point lies in (pad pixels).
enum { kPadNone = 0, kPadUp, kPadDown, kPadLeft, kPadRight };
int ArrowPadZone(int x, int y);

// A least-squares line of a marker method: level in dB = slope x time + intercept (time in the trace's
// units), and the same line in the view's units (x in 0.1 m, y on the level scale).
struct CLineFit {
    int m_nKind = 0;
    int m_nPoint1 = -1;
    int m_nPoint2 = -2;
    double m_dSlope = 0.0;
    double m_dIntercept = 0.0;
    double m_dDisplaySlope = 0.0;
    double m_dDisplayIntercept = 0.0;
    // The pixel segment of the last drawing (columns set by the drawing, rows by the clipping).
    double m_dPixelX1 = 0.0, m_dPixelY1 = 0.0, m_dPixelX2 = 0.0, m_dPixelY2 = 0.0;
};

class CLumetraView : public QWidget,
                     public CMessageTarget,
                     public CCommandTarget,
                     public CBarView,
                     public CMeasView,
                     public CGraphHost,
                     public CGraphOverview {
public:
    explicit CLumetraView(QWidget* parent = nullptr);
    ~CLumetraView() override;

    // The frame, the document's members and the application's the view reads (set by the frame).
    CViewFrame* m_pFrame = nullptr;
    // The measurement's automatic-analysis message: non-zero for the full analysis (the document's).
    std::function<void(intptr_t full)> m_onAutoAnalysis;
    CTraceList* m_pTraceList = nullptr;
    const uint8_t* m_pInvertBackground = nullptr; // the document's setting
    const int32_t* m_pMarkerMethod = nullptr;     // the document's marker method
    uint8_t* m_pTracesChanged = nullptr;          // the document's redraw request
    const uint8_t* m_pMeasuring = nullptr;        // the document's measurement-starting flag
    const CGraphPens* m_pPens = nullptr;          // the application's pens
    const CString* m_pDeviceType = nullptr;       // the application's registry values
    const CString* m_pSerialNumber = nullptr;
    // The analysis page's arrow picture, whose first delay the zoom mode lengthens.
    CRepeatStatic* m_pArrows = nullptr;

    // The graph's numbers and drawing objects.
    CGraphModel m_model;
    CMarkerSet m_markerSet{5, this};
    CMarkerSet* m_pMarkers = &m_markerSet;
    CEventBar m_eventBar{this};
    CRubberBand m_rubberBand{this};
    CRubberBand* m_pRubberBand = &m_rubberBand;
    CGraphGrid m_axes;
    CGraphGrid* m_pAxes = &m_axes;
    CGraphCurve m_curve;
    CGraphLabels m_labels;
    // The texts the last paint wrote on the graph (scale numbers, event labels) and the areas the
    // floating windows and the event strip take: each label keeps off what is there before it.
    CTextPlaces m_textPlaces;
    CLineFit m_fitA, m_fitB;
    CLineFit* m_pFitA = &m_fitA;
    CLineFit* m_pFitB = &m_fitB;

    // The floating windows (made once per run by OnInitialUpdate) and the bars (borrowed from the frame).
    QPointer<CTraceOverviewDlg> m_pOverview;
    QPointer<CFullScreenBtnDlg> m_pFullScreenBtn;
    QPointer<CKeyHelpDlg> m_pKeyHelpDlg;
    QPointer<CKeyModeHintDlg> m_pKeyModeHint;
    QPointer<CMoveMarkerDlg> m_pMoveMarkerDlg;
    CMainTabBar* m_pTabBar = nullptr;
    CKeyControlBar* m_pKeyControlBar = nullptr;
    CControlPanel* m_pControlPanel = nullptr;
    CMarkerResultBar* m_pMarkerBar = nullptr;
    CEventMarksPage* m_pEventMarksPage = nullptr;
    CAnalysisPage* m_pAnalysisPage = nullptr;
    CTracesPage* m_pTracesPage = nullptr;
    QScrollBar* m_pHScroll = nullptr;
    QScrollBar* m_pVScroll = nullptr;
    // The board controller "ATM1:", null when there is none.
    std::unique_ptr<plat::StreamDevice> m_hBoardController;

    int m_nSavedKeyMode = 0;
    int m_nLastActiveMarker = 1;
    int m_nActiveMarker = 1;
    uint8_t m_bFirstUpdateDone = 0;
    uint8_t m_bIgnoreTreeSel = 0;
    uint8_t& m_bKeyBarShown = m_bKeyControl; // the bars read it as the key operation
    uint8_t m_bFirstMeasTrace = 1;
    int m_nMarkerMethod = 0;
    int m_nFitLineOffset = 0;
    std::array<int, 2> m_anSpliceGaps{};
    struct TKeptMarkers {
        bool kept = false;
        int method = 0;
        std::array<int, 5> positions{};
        std::array<int, 2> gaps{};
    } m_markersBeforeMove;
    // Where A and B were placed for the trace, -1 before any placing.
    std::array<int, 2> m_anDefaultMarkers{-1, -1};
    double m_dFastStepPixels = 10.0;
    double m_dStepPixels = 1.0;
    int m_nFastStepAfter = 8;
    int m_nEventTableMode = 0;
    int m_nEventTableFlag = 1;
    int m_nArrowFirstDelay = 250;
    int m_nArrowRepeatDelay = 10;
    int m_nFontSize = 9;
    uint8_t& m_bRedrawTraces = m_model.m_bRedrawTraces;

    // The two pictures: the slow layer, and what the window shows (the slow layer and the fast one).
    QImage m_imgBack;
    // The active trace's lines as the last full drawing laid them: the labels keep off them.
    std::vector<std::pair<TPoint, TPoint>> m_activeCurve;
    std::vector<std::pair<TPoint, TPoint>> m_otherCurves; // the visible traces under the active one
    QImage m_imgFront;
    // Renders of the back picture so far.
    int m_nRenderCount = 0;
    // The key help's identity text is built once (one view per run), at the first paint without traces
    // after the engine binding exists.
    uint8_t m_bIdentityPending = 1;

    // The view's own record of what has no handler yet, in order.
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
    std::vector<std::unique_ptr<CTraceItem>> m_measBuffer;
    std::vector<std::string> m_measCalls;
    int m_nCallsOffGuiThread = 0; // measurement calls and messages that came from another thread

    // Makes the windows that float over the graph, once per run, and takes the bars from the frame; the
    // key help covers the view's top left, or all of it when the program was started to open a file.
    void OnInitialUpdate(bool openFile);
    void OnUpdate(int hint);
    // The document's marker method when the view is bound to it, else the view's.
    int GetMarkerMode() const { return m_pMarkerMethod ? *m_pMarkerMethod : (m_nMarkerMethod ? m_nMarkerMethod : 1); }

    // Window, limits and conversions (the model's).
    int GetViewStartX() override;
    int GetViewEndX() override;
    int GetViewStartY() const { return m_model.GetViewStartY(); }
    int GetViewEndY() const { return m_model.GetViewEndY(); }
    int GetLimitStartX() const { return m_model.GetLimitStartX(); }
    int GetLimitEndX() const { return m_model.GetLimitEndX(); }
    int GetLimitStartY() const { return m_model.GetLimitStartY(); }
    int GetLimitEndY() const { return m_model.GetLimitEndY(); }
    TRect GetViewRect() const { return m_model.GetWindowRect(); }
    TRect GetLimitRect() const {
        return TRect(GetLimitStartX(), GetLimitStartY(), GetLimitEndX(), GetLimitEndY());
    }
    CLineFit* GetFitA() { return m_pFitA; }
    CLineFit* GetFitB() { return m_pFitB; }
    CLineFit* GetFitC() { return nullptr; }
    int GetClientWidth() const { return m_model.GetClientWidth(); }
    int GetClientHeight() const { return m_model.GetClientHeight(); }
    int GetZoomMode() const { return m_model.m_nZoomMode; }
    // The first gaps of the five-marker layout: a twentieth of the visible window, at least one unit.
    int GetDefaultSpliceGap() const;
    double LevelToY(double level1000) const { return m_model.LevelToY(level1000); }
    int TraceYAt(int x) const { return m_model.TraceYAt(x); }

    // The measurement's calls (also recorded, with the thread they came on).
    void SaveZoom() override;
    void RestoreZoom() override;
    void ZoomToFit(bool keepMarkers) override;
    void AddToMeasBuffer(CTraceItem* item) override;
    CTraceItem* MeasBufferCopy(const std::u16string& file, int group) override;
    void TraceNamesChanged() override;
    CMessageTarget* MeasTarget() override { return this; }
    QWidget* MeasWindow() override { return this; }

    // Marker methods and their lines.
    void SetMarkerMethod(int method);
    // Fits the line over its two positions on the active trace.
    void FitLine(CLineFit* fit);
    // Draws the line by exclusive-or on the surface (null: the front picture).
    void DrawFitLine(CLineFit* fit, CGraphDC* dc = nullptr);
    // The pixel rows of the line at its columns, then the segment clipped to the rectangle; false when
    // nothing of it is inside.
    bool ClipFitSegment(CLineFit* fit, int left, int top, int right, int bottom);

    // Places the markers on a row of the events table (a key event) or of the sections table.
    void SetMarkersToEvent(int row, bool keyEvent, int enable);
    // The marker mode and places before the event move window took them, and their return when it is
    // cancelled (the mode, A and B; all five in the splice mode): the window's places are not the user's.
    void KeepMarkersBeforeMove();
    void RestoreMarkersBeforeMove();
    // A new trace's markers A and B on the active trace's longest stretch of backscatter, so that their
    // read-out is the fibre's own attenuation; remembered as the places the user has not moved them from.
    void PlaceMarkersOnBackscatter();
    // Whether A and B stand where PlaceMarkersOnBackscatter (or a run's start) left them.
    bool MarkersUnmoved() const;

    // Update handling (the document's hints and the parts' messages).
    intptr_t OnFrameSelected();
    intptr_t OnOverviewClick(intptr_t lParam);
    intptr_t OnTraceVisibility(int index, bool shown);
    intptr_t OnEventSelected(int mark);
    intptr_t OnTabSelected(int tab);
    intptr_t OnTraceTreeSelChanged(const struct TTreeSelChange& change);
    void ResetEmptyView();
    void UpdateScaleTexts();
    // The next (forward) or previous visible marker becomes active; after the last one all markers move
    // together (-1), then the first again.
    void SelectNextMarker(bool forward);
    // Told each operation an update runs, in order (tests).
    std::function<void(const char*)> m_spy;
    uint8_t m_bUnitImagesPending = 1;

    // The event table.
    void FillEventTables();
    void OnEventListClick(int row) override;
    void OnSectionListClick(int row) override;
    void CentreOnEvent(int row);
    void OnEventMarkers();
    void ToggleFullScreen() override;
    // Applies the filter to the active trace, or removes it when it is applied.
    void OnFilter();
    // Next arrow-key mode: 0, 1, 2, 3 (skipped in the full-screen graph), 0 ...
    void NextKeyMode() override;
    void SelectNextEvent() override;
    void SelectPrevEvent() override;
    void HideKeyHelp() override;

    // The read-outs of the markers (0x406; 999 recomputes all) into the three read-out windows.
    intptr_t OnMarkerMoved(intptr_t wParam, intptr_t lParam);
    // The read-out captions for the method and the unit; the active-marker buttons; the analysis page's
    // nine status texts of the active trace.
    void UpdateResultLabels();
    void UpdateActiveMarkerButtons();
    void UpdateStatusLine();

    // The paint itself, on the front picture (the widget's paint shows that picture).
    void OnDraw();
    // The identity text of the key help from the engine's text "a+b+c+d" and the registry values.
    static QString IdentityText(const std::string& identity, const QString& deviceType, const QString& serialNumber);

    intptr_t OnMessage(int message, intptr_t wParam, intptr_t lParam) override;
    bool OnCmdMsg(int commandId) override;

    // ---- the measurement run in the view: its messages, the buffer, the battery, the board controller ----
    static constexpr int kMeasBufferSize = 10;
    static constexpr uint32_t kBoardCommandCode = 0x8013000D;
    static constexpr uint32_t kBoardReplyMs = 200; // a silent controller holds the view no longer
    uint8_t* m_pMeasActive = nullptr;               // the document's measurement-active flag
    std::function<void(int hint)> m_updateAllViews; // the document's UpdateAllViews; null: this view alone
    int m_nBatteryTimer = 0;
    int m_nBatteryBitmap = 0; // the battery picture shown (361 full .. 366 empty, 367 mains)
    // The measurement group's buttons were moved up by a start (one flag for all views).
    static inline uint8_t s_bMeasGroupShifted = 0;
    intptr_t OnMeasMessage(int message, intptr_t wParam, intptr_t lParam);
    intptr_t OnMeasStarted();
    intptr_t OnMeasProgress(intptr_t wParam, intptr_t lParam);
    intptr_t OnMeasPaused(intptr_t wParam);
    intptr_t OnMeasFinished(intptr_t wParam);
    intptr_t OnMeasError(intptr_t code);
    intptr_t OnMeasSaved(intptr_t wParam, intptr_t lParam);
    intptr_t OnMeasAutoAnalysis(intptr_t lParam);
    void SendBoardCommand(bool running);
    void UpdateBatteryIndicator();
    // The buffer's picture of a power status: 366 - level, 367 on mains.
    static int BatteryBitmapOf(int acLineStatus, int percent);
    void OnMeasBuffer();
    // The battery and the controller's stopped state at the first update; the timer ends with the view.
    void StartMeasIndicators();
    void StopMeasIndicators();
    void UpdateAllViews(int hint);

    // The view's commands: trace switching, event templates, filter, full screen, arrow pad, menus.
    static constexpr int kTemplateSlots = 5;
    std::array<std::unique_ptr<CEventTemplate>, kTemplateSlots> m_apTemplates; // slot 0 the newest
    int m_nTemplateCount = 0;
    int m_nArrowPadLastX = 0, m_nArrowPadLastY = 0;
    // Shows a pop-up menu and returns the chosen command (tests answer here; null: the menu is shown).
    std::function<int(CActionMenu& menu)> m_trackMenu;
    void OnPrevTrace();
    void OnNextTrace();
    void OnCreateTemplate() override;
    void ApplyTemplate(int slot) override;
    void OnClearTemplates();
    void OnTemplateMenu();
    void OnTemplateFileMenu();
    // The name of the template in a slot ("" for an empty slot).
    QString TemplateName(int slot) const;
    void OnActiveMarkerButton();
    // The pad's zone under the stylus acts as its arrow key; returns the zone (kPadNone: none).
    int OnArrowPad();
    void OnMarksMenu();

    // The graph's numbers ask for a repaint or report a bar.
    void InvalidateGraph() override;
    void ScrollBarChanged(bool horizontal) override;
    // The window's frame and the scale texts on the overview.
    void SetViewRect(const TRect& window, bool redraw) override;
    void SetScaleTexts(const char* xText, const char* yText) override;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Record(const char* call);
    void Spy(const char* operation);
    void DrawOverview();
    void SwitchTrace(bool forward);
    void AddTemplateItems(QMenu& menu) const;
    int TrackMenu(CActionMenu& menu);
    void Repaint(bool erase);
    void ReadoutsAll();
    void StatusLine();
    void EventTablesAndMarks();
    int SectionStartMark(int row) const;
    // Values (3) and captions (row 1 of panel and bar, rows 2 and 3, row 1 of the traces page) into the
    // read-out windows; a null array or a null text leaves what the window has.
    void WriteReadouts(const QString* values, const QString* captions);
    void Bind();
    void LayoutClient();
    // The overview over the graph's top right corner, where the markers keep their labels away from it.
    void PlaceOverview();
    void RenderBack();
    // The scale's values at the window's edges: distances left and right, levels at the top and bottom.
    void ScaleValues(double& left, double& right, double& top, double& bottom) const;
    // The graph's texts in their places, on the front picture.
    void PaintTexts(int w, int h);
    void EmptyViewPaint();
    CTraceItem* ActiveItem() const;
    bool Inverted() const { return m_pInvertBackground && *m_pInvertBackground; }
    void OnScrollAction(bool horizontal, int action);
    // A repaint, unless the paint itself draws.
    void Invalidate();

    int savedFirstDelay_ = 500;
    bool syncingBars_ = false;
    bool painting_ = false;
    CImageDC m_frontDC{&m_imgFront};

    // Stylus and key input.
public:
    int m_nDragTimer = 0;    // the pointer watchdog (500 ms) while it runs, else 0
    TRect m_rcDragClip;      // the client rectangle when the watchdog started
    int m_nArrowTimer = 0;   // the arrow auto-repeat (20 ms ticks) while it runs, else 0
    int m_nHeldKey = 0;      // virtual-key code of the repeating arrow (37 to 40), 0 none
    unsigned m_nRepeatCount = 0;
    unsigned m_nHeldTime = 0; // ms since the press or the last repeat
    uint8_t m_bFirstRepeatPending = 0;
    int m_nHintTimer = 0;    // hides the key-mode hint after 2 s
    // Held keys (Qt codes, auto-repeat ignored) and the stylus, as the frame reports them.
    std::set<int> m_heldKeys;
    bool m_bStylusDown = false;
    // Where the pointer is (global) and the window under a global point; tests replace both.
    std::function<QPoint()> m_cursorPos;
    std::function<QWidget*(const QPoint&)> m_windowAt;

    void OnLButtonDown(const QPoint& point);
    void OnMouseMove(const QPoint& point);
    void OnLButtonUp(const QPoint& point);
    void OnDragWatchTimer();
    // The lines of the marker methods that follow a moved marker.
    void UpdateFitLines(CMarker* moved);
    // Enter shows the key-control bar, then runs its action; Escape hides it.
    void OnKeyBarEnter();
    void OnKeyBarClose();
    void OnArrowLeft(bool pressed) { OnArrow(37, pressed); }
    void OnArrowUp(bool pressed) { OnArrow(38, pressed); }
    void OnArrowRight(bool pressed) { OnArrow(39, pressed); }
    void OnArrowDown(bool pressed) { OnArrow(40, pressed); }
    void OnArrowRepeatTimer();
    void StepMarkerLeft() { StepMarker(true); }
    void StepMarkerRight() { StepMarker(false); }
    void ShowKeyModeHint();
    void HideKeyModeHint();
    // A key (Qt code) went down or up, or the stylus: from the frame, which sees every key and button.
    void KeyStateChanged(int key, bool down);
    void StylusStateChanged(bool down) { m_bStylusDown = down; }
    // The view's commands of the keys, the marker-step buttons and the key-control bar; false for others.
    bool OnInputCommand(int id);
    void StopInputTimers();

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    void OnArrow(int vk, bool pressed);
    void StepMarker(bool left);
    void EventTableArrow(bool left);
    void SetActiveMarker(int index);
    void PlaceFullScreenButton();
    // What the stylus is dragging, over the paint's fresh front picture.
    void PaintInputLayer();
    // The pick tolerance in x units: the font size in pixels plus one.
    int PickTolerance() const;
    bool m_bNormalDelayRead = false;
    bool m_bPressOpen = false; // a press on the graph waits for its release
};

// The last press of the stylus on the graph (client point) and whether the event strip took it.
extern TPoint g_ptLastPress;
extern bool g_bPressOnEventBar;
