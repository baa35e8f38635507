#pragma once
// The markers of the trace display: vertical lines the user places and drags, drawn by XOR over the
// display, kept in order along x with a minimum spacing.
#include "platform/ui/image_canvas.h"
#include "platform/ui/canvas.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TMarker;

// The dot that marks where a marker crosses the trace.
class TIntersection {
public:
    TCanvasPen pen{0x00C0C0, 5, TPenStyle::psSolid, TPenMode::pmXor};
    void Draw(TCanvas* canvas, int x, int y, bool savePen);
};

using TMarkerPositionChanged = std::function<void(TMarker*, int32_t)>;
using TMarkerPaintData =
    std::function<void(TMarker*, TCanvas*& canvas, int& x, int& y, int& top, int& bottom)>;

class TMarker {
public:
    bool intersectionFlag = false;
    int height = 0;
    TIntersection* intersection = nullptr; // shared, not owned
    TCanvasPen pen{clWhite, 1, TPenStyle::psSolid, TPenMode::pmXor};
    bool split = false;
    int splitDivisor = 4;
    TMarkerPositionChanged OnPositionChanged;
    TMarkerPaintData OnPaintData;
    int index = 0;

    int32_t GetPosition() const { return position_; }
    void SetPosition(int32_t position);
    bool GetVisible() const { return visible_; }
    void SetVisible(bool visible);
    void Show();
    void Hide();
    void Paint();
    bool AskForPaintData();
    void Draw();
    void SetReadyForDrawing() { ready_ = 1; }
    bool IsReady() const { return ready_ != 0; }
    bool IsMoving() const { return moving_; }

    // Paint data of the last request.
    TCanvas* canvas = nullptr;
    int x = -1, y = -1, top = -1, bottom = -1;

private:
    int32_t position_ = 0;
    bool visible_ = false;
    bool moving_ = false;
    int ready_ = 0;
};

class TMarkersSet {
public:
    TMarkersSet() = default;
    explicit TMarkersSet(int count) { SetMarkersCount(count); }
    ~TMarkersSet() { SetMarkersCount(0); }
    TMarkersSet(const TMarkersSet&) = delete;
    TMarkersSet& operator=(const TMarkersSet&) = delete;

    void SetMarkersCount(int n);
    int Count() const { return static_cast<int>(markers_.size()); }
    TMarker* GetMarker(int i) const;
    TMarker* GetNextMarker(int i) const;
    TMarker* GetPrevMarker(int i) const;
    TMarker* FindMarkerAtPosition(int position, int tolerance, int y) const;
    void SetReadyForDrawing();

private:
    std::vector<std::unique_ptr<TMarker>> markers_;
    int ready_ = 0;
};

struct TMarkerShiftData {
    int index;
    int32_t position;
};

using TMouseDownEvent = std::function<void(TMouseButton, TShiftState, int, int)>;
using TMouseMoveEvent = std::function<void(TShiftState, int, int)>;

// The drawing surface of the trace display. The display is rendered into an image: the paint callback
// draws it there and the markers go over it by XOR; a marker moved between paints is erased and drawn
// again in the image, so the image always matches the markers' state.
class TMarkersBox : public QWidget {
    Q_OBJECT
public:
    TMarkersBox(QWidget* owner, int count);
    ~TMarkersBox() override;

    TMarkerPositionChanged OnMarkerPositionChanged;
    TMouseDownEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseDownEvent OnMouseUp;
    std::function<void()> OnDblClick;
    std::function<int(int32_t)> OnNeedValueForPosition;
    std::function<void(QObject*)> OnPaint;

    int32_t XBorderMin = 0, XBorderMax = 100, XValueMin = 0, XValueMax = 100;
    int32_t YBorderMin = 0, YBorderMax = 30, YValueMin = 0, YValueMax = 30;
    int MinMarkersSpace = 0;
    TColor Color = clBlack;

    TMarker* GetMarker(int i) const { return markers_->GetMarker(i); }
    TMarkersSet* Markers() const { return markers_.get(); }
    TIntersection* Intersection() const { return intersection_.get(); }
    TRect GetBorderRect() const { return TRect(XBorderMin, YBorderMin, XBorderMax, YBorderMax); }
    TRect GetValueRect() const { return TRect(XValueMin, YValueMin, XValueMax, YValueMax); }
    void SetBorderRect(const TRect& r);
    void SetValueRect(const TRect& r);
    void SetXBorderMin(int32_t v) { XBorderMin = v; }
    void SetXBorderMax(int32_t v) { XBorderMax = v; }
    void SetYBorderMin(int32_t v) { YBorderMin = v; }
    void SetYBorderMax(int32_t v) { YBorderMax = v; }
    void SetXValueMin(int32_t v);
    void SetXValueMax(int32_t v);
    void SetYValueMin(int32_t v);
    void SetYValueMax(int32_t v);

    void SetMarkerPosition(int index, int32_t position, bool honourLock);
    void ShiftMarker(int index, int delta, bool honourLock);
    void ShiftMarkers(int delta);
    void LockMarkers() { locked_ = true; }
    void UnlockMarkers() { locked_ = false; }
    bool IsLocked() const { return locked_; }
    bool IsDragging() const { return dragging_; }
    void SetReadyForDrawing();
    bool IsReady() const { return ready_; }

    // The x position under a pixel column.
    int32_t ClickPosition(int px) const;

    // Handlers of the mouse (also called directly by tests and the owner).
    void MouseDown(TMouseButton button, TShiftState shift, int X, int Y);
    void MouseMove(TShiftState shift, int X, int Y);
    void MouseUp(TMouseButton button, TShiftState shift, int X, int Y);
    void DblClick();

    // Where markers and overlays draw: the image canvas, or one set by a test.
    TCanvas* Canvas() { return canvasOverride_ ? canvasOverride_ : &imageCanvas_; }
    void SetCanvasOverride(TCanvas* canvas) { canvasOverride_ = canvas; }
    // Redraws the whole display into the image now (owner's paint, then the markers).
    void Render();
    // Asks for a full redraw at the next paint.
    void Invalidate();
    const QImage& Image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;

private:
    std::unique_ptr<TIntersection> intersection_;
    std::unique_ptr<TMarkersSet> markers_;
    bool locked_ = false;
    bool dragging_ = false;
    int dragIndex_ = -1;
    bool savedLock_ = false;
    bool ready_ = false;
    QImage image_;
    TImageCanvas imageCanvas_;
    TCanvas* canvasOverride_ = nullptr;
    bool dirty_ = true;

    void MarkerPositionChanged(TMarker* marker, int32_t position);
    void MarkerNeedPaintData(TMarker* marker, TCanvas*& canvas, int& x, int& y, int& top, int& bottom);
    int Tolerance() const;
    void MouseCaptureControl(bool capture, Qt::CursorShape cursor);
    void EnsureImage();
};
