/*
 * Checks which strokes an overview painter puts on a canvas, by reading back a list of recorded
 * operations. Each test binds a canvas with SetCanvas, calls the draw methods and compares the
 * recorded pens and pixels. DrawRef comes before frames, markers and event glyphs, since these are
 * placed on the scale of the view it was given; DrawGrid needs only the canvas. The painter
 * remembers the frame and markers it drew last, so the order of calls within a test matters, and
 * clearing the recorded list between steps isolates the strokes of the next call.
 */
#include "desktop/painters/refoverview.h"

#include "desktop/painters/tests/test_traces.h"

#include <gtest/gtest.h>

#include <map>

using namespace test_traces;

namespace {

// A slow fall with a jagged part of up to 0.6 dB, repeating every 13 points, so neighbouring
// points differ and a column of many points has a real height. Point 1 gives -1 - 0.00025 - 0.05 *
// 2 = -1.10025. The product stays within 32 bits up to an index of about 271000.
double Noisy(int32_t i) {
    return -1.0 - 0.00025 * i - 0.05 * ((i * 7919) % 13);
}

} // namespace

TEST(TRefOverview, AHundredThousandPointsGiveAtMostTwoStrokesPerColumn) {
    auto ref = MakeRef(100000, 0.0005, Noisy, clTeal);
    TRecordingCanvas c;
    TRefOverview ov;
    ov.SetCanvas(&c, 0, 0, 500, 120);
    ov.DrawRef(ref.get(), nullptr, true, false, true, 0, 1000, 100000, nullptr);

    ASSERT_EQ(OpsOf(c, TCanvasOp::FillRect).size(), 1u);
    const auto lines = OpsOf(c, TCanvasOp::Line);
    std::map<int, int> perColumn;
    for (const auto& l : lines) {
        EXPECT_EQ(l.pen, (TCanvasPen{clTeal, 0, TPenStyle::psSolid, TPenMode::pmCopy}));
        EXPECT_GE(l.to.x, 0);
        EXPECT_LT(l.to.x, 500);
        EXPECT_GE(l.to.y, 0);
        EXPECT_LE(l.to.y, 120);
        ++perColumn[l.to.x];
    }
    // 50 km over 500 columns is about 200 points per column, so the stroke count must depend on
    // the width and not on the points. A few columns may stay empty.
    EXPECT_GE(perColumn.size(), 495u);
    for (const auto& [column, count] : perColumn)
        EXPECT_EQ(count, 2) << column;
    // The pen starts at the bottom edge under the first point; pen and brush are given back.
    EXPECT_EQ(lines[0].from, TPoint(0, 120));
    EXPECT_EQ(c.Pen, TCanvasPen{});
    EXPECT_FALSE(ov.linear);
}

TEST(TRefOverview, NoPointsOrAnEmptyRangeLeaveTheCanvasUntouched) {
    TRecordingCanvas c;
    TRefOverview ov;
    ov.SetCanvas(&c, 0, 0, 200, 100);
    TRef empty;
    ov.DrawRef(&empty, nullptr, true, true, true, 0, 1000, 100000, nullptr);
    auto ref = MakeRef(100, 0.01, Noisy);
    // One range has no width, the other no height. The calls ask for a cleared background too, so
    // the test also demands that the range is checked before the first fill.
    const TRect flat(0, -5000, 0, 0), thin(0, -5000, 99000, -5000);
    ov.DrawRef(ref.get(), &flat, true, true, true, 0, 1000, 100000, &flat);
    ov.DrawRef(ref.get(), &thin, true, true, true, 0, 1000, 100000, &thin);
    ov.DrawRef(nullptr, nullptr, true, true, true, 0, 1000, 100000, nullptr);
    EXPECT_TRUE(c.ops.empty());
}

TEST(TRefOverview, AViewNarrowerThanOnePointDoesNotWalkEveryColumn) {
    // One point per 10 km over a view of 2 units: the first point maps millions of columns left.
    auto ref = MakeRef(10, 10.0, Noisy);
    TRecordingCanvas c;
    TRefOverview ov;
    ov.SetCanvas(&c, 0, 0, 400, 100);
    const TRect view(1500000, -10000, 1500002, 0);
    ov.DrawRef(ref.get(), &view, false, false, true, 0, 1000, 100000, nullptr);
    // Two strokes for each of the 400 columns, with two columns to spare.
    EXPECT_LE(OpsOf(c, TCanvasOp::Line).size(), 2u * 402);
}

TEST(TRefOverview, ViewFrameAndMarkerLines) {
    auto ref = MakeRef(1000, 0.001, Noisy);
    TRecordingCanvas c;
    TRefOverview ov;
    ov.SetCanvas(&c, 0, 0, 100, 50);
    const TRect value(0, -10000, 100000, 0);
    const TRect frame(25000, -8000, 50000, -2000);
    ov.DrawRef(ref.get(), &value, true, true, true, 0, 1000, 100000, &frame);
    auto frames = OpsOf(c, TCanvasOp::FocusRect);
    ASSERT_EQ(frames.size(), 1u);
    // The view is 100000 wide on 100 pixels, so 25000 and 50000 become 25 and 50. Level 0 is the
    // top edge and -10000 the bottom at 50, so -2000 becomes 10 and -8000 becomes 40: the
    // rectangle's top and bottom change places.
    EXPECT_EQ(frames[0].rect, TRect(25, 10, 50, 40));

    // Moving the frame removes the old one first.
    c.ops.clear();
    ov.DrawViewFrame(true, TRect(0, -10000, 10000, 0));
    frames = OpsOf(c, TCanvasOp::FocusRect);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].rect, TRect(25, 10, 50, 40));
    EXPECT_EQ(frames[1].rect, TRect(0, 0, 10, 50));

    // Both markers on one pixel: the second line goes one pixel to the right.
    c.ops.clear();
    ov.DrawMarkers(30000, 30400, true);
    auto lines = OpsOf(c, TCanvasOp::Line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].from, TPoint(30, 0));
    EXPECT_EQ(lines[0].to, TPoint(30, 50));
    EXPECT_EQ(lines[1].from.x, 31);
    // In this pen mode the same line drawn twice restores the pixels. That is how a marker is
    // erased, and why two markers on one column would cancel each other.
    EXPECT_EQ(lines[0].pen, (TCanvasPen{clBlack, 1, TPenStyle::psDot, TPenMode::pmNotXor}));
    EXPECT_EQ(c.Pen, TCanvasPen{});

    // Unchanged markers draw nothing; a moved one is erased and drawn anew.
    c.ops.clear();
    ov.DrawMarkers(30000, 30400, true);
    EXPECT_TRUE(c.ops.empty());
    ov.DrawMarkers(30000, 70000, true);
    lines = OpsOf(c, TCanvasOp::Line);
    ASSERT_EQ(lines.size(), 2u);
    // The erasing stroke must hit column 31, where the line really was drawn, not column 30 where
    // 30400 falls. The unchanged first marker adds no stroke.
    EXPECT_EQ(lines[0].from.x, 31);
    EXPECT_EQ(lines[1].from.x, 70);

    // A redraw that clears the picture forgets the old lines instead of erasing them.
    ov.DrawRef(ref.get(), &value, true, false, true, 0, 1000, 100000, nullptr);
    c.ops.clear();
    ov.DrawMarkers(30000, 70000, true);
    // These are the positions of the last call, which would draw nothing if still remembered.
    // Erasing first would give more than two strokes.
    EXPECT_EQ(OpsOf(c, TCanvasOp::Line).size(), 2u);
}

TEST(TRefOverview, TheLinearViewSuppressesFrameAndMarkersUntilTheNextDrawRef) {
    auto ref = MakeRef(1000, 0.001, Noisy);
    ref->data->ozmParams->MAX = 1;
    TRecordingCanvas c;
    TRefOverview ov;
    ov.SetCanvas(&c, 0, 0, 100, 50);
    ov.DrawRefLinear(ref.get());
    EXPECT_TRUE(ov.linear);
    EXPECT_EQ(OpsOf(c, TCanvasOp::FillRect).size(), 1u);
    const auto texts = OpsOf(c, TCanvasOp::Text);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].from, TPoint(10, 0));
    for (const auto& l : OpsOf(c, TCanvasOp::Line)) {
        EXPECT_GE(l.to.x, 0);
        EXPECT_LT(l.to.x, 100);
    }

    c.ops.clear();
    ov.DrawViewFrame(false, TRect(0, -1000, 5000, 0));
    ov.DrawMarkers(100, 200, true);
    EXPECT_TRUE(c.ops.empty());
    // Even a redraw that does not ask for a cleared background ends the linear state.
    ov.DrawRef(ref.get(), nullptr, false, false, true, 0, 1000, 100000, nullptr);
    c.ops.clear();
    ov.DrawMarkers(100, 50000, true);
    EXPECT_EQ(OpsOf(c, TCanvasOp::Line).size(), 2u);
}

TEST(TRefOverview, DottedGridTicks) {
    TRecordingCanvas c;
    TRefOverview ov;
    ov.SetCanvas(&c, 0, 0, 100, 60);
    ov.DrawGrid(2, 1, clGray);
    const auto lines = OpsOf(c, TCanvasOp::Line);
    // Two rows of 10 ticks, one column of 15.
    ASSERT_EQ(lines.size(), 2u * 10 + 15);
    // Rows come first, at 60 / 3 = 20 and 40, then the column at 100 / 2 = 50, which therefore
    // starts at index 20. Ticks are 2 pixels long, every 10 pixels along a row and every 4 down a
    // column.
    EXPECT_EQ(lines[0].from, TPoint(0, 20));
    EXPECT_EQ(lines[0].to, TPoint(2, 20));
    EXPECT_EQ(lines[1].from, TPoint(10, 20));
    EXPECT_EQ(lines[10].from, TPoint(0, 40));
    EXPECT_EQ(lines[20].from, TPoint(50, 0));
    EXPECT_EQ(lines[20].to, TPoint(50, 2));
    EXPECT_EQ(lines[21].from, TPoint(50, 4));
    EXPECT_EQ(lines[0].pen.Color, clGray);
    EXPECT_EQ(c.Pen, TCanvasPen{});
    c.ops.clear();
    // One negative count suppresses the whole grid, although the other is valid.
    ov.DrawGrid(-1, 3, clGray);
    EXPECT_TRUE(c.ops.empty());
}

TEST(TRefOverview, EventGlyphsSkipTheFibreStart) {
    auto ref = MakeRef(1000, 0.001, Noisy);
    AddKeyEvent(*ref->data, 0.0, "1F9999");
    AddKeyEvent(*ref->data, 0.2, "0F9999");
    AddKeyEvent(*ref->data, 0.4, "1F9999");
    AddKeyEvent(*ref->data, 0.6, "0E9999");
    AddKeyEvent(*ref->data, 0.8, "1D9999");
    AddVendorEvent(*ref->data, 0.1, 0.3);
    TRecordingCanvas c;
    TRefOverview ov;
    ov.SetCanvas(&c, 0, 0, 100, 50);
    const TRect value(0, -10000, 100000, 0);
    ov.DrawRef(ref.get(), &value, false, false, true, 0, 1000, 100000, nullptr);
    c.ops.clear();
    ov.DrawEventMarks(ref.get(), true, true);

    std::vector<std::vector<TPoint>> paths;
    // Lies off the canvas, so the first stroke opens a path before paths.back() is used. A stroke
    // that starts where the last one ended continues its path.
    TPoint at(-1000, -1000);
    for (const auto& l : OpsOf(c, TCanvasOp::Line)) {
        EXPECT_EQ(l.pen, (TCanvasPen{clBlack, 0, TPenStyle::psSolid, TPenMode::pmCopy}));
        if (l.from != at)
            paths.push_back({l.from});
        paths.back().push_back(l.to);
        at = l.to;
    }
    // The canvas's bottom edge, from which glyph heights are measured. Across, 0.2 km falls on
    // pixel 20 of the 1 km view. The event at 0 km has no path below.
    const int b = 50;
    const std::vector<std::vector<TPoint>> expected = {
        {{18, b - 9}, {20, b - 9}, {20, b - 6}, {23, b - 6}},                             // non-reflective
        {{39, b - 7}, {40, b - 7}, {40, b - 11}, {41, b - 11}, {41, b - 5}, {44, b - 5}}, // reflective
        {{58, b - 8}, {60, b - 8}, {60, b - 4}},                             // non-reflective end
        {{78, b - 8}, {80, b - 8}, {80, b - 11}, {81, b - 11}, {81, b - 4}}, // reflective end
        {{10, b - 11}, {10, b - 4}, {13, b - 4}},                            // vendor start
        {{30, b - 11}, {30, b - 4}, {27, b - 4}},                            // vendor end
    };
    EXPECT_EQ(paths, expected);

    // An index past the table stands for the last event.
    c.ops.clear();
    ov.DrawEventMark(ref.get(), 99, -1);
    ASSERT_FALSE(c.ops.empty());
    // The first point of the reflective end glyph at 0.8 km.
    EXPECT_EQ(c.ops[0].from, TPoint(78, b - 8));
}
