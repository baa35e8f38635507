// The universal dialogs: file types in the classic filter and the toolkit's type box, the save
// dialog's file name following the chosen type, and runs through the dialog service.
#include "desktop/filedlg/filedlg.h"
#include "desktop/filedlg/tests/dialog_answers.h"

#include "platform/ui/services.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QToolButton>

namespace {

class SaveDialogTest : public ::testing::Test {
protected:
    TFileSaveDlgAllWinOS dialog{nullptr};
    TScriptedUiServices ui;
    TUiServicesScope scope{ui};

    void SetUp() override {
        dialog.AddFilter(".sor", "Standard OTDR Records (.SOR)");
        dialog.AddFilter(".txt", "Text file (.TXT)");
        dialog.AddFilter(".csv", "Comma-separated values (.CSV)");
        dialog.AddFilter(".sor.pdf", "PDF with embedded SOR (.SOR.PDF)");
    }
    QLineEdit* Box() { return dialog.FileNameBox(); }
    QComboBox* Types() { return dialog.ClassicDialog()->findChild<QComboBox*>("fileTypeCombo"); }
    // Steps the type box with the keyboard, as a user does.
    void Key(Qt::Key key) { QTest::keyClick(Types(), key); }
};

} // namespace

TEST(FileTypeRename, CutsAtTheLastOldExtension) {
    struct Case {
        const char* shown;
        const char* oldExt;
        const char* newExt;
        const char* result;
    } cases[] = {
        {"trace12.sor", ".sor", ".sor.pdf", "trace12.sor.pdf"},
        {"trace12.sor.pdf", ".sor.pdf", ".csv", "trace12.csv"},
        {"a.sor.x.sor", ".sor", ".txt", "a.sor.x.txt"},
        {"route", ".sor", ".txt", "route"},          // typed without the extension: stays
        {"ROUTE.SOR", ".sor", ".txt", "ROUTE.SOR"},  // other letter case: stays
        {"route.sort", ".sor", ".txt", "route.txt"}, // cut from the last occurrence on, as specified
    };
    for (const Case& c : cases)
        EXPECT_EQ(FileNameForType(c.shown, c.oldExt, c.newExt), c.result) << c.shown;
}

TEST_F(SaveDialogTest, TypeBoxRenamesTheShownName) {
    ASSERT_NE(Box(), nullptr);
    ASSERT_NE(Types(), nullptr);
    Box()->setText("trace12.sor");
    Key(Qt::Key_End); // the fourth type, PDF
    EXPECT_EQ(Box()->text(), "trace12.sor.pdf");
    EXPECT_EQ(dialog.PreviousTypeIndex, 3);
    Key(Qt::Key_Up); // the third, CSV
    EXPECT_EQ(Box()->text(), "trace12.csv");
    EXPECT_EQ(dialog.FilterIndex(), 3);
    // A name typed without the type's extension is left alone.
    Box()->setText("notes");
    Key(Qt::Key_Home);
    EXPECT_EQ(Box()->text(), "notes");
}

TEST_F(SaveDialogTest, FirstTypeChangeOfARunRenamesToo) {
    // The restore-on-first-change rule belongs to the system dialog of the original platform; the
    // dialog here fires no change of its own when it opens, so the user's first change renames.
    dialog.SetFileName("trace12.sor");
    dialog.FirstTypeChange = false;
    std::string shownInside;
    ui.dialogAnswers.push_back([&](QDialog&) {
        Key(Qt::Key_Down);
        shownInside = Box()->text().toStdString();
        return static_cast<int>(QDialog::Rejected);
    });
    EXPECT_FALSE(dialog.Execute());
    EXPECT_TRUE(dialog.FirstTypeChange);
    EXPECT_EQ(shownInside, "trace12.txt");
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].kind, "dialog");
}

TEST_F(SaveDialogTest, RunGivesTheTypedFile) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("route.txt").toStdString();
    ui.dialogAnswers.push_back(dialog_answers::ChooseFile(path, 2));
    ASSERT_TRUE(dialog.Execute());
    EXPECT_EQ(dialog.GetFileName(), path);
    EXPECT_EQ(dialog.FilterIndex(), 2);
    ui.dialogAnswers.push_back(dialog_answers::Cancel());
    EXPECT_FALSE(dialog.Execute());
    EXPECT_EQ(dialog.GetFileName(), path);
}

TEST(UniversalDialogs, FiltersInTheOrderAdded) {
    TFileOpenDlgAllWinOS open(nullptr);
    EXPECT_EQ(open.Filter(), "");
    open.AddFilter(".sor", "SOR (.SOR)");
    EXPECT_EQ(open.Filter(), "SOR (.SOR)|*.sor"); // no leading '|'
    open.AddFilter(".sor.pdf", "PDF (.SOR.PDF)");
    open.AddFilter(".sor;*.sor.pdf", "All Supported formats");
    open.AddFilter(".*", "All files");
    EXPECT_EQ(
        open.Filter(),
        "SOR (.SOR)|*.sor|PDF (.SOR.PDF)|*.sor.pdf|All Supported formats|*.sor;*.sor.pdf|All files|*.*");
    // The toolkit's box lists the names once, with patterns it filters by.
    const QStringList filters = open.ClassicDialog()->nameFilters();
    ASSERT_EQ(filters.size(), 4);
    EXPECT_EQ(filters[2], "All Supported formats (*.sor *.sor.pdf)");
    EXPECT_TRUE(open.ClassicDialog()->testOption(QFileDialog::HideNameFilterDetails));
    EXPECT_EQ(open.FilterIndex(), 1);
    open.SetFilterIndex(3);
    EXPECT_EQ(open.FilterIndex(), 3);
    open.SetFilterIndex(9); // outside: unchanged
    EXPECT_EQ(open.FilterIndex(), 3);
}

TEST(UniversalDialogs, PreviewOperationsReachTheOpenDialog) {
    TFileOpenDlgAllWinOS open(nullptr);
    TRef* ref = reinterpret_cast<TRef*>(0x10);
    open.SetPreviewRef(ref);
    EXPECT_EQ(open.GetPreviewRef(), ref);
    EXPECT_EQ(open.ClassicDialog()->PreviewRef, ref);
    open.SetPreviewLoaded(true);
    EXPECT_TRUE(open.GetPreviewLoaded());
    open.SetFileDescription("line");
    EXPECT_EQ(open.ClassicDialog()->FileDescription(), "line");
    EXPECT_EQ(open.GetPaintBox(), open.ClassicDialog()->FPaintBox);
    EXPECT_EQ(open.GetButton(), open.ClassicDialog()->FButton);
    int clicks = 0;
    open.SetOnButtonClick([&](QObject*) { ++clicks; });
    QTemporaryDir dir;
    open.ClassicDialog()->DoSelectionChange(dir.path());
    open.GetButton()->click();
    EXPECT_EQ(clicks, 1);
}
