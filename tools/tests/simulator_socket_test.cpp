// The four simulators' sockets, as users run them side by side: a simulator takes away at its stop only
// the socket it made, never one that replaced it; none serves in a folder where anyone could replace its
// socket; a stale socket of another user is named as such and left alone.
#include "common/base/tests/temp_dir.h"
#include "platform/core/socket_path.h"
#include "sim/handheld/testing/child.h"
#include "tools/tests/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

using toolstest::Ran;

// Runs a simulator that is expected to end by itself (killed after 30 s).
Ran RunToEnd(const std::vector<std::string>& args, const std::string& errFile) {
    return toolstest::RunProgram(args, "/dev/null", errFile, 30000);
}

bool Served(const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        if (plat::SocketIsServed(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A socket file whose server is gone.
void LeaveStaleSocket(const std::string& path) {
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
    close(fd);
}

struct Simulator {
    const char* name;
    std::vector<std::string> args; // without the socket
};

std::vector<Simulator> Simulators(const std::string& dataRoot) {
    return {
        {"boardsim", {BOARDSIM_PATH}},
        {"atmsim", {ATMSIM_PATH}},
        {"kq5sim", {KQ5SIM_PATH}},
        {"handheldsim", {HANDHELDSIM_PATH, "--data-root", dataRoot}},
    };
}

std::vector<std::string> On(const Simulator& s, const std::string& socket) {
    std::vector<std::string> args = s.args;
    args.push_back("--socket");
    args.push_back(socket);
    return args;
}

class SimulatorSocket : public TempDirTest {};

// A serves S; S is removed and B serves S; A's stop leaves B's socket to B.
TEST_F(SimulatorSocket, ASocketReplacedUnderASimulatorSurvivesItsStop) {
    fs::create_directories(dir + "/run");
    fs::permissions(dir + "/run", fs::perms::owner_all, fs::perm_options::replace);
    const std::string socket = dir + "/run/dev.sock";
    for (const Simulator& s : Simulators(dir)) {
        SCOPED_TRACE(s.name);
        ChildProcess a, b;
        ASSERT_TRUE(a.Start(On(s, socket)));
        ASSERT_TRUE(Served(socket));
        const plat::SocketFile first = plat::SocketFileAt(socket);
        ASSERT_TRUE(fs::remove(socket));
        ASSERT_TRUE(b.Start(On(s, socket)));
        ASSERT_TRUE(Served(socket));
        const plat::SocketFile second = plat::SocketFileAt(socket);
        ASSERT_NE(second.inode, first.inode);
        EXPECT_EQ(a.Stop(), 0);
        EXPECT_TRUE(plat::SocketIsServed(socket)) << "the second simulator still serves its socket";
        EXPECT_EQ(plat::SocketFileAt(socket).inode, second.inode);
        EXPECT_EQ(b.Stop(), 0);
        EXPECT_FALSE(fs::exists(socket)) << "the second took its own socket along";
    }
}

// Where anyone may replace a socket (a folder others may write, without the sticky bit) no simulator
// serves, and all say why in the same words; a stale socket there is left as it is.
TEST_F(SimulatorSocket, EverySimulatorRefusesAFolderOthersMayWriteWithoutTheStickyBit) {
    const std::string open = dir + "/open";
    fs::create_directories(open);
    ASSERT_EQ(chmod(open.c_str(), 0777), 0);
    const std::string socket = open + "/dev.sock";
    ASSERT_NO_FATAL_FAILURE(LeaveStaleSocket(socket));
    const std::string says = "its folder " + open + " may be written by others and has no sticky bit";
    for (const Simulator& s : Simulators(dir)) {
        SCOPED_TRACE(s.name);
        const Ran r = RunToEnd(On(s, socket), dir + "/err.txt");
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(socket), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
        EXPECT_TRUE(fs::is_socket(socket)) << "the stale socket is not removed";
    }
}

// A stale socket of another user is that user's: named so, not "Address already in use", and kept. In a
// folder with the sticky bit (as /tmp) for those that serve there, in a private one for kq5sim.
TEST_F(SimulatorSocket, AStaleSocketOfAnotherUserIsNamedAsSuchAndKept) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a socket of another user can only be made by root here";
    const uid_t other = 65534;
    const std::string sticky = dir + "/sticky", own = dir + "/own";
    fs::create_directories(sticky);
    fs::create_directories(own);
    ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
    ASSERT_EQ(chmod(own.c_str(), 0700), 0);
    for (const Simulator& s : Simulators(dir)) {
        SCOPED_TRACE(s.name);
        const std::string socket = (std::string(s.name) == "kq5sim" ? own : sticky) + "/dev.sock";
        fs::remove(socket);
        ASSERT_NO_FATAL_FAILURE(LeaveStaleSocket(socket));
        ASSERT_EQ(lchown(socket.c_str(), other, other), 0);
        const Ran r = RunToEnd(On(s, socket), dir + "/err.txt");
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find(socket + ": it is a socket of user "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("uid 65534"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("already in use"), std::string::npos) << r.err;
        struct stat st {};
        ASSERT_EQ(lstat(socket.c_str(), &st), 0) << "the other user's socket stays";
        EXPECT_EQ(st.st_uid, other);
    }
}

} // namespace
