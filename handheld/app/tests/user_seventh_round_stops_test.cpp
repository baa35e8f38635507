// Lumetra as a user meets it, seventh round, around a stop of the program in the middle of its saves: the
// program is held at each step of a group Save As and of a run's autosaves and link re-saves, the disk
// kept as a stop there leaves it, and the program started again on that disk. Whatever the moment, no
// file in place names one that is not there or does not name it back, a group is in place whole or not
// at all (the files it was to replace as they were), nothing stored before changes, and the box says
// what the start did.
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_round_disk.h"
#include "handheld/app/tests/user_round_saves.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/user_seventh_round_fixture.h"

#include "common/trace/sordata.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "platform/ce/device.h"

#include <QLineEdit>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

// The helpers live in a namespace of this file's own: the test program compiles as one unit.
namespace apptest::stops7 {

namespace fs = std::filesystem;

using disk::DiskAtStop;
using disk::NamedOthers;
using disk::DataPath;

// What is wrong with the links of the folder's trace files: a file naming one that is not there, or one
// that does not name it back.
std::vector<std::string> WrongLinks(const fs::path& data) {
    std::vector<std::string> wrong;
    for (const auto& e : fs::directory_iterator(data)) {
        if (e.path().extension() != ".sor") continue;
        const std::string name = e.path().filename().string();
        for (const QString& other : NamedOthers(e.path())) {
            const fs::path file = data / other.mid(other.lastIndexOf(QLatin1Char('\\')) + 1).toStdString();
            const std::vector<QString> back = fs::exists(file) ? NamedOthers(file) : std::vector<QString>{};
            if (!fs::exists(file))
                wrong.push_back(name + " names " + other.toStdString() + ", which is not there");
            else if (std::find(back.begin(), back.end(), DataPath(name)) == back.end())
                wrong.push_back(name + " names " + other.toStdString() + ", which does not name it back");
        }
    }
    return wrong;
}

// Working files of a save left in the folder (not set aside).
std::vector<std::string> Temporaries(const fs::path& data) {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(data)) {
        const std::string name = e.path().filename().string();
        if (name.find(".tmp-") != std::string::npos && !name.ends_with(".unused")) left.push_back(name);
    }
    return left;
}

// The next question answered "Да".
void AnswerYes(TScriptedUiServices& scripted) {
    NextDialog(scripted, [](QDialog& q) {
        QTest::mouseClick(static_cast<CQuestionDlg&>(q).GetDlgItem(IDOK), Qt::LeftButton);
        return q.result();
    });
}

// A run's file opened with the other wavelength of its run ("Да" to the group question).
void OpenRun(TScriptedUiServices& scripted, const std::string& name) {
    AnswerYes(scripted);
    g_pDoc->m_bAddMode = g_pDoc->m_pTraceList->GetCount() > 0;
    ASSERT_TRUE(g_pDoc->OnOpenDocument(DataPath(name).toStdU16String()));
    g_pDoc->UpdateAllViews(0);
    Pump();
    scripted.dialogAnswers.clear();
    ASSERT_EQ(g_pDoc->m_pTraceList->GetCount(), 2);
}

// Save As with `name` typed and the group saved together ("Да", then `replaceQuestions` more "Да").
void GroupSaveAs(TScriptedUiServices& scripted, const QString& name, int replaceQuestions) {
    NextDialog(scripted, [&](QDialog& d) {
        QLineEdit* edit = dynamic_cast<CSaveFileDlg&>(d).Item<QLineEdit>(CSaveFileDlg::kName);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, name);
        for (int i = 0; i <= replaceQuestions; ++i) AnswerYes(scripted);
        QTest::keyClick(&d, Qt::Key_Return);
        if (d.isVisible()) QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    g_pDoc->OnCmdMsg(CLumetraDoc::ID_FILE_SAVE_AS);
    Pump();
    scripted.dialogAnswers.clear();
}

// The save's steps on its files as the device layer sees them ("write": a file about to be begun,
// "rename": a whole file about to be put in place), the files in the order reached; the stop comes at
// the `count`th step `op`.
struct Steps {
    std::string op;
    size_t count = 0;
    std::vector<std::string> files; // each file once, in the order its first step came
    size_t seen = 0;
    bool Reached(const char* o, const std::string& path) {
        const std::string name = fs::path(path).filename().string();
        if (std::find(files.begin(), files.end(), name) == files.end()) files.push_back(name);
        return op == o && ++seen == count;
    }
};

} // namespace apptest::stops7

namespace apptest {

// The program held at each step of a group Save As, the disk kept as a stop there leaves it, then started
// again: before every file of the group is whole, none of it takes its place (the files it was to replace
// as they were, what it wrote set aside and named in the box); once all are whole, all take their places.
// Also where the group replaces an earlier one (on a card that swaps two names and on one that cannot),
// and where another program puts a file under the second name before the stop.
TEST_P(UserSeventhRound, AGroupSaveAsStoppedAtAnyStepLeavesTheGroupWholeOrNotAtAll) {
    namespace s = stops7;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    {
        Told told(scripted);
        MeasureToEnd(frame);
        MeasureToEnd(frame);
    }
    const fs::path data = board->data, device = board->root / "device";
    ASSERT_TRUE(fs::exists(data / "meas_04.sor"));
    const auto runs = Sums(data);
    struct Case {
        const char* what;
        const char* op;
        size_t count;  // the step `op` of the save the stop comes at
        bool cutShort; // the second file stopped while written
        bool replacing, canSwap, taken;
        bool whole; // the group in place after the start
    };
    const Case cases[] = {
        {"before any file is begun", "write", 1, false, false, true, false, false},
        {"the first file whole, the second not begun", "write", 2, false, false, true, false, false},
        {"the second file cut short while written", "rename", 1, true, false, true, false, false},
        {"both whole, neither in place", "rename", 1, false, false, true, false, true},
        {"the first in place, the second whole", "rename", 2, false, false, true, false, true},
        {"replacing: the first whole, the second not begun", "write", 2, false, true, true, false, false},
        {"replacing: the first in place, the second whole", "rename", 2, false, true, true, false, true},
        {"replacing on a card that cannot swap: the first in place, the second whole", "rename", 2, false, true, false, false, true},
        {"replacing: the first in place, another program's file under the second name", "rename", 2, false, true, true, true, false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string group = "grp" + std::to_string(++index);
        std::map<std::string, QByteArray> earlier; // the group's files before the save
        if (c.replacing) {
            Told told(scripted);
            doc->OnRemoveAllTraces();
            ASSERT_NO_FATAL_FAILURE(s::OpenRun(scripted, "meas_02.sor"));
            s::GroupSaveAs(scripted, QString::fromStdString(group), 0);
            for (const auto& [name, sum] : Sums(data))
                if (name.starts_with(group)) earlier[name] = sum;
            ASSERT_EQ(earlier.size(), 2u) << told.All().toStdString();
        }
        doc->OnRemoveAllTraces();
        ASSERT_NO_FATAL_FAILURE(s::OpenRun(scripted, "meas_04.sor"));

        s::DiskAtStop stop(device, dir / "at-stop");
        s::Steps steps;
        steps.op = c.op;
        steps.count = c.count;
        const std::string outsider = "put there by another program";
        plat::ce::TestHooks hooks;
        hooks.failWith = [&](const char* op, const std::string& path) -> int {
            if (!fs::path(path).filename().string().starts_with(group)) return 0;
            if (std::string(op) == "exchange") return c.canSwap ? 0 : EINVAL;
            if (std::string(op) != "write" && std::string(op) != "rename") return 0;
            if (!steps.Reached(op, path)) return 0;
            if (c.taken) {
                std::ofstream(data.parent_path() / "scratch", std::ios::binary) << outsider;
                fs::rename(data.parent_path() / "scratch", path);
            }
            stop.Take();
            if (c.cutShort) stop.CutShort(steps.files.at(1));
            return 0;
        };
        {
            Told told(scripted);
            plat::ce::SetTestHooks(hooks);
            s::GroupSaveAs(scripted, QString::fromStdString(group), c.replacing ? 2 : 0);
            plat::ce::SetTestHooks({});
        }
        ASSERT_TRUE(stop.Taken()) << "the save never reached the stop";
        ASSERT_EQ(steps.files.size(), 2u);

        app.reset();
        ASSERT_NO_FATAL_FAILURE(stop.PutBack());
        Told told(scripted);
        OnNextDialog([](QDialog&) { return IDOK; });
        ASSERT_TRUE(LaunchProgram({"Lumetra"}));
        frame = app->MainFrame();
        doc = g_pDoc;
        const QString box = told.All();

        const fs::path first = data / steps.files[0], second = data / steps.files[1];
        // The earlier group's first file, put back, names its partner the other program replaced.
        const std::vector<std::string> outsiders{steps.files[0] + " names " + s::DataPath(steps.files[1]).toStdString() +
                                                 ", which does not name it back"};
        EXPECT_EQ(s::WrongLinks(data), c.taken ? outsiders : std::vector<std::string>{}) << box.toStdString();
        EXPECT_EQ(s::Temporaries(data), std::vector<std::string>{});
        for (const auto& [name, sum] : runs) EXPECT_EQ(Md5(data / name), sum) << name;
        const QString notWhole = QStringLiteral("Группа файлов записана не целиком: ни один её файл не поставлен на место, прежние файлы не изменены:\n") +
                                 s::DataPath(steps.files[0]) + QLatin1Char('\n') + s::DataPath(steps.files[1]);
        if (c.whole) {
            EXPECT_EQ(s::NamedOthers(first), std::vector<QString>{s::DataPath(steps.files[1])});
            EXPECT_EQ(s::NamedOthers(second), std::vector<QString>{s::DataPath(steps.files[0])});
            EXPECT_TRUE(box.contains(QStringLiteral("Файл восстановлен: ") + s::DataPath(steps.files[1]))) << box.toStdString();
            EXPECT_FALSE(box.contains(QStringLiteral("Группа файлов"))) << box.toStdString();
            for (const auto& [name, sum] : earlier) EXPECT_NE(Md5(data / name), sum) << name;
        } else {
            if (c.replacing) {
                EXPECT_EQ(Md5(first), earlier.at(steps.files[0]));
                if (c.taken) {
                    EXPECT_EQ(Slurp(second), outsider);
                } else {
                    EXPECT_EQ(Md5(second), earlier.at(steps.files[1]));
                }
            } else {
                EXPECT_FALSE(fs::exists(first));
                EXPECT_FALSE(fs::exists(second));
            }
            const bool anythingWritten = !(std::string(c.op) == "write" && c.count == 1);
            EXPECT_EQ(box.contains(notWhole), anythingWritten) << box.toStdString();
            if (anythingWritten) {
                // What it wrote is kept aside, under a name the box gives.
                EXPECT_TRUE(box.contains(QStringLiteral("Записанный файл группы отложен под именем ") + s::DataPath(steps.files[0])))
                    << box.toStdString();
                bool kept = false;
                for (const auto& e : fs::directory_iterator(data))
                    kept = kept || (e.path().filename().string().starts_with(steps.files[0]) && e.path().extension() == ".unused");
                EXPECT_TRUE(kept);
            } else {
                EXPECT_TRUE(box.isEmpty()) << box.toStdString();
            }
        }
        EXPECT_EQ(scripted.unexpected, 0);
        // The next case on a card without this one's files.
        for (const auto& e : fs::directory_iterator(data))
            if (e.path().filename().string().starts_with(group)) fs::remove(e.path());
    }
}

// The program held at each step of a run's autosaves and of the re-save that makes its files name each
// other, the disk kept as a stop there leaves it, then started again: the run's files that are there
// name each other (or, alone, nothing), the earlier run's files are as they were, and no working file is
// left.
TEST_P(UserSeventhRound, ARunStoppedAtAnyStepOfItsSavesLeavesNoWrongLink) {
    namespace s = stops7;
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    {
        Told told(scripted);
        MeasureToEnd(frame);
    }
    const fs::path data = board->data, device = board->root / "device";
    ASSERT_TRUE(fs::exists(data / "meas_02.sor"));
    const auto earlier = Sums(data);
    struct Case {
        const char* what;
        const char* op;
        size_t count;
        bool cutShort;
        size_t files; // the run's files there after the start
    };
    // A run of two wavelengths saves: "write" and "rename" of the first file, then of the second; then
    // the re-save writes and renames the first again, then the second.
    const Case cases[] = {
        {"the first file in place, the second not begun", "write", 2, false, 1},
        {"the second file whole, not in place", "rename", 2, false, 2},
        {"the second file cut short while written", "rename", 2, true, 1},
        {"the re-save of the first whole, not in place", "rename", 3, false, 2},
        {"the first re-saved, the second's re-save not begun", "write", 4, false, 2},
        {"the first re-saved, the second's re-save whole", "rename", 4, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        s::DiskAtStop stop(device, dir / "at-stop");
        s::Steps steps;
        steps.op = c.op;
        steps.count = c.count;
        plat::ce::TestHooks hooks;
        hooks.failWith = [&](const char* op, const std::string& path) -> int {
            if (std::string(op) != "write" && std::string(op) != "rename") return 0;
            if (fs::path(path).parent_path() != data || !steps.Reached(op, path)) return 0;
            stop.Take();
            if (c.cutShort) stop.CutShort(steps.files.at(1));
            return 0;
        };
        {
            Told told(scripted);
            plat::ce::SetTestHooks(hooks);
            MeasureToEnd(frame);
            plat::ce::SetTestHooks({});
        }
        ASSERT_TRUE(stop.Taken()) << "the run never reached the stop";

        app.reset();
        ASSERT_NO_FATAL_FAILURE(stop.PutBack());
        Told told(scripted);
        OnNextDialog([](QDialog&) { return IDOK; });
        ASSERT_TRUE(LaunchProgram({"Lumetra"}));
        frame = app->MainFrame();
        doc = g_pDoc;
        const QString box = told.All();

        EXPECT_EQ(s::WrongLinks(data), std::vector<std::string>{}) << box.toStdString();
        EXPECT_EQ(s::Temporaries(data), std::vector<std::string>{});
        for (const auto& [name, sum] : earlier) EXPECT_EQ(Md5(data / name), sum) << name;
        std::vector<std::string> there;
        for (const std::string& name : steps.files)
            if (fs::exists(data / name)) there.push_back(name);
        EXPECT_EQ(there.size(), c.files);
        if (there.size() == 2) {
            EXPECT_EQ(s::NamedOthers(data / there[0]), std::vector<QString>{s::DataPath(there[1])}) << box.toStdString();
        }
        EXPECT_EQ(scripted.unexpected, 0);
        // The next case measures on a card without this run's files.
        for (const std::string& name : steps.files) fs::remove(data / name);
        for (const auto& e : fs::directory_iterator(data))
            if (e.path().extension() == ".unused") fs::remove(e.path());
    }
}

} // namespace apptest
