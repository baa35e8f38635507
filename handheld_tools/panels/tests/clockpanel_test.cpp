/*
 * Runs the clock dialog through key presses against a simulated clock, and checks the local time,
 * the time zone and the registry afterwards. SetUp puts the local time at 10:00:00 on 15 June
 * 2025, from which the expected hours follow. Time passes only when a test calls Second(), which
 * moves the clock and the dialog's timers together. A zone chosen in the list therefore takes
 * effect at the next Second(), unless the time was edited first; then it waits for OK.
 */
#include "handheld_tools/panels/clockpanel.h"
#include "handheld_tools/panels/tests/panel_fixture.h"

#include "platform/ce/devclock.h"

#include <QComboBox>
#include <QDateEdit>
#include <QTimeEdit>

#include <filesystem>

namespace {

using plat::ce::SYSTEMTIME;

class Clockpanel : public PanelTest {
protected:
    static constexpr int64_t kStart = 1'750'000'000'000;
    void SetUp() override {
        PanelTest::SetUp();
        ASSERT_TRUE(plat::ce::SetLocalTime({2025, 6, 0, 15, 10, 0, 0, 0}));
    }
    // A second passes on the instrument's clock and on the dialog's timers.
    void Second() {
        now_ += 1000;
        // The clock moves before the timers fire, so a refresh they trigger already reads the new
        // second.
        clock.Stop(now_);
        timers.Advance(1000);
    }
    static SYSTEMTIME Local() {
        SYSTEMTIME st;
        plat::ce::GetLocalTime(st);
        return st;
    }
    static void Choose(CClockSettingsDlg& d, const QString& prefix) {
        d.m_zones->setFocus();
        // Goes up to the first entry, then down to the wanted one. Both loops are bounded by the
        // entry count, so a prefix that is not in the list ends at the assertion instead of
        // looping for ever. That assertion leaves only this helper, not the calling test.
        for (int i = 0; i < d.m_zones->count() && d.m_zones->currentIndex() > 0; ++i)
            Keys(d, {Qt::Key_Up});
        for (int i = 0; i < d.m_zones->count() && !d.m_zones->currentText().startsWith(prefix); ++i)
            Keys(d, {Qt::Key_Down});
        ASSERT_TRUE(d.m_zones->currentText().startsWith(prefix));
    }
    int64_t now_ = kStart;
};

TEST_F(Clockpanel, AZoneEastMovesTheClockWithinASecond) {
    CClockSettingsDlg d;
    Run(d, [&] {
        EXPECT_EQ(d.m_zones->currentText(), "(GMT) Всемирное координированное время");
        EXPECT_EQ(d.m_time->time(), QTime(10, 0, 0));
        EXPECT_EQ(d.m_zones->count(), 7);
        Choose(d, "(GMT+03:00)");
        EXPECT_EQ(Local().wHour, 10); // not yet
        Second();
        EXPECT_EQ(d.m_time->time(), QTime(13, 0, 0));
        const SYSTEMTIME st = Local();
        EXPECT_EQ(st.wHour, 13);
        EXPECT_EQ(st.wMinute, 0);
        plat::ce::TIME_ZONE_INFORMATION tz;
        plat::ce::GetTimeZoneInformation(tz);
        // Bias is the minutes to add to local time to get UTC, so three hours east is -180.
        EXPECT_EQ(tz.Bias, -180);
        EXPECT_EQ(std::u16string(tz.StandardName), u"Russian Standard Time");
        Second();
        EXPECT_EQ(d.m_time->time(), QTime(13, 0, 1)); // running again, no second shift
        Snapshot(d, "clockpanel");
        Keys(d, {Qt::Key_Escape});
    });
    // Cancel leaves the new zone and the moved clock; the refresh wrote "AutoDST"; the host clock is as the
    // test set it.
    EXPECT_EQ(Local().wHour, 13);
    EXPECT_EQ(Dword("HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Clock", "AutoDST"), 1u);
    EXPECT_EQ(plat::NowUnixMs(), now_);
}

TEST_F(Clockpanel, DaylightBiasesInDaylightTime) {
    // In force: central Europe, in summer time (June).
    plat::ce::TIME_ZONE_INFORMATION tz{};
    // The braces at the declaration zero the structure, which also terminates the name copied in
    // below without its null. A date with year 0 is a rule: month 10, weekday 0, day 5 means the
    // last Sunday of October. 15 June lies between the two changes, so the daylight bias counts.
    tz.Bias = -60;
    tz.DaylightBias = -60;
    tz.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
    tz.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
    const std::u16string name = u"W. Europe Standard Time";
    std::copy(name.begin(), name.end(), tz.StandardName);
    ASSERT_TRUE(plat::ce::SetTimeZoneInformation(tz));
    CClockSettingsDlg d;
    Run(d, [&] {
        EXPECT_TRUE(d.m_zones->currentText().startsWith("(GMT+01:00)"));
        // The closing bracket in the prefix keeps it from matching entries such as "(GMT+01:00)".
        Choose(d, "(GMT) ");
        Second();
        EXPECT_EQ(d.m_time->time(), QTime(8, 0, 0)); // -60 - 60 against 0 + 0
        Keys(d, {Qt::Key_Escape});
    });
}

TEST_F(Clockpanel, AnEditedTimeStopsTheRefreshAndOkSetsIt) {
    CClockSettingsDlg d;
    Run(d, [&] {
        EXPECT_TRUE(d.Refreshing());
        d.m_time->setFocus();
        Keys(d, {Qt::Key_Up}); // the hour section: 11:00:00
        EXPECT_FALSE(d.Refreshing());
        Second();
        Second();
        EXPECT_EQ(d.m_time->time(), QTime(11, 0, 0));
        Choose(d, "(GMT+05:00)"); // after the edit only OK applies it
        Second();
        EXPECT_EQ(Local().wHour, 10);
        Keys(d, {Qt::Key_Return});
    });
    EXPECT_EQ(d.result(), IDOK);
    // The edited 11:00 is taken as local time in the new zone; the five hours are not added to it,
    // although the bias below did change.
    const SYSTEMTIME st = Local();
    EXPECT_EQ(st.wYear, 2025);
    EXPECT_EQ(st.wMonth, 6);
    EXPECT_EQ(st.wDay, 15);
    EXPECT_EQ(st.wHour, 11);
    EXPECT_EQ(st.wMinute, 0);
    EXPECT_EQ(st.wSecond, 0);
    plat::ce::TIME_ZONE_INFORMATION tz;
    plat::ce::GetTimeZoneInformation(tz);
    EXPECT_EQ(tz.Bias, -300);
    EXPECT_EQ(plat::NowUnixMs(), now_);
}

// The root the simulated instrument runs on (scripts/run_handheld.sh) carries the zones as well.
TEST_F(Clockpanel, TheSimulatedInstrumentsRootOffersTheZones) {
    // The file must be in place before the dialog is built. Without overwrite_existing, copy_file
    // would fail on a registry file that is already there.
    std::filesystem::copy_file(SIM_HANDHELD_ROOT "/share/registry.ini", Path("data/share/registry.ini"),
                               std::filesystem::copy_options::overwrite_existing);
    CClockSettingsDlg d;
    Run(d, [&] {
        EXPECT_EQ(d.m_zones->count(), 7);
        Choose(d, "(GMT+07:00)");
        Second();
        EXPECT_EQ(d.m_time->time(), QTime(17, 0, 0));
        plat::ce::TIME_ZONE_INFORMATION tz;
        plat::ce::GetTimeZoneInformation(tz);
        EXPECT_EQ(tz.Bias, -420);
        Keys(d, {Qt::Key_Return});
    });
    EXPECT_EQ(Local().wHour, 17);
    // The instrument's own values stay beside them.
    std::string type;
    EXPECT_EQ(plat::ReadRegistryString("HKEY_LOCAL_MACHINE\\Software\\OZM", "Device Type", type), plat::RegistryRead::Ok);
    EXPECT_EQ(type, "QB-620");
}

TEST_F(Clockpanel, NoZonesKeepsTheZoneInForce) {
    ASSERT_EQ(plat::DeleteRegistryKey("HKEY_LOCAL_MACHINE\\Time Zones"), plat::RegistryRead::Ok);
    CClockSettingsDlg d;
    Run(d, [&] {
        EXPECT_EQ(d.m_zones->count(), 0);
        // An empty list has no current entry, so this refresh runs without a chosen zone and must
        // still advance the time by its one second.
        Second();
        EXPECT_EQ(d.m_time->time(), QTime(10, 0, 1));
        Keys(d, {Qt::Key_Escape});
    });
}

} // namespace
