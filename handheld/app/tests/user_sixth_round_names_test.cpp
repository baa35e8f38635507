// Lumetra as a user meets it, sixth round, around dates and names: traces dated by the instrument's clock,
// names that hold only what a file name may and are drawn as they are, names too long for the disk said
// to be so, a run refused before it measures where the list has no room for all of it, a stopped run's
// trace known as partial when its file is opened again, and what a stopped copy leaves removed.
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_round_events.h"
#include "handheld/app/tests/user_round_saves.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/user_sixth_round_fixture.h"

#include "common/trace/sordata.h"
#include "handheld/bars/panel.h"
#include "handheld/controls/actionmenu.h"
#include "handheld/controls/keyboard.h"
#include "handheld/dialogs/measparamsdlg.h"
#include "handheld/dialogs/traceinfodlg.h"
#include "handheld/filedlg/opendlg.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/filemgr/fileops.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/kit/screen.h"
#include "handheld/meas/meassession.h"
#include "handheld/view/tracelist.h"
#include "platform/ce/devclock.h"
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>

#include <cerrno>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace apptest {
namespace {

namespace fs = std::filesystem;

QString InData(const char* name) { return QStringLiteral("\\Hard Disk\\Data\\") + QString::fromUtf8(name); }

std::string Shot(const std::string& name) {
    return std::string(HANDHELD_APP_OUTPUT_DIR) + "/sixth_round_" + name + "_" + std::to_string(hh::ScreenWidth()) + "x480.png";
}

std::unique_ptr<TSorData> LoadSor(const fs::path& file) {
    auto t = std::make_unique<TSorData>();
    EXPECT_EQ(t->LoadFromFile(plat::Utf8ToUtf16(file.string()).c_str()), 0) << file;
    return t;
}

std::vector<std::string> FileNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Every notice and box the user reads, kept and closed; a run's "saved" notices counted.
struct Told {
    TScriptedUiServices& scripted;
    std::vector<QString> texts;
    int saved = 0;
    explicit Told(TScriptedUiServices& s) : scripted(s) {
        scripted.otherDialogs = [this](QDialog& d) {
            if (auto* n = dynamic_cast<CNoticeDlg*>(&d)) {
                texts.push_back(n->m_strText);
                if (n->m_strText.startsWith(QStringLiteral("ИЗМЕРЕНИЕ СОХРАНЕНО"))) ++saved;
                return int(IDOK);
            }
            if (auto* m = dynamic_cast<CMessageDlg*>(&d)) {
                texts.push_back(m->m_strText);
                return int(IDOK);
            }
            ADD_FAILURE() << "unexpected " << d.metaObject()->className() << " " << d.windowTitle().toStdString();
            ++scripted.unexpected;
            return int(IDCANCEL);
        };
    }
    ~Told() { scripted.otherDialogs = nullptr; }
    int Count(const QString& part) const {
        return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(part); }));
    }
};

// The open dialog on `path`, its preview loaded once the selection rested; `look` sees the dialog, Esc
// leaves it.
void InOpenDialog(TScriptedUiServices& scripted, CLumetraDoc* doc, hh::TManualTimers& timers, const QString& path,
                  const std::function<void(COpenFileDlg&)>& look) {
    bool seen = false;
    NextDialog(scripted, [&](QDialog& d) {
        auto& dlg = dynamic_cast<COpenFileDlg&>(d);
        Pump();
        dlg.ExpandToPath(path);
        Pump();
        timers.Advance(COpenFileDlg::kPreviewDelayMs + 100);
        Pump();
        EXPECT_EQ(dlg.m_strPath, path);
        seen = true;
        look(dlg);
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    doc->OnCmdMsg(CLumetraDoc::ID_FILE_OPEN_TRACE);
    Pump();
    EXPECT_TRUE(seen) << "no open dialog";
}

// SETUP's file menu in the open dialog, its entry `id` tapped.
void FileMenuEntry(QDialog& d, int id) {
    QTimer::singleShot(0, [id] {
        auto* menu = dynamic_cast<CActionMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr) << "no file menu";
        for (QAction* a : menu->actions())
            if (a->data().toInt() == id) QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
    });
    QTest::keyClick(&d, Qt::Key_F11);
    Pump();
}

// The disk under `folder` refuses every change as a read-only card does.
void ReadOnlyDisk(const fs::path& folder) {
    plat::ce::TestHooks hooks;
    hooks.failWith = [root = folder.string()](const char*, const std::string& path) { return path.rfind(root, 0) == 0 ? EROFS : 0; };
    plat::ce::SetTestHooks(hooks);
}

// A process id no process has any more.
long GoneProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// SETTINGS (F11): the first wavelength's autosave name typed on its keyboard as `name`.
void TypeAutosaveName(TScriptedUiServices& scripted, CMainFrame* frame, const QString& name) {
    constexpr int kNameField = 1001;
    NextDialog(scripted, [&](QDialog& d) {
        auto& settings = dynamic_cast<CMeasParamsDlg&>(d);
        QWidget* field = settings.GetDlgItem(kNameField);
        QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
        Pump();
        NextDialog(scripted, [&](QDialog& k) {
            auto* edit = static_cast<QLineEdit*>(static_cast<CKeyboardDlg&>(k).GetDlgItem(CKeyboardDlg::kEdit));
            edit->setFocus();
            edit->selectAll();
            QTest::keyClicks(edit, name);
            QTest::keyClick(&k, Qt::Key_Return);
            return k.result();
        });
        QTest::mouseClick(settings.GetDlgItem(CMeasParamsDlg::kKeyboard), Qt::LeftButton);
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    QApplication::setActiveWindow(frame);
    frame->m_pView->setFocus();
    QTest::keyClick(frame, Qt::Key_F11);
    Pump();
}

} // namespace

// The instrument's clock set two years back in a zone three hours east (as the clock panel stores it): the
// run's traces are stamped with its date and its local time, and the open dialog shows that date, not the
// host's.
TEST_P(UserSixthRound, TracesAreDatedByTheInstrumentsClock) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Told told(scripted);
    plat::ce::TIME_ZONE_INFORMATION zone;
    zone.Bias = -180;
    ASSERT_TRUE(plat::ce::SetTimeZoneInformation(zone));
    plat::ce::SYSTEMTIME set;
    set.wYear = 2021, set.wMonth = 12, set.wDay = 16, set.wHour = 10;
    ASSERT_TRUE(plat::ce::SetLocalTime(set));
    constexpr int32_t kSetLocal = 1639648800; // 16.12.2021 10:00:00 on the instrument's clock

    MeasureToEnd(frame);
    ASSERT_EQ(told.saved, 2);
    for (const char* name : {"meas_01.sor", "meas_02.sor"}) {
        SCOPED_TRACE(name);
        const auto t = LoadSor(board->data / name);
        EXPECT_GE(t->ozmParams->LDTS, kSetLocal);
        EXPECT_LT(t->ozmParams->LDTS, kSetLocal + 600);
        EXPECT_EQ(t->ozmParams->LDTS - t->fxdParams->DTS, 3 * 3600) << "universal time three hours behind";
    }
    InOpenDialog(scripted, doc, timers, InData("meas_01.sor"), [&](COpenFileDlg& dlg) {
        const QString info = dlg.GetDlgItemText(COpenFileDlg::kInfo);
        EXPECT_TRUE(info.contains(QStringLiteral("16.12.2021   10:"))) << info.toStdString();
        dlg.grab().save(QString::fromStdString(Shot("clock_open")));
    });
    EXPECT_EQ(scripted.unexpected, 0);
}

// The group Save As takes none of * ? : " < > | \ from its name field (typed or pasted) nor from its
// keyboard; the run's files are saved under what was taken. A name with markup put on the disk from
// outside is drawn as it is in the open dialog.
TEST_P(UserSixthRound, SaveAsRefusesWhatNoFileNameHoldsAndNamesAreDrawnAsTheyAre) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Told told(scripted);
    MeasureToEnd(frame);
    ASSERT_EQ(told.saved, 2);
    QString typed, pasted, keyed, asked;
    NextDialog(scripted, [&](QDialog& d) {
        auto& dlg = dynamic_cast<CSaveFileDlg&>(d);
        QLineEdit* edit = dlg.Item<QLineEdit>(CSaveFileDlg::kName);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("x*y?z:w\"v<u>t|s\\r"));
        typed = edit->text();
        // A pasted text holding one of them is not taken.
        QApplication::clipboard()->setText(QStringLiteral("<b>"));
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
        pasted = edit->text();
        // Tab: the keyboard, whose field refuses them too.
        NextDialog(scripted, [&](QDialog& k) {
            auto* field = static_cast<QLineEdit*>(static_cast<CKeyboardDlg&>(k).GetDlgItem(CKeyboardDlg::kEdit));
            field->setFocus();
            field->end(false);
            QTest::keyClicks(field, QStringLiteral("|q?"));
            keyed = field->text();
            k.grab().save(QString::fromStdString(Shot("saveas_keyboard")));
            QTest::keyClick(&k, Qt::Key_Return);
            return k.result();
        });
        QTest::keyClick(&d, Qt::Key_Tab);
        NextDialog(scripted, [&](QDialog& q) {
            asked = static_cast<CQuestionDlg&>(q).m_strText;
            QTest::mouseClick(static_cast<CQuestionDlg&>(q).GetDlgItem(IDOK), Qt::LeftButton);
            return q.result();
        });
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    doc->OnCmdMsg(CLumetraDoc::ID_FILE_SAVE_AS);
    Pump();
    EXPECT_EQ(typed, QStringLiteral("xyzwvutsr"));
    EXPECT_EQ(pasted, typed);
    EXPECT_EQ(keyed, typed + QStringLiteral("q"));
    EXPECT_TRUE(asked.contains(QStringLiteral("xyzwvutsrq_1310.sor"))) << asked.toStdString();
    EXPECT_EQ(FileNames(board->data),
              (std::vector<std::string>{"meas_01.sor", "meas_02.sor", "xyzwvutsrq_1310.sor", "xyzwvutsrq_1550.sor"}));

    // A name that reads as markup, given from outside: every label that shows it shows it as it is.
    fs::copy_file(board->data / "meas_01.sor", board->data / "x<u>y.sor");
    int shown = 0;
    InOpenDialog(scripted, doc, timers, InData("x<u>y.sor"), [&](COpenFileDlg& dlg) {
        for (QLabel* label : dlg.findChildren<QLabel*>()) {
            if (!label->text().contains(QStringLiteral("<u>"))) continue;
            ++shown;
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
        dlg.grab().save(QString::fromStdString(Shot("markup_name_open")));
    });
    EXPECT_GE(shown, 1) << "the name is shown nowhere";
    EXPECT_EQ(scripted.unexpected, 0);
}

// A group name and an autosave name longer than the disk takes say so, in a box they fit, and write
// nothing (the settings keep the name before); nothing says a folder was not found.
TEST_P(UserSixthRound, ANameTooLongForTheDiskSaysSo) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Told told(scripted);
    MeasureToEnd(frame);
    ASSERT_EQ(told.saved, 2);
    const auto before = Sums(board->data);
    const QString longName(250, QLatin1Char('n'));
    told.texts.clear();
    NextDialog(scripted, [&](QDialog& d) {
        QLineEdit* edit = dynamic_cast<CSaveFileDlg&>(d).Item<QLineEdit>(CSaveFileDlg::kName);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, longName);
        NextDialog(scripted, [&](QDialog& q) {
            QTest::mouseClick(static_cast<CQuestionDlg&>(q).GetDlgItem(IDOK), Qt::LeftButton);
            return q.result();
        });
        QTest::keyClick(&d, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible()) << "the dialog stays for another name";
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    doc->OnCmdMsg(CLumetraDoc::ID_FILE_SAVE_AS);
    Pump();
    ASSERT_EQ(told.texts.size(), 1u);
    EXPECT_TRUE(told.texts[0].contains(QStringLiteral("Слишком длинное имя файла"))) << told.texts[0].toStdString();
    EXPECT_EQ(Sums(board->data), before);

    told.texts.clear();
    TypeAutosaveName(scripted, frame, longName);
    EXPECT_EQ(told.Count(QStringLiteral("Слишком длинное имя файла")), 1) << "the settings refuse it";
    MeasureToEnd(frame);
    EXPECT_EQ(told.Count(QStringLiteral("Папка не найдена")), 0);
    EXPECT_EQ(Sums(board->data).size(), before.size() + 2) << "the name kept fits both wavelengths";
    EXPECT_EQ(scripted.unexpected, 0);
}

// Deleting a file on a read-only card through the open dialog's file menu says why it failed.
TEST_P(UserSixthRound, FileManagerDeleteOnAReadOnlyCardNamesTheReason) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Told told(scripted);
    MeasureToEnd(frame);
    const auto before = Sums(board->data);
    ReadOnlyDisk(board->root / "device");
    told.texts.clear();
    InOpenDialog(scripted, doc, timers, InData("meas_01.sor"), [&](COpenFileDlg& dlg) {
        NextDialog(scripted, [&](QDialog& q) {
            QTest::mouseClick(static_cast<CCenteredDialog&>(q).GetDlgItem(IDOK), Qt::LeftButton);
            return q.result();
        });
        FileMenuEntry(dlg, hh::ID_FILE_DELETE);
    });
    plat::ce::SetTestHooks({});
    ASSERT_EQ(told.texts.size(), 1u);
    EXPECT_TRUE(told.texts[0].contains(QStringLiteral("meas_01.sor"))) << told.texts[0].toStdString();
    EXPECT_TRUE(told.texts[0].contains(QStringLiteral("только для чтения"))) << told.texts[0].toStdString();
    EXPECT_EQ(Sums(board->data), before);
    EXPECT_EQ(scripted.unexpected, 0);
}

// With eight traces listed a run of two wavelengths is refused before it measures: no file of it is
// written. One place freed is not enough; two are.
TEST_P(UserSixthRound, ATwoWavelengthRunNeedsRoomForBothBeforeItStarts) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Told told(scripted);
    auto trace = Generated();
    for (int i = 0; i < 8; ++i) ASSERT_NO_FATAL_FAILURE(OpenTrace(*trace, "listed_" + std::to_string(i) + ".sor"));
    const QString refused = QStringLiteral("НЕ МОЖЕТ БЫТЬ ВЫПОЛНЕНО");
    // The panel's figures of the trace shown: a run that delivers none leaves them as they were.
    CAnalysisPage& page = frame->m_wndTabBar.m_wndAnalysisPage;
    const auto figures = [&] {
        QStringList texts;
        for (int id : {1012, 1013, 1014, 1016}) texts << page.GetDlgItemText(id);
        return texts;
    };
    const QStringList shown = figures();
    ASSERT_FALSE(shown.join(QString()).isEmpty());
    MeasureToEnd(frame);
    EXPECT_EQ(told.Count(refused), 1);
    EXPECT_EQ(told.saved, 0);
    EXPECT_EQ(doc->m_pTraceList->GetCount(), 8);
    EXPECT_TRUE(FileNames(board->data).empty()) << ::testing::PrintToString(FileNames(board->data));
    EXPECT_EQ(figures(), shown);

    TapTrace(frame, 0);
    ASSERT_TRUE(TapPanel(frame, CControlPanel::kRemove));
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 7);
    MeasureToEnd(frame);
    EXPECT_EQ(told.Count(refused), 1);
    EXPECT_EQ(told.saved, 2);
    EXPECT_EQ(doc->m_pTraceList->GetCount(), 9);
    EXPECT_EQ(FileNames(board->data), (std::vector<std::string>{"meas_01.sor", "meas_02.sor"}));
    EXPECT_EQ(scripted.unexpected, 0);
}

// A stopped run's trace saved, the list emptied and the file opened again: it is still known as partial,
// in the open dialog's summary and on the panel; a whole run's trace is not. The file stays a SOR file
// others read.
TEST_P(UserSixthRound, APartialTraceIsKnownAsPartialWhenItsFileIsOpened) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Told told(scripted);
    int progress = 0;
    const auto stop = QObject::connect(doc, &CLumetraDoc::Updated, [&](int hint) {
        if (hint == 0 && g_pMeasSession && g_pMeasSession->IsRunning() && ++progress == 2) QTest::keyClick(frame, Qt::Key_F12);
    });
    MeasureToEnd(frame);
    QObject::disconnect(stop);
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 1);
    NextDialog(scripted, [&](QDialog& d) {
        QLineEdit* edit = dynamic_cast<CSaveFileDlg&>(d).Item<QLineEdit>(CSaveFileDlg::kName);
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("stopped"));
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    SystemKey(frame, Qt::Key_F2);
    // Wherever the save dialog put it, the file is moved beside the run's files.
    fs::path written;
    for (const auto& e : fs::recursive_directory_iterator(board->root / "device"))
        if (e.path().filename() == "stopped.sor") written = e.path();
    ASSERT_FALSE(written.empty()) << "no stopped.sor written";
    if (written != board->data / "stopped.sor") fs::rename(written, board->data / "stopped.sor");
    const QString stoppedPath = InData("stopped.sor");
    MeasureToEnd(frame); // a whole run: meas_01, meas_02
    ASSERT_TRUE(fs::exists(board->data / "meas_02.sor"));
    doc->OnCmdMsg(CLumetraDoc::ID_REMOVE_ALL);
    Pump();

    constexpr int kAveragesText = 1016;
    CAnalysisPage& page = frame->m_wndTabBar.m_wndAnalysisPage;
    const struct {
        QString file;
        bool partial;
    } cases[] = {{stoppedPath, true}, {InData("meas_02.sor"), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const fs::path host = plat::ce::ToHostPath(c.file.toStdU16String()).path;
        InOpenDialog(scripted, doc, timers, c.file, [&](COpenFileDlg& dlg) {
            EXPECT_EQ(dlg.GetDlgItemText(COpenFileDlg::kInfo).contains(QStringLiteral("неполн.")), c.partial)
                << dlg.GetDlgItemText(COpenFileDlg::kInfo).toStdString();
            if (c.partial) dlg.grab().save(QString::fromStdString(Shot("partial_open")));
        });
        doc->OnCmdMsg(CLumetraDoc::ID_REMOVE_ALL);
        Pump();
        // The whole run's file asks whether its partner comes too: only the file itself.
        if (!c.partial)
            NextDialog(scripted, [](QDialog& q) {
                QTest::mouseClick(static_cast<CQuestionDlg&>(q).GetDlgItem(CQuestionDlg::kNo), Qt::LeftButton);
                return q.result();
            });
        OpenFile(host);
        ASSERT_EQ(doc->m_pTraceList->GetCount(), 1);
        EXPECT_EQ(doc->m_pTraceList->GetItem(0)->m_bPartial != 0, c.partial);
        EXPECT_EQ(page.GetDlgItemText(kAveragesText).contains(QStringLiteral("неполн.")), c.partial)
            << page.GetDlgItemText(kAveragesText).toStdString();
        if (c.partial) frame->grab().save(QString::fromStdString(Shot("partial_panel")));
        // Another reader takes it as any trace: the mark is one flag of the program's own block.
        const auto t = LoadSor(host);
        EXPECT_EQ((t->ozmParams->GetFlags() & kPartialTraceFlag) != 0, c.partial);
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// What a file stores and nothing more: the panel shows no averages for a file that stores none, and the
// information's caption names the averaging scale the file stores.
TEST_P(UserSixthRound, AveragesReadAsTheFileStoresThem) {
    ASSERT_TRUE(StartProgram());
    frame = app->MainFrame();
    doc = g_pDoc;
    auto trace = Generated();
    trace->fxdParams->NAV = 4095 * 3;
    trace->ozmParams->NASF = 4095;
    trace->ozmParams->flags = 0;
    ASSERT_NO_FATAL_FAILURE(OpenTrace(*trace, "scaled.sor"));
    bool shown = false;
    OnNextDialog([&](QDialog& d) {
        auto& info = dynamic_cast<CTraceInfoDlg&>(d);
        info.SelectTab(2);
        Pump();
        shown = true;
        EXPECT_EQ(hh::WindowText(info.Field(1158)), QStringLiteral("3"));
        EXPECT_TRUE(hh::WindowText(info.Field(1157)).contains(QStringLiteral("4095*Nav"))) << hh::WindowText(info.Field(1157)).toStdString();
        d.grab().save(QString::fromStdString(Shot("info_averages")));
        return int(IDCANCEL);
    });
    frame->OnCmdMsg(CLumetraDoc::ID_TRACE_INFO);
    Pump();
    EXPECT_TRUE(shown);

    trace->fxdParams->NAV = 0;
    doc->OnCmdMsg(CLumetraDoc::ID_REMOVE_ALL);
    Pump();
    ASSERT_NO_FATAL_FAILURE(OpenTrace(*trace, "none.sor"));
    constexpr int kAveragesText = 1016;
    EXPECT_EQ(frame->m_wndTabBar.m_wndAnalysisPage.GetDlgItemText(kAveragesText), QString());
}

// The program stopped in the middle of a file manager's copy leaves the copy's hidden working file: the
// next start removes it; a copy of a program still running is left alone. A save stopped at its rename
// beside the data folder (on the disk's own folder) is looked at too: put in place.
TEST_P(UserSixthRound, AStoppedCopysWorkingFileIsRemovedAtTheNextStart) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    {
        Told told(scripted);
        MeasureToEnd(frame);
    }
    app.reset();
    const fs::path stopped = board->data / (".copy-" + std::to_string(GoneProcess()) + "-0");
    const fs::path running = board->data / (".copy-" + std::to_string(getpid()) + "-0");
    fs::create_directories(board->data / "sub");
    const fs::path inner = board->data / "sub" / (".copy-" + std::to_string(GoneProcess()) + "-3");
    for (const fs::path& p : {stopped, running, inner}) fs::copy_file(board->data / "meas_01.sor", p);
    const fs::path disk = board->data.parent_path();
    const fs::path saving = disk / ("route.sor.tmp-" + std::to_string(GoneProcess()) + "-1");
    fs::copy_file(board->data / "meas_02.sor", saving);
    Told told(scripted);
    OnNextDialog([](QDialog&) { return IDOK; });
    ASSERT_TRUE(LaunchProgram({"Lumetra"}));
    EXPECT_FALSE(fs::exists(stopped));
    EXPECT_FALSE(fs::exists(inner));
    EXPECT_TRUE(fs::exists(running));
    EXPECT_TRUE(fs::exists(board->data / "meas_01.sor"));
    EXPECT_FALSE(fs::exists(saving));
    ASSERT_TRUE(fs::exists(disk / "route.sor"));
    EXPECT_EQ(Md5(disk / "route.sor"), Md5(board->data / "meas_02.sor"));
    EXPECT_EQ(told.Count(QStringLiteral("route.sor")), 1);
    EXPECT_EQ(scripted.unexpected, 0);
}

} // namespace apptest
