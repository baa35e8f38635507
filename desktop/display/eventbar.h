#pragma once
// The event mark bar: event icons along the bottom of the trace display, one of which can be selected
// and framed by XOR together with the mark linked to it.
#include "platform/ui/canvas.h"

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class TMarkersBox;

// Icons of one size. Draw puts an icon on a canvas over an image; other canvases get nothing.
class TImageList {
public:
    TImageList(int width, int height) : Width(width), Height(height) {}
    virtual ~TImageList() = default;
    int Width;
    int Height;
    std::vector<QImage> images;
    int Count() const { return static_cast<int>(images.size()); }
    virtual void Draw(TCanvas* canvas, int x, int y, int index);
};

enum TRefEventMarkAlign { emaLeft = 0, emaRight = 1, emaCenter = 2 };

struct TRefEventMark {
    int32_t imageIndex = 0;
    int32_t eventNumber = 0;
    int32_t position = 0;
    double value1 = 0;
    double value2 = 0;
    int32_t linkedMark = -1;
    int32_t lift = 0;
};

using TEventMarkSelected = std::function<void(int mark, bool& canDraw)>;

class TRefEventBar {
public:
    explicit TRefEventBar(TMarkersBox* box) : box_(box) {}
    ~TRefEventBar() { marks.clear(); }
    TRefEventBar(const TRefEventBar&) = delete;
    TRefEventBar& operator=(const TRefEventBar&) = delete;

    bool Visible = false;
    int Height = 16;
    int ViewMin = 0;
    int ViewMax = 0;
    TColor ActiveMarkColor = 0x0000FF;
    TColor MarkColor = 0;
    TRefEventMarkAlign MarkAlign = emaLeft;
    std::vector<std::unique_ptr<TRefEventMark>> marks;
    TImageList* ImageList = nullptr;
    TEventMarkSelected OnEventMarkSelected;

    int ActiveMark() const { return activeMark_; }
    void ClearEventList();
    int PosToPix(int position) const;
    int PixToPos(int pixel) const;
    TRect GetEventMarkRect(int index) const;
    void EventMarkPaint(int index);
    void XorSelectionForMark(int index);
    void Paint();
    void SetActiveMark(int index);
    bool DoMouseDown(TMouseButton button, int X, int Y);
    // The five corners of a rectangle's outline, closed.
    static std::vector<TPoint> RectToPolyline(const TRect& r);
    void Assign(const TRefEventBar& src);

private:
    TMarkersBox* box_;
    int activeMark_ = -1;
    int ClientWidth() const;
    int ClientHeight() const;
    TCanvas* Canvas() const;
    bool Inside(int index) const { return index >= 0 && index < static_cast<int>(marks.size()); }
};
