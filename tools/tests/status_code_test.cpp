// Exit statuses a script can trust: a failure is never reported as success, a value out of its range is
// refused by name, and a file that cannot be opened is named with the reason.
#include "common/base/tests/temp_dir.h"
#include "sim/handheld/testing/child.h"
#include "tools/tests/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace statuscodes {

namespace fs = std::filesystem;

using Outcome = toolstest::Ran;
using toolstest::Slurp;

// Runs a program to its end (killed after a minute), stdin empty.
Outcome RunTool(const std::vector<std::string>& args, const std::string& dir) {
    return toolstest::RunProgram(args, dir + "/status-out.txt", dir + "/status-err.txt");
}

// Environment variables set (or, with nullopt, removed) for a scope.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class StatusCodes : public TempDirTest {};

TEST_F(StatusCodes, FailuresAndRefusedValuesEndNonZeroWithTheReason) {
    const std::string trace = Path("span.sor");
    ASSERT_EQ(RunTool({FIBREGEN_PATH, "25 km span", "1", trace}, dir).code, 0);
    fs::create_directories(Path("folder.sor"));
    ASSERT_EQ(mkfifo(Path("fifo.sor").c_str(), 0600), 0);
    fs::create_symlink("loop-b.sor", Path("loop-a.sor"));
    fs::create_symlink("loop-a.sor", Path("loop-b.sor"));
    { std::ofstream(Path("huge.sor")) << "x"; }
    fs::resize_file(Path("huge.sor"), (uintmax_t{2} << 30) + 1); // sparse: nothing of it is written
    fs::create_directories(Path("scored/Maker"));
    fs::copy_file(trace, Path("scored/Maker/span.sor"));
    { std::ofstream(Path("scored/Maker/broken.sor")) << "no trace"; }
    const std::string socket = Path("run/sim.sock");
    const struct Case {
        std::vector<std::string> args;
        int code;
        std::string says;
    } cases[] = {
        {{SORTOOL_PATH, "events", Path("folder.sor")}, 1, "not loaded: cannot open the file: it is a folder"},
        {{SORTOOL_PATH, "events", Path("fifo.sor")}, 1, "not loaded: cannot open the file: it is a FIFO"},
        {{SORTOOL_PATH, "dump", Path("loop-a.sor")}, 1,
         "not loaded: cannot open the file: Too many levels of symbolic links"},
        {{SORTOOL_PATH, "resave", Path("huge.sor"), Path("out.sor")}, 1,
         "not loaded: cannot open the file: it is larger than 2 GiB"},
        {{SORTOOL_PATH, "events", Path("absent.sor")}, 1, "not loaded: cannot open the file: No such file or directory"},
        {{SORTOOL_PATH, "analyse", "--score", Path("scored")}, 1, Path("scored") + ": 1 of 2 SOR files not loaded"},
        {{"bash", LUMETRA_SOURCE_DIR "/scripts/test.sh", "--frobnicate"}, 2, "test: unknown option --frobnicate"},
        {{"bash", LUMETRA_SOURCE_DIR "/scripts/deps.sh", "--frobnicate"}, 2, "deps: unknown option --frobnicate"},
        // Leading zeros are decimal: 0256 is past 255 (as octal it would be 174).
        {{ATMSIM_PATH, "--socket", socket, "--contrast", "0256"}, 2, "--contrast 0256: is not a number from 0 to 255"},
        {{KQ5SIM_PATH, "--socket", socket, "--points", "0100000"}, 2,
         "--points 0100000: is not a number from 1 to 65535"},
        {{HANDHELDSIM_PATH, "--socket", socket, "--agent-free", "99999999999999999999999"}, 2,
         "--agent-free 99999999999999999999999: is not a byte count"},
        {{LINKPROBE_PATH, "lnk_device.dll", "COM1:", "-5"}, 2, "SPEED -5: is not a whole number from 0 to 2147483647"},
        {{LINKPROBE_PATH, "lnk_device.dll", "COM1:", "0", "99999999999"}, 2,
         "TIMEOUT 99999999999: is not a whole number from 0 to 3600000"},
        {{LINKPROBE_PATH, "lnk_device.dll", "COM1:", "0", "-1"}, 2, "TIMEOUT -1: is not a whole number"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
        const Outcome r = RunTool(c.args, dir);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    const Outcome help = RunTool({"bash", LUMETRA_SOURCE_DIR "/scripts/deps.sh", "--help"}, dir);
    EXPECT_EQ(help.code, 0) << help.err;
    EXPECT_EQ(help.out.rfind("usage: scripts/deps.sh", 0), 0u) << help.out;
    EXPECT_FALSE(fs::exists(Path("out.sor")));
    EXPECT_FALSE(fs::exists(socket)) << "no refused start serves";
}

// A number with a leading zero is taken as the decimal number it reads as, where octal has no 9.
TEST_F(StatusCodes, ASimulatorTakesALeadingZeroAsDecimal) {
    fs::create_directories(Path("run"));
    fs::permissions(Path("run"), fs::perms::owner_all);
    const std::string socket = Path("run/sim.sock");
    for (const auto& start : {std::vector<std::string>{ATMSIM_PATH, "--socket", socket, "--contrast", "09"},
                              std::vector<std::string>{KQ5SIM_PATH, "--socket", socket, "--points", "09"}}) {
        SCOPED_TRACE(start[0]);
        ChildProcess sim;
        ASSERT_TRUE(sim.Start(start));
        EXPECT_TRUE(ChildProcess::WaitForFile(socket));
        EXPECT_EQ(sim.Stop(), 0);
    }
}

// scripts/run.sh as a script calls it, on a build of its own (the real sortool behind a stand-in that can
// fail the analysis) and without a display: a failed analysis ends it non-zero, and after "--" a file
// whose name begins with "-" is shown and analysed.
TEST_F(StatusCodes, RunScriptEndsNonZeroWhenTheAnalysisFailsAndTakesADashNameAfterTheDoubleDash) {
    const std::string build = Path("build"), tools = Path("bin");
    fs::create_directories(build + "/tools/sortool");
    fs::create_directories(tools);
    // The build is there already and every package is installed: nothing is built or installed.
    Write(tools + "/cmake", "#!/bin/sh\nexit 0\n");
    Write(tools + "/dpkg-query", "#!/bin/sh\nprintf 'install ok installed'\n");
    Write(build + "/tools/sortool/sortool",
          std::string("#!/bin/sh\n"
                      "if [ \"$1\" = analyse ] && [ -n \"${FAIL_ANALYSIS:-}\" ]; then\n"
                      "  echo \"sortool: not analysed: the analysis found the trace unusable\" >&2; exit 1\n"
                      "fi\n"
                      "exec " SORTOOL_PATH " \"$@\"\n"));
    for (const std::string& f : {tools + "/cmake", tools + "/dpkg-query", build + "/tools/sortool/sortool"})
        fs::permissions(f, fs::perms::owner_all);
    ASSERT_EQ(RunTool({FIBREGEN_PATH, "25 km span", "1", Path("-dash.sor")}, dir).code, 0);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const std::string run = "cd \"$1\" && exec bash \"$2\" -- -dash.sor";
    const std::vector<std::string> command = {"bash", "-c", run, "run", dir, LUMETRA_SOURCE_DIR "/scripts/run.sh"};
    {
        ScopedEnvironment env({{"PATH", tools + ":" + path},
                               {"LUMETRA_BUILD_DIR", build},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::nullopt},
                               {"FAIL_ANALYSIS", std::nullopt}});
        const Outcome shown = RunTool(command, dir);
        EXPECT_EQ(shown.code, 0) << shown.err;
        EXPECT_EQ(shown.err.find("unknown option"), std::string::npos) << shown.err;
        EXPECT_NE(shown.out.find("After the automatic analysis:"), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("-dash.sor"), std::string::npos) << shown.out;

        setenv("FAIL_ANALYSIS", "1", 1);
        const Outcome failed = RunTool(command, dir);
        EXPECT_EQ(failed.code, 1) << failed.err;
        EXPECT_NE(failed.err.find("run: the automatic analysis of ./-dash.sor failed"), std::string::npos)
            << failed.err;
        EXPECT_EQ(failed.out.find("After the automatic analysis:"), std::string::npos) << failed.out;
    }
}

} // namespace statuscodes
