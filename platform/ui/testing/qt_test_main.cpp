// Main of every test program that builds widgets: one application object on the offscreen platform
// unless the caller chose another.
#include "platform/core/testing/run_tests.h"

#include <QApplication>

#include <cstdlib>

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return lumetra_testing::RunTestsChecked();
}
