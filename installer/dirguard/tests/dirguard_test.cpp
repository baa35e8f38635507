// The folder check and the termination of a running program by its path.
#include "common/base/tests/temp_dir.h"
#include "installer/dirguard/dirguard.h"
#include "platform/core/tests/fixed_clock.h"
#include "platform/nsis/page.h"
#include "platform/nsis/plugin_entries.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <set>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace ex = dirguard::exports;

constexpr nsis::Hwnd kMain = 1000;

std::atomic<int> gProbeError{0};
std::string gProbed;
int ScriptedProbe(const char* path) {
    gProbed = path;
    return gProbeError;
}

class Dirguard : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        nsis::ThePage().Reset(kMain, kMain + 1);
    }
    void TearDown() override {
        dirguard::SetAccessProbe(nullptr);
        TempDirTest::TearDown();
    }
    std::string Call(nsis::PluginFunction f, const std::string& arg) {
        nsis::Stack stack;
        stack.Push(arg);
        nsis::Call(f, kMain, stack);
        auto v = stack.Pop();
        EXPECT_FALSE(stack.Pop()) << "more than one result";
        return v ? *v : "(nothing)";
    }
    static std::vector<nsis::MessageBoxRecord> Boxes() { return nsis::ThePage().Boxes(); }
};

TEST_F(Dirguard, LoadSaysSo) {
    nsis::Stack stack;
    nsis::Call(ex::Load, kMain, stack);
    EXPECT_EQ(stack.Pop().value(), "loaded");
}

TEST_F(Dirguard, TheNearestExistingPartOfThePathIsTested) {
    fs::create_directories(Path("app"));
    EXPECT_EQ(dirguard::ExistingAncestor(Path("app/new/deeper")), Path("app"));
    EXPECT_EQ(dirguard::ExistingAncestor(Path("app")), Path("app"));
    EXPECT_EQ(dirguard::ExistingAncestor("/no-such-top-folder-xyz/a"), "/");
    // A relative path is made below the current folder.
    EXPECT_EQ(dirguard::ExistingAncestor("nothing-here-xyz"), ".");
    EXPECT_EQ(dirguard::ExistingAncestor("nothing-here-xyz/dir"), ".");

    // A missing child of a writable folder is fine, and so is a relative one of the current folder.
    EXPECT_EQ(Call(ex::Check, Path("app/new/deeper")), "0");
    const fs::path before = fs::current_path();
    fs::current_path(Path("app"));
    EXPECT_EQ(Call(ex::Check, "relative/dir"), "0");
    fs::current_path(before);
    EXPECT_TRUE(Boxes().empty());
}

TEST_F(Dirguard, AFolderThatCannotBeWrittenIsShownAndPushed) {
    // Tests run as root, who may write everywhere: the probe stands in for the system's answer.
    dirguard::SetAccessProbe(ScriptedProbe);
    fs::create_directories(Path("ro"));
    const struct {
        int err;
        const char* code;
        const char* text;
    } cases[] = {{EACCES, "5", "Access is denied.\r\n"},
                 {EPERM, "5", "Access is denied.\r\n"},
                 {ENOENT, "3", "The system cannot find the path specified.\r\n"},
                 {EROFS, "19", "The media is write protected.\r\n"},
                 {ENOSPC, "112", "There is not enough space on the disk.\r\n"}};
    for (const auto& c : cases) {
        nsis::ThePage().Reset(kMain, kMain + 1);
        gProbeError = c.err;
        EXPECT_EQ(Call(ex::Check, Path("ro/app")), c.code);
        EXPECT_EQ(gProbed, Path("ro"));
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, "'" + Path("ro") + "': " + c.text); // names the ancestor tried
        EXPECT_EQ(Boxes()[0].owner, kMain);
        EXPECT_EQ(Boxes()[0].flags, nsis::MB_ICONWARNING);
    }
}

TEST_F(Dirguard, APathBelowOrAtAFileFailsWithItsBox) {
    fs::create_directories(Path("app"));
    Write(Path("app/file"), "x");
    for (const char* below : {"app/file", "app/file/sub", "app/file/sub/deeper"}) {
        SCOPED_TRACE(below);
        nsis::ThePage().Reset(kMain, kMain + 1);
        EXPECT_EQ(Call(ex::Check, Path(below)), "267");
        ASSERT_EQ(Boxes().size(), 1u);
        EXPECT_EQ(Boxes()[0].text, "'" + Path("app/file") + "': The directory name is invalid.\r\n");
        EXPECT_EQ(Boxes()[0].flags, nsis::MB_ICONWARNING);
    }
}

TEST_F(Dirguard, ARunningProgramIsEndedByItsExactPath) {
    ScopedClock clock(1700000000000); // the pause after the end costs no real time
    // A sleeper of our own, under a name no other process has.
    const std::string sleeper = Path("Sleeper");
    fs::copy_file("/bin/sleep", sleeper);
    fs::permissions(sleeper, fs::perms::owner_all);
    std::vector<char*> argv = {const_cast<char*>(sleeper.c_str()), const_cast<char*>("30"), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, sleeper.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    for (int i = 0; i < 2000 && dirguard::FindProcessByImagePath(sleeper) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(dirguard::FindProcessByImagePath(sleeper), pid);

    // Names keep their case; a program not running gives 0 without a box.
    EXPECT_EQ(Call(ex::TerminateProcessWithoutPrompt, Path("SLEEPER")), "0");
    EXPECT_EQ(Call(ex::TerminateProcessWithoutPrompt, Path("absent")), "0");
    EXPECT_EQ(Call(ex::TerminateProcessWithoutPrompt, ""), "0");
    EXPECT_TRUE(Boxes().empty());

    EXPECT_EQ(Call(ex::TerminateProcessWithoutPrompt, Path("./Sleeper")), "1");
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(Call(ex::TerminateProcessWithoutPrompt, sleeper), "0");
}

// Three copies of the program run, one of them from its program file as it was before a new one took its
// place: all three end; the same program under another path, and the copies' parent, keep running.
TEST_F(Dirguard, EveryRunningCopyOfTheProgramIsEndedAndNothingElse) {
    ScopedClock clock(1700000000000);
    fs::create_directories(Path("app"));
    fs::create_directories(Path("other"));
    const std::string program = Path("app/Sleeper"), bystander = Path("other/Sleeper");
    fs::copy_file("/bin/sleep", program);
    fs::copy_file("/bin/sleep", bystander);
    fs::permissions(program, fs::perms::owner_all);
    fs::permissions(bystander, fs::perms::owner_all);
    auto start = [](const std::string& path) {
        std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    };
    auto runningCopies = [&](size_t n) {
        for (int i = 0; i < 2000 && dirguard::FindProcessesByImagePath(program).size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return dirguard::FindProcessesByImagePath(program).size();
    };
    // The first runs from the old file, which a new copy then replaced; the other two from the new one.
    std::vector<pid_t> copies = {start(program)};
    ASSERT_EQ(runningCopies(1), 1u);
    const std::string staged = Path("app/.Sleeper.new");
    fs::copy_file("/bin/sleep", staged);
    fs::permissions(staged, fs::perms::owner_all);
    fs::rename(staged, program);
    copies.push_back(start(program));
    copies.push_back(start(program));
    const pid_t other = start(bystander);
    for (int i = 0; i < 2000 && dirguard::FindProcessByImagePath(bystander) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(runningCopies(3), 3u);

    EXPECT_EQ(Call(ex::TerminateProcessWithoutPrompt, program), "1");
    for (const pid_t pid : copies) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << pid;
    }
    EXPECT_TRUE(Boxes().empty());
    EXPECT_TRUE(dirguard::FindProcessesByImagePath(program).empty());
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the same program under another path runs on";
    EXPECT_EQ(dirguard::FindProcessByImagePath(bystander), other);
    EXPECT_EQ(Call(ex::TerminateProcessWithoutPrompt, program), "0");
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

// A link standing where the program goes is replaced by the install, not the program it leads to: a private
// program that runs through it, or from its own path, keeps running.
TEST_F(Dirguard, ALinkUnderTheProgramsNameEndsNothingItLeadsTo) {
    ScopedClock clock(1700000000000);
    fs::create_directories(Path("private"));
    fs::create_directories(Path("app"));
    const std::string privateProgram = Path("private/Sleeper"), link = Path("app/lumetra_T");
    fs::copy_file("/bin/sleep", privateProgram);
    fs::permissions(privateProgram, fs::perms::owner_all);
    fs::create_symlink(privateProgram, link);
    std::vector<pid_t> running;
    for (const std::string& path : {privateProgram, link}) {
        std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        running.push_back(pid);
    }
    for (int i = 0; i < 2000 && dirguard::FindProcessesByImagePath(privateProgram).size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(dirguard::FindProcessesByImagePath(privateProgram).size(), 2u);
    // Also through a link to the folder above it.
    fs::create_directory_symlink(Path("app"), Path("app-link"));

    for (const std::string& asked : {link, Path("app-link/lumetra_T"), Path("app/../app/lumetra_T")})
        EXPECT_EQ(Call(ex::TerminateProcessWithoutPrompt, asked), "0") << asked;
    EXPECT_TRUE(dirguard::FindProcessesByImagePath(link).empty());
    EXPECT_TRUE(Boxes().empty());
    for (const pid_t pid : running)
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the private program runs on";
    EXPECT_EQ(dirguard::FindProcessesByImagePath(privateProgram).size(), 2u);
    for (const pid_t pid : running) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// The kernel names a running program whose file was removed "PATH (deleted)": such a copy of PATH is ended,
// a program whose file is really named "PATH (deleted)" runs on, and so does one asked for by that name
// while its file is another.
TEST_F(Dirguard, AProgramNamedLikeARemovedOneIsNotTakenForIt) {
    ScopedClock clock(1700000000000);
    fs::create_directories(Path("app"));
    const std::string program = Path("app/Sleeper"), lookalike = Path("app/Sleeper (deleted)");
    auto start = [](const std::string& path) {
        fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
        fs::permissions(path, fs::perms::owner_all);
        std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>("30"), nullptr};
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0);
        return pid;
    };
    auto waitRunning = [](const std::string& path, size_t n) {
        for (int i = 0; i < 2000 && dirguard::FindProcessesByImagePath(path).size() < n; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    const pid_t other = start(lookalike);
    waitRunning(lookalike, 1);
    ASSERT_EQ(dirguard::FindProcessesByImagePath(lookalike), std::vector<pid_t>{other});
    EXPECT_TRUE(dirguard::FindProcessesByImagePath(program).empty()) << "the look-alike is no copy of the program";

    // The program runs, and its file is removed: the link of the running copy now reads as the look-alike's name.
    const pid_t removed = start(program);
    waitRunning(program, 1);
    fs::remove(program);
    EXPECT_EQ(dirguard::FindProcessesByImagePath(program), std::vector<pid_t>{removed});
    EXPECT_EQ(dirguard::FindProcessesByImagePath(lookalike), std::vector<pid_t>{other})
        << "a removed program is not the file now named so";

    EXPECT_EQ(Call(ex::TerminateProcessWithoutPrompt, program), "1");
    int status = 0;
    ASSERT_EQ(waitpid(removed, &status, 0), removed);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(waitpid(other, nullptr, WNOHANG), 0) << "the program named \"PATH (deleted)\" runs on";
    EXPECT_TRUE(Boxes().empty());
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
}

// The library lists exactly its entries, a long name whole (the compiler pads between the names), so that a
// host calls them; a program or a library that lists none, and a file that is no library, are no plug-in.
TEST(DirguardModule, ListsItsEntriesAndNothingElseIsAPlugin) {
    std::set<std::string> entries;
    std::string error;
    ASSERT_TRUE(nsis::ReadPluginEntries(DIRGUARD_MODULE_PATH, entries, error)) << error;
    EXPECT_EQ(entries, (std::set<std::string>{"Check", "Load", "TerminateProcessWithoutPrompt"}));
    // What a crash or a user can leave in lib/ under a plug-in's name: a FIFO would hold the host waiting.
    TempFolder lib;
    const std::string fifo = lib.Path("fifo.so"), folder = lib.Path("folder.so");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    const struct {
        std::string file;
        const char* error;
    } none[] = {{"/proc/self/exe", "it lists no installer entries"},
                {LUMETRA_TEST_SOURCE_FILE, "not a 64-bit little-endian ELF file"},
                {"/nonexistent/dirguard.so", "No such file or directory"},
                {fifo, "not a file"},
                {folder, "not a file"}};
    for (const auto& c : none) {
        SCOPED_TRACE(c.file);
        EXPECT_FALSE(nsis::ReadPluginEntries(c.file, entries, error));
        EXPECT_EQ(error, c.error);
        EXPECT_TRUE(entries.empty());
    }
}

} // namespace
