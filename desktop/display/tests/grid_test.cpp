#include "desktop/display/grid.h"

#include "platform/ui/recording_canvas.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

std::vector<const TCanvasOp*> OpsOf(const TRecordingCanvas& c, TCanvasOp::Kind kind) {
    std::vector<const TCanvasOp*> out;
    for (const auto& op : c.ops)
        if (op.kind == kind)
            out.push_back(&op);
    return out;
}

TEST(Grid, EvenLinesAndValuesAtEachLine) {
    TGrid grid;
    TRecordingCanvas c;
    c.Pen.Color = clRed;
    grid.VertLines.Pen.Color = 0x004080;
    grid.HorLines.Visible = false;
    grid.Paint(&c, TRect(0, 0, 500, 300), 0.0, 10.0, 0.0, 3.0, 0, 0);

    auto lines = OpsOf(c, TCanvasOp::Line);
    ASSERT_EQ(lines.size(), 9u);
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(lines[k]->from, TPoint(50 * (k + 1), 0));
        EXPECT_EQ(lines[k]->to, TPoint(50 * (k + 1), 300));
        EXPECT_EQ(lines[k]->pen.Color, 0x004080u);
    }
    auto texts = OpsOf(c, TCanvasOp::Text);
    ASSERT_EQ(texts.size(), 10u);
    // The first value sits at the left edge, then one per line; the row lies 2/3 of the horizontal
    // interval (300 / 10 = 30) above the bottom.
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(texts[k]->text, std::to_string(k) + ".0");
        EXPECT_EQ(texts[k]->from, TPoint(50 * k + 1, 280));
    }
    EXPECT_EQ(texts[0]->brush.Style, TBrushStyle::bsClear);
    EXPECT_EQ(texts[0]->font.Height, 10);
    EXPECT_EQ(c.Pen.Color, clRed); // pens, fonts and brushes are given back
    EXPECT_EQ(c.Brush, TCanvasBrush());
    EXPECT_EQ(c.Font, TCanvasFont());
    // Hidden horizontal lines print no values either.
    EXPECT_EQ(c.Dump().find("Text 5,"), std::string::npos) << c.Dump();
}

TEST(Grid, TextPositionsAndNegativeMarks) {
    TGridLines lines;
    TRecordingCanvas c;
    lines.PaintVerticalGradMarks(&c, 0, 500, 270, 0.0, 10.0, 0);
    ASSERT_EQ(c.ops.size(), 10u);
    EXPECT_EQ(c.ops[0].from, TPoint(1, 270));
    EXPECT_EQ(c.ops[9].from, TPoint(451, 270));

    c.ops.clear();
    lines.PaintHorizontalGradMarks(&c, 0, 300, 5, 0.0, 30.0, 0);
    ASSERT_EQ(c.ops.size(), 10u);
    EXPECT_EQ(c.ops[0].text, "0.0"); // not "-0.0"
    EXPECT_EQ(c.ops[1].text, "-3.0");
    EXPECT_EQ(c.ops[1].from, TPoint(5, 31));
    lines.NegativeMarks = false;
    c.ops.clear();
    lines.PaintHorizontalGradMarks(&c, 0, 300, 5, 0.0, 30.0, 0);
    EXPECT_EQ(c.ops[1].text, "3.0");
}

TEST(Grid, DecimalsFollowTheValueStep) {
    struct Case {
        double step;
        int decimals;
    } cases[] = {{0.25, 2}, {0.05, 2}, {0.01, 3}, {2, 1}, {-2, 1}, {10, 0}, {5, 0}, {1, 1}, {0, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(TGridLines::DecimalsForStep(k.step), k.decimals) << k.step;
    // And as printed: ten intervals of 50 pixels over 0..2.5 is a step of 0.25.
    TGridLines lines;
    TRecordingCanvas c;
    lines.PaintVerticalGradMarks(&c, 0, 500, 0, 0.0, 2.5, 0);
    EXPECT_EQ(c.ops[1].text, "0.25");
}

TEST(Grid, PenStyleSelectsSolidDashesOrDots) {
    TGridLines lines;
    lines.LinesCount = 1;
    lines.MarksSize = 2;
    TRecordingCanvas c;
    TRect r(0, 0, 500, 100);

    lines.PaintHorizontal(&c, r, 0, true);
    ASSERT_EQ(c.ops.size(), 1u);
    EXPECT_EQ(c.ops[0].from, TPoint(0, 50));
    EXPECT_EQ(c.ops[0].to, TPoint(500, 50));

    c.ops.clear();
    lines.Pen.Style = TPenStyle::psDash;
    lines.LinesCount = 2; // the second line must be dashed too
    lines.PaintHorizontal(&c, r, 0, true);
    ASSERT_EQ(c.ops.size(), 98u);
    // step 500 / 50 = 10; first dash at 10 - 2 / 2 = 9, MarksSize long, drawn solid.
    EXPECT_EQ(c.ops[0].from, TPoint(9, 33));
    EXPECT_EQ(c.ops[0].to, TPoint(11, 33));
    EXPECT_EQ(c.ops[0].pen.Style, TPenStyle::psSolid);
    EXPECT_EQ(c.ops[48].from, TPoint(489, 33));
    EXPECT_EQ(c.Pen.Style, TPenStyle::psSolid); // the canvas pen was saved and given back

    c.ops.clear();
    lines.Pen.Style = TPenStyle::psDot;
    lines.LinesCount = 1;
    lines.PaintVertical(&c, TRect(0, 0, 100, 500), 0, true);
    ASSERT_EQ(OpsOf(c, TCanvasOp::Ellipse).size(), 49u);
    EXPECT_EQ(c.ops[0].rect, TRect(49, 8, 51, 10));
}

TEST(Grid, BorderFixedIntervalAndVisibility) {
    TGridLines lines;
    lines.DrawBorder = true;
    lines.LinesCount = 1;
    TRecordingCanvas c;
    lines.PaintVertical(&c, TRect(10, 0, 110, 50), 0, true);
    ASSERT_EQ(c.ops.size(), 3u);
    EXPECT_EQ(c.ops[0].from.x, 10);
    EXPECT_EQ(c.ops[1].from.x, 109);
    EXPECT_EQ(c.ops[2].from.x, 60);

    TGridLines fixed;
    fixed.FixedInterval = true;
    fixed.Interval = 0;
    c.ops.clear();
    fixed.PaintHorizontal(&c, TRect(0, 0, 40, 5), 0, true);
    EXPECT_EQ(fixed.Interval, 1); // corrected and kept
    EXPECT_EQ(c.ops.size(), 6u);  // y = 0 .. 5
    fixed.Interval = 20;
    EXPECT_EQ(fixed.CalculateInterval(1000), 20.0);
    c.ops.clear();
    fixed.PaintVerticalGradMarks(&c, 0, 100, 0, 0.0, 100.0, 5);
    ASSERT_EQ(c.ops.size(), 5u); // the offset shifts the values with the lines
    EXPECT_EQ(c.ops[0].text, "5");

    TGridLines hidden;
    hidden.Visible = false;
    c.ops.clear();
    hidden.PaintHorizontal(&c, TRect(0, 0, 100, 100), 0, true);
    hidden.PaintHorizontalGradMarks(&c, 0, 100, 5, 0, 1, 0);
    EXPECT_TRUE(c.ops.empty());

    // A negative lines count would never reach the far edge: nothing is printed.
    TGridLines broken;
    broken.LinesCount = -3;
    broken.PaintVerticalGradMarks(&c, 0, 100, 0, 0, 1, 0);
    EXPECT_TRUE(c.ops.empty());
}

TEST(Grid, AssignCopiesEverySetting) {
    TGrid a;
    a.HorLines.Pen.Style = TPenStyle::psDot;
    a.VertLines.GradMarkFont.Name = "Tahoma";
    a.VertLines.MarksCount = 7;
    TGrid b;
    b.Assign(a);
    EXPECT_EQ(b.HorLines.Pen.Style, TPenStyle::psDot);
    EXPECT_EQ(b.VertLines.GradMarkFont.Name, "Tahoma");
    EXPECT_EQ(b.VertLines.MarksCount, 7);
}

} // namespace

// Round steps: 1, 2 or 5 x 10^n, the least that keeps the gaps within the lines count.
TEST(Grid, RoundStepsAndTheirDecimals) {
    struct Case {
        double span;
        int lines;
        double step;
        int decimals;
    };
    const Case cases[] = {
        {4.3, 9, 0.5, 1},    {4300, 9, 500, 0},   {10, 9, 1, 0},      {10.5, 9, 2, 0}, {0.033, 9, 0.005, 3},
        {25, 9, 5, 0},       {0.1, 9, 0.01, 2},   {100000, 4, 20000, 0}, {-8, 9, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.span);
        EXPECT_DOUBLE_EQ(TGridLines::RoundStep(c.span, c.lines), c.step);
        EXPECT_EQ(TGridLines::DecimalsForRoundStep(c.step), c.decimals);
    }
    for (double broken : {0.0, std::nan(""), HUGE_VAL})
        EXPECT_EQ(TGridLines::RoundStep(broken, 9), 0.0);
}

// With round steps the vertical lines stand at the multiples of the step inside the range, each with
// its value; the horizontal lines stay even.
TEST(Grid, RoundVerticalLinesStandAtMultiples) {
    TGrid grid;
    grid.VertLines.RoundSteps = true;
    grid.HorLines.Visible = false;
    TRecordingCanvas c;
    // 430 m to 4730 m over 430 pixels: a step of 500 m, lines at 500, 1000 ... 4500.
    grid.Paint(&c, TRect(0, 0, 430, 300), 430.0, 4730.0, 0.0, 3.0, 0, 0);
    auto lines = OpsOf(c, TCanvasOp::Line);
    auto texts = OpsOf(c, TCanvasOp::Text);
    ASSERT_EQ(lines.size(), 9u);
    ASSERT_EQ(texts.size(), 9u);
    for (int k = 0; k < 9; ++k) {
        const int x = static_cast<int>(std::lround((500.0 * (k + 1) - 430.0) / 10.0));
        EXPECT_EQ(lines[k]->from, TPoint(x, 0));
        EXPECT_EQ(texts[k]->text, std::to_string(500 * (k + 1)));
        EXPECT_EQ(texts[k]->from, TPoint(x + 1, 280));
    }
    EXPECT_EQ(c.Pen, TCanvasPen());
    // An empty range draws no vertical lines at all.
    c.ops.clear();
    grid.Paint(&c, TRect(0, 0, 430, 300), 5.0, 5.0, 0.0, 3.0, 0, 0);
    EXPECT_TRUE(OpsOf(c, TCanvasOp::Line).empty());
}
