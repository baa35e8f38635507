// The recording canvas and the QPainter canvas must agree: a drawing is recorded, replayed by a small
// reference rasteriser for the axis-aligned operations, and compared with the pixels the QPainter
// canvas produced on an offscreen image.
#include "platform/ui/qt_canvas.h"
#include "platform/ui/recording_canvas.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <functional>
#include <vector>

namespace {

constexpr int W = 120;
constexpr int H = 80;
// Red is the low byte: red E0, green E0, blue B0.
constexpr TColor kPanel = 0xB0E0E0;

// QRgb keeps red in the high colour byte and TColor in the low one, so the channels are repacked;
// alpha is dropped, which lets the result be compared with plain colour constants.
TColor Pixel(const QImage& img, int x, int y) {
    const QRgb p = img.pixel(x, y);
    return RGB(static_cast<uint8_t>(qRed(p)), static_cast<uint8_t>(qGreen(p)),
               static_cast<uint8_t>(qBlue(p)));
}

// Reference rasteriser of what the operations mean, for axis-aligned lines and rectangles.
struct Reference {
    // Stored row by row and filled with the same background as the image in Render; if the two
    // fills differed, every untouched pixel would count as a mismatch.
    std::vector<TColor> px = std::vector<TColor>(W * H, kPanel);
    void Put(int x, int y, TColor c, TPenMode m) {
        // Pixels outside are dropped, as a painter drops them at the edge of its image.
        if (x < 0 || y < 0 || x >= W || y >= H)
            return;
        TColor& d = px[y * W + x];
        switch (m) {
        case TPenMode::pmCopy:
            d = c;
            break;
        case TPenMode::pmXor:
            d = (d ^ c) & 0xFFFFFF;
            break;
        case TPenMode::pmNotXor:
            // The complement also sets the bits above the colour, so the mask removes them. Pen
            // 123456 turns the panel's B0E0E0 into 5D2B49, and a second pass gives B0E0E0 again.
            d = ~(d ^ c) & 0xFFFFFF;
            break;
        }
    }
    void Line(TPoint a, TPoint b, TColor c, TPenMode m) {
        // A diagonal with unequal sides would step past b and never end; on failure ASSERT_TRUE
        // leaves the function before the loop starts.
        ASSERT_TRUE(a.x == b.x || a.y == b.y) << "reference draws axis-aligned lines only";
        const int dx = (b.x > a.x) - (b.x < a.x), dy = (b.y > a.y) - (b.y < a.y);
        // Each step is -1, 0 or 1 per axis and b is left out: (10,10) to (50,10) paints x from 10
        // to 49. Equal ends paint nothing.
        for (TPoint p = a; !(p == b); p = TPoint(p.x + dx, p.y + dy))
            Put(p.x, p.y, c, m);
    }
    void Apply(const TCanvasOp& op) {
        switch (op.kind) {
        case TCanvasOp::Line:
            Line(op.from, op.to, op.pen.Color, op.pen.Mode);
            break;
        case TCanvasOp::Polyline:
            // As each segment leaves out its end, a joint is painted once, by the segment that
            // starts there. That matters for the XOR modes, where a second pass would undo it.
            for (size_t i = 1; i < op.points.size(); ++i)
                Line(op.points[i - 1], op.points[i], op.pen.Color, op.pen.Mode);
            break;
        case TCanvasOp::FillRect:
            // Right and Bottom are exclusive, and the pen's mode plays no part: a fill is a plain
            // copy.
            for (int y = op.rect.Top; y < op.rect.Bottom; ++y)
                for (int x = op.rect.Left; x < op.rect.Right; ++x)
                    Put(x, y, op.brush.Color, TPenMode::pmCopy);
            break;
        case TCanvasOp::Rectangle: {
            const TRect& r = op.rect;
            // The interior stops one pixel short of the border on each side, so under an XOR mode
            // the brush and the pen do not combine on the same pixel.
            if (op.brush.Style == TBrushStyle::bsSolid)
                for (int y = r.Top + 1; y < r.Bottom - 1; ++y)
                    for (int x = r.Left + 1; x < r.Right - 1; ++x)
                        Put(x, y, op.brush.Color, op.pen.Mode);
            // The horizontal edges own the corners and the vertical ones start a row further in.
            // In a rectangle at least two pixels wide and high each border pixel is thus combined
            // once.
            for (int x = r.Left; x < r.Right; ++x) {
                Put(x, r.Top, op.pen.Color, op.pen.Mode);
                Put(x, r.Bottom - 1, op.pen.Color, op.pen.Mode);
            }
            for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
                Put(r.Left, y, op.pen.Color, op.pen.Mode);
                Put(r.Right - 1, y, op.pen.Color, op.pen.Mode);
            }
            break;
        }
        case TCanvasOp::FocusRect: {
            const TRect& r = op.rect;
            auto inv = [&](int x, int y) {
                // Inverts every second pixel, counted from the top left corner: for a rectangle at
                // (2,62) that pixel is inverted and (3,62) is not. XOR with white is its own
                // inverse, so drawing the frame again removes it.
                if (((x - r.Left) + (y - r.Top)) % 2 == 0)
                    Put(x, y, 0xFFFFFF, TPenMode::pmXor);
            };
            for (int x = r.Left; x < r.Right; ++x) {
                inv(x, r.Top);
                inv(x, r.Bottom - 1);
            }
            for (int y = r.Top + 1; y < r.Bottom - 1; ++y) {
                inv(r.Left, y);
                inv(r.Right - 1, y);
            }
            break;
        }
        default:
            // Ellipses, text and clips end here, so a drawing that uses them fails instead of
            // being compared with an incomplete reference.
            FAIL() << "no reference for " << op.ToString();
        }
    }
};

QImage Render(const std::function<void(TCanvas&)>& draw) {
    QImage img(W, H, QImage::Format_RGB32);
    img.fill(QColor(GetRValue(kPanel), GetGValue(kPanel), GetBValue(kPanel)));
    QPainter p(&img);
    TQtCanvas c(p);
    draw(c);
    // Ends painting explicitly, before the image is returned, since p still refers to it until the
    // function exits.
    p.end();
    return img;
}

// Runs draw twice, on two fresh canvases, so it must issue the same operations each time and not
// rely on state kept from the first run.
void ExpectSame(const std::function<void(TCanvas&)>& draw) {
    TRecordingCanvas rec;
    draw(rec);
    Reference ref;
    for (const TCanvasOp& op : rec.ops)
        ref.Apply(op);
    const QImage img = Render(draw);
    // Counts every differing pixel but reports the first five only, because each report carries
    // the whole dump.
    int bad = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (Pixel(img, x, y) != ref.px[y * W + x] && ++bad <= 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": painted " << std::hex << Pixel(img, x, y)
                              << ", recorded drawing means " << ref.px[y * W + x] << "\n"
                              << rec.Dump();
    EXPECT_EQ(bad, 0);
}

} // namespace

TEST(CanvasTest, AxisAlignedDrawingMatchesTheRecording) {
    ExpectSame([](TCanvas& c) {
        c.Brush.Color = clWhite;
        c.FillRect(Rect(5, 5, 60, 40));
        c.Pen.Color = clRed;
        c.MoveTo(10, 10);
        c.LineTo(50, 10); // end pixel excluded
        // Starts at (50,10) and so paints the corner the previous line left out. The next line
        // ends before (10,30), which no line paints.
        c.LineTo(50, 30);
        c.LineTo(10, 30);
        c.Pen.Color = clNavy;
        const TPoint pts[] = {{70, 5}, {110, 5}, {110, 70}, {70, 70}};
        // Four points make three segments: the side from (70,70) back to (70,5) stays open.
        c.Polyline(pts, 4);
        c.Brush.Color = clGreen;
        c.Pen.Color = clBlack;
        c.Rectangle(Rect(20, 45, 40, 60));
        // From here on only the outline is drawn, so the inside of the next rectangle must keep
        // the panel's colour.
        c.Brush.Style = TBrushStyle::bsClear;
        c.Rectangle(Rect(80, 20, 100, 40));
        c.DrawFocusRect(Rect(2, 62, 30, 78));
    });
}

TEST(CanvasTest, XorPensGiveTheWantedColourOnThePanelAndVanishWhenDrawnTwice) {
    const TColor wanted = clRed;
    auto overlay = [&](TCanvas& c) {
        c.Pen.Mode = TPenMode::pmXor;
        // The panel cancels out: (wanted ^ kPanel) ^ kPanel is wanted. For 0000FF the pen would be
        // B0E01F. The result holds only over that background.
        c.Pen.Color = wanted ^ kPanel;
        c.MoveTo(30, 0);
        c.LineTo(30, H); // a marker line
        c.MoveTo(0, 40);
        c.LineTo(W, 40); // crossing it: the crossing pixel is inverted twice
        c.Pen.Mode = TPenMode::pmNotXor;
        c.Pen.Color = 0x123456;
        c.Brush.Style = TBrushStyle::bsClear;
        c.Rectangle(Rect(60, 10, 90, 30));
    };
    ExpectSame(overlay);
    const QImage once = Render(overlay);
    EXPECT_EQ(Pixel(once, 30, 10), wanted);
    EXPECT_EQ(Pixel(once, 30, 40), kPanel);
    // The overlay sets its pen and brush itself before it uses them, so the second pass repeats
    // the first exactly.
    const QImage twice = Render([&](TCanvas& c) {
        overlay(c);
        overlay(c);
        c.DrawFocusRect(Rect(5, 5, 50, 50));
        c.DrawFocusRect(Rect(5, 5, 50, 50));
    });
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            ASSERT_EQ(Pixel(twice, x, y), kPanel) << x << "," << y;
}

TEST(CanvasTest, ClipLimitsLaterOperations) {
    const QImage img = Render([](TCanvas& c) {
        c.SetClipRect(Rect(10, 10, 20, 20));
        c.Brush.Color = clBlack;
        // The fill covers the whole image, so only the clip can keep a pixel at the panel's
        // colour.
        c.FillRect(Rect(0, 0, W, H));
        c.ClearClip();
        c.Brush.Color = clWhite;
        // Lies wholly outside the former clip and shows only if the clip is really gone.
        c.FillRect(Rect(50, 50, 52, 52));
    });
    EXPECT_EQ(Pixel(img, 15, 15), clBlack);
    // The row is inside the clip and the column is outside it.
    EXPECT_EQ(Pixel(img, 25, 15), kPanel);
    EXPECT_EQ(Pixel(img, 51, 51), clWhite);
}

TEST(CanvasTest, EllipseAndTextLandWhereTheRecordingSays) {
    auto draw = [](TCanvas& c) {
        c.Pen.Color = clBlack;
        c.Brush.Color = clYellow;
        c.Ellipse(Rect(10, 10, 50, 40));
        c.Brush.Style = TBrushStyle::bsClear;
        c.Font.Height = 14;
        c.Font.Color = clBlue;
        c.TextOut(110, 70, "12.5 km", taRight | taBottom);
    };
    TRecordingCanvas rec;
    draw(rec);
    // Stops the test here on a wrong count, since the next checks index both operations.
    ASSERT_EQ(rec.ops.size(), 2u);
    EXPECT_EQ(rec.ops[0].ToString(), "Ellipse 10,10,50,40 pen=000000/1/solid/copy brush=00FFFF");
    EXPECT_EQ(rec.ops[1].ToString(),
              "Text 110,70 align=A font=DejaVu Sans/14/FF0000/0 \"12.5 km\" brush=clear");

    QImage img = Render(draw);
    EXPECT_EQ(Pixel(img, 30, 25), clYellow); // centre: brush
    EXPECT_EQ(Pixel(img, 5, 5), kPanel);     // outside the bounding box
    EXPECT_EQ(Pixel(img, 11, 11), kPanel);   // corner of the box lies outside the ellipse
    // The text's ink lies left of and above its reference point, and some of it is the font colour.
    int ink = 0, stray = 0;
    // Only columns from 55 on are examined, which leaves out the ellipse, whose box ends at 50.
    // Ink must match the font colour exactly, so a smoothed edge pixel would count as stray, as
    // would one more than 20 rows above the reference point.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            if (x >= 55 && Pixel(img, x, y) != kPanel) {
                if (Pixel(img, x, y) == clBlue && x < 110 && y < 70 && y >= 70 - 20)
                    ++ink;
                else
                    ++stray;
            }
    EXPECT_GT(ink, 20);
    EXPECT_EQ(stray, 0);
}

TEST(CanvasTest, TextExtentGrowsWithTheTextOnBothCanvases) {
    // Text is only measured here, so a tiny image is enough.
    QImage img(10, 10, QImage::Format_RGB32);
    QPainter p(&img);
    TQtCanvas qc(p);
    TRecordingCanvas rc;
    for (TCanvas* c : {static_cast<TCanvas*>(&qc), static_cast<TCanvas*>(&rc)}) {
        c->Font.Height = 12;
        const TPoint a = c->TextExtent("1");
        const TPoint b = c->TextExtent("1111");
        EXPECT_GT(b.x, a.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_GE(a.y, 12);
    }
    // Four characters of 12 / 2 = 6 pixels each.
    EXPECT_EQ(rc.TextExtent("abcd").x, 24);
}
