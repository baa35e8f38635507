/*
 * Tests the rubber band by mouse events on a small control, with either a real image or a recorder
 * as its canvas. The image tests rely on XOR drawing: the same frame drawn twice gives back the
 * former pixels, so a copy taken beforehand shows whether a frame was left behind.
 */
#include "desktop/display/rubberband.h"

#include "platform/ui/image_canvas.h"
#include "platform/ui/recording_canvas.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <array>

namespace {

struct Band : ::testing::Test {
    QWidget control;
    QImage image{200, 100, QImage::Format_RGB32};
    TImageCanvas canvas{&image};
    std::vector<std::array<int, 4>> fired;

    void SetUp() override {
        control.resize(200, 100);
        image.fill(QColor(30, 90, 150));
        // Scattered yellow pixels make the background uneven, so a frame removed by painting one
        // colour over it would show.
        for (int x = 0; x < 200; x += 7)
            image.setPixelColor(x, x / 2, Qt::yellow);
    }
    void Hook(TRubberBand& band) {
        band.OnRubberBand = [this](int x1, int x2, int y1, int y2) { fired.push_back({x1, x2, y1, y2}); };
    }
};

TEST_F(Band, ShortBandFiresNothingAndLeavesNoFrame) {
    const QImage clean = image.copy();
    TRubberBand band(&control, &canvas);
    Hook(band);
    // Each end lies only 4 pixels from the start (10, 10) along one axis: right, down, then left.
    for (TPoint end : {TPoint(14, 60), TPoint(60, 14), TPoint(6, 90)}) {
        band.MouseDown(TMouseButton::mbLeft, 0, 10, 10);
        band.MouseMove(ssLeft, 50, 50);
        EXPECT_NE(image, clean);
        band.MouseMove(ssLeft, end.x, end.y);
        band.MouseUp(TMouseButton::mbLeft, 0, end.x, end.y);
        EXPECT_EQ(image, clean) << end.x << "," << end.y;
    }
    EXPECT_TRUE(fired.empty());
    EXPECT_FALSE(band.IsActive());
}

TEST_F(Band, BandIsClippedToTheControlAndFires) {
    const QImage clean = image.copy();
    TRubberBand band(&control, &canvas);
    Hook(band);
    band.BandWidth = 2;
    band.MouseDown(TMouseButton::mbLeft, 0, 30, 80);
    band.MouseMove(ssLeft, 500, -20);
    // Released somewhere the last move did not reach: the band on screen still goes.
    band.MouseUp(TMouseButton::mbLeft, 0, 400, -40);
    ASSERT_EQ(fired.size(), 1u);
    // The order is x1, x2, y1, y2: 500 is cut to the width 200 and -20 to 0, and y keeps the
    // direction of the drag.
    EXPECT_EQ(fired[0], (std::array<int, 4>{30, 200, 80, 0}));
    EXPECT_EQ(image, clean);
    // The last band can be drawn again and removed again.
    band.XorRedraw();
    EXPECT_NE(image, clean);
    band.XorRedraw();
    EXPECT_EQ(image, clean);
}

TEST_F(Band, NestedFramesAndIgnoredInput) {
    TRecordingCanvas rec;
    TRubberBand band(&control, &rec);
    Hook(band);
    band.BandWidth = 3;
    // Corners given in reverse are put in order, and each further frame lies one pixel inside the
    // last.
    band.DrawRubberband(50, 40, 10, 5);
    ASSERT_EQ(rec.ops.size(), 3u);
    EXPECT_EQ(rec.ops[0].rect, TRect(10, 5, 50, 40));
    EXPECT_EQ(rec.ops[1].rect, TRect(11, 6, 49, 39));
    EXPECT_EQ(rec.ops[2].rect, TRect(12, 7, 48, 38));

    rec.ops.clear();
    band.MouseDown(TMouseButton::mbRight, 0, 10, 10);
    band.MouseMove(ssRight, 80, 80);
    band.MouseUp(TMouseButton::mbRight, 0, 80, 80);
    band.Enabled = false;
    band.MouseDown(TMouseButton::mbLeft, 0, 10, 10);
    band.MouseMove(ssLeft, 80, 80);
    band.MouseUp(TMouseButton::mbLeft, 0, 80, 80);
    EXPECT_TRUE(rec.ops.empty());
    EXPECT_TRUE(fired.empty());

    TRubberBand copy(nullptr, nullptr);
    copy.Assign(band);
    EXPECT_FALSE(copy.Enabled);
    EXPECT_EQ(copy.BandWidth, 3);
    // The copy began without a canvas; its three frames land in the recorder, so Assign took that
    // over too.
    copy.DrawRubberband(0, 0, 5, 5);
    EXPECT_EQ(rec.ops.size(), 3u);
}

} // namespace
