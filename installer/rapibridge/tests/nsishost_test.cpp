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

} // namespace
