/*
 * Checks the axis arithmetic with literal ranges and hand-worked results, so no widget or event
 * loop is involved. A typical case copies an axis and a scroll bar, runs one operation on them in
 * place and compares the resulting view, bar position or return value. The zoom limit recurs
 * throughout: a limit of 1000 on 100000 units allows no view narrower than 100. Scroll, pan and
 * follow-up cases reuse one axis over several calls, so there the order of calls is part of the
 * test. The last group feeds the ends of the 32-bit range and reversed or empty ranges.
 */
#include "desktop/refbox/refbox_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The value range comes first, then the view. The braces fill TAxisRange by field order, so
// reordering its fields would silently change what the tables mean.
TAxisRange Axis(int32_t vmin, int32_t vmax, int32_t bmin, int32_t bmax) {
    return TAxisRange{vmin, vmax, bmin, bmax};
}

// barPosition matters for the zmScroll row, which anchors the zoom at the bar's fraction; min and
// max are the view expected after the limits.
struct ZoomCase {
    const char* name;
    TAxisRange before;
    TZoomCommand cmd;
    TZoomMode mode;
    int32_t barPosition;
    int32_t min, max;
};

TEST(RefBoxZoom, StepwiseZoomThenLimits) {
    // Zooming in divides first and multiplies by 100 after: 1300 / 130 x 100 = 1000. In the scroll
    // row 10000 shrinks to 2000, and the bar at half way puts half of the freed 8000 on the left,
    // giving 14000. Zooming out by 500 makes 20000 five times as wide, which is all the data.
    const std::vector<ZoomCase> cases = {
        {"in small, left", Axis(0, 100000, 0, 1300), zcInSmall, zmLeft, 0, 0, 1000},
        {"in small, centre", Axis(0, 100000, 0, 1300), zcInSmall, zmCenter, 0, 150, 1150},
        {"in small, right", Axis(0, 100000, 0, 1300), zcInSmall, zmRight, 0, 300, 1300},
        {"in large, scroll anchor", Axis(0, 100000, 10000, 20000), zcInLarge, zmScroll, 500, 14000, 16000},
        {"out small, left", Axis(0, 100000, 0, 1000), zcOutSmall, zmLeft, 0, 0, 1300},
        {"out large on a fifth shows all", Axis(0, 100000, 20000, 40000), zcOutLarge, zmLeft, 0, 0, 100000},
        {"out large centred shows all", Axis(0, 100000, 20000, 40000), zcOutLarge, zmCenter, 0, 0, 100000},
        // Integer division gives span 0; the limit widens it to the deepest zoom allowed.
        {"in below the scale", Axis(0, 100000, 0, 100), zcInSmall, zmLeft, 0, 0, 100},
        {"all", Axis(0, 100000, 500, 900), zcAll, zmLeft, 0, 0, 100000},
        {"none keeps the view", Axis(0, 100000, 500, 900), zcNone, zmLeft, 0, 500, 900},
    };
    for (const auto& c : cases) {
        TAxisRange a = c.before;
        TScrollBarRange bar;
        bar.Position = c.barPosition;
        ZoomAxis(a, bar, c.cmd, TZoomScales{}, c.mode, 1000, TAxisKind::Horizontal);
        EXPECT_EQ(a.BorderMin, c.min) << c.name;
        EXPECT_EQ(a.BorderMax, c.max) << c.name;
    }
}

TEST(RefBoxZoom, AvailabilityPerCommand) {
    const TAxisRange part = Axis(0, 100000, 0, 1000);  // already at the deepest zoom of 100
    const TAxisRange all = Axis(0, 100000, 0, 100000);
    // The smallest span is extent / maxZoom: 100000 / 100 = 1000, which this view already has.
    // With the limit 1000 it is 100, so the same view can still go deeper.
    EXPECT_FALSE(CanZoomAxis(part, zcInSmall, 100));
    EXPECT_TRUE(CanZoomAxis(part, zcInLarge, 1000));
    EXPECT_TRUE(CanZoomAxis(part, zcOutSmall, 100));
    EXPECT_TRUE(CanZoomAxis(part, zcAll, 100));
    EXPECT_FALSE(CanZoomAxis(all, zcOutLarge, 100));
    EXPECT_FALSE(CanZoomAxis(all, zcAll, 100));
    EXPECT_FALSE(CanZoomAxis(part, zcNone, 100));
}

TEST(RefBoxAdjust, ViewWiderThanDataBecomesValueRangeAndKeepsBar) {
    TAxisRange a = Axis(0, 100, -50, 150);
    TScrollBarRange bar;
    // Neither the default position nor an end of the bar, so a write during the adjustment would
    // show.
    bar.Position = 437;
    const TAdjustResult r = AdjustBorders(a, bar, 10, TAxisKind::Horizontal);
    EXPECT_TRUE(r.wholeRange);
    EXPECT_EQ(a, Axis(0, 100, 0, 100));
    EXPECT_EQ(bar.Position, 437);
}

TEST(RefBoxAdjust, ClampsToDataAndSetsBarPosition) {
    struct Case {
        TAxisRange before;
        TAxisKind kind;
        int32_t min, max, position, centre;
    };
    // The position is view start x bar range / (extent - span): 8991 x 1000 / 27000 = 333. In the
    // second row the view is first moved back by 500, and both the centre 99500 and the position
    // 1000 come from the moved view.
    const std::vector<Case> cases = {
        {Axis(0, 100000, 49500, 50500), TAxisKind::Horizontal, 49500, 50500, 500, 50000},
        {Axis(0, 100000, 99500, 100500), TAxisKind::Horizontal, 99000, 100000, 1000, 99500},
        {Axis(0, 100000, -300, 700), TAxisKind::Vertical, 0, 1000, 0, 500},
        {Axis(0, 30000, 8991, 11991), TAxisKind::Vertical, 8991, 11991, 333, 10491},
        // Long ranges: bar range times border distance needs more than 32 bits.
        {Axis(0, 2000000000, 1000000000, 1100000000), TAxisKind::Vertical, 1000000000, 1100000000, 526,
         1050000000},
    };
    for (const auto& c : cases) {
        TAxisRange a = c.before;
        TScrollBarRange bar;
        const TAdjustResult r = AdjustBorders(a, bar, 1000, c.kind);
        EXPECT_FALSE(r.wholeRange);
        EXPECT_EQ(a.BorderMin, c.min);
        EXPECT_EQ(a.BorderMax, c.max);
        EXPECT_EQ(bar.Position, c.position);
        EXPECT_EQ(r.centre, c.centre);
    }
}

TEST(RefBoxAdjust, ZoomLimitNarrowsAndInvalidLimitFallsBackToOne) {
    TAxisRange a = Axis(0, 100000, 200, 210);
    TScrollBarRange bar;
    AdjustBorders(a, bar, 1000, TAxisKind::Horizontal);
    // The view grows to the smallest span of 100 from its left edge here, not around its middle.
    EXPECT_EQ(a.BorderMin, 200);
    EXPECT_EQ(a.BorderMax, 300);
    // The fallback limit of 1 makes the smallest span equal to the extent, so the view 10 to 20
    // opens to the whole 0 to 100.
    for (double bad : {0.0, -5.0}) {
        TAxisRange b = Axis(0, 100, 10, 20);
        AdjustBorders(b, bar, bad, TAxisKind::Horizontal);
        EXPECT_EQ(b, Axis(0, 100, 0, 100)) << bad;
    }
}

TEST(RefBoxAdjust, TouchScreenSkipsLimits) {
    TAxisRange a = Axis(0, 100000, -500, 5);
    TScrollBarRange bar;
    // With limits on, a start of -500 would be pushed to 0. The flag is tried on both functions
    // because each takes it as its own argument.
    AdjustBorders(a, bar, 1000, TAxisKind::Horizontal, erTouchScr);
    EXPECT_EQ(a.BorderMin, -500);
    EXPECT_EQ(a.BorderMax, 5);
    int32_t lo = -500, hi = 5;
    CheckBorders(lo, hi, 0, 0, 100000, 1000, erTouchScr);
    EXPECT_EQ(lo, -500);
    EXPECT_EQ(hi, 5);
}

TEST(RefBoxCheckBorders, LimitsRequests) {
    struct Case {
        int32_t min, max, centre, vmin, vmax;
        double zoom;
        int32_t outMin, outMax;
    };
    // Widening comes before pushing in: 99995 to 100005 first becomes 99950 to 100050, and the
    // overshoot of 50 then moves it to 99900 to 100000. An empty request has no relative place for
    // its centre, so it simply starts at 7.
    const std::vector<Case> cases = {
        {500, 510, 505, 0, 100000, 1000, 455, 555},  // too deep: widened around the centre
        {0, 10, 5, 0, 100000, 1000, 0, 100},         // widened past the start, pushed in
        {99995, 100005, 100000, 0, 100000, 1000, 99900, 100000},
        {-100, 300, 100, 0, 100, 1000, 0, 100},  // wider than the data
        {1000, 3000, 2000, 0, 100000, 1000, 1000, 3000},
        {7, 7, 7, 0, 100000, 1000, 7, 107},  // empty request: deepest zoom
    };
    for (const auto& c : cases) {
        int32_t lo = c.min, hi = c.max;
        CheckBorders(lo, hi, c.centre, c.vmin, c.vmax, c.zoom);
        EXPECT_EQ(lo, c.outMin) << c.min << ".." << c.max;
        EXPECT_EQ(hi, c.outMax) << c.min << ".." << c.max;
    }
}

TEST(RefBoxPixels, Conversions) {
    EXPECT_DOUBLE_EQ(PixelOfValue(500, 0, 1000, 600), 300.0);
    EXPECT_DOUBLE_EQ(PixelOfValue(1250, 1000, 1000, 600), 150.0);
    EXPECT_DOUBLE_EQ(PixelOfValue(-1000, 0, 1000, 600), -600.0);
    EXPECT_DOUBLE_EQ(PixelOfValue(12345, 0, 0, 600), 1.0);
    EXPECT_DOUBLE_EQ(OffsetOfPixels(300, 1000, 600), 501.0);
    EXPECT_DOUBLE_EQ(OffsetOfPixels(0, 1000, 600), 1.0);  // the added 1 stays for a zero distance
    EXPECT_DOUBLE_EQ(OffsetOfPixels(300, 1000, 0), 1.0);
    // Unlike OffsetOfPixels, a click gets no added unit: 1000 + 300 x 1000 / 600 = 1500, and pixel
    // 0 is exactly the border.
    EXPECT_EQ(PositionOfClick(300, 1000, 1000, 600), 1500);
    EXPECT_EQ(PositionOfClick(0, 1000, 1000, 600), 1000);
    // 0.1 x 1000 / 600 + 1 = 1.17 is cut to 1, and a full pixel gives 2.67, cut to 2. The added
    // unit keeps a slow step from becoming 0.
    EXPECT_EQ(MarkerStep(0.1, Axis(0, 100000, 0, 1000), 600), 1);
    EXPECT_EQ(MarkerStep(1.0, Axis(0, 100000, 0, 1000), 600), 2);
}

TEST(RefBoxScroll, PositionsMoveTheViewAndRepeatsChangeNothing) {
    TAxisRange x = Axis(0, 100000, 0, 1000);
    TScrollBarRange bar;
    EXPECT_FALSE(ScrollAxisTo(x, bar, 0, TAxisKind::Horizontal));
    EXPECT_TRUE(ScrollAxisTo(x, bar, 500, TAxisKind::Horizontal));
    EXPECT_EQ(x, Axis(0, 100000, 49500, 50500));
    EXPECT_FALSE(ScrollAxisTo(x, bar, 500, TAxisKind::Horizontal));
    EXPECT_EQ(x, Axis(0, 100000, 49500, 50500));
    EXPECT_TRUE(ScrollAxisTo(x, bar, 5000, TAxisKind::Horizontal));  // limited to the bar
    EXPECT_EQ(bar.Position, 1000);
    EXPECT_EQ(x, Axis(0, 100000, 99000, 100000));

    TAxisRange y = Axis(0, 30000, 0, 3000);
    TScrollBarRange vbar;
    // 333 x 27000 / 1000 = 8991, and converting 8991 back gives 333 again, so the repeated call
    // below finds nothing to move.
    EXPECT_TRUE(ScrollAxisTo(y, vbar, 333, TAxisKind::Vertical));
    EXPECT_EQ(y, Axis(0, 30000, 8991, 11991));
    EXPECT_FALSE(ScrollAxisTo(y, vbar, 333, TAxisKind::Vertical));
    EXPECT_TRUE(ScrollAxisTo(y, vbar, -7, TAxisKind::Vertical));
    EXPECT_EQ(vbar.Position, 0);
    EXPECT_EQ(y, Axis(0, 30000, 0, 3000));

    // A bar without any travel has no fraction to compute; the call must report no move.
    TScrollBarRange flat{0, 0, 0};
    EXPECT_FALSE(ScrollAxisTo(y, flat, 10, TAxisKind::Vertical));
}

TEST(RefBoxScroll, KeyScrollSteps) {
    const TScrollBarRange bar;
    // A quarter of the view is 250 of 100000 units, or 2.5 on a bar of 1000, cut to 2. With a span
    // of 10 the result is 0 unless at least one step is asked for.
    EXPECT_EQ(KeyScrollStep(Axis(0, 100000, 0, 1000), bar, true), 2);
    EXPECT_EQ(KeyScrollStep(Axis(0, 100000, 0, 10), bar, true), 1);
    EXPECT_EQ(KeyScrollStep(Axis(0, 100000, 0, 10), bar, false), 0);
    EXPECT_EQ(KeyScrollStep(Axis(0, 0, 0, 0), bar, true), 1);
}

TEST(RefBoxFollowUp, FallingTraceStaysInTheMiddle) {
    auto falling = [](int32_t x) { return x / 10; };
    TAxisRange x = Axis(0, 100000, 20000, 30000);
    TAxisRange y = Axis(0, 10000, 0, 1000);
    int32_t remembered = falling(5000);
    VerticalFollowUp(x, y, true, remembered, falling);
    // The view centre x = 25000 has the value 2500, and the unchanged span of 1000 is laid around
    // it.
    EXPECT_EQ(y, Axis(0, 10000, 2000, 3000));
    EXPECT_EQ(remembered, 2500);

    // Near the end of the data the view stops at the value range.
    TAxisRange yShort = Axis(0, 3000, 0, 1000);
    TAxisRange xEnd = Axis(0, 100000, 90000, 100000);
    VerticalFollowUp(xEnd, yShort, true, remembered, falling);
    EXPECT_EQ(yShort, Axis(0, 3000, 2000, 3000));
}

TEST(RefBoxFollowUp, RisingTraceWaitsForAScrollBack) {
    auto rising = [](int32_t x) { return 10000 - x / 10; };
    TAxisRange y = Axis(0, 10000, 9000, 10000);
    int32_t remembered = rising(5000);
    // At the centre x = 25000 the value is 7500, below the remembered 9500. Moving right towards
    // smaller values leaves both the view and the remembered value as they were.
    VerticalFollowUp(Axis(0, 100000, 20000, 30000), y, true, remembered, rising);
    EXPECT_EQ(y, Axis(0, 10000, 9000, 10000));
    EXPECT_EQ(remembered, 9500);
    // Back left: the highest sampled value (x = 11666) goes to the middle.
    VerticalFollowUp(Axis(0, 100000, 10000, 20000), y, false, remembered, rising);
    EXPECT_EQ(remembered, 8834);
    EXPECT_EQ(y, Axis(0, 10000, 8334, 9334));
}

TEST(RefBoxView, CentrePanAndRubberBand) {
    TAxisRange c = Axis(0, 100000, 0, 1000);
    CenterAxis(c, 0.25);
    EXPECT_EQ(c, Axis(0, 100000, 24500, 25500));

    TAxisRange p = Axis(0, 100000, 1000, 2000);
    OffsetAxis(p, 100, 500, 1000);
    // 100 pixels of 500 over a span of 1000 are 200 units, plus the conversion's one.
    EXPECT_EQ(p, Axis(0, 100000, 1201, 2201));
    OffsetAxis(p, -5000, 500, 1000);  // far past the start
    EXPECT_EQ(p, Axis(0, 100000, 0, 1000));

    TAxisRange r = Axis(0, 120000, 0, 600);
    RubberBandAxis(r, 100, 400, 600, 1000);
    EXPECT_EQ(r, Axis(0, 120000, 100, 400));
    RubberBandAxis(r, 400, 100, 600, 1000);  // dragged backwards: everything
    EXPECT_EQ(r, Axis(0, 120000, 0, 120000));

    // Both ends on the same value: span 1, then widened by the zoom limit.
    TAxisRange one = Axis(0, 120000, 0, 60);
    RubberBandAxis(one, 100, 101, 600, 1000);
    // At a tenth of a unit per pixel, both pixels land on the value 10; the smallest span is
    // 120000 / 1000 = 120.
    EXPECT_EQ(one, Axis(0, 120000, 10, 130));
}

TEST(RefBoxMarkers, KeyAccelerationAfterDelay) {
    TMarkerAccel accel;
    const int32_t delay = 10;
    // The counter has to exceed the delay, so delay + 1 presses are slow and the twelfth is the
    // first fast one.
    for (int press = 1; press <= delay + 1; ++press)
        EXPECT_FALSE(accel.Press(delay)) << press;
    EXPECT_TRUE(accel.Press(delay));
    EXPECT_TRUE(accel.Press(delay));
    accel.Release();
    EXPECT_FALSE(accel.Press(delay));
}

TEST(RefBoxMarkers, ViewMarkerLayouts) {
    const TAxisRange x = Axis(0, 100000, 0, 900);
    using M = std::array<int32_t, 5>;
    // Markers 1 and 3 stand at one and two thirds of the view, marker 2 halfway between them, and
    // markers 0 and 4 one unit outside.
    EXPECT_EQ(ViewMarkerPositions(rgDamping, x), (M{299, 300, 450, 600, 601}));
    EXPECT_EQ(ViewMarkerPositions(rgDeadZone, x), (M{299, 300, -1, 600, -1}));
    EXPECT_EQ(ViewMarkerPositions(rgLength, x), (M{-1, 300, -1, 600, -1}));
    EXPECT_EQ(ViewMarkerPositions(rgLandmark, Axis(0, 100000, 1000, 1010)), (M{-1, 1003, -1, 1006, -1}));
}

TEST(RefBoxMarkers, DampingOffsetsSurviveRegimeChanges) {
    TDampingOffsets offsets;
    using M = std::array<int32_t, 5>;
    EXPECT_EQ(offsets.Layout(200000, 400000, 100000), (M{100000, 200000, 300000, 400000, 500000}));
    // The user rearranges the markers, leaves the regime and comes back with markers 1 and 3 moved.
    offsets.Remember(M{150000, 200000, 260000, 400000, 430000});
    // The remembered distances are 50000, 60000 and 30000, so the default offset no longer counts.
    // Marker 0 lands at 10000 - 50000 = -40000; the layout itself does not limit positions to the
    // data.
    EXPECT_EQ(offsets.Layout(10000, 90000, 100000), (M{-40000, 10000, 70000, 90000, 120000}));
}

}  // namespace

namespace {

// Ranges a malformed file or a careless owner can produce: every operation must stay defined (the
// sanitizer build turns any overflow into a failure) and a sane value range must end with a view inside it.
TEST(RefBoxRobustness, ExtremeRangesStayDefined) {
    constexpr int32_t lo = std::numeric_limits<int32_t>::min();
    constexpr int32_t hi = std::numeric_limits<int32_t>::max();
    const std::vector<TAxisRange> ranges = {
        Axis(lo, hi, lo, hi),  Axis(lo, hi, 0, 1),   Axis(lo, hi, hi - 1, hi), Axis(0, 0, 0, 0),
        Axis(100, 0, 0, 100),  Axis(0, 100, 80, 20), Axis(0, hi, lo, hi),      Axis(lo, 0, -5, -5),
    };
    // The second bar runs over all 32-bit values, so its length does not fit int32_t; the third
    // has no length at all.
    const std::vector<TScrollBarRange> bars = {{0, 1000, 0}, {lo, hi, 0}, {5, 5, 5}, {0, 1000, 1000}};
    for (const auto& r : ranges) {
        for (const auto& b : bars) {
            for (int cmd = zcNone; cmd <= zcOutLarge; ++cmd) {
                for (TAxisKind kind : {TAxisKind::Horizontal, TAxisKind::Vertical}) {
                    TAxisRange a = r;
                    TScrollBarRange bar = b;
                    ZoomAxis(a, bar, TZoomCommand(cmd), TZoomScales{}, zmScroll, 1e9, kind);
                    // An empty or reversed value range has no inside, so for those it is enough
                    // that the calls stay defined.
                    if (r.ValueMin < r.ValueMax) {
                        EXPECT_GE(a.BorderMin, a.ValueMin);
                        EXPECT_LE(a.BorderMax, a.ValueMax);
                    }
                    (void)CanZoomAxis(a, TZoomCommand(cmd), 1e9);
                    ScrollAxisTo(a, bar, hi, kind);
                    ScrollAxisTo(a, bar, lo, kind);
                    (void)KeyScrollStep(a, bar, kind == TAxisKind::Horizontal);
                }
            }
            TAxisRange a = r;
            TAxisRange y = r;
            int32_t remembered = -65535;
            VerticalFollowUp(a, y, true, remembered, [](int32_t x) { return x; });
            VerticalFollowUp(a, y, false, remembered, [](int32_t x) { return -x; });
            CenterAxis(a, 1.0);
            // On an axis one pixel wide each pixel counts for the whole span, so the distance goes
            // far beyond 32 bits before it is limited.
            OffsetAxis(a, hi, 1, 1000);
            OffsetAxis(a, lo, 1, 1000);
            RubberBandAxis(a, 0, hi, 1, 1000);
            (void)ViewMarkerPositions(rgDamping, a);
            (void)PositionOfClick(hi, a.BorderMin, a.Span(), 1);
            (void)MarkerStep(1e12, a, 1);
        }
    }
    TZoomScales zero{0, 0};
    int32_t mn = 0, mx = 1000;
    ZoomCalc(mn, mx, 0, zcInSmall, zero, zmLeft);  // a zero scale keeps the span instead of dividing by 0
    EXPECT_EQ(mx - mn, 1000);
    TDampingOffsets d;
    // Neighbouring markers at opposite ends differ by more than 32 bits can hold, in both
    // directions.
    d.Remember({hi, lo, hi, lo, hi});
    (void)d.Layout(lo, hi, hi);
}

}  // namespace
