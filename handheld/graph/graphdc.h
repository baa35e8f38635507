#pragma once
// The surface the graph's exclusive-or objects draw on: a canvas with its clip box, an inverting image
// transfer (a label picture XOR-ed onto the graph) and the numbered icons of the event strip.
#include "platform/ui/canvas.h"

#include <QImage>

#include <memory>

class TImageCanvas;

class CGraphDC {
public:
    virtual ~CGraphDC() = default;
    virtual TCanvas& Canvas() = 0;
    // The area drawing may reach.
    virtual TRect ClipBox() = 0;
    // XOR of the picture onto the surface with its top left corner at `at`: a second transfer removes it.
    virtual void InvertImage(TPoint at, const QImage& picture) = 0;
    // Icon `id` (16 x 16) with its top left corner at (x, y), drawn the same every time.
    virtual void DrawIcon(int32_t x, int32_t y, int id) = 0;
};

// A surface over an image (the view's front picture, or a test's).
class CImageDC : public CGraphDC {
public:
    explicit CImageDC(QImage* image);
    ~CImageDC() override;
    TCanvas& Canvas() override;
    TRect ClipBox() override;
    void InvertImage(TPoint at, const QImage& picture) override;
    void DrawIcon(int32_t x, int32_t y, int id) override;
    // One painter for a run of canvas operations (texts): no icon or inverted picture in between.
    void BeginBatch();
    void EndBatch();

private:
    QImage* image_;
    std::unique_ptr<TImageCanvas> canvas_;
};
