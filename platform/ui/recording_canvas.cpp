/*
 * Turns drawing calls into a list of value records instead of pixels. Each operation copies the
 * current pen, brush and font through Make, fills in its own data and is appended to ops, so later
 * changes of the drawing state do not alter what was recorded. Of the methods here only LineTo
 * reads and moves the pen position. Dump renders the list in call order through ToString, whose
 * exact wording the canvas tests compare.
 */
#include "platform/ui/recording_canvas.h"

#include "platform/core/cp1251.h"

#include <cstdio>
#include <cstring>

namespace {

const char* StyleName(TPenStyle s) {
    switch (s) {
    case TPenStyle::psSolid:
        return "solid";
    case TPenStyle::psDash:
        return "dash";
    case TPenStyle::psDot:
        return "dot";
    case TPenStyle::psDashDot:
        return "dashdot";
    case TPenStyle::psDashDotDot:
        return "dashdotdot";
    case TPenStyle::psClear:
        return "clear";
    }
    return "?";
}

const char* ModeName(TPenMode m) {
    switch (m) {
    case TPenMode::pmCopy:
        return "copy";
    case TPenMode::pmXor:
        return "xor";
    case TPenMode::pmNotXor:
        return "notxor";
    }
    return "?";
}

// The colour is printed as stored, with red in the low byte, so pure yellow reads 00FFFF. The
// leading space lets callers append the result directly.
std::string PenText(const TCanvasPen& p) {
    char b[64];
    std::snprintf(b, sizeof b, " pen=%06X/%d/%s/%s", static_cast<unsigned>(p.Color),
                  static_cast<int>(p.Width), StyleName(p.Style), ModeName(p.Mode));
    return b;
}

// A clear brush prints no colour, so two clear brushes that differ only in colour read the same.
std::string BrushText(const TCanvasBrush& br) {
    if (br.Style == TBrushStyle::bsClear)
        return " brush=clear";
    char b[32];
    std::snprintf(b, sizeof b, " brush=%06X", static_cast<unsigned>(br.Color));
    return b;
}

std::string RectText(const TRect& r) {
    char b[64];
    std::snprintf(b, sizeof b, "%d,%d,%d,%d", static_cast<int>(r.Left), static_cast<int>(r.Top),
                  static_cast<int>(r.Right), static_cast<int>(r.Bottom));
    return b;
}

} // namespace

std::string TCanvasOp::ToString() const {
    char b[96];
    switch (kind) {
    case Line:
        std::snprintf(b, sizeof b, "Line %d,%d-%d,%d", static_cast<int>(from.x), static_cast<int>(from.y),
                      static_cast<int>(to.x), static_cast<int>(to.y));
        return b + PenText(pen);
    case Polyline: {
        std::string s = "Polyline";
        for (size_t i = 0; i < points.size(); ++i) {
            std::snprintf(b, sizeof b, "%s%d,%d", i ? " " : " ", static_cast<int>(points[i].x),
                          static_cast<int>(points[i].y));
            s += b;
        }
        return s + PenText(pen);
    }
    case FillRect:
        return "FillRect " + RectText(rect) + BrushText(brush);
    case Rectangle:
        return "Rectangle " + RectText(rect) + PenText(pen) + BrushText(brush);
    case Ellipse:
        return "Ellipse " + RectText(rect) + PenText(pen) + BrushText(brush);
    case FocusRect:
        return "FocusRect " + RectText(rect);
    case Text:
        std::snprintf(b, sizeof b, "Text %d,%d align=%X font=%s/%d/%06X/%d \"", static_cast<int>(from.x),
                      static_cast<int>(from.y), static_cast<unsigned>(align), font.Name.c_str(),
                      static_cast<int>(TRecordingCanvas::FontPixelHeight(font)),
                      static_cast<unsigned>(font.Color), static_cast<int>(font.Orientation));
        // The text is joined as a string and not formatted into the buffer, so its length is not
        // bound by the buffer's size.
        return b + text + "\"" + BrushText(brush);
    case Clip:
        return "Clip " + RectText(rect);
    case Unclip:
        return "Unclip";
    }
    return "?";
}

// Any nonzero Height wins by its magnitude, so 14 and -14 both give 14. Only zero falls back to
// Size: size 8 gives (768 + 36) / 72 = 11, the exact 10.67 rounded.
int32_t TRecordingCanvas::FontPixelHeight(const TCanvasFont& font) {
    if (font.Height > 0)
        return font.Height;
    if (font.Height < 0)
        return -font.Height;
    // Points at 96 pixels per inch, rounded.
    return (font.Size * 96 + 36) / 72;
}

// Copies all three drawing tools whatever the kind; ToString decides which of them matter for it.
// Geometry and text keep their defaults until the caller sets them.
TCanvasOp TRecordingCanvas::Make(TCanvasOp::Kind kind) const {
    TCanvasOp op;
    op.kind = kind;
    op.pen = Pen;
    op.brush = Brush;
    op.font = Font;
    return op;
}

void TRecordingCanvas::LineTo(int32_t x, int32_t y) {
    TCanvasOp op = Make(TCanvasOp::Line);
    op.from = penPos_;
    op.to = TPoint(x, y);
    ops.push_back(op);
    // Moved after recording, so that a following LineTo starts where this one ended.
    penPos_ = op.to;
}

void TRecordingCanvas::Polyline(const TPoint* points, int32_t count) {
    TCanvasOp op = Make(TCanvasOp::Polyline);
    // A null array or a count of zero or less still records an operation, with no points, so the
    // call stays visible in the dump. The points are copied and the caller's array may go away.
    if (points && count > 0)
        op.points.assign(points, points + count);
    ops.push_back(op);
}

void TRecordingCanvas::FillRect(const TRect& r) {
    TCanvasOp op = Make(TCanvasOp::FillRect);
    op.rect = r;
    ops.push_back(op);
}

void TRecordingCanvas::Rectangle(const TRect& r) {
    TCanvasOp op = Make(TCanvasOp::Rectangle);
    op.rect = r;
    ops.push_back(op);
}

void TRecordingCanvas::Ellipse(const TRect& r) {
    TCanvasOp op = Make(TCanvasOp::Ellipse);
    op.rect = r;
    ops.push_back(op);
}

void TRecordingCanvas::DrawFocusRect(const TRect& r) {
    TCanvasOp op = Make(TCanvasOp::FocusRect);
    op.rect = r;
    ops.push_back(op);
}

void TRecordingCanvas::TextOut(int32_t x, int32_t y, const char* text, TTextAlign align) {
    TCanvasOp op = Make(TCanvasOp::Text);
    op.from = TPoint(x, y);
    op.text = text ? text : "";
    op.align = align;
    ops.push_back(op);
}

// Counts bytes, which are characters in a one-byte code page. The half height is an integer of at
// least 1: height 13 gives 6 per character, height 1 gives 1. Null text has zero width but the
// full height.
TPoint TRecordingCanvas::TextExtent(const char* text) {
    const int32_t h = FontPixelHeight(Font);
    const int32_t n = text ? static_cast<int32_t>(std::strlen(text)) : 0;
    return TPoint(n * (h > 1 ? h / 2 : 1), h);
}

void TRecordingCanvas::TextOutUtf8(int32_t x, int32_t y, const char* text, TTextAlign align) {
    // Converted first so that each character is one byte, as TextExtent assumes. The temporary
    // string lives until TextOut has copied it.
    TextOut(x, y, plat::Utf8ToCp1251(text ? text : "").c_str(), align);
}

TPoint TRecordingCanvas::TextExtentUtf8(const char* text) {
    return TextExtent(plat::Utf8ToCp1251(text ? text : "").c_str());
}

// The clip is only noted in the list: later operations are recorded whole, even where they lie
// outside it.
void TRecordingCanvas::SetClipRect(const TRect& r) {
    TCanvasOp op = Make(TCanvasOp::Clip);
    op.rect = r;
    ops.push_back(op);
}

void TRecordingCanvas::ClearClip() {
    ops.push_back(Make(TCanvasOp::Unclip));
}

std::string TRecordingCanvas::Dump() const {
    std::string s;
    for (const TCanvasOp& op : ops)
        s += op.ToString() + "\n";
    return s;
}
