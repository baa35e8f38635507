// A bare Qt main window with a menu, a tool bar and a status bar: what any idle window of the toolkit
// costs, the yardstick of the idle benchmark.
#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QToolBar>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.menuBar()->addMenu("&File")->addAction("&Open...");
    window.addToolBar("Main")->addAction("Open");
    window.statusBar()->showMessage("Ready");
    window.resize(1000, 700);
    window.show();
    return app.exec();
}
