// Lumetra as a user meets it, sixth round, around what saves leave on the disk: a file that appears under a
// run's chosen name is never replaced, a start after a stop decides by what the stopped save noted (never by
// file times) and writes no file the run no longer owns, a failed group Save As leaves no link to a file
// not written, and a run stopped between its autosaves ends with its files naming each other or is said
// not to.
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_round_events.h"
#include "handheld/app/tests/user_round_saves.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/user_sixth_round_fixture.h"

#include "common/trace/sordata.h"
#include "handheld/bars/panel.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/meas/meassession.h"
#include "platform/ce/device.h"

#include <QApplication>
#include <QLineEdit>
#include <QTreeWidget>

#include <chrono>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace apptest {
namespace {

QString Q(const TwString& s) { return QString::fromStdU16String(std::u16string(s.text, static_cast<size_t>(s.length))); }
QString DataPath(const char* name) { return QStringLiteral("\\Hard Disk\\Data\\") + QString::fromUtf8(name); }
constexpr int kSaveAsButton = 1106, kFilesArrow = 1217; // the files group's Save As, the arrow that opens it

std::unique_ptr<TSorData> ReadSor(const fs::path& file) {
    auto t = std::make_unique<TSorData>();
    EXPECT_EQ(t->LoadFromFile(file.c_str()), 0) << file;
    return t;
}

std::vector<QString> OtherNames(const fs::path& file) {
    std::vector<QString> names;
    const auto t = ReadSor(file);
    if (t->ozmParams)
        for (const TwString& n : t->ozmParams->WLNamesW) names.push_back(Q(n));
    return names;
}

QStringList TreeNames(CMainFrame* frame) {
    QStringList names;
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) names << tree->topLevelItem(i)->text(0);
    return names;
}

void Put(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }

// A process id no process has any more: the program that wrote a temporary or a note with it was stopped.
long GoneProcessId() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return child;
}

// The note of the run's files this program keeps while a run of several wavelengths saves.
fs::path RunNote(const fs::path& data) {
    return data.parent_path().parent_path() / "Windows" / ("linksave-" + std::to_string(getpid()) + ".lst");
}

// Every notice and box the user meets, kept and closed; the run's "saved" notices counted, with a hook
// called while the run waits on one.
struct Seen {
    TScriptedUiServices& scripted;
    std::vector<QString> notices, boxes;
    int saved = 0;
    std::function<void(int)> onSaved;

    explicit Seen(TScriptedUiServices& s) : scripted(s) {
        scripted.otherDialogs = [this](QDialog& d) {
            if (auto* n = dynamic_cast<CNoticeDlg*>(&d)) {
                notices.push_back(n->m_strText);
                if (n->m_strText.startsWith(QStringLiteral("ИЗМЕРЕНИЕ СОХРАНЕНО")) && ++saved && onSaved) onSaved(saved);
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
    QString All() const { return QStringList(notices.begin(), notices.end()).join('|') + '|' + QStringList(boxes.begin(), boxes.end()).join('|'); }
};

// What the disk held when the run's second file was saved, before the re-save that makes the two name
// each other: the files and the note of the run, as a stop of the program there leaves them. The files
// themselves are kept (a second name for each), as a stop leaves the very files the run wrote.
struct BeforeLinks {
    std::string first, second, note;
    fs::path firstFile, secondFile;
};

BeforeLinks RunKeepingTheDiskBeforeLinks(CMainFrame* frame, const fs::path& data, Seen& seen) {
    BeforeLinks kept;
    seen.onSaved = [&](int saved) {
        if (saved != 2) return;
        kept.first = Slurp(data / "meas_01.sor");
        kept.second = Slurp(data / "meas_02.sor");
        kept.note = Slurp(RunNote(data));
        kept.firstFile = data.parent_path() / "kept_01";
        kept.secondFile = data.parent_path() / "kept_02";
        fs::create_hard_link(data / "meas_01.sor", kept.firstFile);
        fs::create_hard_link(data / "meas_02.sor", kept.secondFile);
    };
    MeasureToEnd(frame);
    seen.onSaved = nullptr;
    return kept;
}

// The file the run wrote, kept aside, put back under its name.
void PutBack(const fs::path& kept, const fs::path& file) {
    fs::remove(file);
    fs::create_hard_link(kept, file);
}

// The save dialog (Save As on the panel): `name` typed, the run's other wavelength saved with it.
void GroupSaveAsNamed(TScriptedUiServices& scripted, const QString& name) {
    NextDialog(scripted, [=, &scripted](QDialog& d) {
        auto& dlg = dynamic_cast<CSaveFileDlg&>(d);
        QLineEdit* edit = dlg.Item<QLineEdit>(CSaveFileDlg::kName);
        edit->selectAll();
        QTest::keyClicks(edit, name);
        NextDialog(scripted, [](QDialog& q) {
            QTest::mouseClick(static_cast<CQuestionDlg&>(q).GetDlgItem(IDOK), Qt::LeftButton);
            return q.result();
        });
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
}

} // namespace

// The program started again on the same device root, whatever its start asks OK'd.
#define START_AGAIN()                                                                                                  \
    do {                                                                                                               \
        app.reset();                                                                                                   \
        OnNextDialog([](QDialog&) { return IDOK; });                                                                   \
        ASSERT_TRUE(LaunchProgram({"Lumetra"}));                                                                       \
        frame = app->MainFrame();                                                                                      \
        doc = g_pDoc;                                                                                                  \
    } while (0)

// A file copied under the name the 1550 slot chose, while the slot still measures: it is kept byte for byte,
// the run's trace takes the next free number, the notice says so, and the run's files name each other.
TEST_P(UserSixthRound, AFileAppearingUnderTheChosenNameIsKeptAndTheRunTakesAnother) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Seen seen(scripted);
    std::string copied;
    const auto connection = QObject::connect(doc, &CLumetraDoc::Updated, [&](int) {
        CTraceItem* first = doc->m_pTraceList->GetCount() > 0 ? doc->m_pTraceList->GetItem(0) : nullptr;
        if (!copied.empty() || !first || first->m_pSorData->genParams->NW != 1550) return;
        ASSERT_EQ(Q(first->m_strPath), DataPath("meas_02.sor"));
        copied = Slurp(board->data / "meas_01.sor");
        Put(board->data / "meas_02.sor", copied);
    });
    MeasureToEnd(frame);
    QObject::disconnect(connection);
    ASSERT_FALSE(copied.empty()) << "the 1550 slot chose no name";
    EXPECT_EQ(seen.saved, 2);
    EXPECT_EQ(Slurp(board->data / "meas_02.sor"), copied);
    ASSERT_TRUE(fs::exists(board->data / "meas_03.sor"));
    EXPECT_EQ(ReadSor(board->data / "meas_03.sor")->genParams->NW, 1550);
    EXPECT_EQ(OtherNames(board->data / "meas_03.sor"), std::vector<QString>{DataPath("meas_01.sor")});
    EXPECT_EQ(OtherNames(board->data / "meas_01.sor"), std::vector<QString>{DataPath("meas_03.sor")});
    ASSERT_FALSE(seen.notices.empty());
    const QString& told = seen.notices.size() >= 2 ? seen.notices[1] : seen.notices.back();
    EXPECT_TRUE(told.contains(QStringLiteral("meas_03.sor")) && told.contains(QStringLiteral("meas_02.sor занято")))
        << seen.All().toStdString();
    EXPECT_EQ(TreeNames(frame), (QStringList{QStringLiteral("meas_03"), QStringLiteral("meas_01")}));
    EXPECT_EQ(scripted.unexpected, 0);
}

// Temporaries of older saves of the run's traces, dated an hour ahead (a clock set back since), one with
// no note of its save, one whose note says it replaces another content than the file holds: the current
// files stay, each temporary beside them, and the box says so. A temporary whose save noted to replace
// exactly what the file holds takes its place.
TEST_P(UserSixthRound, ATemporaryWhoseTimeLiesAheadNeverReplacesACurrentSave) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    {
        Seen seen(scripted);
        MeasureToEnd(frame);
        MeasureToEnd(frame);
        ASSERT_EQ(seen.saved, 4);
    }
    const fs::path data = board->data;
    const fs::path system = data.parent_path().parent_path() / "Windows";
    const auto sums = Sums(data);
    app.reset();
    const std::string gone = std::to_string(GoneProcessId());
    const auto ahead = fs::file_time_type::clock::now() + std::chrono::hours(1);
    // An older save of each 1310 trace: the same measurement naming no other wavelength.
    auto older = [&](const char* name) {
        auto t = ReadSor(data / name);
        t->ozmParams->SetWavelengthNameCount(0);
        const fs::path scratch = data.parent_path() / "older.sor";
        EXPECT_EQ(t->SaveToFile(scratch.c_str(), "wb"), 0);
        std::string bytes = Slurp(scratch);
        fs::remove(scratch);
        return bytes;
    };
    auto md5 = [](const std::string& bytes) {
        return QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Md5).toHex().toStdString();
    };
    const std::string old1 = older("meas_01.sor"), old3 = older("meas_03.sor"), old4 = Slurp(data / "meas_04.sor");
    const fs::path t1 = data / ("meas_01.sor.tmp-" + gone + "-3"), t3 = data / ("meas_03.sor.tmp-" + gone + "-4");
    Put(t1, old1);
    Put(t3, old3);
    fs::last_write_time(t1, ahead);
    fs::last_write_time(t3, ahead);
    Put(system / ("save-" + gone + ".rec"), "meas_03.sor.tmp-" + gone + "-4\tmeas_03.sor\t" + md5(old3) + "\t" + md5(old1) + "\n.\n");
    // A save of meas_04's trace (renamed by the user since) that noted to replace what meas_04 holds.
    auto renamed = ReadSor(data / "meas_04.sor");
    renamed->ozmParams->SetWavelengthNameCount(0);
    const fs::path t4 = data / ("meas_04.sor.tmp-" + gone + "-5");
    ASSERT_EQ(renamed->SaveToFile(t4.c_str(), "wb"), 0);
    fs::last_write_time(t4, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const std::string new4 = Slurp(t4);
    Put(system / ("save-" + std::to_string(GoneProcessId()) + ".rec"),
        "meas_04.sor.tmp-" + gone + "-5\tmeas_04.sor\t" + md5(new4) + "\t" + md5(old4) + "\n.\n");

    Seen seen(scripted);
    START_AGAIN();
    for (const char* name : {"meas_01.sor", "meas_02.sor", "meas_03.sor"}) EXPECT_EQ(Md5(data / name), sums.at(name)) << name;
    EXPECT_EQ(OtherNames(data / "meas_01.sor"), std::vector<QString>{DataPath("meas_02.sor")});
    EXPECT_EQ(OtherNames(data / "meas_03.sor"), std::vector<QString>{DataPath("meas_04.sor")});
    EXPECT_EQ(Slurp(data / "meas_01_1.sor"), old1);
    EXPECT_EQ(Slurp(data / "meas_03_1.sor"), old3);
    EXPECT_EQ(Slurp(data / "meas_04.sor"), new4);
    EXPECT_FALSE(fs::exists(t1) || fs::exists(t3) || fs::exists(t4));
    ASSERT_EQ(seen.boxes.size(), 1u) << seen.All().toStdString();
    for (const char* part : {"meas_01_1.sor (имя meas_01.sor занято)", "meas_03_1.sor (имя meas_03.sor занято)", "Файл восстановлен: \\Hard Disk\\Data\\meas_04.sor"})
        EXPECT_TRUE(seen.boxes[0].contains(QString::fromUtf8(part))) << seen.boxes[0].toStdString();
    EXPECT_EQ(scripted.unexpected, 0);
}

// The program stopped after the run's second autosave, before the re-save that makes its files name each
// other; meanwhile the first file was changed from outside. The next start neither writes the first nor
// makes the second name it (it is another trace now), and says the first does not name the second.
TEST_P(UserSixthRound, ARecoveryNeverWritesAFileTheRunDidNotOwn) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Seen live(scripted);
    const BeforeLinks kept = RunKeepingTheDiskBeforeLinks(frame, board->data, live);
    ASSERT_EQ(live.saved, 2);
    ASSERT_FALSE(kept.note.empty()) << "the run noted no files";
    const fs::path data = board->data;
    app.reset();
    PutBack(kept.secondFile, data / "meas_02.sor");
    Put(RunNote(data), kept.note);
    // Another trace put under the first file's name from outside.
    auto outside = Generated();
    ASSERT_EQ(outside->SaveToFile((data / "meas_01.sor").c_str(), "wb"), 0);
    const QByteArray outsideSum = Md5(data / "meas_01.sor");

    Seen seen(scripted);
    START_AGAIN();
    EXPECT_EQ(Md5(data / "meas_01.sor"), outsideSum);
    EXPECT_TRUE(OtherNames(data / "meas_02.sor").empty());
    ASSERT_EQ(seen.boxes.size(), 1u) << seen.All().toStdString();
    const QString& told = seen.boxes[0];
    EXPECT_TRUE(told.contains(QStringLiteral("больше не ссылаются друг на друга:\n\\Hard Disk\\Data\\meas_01.sor"))) << told.toStdString();
    EXPECT_FALSE(fs::exists(RunNote(data)));
    EXPECT_EQ(scripted.unexpected, 0);
}

// The program stopped after a run's first file: at the second file's rename (its whole temporary left),
// after it (before the re-save that makes the two name each other), or while the second was written (a
// temporary cut short). The next start puts the second file in place and makes the pair name each other,
// or says the first no longer names another.
TEST_P(UserSixthRound, TheRestoredPairNamesEachOtherOrTheBoxSaysTheyDoNot) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Seen live(scripted);
    const BeforeLinks kept = RunKeepingTheDiskBeforeLinks(frame, board->data, live);
    ASSERT_EQ(live.saved, 2);
    ASSERT_FALSE(kept.note.empty()) << "the run noted no files";
    const fs::path data = board->data;
    enum class Stop { AtRename, BeforeLinks, WhileWritten };
    for (const Stop stop : {Stop::AtRename, Stop::BeforeLinks, Stop::WhileWritten}) {
        SCOPED_TRACE(static_cast<int>(stop));
        app.reset();
        PutBack(kept.firstFile, data / "meas_01.sor");
        fs::remove(data / "meas_02.sor");
        const fs::path temp = data / ("meas_02.sor.tmp-" + std::to_string(GoneProcessId()) + "-1");
        if (stop == Stop::BeforeLinks) PutBack(kept.secondFile, data / "meas_02.sor");
        if (stop == Stop::AtRename) Put(temp, kept.second);
        if (stop == Stop::WhileWritten) Put(temp, kept.second.substr(0, kept.second.size() / 2));
        // At the rename the run's note has the second file's save under way: what it wrote, and which file
        // it is, are not yet noted.
        std::string note = kept.note;
        if (stop != Stop::BeforeLinks) {
            const size_t path = note.find("\\Hard Disk\\Data\\meas_02.sor");
            const size_t line = note.rfind('\n', path) + 1;
            note.replace(line, path - line, "w\t?\t?\t");
        }
        Put(RunNote(data), note);

        Seen seen(scripted);
        START_AGAIN();
        ASSERT_EQ(seen.boxes.size(), 1u) << seen.All().toStdString();
        const QString& told = seen.boxes[0];
        if (stop == Stop::WhileWritten) {
            EXPECT_FALSE(fs::exists(data / "meas_02.sor"));
            EXPECT_TRUE(OtherNames(data / "meas_01.sor").empty());
            EXPECT_TRUE(told.contains(QStringLiteral("больше не ссылаются друг на друга:\n\\Hard Disk\\Data\\meas_01.sor"))) << told.toStdString();
            fs::remove(temp);
        } else {
            EXPECT_EQ(OtherNames(data / "meas_01.sor"), std::vector<QString>{DataPath("meas_02.sor")});
            EXPECT_EQ(OtherNames(data / "meas_02.sor"), std::vector<QString>{DataPath("meas_01.sor")});
            EXPECT_EQ(told.contains(QStringLiteral("Файл восстановлен: \\Hard Disk\\Data\\meas_02.sor")), stop == Stop::AtRename) << told.toStdString();
            EXPECT_TRUE(told.contains(QStringLiteral("снова ссылаются друг на друга"))) << told.toStdString();
        }
        EXPECT_FALSE(fs::exists(RunNote(data)));
        EXPECT_EQ(scripted.unexpected, 0);
    }
}

// A group Save As that fails (a read-only disk, a name too long for the disk) leaves each trace its file
// and the links it had: SAVE afterwards writes the run's files naming each other, no file names one that was
// never written.
TEST_P(UserSixthRound, NoLinkNamesAFileNotWrittenAfterAFailedGroupSaveAs) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Seen seen(scripted);
    MeasureToEnd(frame);
    ASSERT_EQ(seen.saved, 2);
    const fs::path data = board->data;
    const QString longName = QString(250, QLatin1Char('r'));
    for (const QString& name : {QStringLiteral("rotest"), longName}) {
        SCOPED_TRACE(name.size());
        const bool readOnly = name.size() < 10;
        if (readOnly) {
            plat::ce::TestHooks hooks;
            hooks.failWith = [root = data.string()](const char* op, const std::string& path) {
                return std::string(op) == "write" && path.rfind(root, 0) == 0 ? EROFS : 0;
            };
            plat::ce::SetTestHooks(hooks);
        }
        seen.boxes.clear();
        TapTrace(frame, 0);
        GroupSaveAsNamed(scripted, name);
        ASSERT_TRUE(TapPanel(frame, kFilesArrow));
        ASSERT_TRUE(TapPanel(frame, kSaveAsButton));
        Pump();
        plat::ce::SetTestHooks({});
        if (readOnly) {
            EXPECT_EQ(seen.boxes.size(), 1u) << seen.All().toStdString();
        }
        EXPECT_EQ(TreeNames(frame), (QStringList{QStringLiteral("meas_02"), QStringLiteral("meas_01")}));
        for (int i = 0; i < doc->m_pTraceList->GetCount(); ++i) {
            const TSorBlockOZMParameters* ozm = doc->m_pTraceList->GetItem(i)->m_pSorData->ozmParams;
            ASSERT_EQ(ozm->WLNamesW.size(), 1u);
            EXPECT_EQ(Q(ozm->WLNamesW[0]), DataPath(i == 0 ? "meas_01.sor" : "meas_02.sor"));
        }
        scripted.dialogAnswers.clear();

        seen.notices.clear();
        TapTrace(frame, 0);
        SystemKey(frame, Qt::Key_F2);
        EXPECT_EQ(seen.notices.size(), 1u) << seen.All().toStdString();
        EXPECT_EQ(OtherNames(data / "meas_01.sor"), std::vector<QString>{DataPath("meas_02.sor")});
        EXPECT_EQ(OtherNames(data / "meas_02.sor"), std::vector<QString>{DataPath("meas_01.sor")});
        for (const auto& e : fs::directory_iterator(data)) EXPECT_EQ(e.path().filename().string().find("rr"), std::string::npos);
        EXPECT_FALSE(fs::exists(data / "rotest_1310.sor") || fs::exists(data / "rotest_1550.sor"));
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

} // namespace apptest
