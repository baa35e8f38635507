#pragma once
// The drawing surface of the display components and report pictures. Drawers set the public pen,
// brush and font and call the operations; each operation uses the state in force when it is called.
// Coordinates are device pixels. No Qt here: drawers and their tests compile without widgets.
#include "platform/ui/ui_types.h"

#include <cstdint>
#include <string>

struct TCanvasPen {
    TColor Color = clBlack;
    int32_t Width = 1; // 0 and 1 both draw one pixel wide
    TPenStyle Style = TPenStyle::psSolid;
    TPenMode Mode = TPenMode::pmCopy;
    bool operator==(const TCanvasPen&) const = default;
};

struct TCanvasBrush {
    TColor Color = clWhite;
    TBrushStyle Style = TBrushStyle::bsSolid;
    bool operator==(const TCanvasBrush&) const = default;
};

struct TCanvasFont {
    std::string Name = "DejaVu Sans"; // family name (ASCII)
    int32_t Height = 0;               // character height in pixels; 0: Size decides
    int32_t Size = 8;                 // points, used when Height is 0
    TColor Color = clBlack;
    TFontStyles Style = 0;
    int32_t Orientation = 0; // tenths of a degree, anticlockwise (900: text runs upwards)
    bool operator==(const TCanvasFont&) const = default;
};

// Where TextOut's point lies on the text: one horizontal and one vertical choice, or-ed.
using TTextAlign = uint32_t;
constexpr TTextAlign taLeft = 0x00;
constexpr TTextAlign taRight = 0x02;
constexpr TTextAlign taCenter = 0x06;
constexpr TTextAlign taTop = 0x00;
constexpr TTextAlign taBottom = 0x08;
constexpr TTextAlign taBaseline = 0x18;
constexpr TTextAlign taHorzMask = 0x06;
constexpr TTextAlign taVertMask = 0x18;

class TCanvas {
public:
    TCanvasPen Pen;
    TCanvasBrush Brush;
    TCanvasFont Font;

    virtual ~TCanvas() = default;

    TPoint PenPos() const { return penPos_; }
    virtual void MoveTo(int32_t x, int32_t y) { penPos_ = TPoint(x, y); }
    // A line from the pen position to (x, y), the end pixel excluded; the pen position moves there.
    virtual void LineTo(int32_t x, int32_t y) = 0;
    // Lines through the points in order, the last point excluded; the pen position is not changed.
    virtual void Polyline(const TPoint* points, int32_t count) = 0;
    // Fills the rectangle (Right and Bottom excluded) with the brush; no outline.
    virtual void FillRect(const TRect& r) = 0;
    // Outline with the pen inside the rectangle, interior with the brush unless it is clear.
    virtual void Rectangle(const TRect& r) = 0;
    // Ellipse inscribed in the rectangle: outline with the pen, interior with the brush.
    virtual void Ellipse(const TRect& r) = 0;
    // Inverts every other pixel of the rectangle's outline; drawing it twice removes it.
    virtual void DrawFocusRect(const TRect& r) = 0;
    // Text (code page 1251) in the font; the background is filled with the brush unless it is clear.
    virtual void TextOut(int32_t x, int32_t y, const char* text, TTextAlign align = taLeft | taTop) = 0;
    // Width and height of the text in the current font (cx in x, cy in y).
    virtual TPoint TextExtent(const char* text) = 0;
    // The same for text given as UTF-8 (a file name as the system gives it). A canvas that draws code
    // page 1251 only is handed the bytes as they are.
    virtual void TextOutUtf8(int32_t x, int32_t y, const char* text, TTextAlign align = taLeft | taTop) {
        TextOut(x, y, text, align);
    }
    virtual TPoint TextExtentUtf8(const char* text) { return TextExtent(text); }
    int32_t TextWidth(const char* text) { return TextExtent(text).x; }
    int32_t TextHeight(const char* text) { return TextExtent(text).y; }
    // Limits every later operation to the rectangle; ClearClip lifts the limit.
    virtual void SetClipRect(const TRect& r) = 0;
    virtual void ClearClip() = 0;

protected:
    TPoint penPos_;
};
