// What an idle program costs: lumetra_T started on a corpus trace in a private program root, left alone,
// and the CPU time it uses over 10 s of doing nothing, next to a bare Qt main window's in the same run.
// The "after File > Open" cases first show the file dialog on a folder of 1000 files and close it; while
// they idle, files in that folder change 50 times a second. Offscreen unless QT_QPA_PLATFORM or DISPLAY
// say otherwise. The goal is under 1 % of a core.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int kSettleSeconds = 4;
constexpr int kIdleSeconds = 10;

// User plus system time of a process so far, in seconds; negative when it is gone.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // After the command: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stoll(field);
        if (i == 15)
            stime = std::stoll(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A corpus trace of a common maker, or the first one found.
std::string CorpusTrace() {
    const fs::path corpus = LUMETRA_CORPUS_DIR;
    const fs::path preferred = corpus / "EXFO" / "otdr-suite-BARTUL002_1550.sor";
    std::error_code ec;
    if (fs::is_regular_file(preferred, ec))
        return preferred.string();
    for (auto it = fs::recursive_directory_iterator(corpus, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->path().extension() == ".sor" || it->path().extension() == ".SOR")
            return it->path().string();
    return {};
}

// A program root of its own beside a copy of the built one: nothing asked at the start, no hand-off to
// a program the user runs.
struct PrivateRoot {
    fs::path path;
    PrivateRoot() {
        path = fs::temp_directory_path() / ("lumetra-idle-" + std::to_string(::getpid()));
        fs::create_directories(path / "run");
        fs::permissions(path / "run", fs::perms::owner_all, fs::perm_options::replace);
        const fs::path built = fs::path(LUMETRA_T_PATH).parent_path();
        for (const char* entry : {"etc", "etc_gui", "lib", "lib_gui", "plugins", "share", "pdfbind.so"}) {
            std::error_code ec;
            fs::copy(built / entry, path / entry, fs::copy_options::recursive, ec);
        }
        fs::create_directories(path / "etc_gui");
        std::ofstream(path / "etc_gui" / "ref_user.ini") << "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n";
    }
    ~PrivateRoot() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

constexpr int kFolderFiles = 1000;
constexpr int kChangesPerSecond = 50;

// A folder of many files, as a busy /tmp; while the idle span runs, its files change (one written, one
// renamed, one removed in turn) at a steady rate from a thread of the benchmark.
struct BusyFolder {
    fs::path path;
    fs::path done; // written by the program once its dialog is closed
    std::atomic<bool> running{false};
    std::thread changer;

    explicit BusyFolder(const fs::path& where) : path(where / "busy"), done(where / "dialog-closed") {
        fs::create_directories(path);
        for (int i = 0; i < kFolderFiles; ++i)
            std::ofstream(path / ("file" + std::to_string(i) + ".tmp")) << i;
    }
    ~BusyFolder() { Stop(); }
    void Start() {
        running = true;
        changer = std::thread([this] {
            const auto step = std::chrono::microseconds(1000000 / kChangesPerSecond);
            auto next = std::chrono::steady_clock::now();
            for (long n = 0; running; ++n) {
                const fs::path a = path / ("churn" + std::to_string(n % 7) + ".tmp");
                std::error_code ec;
                switch (n % 3) {
                case 0:
                    std::ofstream(a) << n;
                    break;
                case 1:
                    fs::rename(a, path / "churn-renamed.tmp", ec);
                    break;
                default:
                    fs::remove(path / "churn-renamed.tmp", ec);
                    break;
                }
                next += step;
                std::this_thread::sleep_until(next);
            }
        });
    }
    void Stop() {
        running = false;
        if (changer.joinable())
            changer.join();
    }
};

// Waits until `ready` holds or the process ends (false then) or a minute passes.
bool WaitReady(pid_t pid, const std::function<bool()>& ready) {
    for (int i = 0; i < 600; ++i) {
        if (ready())
            return true;
        if (CpuSeconds(pid) < 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// Starts the program, lets it settle, and measures its CPU time over the idle span. With `busy`, settles
// from the moment the program closed its dialog, and the folder changes during the span.
void MeasureIdle(benchmark::State& state, const std::vector<std::string>& argv,
                 const std::vector<std::string>& extraEnv, BusyFolder* busy = nullptr) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY"))
        env.emplace_back("QT_QPA_PLATFORM=offscreen");
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> args, envp;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // The programs' own output would run into the table.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        const int started = ::posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), envp.data());
        if (started != 0) {
            ::posix_spawn_file_actions_destroy(&quiet);
            state.SkipWithError("the program could not be started");
            return;
        }
        if (busy && !WaitReady(pid, [busy] { return fs::exists(busy->done); })) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::posix_spawn_file_actions_destroy(&quiet);
            state.SkipWithError("the program did not close its file dialog");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(busy ? 2 : kSettleSeconds));
        if (busy)
            busy->Start();
        const double before = CpuSeconds(pid);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
        const double after = CpuSeconds(pid);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (busy)
            busy->Stop();
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (before < 0 || after < 0) {
            ::posix_spawn_file_actions_destroy(&quiet);
            state.SkipWithError("the program ended before the idle span was over");
            return;
        }
        state.SetIterationTime(after - before);
        state.counters["cpu_s_per_10s"] = (after - before) * kIdleSeconds / wall;
        state.counters["core_percent"] = 100.0 * (after - before) / wall;
    }
    ::posix_spawn_file_actions_destroy(&quiet);
}

void BM_IdleLumetraT(benchmark::State& state) {
    const std::string trace = CorpusTrace();
    if (trace.empty()) {
        state.SkipWithError("no corpus trace (folder " LUMETRA_CORPUS_DIR ")");
        return;
    }
    PrivateRoot root;
    MeasureIdle(state, {LUMETRA_T_PATH, trace},
                {"LUMETRA_ROOT=" + root.path.string(), "LUMETRA_DATA_ROOT=" + root.path.string(),
                 "XDG_RUNTIME_DIR=" + (root.path / "run").string()});
    state.SetLabel(fs::path(trace).filename().string());
}

void BM_IdleBareQtWindow(benchmark::State& state) {
    MeasureIdle(state, {BARE_WINDOW_PATH}, {});
}

// lumetra_T's main form as its program starts it, after File > Open showed the busy folder and closed.
void BM_IdleLumetraTAfterFileOpen(benchmark::State& state) {
    const std::string trace = CorpusTrace();
    if (trace.empty()) {
        state.SkipWithError("no corpus trace (folder " LUMETRA_CORPUS_DIR ")");
        return;
    }
    PrivateRoot root;
    BusyFolder busy(root.path);
    MeasureIdle(state, {AFTER_OPEN_WINDOW_PATH, trace, busy.path.string(), busy.done.string()},
                {"LUMETRA_ROOT=" + root.path.string(), "LUMETRA_DATA_ROOT=" + root.path.string()}, &busy);
    state.SetLabel(fs::path(trace).filename().string());
}

// The bare window after the toolkit's file dialog showed the busy folder and went.
void BM_IdleBareQtWindowAfterFileDialog(benchmark::State& state) {
    PrivateRoot root;
    BusyFolder busy(root.path);
    MeasureIdle(state, {BARE_WINDOW_PATH, busy.path.string(), busy.done.string()}, {}, &busy);
}

} // namespace

// The time column is CPU time over the idle span (manual time), one run each.
BENCHMARK(BM_IdleLumetraT)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleBareQtWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleLumetraTAfterFileOpen)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IdleBareQtWindowAfterFileDialog)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
