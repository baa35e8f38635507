// The program as a user meets it, offscreen: menus opened with the mouse and with Alt+letter, each
// command run once whichever way it is given (menu item, shortcut, tool button, trigger), the marker
// read-outs and their units, and settings that outlive a restart.
#include "desktop/app/main_form.h"

#include "common/base/tests/program_root_test.h"
#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/child/child.h"
#include "desktop/files/module_files.h"
#include "desktop/refbox/refbox.h"
#include "platform/ui/actions.h"
#include "platform/ui/services.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;

class UserTest : public ProgramRootTest {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> scope;

    void SetUp() override {
        ProgramRootTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        scope = std::make_unique<TUiServicesScope>(ui);
        std::string ini = "[common]\nloglevel=0\n";
        MakeFolders({"lib"});
        fs::copy_file(AUTOAN_MODULE_PATH, root / "lib" / "autoan.so");
        ini += "[modules]\nauto=autoan.dll\n";
        WriteFile(root / "etc_gui" / "lumetra.ini", ini);
        WriteFile(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
    }
    void TearDown() override {
        scope.reset();
        ProgramRootTest::TearDown();
    }

    // The 25 km span of the simulator, written without events (as an instrument leaves it unanalysed).
    fs::path Sample(const char* name, uint64_t seed = 1) {
        auto trace = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(seed));
        const fs::path file = root / name;
        EXPECT_EQ(sim::fibre::SaveSorFile(*trace, file.string().c_str()), 0);
        return file;
    }

    std::unique_ptr<TfrmMain> Start() {
        auto form = std::make_unique<TfrmMain>();
        form->resize(1000, 700);
        form->show();
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
        QCoreApplication::processEvents();
        return form;
    }

    int Calls(const char* kind) const {
        int n = 0;
        for (const auto& c : ui.calls)
            n += c.kind == kind;
        return n;
    }
};

// The letter after '&' in a title.
QChar Mnemonic(const QString& title) {
    const int amp = static_cast<int>(title.indexOf('&'));
    return amp >= 0 && amp + 1 < title.size() ? title[amp + 1].toUpper() : QChar();
}

// The menu shown as a popup right now, or null.
QMenu* OpenPopup() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}

// Closes open menus; the offscreen platform then leaves no window active, a desktop would give the
// keyboard back to the program's window.
void ClosePopups() {
    while (QWidget* popup = QApplication::activePopupWidget())
        popup->close();
    QCoreApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TfrmMain*>(w) && w->isVisible()) {
            w->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        }
}

// Where the keys the user types arrive: the program's window, as the window system delivers them.
QWindow* KeyTarget(TfrmMain& form) {
    return form.windowHandle();
}

TEST_F(UserTest, EveryMenuOpensByMouseAndByAltLetter) {
    auto form = Start();
    ASSERT_NE(form->OpenTraceFile(Sample("span.sor").string().c_str()), nullptr);
    QCoreApplication::processEvents();
    QMenuBar* bar = form->menuBar();
    std::vector<QMenu*> shown;
    for (QAction* a : bar->actions())
        if (a->isVisible() && a->menu())
            shown.push_back(a->menu());
    std::vector<std::string> titles;
    for (QMenu* m : shown)
        titles.push_back(m->objectName().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"mnFile", "mnMode", "mnCmp", "mnZoom", "mnSetup", "mnWindow",
                                                "mnHelp"}));
    // Nothing lies over the menu bar: a click on a title reaches the bar.
    for (QMenu* m : shown) {
        SCOPED_TRACE(m->objectName().toStdString());
        const QRect r = bar->actionGeometry(m->menuAction());
        ASSERT_TRUE(r.isValid());
        EXPECT_EQ(form->childAt(bar->mapTo(form.get(), r.center())), bar);
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, r.center());
        EXPECT_EQ(OpenPopup(), m);
        ClosePopups();
    }
    // Alt and the title's letter, typed where the keyboard is; Alt+H belongs to the command that zooms
    // out horizontally, so Help opens from the bar by the arrow keys.
    for (QMenu* m : shown) {
        SCOPED_TRACE(m->objectName().toStdString());
        const QChar letter = Mnemonic(m->title());
        ASSERT_FALSE(letter.isNull());
        if (letter == 'H')
            continue;
        QTest::keyClick(KeyTarget(*form), static_cast<Qt::Key>(letter.unicode()), Qt::AltModifier);
        QCoreApplication::processEvents();
        EXPECT_EQ(OpenPopup(), m);
        ClosePopups();
    }
    QTest::keyClick(KeyTarget(*form), Qt::Key_F, Qt::AltModifier);
    ASSERT_EQ(OpenPopup(), form->mnFile);
    QTest::keyClick(OpenPopup(), Qt::Key_Left);
    EXPECT_EQ(OpenPopup(), form->mnHelp);
    ClosePopups();
}

// One command given once runs once, whichever way the user gives it.
TEST_F(UserTest, EachCommandRunsOnce) {
    auto form = Start();
    const fs::path a = Sample("a.sor", 1);
    const fs::path b = Sample("b.sor", 2);
    TfrmChild* child = form->OpenTraceFile(a.string().c_str());
    ASSERT_NE(child, nullptr);
    QCoreApplication::processEvents();
    form->UpdatePump->UpdateAll();
    QMenuBar* bar = form->menuBar();

    // A click on the menu title, then on the item.
    auto clickItem = [&](QMenu* menu, const char* action) {
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier,
                          bar->actionGeometry(menu->menuAction()).center());
        ASSERT_EQ(OpenPopup(), menu);
        const QRect item = menu->actionGeometry(form->Action(action));
        ASSERT_TRUE(item.isValid()) << action;
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, item.center());
        QCoreApplication::processEvents();
        ClosePopups();
    };
    auto key = [&](Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        form->UpdatePump->UpdateAll();
        QTest::keyClick(KeyTarget(*form), k, mods);
        QCoreApplication::processEvents();
    };
    auto toolButton = [&](const char* action) {
        QWidget* button = form->ToolBar->widgetForAction(form->Action(action));
        ASSERT_NE(button, nullptr) << action;
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
    };
    auto span = [&] { return child->RefBox->XBorderMax() - child->RefBox->XBorderMin(); };

    // Open: one open dialog whether by Ctrl+O, the menu or the tool button.
    for (int route = 0; route < 3; ++route) {
        SCOPED_TRACE(route);
        const int before = Calls("dialog");
        ui.dialogAnswers.push_back([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
        if (route == 0)
            key(Qt::Key_O, Qt::ControlModifier);
        else if (route == 1)
            clickItem(form->mnFile, "actFileOpen");
        else
            toolButton("actFileOpen");
        EXPECT_EQ(Calls("dialog"), before + 1);
    }

    // Zoom in by H: one step of the zoom factor (2x), not two.
    const int32_t whole = span();
    key(Qt::Key_H);
    EXPECT_NEAR(static_cast<double>(span()), whole / 2.0, whole * 0.01);
    key(Qt::Key_H, Qt::AltModifier); // the whole length again, and no Help menu
    EXPECT_EQ(span(), whole);
    EXPECT_EQ(OpenPopup(), nullptr);
    clickItem(form->mnZoom, "actZoomXInLarge");
    EXPECT_NEAR(static_cast<double>(span()), whole / 2.0, whole * 0.01);
    form->Action("actZoomOff")->trigger();
    EXPECT_EQ(span(), whole);

    // Paste: one compare trace per Shift+Ins, per menu click.
    {
        auto ref = std::make_unique<TRef>(TString(b.string().c_str()));
        ASSERT_EQ(form->Files()->LoadFile(ref.get()), 1);
        form->RefBuffer.Assign(ref.get());
    }
    key(Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(child->RefList.Count(), 2);
    form->UpdatePump->UpdateAll();
    clickItem(form->mnCmp, "actCmpRefPaste");
    EXPECT_EQ(child->RefList.Count(), 3);

    // About and Colors: one dialog each.
    for (const char* action : {"actHelpAbout", "actSetupColors"}) {
        SCOPED_TRACE(action);
        const int before = Calls("dialog");
        ui.dialogAnswers.push_back([](QDialog&) { return 2; });
        clickItem(action[3] == 'H' ? form->mnHelp : form->mnSetup, action);
        EXPECT_EQ(Calls("dialog"), before + 1);
    }

    // File > Close closes the one window it is given.
    TfrmChild* second = form->OpenTraceFile(b.string().c_str());
    ASSERT_NE(second, nullptr);
    QCoreApplication::processEvents();
    ASSERT_EQ(form->ChildCount(), 2);
    form->UpdatePump->UpdateAll();
    clickItem(form->mnFile, "actFileClose");
    EXPECT_EQ(form->ChildCount(), 1);
    EXPECT_EQ(ui.unexpected, 0);
}

TEST_F(UserTest, MarkerReadoutsFollowTheMarkersAndTheOverview) {
    auto form = Start();
    TfrmChild* child = form->OpenTraceFile(Sample("span.sor").string().c_str());
    ASSERT_NE(child, nullptr);
    QCoreApplication::processEvents();
    // Opened without events, analysed by the module named in etc_gui/lumetra.ini.
    EXPECT_GT(child->RefList.Get(0)->data->keyEvents->TNKE, 1);
    EXPECT_EQ(form->lblL1Unit->text().toStdString(), "L, km");
    EXPECT_EQ(form->lblDBUnit->text().toStdString(), "dB");
    EXPECT_EQ(form->lblDBLUnit->text().toStdString(), "dB/km");
    EXPECT_EQ(form->lblL2Value->text().toStdString(), "21.00753"); // R half way along the fibre's backscatter
    const std::string before = form->lblDBValue->text().toStdString();
    EXPECT_FALSE(before.empty());
    // The right marker moves by keyboard: read-outs and the overview box follow at once.
    form->OverviewBox->repaint();
    QCoreApplication::processEvents();
    const QImage overviewBefore = form->OverviewBox->grab().toImage();
    TRefBox* box = child->RefBox;
    ASSERT_TRUE(box->HasKeyboard());
    for (int i = 0; i < 20; ++i)
        QTest::keyClick(box, Qt::Key_Right);
    QCoreApplication::processEvents();
    EXPECT_NE(form->lblL2Value->text().toStdString(), "21.00753");
    EXPECT_NE(form->lblDBValue->text().toStdString(), before);
    EXPECT_NE(form->OverviewBox->grab().toImage(), overviewBefore);
}

TEST_F(UserTest, UnitLabelsFollowRegimeAndDistanceUnit) {
    auto form = Start();
    const fs::path a = Sample("a.sor", 1);
    TfrmChild* first = form->OpenTraceFile(a.string().c_str());
    TfrmChild* second = form->OpenTraceFile(Sample("b.sor", 2).string().c_str());
    ASSERT_TRUE(first && second);
    QCoreApplication::processEvents();
    struct Row {
        int regime;
        const char *l1, *db, *dbl;
    };
    const Row rows[] = {
        {1, "L, km", "dB", "dB/km"},        {2, "L, km", "dB", "dB/km"},
        {3, "L, km", "Spl, dB", "Spl, km"}, {4, "L, km", "Refl, dB", "Refl, km"},
        {5, "L, km", "DZ, dB", "DZ, km"},   {6, "L, km", "dB", "ORL, dB"},
        {11, "L, km", "dB", "ORL, dB"}, // the landmark regime changes nothing
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.regime);
        form->UpdateUnitLabels(r.regime);
        EXPECT_EQ(form->lblL1Unit->text().toStdString(), r.l1);
        EXPECT_EQ(form->lblL2Unit->text().toStdString(), "R, km");
        EXPECT_EQ(form->lblDLUnit->text().toStdString(), "R - L, km");
        EXPECT_EQ(form->lblDBUnit->text().toStdString(), r.db);
        EXPECT_EQ(form->lblDBLUnit->text().toStdString(), r.dbl);
    }
    // Feet: the captions, and every window's read-outs and view labels.
    form->Prefs.DistanceUnit = 2;
    form->UpdateUnitLabels(0);
    EXPECT_EQ(form->lblL1Unit->text().toStdString(), "L, ft");
    EXPECT_EQ(form->lblL2Unit->text().toStdString(), "R, ft");
    EXPECT_EQ(form->lblDLUnit->text().toStdString(), "R - L, ft");
    // The active window passed its own regime (2PT) back: its units, not regime 0's.
    EXPECT_EQ(form->lblDBUnit->text().toStdString(), "dB");
    EXPECT_EQ(form->lblDBLUnit->text().toStdString(), "dB/km");
    EXPECT_EQ(form->LengthUnit->GetType(), 2);
    for (TfrmChild* c : {first, second}) {
        EXPECT_NE(c->lblViewAreaX->text().toStdString().find(" ft; "), std::string::npos);
        EXPECT_NE(c->StatusText(5).toStdString().find(" ft"), std::string::npos);
    }
    EXPECT_EQ(form->lblL2Value->text().toStdString(), "68922"); // 21.00753 km in feet
}

// A first start in a fresh program root asks about the file types, the user ticks "don't ask again",
// opens a file and sizes the window; the next start keeps all three.
TEST_F(UserTest, SettingsOutliveARestart) {
    fs::remove_all(root / "etc_gui");
    fs::create_directories(root / "etc_gui");
    WriteFile(root / "etc_gui" / "lumetra.ini", "[common]\nloglevel=0\n");
    fs::remove(root / "etc_gui" / "ref_user.ini");
    const fs::path file = Sample("kept.sor");
    bool asked = false;
    ui.dialogAnswers.push_back([&asked](QDialog& d) {
        asked = true;
        d.findChild<QCheckBox*>("FDontShowAgain")->setChecked(true);
        return mrNo;
    });
    {
        auto form = Start();
        EXPECT_TRUE(asked);
        ASSERT_NE(form->OpenTraceFile(file.string().c_str()), nullptr);
        form->setGeometry(40, 50, 700, 600);
        QCoreApplication::processEvents();
        form->close();
    }
    EXPECT_EQ(Calls("message"), 0); // nothing to report: the settings were written
    ASSERT_TRUE(fs::exists(root / "etc_gui" / "ref_user.ini"));
    const size_t dialogs = ui.calls.size();
    {
        auto form = Start();
        EXPECT_EQ(ui.calls.size(), dialogs); // not asked again
        EXPECT_EQ(std::string(form->Prefs.RecentFile[0].c_str()), file.string());
        EXPECT_EQ(form->Prefs.WPS[3], 700);
        EXPECT_EQ(form->Prefs.WPS[4], 600);
        EXPECT_EQ(form->width(), 700);
        EXPECT_EQ(form->height(), 600);
        ASSERT_FALSE(form->mnRecentFiles->actions().isEmpty());
        form->close();
    }
}

// A settings folder that cannot be made: the failed write is said once, with the path.
TEST_F(UserTest, ASettingsWriteThatFailsIsReportedOnce) {
    fs::remove_all(root / "etc_gui");
    WriteFile(root / "etc_gui", "a file where the folder should be");
    ui.dialogAnswers.push_back([](QDialog& d) {
        d.findChild<QCheckBox*>("FDontShowAgain")->setChecked(true);
        return mrNo;
    });
    ui.messageAnswers = {IDOK, IDOK};
    auto form = Start();
    form->close();
    ASSERT_EQ(Calls("message"), 1);
    const auto& call = ui.calls.back();
    EXPECT_EQ(call.kind, "message");
    EXPECT_EQ(call.caption, "Error!");
    EXPECT_NE(call.text.find((root / "etc_gui" / "ref_user.ini").string()), std::string::npos);
}


// The analysis module's events outlive nothing of it: the program closes with analysed traces open.
TEST_F(UserTest, ClosingWithAnalysedTracesEndsCleanly) {
    auto form = Start();
    const fs::path a = Sample("a.sor", 1);
    TfrmChild* child = form->OpenTraceFile(a.string().c_str());
    ASSERT_NE(child, nullptr);
    form->UpdatePump->UpdateAll();
    form->Action("actModeAuto")->trigger();
    QCoreApplication::processEvents();
    const TSorData* data = child->RefList.CurrentRef()->data;
    ASSERT_NE(data->keyEvents, nullptr);
    EXPECT_GT(data->keyEvents->TNKE, 0);
    ui.messageAnswers.push_back(IDNO); // keep the file as it is
    form->close();
    QCoreApplication::processEvents();
    form.reset();
}
} // namespace

// The information module as a user reaches it: key I in a trace window edits the trace's header, and
// the open dialog's preview shows a file's header for reading only.
TEST_F(UserTest, TraceInformationEditsTheTraceAndThePreviewOnlyShows) {
    MakeFolders({"lib_gui"});
    fs::copy_file(SORPEEK_MODULE_PATH, root / "lib_gui" / "sorpeek.so");
    WriteFile(root / "etc_gui" / "lumetra.ini", "[common]\nloglevel=0\n[modules]\nauto=autoan.dll\ninfo=sorpeek.dll\n");
    auto form = Start();
    const fs::path file = Sample("span.sor");
    TfrmChild* child = form->OpenTraceFile(file.string().c_str());
    ASSERT_NE(child, nullptr);
    QCoreApplication::processEvents();
    ui.dialogAnswers.push_back([](QDialog& d) {
        d.show();
        auto* comment = d.findChild<QLineEdit*>("EditCMT");
        auto* ok = d.findChild<QPushButton*>("btnOk");
        if (!comment || !ok)
            return 0;
        comment->selectAll();
        QTest::keyClicks(comment, "checked by hand");
        QTest::mouseClick(ok, Qt::LeftButton);
        return d.result();
    });
    QTest::keyClick(KeyTarget(*form), Qt::Key_I);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui.dialogAnswers.empty());
    EXPECT_STREQ(child->RefList.Get(0)->data->genParams->CMT.text, "checked by hand");

    // File > Open, the file chosen in the list, the preview's info button.
    const std::string before = ReadFile(file);
    bool viewOnly = false;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        auto& dialog = static_cast<QFileDialog&>(d);
        emit dialog.currentChanged(QString::fromStdString(file.string()));
        if (auto* info = d.findChild<QToolButton*>("FButton"))
            QTest::mouseClick(info, Qt::LeftButton);
        return static_cast<int>(QDialog::Rejected);
    });
    ui.dialogAnswers.push_back([&](QDialog& d) {
        auto* ok = d.findChild<QPushButton*>("btnOk");
        auto* comment = d.findChild<QLineEdit*>("EditCMT");
        viewOnly = ok && comment && !ok->isEnabled() && comment->isReadOnly();
        return 0;
    });
    form->findChild<QAction*>("actFileOpen")->trigger();
    QCoreApplication::processEvents();
    EXPECT_TRUE(ui.dialogAnswers.empty());
    EXPECT_TRUE(viewOnly);
    EXPECT_EQ(ReadFile(file), before);
    EXPECT_EQ(ui.unexpected, 0);
}
