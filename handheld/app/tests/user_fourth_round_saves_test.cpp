// Lumetra as a user meets it, fourth round, around what a run keeps: a board that stops at any moment of a
// run leaves no partial trace saved, announced or listed under a file's name; a run resumed after the board
// came back measures its 1550 slot with the 1550 laser and its files name each other; a failed autosave
// leaves no planned name and says why; a group's Save As never writes one file twice; traces taken back
// from the measurement buffer and saved again keep naming each other.
#include "handheld/app/tests/simulated_board.h"
#include "handheld/app/tests/user_fourth_round_fixture.h"
#include "handheld/app/tests/user_round_saves.h"
#include "handheld/app/tests/user_round_steps.h"

#include "common/trace/sordata.h"
#include "handheld/dialogs/measbufferdlg.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/meas/meassession.h"
#include "handheld/view/view.h"
#include "platform/core/cp1251.h"
#include "sim/board/driver.h"

#include <QCryptographicHash>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTreeWidget>
#include <QWindow>

#include <csignal>
#include <map>
#include <sys/resource.h>

namespace apptest {
namespace {

QString Q(const TwString& s) { return QString::fromStdU16String(std::u16string(s.text, static_cast<size_t>(s.length))); }

std::unique_ptr<TSorData> ReadSor(const fs::path& file) {
    auto t = std::make_unique<TSorData>();
    EXPECT_EQ(t->LoadFromFile(plat::Utf8ToUtf16(file.string()).c_str()), 0) << file;
    return t;
}

std::vector<QString> OtherNames(const TSorData& t) {
    std::vector<QString> names;
    if (t.ozmParams)
        for (const TwString& n : t.ozmParams->WLNamesW) names.push_back(Q(n));
    return names;
}

// The fibre's loss per km between 1 and 6 km: tells a 1310 trace from a 1550 one whatever its header says.
double Slope(const TSorData& t) { return t.GetValueAtDistance(1, 1) - t.GetValueAtDistance(6, 1); }

int RowNamed(CMainFrame* frame, const QString& name) {
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name) return i;
    return -1;
}

// A trace listed under a file's name (a path); a default name such as a failed run's has no folder.
bool NamesAFile(const CTraceItem& item) { return Q(item.m_strPath).contains(QLatin1Char('\\')); }

// Calls `at(slot, update)` at every update of a running run that shows a new read-out, on the GUI thread
// while the run waits.
class RunWatch {
public:
    RunWatch(CLumetraDoc* doc, std::function<void(int, int)> at) : at_(std::move(at)) {
        connection_ = QObject::connect(doc, &CLumetraDoc::Updated, [this](int hint) {
            if (hint != 0 || !g_pMeasSession || !g_pMeasSession->IsRunning()) return;
            const int slot = g_pMeasSession->m_nCurrentSlot;
            at_(slot, ++updates[slot]);
        });
    }
    ~RunWatch() { QObject::disconnect(connection_); }
    std::map<int, int> updates;

private:
    std::function<void(int, int)> at_;
    QMetaObject::Connection connection_;
};

// What the user sees of the program on the simulated board: boxes OK'd and counted, the run's notices kept.
struct Watched {
    TScriptedUiServices& scripted;
    CMainFrame* frame;
    CLumetraDoc* doc;
    int boxes = 0;
    std::vector<QString> saved, notSaved;
    std::vector<QString> replaced; // the questions whether to replace a file, answered Yes
    std::function<void()> onSaved; // called while the run waits on its "saved" notice

    Watched(TScriptedUiServices& s, CMainFrame* f, CLumetraDoc* document) : scripted(s), frame(f), doc(document) {
        scripted.otherDialogs = [this](QDialog& d) {
            if (dynamic_cast<CMessageDlg*>(&d)) {
                ++boxes;
                return int(IDOK);
            }
            if (auto* q = dynamic_cast<CQuestionDlg*>(&d); q && q->m_strText.contains(QStringLiteral("Заменить?"))) {
                replaced.push_back(q->m_strText);
                QTest::mouseClick(q->GetDlgItem(IDOK), Qt::LeftButton);
                return q->result();
            }
            if (auto* n = dynamic_cast<CNoticeDlg*>(&d)) {
                if (n->m_strText.startsWith(QStringLiteral("ИЗМЕРЕНИЕ СОХРАНЕНО"))) {
                    saved.push_back(n->m_strText);
                    if (onSaved) onSaved();
                } else if (n->m_strText.contains(QStringLiteral("НЕ СОХРАНЕНО"))) {
                    notSaved.push_back(n->m_strText);
                }
                return int(IDOK);
            }
            ++scripted.unexpected;
            return int(IDCANCEL);
        };
    }
    ~Watched() { scripted.otherDialogs = nullptr; }

    // F3 (Save As): the name typed; the group question's text kept and answered.
    QString groupQuestion;
    void SaveAs(const QString& name, bool group) {
        NextDialog(scripted, [=, this](QDialog& d) {
            auto& dlg = dynamic_cast<CSaveFileDlg&>(d);
            QLineEdit* edit = dlg.Item<QLineEdit>(CSaveFileDlg::kName);
            edit->selectAll();
            QTest::keyClicks(edit, name);
            NextDialog(scripted, [=, this](QDialog& q) {
                auto& ask = dynamic_cast<CQuestionDlg&>(q);
                groupQuestion = ask.m_strText;
                QTest::mouseClick(ask.GetDlgItem(group ? IDOK : CQuestionDlg::kNo), Qt::LeftButton);
                return q.result();
            });
            QTest::keyClick(&d, Qt::Key_Return);
            return d.result();
        });
        doc->OnCmdMsg(CLumetraDoc::ID_FILE_SAVE_AS);
        Pump();
    }
    // Буфер: the entry `title` taken back; the question about its run's other traces answered.
    void FromBuffer(const QString& title, bool group) {
        NextDialog(scripted, [=, this](QDialog& d) {
            auto& dlg = dynamic_cast<CMeasBufferDlg&>(d);
            const auto found = dlg.m_list->findItems(title, Qt::MatchExactly);
            EXPECT_EQ(found.size(), 1) << title.toStdString();
            if (found.isEmpty()) return int(IDCANCEL);
            dlg.m_list->setCurrentItem(found.front());
            NextDialog(scripted, [=](QDialog& q) {
                QTest::mouseClick(static_cast<CQuestionDlg&>(q).GetDlgItem(group ? IDOK : CQuestionDlg::kNo), Qt::LeftButton);
                return q.result();
            });
            QTest::keyClick(&d, Qt::Key_Return);
            return d.result();
        });
        frame->m_pView->OnCmdMsg(CLumetraView::ID_MEAS_BUFFER);
        Pump();
    }
    void RemoveAll() {
        doc->OnCmdMsg(CLumetraDoc::ID_REMOVE_ALL);
        Pump();
    }
};

} // namespace

// The board stops at one moment of a run after another: in the middle of a read-out, while a cycle is
// awaited, with its link gone; early, halfway, at a slot's last read-out, in the second slot. Whatever is
// left, no file holds a partial trace, no "saved" notice announces one, and no trace listed under a file's
// name is one: a partial trace keeps a default name.
TEST_P(UserFourthRound, ABoardThatStopsLeavesNoPartialTraceSavedOrListed) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Watched user(scripted, frame, doc);

    // A run to its end: the averages of a finished trace, the read-outs a slot shows.
    std::map<int, int32_t> full; // by wavelength
    int perSlot = 0;
    {
        RunWatch watch(doc, [](int, int) {});
        MeasureToEnd(frame);
        perSlot = watch.updates[0];
    }
    ASSERT_EQ(user.boxes, 0);
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 2);
    for (int i = 0; i < 2; ++i) {
        const TSorData& t = *doc->m_pTraceList->GetItem(i)->m_pSorData;
        full[t.genParams->NW] = t.fxdParams->NAV;
    }
    ASSERT_GE(perSlot, 3) << "too few read-outs to stop a run between them";

    enum Fault { SilentReads, NoCycleEnd, LinkGone };
    struct Case {
        Fault fault;
        int slot, update; // 0: the slot's last read-out
        const char* what;
    };
    const Case cases[] = {
        {SilentReads, 0, 1, "reads unanswered after the first read-out"},
        {SilentReads, 0, perSlot / 2, "reads unanswered halfway"},
        {SilentReads, 0, perSlot - 1, "reads unanswered before the last read-out"},
        {SilentReads, 1, 2, "reads unanswered in the second slot"},
        {NoCycleEnd, 0, perSlot / 2, "no cycle end halfway"},
        {NoCycleEnd, 1, perSlot - 1, "no cycle end late in the second slot"},
        {LinkGone, 0, 1, "link gone after the first read-out"},
        {LinkGone, 0, perSlot - 1, "link gone before the last read-out"},
        {LinkGone, 1, perSlot / 2, "link gone halfway through the second slot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        user.RemoveAll();
        if (!g_pMeasSession->IsIdle()) g_pMeasSession->Stop(); // the last run given up: a new one starts
        Pump();
        const auto filesBefore = Sums(board->data);
        user.saved.clear();
        bool stopped = false;
        {
            RunWatch watch(doc, [&](int slot, int update) {
                if (stopped || slot != c.slot || update != c.update) return;
                stopped = true;
                if (c.fault == LinkGone) {
                    sim::board::DriverFaults faults;
                    faults.failControls = true;
                    board->board.Driver().SetFaults(faults);
                    return;
                }
                sim::board::AcquisitionFaults faults;
                (c.fault == SilentReads ? faults.silentReads : faults.missingCycleEnd) = 1000000;
                board->instrument.acquisition->SetFaults(faults);
            });
            MeasureToEnd(frame);
        }
        board->instrument.acquisition->SetFaults({});
        board->board.Driver().SetFaults({});
        ASSERT_TRUE(stopped) << "the run never reached that moment";

        // Files: the new ones are whole traces, one per "saved" notice.
        size_t added = 0;
        for (const auto& [name, sum] : Sums(board->data)) {
            if (filesBefore.count(name)) continue;
            ++added;
            auto t = ReadSor(board->data / name);
            EXPECT_EQ(t->fxdParams->NAV, full[t->genParams->NW]) << name << " holds a partial trace";
        }
        EXPECT_EQ(user.saved.size(), added);
        // The list: a trace under a file's name is a whole one.
        for (int i = 0; i < doc->m_pTraceList->GetCount(); ++i) {
            const CTraceItem& item = *doc->m_pTraceList->GetItem(i);
            if (!NamesAFile(item)) continue;
            EXPECT_EQ(item.m_pSorData->fxdParams->NAV, full[item.m_pSorData->genParams->NW])
                << Q(item.m_strPath).toStdString() << " is listed under a file's name but partial";
        }
    }
    EXPECT_EQ(scripted.unexpected, 0);
}

// The board's link goes as the 1550 slot starts (1310 saved); the box OK'd, the board started again, and
// MEASURE resumes: the 1550 file holds what the 1550 laser measured, and the run's two files name each other.
TEST_P(UserFourthRound, AResumedRunsSlotIsMeasuredWithItsOwnLaser) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Watched user(scripted, frame, doc);
    MeasureToEnd(frame);
    ASSERT_EQ(user.saved.size(), 2u);
    const auto good1310 = ReadSor(board->data / "meas_01.sor");
    const auto good1550 = ReadSor(board->data / "meas_02.sor");
    ASSERT_EQ(good1550->genParams->NW, 1550);
    ASSERT_GT(std::abs(Slope(*good1310) - Slope(*good1550)), 0.5) << "the two wavelengths cannot be told apart";

    user.onSaved = [&] {
        sim::board::AcquisitionFaults faults;
        faults.missingCycleEnd = 1000000;
        board->instrument.acquisition->SetFaults(faults);
    };
    MeasureToEnd(frame);
    user.onSaved = nullptr;
    ASSERT_EQ(user.boxes, 1);
    ASSERT_TRUE(fs::exists(board->data / "meas_03.sor"));
    ASSERT_FALSE(fs::exists(board->data / "meas_04.sor"));

    // The board started again: it greets from its monitor, its program to be loaded anew.
    board->instrument.acquisition->SetFaults({});
    board->board.Sim().Reset();
    MeasureToEnd(frame);
    EXPECT_EQ(user.boxes, 1);
    ASSERT_TRUE(fs::exists(board->data / "meas_04.sor"));
    const auto resumed = ReadSor(board->data / "meas_04.sor");
    EXPECT_EQ(resumed->genParams->NW, 1550);
    EXPECT_EQ(resumed->fxdParams->AW, good1550->fxdParams->AW);
    EXPECT_NEAR(Slope(*resumed), Slope(*good1550), 0.1) << "the 1550 file holds another laser's trace";
    const auto first = ReadSor(board->data / "meas_03.sor");
    EXPECT_EQ(OtherNames(*first), std::vector<QString>{QStringLiteral("\\Hard Disk\\Data\\meas_04.sor")});
    EXPECT_EQ(OtherNames(*resumed), std::vector<QString>{QStringLiteral("\\Hard Disk\\Data\\meas_03.sor")});
    EXPECT_EQ(scripted.unexpected, 0);
}

// The disk has no room for the run's files: both traces are listed under default names, the box says why,
// and the next run's files take the next numbers. SAVE on an unsaved trace asks for a name and writes over
// nothing.
TEST_P(UserFourthRound, AFailedSaveLeavesNoPlannedNameAndSaysWhy) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Watched user(scripted, frame, doc);
    MeasureToEnd(frame);
    ASSERT_EQ(user.saved.size(), 2u);
    {
        FileSizeLimit full(64);
        MeasureToEnd(frame);
    }
    EXPECT_EQ(user.boxes, 0);
    ASSERT_EQ(user.notSaved.size(), 2u);
    for (const QString& text : user.notSaved)
        EXPECT_TRUE(text.contains(QStringLiteral("Недостаточно места на диске"))) << text.toStdString();
    EXPECT_FALSE(fs::exists(board->data / "meas_03.sor"));
    QTreeWidget* tree = frame->m_wndControlPanel.m_tree;
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 4);
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(NamesAFile(*doc->m_pTraceList->GetItem(i))) << Q(doc->m_pTraceList->GetItem(i)->m_strPath).toStdString();
        EXPECT_FALSE(tree->topLevelItem(i)->text(0).startsWith(QStringLiteral("meas_"))) << tree->topLevelItem(i)->text(0).toStdString();
    }

    MeasureToEnd(frame);
    EXPECT_EQ(user.saved.size(), 4u);
    EXPECT_TRUE(fs::exists(board->data / "meas_03.sor"));
    EXPECT_TRUE(fs::exists(board->data / "meas_04.sor"));
    const auto before = Sums(board->data);
    // The unsaved 1550 trace of the run that failed: SAVE asks for a name.
    int asked = 0;
    OnNextDialog([&](QDialog& d) {
        EXPECT_NE(dynamic_cast<CSaveFileDlg*>(&d), nullptr);
        ++asked;
        return int(IDCANCEL);
    });
    TapTrace(frame, 2);
    ASSERT_EQ(doc->m_pTraceList->GetItem(2)->m_pSorData->genParams->NW, 1550);
    SystemKey(frame, Qt::Key_F2);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(Sums(board->data), before);
    EXPECT_EQ(scripted.unexpected, 0);
}

// Save As on a group holding two traces of one wavelength (a run's saved group and a copy of its 1550
// trace taken back from the buffer, its index changed): the question lists each file once, and each file
// holds one trace that names the other wavelength's file, never itself.
TEST_P(UserFourthRound, AGroupSaveAsNeverWritesOneFileTwice) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Watched user(scripted, frame, doc);
    MeasureToEnd(frame);
    ASSERT_EQ(user.saved.size(), 2u);
    TapTrace(frame, 0);
    user.SaveAs(QStringLiteral("line"), true);
    ASSERT_TRUE(fs::exists(board->data / "line_1550.sor"));
    ASSERT_TRUE(fs::exists(board->data / "line_1310.sor"));

    user.FromBuffer(QStringLiteral("meas_02"), false);
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 3);
    CTraceItem* copy = doc->m_pTraceList->GetItem(2);
    ASSERT_EQ(copy->m_pSorData->genParams->NW, 1550);
    copy->m_pSorData->fxdParams->GI = 146825; // the copy's index changed: its trace differs
    const int listed = RowNamed(frame, QStringLiteral("line_1550"));
    ASSERT_GE(listed, 0);
    const int32_t listedIndex = doc->m_pTraceList->GetItem(listed)->m_pSorData->fxdParams->GI;
    ASSERT_NE(listedIndex, 146825);
    TapTrace(frame, listed);
    user.SaveAs(QStringLiteral("line"), true);
    // Each file asked about once, each written once.
    EXPECT_EQ(user.replaced.size(), 2u);
    EXPECT_EQ(user.groupQuestion.count(QStringLiteral("line_1550.sor")), 1) << user.groupQuestion.toStdString();
    EXPECT_EQ(user.groupQuestion.count(QStringLiteral("line_1310.sor")), 1) << user.groupQuestion.toStdString();
    const auto t1550 = ReadSor(board->data / "line_1550.sor");
    const auto t1310 = ReadSor(board->data / "line_1310.sor");
    EXPECT_EQ(t1550->fxdParams->GI, listedIndex);
    EXPECT_EQ(OtherNames(*t1550), std::vector<QString>{QStringLiteral("\\Hard Disk\\Data\\line_1310.sor")});
    EXPECT_EQ(OtherNames(*t1310), std::vector<QString>{QStringLiteral("\\Hard Disk\\Data\\line_1550.sor")});
    EXPECT_EQ(scripted.unexpected, 0);
}

// A run's two files name each other; the traces removed, taken back from the buffer with their group and
// saved again (F2): the files are as they were, each still naming the other.
TEST_P(UserFourthRound, AReSaveKeepsTheOtherWavelengthsName) {
    if (!fs::is_directory(SIM_HANDHELD_ROOT)) GTEST_SKIP() << SIM_HANDHELD_ROOT << " was not laid out";
    ASSERT_NO_FATAL_FAILURE(LaunchOnBoard());
    Watched user(scripted, frame, doc);
    MeasureToEnd(frame);
    ASSERT_EQ(user.saved.size(), 2u);
    const auto before = Sums(board->data);
    ASSERT_EQ(OtherNames(*ReadSor(board->data / "meas_01.sor")), std::vector<QString>{QStringLiteral("\\Hard Disk\\Data\\meas_02.sor")});

    user.RemoveAll();
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 0);
    user.FromBuffer(QStringLiteral("meas_01"), true);
    ASSERT_EQ(doc->m_pTraceList->GetCount(), 2);
    TapTrace(frame, 0);
    OnNextDialog([](QDialog& d) {
        EXPECT_NE(dynamic_cast<CNoticeDlg*>(&d), nullptr);
        return int(IDOK);
    });
    SystemKey(frame, Qt::Key_F2);
    EXPECT_EQ(OtherNames(*ReadSor(board->data / "meas_01.sor")), std::vector<QString>{QStringLiteral("\\Hard Disk\\Data\\meas_02.sor")});
    EXPECT_EQ(OtherNames(*ReadSor(board->data / "meas_02.sor")), std::vector<QString>{QStringLiteral("\\Hard Disk\\Data\\meas_01.sor")});
    EXPECT_EQ(Sums(board->data), before);
    EXPECT_EQ(scripted.unexpected, 0);
}

} // namespace apptest
