/*
 * Drives the contrast dialog with keys and mouse against the simulated board and judges it by two
 * things: the level it shows and the commands that reached the device log. Each test sets the
 * simulated state before the dialog opens, because the dialog reads the hardware once at opening.
 * The scripted action must end the dialog itself, after which the log and the final state show
 * whether the values were kept or put back.
 */
#include "handheld_tools/panels/tonepanel.h"
#include "handheld_tools/panels/tests/panel_fixture.h"

#include "handheld/controls/repeat.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace {

using sim::atm::AtmState;

class Tonepanel : public PanelTest {
protected:
    // Gives the argument bytes of the three-byte requests to the controller that begin with cmd,
    // in the order sent. An empty result means that the command was never sent since the log was
    // last cleared.
    std::vector<uint8_t> Args(uint8_t cmd) const {
        std::vector<uint8_t> out;
        for (const auto& r : atmSim->Log())
            if (r.device == "ATM1:" && r.in.size() == 3 && r.in[0] == cmd)
                out.push_back(r.in[1]);
        return out;
    }
};

TEST_F(Tonepanel, WideScreenStopsAtThree) {
    hh::SetScreenSize(800, 480);
    atmSim->SetState({.contrast = 2});
    CToneSettingsDlg d;
    Run(d, [&] {
        EXPECT_EQ(d.MaxLevel(), 3);
        EXPECT_FALSE(d.m_btnMore->isVisibleTo(&d));
        EXPECT_EQ(d.m_value->text(), "2");
        // From 2 the first key reaches the limit of 3 and the other two are ignored, so the log
        // holds a single contrast command.
        Keys(d, {Qt::Key_Up, Qt::Key_Right, Qt::Key_Up});
        EXPECT_EQ(d.Level(), 3);
        EXPECT_EQ(d.m_value->text(), "3");
        Snapshot(d, "tonepanel");
        Keys(d, {Qt::Key_Return});
    });
    EXPECT_EQ(Args(0xD2), (std::vector<uint8_t>{3}));
    EXPECT_TRUE(Args(0xE2).empty()); // no dependence query on wide screens
    EXPECT_EQ(atmSim->State().contrast, 3); // OK keeps it
}

TEST_F(Tonepanel, LimitsOfTheLevel) {
    // Each end is tried with both keys that would step past it: Up and Right at 255, Down and Left
    // at 0.
    for (int start : {255, 0}) {
        atmSim->SetState({.contrast = start});
        atmSim->ClearLog();
        CToneSettingsDlg d;
        Run(d, [&] {
            Keys(d, {start ? Qt::Key_Up : Qt::Key_Down, start ? Qt::Key_Right : Qt::Key_Left});
            EXPECT_EQ(d.Level(), start);
            Keys(d, {Qt::Key_Escape});
        });
        EXPECT_TRUE(Args(0xD2).empty()) << start;
    }
}

TEST_F(Tonepanel, AHeldButtonRepeats) {
    atmSim->SetState({.contrast = 100});
    CToneSettingsDlg d;
    Run(d, [&] {
        const QPoint mid = d.m_btnLighter->rect().center();
        QTest::mousePress(d.m_btnLighter, Qt::LeftButton, {}, mid);
        timers.Advance(499);
        EXPECT_EQ(d.Level(), 100);
        timers.Advance(1); // first repeat at 500 ms
        EXPECT_EQ(d.Level(), 101);
        // 150 ms hold three repeats of 50 ms: 101 becomes 104.
        timers.Advance(150); // then every 50 ms
        EXPECT_EQ(d.Level(), 104);
        QTest::mouseRelease(d.m_btnLighter, Qt::LeftButton, {}, mid);
        EXPECT_EQ(d.Level(), 105); // and one more on release
        QTest::mouseClick(d.m_btnDarker, Qt::LeftButton, {}, d.m_btnDarker->rect().center());
        EXPECT_EQ(d.Level(), 104);
        Keys(d, {Qt::Key_Return});
    });
    // Every step is sent at once: 101 to 104 by the repeats, 105 on release, 104 by the click on
    // the darker button.
    EXPECT_EQ(Args(0xD2), (std::vector<uint8_t>{101, 102, 103, 104, 105, 104}));
}

TEST_F(Tonepanel, TemperatureDependence) {
    atmSim->SetState({.contrast = 50, .tempLevel = 2});
    CToneSettingsDlg d;
    Run(d, [&] {
        EXPECT_FALSE(d.Expanded());
        QTest::mouseClick(d.m_btnMore, Qt::LeftButton);
        EXPECT_TRUE(d.Expanded());
        EXPECT_EQ(d.m_btnMore->text(), "<< Дополнительно");
        EXPECT_TRUE(d.m_btnTemp->isChecked());
        EXPECT_EQ(d.m_tempBar->value(), 2);
        // Opening and unfolding are over; from here the log holds only what the slider and the box
        // send.
        atmSim->ClearLog();
        d.m_tempBar->setValue(1);
        d.m_tempBar->setValue(5);
        QTest::mouseClick(d.m_btnTemp, Qt::LeftButton); // off
        EXPECT_FALSE(d.m_tempBar->isEnabled());
        QTest::mouseClick(d.m_btnTemp, Qt::LeftButton); // on again: the last position
        EXPECT_EQ(d.TempLevel(), 5);
        // The device scale runs against the slider, 6 minus position: 1 is sent as 5 and 5 as 1.
        // Switching off sends 0, and switching on again sends 1 for the remembered position 5.
        EXPECT_EQ(Args(0xE3), (std::vector<uint8_t>{5, 1, 0, 1}));
        Snapshot(d, "tonepanel_expanded");
        atmSim->ClearLog();
        Keys(d, {Qt::Key_Up});
        QTest::mouseClick(d.CloseBox(), Qt::LeftButton);
    });
    // The close box puts back the opening contrast and dependence.
    EXPECT_EQ(Args(0xD2), (std::vector<uint8_t>{51, 50}));
    // The opening position 2 goes back as 6 - 2 = 4, which the simulation again reports as level
    // 2.
    EXPECT_EQ(Args(0xE3), (std::vector<uint8_t>{4}));
    EXPECT_EQ(atmSim->State().contrast, 50);
    EXPECT_EQ(atmSim->State().tempLevel, 2);
}

TEST_F(Tonepanel, CloseBoxRestoresOffAsOffAndNothingUnknown) {
    // A dependence that was off is put back as an explicit 0, while a failed query must lead to no
    // command at all.
    struct Case {
        int temp;
        bool failQueries;
        std::vector<uint8_t> restore;
    } cases[] = {{0, false, {0}}, {3, true, {}}};
    for (const Case& c : cases) {
        atmSim->SetState({.contrast = 9, .tempLevel = c.temp});
        atmSim->SetKnobs("ATM1:", {.failQueries = c.failQueries});
        // Without this the contrast driver could supply a level when the controller's query fails,
        // and the level would not be unknown.
        atmSim->SetKnobs("PMR1:", {.absent = true});
        atmSim->ClearLog();
        CToneSettingsDlg d;
        Run(d, [&] { QTest::mouseClick(d.CloseBox(), Qt::LeftButton); });
        EXPECT_EQ(Args(0xE3), c.restore) << c.temp;
        // A failed contrast query leaves the level unknown: nothing to put back.
        EXPECT_EQ(Args(0xD2), c.failQueries ? std::vector<uint8_t>{} : std::vector<uint8_t>{9});
    }
}

TEST_F(Tonepanel, ContrastDriverAlone) {
    atmSim->SetKnobs("ATM1:", {.absent = true});
    atmSim->SetState({.contrast = 40});
    CToneSettingsDlg d;
    Run(d, [&] {
        EXPECT_EQ(d.Level(), 40);
        // Two steps down from 40 reach the simulated display as 38 before the dialog is closed.
        Keys(d, {Qt::Key_Down, Qt::Key_Down});
        EXPECT_EQ(atmSim->State().contrast, 38);
        QTest::mouseClick(d.CloseBox(), Qt::LeftButton);
    });
    EXPECT_EQ(atmSim->State().contrast, 40); // restored through "PMR1:"
    for (const auto& r : atmSim->Log())
        EXPECT_EQ(r.device, "PMR1:");
    // Neither device: the level is unknown, and the keys make up none.
    atmSim->SetKnobs("PMR1:", {.absent = true});
    atmSim->ClearLog();
    CToneSettingsDlg none;
    Run(none, [&] {
        EXPECT_EQ(none.m_value->text(), "нет данных");
        Keys(none, {Qt::Key_Up});
        EXPECT_EQ(none.m_value->text(), "нет данных");
        Keys(none, {Qt::Key_Return});
    });
    // Neither the key nor OK may reach a device when the level was never known.
    EXPECT_TRUE(atmSim->Log().empty());
}

} // namespace
