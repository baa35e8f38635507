/*
 * Checks the event bar of a markers box: where icons land, what a paint draws, which clicks
 * select, and how the selection handler steers the result. The fixture records icon draws and
 * canvas operations, so most checks count polylines as selection frames; the last test compares
 * real pixels instead. Records pile up, so tests clear them before the step they measure. Frames
 * are XORed, so a recorded polyline may stand for drawing a frame or for erasing it.
 */
#include "desktop/display/eventbar.h"

#include "desktop/display/markers.h"
#include "platform/ui/recording_canvas.h"

#include <gtest/gtest.h>

namespace {

struct RecordingImages : TImageList {
    RecordingImages() : TImageList(16, 16) {}
    std::vector<std::pair<TPoint, int>> draws;
    // Notes the call, then lets the base class draw as usual.
    void Draw(TCanvas* canvas, int x, int y, int index) override {
        draws.emplace_back(TPoint(x, y), index);
        TImageList::Draw(canvas, x, y, index);
    }
};

// A 500 x 300 box viewing 0..1000, with marks at 100, 500 (linked to 100) and 2000 (out of view).
struct Bar : ::testing::Test {
    TMarkersBox box{nullptr, 5};
    RecordingImages images;
    TRefEventBar bar{&box};
    TRecordingCanvas rec;
    std::vector<int> selected;

    void SetUp() override {
        box.resize(500, 300);
        box.Color = 0x101010;
        box.SetCanvasOverride(&rec);
        bar.ImageList = &images;
        bar.Visible = true;
        bar.ViewMin = 0;
        bar.ViewMax = 1000;
        for (int32_t p : {100, 500, 2000}) {
            auto m = std::make_unique<TRefEventMark>();
            m->position = p;
            // Read before the push, so mark n gets image n.
            m->imageIndex = static_cast<int32_t>(bar.marks.size());
            bar.marks.push_back(std::move(m));
        }
        bar.marks[1]->linkedMark = 0;
        bar.OnEventMarkSelected = [this](int mark, bool&) { selected.push_back(mark); };
    }
    // The pointers refer into rec.ops, so they hold only until the next recorded operation or
    // clear.
    std::vector<const TCanvasOp*> Frames() const {
        std::vector<const TCanvasOp*> out;
        for (const auto& op : rec.ops)
            if (op.kind == TCanvasOp::Polyline)
                out.push_back(&op);
        return out;
    }
};

TEST_F(Bar, RectanglesFollowAlignmentLiftAndStripHeight) {
    // Half a pixel per unit puts position 100 at x = 50, and the 16-pixel icon rests on the bottom
    // edge: 300 - 16 = 284.
    EXPECT_EQ(bar.GetEventMarkRect(0), TRect(50, 284, 66, 300));
    bar.MarkAlign = emaRight;
    EXPECT_EQ(bar.GetEventMarkRect(0), TRect(34, 284, 50, 300));
    bar.MarkAlign = emaCenter;
    bar.marks[0]->position = 0;
    EXPECT_EQ(bar.GetEventMarkRect(0), TRect(-8, 284, 8, 300));
    // Lift raises the icon, but never above the strip.
    bar.Height = 48;
    bar.marks[0]->lift = 10;
    EXPECT_EQ(bar.GetEventMarkRect(0), TRect(-8, 274, 8, 290));
    // Without a limit the top would be 284 - 100 = 184; the strip begins at 300 - 48 = 252.
    bar.marks[0]->lift = 100;
    EXPECT_EQ(bar.GetEventMarkRect(0).Top, 252);
    EXPECT_EQ(bar.GetEventMarkRect(3), TRect());
    bar.ImageList = nullptr;
    EXPECT_EQ(bar.GetEventMarkRect(0), TRect());

    EXPECT_EQ(bar.PosToPix(999), 500); // 499.5 rounds up
    EXPECT_EQ(bar.PixToPos(3), 6);
    bar.ViewMax = 0;
    EXPECT_EQ(bar.PosToPix(10), 1);
}

TEST_F(Bar, PaintSkipsMarksOutOfViewAndFramesTheActiveOne) {
    bar.SetActiveMark(1);
    ASSERT_EQ(bar.ActiveMark(), 1);
    rec.ops.clear();
    bar.Paint();
    // Position 2000 maps to x = 1000, outside the 500-pixel box, which leaves two icons.
    ASSERT_EQ(images.draws.size(), 2u);
    EXPECT_EQ(images.draws[0], std::make_pair(TPoint(50, 284), 0));
    EXPECT_EQ(images.draws[1], std::make_pair(TPoint(250, 284), 1));
    auto frames = Frames();
    ASSERT_EQ(frames.size(), 2u); // the mark and the one linked to it
    EXPECT_EQ(frames[0]->points, TRefEventBar::RectToPolyline(TRect(250, 284, 266, 300)));
    EXPECT_EQ(frames[1]->points, TRefEventBar::RectToPolyline(TRect(50, 284, 66, 300)));
    // The box colour is folded into the pen, so that XOR over that background yields pure
    // 0x0000FF.
    EXPECT_EQ(frames[0]->pen.Color, 0x0000FFu ^ 0x101010u);
    EXPECT_EQ(frames[0]->pen.Mode, TPenMode::pmXor);
    EXPECT_EQ(frames[0]->pen.Width, 3);
    // Painting has to put back the pen it changed.
    EXPECT_EQ(rec.Pen, TCanvasPen());

    // A selected mark out of view is framed all the same.
    bar.SetActiveMark(2);
    rec.ops.clear();
    images.draws.clear();
    bar.Paint();
    EXPECT_EQ(images.draws.size(), 2u);
    // Mark 2 is linked to no other, so there is one frame rather than two.
    EXPECT_EQ(Frames().size(), 1u);

    bar.Visible = false;
    rec.ops.clear();
    bar.Paint();
    EXPECT_TRUE(rec.ops.empty());
}

TEST_F(Bar, ClicksSelectOnlyInsideIconsInTheStrip) {
    EXPECT_FALSE(bar.DoMouseDown(TMouseButton::mbLeft, 150, 295)); // in the strip, between icons
    EXPECT_FALSE(bar.DoMouseDown(TMouseButton::mbLeft, 55, 280));  // above the strip
    EXPECT_EQ(bar.ActiveMark(), -1);
    EXPECT_TRUE(selected.empty());
    EXPECT_TRUE(bar.DoMouseDown(TMouseButton::mbRight, 66, 300)); // edges count; any button
    EXPECT_EQ(bar.ActiveMark(), 0);
    EXPECT_EQ(selected, std::vector<int>{0});
    bar.Visible = false;
    EXPECT_FALSE(bar.DoMouseDown(TMouseButton::mbLeft, 55, 295));
}

TEST_F(Bar, SelectionHandlerDecidesAndMayRedirect) {
    bar.SetActiveMark(0);
    // Refused: the old frame goes and nothing is selected.
    bar.OnEventMarkSelected = [](int, bool& canDraw) { canDraw = false; };
    rec.ops.clear();
    bar.SetActiveMark(1);
    EXPECT_EQ(bar.ActiveMark(), -1);
    // This single polyline erases the frame of mark 0; drawing mark 1 would have added two more,
    // its own and that of its linked mark.
    EXPECT_EQ(Frames().size(), 1u);

    // A handler that selects another mark makes that one the selection, without recursing.
    int calls = 0;
    bar.OnEventMarkSelected = [&](int mark, bool&) {
        ++calls;
        if (mark == 1)
            bar.SetActiveMark(2);
    };
    bar.SetActiveMark(1);
    EXPECT_EQ(bar.ActiveMark(), 2);
    EXPECT_EQ(calls, 1);

    bar.SetActiveMark(3); // beyond the list: ignored
    EXPECT_EQ(bar.ActiveMark(), 2);
    EXPECT_EQ(calls, 1);
    bar.SetActiveMark(-1);
    EXPECT_EQ(bar.ActiveMark(), -1);

    // A throwing handler leaves the bar usable.
    bar.OnEventMarkSelected = [](int, bool&) { throw std::runtime_error("handler"); };
    EXPECT_THROW(bar.SetActiveMark(0), std::runtime_error);
    bar.OnEventMarkSelected = nullptr;
    // A selection that works now shows that the throw left nothing behind to block later ones.
    bar.SetActiveMark(0);
    EXPECT_EQ(bar.ActiveMark(), 0);
}

TEST_F(Bar, ClearingKeepsMarkZeroActive) {
    bar.SetActiveMark(0);
    bar.ClearEventList();
    EXPECT_TRUE(bar.marks.empty());
    EXPECT_EQ(bar.ActiveMark(), 0);

    // Refills the emptied list, so the image indices and the link to mark 0 come out as before.
    SetUp();
    bar.SetActiveMark(1);
    rec.ops.clear();
    bar.ClearEventList();
    EXPECT_EQ(bar.ActiveMark(), -1);
    EXPECT_EQ(Frames().size(), 2u); // its frame was erased first
}

TEST_F(Bar, FrameDrawnTwiceRestoresTheImage) {
    // Without the override the box draws into its own image, which the pixel comparisons below
    // need.
    box.SetCanvasOverride(nullptr);
    QImage icon(16, 16, QImage::Format_RGB32);
    icon.fill(Qt::red);
    images.images.push_back(icon);
    box.OnPaint = [this](QObject*) {
        TCanvas* c = box.Canvas();
        c->Brush.Color = 0x3060C0;
        c->FillRect(TRect(40, 250, 300, 300));
        bar.Paint();
    };
    box.SetReadyForDrawing();
    box.Render();
    // A separate copy, because the selections below draw into the box's image.
    const QImage clean = box.Image().copy();
    EXPECT_EQ(clean.pixelColor(55, 290), QColor(Qt::red)); // icon 0 at (50, 284)
    bar.SetActiveMark(1);
    EXPECT_NE(box.Image(), clean);
    // Deselecting XORs the same frame once more, which cancels it bit by bit over icon and
    // background alike.
    bar.SetActiveMark(-1);
    EXPECT_EQ(box.Image(), clean);
}

} // namespace
