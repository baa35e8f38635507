/*
 * Tests the settings menu, the device settings list and the key help window by driving real
 * dialogs with key presses and mouse clicks. A test queues handlers with OnNextDialog and then
 * runs a dialog modally; the handlers take the dialogs in the order they open. SettingsDialogs
 * adds a log file, a record of flushed files and stub settings programs that leave files behind as
 * proof that they ran. KeyHelpWindow starts the whole program at two screen widths and checks the
 * help window inside the view.
 */
#include "handheld/app/tests/app_fixture.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/doc/docdialogs.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/screen.h"
#include "handheld/settings/devsettings.h"
#include "handheld/settings/keyhelp.h"
#include "handheld/settings/settingsmenu.h"

#include "common/base/logfile.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"
#include "platform/core/cp1251.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <chrono>

namespace {

using apptest::ProgramTest;
namespace fs = std::filesystem;

// The settings dialogs on a device root of their own, with the program's log in a file.
class SettingsDialogs : public ProgramTest {
protected:
    std::unique_ptr<TLogFile> log;
    std::vector<std::string> synced; // files the registry flush wrote through
    // Taken when the fixture is constructed, before a test body can replace the global, so that
    // TearDown can put it back.
    std::function<int()> shippedTraceSettings = g_runTraceSettingsDlg;

    void SetUp() override {
        ProgramTest::SetUp();
        log = std::make_unique<TLogFile>((dir / "lumetra.log").c_str(), 1, 0);
        g_pLogFile = log.get();
        fs::create_directories(Panel(""));
        // Records the path of each fsync and returns 0, which lets the operation count as
        // successful. A test that needs a failing flush installs its own hook.
        plat::ce::SetTestHooks({[this](const char* op, const std::string& path) {
                                    if (std::string(op) == "fsync") synced.push_back(path);
                                    return 0;
                                },
                                nullptr});
    }
    // The order matters: the program goes while the log still exists, and the global pointer is
    // cleared before the log it points to is destroyed. The global trace settings function is
    // restored too, since a test's lambda may refer to locals that are gone.
    void TearDown() override {
        g_runTraceSettingsDlg = shippedTraceSettings;
        app.reset();
        TraceDialogs().settingsMenu = nullptr;
        g_pLogFile = nullptr;
        log.reset();
        ProgramTest::TearDown();
    }

    // An empty name gives the directory itself, which SetUp creates and one test checks for being
    // empty.
    fs::path Panel(const std::string& name) const { return device / "Hard Disk" / "Software" / "ControlPanel" / name; }
    // A settings program of the instrument (programs built here have no ".exe").
    void Install(const std::string& name) const { fs::copy_file(SETTINGS_STUB_PROGRAM, Panel(name)); }
    // What the program recorded of its arguments, once it has run; empty when it did not within 10 s.
    std::string Ran(const std::string& name) const {
        // The stub renames its finished file to this name, so once the file exists it is complete.
        // Polling is needed because the dialog doesn't wait for the program it starts.
        const fs::path out = Panel(name + ".ran");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!fs::exists(out) && std::chrono::steady_clock::now() < until) QThread::msleep(5);
        return apptest::Slurp(out);
    }
    std::string Log() {
        // The log is still open for writing here, so buffered text must reach the file before it
        // is read back.
        std::fflush(log->file);
        return apptest::Slurp(dir / "lumetra.log");
    }
    // Keeps the order of opening and leaves out scripted calls of other kinds.
    std::vector<std::string> DialogsShown() const {
        std::vector<std::string> names;
        for (const auto& c : scripted.calls)
            if (c.kind == "dialog") names.push_back(c.text);
        return names;
    }
    static void Keys(QWidget& d, std::initializer_list<Qt::Key> keys) {
        // The focus is looked up again for each key, because the key before may have moved it. The
        // dialog itself gets the key when nothing has the focus.
        for (Qt::Key k : keys) QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &d, k);
    }
    // The device settings with entry `row` selected by the arrow keys, then `act`.
    void OnDeviceSettings(int row, std::function<void(CDeviceSettingsDlg&)> act) {
        // Copies row and act, since the handler runs inside a later DoModal, when this function
        // has returned. Whatever act itself holds by reference must still live then.
        OnNextDialog([=](QDialog& d) {
            auto& dlg = dynamic_cast<CDeviceSettingsDlg&>(d);
            EXPECT_EQ(dlg.m_list->currentRow(), 0);
            // Row 3 takes three presses of Right from row 0, which also crosses the end of the
            // first line of three icons.
            for (int i = 0; i < row; ++i) Keys(d, {Qt::Key_Right});
            EXPECT_EQ(dlg.m_list->currentRow(), row);
            act(dlg);
            // The action may have closed the dialog already; otherwise Escape ends it here, so
            // that DoModal returns.
            if (d.isVisible()) Keys(d, {Qt::Key_Escape});
            return d.result();
        });
    }
};

TEST_F(SettingsDialogs, TheMenuKeysReachTheirDialogsAfterTheMenuCloses) {
    int traceSettingsRuns = 0;
    g_runTraceSettingsDlg = [&] {
        ++traceSettingsRuns;
        return IDOK;
    };
    // The focus starts on the exit key. With Up, Up, Tab the first Up reaches the device key, the
    // second the trace key, and Tab presses it, so "traces" opens.
    const struct {
        std::initializer_list<Qt::Key> keys;
        const char* opens; // "device", "traces" or nothing
    } cases[] = {
        {{Qt::Key_Up, Qt::Key_Return}, "device"},
        {{Qt::Key_Down, Qt::Key_Return}, "traces"},
        {{Qt::Key_Up, Qt::Key_Up, Qt::Key_Tab}, "traces"},
        {{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}, "device"},
        {{Qt::Key_Up, Qt::Key_Down, Qt::Key_Tab}, "traces"},
        {{Qt::Key_Return}, nullptr}, // the exit key has the focus at first
        {{Qt::Key_Down, Qt::Key_Escape}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.opens ? c.opens : "nothing");
        scripted.calls.clear();
        traceSettingsRuns = 0;
        // Starts as true, so the check below also fails when the second dialog never opens.
        bool menuOpenDuringSecond = true;
        // Set by the first handler and read by the second. That works because the menu object
        // lives until its DoModal returns, which is after the second dialog has closed.
        CSettingsMenuDlg* menu = nullptr;
        OnNextDialog([&](QDialog& d) {
            menu = &dynamic_cast<CSettingsMenuDlg&>(d);
            EXPECT_EQ(menu->m_btnDevice->text(), "Прибора");
            EXPECT_EQ(menu->m_btnTraces->text(), "Рефлектограммы");
            EXPECT_EQ(menu->GetDlgItemText(IDCANCEL), "Выход = ESC");
            EXPECT_TRUE(menu->GetDlgItem(IDOK)->isHidden());
            menu->grab().save(QString(HANDHELD_SETTINGS_OUTPUT_DIR) + "/settingsmenu.png");
            Keys(d, c.keys);
            return d.result();
        });
        // Queued after the menu's handler and only where a second dialog is expected, so no answer
        // is left over for the next case.
        if (c.opens && std::string(c.opens) == "device")
            OnDeviceSettings(0, [&](CDeviceSettingsDlg& dlg) {
                menuOpenDuringSecond = menu->isVisible();
                dlg.grab().save(QString(HANDHELD_SETTINGS_OUTPUT_DIR) + "/devicesettings.png");
            });
        CSettingsMenuDlg dlg(nullptr);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        // The exact list is compared, so an unexpected extra dialog fails the case as well.
        std::vector<std::string> expected{"dialog350"};
        if (c.opens && std::string(c.opens) == "device") {
            expected.push_back("dialog351");
            EXPECT_FALSE(menuOpenDuringSecond);
        }
        EXPECT_EQ(DialogsShown(), expected);
        EXPECT_EQ(traceSettingsRuns, c.opens && std::string(c.opens) == "traces" ? 1 : 0);
    }
    // An answer still queued would mean that an expected dialog never opened.
    ASSERT_TRUE(scripted.dialogAnswers.empty());
}

TEST_F(SettingsDialogs, TheProgramsSettingsKeyOpensTheMenu) {
    Registry("Device Type", "T");
    ASSERT_TRUE(StartProgram()); // no instrument
    // Points the global back at the fixture's log after the program's start, so that later
    // messages land in the file that Log reads.
    g_pLogFile = log.get(); // the program's own log went with its start
    CMainFrame& frame = *app->MainFrame();
    // Both handlers must be queued before the click, because the menu and the device settings open
    // and close while the click is handled.
    OnNextDialog([](QDialog& d) {
        Keys(d, {Qt::Key_Up, Qt::Key_Return});
        return d.result();
    });
    OnDeviceSettings(0, [](CDeviceSettingsDlg&) {});
    QTest::mouseClick(frame.m_wndTabBar.m_wndAnalysisPage.GetDlgItem(CLumetraDoc::ID_CHANGE_SETTINGS), Qt::LeftButton);
    EXPECT_EQ(DialogsShown(), (std::vector<std::string>{"dialog350", "dialog351"}));
    // Exactly one file was flushed since SetUp: the registry, on leaving the device settings.
    EXPECT_EQ(synced, std::vector<std::string>{plat::RegistryFilePath()});
}

TEST_F(SettingsDialogs, DeviceSettingsListTheFiveProgramsInOrder) {
    OnNextDialog([](QDialog& d) {
        auto& dlg = dynamic_cast<CDeviceSettingsDlg&>(d);
        QStringList texts;
        for (int i = 0; i < dlg.m_list->count(); ++i) texts << dlg.m_list->item(i)->text();
        EXPECT_EQ(texts, (QStringList{"Клавиатура", "Экран", "Сенсорный экран", "Дата/Время", "Яркость/Контрастность"}));
        EXPECT_EQ(dlg.m_list->selectedItems().size(), 1);
        EXPECT_EQ(QApplication::focusWidget(), dlg.m_list);
        EXPECT_EQ(dlg.m_list->iconSize(), QSize(32, 32));
        // Each entry whole in its cell.
        d.show();
        // The dialog has to be shown and its events handled before the cell rectangles reflect the
        // final layout.
        QApplication::processEvents();
        const QFontMetrics fm(dlg.m_list->font());
        for (int i = 0; i < dlg.m_list->count(); ++i) {
            const QRect cell = dlg.m_list->visualRect(dlg.m_list->model()->index(i, 0));
            EXPECT_TRUE(dlg.m_list->viewport()->rect().contains(cell)) << i;
            // A label may wrap at a space, so each word is measured alone. "Яркость/Контрастность"
            // has no space and must fit the cell in one piece.
            for (const QString& word : texts[i].split(' ')) EXPECT_LE(fm.horizontalAdvance(word), cell.width()) << i;
        }
        Keys(d, {Qt::Key_Escape});
        return d.result();
    });
    CDeviceSettingsDlg dlg(nullptr);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // Stops the test here if the count is wrong, since the next line reads the first element.
    ASSERT_EQ(scripted.calls.size(), 1u);
    EXPECT_EQ(plat::Cp1251ToUtf8(scripted.calls[0].caption), "Настройки прибора");
}

TEST_F(SettingsDialogs, EnterTabOrADoubleTapStartsTheSelectedProgramWithoutArguments) {
    // The touch screen program is left out because no case below selects it.
    for (const char* name : {"kbdpanel", "dsppanel", "clockpanel", "tonepanel"}) Install(name);
    const struct {
        int row;
        const char* program;
        const char* how;
    } cases[] = {{3, "clockpanel", "enter"}, {0, "kbdpanel", "tab"}, {1, "dsppanel", "double tap"}, {4, "tonepanel", "enter"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // The lambda refers to the loop variable, which is fine because the dialog runs and closes
        // within the same round.
        OnDeviceSettings(c.row, [&](CDeviceSettingsDlg& dlg) {
            const std::string how = c.how;
            if (how == "enter") Keys(dlg, {Qt::Key_Return});
            else if (how == "tab") Keys(dlg, {Qt::Key_Tab});
            else {
                // A double tap as the list sees it: a tap, then the second press and its release.
                QWidget* area = dlg.m_list->viewport();
                // Mouse positions are relative to the viewport, the widget that receives the
                // clicks, and visualItemRect uses the same coordinates.
                const QPoint at = dlg.m_list->visualItemRect(dlg.m_list->item(c.row)).center();
                QTest::mouseClick(area, Qt::LeftButton, {}, at);
                QTest::mouseDClick(area, Qt::LeftButton, {}, at);
                QTest::mouseRelease(area, Qt::LeftButton, {}, at);
            }
            EXPECT_TRUE(dlg.isVisible()); // the dialog stays for the next choice
        });
        CDeviceSettingsDlg dlg(nullptr);
        dlg.DoModal();
        // The stub writes its argument count first, so "0" and a line end mean that it ran and got
        // no arguments.
        EXPECT_EQ(Ran(c.program), "0\n");
    }
    EXPECT_EQ(Log().find("not started"), std::string::npos) << Log();
}

// A settings program started from the program runs on its screen (and centres there): 800x480 included.
TEST_F(SettingsDialogs, ASettingsProgramIsGivenTheProgramsScreen) {
    Install("kbdpanel");
    // Two widths show that the size is read at each start and not kept from the first one.
    for (const int width : {800, 640}) {
        SCOPED_TRACE(width);
        hh::SetScreenSize(width, 480);
        // Removes the last round's record; otherwise Ran would return at once with the old file.
        // In the first round there is nothing to remove, which fs::remove accepts.
        fs::remove(Panel("kbdpanel.ran"));
        OnDeviceSettings(0, [&](CDeviceSettingsDlg& dlg) { Keys(dlg, {Qt::Key_Return}); });
        CDeviceSettingsDlg dlg(nullptr);
        dlg.DoModal();
        EXPECT_EQ(Ran("kbdpanel"), "0\n");
        // The stub closes its screen file before it writes the ".ran" file, so after Ran has
        // succeeded this one is complete.
        EXPECT_EQ(apptest::Slurp(Panel("kbdpanel.screen")), std::to_string(width) + "x480");
    }
    hh::SetScreenSize(640, 480);
}

TEST_F(SettingsDialogs, WithoutASelectionEnterIsTheDialogsOwn) {
    Install("kbdpanel");
    OnNextDialog([](QDialog& d) {
        auto& dlg = dynamic_cast<CDeviceSettingsDlg&>(d);
        // Leaves selectedItems empty, so PreTranslateKey returns false and Enter goes on to the
        // dialog's default button.
        dlg.m_list->clearSelection();
        Keys(d, {Qt::Key_Return});
        EXPECT_FALSE(d.isVisible()); // the dialog's default button took it
        return d.result();
    });
    CDeviceSettingsDlg dlg(nullptr);
    dlg.DoModal();
    // Gives a program started by mistake a moment to leave its file before the check that there is
    // none.
    QThread::msleep(50);
    EXPECT_FALSE(fs::exists(Panel("kbdpanel.ran")));
}

TEST_F(SettingsDialogs, AMissingProgramStartsNothingAndIsLogged) {
    // None of these programs is installed, so each start fails. The last case has no control panel
    // parameters and must not log the control panel warning.
    const struct {
        int row;
        const char* program;
        const char* fallback; // the control panel's parameters the instrument would use
    } cases[] = {{2, "penpanel", "CPLMAIN.CPL 9"}, {3, "clockpanel", "CPLMAIN.CPL 13"}, {4, "tonepanel", nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        // The log grows over all cases, so its size now marks where this case's messages begin.
        const size_t before = Log().size();
        OnDeviceSettings(c.row, [](CDeviceSettingsDlg& dlg) { Keys(dlg, {Qt::Key_Return}); });
        QString notice;
        // Queued second, because the notice opens from within the device settings while their own
        // handler is still running.
        OnNextDialog([&](QDialog& d) {
            notice = d.findChildren<QLabel*>().isEmpty() ? QString() : d.findChildren<QLabel*>().front()->text();
            return IDOK;
        });
        CDeviceSettingsDlg dlg(nullptr);
        dlg.DoModal();
        // The user is told, naming the program.
        EXPECT_TRUE(notice.contains(QString("\\ControlPanel\\") + c.program + ".exe")) << notice.toStdString();
        EXPECT_TRUE(notice.contains("программа не найдена")) << notice.toStdString();
        const std::string added = Log().substr(before);
        // The 2 is the error code of the failed start, the one the notice words as a program that
        // was not found.
        EXPECT_NE(added.find(std::string("\\Hard Disk\\Software\\ControlPanel\\") + c.program + ".exe (error 2)"),
                  std::string::npos)
            << added;
        if (c.fallback)
            EXPECT_NE(added.find(std::string("not started: CTLPNL.EXE ") + c.fallback), std::string::npos) << added;
        else
            EXPECT_EQ(added.find("CTLPNL"), std::string::npos) << added;
    }
    // No case left a file behind, so nothing was started or created in the programs' directory.
    EXPECT_TRUE(fs::is_empty(Panel("")));
}

TEST_F(SettingsDialogs, LeavingTheDeviceSettingsFlushesTheRegistry) {
    Registry("ID_DLL", "lnk_device.dll");
    const std::string registry = plat::RegistryFilePath();
    for (const char* how : {"escape", "exit key"}) {
        SCOPED_TRACE(how);
        // Empties the record for each way of leaving, so the comparison below counts one flush per
        // dialog.
        synced.clear();
        OnNextDialog([&](QDialog& d) {
            // Checked while the dialog is open: the flush must belong to leaving it, not to
            // opening it.
            EXPECT_TRUE(synced.empty());
            if (std::string(how) == "escape") Keys(d, {Qt::Key_Escape});
            else QTest::mouseClick(dynamic_cast<CDeviceSettingsDlg&>(d).GetDlgItem(IDCANCEL), Qt::LeftButton);
            return d.result();
        });
        CDeviceSettingsDlg dlg(nullptr);
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(synced, std::vector<std::string>{registry});
    }
    // A flush that fails is logged; the dialog still closes.
    plat::ce::SetTestHooks({[](const char* op, const std::string&) { return std::string(op) == "fsync" ? EIO : 0; }, nullptr});
    OnNextDialog([](QDialog& d) {
        Keys(d, {Qt::Key_Escape});
        // Escape has to close the dialog although the flush behind it failed.
        EXPECT_FALSE(d.isVisible());
        return d.result();
    });
    CDeviceSettingsDlg dlg(nullptr);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_NE(Log().find("registry not flushed"), std::string::npos) << Log();
}

// ---- key help

class KeyHelpWindow : public apptest::ScreenProgramTest {
protected:
    // Without a file the program starts with no traces, the state in which the view shows the
    // help.
    CMainFrame& Start(const QString& file = QString()) {
        EXPECT_TRUE(StartProgram(file));
        return *app->MainFrame();
    }
};

TEST_P(KeyHelpWindow, TheViewPlacesItOverTheGraphAndShowsItOnlyWhileEmpty) {
    CMainFrame& frame = Start();
    CLumetraView& view = *frame.m_pView;
    CKeyHelpDlg* help = view.m_pKeyHelpDlg;
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->parentWidget(), &view);
    EXPECT_FALSE(help->isWindow());
    // The help starts at the view's top left corner and leaves 110 pixels free at the right and
    // 138 at the bottom.
    EXPECT_EQ(help->geometry(), QRect(0, 0, view.width() - 110, view.height() - 138));
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->GetDlgItemText(1358), hh::Str(35073));
    EXPECT_EQ(help->GetDlgItemText(1407), hh::Str(35157));
    // The view's first paint without traces names the instrument (registry values empty here).
    view.repaint();
    EXPECT_EQ(help->GetDlgItemText(CKeyHelpDlg::kText), QStringLiteral("a # b+c+d\na"));
    // The controls follow the window's size; the two pictures keep theirs.
    QWidget* text = help->GetDlgItem(CKeyHelpDlg::kText);
    QWidget* picture = help->GetDlgItem(CKeyHelpDlg::kKeyPicture);
    const QSize pictureSize = picture->size();
    const int textWidth = text->width();
    // Widens the window by 100 pixels. The text must grow, by an amount the test leaves open,
    // while the picture keeps its exact size because the dialog registers it with KeepControlSize.
    help->resize(help->width() + 100, help->height());
    Pump();
    EXPECT_GT(text->width(), textWidth);
    EXPECT_EQ(picture->size(), pictureSize);
    EXPECT_TRUE(frame.grab().save(QString(HANDHELD_SETTINGS_OUTPUT_DIR) + QString("/keyhelp_%1.png").arg(GetParam())));
    view.OnInitialUpdate(true); // once per run: a second call changes nothing
    EXPECT_EQ(view.m_pKeyHelpDlg, help);

    // A trace hides it; emptying the list shows it again.
    const auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(3));
    // The repaint after each change of the trace list comes before the check, so the view has
    // painted its new state by then.
    OpenTrace(*sor, "line_1550.sor");
    view.repaint();
    EXPECT_FALSE(help->isVisible());
    g_pDoc->m_pTraceList->Remove(0, false, 0);
    // The trace is removed from the list directly, so the views are told separately before the
    // repaint.
    g_pDoc->UpdateAllViews(12);
    view.repaint();
    EXPECT_TRUE(help->isVisible());
}

TEST_P(KeyHelpWindow, AFileOnTheCommandLineGivesItTheWholeView) {
    const auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(4));
    const std::string path = (dir / "start_1550.sor").string();
    // The program is to open this file at its start, so the test ends here if it couldn't be
    // saved.
    ASSERT_EQ(sim::fibre::SaveSorFile(*sor, path.c_str()), 0);
    CMainFrame& frame = Start(QString::fromStdString(path));
    CKeyHelpDlg* help = frame.m_pView->m_pKeyHelpDlg;
    ASSERT_NE(help, nullptr);
    // Here the help covers the view's full rectangle, without the margins it leaves after a start
    // with no file.
    EXPECT_EQ(help->geometry(), frame.m_pView->rect());
}

// Runs each KeyHelpWindow test once per width and names the runs "640px" and "800px".
INSTANTIATE_TEST_SUITE_P(Screens, KeyHelpWindow, ::testing::Values(640, 800),
                         [](const auto& info) { return std::to_string(info.param) + "px"; });

} // namespace
