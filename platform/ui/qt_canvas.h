#pragma once
// The canvas over a QPainter. Pens are cosmetic and drawing is not antialiased, so one pixel stays one
// pixel. The XOR modes need a raster target (a QImage or a widget's backing store); on other devices
// (printers, PDF) they draw as copies.
#include "platform/ui/canvas.h"

#include <QPoint>

#include <vector>

class QPainter;

class TQtCanvas : public TCanvas {
public:
    // The painter must outlive the canvas; its state is changed by every operation.
    explicit TQtCanvas(QPainter& painter);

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

    QPainter& Painter() { return painter_; }

private:
    QPainter& painter_;
    bool rasterOps_;
    std::vector<QPoint> pixels_; // kept between lines: a curve is thousands of short segments

    void ApplyPen();
    void ApplyMode(TPenMode mode);
    void ApplyFont();
    void DrawText(int32_t x, int32_t y, const QString& s, TTextAlign align);
};
