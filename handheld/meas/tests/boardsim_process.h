#pragma once
// boardsim serving the profile "620" on a socket of its own folder, as a child process of the test
// (BOARDSIM_PATH names the program); stopped when the object goes.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

class BoardsimProcess {
public:
    explicit BoardsimProcess(const std::filesystem::path& folder) : socket_((folder / "otd1.sock").string()) {
        std::vector<std::string> args = {BOARDSIM_PATH, "--socket", socket_, "--acquire"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, BOARDSIM_PATH, nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    }
    ~BoardsimProcess() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int st = 0;
        waitpid(pid_, &st, 0);
    }
    BoardsimProcess(const BoardsimProcess&) = delete;
    BoardsimProcess& operator=(const BoardsimProcess&) = delete;
    // The socket is there (at most 10 s).
    bool Ready() const {
        for (int i = 0; i < 1000 && pid_ > 0; ++i) {
            struct stat st {};
            if (stat(socket_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    const std::string& Socket() const { return socket_; }

private:
    pid_t pid_ = -1;
    std::string socket_;
};
