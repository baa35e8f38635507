// The document's file and trace-list commands, through their dialogs.
#include "handheld/doc/doc.h"
#include "handheld/filedlg/adddlg.h"
#include "handheld/filedlg/opendlg.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/filemgr/tests/filemgr_fixture.h"
#include "handheld/meas/measmodule.h"
#include "handheld/view/tracelist.h"
#include "platform/ce/device.h"

#include "common/trace/sordata.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>

#include <cerrno>

namespace {

// Runs the document's file and trace-list commands end to end, with real trace files under the
// fixture's device folders. A test first queues what is to happen in each dialog it expects, in
// the order the dialogs will open, then calls the command, which runs through those dialogs before
// it returns. Afterwards the test checks the trace list, the files on disk, the texts shown and
// the hints the document sent. Where a measurement matters, the test points the global session at
// a local object and clears the pointer again at its end.
QString Q(const TwString& s) { return QString::fromStdU16String(std::u16string(s.text, static_cast<size_t>(s.length))); }

class HandheldDocCommands : public FileMgrTest {
protected:
    CLumetraDoc doc{nullptr};
    // The argument of each Updated signal, in the order sent, so back() tells how the last command
    // announced its change and an empty list tells that nothing was announced.
    std::vector<int> hints;

    void SetUp() override {
        FileMgrTest::SetUp();
        QObject::connect(&doc, &CLumetraDoc::Updated, [this](int hint) { hints.push_back(hint); });
    }
    // Generates a trace, sets its wavelength and the names of its partner files, and saves it in
    // the real file format. A failed ASSERT here ends only this helper, and the test that called
    // it runs on.
    void WriteTrace(const std::string& relative, int nw, std::vector<std::u16string> others = {}, uint64_t seed = 5) {
        std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
        auto trace = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(seed));
        trace->genParams->NW = static_cast<int16_t>(nw);
        // The count is set before the loop because the loop assigns both name lists by index; the
        // narrow name is made from the wide one, so the two agree.
        trace->ozmParams->SetWavelengthNameCount(static_cast<int>(others.size()));
        for (size_t i = 0; i < others.size(); ++i) {
            trace->ozmParams->WLNamesW[i] = TwString(others[i].c_str());
            trace->ozmParams->WLNames[i] = trace->ozmParams->WLNamesW[i].ToNarrow();
        }
        ASSERT_EQ(sim::fibre::SaveSorFile(*trace, Host(relative).c_str()), 0);
    }
    // Uses EXPECT because ASSERT can't be used in a function that returns a value. After a failed
    // load the caller still gets an object, and the failure names the file.
    std::unique_ptr<TSorData> ReadTrace(const std::string& relative) {
        auto t = std::make_unique<TSorData>();
        EXPECT_EQ(t->LoadFromFile(Host(relative).c_str()), 0) << relative;
        return t;
    }
    // A measured trace: no file yet.
    CTraceItem* Measured(int nw, int group) {
        auto* item = new CTraceItem(TwString(u""));
        auto trace = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(7));
        item->m_pSorData->Assign(trace.get());
        // Set after Assign, which would otherwise bring in the generated trace's own wavelength.
        // The seed is fixed, so measured traces differ just in wavelength and group.
        item->m_pSorData->genParams->NW = static_cast<int16_t>(nw);
        item->m_nGroup = group;
        return item;
    }
    static void Settle() { QCoreApplication::sendPostedEvents(); }
    static void Tap(QTreeWidget* tree, const QString& path) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if (!(*it)->text(0).isEmpty() && hh::GetTreeItemPath(*it, tree, hh::SorExt()) == path) {
                tree->scrollToItem(*it);
                QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(*it).center());
                Settle();
                return;
            }
        ADD_FAILURE() << "no item " << path.toStdString();
    }
    // The open dialog: the file at `path` is chosen.
    void OpenChooses(const QString& path) {
        // Captures by copy: the callback runs when the command opens the dialog, after this helper
        // has returned and its parameter is gone.
        OnNextDialog([=](QDialog& d) {
            auto& dlg = dynamic_cast<COpenFileDlg&>(d);
            Settle();
            // Going to the first top-level item before the wanted path makes the result
            // independent of what the dialog had selected on opening.
            hh::SelectTreeItem(dlg.m_tree, dlg.m_tree->topLevelItem(0));
            dlg.ExpandToPath(path);
            Settle();
            QTest::keyClick(&d, Qt::Key_Return);
            return d.result();
        });
    }
    // The save dialog: folder `folder`, the name typed, OK.
    void SaveAs(const QString& folder, const char* name) {
        // The copy holds the pointer `name`, not its characters, so the text must outlive the
        // helper; the callers pass literals.
        OnNextDialog([=](QDialog& d) {
            auto& dlg = dynamic_cast<CSaveFileDlg&>(d);
            Settle();
            hh::SelectTreeItem(dlg.m_tree, dlg.m_tree->topLevelItem(0));
            dlg.m_pane.ExpandToPath(folder);
            Settle();
            QLineEdit* edit = dlg.Item<QLineEdit>(CSaveFileDlg::kName);
            // The dialog may already propose a name; selecting it makes the typed text replace it
            // instead of being added to it.
            edit->selectAll();
            QTest::keyClicks(edit, QString::fromUtf8(name));
            dlg.OnOK();
            return d.result();
        });
    }
    // Expects the next dialog to be a notice, keeps its text in `messages` and closes it with
    // Return. Another kind of dialog fails the test but is still sent the key, so that the command
    // can go on.
    void Notice() {
        OnNextDialog([this](QDialog& d) {
            auto* n = dynamic_cast<CNoticeDlg*>(&d);
            EXPECT_NE(n, nullptr);
            if (n) messages.push_back(n->m_strText);
            QTest::keyClick(&d, Qt::Key_Return);
            return d.result();
        });
    }
};

// Two traces of group 3 saved under "line5" become line5_1310.sor and line5_1550.sor, the
// wavelength being added to the typed name.
TEST_F(HandheldDocCommands, SaveAsWritesAGroupUnderOneNameThenSaveRewritesIt) {
    doc.m_pTraceList->Add(Measured(1310, 3), false);
    doc.m_pTraceList->Add(Measured(1550, 3), false);
    SaveAs("\\Hard Disk\\Data\\", "line5");
    Answer("yes"); // the group question
    Notice();
    doc.OnFileSaveAs();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "ФАЙЛ СОХРАНЕН!");
    auto t1310 = ReadTrace("Hard Disk/Data/line5_1310.sor");
    auto t1550 = ReadTrace("Hard Disk/Data/line5_1550.sor");
    // Each file names its partner and not itself, so a group of two gives one name in each.
    ASSERT_EQ(t1310->ozmParams->WLNamesW.size(), 1u);
    EXPECT_EQ(Q(t1310->ozmParams->WLNamesW[0]), "\\Hard Disk\\Data\\line5_1550.sor");
    ASSERT_EQ(t1550->ozmParams->WLNamesW.size(), 1u);
    EXPECT_EQ(Q(t1550->ozmParams->WLNamesW[0]), "\\Hard Disk\\Data\\line5_1310.sor");
    // The last path is that of the last member written, though the 1310 trace is the active one.
    EXPECT_EQ(Q(doc.m_strLastSavedPath), "\\Hard Disk\\Data\\line5_1550.sor");
    // Save (the 1310 trace active): both files again, no dialog but the notice; the other wavelength's
    // file, deleted meanwhile, is written anew.
    ASSERT_EQ(doc.m_pTraceList->GetActiveItem()->m_pSorData->genParams->NW, 1310);
    // With the 1310 trace active, the return of this file shows that Save writes the whole group
    // and not just the active trace.
    std::filesystem::remove(Host("Hard Disk/Data/line5_1550.sor"));
    const size_t before = scripted.calls.size();
    Notice();
    doc.OnFileSave();
    EXPECT_EQ(scripted.calls.size(), before + 1);
    EXPECT_EQ(ReadTrace("Hard Disk/Data/line5_1550.sor")->genParams->NW, 1550);
    // A file of the group changed from outside is not written over: Save asks for a name.
    std::ofstream(Host("Hard Disk/Data/line5_1310.sor")) << "old";
    // Counts the dialog's openings, as the checks inside the callback would go unnoticed if Save
    // never asked.
    int asked = 0;
    OnNextDialog([&](QDialog& d) {
        EXPECT_NE(dynamic_cast<CSaveFileDlg*>(&d), nullptr);
        ++asked;
        return int(IDCANCEL);
    });
    doc.OnFileSave();
    EXPECT_EQ(asked, 1);
    std::ifstream in(Host("Hard Disk/Data/line5_1310.sor"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
}

TEST_F(HandheldDocCommands, SaveAsKeepsOneExtensionAndANewTraceOpensTheDialog) {
    for (const char* typed : {"a.sor", "b"}) {
        doc.m_pTraceList->Add(Measured(1550, -1), false);
        // Save works on the active trace. In the second round the list already holds the trace
        // saved as a.sor, so the new one, at index 1, has to be made active.
        doc.m_pTraceList->m_nActive = doc.m_pTraceList->GetCount() - 1;
        SaveAs("\\Hard Disk\\Data\\", typed);
        Notice();
        doc.OnFileSave(); // no file yet: Save As
    }
    EXPECT_TRUE(There("Hard Disk/Data/a.sor"));
    EXPECT_FALSE(There("Hard Disk/Data/a.sor.sor"));
    EXPECT_TRUE(There("Hard Disk/Data/b.sor"));
    EXPECT_EQ(Q(doc.m_pTraceList->GetItem(0)->m_strPath), "\\Hard Disk\\Data\\a.sor");
}

TEST_F(HandheldDocCommands, AFailedSaveIsNamedAndNotCalledSaved) {
    doc.m_pTraceList->Add(Measured(1550, -1), false);
    // The disk refuses the file (a read-only card): it cannot be written.
    plat::ce::TestHooks hooks;
    // Only the "write" operation fails; 0 lets each other operation go ahead, so the save gets as
    // far as writing its content.
    hooks.failWith = [](const char* op, const std::string&) { return std::string(op) == "write" ? EROFS : 0; };
    plat::ce::SetTestHooks(hooks);
    SaveAs("\\Hard Disk\\Data\\", "x");
    ExpectMessage();
    doc.OnFileSaveAs();
    // The hooks outlive the test unless cleared. This comes before the ASSERT below, which could
    // leave the test early.
    plat::ce::SetTestHooks({});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains("\\Hard Disk\\Data\\x.sor"));
    EXPECT_TRUE(messages[0].contains("Диск только для чтения"));
    EXPECT_FALSE(messages[0].contains("СОХРАНЕН"));
    EXPECT_EQ(Q(doc.m_pTraceList->GetItem(0)->m_strPath), ""); // still without a file
}

// The stored names still point to Old while both files are in New. The partner is found by its
// file name beside the opened file: \Data\Old\line5_1550.sor is taken from
// \Data\New\line5_1550.sor.
TEST_F(HandheldDocCommands, OpenOffersTheOtherWavelengthFromTheFolderItMovedTo) {
    WriteTrace("Hard Disk/Data/New/line5_1310.sor", 1310, {u"\\Hard Disk\\Data\\Old\\line5_1550.sor"});
    WriteTrace("Hard Disk/Data/New/line5_1550.sor", 1550, {u"\\Hard Disk\\Data\\Old\\line5_1310.sor"});
    doc.m_bOpenPathPending = 0;
    OpenChooses("\\Hard Disk\\Data\\New\\line5_1310.sor");
    Answer("yes", hh::Str(34976));
    doc.OnFileOpen();
    ASSERT_EQ(doc.m_pTraceList->GetCount(), 2);
    EXPECT_EQ(Q(doc.m_pTraceList->GetItem(1)->m_strPath), "\\Hard Disk\\Data\\New\\line5_1550.sor");
    EXPECT_EQ(doc.m_pTraceList->GetItem(0)->m_nGroup, doc.m_pTraceList->GetItem(1)->m_nGroup);
    // Files opened together get a common group number, which here starts at 10000.
    EXPECT_GE(doc.m_pTraceList->GetItem(0)->m_nGroup, 10000);
    // The path remembered is the one the user chose, not that of the partner loaded after it.
    EXPECT_EQ(Q(doc.m_strLastOpenPath), "\\Hard Disk\\Data\\New\\line5_1310.sor");
    EXPECT_EQ(hints.back(), 0);
}

TEST_F(HandheldDocCommands, OtherWavelengthPathsOutsideTheDataRootsAreNotOffered) {
    WriteTrace("Hard Disk/Data/a_1310.sor", 1310, {u"\\Hard Disk\\Software\\a_1550.sor", u"\\Hard Disk\\Data\\a_1550.txt"});
    // This file really exists, so its folder, and not its absence, is why it isn't offered.
    WriteTrace("Hard Disk/Software/a_1550.sor", 1550);
    doc.m_bOpenPathPending = 0;
    OpenChooses("\\Hard Disk\\Data\\a_1310.sor");
    doc.OnFileOpen(); // no question: nothing acceptable
    EXPECT_EQ(doc.m_pTraceList->GetCount(), 1);
}

TEST_F(HandheldDocCommands, ADamagedFileKeepsTheListAndIsNeverWritten) {
    WriteTrace("Hard Disk/Data/good.sor", 1550);
    Put("Hard Disk/Data/bad.sor", "not a trace");
    doc.m_bOpenPathPending = 0;
    OpenChooses("\\Hard Disk\\Data\\good.sor");
    doc.OnFileOpen();
    ASSERT_EQ(doc.m_pTraceList->GetCount(), 1);
    OpenChooses("\\Hard Disk\\Data\\bad.sor");
    ExpectMessage();
    doc.OnFileOpen();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains("\\Hard Disk\\Data\\bad.sor"));
    ASSERT_EQ(doc.m_pTraceList->GetCount(), 1);
    EXPECT_EQ(Q(doc.m_pTraceList->GetItem(0)->m_strPath), "\\Hard Disk\\Data\\good.sor");
    // The failed open must not have left its path behind as the target of the next save: Save goes
    // through with its usual notice, and bad.sor keeps its bytes.
    Notice();
    doc.OnFileSave();
    EXPECT_EQ(Read("Hard Disk/Data/bad.sor"), "not a trace");
}

// The limit is nine traces. Seven in the document and three chosen make ten, and the document then
// refuses all three instead of taking the two that would fit.
TEST_F(HandheldDocCommands, AddingMoreThanFitsAddsNothing) {
    WriteTrace("Hard Disk/Data/a.sor", 1550);
    for (int i = 0; i < 7; ++i) doc.m_pTraceList->Add(Measured(1550, -1), false);
    doc.m_bOpenPathPending = 0;
    // The dialog starts on this file, so the Right key can add it with no navigation.
    doc.m_strLastOpenPath = TwString(u"\\Hard Disk\\Data\\a.sor");
    OnNextDialog([&](QDialog& d) {
        auto& dlg = dynamic_cast<CAddTracesDlg&>(d);
        Settle();
        // The third key press has no effect: 7 + 2 = 9 is already the limit.
        for (int i = 0; i < 3; ++i) QTest::keyClick(dlg.m_tree, Qt::Key_Right);
        EXPECT_EQ(dlg.m_chosen.GetCount(), 2);
        // A third that the dialog itself would not take.
        auto* extra = new CTraceItem(TwString(u"\\Hard Disk\\Data\\a.sor"));
        dlg.m_chosen.Add(extra, true);
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    doc.OnFileAdd();
    EXPECT_EQ(doc.m_pTraceList->GetCount(), 7);
    // Two fit.
    OnNextDialog([&](QDialog& d) {
        Settle();
        QTest::keyClick(dynamic_cast<CAddTracesDlg&>(d).m_tree, Qt::Key_Right);
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    doc.OnFileAdd();
    EXPECT_EQ(doc.m_pTraceList->GetCount(), 8);
    // The added trace is the eighth, index 7, and has the palette colour of that index.
    EXPECT_EQ(doc.m_pTraceList->GetItem(7)->m_crColor, CTraceList::kDefaultPalette[7]);
    // While a measurement runs the dialog adds nothing.
    CMeasSession session;
    session.m_bRunning = 1;
    g_pMeasSession = &session;
    OnNextDialog([&](QDialog& d) {
        auto& dlg = dynamic_cast<CAddTracesDlg&>(d);
        Settle();
        QTest::keyClick(dlg.m_tree, Qt::Key_Right);
        // Eight traces leave one place free, so the running measurement alone is why nothing is
        // added.
        EXPECT_EQ(dlg.m_chosen.GetCount(), 0);
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    doc.OnFileAdd();
    // The session is a local object, so the global pointer must be cleared before it goes out of
    // scope.
    g_pMeasSession = nullptr;
}

// The steps build on each other: 1310, 1550, 1625 with the last active; then 1625 in front; then
// 1625 alone; then an empty list.
TEST_F(HandheldDocCommands, RemoveAndMoveToFront) {
    CMeasSession session;
    g_pMeasSession = &session;
    for (int nw : {1310, 1550, 1625}) doc.m_pTraceList->Add(Measured(nw, -1), false);
    doc.m_pTraceList->m_nActive = 2;
    // During a measurement nothing moves.
    session.m_bRunning = 1;
    doc.OnActiveTraceToFront();
    doc.OnRemoveActiveTrace();
    EXPECT_EQ(doc.m_pTraceList->GetItem(0)->m_pSorData->genParams->NW, 1310);
    EXPECT_EQ(doc.m_pTraceList->GetCount(), 3);
    // A refused command sends no signal at all, so nothing that listens to the document is updated
    // for it.
    EXPECT_TRUE(hints.empty());
    session.m_bRunning = 0;
    doc.OnActiveTraceToFront();
    EXPECT_EQ(doc.m_pTraceList->GetItem(0)->m_pSorData->genParams->NW, 1625);
    EXPECT_EQ(hints.back(), 5);
    // Keeps the active trace, which the step before moved to the front, and removes the other two.
    doc.OnRemoveOtherTraces();
    EXPECT_EQ(doc.m_pTraceList->GetCount(), 1);
    EXPECT_EQ(hints.back(), 6);
    doc.OnRemoveActiveTrace();
    EXPECT_EQ(doc.m_pTraceList->GetCount(), 0);
    EXPECT_EQ(hints.back(), 12);
    // Reached even after a failed check, since this test uses EXPECT throughout.
    g_pMeasSession = nullptr;
}

} // namespace
