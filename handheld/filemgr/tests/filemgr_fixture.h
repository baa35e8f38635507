#pragma once
// A device root of its own for every test (an internal disk with its data folder, no card unless a test
// inserts one), the kit's scripted dialogs, and a host that keeps a file-manager tree as the file dialogs
// do: filled when a folder is expanded, its path following the selection.
#include "handheld/controls/keyboard.h"
#include "handheld/filemgr/fileops.h"
#include "handheld/filemgr/foldertree.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/kit/strings.h"
#include "handheld/kit/tests/kit_fixture.h"

#include "common/base/tests/temp_dir.h"
#include "platform/ce/device.h"

#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <memory>

class FileMgrTest : public KitTest {
protected:
    TempFolder temp;
    std::string root;
    std::vector<QString> messages; // texts of the message boxes shown, in order

    void SetUp() override {
        KitTest::SetUp();
        root = temp.Path("device");
        std::filesystem::create_directories(root + "/Hard Disk/Data");
        ::setenv("LUMETRA_DEVICE_ROOT", root.c_str(), 1);
        hh::FileRoots() = hh::TFileRoots{};
        hh::SetKeyboardSettings(nullptr);
    }
    void TearDown() override {
        plat::ce::SetTestHooks({});
        ::unsetenv("LUMETRA_DEVICE_ROOT");
        KitTest::TearDown();
    }

    std::string Host(const std::string& relative) const { return root + "/" + relative; }
    void Mkdir(const std::string& relative) const { std::filesystem::create_directories(Host(relative)); }
    void Put(const std::string& relative, const std::string& content = "x") const {
        std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path());
        std::ofstream(Host(relative), std::ios::binary) << content;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(Host(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool There(const std::string& relative) const {
        return std::filesystem::exists(std::filesystem::symlink_status(Host(relative)));
    }
    void InsertCard() const { Mkdir("Removable Disk"); }

    // ---- scripted answers
    // The on-screen keyboard: checks the prompt and initial text when given, types `text` over the field
    // and confirms it with Enter (Escape for a null text).
    void Keyboard(const char* text, const char* prompt = nullptr, const char* initial = nullptr) {
        OnNextDialog([=](QDialog& d) {
            auto& k = dynamic_cast<CKeyboardDlg&>(d);
            auto* edit = k.Item<QLineEdit>(CKeyboardDlg::kEdit);
            if (prompt) {
                EXPECT_EQ(k.GetDlgItemText(CKeyboardDlg::kPrompt), QString::fromUtf8(prompt));
            }
            if (initial) {
                EXPECT_EQ(edit->text(), QString::fromUtf8(initial));
            }
            if (!text) {
                QTest::keyClick(&d, Qt::Key_Escape);
                return d.result();
            }
            edit->setFocus();
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Backspace);
            QTest::keyClicks(edit, QString::fromUtf8(text));
            QTest::keyClick(&d, Qt::Key_Return);
            return d.result();
        });
    }
    // A question: "yes", "no" or "escape"; checks the text when given.
    void Answer(const char* how, const QString& expectText = QString()) {
        OnNextDialog([=](QDialog& d) {
            QString text;
            if (auto* q = dynamic_cast<CQuestionDlg*>(&d)) text = q->m_strText;
            if (auto* q = dynamic_cast<CDeleteConfirmDlg*>(&d)) text = q->m_strText;
            if (!expectText.isNull()) {
                EXPECT_EQ(text, expectText);
            }
            auto& dlg = static_cast<CDialogBase&>(d);
            const std::string h = how;
            if (h == "escape")
                QTest::keyClick(&d, Qt::Key_Escape);
            else if (h == "yes")
                QTest::mouseClick(dlg.GetDlgItem(IDOK), Qt::LeftButton);
            else
                QTest::mouseClick(dlg.GetDlgItem(dynamic_cast<CQuestionDlg*>(&d) ? CQuestionDlg::kNo : IDCANCEL),
                                  Qt::LeftButton);
            return d.result();
        });
    }
    // A message box: its text is recorded and it is closed with Enter.
    void ExpectMessage() {
        OnNextDialog([this](QDialog& d) {
            auto* m = dynamic_cast<CMessageDlg*>(&d);
            EXPECT_NE(m, nullptr) << "not a message";
            if (m) messages.push_back(m->m_strText);
            QTest::keyClick(&d, Qt::Key_Return);
            return d.result();
        });
    }
};

// A tree as the file dialogs keep it, with the two roots.
class TreeHost {
public:
    QTreeWidget tree;
    hh::CFileManager fm{&tree};

    TreeHost() {
        tree.setHeaderHidden(true);
        tree.resize(320, 440);
        hh::SetupTreeImages(&tree);
        HTREEITEM data = hh::InsertTreeItem(&tree, nullptr, hh::FileRoots().dataFolder, hh::kImageDataRoot);
        hh::AddPlaceholder(data);
        HTREEITEM card = hh::InsertTreeItem(&tree, nullptr, hh::FileRoots().removableFolder, hh::kImageRemovableRoot);
        hh::AddPlaceholder(card);
        QObject::connect(&tree, &QTreeWidget::itemExpanded, &tree, [this](QTreeWidgetItem* item) {
            hh::FillFolderTree(&tree, item, &fm.m_hNoDeviceItem, &fm.m_hCutItem, hh::SorExt(), fm.m_bCutPending,
                               fm.m_strCutPath);
        });
        QObject::connect(&tree, &QTreeWidget::currentItemChanged, &tree,
                         [this](QTreeWidgetItem*, QTreeWidgetItem*) { fm.OnSelectionChanged(); });
        tree.show();
    }
    HTREEITEM DataRoot() const { return tree.topLevelItem(0); }
    HTREEITEM CardRoot() const { return tree.topLevelItem(1); }

    // The item of a device path, or null.
    HTREEITEM Find(const QString& path) const {
        std::vector<QTreeWidgetItem*> open{DataRoot(), CardRoot()};
        while (!open.empty()) {
            QTreeWidgetItem* at = open.back();
            open.pop_back();
            if (!at->text(0).isEmpty() && hh::GetTreeItemPath(at, &tree, hh::SorExt()) == path) return at;
            for (int i = 0; i < at->childCount(); ++i) open.push_back(at->child(i));
        }
        return nullptr;
    }
    // A tap on the item.
    void Select(HTREEITEM item) {
        ASSERT_NE(item, nullptr);
        tree.scrollToItem(item);
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, tree.visualItemRect(item).center());
        ASSERT_EQ(tree.currentItem(), item);
    }
    void Select(const char* path) { Select(Find(QString::fromUtf8(path))); }
    // Selected, then opened with the Right key.
    void Expand(const char* path) {
        HTREEITEM item = Find(QString::fromUtf8(path));
        Select(item);
        if (!item->isExpanded()) QTest::keyClick(&tree, Qt::Key_Right);
    }
    QStringList Children(const char* path) const {
        QStringList names;
        if (HTREEITEM item = Find(QString::fromUtf8(path)))
            for (int i = 0; i < item->childCount(); ++i) names << item->child(i)->text(0);
        return names;
    }
    QString Current() const { return hh::GetTreeItemPath(tree.currentItem(), &tree, hh::SorExt()); }
};
