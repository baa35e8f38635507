// Lumetra as a user meets it, fifth round, around what a run and SAVE leave on the disk: SAVE writes a
// trace only over the file it came from, a run's files never take one another's name nor a name a listed
// trace carries, a save the program's stop cut short is put in place at the next start, a run whose files
// could not be made to name each other says so, and a run the list has room for is never called refused.
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_fifth_round_fixture.h"
#include "handheld/app/tests/user_round_events.h"
#include "handheld/app/tests/user_round_saves.h"
#include "handheld/app/tests/user_round_steps.h"

#include "common/trace/sordata.h"
#include "handheld/bars/panel.h"
#include "handheld/controls/actionmenu.h"
#include "handheld/filedlg/opendlg.h"
#include "handheld/filedlg/saverecovery.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/filemgr/fileops.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/meas/meassession.h"
#include "platform/core/cp1251.h"

#include <QApplication>
#include <QTimer>
#include <QTreeWidget>

#include <csignal>
#include <fstream>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace apptest {
namespace {

QString Q(const TwString& s) { return QString::fromStdU16String(std::u16string(s.text, static_cast<size_t>(s.length))); }
QString DataPath(const char* name) { return QStringLiteral("\\Hard Disk\\Data\\") + QString::fromUtf8(name); }

std::unique_ptr<TSorData> ReadSor(const fs::path& file) {
    auto t = std::make_unique<TSorData>();
    EXPECT_EQ(t->LoadFromFile(file.c_str()), 0) << file;
    return t;
}

std::vector<QString> OtherNames(const TSorData& t) {
    std::vector<QString> names;
    if (t.ozmParams)
        for (const TwString& n : t.ozmParams->WLNamesW) names.push_back(Q(n));
    return names;
}

void WriteSor(TSorData& t, const fs::path& file) { ASSERT_EQ(t.SaveToFile(file.c_str(), "wb"), 0) << file; }

// The trace of `file` written back naming no other wavelength: as the autosave left it before the run's
// files were made to name each other.
void Unlink(const fs::path& file) {
    auto t = ReadSor(file);
    t->ozmParams->SetWavelengthNameCount(0);
    WriteSor(*t, file);
}

int RowNamed(CMainFrame* frame, const QString& name) {
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name) return i;
    return -1;
}

QStringList TreeNames(CMainFrame* frame) {
    QStringList names;
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) names << tree->topLevelItem(i)->text(0);
    return names;
}

// A process id no process has any more: the program that wrote a temporary with it was stopped.
long GoneProcessId() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// What the user reads on the simulated board: every notice and box kept and closed; a run's "saved"
// notices counted, with a hook called while the run waits on one.
struct Seen {
    TScriptedUiServices& scripted;
    std::vector<QString> notices, boxes;
    int saved = 0;
    std::function<void(int)> onSaved; // with the count of "saved" notices so far

    explicit Seen(TScriptedUiServices& s) : scripted(s) {
        scripted.otherDialogs = [this](QDialog& d) {
            if (auto* n = dynamic_cast<CNoticeDlg*>(&d)) {
                notices.push_back(n->m_strText);
                if (n->m_strText.startsWith(QStringLiteral("ИЗМЕРЕНИЕ СОХРАНЕНО"))) {
                    ++saved;
                    if (onSaved) onSaved(saved);
                }
                return int(IDOK);
            }
            if (auto* m = dynamic_cast<CMessageDlg*>(&d)) {
                boxes.push_back(m->m_strText);
                return int(IDOK);
            }
            ++scripted.unexpected;
            return int(IDCANCEL);
        };
    }
    ~Seen() { scripted.otherDialogs = nullptr; }
    int Count(const QString& part) const {
        int n = 0;
        for (const QString& t : notices) n += t.contains(part) ? 1 : 0;
        for (const QString& t : boxes) n += t.contains(part) ? 1 : 0;
        return n;
    }
};

// Open, the file chosen in the tree, SETUP (the "ФАЙЛ..." menu), Delete, Yes; Esc leaves the dialog.
void DeleteInOpenDialog(TScriptedUiServices& scripted, CLumetraDoc* doc, const QString& path) {
    bool deleted = false;
    NextDialog(scripted, [&](QDialog& d) {
        auto& dlg = dynamic_cast<COpenFileDlg&>(d);
        Pump();
        dlg.ExpandToPath(path);
        Pump();
        EXPECT_EQ(dlg.m_strPath, path);
        NextDialog(scripted, [&](QDialog& q) {
            deleted = true;
            QTest::mouseClick(static_cast<CCenteredDialog&>(q).GetDlgItem(IDOK), Qt::LeftButton);
            return q.result();
        });
        QTimer::singleShot(0, [] {
            auto* menu = dynamic_cast<CActionMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr) << "no file menu";
            for (QAction* a : menu->actions())
                if (a->data().toInt() == hh::ID_FILE_DELETE) QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(a).center());
        });
        QTest::keyClick(&d, Qt::Key_F11);
        Pump();
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    doc->OnCmdMsg(CLumetraDoc::ID_FILE_OPEN_TRACE);
    Pump();
    EXPECT_TRUE(deleted) << "no question whether to delete " << path.toStdString();
}

} // namespace

// Two runs' files: the second run's file is never written over by SAVE of the first run's trace, whether
// the first run's file was deleted (its number is not given again while the trace is listed) or another
// file was put under its name; SAVE asks for a name instead. A trace whose file is its own still saves.
TEST_P(UserFifthRound, SaveWritesATraceOnlyOverTheFileItCameFrom) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Seen seen(scripted);
    MeasureToEnd(frame);
    ASSERT_EQ(seen.saved, 2);
    ASSERT_TRUE(fs::exists(board->data / "meas_02.sor"));

    DeleteInOpenDialog(scripted, doc, DataPath("meas_02.sor"));
    ASSERT_FALSE(fs::exists(board->data / "meas_02.sor"));
    EXPECT_GE(RowNamed(frame, QStringLiteral("meas_02")), 0) << "the deleted file's trace stays listed";

    MeasureToEnd(frame);
    ASSERT_EQ(seen.saved, 4);
    // The listed trace keeps its number: the new run's files take the next ones.
    EXPECT_FALSE(fs::exists(board->data / "meas_02.sor"));
    ASSERT_TRUE(fs::exists(board->data / "meas_03.sor"));
    ASSERT_TRUE(fs::exists(board->data / "meas_04.sor"));
    EXPECT_EQ(ReadSor(board->data / "meas_03.sor")->genParams->NW, 1310);
    EXPECT_EQ(OtherNames(*ReadSor(board->data / "meas_03.sor")), std::vector<QString>{DataPath("meas_04.sor")});
    EXPECT_EQ(OtherNames(*ReadSor(board->data / "meas_01.sor")), std::vector<QString>{DataPath("meas_02.sor")});
    EXPECT_EQ(TreeNames(frame).count(QStringLiteral("meas_02")), 1) << TreeNames(frame).join(',').toStdString();

    // The new 1310 trace off the list; the old 1550 one and SAVE: its file is gone, so it asks.
    TapTrace(frame, RowNamed(frame, QStringLiteral("meas_03")));
    ASSERT_TRUE(TapPanel(frame, CControlPanel::kRemove));
    ASSERT_EQ(RowNamed(frame, QStringLiteral("meas_03")), -1);
    // Another run's file put under the old 1310 trace's name from outside.
    fs::copy_file(board->data / "meas_03.sor", board->data / "meas_01.sor", fs::copy_options::overwrite_existing);
    const auto before = Sums(board->data);
    for (const char* name : {"meas_02", "meas_01"}) {
        SCOPED_TRACE(name);
        int asked = 0;
        NextDialog(scripted, [&](QDialog& d) {
            EXPECT_NE(dynamic_cast<CSaveFileDlg*>(&d), nullptr);
            ++asked;
            QTest::keyClick(&d, Qt::Key_Escape);
            return d.result();
        });
        TapTrace(frame, RowNamed(frame, QString::fromUtf8(name)));
        SystemKey(frame, Qt::Key_F2);
        EXPECT_EQ(asked, 1) << "SAVE wrote without asking";
        EXPECT_EQ(Sums(board->data), before);
        scripted.dialogAnswers.clear();
    }
    EXPECT_EQ(Md5(board->data / "meas_01.sor"), Md5(board->data / "meas_03.sor"));

    // The new 1550 trace's file is its own: SAVE writes it, the same trace, without a question.
    seen.notices.clear();
    TapTrace(frame, RowNamed(frame, QStringLiteral("meas_04")));
    SystemKey(frame, Qt::Key_F2);
    EXPECT_EQ(seen.Count(QStringLiteral("ФАЙЛ СОХРАНЕН!")), 1);
    EXPECT_EQ(Sums(board->data), before);
    EXPECT_EQ(scripted.unexpected, 0);
}

// The run's first file deleted from outside the moment it was saved, before the 1550 slot names its own:
// the 1550 trace takes the next number, the run's two files (the first written again by the run's end)
// name each other and never themselves, and the list shows two names.
TEST_P(UserFifthRound, ARunsSecondFileNeverTakesTheFirstsName) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Seen seen(scripted);
    bool removed = false;
    seen.onSaved = [&](int saved) {
        if (saved == 1) removed = fs::remove(board->data / "meas_01.sor");
    };
    MeasureToEnd(frame);
    ASSERT_TRUE(removed);
    EXPECT_EQ(seen.saved, 2);
    ASSERT_TRUE(fs::exists(board->data / "meas_02.sor"));
    const auto second = ReadSor(board->data / "meas_02.sor");
    EXPECT_EQ(second->genParams->NW, 1550);
    EXPECT_EQ(OtherNames(*second), std::vector<QString>{DataPath("meas_01.sor")});
    ASSERT_TRUE(fs::exists(board->data / "meas_01.sor"));
    const auto first = ReadSor(board->data / "meas_01.sor");
    EXPECT_EQ(first->genParams->NW, 1310);
    EXPECT_EQ(OtherNames(*first), std::vector<QString>{DataPath("meas_02.sor")});
    EXPECT_EQ(TreeNames(frame), (QStringList{QStringLiteral("meas_02"), QStringLiteral("meas_01")}));
    EXPECT_EQ(scripted.unexpected, 0);
}

// The program stopped at a save's rename leaves the whole trace in a temporary the dialogs do not show.
// At the next start: an autosave's temporary takes its name; a link re-save's temporary replaces the older
// save of the same trace and the run's other file is made to name it again; a temporary whose name another
// measurement holds gets a free name; a temporary cut short is set aside under a name no start reads. The
// user is told.
TEST_P(UserFifthRound, AStoppedSavesTemporaryIsPutInPlaceAtTheNextStart) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    {
        Seen seen(scripted);
        MeasureToEnd(frame);
        MeasureToEnd(frame);
        MeasureToEnd(frame);
        ASSERT_EQ(seen.saved, 6);
    }
    const fs::path data = board->data;
    const auto sums = Sums(data);
    app.reset();

    const std::string stopped = ".tmp-" + std::to_string(GoneProcessId());
    // meas_02's autosave stopped at its rename.
    fs::rename(data / "meas_02.sor", data / ("meas_02.sor" + stopped + "-19"));
    // meas_03/04's link re-save stopped at meas_03's rename: both files still name nothing, the noted
    // re-save is there.
    const std::string linked = Slurp(data / "meas_03.sor");
    Unlink(data / "meas_03.sor");
    Unlink(data / "meas_04.sor");
    std::ofstream(data / ("meas_03.sor" + stopped + "-20"), std::ios::binary) << linked;
    hh::BeginLinkSave({DataPath("meas_03.sor").toStdU16String(), DataPath("meas_04.sor").toStdU16String()});
    // A save of meas_06's trace stopped at its rename, though meas_05 holds another measurement.
    fs::copy_file(data / "meas_06.sor", data / ("meas_05.sor" + stopped + "-21"));
    // A save stopped while it wrote.
    const std::string whole = Slurp(data / "meas_06.sor");
    std::ofstream(data / ("meas_07.sor" + stopped + "-22"), std::ios::binary) << whole.substr(0, whole.size() / 2);

    Seen seen(scripted);
    OnNextDialog([](QDialog&) { return IDOK; });
    ASSERT_TRUE(LaunchProgram({"Lumetra"}));
    frame = app->MainFrame();
    doc = g_pDoc;

    EXPECT_EQ(Md5(data / "meas_02.sor"), sums.at("meas_02.sor"));
    EXPECT_EQ(Md5(data / "meas_03.sor"), sums.at("meas_03.sor"));
    EXPECT_EQ(OtherNames(*ReadSor(data / "meas_03.sor")), std::vector<QString>{DataPath("meas_04.sor")});
    EXPECT_EQ(OtherNames(*ReadSor(data / "meas_04.sor")), std::vector<QString>{DataPath("meas_03.sor")});
    EXPECT_EQ(Md5(data / "meas_05.sor"), sums.at("meas_05.sor"));
    ASSERT_TRUE(fs::exists(data / "meas_05_1.sor"));
    EXPECT_EQ(Md5(data / "meas_05_1.sor"), sums.at("meas_06.sor"));
    const std::string aside = "meas_07.sor" + stopped + "-22.unused";
    EXPECT_EQ(Slurp(data / aside), whole.substr(0, whole.size() / 2));
    for (const auto& e : fs::directory_iterator(data)) {
        const std::string name = e.path().filename().string();
        EXPECT_TRUE(name.ends_with(".sor") || name == aside) << name << " is still hidden";
    }
    ASSERT_EQ(seen.boxes.size(), 1u);
    const QString& told = seen.boxes[0];
    for (const char* part : {"meas_02.sor", "meas_03.sor", "meas_04.sor", "meas_05_1.sor"})
        EXPECT_TRUE(told.contains(QString::fromUtf8(part))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("отложен под именем \\Hard Disk\\Data\\") + QString::fromStdString(aside)))
        << told.toStdString();
    EXPECT_EQ(scripted.unexpected, 0);
}

// The disk fills after the run's two autosaves: the re-save that makes them name each other fails, and the
// user is told which files and why, as for a failed save.
TEST_P(UserFifthRound, ALinkReSaveThatFailsForRoomSaysSo) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Seen seen(scripted);
    std::optional<FileSizeLimit> full;
    seen.onSaved = [&](int saved) {
        if (saved == 2) full.emplace(64);
    };
    MeasureToEnd(frame);
    full.reset();
    EXPECT_EQ(seen.saved, 2);
    ASSERT_TRUE(fs::exists(board->data / "meas_01.sor"));
    ASSERT_TRUE(fs::exists(board->data / "meas_02.sor"));
    EXPECT_TRUE(OtherNames(*ReadSor(board->data / "meas_01.sor")).empty());
    EXPECT_TRUE(OtherNames(*ReadSor(board->data / "meas_02.sor")).empty());
    const QString told = seen.notices.empty() ? QString() : seen.notices.back();
    EXPECT_TRUE(told.contains(QStringLiteral("НЕ СВЯЗАНЫ"))) << told.toStdString();
    EXPECT_TRUE(told.contains(DataPath("meas_01.sor")) && told.contains(DataPath("meas_02.sor"))) << told.toStdString();
    EXPECT_TRUE(told.contains(QStringLiteral("Недостаточно места на диске"))) << told.toStdString();
    EXPECT_EQ(scripted.unexpected, 0);
}

// With seven traces listed a run of two wavelengths fits: both are measured and saved, naming each other,
// and nothing says it was refused. A full list refuses the run before it measures anything.
TEST_P(UserFifthRound, SevenListedTracesMeasureAndSaveWithoutRefusal) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Seen seen(scripted);
    auto trace = Generated();
    for (int i = 0; i < 7; ++i) ASSERT_NO_FATAL_FAILURE(OpenTrace(*trace, "listed_" + std::to_string(i) + ".sor"));
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 7);
    const QString refused = QStringLiteral("НЕ МОЖЕТ БЫТЬ ВЫПОЛНЕНО");

    MeasureToEnd(frame);
    EXPECT_EQ(seen.saved, 2);
    EXPECT_EQ(seen.Count(refused), 0);
    EXPECT_EQ(doc->m_pTraceList->GetCount(), 9);
    EXPECT_EQ(OtherNames(*ReadSor(board->data / "meas_01.sor")), std::vector<QString>{DataPath("meas_02.sor")});
    EXPECT_EQ(OtherNames(*ReadSor(board->data / "meas_02.sor")), std::vector<QString>{DataPath("meas_01.sor")});

    const auto before = Sums(board->data);
    MeasureToEnd(frame);
    EXPECT_EQ(seen.Count(refused), 1);
    EXPECT_EQ(seen.saved, 2);
    EXPECT_EQ(doc->m_pTraceList->GetCount(), 9);
    EXPECT_EQ(Sums(board->data), before);
    EXPECT_EQ(scripted.unexpected, 0);
}

} // namespace apptest
