// As a user, without a window: the handheld's software installed by nsishost from the installer script
// onto the built handheldsim, and the desktop program installed per user by scripts/install.sh.
#include "common/base/tests/temp_dir.h"
#include "installer/rapibridge/tests/run_to_end.h"
#include "platform/core/registry.h"
#include "sim/handheld/testing/child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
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

} // namespace
