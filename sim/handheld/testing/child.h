#pragma once
// A simulator started as a child process for a test: its arguments as a list (no shell), SIGTERM and a
// bounded wait at the end. WaitForFile waits (a bounded while) until the child has made its socket.
#include <chrono>
#include <csignal>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Stop(); }

    bool Start(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        return posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) == 0;
    }

    // Sends SIGTERM and waits up to five seconds; the exit status, or -1 when it had to be killed.
    int Stop() {
        if (pid_ <= 0)
            return -1;
        kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500; ++i) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = 0;
        return -1;
    }

    pid_t Pid() const { return pid_; }

    static bool WaitForFile(const std::string& path, int timeoutMs = 10000) {
        struct stat st {};
        for (int waited = 0; waited < timeoutMs; waited += 10) {
            if (stat(path.c_str(), &st) == 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    pid_t pid_ = 0;
};
