#pragma once
// A canvas that records each operation with the state in force, for tests of drawing code. Text
// extents are deterministic: every character is half the font height wide.
#include "platform/ui/canvas.h"

#include <string>
#include <vector>

struct TCanvasOp {
    enum Kind { Line, Polyline, FillRect, Rectangle, Ellipse, FocusRect, Text, Clip, Unclip };
    Kind kind = Line;
    TPoint from;                // Line: start
    TPoint to;                  // Line: end (excluded)
    TRect rect;                 // FillRect, Rectangle, Ellipse, FocusRect, Clip
    std::vector<TPoint> points; // Polyline
    std::string text;           // Text, code page 1251
    TTextAlign align = 0;       // Text
    TCanvasPen pen;
    TCanvasBrush brush;
    TCanvasFont font;

    // A one-line description such as "Line 1,2-5,2 pen=0000FF/1/solid/xor".
    std::string ToString() const;
};

class TRecordingCanvas : public TCanvas {
public:
    std::vector<TCanvasOp> ops;

    void LineTo(int32_t x, int32_t y) override;
    void Polyline(const TPoint* points, int32_t count) override;
    void FillRect(const TRect& r) override;
    void Rectangle(const TRect& r) override;
    void Ellipse(const TRect& r) override;
    void DrawFocusRect(const TRect& r) override;
    void TextOut(int32_t x, int32_t y, const char* text, TTextAlign align = taLeft | taTop) override;
    // Recorded, and measured, in code page 1251 as every other text.
    void TextOutUtf8(int32_t x, int32_t y, const char* text, TTextAlign align = taLeft | taTop) override;
    TPoint TextExtentUtf8(const char* text) override;
    TPoint TextExtent(const char* text) override;
    void SetClipRect(const TRect& r) override;
    void ClearClip() override;

    // The ops' descriptions, one per line.
    std::string Dump() const;

    // Pixel height of a font as both canvases take it.
    static int32_t FontPixelHeight(const TCanvasFont& font);

private:
    TCanvasOp Make(TCanvasOp::Kind kind) const;
};
