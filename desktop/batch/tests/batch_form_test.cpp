// The batch list dialog as a user works it: dragging rows, deleting, clearing, saving, the report mode,
// editing an entry's texts, adding trace files and leaving with the open-list tick.
#include "desktop/batch/batch_form.h"
#include "desktop/batch/tests/batch_fixture.h"

#include "desktop/dialogs/adddata.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>

namespace fs = std::filesystem;
using namespace batch_test;

namespace {

class BatchDialog : public BatchFolder {
protected:
    TScriptedUiServices ui;
    std::unique_ptr<TUiServicesScope> scope;
    TBatchDataList list;

    // The base goes first so that the folder and the counting analysis handler exist before a test
    // body runs; the scope then directs the dialogs' requests to `ui`.
    void SetUp() override {
        BatchFolder::SetUp();
        scope = std::make_unique<TUiServicesScope>(ui);
    }
    // Undone in the reverse order of SetUp: the scripted services go before the base puts the
    // saved analysis handler back.
    void TearDown() override {
        scope.reset();
        BatchFolder::TearDown();
    }
    // Entries go straight into the list, so a form built earlier needs FillControls to show them.
    // The first field repeats the short file name, which lets FirstFields tell the entries apart.
    void AddThree() {
        for (const char* name : {"a.sor", "b.sor", "c.sor"})
            list.Add(MakeEntry(WriteTrace(name), {name, "", "", ""}));
    }
    // A cell without an item reads as an empty text, so a comparison with "" accepts both a
    // missing item and a blank one.
    static QString Cell(TfrmBatch& form, int row, int column) {
        QTableWidgetItem* item = form.gridBatchData->item(row, column);
        return item ? item->text() : QString();
    }
    // visualRect answers in viewport coordinates, so the point has to be used with events sent to
    // the grid's viewport, not to the grid itself.
    static QPoint CellCentre(TfrmBatch& form, int row, int column) {
        return form.gridBatchData->visualRect(form.gridBatchData->model()->index(row, column)).center();
    }
    // A user's double click: press and release, then the second press that the system reports as a
    // double click, and its release.
    static void DoubleClick(TfrmBatch& form, int row, int column) {
        QWidget* viewport = form.gridBatchData->viewport();
        const QPoint at = CellCentre(form, row, column);
        QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, at);
    }
    // Reads the order from the list rather than from the grid, so a test can tell a changed list
    // from a grid that merely looks different.
    std::vector<std::string> FirstFields() const {
        std::vector<std::string> out;
        for (const auto& e : list.Entries)
            out.push_back(e->GetField(0));
        return out;
    }
};

TEST_F(BatchDialog, DraggingTheFirstRowOntoTheThirdSwapsThem) {
    AddThree();
    TfrmBatch form(nullptr, list, 8);
    form.show();
    // The header's section positions are read below, so the window must be on screen and laid out
    // first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(Cell(form, 0, 0), "1");
    EXPECT_EQ(Cell(form, 2, 1), QString::fromStdString(Path("c.sor")));

    QHeaderView* rows = form.gridBatchData->verticalHeader();
    QWidget* viewport = rows->viewport();
    const int x = rows->width() / 2;
    const QPoint from(x, rows->sectionViewportPosition(0) + rows->sectionSize(0) / 2);
    // QHeaderView takes a lower section as the drop target only when the pointer is past its
    // middle. On the middle itself the target would still be row 1, hence the 2 extra pixels.
    const QPoint to(x, rows->sectionViewportPosition(2) + rows->sectionSize(2) / 2 + 2);
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    for (int y = from.y(); y <= to.y(); y += 4)
        QTest::mouseMove(viewport, QPoint(x, y));
    // The loop's steps of 4 can stop short of the end. With rows 30 pixels high it runs from 15 to
    // 75 while `to` is 77, and 75 is just the middle of row 2, so the last move goes to the exact
    // point.
    QTest::mouseMove(viewport, to);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);

    // A swap gives c, b, a; moving the row instead would have given b, c, a.
    EXPECT_EQ(FirstFields(), (std::vector<std::string>{"c.sor", "b.sor", "a.sor"}));
    EXPECT_EQ(Cell(form, 0, 1), QString::fromStdString(Path("c.sor")));
    EXPECT_EQ(Cell(form, 2, 1), QString::fromStdString(Path("a.sor")));
    // The number belongs to the position and not to the entry: a.sor now stands third and shows 3.
    EXPECT_EQ(Cell(form, 2, 0), "3");
    EXPECT_EQ(rows->visualIndex(0), 0); // the headings show the list's order again
    // The dialog as the user sees it, in the build folder.
    EXPECT_TRUE(form.grab().save(BATCH_OUTPUT_DIR "/batch_dialog.png"));
}

TEST_F(BatchDialog, DeleteRemovesTheCurrentRowsEntry) {
    AddThree();
    TfrmBatch form(nullptr, list, 8);
    form.show();
    // The click makes row 1 the current one, which is the row the delete button works on.
    QTest::mouseClick(form.gridBatchData->viewport(), Qt::LeftButton, {}, CellCentre(form, 1, 1));
    QTest::mouseClick(form.SpeedButton1, Qt::LeftButton);
    EXPECT_EQ(FirstFields(), (std::vector<std::string>{"a.sor", "c.sor"}));
    EXPECT_EQ(form.gridBatchData->rowCount(), 2);
    // The rows below close up and are renumbered: c.sor moves from row 2 to row 1 and shows 2.
    EXPECT_EQ(Cell(form, 1, 0), "2");
}

TEST_F(BatchDialog, ClearAsksThenEmptiesTitlesWhileTheBoxesKeepTheirTexts) {
    AddThree();
    list.Titles[0] = "cable";
    TfrmBatch form(nullptr, list, 8);
    EXPECT_EQ(form.TitleEdits[0]->text(), "cable");
    // Answers are used in order: the first press gets IDNO and leaves all three entries, the
    // second gets IDYES and clears.
    ui.messageAnswers = {IDNO, IDYES};
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    EXPECT_EQ(list.Count(), 3);
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);
    ASSERT_EQ(ui.calls.size(), 2u);
    // The message text is passed in code page 1251, so it is converted before it is compared with
    // the UTF-8 literal.
    EXPECT_EQ(FromCp1251(ui.calls[1].text), QString::fromUtf8("Удалить все элементы списка?"));
    EXPECT_EQ(ui.calls[1].caption, "?");
    EXPECT_EQ(list.Count(), 0);
    // The titles are removed, not blanked: the count drops to 0 and returns to 8 only when the
    // boxes are stored on leaving.
    EXPECT_EQ(list.TitleCount(), 0);
    EXPECT_EQ(form.TitleEdits[0]->text(), "cable");
    // An empty list still shows one blank row, so rowCount() is not the number of entries here.
    EXPECT_EQ(form.gridBatchData->rowCount(), 1);
    EXPECT_EQ(Cell(form, 0, 1), "");
    // Leaving stores the boxes again.
    QTest::mouseClick(form.btnOk, Qt::LeftButton);
    EXPECT_EQ(form.result(), QDialog::Accepted);
    EXPECT_EQ(list.TitleCount(), 8);
    EXPECT_EQ(list.GetTitle(0), "cable");
}

TEST_F(BatchDialog, SaveIsOfferedOnlyWithEntries) {
    TfrmBatch form(nullptr, list, 8);
    QTest::mouseClick(form.btnSave, Qt::LeftButton);
    // With no entries the button does not even ask for a file name.
    EXPECT_TRUE(ui.calls.empty());

    AddThree();
    // The entries were added behind the form's back, so the grid has to be filled again.
    form.FillControls();
    QTest::mouseClick(form.cbxSavePath, Qt::LeftButton); // names without folders
    ui.fileAnswers.push_back(std::vector<std::string>{Path("saved")});
    QTest::mouseClick(form.btnSave, Qt::LeftButton);
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].kind, "file");
    // The leading line break ties the match to the entry's own key; "0_0=a.sor" would not match.
    // The chosen name had no extension, yet the file is saved.rfl.
    EXPECT_NE(ReadText(Path("saved.rfl")).find("\n0=a.sor\n"), std::string::npos);

    // A list that cannot be written says so.
    ui.fileAnswers.push_back(std::vector<std::string>{Path("no/such/folder/x.rfl")});
    QTest::mouseClick(form.btnSave, Qt::LeftButton);
    // The count runs on from the first save: its file dialog, the second file dialog, then the
    // error message at index 2.
    ASSERT_EQ(ui.calls.size(), 3u);
    EXPECT_EQ(ui.calls[2].kind, "message");
    EXPECT_NE(ui.calls[2].text.find("Error writing file."), std::string::npos);
}

TEST_F(BatchDialog, ProtocolModeEnablesTheProtocolName) {
    TfrmBatch form(nullptr, list, 8);
    form.show();
    EXPECT_FALSE(form.edtProtocolName->isEnabled());
    EXPECT_FALSE(form.lblProtocol->isEnabled());
    form.cbxReportMode->setFocus();
    QTest::keyClick(form.cbxReportMode, Qt::Key_Down);
    // The mode reaches the list as soon as the selection changes, without btnOk.
    EXPECT_EQ(list.Mode, 1);
    EXPECT_TRUE(form.edtProtocolName->isEnabled());
    EXPECT_TRUE(form.lblProtocol->isEnabled());
    form.edtProtocolName->setFocus();
    QTest::keyClicks(form.edtProtocolName, "K-12");
    QTest::keyClick(form.edtProtocolName, Qt::Key_Return);
    EXPECT_EQ(list.ProtocolName, "K-12");
    QTest::keyClick(form.cbxReportMode, Qt::Key_Up);
    EXPECT_EQ(list.Mode, 0);
    EXPECT_FALSE(form.edtProtocolName->isEnabled());
}

TEST_F(BatchDialog, DoubleClickEditsTheEntrysFields) {
    AddThree();
    TfrmBatch form(nullptr, list, 8);
    form.show();
    std::vector<std::string> shown;
    // The callback runs in place of the modal dialog and its return value is the dialog's result.
    // The cast relies on the next dialog being a TfrmAddData, whose name is checked after the
    // double click.
    ui.dialogAnswers.push_back([&shown](QDialog& d) {
        auto& dialog = static_cast<TfrmAddData&>(d);
        for (QLineEdit* edit : dialog.Edits)
            shown.push_back(edit->text().toStdString());
        dialog.Edits[1]->setText(QString::fromUtf8("синий"));
        dialog.Edits[2]->setText("G655");
        QTest::mouseClick(dialog.btnOk, Qt::LeftButton);
        return dialog.result();
    });
    DoubleClick(form, 1, 1);
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text, "frmAddData");
    EXPECT_EQ(shown, (std::vector<std::string>{"b.sor", "", "", ""}));
    // The boxes hold Unicode while the entry holds code page 1251, so the expected colour is
    // converted. Fields whose boxes were not touched keep their values.
    EXPECT_EQ(list.Get(1)->Fields, (std::vector<std::string>{"b.sor", ToCp1251(QString::fromUtf8("синий")), "G655", ""}));
    EXPECT_FALSE(form.CellSelected);
    // The number column selects nothing: a double click there opens no dialog.
    DoubleClick(form, 0, 0);
    EXPECT_EQ(ui.calls.size(), 1u);
}

TEST_F(BatchDialog, AddingTraceFilesAndOpeningLists) {
    TfrmBatch form(nullptr, list, 8);
    const std::string trace = WriteTrace("added.sor");
    ui.fileAnswers.push_back(std::vector<std::string>{trace});
    QTest::mouseClick(form.SpeedButton2, Qt::LeftButton);
    ASSERT_EQ(list.Count(), 1);
    // A trace added by file starts with four empty fields.
    EXPECT_EQ(list.Get(0)->Fields, std::vector<std::string>(4));
    EXPECT_EQ(analyses, 1);
    EXPECT_EQ(Cell(form, 0, 1), QString::fromStdString(trace));

    // A file that is no trace is reported with its name.
    const std::string broken = WriteText("broken.sor", "xx");
    ui.fileAnswers.push_back(std::vector<std::string>{broken});
    QTest::mouseClick(form.SpeedButton2, Qt::LeftButton);
    EXPECT_EQ(list.Count(), 1);
    // Two file dialogs and one message make three calls; the successful first file raised no
    // message.
    ASSERT_EQ(ui.calls.size(), 3u);
    EXPECT_EQ(ui.calls[2].text, "Error reading file.\n" + broken);

    // Opening a list fills the grid and the title boxes and names the entries left out once.
    WriteText("open.rfl", "[TITLE]\nTitleCount=9\n0=brand\n1=\n2=\n3=\n4=\n5=\n6=\n7=\n8=surplus\n[MAIN]\nCount=2\nAddFieldCount=1\n"
                          "0=added.sor\n1=gone.sor\n");
    ui.fileAnswers.push_back(std::vector<std::string>{Path("open.rfl")});
    QTest::mouseClick(form.btnOpen, Qt::LeftButton);
    // Opening replaces the list: the entry added above is gone, and the one left was read from
    // open.rfl, whose second entry has no file.
    EXPECT_EQ(list.Count(), 1);
    EXPECT_EQ(list.TitleCount(), 9);
    EXPECT_EQ(form.TitleEdits[0]->text(), "brand");
    ASSERT_EQ(ui.calls.size(), 5u);
    EXPECT_EQ(ui.calls[4].text, "Error reading file.\n" + Path("gone.sor") + "\n");
    // The surplus title goes with the next store.
    form.StoreTitles();
    // The form has eight boxes for the nine titles loaded, and storing leaves as many titles as
    // there are boxes.
    EXPECT_EQ(list.TitleCount(), 8);
}

TEST_F(BatchDialog, TickingOpenListReturnsEight) {
    TfrmBatch form(nullptr, list, 8);
    ASSERT_EQ(form.TitleEdits.size(), 8u);
    EXPECT_EQ(form.TitleLabels[7]->text(), QString::fromUtf8("Длина нормализ. катушки, м "));
    // Two boxes a row.
    EXPECT_EQ(form.TitleEdits[1]->geometry(), QRect(167, 30, 150, 21));
    // Box 2 starts the second row: x is back at 10 and y is 52 below box 1's 30.
    EXPECT_EQ(form.TitleEdits[2]->geometry(), QRect(10, 82, 150, 21));
    QTest::mouseClick(form.cbxOpenInLumetra, Qt::LeftButton);
    QTest::keyClick(&form, Qt::Key_Escape); // the exit button is the cancel button too
    // The tick decides the result even when the dialog is left with Escape, so a caller must check
    // for mrAll and not only for Accepted.
    EXPECT_EQ(form.result(), TfrmBatch::mrAll);
}

} // namespace
