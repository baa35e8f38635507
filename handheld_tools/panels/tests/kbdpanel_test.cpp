/*
 * Exercises the keyboard dialog by keys, comparing its trackbars and boxes with the registry
 * values it writes while still open. Opening() stores the starting values before a dialog is
 * built; a slider step or a toggled box then shows in the registry at once, and Cancel has to put
 * the opening values back. The beep is checked through the commands that the simulated ATM1:
 * controller logs. Screen size, driver ranges and controller presence decide which controls
 * appear, so tests set them before building the dialog.
 */
#include "handheld_tools/panels/kbdpanel.h"
#include "handheld_tools/panels/tests/panel_fixture.h"

#include "handheld/controls/colorctl.h"
#include "platform/ce/keyboard.h"

#include <QSlider>

namespace {

constexpr const char* kKeybd = "HKEY_CURRENT_USER\\ControlPanel\\Keybd";

class Kbdpanel : public PanelTest {
protected:
    void TearDown() override {
        // The ranges are set through a free function and would outlast the test that narrows them,
        // so the defaults are put back after each one.
        plat::ce::SetKeyRepeatRanges({});
        PanelTest::TearDown();
    }
    void Opening(uint32_t delay, uint32_t rate, uint32_t dispDly = 0, uint32_t bip = 0) {
        // A failed assertion leaves only this helper; the test itself goes on.
        ASSERT_TRUE(plat::WriteRegistryDword(kKeybd, "InitialDelay", delay));
        ASSERT_TRUE(plat::WriteRegistryDword(kKeybd, "RepeatRate", rate));
        ASSERT_TRUE(plat::WriteRegistryDword(kKeybd, "DispDly", dispDly));
        ASSERT_TRUE(plat::WriteRegistryDword(kKeybd, "BipEnable", bip));
    }
    uint32_t Value(const char* name) { return Dword(kKeybd, name); }
    // Focus on control `target` by Down presses from the first box.
    static void FocusBy(CKbdSettingsDlg& d, QWidget* target) {
        // Four presses are enough to go round the stops even with the beep box shown. If the
        // target is never reached the loop just ends, and the caller's later expectations fail.
        for (int i = 0; i < 4 && QApplication::focusWidget() != target; ++i)
            Keys(d, {Qt::Key_Down});
    }
};

TEST_F(Kbdpanel, TrackbarsOfTheDriverRanges) {
    Opening(250, 20);
    CKbdSettingsDlg d;
    Run(d, [&] {
        const KeybdRepeatState& s = d.State();
        EXPECT_EQ(s.delayStep, 50);
        EXPECT_EQ(s.rateStep, 2);
        EXPECT_EQ(d.m_delayBar->minimum(), 5);
        EXPECT_EQ(d.m_delayBar->maximum(), 20);
        // The delay bar is mirrored: the delay is (5 + 20 - position) * 50 ms, so position 20
        // gives 250 and position 5 gives 1000. The rate bar is direct: position 10 times step 2 is
        // the rate 20.
        EXPECT_EQ(d.m_delayBar->value(), 20); // the shortest delay sits right, at "Короче"
        EXPECT_EQ(d.m_rateBar->minimum(), 1);
        EXPECT_EQ(d.m_rateBar->maximum(), 15);
        EXPECT_EQ(d.m_rateBar->value(), 10);
        // Left on the delay bar walks to the longest delay; each step is written at once.
        FocusBy(d, d.m_delayBar);
        // Fifteen steps lead from 20 to 5; the other presses check that the bar stays at its end.
        for (int i = 0; i < 20; ++i)
            Keys(d, {Qt::Key_Left});
        EXPECT_EQ(d.m_delayBar->value(), 5);
        EXPECT_EQ(Value("InitialDelay"), 1000u);
        FocusBy(d, d.m_rateBar);
        // The bar goes from 10 to its end at 15 after five presses, which is the rate 30.
        for (int i = 0; i < 10; ++i)
            Keys(d, {Qt::Key_Right});
        EXPECT_EQ(Value("RepeatRate"), 30u);
        for (int i = 0; i < 20; ++i)
            Keys(d, {Qt::Key_Left});
        EXPECT_EQ(d.m_rateBar->value(), 1);
        EXPECT_EQ(Value("RepeatRate"), 2u);
        Keys(d, {Qt::Key_Return});
    });
    EXPECT_EQ(d.result(), IDOK);
}

TEST_F(Kbdpanel, RepeatOffKeepsTheRateToShow) {
    Opening(500, 20);
    CKbdSettingsDlg d;
    // Read after the dialog is built but before it runs, and compared as a difference, since the
    // count may already be above zero.
    const int notices = plat::ce::KeyboardChangeNotices();
    Run(d, [&] {
        EXPECT_EQ(plat::ce::KeyboardChangeNotices(), notices + 1); // written once at opening
        EXPECT_TRUE(d.m_btnRepeat->isChecked());
        Keys(d, {Qt::Key_Space}); // untick 440, which has the focus
        EXPECT_FALSE(d.m_btnRepeat->isChecked());
        EXPECT_FALSE(d.m_rateBar->isEnabled());
        Keys(d, {Qt::Key_Return});
    });
    // Rate 0 is how "repeat off" is stored; DispDly keeps the 20 so that the bar can show it
    // again.
    EXPECT_EQ(Value("RepeatRate"), 0u);
    EXPECT_EQ(Value("DispDly"), 20u);
    // Opened again: the box is clear and the rate bar shows the kept rate.
    CKbdSettingsDlg again;
    Run(again, [&] {
        EXPECT_FALSE(again.m_btnRepeat->isChecked());
        EXPECT_EQ(again.m_rateBar->value(), 10);
        Keys(again, {Qt::Key_Escape});
    });
}

TEST_F(Kbdpanel, CancelRestoresTheOpeningValues) {
    // Starts with repeat off and 12 kept aside, so ticking the box must bring back the rate 12.
    Opening(750, 0, 12, 1);
    CKbdSettingsDlg d;
    Run(d, [&] {
        Keys(d, {Qt::Key_Space}); // repeat on
        FocusBy(d, d.m_delayBar);
        Keys(d, {Qt::Key_Right, Qt::Key_Right});
        EXPECT_EQ(Value("RepeatRate"), 12u);
        // 750 ms is position 10; two steps right make it 12, and (25 - 12) * 50 is 650.
        EXPECT_EQ(Value("InitialDelay"), 650u);
        Keys(d, {Qt::Key_Escape});
    });
    EXPECT_EQ(d.result(), IDCANCEL);
    EXPECT_EQ(Value("InitialDelay"), 750u);
    EXPECT_EQ(Value("RepeatRate"), 0u);
    EXPECT_EQ(Value("DispDly"), 12u);
    EXPECT_EQ(Value("BipEnable"), 1u);
    EXPECT_TRUE(atmSim->Log().empty()); // Cancel leaves the beep alone
}

TEST_F(Kbdpanel, BeepBoxOnSmallScreensWithTheController) {
    struct Case {
        int w, h;
        bool atm;
        bool shown;
    } cases[] = {{320, 240, true, true}, {320, 240, false, false}, {640, 480, true, false}, {800, 480, true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << (c.atm ? " with" : " without") << " ATM1:");
        hh::SetScreenSize(c.w, c.h);
        atmSim->SetKnobs("ATM1:", {.absent = !c.atm});
        // Drops the commands of the previous case, so the comparison below sees only what this
        // dialog sent.
        atmSim->ClearLog();
        // The beep starts at 0 in every case, so a 1 at the end can only come from the ticked box.
        Opening(500, 20, 0, 0);
        CKbdSettingsDlg d;
        Run(d, [&] {
            EXPECT_EQ(d.m_btnBeep->isVisible(), c.shown);
            if (c.shown) {
                Keys(d, {Qt::Key_Down, Qt::Key_Space}); // tick the beep
                EXPECT_TRUE(d.m_btnBeep->isChecked());
            }
            Keys(d, {Qt::Key_Return});
        });
        // OK sets the beep as the box says (off where it is hidden); nothing without the controller.
        if (c.atm)
            EXPECT_EQ(atmSim->AtmCommands(), (std::vector<uint8_t>{uint8_t(c.shown ? 0xF1 : 0xF2)}));
        else
            EXPECT_TRUE(atmSim->Log().empty());
        EXPECT_EQ(Value("BipEnable"), c.shown ? 1u : 0u);
    }
}

TEST_F(Kbdpanel, NarrowDriverRangesStepByOne) {
    // Ten milliseconds is too narrow for the usual step of 50, so the step becomes 1 and positions
    // are plain milliseconds.
    plat::ce::SetKeyRepeatRanges({{250, 260}, true, {2, 5}, true});
    Opening(255, 3);
    CKbdSettingsDlg d;
    Run(d, [&] {
        EXPECT_EQ(d.State().delayStep, 1);
        EXPECT_EQ(d.State().rateStep, 1);
        EXPECT_EQ(d.m_delayBar->maximum(), 260);
        FocusBy(d, d.m_delayBar);
        Keys(d, {Qt::Key_Left});
        // Mirrored as before: 255 sits at 250 + 260 - 255 = 255, and one step left, 254, stands
        // for 256.
        EXPECT_EQ(Value("InitialDelay"), 256u);
        Keys(d, {Qt::Key_Return});
    });
    // A driver without auto-repeat: the repeat controls are hidden.
    plat::ce::SetKeyRepeatRanges({{250, 1000}, true, {0, 0}, true});
    CKbdSettingsDlg none;
    Run(none, [&] {
        EXPECT_FALSE(none.RepeatSupported());
        EXPECT_FALSE(none.m_rateBar->isVisibleTo(&none));
        // The repeat box stays visible although the rate range is empty; it is the rate bar that
        // goes.
        EXPECT_TRUE(none.m_btnRepeat->isVisibleTo(&none));
        Keys(none, {Qt::Key_Escape});
    });
}

TEST_F(Kbdpanel, ArrowsMoveTheFocusMark) {
    // The beep box is hidden on the larger screens, and the focus order below counts on it being
    // the second stop.
    hh::SetScreenSize(320, 240);
    Opening(500, 20);
    CKbdSettingsDlg d;
    Run(d, [&] {
        auto marked = [&](CColorButton* b) { return b->BkColor() == CKbdSettingsDlg::kFocusBk && b->TextColor() == 0xFFFFFF; };
        EXPECT_TRUE(marked(d.m_btnRepeat));
        EXPECT_FALSE(marked(d.m_btnBeep));
        Keys(d, {Qt::Key_Down});
        EXPECT_EQ(QApplication::focusWidget(), d.m_btnBeep);
        EXPECT_TRUE(marked(d.m_btnBeep));
        EXPECT_EQ(d.m_btnRepeat->BkColor(), CKbdSettingsDlg::NormalBk());
        EXPECT_EQ(d.m_btnRepeat->TextColor(), 0u);
        Keys(d, {Qt::Key_Tab}); // swallowed
        EXPECT_EQ(QApplication::focusWidget(), d.m_btnBeep);
        Keys(d, {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down}); // delay, rate, round to the first box
        EXPECT_EQ(QApplication::focusWidget(), d.m_btnRepeat);
        Keys(d, {Qt::Key_Up});
        // Up from the first stop wraps to the last one, the rate bar. That is not a check box, so
        // the first box must lose its mark.
        EXPECT_EQ(QApplication::focusWidget(), d.m_rateBar);
        EXPECT_FALSE(marked(d.m_btnRepeat));
        Keys(d, {Qt::Key_Escape});
    });
    // The picture: at 800x480 with the focus mark on the first box.
    hh::SetScreenSize(800, 480);
    CKbdSettingsDlg shown;
    Run(shown, [&] {
        Snapshot(shown, "kbdpanel");
        Keys(shown, {Qt::Key_Escape});
    });
}

} // namespace
