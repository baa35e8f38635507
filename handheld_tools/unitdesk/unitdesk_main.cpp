// unitdesk: the handheld's device manager.
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "common/base/logfile.h"
#include "handheld/util/globals.h"
#include "handheld_tools/unitdesk/unitdesk.h"
#include "platform/ce/device.h"
#include "platform/ui/services.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<std::string> commandLine;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--screen" && i + 1 < argc) {
            if (!hh::SetScreenSizeText(argv[++i])) {
                std::fprintf(stderr, "unitdesk: --screen takes WIDTHxHEIGHT, e.g. 800x480\n");
                return 2;
            }
            continue;
        }
        commandLine.push_back(a);
    }
    hh::InstallHandheldStrings();
    // The log of what did not start ("\unitdesk.log" at the device root).
    const plat::ce::HostPath logPath = plat::ce::ToHostPath(u"\\unitdesk.log");
    TLogFile log(logPath ? logPath.path.c_str() : "", 0, 0);
    g_pLogFile = &log;
    TQtUiServices services;
    TUiServicesScope scope(services);
    CUnitdeskApp theApp;
    theApp.InitInstance(commandLine);
    g_pLogFile = nullptr;
    return 0;
}
