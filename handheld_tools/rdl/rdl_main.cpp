// rdl: the visual fault locator's program: one full-screen dialog.
#include "handheld/kit/screen.h"
#include "handheld_tools/rdl/rdl.h"
#include "platform/ui/services.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    for (int i = 1; i + 1 < args.size(); ++i)
        if (args[i] == QLatin1String("--screen") && !hh::SetScreenSizeText(args[i + 1].toLatin1().constData())) {
            std::fprintf(stderr, "rdl: --screen takes WIDTHxHEIGHT, e.g. 800x480\n");
            return 2;
        }
    TQtUiServices services;
    TUiServicesScope scope(services);
    CRDLDlg dialog;
    hh::SetMainWindow(&dialog);
    dialog.DoModal();
    hh::SetMainWindow(nullptr);
    return 0;
}
