/*
 * Checks that drawing traces through a markers box and through the viewport taken from that box
 * records the same operations, and that a missing box draws nothing.
 */
#include "desktop/display/markers_paint.h"

#include "desktop/display/markers.h"
#include "desktop/painters/tests/test_traces.h"

#include <gtest/gtest.h>

using namespace test_traces;

TEST(MarkersPaint, TheBoxGivesItsBoundsSizeAndCanvas) {
    double levels[4];
    InitThresholdLevels(levels);
    TMarkersBox box(nullptr, 5);
    box.resize(600, 300);
    box.SetValueRect(TRect(0, -30000, 99000, 0));
    box.SetBorderRect(TRect(0, -30000, 99000, 0));
    TRecordingCanvas viaBox, viaView;
    box.SetCanvasOverride(&viaBox);
    auto ref = MakeRef(100, 0.01, [](int32_t i) { return -2.0 - 0.0002 * i - ((i % 7) == 0 ? 0.3 : 0.0); });
    DrawTraces(levels, ref.get(), &box, 0, 1000, 100000);

    TTraceViewport view = ViewportOf(&box);
    EXPECT_EQ(view.Width, 600);
    EXPECT_EQ(view.Height, 300);
    EXPECT_EQ(view.XBorderMax, 99000);
    EXPECT_EQ(view.YBorderMin, -30000);
    // The second run records apart from the first, so that the two dumps can be compared.
    view.Canvas = &viaView;
    DrawTraces(levels, ref.get(), view, 0, 1000, 100000);
    ASSERT_FALSE(viaBox.ops.empty());
    EXPECT_EQ(viaBox.Dump(), viaView.Dump());
    // The value range runs from -30000 to 0 over 300 pixels, so -15000 lies halfway down, at 150.
    EXPECT_EQ(LevelToPixelY(levels, -15000, &box), 150);

    // No box: nothing to draw on.
    DrawTraces(levels, ref.get(), nullptr, 0, 1000, 100000);
    EXPECT_EQ(ViewportOf(nullptr).Canvas, nullptr);
}
