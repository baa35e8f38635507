// screenshot OUT.png [DELAY_MS]: waits, then writes a picture of the whole X screen (the root window).
// The screenshot script runs it on the virtual display the desktop program was started on.
#include "platform/core/cli.h"
#include "platform/display/display.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char* const kUsage =
    "usage: screenshot [--] OUT.png [DELAY_MS]\n"
    "Waits DELAY_MS (0 unless given), then writes a picture of the whole X screen to OUT.png (where OUT.png\n"
    "is a symbolic link, into the file it leads to).\n";

} // namespace

// The words are judged in full before Qt is started, so help and usage mistakes are answered even
// where there is no display.
int main(int argc, char** argv) {
    std::vector<std::string> operands;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Once this word has been met, later words are taken as operands even with a leading dash,
        // so a file named -x.png can still be written.
        if (options && plat::cli::EndsOptions(a)) {
            options = false;
        } else if (options && plat::cli::IsHelp(a)) {
            return plat::cli::Help(kUsage);
        } else if (options && plat::cli::IsOption(a)) {
            return plat::cli::UnknownOption("screenshot", a, kUsage);
        } else {
            operands.push_back(a);
        }
    }
    if (operands.empty() || operands.size() > 2)
        return plat::cli::UsageError("screenshot", operands.empty() ? "no OUT.png given" : "too many words", kUsage);
    unsigned long delayMs = 0;
    if (operands.size() == 2) {
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE
        // would refuse a good number.
        errno = 0;
        const long long v = std::strtoll(operands[1].c_str(), &end, 10);
        // An empty word leaves end on its terminating zero and reads as 0, hence its own test;
        // 250ms stops at the m, and -5 parses whole but falls to the range test.
        if (operands[1].empty() || *end || errno == ERANGE || v < 0 || v > 2147483647)
            return plat::cli::BadValue("screenshot", "DELAY_MS", operands[1], "is not milliseconds from 0 to 2147483647");
        delayMs = static_cast<unsigned long>(v);
    }
    // Qt aborts without a display to start on: say why instead.
    const std::string noDisplay = "screenshot: no screen to take a picture of: ";
    if (const std::string problem = plat::DisplayProblem(); !problem.empty()) {
        std::fprintf(stderr, "%s%s\n", noDisplay.c_str(), problem.c_str());
        return 1;
    }
    // This has to come before the QGuiApplication below, whose constructor is what starts the
    // platform.
    plat::GuardPlatformStart(noDisplay, stderr);
    QGuiApplication app(argc, argv);
    const bool started = QGuiApplication::primaryScreen() != nullptr;
    // The guard is ended whether or not a screen came up; its text is used only when none did.
    if (const std::string said = plat::EndPlatformStartGuard(started); !started) {
        plat::EndWithoutScreen(noDisplay, stderr, QGuiApplication::platformName().toStdString(), said);
    }
    // The delay counts from Qt's start, not the program's.
    QThread::msleep(delayMs);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "screenshot: no screen\n");
        return 1;
    }
    // Window 0 means the whole screen.
    const QPixmap picture = screen->grabWindow(0);
    if (picture.isNull()) {
        std::fprintf(stderr, "screenshot: Qt's platform \"%s\" gives no picture of its screen\n",
                     QGuiApplication::platformName().toLocal8Bit().constData());
        return 1;
    }
    // The format is named, so OUT.png's suffix does not choose it.
    if (!picture.save(QString::fromLocal8Bit(operands[0].c_str()), "PNG")) {
        std::fprintf(stderr, "screenshot: cannot write %s\n", operands[0].c_str());
        return 1;
    }
    return 0;
}
