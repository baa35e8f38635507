// Lumetra as a user meets it, seventh round, around names and saves: whatever holds a name (a file, a
// folder, a link leading anywhere) is never written over nor through, and a run's trace takes the next
// free number; a group Save As writes all of its files or none, and the traces keep their names and links;
// SAVE never replaces a file changed after its check; the settings refuse an autosave name the disk cannot
// hold; no please-wait window stands behind a box.
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_round_saves.h"
#include "handheld/app/tests/user_round_steps.h"
#include "handheld/app/tests/user_seventh_round_fixture.h"

#include "common/trace/sordata.h"
#include "handheld/controls/keyboard.h"
#include "handheld/dialogs/measparamsdlg.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/kit/strings.h"
#include "handheld/meas/meassession.h"
#include "platform/ce/device.h"
#include "sim/board/acquisition.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

// The helpers live in a namespace of this file's own: the test program compiles as one unit.
namespace apptest::seventh_names {

QString Q(const TwString& s) { return QString::fromStdU16String(std::u16string(s.text, static_cast<size_t>(s.length))); }
QString InData(const std::string& name) { return QStringLiteral("\\Hard Disk\\Data\\") + QString::fromStdString(name); }
std::string NameOf(const QString& devicePath) { return devicePath.mid(devicePath.lastIndexOf(QLatin1Char('\\')) + 1).toStdString(); }

std::unique_ptr<TSorData> ReadTrace(const fs::path& file) {
    auto t = std::make_unique<TSorData>();
    EXPECT_EQ(t->LoadFromFile(file.c_str()), 0) << file;
    return t;
}

// The other wavelengths' files a trace file names.
std::vector<QString> NamedOthers(const fs::path& file) {
    std::vector<QString> names;
    const auto t = ReadTrace(file);
    if (t->ozmParams)
        for (const TwString& n : t->ozmParams->WLNamesW) names.push_back(Q(n));
    return names;
}

std::vector<QString> ItemNamesOthers(const CTraceItem& item) {
    std::vector<QString> names;
    if (const TSorBlockOZMParameters* ozm = item.m_pSorData->ozmParams)
        for (const TwString& n : ozm->WLNamesW) names.push_back(Q(n));
    return names;
}

QStringList Tree(CMainFrame* frame) {
    QStringList names;
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) names << tree->topLevelItem(i)->text(0);
    return names;
}

void Write(const fs::path& file, const std::string& bytes) { std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes; }

bool HoldsTemporaries(const fs::path& folder) {
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".tmp-") != std::string::npos) return true;
    return false;
}

bool PleaseWaitShown() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (dynamic_cast<CWaitDlg*>(w) && w->isVisible()) return true;
    return false;
}

// Every notice and box the user reads, kept and closed; a run's "saved" notices counted, and the boxes
// that showed while a please-wait window still stood.
struct Heard {
    TScriptedUiServices& scripted;
    std::vector<QString> texts;
    int saved = 0;
    int overPleaseWait = 0;
    explicit Heard(TScriptedUiServices& s) : scripted(s) {
        scripted.otherDialogs = [this](QDialog& d) {
            if (PleaseWaitShown()) ++overPleaseWait;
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
    ~Heard() { scripted.otherDialogs = nullptr; }
    int Count(const QString& part) const {
        return static_cast<int>(std::count_if(texts.begin(), texts.end(), [&](const QString& t) { return t.contains(part); }));
    }
    std::string All() const { return QStringList(texts.begin(), texts.end()).join(QStringLiteral(" | ")).toStdString(); }
    void Clear() {
        texts.clear();
        saved = 0;
    }
};

// What may stand under a name besides nothing.
enum class Holder { File, Folder, LinkOut, DanglingLink };

const char* HolderName(Holder h) {
    switch (h) {
    case Holder::File: return "a file";
    case Holder::Folder: return "a folder";
    case Holder::LinkOut: return "a link to a file outside the device";
    case Holder::DanglingLink: return "a link to nothing";
    }
    return "";
}

void Put(Holder h, const fs::path& at, const fs::path& outside, const std::string& bytes) {
    switch (h) {
    case Holder::File: Write(at, bytes); break;
    case Holder::Folder: fs::create_directory(at); break;
    case Holder::LinkOut: fs::create_symlink(outside, at); break;
    case Holder::DanglingLink: fs::create_symlink(outside.parent_path() / "nothing_here.sor", at); break;
    }
}

bool StillThere(Holder h, const fs::path& at, const fs::path& outside, const std::string& bytes) {
    const fs::file_status st = fs::symlink_status(at);
    switch (h) {
    case Holder::File: return fs::is_regular_file(st) && Slurp(at) == bytes;
    case Holder::Folder: return fs::is_directory(st);
    case Holder::LinkOut: return fs::is_symlink(st) && fs::read_symlink(at) == outside;
    case Holder::DanglingLink: return fs::is_symlink(st);
    }
    return false;
}

// The next question answered "Да".
void AnswerYes(TScriptedUiServices& scripted) {
    NextDialog(scripted, [](QDialog& q) {
        QTest::mouseClick(static_cast<CQuestionDlg&>(q).GetDlgItem(IDOK), Qt::LeftButton);
        return q.result();
    });
}

// Save As with `name` typed and the group saved together ("Да", then `replaceQuestions` more "Да"); whether
// the dialog still stood after its Enter (it is then left with Esc).
bool GroupSaveAs(TScriptedUiServices& scripted, CLumetraDoc* doc, const QString& name, int replaceQuestions = 0) {
    bool stayed = false;
    NextDialog(scripted, [&](QDialog& d) {
        QLineEdit* edit = dynamic_cast<CSaveFileDlg&>(d).Item<QLineEdit>(CSaveFileDlg::kName);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, name);
        for (int i = 0; i <= replaceQuestions; ++i) AnswerYes(scripted);
        QTest::keyClick(&d, Qt::Key_Return);
        stayed = d.isVisible();
        if (stayed) QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    doc->OnCmdMsg(CLumetraDoc::ID_FILE_SAVE_AS);
    Pump();
    scripted.dialogAnswers.clear();
    return stayed;
}

// Typed key by key, letters beyond ASCII too (as a keyboard with that layout sends them).
void TypeText(QWidget* w, const QString& text) {
    for (const QChar ch : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(w, &press);
        QApplication::sendEvent(w, &release);
    }
}

// SETTINGS (F11): the first wavelength's autosave name typed on its keyboard as `name`, then OK.
void TypeFirstAutosaveName(TScriptedUiServices& scripted, CMainFrame* frame, const QString& name) {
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
            TypeText(edit, name);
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

const QString kNeverTold[] = {QStringLiteral("Is a directory"), QStringLiteral("Папка не найдена"), QStringLiteral("НЕ СОХРАНЕНО")};

// Something appears under the name the 1550 slot chose while it measures (a file, a folder, a link out of
// the device, a link to nothing): it is kept as it was, the trace takes the next free number, the notice
// says what held the name, and the run's files name each other.
TEST_P(UserSeventhRound, WhateverTakesARunsChosenNameIsKeptAndTheTraceTakesTheNextNumber) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Heard heard(scripted);
    const fs::path outside = dir / "outside.sor";
    const std::string outsideBytes = "a file of the host, outside the device";
    Write(outside, outsideBytes);
    struct Case {
        Holder holder;
        const char* told;
    };
    const Case cases[] = {{Holder::File, "занято другим файлом: он не заменён"},
                          {Holder::Folder, "занято папкой: она не заменена"},
                          {Holder::LinkOut, "занято ссылкой"},
                          {Holder::DanglingLink, "занято ссылкой"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(HolderName(c.holder));
        doc->OnRemoveAllTraces();
        Pump();
        heard.Clear();
        QString chosen;
        std::string copied;
        const auto connection = QObject::connect(doc, &CLumetraDoc::Updated, [&](int) {
            CTraceList& list = *doc->m_pTraceList;
            if (!chosen.isEmpty() || list.GetCount() < 2 || list.GetItem(0)->m_pSorData->genParams->NW != 1550) return;
            chosen = Q(list.GetItem(0)->m_strPath);
            copied = Slurp(board->data / NameOf(Q(list.GetItem(1)->m_strPath)));
            Put(c.holder, board->data / NameOf(chosen), outside, copied);
        });
        MeasureToEnd(frame);
        QObject::disconnect(connection);
        ASSERT_FALSE(chosen.isEmpty()) << "the 1550 slot chose no name";
        EXPECT_EQ(heard.saved, 2) << heard.All();
        EXPECT_TRUE(StillThere(c.holder, board->data / NameOf(chosen), outside, copied));
        EXPECT_EQ(Slurp(outside), outsideBytes);
        ASSERT_EQ(doc->m_pTraceList->GetCount(), 2);
        const QString saved1550 = Q(doc->m_pTraceList->GetItem(0)->m_strPath);
        const QString saved1310 = Q(doc->m_pTraceList->GetItem(1)->m_strPath);
        EXPECT_NE(saved1550, chosen);
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(board->data / NameOf(saved1550)))) << saved1550.toStdString();
        EXPECT_EQ(ReadTrace(board->data / NameOf(saved1550))->genParams->NW, 1550);
        EXPECT_EQ(NamedOthers(board->data / NameOf(saved1550)), std::vector<QString>{saved1310});
        EXPECT_EQ(NamedOthers(board->data / NameOf(saved1310)), std::vector<QString>{saved1550});
        EXPECT_EQ(heard.Count(QStringLiteral("Имя %1 %2").arg(QString::fromStdString(NameOf(chosen)), QString::fromUtf8(c.told))), 1)
            << heard.All();
        for (const QString& never : kNeverTold) EXPECT_EQ(heard.Count(never), 0) << heard.All();
    }
    EXPECT_EQ(heard.overPleaseWait, 0);
    EXPECT_EQ(scripted.unexpected, 0);
}

// A folder or a link out of the device under a name the user gives in Save As is refused with the reason,
// the dialog stays, nothing is written. SAVE while a folder or a link holds a trace's file offers Save As
// and writes nothing over it nor through it.
TEST_P(UserSeventhRound, SaveAsAndSaveNeverWriteOverAFolderNorThroughALink) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Heard heard(scripted);
    MeasureToEnd(frame);
    ASSERT_EQ(heard.saved, 2);
    const fs::path data = board->data;
    const fs::path outside = dir / "outside.sor";
    const std::string outsideBytes = "a file of the host, outside the device";
    Write(outside, outsideBytes);
    const auto sums = Sums(data);
    for (const Holder h : {Holder::Folder, Holder::LinkOut}) {
        SCOPED_TRACE(HolderName(h));
        const fs::path held = data / "held_1310.sor";
        Put(h, held, outside, {});
        heard.Clear();
        TapTrace(frame, 0);
        EXPECT_TRUE(GroupSaveAs(scripted, doc, QStringLiteral("held"))) << "the dialog stays for another name";
        const QString told = h == Holder::Folder ? QStringLiteral("held_1310.sor стоит папка") : QStringLiteral("held_1310.sor стоит ссылка");
        EXPECT_EQ(heard.Count(told), 1) << heard.All();
        EXPECT_FALSE(fs::exists(data / "held_1550.sor"));
        EXPECT_TRUE(StillThere(h, held, outside, {}));
        EXPECT_EQ(Tree(frame), (QStringList{QStringLiteral("meas_02"), QStringLiteral("meas_01")}));
        fs::remove(held);

        // The run's 1310 file gone, and a folder or a link in its place: SAVE on the 1550 trace.
        const std::string kept = Slurp(data / "meas_01.sor");
        fs::remove(data / "meas_01.sor");
        Put(h, data / "meas_01.sor", outside, {});
        heard.Clear();
        bool offered = false;
        NextDialog(scripted, [&](QDialog& d) {
            offered = dynamic_cast<CSaveFileDlg*>(&d) != nullptr;
            QTest::keyClick(&d, Qt::Key_Escape);
            return d.result();
        });
        TapTrace(frame, 0);
        SystemKey(frame, Qt::Key_F2);
        scripted.dialogAnswers.clear();
        EXPECT_TRUE(offered) << "SAVE offers Save As";
        EXPECT_TRUE(StillThere(h, data / "meas_01.sor", outside, {}));
        EXPECT_EQ(Md5(data / "meas_02.sor"), sums.at("meas_02.sor"));
        EXPECT_EQ(Slurp(outside), outsideBytes);
        for (const QString& never : kNeverTold) EXPECT_EQ(heard.Count(never), 0) << heard.All();
        fs::remove(data / "meas_01.sor");
        Write(data / "meas_01.sor", kept);
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// A group Save As that cannot write every file writes none: the card holds one file only, a file appears
// where the second goes, or the second file the user agreed to replace is replaced from outside before its
// rename (on a file system that swaps two names and on one that cannot). Nothing the save met is lost, the
// box says no file of the group was written, the traces keep their names and links, and SAVE writes the
// run's own files naming each other. With nothing in the way both are written, naming each other.
TEST_P(UserSeventhRound, AGroupSaveAsWritesEveryFileOrNoneAndTheTracesKeepTheirNamesAndLinks) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Heard heard(scripted);
    MeasureToEnd(frame);
    ASSERT_EQ(heard.saved, 2);
    const fs::path data = board->data;
    const auto sums = Sums(data);
    enum class Fault { None, CardFullAfterOneFile, FileAppearsAtTheSecond, ReplacedFileChangedAtItsRename };
    struct Case {
        Fault fault;
        bool canSwap;
        const char* name;
        const char* reason;
    };
    const Case cases[] = {
        {Fault::CardFullAfterOneFile, true, "full", "Недостаточно места на диске"},
        {Fault::FileAppearsAtTheSecond, true, "race", "Под этим именем уже стоит другой файл"},
        {Fault::ReplacedFileChangedAtItsRename, true, "swap", "Под этим именем уже стоит другой файл"},
        {Fault::ReplacedFileChangedAtItsRename, false, "aside", "Под этим именем уже стоит другой файл"},
        {Fault::None, true, "both", nullptr},
    };
    const std::string outsider = "put there by another program";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path first = data / (std::string(c.name) + "_1550.sor"), second = data / (std::string(c.name) + "_1310.sor");
        const bool replacing = c.fault == Fault::ReplacedFileChangedAtItsRename;
        if (replacing) {
            Write(first, "an older 1550 file");
            Write(second, "an older 1310 file");
        }
        int writes = 0;
        plat::ce::TestHooks hooks;
        hooks.failWith = [&](const char* op, const std::string& path) -> int {
            const std::string o = op;
            if (o == "exchange" && !c.canSwap) return EINVAL;
            if (c.fault == Fault::CardFullAfterOneFile && o == "write" && fs::path(path).filename().string().rfind(c.name, 0) == 0)
                return ++writes > 1 ? ENOSPC : 0;
            if ((c.fault == Fault::FileAppearsAtTheSecond || replacing) && o == "rename" && path == second.string()) {
                const fs::path scratch = data.parent_path() / "scratch";
                Write(scratch, outsider);
                fs::rename(scratch, second);
            }
            return 0;
        };
        plat::ce::SetTestHooks(hooks);
        heard.Clear();
        TapTrace(frame, 0);
        EXPECT_FALSE(GroupSaveAs(scripted, doc, QString::fromUtf8(c.name), replacing ? 2 : 0));
        plat::ce::SetTestHooks({});
        EXPECT_FALSE(HoldsTemporaries(data));
        if (c.fault == Fault::None) {
            EXPECT_EQ(heard.Count(hh::Str(34986)), 1) << heard.All();
            EXPECT_EQ(NamedOthers(first), std::vector<QString>{InData("both_1310.sor")});
            EXPECT_EQ(NamedOthers(second), std::vector<QString>{InData("both_1550.sor")});
            EXPECT_EQ(Tree(frame), (QStringList{QStringLiteral("both_1550"), QStringLiteral("both_1310")}));
            continue;
        }
        EXPECT_EQ(heard.Count(QStringLiteral("Ни один файл группы не записан: рефлектограммы сохранили прежние имена и ссылки")), 1)
            << heard.All();
        EXPECT_EQ(heard.Count(QString::fromUtf8(c.reason)), 1) << heard.All();
        EXPECT_EQ(heard.Count(hh::Str(34986)), 0) << heard.All();
        if (replacing) {
            EXPECT_EQ(Slurp(first), "an older 1550 file") << "the file replaced first is put back";
            EXPECT_EQ(Slurp(second), outsider);
        } else {
            EXPECT_FALSE(fs::exists(first));
            EXPECT_EQ(fs::exists(second), c.fault == Fault::FileAppearsAtTheSecond);
            if (fs::exists(second)) {
                EXPECT_EQ(Slurp(second), outsider);
            }
        }
        EXPECT_EQ(Tree(frame), (QStringList{QStringLiteral("meas_02"), QStringLiteral("meas_01")}));
        EXPECT_EQ(ItemNamesOthers(*doc->m_pTraceList->GetItem(0)), std::vector<QString>{InData("meas_01.sor")});
        EXPECT_EQ(ItemNamesOthers(*doc->m_pTraceList->GetItem(1)), std::vector<QString>{InData("meas_02.sor")});

        // SAVE goes to the run's own files, as they were.
        heard.Clear();
        TapTrace(frame, 0);
        SystemKey(frame, Qt::Key_F2);
        EXPECT_EQ(heard.Count(hh::Str(34986)), 1) << heard.All();
        for (const char* name : {"meas_01.sor", "meas_02.sor"}) EXPECT_EQ(Md5(data / name), sums.at(name)) << name;
        EXPECT_EQ(NamedOthers(data / "meas_01.sor"), std::vector<QString>{InData("meas_02.sor")});
        EXPECT_EQ(NamedOthers(data / "meas_02.sor"), std::vector<QString>{InData("meas_01.sor")});
        fs::remove(first);
        fs::remove(second);
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// The trace's file is replaced from outside, or written over in place, between SAVE's check and its
// rename (on a file system that swaps two names and on one that cannot): the outside file stays byte for
// byte, the box says it was not replaced, no working file is left. Untouched, SAVE writes as before.
TEST_P(UserSeventhRound, SaveNeverReplacesAFileChangedAfterItsCheck) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Heard heard(scripted);
    MeasureToEnd(frame);
    ASSERT_EQ(heard.saved, 2);
    const fs::path data = board->data, target = data / "meas_02.sor";
    const std::string own = Slurp(target);
    const std::string outsider(own.size(), 'x'); // as long as the trace's: only the content tells
    enum class Change { None, ReplacedByAnother, WrittenOverInPlace };
    struct Case {
        Change change;
        bool canSwap;
        const char* what;
    };
    const Case cases[] = {{Change::None, true, "untouched"},
                          {Change::ReplacedByAnother, true, "replaced by another file"},
                          {Change::WrittenOverInPlace, true, "written over in place"},
                          {Change::ReplacedByAnother, false, "replaced, no swap"},
                          {Change::WrittenOverInPlace, false, "written over, no swap"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plat::ce::TestHooks hooks;
        hooks.failWith = [&](const char* op, const std::string& path) -> int {
            const std::string o = op;
            if (o == "exchange" && !c.canSwap) return EINVAL;
            if (o != "rename" || path != target.string()) return 0;
            if (c.change == Change::ReplacedByAnother) {
                const fs::path scratch = data.parent_path() / "scratch";
                Write(scratch, outsider);
                fs::rename(scratch, target);
            } else if (c.change == Change::WrittenOverInPlace) {
                Write(target, outsider);
            }
            return 0;
        };
        plat::ce::SetTestHooks(hooks);
        heard.Clear();
        TapTrace(frame, 0);
        SystemKey(frame, Qt::Key_F2);
        plat::ce::SetTestHooks({});
        EXPECT_FALSE(HoldsTemporaries(data));
        EXPECT_EQ(Q(doc->m_pTraceList->GetItem(0)->m_strPath), InData("meas_02.sor"));
        EXPECT_EQ(NamedOthers(data / "meas_01.sor"), std::vector<QString>{InData("meas_02.sor")});
        if (c.change == Change::None) {
            EXPECT_EQ(heard.Count(hh::Str(34986)), 1) << heard.All();
            EXPECT_EQ(Slurp(target), own);
            continue;
        }
        EXPECT_EQ(Slurp(target), outsider);
        EXPECT_EQ(heard.Count(QStringLiteral("Невозможно сохранить файл:\n\\Hard Disk\\Data\\meas_02.sor\n"
                                             "Под этим именем уже стоит другой файл: он не заменён")),
                  1)
            << heard.All();
        Write(target, own);
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// The settings refuse an autosave name whose files the disk cannot hold (counted in bytes: a Cyrillic
// letter takes two) and say the limit; the name kept is the one before, and the runs save both
// wavelengths. The longest name that fits is taken and the run saves under it.
TEST_P(UserSeventhRound, TheSettingsRefuseAnAutosaveNameTooLongForTheDisk) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Heard heard(scripted);
    struct Case {
        QString name;
        int bytes;
        bool taken;
    };
    const Case cases[] = {{QString(250, QLatin1Char('n')), 250, false},
                          {QString(130, QChar(0x0436)), 260, false},
                          {QString(CMeasSession::kMaxPrefixBytes, QLatin1Char('n')), CMeasSession::kMaxPrefixBytes, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        heard.Clear();
        TypeFirstAutosaveName(scripted, frame, c.name);
        const QString refused = QStringLiteral("Слишком длинное имя файла: %1 байт при 247 возможных.").arg(c.bytes);
        EXPECT_EQ(heard.Count(refused), c.taken ? 0 : 1) << heard.All();
        EXPECT_EQ(QString::fromStdU16String(g_pMeasSession->m_astrAutosavePrefix[0]), c.taken ? c.name : QStringLiteral("meas"));
        doc->OnRemoveAllTraces();
        heard.Clear();
        MeasureToEnd(frame);
        EXPECT_EQ(heard.saved, 2) << heard.All();
        EXPECT_EQ(heard.Count(QStringLiteral("Слишком длинное имя файла")), 0) << heard.All();
        if (c.taken) {
            EXPECT_TRUE(fs::is_regular_file(board->data / (c.name.toStdString() + "_01.sor")));
        }
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// A run that ends with its error box before any trace (the board silent), and one refused for a full list:
// the please-wait window is gone before the box shows.
TEST_P(UserSeventhRound, NoPleaseWaitWindowStandsBehindABox) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Heard heard(scripted);
    sim::board::AcquisitionFaults faults;
    faults.missingCycleEnd = 1000000;
    board->instrument.acquisition->SetFaults(faults);
    MeasureToEnd(frame);
    board->instrument.acquisition->SetFaults({});
    EXPECT_EQ(heard.Count(hh::Str(35145)), 1) << heard.All();
    EXPECT_EQ(heard.overPleaseWait, 0);

    if (!g_pMeasSession->IsIdle()) g_pMeasSession->Stop();
    Pump();
    auto trace = Generated();
    for (int i = 0; i < 8; ++i) ASSERT_NO_FATAL_FAILURE(OpenTrace(*trace, "listed_" + std::to_string(i) + ".sor"));
    heard.Clear();
    MeasureToEnd(frame);
    EXPECT_EQ(heard.Count(QStringLiteral("НЕ МОЖЕТ БЫТЬ ВЫПОЛНЕНО")), 1) << heard.All();
    EXPECT_EQ(heard.overPleaseWait, 0);
    EXPECT_EQ(scripted.unexpected, 0);
}

} // namespace apptest::seventh_names
