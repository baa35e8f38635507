// lumetra_T: the desktop program. A start with arguments first offers them to a running instance
// and ends when that one took them; otherwise this process becomes a full instance.
#include "common/base/logfile.h"
#include "desktop/app/about.h"
#include "desktop/app/command_line.h"
#include "desktop/app/main_form.h"
#include "desktop/app/single_instance.h"

#include <QApplication>
#include <QLocale>
#include <QMessageBox>

#include <clocale>
#include <exception>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    const std::string line = CommandLineFromArgs(argc, argv);
    if (HasCommandLineArguments(line.c_str()) && FindRunningInstance(line))
        return 0;

    QApplication app(argc, argv);
    QApplication::setApplicationName("lumetra_T");
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    try {
        auto mainForm = std::make_unique<TfrmMain>();
        mainForm->OwnCommandLine = line;
        TfrmCloseConfirm closeConfirm;
        SetCloseConfirmForm(&closeConfirm);

        TInstanceServer server;
        server.OnCommandLine = [&mainForm](const std::string& handed) {
            if (!mainForm || mainForm->IsClosed())
                return;
            mainForm->ProcessCommandLine(handed.c_str());
            mainForm->BringToFront();
        };
        if (!server.Listen() && ProgramLog())
            ProgramLog()->Warning('M', "single instance: not listening", server.SocketPath().c_str());

        // Shown at once at its size, not first at a default one.
        mainForm->PlaceOnScreen();
        if (!mainForm->isVisible())
            mainForm->show();
        app.exec();
        server.OnCommandLine = nullptr;
        SetCloseConfirmForm(nullptr);
        mainForm.reset();
    } catch (const std::exception& e) {
        QMessageBox::critical(nullptr, "Lumetra", QString::fromLocal8Bit(e.what()));
    }
    return 0;
}
