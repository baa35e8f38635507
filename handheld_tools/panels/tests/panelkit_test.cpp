/*
 * Checks the registry wrapper against the fixture's private registry, and the single-start rule
 * against the built keyboard program. The registry tests write values, reopen the key and read
 * them back, and also try a wrong type, a missing name and a buffer that is too small. The process
 * test runs real children in a private runtime directory and starts the second only once the first
 * is listening there.
 */
#include "handheld_tools/panels/panelkit.h"
#include "handheld_tools/panels/tests/panel_fixture.h"

#include <QProcess>
#include <QThread>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <signal.h>

namespace {

using panels::CSettingsRegKey;
using panels::RegRoot;

using SettingsRegKey = PanelTest;

TEST_F(SettingsRegKey, ValuesOfEachKind) {
    CSettingsRegKey key;
    // Open does not make a missing key, and reading through a key that is not open gives the
    // caller's default, here 7.
    EXPECT_FALSE(key.Open(RegRoot::CurrentUser, u"ControlPanel\\Keybd"));
    EXPECT_EQ(key.ReadDword(u"InitialDelay", 7), 7u);
    EXPECT_FALSE(key.WriteDword(u"InitialDelay", 1)); // not open
    ASSERT_TRUE(key.Create(RegRoot::CurrentUser, u"ControlPanel\\Keybd"));
    EXPECT_TRUE(key.WriteDword(u"InitialDelay", 500));
    EXPECT_TRUE(key.WriteString(u"Name", u"Клавиатура"));
    key.Close();
    ASSERT_TRUE(key.Open(RegRoot::CurrentUser, u"CONTROLPANEL\\keybd")); // names without case
    EXPECT_EQ(key.ReadDword(u"initialdelay", 0), 500u);
    EXPECT_EQ(key.ReadDword(u"Name", 3), 3u); // not a DWORD
    const char16_t* s = key.ReadString(u"Name");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::u16string(s), u"Клавиатура");
    EXPECT_EQ(key.ReadString(u"Missing"), nullptr);
    char16_t small[4];
    EXPECT_FALSE(key.ReadBuffer(u"Name", small, 4)); // does not fit
    char16_t big[32];
    EXPECT_TRUE(key.ReadBuffer(u"Name", big, 32));
    key.DeleteValue(u"Name");
    EXPECT_EQ(key.ReadString(u"Name"), nullptr);
}

TEST_F(SettingsRegKey, SubkeysAndBinaryValues) {
    CSettingsRegKey zones;
    ASSERT_TRUE(zones.Open(RegRoot::LocalMachine, u"Time Zones"));
    char16_t name[65];
    std::vector<std::u16string> names;
    // EnumSubKey takes no index: the key object keeps the position, so the call after the loop
    // must still return false.
    while (zones.EnumSubKey(name, 65))
        names.emplace_back(name);
    EXPECT_EQ(names.size(), 7u);
    EXPECT_EQ(names.front(), u"UTC");
    EXPECT_FALSE(zones.EnumSubKey(name, 65));
    zones.Close();
    ASSERT_TRUE(zones.Open(RegRoot::LocalMachine, u"Time Zones\\Russian Standard Time"));
    uint8_t tzi[44];
    ASSERT_TRUE(zones.ReadBinary(u"TZI", tzi, sizeof tzi));
    int32_t bias = 0;
    // The value starts with the bias in minutes, UTC minus local time, so UTC+3 reads as -180.
    std::memcpy(&bias, tzi, 4);
    EXPECT_EQ(bias, -180);
    EXPECT_FALSE(zones.ReadBinary(u"TZI", tzi, 40)); // not of that size
}

// The built program, started twice: one dialog.
class SingleStart : public PanelTest {
protected:
    QProcess first, second;
    void TearDown() override {
        // Ends the children before the base teardown undoes the roots they run under; a failed
        // assertion can leave either one running.
        for (QProcess* p : {&first, &second})
            if (p->state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(p->processId()), SIGTERM);
                p->waitForFinished(5000);
            }
        PanelTest::TearDown();
    }
    QProcessEnvironment Environment() {
        // Copied after SetUp, so the children inherit the data and device roots set there.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(Path("run")));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    bool Listening() const {
        // The lock file alone does not count as listening: it shares the prefix but says nothing
        // about a server being ready.
        for (const auto& e : std::filesystem::directory_iterator(Path("run")))
            if (e.path().filename().string().rfind("panel-", 0) == 0 && e.path().extension() != ".lock")
                return true;
        return false;
    }
};

TEST_F(SingleStart, ASecondStartRaisesTheFirstAndEnds) {
    std::filesystem::create_directories(Path("run"));
    std::filesystem::permissions(Path("run"), std::filesystem::perms::owner_all);
    first.setProcessEnvironment(Environment());
    second.setProcessEnvironment(Environment());
    first.start(KBDPANEL_PATH, {});
    ASSERT_TRUE(first.waitForStarted(10000));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Started too early, the second program could become the first itself, so poll every 20 ms for
    // at most 20 s.
    while (!Listening() && std::chrono::steady_clock::now() < until)
        QThread::msleep(20);
    ASSERT_TRUE(Listening());
    second.start(KBDPANEL_PATH, {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
}

} // namespace
