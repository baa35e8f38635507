/*
 * Drives the laser dialog with mouse and key events against a simulated board, then compares the
 * commands the board recorded. The fixture installs scripted dialogs, manual timers, a fixed clock
 * and the simulator for each test. A test hands its actions to Run, which queues them as the
 * dialog's answer and calls DoModal, so they act on a live dialog. Captions and state are checked
 * inside those actions, the result and the board's log after them.
 */
#include "handheld_tools/rdl/rdl.h"

#include "handheld/app/tests/layoutcheck.h"

#include "handheld/kit/screen.h"
#include "handheld/kit/timers.h"
#include "platform/core/tests/fixed_clock.h"
#include "platform/ui/services.h"
#include "sim/atm/atm_sim.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>

namespace {

class Rdl : public ::testing::Test {
protected:
    hh::TManualTimersScope timers;
    TScriptedUiServices scripted;
    TUiServicesScope services{scripted};
    ScopedClock clock{1'750'000'000'000};
    // The simulator is created before the scope that installs it, and members are destroyed in
    // reverse order, so the scope goes first.
    std::shared_ptr<sim::atm::AtmSim> sim = std::make_shared<sim::atm::AtmSim>();
    sim::atm::AtmSimScope scope{sim};

    void SetUp() override {
        // Socket settings inherited from the environment are dropped, so the outcome doesn't
        // depend on the shell that starts the tests.
        for (const char* v : {"LUMETRA_ATM1_SOCKET", "LUMETRA_PMR1_SOCKET", "LUMETRA_RDL1_SOCKET"})
            ::unsetenv(v);
        hh::SetScreenSize(800, 480);
    }
    void TearDown() override { hh::SetScreenSize(640, 480); }

    int Run(CRDLDlg& d, std::function<void()> act) {
        // The answer is queued before DoModal because DoModal runs it; its return value is the
        // result the dialog had when the actions ended.
        scripted.dialogAnswers.push_back([act = std::move(act)](QDialog& dialog) {
            dialog.show();
            QApplication::setActiveWindow(&dialog);
            act();
            return dialog.result();
        });
        return d.DoModal();
    }
    static void Press(CRDLDlg& d, int i) { QTest::mouseClick(d.ModeButton(i), Qt::LeftButton); }
    static QString Caption(CRDLDlg& d, int i) { return d.ModeButton(i)->text(); }
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        for (const auto& r : sim->Log())
            lines.push_back(sim::atm::AtmSim::Describe(r));
        return lines;
    }
};

TEST_F(Rdl, ModesThroughTheBoardController) {
    CRDLDlg d;
    Run(d, [&] {
        EXPECT_TRUE(d.Fitted());
        EXPECT_EQ(d.width(), 800);
        Press(d, 0);
        Press(d, 0); // the same button twice: on and off again
        EXPECT_FALSE(d.LaserOn());
        Press(d, 0);
        Press(d, 1); // continuous, then 1 Hz
        EXPECT_EQ(Caption(d, 1), "Выключить");
        EXPECT_EQ(Caption(d, 0), "Непрерывно");
        EXPECT_EQ(Caption(d, 2), "2 Гц");
        EXPECT_EQ(sim->State().laser, sim::atm::Laser::Hz1);
        QApplication::processEvents();
        d.grab().save(QString::fromUtf8(RDL_OUTPUT_DIR) + "/rdl.png");
        Press(d, 1);
        EXPECT_EQ(Caption(d, 1), "1 Гц");
        EXPECT_FALSE(d.LaserOn());
        QTest::mouseClick(d.GetDlgItem(CRDLDlg::kBack), Qt::LeftButton); // off already: off again
    });
    EXPECT_EQ(d.result(), IDCANCEL);
    // The presses trace as on D5, off D7, on D5, then D6 for 1 Hz with no off between the modes,
    // off D7, and a last D7 from Back although the laser was already off.
    EXPECT_EQ(sim->AtmCommands(), (std::vector<uint8_t>{0xD5, 0xD7, 0xD5, 0xD6, 0xD7, 0xD7}));
}

TEST_F(Rdl, LaserDriverWithoutTheController) {
    // With the controller absent the same buttons must reach the board through RDL1:, which the
    // log prefix shows.
    sim->SetKnobs("ATM1:", {.absent = true});
    CRDLDlg d;
    Run(d, [&] {
        Press(d, 2);
        Press(d, 0);
        QTest::keyClick(&d, Qt::Key_Return);
    });
    EXPECT_EQ(d.result(), IDOK);
    // Going from 2 Hz to continuous sends no off between them; the closing off comes from Return,
    // which also ends with IDOK.
    EXPECT_EQ(Log(), (std::vector<std::string>{"RDL1: 2hz ok", "RDL1: continuous ok", "RDL1: off ok"}));
}

TEST_F(Rdl, NeitherDriver) {
    sim->SetKnobs("ATM1:", {.absent = true});
    sim->SetKnobs("RDL1:", {.absent = true});
    CRDLDlg d;
    Run(d, [&] {
        EXPECT_FALSE(d.Fitted());
        EXPECT_LT(d.width(), 800); // the template's size
        Press(d, 1);
        EXPECT_EQ(Caption(d, 1), "Выключить");
        QTest::keyClick(&d, Qt::Key_Escape);
    });
    EXPECT_EQ(d.result(), IDCANCEL);
    // The caption still changes when no driver is there, so only the empty log proves that nothing
    // was sent.
    EXPECT_TRUE(sim->Log().empty());
}

// The captions whole at both screen sizes, full screen with a driver and at the template's size without.
TEST_F(Rdl, CaptionsWholeOnBothScreens) {
    for (const int width : {640, 800})
        for (const bool driver : {true, false}) {
            SCOPED_TRACE(std::to_string(width) + (driver ? " with a driver" : " without"));
            hh::SetScreenSize(width, 480);
            sim->SetKnobs("ATM1:", {.absent = !driver});
            // RDL1: is absent in both cases, so ATM1: alone decides whether there is a driver.
            sim->SetKnobs("RDL1:", {.absent = true});
            CRDLDlg d;
            Run(d, [&] {
                QApplication::processEvents();
                const auto faults = layoutcheck::Faults(&d, QRect(hh::ScreenOrigin(), QSize(width, 480)));
                EXPECT_EQ(layoutcheck::Lines(faults), "");
                d.grab().save(QStringLiteral("%1/rdl-%2x480%3.png")
                                  .arg(QString::fromUtf8(RDL_OUTPUT_DIR))
                                  .arg(width)
                                  .arg(driver ? "" : "-nodriver"));
                QTest::keyClick(&d, Qt::Key_Escape);
            });
        }
}

} // namespace
