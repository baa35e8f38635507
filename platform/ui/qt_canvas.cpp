/*
 * Turns canvas operations into QPainter calls. Each operation sets up the painter from the public
 * Pen, Brush and Font just before it draws, so changes to them need no notice. Lines up to one
 * pixel wide are computed here pixel by pixel and drawn as points, while wider ones go to the
 * painter as shapes. Text in both encodings meets in DrawText. The painter is borrowed, must
 * outlive the canvas, and keeps the pen, brush, font and modes that most operations leave in it.
 */
#include "platform/ui/qt_canvas.h"

#include "platform/ui/recording_canvas.h"
#include "platform/ui/text.h"

#include <QFont>
#include <QFontMetrics>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPen>
#include <QPolygon>
#include <QVector>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

QColor ToQColor(TColor c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// On/off run lengths in pixels of the pen styles, as thin lines step through them.
std::vector<int> DashRuns(TPenStyle style) {
    switch (style) {
    case TPenStyle::psDash:
        return {18, 6};
    case TPenStyle::psDot:
        return {3, 3};
    case TPenStyle::psDashDot:
        return {9, 6, 3, 6};
    case TPenStyle::psDashDotDot:
        return {9, 3, 3, 3, 3, 3};
    default:
        // An empty list gives a period of 0, which ThinLinePixels draws without gaps.
        return {};
    }
}

// The pixels of a thin line from a to b, b excluded (Bresenham), with the dash pattern applied.
// `phase` carries the pattern across the segments of one polyline.
void ThinLinePixels(TPoint a, TPoint b, const std::vector<int>& runs, int& phase, std::vector<QPoint>& out) {
    int period = 0;
    for (int r : runs)
        period += r;
    // Tells whether step k falls on a dash: runs at even indexes are drawn, odd ones are gaps.
    // With {18, 6} the period is 24; step 20 passes the 18 and lands in the gap, and step 25 wraps
    // to 1 and is drawn.
    auto on = [&](int k) {
        if (period == 0)
            return true;
        k %= period;
        for (size_t i = 0; i < runs.size(); ++i) {
            if (k < runs[i])
                return i % 2 == 0;
            k -= runs[i];
        }
        return true;
    };
    // dy is kept negative, so err can hold the sum of both distances and one test per axis serves
    // all directions.
    const int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    const int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    int x = a.x, y = a.y;
    // Stops on reaching b without storing it; equal points give no pixel. From (0,0) to (3,1) it
    // stores (0,0), (1,0) and (2,1).
    while (x != b.x || y != b.y) {
        // The phase advances over gaps too, otherwise a gap would never end.
        if (on(phase++))
            out.emplace_back(x, y);
        const int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

} // namespace

TQtCanvas::TQtCanvas(QPainter& painter) : painter_(painter) {
    const QPaintEngine* engine = painter_.paintEngine();
    // Not every paint engine can combine with the pixels already there. The answer is kept because
    // ApplyMode and DrawFocusRect depend on it.
    rasterOps_ = engine && engine->hasFeature(QPaintEngine::RasterOpModes);
    painter_.setRenderHint(QPainter::Antialiasing, false);
    painter_.setRenderHint(QPainter::TextAntialiasing, false);
}

void TQtCanvas::ApplyMode(TPenMode mode) {
    // Without raster operations every mode draws as a plain copy.
    if (!rasterOps_ || mode == TPenMode::pmCopy) {
        painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
        return;
    }
    painter_.setCompositionMode(mode == TPenMode::pmXor ? QPainter::RasterOp_SourceXorDestination
                                                        : QPainter::RasterOp_NotSourceXorDestination);
}

void TQtCanvas::ApplyPen() {
    if (Pen.Style == TPenStyle::psClear) {
        painter_.setPen(Qt::NoPen);
        return;
    }
    const int w = std::max<int32_t>(1, Pen.Width);
    QPen pen(ToQColor(Pen.Color));
    pen.setWidth(w);
    pen.setCosmetic(true);
    // A flat cap leaves the end point out, as the system's line drawing does.
    pen.setCapStyle(w == 1 ? Qt::FlatCap : Qt::RoundCap);
    pen.setJoinStyle(Qt::MiterJoin);
    // Qt counts dash lengths in pen widths, so the pixel lengths are divided by w: a dash of 18
    // and 6 at width 3 becomes 6 and 2.
    switch (Pen.Style) {
    case TPenStyle::psDash:
        pen.setDashPattern({18.0 / w, 6.0 / w});
        break;
    case TPenStyle::psDot:
        pen.setDashPattern({3.0 / w, 3.0 / w});
        break;
    case TPenStyle::psDashDot:
        pen.setDashPattern({9.0 / w, 6.0 / w, 3.0 / w, 6.0 / w});
        break;
    case TPenStyle::psDashDotDot:
        pen.setDashPattern({9.0 / w, 3.0 / w, 3.0 / w, 3.0 / w, 3.0 / w, 3.0 / w});
        break;
    default:
        break;
    }
    painter_.setPen(pen);
    ApplyMode(Pen.Mode);
}

void TQtCanvas::ApplyFont() {
    QFont f(QString::fromStdString(Font.Name));
    // Qt does not accept a pixel size below 1.
    f.setPixelSize(std::max<int32_t>(1, TRecordingCanvas::FontPixelHeight(Font)));
    f.setBold((Font.Style & fsBold) != 0);
    f.setItalic((Font.Style & fsItalic) != 0);
    f.setUnderline((Font.Style & fsUnderline) != 0);
    f.setStrikeOut((Font.Style & fsStrikeOut) != 0);
    f.setStyleStrategy(QFont::NoAntialias);
    painter_.setFont(f);
}

void TQtCanvas::LineTo(int32_t x, int32_t y) {
    const TPoint pts[2] = {penPos_, TPoint(x, y)};
    // The position moves before drawing, so it also moves when a clear pen makes Polyline return
    // at once.
    penPos_ = pts[1];
    Polyline(pts, 2);
}

void TQtCanvas::Polyline(const TPoint* points, int32_t count) {
    if (!points || count < 2 || Pen.Style == TPenStyle::psClear)
        return;
    if (Pen.Width <= 1) {
        // Thin lines are stepped here: each segment leaves its end point to the next one, so a XOR
        // polyline inverts every pixel once, and the pixels do not depend on the paint engine.
        pixels_.clear();
        const std::vector<int> runs = DashRuns(Pen.Style);
        // One counter serves all segments, so the pattern runs on around corners. With psDot, a
        // first segment of 4 pixels draws three and skips one, and the next segment begins with
        // the two skips still due.
        int phase = 0;
        for (int32_t i = 1; i < count; ++i)
            ThinLinePixels(points[i - 1], points[i], runs, phase, pixels_);
        // The pixels take a solid one-pixel pen of the colour; the painter mostly holds it already.
        const QColor colour = ToQColor(Pen.Color);
        const QPen& held = painter_.pen();
        // The join style is not compared, because single points have no joins.
        if (held.style() != Qt::SolidLine || held.color() != colour || held.width() != 1 || !held.isCosmetic() ||
            held.capStyle() != Qt::FlatCap) {
            QPen pen(colour);
            pen.setWidth(1);
            pen.setCosmetic(true);
            pen.setCapStyle(Qt::FlatCap);
            pen.setJoinStyle(Qt::MiterJoin);
            painter_.setPen(pen);
        }
        ApplyMode(Pen.Mode);
        painter_.drawPoints(pixels_.data(), static_cast<int>(pixels_.size()));
        return;
    }
    ApplyPen();
    painter_.setBrush(Qt::NoBrush);
    QPolygon poly;
    poly.reserve(count);
    for (int32_t i = 0; i < count; ++i)
        poly << QPoint(points[i].x, points[i].y);
    painter_.drawPolyline(poly);
}

void TQtCanvas::FillRect(const TRect& r) {
    if (r.IsEmpty() || Brush.Style == TBrushStyle::bsClear)
        return;
    // An earlier operation may have left a XOR mode in the painter; this fill does not follow
    // Pen.Mode.
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter_.fillRect(QRect(r.Left, r.Top, r.Width(), r.Height()), ToQColor(Brush.Color));
}

void TQtCanvas::Rectangle(const TRect& r) {
    if (r.IsEmpty())
        return;
    // The interior and the outline are drawn apart, so that no pixel is inverted twice in a XOR mode.
    const int w = Pen.Style == TPenStyle::psClear ? 0 : std::max<int32_t>(1, Pen.Width);
    // The interior is filled if the outline leaves room for it. With w = 2, a 10 by 6 rectangle
    // gets a 6 by 2 interior, and one 4 high gets none. A clear pen has w = 0, so the fill covers
    // the whole rectangle.
    if (Brush.Style != TBrushStyle::bsClear && r.Width() > 2 * w && r.Height() > 2 * w) {
        ApplyMode(Pen.Mode);
        painter_.fillRect(QRect(r.Left + w, r.Top + w, r.Width() - 2 * w, r.Height() - 2 * w),
                          ToQColor(Brush.Color));
    }
    if (w == 0)
        return;
    ApplyPen();
    painter_.setBrush(Qt::NoBrush);
    if (w == 1) {
        const int32_t r1 = r.Right - 1, b1 = r.Bottom - 1;
        // In a rectangle one pixel wide or high the ring would run back over its own pixels, and a
        // XOR pen would erase them. One line to the excluded edge covers each pixel once.
        if (r.Width() == 1 || r.Height() == 1) {
            const TPoint line[2] = {TPoint(r.Left, r.Top),
                                    r.Height() == 1 ? TPoint(r.Right, r.Top) : TPoint(r.Left, r.Bottom)};
            Polyline(line, 2);
        } else {
            // Each side leaves its last corner to the next, and the ring ends on its starting
            // point, so no pixel repeats: 4 by 3 gives 3 + 2 + 3 + 2 = 10 pixels.
            const TPoint ring[5] = {TPoint(r.Left, r.Top), TPoint(r1, r.Top), TPoint(r1, b1),
                                    TPoint(r.Left, b1), TPoint(r.Left, r.Top)};
            Polyline(ring, 5);
        }
        return;
    }
    // A wide pen stays inside the rectangle.
    const TRect in(r.Left + w / 2, r.Top + w / 2, r.Right - (w - 1) / 2, r.Bottom - (w - 1) / 2);
    QPen pen = painter_.pen();
    pen.setCapStyle(Qt::SquareCap);
    painter_.setPen(pen);
    // drawRect puts its far edge at left plus width, hence the 1 taken off. With w = 3 and a
    // rectangle from 0 to 10, the edges are centred on 1 and 8, and the pen covers pixels 0 to 9.
    painter_.drawRect(QRect(in.Left, in.Top, std::max(0, in.Width() - 1), std::max(0, in.Height() - 1)));
}

void TQtCanvas::Ellipse(const TRect& r) {
    if (r.IsEmpty())
        return;
    ApplyPen();
    if (Brush.Style == TBrushStyle::bsClear)
        painter_.setBrush(Qt::NoBrush);
    else
        painter_.setBrush(ToQColor(Brush.Color));
    // One less than the size, because the outline reaches one pixel beyond the width given to Qt.
    painter_.drawEllipse(QRect(r.Left, r.Top, r.Width() - 1, r.Height() - 1));
}

void TQtCanvas::DrawFocusRect(const TRect& r) {
    if (r.IsEmpty())
        return;
    std::vector<QPoint> pts;
    // Parity is counted from the rectangle's own corner, so drawing the same rectangle again picks
    // the same pixels and inverts them back.
    auto add = [&](int x, int y) {
        if (((x - r.Left) + (y - r.Top)) % 2 == 0)
            pts.emplace_back(x, y);
    };
    for (int x = r.Left; x < r.Right; ++x) {
        add(x, r.Top);
        if (r.Bottom - 1 > r.Top)
            add(x, r.Bottom - 1);
    }
    // The corners belong to the rows above, so the columns leave them out. With the checks for a
    // single row or column, no pixel is listed twice and inverted back.
    for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
        add(r.Left, y);
        if (r.Right - 1 > r.Left)
            add(r.Right - 1, y);
    }
    QPen pen(Qt::black);
    pen.setWidth(1);
    pen.setCosmetic(true);
    painter_.setPen(pen);
    // Without raster operations the dots are drawn in plain black.
    if (rasterOps_)
        painter_.setCompositionMode(QPainter::RasterOp_NotDestination);
    painter_.drawPoints(pts.data(), static_cast<int>(pts.size()));
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
}

void TQtCanvas::TextOut(int32_t x, int32_t y, const char* text, TTextAlign align) {
    if (text && *text)
        DrawText(x, y, FromCp1251(text), align);
}

void TQtCanvas::TextOutUtf8(int32_t x, int32_t y, const char* text, TTextAlign align) {
    if (text && *text)
        DrawText(x, y, QString::fromUtf8(text), align);
}

TPoint TQtCanvas::TextExtentUtf8(const char* text) {
    // The font is applied first because the metrics are taken from the painter's font. Null text
    // measures as empty, with width 0 and the height of the font.
    ApplyFont();
    const QFontMetrics fm(painter_.font());
    return TPoint(fm.horizontalAdvance(QString::fromUtf8(text ? text : "")), fm.height());
}

void TQtCanvas::DrawText(int32_t x, int32_t y, const QString& s, TTextAlign align) {
    ApplyFont();
    const QFontMetrics fm(painter_.font());
    const int width = fm.horizontalAdvance(s);
    int dx = 0;
    // The masked value is compared whole, since taCenter (0x06) contains the bit of taRight
    // (0x02), just as taBaseline contains that of taBottom. A centred text 41 wide starts at -20.
    switch (align & taHorzMask) {
    case taRight:
        dx = -width;
        break;
    case taCenter:
        dx = -width / 2;
        break;
    default:
        break;
    }
    int top = 0; // of the text cell, relative to the reference point
    switch (align & taVertMask) {
    case taBottom:
        top = -fm.height();
        break;
    case taBaseline:
        top = -fm.ascent();
        break;
    default:
        break;
    }
    // Saving keeps the shift, rotation, pen and mode set below from reaching later operations. The
    // font was applied earlier and stays.
    painter_.save();
    painter_.setCompositionMode(QPainter::CompositionMode_SourceOver);
    // Moving the origin to the reference point first makes the text turn about that point. Qt
    // turns clockwise for positive angles, hence the minus sign: 900 becomes -90 degrees and the
    // text runs upwards.
    painter_.translate(x, y);
    if (Font.Orientation != 0)
        painter_.rotate(-Font.Orientation / 10.0);
    // Filled in the shifted and turned coordinates, so the background follows the text.
    if (Brush.Style != TBrushStyle::bsClear)
        painter_.fillRect(QRect(dx, top, width, fm.height()), ToQColor(Brush.Color));
    painter_.setPen(ToQColor(Font.Color));
    // Qt places text by its baseline, which lies one ascent below the top of the cell; with
    // taBaseline the two cancel and the baseline passes through the reference point.
    painter_.drawText(QPoint(dx, top + fm.ascent()), s);
    painter_.restore();
}

TPoint TQtCanvas::TextExtent(const char* text) {
    ApplyFont();
    const QFontMetrics fm(painter_.font());
    return TPoint(fm.horizontalAdvance(FromCp1251(text ? text : "")), fm.height());
}

void TQtCanvas::SetClipRect(const TRect& r) {
    // Replaces an earlier clip rather than narrowing it.
    painter_.setClipRect(QRect(r.Left, r.Top, r.Width(), r.Height()));
}

void TQtCanvas::ClearClip() {
    painter_.setClipping(false);
}
