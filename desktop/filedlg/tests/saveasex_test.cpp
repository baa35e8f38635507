// The extended save-as dialog on setup files: rows built from the sections, the name composed from
// what the user picks and types, autonumbering, folders, and typed text that tries to leave the folder.
#include "desktop/filedlg/saveasex.h"

#include "common/base/tests/temp_dir.h"
#include "platform/ui/services.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The example of the setup format: a choice row, a typed row closing a folder, a typed row.
const char* const kSetup = "[global]\n"
                           "Count=3\n"
                           "Caption=Save route trace\n"
                           "BFF_Title=Base folder\n"
                           "AutonumberingSign=Numbered!\n"
                           "[1]\n"
                           "Items=2\n"
                           "Description=Direction\n"
                           "Item01=North|N\n"
                           "Item02=South|S\n"
                           "[2]\n"
                           "IsDirEnd=1\n"
                           "Description=Route\n"
                           "[3]\n"
                           "Description=Fibre\n";

class SaveAsExTest : public TempDirTest {
protected:
    TfrmSaveAsEx form;
    TScriptedUiServices ui;
    TUiServicesScope scope{ui};

    void Load(const std::string& text) {
        Write(Path("setup.ini"), text);
        form.SetupFile = Path("setup.ini");
        form.DefaultExt = ".sor";
        form.Folder = dir;
        form.LoadSetup();
    }
    QLineEdit* Edit(int row) { return form.findChild<QLineEdit*>(QString("Edit%1").arg(row)); }
    QComboBox* Combo(int row) { return form.findChild<QComboBox*>(QString("Combo%1").arg(row)); }
    // Replaces a row's text by typing, as a user does.
    static void Type(QLineEdit* edit, const char* text) {
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
    }
    // South, 12 and 07, then OK.
    std::function<int(QDialog&)> FillIn(const char* route = "12", const char* fibre = "07") {
        return [this, route, fibre](QDialog&) {
            QTest::keyClick(Combo(1), Qt::Key_Down);
            Type(Edit(2), route);
            Type(Edit(3), fibre);
            form.btnOk->click();
            return form.result();
        };
    }
};

} // namespace

TEST_F(SaveAsExTest, NameComposedFromTheRows) {
    Load(kSetup);
    EXPECT_EQ(form.VisibleCount, 3);
    EXPECT_EQ(form.windowTitle(), "Save route trace");
    EXPECT_EQ(form.BFF_Title, "Base folder");
    EXPECT_EQ(form.FileName, dir + "/Nx/x"); // first choice, the edits' initial "x"
    ui.dialogAnswers.push_back(FillIn());
    EXPECT_EQ(form.ShowModal(), QDialog::Accepted);
    EXPECT_EQ(form.FileName, dir + "/S12/07");
    EXPECT_EQ(form.EditFileName->text().toStdString(), form.FileName);
    EXPECT_FALSE(form.lblAutoNum->isVisibleTo(&form));

    // With autonumbering: the default extension, then the first free number.
    form.Autonumbering = true;
    ui.dialogAnswers.push_back([](QDialog&) { return static_cast<int>(QDialog::Accepted); });
    form.ShowModal();
    EXPECT_EQ(form.FileName, dir + "/S12/07.sor");
    EXPECT_TRUE(form.lblAutoNum->isVisibleTo(&form));
    EXPECT_EQ(form.lblAutoNum->text(), "Numbered!");
    fs::create_directories(dir + "/S12");
    for (const char* existing : {"07.sor", "07_01.sor", "07_02.sor"})
        Write(dir + "/S12/" + existing, "");
    form.FormActivate();
    EXPECT_EQ(form.FileName, dir + "/S12/07_03.sor");
}

TEST_F(SaveAsExTest, TypedTextStaysInsideTheFolder) {
    Load(kSetup);
    ui.dialogAnswers.push_back([this](QDialog&) {
        Type(Edit(2), "../x");
        Edit(3)->setText("a\\b\x01"); // pasted: a control character cannot be typed
        form.btnOk->click();
        return form.result();
    });
    form.ShowModal();
    EXPECT_EQ(form.FileName, dir + "/N__x/a_b_");
    EXPECT_EQ(fs::path(form.FileName).lexically_normal().string().rfind(dir + "/", 0), 0u);

    // Pieces that are harmless alone but make a ".." level together, as a folder and as the name.
    Load("[global]\nCount=4\n[1]\nItems=1\nItem01=dot|.\n[2]\nItems=1\nItem01=dot|.\nIsDirEnd=1\n"
         "[3]\nItems=1\nItem01=dot|.\n[4]\nItems=1\nItem01=dots|.\n");
    EXPECT_EQ(form.FileName, dir + "/_/_");
    form.Items[3].Values[0] = ".x";
    form.ComposeName();
    EXPECT_EQ(form.FileName, dir + "/_/..x"); // a name that only starts with ".." stays
}

TEST_F(SaveAsExTest, InvisibleRowsAndMissingChoices) {
    Load("[global]\nCount=3\n"
         "[1]\nItems=3\nItem01=Only|O\n"
         "[2]\nVisible=0\nIsDirEnd=1\nItems=2\nItem01=Hidden|H\n"
         "[3]\nDescription=Last\n");
    EXPECT_EQ(form.VisibleCount, 2);
    ASSERT_EQ(form.Items.size(), 3u);
    EXPECT_EQ(form.Items[1].Label, nullptr);
    EXPECT_TRUE(form.Items[1].Values.empty());
    QComboBox* combo = Combo(1);
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(combo->count(), 3);
    EXPECT_EQ(combo->itemText(0), "Only");
    EXPECT_EQ(combo->itemText(1), "");
    EXPECT_EQ(combo->itemText(2), "");
    EXPECT_EQ(form.Items[0].Values, (std::vector<std::string>{"O", "0", "0"}));
    // The invisible row gives neither its piece nor its folder separator.
    EXPECT_EQ(form.FileName, dir + "/Ox");
}

TEST_F(SaveAsExTest, ASecondSetupReplacesEveryRow) {
    Load(kSetup);
    Load("[global]\nCount=1\n[1]\nDescription=Only\n");
    EXPECT_EQ(form.Items.size(), 1u);
    EXPECT_EQ(form.VisibleCount, 1);
    EXPECT_EQ(form.RowsHost->findChildren<QLineEdit*>().size(), 1);
    EXPECT_EQ(form.RowsHost->findChildren<QComboBox*>().size(), 0);
    EXPECT_EQ(form.RowsHost->findChildren<QLabel*>().size(), 1);
    // A missing setup: nothing to compose.
    form.SetupFile = Path("none.ini");
    form.LoadSetup();
    EXPECT_EQ(form.VisibleCount, 0);
    EXPECT_TRUE(form.Items.empty());
    EXPECT_TRUE(form.RowsHost->findChildren<QWidget*>().isEmpty());
}

TEST_F(SaveAsExTest, FolderButtonChoosesTheBase) {
    Load(kSetup);
    const std::string other = dir + "/other";
    ui.folderAnswers.push_back(other);
    form.btnBrowseForFolder->click();
    ASSERT_EQ(ui.calls.size(), 1u);
    EXPECT_EQ(ui.calls[0].text, "Base folder");
    EXPECT_EQ(ui.calls[0].caption, dir);
    EXPECT_EQ(form.FileName, other + "/Nx/x");
    ui.folderAnswers.push_back(std::nullopt); // cancelled: the folder stays
    form.btnBrowseForFolder->click();
    EXPECT_EQ(form.Folder, other);
}
