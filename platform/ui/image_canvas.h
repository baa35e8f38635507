#pragma once
// A canvas that draws straight into an image. Each operation opens its own painter, so the canvas can
// be kept and used outside a paint event (XOR overlays are drawn and erased that way).
#include "platform/ui/canvas.h"

#include <QImage>

#include <functional>
#include <memory>

class QPainter;
class TQtCanvas;

class TImageCanvas : public TCanvas {
public:
    explicit TImageCanvas(QImage* image = nullptr);
    TImageCanvas(const TImageCanvas&) = delete;
    TImageCanvas& operator=(const TImageCanvas&) = delete;
    void SetImage(QImage* image) { image_ = image; }
    QImage* Image() const { return image_; }
    // Called after every drawing operation (the owner schedules a repaint of the widget).
    std::function<void()> OnChanged;

    void LineTo(int32_t x, int32_t y) override;
    void Polyline(const TPoint* points, int32_t count) override;
    void FillRect(const TRect& r) override;
    void Rectangle(const TRect& r) override;
    void Ellipse(const TRect& r) override;
    void DrawFocusRect(const TRect& r) override;
    void TextOut(int32_t x, int32_t y, const char* text, TTextAlign align = taLeft | taTop) override;
    TPoint TextExtent(const char* text) override;
    void TextOutUtf8(int32_t x, int32_t y, const char* text, TTextAlign align = taLeft | taTop) override;
    TPoint TextExtentUtf8(const char* text) override;
    void SetClipRect(const TRect& r) override;
    void ClearClip() override;
    void DrawImage(int32_t x, int32_t y, const QImage& image);
    // Between these, operations share one painter (a whole display is drawn much faster that way).
    void BeginBatch();
    void EndBatch();
    ~TImageCanvas() override;

private:
    QImage* image_;
    bool clipped_ = false;
    TRect clip_;
    std::unique_ptr<QPainter> batchPainter_;
    std::unique_ptr<TQtCanvas> batchCanvas_;

    template <class F> void Run(F&& f);
};
