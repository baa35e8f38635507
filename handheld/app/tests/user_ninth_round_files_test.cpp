// Lumetra as a user meets it, ninth round, around files: the file manager's copy, move to the card and
// rename sync the file, then the folder, and the source of a move goes only once its copy's folder is on
// the storage; a file changed behind a run is named by none of the run's files, neither by the run nor by
// the start that finishes its note; a full system folder is said, and named where a save fails on it; a
// stop leaves no empty working files; a folder move a stop cut short is said at the next start.
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_ninth_round_fixture.h"
#include "handheld/app/tests/user_round_disk.h"
#include "handheld/app/tests/user_round_saves.h"
#include "handheld/app/tests/user_round_steps.h"

#include "common/trace/sordata.h"
#include "handheld/controls/actionmenu.h"
#include "handheld/controls/keyboard.h"
#include "handheld/dialogs/analysisdlg.h"
#include "handheld/dialogs/thresholds.h"
#include "handheld/filedlg/opendlg.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/filemgr/fileops.h"
#include "handheld/kit/question.h"
#include "handheld/kit/screen.h"
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"
#include "platform/core/durable.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <cerrno>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace apptest {

// The helpers live in a namespace of this file's own: the test program compiles as one unit.
namespace ninthfiles {

namespace fs = std::filesystem;

using disk::DataPath;
using disk::GoneProcess;
using disk::NamedOthers;
using disk::Write;

std::string Sum(const fs::path& file) { return Md5(file).toStdString(); }

void Picture(QWidget* w, const std::string& name) {
    w->grab().save(QString::fromStdString(std::string(HANDHELD_APP_OUTPUT_DIR) + "/ninth_round_" + name + "_" +
                                          std::to_string(hh::ScreenWidth()) + "x480.png"));
}

using Call = std::pair<std::string, std::string>;

// The calls that make files durable, as the program makes them; `answer` may fail one as the disk would.
struct Recording {
    std::mutex mutex;
    std::vector<Call> calls;
    std::function<int(const std::string& op, const std::string& path)> answer;
    Recording() {
        plat::SetDurableObserver([this](const char* op, const std::string& path) {
            std::lock_guard<std::mutex> lock(mutex);
            calls.emplace_back(op, path);
            return answer ? answer(op, path) : 0;
        });
    }
    ~Recording() { plat::SetDurableObserver(nullptr); }
    std::vector<Call> Taken() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// The first call `op` on `path` at or after `from`, or the size of `calls` when there is none.
size_t Find(const std::vector<Call>& calls, const std::string& op, const fs::path& path, size_t from = 0) {
    for (size_t k = from; k < calls.size(); ++k)
        if (calls[k].first == op && fs::path(calls[k].second) == path) return k;
    return calls.size();
}

// The first "fsync" of a file in `folder` whose name begins with `prefix`, before `before`.
bool SyncedBefore(const std::vector<Call>& calls, const fs::path& folder, const std::string& prefix, size_t before) {
    for (size_t k = 0; k < before && k < calls.size(); ++k) {
        const fs::path p(calls[k].second);
        if (calls[k].first == "fsync" && p.parent_path() == folder && p.filename().string().starts_with(prefix)) return true;
    }
    return false;
}

std::string Print(const std::vector<Call>& calls) {
    std::string text;
    for (const auto& [op, path] : calls) text += op + " " + path + "\n";
    return text;
}

// The open dialog on `path`, its preview loaded; `look` works it, Esc leaves it.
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
        seen = true;
        look(dlg);
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    doc->OnCmdMsg(CLumetraDoc::ID_FILE_OPEN_TRACE);
    Pump();
    EXPECT_TRUE(seen) << "no open dialog";
}

// SETUP's file menu in a dialog, its entry `id` tapped.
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

// The item at `path` selected in the open dialog's tree, walked from the root of its disk as the dialog's
// reopening walks it.
void Select(COpenFileDlg& dlg, hh::TManualTimers& timers, const QString& path) {
    for (int i = 0; i < dlg.m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* root = dlg.m_tree->topLevelItem(i);
        if (path.startsWith(QStringLiteral("\\") + root->text(0) + QStringLiteral("\\"))) dlg.m_tree->setCurrentItem(root);
    }
    Pump();
    dlg.ExpandToPath(path);
    Pump();
    timers.Advance(COpenFileDlg::kPreviewDelayMs + 100);
    Pump();
}

// The card lies on a volume of its own: a rename onto it is refused as one across volumes.
void CardOnItsOwnVolume(const fs::path& card) {
    plat::ce::TestHooks hooks;
    hooks.failWith = [root = card.string()](const char* op, const std::string& path) {
        return std::string(op) == "rename" && path.rfind(root, 0) == 0 ? EXDEV : 0;
    };
    plat::ce::SetTestHooks(hooks);
}

} // namespace ninthfiles

// Through the open dialog's file menu: a trace copied into a folder, another moved to the card (a volume
// of its own), the copy renamed. Each file is synced before it is renamed into place and each rename is
// followed by a sync of its folder; the moved trace's source is removed only after the card's folder is
// synced, and its note after that, each removal followed by a sync of its folder.
TEST_P(UserNinthRound, FileManagerCopyMoveAndRenameSyncTheFileThenTheFolder) {
    namespace n = ninthfiles;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    {
        Told told(scripted);
        MeasureToEnd(frame);
    }
    const fs::path device = board->root / "device", data = board->data, system = device / "Windows";
    const fs::path copies = data / "Copies", card = device / "Removable Disk" / "Data";
    fs::create_directories(copies);
    fs::create_directories(card);
    const std::string first = n::Sum(data / "meas_01.sor"), second = n::Sum(data / "meas_02.sor");
    n::CardOnItsOwnVolume(device / "Removable Disk");
    n::Recording recording;
    Told told(scripted);
    n::InOpenDialog(scripted, doc, timers, n::DataPath("meas_01.sor"), [&](COpenFileDlg& dlg) {
        n::FileMenuEntry(dlg, hh::ID_FILE_COPY);
        n::Select(dlg, timers, n::DataPath("Copies\\"));
        n::FileMenuEntry(dlg, hh::ID_FILE_PASTE);

        n::Select(dlg, timers, n::DataPath("meas_02.sor"));
        n::FileMenuEntry(dlg, hh::ID_FILE_CUT);
        n::Select(dlg, timers, QStringLiteral("\\Removable Disk\\Data\\"));
        n::FileMenuEntry(dlg, hh::ID_FILE_PASTE);

        n::Select(dlg, timers, n::DataPath("Copies\\meas_01.sor"));
        NextDialog(scripted, [&](QDialog& k) {
            auto* field = static_cast<QLineEdit*>(static_cast<CKeyboardDlg&>(k).GetDlgItem(CKeyboardDlg::kEdit));
            field->setFocus();
            field->selectAll();
            QTest::keyClicks(field, QStringLiteral("renamed"));
            QTest::keyClick(&k, Qt::Key_Return);
            return k.result();
        });
        n::FileMenuEntry(dlg, hh::ID_FILE_RENAME);
        n::Picture(&dlg, "file_manager");
    });
    plat::ce::SetTestHooks({});
    EXPECT_TRUE(told.all.empty()) << told.All().toStdString();
    EXPECT_EQ(n::Sum(data / "meas_01.sor"), first);
    EXPECT_EQ(n::Sum(copies / "renamed.sor"), first);
    EXPECT_FALSE(fs::exists(copies / "meas_01.sor"));
    EXPECT_EQ(n::Sum(card / "meas_02.sor"), second);
    EXPECT_FALSE(fs::exists(data / "meas_02.sor"));

    const std::vector<n::Call> calls = recording.Taken();
    const std::string shown = n::Print(calls);
    const size_t end = calls.size();
    // The copy: its working file synced, renamed over the target, the folder synced.
    const size_t copied = n::Find(calls, "rename", copies / "meas_01.sor");
    ASSERT_LT(copied, end) << shown;
    EXPECT_TRUE(n::SyncedBefore(calls, copies, ".copy-", copied)) << shown;
    EXPECT_LT(n::Find(calls, "fsync folder", copies, copied), end) << shown;
    // The move to the card: noted, copied and synced with its folder, then the source, then the note.
    const size_t noted = n::Find(calls, "rename", system / ("move-" + std::to_string(::getpid()) + ".lst"));
    const size_t moved = n::Find(calls, "rename", card / "meas_02.sor");
    ASSERT_LT(moved, end) << shown;
    EXPECT_LT(noted, moved) << shown;
    EXPECT_TRUE(n::SyncedBefore(calls, card, ".copy-", moved)) << shown;
    const size_t cardSynced = n::Find(calls, "fsync folder", card, moved);
    const size_t sourceGone = n::Find(calls, "unlink", data / "meas_02.sor");
    ASSERT_LT(cardSynced, end) << shown;
    ASSERT_LT(sourceGone, end) << shown;
    EXPECT_LT(cardSynced, sourceGone) << shown;
    EXPECT_LT(n::Find(calls, "fsync folder", data, sourceGone), end) << shown;
    const size_t noteGone = n::Find(calls, "unlink", system / ("move-" + std::to_string(::getpid()) + ".lst"));
    ASSERT_LT(noteGone, end) << shown;
    EXPECT_LT(sourceGone, noteGone) << shown;
    EXPECT_LT(n::Find(calls, "fsync folder", system, noteGone), end) << shown;
    // The rename: the new name, then its folder.
    const size_t renamed = n::Find(calls, "rename", copies / "renamed.sor");
    ASSERT_LT(renamed, end) << shown;
    EXPECT_LT(n::Find(calls, "fsync folder", copies, renamed), end) << shown;
    EXPECT_EQ(scripted.unexpected, 0);
}

// meas_01 replaced by another trace just before meas_02 is put in place: meas_01 keeps the other trace and
// the notice says it was changed, and meas_02 names no partner; nor does it after a start that finishes
// the run's note, the program stopped once that note was in place.
TEST_P(UserNinthRound, AFileReplacedBehindARunIsNamedByNone) {
    namespace n = ninthfiles;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    const fs::path device = board->root / "device", data = board->data;
    const fs::path foreignFile = dir / "foreign.sor";
    ASSERT_EQ(Generated(33)->SaveToFile(foreignFile.c_str(), "wb"), 0);
    const std::string foreign = Slurp(foreignFile);
    const std::string note = "linksave-" + std::to_string(::getpid()) + ".lst";
    disk::DiskAtStop stop(device, dir / "at-stop");
    bool replaced = false;
    {
        n::Recording recording;
        recording.answer = [&](const std::string& op, const std::string& path) {
            const fs::path p(path);
            if (!replaced && op == "fsync" && p.parent_path() == data && p.filename().string().starts_with("meas_02.sor.tmp-")) {
                n::Write(data / "meas_01.sor", foreign);
                replaced = true;
            }
            // The run's last note, naming the changed file as one not to write.
            if (replaced && !stop.Taken() && op == "rename" && path.ends_with("/" + note) &&
                Slurp(path + ".new").find("n\t") != std::string::npos)
                stop.Take();
            return 0;
        };
        Told told(scripted);
        MeasureToEnd(frame);
        ASSERT_TRUE(replaced) << "meas_02 was never put in place";
        const QString all = told.All();
        EXPECT_TRUE(all.contains(QStringLiteral("Файл изменён другой программой"))) << all.toStdString();
        EXPECT_TRUE(all.contains(n::DataPath("meas_01.sor"))) << all.toStdString();
    }
    EXPECT_EQ(Slurp(data / "meas_01.sor"), foreign);
    EXPECT_TRUE(n::NamedOthers(data / "meas_02.sor").empty()) << n::NamedOthers(data / "meas_02.sor")[0].toStdString();
    EXPECT_TRUE(n::NamedOthers(data / "meas_01.sor").empty());

    ASSERT_TRUE(stop.Taken()) << "the run noted no file as changed";
    app.reset();
    ASSERT_NO_FATAL_FAILURE(stop.PutBack());
    Told told(scripted);
    OnNextDialog([](QDialog&) { return IDOK; });
    ASSERT_TRUE(LaunchProgram({"Lumetra"}));
    frame = app->MainFrame();
    EXPECT_EQ(Slurp(data / "meas_01.sor"), foreign);
    EXPECT_TRUE(n::NamedOthers(data / "meas_02.sor").empty()) << told.Boxes().toStdString();
    EXPECT_FALSE(told.Boxes().contains(QStringLiteral("снова ссылаются"))) << told.Boxes().toStdString();
    n::Picture(frame, "changed_behind_run");
    EXPECT_EQ(scripted.unexpected, 0);
}

// A full system folder: the run saves its files, and says its note could not be written there; a group
// Save As is refused with the system folder named as the disk without room, not the data folder.
TEST_P(UserNinthRound, AFullSystemFolderIsSaidAndNamed) {
    namespace n = ninthfiles;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    const fs::path data = board->data, system = board->root / "device" / "Windows";
    n::Recording recording;
    recording.answer = [&](const std::string& op, const std::string& path) {
        return op == "fsync" && fs::path(path).parent_path() == system ? ENOSPC : 0;
    };
    {
        Told told(scripted);
        MeasureToEnd(frame);
        EXPECT_TRUE(fs::exists(data / "meas_01.sor"));
        EXPECT_TRUE(fs::exists(data / "meas_02.sor"));
        const QString all = told.All();
        EXPECT_TRUE(all.contains(QStringLiteral("Не удалось записать служебный файл измерения в \\Windows\nНедостаточно места на диске")))
            << all.toStdString();
    }
    const auto before = Sums(data);
    Told told(scripted);
    NextDialog(scripted, [&](QDialog& d) {
        auto& dlg = dynamic_cast<CSaveFileDlg&>(d);
        QLineEdit* edit = dlg.Item<QLineEdit>(CSaveFileDlg::kName);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, QStringLiteral("group"));
        NextDialog(scripted, [&](QDialog& q) {
            QTest::mouseClick(static_cast<CQuestionDlg&>(q).GetDlgItem(IDOK), Qt::LeftButton);
            return q.result();
        });
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    doc->OnCmdMsg(CLumetraDoc::ID_FILE_SAVE_AS);
    Pump();
    ASSERT_EQ(told.boxes.size(), 1u) << told.All().toStdString();
    EXPECT_TRUE(told.boxes[0].contains(QStringLiteral("Недостаточно места на диске: \\Windows"))) << told.boxes[0].toStdString();
    EXPECT_TRUE(told.boxes[0].contains(n::DataPath("group_1310.sor"))) << told.boxes[0].toStdString();
    EXPECT_EQ(Sums(data), before);
    EXPECT_EQ(scripted.unexpected, 0);
}

// What stops leave: an empty working file of a save, and one an earlier start set aside, go at the start
// without a word; a folder moved file by file to the card is noted while it moves, and a note a stop left
// says at the next start that the move did not end and where the rest stayed.
TEST_P(UserNinthRound, StopsLeaveNoEmptyFilesAndAFolderMoveCutShortIsSaid) {
    namespace n = ninthfiles;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    {
        Told told(scripted);
        MeasureToEnd(frame);
    }
    const fs::path device = board->root / "device", data = board->data, system = device / "Windows";
    const fs::path card = device / "Removable Disk" / "Data";
    fs::create_directories(card);
    fs::create_directories(data / "Route");
    fs::copy_file(data / "meas_01.sor", data / "Route" / "a.sor");
    fs::copy_file(data / "meas_02.sor", data / "Route" / "b.sor");
    n::CardOnItsOwnVolume(device / "Removable Disk");
    {
        n::Recording recording;
        Told told(scripted);
        n::InOpenDialog(scripted, doc, timers, n::DataPath("Route\\"), [&](COpenFileDlg& dlg) {
            n::FileMenuEntry(dlg, hh::ID_FILE_CUT);
            n::Select(dlg, timers, QStringLiteral("\\Removable Disk\\Data\\"));
            n::FileMenuEntry(dlg, hh::ID_FILE_PASTE);
        });
        plat::ce::SetTestHooks({});
        EXPECT_TRUE(told.all.empty()) << told.All().toStdString();
        const std::vector<n::Call> calls = recording.Taken();
        const fs::path folderNote = system / ("movedir-" + std::to_string(::getpid()) + ".lst");
        const size_t noted = n::Find(calls, "rename", folderNote);
        EXPECT_LT(noted, n::Find(calls, "rename", card / "Route" / "a.sor")) << n::Print(calls);
        EXPECT_LT(n::Find(calls, "rename", card / "Route" / "b.sor"), n::Find(calls, "unlink", folderNote)) << n::Print(calls);
        EXPECT_FALSE(fs::exists(folderNote));
        EXPECT_TRUE(fs::exists(card / "Route" / "a.sor"));
        EXPECT_TRUE(fs::exists(card / "Route" / "b.sor"));
        EXPECT_FALSE(fs::exists(data / "Route"));
    }

    app.reset();
    const std::string gone = n::GoneProcess();
    fs::create_directories(data / "Route");
    fs::rename(card / "Route" / "b.sor", data / "Route" / "b.sor");
    n::Write(system / ("movedir-" + gone + ".lst"), "\\Hard Disk\\Data\\Route\t\\Removable Disk\\Data\\Route\n.\n");
    n::Write(data / ("meas_07.sor.tmp-" + gone + "-1"), "");
    n::Write(data / ("meas_08.sor.tmp-" + gone + "-2.unused"), "");
    const auto kept = n::Sum(data / "Route" / "b.sor");
    Told told(scripted);
    OnNextDialog([](QDialog&) { return IDOK; });
    ASSERT_TRUE(LaunchProgram({"Lumetra"}));
    frame = app->MainFrame();
    const QString boxes = told.Boxes();
    EXPECT_TRUE(boxes.contains(QStringLiteral("Перемещение папки не завершено, часть файлов осталась в \\Hard Disk\\Data\\Route")))
        << boxes.toStdString();
    EXPECT_FALSE(boxes.contains(QStringLiteral("meas_07"))) << boxes.toStdString();
    EXPECT_FALSE(boxes.contains(QStringLiteral("meas_08"))) << boxes.toStdString();
    EXPECT_EQ(n::Sum(data / "Route" / "b.sor"), kept);
    EXPECT_TRUE(fs::exists(card / "Route" / "a.sor"));
    EXPECT_FALSE(fs::exists(system / ("movedir-" + gone + ".lst")));
    for (const auto& e : fs::directory_iterator(data))
        EXPECT_FALSE(e.path().filename().string().find(".tmp-") != std::string::npos) << e.path();
    n::Picture(frame, "folder_move_cut_short");
    EXPECT_EQ(scripted.unexpected, 0);
}

// "Параметры анализа" before the first run: the new measurement's page shows the threshold file's values,
// not zeros, and a value stepped down to 0.01 is kept: in the file and in the first run's traces.
TEST_P(UserNinthRound, AnalysisParametersBeforeTheFirstRunShowAndKeepTheThresholds) {
    namespace n = ninthfiles;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 0);
    QString shown, kept;
    NextDialog(scripted, [&](QDialog& d) {
        auto& dlg = dynamic_cast<CAnalysisParamsDlg&>(d);
        Pump();
        QLineEdit* loss = dlg.Edit(CAnalysisParamsDlg::kNewEdits[0][0]);
        shown = loss->text();
        QWidget* spin = dlg.GetDlgItem(CAnalysisParamsDlg::kNewSpins[0][0]);
        QToolButton* down = nullptr;
        for (QToolButton* b : spin->findChildren<QToolButton*>())
            if (!down || b->y() > down->y()) down = b;
        for (int k = 0; k < 4; ++k) QTest::mouseClick(down, Qt::LeftButton);
        kept = loss->text();
        n::Picture(&dlg, "analysis_parameters");
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    doc->OnCmdMsg(CLumetraDoc::ID_ANALYSIS_PARAMS);
    Pump();
    EXPECT_EQ(shown, QStringLiteral("0.05"));
    EXPECT_EQ(kept, QStringLiteral("0.01"));
    EXPECT_NE(Slurp(board->root / "etc" / "ThresH.ini").find("THLoss=0.01"), std::string::npos);
    {
        Told told(scripted);
        MeasureToEnd(frame);
    }
    TSorData first;
    ASSERT_EQ(first.LoadFromFile((board->data / "meas_01.sor").c_str()), 0);
    ASSERT_NE(first.fxdParams, nullptr);
    EXPECT_NEAR(hh::GetLossThreshold(*first.fxdParams), 0.01, 1e-9);
    EXPECT_EQ(scripted.unexpected, 0);
}

} // namespace apptest
