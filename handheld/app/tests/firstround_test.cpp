// The program as a new user first meets it, at both screen sizes: the start-up without a board, keys that
// keep reaching the frame after a window closes, pictures of their roles, the keys window and the texts.
#include "handheld/app/tests/app_fixture.h"
#include "handheld/app/tests/layoutcheck.h"
#include "handheld/doc/docdialogs.h"
#include "handheld/controls/actionmenu.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/filemgr/fileops.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include "handheld/controls/colorctl.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/filemgr/foldertree.h"
#include "handheld/kit/look.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/settings/devsettings.h"
#include "handheld/settings/keyhelp.h"
#include "handheld/view/tracelist.h"
#include "platform/core/cp1251.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>
#include <QLineEdit>

namespace apptest {
namespace {

class UserFirstRound : public apptest::ScreenProgramTest {
protected:
    CMainFrame* frame = nullptr;
    CLumetraDoc* doc = nullptr;
    int paramDialogs = 0;

    void TearDown() override {
        TraceDialogs() = {};
        app.reset();
        ScreenProgramTest::TearDown();
    }
    // The program started; with `board` the instrument answers and its notice is closed with Enter.
    void Start(bool board) {
        if (board) {
            engine.result109 = 0;
            OnNextDialog([](QDialog& d) {
                QTest::keyClick(&d, Qt::Key_Return);
                return d.result();
            });
        }
        ASSERT_TRUE(board ? LaunchProgram({"Lumetra"}) : StartProgram());
        frame = app->MainFrame();
        doc = g_pDoc;
        TraceDialogs().measParams = [this] { return ++paramDialogs, IDCANCEL; };
    }
    // A key as the windowing system delivers it: to the window it has made active.
    void SystemKey(Qt::Key key) {
        QWindow* active = QGuiApplication::focusWindow();
        QTest::keyClick(active ? active : frame->windowHandle(), key);
    }
};

TEST_P(UserFirstRound, WithoutABoardTheStartSaysWhatToCheckOnce) {
    Start(false);
    const auto boxes = scripted.Messages();
    ASSERT_EQ(boxes.size(), 1u);
    const QString text = QString::fromStdString(plat::Cp1251ToUtf8(boxes[0].text));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Невозможно инициализировать прибор!"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("boardsim")));
    EXPECT_TRUE(text.contains(QStringLiteral("LUMETRA_OTD1_SOCKET")));
    EXPECT_EQ(plat::Cp1251ToUtf8(boxes[0].caption), "Прибор не найден");
    // MEASURE tries again: a short word, not the advice once more.
    scripted.messageAnswers.push_back(IDOK);
    SystemKey(Qt::Key_F12);
    const auto again = scripted.Messages();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(QString::fromStdString(plat::Cp1251ToUtf8(again[1].text)).contains(QStringLiteral("boardsim")), false);
    // The keys still reach the frame.
    Pump();
    SystemKey(Qt::Key_F11);
    EXPECT_EQ(paramDialogs, 1);
}

TEST_P(UserFirstRound, KeysReachTheFrameAfterEveryWindowCloses) {
    Start(true);
    // After the start-up's notice.
    EXPECT_EQ(QApplication::activeWindow(), frame);
    SystemKey(Qt::Key_F11);
    EXPECT_EQ(paramDialogs, 1);
    // After a notice of a command, closed by its key.
    OnNextDialog([](QDialog& d) {
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    TraceDialogs().refIndex = [](CLumetraView*) { return ShowNotice(QStringLiteral("x"), QStringLiteral("!"), 3, nullptr); };
    doc->m_pTraceList->Add(new CTraceItem(), false);
    frame->OnCmdMsg(CLumetraDoc::ID_REF_INDEX);
    Pump();
    EXPECT_EQ(QApplication::activeWindow(), frame);
    SystemKey(Qt::Key_F11);
    EXPECT_EQ(paramDialogs, 2);
    // After a tap on a tab of the tab bar, Enter opens the keys window.
    CMainTabBar& bar = frame->m_wndTabBar;
    QTest::mouseClick(bar.m_tabCtrl, Qt::LeftButton, {}, bar.m_tabCtrl->tabRect(1).center());
    Pump();
    SystemKey(Qt::Key_Return);
    EXPECT_TRUE(frame->m_wndKeyControlBar.isVisible());
}

// The keys window: Up brings the action shown above, Down the one shown below, as its hint says.
TEST_P(UserFirstRound, TheKeysWindowMovesAsItsHintSays) {
    Start(true);
    SystemKey(Qt::Key_Return);
    CKeyControlBar& keys = frame->m_wndKeyControlBar;
    ASSERT_TRUE(keys.isVisible());
    QWidget* action = keys.GetDlgItem(CKeyControlBar::kAction);
    EXPECT_LT(keys.m_stcPrev->y(), action->y());
    EXPECT_GT(keys.m_stcNext->y(), action->y());
    const QString above = keys.m_stcPrev->text(), below = keys.m_stcNext->text();
    SystemKey(Qt::Key_Down);
    EXPECT_EQ(hh::WindowText(action), below);
    SystemKey(Qt::Key_Up);
    SystemKey(Qt::Key_Up);
    EXPECT_EQ(hh::WindowText(action), above);
}

// Two measured traces: the tree tells them apart, and the analysis page shows the first one's figures
// whole, each with its name and unit.
TEST_P(UserFirstRound, TwoMeasuredTracesReadWholeInTheTreeAndTheAnalysisPage) {
    Start(true);
    const auto sor = sim::fibre::MakeSorData(sim::fibre::Span25kmScenario().Generate(5));
    for (const char* name : {"meas_01.sor", "meas_02.sor"}) {
        OpenTrace(*sor, name);
    }
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(1)->text(0), QStringLiteral("meas_02"));
    const CAnalysisPage& page = frame->m_wndTabBar.m_wndAnalysisPage;
    EXPECT_TRUE(page.GetDlgItemText(1013).startsWith(QStringLiteral("RI=")));
    EXPECT_TRUE(page.GetDlgItemText(1019).endsWith(QStringLiteral(" km")));
    const QRect screen(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight()));
    const auto found = layoutcheck::Faults(frame, screen, {frame->m_pView});
    EXPECT_TRUE(found.empty()) << layoutcheck::Lines(found);
}

// Every picture the program shows by number is a picture of its role; a number without one is a plain
// face, never the number itself.
TEST_P(UserFirstRound, NoPictureIsDrawnFromANumber) {
    Start(true);
    std::vector<int> ids = {366, 294, 329, 173, 300, 301, 302, 303};
    for (int id : hh::kTreeBitmaps) ids.push_back(id);
    for (const auto& p : CDeviceSettingsDlg::kPrograms) ids.push_back(p.icon);
    for (auto* w : frame->findChildren<QPushButton*>())
        if (auto* b = dynamic_cast<CMultiStateButton*>(w))
            for (int id : {b->NormalBitmap(), b->PressedBitmap()})
                if (id) ids.push_back(id);
    for (int id : {182, 183, 324, 323, 218, 217, 224, 223, 226, 225, 222, 221, 271, 280, 279, 278, 273, 272, 275, 274,
                   335, 336, 347, 346, 213, 211, 228, 227, 233, 232, 220, 219, 230, 229, 269, 270, 181, 179, 349})
        ids.push_back(id);
    for (int id : ids) {
        const hh::TPicture* p = hh::FindPicture(id);
        ASSERT_NE(p, nullptr) << id;
        EXPECT_TRUE(QSvgRenderer(QString::fromUtf8(p->file)).isValid()) << id << " " << p->file;
    }
    const QImage plain1 = hh::Bitmap(12345, QSize(64, 30)).toImage();
    const QImage plain2 = hh::Bitmap(54321, QSize(64, 30)).toImage();
    EXPECT_EQ(plain1, plain2);
    // A picture is drawn: the save button is not a plain face.
    EXPECT_NE(hh::Bitmap(182, QSize(64, 30)).toImage(), plain1);
    // The theme's licence travels with its pictures.
    QFile licence(QStringLiteral(":/pictures/theme/COPYRIGHT"));
    EXPECT_TRUE(licence.exists());
}

TEST_P(UserFirstRound, TextsNameWhatTheUserKnows) {
    Start(true);
    // The marker bar's units.
    EXPECT_EQ(frame->m_wndMarkerBar.GetDlgItemText(1008), QStringLiteral("dB"));
    EXPECT_EQ(frame->m_wndMarkerBar.GetDlgItemText(1221), QStringLiteral("dB/km"));
    for (int id : {1241, 1239, 1242}) EXPECT_NE(frame->m_wndMarkerBar.GetDlgItemText(id), QStringLiteral("Static"));
    // The key help names the instrument found as the start-up's notice does, also after a paint.
    ASSERT_NE(frame->m_pView->m_pKeyHelpDlg, nullptr);
    frame->m_pView->repaint();
    EXPECT_EQ(frame->m_pView->m_pKeyHelpDlg->GetDlgItemText(CKeyHelpDlg::kText), QStringLiteral("a c # d"));
}

// Every screen of the frame fits the screen: nothing cut off, nothing over its neighbour, every text whole.
TEST_P(UserFirstRound, EveryScreenOfTheFrameFitsWithItsTextsWhole) {
    Start(true);
    const QRect screen(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight()));
    // The graph, and the windows that float over it.
    std::vector<const QWidget*> floating = {frame->m_pView};
    auto expectFits = [&](const std::string& where) {
        Pump();
        const auto found = layoutcheck::Faults(frame, screen, floating);
        EXPECT_TRUE(found.empty()) << where << ":\n" << layoutcheck::Lines(found);
    };
    expectFits("the start");
    // The marks page, with a trace to show.
    doc->m_pTraceList->Add(new CTraceItem(), false);
    CMainTabBar& bar = frame->m_wndTabBar;
    QTest::mouseClick(bar.m_tabCtrl, Qt::LeftButton, {}, bar.m_tabCtrl->tabRect(1).center());
    expectFits("the marks page");
    QTest::mouseClick(bar.m_tabCtrl, Qt::LeftButton, {}, bar.m_tabCtrl->tabRect(0).center());
    // The keys window in place of the tab bar.
    SystemKey(Qt::Key_Return);
    ASSERT_TRUE(frame->m_wndKeyControlBar.isVisible());
    for (int group = 0; group < CKeyControlBar::kGroupCount; ++group) {
        expectFits("the keys window, group " + std::to_string(group));
        SystemKey(Qt::Key_Right);
    }
    // The full-screen graph with the marker bar, with the keys window and without.
    // The graph's overview keeps the place the view gives it at the frame's top, over the marker bar, and the
    // full-screen button keeps its full-screen place over the tab bar when the graph is windowed again: the
    // view places them; the bars' own layout is checked here.
    floating.push_back(frame->findChild<QWidget*>(QStringLiteral("CTraceOverviewDlg")));
    floating.push_back(frame->findChild<QWidget*>(QStringLiteral("CFullScreenBtnDlg")));
    frame->m_pView->ToggleFullScreen();
    expectFits("the marker bar and the keys window");
    SystemKey(Qt::Key_Escape);
    expectFits("the marker bar");
    frame->m_pView->ToggleFullScreen();
    expectFits("the windowed graph again");
}

// The open and add dialogs of the files group fit the screen with their texts whole.
TEST_P(UserFirstRound, TheOpenAndAddDialogsFitWithTheirTextsWhole) {
    Start(true);
    const QRect screen(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight()));
    for (int command : {CLumetraDoc::ID_FILE_OPEN_TRACE, CLumetraDoc::ID_FILE_ADD}) {
        bool shown = false;
        OnNextDialog([&](QDialog& d) {
            shown = true;
            QCoreApplication::processEvents();
            const auto found = layoutcheck::Faults(&d, screen);
            EXPECT_TRUE(found.empty()) << command << ":\n" << layoutcheck::Lines(found);
            return IDCANCEL;
        });
        frame->OnCmdMsg(command);
        Pump();
        EXPECT_TRUE(shown) << command;
    }
}

// Save as, as a user meets it: the dialog and the file manager's windows (the file menu, the keyboard for a
// new folder, the delete question) fit the screen with their texts whole; the name shows its start, the path
// follows the typed name, and afterwards the panel names the trace by its new file.
TEST_P(UserFirstRound, SaveAsAndItsFileManagerFitAndFollowTheName) {
    Start(true);
    AnswerNotices();
    const QRect screen(hh::ScreenOrigin(), QSize(hh::ScreenWidth(), hh::ScreenHeight()));
    fs::create_directories(device / "Hard Disk" / "Data" / "Line 5");
    auto* item = new CTraceItem(TwString(u"\\Hard Disk\\Data\\Line 5\\a_rather_long_trace_name_1550.sor"));
    item->m_pSorData->Assign(sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(5)).get());
    doc->m_pTraceList->Add(item, false);
    auto expectFits = [&](const QWidget* w, const std::string& where) {
        QCoreApplication::processEvents();
        const auto found = layoutcheck::Faults(w, screen);
        EXPECT_TRUE(found.empty()) << where << ":\n" << layoutcheck::Lines(found);
    };
    // The file menu by SETUP, checked where it opens, then the command `id` chosen from it.
    auto menuCommand = [&](QDialog& d, int id) {
        bool shown = false;
        QTimer::singleShot(0, [&] {
            auto* menu = dynamic_cast<CActionMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            shown = true;
            expectFits(menu, "the file menu");
            for (QAction* a : menu->actions())
                if (a->data().toInt() == id) QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
        });
        QTest::keyClick(&d, Qt::Key_F11);
        EXPECT_TRUE(shown) << id;
    };
    bool saveShown = false;
    OnNextDialog([&](QDialog& d) {
        saveShown = true;
        auto& save = dynamic_cast<CSaveFileDlg&>(d);
        expectFits(&d, "save as");
        auto* name = save.Item<QLineEdit>(CSaveFileDlg::kName);
        EXPECT_EQ(name->text(), QStringLiteral("a_rather_long_trace_name"));
        EXPECT_EQ(name->cursorPosition(), 0); // its first letters in view
        EXPECT_TRUE(save.GetDlgItemText(CSaveFileDlg::kPathLabel).startsWith(QStringLiteral("\\Hard") + QChar(0x00A0) + "Disk\\Data\\"));
        // A new folder: the keyboard asks its name.
        OnNextDialog([&](QDialog& k) {
            expectFits(&k, "the keyboard for a new folder");
            return IDCANCEL;
        });
        menuCommand(d, hh::ID_FILE_CREATE_FOLDER);
        // Delete the selected file: the question names it.
        hh::SelectTreeItem(save.m_tree, save.m_tree->currentItem());
        OnNextDialog([&](QDialog& q) {
            expectFits(&q, "the delete question");
            return IDCANCEL;
        });
        menuCommand(d, hh::ID_FILE_DELETE);
        name->setFocus();
        name->selectAll();
        // A long name: the path takes two lines, the name a smaller face.
        QTest::keyClicks(name, "trunk_line_kazan_north_7");
        EXPECT_TRUE(save.GetDlgItemText(CSaveFileDlg::kPathLabel).endsWith(QStringLiteral("north_7.sor")))
            << save.GetDlgItemText(CSaveFileDlg::kPathLabel).toStdString();
        expectFits(&d, "save as with the typed name");
        // Both lines of the path whole, descents included: the check's leading tolerance would hide the
        // underscores of the second line.
        auto* path = static_cast<QLabel*>(save.GetDlgItem(CSaveFileDlg::kPathLabel));
        EXPECT_LE(layoutcheck::TextSize(path->font(), path->text()).height(), path->contentsRect().height());
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    frame->OnCmdMsg(CLumetraDoc::ID_FILE_SAVE_AS);
    Pump();
    ASSERT_TRUE(saveShown);
    EXPECT_TRUE(fs::exists(device / "Hard Disk" / "Data" / "Line 5" / "trunk_line_kazan_north_7.sor"));
    QTreeWidget* traces = frame->m_wndControlPanel.m_tree;
    ASSERT_EQ(traces->topLevelItemCount(), 1);
    EXPECT_EQ(traces->topLevelItem(0)->text(0), QStringLiteral("trunk_line_kazan_north_7"));
}

INSTANTIATE_TEST_SUITE_P(Screens, UserFirstRound, ::testing::Values(640, 800));

TEST(UserFirstRoundProgram, HelpPrintsTheOptionsAndStartsNothing) {
    QProcess p;
    p.start(QStringLiteral(LUMETRA_PATH), {QStringLiteral("--help")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith(QStringLiteral("usage: Lumetra"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("LUMETRA_OTD1_SOCKET")));
    p.start(QStringLiteral(LUMETRA_PATH), {QStringLiteral("--bogus")});
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(QString::fromUtf8(p.readAllStandardError()).contains(QStringLiteral("unknown option --bogus")));
}

} // namespace
} // namespace apptest
