#include "desktop/painters/eventinfo.h"

#include "common/units/lenunit.h"
#include "desktop/painters/tests/test_traces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

using namespace test_traces;

namespace {

using Item = TRefEventInfoItem;

double Flat(int32_t i) {
    return -2.0 - 0.0005 * i;
}

// A 1 km trace shown whole in a 600 x 300 client: 600 pixels per km, label boxes 60 px wide.
const TRect kClient(0, 0, 600, 300);
const TRect kValue(0, -30000, 100000, 0);

std::vector<int> Kinds(const TRefEventInfoDraw& d) {
    std::vector<int> out;
    for (const auto& item : d.Items())
        out.push_back(item->kind);
    return out;
}

// Texts drawn, in order.
std::vector<std::string> Texts(const TRecordingCanvas& c) {
    std::vector<std::string> out;
    for (const auto& op : OpsOf(c, TCanvasOp::Text))
        out.push_back(op.text);
    return out;
}

} // namespace

TEST(TRefEventInfoDraw, ItemOrderKeyEventsSectionsVendorPairsVendorSections) {
    auto ref = MakeRef(1000, 0.001, Flat);
    AddKeyEvent(*ref->data, 0.0, "1F9999", 0.1, -45, 0.3);
    AddKeyEvent(*ref->data, 0.4, "0F9999", 0.2, -40, 0.35);
    AddKeyEvent(*ref->data, 0.9, "2E9999", 0.0, -14, 0.21);
    AddVendorEvent(*ref->data, 0.1, 0.3, 0.4);
    AddVendorEvent(*ref->data, 0.5, 0.7, 0.1);
    TRefEventInfoDraw d;
    d.BuildEventList(ref.get(), 1000);
    using K = Item::Kind;
    EXPECT_EQ(Kinds(d),
              (std::vector<int>{K::kKeyEvent, K::kKeyEvent, K::kKeyEvent, K::kKeySection, K::kKeySection,
                                K::kKeySection, K::kVendorPosition, K::kVendorPosition, K::kVendorPosition,
                                K::kVendorPosition, K::kVendorSection, K::kVendorSection}));
    const auto& items = d.Items();
    // Key events.
    EXPECT_NEAR(items[1]->location, 0.4, 1e-4);
    EXPECT_NEAR(items[1]->position, 40000, 2);
    EXPECT_NEAR(items[1]->level, -2200, 2);
    EXPECT_DOUBLE_EQ(items[1]->value, 0.2);
    EXPECT_EQ(items[1]->reflectance, 0); // non-reflective
    EXPECT_DOUBLE_EQ(items[0]->reflectance, -45);
    EXPECT_EQ(items[2]->endType, 1);
    EXPECT_EQ(items[2]->saturated, 1);
    EXPECT_EQ(items[0]->showLoss, 1);
    // The first section sits on the first event; the others midway to the previous event.
    EXPECT_EQ(items[3]->position, items[0]->position);
    EXPECT_NEAR(items[4]->position, 20000, 2);
    EXPECT_NEAR(items[5]->position, 65000, 2);
    EXPECT_DOUBLE_EQ(items[4]->value, 0.35);
    // Vendor positions in pairs, then the sections with attenuation per km.
    EXPECT_EQ(items[6]->firstPosition, 1);
    EXPECT_EQ(items[7]->firstPosition, 0);
    EXPECT_NEAR(items[8]->location, 0.5, 1e-4);
    EXPECT_NEAR(items[10]->position, 20000, 2);
    EXPECT_NEAR(items[10]->value, 2.0, 1e-3);
    EXPECT_NEAR(items[11]->value, 0.5, 1e-3);

    // Without key events there are no items at all, vendor events or not.
    auto vendorOnly = MakeRef(1000, 0.001, Flat);
    AddVendorEvent(*vendorOnly->data, 0.1, 0.3);
    d.BuildEventList(vendorOnly.get(), 1000);
    EXPECT_TRUE(d.Items().empty());
}

// Stored event times are measured from the user offset: an event 0.4 km along a fibre that starts after a
// 0.2 km launch cable reads 0.4 km and sits on the points 0.6 km from the trace's start.
TEST(TRefEventInfoDraw, KeyEventsOfATraceWithAUserOffsetSitOnTheirReflections) {
    auto ref = MakeRef(1000, 0.001, Flat);
    ref->data->genParams->UO = TimeOfKm(*ref->data, 0.2);
    AddKeyEvent(*ref->data, 0.0, "1F9999");
    AddKeyEvent(*ref->data, 0.4, "0F9999");
    TRefEventInfoDraw d;
    d.BuildEventList(ref.get(), 1000);
    const auto& items = d.Items();
    ASSERT_GE(items.size(), 2u);
    EXPECT_NEAR(items[1]->location, 0.4, 1e-4);
    EXPECT_NEAR(items[1]->position, 40000, 2);
    EXPECT_NEAR(items[1]->level, 1000 * Flat(600), 2);
}

TEST(TRefEventInfoDraw, TextsOfKeyEventsByCode) {
    const struct {
        const char* code;
        std::vector<std::string> texts; // loss, reflectance, location
    } cases[] = {
        {"1F9999", {"0.150", "-40.000", "0.30000"}},
        {"0F9999", {"0.150", "0.30000"}},             // non-reflective: no reflectance
        {"2F9999", {"0.150", ">-40.000", "0.30000"}}, // saturated
        {"1E9999", {"-40.000", "0.30000"}},           // end: no loss
        {"1D9999", {"-40.000", "0.30000"}},
        {"1O9999", {"0.150", "-40.000", "0.30000"}},
    };
    for (const auto& c : cases) {
        auto ref = MakeRef(1000, 0.001, Flat);
        AddKeyEvent(*ref->data, 0.3, c.code, 0.15, -40);
        TRecordingCanvas canvas;
        TRefEventInfoDraw d;
        d.SetCanvas(&canvas, clNavy, clPurple);
        d.BuildEventList(ref.get(), 1000);
        d.Draw(kClient, kValue, 0, kValue);
        // The section label sits on the event and loses to it.
        auto texts = Texts(canvas);
        ASSERT_EQ(texts.size(), c.texts.size()) << c.code;
        for (size_t i = 0; i < texts.size(); ++i) {
            if (i + 1 == texts.size())
                EXPECT_NEAR(std::stod(texts[i]), 0.3, 2e-5) << c.code;
            else
                EXPECT_EQ(texts[i], c.texts[i]) << c.code;
        }
    }
}

TEST(TRefEventInfoDraw, KeyEventMarkAndTextPlaces) {
    auto ref = MakeRef(1000, 0.001, Flat);
    AddKeyEvent(*ref->data, 0.5, "1F9999", 0.15, -40);
    TRecordingCanvas c;
    c.Font.Height = 14;
    TRefEventInfoDraw d;
    d.SetCanvas(&c, clNavy, clPurple);
    d.BuildEventList(ref.get(), 1000);
    // The view 10 dB above the values' top, so the texts above the mark stay in the picture.
    d.Draw(kClient, kValue, 0, TRect(0, -40000, 100000, -10000));
    const Item& e = *d.Items()[0];
    const int x = e.pixelX, y = e.pixelY;
    EXPECT_NEAR(x, 300, 1);
    EXPECT_EQ(y, static_cast<int>((0 - e.level + 10000) * 0.01 + 0.5));

    const auto lines = OpsOf(c, TCanvasOp::Line);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].from, TPoint(x, y - 10));
    EXPECT_EQ(lines[0].to, TPoint(x, y + 10));
    EXPECT_EQ(lines[1].from, TPoint(x - 4, y + 10));
    EXPECT_EQ(lines[1].to, TPoint(x + 5, y + 10));
    EXPECT_EQ(lines[0].pen, (TCanvasPen{clNavy, 0, TPenStyle::psSolid, TPenMode::pmCopy}));

    const auto texts = OpsOf(c, TCanvasOp::Text);
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[0].from, TPoint(x - 3, y - 13));
    EXPECT_EQ(texts[0].align, taRight | taBottom);
    EXPECT_EQ(texts[1].from, TPoint(x - 3, y - 13 - 14));
    EXPECT_EQ(texts[0].font, d.FontH1());
    EXPECT_EQ(texts[2].from, TPoint(x - 5, y + 16));
    EXPECT_EQ(texts[2].align, taRight | taBaseline);
    EXPECT_EQ(texts[2].font, d.FontV1());
    EXPECT_EQ(texts[0].brush.Style, TBrushStyle::bsClear);
    // The canvas gets its state back.
    EXPECT_EQ(c.Pen, TCanvasPen{});
    EXPECT_EQ(c.Brush, TCanvasBrush{});
    EXPECT_EQ(c.Font.Height, 14);
}

// The texts take the canvas's font, left as it was; the locations run upwards in a small fixed face,
// unless a height is given for every text (a report's, of its axis numbers' size).
TEST(TRefEventInfoDraw, FontsComeFromTheCanvasFontWhichIsLeftAlone) {
    for (const int given : {0, 20}) {
        SCOPED_TRACE(given);
        TRecordingCanvas c;
        c.Font.Name = "Tahoma";
        c.Font.Height = 13;
        c.Font.Style = fsBold;
        const TCanvasFont before = c.Font;
        TRefEventInfoDraw d;
        d.SetCanvas(&c, clNavy, clPurple, given);
        EXPECT_EQ(c.Font, before);
        TCanvasFont h1 = before;
        h1.Color = clNavy;
        if (given)
            h1.Height = given;
        EXPECT_EQ(d.FontH1(), h1);
        EXPECT_EQ(d.FontH2().Color, clPurple);
        EXPECT_EQ(d.FontH2().Height, h1.Height);
        EXPECT_EQ(d.FontV1().Name, "Arial");
        EXPECT_EQ(d.FontV1().Height, given ? given : 12);
        EXPECT_EQ(d.FontV2().Height, given ? given : 12);
        EXPECT_EQ(d.FontV1().Orientation, 900);
        EXPECT_EQ(d.FontV1().Style, 0u);
        EXPECT_EQ(d.FontV1().Color, clNavy);
        EXPECT_EQ(d.FontV2().Color, clPurple);
    }
}

TEST(TRefEventInfoDraw, TemperatureTracesShowOnlyMarksAndLocations) {
    auto ref = MakeRef(
        1000, 0.001, [](int32_t) { return 21.5; }, clBlue, true);
    AddKeyEvent(*ref->data, 0.2, "1F9999", 0.15, -40);
    AddKeyEvent(*ref->data, 0.6, "2F9999", 0.15, -30);
    TRecordingCanvas c;
    TRefEventInfoDraw d;
    d.SetCanvas(&c, clNavy, clPurple);
    d.BuildEventList(ref.get(), 1000);
    EXPECT_EQ(Kinds(d), (std::vector<int>{Item::kKeyEvent, Item::kKeyEvent}));
    for (const auto& item : d.Items()) {
        EXPECT_EQ(item->showLoss, 0);
        EXPECT_EQ(item->reflectance, 0);
    }
    // As the window places a trace of -60..140 degrees.
    const TRect value(0, -200000, 100000, 0);
    d.Draw(kClient, value, 140000, value);
    const auto texts = Texts(c);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NEAR(std::stod(texts[0]), 0.2, 2e-5);
    EXPECT_NEAR(std::stod(texts[1]), 0.6, 2e-5);
    EXPECT_EQ(OpsOf(c, TCanvasOp::Line).size(), 4u);
}

TEST(TRefEventInfoDraw, OverlapsEdgesAndTheViewDecideWhatIsDrawn) {
    auto ref = MakeRef(1000, 0.001, Flat);
    AddKeyEvent(*ref->data, 0.1, "1F9999");
    AddKeyEvent(*ref->data, 0.5, "1F9999");
    AddKeyEvent(*ref->data, 0.52, "1F9999"); // 12 px after the previous one
    AddKeyEvent(*ref->data, 0.98, "1E9999"); // label box cut by the right edge
    AddVendorEvent(*ref->data, 0.28, 0.32);  // section label on the key section 0.1-0.5
    TRecordingCanvas c;
    TRefEventInfoDraw d;
    d.SetCanvas(&c, clNavy, clPurple);
    d.BuildEventList(ref.get(), 1000);
    d.Draw(kClient, kValue, 0, kValue);
    const auto& items = d.Items();
    // Key events: 0.1 free, 0.5 free, 0.52 loses its texts, 0.98 cut by the edge.
    EXPECT_EQ(items[0]->textVisible, 1);
    EXPECT_EQ(items[1]->textVisible, 1);
    EXPECT_EQ(items[2]->textVisible, 0);
    EXPECT_EQ(items[3]->textVisible, 0);
    // Sections: the first sits on its event and loses; 0.1-0.5 (mid 0.3) is free.
    EXPECT_EQ(items[4]->textVisible, 0);
    EXPECT_EQ(items[5]->textVisible, 1);
    // The vendor positions collide with the key section; the vendor section may overlap it.
    EXPECT_EQ(items[8]->textVisible, 0);
    EXPECT_EQ(items[9]->textVisible, 0);
    ASSERT_EQ(items[10]->kind, Item::kVendorSection);
    EXPECT_EQ(items[10]->textVisible, 1);

    // Every key event keeps its mark (two lines each), the vendor positions theirs (two each).
    std::vector<TCanvasOp> navy, purple;
    for (const auto& l : OpsOf(c, TCanvasOp::Line))
        (l.pen.Color == clNavy ? navy : purple).push_back(l);
    EXPECT_EQ(navy.size(), 8u);
    EXPECT_EQ(purple.size(), 4u);
    // Second vendor position: its foot points left.
    EXPECT_EQ(purple[3].to.x, purple[3].from.x - 5);
    // Section labels: key sections above the trace, vendor sections below it.
    int sectionTexts = 0;
    for (const auto& t : OpsOf(c, TCanvasOp::Text)) {
        if (t.text.find("dB/km") == std::string::npos)
            continue;
        ++sectionTexts;
        if (t.font.Color == clPurple) {
            EXPECT_EQ(t.align, taCenter | taTop);
            EXPECT_EQ(t.from, TPoint(items[10]->pixelX, items[10]->pixelY + 10));
        } else {
            EXPECT_EQ(t.align, taCenter | taBottom);
        }
    }
    EXPECT_EQ(sectionTexts, 3); // 0.1-0.5, 0.52-0.98 and the vendor section

    // A view of the first half: the events beyond it are not drawn at all.
    TRecordingCanvas half;
    d.SetCanvas(&half, clNavy, clPurple);
    d.Draw(kClient, kValue, 0, TRect(0, -30000, 50000, 0));
    EXPECT_EQ(items[3]->textVisible, 0);
    for (const auto& l : OpsOf(half, TCanvasOp::Line))
        EXPECT_LE(l.from.x, 600);
    // Without a canvas, or over a view without width, nothing is drawn.
    TRefEventInfoDraw none;
    none.BuildEventList(ref.get(), 1000);
    none.Draw(kClient, kValue, 0, kValue);
    TRecordingCanvas flat;
    d.SetCanvas(&flat, clNavy, clPurple);
    d.Draw(kClient, kValue, 0, TRect(100, -30000, 100, 0));
    EXPECT_TRUE(flat.ops.empty());
}

TEST(TRefEventInfoDraw, SectionTextsUseTheUnitNamesAndMarkAZeroLengthSection) {
    auto ref = MakeRef(1000, 0.001, Flat);
    AddKeyEvent(*ref->data, 0.4, "1F9999");
    AddKeyEvent(*ref->data, 0.8, "1F9999");
    // Its positions lose to the key section 0.4-0.8; the section label may overlap that one.
    AddVendorEvent(*ref->data, 0.6, 0.6);
    AddVendorEvent(*ref->data, 0.0, 0.2, 0.7);
    TLenUnit unit;
    unit.SetType(TLenUnit::kM);
    TRecordingCanvas c;
    TRefEventInfoDraw d;
    d.SetLenUnit(&unit);
    d.SetCanvas(&c, clNavy, clPurple);
    d.BuildEventList(ref.get(), 1000);
    d.Draw(kClient, kValue, 0, kValue);
    std::vector<std::string> sections;
    for (const auto& t : Texts(c))
        if (t.find('/') != std::string::npos)
            sections.push_back(t);
    EXPECT_EQ(sections, (std::vector<std::string>{"0.200 dB/km", "? dB/km", "3.500 dB/km"}));
    EXPECT_TRUE(std::isnan(d.Items()[8]->value));
    // Locations in the current unit (metres) without its name.
    bool metres = false;
    for (const auto& t : Texts(c))
        metres |= t == "400" || t == "399" || t == "401";
    EXPECT_TRUE(metres);
}

// Two events whose label boxes miss each other (the second 40 px lower, past a 4 dB step) while the
// texts do not: the second one's loss would be written over the first one's distance, so it takes the
// other side of its mark; further along the trace both keep their usual places. No text meets another.
TEST(TRefEventInfoDraw, TextsThatWouldRunIntoEachOtherTakeAnotherPlace) {
    auto step = [](int32_t i) { return i < 520 ? -2.0 - 0.0005 * i : -6.0 - 0.0005 * i; };
    for (double second : {0.535, 0.62}) {
        auto ref = MakeRef(1000, 0.001, step);
        AddKeyEvent(*ref->data, 0.5, "0F9999", 0.15);
        AddKeyEvent(*ref->data, second, "0F9999", 0.15);
        TRecordingCanvas c;
        TRefEventInfoDraw d;
        d.SetCanvas(&c, clNavy, clPurple);
        d.BuildEventList(ref.get(), 1000);
        // The view 10 dB above the values' top, so the texts above the marks stay in the picture.
        d.Draw(kClient, kValue, 0, TRect(0, -40000, 100000, -10000));
        const auto& items = d.Items();
        ASSERT_EQ(items[0]->kind, Item::kKeyEvent);
        ASSERT_EQ(items[1]->kind, Item::kKeyEvent);
        // The boxes of the rule for labels alone would let both show.
        ASSERT_TRUE(IntersectRect(items[0]->LabelBox(), items[1]->LabelBox()).IsEmpty()) << second;
        EXPECT_EQ(items[0]->textVisible, 1) << second;
        EXPECT_EQ(items[1]->textVisible, 1) << second;
        const int x = items[1]->pixelX;
        ASSERT_EQ(d.TextPlaces(1).size(), 2u);
        // Its loss left of its mark as usual, or right of it where the first one's distance stands.
        EXPECT_EQ(d.TextPlaces(1)[0].Right <= x, second > 0.6) << second;
        std::vector<TRect> all;
        for (size_t i = 0; i < items.size(); ++i)
            for (const TRect& r : d.TextPlaces(i))
                if (!r.IsEmpty()) {
                    for (const TRect& other : all)
                        EXPECT_TRUE(IntersectRect(r, other).IsEmpty()) << second;
                    all.push_back(r);
                }
    }
}

// Texts keep clear of the boxes they are given (the grid's numbers) and sit on their own ground.
TEST(TRefEventInfoDraw, TextsKeepClearOfGivenBoxesOnTheirOwnGround) {
    auto ref = MakeRef(1000, 0.001, Flat);
    AddKeyEvent(*ref->data, 0.5, "1F9999", 0.15, -40);
    TRecordingCanvas c;
    TRefEventInfoDraw d;
    d.SetCanvas(&c, clNavy, clPurple);
    d.BuildEventList(ref.get(), 1000);
    const TRect view(0, -40000, 100000, -10000);
    d.Draw(kClient, kValue, 0, view);
    const std::vector<TRect> usual = d.TextPlaces(0);
    ASSERT_EQ(usual.size(), 3u);
    // A number where the loss would go: the values move, the distance stays.
    c.ops.clear();
    d.SetKeepClear({usual[0]});
    d.SetBackground(clWhite);
    d.Draw(kClient, kValue, 0, view);
    const std::vector<TRect> moved = d.TextPlaces(0);
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_TRUE(IntersectRect(moved[0], usual[0]).IsEmpty());
    EXPECT_TRUE(IntersectRect(moved[1], usual[0]).IsEmpty());
    EXPECT_EQ(moved[2], usual[2]);
    // Each text's ground is filled before any text is written.
    const auto fills = OpsOf(c, TCanvasOp::FillRect);
    ASSERT_EQ(fills.size(), 3u);
    EXPECT_EQ(fills[0].brush.Color, clWhite);
    size_t firstText = c.ops.size(), lastFill = 0;
    for (size_t i = 0; i < c.ops.size(); ++i) {
        if (c.ops[i].kind == TCanvasOp::Text)
            firstText = std::min(firstText, i);
        if (c.ops[i].kind == TCanvasOp::FillRect)
            lastFill = i;
    }
    EXPECT_LT(lastFill, firstText);
}

// The places tried for a text: the usual one, mirrored across the mark, flipped across the trace, both,
// then the same a line further off (up when above the trace, down when below).
TEST(TRefEventInfoDraw, PlacementsAroundTheMark) {
    const TRect loss(60, 70, 97, 87); // left of and above the mark at (100, 100)
    const auto places = TRefEventInfoDraw::Placements({loss}, 100, 100);
    ASSERT_GE(places.size(), 8u);
    EXPECT_EQ(places[0][0], loss);
    EXPECT_EQ(places[1][0], TRect(103, 70, 140, 87));
    EXPECT_EQ(places[2][0], TRect(60, 113, 97, 130));
    EXPECT_EQ(places[3][0], TRect(103, 113, 140, 130));
    EXPECT_EQ(places[4][0], TRect(60, 58, 97, 75));
    // A centred text has no other side of its mark: no place is tried twice.
    EXPECT_EQ(TRefEventInfoDraw::Placements({TRect(90, 70, 110, 87)}, 100, 100).size(), 6u);
    // Taller texts step further off: a line of theirs.
    EXPECT_EQ(TRefEventInfoDraw::Placements({loss}, 100, 100, 20)[4][0], TRect(60, 50, 97, 67));
}

// A key event that stores no attenuation (the noise past a fibre's end) labels its section "-", as the
// events table shows it, not "0.000 dB/km".
TEST(TRefEventInfoDraw, ASectionWithoutAStoredAttenuationReadsADash) {
    auto ref = MakeRef(1000, 0.001, Flat);
    AddKeyEvent(*ref->data, 0.0, "1F9999", 0.1, -45, 0.3);
    AddKeyEvent(*ref->data, 0.5, "1E9999", 0.1, -14, 0.3);
    AddKeyEvent(*ref->data, 0.95, "0E9999", 0.0, -40, 0.0);
    TRecordingCanvas c;
    TRefEventInfoDraw d;
    d.SetCanvas(&c, clNavy, clPurple);
    d.BuildEventList(ref.get(), 1000);
    d.Draw(kClient, kValue, 0, kValue);
    std::vector<std::string> sections;
    for (const auto& t : Texts(c))
        if (t.find("dB/km") != std::string::npos)
            sections.push_back(t);
    EXPECT_NE(std::find(sections.begin(), sections.end(), "0.300 dB/km"), sections.end());
    EXPECT_NE(std::find(sections.begin(), sections.end(), "- dB/km"), sections.end());
    EXPECT_EQ(std::find(sections.begin(), sections.end(), "0.000 dB/km"), sections.end());
}
