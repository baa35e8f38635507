#include "common/trace/sordata.h"
#include "handheld/view/sorview.h"
#include "common/units/distunit.h"
#include "handheld/view/graphmodel.h"
#include "handheld/view/gridsteps.h"
#include "handheld/view/tracelist.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace {

struct FakeMarkers : CGraphMarkers {
    std::array<int32_t, 5> pos{};
    int active = -1;
    int method = 0;
    std::vector<std::string> calls;
    std::array<int, 8> copy{};
    int32_t GetMarkerPosition(int i) override { return pos[static_cast<size_t>(i)]; }
    void SetMarkerPosition(int i, int32_t p) override {
        pos[static_cast<size_t>(i)] = p;
        calls.push_back("set " + std::to_string(i) + " " + std::to_string(p));
    }
    void MoveMarker(int i, int32_t p) override {
        pos[static_cast<size_t>(i)] = p;
        calls.push_back("move " + std::to_string(i) + " " + std::to_string(p));
    }
    int GetActiveMarker() override { return active; }
    void SetMarkerMethod(int m) override {
        method = m;
        calls.push_back("method " + std::to_string(m));
    }
    void SetWindowCopy(int a, int b, int c, int d, int e, int f, int g, int h) override { copy = {a, b, c, d, e, f, g, h}; }
};

struct FakeOverview : CGraphOverview {
    TRect window;
    std::string x, y;
    void SetViewRect(const TRect& r, bool) override { window = r; }
    void SetScaleTexts(const char* a, const char* b) override { x = a, y = b; }
};

struct FakeHost : CGraphHost {
    int invalidated = 0;
    void InvalidateGraph() override { ++invalidated; }
};

CTraceItem* SpanItem(int seed) {
    auto* item = new CTraceItem;
    auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(static_cast<uint64_t>(seed)));
    item->m_pSorData->Assign(sor.get());
    return item;
}

// A model on a 640 x 480 client, limits x 0..10000 and y 0..30000, ample zoom ratios.
class GraphModelTest : public ::testing::Test {
protected:
    CGraphModel model;
    FakeMarkers markers;
    FakeOverview overview;
    FakeHost host;
    int32_t zoomMode = 3;
    int32_t zoomCoef = 200;
    CTraceList list;
    TDistanceUnit km;

    void SetUp() override {
        model.m_pMarkers = &markers;
        model.m_pOverview = &overview;
        model.m_pHost = &host;
        model.m_pDocZoomMode = &zoomMode;
        model.m_pDocZoomCoef = &zoomCoef;
        model.m_pUnit = &km;
        model.SetClientSize(640, 480);
        model.SetMaxZoomX(100.0);
        model.SetMaxZoomY(100.0);
        model.SetLimitsAndWindow(0, 10000, 0, 30000);
    }
    void Window(int s, int e) {
        model.SetViewStartX(s);
        model.SetViewEndX(e);
    }
    std::pair<int, int> X() const { return {model.GetViewStartX(), model.GetViewEndX()}; }
    std::pair<int, int> Y() const { return {model.GetViewStartY(), model.GetViewEndY()}; }
    // The list with one simulated 25 km trace, the model fitted to it.
    void WithTrace() {
        list.Add(SpanItem(11), false);
        model.m_pTraceList = &list;
        model.ZoomToFit(&list, false);
    }
};

using GraphWindow = GraphModelTest;
using GraphScroll = GraphModelTest;
using ScrollBars = GraphModelTest;

TEST_F(GraphWindow, ZoomStepsByAnchor) {
    // The whole window cannot zoom out, only in.
    for (int code : {1, 4, 5}) {
        EXPECT_FALSE(model.CanZoom(code, 0)) << code;
        EXPECT_FALSE(model.CanZoom(0, code)) << code;
    }
    EXPECT_TRUE(model.CanZoom(3, 0));
    EXPECT_FALSE(model.CanZoom(0, 0));

    struct Case {
        int mode, start, end, xCode, active, activeAt;
        std::pair<int, int> expected;
    } cases[] = {
        {3, 0, 10000, 3, -1, 0, {2500, 7500}},       // 200 % halves the span around the middle
        {1, 2000, 6000, 3, -1, 0, {2000, 4000}},     // left edge keeps the start
        {1, 6000, 10000, 5, -1, 0, {2000, 10000}},   // a zoom-out past the limits is pushed back inside
        {2, 2000, 6000, 3, -1, 0, {4000, 6000}},     // right edge keeps the end
        {0, 2000, 6000, 3, -1, 0, {3000, 5000}},     // no active marker: the middle
        {0, 2000, 6000, 3, 1, 9000, {3000, 5000}},   // active marker outside the window: the middle
        {0, 2000, 6000, 3, 1, 2500, {2250, 4250}},   // the active marker keeps its place in the window
        {7, 2000, 6000, 3, -1, 0, {3000, 5000}},     // an unknown mode centres
    };
    for (const Case& c : cases) {
        zoomMode = c.mode;
        markers.active = c.active;
        markers.pos[1] = c.activeAt;
        Window(c.start, c.end);
        model.Zoom(c.xCode, 0);
        EXPECT_EQ(X(), c.expected) << "mode " << c.mode << " from " << c.start;
        EXPECT_EQ(Y(), std::make_pair(0, 30000));
    }
    // The marker set's copy follows every setter.
    EXPECT_EQ(markers.copy, (std::array<int, 8>{3000, 5000, 0, 10000, 0, 30000, 0, 30000}));
    EXPECT_EQ(model.m_bRedrawTraces, 1);
    EXPECT_GT(host.invalidated, 0);
}

TEST_F(GraphWindow, ZoomInStopsAtTheLargestRatio) {
    model.SetMaxZoomX(4.0);
    model.ZoomStep(2);
    EXPECT_EQ(X(), std::make_pair(2500, 7500));
    model.ZoomStep(2);
    EXPECT_EQ(X().second - X().first, 2500);
    EXPECT_FALSE(model.CanZoom(3, 0));
    model.Zoom(3, 0); // forced: the ratio is clamped, the span stays
    EXPECT_EQ(X().second - X().first, 2500);
    model.ZoomStep(1);
    EXPECT_EQ(X().second - X().first, 5000);
    model.ZoomStep(3); // y in
    EXPECT_EQ(Y().second - Y().first, 15000);
    model.ZoomStep(4);
    EXPECT_EQ(Y(), std::make_pair(0, 30000));
}

TEST_F(GraphWindow, HistoryReturnsElevenWindowsAndFullTraceEmptiesIt) {
    std::vector<std::pair<int, int>> pushed;
    for (int i = 0; i < 11; ++i) {
        Window(100 * i, 5000 + 100 * i);
        pushed.push_back(X());
        model.PushZoomHistory();
    }
    Window(0, 10000);
    for (int i = 10; i >= 0; --i) {
        model.OnZoomBack();
        EXPECT_EQ(X(), pushed[static_cast<size_t>(i)]);
    }
    const int invalidated = host.invalidated;
    const auto before = X();
    model.OnZoomBack(); // a twelfth does nothing
    EXPECT_EQ(X(), before);
    EXPECT_EQ(host.invalidated, invalidated);

    model.PushZoomHistory();
    model.OnFullTrace();
    EXPECT_EQ(X(), std::make_pair(0, 10000));
    EXPECT_EQ(model.m_nZoomHistoryPos, -1);
}

TEST_F(GraphWindow, ZoomToFitTakesTheListScaleAndPlacesMarkers) {
    list.Add(SpanItem(3), false);
    markers.pos[1] = 1000;
    markers.pos[3] = 2000;
    model.ZoomToFit(&list, true);
    EXPECT_EQ(model.GetLimitStartX(), list.m_nStartX);
    EXPECT_EQ(model.GetLimitEndX(), list.m_nEndX);
    EXPECT_EQ(Y(), std::make_pair(list.m_nMinY, list.m_nMaxY));
    EXPECT_EQ(X(), std::make_pair(list.m_nStartX, list.m_nEndX));
    const int points = hh::GetPointCount(*list.GetActiveSorData());
    EXPECT_DOUBLE_EQ(model.m_dMaxZoomX, points / 128.0 * 4.0);
    EXPECT_TRUE(markers.calls.empty()); // both inside: kept, method untouched

    markers.pos[3] = list.m_nEndX + 5;
    model.ZoomToFit(&list, true);
    const int sum = list.m_nStartX + list.m_nEndX;
    EXPECT_EQ(markers.calls, (std::vector<std::string>{"method 1", "set 1 " + std::to_string(sum / 4),
                                                       "set 3 " + std::to_string(sum / 2)}));
    markers.calls.clear();
    markers.pos[3] = list.m_nEndX + 5;
    model.ZoomToFit(&list, false); // the measurement's fit leaves the markers alone
    EXPECT_TRUE(markers.calls.empty());
}

TEST_F(GraphWindow, RestoreZoomMapsTheSavedWindowIntoNewLimits) {
    model.SetLimitsAndWindow(0, 100000, -20000, 0);
    Window(20000, 40000);
    markers.pos[1] = 30000;
    markers.pos[3] = 90000;
    model.SaveZoom();

    model.SetLimitsAndWindow(0, 200000, -20000, 0); // a longer trace: the same distances
    model.RestoreZoom();
    EXPECT_EQ(X(), std::make_pair(20000, 40000));
    EXPECT_EQ(Y(), std::make_pair(-20000, 0));
    EXPECT_TRUE(markers.calls.empty());

    model.SetLimitsAndWindow(0, 30000, -20000, 0); // a shorter one: the end is cut, markers come in
    model.RestoreZoom();
    EXPECT_EQ(X(), std::make_pair(20000, 30000));
    EXPECT_EQ(markers.calls, (std::vector<std::string>{"move 3 15000"}));

    model.SetLimitsAndWindow(50000, 60000, -20000, 0); // saved window wholly outside: the whole range
    model.RestoreZoom();
    EXPECT_EQ(X(), std::make_pair(50000, 60000));
}

TEST_F(GraphWindow, TinyClientsAndWindowsStayDefined) {
    model.SetClientSize(3, 3);
    list.Add(SpanItem(4), false);
    model.m_pTraceList = &list;
    model.ZoomToFit(&list, true);
    EXPECT_DOUBLE_EQ(model.m_dMaxZoomX, 1.0);
    EXPECT_FALSE(model.CanZoom(3, 0));

    model.SetClientSize(0, 0);
    EXPECT_DOUBLE_EQ(model.PixelSpanX(10), 1.0);
    model.SetMaxZoomX(1e9);
    model.SetLimitsAndWindow(0, 1, 0, 1);
    for (int i = 0; i < 3; ++i) model.Zoom(3, 3);
    EXPECT_GE(X().second - X().first, 1);
    EXPECT_GE(Y().second - Y().first, 1);
    model.SetLimitsAndWindow(5, 5, 7, 7); // limits of no width
    EXPECT_DOUBLE_EQ(model.DataToPixelX(5), 1.0);
    model.Zoom(5, 5);
    model.CentreWindowOn(0.5, 0.5, true);
    model.OnHScroll(SB_LINERIGHT, 0);
    model.SaveZoom();
    model.RestoreZoom();
    SUCCEED();
}

TEST_F(GraphScroll, HorizontalScrollEndsAtTheLimitAndFollowsTheTrace) {
    WithTrace();
    model.Zoom(3, 3);
    model.Zoom(3, 3);
    const int spanX = X().second - X().first, spanY = Y().second - Y().first;
    model.ScrollTo(5000, SB_HORZ, true);
    EXPECT_EQ(X().second, model.GetLimitEndX());
    EXPECT_EQ(X().second - X().first, spanX);
    EXPECT_NEAR(model.m_hBar.nPos + model.m_hBar.nPage, 5000, 1);

    // The same start changes nothing, not even a window the user moved down.
    model.SetViewStartY(model.GetLimitStartY());
    model.SetViewEndY(model.GetLimitStartY() + spanY);
    const int invalidated = host.invalidated;
    model.ScrollTo(5000, SB_HORZ, true);
    EXPECT_EQ(Y(), std::make_pair(model.GetLimitStartY(), model.GetLimitStartY() + spanY));
    EXPECT_EQ(host.invalidated, invalidated);

    // Back to the middle: the lowest of the six sampled trace points comes to the window's middle.
    model.ScrollTo(2000, SB_HORZ, true);
    const int s = X().first, e = X().second;
    int top = -65535;
    for (int n = 2; n <= 6; n += 2) top = std::max({top, model.TraceYAt(s + (e - s) / n), model.TraceYAt(e - (e - s) / n)});
    EXPECT_EQ(Y().second - Y().first, spanY);
    EXPECT_NEAR((Y().first + Y().second) / 2, top, 1);
    EXPECT_EQ(host.invalidated, invalidated + 1);
    EXPECT_EQ(overview.window, model.GetWindowRect());
}

TEST_F(GraphScroll, LevelsBecomeInternalY) {
    EXPECT_DOUBLE_EQ(model.LevelToY(-3000.0), 10.0); // no list
    model.m_pTraceList = &list;
    EXPECT_DOUBLE_EQ(model.LevelToY(-3000.0), 10.0); // an empty one
    WithTrace();
    const TSorData* trace = list.GetActiveSorData();
    // The highest level sits on the top limit, the lowest on the bottom one.
    EXPECT_NEAR(model.LevelToY(hh::GetMaxLevel(*trace) * 1000.0), list.m_nMinY, 1.0);
    EXPECT_NEAR(model.LevelToY(hh::GetMinLevel(*trace) * 1000.0), list.m_nMaxY, 1.0);
    const int at = 100000;
    EXPECT_EQ(model.TraceYAt(at), static_cast<int>(model.LevelToY(trace->GetValueAtDistance(at, 10000) * 1000.0)));
}

TEST_F(ScrollBars, BarsFromWindows) {
    TScrollBarState bar;
    EXPECT_EQ(bar.nPage, 5001);
    EXPECT_TRUE(bar.IsDisabled());
    ScrollBarFromWindow(bar, 2500, 5000, 0, 10000);
    EXPECT_EQ(bar.nPage, 1250);
    EXPECT_EQ(bar.nPos, 1250);
    EXPECT_FALSE(bar.IsDisabled());
    ScrollBarFromWindow(bar, 0, 10000, 0, 10000);
    EXPECT_EQ(bar.nPage, 5001);
    EXPECT_EQ(bar.nPos, 0);
    EXPECT_TRUE(bar.IsDisabled());

    // A quarter of the window; on the vertical bar it may be 0, on the horizontal one never.
    EXPECT_EQ(ScrollStep(bar, 0, 2500, 0, 10000, true), 312);
    EXPECT_EQ(ScrollStep(bar, 0, 7, 0, 10000, false), 0);
    EXPECT_EQ(ScrollStep(bar, 0, 7, 0, 10000, true), 1);
    EXPECT_EQ(ScrollPositionFor(SB_THUMBTRACK, 77, 10, 5, true), 77);
    EXPECT_EQ(ScrollPositionFor(SB_THUMBPOSITION, 77, 10, 5, true), kNoScroll);
    EXPECT_EQ(ScrollPositionFor(SB_THUMBPOSITION, 77, 10, 5, false), 77);
    EXPECT_EQ(ScrollPositionFor(SB_THUMBTRACK, 77, 10, 5, false), kNoScroll);
    EXPECT_EQ(ScrollPositionFor(SB_PAGELEFT, 0, 10, 5, false), 0);
    EXPECT_EQ(ScrollPositionFor(8, 0, 10, 5, true), kNoScroll);

    // The model's bars follow its window.
    Window(2500, 5000);
    model.ApplyWindowX();
    EXPECT_EQ(model.m_hBar.nPage, 1250);
    EXPECT_EQ(model.m_hBar.nPos, 1250);
    EXPECT_TRUE(model.m_vBar.IsDisabled());
}

TEST_F(ScrollBars, MessagesMoveTheWindow) {
    model.OnHScroll(SB_LINERIGHT, 0); // nothing without traces
    EXPECT_EQ(X(), std::make_pair(0, 10000));
    WithTrace();
    const int limit = model.GetLimitEndX() - model.GetLimitStartX();
    model.SetWindow(0, model.GetViewStartY(), limit / 4, model.GetViewEndY());
    model.ApplyWindowX();
    const int quarter = (X().second - X().first) / 4;
    model.OnHScroll(SB_LINERIGHT, 0);
    EXPECT_NEAR(X().first, quarter, limit / 5000 + 1);
    model.OnHScroll(SB_THUMBPOSITION, 2500); // ignored by the horizontal bar
    EXPECT_NEAR(X().first, quarter, limit / 5000 + 1);
    model.OnHScroll(SB_THUMBTRACK, 2500);
    EXPECT_EQ(X().first, limit / 2);

    model.Zoom(0, 3);
    const int yStart = Y().first;
    model.OnVScroll(SB_THUMBTRACK, 5000); // ignored by the vertical bar
    EXPECT_EQ(Y().first, yStart);
    model.OnVScroll(SB_THUMBPOSITION, 5000);
    EXPECT_EQ(Y().second, model.GetLimitEndY());
}

TEST_F(ScrollBars, ScaleTexts) {
    char text[64];
    FormatScaleX(text, sizeof text, 50000, km, 10);
    EXPECT_STREQ(text, "X: 0.50 km/div");
    TDistanceUnit metres(TDistanceUnit::kMetres);
    FormatScaleX(text, sizeof text, 50000, metres, 10);
    EXPECT_STREQ(text, "X: 500.00 m/div");
    FormatScaleY(text, sizeof text, 5000, 10);
    EXPECT_STREQ(text, "Y: 0.50 dB/div");
    char tiny[6];
    FormatScaleX(tiny, sizeof tiny, 50000, km, 0);
    EXPECT_STREQ(tiny, "X: 5.");

    model.UpdateScaleTexts(); // no traces: nothing
    EXPECT_TRUE(overview.x.empty());
    WithTrace();
    model.SetWindow(0, -5000, 50000, 0);
    model.UpdateScaleTexts();
    EXPECT_EQ(overview.x, "X: 0.50 km/div");
    EXPECT_EQ(overview.y, "Y: 0.50 dB/div");
    EXPECT_EQ(overview.window, TRect(0, -5000, 50000, 0));
}

// The grid's step: the smallest of 1, 2 or 5 x 10^n that cuts the span into at most one division more
// than asked. The spans the user met: 20.1 km (2.01 km a tenth), a 5.3 km file, 38 dB of levels.
TEST(GridSteps, RoundStepOfASpan) {
    const struct {
        double span;
        int divisions;
        double step;
    } cases[] = {{20.1, 10, 2.0},  {5.3, 10, 0.5},   {38.0, 10, 5.0},  {10.0, 10, 1.0},  {11.0, 10, 1.0},
                 {11.5, 10, 2.0},  {0.3, 10, 0.05},  {-20.1, 10, 2.0}, {1e-4, 10, 1e-5}, {250.0, 10, 50.0},
                 {0.0, 10, 0.0},   {std::nan(""), 10, 0.0}, {1.0, 0, 1.0}, {3.0, 0, 5.0}};
    for (const auto& c : cases) EXPECT_NEAR(GridRoundStep(c.span, c.divisions), c.step, c.step * 1e-9) << c.span;
}

// The lines at the step's multiples with their pixels: rising and falling scales, a view that starts
// before zero, the far edge left out.
TEST(GridSteps, TicksAtTheMultiplesOfTheStep) {
    const std::vector<CGridTick> distances = GridTicks(0, 603, -0.1, 20.0, 10);
    ASSERT_EQ(distances.size(), 10u);
    for (size_t k = 0; k < distances.size(); ++k) {
        EXPECT_DOUBLE_EQ(distances[k].value, 2.0 * static_cast<double>(k));
        EXPECT_EQ(distances[k].pixel, static_cast<int>(std::lround((2.0 * static_cast<double>(k) + 0.1) * 30.0)));
    }
    // Levels fall down the picture: 38 dB at the top, 0 at the bottom, every 5 dB.
    const std::vector<CGridTick> levels = GridTicks(0, 380, 38.0, 0.0, 10);
    std::vector<double> values;
    for (const CGridTick& t : levels) values.push_back(t.value);
    EXPECT_EQ(values, (std::vector<double>{35, 30, 25, 20, 15, 10, 5}));
    EXPECT_EQ(levels.front().pixel, 30);
    for (size_t k = 1; k < levels.size(); ++k) EXPECT_GT(levels[k].pixel, levels[k - 1].pixel);
    EXPECT_TRUE(GridTicks(0, 100, 1.0, 1.0, 10).empty());
    EXPECT_TRUE(GridTicks(10, 10, 0.0, 1.0, 10).empty());
    // No "-0" among the values.
    for (const CGridTick& t : GridTicks(0, 100, -1.0, 1.0, 10)) EXPECT_FALSE(std::signbit(t.value) && t.value == 0.0);
}

} // namespace
