#pragma once
// kq5sim started with an argument list as a process of its own, serving one socket in a given folder.
#include "sim/handheld/testing/child.h"

#include <string>
#include <vector>

class Kq5simProcess {
public:
    Kq5simProcess(const std::string& program, const std::string& folder, const std::string& name,
                  std::vector<std::string> options = {})
        : socket_(folder + "/" + name) {
        std::vector<std::string> args = {program, "--socket", socket_};
        args.insert(args.end(), options.begin(), options.end());
        started_ = child_.Start(args);
    }
    Kq5simProcess(const Kq5simProcess&) = delete;
    Kq5simProcess& operator=(const Kq5simProcess&) = delete;

    // Waits (a bounded while) until the socket is there.
    bool Ready() { return started_ && ChildProcess::WaitForFile(socket_); }
    // Stops the process; its exit status (-1 when it did not end normally).
    int Stop() {
        if (started_) {
            status_ = child_.Stop();
            started_ = false;
        }
        return status_;
    }
    const std::string& Socket() const { return socket_; }

private:
    ChildProcess child_;
    bool started_ = false;
    int status_ = -1;
    std::string socket_;
};
