// displaycheck: whether the desktop program, started now, finds a display for its window. Says nothing and
// ends 0 when it does; otherwise prints why on stdout and ends 1. The run script asks it before it starts
// the program, and shows the trace as text where there is no display to show it on.
#include "platform/core/cli.h"
#include "platform/display/display.h"

#include <cstdio>
#include <string>

namespace {

const char* const kUsage =
    "usage: displaycheck\n"
    "Ends 0 when the display that DISPLAY names answers (or Qt is told another platform, or a Wayland\n"
    "compositor answers at WAYLAND_DISPLAY); otherwise prints why there is none to show a window on and ends 1.\n";

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (plat::cli::IsHelp(a)) return plat::cli::Help(kUsage);
        if (plat::cli::IsOption(a)) return plat::cli::UnknownOption("displaycheck", a, kUsage);
        return plat::cli::UsageError("displaycheck", "takes no arguments: " + a, kUsage);
    }
    const std::string problem = plat::DisplayProblem();
    if (problem.empty()) return 0;
    std::printf("%s\n", problem.c_str());
    return 1;
}
