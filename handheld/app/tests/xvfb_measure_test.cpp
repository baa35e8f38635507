// A measurement on the simulated instrument with the built Lumetra on a virtual X server, and then the
// windows a user opens on its traces, each reached by keys (the parameters by their key, the rest through
// the keys window) and closed by its keys. Once at 640x480 and once at 800x480; a picture of each step
// stays in the build folder to be looked at.
#include "handheld/app/tests/screenimage.h"
#include "handheld/app/tests/xsession.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

namespace fs = std::filesystem;

struct WindowPlace {
    std::string id, title;
    QRect rect;
};

class LumetraMeasuresUnderXvfb : public ::testing::TestWithParam<const char*> {
protected:
    fs::path work, root, data;
    std::string size;
    QSize screen;
    std::unique_ptr<xvfb::XSession> x;
    xvfb::Child lumetra;
    std::string mainWindow;

    void SetUp() override {
        if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
        size = GetParam();
        screen = QSize(std::stoi(size), std::stoi(size.substr(size.find('x') + 1)));
        std::string tmpl = (fs::temp_directory_path() / "lumetra_xvfb_run_XXXXXX").string();
        work = ::mkdtemp(tmpl.data());
        root = work / "root";
        fs::copy(SIM_HANDHELD_ROOT, root, fs::copy_options::recursive);
        data = root / "device" / "Hard Disk" / "Data";
    }
    void TearDown() override {
        lumetra.Stop();
        x.reset();
        std::error_code ec;
        if (!work.empty() && !HasFailure()) fs::remove_all(work, ec);
    }
    fs::path Png(const std::string& step) const {
        return fs::path(HANDHELD_APP_OUTPUT_DIR) / ("run_" + step + "_" + size + ".png");
    }

    // The program's visible windows other than its main window.
    std::vector<WindowPlace> OtherWindows() {
        std::vector<WindowPlace> out;
        std::string ids;
        if (!x->Xdo({"search", "--onlyvisible", "--pid", std::to_string(lumetra.Pid())}, &ids)) return out;
        std::istringstream in(ids);
        for (std::string id; in >> id;) {
            if (id == mainWindow) continue;
            WindowPlace w{id, {}, {}};
            std::string title, shell;
            // The title as it reads (the program pads some with blanks).
            if (x->Xdo({"getwindowname", id}, &title)) {
                title = title.substr(0, title.find('\n'));
                const size_t first = title.find_first_not_of(' '), last = title.find_last_not_of(' ');
                w.title = first == std::string::npos ? std::string() : title.substr(first, last - first + 1);
            }
            if (x->Xdo({"getwindowgeometry", "--shell", id}, &shell)) {
                std::map<std::string, int> v;
                std::istringstream lines(shell);
                for (std::string line; std::getline(lines, line);)
                    if (const auto eq = line.find('='); eq != std::string::npos) v[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
                w.rect = QRect(v["X"], v["Y"], v["WIDTH"], v["HEIGHT"]);
            }
            out.push_back(w);
        }
        return out;
    }

    // Waits (at most `ms`) until a window other than the main one shows; empty id when none came.
    WindowPlace WaitForOtherWindow(int ms) {
        const auto until = xvfb::Clock::now() + std::chrono::milliseconds(ms);
        while (xvfb::Clock::now() < until) {
            const auto others = OtherWindows();
            if (!others.empty()) return others.front();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return {};
    }
    // Waits (at most `ms`) until only the main window shows, and has for `quietMs`.
    bool WaitForMainOnly(int ms, int quietMs = 600) {
        const auto until = xvfb::Clock::now() + std::chrono::milliseconds(ms);
        auto quietSince = xvfb::Clock::now();
        bool quiet = false;
        while (xvfb::Clock::now() < until) {
            if (!OtherWindows().empty()) {
                quiet = false;
            } else if (!quiet) {
                quiet = true;
                quietSince = xvfb::Clock::now();
            } else if (xvfb::Clock::now() - quietSince >= std::chrono::milliseconds(quietMs)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        return false;
    }

    // A picture once two in a row are alike (at most 20 s).
    QImage Settled(const fs::path& png) {
        return x->ShotSettled(png, [](const QImage&) { return true; }, 20000);
    }

    bool Keys(std::initializer_list<const char*> keys) {
        std::vector<std::string> args{"key", "--delay", "120"};
        args.insert(args.end(), keys.begin(), keys.end());
        return x->Xdo(args);
    }

    // A window opened by `open`, pictured as run_<step>, closed by `close`: its title; the window must
    // come, stand wholly on the screen and go again.
    std::string Step(const std::string& step, std::initializer_list<const char*> open, std::initializer_list<const char*> close) {
        EXPECT_TRUE(Keys(open)) << step;
        const WindowPlace w = WaitForOtherWindow(60000);
        EXPECT_FALSE(w.id.empty()) << step << ": no window came";
        if (w.id.empty()) return {};
        EXPECT_TRUE(QRect(QPoint(0, 0), screen).contains(w.rect))
            << step << ": the window " << w.rect.x() << "," << w.rect.y() << " " << w.rect.width() << "x" << w.rect.height()
            << " leaves the screen";
        EXPECT_FALSE(Settled(Png(step)).isNull()) << step << ": no picture";
        EXPECT_TRUE(Keys(close)) << step;
        EXPECT_TRUE(WaitForMainOnly(30000)) << step << ": the window did not close by its keys";
        return w.title;
    }

    int SavedTraces() const {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(data, ec)) n += e.path().extension() == ".sor";
        return n;
    }
};

TEST_P(LumetraMeasuresUnderXvfb, MeasuresAndOpensEachWindowByItsKeys) {
    x = std::make_unique<xvfb::XSession>(work / "x", size);
    ASSERT_TRUE(x->Ready()) << "Xvfb did not start: " << x->ServerLog();
    const fs::path socket = work / "otd1.sock";
    xvfb::Child boardsim;
    ASSERT_TRUE(boardsim.Start({BOARDSIM_PATH, "--socket", socket.string(), "--acquire"}, {}, work / "boardsim.out"));
    ASSERT_TRUE(xvfb::WaitForPath(socket, 20000)) << xvfb::Slurp(work / "boardsim.out");

    const xvfb::EnvChanges env = x->Environment({{"LUMETRA_ROOT", root.string()},
                                                 {"LUMETRA_DATA_ROOT", root.string()},
                                                 {"LUMETRA_DEVICE_ROOT", (root / "device").string()},
                                                 {"LUMETRA_OTD1_SOCKET", socket.string()},
                                                 {"LUMETRA_ATM1_SOCKET", std::nullopt}});
    ASSERT_TRUE(lumetra.Start({LUMETRA_PATH, "--screen", size}, env, work / "lumetra.out"));
    const unsigned long id = x->WaitForWindow(lumetra, 120000);
    ASSERT_NE(id, 0u) << "no window: " << xvfb::Slurp(work / "lumetra.out")
                                 << "\nX server: " << x->ServerLog();
    mainWindow = std::to_string(id);
    // The instrument starts behind a wait window.
    WaitForOtherWindow(15000);
    ASSERT_TRUE(WaitForMainOnly(120000, 1500)) << "the instrument did not start: " << xvfb::Slurp(work / "lumetra.out");

    // The parameters by their key, left with OK; the measurement of both slots by its key.
    Step("params", {"F11"}, {"Return"});
    ASSERT_EQ(SavedTraces(), 0);
    ASSERT_TRUE(Keys({"F12"}));
    // The run saves each slot's trace under its autosave name; its notices close by themselves.
    const auto until = xvfb::Clock::now() + std::chrono::seconds(180);
    while (SavedTraces() < 2 && xvfb::Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(SavedTraces(), 2) << "the run did not save both slots: " << xvfb::Slurp(work / "lumetra.out");
    EXPECT_TRUE(fs::exists(data / "meas_01.sor"));
    EXPECT_TRUE(fs::exists(data / "meas_02.sor"));
    ASSERT_TRUE(WaitForMainOnly(60000, 2500)) << "a notice of the run stayed";
    // Both traces drawn across the graph: the first in its blue, the second in its green.
    const QImage measured = x->ShotWhen(Png("measured"), [](const QImage& im) {
        const shot::Graph g = shot::FindGraph(im);
        if (!g.Valid()) return false;
        const QRect graph(0, 0, g.right, g.bottom);
        return shot::ColumnsOf(im, graph, shot::kTrace, 0.001).size() > size_t(g.right / 2) &&
               shot::ColumnsOf(im, graph, 0x009600, 0.001).size() > size_t(g.right / 2);
    }, 30000);
    const shot::Graph g = shot::FindGraph(measured);
    ASSERT_TRUE(g.Valid());
    EXPECT_GT(shot::ColumnsOf(measured, QRect(0, 0, g.right, g.bottom), shot::kTrace, 0.001).size(), size_t(g.right / 2));
    EXPECT_GT(shot::ColumnsOf(measured, QRect(0, 0, g.right, g.bottom), 0x009600, 0.001).size(), size_t(g.right / 2));

    // The rest through the keys window (Enter opens it; Left and Right change the group, Up and Down the
    // action, Enter runs it, Escape closes it). Its groups: measurement, files, marker methods, marks,
    // analysis, traces, screen, settings; the analysis group runs from its parameters to the trace
    // information.
    EXPECT_EQ(Step("buffer", {"Return", "Down", "Down", "Down", "Return"}, {"Escape"}), "Буфер измерений");
    const std::string info = Step("traceinfo", {"Right", "Right", "Right", "Right", "Up", "Return"}, {"Escape"});
    EXPECT_TRUE(info == "meas_01" || info == "meas_02") << info;
    EXPECT_EQ(Step("analysis", {"Down", "Return"}, {"Escape"}), "Параметры анализа");
    EXPECT_EQ(Step("settings", {"Right", "Right", "Right", "Return"}, {"Escape"}), "Настройки");
    EXPECT_EQ(Step("backscatter", {"Left", "Left", "Left", "Down", "Down", "Return"}, {"Escape"}), "Коэффициент обратного рассеяния");
    EXPECT_EQ(Step("refindex", {"Up", "Return"}, {"Escape"}), "Показатель преломления, RI");

    // The event move window floats over the bars inside the main window (no window of its own): it is
    // seen on the bars' rows, which it leaves as they were when it closes. Marks group, sixth action.
    ASSERT_TRUE(Keys({"Left", "Down", "Down", "Down", "Down", "Down"}));
    const QImage before = Settled(Png("movemarker"));
    const shot::Graph bars = shot::FindGraph(before);
    ASSERT_TRUE(bars.Valid());
    const QRect below(0, bars.bottom, screen.width(), screen.height() - bars.bottom);
    auto changedBelow = [&](const QImage& im) {
        int n = 0;
        for (int y = below.top(); y <= below.bottom(); ++y)
            for (int x = below.left(); x <= below.right(); ++x) n += im.pixel(x, y) != before.pixel(x, y);
        return n;
    };
    ASSERT_TRUE(Keys({"Return"}));
    const QImage moving = x->ShotWhen(Png("movemarker"), [&](const QImage& im) { return changedBelow(im) > 2000; }, 30000);
    EXPECT_GT(changedBelow(moving), 2000) << "no event move window";
    Settled(Png("movemarker"));
    EXPECT_TRUE(lumetra.Running());
    ASSERT_TRUE(Keys({"Escape"}));
    const QImage moved = x->ShotWhen(work / "moved.png", [&](const QImage& im) { return changedBelow(im) == 0; }, 30000);
    EXPECT_EQ(changedBelow(moved), 0) << "the event move window did not close by its key";
    ASSERT_TRUE(Keys({"Escape"}));

    // The full-screen button, where the view puts it (183 pixels from the right edge and 215 from the
    // bottom, 32 x 32; in full screen 54 and 52): the graph takes the whole width, and the button brings
    // the windowed screen back.
    auto graphRight = [](const QImage& im) {
        const shot::Graph g = shot::FindGraph(im);
        return g.Valid() ? g.right : im.width();
    };
    Settled(work / "windowed.png");
    ASSERT_TRUE(x->Tap(screen.width() - 183 + 16, screen.height() - 215 + 16));
    const QImage full = x->ShotWhen(Png("fullscreen"), [&](const QImage& im) { return graphRight(im) == im.width(); }, 30000);
    EXPECT_EQ(graphRight(full), screen.width()) << "the graph did not take the whole screen";
    Settled(Png("fullscreen"));
    ASSERT_TRUE(x->Tap(screen.width() - 54 + 16, screen.height() - 52 + 16));
    const QImage windowed = x->ShotWhen(work / "windowed.png", [&](const QImage& im) { return graphRight(im) < im.width(); }, 30000);
    EXPECT_LT(graphRight(windowed), screen.width()) << "the full-screen button did not bring the panel back";

    EXPECT_TRUE(lumetra.Running()) << "the program ended: " << xvfb::Slurp(work / "lumetra.out");
    lumetra.Stop();
    boardsim.Stop();
}

INSTANTIATE_TEST_SUITE_P(Screens, LumetraMeasuresUnderXvfb, ::testing::Values("640x480", "800x480"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
