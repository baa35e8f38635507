#pragma once
// The trace display: a panel with two scroll bars around a markers box on which the owner draws its
// traces. The display knows nothing about traces. It keeps the value range (extent of the data) and the
// view range (visible part) in the markers box, zooms, scrolls, pans and rubber-band zooms within their
// limits, hosts five markers, three approximation lines, a grid and an event bar, and calls its owner
// back for everything trace-specific.
//
// Properties with no side effect are public members; those kept by a child object or acting when set
// have an accessor and a setter (XBorderMin() / SetXBorderMin()). Events are std::function members.
#include "desktop/display/eventbar.h"
#include "desktop/display/grid.h"
#include "desktop/display/markers.h"
#include "desktop/display/rubberband.h"
#include "desktop/refbox/refbox_math.h"
#include "platform/ui/canvas.h"

#include <QSize>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

class QScrollBar;
class QFrame;

// An event whose handler is also handed to a child object when it is assigned (the display shares its
// need-value handler with the markers box and keeps its mark-selection handler in the event bar).
template <class Sig> class TLinkedEvent;
template <class R, class... A> class TLinkedEvent<R(A...)> {
public:
    using Fn = std::function<R(A...)>;
    explicit TLinkedEvent(std::function<void(const Fn&)> mirror) : mirror_(std::move(mirror)) {}
    TLinkedEvent(const TLinkedEvent&) = delete;
    TLinkedEvent& operator=(const TLinkedEvent&) = delete;
    TLinkedEvent& operator=(Fn fn) {
        fn_ = std::move(fn);
        if (mirror_)
            mirror_(fn_);
        return *this;
    }
    explicit operator bool() const { return static_cast<bool>(fn_); }
    R operator()(A... args) const { return fn_(std::forward<A>(args)...); }
    const Fn& Get() const { return fn_; }
    // Takes a handler without handing it on (the child already has it).
    void Adopt(Fn fn) { fn_ = std::move(fn); }

private:
    Fn fn_;
    std::function<void(const Fn&)> mirror_;
};

// A key press or release as the display's keyboard hook sees it. `key` is a Qt::Key code.
enum class TKeyMessageKind { KeyDown, KeyUp, SysKeyDown, SysKeyUp };
struct TKeyMessage {
    TKeyMessageKind kind = TKeyMessageKind::KeyDown;
    int key = 0;
    TShiftState shift = 0;
    // A release that the keyboard's auto-repeat generates while the key is still held.
    bool autoRepeat = false;
};

using TApproxLineNeedData = std::function<void(TApproxLine* ApproxLine)>;
using TClipLineEvent = std::function<int(TApproxLine* ApproxLine, TRect ClipRect)>;
using TNeedValueForPosition = std::function<int(int32_t Position)>;
using TNotifyEvent = std::function<void(QObject* Sender)>;
using TViewAreaChangedEvent =
    std::function<void(int32_t XBorderMin, int32_t XBorderMax, int32_t XValueMin, int32_t XValueMax,
                       int32_t YBorderMin, int32_t YBorderMax, int32_t YValueMin, int32_t YValueMax)>;
using TRefBoxMouseEvent =
    std::function<void(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;

class TRefBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int MarkersCount = 5;
    static constexpr int ScrollBarSize = 16;

    explicit TRefBox(QWidget* parent = nullptr);
    ~TRefBox() override;

    // ---- published properties -------------------------------------------------------------------
    TZoomMode ZoomMode = zmLeft;
    TExtRegime ExtRegime = erNone;
    int ApproxLineWidth = 2;
    int ApproxMarkerOffset = 0;
    bool AutoScrollV = false;
    bool AutoMarkerJamp = false;
    int DeadZoneLineWidth = 0;
    int DeadZoneMarkerOffset = 0;
    double MarkerMoveSpeedHi = 1.0;
    double MarkerMoveSpeedLo = 0.1;
    int MarkerAccelDelay = 10;
    // Largest ratio of value extent to view extent; 0 or below counts as 1 (the whole data only).
    double MaxZoomScaleX = 0;
    double MaxZoomScaleY = 0;
    int ZoomScaleLargeHorz = 500;
    int ZoomScaleLargeVert = 500;
    int ZoomScaleSmallHorz = 130;
    int ZoomScaleSmallVert = 130;
    double GridMarksScaleX = 1.0;
    double GridMarksScaleY = 1.0;
    double GridMarksOffsetX = 0.0;
    double GridMarksOffsetY = 0.0;
    bool GridMarks = false;

    // The eight ranges, kept by the markers box. The border setters store the value only; the value
    // setters also pull the border in and re-place the markers.
    int32_t XBorderMin() const;
    int32_t XBorderMax() const;
    int32_t YBorderMin() const;
    int32_t YBorderMax() const;
    int32_t XValueMin() const;
    int32_t XValueMax() const;
    int32_t YValueMin() const;
    int32_t YValueMax() const;
    void SetXBorderMin(int32_t v);
    void SetXBorderMax(int32_t v);
    void SetYBorderMin(int32_t v);
    void SetYBorderMax(int32_t v);
    void SetXValueMin(int32_t v);
    void SetXValueMax(int32_t v);
    void SetYValueMin(int32_t v);
    void SetYValueMax(int32_t v);

    int MinMarkersSpace() const;
    void SetMinMarkersSpace(int v);

    // Panel colour (0x00BBGGRR), also the background of the markers box. The XOR pens follow it at
    // the next UpdateMarkersColors.
    TColor Color() const { return color_; }
    void SetColor(TColor c);

    TRefRegime Regime() const { return regime_; }
    void SetRegime(TRefRegime regime);
    void SetExtRegime(TExtRegime ext) { ExtRegime = ext; }

    TGrid& Grid() { return grid_; }
    void SetGrid(const TGrid& grid);
    TRefEventBar* EventBar() const { return eventBar_.get(); }
    void SetEventBar(const TRefEventBar& bar);
    TRubberBand* RubberBand() const { return rubberBand_.get(); }
    void SetRubberBand(const TRubberBand& band);

    // ---- children an owner reaches --------------------------------------------------------------
    TMarkersBox* MarkersBox() const { return markersBox_; }
    TMarker* GetMarker(int i) const;
    // Lines 0 and 1 (kind 0) and 2, the dead-zone line (kind 5); null outside 0..2.
    TApproxLine* GetApproxLine(int i);
    QScrollBar* HorzScrollBar() const { return hScroll_; }
    QScrollBar* VertScrollBar() const { return vScroll_; }
    const TScrollBarRange& HorzBar() const { return hBar_; }
    const TScrollBarRange& VertBar() const { return vBar_; }
    // The surface everything is drawn on; during OnPaint it is the canvas being painted.
    TCanvas* Canvas() const;
    int ClientWidth() const;
    int ClientHeight() const;

    // ---- value <-> pixel conversions of the current view -------------------------------------------
    double PixelOfX(int32_t position) const; // untruncated; 1 when the x span is 0
    double PixelOfY(int32_t value) const;    // untruncated; 1 when the y span is 0
    double XOffsetOfPixels(double d) const;  // x span * d / W + 1
    double YOffsetOfPixels(double d) const;
    int32_t PositionOfPixelX(int px) const; // x position of a click at column px
    int32_t ValueOfPixelY(int py) const;    // y value of a click at row py

    // ---- events ---------------------------------------------------------------------------------
    TApproxLineNeedData OnApproxLineNeedData;
    TClipLineEvent OnClipLine;
    TLinkedEvent<void(int Mark, bool& CanDraw)> OnEventMarkSelected;
    std::function<void(TMarker* Marker, int32_t UPosition)> OnMarkerPositionChanged;
    TLinkedEvent<int(int32_t Position)> OnNeedValueForPosition;
    TNotifyEvent OnPaint;
    // After the grid and before the event bar: the owner's labels, over the grid's lines and clear of
    // its numbers (Grid().Numbers).
    TNotifyEvent OnPaintLabels;
    TViewAreaChangedEvent OnViewAreaChanged;
    TNotifyEvent OnZoom;
    TNotifyEvent OnScrolled;
    TRefBoxMouseEvent OnMouseDown;
    TRefBoxMouseEvent OnMouseUp;

    // ---- operations -----------------------------------------------------------------------------
    void SetMinMaxValues(int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax);
    void SetReadyForDrawing(int ready);
    bool IsReadyForDrawing() const { return ready_ != 0; }
    void AdjustBordersX();
    void AdjustBordersY();
    void CheckBordersX(int32_t& min, int32_t& max, int32_t centre) const;
    void CheckBordersY(int32_t& min, int32_t& max, int32_t centre) const;
    void CheckBorders(int32_t& min, int32_t& max, int32_t centre, int32_t valueMin, int32_t valueMax,
                      double maxZoom) const;
    void Zoom(TZoomCommand x, TZoomCommand y);
    // Where the level zoom takes the trace's level: the marker shown in the view, else the view's centre.
    int32_t LevelZoomPosition() const;
    bool CanDoZoom(TZoomCommand x, TZoomCommand y);
    void ZoomCalc(bool horizontal, int32_t& min, int32_t& max, double scrollFraction, TZoomCommand cmd) const;
    void SetViewCenter(double x, double y);
    void ScrollTo(int position, bool horizontal, bool redraw);
    void ScrollBy(int delta, bool horizontal, bool redraw);
    void ViewAreaOffset(int dx, int dy);
    void RubberBandZoom(int xFrom, int xTo, int yFrom, int yTo);
    void ViewAreaChanged();
    // Schedules a full redraw (owner's paint, lines, grid, event bar, markers).
    void Repaint();
    // The trace value remembered at the view centre (-65535 until first known).
    int32_t RememberedCentreValue() const { return centreValue_; }

    // Mouse and paint handlers of the markers box (called directly by tests as well).
    void DoMouseDown(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void DoMouseMove(TShiftState Shift, int X, int Y);
    void DoMouseUp(QObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y);
    void DoMouseDblClick() {}
    void DoPaint(QObject* Sender);

    // Keyboard: DoEnter makes this display the one that takes arrow keys, replacing any other;
    // DoExit gives them up. Focus changes call them; owners call them around modal dialogs.
    void DoEnter();
    void DoExit();
    bool HasKeyboard() const;
    void ProcessMessage(const TKeyMessage& msg, bool& handled);

    // ---- regimes, markers, lines ----------------------------------------------------------------
    void LockMarkers();
    void UnlockMarkers();
    void SetViewMarkers();
    void ShiftMarker(int index, int direction);
    void SetRepeatMouse(int count) { mouseRepeat_.counter = count; }
    int KeyRepeatCount() const { return keyRepeat_.counter; }
    // A table of count colours (the trace colours of the owner), or the defaults with 0 / null.
    void UpdateMarkersColors(int count, const TColor* colours);
    void MarkerPositionChanged(TMarker* marker, int32_t position);
    void DrawApproxLine(TApproxLine* line);
    TColor ApproxLineColor() const { return approxColor_; }
    TColor DeadZoneLineColor() const { return deadZoneColor_; }
    const TDampingOffsets& DampingOffsets() const { return damping_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;

private:
    TMarkersBox* markersBox_ = nullptr;
    QScrollBar* vScroll_ = nullptr;
    QScrollBar* hScroll_ = nullptr;
    QFrame* bottomPanel_ = nullptr;
    QFrame* cornerPanel_ = nullptr;
    TScrollBarRange hBar_;
    TScrollBarRange vBar_;
    bool syncingBars_ = false;

    TGrid grid_;
    std::unique_ptr<TRefEventBar> eventBar_;
    std::unique_ptr<TRubberBand> rubberBand_;
    std::array<TApproxLine, 3> lines_;

    TColor color_ = clSilver;
    TRefRegime regime_ = rgNone;
    int ready_ = 0;
    int32_t centreValue_ = -65535;
    TMarkerAccel keyRepeat_;
    TMarkerAccel mouseRepeat_;
    TDampingOffsets damping_;
    TColor approxColor_ = 0;
    TColor deadZoneColor_ = 0;

    TPoint downPoint_;
    TPoint panPoint_;
    bool moved_ = false;
    bool panning_ = false;
    bool eventBarHit_ = false;

    mutable QSize arranged_{-1, -1};

    // Places the children for the panel's size; hidden panels get no resize event until shown, so
    // the entry points that need the surface's size call it too.
    void ArrangeChildren() const;
    TAxisRange XAxis() const;
    TAxisRange YAxis() const;
    void SetXAxisBorders(const TAxisRange& a);
    void SetYAxisBorders(const TAxisRange& a);
    void SyncScrollBars();
    void ScrollBarScrolled(QScrollBar* bar);
    void PlaceMarkersByMouse(TMouseButton button, TShiftState shift, int X, int Y);
    void TouchTap(TMouseButton button, int X);
    void FillLine(int line, int markerFrom, int markerTo);
    void RequestLine(int line);
    void CopyFit(int from, int to);
    int32_t SlowStep() const;
    int32_t FastStep() const;
    void MoveMarkerByKey(int index, int32_t step, bool jumpFromRight, bool jumpFromLeft);
    void MoveAllMarkers(int32_t delta);
    int32_t Pos(int marker) const;
};
