/*
 * Carries out drawing on a QImage by handing each operation to a TQtCanvas. Run is the common
 * path: it copies pen, brush, font, position and clip to that canvas, performs the operation,
 * takes the pen position back and calls OnChanged. Inside a batch the same painter and canvas
 * serve all calls; otherwise both are made for one call.
 */
#include "platform/ui/image_canvas.h"

#include "platform/ui/qt_canvas.h"

#include <QPainter>

template <class F> void TImageCanvas::Run(F&& f) {
    // Without a usable image nothing runs and OnChanged is not called; the text measurements then
    // return a default TPoint.
    if (!image_ || image_->isNull())
        return;
    auto run = [&](TQtCanvas& c) {
        c.Pen = Pen;
        c.Brush = Brush;
        c.Font = Font;
        c.MoveTo(penPos_.x, penPos_.y);
        if (clipped_)
            c.SetClipRect(clip_);
        else
            c.ClearClip();
        f(c);
        penPos_ = c.PenPos();
    };
    if (batchCanvas_) {
        run(*batchCanvas_);
    } else {
        // The painter comes first because the canvas refers to it. Both are gone before OnChanged
        // runs, so outside a batch the callback finds no painter open on the image.
        QPainter painter(image_);
        TQtCanvas c(painter);
        run(c);
    }
    if (OnChanged)
        OnChanged();
}

void TImageCanvas::LineTo(int32_t x, int32_t y) {
    Run([&](TQtCanvas& c) { c.LineTo(x, y); });
    // Set here as well, so the position moves even when there is no image to draw on.
    penPos_ = TPoint(x, y);
}
void TImageCanvas::Polyline(const TPoint* points, int32_t count) {
    Run([&](TQtCanvas& c) { c.Polyline(points, count); });
}
void TImageCanvas::FillRect(const TRect& r) {
    Run([&](TQtCanvas& c) { c.FillRect(r); });
}
void TImageCanvas::Rectangle(const TRect& r) {
    Run([&](TQtCanvas& c) { c.Rectangle(r); });
}
void TImageCanvas::Ellipse(const TRect& r) {
    Run([&](TQtCanvas& c) { c.Ellipse(r); });
}
void TImageCanvas::DrawFocusRect(const TRect& r) {
    Run([&](TQtCanvas& c) { c.DrawFocusRect(r); });
}
void TImageCanvas::TextOut(int32_t x, int32_t y, const char* text, TTextAlign align) {
    Run([&](TQtCanvas& c) { c.TextOut(x, y, text, align); });
}
TPoint TImageCanvas::TextExtent(const char* text) {
    TPoint p;
    Run([&](TQtCanvas& c) { p = c.TextExtent(text); });
    return p;
}
void TImageCanvas::TextOutUtf8(int32_t x, int32_t y, const char* text, TTextAlign align) {
    Run([&](TQtCanvas& c) { c.TextOutUtf8(x, y, text, align); });
}
TPoint TImageCanvas::TextExtentUtf8(const char* text) {
    TPoint p;
    Run([&](TQtCanvas& c) { p = c.TextExtentUtf8(text); });
    return p;
}
void TImageCanvas::SetClipRect(const TRect& r) {
    // The clip is just stored; Run applies it at the next operation, also within a batch.
    clipped_ = true;
    clip_ = r;
}
void TImageCanvas::ClearClip() {
    clipped_ = false;
}
void TImageCanvas::DrawImage(int32_t x, int32_t y, const QImage& image) {
    Run([&](TQtCanvas& c) { c.Painter().drawImage(x, y, image); });
}

TImageCanvas::TImageCanvas(QImage* image) : image_(image) {}

TImageCanvas::~TImageCanvas() {
    EndBatch();
}

void TImageCanvas::BeginBatch() {
    // A second BeginBatch changes nothing, so batches do not nest and the first EndBatch closes
    // the batch.
    if (batchPainter_ || !image_ || image_->isNull())
        return;
    batchPainter_ = std::make_unique<QPainter>(image_);
    batchCanvas_ = std::make_unique<TQtCanvas>(*batchPainter_);
}

void TImageCanvas::EndBatch() {
    // The canvas refers to the painter and therefore goes first.
    batchCanvas_.reset();
    batchPainter_.reset();
}
