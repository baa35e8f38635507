// As a user, without a window: the built nsishost runs an installer script against the built
// handheldsim and prints the page.
#include "common/base/tests/temp_dir.h"
#include "installer/rapibridge/tests/run_to_end.h"
#include "sim/handheld/testing/child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;

// A program of `size` bytes that tells its payload apart at every offset: a mix of two shows anywhere.
std::string ProgramBytes(char payload, size_t size) {
    std::string bytes(size, payload);
    for (size_t i = 0; i < size; i += 97)
        bytes[i] = static_cast<char>(payload + static_cast<char>(i / 97 % 7));
    return bytes;
}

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
    // A handheld payload whose program is ProgramBytes(payload, programSize) and whose settings name it.
    static void WritePayload(const std::string& folder, char payload, size_t programSize) {
        fs::create_directories(folder + "/Fonts");
        Write(folder + "/Quindrel.dll", "install agent");
        Write(folder + "/Lumetra.exe", ProgramBytes(payload, programSize));
        Write(folder + "/lumetra.ini", std::string("[Main]\r\nPayload=") + payload + "\r\n");
        Write(folder + "/Fonts/LumetraSans.ttf", "sans 1");
        Write(folder + "/Fonts/LumetraMono.ttf", "mono 1");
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
    // A library of lib/ that is no plug-in: its exports have other signatures and are never called as entries.
    EXPECT_EQ(Nsishost("Echo first\nautoan::GetModuleVersion\nPop\n", out), 1);
    EXPECT_NE(out.find("setup.nsh:2: autoan is not an installer plug-in ("), std::string::npos) << out;
    EXPECT_NE(out.find("autoan.so: it lists no installer entries): autoan::GetModuleVersion is not called"),
              std::string::npos)
        << out;
    EXPECT_EQ(Nsishost("dirguard::Load\nPop \"unloaded\"\n", out), 1);
    EXPECT_NE(out.find("setup.nsh:2: popped \"loaded\", expected \"unloaded\""), std::string::npos) << out;
}

// What a script did not take is named on stderr with its line; the page alone goes to stdout.
TEST_F(NsishostUser, BadNumbersAndOversizedDefinesAreRefusedAndAByteOrderMarkIsSkipped) {
    std::string chain = "!define D0 \"xx\"\n";
    for (int i = 1; i <= 40; ++i)
        chain += "!define D" + std::to_string(i) + " \"${D" + std::to_string(i - 1) + "}${D" + std::to_string(i - 1) + "}\"\n";
    chain += "Echo ${D40}\n";
    const std::string int32 = "from 0 to 2147483647";
    // A payload file whose path is longer than a text on the plug-in stack holds, there to be checked.
    std::string longFolder = Path("long");
    for (int i = 0; i < 5; ++i)
        longFolder += "/" + std::string(200, 'd');
    fs::create_directories(longFolder);
    const std::string longFile = longFolder + "/Lumetra.exe";
    Write(longFile, "program");
    const std::string stackLimit = "long, more than the 1023 a text on the plug-in stack holds";
    const struct Case {
        std::string script;
        int status;
        std::string err;
    } cases[] = {
        {"Sleep 99999999999999999999\n", 1, "setup.nsh:1: \"99999999999999999999\" is not a number " + int32},
        {"Sleep abc\n", 1, "setup.nsh:1: \"abc\" is not a number " + int32},
        {"Echo a\nSleep -1\n", 1, "setup.nsh:2: \"-1\" is not a number " + int32},
        {"Timeout 2147483648\n", 1, "\"2147483648\" is not a number " + int32},
        {"Label 4294967296 \"x\"\n", 1, "\"4294967296\" is not a number from 0 to 4294967295"},
        {"Expect posted 65536\n", 1, "\"65536\" is not a number from 0 to 65535"},
        {"Expect visible 1001 2\n", 1, "\"2\" is not a number from 0 to 1"},
        // Doubling from 2 bytes passes 64 KiB at the sixteenth define.
        {chain, 1, "setup.nsh:17: ${D15} makes a text of more than 65536 bytes"},
        {"\xEF\xBB\xBF# made by an editor\nEcho held\n", 0, ""},
        // Never cut to the stack's size: the plug-in would act on another text than the script's.
        {"dirguard::Check \"" + std::string(1024, 'p') + "\"\nPop\n", 1,
         "setup.nsh:1: argument 1 of dirguard::Check is 1024 bytes " + stackLimit},
        {"dirguard::Check \"" + std::string(1023, 'p') + "\"\nPop \"0\"\nEcho held\n", 0, ""},
        {"rapibridge::AddFileToCopyList \"" + longFile + "\" \"\\Temp\"\n", 1,
         "setup.nsh:1: the payload file " + longFile + " cannot be installed (its name is " +
             std::to_string(longFile.size()) + " bytes " + stackLimit + "); nothing was run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script.substr(0, 40));
        Write(Path("setup.nsh"), c.script);
        const std::string err = Path("err.txt");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, Path("out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = NSISHOST_PATH, script = Path("setup.nsh");
        char* argv[] = {program.data(), script.data(), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = -1;
        waitpid(pid, &status, 0);
        const std::string out = Read(Path("out.txt")), said = Read(err);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status) << out << said;
        EXPECT_LT(out.size() + said.size(), 10000u);
        if (c.status == 0) {
            EXPECT_EQ(said, "");
            EXPECT_NE(out.find("held\n"), std::string::npos) << out;
        } else {
            EXPECT_NE(said.find("nsishost: " + script + ":"), std::string::npos) << said;
            EXPECT_NE(said.find(c.err), std::string::npos) << said;
            EXPECT_EQ(out.find("setup.nsh:"), std::string::npos) << out;
        }
    }
}

// Runs `args` with `env` added to the environment, its output in `outFile`; the exit status, -1 when it
// did not exit on its own within `timeoutMs`.
int RunWithEnvironment(const std::vector<std::string>& args, const std::vector<std::string>& env,
                       const std::string& outFile, int timeoutMs) {
    std::vector<std::string> envText = env;
    for (char** e = environ; *e; ++e)
        envText.push_back(*e); // the first of a name wins
    std::vector<char*> argv, envp;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const auto& e : envText)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    for (int waited = 0; waitpid(pid, &status, WNOHANG) != pid; waited += 10) {
        if (waited >= timeoutMs) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

using FileMap = std::map<std::string, std::string>;

FileMap FilesIn(const std::string& folder) {
    FileMap out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return out;
}

// Only a regular file is a script: a FIFO is not waited on, a device not read, and a file past the limit
// not taken; each is refused by name.
TEST_F(NsishostUser, AScriptThatIsNoRegularFileIsRefusedByName) {
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = Path("big.nsh");
    { std::ofstream(big) << "Echo held\n"; }
    fs::resize_file(big, (4 << 20) + 1);
    const struct Script {
        std::string path, says;
    } scripts[] = {
        {fifo, fifo + " is not a regular file, not a script"},
        {"/dev/zero", "/dev/zero is not a regular file, not a script"},
        {big, big + " is larger than 4 MiB, the most a script may be"},
        {Path("none.nsh"), Path("none.nsh") + " cannot be read: No such file or directory"},
    };
    for (const Script& c : scripts) {
        SCOPED_TRACE(c.path);
        const int status = RunWithEnvironment({NSISHOST_PATH, c.path}, {}, Path("out.txt"), 10000);
        const std::string out = Read(Path("out.txt"));
        EXPECT_EQ(status, 2) << out;
        EXPECT_NE(out.find("nsishost: " + c.says), std::string::npos) << out;
        EXPECT_EQ(out.find("lines held"), std::string::npos) << out;
    }
}

// Everything under `root`, files with their bytes and folders by name, for telling a device left untouched.
FileMap TreeOf(const std::string& root) {
    FileMap out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = fs::relative(it->path(), root).string();
        if (it->is_directory()) {
            out[name + "/"] = "";
        } else {
            std::ifstream in(it->path(), std::ios::binary);
            out[name] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

// Each payload file of the handheld install is checked before the first line runs: one that is no
// regular file, too large for the handheld (a sparse 5 GiB font, never read), missing or a loop of links
// gets the error box with the reason, and the device keeps every file and folder it had.
TEST_F(NsishostUser, APayloadFileThatCannotBeCopiedWholeStopsTheInstallBeforeTheDeviceChanges) {
    const std::string payload = Path("payload"), root = Path("handheld");
    fs::create_directories(payload + "/Fonts");
    fs::create_directories(root + "/device/Hard Disk/Lumetra");
    fs::create_directories(root + "/device/Hard Disk/Fonts");
    Write(root + "/device/Hard Disk/Lumetra/Lumetra.exe", "old program");
    Write(root + "/device/Hard Disk/Fonts/LumetraSans.ttf", "sans 1");
    auto fillPayload = [&] {
        for (const char* f : {"Quindrel.dll", "Lumetra.exe", "lumetra.ini", "Fonts/LumetraSans.ttf", "Fonts/LumetraMono.ttf"}) {
            fs::remove_all(payload + "/" + f);
            Write(payload + "/" + f, std::string("new ") + f);
        }
    };
    const std::string sans = payload + "/Fonts/LumetraSans.ttf", program = payload + "/Lumetra.exe";
    const struct Case {
        std::string file;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {sans, [&] { fs::remove(sans); { std::ofstream(sans) << "x"; } fs::resize_file(sans, 5ull << 30); },
         "it is 5368709120 bytes, larger than the 4 GiB a file on the handheld can hold"},
        {sans, [&] { fs::remove(sans); fs::create_directories(sans + "/inside"); }, "it is a folder, not a file"},
        {sans, [&] { fs::remove(sans); fs::create_symlink("loop.ttf", sans);
                     fs::create_symlink("LumetraSans.ttf", payload + "/Fonts/loop.ttf"); },
         "Too many levels of symbolic links"},
        {program, [&] { fs::remove(program); ASSERT_EQ(mkfifo(program.c_str(), 0600), 0); }, "it is not a regular file"},
        {program, [&] { fs::remove(program); fs::create_symlink("/dev/zero", program); }, "it is not a regular file"},
        {payload + "/lumetra.ini", [&] { fs::remove(payload + "/lumetra.ini"); }, "No such file or directory"},
    };
    ASSERT_TRUE(handheld_.Start({HANDHELDSIM_PATH, "--socket", socket_, "--data-root", root}));
    ASSERT_TRUE(ChildProcess::WaitForFile(socket_));
    const FileMap device = TreeOf(root + "/device");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        fillPayload();
        fs::remove(payload + "/Fonts/loop.ttf");
        c.make();
        const int status = RunWithEnvironment({NSISHOST_PATH, "-DPAYLOAD=" + payload,
                                               LUMETRA_SOURCE_DIR "/installer/scripts/handheld.nsh"},
                                              {}, Path("out.txt"), 60000);
        const std::string out = Read(Path("out.txt"));
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("box [Error] Could not open local file " + c.file + ": " + c.reason), std::string::npos)
            << out;
        EXPECT_NE(out.find("the payload file " + c.file + " cannot be installed"), std::string::npos) << out;
        EXPECT_EQ(out.find("posted WM_COMMAND"), std::string::npos) << out;
        EXPECT_EQ(TreeOf(root + "/device"), device) << "the device was changed\n" << out;
    }
    fs::remove(sans); // no sparse giant left behind
}

// The handheld install with the link lost at each request from before the font update to the end: a run
// ends 0 only with the new fonts whole in the font folder, and a second run without a loss leaves the font
// folder whole and nothing aside.
TEST_F(NsishostUser, AFontUpdateCutAnywhereIsNeverCompleteAndTheNextRunPutsItRight) {
    const std::string payload = Path("payload");
    fs::create_directories(payload + "/Fonts");
    Write(payload + "/Quindrel.dll", "install agent");
    Write(payload + "/Lumetra.exe", std::string(70000, 'N'));
    Write(payload + "/lumetra.ini", "[Main]\r\n");
    Write(payload + "/Fonts/LumetraSans.ttf", "sans 2");
    Write(payload + "/Fonts/LumetraMono.ttf", "mono 2");
    const FileMap whole = {{"LumetraMono.ttf", "mono 2"}, {"LumetraSans.ttf", "sans 2"}};
    // Requests 51 to 114 of this install run from the registry steps before the font update, through the
    // update's restart, copies, deletes, moves and registration, to the clock and the program's start.
    struct Outcome {
        int status = -1, again = -1;
        std::string out, againOut;
        FileMap fonts, fontsAgain;
        bool aside = false, asideAgain = false;
    };
    constexpr int kFirst = 51, kLast = 114;
    std::vector<Outcome> outcomes(kLast - kFirst + 1);
    auto runOne = [&](int drop) {
        Outcome& o = outcomes[static_cast<size_t>(drop - kFirst)];
        const std::string root = Path("hh" + std::to_string(drop)), socket = Path("run/rapi" + std::to_string(drop) + ".sock");
        fs::create_directories(root + "/device/Hard Disk/Lumetra");
        fs::create_directories(root + "/device/Hard Disk/Fonts");
        Write(root + "/device/Hard Disk/Lumetra/Lumetra.exe", "old program");
        Write(root + "/device/Hard Disk/Fonts/LumetraSans.ttf", "sans 1");
        const std::string fonts = root + "/device/Hard Disk/Fonts", aside = root + "/device/Hard Disk/@Fonts";
        const std::vector<std::string> install = {NSISHOST_PATH, "-DPAYLOAD=" + payload,
                                                  LUMETRA_SOURCE_DIR "/installer/scripts/handheld.nsh"};
        for (const bool cut : {true, false}) {
            ChildProcess handheld;
            std::vector<std::string> sim = {HANDHELDSIM_PATH, "--socket", socket, "--data-root", root};
            if (cut)
                sim.insert(sim.end(), {"--drop-after", std::to_string(drop)});
            if (!handheld.Start(sim) || !ChildProcess::WaitForFile(socket)) {
                (cut ? o.out : o.againOut) = "handheldsim did not serve " + socket;
                return;
            }
            const std::string outFile = root + (cut ? "/out.txt" : "/again.txt");
            // Past the script's own 120-s wait: a slow run under load ends with the script's verdict.
            const int status = RunWithEnvironment(install, {"LUMETRA_RAPI_SOCKET=" + socket}, outFile, 150000);
            handheld.Stop();
            (cut ? o.status : o.again) = status;
            (cut ? o.out : o.againOut) = Read(outFile);
            (cut ? o.fonts : o.fontsAgain) = FilesIn(fonts);
            (cut ? o.aside : o.asideAgain) = fs::exists(aside);
        }
    };
    // The runs mostly wait for the handheld's restart: several at once.
    std::atomic<int> next{kFirst};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (int drop; (drop = next++) <= kLast;)
                runOne(drop);
        });
    for (auto& w : workers)
        w.join();
    for (int drop = kFirst; drop <= kLast; ++drop) {
        const Outcome& o = outcomes[static_cast<size_t>(drop - kFirst)];
        SCOPED_TRACE("link lost at request " + std::to_string(drop + 1));
        EXPECT_TRUE(o.status == 0 || o.status == 1) << o.out;
        if (o.status == 0) {
            EXPECT_EQ(o.fonts, whole) << o.out;
            EXPECT_FALSE(o.aside);
        } else {
            EXPECT_NE(o.out.find("but the run stopped with the error box"), std::string::npos) << o.out;
        }
        EXPECT_EQ(o.again, 0) << o.againOut;
        EXPECT_EQ(o.fontsAgain, whole) << o.againOut;
        EXPECT_FALSE(o.asideAgain) << o.againOut;
    }
}

// Two installs onto one handheld at once, each from a payload of its own: one holds the handheld, the other
// is refused at once with the reason and changes nothing; the program on the handheld is the payload of the
// install that said it was complete, whole.
TEST_F(NsishostUser, TwoInstallsAtOnceOntoOneHandheldLeaveOnePayloadWhole) {
    const std::string root = Path("handheld"), program = root + "/device/Hard Disk/Lumetra/Lumetra.exe";
    constexpr size_t kProgramSize = 3 * 65536 + 123;
    WritePayload(Path("payloadA"), 'A', kProgramSize);
    WritePayload(Path("payloadB"), 'a', kProgramSize);
    // Each request waits a little: the installs overlap whatever the machine's load.
    ASSERT_TRUE(handheld_.Start({HANDHELDSIM_PATH, "--socket", socket_, "--data-root", root, "--delay", "3"}));
    ASSERT_TRUE(ChildProcess::WaitForFile(socket_));
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(program);
        int status[2] = {-1, -1};
        std::vector<std::thread> installs;
        for (int i = 0; i < 2; ++i)
            installs.emplace_back([&, i] {
                status[i] = RunWithEnvironment({NSISHOST_PATH, "-DPAYLOAD=" + Path(i == 0 ? "payloadA" : "payloadB"),
                                                LUMETRA_SOURCE_DIR "/installer/scripts/handheld.nsh"},
                                               {}, Path("out" + std::to_string(i) + ".txt"), 150000);
            });
        for (auto& t : installs)
            t.join();
        const std::string out[2] = {Read(Path("out0.txt")), Read(Path("out1.txt"))};
        ASSERT_TRUE((status[0] == 0 && status[1] == 1) || (status[0] == 1 && status[1] == 0))
            << status[0] << " " << status[1] << "\n" << out[0] << "\n" << out[1];
        const int done = status[0] == 0 ? 0 : 1, refused = 1 - done;
        EXPECT_NE(out[done].find("text 1002 Installation complete"), std::string::npos) << out[done];
        EXPECT_EQ(out[refused].find("Installation complete"), std::string::npos) << out[refused];
        EXPECT_NE(out[refused].find("box [Error] Another install onto the handheld is running; nothing was changed "
                                    "on the handheld by this one. Install again once that one has ended."),
                  std::string::npos)
            << out[refused];
        EXPECT_TRUE(Read(program) == ProgramBytes(done == 0 ? 'A' : 'a', kProgramSize)) << "not one payload whole";
        EXPECT_EQ(Read(root + "/device/Hard Disk/Lumetra/etc_gui/lumetra.ini"),
                  std::string("[Main]\r\nPayload=") + (done == 0 ? 'A' : 'a') + "\r\n");
    }
    // Once the install that held it has ended, the handheld takes the next.
    std::string out;
    EXPECT_EQ(RunWithEnvironment({NSISHOST_PATH, "-DPAYLOAD=" + Path("payloadB"),
                                  LUMETRA_SOURCE_DIR "/installer/scripts/handheld.nsh"},
                                 {}, Path("out.txt"), 150000),
              0)
        << Read(Path("out.txt"));
    EXPECT_TRUE(Read(program) == ProgramBytes('a', kProgramSize));
}

// The payload checked before the script's first line, then changed while the install waits for the
// handheld (emptied, rewritten with other bytes of its size, replaced by another file): the program is not
// installed, the install ends 1 naming the file, and the handheld keeps its old program.
TEST_F(NsishostUser, APayloadChangedAfterItsCheckIsNotInstalled) {
    const std::string payload = Path("payload"), program = payload + "/Lumetra.exe";
    constexpr size_t kProgramSize = 70000;
    const struct Case {
        const char* name;
        std::function<void()> change;
        std::string says;
    } cases[] = {
        {"emptied", [&] { fs::resize_file(program, 0); }, "(70000 bytes then, 0 bytes now)"},
        {"rewritten", [&] { Write(program, ProgramBytes('Z', kProgramSize)); }, "(70000 bytes then, 70000 bytes now)"},
        {"replaced", [&] { Write(program + ".new", "other"); fs::rename(program + ".new", program); },
         "(70000 bytes then, 5 bytes now)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = Path(std::string("hh-") + c.name);
        fs::create_directories(root + "/device/Hard Disk/Lumetra");
        Write(root + "/device/Hard Disk/Lumetra/Lumetra.exe", "old program");
        WritePayload(payload, 'P', kProgramSize);
        // No handheld yet: the install checks its payload and waits for one.
        const std::string outFile = Path(std::string("out-") + c.name + ".txt");
        int status = -1;
        std::thread install([&] {
            status = RunWithEnvironment({NSISHOST_PATH, "-DPAYLOAD=" + payload,
                                         LUMETRA_SOURCE_DIR "/installer/scripts/handheld.nsh"},
                                        {}, outFile, 150000);
        });
        bool waiting = false;
        for (int i = 0; i < 2000 && !waiting; ++i) {
            waiting = Read(outFile).find("Waiting for the handheld...") != std::string::npos;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(waiting) << Read(outFile);
        c.change();
        ChildProcess handheld;
        ASSERT_TRUE(handheld.Start({HANDHELDSIM_PATH, "--socket", socket_, "--data-root", root}));
        install.join();
        handheld.Stop();
        const std::string out = Read(outFile);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(out.find("box [Error] Could not read local file " + program + ": it changed after it was checked " +
                           c.says),
                  std::string::npos)
            << out;
        EXPECT_EQ(out.find("Installation complete"), std::string::npos) << out;
        EXPECT_TRUE(Read(root + "/device/Hard Disk/Lumetra/Lumetra.exe") == "old program") << "the program was replaced";
        std::vector<std::string> names; // nothing left beside it either
        for (const auto& e : fs::directory_iterator(root + "/device/Hard Disk/Lumetra"))
            names.push_back(e.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"Lumetra.exe"}) << out;
    }
}

} // namespace
