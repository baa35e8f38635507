// lumetra_T: the desktop program. A start with arguments first offers them to a running instance
// and ends when that one took them; otherwise this process becomes a full instance.
#include "common/base/logfile.h"
#include "desktop/app/about.h"
#include "desktop/app/command_line.h"
#include "desktop/app/main_form.h"
#include "desktop/app/single_instance.h"
#include "platform/core/cli.h"
#include "platform/display/display.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>

#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

const char* const kUsage =
    "usage: lumetra_T [-n PORT] [-p SPEED] [-s TEXT] [-h CAPTION] [/AUTO] [--] [FILE.sor ...]\n"
    "The desktop program. A second start hands its command line to the running one.\n"
    "  -n PORT      the instrument's port name (kept in etc/otdr_lumetra.ini); connect at the start\n"
    "  -p SPEED     the port's speed (kept in etc/otdr_lumetra.ini)\n"
    "  -s TEXT      taken and not used\n"
    "  -h CAPTION   the main window's caption is \"OTDR CAPTION\"\n"
    "  /AUTO        connect and measure at the start\n"
    "  --help       this text\n"
    "  --           the words after it are files, even those starting with \"-\"\n";

// The program's switches take the next word as their value; any other word that looks like an option
// is refused rather than opened as a file, up to "--". The empty text when all is well, else the word
// refused.
std::string UnknownOption(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") // every word after it is a file, whatever it starts with
            return {};
        for (char& c : a)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (a == "-n" || a == "-p" || a == "-s" || a == "-h") {
            ++i;
            continue;
        }
        if (plat::cli::IsOption(a))
            return argv[i];
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
        if (std::string(argv[i]) == "--help") // -h is the caption switch
            return plat::cli::Help(kUsage);
    if (const std::string unknown = UnknownOption(argc, argv); !unknown.empty())
        return plat::cli::UnknownOption("lumetra_T", unknown, kUsage);
    const std::string line = CommandLineFromArgs(argc, argv);
    // An unattended start measures on its own, never through the user's program; the names of any
    // other start mean files of its own folder, whatever folder the running program is in.
    const bool handsOver = HasCommandLineArguments(line.c_str()) && !AsksAutoStart(line.c_str());
    std::string handed;
    if (handsOver) {
        std::error_code ec;
        const std::string here = std::filesystem::current_path(ec).string();
        handed = ResolveFileNames(line.c_str(), ec ? std::string() : here);
        if (FindRunningInstance(handed))
            return 0;
    }

    // Qt aborts where its display does not answer or its platform does not start, with a text that blames
    // the installation: say why instead.
    const std::string noDisplay = "lumetra_T: no display to show the window on: ";
    if (const std::string problem = plat::DisplayProblem(); !problem.empty()) {
        std::fprintf(stderr, "%s%s\n", noDisplay.c_str(), problem.c_str());
        return 1;
    }
    plat::GuardPlatformStart(noDisplay, stderr);
    QApplication app(argc, argv);
    const bool screen = QGuiApplication::primaryScreen() != nullptr;
    if (const std::string said = plat::EndPlatformStartGuard(screen); !screen) {
        plat::EndWithoutScreen(noDisplay, stderr, QGuiApplication::platformName().toStdString(), said);
    }
    QApplication::setApplicationName("lumetra_T");
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    int status = 0;
    try {
        // Listening comes before anything else: of two starts at one moment, the one that finds the
        // other listening hands its files over and ends before it reaches for the instrument.
        TInstanceServer server;
        const bool listening = server.Listen();
        if (!listening && handsOver && server.OtherListens()) {
            // The other one may still be coming up: it takes the files once it serves, within a while.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (auto now = std::chrono::steady_clock::now(); now < deadline;
                 now = std::chrono::steady_clock::now()) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
                if (FindRunningInstance(handed, static_cast<int>(left)))
                    return 0;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        auto mainForm = std::make_unique<TfrmMain>();
        if (!listening && ProgramLog())
            ProgramLog()->Warning('M', "single instance: not listening", server.SocketPath().c_str());
        mainForm->OwnCommandLine = line;
        TfrmCloseConfirm closeConfirm;
        SetCloseConfirmForm(&closeConfirm);

        server.OnCommandLine = [&mainForm](const std::string& other) {
            if (!mainForm || mainForm->IsClosed())
                return;
            mainForm->ProcessCommandLine(other.c_str(), true);
            mainForm->BringToFront();
        };

        // Shown at once at its size, not first at a default one.
        mainForm->PlaceOnScreen();
        if (!mainForm->isVisible())
            mainForm->show();
        app.exec();
        // An unattended run tells its caller how it ended.
        status = mainForm->ExitStatus();
        server.OnCommandLine = nullptr;
        SetCloseConfirmForm(nullptr);
        mainForm.reset();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Lumetra", QString::fromLocal8Bit(e.what()));
    }
    return status;
}
