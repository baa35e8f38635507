// As a user: the desktop program's main form with the built plug-in in its plugins/ folder and the built
// handheldsim as the connected handheld. The Utilities item opens the file manager, a click on t1.sor and
// on Load opens the trace in a window of its own. Pictures of both go to the build folder.
#include "desktop/app/tests/main_form_fixture.h"

#include "desktop/child/child.h"
#include "desktop/modules/module_util.h"
#include "desktop/modules/modules.h"
#include "platform/rapi/protocol.h"
#include "sim/handheld/testing/child.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

namespace {

namespace fs = std::filesystem;

class FilesUser : public MainFormTest {
protected:
    void SetUp() override {
        MainFormTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        MakeFolders({"plugins"});
        fs::copy_file(U_DEVFILES_PATH, root / "plugins" / "u_devfiles.so");
        socket_ = (root / "run/rapi.sock").string();
        socketVar_.Set(socket_);
    }
    void TearDown() override {
        form.reset();
        sim_.Stop();
        MainFormTest::TearDown();
    }
    static QWidget* TopLevel(const char* name) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String(name) && w->isVisible())
                return w;
        return nullptr;
    }

    std::string socket_;
    TEnvOverride socketVar_{rapi::wire::kSocketVariable};
    ChildProcess sim_;
};

TEST_F(FilesUser, ATraceOnTheHandheldLoadsIntoATraceWindow) {
    const std::string trace = Sample("device/Hard Disk/t1.sor");
    ASSERT_TRUE(sim_.Start({HANDHELDSIM_PATH, "--socket", socket_, "--data-root", root.string()}));
    ASSERT_TRUE(ChildProcess::WaitForFile(socket_));
    Start();
    form->resize(900, 600);
    form->show();
    ASSERT_EQ(form->Modules->ModuleUtil->PluginCount, 1);
    QAction* item = form->Modules->ModuleUtil->Plugins[0].MenuItem;
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(form->Modules->ModuleUtil->Caption(0), "Device (ActiveSync) File Manager");

    // The window is modal: the user's clicks come from inside its loop.
    bool seen = false, listed = false;
    int stray = 0;
    std::function<void()> act = [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                ++stray; // no box is expected; one would hold the test
                box->reject();
            }
        QWidget* files = TopLevel("frmFilesRapi");
        if (!files) {
            QTimer::singleShot(20, act);
            return;
        }
        seen = true;
        auto* tree = files->findChild<QTreeWidget*>("lbxFiles");
        QTreeWidgetItem* t1 = nullptr;
        for (int i = 0; tree && i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == QLatin1String("t1.sor"))
                t1 = tree->topLevelItem(i);
        listed = t1 != nullptr;
        files->grab().save(QStringLiteral(U_DEVFILES_OUTPUT_DIR "/files_window.png"));
        if (t1) {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(t1).center());
            QTest::mouseClick(files->findChild<QPushButton*>("btnOpen"), Qt::LeftButton);
        }
        QTest::mouseClick(files->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    };
    QTimer::singleShot(0, act);
    item->trigger();

    EXPECT_TRUE(seen);
    EXPECT_TRUE(listed);
    EXPECT_EQ(stray, 0);
    TfrmChild* child = form->ActiveChild();
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->Caption(), "t1.sor");
    EXPECT_TRUE(child->Modified);
    EXPECT_EQ(Read(root / "share" / "~tempsor.sor"), Read(trace));
    QCoreApplication::processEvents();
    form->grab().save(QStringLiteral(U_DEVFILES_OUTPUT_DIR "/files_loaded.png"));
}

} // namespace
