/*
 * Checks how a second start of the program passes its command line to the one already running:
 * which folder may hold the socket, how long a line may be, and the whole exchange between two
 * real processes. The fixture points XDG_RUNTIME_DIR into the test's own root, so the socket path
 * is the test's own. Where server and client share a process, the client runs on a second thread
 * while the test thread keeps serving Qt events.
 */
#include "desktop/app/single_instance.h"

#include "common/base/tests/program_root_test.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <sys/stat.h>
#include <thread>

namespace {

class InstanceTest : public ProgramRootTest {
protected:
    std::filesystem::path runtime;
    void SetUp() override {
        ProgramRootTest::SetUp();
        runtime = root / "run";
        std::filesystem::create_directories(runtime);
        // The mode create_directories gives depends on the umask, so 0700 is set explicitly.
        chmod(runtime.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_RUNTIME_DIR");
        ProgramRootTest::TearDown();
    }
    // Returns nothing on a timeout, so the caller must check its condition again afterwards.
    static void Wait(const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
};

TEST_F(InstanceTest, OnlyAPrivateFolderOfThisUserIsUsed) {
    std::filesystem::create_directories(runtime / "lumetra");
    // 0755 lets other users list and enter the folder. The server and the client must both refuse
    // it, and the same folder is accepted once it is back at 0700.
    chmod((runtime / "lumetra").c_str(), 0755);
    std::string error;
    EXPECT_TRUE(InstanceFolder(&error).empty());
    EXPECT_NE(error.find("not a private folder"), std::string::npos);
    TInstanceServer server;
    EXPECT_FALSE(server.Listen());
    EXPECT_FALSE(FindRunningInstance("prog a.sor", 1000));
    chmod((runtime / "lumetra").c_str(), 0700);
    EXPECT_EQ(InstanceFolder(), (runtime / "lumetra").string());
}

TEST_F(InstanceTest, HandsOverBoundedCommandLines) {
    TInstanceServer server;
    std::vector<std::string> received;
    server.OnCommandLine = [&received](const std::string& line) { received.push_back(line); };
    ASSERT_TRUE(server.Listen());
    TInstanceServer second;
    EXPECT_FALSE(second.Listen()); // one listener per user

    // The second line is one byte over the bound, the shortest length that must be refused.
    for (const std::string& line :
         {std::string("prog \"a b.sor\" -n COM3"), std::string(kMaxHandOffBytes + 1, 'x')}) {
        // -1 means the client is still running; it ends as 0 or 1.
        std::atomic<int> result{-1};
        std::thread client([&] { result = FindRunningInstance(line, 5000) ? 1 : 0; });
        // The 8000 ms here outlast the client's own 5000 ms, so its result is normally in before
        // the join.
        Wait([&] { return result >= 0; }, 8000);
        client.join();
        EXPECT_EQ(result, line.size() <= kMaxHandOffBytes ? 1 : 0);
    }
    // The long line must not arrive at all, not even cut short.
    EXPECT_EQ(received, std::vector<std::string>{"prog \"a b.sor\" -n COM3"});
}

// Two processes: the second start hands its command line to the first and ends with 0.
TEST_F(InstanceTest, SecondStartHandsItsCommandLineToTheFirst) {
    WriteFile(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
    WriteFile(root / "etc_gui" / "lumetra.ini", "[common]\nloglevel=7\n");
    // Copied after SetUp, so both processes inherit the test's XDG_RUNTIME_DIR and meet at the
    // path InstanceSocketPath gives here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(env);
    first.start(LUMETRA_T_PATH, {"-h", "First"});
    ASSERT_TRUE(first.waitForStarted(10000));
    const std::string socket = InstanceSocketPath();
    const std::filesystem::path log = root / "share" / "lumetra.log";
    // The second start may only come once the socket exists, or it would find nobody to hand its
    // line to.
    Wait([&] { return std::filesystem::exists(socket) && std::filesystem::exists(log); }, 20000);
    ASSERT_TRUE(std::filesystem::exists(socket)) << "the first instance does not listen";

    QProcess second;
    second.setProcessEnvironment(env);
    // The name means the file of the folder the second start was made in.
    const std::filesystem::path folder = root / "caller";
    std::filesystem::create_directories(folder);
    second.setWorkingDirectory(QString::fromStdString(folder.string()));
    second.start(LUMETRA_T_PATH, {"-s", "X", "handed over.sor"});
    ASSERT_TRUE(second.waitForFinished(30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const std::string handed = "\"" + (folder / "handed over.sor").string() + "\"";
    Wait([&] { return ReadFile(log).find(handed) != std::string::npos; }, 20000);
    const std::string text = ReadFile(log);
    EXPECT_NE(text.find(handed), std::string::npos) << text;
    // Only that file is opened: the -s value is not.
    size_t opens = 0;
    // One hit is allowed, so a second "open:" for X would fail the test.
    for (size_t at = text.find("open:"); at != std::string::npos; at = text.find("open:", at + 1))
        ++opens;
    EXPECT_EQ(opens, 1u) << text;

    first.terminate();
    if (!first.waitForFinished(10000))
        first.kill();
}

} // namespace
