/*
 * Checks how controls drawn for one dialog size are placed at another, first with plain rectangles
 * and then on real windows. The rule and ComputeLayout tests use no widgets: a design rectangle
 * with numbered values goes in, and a rectangle or nothing comes out. The later tests attach a
 * CDialogLayout to SmallDialog, which records the children's design geometry, then change the size
 * and read the widgets back. The design size is 240 x 320 throughout, so a 480 x 640 host gives a
 * scale of 2 both ways.
 */
#include "handheld/kit/dialog.h"
#include "handheld/kit/layout.h"
#include "handheld/kit/tests/kit_fixture.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>

namespace {

// Builds a control from its design rectangle and index/value pairs, so that a case spells out just
// the values it is about. The result of SetValue is dropped, so a pair with a refused index would
// go unnoticed here.
TLayoutControl Control(TRect r, std::initializer_list<std::pair<int, int32_t>> values = {}, bool combo = false) {
    TLayoutControl c;
    c.rule.SetRect(r);
    for (auto [i, v] : values) c.rule.SetValue(i, v);
    c.comboBox = combo;
    return c;
}

TEST(HandheldLayoutRule, ValuesBitsAndReset) {
    CLayoutRule r;
    EXPECT_EQ(r.GetPrecision(), 3);
    // 18 is the highest index taken; 19 and -1 are refused through the return value.
    EXPECT_TRUE(r.SetValue(18, 5));
    EXPECT_FALSE(r.SetValue(19, 5));
    EXPECT_FALSE(r.SetValue(-1, 5));
    int32_t v = 0;
    EXPECT_TRUE(r.GetValue(18, v));
    EXPECT_EQ(v, 5);
    EXPECT_FALSE(r.HasValue(0));
    // A cleared value is absent rather than zero: GetValue then returns false.
    EXPECT_TRUE(r.ClearValue(18));
    EXPECT_FALSE(r.GetValue(18, v));
    r.SetValue(1, 7);
    r.SetPrecision(1);
    r.SetRect(TRect(1, 2, 3, 4));
    const CLayoutRule copy = r;
    EXPECT_TRUE(copy.HasValue(1));
    EXPECT_EQ(copy.GetRect(), TRect(1, 2, 3, 4));
    r.Reset();
    EXPECT_FALSE(r.HasValue(1));
    EXPECT_EQ(r.GetPrecision(), 3);
    EXPECT_EQ(r.GetRect(), TRect());
}

TEST(HandheldLayout, ProportionalGeometry) {
    // The leading 0 selects proportional placement; the centred group test passes 1 there.
    const TLayoutFrame frame{0, 240, 320, 0, 0, {}};
    struct Case {
        const char* what;
        TLayoutControl control;
        int w, h;
        TRect expected;
    };
    // With both scales at 2, the reference case puts the left edge at 100 * 2 + 5 = 205 and keeps
    // the scaled width of 100. Margin 10 puts the right edge at 480 - 10 = 470, and a width limit
    // of 100 then moves the left edge to 370. Margin 300 would put the right edge at 180, left of
    // 400, so the width becomes zero. Centring takes 120 * 2 = 240 as the middle, hence 190..290.
    const Case cases[] = {
        {"doubled", Control(TRect(10, 20, 60, 40)), 480, 640, TRect(20, 40, 120, 80)},
        {"size limits", Control(TRect(10, 20, 60, 40), {{0, 50}, {1, 50}, {2, 20}, {3, 20}}), 480, 640,
         TRect(20, 40, 70, 60)},
        {"left limits", Control(TRect(100, 20, 110, 40), {{6, 150}}), 480, 640, TRect(150, 40, 170, 80)},
        {"left offset from a reference", Control(TRect(10, 20, 60, 40), {{9, 5}, {13, 100}}), 480, 640,
         TRect(205, 40, 305, 80)},
        {"right margin 10", Control(TRect(10, 20, 60, 40), {{11, 10}}), 480, 640, TRect(20, 40, 470, 80)},
        {"right margin never negative", Control(TRect(200, 20, 230, 40), {{11, 300}}), 480, 640,
         TRect(400, 40, 400, 80)},
        {"margin then max width keeps the right edge", Control(TRect(10, 20, 60, 40), {{11, 10}, {1, 100}}), 480,
         640, TRect(370, 40, 470, 80)},
        {"aspect 2:1", Control(TRect(10, 20, 60, 40), {{4, 2000}}), 480, 640, TRect(20, 40, 100, 80)},
        {"centred", Control(TRect(10, 20, 60, 40), {{17, 120}, {18, 160}}), 480, 640, TRect(190, 300, 290, 340)},
        {"not registered size", Control(TRect(10, 20, 10, 40)), 480, 640, TRect()},
    };
    for (const Case& c : cases) {
        const auto out = ComputeLayout({c.control}, frame, c.w, c.h);
        ASSERT_EQ(out.size(), 1u);
        // An empty expected rectangle marks a control that must get no result, as in the last
        // case, whose design width is 10 - 10 = 0.
        if (c.expected == TRect()) {
            EXPECT_FALSE(out[0].has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(out[0].has_value()) << c.what;
        EXPECT_EQ(*out[0], c.expected) << c.what;
    }
    // A minimum width that the size does not pass keeps horizontal values unscaled.
    const TLayoutFrame minimum{0, 240, 320, 300, 0, {}};
    EXPECT_EQ(*ComputeLayout({Control(TRect(10, 20, 60, 40))}, minimum, 280, 640)[0], TRect(10, 40, 60, 80));
    // Scroll positions shift everything back.
    const TLayoutFrame scrolled{0, 240, 320, 0, 0, QPoint(10, 20)};
    EXPECT_EQ(*ComputeLayout({Control(TRect(10, 20, 60, 40))}, scrolled, 240, 320)[0], TRect(0, 0, 50, 20));
    // Nothing without a design size.
    EXPECT_FALSE(ComputeLayout({Control(TRect(10, 20, 60, 40))}, TLayoutFrame{0, 0, 320, 0, 0, {}}, 480, 640)[0]);
}

TEST(HandheldLayout, CentredGroupUnscaled) {
    const TLayoutFrame frame{1, 240, 320, 0, 0, {}};
    const std::vector<TLayoutControl> group = {Control(TRect(10, 10, 60, 30)),
                                               Control(TRect(70, 40, 110, 200), {}, true)}; // list included
    const auto out = ComputeLayout(group, frame, 480, 640);
    // The group spans 10..110 by 10..61 (the combo counts 21 high): centred in 480 x 640.
    const int dx = (480 - 100) / 2, dy = (640 - 51) / 2;
    // dx is 190 and dy is 589 / 2 = 294 in whole pixels. The second control stays 60 right of and
    // 30 below the group's corner, and keeps its full height of 160 although only 21 of it counted
    // for the centring.
    EXPECT_EQ(*out[0], TRect(dx, dy, dx + 50, dy + 20));
    EXPECT_EQ(*out[1], TRect(dx + 60, dy + 30, dx + 100, dy + 190));
    // A host smaller than the group: no negative shift.
    const auto tight = ComputeLayout(group, frame, 50, 30);
    EXPECT_EQ(tight[0]->Left, 0);
    EXPECT_EQ(tight[0]->Top, 0);
}

// ---- managers on real windows

class SmallDialog : public CDialogBase {
public:
    // Has one child for each way the layout treats a control. They are parented to the client
    // area, which deletes them, so the raw pointers below own nothing.
    SmallDialog() : CDialogBase(1, nullptr) {
        MoveWindow(0, 0, 240, 320);
        button = new QPushButton("Да", Client());
        button->setProperty("ctrlId", 1);
        button->setGeometry(10, 20, 50, 20);
        fixed = new QPushButton("Нет", Client());
        // The number that KeepControlSize is given later to pick this button.
        fixed->setProperty("ctrlId", 2);
        fixed->setGeometry(100, 20, 50, 20);
        line = new QLabel("CGroupLine", Client());
        line->setGeometry(0, 100, 240, 2);
        combo = new QComboBox(Client());
        // The rectangle includes the dropped-down list, 100 high in all; setGeometry would set the
        // height of the closed field instead.
        MoveChild(combo, TRect(10, 150, 110, 250));
        popup = new QDialog(Client());
    }
    QComboBox* combo;
    QDialog* popup;
    QPushButton* button;
    QPushButton* fixed;
    QLabel* line;
};

using HandheldDialogLayout = KitTest;

TEST_F(HandheldDialogLayout, FitsATemplateToTheScreen) {
    hh::SetScreenSize(480, 640);
    SmallDialog d;
    CDialogLayout layout;
    // Attach has to see the dialog at its design size, since that size becomes the base for all
    // later scaling.
    EXPECT_TRUE(layout.Attach(&d));
    EXPECT_EQ(layout.GetBaseSize(), QSize(240, 320));
    layout.KeepControlSize(2);
    CLayoutRule rule;
    ASSERT_TRUE(layout.GetRule(d.fixed, rule));
    EXPECT_TRUE(rule.HasValue(CLayoutRule::kMaxHeight));
    EXPECT_FALSE(layout.GetRule(d.line, rule)); // separator lines are not registered
    EXPECT_FALSE(layout.GetRule(d.popup, rule)); // nor windows of their own
    // A combo box is recorded with its dropped-down list.
    ASSERT_TRUE(layout.GetRule(d.combo, rule));
    EXPECT_EQ(rule.GetRect(), TRect(10, 150, 110, 250));
    layout.FitToScreen();
    EXPECT_EQ(d.GetWindowRect(), TRect(0, 0, 480, 640));
    EXPECT_EQ(d.button->geometry(), QRect(20, 40, 100, 40));
    EXPECT_EQ(d.fixed->geometry(), QRect(200, 40, 50, 20)); // moved, its size kept
    EXPECT_EQ(d.line->geometry(), QRect(0, 100, 240, 2));
    EXPECT_EQ(CDialogBase::ChildRect(d.combo).Left, 20);
    EXPECT_EQ(CDialogBase::ChildRect(d.combo).Top, 300);
    EXPECT_EQ(d.combo->width(), 200);
    // The doubled height of 200 is shared between the closed field and the list, so only their sum
    // shows the scaling.
    EXPECT_EQ(d.combo->height() + d.combo->property("droppedHeight").toInt(), 200);
    EXPECT_LT(d.combo->height(), 100); // the field, not the list
    EXPECT_TRUE(layout.RemoveWindow(d.button));
    EXPECT_FALSE(layout.RemoveWindow(d.button));
}

TEST_F(HandheldDialogLayout, SizeMessagesAndTheThreshold) {
    SmallDialog d;
    CDialogLayout layout;
    layout.Attach(&d);
    layout.SetThreshold(5);
    auto resizeTo = [&](int w, int h) {
        d.MoveWindow(0, 0, w, h);
        layout.OnSize(0, w, h);
    };
    resizeTo(480, 640);
    EXPECT_EQ(d.button->width(), 100);
    d.button->setGeometry(0, 0, 1, 1); // moved by hand: a layout puts it back
    resizeTo(483, 640);                  // 3 pixels: no layout
    EXPECT_EQ(d.button->width(), 1);
    // The distance counts from 480, the last size laid out; counted from 483 it would be 3 again
    // and stay within the threshold of 5. The width is 50 * 486 / 240 = 101.25, cut to 101.
    resizeTo(486, 640); // 6 pixels from the last layout: a layout
    EXPECT_EQ(d.button->width(), 101);
    d.button->setGeometry(0, 0, 1, 1);
    resizeTo(486, 640); // the same size again: lays out again
    EXPECT_EQ(d.button->width(), 101);
    d.button->setGeometry(0, 0, 1, 1);
    // None of these three calls may lay out, or the button would be 101 wide again instead of 1.
    layout.OnSize(1, 486, 640); // minimised
    layout.OnSize(0, 0, 640);   // no width
    layout.OnSize(2, 486, 0);
    EXPECT_EQ(d.button->width(), 1);
    layout.OnSize(2, 486, 640); // maximised
    EXPECT_EQ(d.button->width(), 101);
}

TEST_F(HandheldDialogLayout, MinimumWidthKeepsHorizontalValues) {
    SmallDialog d;
    CDialogLayout layout;
    layout.Attach(&d);
    layout.SetMinSize(300, 0);
    // 280 is below the minimum of 300, so x and width stay 10 and 50, while the vertical values
    // still double by 640 / 320.
    d.MoveWindow(0, 0, 280, 640);
    layout.Relayout();
    EXPECT_EQ(d.button->geometry(), QRect(10, 40, 50, 40));
}

} // namespace
