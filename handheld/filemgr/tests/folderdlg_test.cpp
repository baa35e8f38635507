/*
 * Runs the folder chooser as a modal dialog on a folder tree made on disk and checks its tree,
 * path field and result. Because DoModal blocks, each test first hands OnNextDialog a handler,
 * which then works inside the running dialog and ends it with a key; its captures stay valid
 * because DoModal returns before they go out of scope. Keyboard and message answers are queued
 * before DoModal for the same reason. Between a key and the check of its effect, handlers call
 * Settle, since the dialog does part of its work through posted events.
 */
#include "handheld/filemgr/folderdlg.h"
#include "handheld/filemgr/tests/filemgr_fixture.h"

#include <QDir>
#include <QLineEdit>

namespace {

class HandheldFolderChooser : public FileMgrTest {
protected:
    // The cast is unchecked, so call this and the helpers built on it only for a dialog known to
    // be a CFolderDlg.
    static CFolderDlg& F(QDialog& d) { return static_cast<CFolderDlg&>(d); }
    static QString Edit(QDialog& d) { return F(d).Item<QLineEdit>(CFolderDlg::kPathEdit)->text(); }
    static QString Selected(QDialog& d) { return F(d).GetItemPath(F(d).m_tree->currentItem()); }
    // A key as the device sends it: to the focused control.
    static void Key(QDialog& d, Qt::Key key) { QTest::keyClick(d.focusWidget() ? d.focusWidget() : &d, key); }
    // What a running dialog has had posted to itself is handled.
    static void Settle() { QCoreApplication::sendPostedEvents(); }
};

TEST_F(HandheldFolderChooser, OpensAtTheDeepestFolderOfTheStartPath) {
    Mkdir("Hard Disk/Data/Auto/Line 1/x");
    Mkdir("Hard Disk/Data/Auto/Line 2");
    Mkdir("Hard Disk/Data/Other");
    struct Case {
        const char* start;
        const char* selected;
    };
    const Case cases[] = {
        {"\\Hard Disk\\Data\\Auto\\Line 1\\", "\\Hard Disk\\Data\\Auto\\Line 1\\"},
        {"\\Hard Disk\\Data\\Auto\\Line 3\\", "\\Hard Disk\\Data\\Auto\\"},
        {"\\Hard Disk\\Data\\Missing\\Line 1\\", "\\Hard Disk\\Data\\"},
        {"", "\\Removable Disk\\"},
    };
    for (const Case& c : cases) {
        CFolderDlg dlg(nullptr, QString::fromUtf8(c.start));
        OnNextDialog([&](QDialog& d) {
            Settle();
            EXPECT_EQ(Selected(d), c.selected);
            EXPECT_EQ(Edit(d), c.selected);
            QTest::keyClick(&d, Qt::Key_Return);
            return d.result();
        });
        EXPECT_EQ(dlg.DoModal(), IDOK) << c.start;
        EXPECT_EQ(dlg.m_strPath, c.selected);
        // With no start path nothing under the data root had to be opened, so it stays collapsed.
        if (!*c.start) {
            EXPECT_FALSE(dlg.m_tree->topLevelItem(0)->isExpanded());
        }
    }
}

TEST_F(HandheldFolderChooser, ListsFoldersOnlyInCaseSensitiveOrder) {
    Mkdir("Hard Disk/Data/a");
    Mkdir("Hard Disk/Data/B/inner");
    Mkdir("Hard Disk/Data/C");
    Put("Hard Disk/Data/C/file.sor");
    Put("Hard Disk/Data/t.sor");
    CFolderDlg dlg(nullptr, "\\Hard Disk\\Data\\");
    OnNextDialog([&](QDialog& d) {
        Settle();
        HTREEITEM data = F(d).m_tree->topLevelItem(0);
        QStringList names;
        for (int i = 0; i < data->childCount(); ++i) names << data->child(i)->text(0);
        // Upper case sorts before lower case by character code, so "C" comes before "a". The file
        // t.sor is left out.
        EXPECT_EQ(names, (QStringList{"B", "C", "a"}));
        EXPECT_EQ(data->child(0)->childCount(), 1); // a placeholder: it has a subfolder
        EXPECT_EQ(data->child(1)->childCount(), 0); // files only
        // Arrows go to the tree, also from a button.
        F(d).GetDlgItem(IDCANCEL)->setFocus();
        // The key goes to the dialog itself while Cancel has the focus, so the dialog has to pass
        // it on. The selection moves from Data to its first child, B.
        QTest::keyClick(&d, Qt::Key_Down);
        EXPECT_TRUE(F(d).m_tree->hasFocus());
        Settle();
        EXPECT_EQ(Edit(d), "\\Hard Disk\\Data\\B\\");
        // Expanding a folder fills it once the notification is over.
        Key(d, Qt::Key_Right);
        // Until the posted event is handled, the first child of B is still the placeholder, so the
        // name may only be read after this.
        Settle();
        EXPECT_EQ(data->child(0)->child(0)->text(0), "inner");
        // Tab confirms like Enter.
        Key(d, Qt::Key_Tab);
        return d.result();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // B was expanded but "inner" was not selected, so the result is B.
    EXPECT_EQ(dlg.m_strPath, "\\Hard Disk\\Data\\B\\");
}

TEST_F(HandheldFolderChooser, AbsentCardAndItsNoDeviceItemKeepThePath) {
    CFolderDlg dlg(nullptr, "\\Hard Disk\\Data\\");
    OnNextDialog([&](QDialog& d) {
        Settle();
        // The second root is the card. No folder was made for it on disk, which is what makes it
        // absent here.
        HTREEITEM card = F(d).m_tree->topLevelItem(1);
        F(d).m_tree->setFocus();
        hh::SelectTreeItem(F(d).m_tree, card);
        QTest::keyClick(F(d).m_tree, Qt::Key_Right);
        Settle();
        EXPECT_EQ(card->childCount(), 1);
        EXPECT_EQ(card->child(0)->text(0), "Нет устройства");
        QTest::keyClick(F(d).m_tree, Qt::Key_Down);
        Settle();
        EXPECT_EQ(F(d).m_tree->currentItem(), card->child(0));
        // The item is a notice and not a folder, so its text must not end up in the path; the
        // field keeps the path of the card root above it.
        EXPECT_EQ(Edit(d), "\\Removable Disk\\");
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(HandheldFolderChooser, SetupCreatesAFolderInTheSelectedOne) {
    Mkdir("Hard Disk/Data/Auto/Old");
    CFolderDlg dlg(nullptr, "\\Hard Disk\\Data\\Auto\\");
    OnNextDialog([&](QDialog& d) {
        Settle();
        // F11 and the kCreateFolder button both ask for a name and create the folder under the
        // selected item. This first run gets "New", and the new folder becomes the selection.
        QTest::keyClick(&d, Qt::Key_F11);
        Settle();
        EXPECT_TRUE(std::filesystem::is_directory(Host("Hard Disk/Data/Auto/New")));
        EXPECT_EQ(Selected(d), "\\Hard Disk\\Data\\Auto\\New\\");
        EXPECT_EQ(Edit(d), "\\Hard Disk\\Data\\Auto\\New\\");
        EXPECT_EQ(d.focusWidget(), F(d).m_tree);
        // A name that exists: the message, and the tree as it was.
        hh::SelectTreeItem(F(d).m_tree, F(d).m_tree->currentItem()->parent());
        Settle();
        const int before = F(d).m_tree->currentItem()->childCount();
        QTest::mouseClick(F(d).GetDlgItem(CFolderDlg::kCreateFolder), Qt::LeftButton);
        EXPECT_EQ(F(d).m_tree->currentItem()->childCount(), before);
        QTest::keyClick(&d, Qt::Key_Escape);
        return d.result();
    });
    // The answers are queued in the order the dialogs appear: the name for F11, the name for the
    // button, then the message about the clash.
    Keyboard("New", "ИМЯ НОВОЙ ПАПКИ");
    Keyboard("Old");
    ExpectMessage();
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    // Exactly one message means that the first creation ran without any. The assertion also guards
    // the indexing below.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Папка с таким именем уже существует!");
}

TEST_F(HandheldFolderChooser, Screenshot) {
    Mkdir("Hard Disk/Data/Auto/Line 1");
    Mkdir("Hard Disk/Data/Auto/Line 2");
    Mkdir("Hard Disk/Data/Measurements");
    hh::SetTextMeasurerOverride(nullptr);
    CFolderDlg dlg(nullptr, "\\Hard Disk\\Data\\Auto\\Line 1\\");
    OnNextDialog([&](QDialog& d) {
        Settle();
        const QImage shot = d.grab().toImage();
        EXPECT_FALSE(shot.isNull());
        shot.save(QDir::current().filePath("folderdlg.png"));
        QTest::keyClick(&d, Qt::Key_Return);
        return d.result();
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
}

} // namespace
