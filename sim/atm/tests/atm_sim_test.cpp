/*
 * Checks the simulated devices at two levels: inside the test process, where a scope puts an
 * AtmSim behind atm::OpenDevice, and as the program atmsim in a child process, reached through the
 * socket variables. In both, the requests go out through the client functions of handheld_tools,
 * and the checks read what they left in the simulator's state and log. The in-process tests need
 * the socket variables unset; the program tests start atmsim first and open their handles
 * afterwards.
 */
#include "sim/atm/atm_sim.h"

#include "handheld_tools/atm/atm.h"
#include "platform/core/clock.h"
#include "platform/core/tests/fixed_clock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using sim::atm::AtmSim;
using sim::atm::AtmSimScope;
namespace fs = std::filesystem;

class AtmSimTest : public ::testing::Test {
protected:
    // A variable left over from the shell would name a socket, and the requests could then go to a
    // simulator outside this process whose log and state the test cannot see.
    void SetUp() override {
        for (const char* v : {"LUMETRA_ATM1_SOCKET", "LUMETRA_PMR1_SOCKET", "LUMETRA_RDL1_SOCKET"})
            unsetenv(v);
    }
    // The order of these members matters: the scope takes the simulator built before it, and is
    // destroyed before this pointer is released.
    std::shared_ptr<AtmSim> sim = std::make_shared<AtmSim>();
    AtmSimScope scope{sim};
    // The time stands still at this value, so the log's time stamps can be compared exactly.
    ScopedClock clock{1'700'000'000'000};
};

// The log is cleared before each code of the table, so the single record found afterwards belongs
// to that code alone.
TEST_F(AtmSimTest, EachCodeArrivesAsThreeBytesByItsControlCode) {
    auto h = atm::OpenDevice(atm::kAtmDevice);
    ASSERT_NE(h, nullptr);
    for (const atm::AtmCode& c : atm::kAtmCodes) {
        SCOPED_TRACE(c.name);
        sim->ClearLog();
        uint8_t value = 0xEE;
        if (c.kind == atm::AtmKind::Query)
            EXPECT_TRUE(atm::AtmQuery(h.get(), c.code, value));
        else
            atm::AtmCommand(h.get(), c.code, c.code == atm::ATM_SET_TEMP_DEPENDENCE ? 2 : 7);
        const auto log = sim->Log();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].ok);
        EXPECT_EQ(log[0].device, "ATM1:");
        EXPECT_EQ(log[0].code, c.kind == atm::AtmKind::Query ? atm::IOCTL_ATM_QUERY : atm::IOCTL_ATM_COMMAND);
        // The argument 7 does not fit the temperature dependence: the controller takes 6 minus the
        // level, and 6 - 7 would be below level 0. That code is therefore sent with 2, which
        // stands for level 4.
        const uint8_t arg = c.kind == atm::AtmKind::Query ? 0 : c.code == atm::ATM_SET_TEMP_DEPENDENCE ? 2 : 7;
        EXPECT_EQ(log[0].in, (std::vector<uint8_t>{c.code, arg, 0}));
        EXPECT_EQ(log[0].timeMs, 1'700'000'000'000);
    }
    // What the commands left behind: contrast 7, dependence level 6 - 2, beep off, 2 Hz, indicator off.
    const auto s = sim->State();
    EXPECT_EQ(s.contrast, 7);
    EXPECT_EQ(s.tempLevel, 4);
    EXPECT_FALSE(s.beep);
    EXPECT_EQ(s.laser, sim::atm::Laser::Hz2); // 0xDC comes after 0xD7
    EXPECT_FALSE(s.indicator);
}

// The name is given in lower case here, so the test also shows that case does not matter when
// opening.
TEST_F(AtmSimTest, QueriesAnswerInByteOne) {
    sim->SetState({.contrast = 201, .tempLevel = 2});
    auto h = atm::OpenDevice("atm1:");
    uint8_t v = 0;
    ASSERT_TRUE(atm::AtmQuery(h.get(), atm::ATM_GET_CONTRAST, v));
    EXPECT_EQ(v, 201);
    ASSERT_TRUE(atm::AtmQuery(h.get(), atm::ATM_GET_TEMP_DEPENDENCE, v));
    EXPECT_EQ(v, 4); // 6 minus the level
    // Zero does not follow the rule of 6 minus the level, which would give 6, one above the top
    // level 5. It switches the dependence off.
    atm::AtmCommand(h.get(), atm::ATM_SET_TEMP_DEPENDENCE, 0);
    ASSERT_TRUE(atm::AtmQuery(h.get(), atm::ATM_GET_TEMP_DEPENDENCE, v));
    EXPECT_EQ(v, 6); // off reads back as level 0
    // Switching the measurement on goes out as a query although it changes the state, so the
    // effect is checked on the indicator and not on the byte that came back.
    ASSERT_TRUE(atm::AtmQuery(h.get(), atm::ATM_MEASURE_ON, v));
    EXPECT_TRUE(sim->State().indicator);
    // A query code sent as a command is refused, and still recorded.
    sim->ClearLog();
    atm::AtmCommand(h.get(), atm::ATM_GET_CONTRAST);
    ASSERT_EQ(sim->Log().size(), 1u);
    EXPECT_FALSE(sim->Log()[0].ok);
}

// SetKnobs replaces the whole set for the device: the second call names only failQueries, which
// puts absent back to false and lets the device open again.
TEST_F(AtmSimTest, KnobsMissingFailingSilent) {
    sim->SetKnobs("ATM1:", {.absent = true});
    EXPECT_EQ(atm::OpenDevice(atm::kAtmDevice), nullptr);
    atm::AtmCommand(nullptr, atm::ATM_KEY_BEEP_ON); // what a program without the controller does
    EXPECT_TRUE(sim->Log().empty());

    sim->SetKnobs("ATM1:", {.failQueries = true});
    auto h = atm::OpenDevice(atm::kAtmDevice);
    ASSERT_NE(h, nullptr);
    uint8_t v = 99;
    EXPECT_FALSE(atm::AtmQuery(h.get(), atm::ATM_GET_CONTRAST, v));
    // A failed query must leave the caller's variable alone, so the 99 put in before is still
    // there.
    EXPECT_EQ(v, 99);
    atm::AtmCommand(h.get(), atm::ATM_SET_CONTRAST, 10); // commands still work
    EXPECT_EQ(sim->State().contrast, 10);

    // The handle opened earlier is kept on purpose: new knobs apply to handles that are already
    // open.
    sim->SetKnobs("ATM1:", {.silentMs = 3000});
    const int64_t before = plat::NowUnixMs();
    EXPECT_FALSE(atm::AtmQuery(h.get(), atm::ATM_GET_CONTRAST, v));
    EXPECT_EQ(plat::NowUnixMs() - before, 3000); // waited on the virtual clock
}

TEST_F(AtmSimTest, ContrastAndLaserDriversShareTheState) {
    auto atmHandle = atm::OpenDevice(atm::kAtmDevice);
    auto pmr = atm::OpenDevice(atm::kPmrDevice);
    auto rdl = atm::OpenDevice(atm::kRdlDevice);
    ASSERT_TRUE(atmHandle && pmr && rdl);
    atm::PmrSetLevel(pmr.get(), 42);
    uint8_t v = 0;
    ASSERT_TRUE(atm::AtmQuery(atmHandle.get(), atm::ATM_GET_CONTRAST, v));
    EXPECT_EQ(v, 42);
    int32_t level = -1;
    atm::AtmCommand(atmHandle.get(), atm::ATM_SET_CONTRAST, 3);
    ASSERT_TRUE(atm::PmrGetLevel(pmr.get(), level));
    EXPECT_EQ(level, 3);
    // Off stands last in this table because the check of the newest log record below expects it
    // there.
    const std::pair<uint32_t, sim::atm::Laser> modes[] = {{atm::IOCTL_RDL_CONTINUOUS, sim::atm::Laser::Continuous},
                                                          {atm::IOCTL_RDL_1HZ, sim::atm::Laser::Hz1},
                                                          {atm::IOCTL_RDL_2HZ, sim::atm::Laser::Hz2},
                                                          {atm::IOCTL_RDL_OFF, sim::atm::Laser::Off}};
    for (auto [code, laser] : modes) {
        atm::RdlRequest(rdl.get(), code);
        EXPECT_EQ(sim->State().laser, laser);
    }
    EXPECT_EQ(AtmSim::Describe(sim->Log().back()), "RDL1: off ok");
    // The contrast driver takes its level as four bytes, lowest first, so 42 shows as 2A 00 00 00.
    // It is the first record although three devices were opened before it: opening is not logged.
    EXPECT_EQ(AtmSim::Describe(sim->Log()[0]), "PMR1: set 2A 00 00 00 ok");
}

// The contrast belongs to the simulator and not to the handle, so what one handle sets the other
// reads.
TEST_F(AtmSimTest, SeveralHandlesAtOnce) {
    auto a = atm::OpenDevice(atm::kAtmDevice);
    auto b = atm::OpenDevice(atm::kAtmDevice);
    ASSERT_TRUE(a && b);
    atm::AtmCommand(a.get(), atm::ATM_SET_CONTRAST, 77);
    uint8_t v = 0;
    ASSERT_TRUE(atm::AtmQuery(b.get(), atm::ATM_GET_CONTRAST, v));
    EXPECT_EQ(v, 77);
}

// atmsim as a program of its own, reached through the variables, by two clients at once.
class AtmSimProgram : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/atmsim-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    // Each test that started the program also checks its orderly stop: after SIGTERM it must exit
    // by itself with status 0. The directory goes last, when the program no longer uses the
    // sockets and files in it.
    void TearDown() override {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        for (const char* v : {"LUMETRA_ATM1_SOCKET", "LUMETRA_PMR1_SOCKET", "LUMETRA_RDL1_SOCKET"})
            unsetenv(v);
        fs::remove_all(dir);
    }
    // Returns once atm1.sock exists in the test's directory, so the arguments must name that path
    // for --socket; with another path the wait ends in a failure after ten seconds.
    void Start(std::vector<std::string> args) {
        args.insert(args.begin(), ATMSIM_PATH);
        pid = fork();
        if (pid == 0) {
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen("/dev/null", "w", stdout);
            if (!errPath.empty())
                freopen(errPath.c_str(), "w", stderr);
            execv(argv[0], argv.data());
            // Reached only if execv failed. _exit skips the exit handlers and buffered output that
            // the child inherited from the test process.
            _exit(127);
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(dir / "atm1.sock") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(fs::exists(dir / "atm1.sock"));
    }
    // atmsim flushes after each record, so the file can be read while the program is still
    // running.
    std::string Log() const {
        std::ifstream in(dir / "atm.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
    // Stays -1 until Start, which tells TearDown that there is no process to stop.
    pid_t pid = -1;
    std::string errPath; // where the program's stderr goes; empty: the test's own
};

TEST_F(AtmSimProgram, ServesSeveralClientsOnOneState) {
    Start({"--socket", (dir / "atm1.sock").string(), "--pmr", (dir / "pmr1.sock").string(), "--log",
           (dir / "atm.log").string(), "--contrast", "90", "--absent", "PMR1:"});
    setenv("LUMETRA_ATM1_SOCKET", (dir / "atm1.sock").c_str(), 1);
    setenv("LUMETRA_PMR1_SOCKET", (dir / "pmr1.sock").c_str(), 1);
    auto a = atm::OpenDevice(atm::kAtmDevice);
    auto b = atm::OpenDevice(atm::kAtmDevice);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(atm::OpenDevice(atm::kPmrDevice), nullptr); // served, but the device is missing
    EXPECT_EQ(atm::OpenDevice(atm::kRdlDevice), nullptr); // not served at all
    uint8_t v = 0;
    ASSERT_TRUE(atm::AtmQuery(b.get(), atm::ATM_GET_CONTRAST, v));
    EXPECT_EQ(v, 90);
    atm::AtmCommand(a.get(), atm::ATM_SET_CONTRAST, 12);
    ASSERT_TRUE(atm::AtmQuery(b.get(), atm::ATM_GET_CONTRAST, v));
    EXPECT_EQ(v, 12);
    EXPECT_TRUE(atm::AtmQuery(a.get(), atm::ATM_MEASURE_OFF, v));
    // Both clients appear in one log in the order of their requests, and the two failed opens
    // leave no line. The contrast 12 is the 0C behind the code D2.
    EXPECT_EQ(Log(), "ATM1: query D1 00 00 ok\nATM1: command D2 0C 00 ok\nATM1: query D1 00 00 ok\n"
                     "ATM1: query DB 00 00 ok\n");
}

// A FIFO log whose reader goes away ends the log, never the simulator: requests are served on, the loss is
// said once, and the program still stops in order.
TEST_F(AtmSimProgram, AFifoLogWhoseReaderLeavesEndsTheLogNotTheSimulator) {
    const fs::path fifo = dir / "atm.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The reading end must be open before atmsim starts, which otherwise refuses a FIFO without a
    // reader. O_NONBLOCK keeps this open from waiting for a writer, and O_CLOEXEC keeps the child
    // from inheriting a reading end, which would leave the FIFO with a reader after the close
    // below.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // Set before Start, because the child redirects its stderr before it runs the program.
    errPath = (dir / "err.txt").string();
    Start({"--socket", (dir / "atm1.sock").string(), "--log", fifo.string()});
    setenv("LUMETRA_ATM1_SOCKET", (dir / "atm1.sock").c_str(), 1);
    auto a = atm::OpenDevice(atm::kAtmDevice);
    ASSERT_TRUE(a);
    uint8_t v = 0;
    ASSERT_TRUE(atm::AtmQuery(a.get(), atm::ATM_GET_CONTRAST, v));
    char line[128] = {};
    EXPECT_GT(read(reader, line, sizeof line - 1), 0);
    EXPECT_STREQ(line, "ATM1: query D1 00 00 ok\n");
    close(reader);
    // The first of these requests meets the broken FIFO; the other two show that the message is
    // not repeated.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(atm::AtmQuery(a.get(), atm::ATM_GET_CONTRAST, v)) << "request " << i;
    int status = 0;
    // With WNOHANG, 0 means that the child still runs. It is not reaped here, so TearDown can
    // still stop it and check its exit status.
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "atmsim ended: signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::ifstream in(errPath);
    std::stringstream err;
    err << in.rdbuf();
    const std::string said = fifo.string() + ": the log is no longer written: no program reads it any more\n";
    EXPECT_NE(err.str().find(said), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find(said), err.str().rfind(said)) << "said once";
}

// No case gets as far as serving, so waitpid returns by itself. In the second case the 300 is
// refused, being above 255, before the socket x is created.
TEST_F(AtmSimProgram, RefusesWrongUse) {
    struct Case {
        std::vector<std::string> args;
        int code;
    } cases[] = {{{}, 2}, {{"--contrast", "300", "--socket", "x"}, 2}, {{"--absent", "XYZ1:"}, 2}};
    for (auto& c : cases) {
        c.args.insert(c.args.begin(), ATMSIM_PATH);
        const pid_t p = fork();
        if (p == 0) {
            std::vector<char*> argv;
            for (auto& a : c.args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            freopen("/dev/null", "w", stderr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(p, &status, 0);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.code);
    }
}

} // namespace
