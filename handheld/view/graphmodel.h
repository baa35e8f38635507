#pragma once
// The numbers of the handheld trace graph, without any window: the visible window and the data limits on
// both axes, the conversions between data units and client pixels, the zoom steps, the zoom history, zoom
// to fit, centring, saving and restoring the zoom around a measurement, scrolling with the level following
// the trace, the state of the two scroll bars and the two scale texts.
//
// x is a distance in units of 0.1 m (km x 10000); y a level in units of 0.001 dB that grows downwards.
// The view owns one model, tells it its client size and keeps it on the GUI thread.
#include "platform/ui/ui_types.h"

#include <array>
#include <cstddef>
#include <cstdint>

class CTraceList;
class TSorData;
class TDistanceUnit;

// What the graph's numbers need of the view's markers (the marker set implements it).
class CGraphMarkers {
public:
    virtual ~CGraphMarkers() = default;
    virtual int32_t GetMarkerPosition(int index) = 0;
    // Through the marker's own setter, so that the read-outs follow.
    virtual void SetMarkerPosition(int index, int32_t position) = 0;
    // Through the set, which keeps the markers in order inside the limits.
    virtual void MoveMarker(int index, int32_t position) = 0;
    // The highlighted marker, -1 when none.
    virtual int GetActiveMarker() = 0;
    virtual void SetMarkerMethod(int method) = 0;
    // The set keeps its own copy of the window and the limits.
    virtual void SetWindowCopy(int viewStartX, int viewEndX, int minX, int maxX, int viewStartY, int viewEndY,
                               int minY, int maxY) = 0;
};

// Where the visible window and the scale texts go (the overview window).
class CGraphOverview {
public:
    virtual ~CGraphOverview() = default;
    virtual void SetViewRect(const TRect& window, bool redraw) = 0;
    virtual void SetScaleTexts(const char* xText, const char* yText) = 0;
};

// What the numbers ask of the window that shows them.
class CGraphHost {
public:
    virtual ~CGraphHost() = default;
    // Repaint without erasing.
    virtual void InvalidateGraph() = 0;
    // A scroll bar's state changed.
    virtual void ScrollBarChanged(bool horizontal) { (void)horizontal; }
    // The zoom mode of the "+" button: 0 or 2.
    virtual void ZoomModeChanged(int mode) { (void)mode; }
};

// One scroll bar as the window system keeps it.
struct TScrollBarState {
    int nMin = 0;
    int nMax = 5000;
    int nPage = 5001;
    int nPos = 0;
    // A page covering the whole range disables the bar.
    bool IsDisabled() const { return nPage > nMax - nMin; }
};

// Scroll-bar codes of the window messages.
enum : int { SB_LINELEFT = 0, SB_LINERIGHT = 1, SB_PAGELEFT = 2, SB_PAGERIGHT = 3, SB_THUMBPOSITION = 4,
             SB_THUMBTRACK = 5 };
enum : int { SB_VERT = 0, SB_HORZ = 1 };

// Normalises a window [*start, *end] around an anchor into [limitStart, limitEnd] with a zoom ratio
// between 1 and largestRatio; returns the anchor's distance from the new start. A window of no width
// counts as one unit.
int NormalizeRange(int* start, int* end, int anchor, int limitStart, int limitEnd, double largestRatio);
// Page and position of a bar from its axis's window and limits.
void ScrollBarFromWindow(TScrollBarState& bar, int start, int end, int limitStart, int limitEnd);
// A quarter of the window in bar units (at least 1 on the horizontal bar).
int ScrollStep(const TScrollBarState& bar, int start, int end, int limitStart, int limitEnd, bool horizontal);
// The bar position a scroll code asks for, or kNoScroll.
constexpr int kNoScroll = -99999;
int ScrollPositionFor(int code, int thumb, int pos, int step, bool horizontal);
// "X: 0.50 km/div" and "Y: 0.20 dB/div" into buffers of the given size: the round step of the grid
// lines for the span in about `divisions` parts.
void FormatScaleX(char* text, size_t size, int span, TDistanceUnit& unit, int divisions);
void FormatScaleY(char* text, size_t size, int span, int divisions);

class CGraphModel {
public:
    // Zoom codes per axis.
    enum : int { ZOOM_NONE = 0, ZOOM_FULL = 1, ZOOM_IN = 3, ZOOM_OUT = 5 };
    static constexpr int kHistorySize = 11;

    CGraphModel();

    // Borrowed collaborators; any may be null.
    const CTraceList* m_pTraceList = nullptr;
    CGraphMarkers* m_pMarkers = nullptr;
    CGraphOverview* m_pOverview = nullptr;
    CGraphHost* m_pHost = nullptr;
    TDistanceUnit* m_pUnit = nullptr;   // null: the program's unit object
    const int32_t* m_pDocZoomMode = nullptr; // zoommode: 0 active marker, 1 left, 2 right, 3 centre
    const int32_t* m_pDocZoomCoef = nullptr; // zoomcoef, percent
    int m_nClientWidth = 0;
    int m_nClientHeight = 0;
    int m_nDivisionsX = 10; // grid divisions per axis (the grid's lines + 1)
    int m_nDivisionsY = 10;

    double m_dMaxZoomX = 1.0;
    double m_dMaxZoomY = 1.0;
    std::array<int, 8> m_savedZoom{};
    std::array<TRect, kHistorySize> m_arcZoomHistory{};
    int m_nZoomHistoryPos = -1;
    int m_nZoomMode = 2;
    uint8_t m_bRedrawTraces = 1;
    TScrollBarState m_hBar;
    TScrollBarState m_vBar;

    int GetViewStartX() const { return m_nViewStartX; }
    int GetViewEndX() const { return m_nViewEndX; }
    int GetViewStartY() const { return m_nViewStartY; }
    int GetViewEndY() const { return m_nViewEndY; }
    int GetLimitStartX() const { return m_nLimitStartX; }
    int GetLimitEndX() const { return m_nLimitEndX; }
    int GetLimitStartY() const { return m_nLimitStartY; }
    int GetLimitEndY() const { return m_nLimitEndY; }
    void SetViewStartX(int v) { m_nViewStartX = v, CopyToMarkers(); }
    void SetViewEndX(int v) { m_nViewEndX = v, CopyToMarkers(); }
    void SetViewStartY(int v) { m_nViewStartY = v, CopyToMarkers(); }
    void SetViewEndY(int v) { m_nViewEndY = v, CopyToMarkers(); }
    void SetLimitStartX(int v) { m_nLimitStartX = v, CopyToMarkers(); }
    void SetLimitEndX(int v) { m_nLimitEndX = v, CopyToMarkers(); }
    void SetLimitStartY(int v) { m_nLimitStartY = v, CopyToMarkers(); }
    void SetLimitEndY(int v) { m_nLimitEndY = v, CopyToMarkers(); }
    void SetMaxZoomX(double v) { m_dMaxZoomX = v; }
    void SetMaxZoomY(double v) { m_dMaxZoomY = v; }
    int GetClientWidth() const { return m_nClientWidth; }
    int GetClientHeight() const { return m_nClientHeight; }
    void SetClientSize(int width, int height) { m_nClientWidth = width, m_nClientHeight = height; }
    TRect GetWindowRect() const { return TRect(m_nViewStartX, m_nViewStartY, m_nViewEndX, m_nViewEndY); }

    // Conversions.
    double DataToPixelX(int x) const;
    double DataToPixelY(int y) const;
    double PixelSpanX(double p) const;
    double PixelSpanY(double p) const;
    double PixelToDataX(double p) const { return m_nViewStartX + PixelSpanX(p) - 0.5; }
    double PixelToDataY(double p) const { return m_nViewStartY + PixelSpanY(p) - 0.5; }
    // The internal y of a level in 0.001 dB; 10.0 without traces.
    double LevelToY(double level1000) const;
    // The internal y of the active trace at a position.
    int TraceYAt(int pos) const;

    // Window setting and normalisation.
    void SetWindow(int xStart, int yStart, int xEnd, int yEnd);
    void SetLimitsAndWindow(int xStart, int xEnd, int yStart, int yEnd);
    void ApplyWindowX();
    void ApplyWindowY();
    int NormalizeWindowX(int* start, int* end, int anchor) const;
    int NormalizeWindowY(int* start, int* end, int anchor) const;

    // Zooming.
    bool CanZoom(int xCode, int yCode) const;
    void Zoom(int xCode, int yCode);
    void ZoomAxis(bool horizontal, int* start, int* end, int code) const;
    void ZoomStep(int step);
    void ZoomToFit(const CTraceList* list, bool keepMarkers);
    void OnFullTrace();
    void OnZoomBack();
    // Keeps the current window in the history ring.
    void PushZoomHistory();
    void OnZoomModeButton() { SetZoomMode(m_nZoomMode != 0 ? 0 : 2); }
    void SetZoomMode(int mode);
    void CentreWindowOn(double rx, double ry, bool redraw);
    void SaveZoom();
    void RestoreZoom();

    // Scrolling and the bars.
    void ScrollTo(int pos, int bar, bool redraw, bool moveMarkers = false);
    void UpdateScrollBar(bool horizontal);
    void OnHScroll(int code, int thumb);
    void OnVScroll(int code, int thumb);
    void UpdateScaleTexts();
    void FormatScaleTexts(int xs, int xe, int lxs, int lxe, int ys, int ye, int lys, int lye);
    // The last texts built (also handed to the overview).
    char m_szScaleX[64] = "";
    char m_szScaleY[64] = "";

private:
    int m_nViewStartX = 0, m_nViewEndX = 100;
    int m_nLimitStartX = 0, m_nLimitEndX = 100;
    int m_nViewStartY = 0, m_nViewEndY = 30;
    int m_nLimitStartY = 0, m_nLimitEndY = 30;

    void CopyToMarkers();
    void Invalidate();
    TSorData* ActiveTrace() const;
    double ActiveTopLevel() const;
    int ZoomCoef() const;
    int DocZoomMode() const;
    void OnScroll(bool horizontal, int code, int thumb);
};
