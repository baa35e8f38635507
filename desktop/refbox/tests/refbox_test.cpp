// The trace display widget: routing of zoom, scroll, mouse and keys to the view arithmetic, the
// regime layouts, the approximation lines and the paint order. The arithmetic itself has its own
// tables in refbox_math_test.cpp.
#include "desktop/refbox/refbox.h"

#include "platform/ui/recording_canvas.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QScrollBar>

#include <string>
#include <vector>

namespace {

// Keeps the view bounds from one view-area notification, so a test can count the notifications and
// compare the values.
struct ViewEvent {
    int32_t xMin, xMax, yMin, yMax;
};

// A display whose markers box is 500 x 300 pixels, showing x 0..1000 of 0..100000 (2 units per
// pixel) and y 0..300 of 0..30000 (1 unit per pixel), ready for drawing.
struct Display : ::testing::Test {
    TRefBox box;
    std::vector<ViewEvent> views;
    // Not reset at the end of SetUp, unlike the two lists, so a test expecting 0 also shows that
    // the setup announces no scroll.
    int scrolled = 0;
    std::vector<std::pair<int, int32_t>> moves;

    void SetUp() override {
        // The scroll bars take their strip from the widget's size, so it is added on both sides to
        // leave exactly 500 x 300 for the markers box. The pixel-to-value figures in the tests
        // depend on it.
        box.resize(500 + TRefBox::ScrollBarSize, 300 + TRefBox::ScrollBarSize);
        box.show();
        // Limits the view to no less than 100 units in x and 30 in y once the value ranges are
        // set.
        box.MaxZoomScaleX = 1000;
        box.MaxZoomScaleY = 1000;
        box.SetMinMaxValues(0, 100000, 0, 30000);
        // Of the eight arguments, the first two and the fifth and sixth are the view borders; the
        // others are dropped.
        box.OnViewAreaChanged = [this](int32_t xbMin, int32_t xbMax, int32_t, int32_t, int32_t ybMin,
                                       int32_t ybMax, int32_t, int32_t) {
            views.push_back({xbMin, xbMax, ybMin, ybMax});
        };
        box.OnScrolled = [this](QObject*) { ++scrolled; };
        // The callback may get no marker; -1 then stands in the list, so the entry is still
        // recorded without a dereference.
        box.OnMarkerPositionChanged = [this](TMarker* m, int32_t p) {
            moves.emplace_back(m ? m->index : -1, p);
        };
        box.SetReadyForDrawing(1);
        box.SetRegime(rgLength);
        SetView(0, 1000, 0, 300);
        // The setup itself may have raised notifications. They are dropped here so that a test can
        // count from zero.
        views.clear();
        moves.clear();
    }
    // The borders are written one at a time and may be inconsistent in between. The two adjust
    // calls then limit them and bring the bar positions in line, so they must come last.
    void SetView(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        box.SetXBorderMin(x0);
        box.SetXBorderMax(x1);
        box.SetYBorderMin(y0);
        box.SetYBorderMax(y1);
        box.AdjustBordersX();
        box.AdjustBordersY();
    }
    int32_t Pos(int i) { return box.GetMarker(i)->GetPosition(); }
    std::vector<int32_t> Positions() {
        std::vector<int32_t> r;
        for (int i = 0; i < TRefBox::MarkersCount; ++i)
            r.push_back(Pos(i));
        return r;
    }
    std::vector<bool> Visible() {
        std::vector<bool> r;
        for (int i = 0; i < TRefBox::MarkersCount; ++i)
            r.push_back(box.GetMarker(i)->GetVisible());
        return r;
    }
    void Place(int i, int32_t p) { box.MarkersBox()->SetMarkerPosition(i, p, false); }
    // Sends a key message the way the application would and returns whether the display took it.
    // The flag starts as false, so an untaken key stays visible as such.
    bool Key(int key, TShiftState shift = 0, TKeyMessageKind kind = TKeyMessageKind::KeyDown,
             bool autoRepeat = false) {
        bool handled = false;
        box.ProcessMessage({kind, key, shift, autoRepeat}, handled);
        return handled;
    }
};

// Before SetReadyForDrawing, user actions and paints must neither reach the owner's callbacks nor
// change the view.
TEST(RefBoxInert, NothingHappensBeforeReadyForDrawing) {
    TRefBox box;
    box.resize(516, 316); // never shown: the surface takes its size all the same
    EXPECT_EQ(box.ClientWidth(), 500);
    EXPECT_EQ(box.ClientHeight(), 300);
    box.MaxZoomScaleX = box.MaxZoomScaleY = 1000;
    box.SetMinMaxValues(0, 100000, 0, 30000);
    int views = 0, paints = 0, downs = 0;
    box.OnViewAreaChanged = [&](int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {
        ++views;
    };
    box.OnPaint = [&](QObject*) { ++paints; };
    box.OnMouseDown = [&](QObject*, TMouseButton, TShiftState, int, int) { ++downs; };
    // Once ready, this would narrow the x view to a fifth, 20000 units. XBorderMax still at 100000
    // below shows that the command was dropped.
    box.Zoom(zcInLarge, zcInLarge);
    box.ViewAreaChanged();
    box.DoMouseDown(&box, TMouseButton::mbLeft, 0, 10, 10);
    box.MarkersBox()->Render();
    EXPECT_EQ(box.XBorderMax(), 100000);
    EXPECT_EQ(views + paints + downs, 0);
    // The first effective paint switches the regime to rgLength, so rgNone shows that Render
    // stopped before that step.
    EXPECT_EQ(box.Regime(), rgNone);
}

TEST_F(Display, StepwiseZoomAnchorsAndRedraws) {
    struct Case {
        TZoomMode mode;
        TZoomCommand cmd;
        int32_t from, to, expMin, expMax;
    } cases[] = {
        {zmLeft, zcInSmall, 0, 1300, 0, 1000},
        {zmCenter, zcInSmall, 0, 1300, 150, 1150},
        {zmLeft, zcOutLarge, 20000, 40000, 0, 100000}, // a fifth of the data, zoomed out, shows all
        {zmLeft, zcAll, 5000, 6000, 0, 100000},
    };
    for (const Case& c : cases) {
        box.ZoomMode = c.mode;
        SetView(c.from, c.to, 0, 300);
        views.clear();
        // The y axis gets zcNone, so the x command alone must account for the single notification.
        box.Zoom(c.cmd, zcNone);
        EXPECT_EQ(box.XBorderMin(), c.expMin) << c.mode << "/" << c.cmd;
        EXPECT_EQ(box.XBorderMax(), c.expMax) << c.mode << "/" << c.cmd;
        // Stops the test on a wrong count, since the next line reads the first element.
        ASSERT_EQ(views.size(), 1u);
        EXPECT_EQ(views[0].xMin, c.expMin);
        // The position is kept twice, in the bar model and in the Qt scroll bar; both must agree
        // after a zoom.
        EXPECT_EQ(box.HorzScrollBar()->value(), box.HorzBar().Position);
    }
}

TEST_F(Display, CanDoZoomAnswersPerAxisAndAnnounces) {
    int zooms = 0;
    box.OnZoom = [&](QObject* sender) {
        EXPECT_EQ(sender, &box);
        ++zooms;
    };
    // The answer is true as soon as one of the axes can follow its command; here y has none.
    EXPECT_TRUE(box.CanDoZoom(zcOutSmall, zcNone));
    SetView(0, 100000, 0, 30000);
    // Both axes show all their data, so there is nothing to widen on either. In the next call the
    // y axis can still zoom in, which is enough for true.
    EXPECT_FALSE(box.CanDoZoom(zcAll, zcOutLarge));
    EXPECT_TRUE(box.CanDoZoom(zcNone, zcInSmall));
    // 100000 / 1000 = 100 and 30000 / 1000 = 30 are the narrowest views allowed.
    SetView(0, 100, 0, 30);
    EXPECT_FALSE(box.CanDoZoom(zcInLarge, zcInSmall)); // at the largest zoom on both axes
    // One announcement for each of the four calls, whether the answer was true or false.
    EXPECT_EQ(zooms, 4);
}

TEST_F(Display, ScrollingToTheCurrentPlaceFiresNothing) {
    box.ScrollTo(0, true, true);
    box.ScrollTo(-50, true, true); // limited to the bar's minimum: still the same place
    EXPECT_TRUE(views.empty());
    EXPECT_EQ(scrolled, 0);

    // The view start can travel 100000 - 1000 = 99000 units, so half the bar puts it at 49500.
    box.ScrollTo(500, true, true);
    EXPECT_EQ(box.XBorderMin(), 49500);
    EXPECT_EQ(box.XBorderMax(), 50500);
    EXPECT_EQ(views.size(), 1u);
    EXPECT_EQ(scrolled, 1);

    // The user drags the bar.
    box.HorzScrollBar()->setValue(1000);
    EXPECT_EQ(box.XBorderMin(), 99000);
    // Setting the Qt bar's value takes the path of a user's drag. The end of the bar shows the
    // last 300 of 30000 units, hence 29700.
    box.VertScrollBar()->setValue(1000);
    EXPECT_EQ(box.YBorderMin(), 29700);
    EXPECT_EQ(scrolled, 3);

    // Without redraw the view moves silently but the scroll is still announced.
    box.ScrollBy(-1000, true, false);
    EXPECT_EQ(box.XBorderMin(), 0);
    EXPECT_EQ(views.size(), 3u);
    EXPECT_EQ(scrolled, 4);
}

// Both axes move in one call but give one notification, and repeating the call gives none because
// no border changes.
TEST_F(Display, CentringAnnouncesOnlyAMove) {
    box.SetViewCenter(0.5, 0.5);
    EXPECT_EQ(box.XBorderMin(), 49500);
    EXPECT_EQ(box.XBorderMax(), 50500);
    EXPECT_EQ(box.YBorderMin(), 14850);
    EXPECT_EQ(box.YBorderMax(), 15150);
    box.SetViewCenter(0.5, 0.5);
    EXPECT_EQ(views.size(), 1u);
}

TEST_F(Display, VerticalFollowUpKeepsAFallingTraceCentredAndMovesTheBar) {
    // Level falls along the fibre: larger y values further right.
    box.OnNeedValueForPosition = [](int32_t x) { return 1000 + x / 10; };
    box.AutoScrollV = true;
    SetView(0, 10000, 0, 2000);
    // The view start becomes 0.3 x 90000 = 27000, so the centre is 32000 with the trace value
    // 4200. The y view follows to about 3200 to 5200 with its span of 2000 kept.
    box.ScrollTo(300, true, true);
    const int32_t centre = (box.XBorderMin() + box.XBorderMax()) / 2;
    // The tolerance of 1 covers the integer halving of the borders and the division in the trace
    // function.
    EXPECT_NEAR((box.YBorderMin() + box.YBorderMax()) / 2, 1000 + centre / 10, 1);
    EXPECT_EQ(box.YBorderMax() - box.YBorderMin(), 2000);
    // The follow-up moves the y view without the user touching the vertical bar, so the bar has to
    // be brought along; its value is compared with the one computed from the new borders.
    EXPECT_EQ(box.VertScrollBar()->value(), ScrollBarPosition({0, 30000, box.YBorderMin(), box.YBorderMax()},
                                                              box.VertBar(), TAxisKind::Vertical));
    EXPECT_GT(box.VertScrollBar()->value(), 0);

    // Without the option the vertical view stays.
    box.AutoScrollV = false;
    const int32_t y = box.YBorderMin();
    box.ScrollTo(600, true, true);
    EXPECT_EQ(box.YBorderMin(), y);
}

// Runs the mouse gestures one after another on one display. x has 2 units per pixel and y has 1
// while the view is 1000 by 300, so SetView restores that view after a gesture has changed it.
TEST_F(Display, MouseRoutingRubberBandPanAndMarkers) {
    int downs = 0, ups = 0;
    box.OnMouseDown = [&](QObject*, TMouseButton, TShiftState, int, int) { ++downs; };
    box.OnMouseUp = [&](QObject*, TMouseButton, TShiftState, int, int) { ++ups; };
    TMarkersBox* mb = box.MarkersBox();
    Place(3, 900);
    Place(1, 600);

    // Alt + left drag right and down zooms into the band.
    mb->MouseDown(TMouseButton::mbLeft, ssAlt, 50, 50);
    mb->MouseMove(ssAlt | ssLeft, 150, 200);
    mb->MouseUp(TMouseButton::mbLeft, ssAlt, 150, 200);
    // Pixels 50 to 150 at 2 units each give 100 to 300; in y the pixel numbers are the values.
    EXPECT_EQ(box.XBorderMin(), 100);
    EXPECT_EQ(box.XBorderMax(), 300);
    EXPECT_EQ(box.YBorderMin(), 50);
    EXPECT_EQ(box.YBorderMax(), 200);

    // Dragged from lower right to upper left it shows everything.
    mb->MouseDown(TMouseButton::mbLeft, ssAlt, 300, 250);
    mb->MouseMove(ssAlt | ssLeft, 100, 100);
    mb->MouseUp(TMouseButton::mbLeft, ssAlt, 100, 100);
    EXPECT_EQ(box.XBorderMax() - box.XBorderMin(), 100000);
    EXPECT_EQ(box.YBorderMax() - box.YBorderMin(), 30000);

    // Alt + right drag pans by the pixel distance (plus the conversion's one unit).
    SetView(0, 1000, 0, 300);
    mb->MouseDown(TMouseButton::mbRight, ssAlt, 100, 100);
    mb->MouseMove(ssAlt | ssRight, 101, 101); // under three pixels: ignored
    EXPECT_EQ(box.XBorderMin(), 0);
    mb->MouseMove(ssAlt | ssRight, 80, 100);
    // The drag is measured from the press, not from the ignored move: 20 pixels x 2 + 1 = 41.
    // Counted from pixel 101 it would be 43.
    EXPECT_EQ(box.XBorderMin(), 41);
    EXPECT_EQ(box.XBorderMax(), 1041);
    mb->MouseUp(TMouseButton::mbRight, ssAlt, 80, 100);
    mb->MouseMove(ssRight, 40, 100); // the release ended the pan
    EXPECT_EQ(box.XBorderMin(), 41);

    // Plain clicks place markers 1 (left) and 3 (right).
    SetView(0, 1000, 0, 300);
    mb->MouseDown(TMouseButton::mbLeft, 0, 100, 150);
    mb->MouseUp(TMouseButton::mbLeft, 0, 100, 150);
    EXPECT_EQ(Pos(1), 200);
    mb->MouseDown(TMouseButton::mbRight, 0, 400, 150);
    mb->MouseUp(TMouseButton::mbRight, 0, 400, 150);
    EXPECT_EQ(Pos(3), 800);
    // Five presses and five releases: the owner hears of the Alt gestures as well as the plain
    // clicks.
    EXPECT_EQ(downs, 5);
    EXPECT_EQ(ups, 5);
}

TEST_F(Display, ModifiedClicksPlaceTheDampingMarkers) {
    box.SetRegime(rgDamping);
    // Puts the five markers at 332, 333, 499, 666 and 667, so the clicks below find them in order
    // and each new position lies on its marker's own side.
    box.SetViewMarkers();
    TMarkersBox* mb = box.MarkersBox();
    struct Case {
        TMouseButton button;
        TShiftState shift;
        int x;
        int marker;
        int32_t expected;
    } cases[] = {
        {TMouseButton::mbLeft, ssCtrl, 250, 2, 500},
        {TMouseButton::mbLeft, ssShift, 100, 0, 200},
        {TMouseButton::mbRight, ssShift, 450, 4, 900},
    };
    // Ctrl + left addresses marker 2, Shift + left marker 0 and Shift + right marker 4. Positions
    // are twice the pixel column: 250 gives 500.
    for (const Case& c : cases) {
        mb->MouseDown(c.button, c.shift, c.x, 150);
        mb->MouseUp(c.button, c.shift, c.x, 150);
        EXPECT_EQ(Pos(c.marker), c.expected) << c.marker;
    }
    // Shift + right does nothing in the dead-zone regime.
    box.SetRegime(rgDeadZone);
    const auto before = Positions();
    mb->MouseDown(TMouseButton::mbRight, ssShift, 480, 150);
    EXPECT_EQ(Positions(), before);
}

TEST_F(Display, ClickOnAnEventMarkSelectsItInsteadOfPlacingAMarker) {
    // Supplies the 16 x 16 size for the marks; the test needs no actual pictures.
    TImageList images(16, 16);
    TRefEventBar* bar = box.EventBar();
    bar->ImageList = &images;
    bar->Visible = true;
    bar->Height = 20;
    bar->MarkAlign = emaCenter;
    bar->marks.push_back(std::make_unique<TRefEventMark>());
    bar->marks.back()->position = 500;
    bar->ViewMin = 0;
    bar->ViewMax = 1000;
    std::vector<int> selected;
    box.OnEventMarkSelected = [&](int mark, bool&) { selected.push_back(mark); };
    // The rectangle is asked from the bar rather than computed here, so the click hits the mark
    // whatever its alignment and height rules are.
    const TRect r = bar->GetEventMarkRect(0);
    const int32_t before = Pos(1);
    box.MarkersBox()->MouseDown(TMouseButton::mbLeft, 0, (r.Left + r.Right) / 2, r.Top + 2);
    // Exactly one selection, of the mark with index 0. A plain left click elsewhere would have
    // moved marker 1, so its unchanged position proves that the mark took the click.
    EXPECT_EQ(selected, std::vector<int>{0});
    EXPECT_EQ(Pos(1), before);
    EXPECT_EQ(bar->ActiveMark(), 0);
}

// In touch-screen mode a plain press has two meanings, decided by the movement before the release:
// a tap places markers, a drag zooms.
TEST_F(Display, TouchScreenTapsPlaceMarkers) {
    box.ExtRegime = erTouchScr;
    TMarkersBox* mb = box.MarkersBox();
    Place(3, 900);
    mb->MouseDown(TMouseButton::mbLeft, 0, 100, 150);
    mb->MouseUp(TMouseButton::mbLeft, 0, 100, 150);
    EXPECT_EQ(Pos(1), 200);
    // A drag is a rubber band, not a tap.
    mb->MouseDown(TMouseButton::mbLeft, 0, 300, 50);
    mb->MouseMove(ssLeft, 400, 200);
    mb->MouseUp(TMouseButton::mbLeft, 0, 400, 200);
    EXPECT_EQ(Pos(1), 200);
    // The band starts at pixel 300, which is 600 at 2 units per pixel. Marker 1 staying at 200
    // shows that the drag did not also count as a tap.
    EXPECT_EQ(box.XBorderMin(), 600);

    // In the damping regime a right tap lays out all five markers around it.
    SetView(0, 1000, 0, 300);
    box.SetRegime(rgDamping);
    mb->MouseDown(TMouseButton::mbRight, 0, 250, 150);
    mb->MouseUp(TMouseButton::mbRight, 0, 250, 150);
    // The tap at pixel 250 becomes marker 2 at 500, and the others stand at -360, -20, +60 and
    // +320 from it.
    EXPECT_EQ(Positions(), (std::vector<int32_t>{140, 480, 500, 560, 820}));
    // A lock left on after the tap would make later arrow keys move all markers at once, so both
    // taps check that it is gone.
    EXPECT_FALSE(mb->IsLocked());
    // A left tap moves the set rigidly by marker 2.
    mb->MouseDown(TMouseButton::mbLeft, 0, 300, 150);
    mb->MouseUp(TMouseButton::mbLeft, 0, 300, 150);
    // Marker 2 goes from 500 to 600, and the other four shift by the same 100.
    EXPECT_EQ(Positions(), (std::vector<int32_t>{240, 580, 600, 660, 920}));
    EXPECT_FALSE(mb->IsLocked());
}

TEST_F(Display, RegimeLayouts) {
    struct Case {
        TRefRegime regime;
        std::vector<bool> visible;
        int height1;
        bool dot1, dot3;
    } cases[] = {
        {rgDamping, {true, true, true, true, true}, 40, false, false},
        {rgApprox, {false, true, false, true, false}, 0, false, false},
        {rgLandmark, {false, true, false, false, false}, 0, true, false},
        {rgDeadZone, {true, true, false, true, false}, 0, false, false},
        {rgReflection, {false, true, false, true, false}, 0, true, true},
        {rgLength, {false, true, false, true, false}, 0, true, true},
    };
    // The cases run on one display, so each also tests leaving the previous regime. The fixture
    // starts in rgLength and the table ends with it, which the repeated switch after the loop
    // relies on; keep that row last.
    for (const Case& c : cases) {
        box.SetRegime(c.regime);
        EXPECT_EQ(box.Regime(), c.regime);
        EXPECT_EQ(Visible(), c.visible) << c.regime;
        EXPECT_EQ(box.GetMarker(1)->height, c.height1) << c.regime;
        EXPECT_EQ(box.GetMarker(1)->intersectionFlag, c.dot1) << c.regime;
        // The dot of marker 3 is compared just where the regime shows the marker, since for a
        // hidden one the flag is not part of the layout.
        if (c.visible[3]) {
            EXPECT_EQ(box.GetMarker(3)->intersectionFlag, c.dot3) << c.regime;
        }
        if (c.regime == rgDamping) {
            EXPECT_TRUE(box.GetMarker(2)->intersectionFlag);
        }
    }
    // Switching to the regime already set changes nothing.
    moves.clear();
    // Counts from here on, so that line requests made during the loop are left out.
    int requests = 0;
    box.OnApproxLineNeedData = [&](TApproxLine*) { ++requests; };
    box.SetRegime(rgLength);
    EXPECT_TRUE(moves.empty());
    EXPECT_EQ(requests, 0);
}

// Distances set by the user must come back with the damping regime even when markers 1 and 3 have
// moved meanwhile.
TEST_F(Display, DampingLayoutRemembersItsOffsets) {
    box.SetMinMaxValues(0, 1000000, 0, 30000);
    SetView(0, 1000000, 0, 30000);
    box.ApproxMarkerOffset = 100000;
    Place(3, 400000);
    Place(1, 200000);
    box.SetRegime(rgDamping);
    EXPECT_EQ(Positions(), (std::vector<int32_t>{100000, 200000, 300000, 400000, 500000}));

    Place(0, 150000);
    Place(2, 260000);
    Place(4, 470000);
    // Leaving the regime is the moment the distances are taken: 50000 before marker 1, 60000 after
    // it, and 70000 after marker 3.
    box.SetRegime(rgLength);
    Place(3, 800000);
    Place(1, 500000);
    box.SetRegime(rgDamping);
    // 500000 - 50000, 500000 + 60000 and 800000 + 70000; ApproxMarkerOffset is no longer used once
    // real distances are known.
    EXPECT_EQ(Positions(), (std::vector<int32_t>{450000, 500000, 560000, 800000, 870000}));

    // The dead-zone layout keeps the distance of marker 0 the user left.
    box.DeadZoneMarkerOffset = 22;
    box.SetRegime(rgDeadZone);
    // The dead-zone regime has its own distance for marker 0 and does not take over the 50000
    // remembered from damping.
    EXPECT_EQ(Pos(0), 500000 - 22);
    Place(0, 480000);
    box.SetRegime(rgLength);
    // Updated on leaving the regime as 500000 - 480000.
    EXPECT_EQ(box.DeadZoneMarkerOffset, 20000);
}

TEST_F(Display, MarkerMovesRefreshTheLinesOfTheRegime) {
    std::vector<std::pair<int32_t, int32_t>> requests;
    // Acts as the owner who computes the fit: notes the span asked for and fills four distinct
    // values, so a mixed-up copy of the fields would show.
    box.OnApproxLineNeedData = [&](TApproxLine* line) {
        requests.emplace_back(line->X1, line->X2);
        line->Slope = 0.5;
        line->Offset = 7;
        line->FitSlope = 0.25;
        line->FitIntercept = 3;
    };
    Place(3, 800);
    Place(1, 200);
    EXPECT_EQ(requests.back(), std::make_pair(200, 800)); // rgLength: line 0 over markers 1..3

    box.SetRegime(rgDamping);
    requests.clear();
    // Marker 4 ends the line that starts at marker 3, and marker 0 starts the line that ends at
    // marker 1, so each move asks for one line.
    Place(4, 900);
    Place(0, 100);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], std::make_pair(Pos(3), 900));
    EXPECT_EQ(requests[1], std::make_pair(100, 200));
    requests.clear();
    Place(2, 500); // marker 2 has no line
    EXPECT_TRUE(requests.empty());

    box.SetRegime(rgDeadZone);
    requests.clear();
    Place(1, 250);
    ASSERT_EQ(requests.size(), 1u); // only line 0 is asked for; the dead-zone line copies its fit
    const TApproxLine* dz = box.GetApproxLine(2);
    EXPECT_EQ(dz->Kind, 5);
    EXPECT_EQ(dz->X1, Pos(0));
    EXPECT_EQ(dz->X2, 250);
    EXPECT_EQ(dz->Slope, 0.5);
    EXPECT_EQ(dz->Offset, 7);
    EXPECT_EQ(dz->FitSlope, 0.25);
    EXPECT_EQ(dz->FitIntercept, 3);
    EXPECT_EQ(moves.back(), std::make_pair(1, 250));
}

TEST_F(Display, ApproximationAndDeadZoneLinesDrawByXor) {
    TRecordingCanvas rec;
    // Records the drawing calls instead of painting them. The canvas is a local that dies before
    // the fixture's box, so the override has to be taken back at the end.
    box.MarkersBox()->SetCanvasOverride(&rec);
    TApproxLine* line = box.GetApproxLine(0);
    // 100 to 300 are the pixels 50 to 150, and slope 0 with offset 150 gives a level line at pixel
    // row 150.
    line->X1 = 100;
    line->X2 = 300;
    line->Slope = 0;
    line->Offset = 150;

    box.DrawApproxLine(line); // no value callback: nothing
    EXPECT_TRUE(rec.ops.empty());

    box.OnNeedValueForPosition = [](int32_t) { return 100; };
    box.DrawApproxLine(line);
    ASSERT_EQ(rec.ops.size(), 1u);
    EXPECT_EQ(rec.ops[0].from, TPoint(51, 150)); // pixel 50, half the 2-pixel pen to the right
    EXPECT_EQ(rec.ops[0].to, TPoint(150, 150));
    EXPECT_EQ(rec.ops[0].pen.Mode, TPenMode::pmXor);
    EXPECT_EQ(rec.ops[0].pen.Width, 2);
    EXPECT_EQ(rec.ops[0].pen.Color, box.ApproxLineColor());

    rec.ops.clear();
    int clipAnswer = 1;
    TRect clipSeen;
    // The owner may clip the line itself: its rows replace the ones from slope and offset, and the
    // fractions are cut, 10.7 to 10 and 20.2 to 20. The answer is captured by reference so that it
    // can be changed to a refusal later.
    box.OnClipLine = [&](TApproxLine* l, TRect clip) {
        clipSeen = clip;
        l->PixelY1 = 10.7;
        l->PixelY2 = 20.2;
        return clipAnswer;
    };
    box.DrawApproxLine(line);
    EXPECT_EQ(line->PixelX1, 50.0);
    EXPECT_EQ(line->PixelX2, 150.0);
    EXPECT_EQ(clipSeen, TRect(0, 0, 500, 300));
    ASSERT_EQ(rec.ops.size(), 1u);
    EXPECT_EQ(rec.ops[0].from, TPoint(51, 10));
    EXPECT_EQ(rec.ops[0].to, TPoint(150, 20));

    // The clip handler refusing the dead-zone line leaves its drop line to the trace.
    rec.ops.clear();
    clipAnswer = 0;
    box.DeadZoneLineWidth = 1;
    TApproxLine* dz = box.GetApproxLine(2);
    *dz = *line;
    dz->Kind = 5;
    box.DrawApproxLine(dz);
    ASSERT_EQ(rec.ops.size(), 1u);
    // The drop line runs from the line's own value 150 to the trace value 100, at the exact start
    // column without the half-pen shift.
    EXPECT_EQ(rec.ops[0].from, TPoint(50, 150));
    EXPECT_EQ(rec.ops[0].to, TPoint(50, 100));
    EXPECT_EQ(rec.ops[0].pen.Color, box.DeadZoneLineColor());
    EXPECT_EQ(rec.ops[0].pen.Width, 1);
    box.MarkersBox()->SetCanvasOverride(nullptr);
}

TEST_F(Display, HeldArrowStepsSlowThenFastAndReleaseSlowsDown) {
    box.MarkerAccelDelay = 3;
    Place(3, 900);
    Place(1, 500);
    // Slow step: 0.1 pixel = trunc(1000 x 0.1 / 500 + 1) = 1 unit; fast: trunc(2 + 1) = 3 units.
    std::vector<int32_t> seen;
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(Key(Qt::Key_Left));
        seen.push_back(Pos(1));
    }
    // With a delay of 3 the first four presses are slow, one unit each, and the fifth is the first
    // with 3 units.
    EXPECT_EQ(seen, (std::vector<int32_t>{499, 498, 497, 496, 493, 490}));
    Key(Qt::Key_Left, 0, TKeyMessageKind::KeyUp, true); // auto-repeat release: still fast
    Key(Qt::Key_Left);
    EXPECT_EQ(Pos(1), 487);
    Key(Qt::Key_Left, 0, TKeyMessageKind::KeyUp);
    Key(Qt::Key_Left);
    // The real release has reset the counter, so the step is one unit again.
    EXPECT_EQ(Pos(1), 486);
    // Other keys count towards the acceleration but are not taken.
    EXPECT_FALSE(Key(Qt::Key_A));
    // One for the arrow after the release and one for the key that was not taken.
    EXPECT_EQ(box.KeyRepeatCount(), 2);
}

TEST_F(Display, ArrowKeysByModifier) {
    box.SetRegime(rgDamping);
    box.SetViewMarkers(); // 332, 333, 499, 666, 667
    ASSERT_EQ(Positions(), (std::vector<int32_t>{332, 333, 499, 666, 667}));
    // Moves the outer markers away from their neighbours, so the single steps below have room on
    // both sides.
    Place(0, 300);
    Place(4, 700);
    // The rows build on each other, each starting from the positions the previous one left. With
    // Shift, Left and Up step marker 0 down and up, while Right and Down do so for marker 4.
    struct Case {
        int key;
        TShiftState shift;
        std::vector<int32_t> expected;
    } cases[] = {
        {Qt::Key_Left, 0, {300, 332, 499, 666, 700}},
        {Qt::Key_Right, 0, {300, 332, 499, 667, 700}},
        {Qt::Key_Left, ssShift, {299, 332, 499, 667, 700}},
        {Qt::Key_Up, ssShift, {300, 332, 499, 667, 700}},
        {Qt::Key_Right, ssShift, {300, 332, 499, 667, 701}},
        {Qt::Key_Down, ssShift, {300, 332, 499, 667, 700}},
        {Qt::Key_Left, ssCtrl, {300, 332, 498, 667, 700}},
        {Qt::Key_Up, ssCtrl, {301, 333, 499, 668, 701}},
        {Qt::Key_Down, ssCtrl, {300, 332, 498, 667, 700}},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(Key(c.key, c.shift));
        // Releasing after each press keeps the counter low, so all steps in the table are the slow
        // one unit.
        Key(c.key, c.shift, TKeyMessageKind::KeyUp);
        EXPECT_EQ(Positions(), c.expected) << c.key << "/" << c.shift;
    }
    // Locked markers all move whatever the modifier.
    box.LockMarkers();
    // Unlocked, Shift + Right would move marker 4 alone.
    Key(Qt::Key_Right, ssShift);
    EXPECT_EQ(Positions(), (std::vector<int32_t>{301, 333, 499, 668, 701}));
    box.UnlockMarkers();
    // Alt scrolls by a quarter of the view in bar units.
    Key(Qt::Key_Right, ssAlt, TKeyMessageKind::SysKeyDown);
    // A quarter of the view is 250 units, which makes 2 on the bar of 1000; the view start then
    // becomes 2 x 99000 / 1000 = 198.
    EXPECT_EQ(box.HorzBar().Position, KeyScrollStep({0, 100000, 0, 1000}, box.HorzBar(), true));
    EXPECT_GT(box.XBorderMin(), 0);
}

TEST_F(Display, MarkerJumpBringsAnOutsideMarkerToTheViewEdge) {
    Place(3, 9000);
    Place(1, 5000);
    // Without the option a marker outside the view just takes its step and stays outside.
    Key(Qt::Key_Left);
    EXPECT_EQ(Pos(1), 4999);
    box.AutoMarkerJamp = true;
    Key(Qt::Key_Left);
    EXPECT_EQ(Pos(1), 1000); // to the edge, without the step
    Key(Qt::Key_Left);
    EXPECT_EQ(Pos(1), 999);

    // The repeat button: a jump, then the step as well.
    Place(1, 500);
    box.ShiftMarker(3, -1);
    // Marker 3 jumps from 9000 to the edge at 1000 and then steps once, whereas the key press
    // above ended with the jump.
    EXPECT_EQ(Pos(3), 999);
}

TEST_F(Display, RepeatButtonAcceleratesAndStepsAll) {
    box.MarkerAccelDelay = 1;
    Place(3, 800);
    Place(1, 500);
    box.ShiftMarker(1, 1);
    box.ShiftMarker(1, 1);
    box.ShiftMarker(1, 1); // counter past the delay: fast
    // Two slow steps of one unit and one fast step of 3: 500 + 1 + 1 + 3.
    EXPECT_EQ(Pos(1), 505);
    box.SetRepeatMouse(0);
    // The reset above makes this step slow again, and the index -1 addresses all markers.
    box.ShiftMarker(-1, -1);
    EXPECT_EQ(Pos(1), 504);
    EXPECT_EQ(Pos(3), 799);
}

TEST_F(Display, KeyboardHookFollowsEnterAndExit) {
    // Showing the box may have given it the keyboard, so the test begins by taking it away.
    box.DoExit();
    Place(3, 900);
    Place(1, 500);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(&box, &press);
    EXPECT_EQ(Pos(1), 500);
    box.DoEnter();
    EXPECT_TRUE(box.HasKeyboard());
    // Qt asks with this event whether a widget wants a key before using it as a shortcut;
    // accepting it makes the key arrive as a normal press.
    QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_Left, Qt::NoModifier);
    // Qt events start out accepted, so without this the check below would pass even if the box did
    // nothing.
    shortcut.ignore();
    QApplication::sendEvent(&box, &shortcut);
    EXPECT_TRUE(shortcut.isAccepted());
    QApplication::sendEvent(&box, &press);
    EXPECT_EQ(Pos(1), 499);

    // Another display taking the keyboard replaces this one.
    TRefBox other;
    other.DoEnter();
    EXPECT_FALSE(box.HasKeyboard());
    QApplication::sendEvent(&box, &press);
    EXPECT_EQ(Pos(1), 499);
    other.DoExit();
    box.DoEnter();
    box.DoExit();
    QApplication::sendEvent(&box, &press);
    EXPECT_EQ(Pos(1), 499);
}

TEST_F(Display, ColourTables) {
    box.SetColor(clWhite);
    box.UpdateMarkersColors(0, nullptr);
    // The overlays are drawn by XOR, so a pen holds the wanted colour XOR the background: on
    // white, red becomes 0xFFFF00 and shows as red again. A change of background therefore needs
    // new pens.
    EXPECT_EQ(box.GetMarker(1)->pen.Color, clWhite ^ 0x0000FFu);
    EXPECT_EQ(box.GetMarker(3)->pen.Color, clWhite ^ 0xFF0000u);
    EXPECT_EQ(box.GetMarker(0)->pen.Color, box.GetMarker(4)->pen.Color);
    EXPECT_EQ(box.ApproxLineColor(), box.MarkersBox()->Intersection()->pen.Color);
    EXPECT_EQ(box.DeadZoneLineColor(), 0u);
    EXPECT_EQ(box.Grid().VertLines.Pen.Color, 0x004080u);

    // Twelve trace colours: entry 10 becomes the panel colour before the XOR pens are made.
    TColor table[12];
    // Twelve different greys, so that an element taking its colour from a wrong entry is noticed.
    for (int i = 0; i < 12; ++i)
        table[i] = 0x010101u * static_cast<TColor>(i + 1);
    table[10] = 0x102030;
    box.UpdateMarkersColors(12, table);
    EXPECT_EQ(box.Color(), 0x102030u);
    EXPECT_EQ(box.MarkersBox()->Color, 0x102030u);
    EXPECT_EQ(box.GetMarker(1)->pen.Color, table[0] ^ 0x102030u);
    EXPECT_EQ(box.GetMarker(2)->pen.Color, table[3] ^ 0x102030u);
    EXPECT_EQ(box.GetMarker(0)->pen.Color, table[2] ^ 0x102030u);
    // The grid takes its table colour as it stands, as does the active event mark, while the
    // markers and lines get it combined with the panel colour.
    EXPECT_EQ(box.Grid().HorLines.Pen.Color, table[4]);
    EXPECT_EQ(box.Grid().VertLines.Pen.Color, table[4]);
    EXPECT_EQ(box.ApproxLineColor(), table[5] ^ 0x102030u);
    EXPECT_EQ(box.EventBar()->ActiveMarkColor, table[7]);
    EXPECT_EQ(box.DeadZoneLineColor(), table[8] ^ 0x102030u);
}

TEST(RefBoxPaint, FirstPaintSwitchesToLengthAndDrawsEachMarkerOnce) {
    // Builds its own box because the fixture has already chosen rgLength, and the switch from
    // rgNone on the first paint is what is tested.
    TRefBox box;
    box.resize(516, 316);
    box.show();
    box.MaxZoomScaleX = box.MaxZoomScaleY = 1000;
    box.SetMinMaxValues(0, 1000, 0, 300);
    box.SetReadyForDrawing(1);
    box.GridMarks = true;
    box.GridMarksScaleX = 0.01;
    std::vector<std::string> order;
    TRecordingCanvas rec;
    box.MarkersBox()->SetCanvasOverride(&rec);
    // Empties the record at the moment the owner paints, so what remains afterwards was drawn
    // after the traces. The first remaining operation must then belong to the grid.
    box.OnPaint = [&](QObject* sender) {
        EXPECT_EQ(sender, &box);
        EXPECT_EQ(box.Canvas(), &rec);
        order.push_back("traces");
        rec.ops.clear();
    };
    box.MarkersBox()->Render();
    EXPECT_EQ(box.Regime(), rgLength);
    ASSERT_EQ(order.size(), 1u);
    // After the owner's traces: the grid's dashes, then its graduation marks, then the two markers.
    ASSERT_GE(rec.ops.size(), 3u);
    EXPECT_EQ(rec.ops.front().pen.Color, 0x004080u);
    int marker1 = 0, marker3 = 0, texts = 0;
    for (const TCanvasOp& op : rec.ops) {
        texts += op.kind == TCanvasOp::Text;
        // A line over the full height of 300 in a marker's pen colour identifies that marker; the
        // dashes of the grid are shorter.
        if (op.kind == TCanvasOp::Line && op.from.y == 0 && op.to.y == 300) {
            marker1 += op.pen.Color == box.GetMarker(1)->pen.Color;
            marker3 += op.pen.Color == box.GetMarker(3)->pen.Color;
        }
    }
    // Exactly one, because a second XOR drawing would erase the marker again.
    EXPECT_EQ(marker1, 1);
    EXPECT_EQ(marker3, 1);
    EXPECT_GT(texts, 0);
    EXPECT_EQ(rec.ops.back().kind, TCanvasOp::Line); // markers come last
    box.MarkersBox()->SetCanvasOverride(nullptr);
}

TEST(RefBoxPicture, DampingRegimeOnAFallingLine) {
    TRefBox box;
    box.resize(600, 400);
    box.show();
    box.SetColor(clWhite);
    box.MaxZoomScaleX = box.MaxZoomScaleY = 1000;
    box.ApproxLineWidth = 3;
    box.ApproxMarkerOffset = 8000;
    box.GridMarks = true;
    box.GridMarksScaleX = 1e-5;  // km
    box.GridMarksScaleY = 0.001; // dB
    box.Grid().HorLines.Pen.Style = TPenStyle::psDash;
    // A trace that falls 20 dB over 100 km, drawn at y = 2000 + x / 5.
    auto level = [](int32_t x) { return 2000 + x / 5; };
    box.OnNeedValueForPosition = level;
    box.OnApproxLineNeedData = [](TApproxLine* line) {
        // A fit a little above the trace, so both show.
        line->Slope = 0.2;
        // The same slope as the trace, but 1500 units less, puts the lines about 19 pixels above
        // it on a surface 384 pixels high.
        line->Offset = 2000 - 1500;
    };
    box.OnPaint = [&box, level](QObject*) {
        TCanvas* c = box.Canvas();
        c->Pen = TCanvasPen{clBlack, 1, TPenStyle::psSolid, TPenMode::pmCopy};
        // One point for each pixel column, converted from column to x value, then to level, then
        // to a row. This exercises both conversions of the box.
        for (int px = 0; px < box.ClientWidth(); ++px) {
            const int py = static_cast<int>(box.PixelOfY(level(box.PositionOfPixelX(px))));
            if (px == 0)
                c->MoveTo(px, py);
            else
                c->LineTo(px, py);
        }
    };
    box.SetMinMaxValues(0, 100000, 0, 30000);
    box.SetReadyForDrawing(1);
    box.SetRegime(rgLength);
    // Places markers 1 and 3 at 33333 and 66666. The damping regime then lays its outer markers
    // 8000 outside them, so the order of these three calls matters.
    box.SetViewMarkers();
    box.SetRegime(rgDamping);

    const QImage picture = box.grab().toImage();
    const std::string path = std::string(LUMETRA_REFBOX_OUTPUT_DIR) + "/refbox_damping.png";
    ASSERT_TRUE(picture.save(QString::fromStdString(path)));
    EXPECT_EQ(picture.size(), QSize(600, 400));

    // Drawn by XOR on white, every overlay shows its wanted colour.
    const QImage& surface = box.MarkersBox()->Image();
    // Counts the pixels of one colour on the whole surface, or in a single column when one is
    // given. The mask drops the alpha byte, which would otherwise spoil the comparison.
    auto count = [&](QRgb rgb, int column = -1) {
        int n = 0;
        for (int y = 0; y < surface.height(); ++y)
            for (int x = column < 0 ? 0 : column; x < (column < 0 ? surface.width() : column + 1); ++x)
                n += (surface.pixel(x, y) & 0xFFFFFF) == (rgb & 0xFFFFFF);
        return n;
    };
    EXPECT_GT(count(qRgb(0, 0, 0)), 300);     // the trace
    EXPECT_GT(count(qRgb(192, 192, 0)), 150); // two approximation lines
    // Searching just the marker's own column ties the colour to its position as well.
    EXPECT_GT(count(qRgb(255, 0, 0), static_cast<int>(box.PixelOfX(box.GetMarker(1)->GetPosition()))), 10);
    EXPECT_GT(count(qRgb(0, 0, 255), static_cast<int>(box.PixelOfX(box.GetMarker(3)->GetPosition()))), 10);
    EXPECT_GT(count(qRgb(128, 64, 0)), 100); // grid
    for (int i = 0; i < TRefBox::MarkersCount; ++i)
        EXPECT_TRUE(box.GetMarker(i)->GetVisible()) << i;
}

} // namespace
