#pragma once
// The built program as a user meets it: a virtual X server of the instrument's screen size (started as
// scripts/handheld_screenshot.sh starts it), the program and its simulators as child processes, keys and
// the stylus as X input through xdotool, and the screen read back by tools/screenshot. Every wait polls
// with a time limit; every child is ended by its own id.
#include <QImage>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace xvfb {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Names to set (a value) or to remove (no value) in a child's environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

inline std::vector<std::string> MergedEnvironment(const EnvChanges& changes) {
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (!changes.count(name)) out.push_back(entry);
    }
    for (const auto& [name, value] : changes)
        if (value) out.push_back(name + "=" + *value);
    return out;
}

// A child process whose output goes to a log file. Stop sends SIGTERM to its id and waits a bounded
// while, then SIGKILL.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    bool Start(const std::vector<std::string>& args, const EnvChanges& env, const fs::path& log,
               std::optional<std::pair<int, fs::path>> extraOut = std::nullopt) {
        std::vector<std::string> envText = MergedEnvironment(env);
        std::vector<char*> argv, envp;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (extraOut)
            posix_spawn_file_actions_addopen(&actions, extraOut->first, extraOut->second.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) pid_ = 0;
        return rc == 0;
    }

    pid_t Pid() const { return pid_; }

    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            Finish(status);
            return false;
        }
        return true;
    }

    // Waits up to `ms` for the child to end by itself; its exit code, or -1 (killed, signalled, still
    // running: then it is ended).
    int Wait(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Running() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (Running()) {
            Stop();
            return -1;
        }
        return exit_;
    }

    // SIGTERM, five seconds, then SIGKILL.
    int Stop() {
        if (pid_ <= 0) return exit_;
        kill(pid_, SIGTERM);
        const auto until = Clock::now() + std::chrono::seconds(5);
        while (Running() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            Finish(status);
        }
        return exit_;
    }

private:
    void Finish(int status) {
        exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = 0;
    }
    pid_t pid_ = 0;
    int exit_ = -1;
};

inline std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool WaitForPath(const fs::path& p, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    std::error_code ec;
    while (Clock::now() < until) {
        if (fs::exists(p, ec)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fs::exists(p, ec);
}

// A private virtual X server and the environment the program's children get on it.
class XSession {
public:
    // `size` as "640x480".
    XSession(const fs::path& work, const std::string& size) : work_(work) {
        fs::create_directories(work_);
        runtime_ = work_ / "runtime";
        fs::create_directories(runtime_);
        fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
        // A server that reported its display but takes no client (seen once with several starting at once)
        // is started again.
        for (int attempt = 0; attempt < 3 && display_.empty(); ++attempt) {
            StartServer(size);
            if (display_.empty()) continue;
            if (Accepts(5000)) break;
            server_.Stop();
            display_.clear();
        }
    }
    ~XSession() { server_.Stop(); }

    bool Ready() const { return !display_.empty(); }
    std::string ServerLog() const { return Slurp(work_ / "xvfb.log"); }

    // What every child on this display gets: the display, no other platform, a private runtime folder.
    EnvChanges Environment(EnvChanges more = {}) const {
        more.emplace("DISPLAY", display_);
        more.emplace("QT_QPA_PLATFORM", std::nullopt);
        more.emplace("WAYLAND_DISPLAY", std::nullopt);
        more.emplace("XDG_RUNTIME_DIR", runtime_.string());
        return more;
    }

    // Runs a short program to its end (at most `ms`); its exit code (-1 when it had to be ended) and output.
    int Run(const std::vector<std::string>& args, std::string* output = nullptr, int ms = 20000) {
        const fs::path log = work_ / ("run" + std::to_string(++runs_) + ".log");
        Child c;
        if (!c.Start(args, Environment(), log)) return -1;
        const int rc = c.Wait(ms);
        if (output) *output = Slurp(log);
        std::error_code ec;
        fs::remove(log, ec);
        return rc;
    }

    // xdotool with these arguments; true when it ran and ended well.
    bool Xdo(const std::vector<std::string>& args, std::string* output = nullptr) {
        std::vector<std::string> all{"/usr/bin/xdotool"};
        all.insert(all.end(), args.begin(), args.end());
        return Run(all, output) == 0;
    }
    bool Key(const std::string& key) { return Xdo({"key", "--delay", "60", key}); }
    bool Tap(int x, int y) {
        return Xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
    }
    // Presses at `from`, moves through a few points and lets go at `to`, as a stylus is dragged.
    bool Drag(int x0, int y0, int x1, int y1) {
        std::vector<std::string> args{"mousemove", "--sync", std::to_string(x0), std::to_string(y0), "mousedown", "1"};
        for (int i = 1; i <= 4; ++i) {
            args.insert(args.end(), {"sleep", "0.05", "mousemove", std::to_string(x0 + (x1 - x0) * i / 4),
                                     std::to_string(y0 + (y1 - y0) * i / 4)});
        }
        args.insert(args.end(), {"sleep", "0.05", "mouseup", "1"});
        return Xdo(args);
    }

    // The first visible window of `program`, waited for up to `ms`; 0 when none came or the program ended.
    unsigned long WaitForWindow(Child& program, int ms) {
        const pid_t pid = program.Pid();
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until && program.Running()) {
            std::string out;
            if (Xdo({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &out) && !out.empty())
                return std::strtoul(out.c_str(), nullptr, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return 0;
    }

    // The names of the visible windows of `pid` (titles of the dialogs it shows).
    std::vector<std::string> WindowNames(pid_t pid) {
        std::string ids;
        std::vector<std::string> names;
        if (!Xdo({"search", "--onlyvisible", "--pid", std::to_string(pid)}, &ids)) return names;
        std::istringstream in(ids);
        for (std::string id; in >> id;) {
            std::string name;
            if (Xdo({"getwindowname", id}, &name)) names.push_back(name.substr(0, name.find('\n')));
        }
        return names;
    }

    // A picture of the whole screen through tools/screenshot; null when it could not be taken.
    QImage Shot(const fs::path& png) {
        std::error_code ec;
        fs::remove(png, ec);
        if (Run({SCREENSHOT_PATH, png.string()}, nullptr, 30000) != 0) return {};
        return QImage(QString::fromStdString(png.string()));
    }

    // Takes pictures until `done` holds for one (at most `ms`); the last picture, kept at `png`.
    QImage ShotWhen(const fs::path& png, const std::function<bool(const QImage&)>& done, int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        QImage last;
        do {
            last = Shot(png);
            if (!last.isNull() && done(last)) return last;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        } while (Clock::now() < until);
        return last;
    }

    // As ShotWhen, but the picture must also equal the one before it: the program paints its windows
    // in separate events, so a picture that already shows what `done` looks for can still miss the rest.
    QImage ShotSettled(const fs::path& png, const std::function<bool(const QImage&)>& done, int ms) {
        QImage previous;
        return ShotWhen(png, [&](const QImage& im) {
            const bool same = im == previous;
            previous = im;
            return same && done(im);
        }, ms);
    }

private:
    void StartServer(const std::string& size) {
        const fs::path displayFile = work_ / "display";
        std::error_code ec;
        fs::remove(displayFile, ec);
        // Without -noreset the server resets whenever its last client leaves, and drops a client that is
        // connecting just then: each short xdotool run is such a last client until the program is up.
        server_.Start({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"}, {},
                      work_ / "xvfb.log", std::make_pair(3, displayFile));
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until && server_.Running()) {
            std::string text = Slurp(displayFile);
            if (!text.empty() && text.back() == '\n') {
                display_ = ":" + text.substr(0, text.find('\n'));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // True once a client could ask the display its size.
    bool Accepts(int ms) {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        do {
            if (Xdo({"getdisplaygeometry"})) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (Clock::now() < until);
        return false;
    }

    fs::path work_, runtime_;
    std::string display_;
    Child server_;
    int runs_ = 0;
};

} // namespace xvfb
