// lumetra_T as a user reads it, third round: the sections between events, the Utilities item of every
// laid-out root, a help page written for the user, the events table named after the trace it shows
// after a series, and number columns that share a wider table.
#include "desktop/app/tests/user_third_round_fixture.h"

#include "common/ref/ref.h"
#include "common/sor/sorevents.h"
#include "common/trace/sorozmparams.h"
#include "desktop/app/tests/instrument_form_test.h"
#include "desktop/events/events_table.h"
#include "desktop/instrument/meas_setup.h"
#include "desktop/modules/module_util.h"
#include "desktop/modules/modules.h"
#include "platform/core/clock.h"
#include "platform/ui/actions.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QListWidget>
#include <QMenu>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A trace with the simulator's key events, stored without marker places as most instruments store them.
std::string EventsTrace(const fs::path& root, const std::string& name) {
    sim::fibre::SorOptions options;
    options.keyEvents = true;
    auto trace = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3), options);
    for (int i = 0; i < trace->keyEvents->events.count; ++i)
        for (int32_t& m : trace->keyEvents->GetEvent(i)->ML)
            m = 0;
    const std::string path = (root / name).string();
    EXPECT_EQ(sim::fibre::SaveSorFile(*trace, path.c_str()), 0);
    return path;
}

double Cell(const QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text().remove('*').toDouble() : std::nan("");
}

QString CellText(const QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

// The page's tab clicked as a user clicks it.
void ClickTab(QTabWidget* tabs, QWidget* page) {
    QTabBar* bar = tabs->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(tabs->indexOf(page)).center());
    QCoreApplication::processEvents();
}

// The table shown with the active window's trace, the form on screen.
TfrmEventsTable* ShowTable(TfrmMain& form) {
    if (!form.EventsTable->isVisible())
        form.Action("actModeTable")->trigger();
    QCoreApplication::processEvents();
    return form.EventsTable;
}

// Widths of a grid's shown columns.
std::vector<int> Widths(const QTableWidget* grid) {
    std::vector<int> widths;
    for (int c = 0; c < grid->columnCount(); ++c)
        widths.push_back(grid->isColumnHidden(c) ? 0 : grid->columnWidth(c));
    return widths;
}

} // namespace

// Sections: one row per span between key events, with its begin, end, loss and attenuation, before and
// after Analysis. Analysis leaves the trace filtered and the Filter command shows it.
TEST_F(UserThirdRound, SectionsListTheSpansBetweenKeyEvents) {
    fs::create_directories(root / "lib");
    fs::copy_file(AUTOAN_MODULE_PATH, root / "lib" / "autoan.so");
    WriteFile(root / "etc_gui" / "lumetra.ini", "[modules]\nauto=autoan.dll\n");
    Start();
    form->resize(1000, 700);
    form->show();
    TfrmChild* child = form->OpenTraceFile(EventsTrace(root, "sections.sor").c_str());
    ASSERT_NE(child, nullptr);
    TfrmEventsTable* table = ShowTable(*form);
    ASSERT_TRUE(table->isVisible());
    ClickTab(table->pgcEvents, table->tbsEventsOZM);
    ASSERT_EQ(table->ActivePage(), table->tbsEventsOZM);

    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const TSorData& t = *child->RefList.CurrentRef()->data;
        const int events = t.keyEvents->events.count;
        ASSERT_GT(events, 2);
        ASSERT_EQ(t.ozmEvents->events.count, 0);
        EXPECT_TRUE(table->SectionsFromKeyEvents());
        const QTableWidget* sections = table->grdEventsOZM;
        ASSERT_EQ(sections->rowCount(), events - 1);
        for (int i = 0; i + 1 < events; ++i) {
            SCOPED_TRACE(i);
            // The same distances as the events page shows.
            EXPECT_EQ(CellText(sections, i, 0), QString::number(i + 1));
            EXPECT_EQ(CellText(sections, i, 1), CellText(table->grdEventsSOR, i, 2));
            EXPECT_EQ(CellText(sections, i, 2), CellText(table->grdEventsSOR, i + 1, 2));
            const double length = Cell(sections, i, 2) - Cell(sections, i, 1);
            const double attenuation = t.keyEvents->GetEvent(i + 1)->ACI * 0.001;
            EXPECT_NEAR(Cell(sections, i, 4), attenuation, 0.0006);
            EXPECT_NEAR(Cell(sections, i, 3), attenuation * length, 0.002);
        }
        // Nothing stored to delete, move or mark.
        EXPECT_FALSE(table->btnEventDel->isEnabled());
        EXPECT_FALSE(table->btnEventMove->isEnabled());
    };
    check("as opened");

    EXPECT_FALSE(child->RefList.CurrentRef()->data->ozmParams->IsFiltered());
    form->MdiArea->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(child->parentWidget()));
    form->UpdatePump->UpdateAll();
    ASSERT_TRUE(form->Action("actModeAuto")->isEnabled());
    form->Action("actModeAuto")->trigger();
    QCoreApplication::processEvents();
    ShowTable(*form);
    ClickTab(table->pgcEvents, table->tbsEventsOZM);
    check("after Analysis");
    EXPECT_TRUE(child->RefList.CurrentRef()->data->ozmParams->IsFiltered());
    form->UpdatePump->UpdateAll();
    EXPECT_TRUE(form->Action("actModeFilter")->isChecked());
    table->resize(700, 300);
    QCoreApplication::processEvents();
    Picture(*table, "third_sections.png");
    EXPECT_TRUE(Boxes().empty());
}

// The handheld file manager's item reads the plug-in's own caption in every root the build lays out.
TEST_F(UserThirdRound, UtilitiesItemIsNamedInEveryLaidOutRoot) {
    const fs::path buildRoot = fs::path(LUMETRA_T_PATH).parent_path();
    for (const fs::path& laidOut : {buildRoot, fs::path(SIM_INSTRUMENT_ROOT), fs::path(SIM_KQ5_ROOT)}) {
        SCOPED_TRACE(laidOut.string());
        // The root's own plug-ins, in a root of the test's (the laid-out ones are not written to).
        fs::remove_all(root / "plugins");
        MakeFolders({"plugins"});
        ASSERT_TRUE(fs::is_regular_file(laidOut / "plugins" / "u_devfiles.so"));
        for (const auto& entry : fs::directory_iterator(laidOut / "plugins"))
            fs::copy_file(entry.path(), root / "plugins" / entry.path().filename());
        Start();
        const QList<QAction*> items = form->mnUtil->actions();
        ASSERT_EQ(items.size(), 1);
        EXPECT_EQ(items[0]->text().toStdString(), "Device (ActiveSync) File Manager");
        EXPECT_TRUE(form->mnUtil->menuAction()->isVisible());
        EXPECT_EQ(form->mnUtil->menuAction()->text().toStdString(), "&Utilites");
        form.reset();
    }
}

// F1 shows the user's help: how to work with the program, in a user's words, nothing about how it is
// made. Every laid-out root ships the same page.
TEST_F(UserThirdRound, HelpIsWrittenForTheUser) {
    const fs::path buildRoot = fs::path(LUMETRA_T_PATH).parent_path();
    const fs::path page = fs::path("share") / "help" / "lumetra_help.md";
    const std::string shipped = Read(buildRoot / page);
    ASSERT_FALSE(shipped.empty());
    for (const fs::path& laidOut : {fs::path(SIM_INSTRUMENT_ROOT), fs::path(SIM_KQ5_ROOT)})
        EXPECT_EQ(Read(laidOut / page), shipped) << laidOut;
    fs::create_directories(root / "share" / "help");
    fs::copy_file(buildRoot / page, root / page);
    Start();
    form->resize(1000, 700);
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    QString help;
    ui.dialogAnswers.push_back([&](QDialog& d) {
        if (auto* browser = d.findChild<QTextBrowser*>("HelpBrowser"))
            help = browser->toPlainText();
        d.show();
        Picture(d, "third_help.png");
        return 0;
    });
    QTest::keyClick(form.get(), Qt::Key_F1);
    ASSERT_FALSE(help.isEmpty());
    for (const char* word : {"C++", "build", "source", "fuzz", "cmake", "ctest", "sanitizer", "README", "Debian",
                             "apt ", "Qt ", "library", "libraries", "module", "simulator", ".cpp", ".ini",
                             "LUMETRA_", "scripts/", "test"})
        EXPECT_FALSE(help.contains(QString::fromLatin1(word), Qt::CaseInsensitive)) << word;
    for (const char* topic : {"Opening traces", "Events table", "Sections", "Analysis", "Print Preview",
                              "Measuring with an instrument", "Preferences", "Keys"})
        EXPECT_TRUE(help.contains(QString::fromLatin1(topic))) << topic;
    EXPECT_TRUE(Boxes().empty());
}

// After a series of two wavelengths on the simulated instrument the traces are named by wavelength, and
// the events table's caption names the trace it shows, following the user's choice of trace.
TEST_F(UserThirdRound, EventsTableNamesTheTraceAfterASeries) {
    fs::copy(SIM_INSTRUMENT_ROOT, root, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    WriteFile(root / "etc_gui" / "ref_user.ini", "[DontShowMeThisDialogAgain]\nRegisterAssociations=7\n");
    FixedClock clock;
    form = std::make_unique<TfrmMain>();
    Closing closing{form};
    // Connected as the sim tests connect, the form not shown: its first activation would connect again.
    std::string status;
    AnswerConnectionWindow(ui, form.get(), &status);
    form->ConnectDevice();
    form->UpdatePump->UpdateAll();
    ASSERT_TRUE(form->Connected) << status;

    AnswerSetupWithBothWavelengths(ui);
    form->Action("actMeasSetup")->trigger();
    form->UpdatePump->UpdateAll();
    ASSERT_TRUE(form->Action("actMeasAverStart")->isEnabled());
    form->Action("actMeasAverStart")->trigger();
    QCoreApplication::processEvents();
    TfrmEventsTable* table = ShowTable(*form);
    QDeadlineTimer deadline(240000);
    while (form->MeasurementRunning() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_FALSE(form->MeasurementRunning());
    QCoreApplication::processEvents();
    TfrmChild* child = form->MeasChild;
    ASSERT_NE(child, nullptr);
    ASSERT_EQ(child->RefList.Count(), 2);
    EXPECT_STREQ(child->RefList.Get(0)->FileName.text, "meas01_1310.sor");
    EXPECT_STREQ(child->RefList.Get(1)->FileName.text, "meas01_1550.sor");

    auto shown = [&] { return std::string(child->RefList.CurrentRef()->FileName.text); };
    ASSERT_EQ(table->AttachedRef(), child->RefList.CurrentRef());
    EXPECT_NE(table->windowTitle().toStdString().find(shown()), std::string::npos)
        << table->windowTitle().toStdString();
    // The other trace, chosen as a user chooses it.
    form->UpdatePump->UpdateAll();
    const std::string before = shown();
    const char* step = child->RefList.Current == 0 ? "actCmpRefListDown" : "actCmpRefListUp";
    // The list may have no row chosen yet: the first step chooses one.
    auto chosen = [&] { return form->lbxRefList->currentRow(); };
    for (int i = 0; i < 3 && (chosen() < 0 || chosen() == child->RefList.Current); ++i)
        form->Action(step)->trigger();
    form->Action("actCmpRefSelect")->trigger();
    QCoreApplication::processEvents();
    ASSERT_NE(shown(), before);
    EXPECT_EQ(table->AttachedRef(), child->RefList.CurrentRef());
    EXPECT_NE(table->windowTitle().toStdString().find(shown()), std::string::npos)
        << table->windowTitle().toStdString();
    EXPECT_EQ(table->windowTitle().toStdString().find("meas01.sor"), std::string::npos);
    for (const auto& b : Boxes())
        ADD_FAILURE() << b.text;
}

// A wider table gives its new room to the number columns alike; the type and number columns keep
// their widths and the columns fill the table.
TEST_F(UserThirdRound, NumberColumnsShareAWiderTable) {
    Start();
    form->resize(1000, 700);
    form->show();
    ASSERT_NE(form->OpenTraceFile(EventsTrace(root, "wide.sor").c_str()), nullptr);
    TfrmEventsTable* table = ShowTable(*form);
    struct Grid {
        QWidget* page;
        QTableWidget* grid;
        std::vector<int> numeric;
    };
    for (const Grid& g : {Grid{table->tbsEventsSOR, table->grdEventsSOR, {2, 3, 4, 5, 6}},
                          Grid{table->tbsEventsOZM, table->grdEventsOZM, {1, 2, 3, 4}}}) {
        SCOPED_TRACE(g.grid->objectName().toStdString());
        ClickTab(table->pgcEvents, g.page);
        const std::vector<int> before = Widths(g.grid);
        table->resize(table->width() + 300, table->height());
        QCoreApplication::processEvents();
        const std::vector<int> after = Widths(g.grid);
        int total = 0;
        for (int c = 0; c < g.grid->columnCount(); ++c) {
            total += after[static_cast<size_t>(c)];
            const bool number = std::find(g.numeric.begin(), g.numeric.end(), c) != g.numeric.end();
            if (number)
                EXPECT_NEAR(after[c] - before[c], 300.0 / static_cast<double>(g.numeric.size()), 1.0) << c;
            else
                EXPECT_EQ(after[c], before[c]) << c;
        }
        EXPECT_EQ(total, g.grid->viewport()->width());
        // The captions follow their columns.
        const int x = g.grid->viewport()->x() + g.grid->columnViewportPosition(g.numeric.back());
        const char* caption = g.grid == table->grdEventsSOR ? "lblCumulativeLoss" : "lblAttenuation2";
        EXPECT_EQ(table->findChild<QLabel*>(caption)->x(), x);
        table->resize(table->width() - 300, table->height());
        QCoreApplication::processEvents();
        EXPECT_EQ(Widths(g.grid), before);
    }
    table->resize(table->width() + 300, table->height());
    ClickTab(table->pgcEvents, table->tbsEventsSOR);
    Picture(*table, "third_events_wide.png");
}
