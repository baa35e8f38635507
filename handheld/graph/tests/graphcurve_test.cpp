/*
 * Draws simulated traces on a recording canvas and checks the strokes that arrive. The drawing
 * tests pass a trace to Fit, which puts it in the list and zooms the 640 by 480 model to it, then
 * call Draw and read the recorded lines back. They cover dense and sparse traces, skipped and
 * inverted drawing; the last test checks the row clamp alone.
 */
#include "handheld/graph/graphcurve.h"
#include "handheld/view/sorview.h"
#include "handheld/graph/tests/graphtest_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace {

class GraphCurve : public ::testing::Test {
protected:
    CGraphModel model;
    CTraceList list;
    CGraphCurve curve;
    TRecordingCanvas canvas;

    CTraceItem* Fit(std::unique_ptr<CTraceItem> item) {
        CTraceItem* raw = item.get();
        list.Add(item.release(), false);
        model.m_pTraceList = &list;
        model.SetClientSize(640, 480);
        model.ZoomToFit(&list, false);
        return raw;
    }
    // The pointers refer into canvas.ops, so another Draw or a clear makes them stale; call this
    // again afterwards.
    std::vector<const TCanvasOp*> Lines() const {
        std::vector<const TCanvasOp*> out;
        for (const TCanvasOp& op : canvas.ops)
            if (op.kind == TCanvasOp::Line) out.push_back(&op);
        return out;
    }
};

TEST_F(GraphCurve, ManyPointsGiveOneStrokePerColumnAndKeepASpike) {
    auto item = graphtest::SpanItem(false, 100000);
    TSorBlockDataPoints& pts = *item->m_pSorData->dataPts;
    ASSERT_EQ(pts.GetPointCount(), 100000);
    for (int i = 0; i < 100000; ++i) pts.SetPoint(i, -20.0);
    // 100000 points on 640 columns is about 156 per column, so a lone point shows only if each
    // column keeps its extremes.
    pts.SetPoint(50000, -2.0);
    CTraceItem* t = Fit(std::move(item));
    curve.Draw(canvas, t, &model, 10000.0, 1000.0, 0.0);
    std::map<int, int> perColumn;
    for (const TCanvasOp* op : Lines()) ++perColumn[op->to.x];
    ASSERT_GT(perColumn.size(), 600u);
    for (const auto& [column, strokes] : perColumn) EXPECT_LE(strokes, 2) << column;
    // The spike's column is a full-height stroke.
    bool spike = false;
    for (const TCanvasOp* op : Lines())
        if (op->from.x == op->to.x && std::min(op->from.y, op->to.y) == 0 && std::max(op->from.y, op->to.y) == 480)
            spike = true;
    EXPECT_TRUE(spike);
}

TEST_F(GraphCurve, FewPointsRunFromTheBottomEdgeThroughTheLastPoint) {
    auto item = graphtest::SpanItem(false, 300);
    CTraceItem* t = Fit(std::move(item));
    curve.Draw(canvas, t, &model, 10000.0, 1000.0, 0.0);
    auto lines = Lines();
    // 300 points have 299 gaps between them; the extra line is the one leading up to the first
    // point.
    ASSERT_EQ(lines.size(), 300u);
    const TSorData& d = *t->m_pSorData;
    // Positions are whole units of 10000 per km, and 0.5 rounds to the nearest: 12.34567 km gives
    // 123457.
    const int lastX = static_cast<int>(model.DataToPixelX(static_cast<int>(10000.0 * hh::PointToDistance(d, 299) + 0.5)));
    EXPECT_EQ(lines.back()->to.x, lastX);
    EXPECT_EQ(lines.front()->pen.Color, t->m_crColor);

    // A window that starts before the first point: the curve rises from the bottom edge.
    canvas.ops.clear();
    model.SetWindow(-5000, model.GetViewStartY(), model.GetViewEndX(), model.GetViewEndY());
    curve.Draw(canvas, t, &model, 10000.0, 1000.0, 0.0);
    ASSERT_FALSE(Lines().empty());
    EXPECT_EQ(Lines().front()->from.y, 480);
}

TEST_F(GraphCurve, HiddenEmptyAndInverted) {
    CTraceItem* t = Fit(graphtest::SpanItem(false, 300));
    t->m_bVisible = 0;
    curve.Draw(canvas, t, &model, 10000.0, 1000.0, 0.0);
    EXPECT_TRUE(canvas.ops.empty());
    CTraceItem empty;
    curve.Draw(canvas, &empty, &model, 10000.0, 1000.0, 0.0);
    curve.Draw(canvas, nullptr, &model, 10000.0, 1000.0, 0.0);
    EXPECT_TRUE(canvas.ops.empty());

    t->m_bVisible = 1;
    t->m_crColor = 0x0000FF; // pure red
    const uint8_t inverted = 1;
    curve.m_pInvertBackground = &inverted;
    curve.Draw(canvas, t, &model, 10000.0, 1000.0, 0.0);
    ASSERT_FALSE(Lines().empty());
    // Red is the low byte, so inverting gives 0xFFFFFF - 0x0000FF = 0xFFFF00.
    EXPECT_EQ(Lines().front()->pen.Color, 0xFFFF00u); // cyan
}

TEST_F(GraphCurve, RowsAreHeldNearTheScreen) {
    Fit(graphtest::SpanItem(false, 300));
    // One data unit now fills all 480 rows, so distant values would land millions of rows away
    // without the clamp.
    model.SetWindow(0, 0, 10, 1);
    EXPECT_EQ(CGraphCurve::ClampY(100000, model), 16383);
    EXPECT_EQ(CGraphCurve::ClampY(-100000, model), -16384);
}

} // namespace
