/*
 * Exercises trace drawing by recording canvas operations instead of painting pixels. Most drawing
 * tests build a synthetic trace with MakeRef, a viewport with View, call DrawTraces or
 * PaintRefList, then pick the recorded lines or texts apart by colour, order and coordinates. Many
 * expected places are recomputed through LevelToPixelY and PositionToPixelX, so the table of
 * literal rows for LevelToPixelY is what anchors the vertical ones. The level tests share one
 * array of unset thresholds, which has to stay unset; the temperature test fills an array of its
 * own.
 */
#include "desktop/painters/refdraw.h"

#include "desktop/painters/eventinfo.h"
#include "desktop/painters/tests/test_traces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

using namespace test_traces;

namespace {

double gLevels[4] = {kThresholdUnset, kThresholdUnset, kThresholdUnset, kThresholdUnset};

// A 600 x 300 display over 0..xMax (1e-5 km) and a level range of -30..0 dB as the trace window sets it.
TTraceViewport View(TCanvas* canvas, int32_t xMin, int32_t xMax) {
    // The border fields are the visible part and set the scale, while the value fields hold the
    // full range. XValueMin stays 0 even when xMin is negative, which is how a view starting
    // before the trace is made. Vertically 30000 units over 300 rows give 0.01 row per unit, or 10
    // rows per dB.
    TTraceViewport v;
    v.XValueMin = 0;
    v.XValueMax = xMax;
    v.XBorderMin = xMin;
    v.XBorderMax = xMax;
    v.YValueMin = -30000;
    v.YValueMax = 0;
    v.YBorderMin = -30000;
    v.YBorderMax = 0;
    v.Width = 600;
    v.Height = 300;
    v.Canvas = canvas;
    return v;
}

// A slow fall with a 0.3 dB dip at every index divisible by 7, index 0 included, so the first
// point lies at -2.3 dB.
double Falling(int32_t i) {
    return -2.0 - 0.0002 * i - ((i % 7) == 0 ? 0.3 : 0.0);
}

} // namespace

TEST(LevelToPixelY, MapsTheViewAndHoldsFarRowsAtTheLimits) {
    // Only the borders and the height are set, as the row depends on these: 100 rows over 1000
    // units, so 1500 gives (1500 - 1000) * 0.1 = 50. Fractions are cut towards zero, not rounded,
    // hence 99 for 1999. The limits are not symmetrical: -162835 gives -16383.5, which is cut to
    // -16383 and kept, while -162845 gives -16384 and is held at -16382.
    TTraceViewport v;
    v.YBorderMin = 1000;
    v.YBorderMax = 2000;
    v.Height = 100;
    const struct {
        int d;
        int row;
    } cases[] = {
        {1000, 0},         {1500, 50},        {1999, 99},           {995, 0} /* -0.5 truncates to 0 */,
        {989, -1},         {165830, 16383},   {165839, 16383},      {1000000, 16383},
        {-162835, -16383}, {-162845, -16382}, {-1000000000, -16382}};
    for (const auto& c : cases)
        EXPECT_EQ(LevelToPixelY(gLevels, c.d, v), c.row) << c.d;
    // Equal borders leave no range to scale by; the expected row is then the fixed value 1.
    v.YBorderMax = v.YBorderMin;
    EXPECT_EQ(LevelToPixelY(gLevels, 123456, v), 1);
}

// The array starts at zeros, a valid level, so an entry left untouched would fail. The function
// also hands back the array it was given.
TEST(ThresholdLevels, InitMarksAllFourUnset) {
    double levels[4] = {0, 0, 0, 0};
    EXPECT_EQ(InitThresholdLevels(levels), levels);
    for (double l : levels)
        EXPECT_LE(l, -900);
}

// A byte keeps a third of its distance from 128, cut towards zero: 0 is 128 below, a third is 42,
// giving 86. A second pass takes 86 to 128 - 14 = 114, and 128 itself never moves.
TEST(GreyedColor, PullsEachByteAThirdOfTheWayToGrey) {
    EXPECT_EQ(GreyedColor(clBlack), RGB(86, 86, 86));
    EXPECT_EQ(GreyedColor(clWhite), RGB(170, 170, 170));
    EXPECT_EQ(GreyedColor(clMaroon), RGB(128, 86, 86));
    EXPECT_EQ(GreyedColor(GreyedColor(clMaroon)), RGB(128, 114, 114));
}

TEST(DrawTraces, FewPointsInViewAreDrawnPointByPoint) {
    // 100 points 10 m apart: 0..0.99 km in a 600-pixel box.
    auto ref = MakeRef(100, 0.01, Falling, clNavy);
    TRecordingCanvas c;
    // All four pen fields differ from those the trace is drawn with, so both the switch to the
    // trace's pen and the later restore can be seen.
    c.Pen = TCanvasPen{clRed, 3, TPenStyle::psDash, TPenMode::pmXor};
    const TTraceViewport v = View(&c, 0, 99000);
    DrawTraces(gLevels, ref.get(), v, 0, 1000, 100000);

    const auto lines = OpsOf(c, TCanvasOp::Line);
    // iL = 0, iR = N - 1: every point but the last.
    ASSERT_EQ(lines.size(), 99u);
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].pen, (TCanvasPen{clNavy, 0, TPenStyle::psSolid, TPenMode::pmCopy}));
        // Light speed in km/s over the refractive index, which is stored times 1e5, multiplied by
        // a time in units of 1e-10 s.
        const double km =
            299792.5 / (kGroupIndex * 1e-5) * ref->data->fxdParams->PointToTime(int32_t(i)) * 1e-10;
        const int x = PositionToPixelX(static_cast<int32_t>(km * 100000 + 0.5), v);
        // Subtracting the level turns the axis over, so weaker signals get larger rows. Point 0 at
        // -2.3 dB gives -30000 + 2300 = -27700, about row 23.
        const int y = LevelToPixelY(gLevels, static_cast<int>(-30000 - Falling(int32_t(i)) * 1000), v);
        EXPECT_NEAR(lines[i].to.x, x, 0) << i;
        EXPECT_NEAR(lines[i].to.y, y, 1) << i; // the stored level is quantised to the raw coding
    }
    // The trace starts at the first point; the pen found is given back.
    EXPECT_EQ(lines[0].from.x, lines[0].to.x);
    EXPECT_EQ(c.Pen, (TCanvasPen{clRed, 3, TPenStyle::psDash, TPenMode::pmXor}));
}

// About 3.3 points fall on each pixel column here, so they are merged. Lines come in pairs: an
// even index leads into the column, the odd one after it is the vertical stroke over that column's
// range.
TEST(DrawTraces, ManyPointsInViewBecomeAtMostTwoStrokesPerColumn) {
    // 2000 points in view over 600 columns; every 7th point dips, so each column has a real extreme.
    auto ref = MakeRef(2000, 0.001, Falling);
    TRecordingCanvas c;
    DrawTraces(gLevels, ref.get(), View(&c, 0, 199900), 0, 1000, 100000);
    const auto lines = OpsOf(c, TCanvasOp::Line);
    ASSERT_FALSE(lines.empty());
    EXPECT_LE(lines.size(), 2u * 600);
    std::map<int, int> perColumn;
    int last = -100;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_GE(lines[i].to.x, last);
        last = lines[i].to.x;
        if (i % 2 == 1) {
            EXPECT_EQ(lines[i].from.x, lines[i].to.x); // the stroke itself is vertical
        }
        ++perColumn[lines[i].to.x];
    }
    for (const auto& [column, count] : perColumn)
        EXPECT_EQ(count, 2) << column;
    // The 0.3 dB dips (3 rows) show in the strokes.
    bool spans = false;
    // A stroke starts where the line before it ended, so its height is the difference of the two
    // end rows. Asking for 2 rows instead of 3 leaves room for truncation.
    for (size_t i = 1; i < lines.size(); i += 2)
        spans |= std::abs(lines[i].to.y - lines[i - 1].to.y) >= 2;
    EXPECT_TRUE(spans);
}

// The view begins 0.2 km before the first point, which puts the trace's start near column 100 of
// 600. The first line must be vertical there, from row 300, the box height, up to the first level.
TEST(DrawTraces, AViewStartingBeforeTheTraceRisesFromTheBottomEdge) {
    auto ref = MakeRef(100, 0.01, Falling);
    TRecordingCanvas c;
    DrawTraces(gLevels, ref.get(), View(&c, -20000, 99000), 0, 1000, 100000);
    const auto lines = OpsOf(c, TCanvasOp::Line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].from.y, 300);
    EXPECT_EQ(lines[0].from.x, lines[0].to.x);
    EXPECT_LT(lines[0].to.y, 300);
}

TEST(DrawTraces, OrdinatesFarOutsideTheBoxAreClamped) {
    // A level offset of +/- 10000 dB puts the whole trace far below or far above the box.
    auto ref = MakeRef(100, 0.01, Falling);
    // A positive offset moves the trace down: 1e7 units at 0.01 row each are 100000 rows, far past
    // the limit. The two expected rows are the limits that LevelToPixelY applies.
    for (const auto& [offset, row] : {std::pair{1.0e7, 16383}, std::pair{-1.0e7, -16382}}) {
        ref->LevelOffset = offset;
        TRecordingCanvas c;
        DrawTraces(gLevels, ref.get(), View(&c, 0, 99000), 0, 1000, 100000);
        const auto lines = OpsOf(c, TCanvasOp::Line);
        ASSERT_FALSE(lines.empty());
        for (const auto& l : lines)
            EXPECT_EQ(l.to.y, row);
    }
}

// The traces nest two deep and the colour is greyed once per depth, so maroon becomes (128, 86,
// 86) and then (128, 114, 114). Each level is constant, so keeping just the last row seen per
// colour is enough; the rows are 30, 40 and 50.
TEST(DrawTraces, EmbeddedTracesAreDrawnInGreyerColours) {
    auto inner = MakeTrace(50, 0.01, [](int32_t) { return -5.0; });
    auto middle = MakeTrace(50, 0.01, [](int32_t) { return -4.0; });
    Embed(*middle, *inner);
    auto ref = MakeRef(
        50, 0.01, [](int32_t) { return -3.0; }, clMaroon);
    Embed(*ref->data, *middle);

    TRecordingCanvas c;
    const TTraceViewport v = View(&c, 0, 49000);
    DrawTraces(gLevels, ref.get(), v, 0, 1000, 100000);
    std::map<TColor, int> rows;
    for (const auto& l : OpsOf(c, TCanvasOp::Line))
        rows[l.pen.Color] = l.to.y;
    ASSERT_EQ(rows.size(), 3u);
    // Each embedded trace keeps the ordinate base of the trace that holds it.
    EXPECT_EQ(rows[clMaroon], LevelToPixelY(gLevels, -30000 + 3000, v));
    EXPECT_EQ(rows[RGB(128, 86, 86)], LevelToPixelY(gLevels, -30000 + 4000, v));
    EXPECT_EQ(rows[RGB(128, 114, 114)], LevelToPixelY(gLevels, -30000 + 5000, v));
}

TEST(DrawTraces, TemperatureTracesDrawTheirThresholdsAndNoEmbeddedTraces) {
    auto ref = MakeRef(
        200, 0.01, [](int32_t i) { return 20.0 + i * 0.01; }, clBlue, true);
    ASSERT_EQ(ref->data->GetDataMode(), 2);
    Embed(*ref->data, *MakeTrace(200, 0.01, [](int32_t) { return -3.0; }));

    TRecordingCanvas c;
    TTraceViewport v = View(&c, 0, 199000);
    v.YValueMin = v.YBorderMin = -140000;
    v.YValueMax = v.YBorderMax = 60000;
    double levels[4];
    InitThresholdLevels(levels);
    // Slots 1 and 3 stay unset, so the drawing has to pass over a gap and still reach the level in
    // slot 2.
    levels[0] = 25.0;
    levels[2] = 40.0;
    DrawTraces(levels, ref.get(), v, 0, 1000, 100000);

    std::vector<TCanvasOp> thresholds;
    for (const auto& l : OpsOf(c, TCanvasOp::Line)) {
        if (l.pen.Color == kThresholdLineColor)
            thresholds.push_back(l);
        else
            EXPECT_EQ(l.pen.Color, clBlue); // nothing greyed: the embedded trace is not drawn
    }
    ASSERT_EQ(thresholds.size(), 2u);
    // The base is the sum of the two vertical limits, which in the level tests comes to -30000 +
    // 0. For 25 degrees the ordinate is -80000 - 25000 = -105000, and 35000 units above the lower
    // limit at 300 / 200000 row each give row 52.
    const double k = -140000 + 60000;
    for (int i = 0; i < 2; ++i) {
        const double level = i == 0 ? 25.0 : 40.0;
        EXPECT_EQ(thresholds[i].from.y,
                  LevelToPixelY(levels, static_cast<int>(k - static_cast<int>(level * 1000 + 0.5)), v));
        EXPECT_EQ(thresholds[i].from.y, thresholds[i].to.y);
        // From just past the last point back to the first.
        EXPECT_EQ(thresholds[i].to.x, 0);
        // The last point is at 199000, column 600. One step further is 200000, column 603, which
        // the tolerance of 4 admits.
        EXPECT_NEAR(thresholds[i].from.x, 600, 4);
    }
    EXPECT_EQ(c.Pen, TCanvasPen{});

    // Unset levels draw nothing.
    InitThresholdLevels(levels);
    TRecordingCanvas c2;
    v.Canvas = &c2;
    DrawTraces(levels, ref.get(), v, 0, 1000, 100000);
    for (const auto& l : OpsOf(c2, TCanvasOp::Line))
        EXPECT_NE(l.pen.Color, kThresholdLineColor);
}

// Covers the hidden flag, a TRef with no trace put in it, a zero group index, which leaves no
// scale from time to distance, and a null pointer. All four share one canvas, so a stray operation
// from any of them fails the final check.
TEST(DrawTraces, HiddenEmptyOrScalelessTracesDrawNothing) {
    TRecordingCanvas c;
    const TTraceViewport v = View(&c, 0, 99000);
    auto hidden = MakeRef(100, 0.01, Falling);
    hidden->Hidden = 1;
    DrawTraces(gLevels, hidden.get(), v, 0, 1000, 100000);
    TRef empty;
    DrawTraces(gLevels, &empty, v, 0, 1000, 100000);
    auto noIndex = MakeRef(100, 0.01, Falling);
    noIndex->data->fxdParams->GI = 0;
    DrawTraces(gLevels, noIndex.get(), v, 0, 1000, 100000);
    DrawTraces(gLevels, nullptr, v, 0, 1000, 100000);
    EXPECT_TRUE(c.ops.empty());
}

TEST(PaintRefList, DrawsTheCurrentTraceLastAndTheInfoBoxesOverIt) {
    std::vector<std::unique_ptr<TRef>> owned;
    owned.push_back(MakeRef(100, 0.01, Falling, clRed));
    owned.push_back(MakeRef(100, 0.01, Falling, clGreen));
    owned.push_back(MakeRef(100, 0.01, Falling, clBlue));
    AddKeyEvent(*owned[1]->data, 0.0, "1F9999");
    AddKeyEvent(*owned[1]->data, 0.5, "0F9999");
    TRef* refs[3] = {owned[0].get(), owned[1].get(), owned[2].get()};

    TRecordingCanvas c;
    const TTraceViewport v = View(&c, 0, 99000);
    TRefEventInfoDraw info;
    info.SetCanvas(&c, clBlack, clPurple);
    info.BuildEventList(refs[1], 1000);
    PaintRefList(gLevels, refs, 3, 1, v, true, &info);

    std::vector<TColor> order;
    // Runs of one colour are folded into a single entry, leaving the order in which the traces and
    // the info marks were painted. Black is used by no trace, so it identifies the event marks.
    for (const auto& op : c.ops)
        if (op.kind == TCanvasOp::Line && (order.empty() || order.back() != op.pen.Color))
            order.push_back(op.pen.Color);
    EXPECT_EQ(order, (std::vector<TColor>{clRed, clBlue, clGreen, clBlack}));
    EXPECT_FALSE(OpsOf(c, TCanvasOp::Text).empty());

    // No info boxes when the preference is off or the current trace is hidden.
    for (int round = 0; round < 2; ++round) {
        TRecordingCanvas c2;
        // The info painter draws on the canvas set here, not on the viewport's. Without this call
        // its output would land on the earlier canvas and the checks below would prove nothing.
        info.SetCanvas(&c2, clBlack, clPurple);
        // Round 0 shows the current trace with the preference off; round 1 hides it with the
        // preference on. Each condition is thus tested alone.
        refs[1]->Hidden = round;
        PaintRefList(gLevels, refs, 3, 1, View(&c2, 0, 99000), round == 1, &info);
        for (const auto& op : c2.ops)
            EXPECT_NE(op.pen.Color, clBlack);
        EXPECT_TRUE(OpsOf(c2, TCanvasOp::Text).empty());
    }
    // Made visible again, so that the zero count, not the flag, is what keeps this trace from
    // being drawn.
    refs[1]->Hidden = 0;
    TRecordingCanvas c3;
    PaintRefList(gLevels, refs, 0, 0, View(&c3, 0, 99000), true, &info);
    EXPECT_TRUE(c3.ops.empty());
}
