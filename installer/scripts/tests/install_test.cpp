// As a user, without a window: the handheld's software installed by nsishost from the installer script
// onto the built handheldsim, and the desktop program installed per user by scripts/install.sh.
#include "common/base/tests/temp_dir.h"
#include "installer/rapibridge/tests/run_to_end.h"
#include "platform/core/registry.h"
#include "sim/handheld/testing/child.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// A program started for the test; killed at the end if it still runs.
class Program {
public:
    explicit Program(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = 0;
    }
    ~Program() {
        if (pid_ > 0 && !Ended(0)) {
            kill(pid_, SIGKILL);
            Ended(5000);
        }
    }
    bool Started() const { return pid_ > 0; }
    // True once it has ended, waiting at most `ms`.
    bool Ended(int ms) {
        for (int waited = 0; !ended_; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_)
                ended_ = true;
            else if (waited >= ms)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return ended_;
    }

private:
    pid_t pid_ = 0;
    bool ended_ = false;
};

class Install : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        unsetenv("LUMETRA_ROOT");
        unsetenv("LUMETRA_DATA_ROOT");
        unsetenv("LUMETRA_DEVICE_ROOT");
    }
    // A build of a small program in build/, so that the runs copy little: the real installer checks (nsishost
    // and its dirguard), install rules of the form the build writes, and a list of installed files that must
    // not go into the build. Its files: "new PATH" each.
    std::string MakeSmallBuild() {
        const std::string build = Path("build"), source = Path("source");
        fs::create_directories(build + "/lib");
        fs::create_symlink(NSISHOST_PATH, build + "/nsishost");
        fs::create_symlink(LUMETRA_BUILD_DIR "/lib/dirguard.so", build + "/lib/dirguard.so");
        Write(build + "/lumetra_T", "#!/bin/sh\n");
        fs::permissions(build + "/lumetra_T", fs::perms::owner_all);
        std::string rules = "if(NOT DEFINED CMAKE_INSTALL_PREFIX)\n  set(CMAKE_INSTALL_PREFIX \"/usr/local\")\nendif()\n";
        for (const std::string part : {"lumetra_T", "Lumetra", "pdfbind.so", "lib/autoan.so", "lib/csvbridge.so",
                                       "lib/liblumetra_process.so", "lib_gui/sorpeek.so", "plugins/u_devfiles.so",
                                       "etc_gui/lumetra.ini", "share/help/lumetra_help.md"}) {
            fs::create_directories(fs::path(source + "/" + part).parent_path());
            Write(source + "/" + part, "new " + part);
            rules += "file(INSTALL DESTINATION \"${CMAKE_INSTALL_PREFIX}/" + fs::path(part).parent_path().string() +
                     "\" TYPE FILE FILES \"" + source + "/" + part + "\")\n";
        }
        rules += "set(CMAKE_INSTALL_MANIFEST \"install_manifest.txt\")\nfile(WRITE \"" + build +
                 "/${CMAKE_INSTALL_MANIFEST}\"\n     \"${CMAKE_INSTALL_MANIFEST_CONTENT}\")\n";
        Write(build + "/cmake_install.cmake", rules);
        return build;
    }
};

// The environment a test changes, put back also when it stops early.
struct RestoreEnvironment {
    std::string path = std::getenv("PATH");
    ~RestoreEnvironment() {
        setenv("PATH", path.c_str(), 1);
        for (const char* name : {"STOP_CMD", "STOP_AT", "STOP_SIG", "STOP_COUNT", "TMPDIR", "LUMETRA_BUILD_DIR",
                                 "CALLS", "PAUSED", "GO"})
            unsetenv(name);
    }
};

TEST_F(Install, HandheldScriptInstallsAPayloadOntoTheSimulatedHandheld) {
    const std::string payload = Path("payload"), hh = Path("hh"), socket = Path("run/rapi.sock");
    fs::create_directories(payload + "/Fonts");
    fs::create_directories(hh + "/device/Hard Disk");
    Write(payload + "/Quindrel.dll", "install agent");
    Write(payload + "/Lumetra.exe", std::string(70000, 'L'));
    Write(payload + "/lumetra.ini", "[Main]\r\nLanguage=ru\r\n");
    Write(payload + "/Fonts/LumetraSans.ttf", "sans 1");
    Write(payload + "/Fonts/LumetraMono.ttf", "mono 1");
    setenv("LUMETRA_RAPI_SOCKET", socket.c_str(), 1);
    ChildProcess handheld;
    ASSERT_TRUE(handheld.Start({HANDHELDSIM_PATH, "--socket", socket, "--data-root", hh}));

    std::string out;
    const std::vector<std::string> install = {NSISHOST_PATH, "-DPAYLOAD=" + payload, "-DVERSION=4.2",
                                              LUMETRA_SOURCE_DIR "/installer/scripts/handheld.nsh"};
    ASSERT_EQ(RunToEnd(install, out, Path("out.txt")), 0) << out;
    EXPECT_NE(out.find("posted WM_COMMAND id 1 (control 1001) to 1000"), std::string::npos) << out;
    EXPECT_EQ(Read(hh + "/device/Temp/Quindrel.dll"), "install agent");
    EXPECT_EQ(Read(hh + "/device/Hard Disk/Lumetra/Lumetra.exe"), std::string(70000, 'L'));
    EXPECT_EQ(Read(hh + "/device/Hard Disk/Lumetra/etc_gui/lumetra.ini"), "[Main]\r\nLanguage=ru\r\n");
    EXPECT_EQ(Read(hh + "/device/Hard Disk/Fonts/LumetraSans.ttf"), "sans 1");
    EXPECT_EQ(Read(hh + "/device/Hard Disk/Fonts/LumetraMono.ttf"), "mono 1");
    setenv("LUMETRA_DATA_ROOT", hh.c_str(), 1);
    plat::RegistryValue v;
    ASSERT_EQ(plat::ReadRegistryValue("HKEY_LOCAL_MACHINE\\Init", "Launch70", v), plat::RegistryRead::Ok);
    EXPECT_EQ(v.text, "\\Hard Disk\\Lumetra\\Lumetra.exe");
    ASSERT_EQ(plat::ReadRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\OZM\\Lumetra", "Version", v), plat::RegistryRead::Ok);
    EXPECT_EQ(v.text, "4.2");
    unsetenv("LUMETRA_DATA_ROOT");

    // Again with a changed font: the handheld restarts with its font folder aside, then takes the new one.
    Write(payload + "/Fonts/LumetraSans.ttf", "sans 2");
    ASSERT_EQ(RunToEnd(install, out, Path("out.txt")), 0) << out;
    EXPECT_NE(out.find("page: text 1002 Restarting the handheld..."), std::string::npos) << out;
    EXPECT_EQ(Read(hh + "/device/Hard Disk/Fonts/LumetraSans.ttf"), "sans 2");
    EXPECT_EQ(Read(hh + "/device/Hard Disk/Fonts/LumetraMono.ttf"), "mono 1");
    EXPECT_FALSE(fs::exists(hh + "/device/Hard Disk/@Fonts"));
    unsetenv("LUMETRA_RAPI_SOCKET");
}

TEST_F(Install, ALinkLostDuringTheProgramsCopyLeavesTheOldProgram) {
    const std::string payload = Path("payload"), hh = Path("hh"), socket = Path("run/rapi.sock");
    const std::string program = hh + "/device/Hard Disk/Lumetra/Lumetra.exe";
    fs::create_directories(payload + "/Fonts");
    Write(payload + "/Quindrel.dll", "install agent");
    Write(payload + "/Lumetra.exe", std::string(300000, 'N'));
    Write(payload + "/lumetra.ini", "[Main]\r\n");
    Write(payload + "/Fonts/LumetraSans.ttf", "sans 1");
    Write(payload + "/Fonts/LumetraMono.ttf", "mono 1");
    setenv("LUMETRA_RAPI_SOCKET", socket.c_str(), 1);
    // The link goes at the program's open, at its third block, as its copy is read back and as the copy
    // takes the old one's place.
    for (const char* drop : {"14", "17", "24", "30"}) {
        SCOPED_TRACE(drop);
        fs::remove_all(hh);
        fs::create_directories(hh + "/device/Hard Disk/Lumetra");
        Write(program, std::string(200000, 'o'));
        ChildProcess handheld;
        ASSERT_TRUE(handheld.Start({HANDHELDSIM_PATH, "--socket", socket, "--data-root", hh, "--drop-after", drop}));
        std::string out;
        EXPECT_EQ(RunToEnd({NSISHOST_PATH, "-DPAYLOAD=" + payload, LUMETRA_SOURCE_DIR "/installer/scripts/handheld.nsh"},
                           out, Path("out.txt")),
                  1);
        EXPECT_EQ(Read(program), std::string(200000, 'o'));
        EXPECT_NE(out.find("box [Error] Could not "), std::string::npos) << out;
        EXPECT_NE(out.find(" remote file \\Hard Disk\\Lumetra\\Lumetra.exe: The connection to the handheld was lost."),
                  std::string::npos)
            << out;
    }
    unsetenv("LUMETRA_RAPI_SOCKET");
}

TEST_F(Install, AMissingOrEmptyPayloadFileEndsTheInstallAtOnceNamingIt) {
    const std::string payload = Path("payload"), hh = Path("hh"), socket = Path("run/rapi.sock");
    fs::create_directories(payload + "/Fonts");
    fs::create_directories(hh + "/device/Hard Disk");
    setenv("LUMETRA_RAPI_SOCKET", socket.c_str(), 1);
    ChildProcess handheld;
    ASSERT_TRUE(handheld.Start({HANDHELDSIM_PATH, "--socket", socket, "--data-root", hh}));
    ASSERT_TRUE(ChildProcess::WaitForFile(socket));
    // Missing, or empty: a program of 0 bytes is no program.
    for (const auto& [missing, empty] :
         {std::pair{"Quindrel.dll", false}, {"lumetra.ini", false}, {"Lumetra.exe", true}}) {
        SCOPED_TRACE(missing);
        for (const char* f : {"Quindrel.dll", "Lumetra.exe", "lumetra.ini"})
            if (std::string(f) != missing)
                Write(payload + "/" + f, f);
        fs::remove(payload + "/" + missing);
        if (empty)
            Write(payload + "/" + missing, "");
        // The script waits up to 120 s for its end; the failure ends it long before.
        const std::string outFile = Path("out.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::string program = NSISHOST_PATH, define = "-DPAYLOAD=" + payload,
                    script = LUMETRA_SOURCE_DIR "/installer/scripts/handheld.nsh";
        char* argv[] = {program.data(), define.data(), script.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, NSISHOST_PATH, &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = -1;
        for (int waited = 0; waitpid(pid, &status, WNOHANG) != pid; waited += 10) {
            if (waited >= 5000) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                FAIL() << "nsishost still waited after 5 s:\n" << Read(outFile);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string out = Read(outFile);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << out;
        EXPECT_NE(out.find("Could not open local file " + payload + "/" + missing +
                           (empty ? ": it is empty (0 bytes)" : "")),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("cannot be installed"), std::string::npos) << out;
        EXPECT_FALSE(fs::exists(hh + "/device/Temp/Quindrel.dll")) << "nothing reached the device\n" << out;
    }
    unsetenv("LUMETRA_RAPI_SOCKET");
}

TEST_F(Install, InstallScriptEndsTheRunningProgramAndInstallsIt) {
    const std::string prefix = Path("home/lumetra");
    setenv("LUMETRA_BUILD_DIR", LUMETRA_BUILD_DIR, 1);
    std::string out;
    ASSERT_EQ(RunToEnd({"bash", LUMETRA_SOURCE_DIR "/scripts/install.sh", prefix}, out, Path("out.txt")), 0) << out;
    for (const char* f : {"lumetra_T", "lib/liblumetra_process.so", "lib/autoan.so", "lib_gui/sorpeek.so",
                          "plugins/u_devfiles.so", "etc_gui/lumetra.ini", "share/help/lumetra_help.md", "pdfbind.so"})
        EXPECT_TRUE(fs::exists(prefix + "/" + f)) << f;

    // The installed program runs from its own root on a generated trace, until it is ended.
    const std::string trace = Path("span.sor");
    ASSERT_EQ(RunToEnd({FIBREGEN_PATH, "25 km span", "1", trace}, out, Path("gen.txt")), 0) << out;
    fs::create_directories(Path("xdg"));
    fs::permissions(Path("xdg"), fs::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", Path("xdg").c_str(), 1); // its single-instance socket is its own
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Program program({prefix + "/lumetra_T", trace});
    ASSERT_TRUE(program.Started());
    EXPECT_FALSE(program.Ended(1500)) << "the installed program did not keep running";

    // A second install ends it first.
    ASSERT_EQ(RunToEnd({"bash", LUMETRA_SOURCE_DIR "/scripts/install.sh", prefix}, out, Path("out.txt")), 0) << out;
    EXPECT_NE(out.find("pop: 1"), std::string::npos) << out;
    EXPECT_TRUE(program.Ended(5000));
    unsetenv("XDG_RUNTIME_DIR");
    unsetenv("LUMETRA_BUILD_DIR");
}

TEST_F(Install, APrefixAtOrBelowAFileStopsWithTheBoxText) {
    Write(Path("file"), "not a folder");
    setenv("LUMETRA_BUILD_DIR", LUMETRA_BUILD_DIR, 1);
    for (const char* prefix : {"file", "file/lumetra"}) {
        SCOPED_TRACE(prefix);
        std::string out;
        EXPECT_NE(RunToEnd({"bash", LUMETRA_SOURCE_DIR "/scripts/install.sh", Path(prefix)}, out, Path("out.txt")), 0);
        EXPECT_NE(out.find("'" + Path("file") + "': The directory name is invalid."), std::string::npos) << out;
        EXPECT_EQ(out.find("CMake Error"), std::string::npos) << out;
        EXPECT_EQ(Read(Path("file")), "not a folder");
    }
    unsetenv("LUMETRA_BUILD_DIR");
}

TEST_F(Install, AReadOnlyPrefixStopsWithTheBoxText) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root may write into a read-only folder; the refusal is shown by dirguard_tests";
    fs::create_directories(Path("ro"));
    fs::permissions(Path("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    setenv("LUMETRA_BUILD_DIR", LUMETRA_BUILD_DIR, 1);
    std::string out;
    EXPECT_NE(RunToEnd({"bash", LUMETRA_SOURCE_DIR "/scripts/install.sh", Path("ro/lumetra")}, out, Path("out.txt")), 0);
    EXPECT_NE(out.find("'" + Path("ro") + "': Access is denied."), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(Path("ro/lumetra")));
    unsetenv("LUMETRA_BUILD_DIR");
}

// A disk of its own (a tmpfs in a user and mount namespace, gone with it): an install that does not fit
// is refused before a byte is written, naming the room it needs, and the installed program stays whole.
TEST_F(Install, ADiskWithoutRoomKeepsTheInstalledProgramAndNamesTheRoomItNeeds) {
    std::string out;
    if (RunToEnd({"unshare", "-rm", "true"}, out, Path("ns.txt")) != 0)
        GTEST_SKIP() << "no user and mount namespace here for a small disk of the test's own: " << out;
    // The program's size, laid out once.
    ASSERT_EQ(RunToEnd({"cmake", "--install", LUMETRA_BUILD_DIR, "--prefix", Path("measure")}, out, Path("m.txt")), 0)
        << out;
    uintmax_t size = 0;
    for (const auto& e : fs::recursive_directory_iterator(Path("measure")))
        if (e.is_regular_file())
            size += e.file_size();
    fs::remove_all(Path("measure"));
    fs::create_directories(Path("disk"));
    fs::create_directories(Path("small"));
    const uintmax_t mib = 1 << 20;
    const std::string room = std::to_string((size * 3 / 2) / mib + 1) + "m", tooSmall = std::to_string(size / 2 / mib) + "m";
    // Room for one program and a half: the first install fits, the second (which keeps the first until it is
    // whole) does not; then the disk filled to the last block; then a first install onto a too small disk.
    const std::string script = R"sh(
set -u
install=$1 nsishost=$2 disk=$3 small=$4
mount -t tmpfs -o size=$5 tmpfs "$disk" && mount -t tmpfs -o size=$6 tmpfs "$small" || exit 90
bash "$install" "$disk/lum"; echo "first status $?"
before=$(md5sum < "$disk/lum/lumetra_T")
bash "$install" "$disk/lum"; echo "second status $?"
[ "$(md5sum < "$disk/lum/lumetra_T")" = "$before" ] && [ -x "$disk/lum/lumetra_T" ] && echo "program kept whole"
echo "temporaries: $(find "$disk/lum" -name '.~*' | wc -l)"
cat /dev/zero > "$disk/filler" 2>/dev/null
"$nsishost" -DDISK="$disk" "$7" | grep -E "pop:|box"
bash "$install" "$disk/lum"; echo "full status $?"
[ "$(md5sum < "$disk/lum/lumetra_T")" = "$before" ] && echo "program kept whole"
bash "$install" "$small/lum"; echo "small status $?"
echo "small holds: $(find "$small" -mindepth 1 | wc -l)"
)sh";
    Write(Path("check.nsh"), "dirguard::Check \"${DISK}/lum\"\nPop\n");
    setenv("LUMETRA_BUILD_DIR", LUMETRA_BUILD_DIR, 1);
    const int status = RunToEnd({"unshare", "-rm", "bash", "-c", script, "disk", LUMETRA_SOURCE_DIR "/scripts/install.sh",
                                 NSISHOST_PATH, Path("disk"), Path("small"), room, tooSmall, Path("check.nsh")},
                                out, Path("out.txt"));
    unsetenv("LUMETRA_BUILD_DIR");
    ASSERT_NE(status, 90) << "no tmpfs could be mounted: " << out;
    for (const char* said : {"first status 0", "second status 1", "full status 1", "small status 1", "temporaries: 0",
                             "pop: 112", "There is not enough space on the disk.", "small holds: 0",
                             "free for the program, but its disk has 0.0 MB free; nothing was installed"})
        EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
    EXPECT_NE(out.find("program kept whole\n"), out.rfind("program kept whole\n")) << "kept after each refusal\n" << out;
    EXPECT_NE(out.find("install: " + Path("disk/lum") + " needs "), std::string::npos) << out;
    EXPECT_EQ(out.find("No space left on device"), std::string::npos) << out;
}

// Stands in for cp, mv or cmake on the PATH of install.sh: at call STOP_AT of STOP_CMD it stops the script
// (the outermost install.sh above it) with STOP_SIG; a killed script's call is not made.
constexpr const char* kStopShim = R"sh(#!/bin/sh
name=${0##*/}
PATH=${PATH#*:}
if [ "$name" = "$STOP_CMD" ]; then
  n=$(( $(cat "$STOP_COUNT" 2>/dev/null || echo 0) + 1 ))
  echo "$n" > "$STOP_COUNT"
  if [ "$n" = "$STOP_AT" ]; then
    main= p=$PPID
    while [ "$p" -gt 1 ]; do
      tr '\0' ' ' < /proc/$p/cmdline | grep -q 'install\.sh' && main=$p
      p=$(awk '{ print $4 }' /proc/$p/stat)
    done
    kill -s "$STOP_SIG" "$main"
    [ "$STOP_SIG" = KILL ] && exit 1
  fi
fi
exec "$name" "$@"
)sh";

// The files of a program root by their path below it: a short text ("old ...") as it is, a link as its
// target, any other file by its size and a digest of its bytes.
std::map<std::string, std::string> ProgramFiles(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        if (e.is_symlink()) {
            files[name] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            const std::string bytes = (std::stringstream() << std::ifstream(e.path(), std::ios::binary).rdbuf()).str();
            files[name] = bytes.rfind("old ", 0) == 0 ? bytes
                                                      : std::to_string(bytes.size()) + " bytes, digest " +
                                                            std::to_string(std::hash<std::string>()(bytes));
        }
    }
    return files;
}

// install.sh stopped at each of its steps, by SIGTERM or killed: before the journal of the moves is in place
// the old program stays whole, and the next run removes the copies; from then on the next run says that it
// finishes the unfinished install and does, before anything else (here it then finds no build). No run
// leaves its stage or a copy behind.
TEST_F(Install, AnInstallStoppedAtAnyStepLeavesTheOldOrTheNewProgramWhole) {
    RestoreEnvironment restore;
    const std::string& path = restore.path;
    const std::string build = MakeSmallBuild();
    setenv("LUMETRA_BUILD_DIR", build.c_str(), 1);
    const std::string tmp = Path("tmp");
    fs::create_directories(tmp);
    setenv("TMPDIR", tmp.c_str(), 1);
    std::string out;
    const std::string fresh = Path("new");
    ASSERT_EQ(RunToEnd({"bash", LUMETRA_SOURCE_DIR "/scripts/install.sh", fresh}, out, Path("out.txt")), 0) << out;
    EXPECT_FALSE(fs::exists(build + "/install_manifest.txt"));
    const auto newProgram = ProgramFiles(fresh);
    auto oldProgram = newProgram;
    for (auto& [name, bytes] : oldProgram)
        if (bytes.rfind("-> ", 0) != 0)
            bytes = "old " + name;
    const int files = static_cast<int>(newProgram.size());
    ASSERT_EQ(files, 10);

    const std::string shims = Path("shims");
    fs::create_directories(shims);
    Write(shims + "/stop", kStopShim);
    fs::permissions(shims + "/stop", fs::perms::owner_all);
    for (const char* command : {"cp", "mv", "cmake"})
        fs::create_symlink(shims + "/stop", shims + "/" + command);
    struct Step {
        const char* command;
        int call;
        const char* signal;
        bool finished; // stopped once the journal was in place: the next run finishes the install
    };
    // mv's first call puts the journal in place; each later one moves a file into its place.
    const Step steps[] = {
        {"cmake", 1, "TERM", false},         {"cp", 1, "KILL", false},          {"cp", files / 2, "TERM", false},
        {"cp", files, "KILL", false},        {"mv", 1, "KILL", false},          {"mv", 1, "TERM", true},
        {"mv", 2, "KILL", true},             {"mv", files / 2, "TERM", true},   {"mv", files / 2, "KILL", true},
        {"mv", files + 1, "KILL", true},
    };
    const std::string prefix = Path("home/lumetra");
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.command) + " call " + std::to_string(step.call) + " SIG" + step.signal);
        fs::remove_all(Path("home"));
        fs::create_directories(Path("home"));
        fs::copy(fresh, prefix, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        for (const auto& [name, bytes] : oldProgram)
            if (bytes.rfind("-> ", 0) != 0)
                Write(prefix + "/" + name, bytes);
        fs::remove(Path("count"));
        setenv("PATH", (shims + ":" + path).c_str(), 1);
        setenv("STOP_CMD", step.command, 1);
        setenv("STOP_AT", std::to_string(step.call).c_str(), 1);
        setenv("STOP_SIG", step.signal, 1);
        setenv("STOP_COUNT", Path("count").c_str(), 1);
        const int status = RunToEnd({"bash", LUMETRA_SOURCE_DIR "/scripts/install.sh", prefix}, out, Path("out.txt"));
        setenv("PATH", path.c_str(), 1);
        EXPECT_NE(status, 0) << out;
        if (std::string(step.signal) == "TERM") {
            EXPECT_EQ(status, 143) << out;
            EXPECT_NE(out.find("install: stopped by SIGTERM"), std::string::npos) << out;
            EXPECT_NE(out.find(" is unfinished"), std::string::npos) << out;
        }
        if (!step.finished) {
            // Copies a killed run made may lie beside the files until the next run.
            auto now = ProgramFiles(prefix);
            std::erase_if(now, [](const auto& f) { return fs::path(f.first).filename().string().rfind(".~", 0) == 0; });
            EXPECT_EQ(now, oldProgram) << out;
        }

        // The next run, here without a build to install.
        setenv("LUMETRA_BUILD_DIR", Path("no-build").c_str(), 1);
        std::string next;
        EXPECT_EQ(RunToEnd({"bash", LUMETRA_SOURCE_DIR "/scripts/install.sh", prefix}, next, Path("next.txt")), 1);
        setenv("LUMETRA_BUILD_DIR", build.c_str(), 1);
        EXPECT_EQ(next.find("was stopped while the new program took its place; finishing it") != std::string::npos,
                  step.finished)
            << next;
        EXPECT_EQ(ProgramFiles(prefix), step.finished ? newProgram : oldProgram) << out << next;
        EXPECT_TRUE(fs::is_empty(tmp)) << "a stage is left\n" << next;
    }
}

// The build folder is only read: a user who may not write it installs all the same.
TEST_F(Install, AReadOnlyBuildFolderInstalls) {
    std::string out;
    if (RunToEnd({"unshare", "-rm", "true"}, out, Path("ns.txt")) != 0)
        GTEST_SKIP() << "no user and mount namespace here for a read-only view of the build: " << out;
    const std::string script = R"sh(
mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" || exit 90
touch "$1/probe" 2>/dev/null && exit 91
LUMETRA_BUILD_DIR=$1 bash "$2" "$3"
)sh";
    const int status = RunToEnd({"unshare", "-rm", "bash", "-c", script, "ro", LUMETRA_BUILD_DIR,
                                 LUMETRA_SOURCE_DIR "/scripts/install.sh", Path("lum")},
                                out, Path("out.txt"));
    ASSERT_NE(status, 90) << "the build could not be made read-only: " << out;
    ASSERT_NE(status, 91) << "the build stayed writable: " << out;
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("Permission denied"), std::string::npos) << out;
    EXPECT_EQ(out.find("Read-only file system"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_regular_file(Path("lum/lumetra_T"))) << out;
}

// An installed small program, every file of it "old NAME": what a later run must keep whole when it stops.
class InstallOver : public Install {
protected:
    void SetUp() override {
        Install::SetUp();
        prefix = Path("home/lumetra");
        tmp = Path("tmp");
        setenv("LUMETRA_BUILD_DIR", MakeSmallBuild().c_str(), 1);
        fs::create_directories(tmp);
        setenv("TMPDIR", tmp.c_str(), 1);
        std::string out;
        ASSERT_EQ(Run(script, out), 0) << out;
        for (const auto& [name, bytes] : ProgramFiles(prefix))
            Write(prefix + "/" + name, oldProgram[name] = "old " + name);
    }
    int Run(const std::string& installer, std::string& out) {
        return RunToEnd({"bash", installer, prefix}, out, Path("out.txt"));
    }
    RestoreEnvironment restore;
    std::string prefix, tmp; // below the test's folder
    const std::string script = LUMETRA_SOURCE_DIR "/scripts/install.sh";
    std::map<std::string, std::string> oldProgram;
};

// A folder where a file of the program goes, or a file where a folder goes, is found before the first move:
// the run names it in its own words and keeps the old program whole (no copy or journal left to stick), and
// once it is moved away the next run installs.
TEST_F(InstallOver, WhatStandsWhereTheProgramGoesIsNamedAndTheOldProgramKept) {
    const std::string ini = prefix + "/etc_gui/lumetra.ini", plugins = prefix + "/plugins";
    const struct Case {
        std::function<void()> make, undo;
        std::string says;
        std::string keeps; // the user's file in the way, as ProgramFiles names it
    } cases[] = {
        {[&] { fs::remove(ini); fs::create_directories(ini); Write(ini + "/notes.txt", "old notes"); },
         [&] { fs::remove_all(ini); Write(ini, "old etc_gui/lumetra.ini"); },
         "install: " + ini + " is a folder (holding 1 entry) where the program's file goes", "etc_gui/lumetra.ini/notes.txt"},
        {[&] { fs::remove_all(plugins); Write(plugins, "old plugins"); },
         [&] { fs::remove(plugins); fs::create_directories(plugins);
               Write(plugins + "/u_devfiles.so", "old plugins/u_devfiles.so"); },
         "install: " + plugins + " is a file where the program's folder goes", "plugins"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        c.make();
        auto before = ProgramFiles(prefix);
        ASSERT_EQ(before.count(c.keeps), 1u);
        std::string out;
        EXPECT_EQ(Run(script, out), 1) << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
        EXPECT_NE(out.find("nothing was installed, the program in " + prefix + " is kept as it was"), std::string::npos)
            << out;
        EXPECT_EQ(out.find("mkdir:"), std::string::npos) << out;
        EXPECT_EQ(ProgramFiles(prefix), before) << out; // no copy, plan or journal beside it either
        c.undo();
        EXPECT_EQ(ProgramFiles(prefix), oldProgram);
        EXPECT_EQ(Run(script, out), 0) << out;
        EXPECT_EQ(ProgramFiles(prefix).at("etc_gui/lumetra.ini").rfind("old", 0), std::string::npos) << "installed";
        for (const auto& [name, bytes] : ProgramFiles(prefix))
            Write(prefix + "/" + name, bytes.rfind("-> ", 0) == 0 ? bytes : "old " + name);
    }

    // A journal an install stopped during its moves left, with a folder made since where one of its files
    // goes: the run says so, moves nothing, and finishes once the folder is gone.
    Write(prefix + "/lumetra_T", "new lumetra_T");
    Write(prefix + "/etc_gui/.~lumetra.ini.new", "new etc_gui/lumetra.ini");
    Write(prefix + "/.~install.journal", std::string("lumetra_T") + '\0' + "etc_gui/lumetra.ini" + '\0');
    fs::remove(ini);
    fs::create_directories(ini);
    std::string out;
    EXPECT_EQ(Run(script, out), 1) << out;
    EXPECT_NE(out.find("install: " + ini + " is an empty folder where the program's file goes; move it "
                       "away and run scripts/install.sh \"" + prefix + "\" again to finish the install"),
              std::string::npos)
        << out;
    EXPECT_EQ(Read(prefix + "/etc_gui/.~lumetra.ini.new"), "new etc_gui/lumetra.ini");
    fs::remove(ini);
    EXPECT_EQ(Run(script, out), 0) << out;
    EXPECT_NE(out.find("the unfinished install into " + prefix + " is finished"), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(prefix + "/.~install.journal"));
}

// PREFIX/lumetra_T a link to a private program that runs: the install replaces the link itself, and that
// program, its file and the processes running it are left alone.
TEST_F(InstallOver, ALinkWhereTheProgramGoesIsReplacedAndWhatItLeadsToRunsOn) {
    fs::create_directories(Path("private"));
    const std::string privateProgram = Path("private/Sleeper");
    fs::copy_file("/bin/sleep", privateProgram);
    fs::permissions(privateProgram, fs::perms::owner_all);
    fs::remove(prefix + "/lumetra_T");
    fs::create_symlink(privateProgram, prefix + "/lumetra_T");
    Program throughLink({prefix + "/lumetra_T", "30"}), direct({privateProgram, "30"});
    ASSERT_TRUE(throughLink.Started() && direct.Started());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::string out;
    ASSERT_EQ(Run(script, out), 0) << out;
    EXPECT_EQ(out.find("pop: 1"), std::string::npos) << "a program was ended: " << out;
    EXPECT_FALSE(throughLink.Ended(500)) << "the program the link led to was ended";
    EXPECT_FALSE(direct.Ended(0)) << "the program the link led to was ended";
    EXPECT_FALSE(fs::is_symlink(prefix + "/lumetra_T"));
    EXPECT_EQ(Read(prefix + "/lumetra_T"), "new lumetra_T");
    EXPECT_EQ(Read(privateProgram), Read("/bin/sleep")) << "the file the link led to was written";
}

// A plan or journal is followed only where it names files below PREFIX: one naming "../NAME" (or an
// absolute path) is refused, and nothing outside PREFIX is moved or removed.
TEST_F(InstallOver, AJournalOrPlanNamingAFileOutsideThePrefixIsRefused) {
    Write(Path("home/outside"), "the user's file");
    Write(Path("home/.~outside.new"), "the user's other file");
    for (const char* list : {".~install.journal", ".~install.plan"})
        for (const std::string& entry : {std::string("../outside"), Path("home/outside")}) {
            SCOPED_TRACE(std::string(list) + " " + entry);
            Write(prefix + "/" + list, std::string("lumetra_T") + '\0' + entry + '\0');
            std::string out;
            EXPECT_EQ(Run(script, out), 1) << out;
            EXPECT_NE(out.find("install: " + prefix + "/" + list + " names a file outside " + prefix + " (\"" + entry +
                               "\")"),
                      std::string::npos)
                << out;
            EXPECT_EQ(Read(Path("home/outside")), "the user's file");
            EXPECT_EQ(Read(Path("home/.~outside.new")), "the user's other file");
            EXPECT_TRUE(fs::exists(prefix + "/" + list)) << "left for the user to look at";
            fs::remove(prefix + "/" + list);
            EXPECT_EQ(ProgramFiles(prefix), oldProgram) << out;
        }
}

// The installer's own working names (the plan, the journal, the copies .~NAME.new) are never followed: a link
// there (dangling, to a file, to a folder outside PREFIX) or a folder is refused with its reason, the run
// ends 1 without a word of success, nothing outside PREFIX is written and the user's thing is left as it is.
TEST_F(InstallOver, ALinkOrFolderUnderAWorkingNameIsRefusedAndNothingOutsideIsWritten) {
    const std::string outside = Path("outside");
    fs::create_directories(outside + "/folder");
    Write(outside + "/file", "the user's file");
    Write(outside + "/folder/notes", "the user's notes");
    const std::map<std::string, std::string> outsideBefore = ProgramFiles(outside);
    const struct Kind {
        const char* name;
        std::function<void(const std::string&)> make;
        std::string says;
    } kinds[] = {
        {"dangling link", [&](const std::string& at) { fs::create_symlink(outside + "/gone", at); },
         "a link to " + outside + "/gone"},
        {"link to a file", [&](const std::string& at) { fs::create_symlink(outside + "/file", at); },
         "a link to " + outside + "/file"},
        {"link to a folder", [&](const std::string& at) { fs::create_symlink(outside + "/folder", at); },
         "a link to " + outside + "/folder"},
        {"folder", [&](const std::string& at) { fs::create_directories(at); Write(at + "/kept", "the user's"); },
         "a folder (holding 1 entry)"},
    };
    for (const char* name : {".~install.plan", ".~install.journal", ".~lumetra_T.new", "etc_gui/.~lumetra.ini.new"})
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(name) + ", " + kind.name);
            const std::string at = prefix + "/" + name;
            kind.make(at);
            const auto before = ProgramFiles(prefix);
            std::string out;
            EXPECT_EQ(Run(script, out), 1) << out;
            EXPECT_NE(out.find("install: " + at + " is " + kind.says +
                               " where the installer keeps its own working file"),
                      std::string::npos)
                << out;
            EXPECT_NE(out.find("nothing was installed"), std::string::npos) << out;
            EXPECT_EQ(out.find(" installed in "), std::string::npos) << out;
            EXPECT_EQ(out.find("rm:"), std::string::npos) << out;
            EXPECT_EQ(ProgramFiles(outside), outsideBefore) << out;
            EXPECT_EQ(ProgramFiles(prefix), before) << out;
            fs::remove_all(at);
            EXPECT_EQ(ProgramFiles(prefix), oldProgram) << out;
        }

    // A folder where a stopped run's plan or journal names its copy: neither removed nor moved, and said.
    for (const char* list : {".~install.plan", ".~install.journal"}) {
        SCOPED_TRACE(list);
        Write(prefix + "/" + list, std::string("lumetra_T") + '\0');
        fs::create_directories(prefix + "/.~lumetra_T.new");
        Write(prefix + "/.~lumetra_T.new/kept", "the user's");
        std::string out;
        EXPECT_EQ(Run(script, out), 1) << out;
        EXPECT_NE(out.find("install: " + prefix + "/.~lumetra_T.new is a folder (holding 1 entry) where the "
                           "installer keeps its own working file"),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find(" installed in "), std::string::npos) << out;
        EXPECT_EQ(Read(prefix + "/.~lumetra_T.new/kept"), "the user's");
        EXPECT_EQ(Read(prefix + "/lumetra_T"), "old lumetra_T");
        fs::remove_all(prefix + "/.~lumetra_T.new");
        fs::remove(prefix + "/" + list);
    }
    EXPECT_EQ(ProgramFiles(outside), outsideBefore);
    std::string out;
    EXPECT_EQ(Run(script, out), 0) << out;
    EXPECT_EQ(Read(prefix + "/lumetra_T"), "new lumetra_T");
}

// Folders of the user's named like a stage (lumetra-install.*) stay, however old, with or without a file
// "owner"; a stage this script left (its marker names a run that is gone) is removed.
TEST_F(InstallOver, TheUsersInstallFoldersInTheTemporaryFolderAreKept) {
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const char* name : {"lumetra-install.mybackup", "lumetra-install.owned"}) {
        fs::create_directories(tmp + "/" + name + "/lib");
        Write(tmp + "/" + name + "/lib/autoan.so", "the user's copy");
        fs::last_write_time(tmp + "/" + name, longAgo);
    }
    Write(tmp + "/lumetra-install.owned/owner", "1");
    // A stage of a run that is gone: no process has an id past the largest the system gives.
    fs::create_directories(tmp + "/lumetra-install.left/root");
    Write(tmp + "/lumetra-install.left/.lumetra-install-stage", "lumetra-install-stage 4194305 12345\n");
    std::string out;
    EXPECT_EQ(Run(script, out), 0) << out;
    for (const char* name : {"lumetra-install.mybackup", "lumetra-install.owned"})
        EXPECT_EQ(Read(tmp + "/" + name + "/lib/autoan.so"), "the user's copy") << name;
    EXPECT_FALSE(fs::exists(tmp + "/lumetra-install.left"));
}

// Stands in for cmake: a run started with PAUSED set says so and waits (at most a minute) for GO.
constexpr const char* kPauseShim = R"sh(#!/bin/sh
PATH=${PATH#*:}
if [ -n "${PAUSED:-}" ]; then
  touch "$PAUSED"
  n=0
  while [ ! -e "$GO" ] && [ "$n" -lt 1200 ]; do sleep 0.05; n=$((n + 1)); done
fi
exec cmake "$@"
)sh";

// Two installs at once, one by a copy of the script under another name: the other run keeps its stage
// (whether a run is gone does not hang on the script's name), and both install.
TEST_F(InstallOver, TwoRunsUnderTwoNamesAtOnceKeepEachOthersStage) {
    const std::string source = Path("copy");
    fs::create_directories(source + "/scripts");
    fs::copy_file(script, source + "/scripts/setup.sh");
    fs::create_symlink(LUMETRA_SOURCE_DIR "/installer", source + "/installer");
    const std::string shims = Path("shims");
    fs::create_directories(shims);
    Write(shims + "/cmake", kPauseShim);
    fs::permissions(shims + "/cmake", fs::perms::owner_all);
    setenv("PATH", (shims + ":" + restore.path).c_str(), 1);
    setenv("GO", Path("go").c_str(), 1);
    setenv("PAUSED", Path("paused").c_str(), 1);
    const std::string otherPrefix = Path("home/other");
    std::vector<std::string> args = {"/bin/bash", source + "/scripts/setup.sh", otherPrefix};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, Path("first.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t first = 0;
    ASSERT_EQ(posix_spawn(&first, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    unsetenv("PAUSED");
    for (int i = 0; i < 3000 && !fs::exists(Path("paused")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(fs::exists(Path("paused"))) << Read(Path("first.txt"));

    std::string out;
    EXPECT_EQ(Run(script, out), 0) << out;
    Write(Path("go"), "");
    int status = -1;
    waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Read(Path("first.txt"));
    for (const std::string& p : {prefix, otherPrefix})
        EXPECT_EQ(Read(p + "/etc_gui/lumetra.ini"), "new etc_gui/lumetra.ini") << p;
    EXPECT_TRUE(fs::is_empty(tmp)) << "a stage is left";
}

// Stands in for a command: writes its name and arguments to CALLS, then runs it.
constexpr const char* kCallShim = R"sh(#!/bin/sh
name=${0##*/}
PATH=${PATH#*:}
echo "$name $*" >> "$CALLS"
exec "$name" "$@"
)sh";

// Every copy is flushed to the disk, with the folders that hold them, before the journal says the copies
// may take their places: after a power cut no renamed program file can be empty.
TEST_F(InstallOver, EveryCopyIsOnTheDiskBeforeTheMovesBegin) {
    const std::string shims = Path("shims");
    fs::create_directories(shims);
    Write(shims + "/log", kCallShim);
    fs::permissions(shims + "/log", fs::perms::owner_all);
    for (const char* command : {"sync", "mv"})
        fs::create_symlink(shims + "/log", shims + "/" + command);
    setenv("PATH", (shims + ":" + restore.path).c_str(), 1);
    setenv("CALLS", Path("calls.txt").c_str(), 1);
    std::string out;
    EXPECT_EQ(Run(script, out), 0) << out;
    const std::string calls = Read(Path("calls.txt"));
    const size_t journal = calls.find("mv -f -T " + prefix + "/.~install.plan " + prefix + "/.~install.journal");
    ASSERT_NE(journal, std::string::npos) << calls;
    const std::string before = calls.substr(0, journal);
    for (const auto& [name, bytes] : oldProgram) {
        const fs::path p = fs::path(prefix) / name;
        const std::string copy = (p.parent_path() / (".~" + p.filename().string() + ".new")).string();
        EXPECT_NE(before.find(" " + copy), std::string::npos) << copy << " is not flushed before the moves\n" << calls;
        EXPECT_NE(before.find(" " + p.parent_path().string()), std::string::npos) << calls;
    }
    EXPECT_EQ(Read(prefix + "/lumetra_T"), "new lumetra_T");
}

} // namespace
