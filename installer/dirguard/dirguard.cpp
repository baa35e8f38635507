#include "installer/dirguard/dirguard.h"

#include "platform/core/clock.h"
#include "platform/nsis/page.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <thread>
#include <unistd.h>

namespace dirguard {
namespace {

nsis::PluginContext gNsis;

// The system's code for a name that is no folder ("The directory name is invalid.").
constexpr uint32_t kNotAFolder = 267;

// Writable, and with room for at least one more block: a full disk takes no install, however writable.
int AccessForWriting(const char* path) {
    if (access(path, W_OK) != 0)
        return errno;
    struct statvfs fs {};
    if (statvfs(path, &fs) == 0 && (geteuid() == 0 ? fs.f_bfree : fs.f_bavail) == 0)
        return ENOSPC;
    return 0;
}

std::atomic<AccessProbe> gProbe{&AccessForWriting};

std::string PopText() {
    auto text = gNsis.PopString();
    return text ? *text : std::string();
}

// The real user of the process whose /proc folder is `dir`; (uid_t)-1 when it cannot be read.
uid_t RealUserOf(const std::string& dir) {
    std::ifstream status(dir + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Uid:", 0) == 0) {
            char* end = nullptr;
            const unsigned long uid = std::strtoul(line.c_str() + 4, &end, 10);
            return end != line.c_str() + 4 ? static_cast<uid_t>(uid) : static_cast<uid_t>(-1);
        }
    return static_cast<uid_t>(-1);
}

// PATH with its folder's links resolved, its last part kept as it is: the file the installer replaces is
// the one under that name, never what a link there points to. Empty for a name that is no file's.
std::string FolderResolved(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    if (base.empty() || base == "." || base == "..")
        return {};
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    char* real = realpath(folder.c_str(), nullptr);
    if (!real)
        return {};
    std::string resolved = real;
    std::free(real);
    return (resolved == "/" ? "" : resolved) + "/" + base;
}

// True once the process is gone or only waits to be reaped.
bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const size_t close = line.rfind(") ");
    const char state = close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
    return state == 'Z' || state == 'X';
}

bool WaitForEnd(pid_t pid, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!Ended(pid)) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

uint32_t ErrorFromErrno(int err) {
    switch (err) {
    case 0: return 0;
    case ENOENT:
    case ENOTDIR: return 3;
    case EACCES:
    case EPERM: return 5;
    case EROFS: return 19;
    case ESRCH: return 87;
    case ENOSPC: return 112;
    default: return 31;
    }
}

std::string ExistingAncestor(std::string path) {
    struct stat st {};
    while (stat(path.c_str(), &st) != 0) {
        const size_t sep = path.find_last_of("/\\");
        // A relative path is below the current folder, which is where its first part would be made.
        if (sep == std::string::npos)
            return path.empty() ? path : ".";
        // The root stays a path of its own rather than becoming an empty text.
        path = sep == 0 ? path.substr(0, 1) : path.substr(0, sep);
        if (path.size() == 1 && (path[0] == '/' || path[0] == '\\'))
            break;
    }
    return path;
}

void SetAccessProbe(AccessProbe probe) {
    gProbe = probe ? probe : &AccessForWriting;
}

std::vector<pid_t> FindProcessesByImagePath(const std::string& path) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    const pid_t self = getpid();
    const uid_t me = getuid();
    // A copy still running from a program file that was replaced or removed is the same program all the
    // same; the kernel then adds " (deleted)" to the link's text. That text alone cannot tell it from a
    // program whose file is named so: the running image's device and inode do.
    const std::string replaced = path + " (deleted)";
    auto sameFile = [](const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; };
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end || pid <= 1 || pid == self)
            continue;
        const std::string dir = std::string("/proc/") + e->d_name;
        // Processes of other users are skipped, not opened. The owner of /proc/PID is no guide: a program
        // that may not dump its core shows as root's there.
        if (RealUserOf(dir) != me)
            continue;
        char image[PATH_MAX + 1];
        const ssize_t n = readlink((dir + "/exe").c_str(), image, PATH_MAX);
        if (n <= 0)
            continue;
        image[n] = '\0';
        if (path != image && replaced != image)
            continue;
        struct stat running {}, named {};
        if (stat((dir + "/exe").c_str(), &running) != 0)
            continue;
        // The link names the file the image is: PATH itself, or a file no longer there under that name. A
        // link now standing under the name is not the program file, whatever it leads to.
        const bool isNamedFile =
            lstat(image, &named) == 0 && S_ISREG(named.st_mode) && sameFile(running, named);
        if (path == image ? isNamedFile : !isNamedFile)
            found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}

pid_t FindProcessByImagePath(const std::string& path) {
    const std::vector<pid_t> found = FindProcessesByImagePath(path);
    return found.empty() ? 0 : found.front();
}

namespace exports {

void Load(nsis::Hwnd, int stringSize, char* variables, nsis::stack_t** stacktop, void*) {
    gNsis.Store(stringSize, stacktop, variables);
    gNsis.PushString("loaded");
}

void Check(nsis::Hwnd hwndParent, int stringSize, char* variables, nsis::stack_t** stacktop, void*) {
    gNsis.Store(stringSize, stacktop, variables);
    const std::string path = ExistingAncestor(PopText());
    // An install goes into a folder: below a file there is none to make, however writable the file.
    struct stat st {};
    const bool notAFolder = stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    const uint32_t code = notAFolder ? kNotAFolder : ErrorFromErrno(gProbe.load()(path.c_str()));
    if (code != 0)
        nsis::ThePage().MessageBox(hwndParent, "'" + path + "': " + nsis::SystemMessageText(code), nullptr,
                                   nsis::MB_ICONWARNING);
    gNsis.PushInt(static_cast<int>(code));
}

void TerminateProcessWithoutPrompt(nsis::Hwnd, int stringSize, char* variables, nsis::stack_t** stacktop, void*) {
    gNsis.Store(stringSize, stacktop, variables);
    // The running program's link names its canonical path; give the popped one the same form, up to its
    // last part: a link there is what gets replaced, and the program it leads to is another's business.
    const std::string path = FolderResolved(PopText());
    int result = 0;
    uint32_t error = 0;
    // Every copy is asked to end at once, then each is waited for (and killed if it will not end); a copy
    // started meanwhile is found by the next round.
    for (int round = 0; round < 3 && !path.empty() && error == 0; ++round) {
        const std::vector<pid_t> running = FindProcessesByImagePath(path);
        if (running.empty())
            break;
        std::vector<pid_t> asked;
        for (const pid_t pid : running) {
            if (kill(pid, SIGTERM) == 0)
                asked.push_back(pid);
            else if (errno != ESRCH && error == 0)
                error = ErrorFromErrno(errno);
        }
        for (const pid_t pid : asked)
            if (!WaitForEnd(pid, 2000)) {
                kill(pid, SIGKILL);
                WaitForEnd(pid, 2000);
            }
        if (!asked.empty()) {
            result = 1;
            plat::SleepMs(1000);
        }
    }
    // A copy that outlived every round is still in use: the end is not reported done.
    if (result == 1 && error == 0 && !FindProcessesByImagePath(path).empty())
        error = 32;
    if (error != 0) {
        result = 0;
        char text[64];
        std::snprintf(text, sizeof text, "Error.\nCode: %u", error);
        nsis::ThePage().MessageBox(0, text, "Quindrel", nsis::MB_ICONWARNING);
    }
    gNsis.PushInt(result);
}

} // namespace exports
} // namespace dirguard
