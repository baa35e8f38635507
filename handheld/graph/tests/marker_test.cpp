#include "handheld/graph/eventbar.h"
#include "handheld/graph/graphlabels.h"
#include "handheld/graph/marker.h"
#include "handheld/graph/textplaces.h"
#include "handheld/graph/tests/graphtest_util.h"
#include "handheld/kit/messages.h"

#include <QImage>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using graphtest::AddKeyEvent;
using graphtest::AddVendorRecord;

// The view's part: records messages and hands every marker a surface on its picture.
struct Owner : CMessageTarget {
    CMarkerSet* set = nullptr;
    QImage* image = nullptr;
    std::vector<std::string> log;
    intptr_t OnMessage(int m, intptr_t w, intptr_t l) override {
        if (m == WM_MARKER_LAYOUT) {
            if (set) set->LayoutMarker(static_cast<int>(w), image ? std::make_unique<CImageDC>(image) : nullptr);
            return 1;
        }
        log.push_back(std::to_string(m) + ":" + std::to_string(w) + ":" + std::to_string(l));
        return 0;
    }
    static std::string Moved(int index, int pos) { return std::to_string(WM_MARKER_MOVED) + ":" + std::to_string(index) + ":" + std::to_string(pos); }
};

class MarkerFixture : public ::testing::Test {
protected:
    CGraphColors colours = graphtest::DefaultColors(false);
    CGraphPens pens{&colours};
    Owner owner;
    QImage image{640, 480, QImage::Format_RGB32};
    CMarkerSet set{5, &owner, &pens};
    CGraphModel model;
    CTraceList list;

    void SetUp() override {
        image.fill(Qt::white);
        owner.set = &set;
        owner.image = &image;
        list.Add(graphtest::SpanItem(true).release(), false);
        model.m_pTraceList = &list;
        model.m_pMarkers = &set;
        model.SetClientSize(640, 480);
        set.m_pModel = &model;
        model.ZoomToFit(&list, false);
        for (int i : {0, 2, 4}) set.GetMarker(i)->m_nLength = 80;
    }
    void Show(std::initializer_list<int> which) {
        for (int i : which) set.GetMarker(i)->SetVisible(true);
    }
    int Pos(int i) const { return set.GetMarker(i)->GetPosition(); }
    // A position at a pixel column.
    int At(int column) const { return static_cast<int>(model.PixelToDataX(column)); }
};

using MarkerSet = MarkerFixture;
using MarkerLayout = MarkerFixture;
using XorDrawing = MarkerFixture;

TEST_F(MarkerSet, MovesKeepTheVisibleMarkersInOrder) {
    set.m_nMaxX = 100000; // the limits as the model copied them, narrowed for the test
    for (int i = 0; i < 5; ++i) set.GetMarker(i)->SetPosition(1000 * (i + 1));
    Show({1, 3});
    owner.log.clear();
    set.MoveMarker(1, 4000); // onto marker 3, marker 2 hidden
    EXPECT_EQ(Pos(1), 4000);
    EXPECT_EQ(Pos(3), 4001);
    EXPECT_EQ(Pos(2), 3000);
    // The pushed neighbour reports before the moved marker.
    EXPECT_EQ(owner.log, (std::vector<std::string>{Owner::Moved(3, 4001), Owner::Moved(1, 4000)}));

    Show({4});
    set.MoveMarker(1, 200000); // beyond the limit: stops there, the followers pushed to it
    EXPECT_EQ(Pos(1), 100000);
    EXPECT_EQ(Pos(3), 100000);
    EXPECT_EQ(Pos(4), 100000);

    owner.log.clear();
    set.ShiftAll(0);
    EXPECT_TRUE(owner.log.empty());
    set.ShiftAll(-500);
    ASSERT_EQ(owner.log.size(), 1u);
    EXPECT_EQ(owner.log[0].substr(0, owner.log[0].rfind(':')), std::to_string(WM_MARKER_MOVED) + ":0");

    // The same position repaints nothing but still reports.
    const QImage before = image.copy();
    owner.log.clear();
    set.GetMarker(3)->SetPosition(Pos(3));
    EXPECT_EQ(owner.log, std::vector<std::string>{Owner::Moved(3, Pos(3))});
    EXPECT_EQ(image, before);
}

TEST_F(MarkerSet, TapsAndHits) {
    for (int i = 0; i < 5; ++i) set.GetMarker(i)->SetPosition(At(100 * (i + 1)));
    Show({0, 1, 2, 3, 4});
    int target = 0;
    EXPECT_FALSE(set.FindTapTarget(1, model.GetLimitEndX() + 10, &target));
    EXPECT_EQ(target, -1);
    EXPECT_TRUE(set.FindTapTarget(2, At(310), &target)); // between its neighbours: the active one moves
    EXPECT_EQ(target, -1);
    EXPECT_FALSE(set.FindTapTarget(1, At(450), &target)); // past marker 3: the farthest one reached
    EXPECT_EQ(target, 3);

    // A short marker is hit only near the trace under it.
    const int tol = 50;
    CMarker* m2 = set.GetMarker(2);
    const int traceRow = m2->m_nTraceY;
    EXPECT_EQ(set.HitTest(Pos(2), tol, traceRow + 35, 0), m2);
    EXPECT_EQ(set.HitTest(Pos(2), tol, traceRow + 45, 0), nullptr);
    EXPECT_EQ(set.HitTest(Pos(1), tol, 5, 0), set.GetMarker(1));

    // A main marker outside the graph is hit only on its edge label.
    set.GetMarker(3)->SetPosition(model.GetViewEndX() + 5000);
    model.SetWindow(model.GetViewStartX(), model.GetViewStartY(), model.GetViewEndX() / 2, model.GetViewEndY());
    set.GetMarker(3)->Draw();
    ASSERT_EQ(set.GetMarker(3)->m_nStyle, 3);
    const TRect label = set.GetMarker(3)->m_rcLastLabel;
    EXPECT_EQ(set.HitTest(0, 0, label.Top + 5, label.Left + 5), set.GetMarker(3));
    EXPECT_EQ(set.HitTest(0, 0, label.Top + 5, label.Left - 5), nullptr);
}

TEST_F(MarkerLayout, PlacementsOfTheTwoLabels) {
    CMarker* a = set.GetMarker(1);
    CMarker* b = set.GetMarker(3);
    // Lays out marker `m` at a column with the other main marker at `otherX` and placement `otherPlace`.
    auto layout = [&](CMarker* m, int column, int otherX, int otherPlace) {
        CMarker* other = m == a ? b : a;
        other->m_nX = otherX;
        other->m_nLabelPlace = otherPlace;
        m->SetPosition(At(column));
        set.LayoutMarker(m->GetIndex(), std::make_unique<CImageDC>(&image));
        return m->m_nLabelPlace;
    };
    // A's label right of its line; B so far right that R3 >= W - 130: left of its line on the first row...
    EXPECT_EQ(layout(b, 460, 100, 1), 0);
    EXPECT_EQ(b->m_bLabelLow, 0);
    // ...or on the second row when A's label reaches it; past W - 130 also 80 rows lower.
    EXPECT_EQ(layout(b, 470, 400, 1), 2);
    EXPECT_EQ(layout(b, 520, 400, 1), 2);
    EXPECT_EQ(b->m_bLabelLow, 1);
    EXPECT_EQ(layout(b, 300, 100, 1), 1);
    // B's label left of its line and A close: A to the second row, left of its line, or right of it at the edge.
    EXPECT_EQ(layout(a, 250, 300, 0), 2);
    EXPECT_EQ(layout(a, 40, 100, 0), 3);
    EXPECT_EQ(layout(a, 100, 400, 0), 1);
}

// A line through the place the label takes first moves it off: the active trace's, the fit lines' and that
// of another trace shown under it (a second wavelength).
TEST_F(MarkerLayout, LabelsKeepOffTheLinesShown) {
    Show({1, 3});
    CMarker* b = set.GetMarker(3);
    CTextPlaces places;
    set.m_pTexts = &places;
    for (const bool behind : {false, true}) {
        places.Reset(TRect(0, 0, 640, 480));
        b->SetPosition(At(300));
        set.LayoutMarker(3, std::make_unique<CImageDC>(&image));
        const TRect first = b->m_rcLabel;
        ASSERT_FALSE(first.IsEmpty());
        const int row = (first.Top + first.Bottom) / 2;
        if (behind)
            places.BackStroke(TPoint(0, row), TPoint(639, row + 2));
        else
            places.Stroke(TPoint(0, row), TPoint(639, row + 2));
        set.LayoutMarker(3, std::make_unique<CImageDC>(&image));
        const TRect moved = b->m_rcLabel;
        EXPECT_FALSE(places.Crossed(moved, false) || places.CrossedBehind(moved)) << "behind " << behind;
        EXPECT_NE(moved.Top, first.Top) << "behind " << behind;
    }
    set.m_pTexts = nullptr;
}

TEST_F(MarkerLayout, EdgeLabelsAndUnpaintedMarkers) {
    Show({1, 3});
    CMarker* a = set.GetMarker(1);
    CMarker* b = set.GetMarker(3);
    model.SetWindow(model.GetLimitEndX() / 4, model.GetViewStartY(), model.GetLimitEndX() / 2, model.GetViewEndY());
    a->SetPosition(model.GetLimitEndX() * 3 / 4); // scrolled out right
    b->SetPosition(model.GetLimitEndX() * 7 / 8);
    EXPECT_EQ(a->m_nStyle, 3);
    EXPECT_EQ(a->m_nX, 640);
    EXPECT_EQ(a->m_nLabelPlace, 0); // first row, left of the edge
    EXPECT_EQ(b->m_nLabelPlace, 2); // second row
    a->SetPosition(model.GetLimitEndX() / 8); // scrolled out left: column 0
    EXPECT_EQ(a->m_nStyle, 3);
    EXPECT_EQ(a->m_nX, 0);

    // A short marker outside the area and a column beyond 32000 are not painted.
    CMarker* c = set.GetMarker(2);
    c->SetVisible(true);
    const QImage before = image.copy();
    c->SetPosition(model.GetLimitEndX()); // right of the window
    EXPECT_EQ(c->m_nStyle, 2);
    EXPECT_EQ(image, before);
    c->m_nX = 32001;
    c->m_nStyle = 0;
    c->Paint();
    EXPECT_EQ(image, before);
}

TEST_F(XorDrawing, EveryFigureDrawnTwiceLeavesNoTrace) {
    const QImage blank = image.copy();
    CMarker* a = set.GetMarker(1);
    CMarker* c = set.GetMarker(2);
    a->m_bShowPoint = 1;
    a->m_bActive = 1;
    a->SetPosition(At(200));
    c->SetPosition(At(300));
    for (CMarker* m : {a, c}) {
        m->SetVisible(true);
        EXPECT_NE(image, blank);
        m->SetVisible(false);
        EXPECT_EQ(image, blank);
    }
    // Edge style with its framed label.
    model.SetWindow(At(300), model.GetViewStartY(), At(600), model.GetViewEndY());
    a->SetVisible(true);
    EXPECT_EQ(a->m_nStyle, 3);
    EXPECT_NE(image, blank);
    a->SetVisible(false);
    EXPECT_EQ(image, blank);
    // A move erases at the old place.
    model.ZoomToFit(&list, false);
    a->SetVisible(true);
    a->SetPosition(At(150));
    a->SetPosition(At(250));
    a->SetVisible(false);
    EXPECT_EQ(image, blank);

    // The rubber-band frame.
    CImageDC dc(&image);
    CRubberBand band(&owner);
    band.m_pDC = &dc;
    band.m_pModel = &model;
    band.Begin(100, 100);
    band.Track(200, 150);
    band.Track(900, 30); // clamped to the client
    EXPECT_NE(image, blank);
    band.End(900, 30);
    EXPECT_EQ(band.m_nFrameX1, 640);
    EXPECT_EQ(owner.log.back(), std::to_string(WM_FRAME_SELECTED) + ":0:0");
    band.EraseFrame();
    EXPECT_EQ(image, blank);
}

struct BarOwner : CMessageTarget {
    std::vector<std::pair<intptr_t, intptr_t>> selected;
    intptr_t OnMessage(int m, intptr_t w, intptr_t l) override {
        if (m == WM_EVENT_SELECTED) selected.push_back({w, l});
        return 0;
    }
};

class EventBar : public MarkerFixture {
protected:
    BarOwner barOwner;
    CEventBar bar{&barOwner};
    CImageDC dc{&image};
    CGraphLabels labels;

    void Build(int keyEvents, int sections) {
        TSorData& t = *list.GetItem(0)->m_pSorData;
        graphtest::ClearKeyEvents(t);
        if (t.ozmEvents) {
            t.ozmEvents->events.Clear();
            t.ozmEvents->TNE = 0;
        }
        for (int i = 0; i < keyEvents; ++i)
            AddKeyEvent(t, 3.0 * i, i == keyEvents - 1 && i > 0 ? "1E9999" : "1F9999", 100, -40000, 200);
        for (int j = 0; j < sections; ++j) AddVendorRecord(t, 2.0 + 4 * j, 4.0 + 4 * j, 300);
        bar.m_pModel = &model;
        bar.m_pPens = &pens;
        bar.m_pWindowDC = &dc;
        bar.Enable(true);
        bar.SetAlignment(2);
        bar.SetRange(model.GetViewStartX(), model.GetViewEndX());
        BuildEventMarks(bar, &labels, list.GetItem(0));
    }
};

TEST_F(EventBar, MarksAndPartners) {
    Build(4, 2);
    ASSERT_EQ(bar.GetCount(), 3 + 4);
    EXPECT_EQ(bar.GetMark(0)->GetKind(), CEventMark::kReflective);
    EXPECT_EQ(bar.GetMark(2)->GetKind(), CEventMark::kEndReflective);
    EXPECT_EQ(bar.GetMark(3)->GetPartner(), 4);
    EXPECT_EQ(bar.GetMark(4)->GetPartner(), 3);
    EXPECT_TRUE(bar.GetMark(5)->IsSectionStart());
    EXPECT_EQ(bar.GetMark(6)->GetPartner(), 5);
    EXPECT_FALSE(bar.GetMark(0)->HasPartner());
    EXPECT_EQ(bar.GetMark(7), nullptr);
    EXPECT_FALSE(labels.m_pRecords.empty());

    // One key event and one section: activating the end frames its start too (partner 0).
    Build(1, 1);
    ASSERT_EQ(bar.GetCount(), 2);
    EXPECT_EQ(bar.GetMark(0)->GetPartner(), 1);
    EXPECT_EQ(bar.GetMark(1)->GetPartner(), 0);
    bar.Draw(&dc);
    const QImage plain = image.copy();
    bar.SetActiveMark(1);
    QImage oneFrame = plain.copy();
    {
        CImageDC probe(&oneFrame);
        CEventBar copy{nullptr};
        copy.m_pModel = &model;
        copy.m_pWindowDC = &probe;
        copy.Enable(true);
        copy.SetAlignment(2);
        copy.SetRange(bar.m_nStartX, bar.m_nEndX);
        copy.Add(new CEventMark(*bar.GetMark(0)));
        copy.Add(new CEventMark(*bar.GetMark(1)));
        copy.DrawMark(1, true); // the end's frame alone
    }
    EXPECT_NE(image, oneFrame); // the start is framed as well
    bar.SetActiveMark(-1);
    EXPECT_EQ(barOwner.selected.back(), std::make_pair(intptr_t{-1}, intptr_t{1}));
    EXPECT_EQ(image, plain); // both frames gone

    // The same mark again: notified with 0, nothing drawn.
    bar.SetActiveMark(0);
    const QImage framed = image.copy();
    bar.SetActiveMark(0);
    EXPECT_EQ(barOwner.selected.back(), std::make_pair(intptr_t{0}, intptr_t{0}));
    EXPECT_EQ(image, framed);
}

TEST_F(EventBar, ClicksAndPixels) {
    Build(3, 0);
    const int x0 = bar.XToPixel(bar.GetMark(0)->GetX());
    EXPECT_FALSE(bar.OnClick(x0, 480 - 17)); // above the strip
    bar.GetMark(1); // overlapping icons: the lower index wins
    bar.m_pMarks[1]->m_nX = bar.GetMark(0)->GetX() + 1;
    EXPECT_TRUE(bar.OnClick(x0, 470));
    EXPECT_EQ(bar.GetActiveMark(), 0);
    EXPECT_FALSE(bar.OnClick(x0 + 200, 470));
    bar.SetRange(5, 5);
    EXPECT_EQ(bar.XToPixel(123456), 1);
}

TEST_F(EventBar, InvertedIconsAndSymmetricFrames) {
    Build(3, 1);
    struct IconDC : CGraphDC {
        TRecordingCanvas canvas;
        std::vector<int> icons;
        TCanvas& Canvas() override { return canvas; }
        TRect ClipBox() override { return TRect(0, 0, 640, 480); }
        void InvertImage(TPoint, const QImage&) override {}
        void DrawIcon(int32_t, int32_t, int id) override { icons.push_back(id); }
    } icons;
    const uint8_t inverted = 1;
    bar.m_pInvertBackground = &inverted;
    bar.Draw(&icons);
    EXPECT_EQ(icons.icons, (std::vector<int>{370, 376, 373, 374}));
    bar.m_pInvertBackground = nullptr;

    bar.Draw(&dc);
    const QImage drawn = image.copy();
    bar.DrawMark(2, true);
    EXPECT_NE(image, drawn);
    bar.DrawMark(2, true);
    EXPECT_EQ(image, drawn);
}

} // namespace
