// lumetra_T's main form as its program starts it, on one trace, that shows File > Open on a folder once
// and closes it when the folder is listed, then idles: the idle benchmark's program after a file dialog.
// usage: bench_idle_after_open TRACE FOLDER DONE   (DONE is written once the dialog is closed)
#include "desktop/app/main_form.h"
#include "platform/ui/actions.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLocale>
#include <QTimer>

#include <clocale>
#include <fstream>
#include <memory>
#include <string>

namespace {

// Runs inside the dialog's own loop: goes to the folder, waits for its listing, cancels.
void LookAndCancel(const QString& folder) {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog)
        return;
    if (auto* model = dialog->findChild<QFileSystemModel*>("qt_filesystem_model"))
        QObject::connect(model, &QFileSystemModel::directoryLoaded, dialog,
                         [dialog] { QTimer::singleShot(500, dialog, &QDialog::reject); });
    QTimer::singleShot(5000, dialog, &QDialog::reject);
    dialog->setDirectory(folder);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    QApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    QLocale::setDefault(QLocale::c());
    const QString folder = QString::fromLocal8Bit(argv[2]);
    const std::string done = argv[3];
    auto form = std::make_unique<TfrmMain>();
    form->OwnCommandLine = std::string("lumetra_T \"") + argv[1] + "\"";
    form->PlaceOnScreen();
    form->show();
    QTimer::singleShot(1000, form.get(), [&form, folder, done] {
        QTimer::singleShot(0, [folder] { LookAndCancel(folder); });
        form->Action("actFileOpen")->trigger();
        std::ofstream(done) << "closed\n";
    });
    const int status = app.exec();
    form.reset();
    return status;
}
