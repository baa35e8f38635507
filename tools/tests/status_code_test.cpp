// Exit statuses a script can trust: a failure is never reported as success, a value out of its range is
// refused by name, and a file that cannot be opened is named with the reason.
#include "common/base/tests/temp_dir.h"
#include "platform/display/display.h"
#include "sim/handheld/testing/child.h"
#include "tools/tests/run_program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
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

// Runs a program to its end as RunTool does, without the power to pass over file permissions that root has:
// it is taken from the child (bounding, inheritable and ambient sets) before the program starts, so that a
// folder of mode 0000 cannot be read by it, also as root. Code 99: that power could not be given up here.
Outcome RunWithoutOverride(const std::vector<std::string>& args, const std::string& dir) {
    const std::string outFile = dir + "/status-out.txt", errFile = dir + "/status-err.txt";
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY), out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                  err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
            _exit(98);
        if (geteuid() == 0) {
            __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct data[2] = {};
            const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
            if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
                prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0 ||
                syscall(SYS_capget, &header, data) != 0)
                _exit(99);
            prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
            data[0].inheritable &= ~bits;
            if (syscall(SYS_capset, &header, data) != 0)
                _exit(99);
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    Outcome r;
    if (pid < 0)
        return r;
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) != pid; waited += 10) {
        if (waited > 120000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = Slurp(outFile);
    r.err = Slurp(errFile);
    return r;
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

// A folder whose walk meets a link that loops, a subfolder it may not read, a FIFO named like a trace and a
// folder named like one: each tool that walks folders names them, counts what it could not read among the
// files not loaded, sums up and ends with 1 rather than aborting.
TEST_F(StatusCodes, AFolderWalkNamesWhatItCannotReadAndEndsWithOne) {
    const std::string walked = Path("walked");
    fs::create_directories(walked + "/Maker");
    fs::create_directories(walked + "/locked");
    fs::create_directories(walked + "/named.sor");
    ASSERT_EQ(RunTool({FIBREGEN_PATH, "25 km span", "1", walked + "/Maker/span.sor"}, dir).code, 0);
    fs::copy_file(walked + "/Maker/span.sor", walked + "/locked/span.sor");
    fs::create_symlink("loop", walked + "/loop");
    ASSERT_EQ(mkfifo((walked + "/fifo.sor").c_str(), 0600), 0);
    fs::permissions(walked + "/locked", fs::perms::none);
    struct Unlock {
        std::string folder;
        ~Unlock() { fs::permissions(folder, fs::perms::owner_all); }
    } unlock{walked + "/locked"};
    if (RunWithoutOverride({"/bin/true"}, dir).code == 99)
        GTEST_SKIP() << "root's power to read any folder cannot be given up here, so no folder is unreadable";

    const std::string summary = ": 3 of 4 SOR files not loaded (3 could not be read)";
    const struct Case {
        std::vector<std::string> args;
        std::string tool, summary;
    } cases[] = {
        {{SORTOOL_PATH, "analyse", "--score", walked}, "sortool", "sortool: " + walked + summary},
        {{EVENTINJECT_PATH, "--points", "1", "--steps", "0.5", "--reflections", "-45", walked}, "eventinject",
         "eventinject: 3 SOR files not loaded or not read"},
        {{ANALYSISDUMP_PATH, "--seeds", "0", walked}, "analysisdump", "analysisdump: " + walked + summary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        const Outcome r = RunWithoutOverride(c.args, dir);
        EXPECT_EQ(r.code, 1) << r.err;
        for (const std::string& said :
             {c.summary, c.tool + ": " + walked + "/loop: skipped: a link that cannot be followed: Too many levels of symbolic links",
              c.tool + ": " + walked + "/locked: skipped: a folder that cannot be read: Permission denied",
              c.tool + ": " + walked + "/fifo.sor: skipped: a FIFO, not a trace file",
              c.tool + ": " + walked + "/named.sor: a folder named like a trace file: walked as a folder"})
            EXPECT_NE(r.err.find(said), std::string::npos) << said << "\n" << r.err;
        EXPECT_NE(r.out.find("Maker"), std::string::npos) << "the trace it could read is there\n" << r.out;
    }
}

// Another library of the system put in as lib/autoan.so is named as not the analysis module, never called
// with the analysis's arguments; the module itself analyses.
TEST_F(StatusCodes, AnotherLibraryInPlaceOfTheAnalysisModuleIsNamed) {
    const std::string build = fs::path(LUMETRA_T_PATH).parent_path().string();
    fs::create_directories(Path("root/lib"));
    fs::copy_file(build + "/lib/measT44.so", Path("root/lib/autoan.so"));
    ASSERT_EQ(RunTool({FIBREGEN_PATH, "25 km span", "1", Path("span.sor")}, dir).code, 0);
    ScopedEnvironment env({{"LUMETRA_ROOT", Path("root")}});
    const Outcome other = RunTool({SORTOOL_PATH, "analyse", Path("span.sor"), Path("out.sor")}, dir);
    EXPECT_EQ(other.code, 3) << other.err;
    EXPECT_NE(other.err.find("sortool: analyse: " + Path("root/lib/autoan.so") +
                             " is not the analysis module: its version data says \""),
              std::string::npos)
        << other.err;
    EXPECT_EQ(other.err.find("unusable"), std::string::npos) << other.err;
    EXPECT_FALSE(fs::exists(Path("out.sor")));
    fs::copy_file(build + "/lib/autoan.so", Path("root/lib/autoan.so"), fs::copy_options::overwrite_existing);
    const Outcome analysed = RunTool({SORTOOL_PATH, "analyse", Path("span.sor"), Path("out.sor")}, dir);
    EXPECT_EQ(analysed.code, 0) << analysed.err;
}

// Output that cannot be written (stdout on a full disk) is no success: the list, a script's run and every
// program's usage end non-zero, saying why.
TEST_F(StatusCodes, OutputOntoAFullDiskEndsNonZero) {
    Write(Path("echo.nsh"), "Echo written\n");
    const std::vector<std::vector<std::string>> runs = {
        {FIBREGEN_PATH, "list"},    {NSISHOST_PATH, Path("echo.nsh")}, {FIBREGEN_PATH, "--help"},
        {NSISHOST_PATH, "--help"},  {SORTOOL_PATH, "--help"},          {DISPLAYCHECK_PATH, "--help"},
        {LUMETRA_T_PATH, "--help"}, {ATMSIM_PATH, "--help"},           {ANALYSISDUMP_PATH, "--help"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run[0] + " " + run[1]);
        std::vector<std::string> args = {"bash", "-c", "exec \"$@\" >/dev/full", "full"};
        args.insert(args.end(), run.begin(), run.end());
        const Outcome o = RunTool(args, dir);
        EXPECT_EQ(o.code, 1) << o.err;
        EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << o.err;
    }
}

// A corpus folder that is not there, and a folder for the images that is a file or is not there: nothing is
// dumped, nothing written, and the run fails, naming it.
TEST_F(StatusCodes, AnalysisdumpOfAMissingFolderEndsWithOne) {
    fs::create_directories(Path("corpus"));
    Write(Path("images.txt"), "the user's");
    const struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{Path("absent")}, "analysisdump: " + Path("absent") + ": No such file or directory"},
        {{"--images", Path("images.txt"), Path("corpus")}, "analysisdump: --images " + Path("images.txt") + ": is not a folder"},
        {{"--images", Path("nowhere"), Path("corpus")},
         "analysisdump: --images " + Path("nowhere") + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args = {ANALYSISDUMP_PATH, "--seeds", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = RunTool(args, dir);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(Read(Path("images.txt")), "the user's");
    EXPECT_FALSE(fs::exists(Path("nowhere")));
}

// The images onto a disk of its own (a tmpfs in a user and mount namespace) with room for the first alone:
// that one is written whole, every later one is named as not written with the reason, no temporary is left
// and the run ends with 1.
TEST_F(StatusCodes, AnalysisdumpImagesOntoAFullDiskAreNamedAndNoneIsCutShort) {
    if (RunTool({"unshare", "-rm", "true"}, dir).code != 0)
        GTEST_SKIP() << "no user and mount namespace here for a small disk of the test's own";
    fs::create_directories(Path("corpus"));
    fs::create_directories(Path("roomy"));
    const Outcome whole = RunTool({ANALYSISDUMP_PATH, "--seeds", "1", "--images", Path("roomy"), Path("corpus")}, dir);
    ASSERT_EQ(whole.code, 0) << whole.err;
    size_t images = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(Path("roomy")))
        ++images;
    ASSERT_GE(images, 3u);
    const uintmax_t page = 4096, first = fs::file_size(Path("roomy/1.sor"));
    ASSERT_GT(fs::file_size(Path("roomy/2.sor")), page) << "the second must not fit in the page left over";
    const std::string room = std::to_string((first + page - 1) / page * page + page);
    fs::create_directories(Path("disk"));
    const std::string script = R"sh(
set -u
tool=$1 disk=$2 corpus=$3 roomy=$4
mount -t tmpfs -o size=$5 tmpfs "$disk" || exit 90
"$tool" --seeds 1 --images "$disk" "$corpus" >/dev/null; echo "status $?"
echo "left: $(ls -A "$disk" | tr '\n' ' ')"
cmp -s "$disk/1.sor" "$roomy/1.sor" && echo "1.sor whole"
)sh";
    const Outcome full =
        RunTool({"unshare", "-rm", "bash", "-c", script, "full", ANALYSISDUMP_PATH, Path("disk"), Path("corpus"),
                 Path("roomy"), room},
                dir);
    ASSERT_NE(full.code, 90) << "no tmpfs could be mounted: " << full.err;
    EXPECT_NE(full.out.find("status 1\n"), std::string::npos) << full.out << full.err;
    EXPECT_NE(full.out.find("left: 1.sor \n"), std::string::npos) << full.out;
    EXPECT_NE(full.out.find("1.sor whole"), std::string::npos) << full.out;
    for (size_t i = 2; i <= images; ++i) {
        const std::string name = Path("disk") + "/" + std::to_string(i) + ".sor";
        EXPECT_NE(full.err.find("analysisdump: " + name + ": not written: "), std::string::npos) << name << "\n" << full.err;
    }
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
    EXPECT_NE(full.err.find("analysisdump: " + Path("disk") + ": " + std::to_string(images - 1) + " of " +
                            std::to_string(images) + " images not written"),
              std::string::npos)
        << full.err;
}

// Links planted in the image folder under the images' names, one to a file outside, one leading nowhere: the
// tool never writes through them (those images are named as not written, the run ends 1), the other images
// are written. A name the user gives (fibregen's OUT) that is a link has the file it leads to replaced, as
// its usage says, and the link is kept.
TEST_F(StatusCodes, AToolWritesNoImageThroughALinkPlantedUnderItsName) {
    fs::create_directories(Path("corpus"));
    fs::create_directories(Path("images"));
    fs::create_directories(Path("outside"));
    Write(Path("outside/kept.sor"), "the user's");
    fs::create_symlink(Path("outside/kept.sor"), Path("images/1.sor"));
    fs::create_symlink(Path("outside/none.sor"), Path("images/2.sor"));
    const Outcome o =
        RunTool({ANALYSISDUMP_PATH, "--seeds", "1", "--images", Path("images"), Path("corpus")}, dir);
    EXPECT_EQ(o.code, 1) << o.err;
    for (const char* name : {"1.sor", "2.sor"}) {
        const size_t line = o.err.find("analysisdump: " + Path("images") + "/" + name + ": not written: ");
        ASSERT_NE(line, std::string::npos) << o.err;
        EXPECT_EQ(
            o.err.find("a link stands under that name, and an image is never written through one\n", line),
            o.err.find('\n', line) - 72)
            << o.err;
        EXPECT_TRUE(fs::is_symlink(Path("images") + "/" + name));
    }
    EXPECT_NE(o.err.find("images not written"), std::string::npos) << o.err;
    EXPECT_EQ(Read(Path("outside/kept.sor")), "the user's");
    EXPECT_FALSE(fs::exists(Path("outside/none.sor")));
    EXPECT_TRUE(fs::is_regular_file(Path("images/3.sor")) && !fs::is_symlink(Path("images/3.sor")));
    size_t outside = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(Path("outside")))
        ++outside;
    EXPECT_EQ(outside, 1u) << "a temporary was left outside the image folder";

    // The same for the pictures of kitshots.
    fs::create_directories(Path("shots"));
    Write(Path("outside/kept.png"), "the user's picture");
    fs::create_symlink(Path("outside/kept.png"), Path("shots/notice.png"));
    const Outcome shots = RunTool({KITSHOTS_PATH, Path("shots")}, dir);
    EXPECT_EQ(shots.code, 1) << shots.err;
    EXPECT_NE(shots.err.find("kitshots: cannot write " + Path("shots/notice.png") +
                             ": a link stands under that name, and a picture is never written through one"),
              std::string::npos)
        << shots.err;
    EXPECT_EQ(Read(Path("outside/kept.png")), "the user's picture");
    EXPECT_TRUE(fs::is_regular_file(Path("shots/actionmenu.png")));

    fs::create_symlink(Path("outside/kept.sor"), Path("named.sor"));
    const Outcome named = RunTool({FIBREGEN_PATH, "25 km span", "1", Path("named.sor")}, dir);
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_TRUE(fs::is_symlink(Path("named.sor")));
    EXPECT_NE(Read(Path("outside/kept.sor")), "the user's");
    EXPECT_NE(RunTool({FIBREGEN_PATH, "--help"}, dir)
                  .out.find("Where OUT.sor is a symbolic link, the file it leads to is replaced"),
              std::string::npos);

    // A link that leads to no file yet is kept too: the file is made where it leads (a relative link read
    // from the link's own folder).
    fs::create_symlink(Path("outside/new.sor"), Path("dangling.sor"));
    fs::create_symlink("outside/relative.sor", Path("relative.sor"));
    const Outcome dangling = RunTool({FIBREGEN_PATH, "25 km span", "1", Path("dangling.sor")}, dir);
    EXPECT_EQ(dangling.code, 0) << dangling.err;
    const Outcome relative = RunTool({SORTOOL_PATH, "resave", Path("outside/new.sor"), Path("relative.sor")}, dir);
    EXPECT_EQ(relative.code, 0) << relative.err;
    for (const char* name : {"dangling.sor", "relative.sor"})
        EXPECT_TRUE(fs::is_symlink(Path(name))) << name;
    EXPECT_TRUE(fs::is_regular_file(Path("outside/new.sor")));
    EXPECT_TRUE(fs::is_regular_file(Path("outside/relative.sor")));
}

// Names and values a tool is given go back to the terminal as names are shown: an escape sequence in a
// scenario, a folder, a profile or a library name never reaches it raw.
TEST_F(StatusCodes, ToolsShowTheNamesAndValuesTheyAreGivenWithoutTheirControlCharacters) {
    const std::string clear = "x\x1b[2J\x1b]0;t\x07", shown = "x\\x1b[2J\\x1b]0;t\\x07";
    const struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{FIBREGEN_PATH, clear, "1", Path("out.sor")}, "unknown scenario '" + shown + "'"},
        {{FIBREGEN_PATH, "--" + clear}, "unknown option --" + shown},
        {{ANALYSISDUMP_PATH, Path(clear)}, Path(shown) + ": No such file or directory"},
        {{SIMMEAS_PATH, clear, Path("out.sor")}, shown},
        {{LINKPROBE_PATH, clear + ".dll", "COM1:"}, "cannot load " + shown + ".dll"},
        {{SORTOOL_PATH, "events", Path(clear)}, Path(shown) + ": not loaded"},
        {{NSISHOST_PATH, Path(clear)}, "nsishost: " + Path(shown) + " cannot be read"},
        {{EVENTINJECT_PATH, Path(clear)}, "eventinject: " + Path(shown) + ": not loaded"},
        {{EVENTINJECT_PATH, "--ends", Path(clear)}, "eventinject: " + Path(shown) + ": not loaded"},
        {{SHAPESWEEP_PATH, "--shapes", clear}, "shapesweep: --shapes " + shown + ": is not a list of"},
        {{NSISHOST_PATH, "-D" + clear, Path("none.nsi")}, "-D" + shown + ": -D wants NAME=VALUE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const Outcome r = RunTool(c.args, dir);
        EXPECT_NE(r.code, 0);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        for (const std::string& text : {r.out, r.err}) {
            EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
            EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
        }
    }
}

// Images written into the corpus would be read back as corpus files by this run and every later one.
TEST_F(StatusCodes, AnalysisdumpRefusesAnImageFolderInsideTheCorpus) {
    fs::create_directories(Path("corpus/images"));
    fs::create_directories(Path("outside"));
    for (const std::string& images : {Path("corpus"), Path("corpus/images"), Path("corpus/images/../images")}) {
        const Outcome o = RunTool({ANALYSISDUMP_PATH, "--seeds", "1", "--images", images, Path("corpus")}, dir);
        EXPECT_EQ(o.code, 1) << images;
        EXPECT_NE(o.err.find("lies in the corpus folder"), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
    }
    EXPECT_TRUE(fs::is_empty(Path("corpus/images")));
    const Outcome beside = RunTool({ANALYSISDUMP_PATH, "--seeds", "1", "--images", Path("outside"), Path("corpus")}, dir);
    EXPECT_EQ(beside.code, 0) << beside.err;
    EXPECT_FALSE(fs::is_empty(Path("outside")));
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

// A log that is a FIFO nobody reads is refused at once, named, rather than holding the simulator before it
// serves; one that a program reads gets the lines.
TEST_F(StatusCodes, AnAtmsimLogFifoWithoutAReaderIsRefusedAtOnce) {
    fs::create_directories(Path("run"));
    fs::permissions(Path("run"), fs::perms::owner_all);
    const std::string fifo = Path("log.fifo"), socket = Path("run/atm.sock");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const Outcome refused = RunTool({ATMSIM_PATH, "--socket", socket, "--log", fifo}, dir);
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.err.find("atmsim: cannot write " + fifo + ": it is a FIFO that no program reads"),
              std::string::npos)
        << refused.err;
    EXPECT_FALSE(fs::exists(socket));

    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ChildProcess sim;
    ASSERT_TRUE(sim.Start({ATMSIM_PATH, "--socket", socket, "--log", fifo}));
    EXPECT_TRUE(ChildProcess::WaitForFile(socket)) << "it serves while a program reads its log";
    EXPECT_EQ(sim.Stop(), 0);
    ::close(reader);
}

// scripts/run.sh on a build of its own, run from `dir`: the build is there already and every package is
// installed (nothing is built or installed), its sortool the real one behind a stand-in that fails the
// analysis when FAIL_ANALYSIS is set, its displaycheck the real one and no lumetra_T: a start of the program
// fails. Returns the command; PATH, with the stand-ins first, goes into `path`.
std::vector<std::string> RunScriptOnABuildOfItsOwn(const std::string& dir, std::string& path) {
    const std::string build = dir + "/build", tools = dir + "/bin";
    fs::create_directories(build + "/tools/sortool");
    fs::create_directories(build + "/tools/displaycheck");
    fs::create_directories(tools);
    auto put = [](const std::string& file, const std::string& text) { std::ofstream(file) << text; };
    put(tools + "/cmake", "#!/bin/sh\nexit 0\n");
    put(tools + "/dpkg-query", "#!/bin/sh\nprintf 'install ok installed'\n");
    put(build + "/tools/sortool/sortool",
        std::string("#!/bin/sh\n"
                    "if [ \"$1\" = analyse ] && [ -n \"${FAIL_ANALYSIS:-}\" ]; then\n"
                    "  echo \"sortool: not analysed: the analysis found the trace unusable\" >&2; exit 1\n"
                    "fi\n"
                    "exec " SORTOOL_PATH " \"$@\"\n"));
    fs::create_symlink(DISPLAYCHECK_PATH, build + "/tools/displaycheck/displaycheck");
    for (const std::string& f : {tools + "/cmake", tools + "/dpkg-query", build + "/tools/sortool/sortool"})
        fs::permissions(f, fs::perms::owner_all);
    path = tools + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    return {"bash", "-c", "cd \"$1\" && LUMETRA_BUILD_DIR=\"$1/build\" exec bash \"$2\" -- -dash.sor", "run", dir,
            LUMETRA_SOURCE_DIR "/scripts/run.sh"};
}

// An X display number nothing serves: no socket of that number is there.
std::string UnusedDisplay() {
    for (int n = 7391;; ++n)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return ":" + std::to_string(n);
}

// scripts/run.sh as a script calls it and without a display: a failed analysis ends it non-zero, and after
// "--" a file whose name begins with "-" is shown and analysed.
TEST_F(StatusCodes, RunScriptEndsNonZeroWhenTheAnalysisFailsAndTakesADashNameAfterTheDoubleDash) {
    std::string path;
    const std::vector<std::string> command = RunScriptOnABuildOfItsOwn(dir, path);
    ASSERT_EQ(RunTool({FIBREGEN_PATH, "25 km span", "1", Path("-dash.sor")}, dir).code, 0);
    {
        ScopedEnvironment env({{"PATH", path},
                               {"DISPLAY", std::nullopt},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", std::nullopt},
                               {"FAIL_ANALYSIS", std::nullopt}});
        const Outcome shown = RunTool(command, dir);
        EXPECT_EQ(shown.code, 0) << shown.err;
        EXPECT_EQ(shown.err.find("unknown option"), std::string::npos) << shown.err;
        EXPECT_NE(shown.out.find("No display is available (DISPLAY and WAYLAND_DISPLAY are unset)"), std::string::npos)
            << shown.out;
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

// A viewer that the toolkit aborts as it starts (status 134) after the display check passed: the run script
// says so and gives the summary all the same, ending 1.
TEST_F(StatusCodes, AViewerAbortedAsItStartsGetsTheSummary) {
    std::string path;
    const std::vector<std::string> command = RunScriptOnABuildOfItsOwn(dir, path);
    ASSERT_EQ(RunTool({FIBREGEN_PATH, "25 km span", "1", Path("-dash.sor")}, dir).code, 0);
    Write(Path("build/lumetra_T"), "#!/bin/sh\nkill -ABRT $$\n");
    fs::permissions(Path("build/lumetra_T"), fs::perms::owner_all);
    ScopedEnvironment env({{"PATH", path},
                           {"DISPLAY", std::nullopt},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"QT_QPA_PLATFORM", "offscreen"},
                           {"FAIL_ANALYSIS", std::nullopt}});
    const Outcome r = RunTool(command, dir);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find("lumetra_T could not show its window: it aborted (status 134)"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("After the automatic analysis:"), std::string::npos) << r.out;
}

// DISPLAY naming a display that is not there: the run script gives the summary, saying why, where it would
// have started a program that ends at once; the desktop program itself says so and ends with 1 rather than
// aborting in the toolkit.
TEST_F(StatusCodes, ADisplayThatDoesNotAnswerGetsTheSummaryAndTheProgramSaysWhy) {
    std::string path;
    const std::vector<std::string> command = RunScriptOnABuildOfItsOwn(dir, path);
    ASSERT_EQ(RunTool({FIBREGEN_PATH, "25 km span", "1", Path("-dash.sor")}, dir).code, 0);
    const std::string display = UnusedDisplay();
    const std::string why = "no X server answers at DISPLAY=" + display;
    ScopedEnvironment env({{"PATH", path},
                           {"DISPLAY", display},
                           {"WAYLAND_DISPLAY", std::nullopt},
                           {"QT_QPA_PLATFORM", std::nullopt},
                           {"FAIL_ANALYSIS", std::nullopt}});
    const Outcome shown = RunTool(command, dir);
    EXPECT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.out.find("No display can be used, so lumetra_T cannot show its window: " + why), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("After the automatic analysis:"), std::string::npos) << shown.out;

    const Outcome program = RunTool({LUMETRA_T_PATH, Path("-dash.sor")}, dir);
    EXPECT_EQ(program.code, 1) << program.err;
    EXPECT_NE(program.err.find("lumetra_T: no display to show the window on: " + why), std::string::npos)
        << program.err;
    EXPECT_EQ(program.err.find("Reinstalling"), std::string::npos) << program.err;

    // A Wayland display whose compositor is gone leaves Qt to the X display, dead too: both are named.
    const std::string wayland = Path("wayland-gone");
    setenv("WAYLAND_DISPLAY", wayland.c_str(), 1);
    const std::string bothWhy = "no Wayland compositor answers at WAYLAND_DISPLAY=" + wayland + ", and " + why;
    const Outcome staleShown = RunTool(command, dir);
    EXPECT_EQ(staleShown.code, 0) << staleShown.err;
    EXPECT_NE(staleShown.out.find("No display can be used, so lumetra_T cannot show its window: " + bothWhy),
              std::string::npos)
        << staleShown.out;
    const Outcome stale = RunTool({LUMETRA_T_PATH, Path("-dash.sor")}, dir);
    EXPECT_EQ(stale.code, 1) << stale.err;
    EXPECT_NE(stale.err.find("lumetra_T: no display to show the window on: " + bothWhy), std::string::npos)
        << stale.err;
    // A socket that takes connections with no compositor behind it is no display either, nor is a platform Qt
    // has no plugin for: the summary, and the program says why rather than aborting in the toolkit.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(wayland.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, wayland.c_str(), wayland.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 128), 0);
    const std::string silent = "no Wayland compositor answers at WAYLAND_DISPLAY=" + wayland +
                               " (its socket takes connections, but nothing there answers)";
    const struct {
        std::optional<std::string> platform;
        std::string why;
    } refused[] = {
        {std::nullopt, silent + ", and " + why},
        {"wayland", silent},
        {"bogus", "Qt has no plugin for the platform \"bogus\" (QT_QPA_PLATFORM=bogus); it has: "},
        {"bogus;xcb:foo",
         "Qt has no plugin for the platform \"bogus\" (QT_QPA_PLATFORM=bogus;xcb:foo); it has: "},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.platform.value_or("(QT_QPA_PLATFORM unset)"));
        ScopedEnvironment platform({{"QT_QPA_PLATFORM", c.platform}});
        const Outcome summary = RunTool(command, dir);
        EXPECT_EQ(summary.code, 0) << summary.err;
        EXPECT_NE(summary.out.find("No display can be used, so lumetra_T cannot show its window: " + c.why),
                  std::string::npos)
            << summary.out;
        EXPECT_NE(summary.out.find("After the automatic analysis:"), std::string::npos) << summary.out;
        const Outcome started = RunTool({LUMETRA_T_PATH, Path("-dash.sor")}, dir);
        EXPECT_EQ(started.code, 1) << started.err;
        EXPECT_NE(started.err.find("lumetra_T: no display to show the window on: " + c.why),
                  std::string::npos)
            << started.err;
        EXPECT_EQ(started.err.find("Reinstalling"), std::string::npos) << started.err;
    }

    // A platform Qt is told and has, or a display that answers, is the program's to use.
    setenv("QT_QPA_PLATFORM", "bogus;offscreen", 1);
    EXPECT_EQ(RunTool({DISPLAYCHECK_PATH}, dir).code, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    EXPECT_EQ(RunTool({DISPLAYCHECK_PATH}, dir).code, 0);
    unsetenv("QT_QPA_PLATFORM");
    if (!fs::exists("/usr/bin/Xvfb")) {
        ::close(listener);
        GTEST_SKIP() << "no Xvfb here for a display that answers";
    }
    ChildProcess xvfb;
    ASSERT_TRUE(xvfb.Start({"/usr/bin/Xvfb", display, "-nolisten", "tcp", "-screen", "0", "320x240x24"}));
    ASSERT_TRUE(ChildProcess::WaitForFile("/tmp/.X11-unix/X" + display.substr(1)));
    Outcome answered;
    for (int i = 0; i < 100 && (answered = RunTool({DISPLAYCHECK_PATH}, dir)).code != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(answered.code, 0) << answered.out << " (Qt falls back on X after the silent Wayland socket)";
    EXPECT_EQ(answered.out, "");
    unsetenv("WAYLAND_DISPLAY");
    ::close(listener);
    setenv("QT_QPA_PLATFORM", "bogus;xcb", 1);
    EXPECT_EQ(RunTool({DISPLAYCHECK_PATH}, dir).code, 0);
    // Told a platform that will not start, the program does not fall back on the X display that answers.
    setenv("QT_QPA_PLATFORM", "wayland", 1);
    EXPECT_EQ(RunTool({DISPLAYCHECK_PATH}, dir).code, 1);
    setenv("QT_QPA_PLATFORM", "bogus", 1);
    const Outcome bogus = RunTool({DISPLAYCHECK_PATH}, dir);
    EXPECT_EQ(bogus.code, 1);
    EXPECT_NE(bogus.out.find("Qt has no plugin for the platform \"bogus\""), std::string::npos) << bogus.out;
    unsetenv("QT_QPA_PLATFORM");
}

// A platform whose plugin is there but which does not start here (no graphics or frame buffer device), a list
// that names no platform, and an X display whose socket takes the connection and never answers (as a stopped
// server's does): the run script gives the summary, and the programs that would open a window say why and
// end 1, neither aborting in the toolkit nor waiting for ever.
TEST_F(StatusCodes, APlatformThatDoesNotStartOrASilentXServerGetsTheSummaryWithinSeconds) {
    std::string path;
    const std::vector<std::string> command = RunScriptOnABuildOfItsOwn(dir, path);
    ASSERT_EQ(RunTool({FIBREGEN_PATH, "25 km span", "1", Path("-dash.sor")}, dir).code, 0);
    // A display number of our own, its socket one that listens and never accepts.
    const std::string display = UnusedDisplay();
    const std::string socketPath = "/tmp/.X11-unix/X" + display.substr(1);
    std::error_code ec;
    const bool madeFolder = fs::create_directories("/tmp/.X11-unix", ec);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << socketPath;
    ASSERT_EQ(::listen(listener, 8), 0);

    const struct {
        std::optional<std::string> platform, display;
        std::string why;    // how the reason begins (Qt's own words may follow)
        const char* device; // where it is there, the platform may start: the case is not made here
    } cases[] = {
        {"eglfs", std::nullopt, "Qt could not start its platform (QT_QPA_PLATFORM=eglfs)", "/dev/dri"},
        {"minimalegl", std::nullopt, "Qt could not start its platform (QT_QPA_PLATFORM=minimalegl)", "/dev/dri"},
        {"linuxfb", std::nullopt, "Qt's platform \"linuxfb\" started, but found no screen", "/dev/fb0"},
        {";", std::nullopt, "QT_QPA_PLATFORM=\";\" names no platform", nullptr},
        {std::nullopt, display,
         "no X server answers at DISPLAY=" + display + " (its socket takes connections, but nothing there answers)",
         nullptr},
        {"xcb", display,
         "no X server answers at DISPLAY=" + display + " (its socket takes connections, but nothing there answers)",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.platform.value_or("(QT_QPA_PLATFORM unset)") + " DISPLAY=" + c.display.value_or(""));
        if (c.device && fs::exists(c.device))
            continue;
        ScopedEnvironment env({{"PATH", path},
                               {"DISPLAY", c.display},
                               {"WAYLAND_DISPLAY", std::nullopt},
                               {"QT_QPA_PLATFORM", c.platform},
                               {"FAIL_ANALYSIS", std::nullopt}});
        const Outcome summary = RunTool(command, dir);
        EXPECT_EQ(summary.code, 0) << summary.err;
        EXPECT_NE(summary.out.find("No display can be used, so lumetra_T cannot show its window: " + c.why),
                  std::string::npos)
            << summary.out;
        EXPECT_NE(summary.out.find("After the automatic analysis:"), std::string::npos) << summary.out;

        const Outcome check = RunTool({DISPLAYCHECK_PATH}, dir);
        EXPECT_EQ(check.code, 1) << check.err;
        EXPECT_EQ(check.out.rfind(c.why, 0), 0u) << check.out;
        // The programs say why on one line of their own, with something after the colon.
        const struct {
            std::vector<std::string> args;
            std::string lead;
        } programs[] = {
            {{LUMETRA_T_PATH, Path("-dash.sor")}, "lumetra_T: no display to show the window on: "},
            {{SCREENSHOT_PATH, Path("shot.png")}, "screenshot: no screen to take a picture of: "},
        };
        for (const auto& p : programs) {
            const Outcome ran = RunTool(p.args, dir);
            EXPECT_EQ(ran.code, 1) << ran.err << " (-1: it ended by a signal, or was stopped after a minute)";
            const size_t at = ran.err.find(p.lead + c.why);
            ASSERT_NE(at, std::string::npos) << ran.err;
            EXPECT_NE(ran.err[at + p.lead.size()], '\n') << ran.err;
            EXPECT_EQ(ran.err.find("Reinstalling"), std::string::npos) << ran.err;
        }
        EXPECT_FALSE(fs::exists(Path("shot.png")));
    }
    ::close(listener);
    fs::remove(socketPath, ec);
    if (madeFolder)
        fs::remove("/tmp/.X11-unix", ec);
}

// A Wayland compositor is told by its answer to the display's first request, not by a socket that takes
// connections: one that answers, one that never reads, one that hangs up.
TEST_F(StatusCodes, AWaylandCompositorIsToldByItsAnswer) {
    const std::string socketPath = Path("wayland-test");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    enum class Peer { Answers, Hangs, HangsUp };
    for (const Peer peer : {Peer::Answers, Peer::Hangs, Peer::HangsUp}) {
        std::thread compositor([&] {
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0)
                return;
            uint32_t request[3] = {};
            if (peer == Peer::Answers && ::recv(c, request, sizeof request, MSG_WAITALL) == sizeof request) {
                const uint32_t done[3] = {request[2], (12u << 16) | 0u, 1}; // the callback's "done", serial 1
                EXPECT_EQ(::send(c, done, sizeof done, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof done));
            }
            if (peer == Peer::Hangs)
                std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            ::close(c);
        });
        const std::string problem = plat::WaylandProblem(socketPath);
        compositor.join();
        if (peer == Peer::Answers)
            EXPECT_EQ(problem, "");
        else
            EXPECT_EQ(problem, "no Wayland compositor answers at WAYLAND_DISPLAY=" + socketPath +
                                   " (its socket takes connections, but nothing there answers)");
    }
    ::close(listener);
    EXPECT_EQ(plat::WaylandProblem(socketPath),
              "no Wayland compositor answers at WAYLAND_DISPLAY=" + socketPath);
}

// run_handheld.sh refuses an option that neither Lumetra nor the toolkit takes before it installs or builds
// anything, as run.sh does; the options it hands on reach the build.
TEST_F(StatusCodes, TheHandheldRunScriptRefusesAnUnknownOptionBeforeItBuilds) {
    const std::string tools = Path("bin"), built = Path("built");
    fs::create_directories(tools);
    Write(tools + "/cmake", "#!/bin/sh\necho \"$*\" >> \"" + built + "\"\nexit 1\n");
    Write(tools + "/dpkg-query", "#!/bin/sh\nprintf 'install ok installed'\n");
    for (const std::string& f : {tools + "/cmake", tools + "/dpkg-query"})
        fs::permissions(f, fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    ScopedEnvironment env({{"PATH", tools + ":" + path}, {"LUMETRA_BUILD_DIR", Path("build")}});
    const std::string script = LUMETRA_SOURCE_DIR "/scripts/run_handheld.sh";
    const struct Case {
        std::vector<std::string> args;
        std::string says;
    } refused[] = {
        {{"--bogus"}, "run_handheld: unknown option --bogus"},
        {{"--screen", "800x480", "-reverse", "-b"}, "run_handheld: unknown option -b"},
        {{"--screen"}, "run_handheld: --screen needs a value"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args = {"bash", script};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome r = RunTool(args, dir);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("usage: scripts/run_handheld.sh"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(built)) << "the build began";
    }
    // Options Lumetra takes, and anything after "--", go on to the build (which fails here at once).
    const Outcome taken = RunTool({"bash", script, "--screen", "800x480", "-style=fusion", "--", "--bogus"}, dir);
    EXPECT_NE(taken.code, 0);
    EXPECT_EQ(taken.err.find("unknown option"), std::string::npos) << taken.err;
    EXPECT_TRUE(fs::exists(built));
}

} // namespace statuscodes
