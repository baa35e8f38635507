// displaycheck: whether the desktop program, started now, finds a display for its window. Says nothing and
// ends 0 when it does; otherwise prints why on stdout and ends 1. The run script asks it before it starts
// the program, and shows the trace as text where there is no display to show it on.
#include "platform/core/cli.h"
#include "platform/display/display.h"

#include <QGuiApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

const char* const kUsage =
    "usage: displaycheck\n"
    "Ends 0 when Qt starts its platform and finds a screen there: the display that DISPLAY names answers\n"
    "(or a Wayland compositor at WAYLAND_DISPLAY, or the platform QT_QPA_PLATFORM names starts); otherwise\n"
    "prints why there is none to show a window on and ends 1. A display that does not answer within two\n"
    "seconds counts as none.\n";

// A platform whose start hangs is no display either.
constexpr unsigned kStartSeconds = 10;

void StartTookTooLong(int) {
    static const char said[] = "Qt's platform did not start within 10 seconds\n";
    const ssize_t ignored = ::write(STDOUT_FILENO, said, sizeof said - 1);
    (void)ignored;
    std::_Exit(1);
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (plat::cli::IsHelp(a)) return plat::cli::Help(kUsage);
        if (plat::cli::IsOption(a)) return plat::cli::UnknownOption("displaycheck", a, kUsage);
        return plat::cli::UsageError("displaycheck", "takes no arguments: " + a, kUsage);
    }
    if (const std::string problem = plat::DisplayProblem(); !problem.empty()) {
        std::printf("%s\n", problem.c_str());
        return 1;
    }
    // Some platforms show only as they start whether they can (a frame buffer or graphics device that is not
    // there): the platform is started as the program would start it.
    std::signal(SIGALRM, StartTookTooLong);
    ::alarm(kStartSeconds);
    std::fflush(stdout);
    plat::GuardPlatformStart("", stdout);
    QGuiApplication app(argc, argv);
    const bool screen = QGuiApplication::primaryScreen() != nullptr;
    const std::string said = plat::EndPlatformStartGuard(screen);
    ::alarm(0);
    if (!screen)
        plat::EndWithoutScreen("", stdout, QGuiApplication::platformName().toStdString(), said);
    return 0;
}
