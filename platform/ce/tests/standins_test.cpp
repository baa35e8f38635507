// The host-free stand-ins of the instrument's drivers: power status, keyboard repeat, clock and zone.
#include "platform/ce/devclock.h"
#include "platform/ce/keyboard.h"
#include "platform/ce/power.h"
#include "platform/ce/tests/device_fixture.h"
#include "platform/core/registry.h"
#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace plat::ce;

class StandIns : public DeviceRootTest {
protected:
    void SetUp() override {
        DeviceRootTest::SetUp();
        fs::create_directories(Path("data"));
        ::setenv("LUMETRA_DATA_ROOT", Path("data").c_str(), 1);
    }
    void TearDown() override {
        SetPowerSupplyFolder("");
        SetKeyRepeatRanges({});
        ::unsetenv("LUMETRA_DATA_ROOT");
        DeviceRootTest::TearDown();
    }
    void Supply(const std::string& name, const std::map<std::string, std::string>& files) {
        const std::string d = Path("power/" + name);
        fs::create_directories(d);
        for (const auto& [f, v] : files)
            std::ofstream(d + "/" + f) << v << "\n";
    }
    ScopedClock clock{1'750'000'000'000}; // 2025-06-15 15:06:40 UTC, a Sunday
};

TEST_F(StandIns, PowerStatusFromTheSupplyFolder) {
    SetPowerSupplyFolder(Path("none"));
    PowerStatus s = GetPowerStatus();
    EXPECT_EQ(s.acLineStatus, AC_LINE_ONLINE); // no folder: on mains
    EXPECT_EQ(s.batteryLifePercent, BATTERY_PERCENTAGE_UNKNOWN);

    SetPowerSupplyFolder(Path("power"));
    Supply("AC", {{"type", "Mains"}, {"online", "0"}});
    Supply("BAT0", {{"type", "Battery"}, {"capacity", "16"}, {"status", "Discharging"}});
    s = GetPowerStatus();
    EXPECT_EQ(s.acLineStatus, AC_LINE_OFFLINE);
    EXPECT_EQ(s.batteryLifePercent, 16);
    EXPECT_EQ(s.batteryFlag, BATTERY_FLAG_LOW);

    Supply("AC", {{"type", "Mains"}, {"online", "1"}});
    Supply("BAT0", {{"type", "Battery"}, {"capacity", "140"}, {"status", "Charging"}});
    s = GetPowerStatus();
    EXPECT_EQ(s.acLineStatus, AC_LINE_ONLINE);
    EXPECT_EQ(s.batteryLifePercent, 100);
    EXPECT_EQ(s.batteryFlag, BATTERY_FLAG_HIGH | BATTERY_FLAG_CHARGING);

    Supply("BAT0", {{"type", "Battery"}, {"capacity", "garbage"}});
    EXPECT_EQ(GetPowerStatus().batteryLifePercent, BATTERY_PERCENTAGE_UNKNOWN);
}

TEST_F(StandIns, KeyboardRepeatAnswersAndNotices) {
    KeyRepeatInfo info;
    ASSERT_TRUE(GetKeyRepeatInfo(info));
    EXPECT_EQ(info.delayCount, -1);
    EXPECT_EQ(info.rateCount, -1);
    EXPECT_EQ(info.initialDelay, 500);
    int32_t v[4] = {};
    ASSERT_TRUE(GetKeyRepeatValues(v, 4));
    EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{250, 1000, 2, 30}));
    EXPECT_FALSE(GetKeyRepeatValues(v, 3));

    ASSERT_TRUE(plat::WriteRegistryDword("HKEY_CURRENT_USER\\ControlPanel\\Keybd", "InitialDelay", 750));
    ASSERT_TRUE(plat::WriteRegistryDword("HKEY_CURRENT_USER\\ControlPanel\\Keybd", "RepeatRate", 0));
    GetKeyRepeatInfo(info);
    EXPECT_EQ(info.initialDelay, 750);
    EXPECT_EQ(info.repeatRate, 0);

    SetKeyRepeatRanges({{200, 300, 400}, false, {5, 9}, true});
    GetKeyRepeatInfo(info);
    EXPECT_EQ(info.delayCount, 3);
    int32_t w[5] = {};
    ASSERT_TRUE(GetKeyRepeatValues(w, 5));
    EXPECT_EQ(w[2], 400);
    EXPECT_EQ(w[4], 9);

    const int before = KeyboardChangeNotices();
    NotifyKeyboardChanged();
    EXPECT_EQ(KeyboardChangeNotices(), before + 1);
}

TEST_F(StandIns, FileTimeRoundTrip) {
    SYSTEMTIME st{2024, 2, 0, 29, 23, 59, 58, 123};
    uint64_t ft = 0;
    ASSERT_TRUE(SystemTimeToFileTime(st, ft));
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(ft + 2 * 10000000ULL, back));
    EXPECT_EQ(back.wYear, 2024);
    EXPECT_EQ(back.wMonth, 3);
    EXPECT_EQ(back.wDay, 1);
    EXPECT_EQ(back.wDayOfWeek, 5); // a Friday
    EXPECT_EQ(back.wSecond, 0);
    EXPECT_EQ(back.wMilliseconds, 123);
    EXPECT_FALSE(SystemTimeToFileTime({2023, 2, 0, 29, 0, 0, 0, 0}, ft));
    EXPECT_FALSE(SystemTimeToFileTime({2023, 13, 0, 1, 0, 0, 0, 0}, ft));
}

TEST_F(StandIns, DeviceClockKeepsItsOwnLocalTimeAndZone) {
    SYSTEMTIME st;
    GetLocalTime(st);
    EXPECT_EQ(st.wHour, 15); // a fresh device runs on universal time
    ASSERT_TRUE(SetLocalTime({2025, 6, 0, 15, 10, 0, 0, 0}));
    clock.Stop(1'750'000'000'000 + 61'000);
    GetLocalTime(st);
    EXPECT_EQ(st.wHour, 10);
    EXPECT_EQ(st.wMinute, 1);
    EXPECT_EQ(st.wSecond, 1);
    EXPECT_EQ(st.wDayOfWeek, 0);

    // A zone 180 minutes east with daylight time from the last Sunday of March to the last of October.
    TIME_ZONE_INFORMATION tz{};
    tz.Bias = -180;
    tz.DaylightBias = -60;
    tz.DaylightDate = {0, 3, 0, 5, 2, 0, 0, 0};
    tz.StandardDate = {0, 10, 0, 5, 3, 0, 0, 0};
    std::u16string name = u"Москва";
    std::copy(name.begin(), name.end(), tz.StandardName);
    ASSERT_TRUE(SetTimeZoneInformation(tz));
    TIME_ZONE_INFORMATION now;
    EXPECT_EQ(GetTimeZoneInformation(now), TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(std::u16string(now.StandardName), name);
    GetLocalTime(st);
    EXPECT_EQ(st.wHour, 10); // the zone does not move local time
    GetSystemTime(st);
    EXPECT_EQ(st.wHour, 6); // 10:01 - 4 h
    // The last Sunday of March 2025 is the 30th; the last of October the 26th.
    EXPECT_FALSE(IsDaylightTime(tz, {2025, 3, 0, 30, 1, 59, 0, 0}));
    EXPECT_TRUE(IsDaylightTime(tz, {2025, 3, 0, 30, 2, 0, 0, 0}));
    EXPECT_TRUE(IsDaylightTime(tz, {2025, 10, 0, 26, 2, 59, 0, 0}));
    EXPECT_FALSE(IsDaylightTime(tz, {2025, 10, 0, 26, 3, 0, 0, 0}));
    // Kept in the device root, never the host's clock.
    EXPECT_TRUE(fs::exists(root + "/.clock"));
    EXPECT_EQ(plat::NowUnixMs(), 1'750'000'000'000 + 61'000);
    std::ofstream(root + "/.clock") << "offset_ms=zz\nbias=99999\n";
    GetLocalTime(st);
    EXPECT_EQ(st.wHour, 15); // broken values: back to universal time
    EXPECT_EQ(GetTimeZoneInformation(now), TIME_ZONE_ID_UNKNOWN);
    EXPECT_EQ(now.Bias, 0);
}

// A link put under the clock file's working name from outside (to a file of the host) is not written
// through: the clock is kept all the same and the file the link leads to keeps its bytes.
TEST_F(StandIns, TheClockIsNeverWrittenThroughALinkUnderItsWorkingName) {
    const std::string outside = Path("outside.txt");
    std::ofstream(outside) << "the host's own file";
    fs::create_symlink(outside, root + "/.clock.tmp" + std::to_string(::getpid()));
    ASSERT_TRUE(SetLocalTime({2025, 6, 0, 15, 10, 0, 0, 0}));
    std::ifstream in(outside);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the host's own file");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root + "/.clock")));
    SYSTEMTIME st;
    GetLocalTime(st);
    EXPECT_EQ(st.wHour, 10);
}

} // namespace
