#include "handheld/graph/graphgrid.h"
#include "handheld/graph/textplaces.h"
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

// Lines and numbers at the multiples of a round step, about ten divisions each way: 1 over 10 km, 5 over
// 30 dB (2 would leave 15 divisions); the line on the rectangle's edge left to its frame.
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
    EXPECT_EQ(dots, (9 + 5) * 49);
    EXPECT_EQ(columns, (std::set<int>{30, 60, 90, 120, 150, 180, 210, 240, 270}));
    EXPECT_EQ(rows, (std::set<int>{33, 67, 100, 133, 167}));
    std::set<int> expectedDots;
    for (int k = 1; k <= 49; ++k) expectedDots.insert(k * 200 / 50);
    EXPECT_EQ(dotRowsOnFirstColumn, expectedDots);

    const auto texts = Texts(c);
    ASSERT_EQ(texts.size(), 16u);
    for (int k = 0; k < 10; ++k) {
        const TCanvasOp& x = *texts[static_cast<size_t>(k)];
        EXPECT_EQ(x.text, std::to_string(k) + ".0");
        EXPECT_EQ(x.from, TPoint(k == 0 ? 5 : 30 * k, 187)); // 13 px above the bottom; the first off the edge
    }
    const int levelRows[] = {0, 33, 67, 100, 133, 167};
    for (int k = 0; k < 6; ++k) {
        const TCanvasOp& y = *texts[static_cast<size_t>(10 + k)];
        EXPECT_EQ(y.text, std::to_string(5 * k));
        EXPECT_EQ(y.from, TPoint(5, levelRows[k]));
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

// A value that rounds to zero reads without a minus ("-0.0" at a scale's left edge read as a level).
TEST(GraphGrid, ScaleNumbersWithoutAMinusBeforeZero) {
    const struct {
        double value;
        int decimals;
        const char* text;
    } cases[] = {{-0.02, 1, "0.0"}, {-0.0, 0, "0"}, {-0.0004, 3, "0.000"}, {-0.05, 1, "-0.1"}, {-1.0, 1, "-1.0"}, {2.5, 1, "2.5"}};
    for (const auto& c : cases) EXPECT_EQ(ScaleNumberText(c.value, c.decimals), c.text) << c.value;
}

// The lines the labels keep off: a segment blocks the rows it passes through in each of its columns, a
// marker's line its whole column, and only for the labels that look at it.
TEST(GraphTextPlaces, StrokesBlockTheBoxesTheyCross) {
    CTextPlaces places;
    places.Reset(TRect(0, 0, 100, 100));
    places.Stroke(TPoint(10, 50), TPoint(50, 10)); // rising to the right
    places.Stroke(TPoint(70, 20), TPoint(70, 80)); // upright
    places.MarkerLine(90);
    const struct {
        TRect box;
        bool crossed, crossedOffMarkers;
    } cases[] = {
        {TRect(25, 30, 35, 40), true, true},   // on the slope
        {TRect(12, 10, 30, 25), false, false}, // above it
        {TRect(35, 30, 50, 45), false, false}, // below it
        {TRect(60, 50, 70, 60), false, false}, // left of the upright one, its column excluded
        {TRect(65, 50, 71, 60), true, true},
        {TRect(65, 81, 75, 90), false, false}, // under its end
        {TRect(85, 0, 95, 10), true, false},   // over the marker's line
        {TRect(-20, 40, 5, 60), false, false}, // outside the area
    };
    for (const auto& c : cases) {
        EXPECT_EQ(places.Crossed(c.box), c.crossed) << c.box.Left << "," << c.box.Top;
        EXPECT_EQ(places.Crossed(c.box, false), c.crossedOffMarkers && c.crossed) << c.box.Left << "," << c.box.Top;
    }
    // A label's choice passes over a crossed place; with no other it is left out.
    const TRect choices[] = {TRect(25, 30, 35, 40), TRect(12, 10, 30, 25)};
    EXPECT_EQ(places.Choose(choices, 2, false), 1);
    EXPECT_EQ(places.Choose(choices, 1, true), -1);
    // Over a marker's line only where nothing else is free.
    const TRect nearMarker[] = {TRect(85, 0, 95, 10), TRect(72, 0, 80, 10)};
    EXPECT_EQ(places.Choose(nearMarker, 2, false), 1);
    EXPECT_EQ(places.Choose(nearMarker, 1, false), 0);
    places.Reset(TRect(0, 0, 100, 100));
    EXPECT_FALSE(places.Crossed(TRect(25, 30, 35, 40)));
}

// A label with nowhere else to go may take a distance number's place, never a level number's: the levels
// are read only in their column.
TEST(GraphGrid, LabelsTakeNoLevelNumbersPlace) {
    const CGraphColors colours = graphtest::DefaultColors(false);
    CGraphPens pens(&colours);
    CGraphGrid grid(&pens);
    Configure(grid);
    TRecordingCanvas c;
    CTextPlaces places;
    const TRect rc(0, 0, 300, 200);
    places.Reset(rc);
    grid.LayoutNumbers(c, rc, 0.0, 10.0, 0.0, 30.0, 0, places);
    const CScaleNumber* distance = nullptr;
    const CScaleNumber* level = nullptr;
    for (const CScaleNumber& n : grid.Numbers()) {
        if (n.claim < 0) continue;
        if (n.box.Left > 20 && !distance) distance = &n;
        if (n.box.Left <= 20 && n.box.Top > 40 && !level) level = &n;
    }
    ASSERT_NE(distance, nullptr);
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(places.Choose(&distance->box, 1, true), 0);
    EXPECT_EQ(places.Choose(&level->box, 1, true), -1);
    EXPECT_EQ(places.Choose(&level->box, 1, false), -1);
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
    EXPECT_EQ(lines, 9 + 5); // ten divisions of 1 km, six of 5 dB
    const auto texts = Texts(c);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[1]->text, "9.0"); // falling values
    for (const TCanvasOp* t : texts) EXPECT_EQ(t->brush.Color, clBlack);
}

} // namespace
