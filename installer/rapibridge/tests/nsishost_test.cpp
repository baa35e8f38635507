// As a user, without a window: the built nsishost runs an installer script against the built
// handheldsim and prints the page.
#include "common/base/tests/temp_dir.h"
#include "installer/rapibridge/tests/run_to_end.h"
#include "sim/handheld/testing/child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;

class NsishostUser : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        socket_ = Path("run/rapi.sock");
        setenv("LUMETRA_RAPI_SOCKET", socket_.c_str(), 1);
        fs::create_directories(Path("handheld/device/Temp"));
        Write(Path("handheld/device/Temp/Quindrel.dll"), "agent");
    }
    void TearDown() override {
        handheld_.Stop();
        unsetenv("LUMETRA_RAPI_SOCKET");
        TempDirTest::TearDown();
    }
    int Nsishost(const std::string& script, std::string& output) {
        Write(Path("setup.nsh"), script);
        return RunToEnd({NSISHOST_PATH, Path("setup.nsh")}, output, Path("out.txt"));
    }
    std::string socket_;
    ChildProcess handheld_;
};

TEST_F(NsishostUser, WaitsForTheHandheldSetsTextsAndPressesNext) {
    ASSERT_TRUE(handheld_.Start({HANDHELDSIM_PATH, "--socket", socket_, "--data-root", Path("handheld")}));
    std::string out;
    const int status = Nsishost(R"(# the connection page of a handheld install
Label 1002 ""
ProgressBar 1003 hidden
Button 1004 "Retry" hidden
rapibridge::Load
Pop "loaded"
rapibridge::StartWaitForConnectionTimeout 1001 1002 1003 1004 "Handheld connected" "No handheld found" "Waiting for the handheld..."
rapibridge::SetControlText 1002 "Ready to install"
rapibridge::ShutDownProgressBar 1003
rapibridge::SimulateNextButtonClick
rapibridge::SetActive
Expect posted 1
Expect text 1002 "Ready to install"
rapibridge::CanInstallToDevice
Pop "1"
rapibridge::Unload
)",
                                out);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("page: text 1002 Waiting for the handheld..."), std::string::npos) << out;
    EXPECT_NE(out.find("page: text 1002 Handheld connected"), std::string::npos) << out;
    EXPECT_NE(out.find("posted WM_COMMAND id 1 (control 1001) to 1000"), std::string::npos) << out;
    EXPECT_NE(out.find("  1002 label id 1002 \"Ready to install\" visible enabled"), std::string::npos) << out;
    EXPECT_NE(out.find("lines held"), std::string::npos) << out;
}

TEST_F(NsishostUser, ALineThatDoesNotHoldIsNamed) {
    std::string out;
    EXPECT_EQ(Nsishost("rapibridge::Load\nPop \"loaded\"\nrapibridge::NoSuchExport 1\nrapibridge::Load\n", out), 1);
    EXPECT_NE(out.find("setup.nsh:3: rapibridge has no export NoSuchExport"), std::string::npos) << out;
    EXPECT_EQ(Nsishost("noplugin::Load\n", out), 1);
    EXPECT_NE(out.find("setup.nsh:1: cannot load plug-in noplugin"), std::string::npos) << out;
    EXPECT_EQ(Nsishost("dirguard::Load\nPop \"unloaded\"\n", out), 1);
    EXPECT_NE(out.find("setup.nsh:2: popped \"loaded\", expected \"unloaded\""), std::string::npos) << out;
}

// What a script did not take is named on stderr with its line; the page alone goes to stdout.
TEST_F(NsishostUser, BadNumbersAndOversizedDefinesAreRefusedAndAByteOrderMarkIsSkipped) {
    std::string chain = "!define D0 \"xx\"\n";
    for (int i = 1; i <= 40; ++i)
        chain += "!define D" + std::to_string(i) + " \"${D" + std::to_string(i - 1) + "}${D" + std::to_string(i - 1) + "}\"\n";
    chain += "Echo ${D40}\n";
    const std::string int32 = "from 0 to 2147483647";
    const struct Case {
        std::string script;
        int status;
        std::string err;
    } cases[] = {
        {"Sleep 99999999999999999999\n", 1, "setup.nsh:1: \"99999999999999999999\" is not a number " + int32},
        {"Sleep abc\n", 1, "setup.nsh:1: \"abc\" is not a number " + int32},
        {"Echo a\nSleep -1\n", 1, "setup.nsh:2: \"-1\" is not a number " + int32},
        {"Timeout 2147483648\n", 1, "\"2147483648\" is not a number " + int32},
        {"Label 4294967296 \"x\"\n", 1, "\"4294967296\" is not a number from 0 to 4294967295"},
        {"Expect posted 65536\n", 1, "\"65536\" is not a number from 0 to 65535"},
        {"Expect visible 1001 2\n", 1, "\"2\" is not a number from 0 to 1"},
        // Doubling from 2 bytes passes 64 KiB at the sixteenth define.
        {chain, 1, "setup.nsh:17: ${D15} makes a text of more than 65536 bytes"},
        {"\xEF\xBB\xBF# made by an editor\nEcho held\n", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.substr(0, 40));
        Write(Path("setup.nsh"), c.script);
        const std::string err = Path("err.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, Path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = NSISHOST_PATH, script = Path("setup.nsh");
        char* argv[] = {program.data(), script.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = -1;
        waitpid(pid, &status, 0);
        const std::string out = Read(Path("out.txt")), said = Read(err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << out << said;
        EXPECT_LT(out.size() + said.size(), 10000u);
        if (c.status == 0) {
            EXPECT_EQ(said, "");
            EXPECT_NE(out.find("held\n"), std::string::npos) << out;
        } else {
            EXPECT_NE(said.find("nsishost: " + script + ":"), std::string::npos) << said;
            EXPECT_NE(said.find(c.err), std::string::npos) << said;
            EXPECT_EQ(out.find("setup.nsh:"), std::string::npos) << out;
        }
    }
}

} // namespace
