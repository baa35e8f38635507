// The dialogs over the document's trace list: add traces and save.
#include "handheld/filedlg/adddlg.h"
#include "handheld/filedlg/filetexts.h"
#include "handheld/graph/overview.h"
#include "handheld/filedlg/savedlg.h"
#include "handheld/filedlg/tracefiles.h"
#include "handheld/filemgr/tests/filemgr_fixture.h"

#include "common/trace/sordata.h"
#include "sim/fibre/scenarios.h"
#include "sim/fibre/sor/fibresor.h"

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// Runs the add-traces and save dialogs directly over a trace list, without the document's
// commands. Each test builds a dialog, queues a callback that works its keys, taps and buttons,
// and then calls DoModal, during which the callback runs. The callbacks hold the dialog and the
// lists by reference, so DoModal has to be called while these are in scope. What the user would
// get is read from the dialog's controls during the run and from its members after it has closed.
class HandheldListDialogs : public FileMgrTest {
protected:
    // Saves a generated trace in the real format; another seed gives another generated trace. A
    // failed ASSERT ends this helper, not the calling test.
    void WriteTrace(const std::string& relative, int nw = 1550, uint64_t seed = 5) {
        std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
        auto trace = sim::fibre::MakeSorData(sim::fibre::PatchCordScenario().Generate(seed));
        trace->genParams->NW = static_cast<int16_t>(nw);
        ASSERT_EQ(sim::fibre::SaveSorFile(*trace, Host(relative).c_str()), 0);
    }
    // A list item as the document holds it: a trace of the device, its group.
    static CTraceItem* Item(const char* devicePath, int group = -1, int nw = 1550) {
        // Only the path is set and no file is read, so a list can name files that aren't on the
        // disk; the wavelength is therefore filled in by hand.
        auto* item = new CTraceItem(TwString(QString(devicePath).toStdU16String().c_str()));
        item->m_pSorData->genParams->NW = static_cast<int16_t>(nw);
        item->m_nGroup = group;
        return item;
    }
    static void Settle() { QCoreApplication::sendPostedEvents(); }
    // keyClick delivers to the very widget it is given, so the key goes to the focused control as
    // a real one would, or to the dialog if nothing has the focus.
    static void Key(QDialog& d, Qt::Key key) { QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, key); }
    // Compares full device paths; a folder's path ends in a backslash, a trace's in its extension.
    // Items with an empty text are passed over, and null means the tree has no such item.
    static HTREEITEM Find(QTreeWidget* tree, const QString& path) {
        for (QTreeWidgetItemIterator it(tree); *it; ++it)
            if (!(*it)->text(0).isEmpty() && hh::GetTreeItemPath(*it, tree, hh::SorExt()) == path) return *it;
        return nullptr;
    }
    static void Tap(QTreeWidget* tree, HTREEITEM item) {
        ASSERT_NE(item, nullptr);
        // An item scrolled out of sight has its rectangle outside the viewport, and the click
        // would miss it. The rectangle is in viewport coordinates, which is why the viewport gets
        // the click.
        tree->scrollToItem(item);
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, tree->visualItemRect(item).center());
        Settle();
    }
};

// ---- add traces

TEST_F(HandheldListDialogs, NineTracesBetweenTheDocumentAndTheDialog) {
    WriteTrace("Hard Disk/Data/a.sor");
    CTraceList document;
    // With nine traces in the document nothing can be added; with seven, two can.
    for (int existing : {9, 7}) {
        CAddTracesDlg dlg(nullptr, "\\Hard Disk\\Data\\a.sor", 0, existing, &document);
        OnNextDialog([&](QDialog& d) {
            Settle();
            auto* add = dlg.GetDlgItem(CAddTracesDlg::kAdd);
            EXPECT_EQ(add->isEnabled(), existing < 9);
            // The same file is added with each press, so a repeated file counts towards the limit
            // like any other. Three presses go beyond the limit in both cases.
            for (int i = 0; i < 3; ++i) Key(d, Qt::Key_Right);
            EXPECT_EQ(dlg.m_chosen.GetCount(), 9 - existing);
            // Disabled from the start with nine traces, and after the second addition with seven.
            EXPECT_FALSE(add->isEnabled());
            QTest::keyClick(&d, Qt::Key_Escape);
            return d.result();
        });
        dlg.DoModal();
    }
}

// With seven traces in the document, A and B take palette entries 7 and 8. Removing A frees entry
// 7, which C then takes, although C stands after B in the list.
TEST_F(HandheldListDialogs, ChosenTracesContinueAndRecycleTheDocumentPalette) {
    WriteTrace("Hard Disk/Data/A.sor", 1310, 1);
    WriteTrace("Hard Disk/Data/B.sor", 1550, 2);
    WriteTrace("Hard Disk/Data/C.sor", 1625, 3);
    CTraceList document;
    CAddTracesDlg dlg(nullptr, "\\Hard Disk\\Data\\", 0, 7, &document);
    OnNextDialog([&](QDialog& d) {
        Settle();
        for (const char* f : {"A", "B"}) {
            Tap(dlg.m_tree, Find(dlg.m_tree, QString("\\Hard Disk\\Data\\%1.sor").arg(f)));
            QTest::mouseClick(dlg.GetDlgItem(CAddTracesDlg::kAdd), Qt::LeftButton);
        }
        EXPECT_EQ(dlg.m_chosen.GetItem(0)->m_crColor, document.m_acrPalette[7]);
        EXPECT_EQ(dlg.m_chosen.GetItem(1)->m_crColor, document.m_acrPalette[8]);
        // 7 + 2 reaches the limit of nine; removing one below enables the button again.
        EXPECT_FALSE(dlg.GetDlgItem(CAddTracesDlg::kAdd)->isEnabled());
        // Remove A: B keeps its colour, the next one gets A's.
        dlg.m_chosenTree->setCurrentItem(dlg.m_chosenTree->topLevelItem(0));
        QTest::mouseClick(dlg.GetDlgItem(CAddTracesDlg::kRemove), Qt::LeftButton);
        EXPECT_TRUE(dlg.GetDlgItem(CAddTracesDlg::kAdd)->isEnabled());
        Tap(dlg.m_tree, Find(dlg.m_tree, "\\Hard Disk\\Data\\C.sor"));
        QTest::mouseClick(dlg.GetDlgItem(CAddTracesDlg::kAdd), Qt::LeftButton);
        EXPECT_EQ(dlg.m_chosen.GetCount(), 2);
        // B has moved up to index 0 but keeps entry 8: a colour stays with its trace, not with its
        // place in the list.
        EXPECT_EQ(dlg.m_chosen.GetItem(0)->m_crColor, document.m_acrPalette[8]);
        EXPECT_EQ(dlg.m_chosen.GetItem(1)->m_crColor, document.m_acrPalette[7]);
        EXPECT_EQ(dlg.m_chosenTree->topLevelItem(1)->text(0), "C");
        // A chosen entry is previewed from memory: the file may be gone.
        std::filesystem::remove(Host("Hard Disk/Data/B.sor"));
        // Goes to C first so that selecting B afterwards is a real change and has to fill the
        // title and details again.
        dlg.m_chosenTree->setCurrentItem(dlg.m_chosenTree->topLevelItem(1));
        EXPECT_EQ(dlg.GetDlgItemText(CAddTracesDlg::kTitle), "C");
        dlg.m_chosenTree->setCurrentItem(dlg.m_chosenTree->topLevelItem(0));
        EXPECT_EQ(dlg.GetDlgItemText(CAddTracesDlg::kTitle), "B");
        EXPECT_TRUE(dlg.GetDlgItemText(CAddTracesDlg::kInfo).contains("1550 nm"));
        Key(d, Qt::Key_Return);
        return d.result();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    CTraceList taken;
    // The chosen traces are fetched from the dialog after it has closed with OK.
    dlg.GetChosenTraces(&taken);
    EXPECT_EQ(taken.GetCount(), 2);
}

TEST_F(HandheldListDialogs, ADamagedTraceIsNotAddedAndOkWithNothingAddsNothing) {
    WriteTrace("Hard Disk/Data/good.sor");
    Put("Hard Disk/Data/bad.sor", "not a trace");
    CTraceList document;
    CAddTracesDlg dlg(nullptr, "\\Hard Disk\\Data\\bad.sor", 0, 0, &document);
    ExpectMessage();
    OnNextDialog([&](QDialog& d) {
        Settle();
        // The file says it is no trace instead of showing an empty trace's values.
        EXPECT_EQ(dlg.GetDlgItemText(CAddTracesDlg::kTitle), "bad");
        EXPECT_EQ(dlg.GetDlgItemText(CAddTracesDlg::kInfo), hh::NotATraceText());
        // Trying to add the unreadable file brings up the message queued above and leaves the
        // chosen list empty.
        Key(d, Qt::Key_Right);
        EXPECT_EQ(dlg.m_chosen.GetCount(), 0);
        // A folder after a trace: the trace's details go.
        Tap(dlg.m_tree, Find(dlg.m_tree, "\\Hard Disk\\Data\\good.sor"));
        EXPECT_TRUE(dlg.GetDlgItemText(CAddTracesDlg::kInfo).contains(" nm"));
        Tap(dlg.m_tree, Find(dlg.m_tree, "\\Hard Disk\\Data\\"));
        EXPECT_EQ(dlg.GetDlgItemText(CAddTracesDlg::kTitle), "");
        EXPECT_EQ(dlg.GetDlgItemText(CAddTracesDlg::kInfo), "");
        Key(d, Qt::Key_Return);
        return d.result();
    });
    // The dialog runs first; the message comes inside it.
    std::swap(scripted.dialogAnswers.front(), scripted.dialogAnswers.back());
    // OK is accepted with nothing chosen; the caller then gets an empty list.
    EXPECT_EQ(dlg.DoModal(), IDOK);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains("\\Hard Disk\\Data\\bad.sor"));
    CTraceList taken;
    dlg.GetChosenTraces(&taken);
    EXPECT_EQ(taken.GetCount(), 0);
}

// ---- save

TEST_F(HandheldListDialogs, SaveProposesTheNameWithoutWavelengthAndUsesNames) {
    Put("Hard Disk/Data/Line/a1.sor");
    // 1550 is a known wavelength, so its suffix is dropped; 1551 is not, so it stays part of the
    // name.
    for (auto [title, proposed] : {std::pair{"line5_1550", "line5"}, {"line5_1551", "line5_1551"}}) {
        CTraceList traces;
        traces.Add(Item(QString("\\Hard Disk\\Data\\%1.sor").arg(title).toUtf8().constData()), false);
        CSaveFileDlg dlg(nullptr, "\\Hard Disk\\Data\\Line\\", &traces);
        OnNextDialog([&](QDialog& d) {
            Settle();
            EXPECT_EQ(dlg.m_strFileName, proposed);
            EXPECT_EQ(dlg.Item<QLineEdit>(CSaveFileDlg::kName)->text(), proposed);
            // The button takes the name from the tree's selection: for the trace a1.sor its name
            // without extension, for a folder the folder's own name.
            Tap(dlg.m_tree, Find(dlg.m_tree, "\\Hard Disk\\Data\\Line\\a1.sor"));
            QTest::mouseClick(dlg.GetDlgItem(CSaveFileDlg::kUseName), Qt::LeftButton);
            EXPECT_EQ(dlg.m_strFileName, "a1");
            Tap(dlg.m_tree, Find(dlg.m_tree, "\\Hard Disk\\Data\\Line\\"));
            QTest::mouseClick(dlg.GetDlgItem(CSaveFileDlg::kUseName), Qt::LeftButton);
            EXPECT_EQ(dlg.m_strFileName, "Line");
            // The path shows the file the save writes, with the name as it stands.
            EXPECT_EQ(dlg.GetDlgItemText(CSaveFileDlg::kPathLabel),
                      QString("\\Hard") + QChar(0x00A0) + "Disk\\Data\\Line\\Line.sor");
            QLineEdit* name = dlg.Item<QLineEdit>(CSaveFileDlg::kName);
            name->setFocus();
            name->selectAll();
            QTest::keyClicks(name, "new-name");
            // The label has followed the typing with neither OK nor a change of focus.
            EXPECT_EQ(dlg.GetDlgItemText(CSaveFileDlg::kPathLabel),
                      QString("\\Hard") + QChar(0x00A0) + "Disk\\Data\\Line\\new-name.sor");
            QTest::keyClick(&d, Qt::Key_Escape);
            return d.result();
        });
        dlg.DoModal();
    }
}

// Two traces share group 10000 and the third has none. Only line5_1550.sor exists, so saving the
// group has one file to ask about.
TEST_F(HandheldListDialogs, SaveGroupQuestionAndReplacementChecks) {
    CTraceList traces;
    traces.Add(Item("\\Hard Disk\\Data\\line5_1310.sor", 10000, 1310), false);
    traces.Add(Item("\\Hard Disk\\Data\\line5_1550.sor", 10000, 1550), false);
    traces.Add(Item("\\Hard Disk\\Data\\other.sor", -1, 1550), false);
    Put("Hard Disk/Data/line5_1550.sor");
    CSaveFileDlg dlg(nullptr, "\\Hard Disk\\Data\\", &traces);
    OnNextDialog([&](QDialog& d) {
        Settle();
        EXPECT_EQ(dlg.m_strFileName, "line5");
        // Cancel at the group question: the dialog stays.
        OnNextDialog([&](QDialog& q) {
            auto& question = dynamic_cast<CQuestionDlg&>(q);
            // The question lists the files of the group's members first and ends with the single
            // file that bears the plain name.
            EXPECT_TRUE(question.m_strText.contains("line5_1310.sor\nline5_1550.sor\n"));
            EXPECT_TRUE(question.m_strText.endsWith("\nline5.sor"));
            QTest::keyClick(&q, Qt::Key_Escape);
            return q.result();
        });
        Key(d, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        // "Да", then "Нет" at the replacement of the existing member: still open.
        Answer("yes");
        // The full text is given so that the question has to name the member that exists, with its
        // wavelength, and not the typed name.
        Answer("no", "Файл с именем \\Hard Disk\\Data\\line5_1550.sor в выбранной папке уже есть!!! Заменить?");
        Key(d, Qt::Key_Return);
        EXPECT_TRUE(d.isVisible());
        // A trace without a group asks nothing; the name field takes no separator, and a name that
        // begins with a space is refused.
        dlg.Item<QListWidget>(CSaveFileDlg::kList)->setCurrentRow(2);
        EXPECT_EQ(dlg.m_strFileName, "other");
        QLineEdit* name = dlg.Item<QLineEdit>(CSaveFileDlg::kName);
        name->selectAll();
        QTest::keyClicks(name, "../x");
        // The field drops the slash as it is typed, while the dots stay.
        EXPECT_EQ(name->text(), "..x");
        name->selectAll();
        QTest::keyClicks(name, " x");
        ExpectMessage();
        // The refusal shows its message and leaves the dialog open, so the name can be corrected
        // in the same run.
        dlg.OnOK();
        EXPECT_TRUE(d.isVisible());
        name->selectAll();
        QTest::keyClicks(name, "new.SOR");
        dlg.OnOK();
        return d.result();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Holds positions in the trace list: just the chosen trace, with nothing left of the group
    // from the attempts given up before.
    EXPECT_EQ(dlg.m_groupIndices, std::vector<int>{2});
    // The name is kept as typed, extension and capitals included.
    EXPECT_EQ(dlg.m_strFileName, "new.SOR");
    // The one message is for the name with the leading space; the questions answered before it
    // aren't counted here.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith("Недопустимое имя!")) << messages[0].toStdString();
}

// Checks no values: it leaves a picture of each dialog in the current directory, to be looked at
// by eye.
TEST_F(HandheldListDialogs, Screenshots) {
    WriteTrace("Hard Disk/Data/Line 5/line5_1550.sor");
    Mkdir("Hard Disk/Data/Auto");
    // Null takes away the override of the text measurer, so the pictures don't depend on a
    // substitute.
    hh::SetTextMeasurerOverride(nullptr);
    CTraceList traces;
    traces.Add(Item("\\Hard Disk\\Data\\Line 5\\line5_1310.sor", 10000, 1310), false);
    traces.Add(Item("\\Hard Disk\\Data\\Line 5\\line5_1550.sor", 10000, 1550), false);
    CSaveFileDlg save(nullptr, "\\Hard Disk\\Data\\Line 5\\line5_1550.sor", &traces);
    OnNextDialog([&](QDialog& d) {
        Settle();
        // Taken while the dialog is still open, after the posted events have been delivered, so
        // that pending updates are in the picture.
        d.grab().toImage().save(QDir::current().filePath("savedlg.png"));
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    save.DoModal();
    CAddTracesDlg add(nullptr, "\\Hard Disk\\Data\\Line 5\\line5_1550.sor", 0, 2, &traces);
    OnNextDialog([&](QDialog& d) {
        Settle();
        // Adds the selected trace first, so that the picture shows the chosen list with an entry
        // in it.
        Key(d, Qt::Key_Right);
        d.grab().toImage().save(QDir::current().filePath("adddlg.png"));
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    add.DoModal();
}

} // namespace
