#pragma once
// kq5sim started with an argument list as a process of its own, serving one socket in a given folder.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class Kq5simProcess {
public:
    Kq5simProcess(const std::string& program, const std::string& folder, const std::string& name,
                  std::vector<std::string> options = {})
        : socket_(folder + "/" + name) {
        std::vector<std::string> args = {program, "--socket", socket_};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
    }
    ~Kq5simProcess() { Stop(); }
    Kq5simProcess(const Kq5simProcess&) = delete;
    Kq5simProcess& operator=(const Kq5simProcess&) = delete;

    // Waits (a bounded while) until the socket is there.
    bool Ready() {
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            struct stat st {};
            if (stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Stops the process; its exit status (-1 when it did not end normally).
    int Stop() {
        if (pid_ <= 0)
            return status_;
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        return status_;
    }
    const std::string& Socket() const { return socket_; }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string socket_;
};
