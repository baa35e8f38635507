#include "common/units/distunit.h"
#include "handheld/graph/graphlabels.h"
#include "handheld/graph/tests/graphtest_util.h"
#include "handheld/graph/textplaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace {

using graphtest::AddKeyEvent;
using graphtest::AddVendorRecord;
using graphtest::Texts;

class GraphLabels : public ::testing::Test {
protected:
    CGraphColors colours = graphtest::DefaultColors(false);
    CGraphPens pens{&colours};
    CGraphModel model;
    CTraceList list;
    CGraphLabels labels;
    TDistanceUnit km;
    TRecordingCanvas canvas;
    CTraceItem* item = nullptr;

    void SetUp() override {
        auto owned = graphtest::SpanItem(false);
        item = owned.get();
        list.Add(owned.release(), false);
        model.m_pTraceList = &list;
        model.SetClientSize(640, 480);
        model.ZoomToFit(&list, false);
        labels.m_pPens = &pens;
        labels.m_pUnit = &km;
    }
    TSorData& Trace() { return *item->m_pSorData; }
    void Draw() {
        labels.Build(item);
        const TRect limits(model.GetLimitStartX(), model.GetLimitStartY(), model.GetLimitEndX(), model.GetLimitEndY());
        labels.Draw(canvas, TRect(0, 0, 640, 480), limits, model.GetWindowRect(), static_cast<int>(item->m_dTopLevel));
    }
    std::vector<std::string> TextStrings() const {
        std::vector<std::string> out;
        for (const TCanvasOp* t : Texts(canvas)) out.push_back(t->text);
        return out;
    }
    // A distance text within a unit of the last decimal.
    bool HasNumber(double value) const {
        for (const std::string& t : TextStrings())
            if (!t.empty() && (std::isdigit(static_cast<unsigned char>(t[0])) != 0) && std::fabs(std::atof(t.c_str()) - value) < 2e-5)
                return true;
        return false;
    }
    bool Has(const std::string& text) const {
        const auto t = TextStrings();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    // Vertical ticks (event and span marks) drawn at column x.
    int TicksAt(int x) const {
        int n = 0;
        for (const TCanvasOp& op : canvas.ops)
            if (op.kind == TCanvasOp::Line && op.from.x == x && op.to.x == x && op.to.y - op.from.y == 20) ++n;
        return n;
    }
    int Column(double kmAt) const { return static_cast<int>(model.DataToPixelX(static_cast<int>(kmAt * 10000))); }
};

TEST_F(GraphLabels, OneKeyEventGivesOnlyVendorMarks) {
    AddVendorRecord(Trace(), 5.0, 10.0, 1000);
    Draw();
    EXPECT_TRUE(labels.m_pRecords.empty()); // no key event: nothing at all
    AddKeyEvent(Trace(), 0.0, "1F9999", 0, -40000, 0);
    Draw();
    ASSERT_EQ(labels.m_pRecords.size(), 3u); // two marks and a span
    EXPECT_EQ(labels.m_pRecords[0]->m_nKind, CGraphLabel::kSpanMark);
    EXPECT_EQ(labels.m_pRecords[2]->m_nKind, CGraphLabel::kSpan);
    EXPECT_TRUE(Has("0.200 dB/km")); // 1 dB over 5 km
    EXPECT_TRUE(HasNumber(5.0));
    EXPECT_TRUE(HasNumber(10.0));
}

TEST_F(GraphLabels, EventsSectionsAndTheirTexts) {
    AddKeyEvent(Trace(), 0.0, "1F9999", 0, -45000, 0);
    AddKeyEvent(Trace(), 10.0, "2F9999", 300, -14500, 210);  // saturated reflection
    AddKeyEvent(Trace(), 18.0, "0F9999", 120, 0, 200);       // splice
    AddKeyEvent(Trace(), 25.0, "1E9999", 0, -30000, 190);    // the end
    Draw();
    ASSERT_EQ(labels.m_pRecords.size(), 6u); // three events, then three sections
    for (int i = 0; i < 3; ++i) EXPECT_EQ(labels.m_pRecords[static_cast<size_t>(i)]->m_nKind, CGraphLabel::kEvent);
    EXPECT_TRUE(Has(">-14.500"));
    EXPECT_TRUE(Has("0.300"));
    EXPECT_TRUE(Has("0.120"));
    EXPECT_FALSE(Has("3.000")); // an end event writes no loss (its threshold)
    EXPECT_TRUE(Has("-30.000"));
    EXPECT_TRUE(Has("0.210 dB/km"));
    EXPECT_TRUE(HasNumber(18.0));
    EXPECT_EQ(TicksAt(labels.m_pRecords[1]->m_nX), 1);
    for (const TCanvasOp* t : Texts(canvas))
        if (std::fabs(std::atof(t->text.c_str()) - 18.0) < 2e-5) {
            EXPECT_EQ(t->font.Orientation, 900);
        }
}

// A grid dot just before a number would read as its sign: each text's line is cleared two pixels beyond
// its ends (along the reading direction), before any tick or text is drawn, so no clearing cuts a
// neighbour.
TEST_F(GraphLabels, TextsClearTheirLinesBeyondTheirEnds) {
    AddKeyEvent(Trace(), 0.0, "1F9999", 0, -45000, 0);
    AddKeyEvent(Trace(), 10.0, "2F9999", 300, -14500, 210);
    AddKeyEvent(Trace(), 25.0, "1E9999", 0, -30000, 190);
    Draw();
    const auto firstText = std::find_if(canvas.ops.begin(), canvas.ops.end(),
                                        [](const TCanvasOp& op) { return op.kind == TCanvasOp::Text; });
    ASSERT_NE(firstText, canvas.ops.end());
    const auto clearedBefore = [&](const TRect& r) {
        return std::any_of(canvas.ops.begin(), firstText, [&](const TCanvasOp& op) {
            return op.kind == TCanvasOp::FillRect && op.rect.Left == r.Left && op.rect.Top == r.Top &&
                   op.rect.Right == r.Right && op.rect.Bottom == r.Bottom;
        });
    };
    int blocks = 0, upwards = 0;
    for (const auto& r : labels.m_pRecords) {
        const TRect& b = r->m_rcText[0];
        const TRect& u = r->m_rcText[1];
        if (!b.IsEmpty()) {
            ++blocks;
            EXPECT_TRUE(clearedBefore(TRect(b.Left - 2, b.Top, b.Right + 2, b.Bottom)));
        }
        if (!u.IsEmpty()) {
            ++upwards;
            EXPECT_TRUE(clearedBefore(TRect(u.Left, u.Top - 2, u.Right, u.Bottom + 2)));
        }
    }
    EXPECT_GT(blocks, 0);
    EXPECT_GT(upwards, 0);
    // Every tick before the first text: a tick crossing another label's text does not cut its digits.
    EXPECT_TRUE(std::none_of(firstText, canvas.ops.end(), [](const TCanvasOp& op) { return op.kind == TCanvasOp::Line; }));
    EXPECT_EQ(TicksAt(labels.m_pRecords[1]->m_nX), 1);
}

// Crowded labels move aside (other side of the tick, above or below, further off) rather than write over
// each other or past the graph's edge; where no place is left their texts are not written, the ticks are.
TEST_F(GraphLabels, CrowdedLabelsMoveAsideAndNeverMeet) {
    const double perPixel = (model.GetViewEndX() - model.GetViewStartX()) / 640.0 / 10000.0; // km per pixel
    AddKeyEvent(Trace(), 0.0, "1F9999", 0, -45000, 0);
    AddKeyEvent(Trace(), 10.0, "0F9999", 111, 0, 200);
    AddKeyEvent(Trace(), 10.0 + 20 * perPixel, "0F9999", 222, 0, 200); // 20 px later
    AddKeyEvent(Trace(), 10 * perPixel, "0F9999", 333, 0, 200);        // its usual place crosses the left edge
    for (int k = 0; k < 12; ++k)                                          // a dozen within 24 px
        AddKeyEvent(Trace(), 15.0 + 2 * k * perPixel, "1F9999", 400 + k, -40000 - k, 200);
    AddVendorRecord(Trace(), 16.0, 16.0, 500);                            // no length
    Draw();
    EXPECT_TRUE(Has("0.111"));
    EXPECT_TRUE(Has("0.222"));
    EXPECT_TRUE(Has("0.333"));
    EXPECT_EQ(TicksAt(Column(10.0 + 20 * perPixel)), 1);
    int crowdWritten = 0;
    for (int k = 0; k < 12; ++k) crowdWritten += Has("0." + std::to_string(400 + k)) ? 1 : 0;
    for (const auto& r : labels.m_pRecords) { // every tick stays
        if (r->m_nKind == CGraphLabel::kEvent) {
            EXPECT_GE(TicksAt(r->m_nX), 1) << r->m_dDistanceKm;
        }
    }
    EXPECT_GT(crowdWritten, 1);
    EXPECT_LT(crowdWritten, 12);
    const auto texts = Texts(canvas);
    for (size_t i = 0; i < texts.size(); ++i) {
        const TRect a = graphtest::PaintedBox(canvas, *texts[i]);
        EXPECT_TRUE(a.Left >= 0 && a.Top >= 0 && a.Right <= 640 && a.Bottom <= 480) << texts[i]->text << " leaves the graph";
        for (size_t j = 0; j < i; ++j)
            EXPECT_FALSE(BoxesMeet(a, graphtest::PaintedBox(canvas, *texts[j]))) << texts[i]->text << " over " << texts[j]->text;
    }
    // A span of no length reads "*?", never "inf".
    const CGraphLabel& span = *labels.m_pRecords.back();
    ASSERT_EQ(span.m_nKind, CGraphLabel::kSpan);
    CGraphLabel shown = span;
    shown.m_bShown = 1;
    shown.m_rcText[0] = TRect(100, 100, 120, 112);
    canvas.ops.clear();
    labels.DrawSpanLabel(canvas, shown);
    EXPECT_EQ(TextStrings(), std::vector<std::string>{"*?"});
}

// The labels keep off the scale numbers and the areas other windows cover where they can; a label with
// no other place takes a number's, and that number is left out.
TEST_F(GraphLabels, ScaleNumbersGiveWayOnlyWhenNothingElseIsFree) {
    AddKeyEvent(Trace(), 0.0, "1F9999", 0, -45000, 0);
    AddKeyEvent(Trace(), 12.0, "0F9999", 150, 0, 200);
    labels.Build(item);
    const TRect limits(model.GetLimitStartX(), model.GetLimitStartY(), model.GetLimitEndX(), model.GetLimitEndY());
    const TRect client(0, 0, 640, 480);
    auto place = [&](const std::vector<TRect>& numbers, const std::vector<TRect>& covered) {
        CTextPlaces places;
        places.Reset(client);
        for (const TRect& c : covered) places.Cover(c);
        std::vector<int> claims;
        for (const TRect& n : numbers) claims.push_back(places.Take(n, true));
        canvas.ops.clear();
        labels.Draw(canvas, client, limits, model.GetWindowRect(), static_cast<int>(item->m_dTopLevel), &places);
        std::vector<bool> dropped;
        for (int c : claims) dropped.push_back(places.IsDropped(c));
        return dropped;
    };
    place({}, {});
    const CGraphLabel& event = *labels.m_pRecords[0];
    const TRect usual = event.m_rcText[0];
    ASSERT_FALSE(usual.IsEmpty());
    // A number on its usual place: the block moves aside, the number stays.
    EXPECT_EQ(place({usual}, {}), std::vector<bool>{false});
    EXPECT_FALSE(event.m_rcText[0].IsEmpty());
    EXPECT_FALSE(BoxesMeet(event.m_rcText[0], usual));
    // Everything around the event covered but that one number: the block takes its place and it goes.
    const int x = event.m_nX;
    const std::vector<TRect> around{TRect(0, 0, 640, usual.Top), TRect(0, usual.Bottom, 640, 480),
                                    TRect(0, usual.Top, usual.Left, usual.Bottom), TRect(usual.Right, usual.Top, 640, usual.Bottom)};
    EXPECT_EQ(place({usual}, around), std::vector<bool>{true});
    EXPECT_EQ(event.m_rcText[0], usual);
    EXPECT_TRUE(event.m_rcText[1].IsEmpty()); // its distance found no room
    EXPECT_EQ(TicksAt(x), 1);
}

TEST_F(GraphLabels, SectionAndSpanAtOnePlaceAreBothWritten) {
    AddKeyEvent(Trace(), 0.0, "1F9999", 0, -45000, 0);
    AddKeyEvent(Trace(), 20.0, "0F9999", 100, 0, 205);
    AddVendorRecord(Trace(), 5.0, 15.0, 2000); // centred on the section's 10 km as well
    Draw();
    EXPECT_TRUE(Has("0.205 dB/km"));
    EXPECT_TRUE(Has("0.200 dB/km"));
}

} // namespace
