// Every program and script we ship, as a user calls it: --help prints the usage on stdout and ends with 0;
// an unknown option is named, with the usage, on stderr and ends with the one usage status; a bad value is
// named with its option. And the simulators: one owner per socket path.
#include "common/base/tests/temp_dir.h"
#include "platform/core/cli.h"
#include "platform/core/socket_path.h"
#include "sim/handheld/testing/child.h"
#include "tools/tests/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Starts the shipped programs and scripts as child processes and judges them by exit status, by
// what they print on stdout and stderr, and by the files and sockets they leave. Runs that should
// end by themselves go through RunProgram, which waits and hands back a Ran; the socket test also
// needs servers that stay up, so it starts those with ChildProcess or posix_spawn and polls them
// with Served. Most tests walk a table of command lines, with a SCOPED_TRACE to tell which entry
// failed. The capture files, traces and sockets live in the fixture's temporary folder.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using toolstest::Ran;
using toolstest::Slurp;

// Runs a program to its end (killed after a minute).
Ran RunProgram(const std::vector<std::string>& args, const std::string& dir) {
    // Both files are truncated at each start, so two runs at once in one folder would mix their
    // output. The text is copied into the Ran, so an earlier result stays good after a later run.
    return toolstest::RunProgram(args, dir + "/out.txt", dir + "/err.txt");
}

// A program as a user starts it: its path, or bash and a script.
struct Program {
    // Labels failures, and is compared in the test below to except one program from the -h check.
    const char* name;
    // The words that come before the user's arguments. The first is looked up on PATH when it
    // holds no slash, so "bash" needs no folder.
    std::vector<std::string> start;
};

const std::vector<Program>& Shipped() {
    // Built once, on the first call. An entry added here is held to the help and unknown option
    // checks below.
    static const std::vector<Program> programs = {
        {"sortool", {SORTOOL_PATH}},
        {"fibregen", {FIBREGEN_PATH}},
        {"shapesweep", {SHAPESWEEP_PATH}},
        {"eventinject", {EVENTINJECT_PATH}},
        {"simmeas", {SIMMEAS_PATH}},
        {"linkprobe", {LINKPROBE_PATH}},
        {"nsishost", {NSISHOST_PATH}},
        {"boardsim", {BOARDSIM_PATH}},
        {"atmsim", {ATMSIM_PATH}},
        {"kq5sim", {KQ5SIM_PATH}},
        {"handheldsim", {HANDHELDSIM_PATH}},
        {"kbdpanel", {KBDPANEL_PATH}},
        {"dsppanel", {DSPPANEL_PATH}},
        {"clockpanel", {CLOCKPANEL_PATH}},
        {"tonepanel", {TONEPANEL_PATH}},
        {"rdl", {RDL_PATH}},
        {"unitdesk", {UNITDESK_PATH}},
        {"Lumetra", {LUMETRA_PATH}},
        {"lumetra_T", {LUMETRA_T_PATH}},
        {"kitshots", {KITSHOTS_PATH}},
        {"screenshot", {SCREENSHOT_PATH}},
        {"analysisdump", {ANALYSISDUMP_PATH}},
        {"fuzz.sh", {"bash", LUMETRA_SOURCE_DIR "/tools/fuzz.sh"}},
        {"install.sh", {"bash", LUMETRA_SOURCE_DIR "/scripts/install.sh"}},
        {"run.sh", {"bash", LUMETRA_SOURCE_DIR "/scripts/run.sh"}},
        {"screenshot.sh", {"bash", LUMETRA_SOURCE_DIR "/scripts/screenshot.sh"}},
        {"handheld_screenshot.sh", {"bash", LUMETRA_SOURCE_DIR "/scripts/handheld_screenshot.sh"}},
    };
    return programs;
}

// Takes `start` by value, so the shared entry in Shipped() stays as it is: {"bash", "run.sh"} with
// {"--help"} gives three words and leaves the entry at two.
std::vector<std::string> With(std::vector<std::string> start, const std::vector<std::string>& args) {
    start.insert(start.end(), args.begin(), args.end());
    return start;
}

class CommandLine : public TempDirTest {};

TEST_F(CommandLine, EveryProgramAnswersHelpAndRefusesAnUnknownOption) {
    for (const Program& p : Shipped()) {
        SCOPED_TRACE(p.name);
        const Ran help = RunProgram(With(p.start, {"--help"}), dir);
        EXPECT_EQ(help.code, 0) << help.err;
        // rfind from position 0 can match only at the very start: it gives 0 when the text begins
        // with "usage: ", and npos even when the word comes later.
        EXPECT_EQ(help.out.rfind("usage: ", 0), 0u) << help.out;
        EXPECT_EQ(help.err.find("usage:"), std::string::npos) << help.err;
        // -h is --help, but for the desktop program, whose -h sets the caption.
        if (std::string(p.name) != "lumetra_T") {
            const Ran h = RunProgram(With(p.start, {"-h"}), dir);
            EXPECT_EQ(h.code, 0) << h.err;
            // Held against the text of the earlier run, byte for byte: a shortened usage for -h
            // fails.
            EXPECT_EQ(h.out, help.out);
        }

        const Ran unknown = RunProgram(With(p.start, {"--no-such-option"}), dir);
        EXPECT_EQ(unknown.code, plat::cli::kUsageStatus) << unknown.err;
        // A refused start leaves stdout empty, so a caller that pipes it on does not read the
        // usage as data.
        EXPECT_EQ(unknown.out, "");
        EXPECT_NE(unknown.err.find("unknown option --no-such-option"), std::string::npos) << unknown.err;
        EXPECT_NE(unknown.err.find("usage: "), std::string::npos) << unknown.err;
    }
}

// Each script's --help is its own usage, before it builds or starts anything; the scripts that hand their
// arguments on (to Lumetra, or none) answer --help all the same.
TEST_F(CommandLine, EveryScriptAnswersHelpWithItsOwnUsage) {
    // run_handheld.sh and test.sh are checked here alone, as Shipped() does not list them.
    for (const char* script : {"run.sh", "screenshot.sh", "handheld_screenshot.sh", "run_handheld.sh", "test.sh",
                               "install.sh"}) {
        SCOPED_TRACE(script);
        const Ran help = RunProgram({"bash", std::string(LUMETRA_SOURCE_DIR "/scripts/") + script, "--help"}, dir);
        EXPECT_EQ(help.code, 0) << help.err;
        // The usage has to begin with the script's own path, so a script that merely passed --help
        // on and let a program answer would fail here.
        EXPECT_EQ(help.out.rfind(std::string("usage: scripts/") + script, 0), 0u) << help.out;
        EXPECT_EQ(help.out.find("sortool"), std::string::npos) << help.out;
        EXPECT_EQ(help.err, "");
    }
}

// Without any display the handheld program still names an unknown option with its usage (the toolkit
// would end it first); the toolkit's own options are no unknown ones.
TEST_F(CommandLine, TheHandheldProgramNamesAnUnknownOptionWithoutADisplay) {
    // Holds just the variables that were set, so that putting them back does not define one that
    // was absent. The test's own environment has to change because RunProgram hands `environ` to
    // the child.
    std::map<std::string, std::string> saved;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (const char* v = std::getenv(name)) {
            // Copied before unsetenv, since the pointer from getenv need not outlast a change to
            // the environment.
            saved[name] = v;
            unsetenv(name);
        }
    const Ran bogus = RunProgram({LUMETRA_PATH, "--bogus"}, dir);
    // The toolkit's options come first and -x last, so a program that took -platform or --style
    // for unknown would name the wrong word.
    const Ran afterToolkit = RunProgram({LUMETRA_PATH, "-platform", "offscreen", "--style=fusion", "-x"}, dir);
    // Restored before the first expectation, so that later tests in this process see the display
    // settings again whatever the two runs gave.
    for (const auto& [name, value] : saved)
        setenv(name.c_str(), value.c_str(), 1);
    EXPECT_EQ(bogus.code, plat::cli::kUsageStatus) << bogus.err;
    EXPECT_NE(bogus.err.find("Lumetra: unknown option --bogus"), std::string::npos) << bogus.err;
    EXPECT_NE(bogus.err.find("usage: Lumetra"), std::string::npos) << bogus.err;
    EXPECT_EQ(afterToolkit.code, plat::cli::kUsageStatus) << afterToolkit.err;
    EXPECT_NE(afterToolkit.err.find("unknown option -x"), std::string::npos) << afterToolkit.err;
}

TEST_F(CommandLine, ABadValueIsNamedWithItsOption) {
    const std::string file = Path("plain"), missing = Path("missing"), folder = Path("folder");
    Write(file, "x");
    fs::create_directories(folder);
    // Shared by the simulator cases; none of them may create it, which is checked once after the
    // loop.
    const std::string socket = Path("s.sock");
    struct Case {
        std::vector<std::string> args;
        // The exact status: 2 for a refused command line, 4 for simmeas given a folder as its
        // trace file, 1 for run.sh given a file that is not there.
        int code;
        // A part of stderr that gives the program, the option, the whole value and the reason:
        // "16,z" is quoted in full, not just its bad "z". A value joined by "=" is named apart
        // from its option, so --seed=x is reported as "--seed x".
        std::string says;
    } cases[] = {
        {{ATMSIM_PATH, "--socket", socket, "--contrast", "300"}, 2, "atmsim: --contrast 300: is not a number from 0 to 255"},
        {{ATMSIM_PATH, "--socket", socket, "--pmr", socket}, 2, "one socket for two devices: " + socket},
        {{BOARDSIM_PATH, "--socket", socket, "--type", "x1"}, 2, "boardsim: --type x1: is not a number from 0 to 255"},
        {{BOARDSIM_PATH, "--socket", socket, "--silent-adc", "16,z"}, 2, "boardsim: --silent-adc 16,z: is not channels"},
        {{BOARDSIM_PATH, "--socket", socket, "--silent-clear", "1"}, 2, "the DSP's faults need --acquire or --profile"},
        {{BOARDSIM_PATH, "--socket"}, 2, "boardsim: --socket needs a value"},
        {{KQ5SIM_PATH, "--socket", socket, "--wrong-ack", "nope"}, 2, "kq5sim: --wrong-ack nope: is not setp"},
        {{HANDHELDSIM_PATH, "--data-root", missing}, 2, "handheldsim: --data-root " + missing + ": cannot be used"},
        {{HANDHELDSIM_PATH, "--data-root", file}, 2, "handheldsim: --data-root " + file + ": is not a folder"},
        {{HANDHELDSIM_PATH, "--delay", "soon"}, 2, "handheldsim: --delay soon: is not milliseconds"},
        {{LINKPROBE_PATH, "lnk_device.dll", "COM1:", "fast"}, 2, "linkprobe: SPEED fast: is not a whole number"},
        {{RDL_PATH, "--screen", "12"}, 2, "rdl: --screen 12: is not WIDTHxHEIGHT"},
        {{KBDPANEL_PATH, "--screen", "12"}, 2, "kbdpanel: --screen 12: is not WIDTHxHEIGHT"},
        {{"bash", LUMETRA_SOURCE_DIR "/tools/fuzz.sh", "b", "--seed=x"}, 2, "fuzz.sh: --seed x: is not a number"},
        // A folder where a file belongs is named, never taken for an empty script or a saved trace.
        {{NSISHOST_PATH, folder}, 2, "nsishost: " + folder + " is a folder, not a script"},
        {{SIMMEAS_PATH, "620", folder}, 4, "simmeas: " + folder + " is a folder, not a trace file"},
        {{ANALYSISDUMP_PATH, "--seeds", "many"}, 2, "analysisdump: --seeds many: is not a number from 0 to 1000000"},
        {{ANALYSISDUMP_PATH, "--images"}, 2, "analysisdump: --images needs a value"},
        {{SCREENSHOT_PATH, Path("x.png"), "soon"}, 2, "screenshot: DELAY_MS soon: is not milliseconds"},
        // Named before anything is built.
        {{"bash", LUMETRA_SOURCE_DIR "/scripts/run.sh", Path("none.sor")}, 1,
         "run: " + Path("none.sor") + ": no readable file of that name\n"},
    };
    for (const Case& c : cases) {
        // Reads two words, so each case needs at least one argument after its program.
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Ran r = RunProgram(c.args, dir);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // A simulator that served instead of refusing would be killed at the time limit and leave its
    // socket file behind, so one look after all the cases is enough.
    EXPECT_FALSE(fs::exists(socket)) << "no refused start serves";
    EXPECT_TRUE(fs::is_empty(folder));
}

// A write that fails says why, in the system's words, as simmeas does.
TEST_F(CommandLine, AFailedWriteNamesTheSystemsReason) {
    // The parent folder of `out` is not created, so opening it for writing fails with ENOENT,
    // whose text is looked for below.
    const std::string trace = Path("span.sor"), out = Path("no-such-folder/out.sor");
    // Fatal on failure, because the sortool cases read this trace: without it they would fail on
    // their input and not on the write.
    ASSERT_EQ(RunProgram({FIBREGEN_PATH, "25 km span", "1", trace}, dir).code, 0);
    const struct Case {
        std::vector<std::string> args;
        // Ends just before the system's reason, which is checked apart because it is the same for
        // all the cases.
        std::string says;
    } cases[] = {
        {{FIBREGEN_PATH, "25 km span", "1", out}, "fibregen: " + out + ": not written: "},
        {{SORTOOL_PATH, "resave", trace, out}, "sortool: " + out + ": not saved: "},
        {{SORTOOL_PATH, "analyse", trace, out}, "sortool: " + out + ": not saved: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Ran r = RunProgram(c.args, dir);
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": No such file or directory\n"), std::string::npos) << r.err;
    }
}

// "--" ends the options: a word after it is a file or a script, also one that begins with "-".
TEST_F(CommandLine, ADoubleDashEndsTheOptions) {
    const std::string trace = Path("-span.sor");
    ASSERT_EQ(RunProgram({FIBREGEN_PATH, "--", "25 km span", "1", trace}, dir).code, 0);
    // Status 0 alone would not show that the word after "--" was used as the name of the file.
    ASSERT_TRUE(fs::exists(trace));
    Write(Path("-setup.nsh"), "Echo held\n");
    fs::create_directories(Path("-corpus"));
    struct Case {
        std::vector<std::string> args;
        // Looked for on stdout. Options ahead of "--" still count: "events --csv -- FILE" has to
        // print the header that begins "file,number,".
        std::string says;
    } cases[] = {
        {{SORTOOL_PATH, "events", "--", trace}, " km"},
        {{SORTOOL_PATH, "events", "--csv", "--", trace}, "file,number,"},
        {{SORTOOL_PATH, "dump", "--", trace}, "Map"},
        {{NSISHOST_PATH, "--", Path("-setup.nsh")}, "held"},
        {{ANALYSISDUMP_PATH, "--seeds", "0", "--", Path("-corpus")}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const Ran r = RunProgram(c.args, dir);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    }
}

// Waits (bounded) until a process accepts connections on `path`.
bool Served(const std::string& path) {
    // 1000 tries with 10 ms between them give a server about ten seconds to come up. The probe
    // comes before the sleep, so one that is ready costs no wait.
    for (int i = 0; i < 1000; ++i) {
        if (plat::SocketIsServed(path))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(CommandLine, ASimulatorLeavesALiveSocketToItsServerAndReplacesAStaleOne) {
    fs::create_directories(Path("run"));
    fs::permissions(Path("run"), fs::perms::owner_all); // kq5sim wants a private folder
    const std::string socket = Path("run/dev.sock");
    // --acquire has to be among them, since --silent-clear without it or --profile is refused. As
    // the simulator must then serve, this also shows that the values are accepted, "-1" among
    // them, though it looks like an option.
    const std::vector<std::string> boardKnobs = {
        "--acquire", "--late-cycle-end", "5", "--missing-cycle-end", "1", "--silent-clear", "1", "--silent-adc", "16,21",
        "--silent-sensor", "-1", "--short-reading", "1", "--silent-repeat", "1", "--silent-level", "1"};
    const struct {
        const char* name;
        std::vector<std::string> start;
    } sims[] = {
        {"boardsim", With({BOARDSIM_PATH, "--socket", socket}, boardKnobs)},
        {"kq5sim", {KQ5SIM_PATH, "--socket", socket}},
        {"atmsim", {ATMSIM_PATH, "--socket", socket}},
        {"handheldsim", {HANDHELDSIM_PATH, "--socket", socket, "--data-root", dir}},
    };
    // All the simulators use the same path in turn, so each has to give it up before the next one
    // starts.
    for (const auto& s : sims) {
        SCOPED_TRACE(s.name);
        {
            ChildProcess first;
            ASSERT_TRUE(first.Start(s.start));
            // The second start has to wait for this, or it could take the path first and the roles
            // would be swapped.
            ASSERT_TRUE(Served(socket));
            const Ran second = RunProgram(s.start, dir);
            // Status 1, as the command line itself is good. A second server that took the path
            // would run to the time limit, be killed and come back as -1.
            EXPECT_EQ(second.code, 1) << second.err;
            EXPECT_NE(second.err.find(socket), std::string::npos) << second.err;
            // Shows that the refused start did not remove or replace the socket file on its way
            // out.
            EXPECT_TRUE(plat::SocketIsServed(socket)) << "the first still serves its path";
            EXPECT_EQ(first.Stop(), 0);
        }
        EXPECT_FALSE(fs::exists(socket)) << "the socket went with its server";

        // A server that died without a word leaves its socket behind: the next one takes the path.
        std::vector<char*> argv;
        // The pointers lead into the strings of `s.start`, which outlive the call; posix_spawn
        // wants char* but does not write through them.
        for (const auto& a : s.start)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t killed = 0;
        // Started directly to have the process id for the kill. posix_spawn does not search PATH,
        // so argv[0] must be a path, as it is for all four.
        ASSERT_EQ(posix_spawn(&killed, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        ASSERT_TRUE(Served(socket));
        // SIGKILL cannot be caught, so the server has no chance to remove its socket file.
        kill(killed, SIGKILL);
        // Waits until the process is really gone; before that its socket could still accept the
        // probe below.
        waitpid(killed, nullptr, 0);
        // This and the next check make the stale state certain: the file is there, but nobody
        // answers on it. Otherwise the start below would prove nothing.
        ASSERT_TRUE(fs::is_socket(socket));
        ASSERT_FALSE(plat::SocketIsServed(socket));
        ChildProcess next;
        ASSERT_TRUE(next.Start(s.start));
        EXPECT_TRUE(Served(socket));
        // A clean stop also frees the path for the next simulator in the table.
        EXPECT_EQ(next.Stop(), 0);
    }
}

} // namespace
