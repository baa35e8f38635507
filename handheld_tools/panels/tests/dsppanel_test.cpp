/*
 * Checks the backlight dialog by keys alone: what it shows for given registry values, what OK
 * writes, and that Cancel writes nothing. The registry is prepared before a dialog is built and
 * read back after it has closed. A named event shared with the dialog shows whether a change was
 * announced. The tests rely on the battery box having the focus at opening, so a first Space
 * toggles it.
 */
#include "handheld_tools/panels/dsppanel.h"
#include "handheld_tools/panels/tests/panel_fixture.h"

#include "handheld/controls/colorctl.h"
#include "platform/core/events.h"

#include <QComboBox>
#include <QPushButton>

namespace {

constexpr const char* kBackLight = "HKEY_CURRENT_USER\\ControlPanel\\BackLight";

class Dsppanel : public PanelTest {
protected:
    std::shared_ptr<plat::Event> changed = plat::CreateNamedEvent("BackLightChangeEvent", false, false);
    void SetUp() override {
        PanelTest::SetUp();
        // The event is found by name, so a signal left from before could otherwise be taken for
        // one from this test.
        changed->Reset();
    }
    // Gives the texts in list order. Calling back() on the result needs at least one entry.
    static QStringList Items(QComboBox* list) {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        return items;
    }
};

TEST_F(Dsppanel, FreshRegistryAndTheLists) {
    CBacklightSettingsDlg d;
    Run(d, [&] {
        EXPECT_TRUE(d.m_btnBattery->isChecked());
        EXPECT_TRUE(d.m_btnExternal->isChecked());
        EXPECT_EQ(d.m_batteryList->currentText(), "15 секунд");
        EXPECT_EQ(d.m_externalList->currentText(), "1 минута");
        EXPECT_EQ(Items(d.m_batteryList).back(), "5 минут");
        EXPECT_EQ(d.m_batteryList->count(), 5);
        EXPECT_EQ(Items(d.m_externalList).back(), "30 минут");
        EXPECT_EQ(d.m_externalList->count(), 8);
        EXPECT_FALSE(d.m_btnAdvanced->isVisibleTo(&d)); // no advanced library
        EXPECT_EQ(d.m_btnBattery->BkColor(), CBacklightSettingsDlg::kFocusBk);
        Keys(d, {Qt::Key_Escape});
    });
    // Cancel writes nothing and tells nobody.
    EXPECT_EQ(plat::RegistryKeyExists(kBackLight), plat::RegistryRead::NoKey);
    EXPECT_FALSE(changed->Wait(0));
}

TEST_F(Dsppanel, UntickedBatteryKeepsItsTimeAside) {
    ASSERT_TRUE(plat::WriteRegistryDword(kBackLight, "BatteryTimeout", 120));
    CBacklightSettingsDlg d;
    Run(d, [&] {
        EXPECT_EQ(d.m_batteryList->currentText(), "2 минуты");
        Keys(d, {Qt::Key_Space}); // untick 588
        EXPECT_FALSE(d.m_batteryList->isEnabled());
        Keys(d, {Qt::Key_Return});
    });
    // Unticking moves the time: the 120 seconds leave BatteryTimeout and go to OldBatteryTimeout,
    // with UseBattery at 0 to record the state.
    EXPECT_EQ(Dword(kBackLight, "BatteryTimeout"), 0xDEADBEEFu); // gone
    EXPECT_EQ(Dword(kBackLight, "UseBattery"), 0u);
    EXPECT_EQ(Dword(kBackLight, "OldBatteryTimeout"), 120u);
    EXPECT_EQ(Dword(kBackLight, "UseExt"), 1u);
    // The external time was never set here; OK writes the one minute that the list offers by
    // default.
    EXPECT_EQ(Dword(kBackLight, "ACTimeout"), 60u);
    EXPECT_TRUE(changed->Wait(0));
    EXPECT_FALSE(changed->Wait(0)); // set once
    // Ticked again later, the kept time is offered.
    CBacklightSettingsDlg again;
    Run(again, [&] {
        EXPECT_FALSE(again.m_btnBattery->isChecked());
        EXPECT_EQ(again.m_batteryList->currentText(), "2 минуты");
        // Space ticks the focused battery box and Return confirms, which brings the 120 back from
        // OldBatteryTimeout to BatteryTimeout.
        Keys(again, {Qt::Key_Space, Qt::Key_Return});
    });
    EXPECT_EQ(Dword(kBackLight, "UseBattery"), 1u);
    EXPECT_EQ(Dword(kBackLight, "BatteryTimeout"), 120u);
}

TEST_F(Dsppanel, AnUnlistedTimeIsKeptOnOk) {
    ASSERT_TRUE(plat::WriteRegistryDword(kBackLight, "ACTimeout", 45));
    ASSERT_TRUE(plat::WriteRegistryString(kBackLight, "AdvancedCPL", "../evil.so"));
    CBacklightSettingsDlg d;
    Run(d, [&] {
        // 45 seconds matches no entry, so nothing is selected. OK must not turn that empty
        // selection into a time, and the stored 45 has to survive.
        EXPECT_EQ(d.m_externalList->currentIndex(), -1);
        EXPECT_FALSE(d.m_btnAdvanced->isVisibleTo(&d));
        Keys(d, {Qt::Key_Return});
    });
    EXPECT_EQ(Dword(kBackLight, "ACTimeout"), 45u);
}

TEST_F(Dsppanel, UpAndDownWalkTheTabStops) {
    CBacklightSettingsDlg d;
    Run(d, [&] {
        EXPECT_EQ(QApplication::focusWidget(), d.m_btnBattery);
        Keys(d, {Qt::Key_Down});
        EXPECT_EQ(QApplication::focusWidget(), d.m_batteryList);
        Keys(d, {Qt::Key_Down});
        EXPECT_EQ(QApplication::focusWidget(), d.m_btnExternal);
        EXPECT_EQ(d.m_btnExternal->BkColor(), CBacklightSettingsDlg::kFocusBk);
        EXPECT_EQ(d.m_btnBattery->BkColor(), CBacklightSettingsDlg::NormalBk());
        // From the external box the three presses reach the battery list, the battery box and
        // then, wrapping, the external list. The hidden advanced button is not a stop.
        Keys(d, {Qt::Key_Up, Qt::Key_Up, Qt::Key_Up}); // round to the last stop
        EXPECT_EQ(QApplication::focusWidget(), d.m_externalList);
        Keys(d, {Qt::Key_Escape});
    });
    hh::SetScreenSize(800, 480);
    CBacklightSettingsDlg shown;
    Run(shown, [&] {
        Snapshot(shown, "dsppanel");
        Keys(shown, {Qt::Key_Escape});
    });
}

} // namespace
