/*
 * Starts host programs with posix_spawn and collects their exit status. StartProcess maps a device
 * path to a host path, converts the arguments to UTF-8 and hands over to StartHostProcess, which
 * passes on this process's environment. A caller that takes the pid has to reap the child with
 * WaitProcess; otherwise a detached thread does it.
 */
#include "platform/ce/process.h"

#include "platform/ce/device.h"
#include "platform/core/cp1251.h"

#include <cerrno>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace plat::ce {

namespace {

bool EndsWithExe(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return tail == ".exe";
}

} // namespace

int StartHostProcess(const std::string& program, const std::vector<std::string>& args, int* pid) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // Failure comes back as the return value, not through errno, so err is what gets translated.
    const int err = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
    if (err != 0) {
        const int code = ErrorFromErrno(err);
        SetLastError(code);
        return code;
    }
    if (pid) {
        *pid = child;
    } else {
        // Left unreaped, the child would stay a zombie for as long as this process runs.
        std::thread([child] {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return ERROR_SUCCESS;
}

int StartProcess(std::u16string_view deviceProgram, const std::vector<std::u16string>& args, int* pid) {
    HostPath host = ToHostPath(deviceProgram);
    if (!host) return host.error;
    struct stat st {};
    if (::stat(host.path.c_str(), &st) != 0 && EndsWithExe(host.path)) {
        // The shortened name is mapped afresh, so a link under that name is checked against the
        // root too.
        host = ToHostPath(deviceProgram.substr(0, deviceProgram.size() - 4));
        if (!host) return host.error;
    }
    std::vector<std::string> narrow;
    narrow.reserve(args.size());
    for (const std::u16string& a : args) narrow.push_back(Utf16ToUtf8(a));
    return StartHostProcess(host.path, narrow, pid);
}

int WaitProcess(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace plat::ce
