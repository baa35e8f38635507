// lnk_device.so as the measurement engine uses it: in-process against the simulated driver, and through
// the socket bridge with boardsim running as a process of its own.
#include "common/base/tests/temp_dir.h"
#include "links/port/link_api.h"
#include "platform/core/clock.h"
#include "platform/core/modules.h"
#include "platform/core/tests/fixed_clock.h"
#include "platform/device/device.h"
#include "sim/board/driver.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program. posix_spawn hands it to boardsim, which so
// inherits this process's environment as it stands at the spawn, before a test has set the socket
// variable.
extern char** environ;

namespace {

// Loads the built library for each test and reaches it through two looked-up symbols, as a program
// without its headers linked in would. Nothing from the library may outlive TearDown, which
// unloads its code.
class DeviceModule : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test starts without the variable, even if the shell had it set; the bridge tests
        // set it themselves once their boardsim is ready.
        unsetenv(plat::kOtdSocketVariable);
        std::string error;
        module_ = plat::LoadModuleFrom(LNK_DEVICE_DIR, "lnk_device.dll", error);
        ASSERT_NE(module_, nullptr) << error;
        connect_ = reinterpret_cast<links::ConnectFn>(plat::ModuleSymbol(module_, "Connect"));
        getDevInfo_ = reinterpret_cast<links::GetDevInfoFn>(plat::ModuleSymbol(module_, "GetDevInfo"));
        ASSERT_TRUE(connect_ && getDevInfo_);
        clock_.Stop(1'000'000);
    }
    void TearDown() override {
        unsetenv(plat::kOtdSocketVariable);
        plat::UnloadModule(module_);
    }

    // Connects through the module and identifies; the identification result.
    int32_t Probe(std::unique_ptr<TOZMDevInfo>& info, int32_t timeout = 800) {
        // The speed asked for is deliberately not the driver's, to show that the request has no
        // effect.
        TPort* p = nullptr;
        const int32_t opened = connect_(&p, "COM1:", 115200, timeout);
        // Connect hands out an object even when its open failed, so ownership is taken before the
        // result is looked at. The port is deleted when Probe returns, while the module holding
        // its destructor is still loaded.
        std::unique_ptr<TPort> port(p);
        EXPECT_EQ(opened, 0);
        // ASSERT macros return without a value and cannot stand in this function, hence the
        // expectation followed by a plain return.
        if (opened != 0)
            return -1;
        // TOtdPort::SetPort drops the 115200 above and puts kOtdSpeed in its place.
        EXPECT_EQ(port->GetSpeed(), 1500000);
        info = std::make_unique<TOZMDevInfo>();
        return getDevInfo_(port.get(), info.get());
    }

    void* module_ = nullptr;
    links::ConnectFn connect_ = nullptr;
    links::GetDevInfoFn getDevInfo_ = nullptr;
    ScopedClock clock_;
};

TEST_F(DeviceModule, ShowsItsFourEntryPoints) {
    for (const char* name : {"Connect", "GetDevInfo", "DllInit", "ServiceFunction"})
        EXPECT_NE(plat::ModuleSymbol(module_, name), nullptr) << name;
    // The last two are the mangled names of the type information of TPort and of
    // TPort::Read(void*, int): C++ symbols must stay hidden. GetModuleVersion is an export of the
    // serial link alone.
    for (const char* name : {"GetModuleVersion", "_ZTI5TPort", "_ZN5TPort4ReadEPvi"})
        EXPECT_EQ(plat::ModuleSymbol(module_, name), nullptr) << name;
}

TEST_F(DeviceModule, IdentifiesTheSimulatorInProcess) {
    sim::board::SimBoardDriverScope scope; // registered in this program, seen by the module
    std::unique_ptr<TOZMDevInfo> info;
    ASSERT_EQ(Probe(info), 0);
    EXPECT_EQ(info->modelId, 620);
    EXPECT_EQ(info->deviceType, 'S');
    // None of the four open requests is the reset code, so the one reset counted comes from the
    // identification.
    EXPECT_EQ(scope.Sim().ResetCount(), 1u);
}

// boardsim started with an argument list, serving on a socket in a folder of its own.
class BoardsimProcess {
public:
    // When the folder or the spawn fails, pid_ stays or becomes -1; Ready then gives false and
    // Stop gives -1, so the test fails at its first assertion.
    explicit BoardsimProcess(std::vector<std::string> options) {
        if (dir_.path.empty())
            return;
        socket_ = dir_.Path("otd1.sock");
        std::vector<std::string> args = {BOARDSIM_PATH, "--socket", socket_};
        args.insert(args.end(), options.begin(), options.end());
        // These pointers lead into the strings of args, which must not change from here until the
        // spawn has returned.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        // posix_spawn returns the error number itself, and the pid is not to be relied on after a
        // failure.
        if (posix_spawn(&pid_, BOARDSIM_PATH, nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
    }
    // The destructor body runs before the members go, so the server has ended before its folder is
    // removed.
    ~BoardsimProcess() { Stop(); }
    // Waits (a bounded while) until the socket takes connections.
    bool Ready() {
        // At most 500 rounds of 10 ms, about five seconds. This is real time, since a stopped
        // clock in this process does not hold for another one.
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            struct stat st {};
            if (stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Stops the process; its exit status (-1 when it did not end normally).
    int Stop() {
        // A second call, such as the destructor's after a test's own, must not signal or wait for
        // a pid already reaped; it gets the remembered status.
        if (pid_ <= 0)
            return status_;
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        // Death by the signal itself gives -1, so a 0 shows that boardsim caught SIGTERM and
        // exited in order.
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }
    const std::string& Socket() const { return socket_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    TempFolder dir_;
    std::string socket_;
};

TEST_F(DeviceModule, IdentifiesBoardsimThroughTheBridge) {
    // Model, clock and word differ from the 620, 40.20 and 576 that an unchanged simulator gives,
    // so the values checked below can only have come from these options.
    BoardsimProcess boardsim({"--model", "650", "--version", "107", "--clock", "40.96", "--word", "600"});
    ASSERT_TRUE(boardsim.Ready());
    setenv(plat::kOtdSocketVariable, boardsim.Socket().c_str(), 1);
    std::unique_ptr<TOZMDevInfo> info;
    ASSERT_EQ(Probe(info), 0);
    EXPECT_EQ(info->protocolVersion, 107);
    EXPECT_EQ(info->modelId, 650);
    EXPECT_NEAR(info->clock, 40.96, 1e-9);
    EXPECT_EQ(info->passportWord, 600);
    EXPECT_EQ(boardsim.Stop(), 0);
    struct stat st {};
    EXPECT_NE(stat(boardsim.Socket().c_str(), &st), 0); // the socket went with the server
}

TEST_F(DeviceModule, ABoardsimThatGreetsAfterItsResetIsIdentified) {
    // Both protocol versions are tried, because a greeting left in the queue would be read as the
    // first answer of either.
    for (const char* version : {"108", "107"}) {
        SCOPED_TRACE(version);
        BoardsimProcess boardsim({"--greeting", "4F4B", "--version", version});
        ASSERT_TRUE(boardsim.Ready());
        setenv(plat::kOtdSocketVariable, boardsim.Socket().c_str(), 1);
        std::unique_ptr<TOZMDevInfo> info;
        ASSERT_EQ(Probe(info), 0);
        EXPECT_EQ(info->deviceType, 'S');
        EXPECT_EQ(info->protocolVersion, std::stoi(version));
        EXPECT_EQ(info->modelId, 620);
        EXPECT_NEAR(info->clock, 40.20, 1e-9);
    }
}

TEST_F(DeviceModule, BridgeCarriesBoardFaults) {
    BoardsimProcess boardsim({"--wrong-check"});
    ASSERT_TRUE(boardsim.Ready());
    setenv(plat::kOtdSocketVariable, boardsim.Socket().c_str(), 1);
    std::unique_ptr<TOZMDevInfo> info;
    // The same result as a wrong check word gives on the serial link: the fault crosses the socket
    // as a wrong answer, not as a broken connection.
    ASSERT_EQ(Probe(info, 100), 7);
    EXPECT_EQ(info->modelId, 0);
}

} // namespace
