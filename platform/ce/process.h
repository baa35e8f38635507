#pragma once
// Programs the handheld starts (settings programs and the like): always with an argument list, never
// through a shell, and without waiting for them.
#include <string>
#include <string_view>
#include <vector>

namespace plat::ce {

// Starts the program at a device path with the given arguments (UTF-16, passed as UTF-8). A name
// ending in ".exe" that is not there is looked for without that ending, as programs built here have
// none. 0 when it started, else the instrument's error code. With `pid` the caller gets the process
// to wait for with WaitProcess; without it the process is reaped in the background.
int StartProcess(std::u16string_view deviceProgram, const std::vector<std::u16string>& args, int* pid = nullptr);

// The same for a program given by host path.
int StartHostProcess(const std::string& program, const std::vector<std::string>& args, int* pid = nullptr);

// Waits for a process started with a `pid`; its exit code, or -1 when it did not exit normally.
int WaitProcess(int pid);

} // namespace plat::ce
