#include "handheld/graph/graphgrid.h"
#include "handheld/graph/tests/graphtest_util.h"
#include "platform/ui/image_canvas.h"

#include <QImage>

#include <gtest/gtest.h>

#include <set>

namespace {

using graphtest::Texts;

// The view's settings: nine lines of 49 one-pixel dots each way.
void Configure(CGraphGrid& grid) {
    for (CGraphAxis* a : {grid.GetHAxis(), grid.GetVAxis()}) {
        a->SetDivisions(9);
        a->SetDots(49);
        a->SetDotLength(1);
        a->SetVisible(true);
    }
}

TEST(GraphGrid, WorkedExample) {
    const CGraphColors colours = graphtest::DefaultColors(false);
    CGraphPens pens(&colours);
    CGraphGrid grid(&pens);
    Configure(grid);
    TRecordingCanvas c;
    grid.DrawWithLabels(c, TRect(0, 0, 300, 200), 0.0, 10.0, 0.0, 30.0, 0, 0);

    std::set<int> columns, rows;
    std::set<int> dotRowsOnFirstColumn;
    int dots = 0;
    for (const TCanvasOp& op : c.ops) {
        if (op.kind != TCanvasOp::Line) continue;
        ++dots;
        EXPECT_EQ(op.pen.Style, TPenStyle::psSolid);
        EXPECT_EQ(op.pen.Color, colours.GridColor());
        if (op.from.x == op.to.x) {
            columns.insert(op.from.x);
            EXPECT_EQ(op.to.y - op.from.y, 1);
            if (op.from.x == 30) dotRowsOnFirstColumn.insert(op.from.y);
        } else {
            rows.insert(op.from.y);
            EXPECT_EQ(op.to.x - op.from.x, 1);
        }
    }
    EXPECT_EQ(dots, 2 * 9 * 49);
    EXPECT_EQ(columns, (std::set<int>{30, 60, 90, 120, 150, 180, 210, 240, 270}));
    EXPECT_EQ(rows, (std::set<int>{20, 40, 60, 80, 100, 120, 140, 160, 180}));
    std::set<int> expectedDots;
    for (int k = 1; k <= 49; ++k) expectedDots.insert(k * 200 / 50);
    EXPECT_EQ(dotRowsOnFirstColumn, expectedDots);

    const auto texts = Texts(c);
    ASSERT_EQ(texts.size(), 20u);
    for (int k = 0; k < 10; ++k) {
        const TCanvasOp& x = *texts[static_cast<size_t>(k)];
        EXPECT_EQ(x.text, std::to_string(k) + ".0");
        EXPECT_EQ(x.from, TPoint(k == 0 ? 5 : 30 * k, 187)); // 13 px above the bottom; the first off the edge
        const TCanvasOp& y = *texts[static_cast<size_t>(10 + k)];
        EXPECT_EQ(y.text, std::to_string(3 * k) + ".0");
        EXPECT_EQ(y.from, TPoint(5, 20 * k));
        EXPECT_EQ(y.font.Color, colours.GridColor());
        EXPECT_EQ(y.brush.Color, clWhite);
        EXPECT_EQ(y.brush.Style, TBrushStyle::bsSolid);
    }
}

// Painted, the row's first label ("-0.0" where the view starts a little before the fibre) leaves the
// graph's left edge clear, as the column of the vertical scale does.
TEST(GraphGrid, TheFirstLabelIsWholeAtTheLeftEdge) {
    const CGraphColors colours = graphtest::DefaultColors(false);
    CGraphPens pens(&colours);
    CGraphGrid grid(&pens);
    Configure(grid);
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        TImageCanvas c(&image);
        grid.DrawWithLabels(c, TRect(0, 0, 300, 200), -0.01, 9.99, 0.0, 30.0, 0, 0);
    }
    // The label's band, below the last grid row.
    auto inked = [&](int x) {
        for (int y = 182; y < 200; ++y)
            if (image.pixel(x, y) != qRgb(255, 255, 255)) return true;
        return false;
    };
    EXPECT_FALSE(inked(0));
    EXPECT_FALSE(inked(1));
    bool label = false;
    for (int x = 2; x < 28 && !label; ++x) label = inked(x);
    EXPECT_TRUE(label);
}

TEST(GraphGrid, DecimalsFromTheValueStep) {
    struct Case {
        double step;
        int decimals;
    } cases[] = {{4.99, 1}, {5.0, 0}, {0.999, 1}, {0.5, 1}, {0.32, 1}, {0.316, 2}, {0.25, 2}, {0.05, 2},
                 {0.02, 3}, {0.002, 4}, {-4.99, 1}, {-5.0, 0}, {-0.316, 2}, {0.0, 6}, {1e-30, 6}, {123.0, 0}};
    for (const Case& c : cases) EXPECT_EQ(LabelDecimals(c.step), c.decimals) << c.step;
}

TEST(GraphGrid, SolidPenAndInvertedCells) {
    const CGraphColors colours = graphtest::DefaultColors(true);
    CGraphPens pens(&colours);
    pens.m_pPenGrid.setStyle(Qt::SolidLine);
    CGraphGrid grid(&pens);
    Configure(grid);
    const uint8_t inverted = 1;
    grid.m_pInvertBackground = &inverted;
    TRecordingCanvas c;
    grid.DrawWithLabels(c, TRect(0, 0, 300, 200), 10.0, 0.0, 0.0, 30.0, 0, 0);
    int lines = 0;
    for (const TCanvasOp& op : c.ops)
        if (op.kind == TCanvasOp::Line) {
            ++lines;
            EXPECT_TRUE(op.from.x == op.to.x ? op.from.y == 0 && op.to.y == 200 : op.from.x == 0 && op.to.x == 300);
        }
    EXPECT_EQ(lines, 18);
    const auto texts = Texts(c);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[1]->text, "9.0"); // falling values
    for (const TCanvasOp* t : texts) EXPECT_EQ(t->brush.Color, clBlack);
}

} // namespace
