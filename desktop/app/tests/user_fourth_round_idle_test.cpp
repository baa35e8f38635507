// lumetra_T as a user meets it, fourth round: a closed file dialog leaves the idle program alone, an
// unattended run leaves the user's window layout alone, a second start hands over only to its own
// program root on its own display.
#include "desktop/app/tests/user_fourth_round_fixture.h"

#include "common/ini/ini.h"
#include "desktop/app/single_instance.h"
#include "platform/ui/actions.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

void WaitFor(const std::function<bool()>& done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// The folders and files the process's inotify instances watch, all of them.
int InotifyWatches() {
    int watches = 0;
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(fd.path(), ec).string() != "anon_inode:inotify")
            continue;
        std::ifstream in(fs::path("/proc/self/fdinfo") / fd.path().filename());
        const std::string info((std::istreambuf_iterator<char>(in)), {});
        for (size_t at = info.find("inotify wd:"); at != std::string::npos;
             at = info.find("inotify wd:", at + 1))
            ++watches;
    }
    return watches;
}

// The names the dialog's model lists in `folder` as read so far.
std::set<std::string> Listed(QFileDialog& dialog, const fs::path& folder) {
    std::set<std::string> names;
    auto* model = dialog.findChild<QFileSystemModel*>("qt_filesystem_model");
    if (!model)
        return names;
    const QModelIndex parent = model->index(QString::fromStdString(folder.string()));
    for (int r = 0; r < model->rowCount(parent); ++r)
        names.insert(model->fileName(model->index(r, 0, parent)).toStdString());
    return names;
}

// The value of a key in [preferences] of the user's settings file, "(none)" when absent.
std::string Preference(const fs::path& file, const char* key) {
    TIni ini;
    ini.Load(file.c_str());
    return ini.ReadString("preferences", key, "(none)").text;
}

// A runtime folder of the test's own, so no running program takes part.
class PrivateRuntime {
public:
    explicit PrivateRuntime(const fs::path& root) : folder_(root / "run") {
        fs::create_directories(folder_);
        ::chmod(folder_.c_str(), 0700);
        xdg_.Set(folder_.string());
    }

private:
    fs::path folder_;
    TEnvOverride xdg_{"XDG_RUNTIME_DIR"};
};

} // namespace

// File > Open shown on a folder and closed: the program watches nothing any more, so changes in that
// folder reach no part of it; shown again, the dialog lists the folder as it is now.
TEST_F(UserFourthRound, AClosedFileDialogWatchesNothingAndListsItsFolderAfreshWhenShownAgain) {
    const int before = InotifyWatches(); // the program's dialogs are made hidden and watch nothing then
    Start();
    EXPECT_EQ(InotifyWatches(), before);
    const fs::path folder = root / "busy";
    fs::create_directories(folder);
    for (const char* name : {"old.sor", "going.sor"})
        WriteFile(folder / name, "x");

    QFileDialog* dialog = nullptr;
    QFileSystemModel* model = nullptr;
    // The user opens File > Open, goes to the folder, sees its files and cancels.
    auto look = [&](QDialog& d) {
        dialog = static_cast<QFileDialog*>(&d);
        model = d.findChild<QFileSystemModel*>("qt_filesystem_model");
        d.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        dialog->setDirectory(QString::fromStdString(folder.string()));
        return 0;
    };
    ui.dialogAnswers.push_back([&](QDialog& d) {
        look(d);
        WaitFor([&] { return Listed(*dialog, folder).count("going.sor"); }, 5000);
        EXPECT_GT(InotifyWatches(), before) << "an open dialog follows its folder";
        d.reject();
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actFileOpen")->trigger();
    ASSERT_NE(model, nullptr);
    ASSERT_EQ(Listed(*dialog, folder), (std::set<std::string>{"going.sor", "old.sor"}));
    EXPECT_EQ(InotifyWatches(), before) << "the closed dialog still watches folders";

    // The folder changes while the dialog is closed: nothing in the program hears of it.
    int heard = 0;
    for (auto signal : {&QFileSystemModel::rowsInserted, &QFileSystemModel::rowsRemoved})
        QObject::connect(model, signal, model, [&heard] { ++heard; });
    for (int i = 0; i < 20; ++i)
        WriteFile(folder / ("new" + std::to_string(i) + ".sor"), "x");
    fs::remove(folder / "going.sor");
    WaitFor([] { return false; }, 500);
    EXPECT_EQ(heard, 0);

    // Shown again, it lists what is there now: the new files, not the one that went.
    std::set<std::string> shown;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        d.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&d));
        EXPECT_EQ(fs::path(dialog->directory().absolutePath().toStdString()), folder);
        WaitFor([&] { return Listed(*dialog, folder).size() == 21; }, 5000);
        shown = Listed(*dialog, folder);
        d.reject();
        return static_cast<int>(QDialog::Rejected);
    });
    form->Action("actFileOpen")->trigger();
    EXPECT_EQ(shown.size(), 21u);
    EXPECT_TRUE(shown.count("new19.sor"));
    EXPECT_FALSE(shown.count("going.sor"));
    EXPECT_EQ(InotifyWatches(), before);
    EXPECT_EQ(ui.unexpected, 0);
}

// An unattended run ends (here without an instrument) and leaves the window layout of the settings file
// as it found it, none or the user's; a normal run afterwards keeps its own as before.
TEST_F(UserFourthRound, AnUnattendedRunLeavesTheWindowLayoutAsItFoundIt) {
    const fs::path settings = root / "etc_gui" / "ref_user.ini";
    const std::string user =
        "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n[preferences]\nKeepPosSize=1\n";
    for (const std::string& layout :
         {std::string(), std::string("WPS=0, 100, 80, 1200, 800\nEPS=0, 300, 200, 700, 300\n")}) {
        SCOPED_TRACE(layout.empty() ? "no layout kept" : "the user's layout");
        WriteFile(settings, user + layout);
        const std::string wps = Preference(settings, "WPS"), eps = Preference(settings, "EPS");
        form = std::make_unique<TfrmMain>();
        form->OwnCommandLine = "lumetra_T /AUTO";
        form->FormActivate();
        WaitFor([&] { return form->IsClosed(); }, 20000);
        ASSERT_TRUE(form->IsClosed()) << "the unattended run did not end";
        EXPECT_EQ(form->ExitStatus(), 3);
        form.reset();
        EXPECT_EQ(Preference(settings, "WPS"), wps);
        EXPECT_EQ(Preference(settings, "EPS"), eps);
        EXPECT_EQ(Preference(settings, "KEL_WPS"), "(none)");
        EXPECT_EQ(Preference(settings, "KeepPosSize"), "1");

        // The next normal start places the window as the user left it; its close keeps where it is.
        form = std::make_unique<TfrmMain>();
        EXPECT_EQ(form->Prefs.WpsKept, !layout.empty());
        if (!layout.empty()) {
            EXPECT_EQ(form->Prefs.WPS[3], 1200);
        }
        form->show();
        form->setGeometry(50, 60, 900, 650);
        const QRect at = form->geometry();
        form->FormClose();
        form.reset();
        EXPECT_EQ(Preference(settings, "WPS"),
                  "0, " + std::to_string(at.left()) + ", " + std::to_string(at.top()) + ", " +
                      std::to_string(at.width()) + ", " + std::to_string(at.height()));
        ui.calls.clear();
    }
}

// A second start hands its command line over only to a program of the same program root on the same
// display; a start of another root or on another display runs as a program of its own.
TEST_F(UserFourthRound, ASecondStartHandsOverOnlyToItsOwnRootOnItsOwnDisplay) {
    PrivateRuntime runtime(root);
    TEnvOverride display("DISPLAY");
    display.Set(":23");
    TInstanceServer server;
    std::vector<std::string> received;
    server.OnCommandLine = [&received](const std::string& line) { received.push_back(line); };
    ASSERT_TRUE(server.Listen());

    const fs::path other = root / "other root";
    fs::create_directories(other);
    struct Case {
        const char* start;
        std::string programRoot;
        const char* display;
        bool handed;
    };
    std::vector<std::string> expected;
    for (const Case& c : {Case{"same root and display", root.string(), ":23", true},
                          Case{"the display's screen 0", root.string(), ":23.0", true},
                          Case{"same root by another path", (root / "etc" / "..").string(), ":23", true},
                          Case{"another root", other.string(), ":23", false},
                          Case{"another display", root.string(), ":24", false}}) {
        SCOPED_TRACE(c.start);
        TEnvOverride programRoot("LUMETRA_ROOT");
        programRoot.Set(c.programRoot);
        display.Set(c.display);
        const std::string line = std::string("lumetra_T \"") + c.start + ".sor\"";
        std::atomic<int> taken{-1};
        std::thread second([&] { taken = FindRunningInstance(line, 5000) ? 1 : 0; });
        WaitFor([&] { return taken >= 0; }, 8000);
        second.join();
        EXPECT_EQ(taken, c.handed ? 1 : 0);
        if (c.handed) {
            expected.push_back(line);
            WaitFor([&] { return received.size() == expected.size(); }, 5000);
        } else {
            // It becomes a program of its own, with a hand-off of its own, beside the first.
            TInstanceServer own;
            EXPECT_TRUE(own.Listen());
            EXPECT_NE(own.SocketPath(), server.SocketPath());
        }
    }
    EXPECT_EQ(received, expected);
}

// A socket whose program is gone is replaced by the next start; a program ended by SIGTERM takes its
// socket with it.
TEST_F(UserFourthRound, AStaleSocketIsReplacedAndAnEndBySigtermLeavesNone) {
    PrivateRuntime runtime(root);
    const std::string socketPath = InstanceSocketPath();
    ASSERT_FALSE(socketPath.empty());
    {
        // What a program killed outright leaves: the socket file, nobody serving it.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
        ASSERT_TRUE(fs::exists(socketPath));
        EXPECT_FALSE(FindRunningInstance("lumetra_T a.sor", 1000));
    }
    {
        TInstanceServer server;
        std::vector<std::string> received;
        server.OnCommandLine = [&received](const std::string& line) { received.push_back(line); };
        ASSERT_TRUE(server.Listen());
        std::atomic<int> taken{-1};
        std::thread second([&] { taken = FindRunningInstance("lumetra_T b.sor", 5000) ? 1 : 0; });
        WaitFor([&] { return taken >= 0 && !received.empty(); }, 8000);
        second.join();
        EXPECT_EQ(taken, 1);
        EXPECT_EQ(received, std::vector<std::string>{"lumetra_T b.sor"});
    }
    EXPECT_FALSE(fs::exists(socketPath));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(LUMETRA_T_PATH, {});
    ASSERT_TRUE(program.waitForStarted(10000));
    WaitFor([&] { return fs::exists(socketPath); }, 30000);
    ASSERT_TRUE(fs::exists(socketPath)) << "the program does not listen";
    program.terminate();
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_FALSE(fs::exists(socketPath)) << "SIGTERM left the socket behind";
}
