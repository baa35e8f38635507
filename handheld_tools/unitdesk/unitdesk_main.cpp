// unitdesk: the handheld's device manager.
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "common/base/logfile.h"
#include "handheld/util/globals.h"
#include "handheld_tools/unitdesk/unitdesk.h"
#include "platform/ce/device.h"
#include "platform/core/cli.h"
#include "platform/ui/services.h"

#include <QApplication>

#include <string>
#include <vector>

namespace {

// Sorts the command line into options and plain text, then builds what the window needs in order:
// the Qt application, the strings, the log and the UI services. Only the plain text reaches
// CUnitdeskApp::InitInstance, which runs the window modally, so main continues once it has closed.
// Help and option errors return before any of this is set up.
const char* const kUsage =
    "usage: unitdesk [--screen WIDTHxHEIGHT] [--] [TEXT...]\n"
    "The handheld's device manager. Any TEXT delays the window 5 s, as a start by the system does.\n"
    "  --screen WIDTHxHEIGHT  the instrument's screen size (640x480 unless LUMETRA_SCREEN says otherwise)\n";

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> commandLine;
    // Turns false at the end-of-options word; after it even "--screen" is kept as text, and so
    // delays the start.
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!options) {
            commandLine.push_back(a);
            continue;
        }
        if (plat::cli::EndsOptions(a)) {
            options = false;
            continue;
        }
        if (plat::cli::IsHelp(a))
            return plat::cli::Help(kUsage);
        if (a == "--screen") {
            if (i + 1 >= argc)
                return plat::cli::MissingValue("unitdesk", a, kUsage);
            // The increment consumes the value, so "800x480" is not also taken as text that would
            // delay the window.
            if (!hh::SetScreenSizeText(argv[++i]))
                return plat::cli::BadValue("unitdesk", a, argv[i], "is not WIDTHxHEIGHT, e.g. 800x480");
            continue;
        }
        // The system's own start passes plain text; only words of our option form are options here.
        if (a.rfind("--", 0) == 0)
            return plat::cli::UnknownOption("unitdesk", a, kUsage);
        commandLine.push_back(a);
    }
    QApplication app(argc, argv);
    hh::InstallHandheldStrings();
    // The log of what did not start ("\unitdesk.log" at the device root).
    const plat::ce::HostPath logPath = plat::ce::ToHostPath(u"\\unitdesk.log");
    TLogFile log(logPath ? logPath.path.c_str() : "", 0, 0);
    // The global borrows a local object, so it is cleared below before the log is destroyed.
    g_pLogFile = &log;
    TQtUiServices services;
    // Declared after the services, so it is destroyed before them.
    TUiServicesScope scope(services);
    CUnitdeskApp theApp;
    // The result is not needed: false is the normal end, and the exit code stays 0.
    theApp.InitInstance(commandLine);
    g_pLogFile = nullptr;
    return 0;
}
