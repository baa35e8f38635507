// As a user, without a window: the handheld's software installed by nsishost from the installer script
// onto the built handheldsim, and the desktop program installed per user by scripts/install.sh.
#include "common/base/tests/temp_dir.h"
#include "installer/rapibridge/tests/run_to_end.h"
#include "platform/core/registry.h"
#include "sim/handheld/testing/child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <fstream>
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
    // The link goes at the program's open, at its third block and as its copy takes the old one's place.
    for (const char* drop : {"14", "17", "22"}) {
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

TEST_F(Install, AMissingPayloadFileEndsTheInstallAtOnceNamingIt) {
    const std::string payload = Path("payload"), hh = Path("hh"), socket = Path("run/rapi.sock");
    fs::create_directories(payload + "/Fonts");
    fs::create_directories(hh + "/device/Hard Disk");
    setenv("LUMETRA_RAPI_SOCKET", socket.c_str(), 1);
    ChildProcess handheld;
    ASSERT_TRUE(handheld.Start({HANDHELDSIM_PATH, "--socket", socket, "--data-root", hh}));
    ASSERT_TRUE(ChildProcess::WaitForFile(socket));
    for (const char* missing : {"Quindrel.dll", "lumetra.ini"}) {
        SCOPED_TRACE(missing);
        for (const char* f : {"Quindrel.dll", "Lumetra.exe", "lumetra.ini"})
            if (std::string(f) != missing)
                Write(payload + "/" + f, f);
        fs::remove(payload + "/" + missing);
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
        EXPECT_NE(out.find("Could not open local file " + payload + "/" + missing), std::string::npos) << out;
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
    // The environment as it was, also when the test stops early.
    struct Restore {
        std::string path = std::getenv("PATH");
        ~Restore() {
            setenv("PATH", path.c_str(), 1);
            for (const char* name : {"STOP_CMD", "STOP_AT", "STOP_SIG", "STOP_COUNT", "TMPDIR", "LUMETRA_BUILD_DIR"})
                unsetenv(name);
        }
    } restore;
    const std::string& path = restore.path;
    // A build of a small program, so that the many runs copy little: the real installer checks (nsishost
    // and its dirguard), install rules of the form the build writes, and a list of installed files that
    // must not go into the build.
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

} // namespace
