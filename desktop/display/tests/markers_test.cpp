#include "desktop/display/markers.h"

#include "platform/ui/recording_canvas.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

// A 500 x 300 box over the value range 0..1000 with five markers, ready for drawing.
struct Box : ::testing::Test {
    TMarkersBox box{nullptr, 5};
    std::vector<std::pair<int, int32_t>> moves;

    void SetUp() override {
        box.resize(500, 300);
        box.SetValueRect(TRect(0, 0, 1000, 30));
        box.SetBorderRect(TRect(0, 0, 1000, 30));
        box.MinMarkersSpace = 10;
        box.OnMarkerPositionChanged = [this](TMarker* m, int32_t p) { moves.emplace_back(m->index, p); };
        box.SetReadyForDrawing();
    }
    void Place(std::initializer_list<int32_t> positions) {
        int i = 0;
        for (int32_t p : positions) {
            box.GetMarker(i)->SetPosition(p);
            box.GetMarker(i)->SetVisible(true);
            ++i;
        }
        moves.clear();
    }
    int32_t Pos(int i) { return box.GetMarker(i)->GetPosition(); }
    int Pixel(int32_t position) { return position / 2; }
};

TEST_F(Box, PlacementKeepsMinimumSpaceAndValueRange) {
    Place({100, 200, 300});
    // Space: truncation of 1000 * 10 / 500 + 1 = 21 units.
    struct Case {
        int index;
        int32_t asked;
        int32_t expected;
    } cases[] = {
        {1, 295, 279},   // below the next visible marker
        {1, 105, 121},   // above the previous one
        {1, -50, 121},   // the lower neighbour wins over the value range
        {2, 5000, 1000}, // the last visible marker stops at the range's end
    };
    for (const Case& c : cases) {
        box.SetMarkerPosition(c.index, c.asked, true);
        EXPECT_EQ(Pos(c.index), c.expected) << c.index << " to " << c.asked;
    }
    // A hidden marker imposes nothing.
    box.GetMarker(2)->SetVisible(false);
    box.SetMarkerPosition(1, 900, true);
    EXPECT_EQ(Pos(1), 900);
    // With both neighbours closer than the space, the lower one's limit wins.
    box.GetMarker(2)->SetVisible(true);
    box.GetMarker(2)->SetPosition(130);
    box.SetMarkerPosition(1, 115, true);
    EXPECT_EQ(Pos(1), 121);
}

TEST_F(Box, SetPositionReportsEvenWithoutChangeAndOnlyWhenReady) {
    Place({100});
    box.GetMarker(0)->SetPosition(100);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0], std::make_pair(0, 100));

    TMarkersBox idle(nullptr, 2);
    int calls = 0;
    idle.OnMarkerPositionChanged = [&](TMarker*, int32_t) { ++calls; };
    idle.GetMarker(0)->SetPosition(10);
    EXPECT_EQ(calls, 0);
}

TEST_F(Box, ShiftMarkersMovesFromTheTopDownAndZeroReplaces) {
    Place({100, 200, 300, 400, 980});
    box.ShiftMarkers(50);
    EXPECT_EQ(Pos(4), 1000);
    EXPECT_EQ(Pos(3), 450);
    EXPECT_EQ(Pos(0), 150);
    // Raising the range's start brings the first marker back inside; the view follows.
    box.SetXValueMin(200);
    EXPECT_EQ(box.XBorderMin, 200);
    EXPECT_EQ(Pos(0), 200);
    EXPECT_EQ(Pos(1), 250);
}

TEST_F(Box, LockedDragMovesTheWholeSetPastTheRange) {
    Place({100, 300, 500, 700, 980});
    box.LockMarkers();
    box.MouseDown(TMouseButton::mbLeft, 0, Pixel(500), 150);
    ASSERT_TRUE(box.IsDragging());
    box.MouseMove(ssLeft, Pixel(500) + 25, 150); // 50 units
    box.MouseUp(TMouseButton::mbLeft, 0, Pixel(500) + 25, 150);
    EXPECT_FALSE(box.IsDragging());
    EXPECT_TRUE(box.IsLocked());
    EXPECT_EQ((std::vector<int32_t>{Pos(0), Pos(1), Pos(2), Pos(3), Pos(4)}),
              (std::vector<int32_t>{150, 350, 550, 750, 1030}));
    // The dragged marker moves first, the others in index order.
    ASSERT_EQ(moves.size(), 5u);
    EXPECT_EQ(moves[0].first, 2);
    EXPECT_EQ(moves[1].first, 0);
    EXPECT_EQ(moves[4].first, 4);
}

TEST_F(Box, SplitMarkerThinPartMovesAloneThickPartMovesAll) {
    Place({100, 300, 500});
    box.GetMarker(1)->split = true;
    // Thin top quarter (Y <= 300 / 4): only the split marker follows.
    box.MouseDown(TMouseButton::mbLeft, 0, Pixel(300), 40);
    box.MouseMove(ssLeft, Pixel(300) + 10, 40);
    box.MouseUp(TMouseButton::mbLeft, 0, Pixel(300) + 10, 40);
    EXPECT_EQ(Pos(0), 100);
    EXPECT_EQ(Pos(1), 320);
    EXPECT_EQ(Pos(2), 500);
    // Below it the whole set follows; the lock returns to its previous state at release.
    box.MouseDown(TMouseButton::mbLeft, 0, Pixel(320), 200);
    EXPECT_TRUE(box.IsLocked());
    box.MouseMove(ssLeft, Pixel(320) - 10, 200);
    box.MouseUp(TMouseButton::mbLeft, 0, Pixel(320) - 10, 200);
    EXPECT_FALSE(box.IsLocked());
    EXPECT_EQ(Pos(0), 80);
    EXPECT_EQ(Pos(1), 300);
    EXPECT_EQ(Pos(2), 480);
}

TEST_F(Box, ShortestMarkerWinsAClickAndOtherPressesPassOn) {
    Place({300, 302});
    box.GetMarker(1)->height = 40; // y = 300 / 3 = 100: spans 80..120
    EXPECT_EQ(box.Markers()->FindMarkerAtPosition(301, 7, 100), box.GetMarker(1));
    EXPECT_EQ(box.Markers()->FindMarkerAtPosition(301, 7, 200), box.GetMarker(0));
    EXPECT_EQ(box.Markers()->FindMarkerAtPosition(320, 7, 100), nullptr);

    int passed = 0;
    box.OnMouseDown = [&](TMouseButton, TShiftState, int, int) { ++passed; };
    box.MouseDown(TMouseButton::mbLeft, ssCtrl, Pixel(300), 100); // modifier held: not a drag
    box.MouseDown(TMouseButton::mbLeft, 0, 400, 100);             // no marker there
    EXPECT_EQ(passed, 2);
    EXPECT_FALSE(box.IsDragging());
    box.MouseDown(TMouseButton::mbLeft, 0, Pixel(301), 100);
    EXPECT_TRUE(box.IsDragging());
    EXPECT_EQ(passed, 2);
}

TEST_F(Box, PaintDataAndSplitDrawing) {
    TRecordingCanvas rec;
    box.SetCanvasOverride(&rec);
    box.OnNeedValueForPosition = [](int32_t) { return 15; }; // y = 300 * 15 / 30 = 150
    TMarker* m = box.GetMarker(0);
    m->split = true;
    m->intersectionFlag = true;
    m->SetPosition(500);
    rec.ops.clear();
    m->SetVisible(true);
    ASSERT_EQ(rec.ops.size(), 3u) << rec.Dump();
    EXPECT_EQ(rec.ops[0].from, TPoint(250, 300));
    EXPECT_EQ(rec.ops[0].to, TPoint(250, 75));
    EXPECT_EQ(rec.ops[0].pen.Mode, TPenMode::pmXor);
    EXPECT_EQ(rec.ops[1].from, TPoint(250, 70));
    EXPECT_EQ(rec.ops[1].to, TPoint(250, 0));
    EXPECT_EQ(rec.ops[2].from, TPoint(250, 150)); // the intersection dot, pen width 5
    EXPECT_EQ(rec.ops[2].pen.Width, 5);
    EXPECT_EQ(rec.Pen, TCanvasPen()); // the canvas pen is given back

    m->height = 40;
    m->split = false;
    ASSERT_TRUE(m->AskForPaintData());
    EXPECT_EQ(m->top, 130);
    EXPECT_EQ(m->bottom, 170);
    // Off the drawable columns nothing is drawn.
    box.XBorderMin = 400; // x = 500 * 100 / 1
    box.XBorderMax = 401;
    rec.ops.clear();
    m->Show();
    EXPECT_TRUE(rec.ops.empty());
}

TEST_F(Box, XorDrawingRestoresTheImageExactly) {
    box.Color = 0x202020;
    box.OnPaint = [this](QObject*) {
        TCanvas* c = box.Canvas();
        c->Pen = TCanvasPen{0x00A0FF, 2, TPenStyle::psSolid, TPenMode::pmCopy};
        c->MoveTo(0, 250);
        c->LineTo(500, 40);
    };
    box.OnNeedValueForPosition = [](int32_t p) { return static_cast<int>(p / 40); };
    box.Render();
    const QImage clean = box.Image().copy();

    TMarker* a = box.GetMarker(0);
    TMarker* b = box.GetMarker(1);
    a->intersectionFlag = true;
    b->split = true;
    b->pen.Width = 3;
    a->SetPosition(200);
    b->SetPosition(600);
    a->SetVisible(true);
    b->SetVisible(true);
    EXPECT_NE(box.Image(), clean);
    // Moving redraws at the new place; a full repaint of the same state gives the same image.
    box.SetMarkerPosition(0, 350, false);
    box.SetMarkerPosition(1, 420, false);
    const QImage moved = box.Image().copy();
    box.Render();
    EXPECT_EQ(box.Image(), moved);
    // A paint event shows the same picture.
    box.Invalidate();
    EXPECT_EQ(box.grab().toImage().convertToFormat(QImage::Format_RGB32), moved);
    a->SetVisible(false);
    b->SetVisible(false);
    EXPECT_EQ(box.Image(), clean);
}

TEST(MarkersSet, CountNeighboursAndLookup) {
    TMarkersSet set(3);
    EXPECT_EQ(set.GetMarker(3), nullptr);
    EXPECT_EQ(set.GetMarker(-1), nullptr);
    EXPECT_EQ(set.GetMarker(2)->index, 2);
    EXPECT_TRUE(set.GetMarker(2)->IsReady());
    set.GetMarker(0)->SetVisible(true);
    set.GetMarker(2)->SetVisible(true);
    EXPECT_EQ(set.GetNextMarker(0), set.GetMarker(2));
    EXPECT_EQ(set.GetPrevMarker(2), set.GetMarker(0));
    EXPECT_EQ(set.GetNextMarker(2), nullptr);
    set.SetMarkersCount(1);
    EXPECT_EQ(set.Count(), 1);
    EXPECT_EQ(set.GetNextMarker(0), nullptr);
}

} // namespace
