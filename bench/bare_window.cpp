// A bare Qt main window with a menu, a tool bar and a status bar: what any idle window of the toolkit
// costs, the yardstick of the idle benchmark. With FOLDER and DONE it first shows the toolkit's file
// dialog on FOLDER, closes it once listed (as a program that makes its dialog for one run) and writes DONE.
#include <QApplication>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>

#include <fstream>
#include <string>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.menuBar()->addMenu("&File")->addAction("&Open...");
    window.addToolBar("Main")->addAction("Open");
    window.statusBar()->showMessage("Ready");
    window.resize(1000, 700);
    window.show();
    if (argc == 3) {
        const QString folder = QString::fromLocal8Bit(argv[1]);
        const std::string done = argv[2];
        QTimer::singleShot(1000, &window, [&window, folder, done] {
            QFileDialog dialog(&window, "Open", folder);
            dialog.setOption(QFileDialog::DontUseNativeDialog, true);
            if (auto* model = dialog.findChild<QFileSystemModel*>("qt_filesystem_model"))
                QObject::connect(model, &QFileSystemModel::directoryLoaded, &dialog,
                                 [&dialog] { QTimer::singleShot(500, &dialog, &QDialog::reject); });
            QTimer::singleShot(5000, &dialog, &QDialog::reject);
            dialog.exec();
            std::ofstream(done) << "closed\n";
        });
    }
    return app.exec();
}
