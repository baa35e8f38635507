/*
 * Draws onto a QImage that it does not own and that must outlive it: canvas calls go through a
 * TImageCanvas, while icons and inverted pictures open a short-lived QPainter of their own.
 */
#include "handheld/graph/graphdc.h"

#include "handheld/kit/look.h"
#include "platform/ui/image_canvas.h"

#include <QPainter>

CImageDC::CImageDC(QImage* image) : image_(image), canvas_(std::make_unique<TImageCanvas>(image)) {}

CImageDC::~CImageDC() = default;

TCanvas& CImageDC::Canvas() { return *canvas_; }

void CImageDC::BeginBatch() { canvas_->BeginBatch(); }

void CImageDC::EndBatch() { canvas_->EndBatch(); }

TRect CImageDC::ClipBox() { return image_ ? TRect(0, 0, image_->width(), image_->height()) : TRect(); }

void CImageDC::InvertImage(TPoint at, const QImage& picture) {
    if (!image_ || image_->isNull()) return;
    // Qt allows one active painter per image, which is why this cannot run inside a batch.
    QPainter p(image_);
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.drawImage(at.x, at.y, picture);
}

void CImageDC::DrawIcon(int32_t x, int32_t y, int id) {
    if (!image_ || image_->isNull()) return;
    QPainter p(image_);
    p.drawPixmap(x, y, hh::Bitmap(id, QSize(16, 16)));
}
