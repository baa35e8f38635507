#pragma once
// The folder chooser (template 268): the two roots of the file dialogs with folders only, the chosen
// path in a read-only field, and a new folder by the SETUP key. On IDOK m_strPath holds the path of the
// last selected folder.
#include "handheld/filemgr/foldertree.h"
#include "handheld/kit/dialog.h"

class QLineEdit;
class QTreeWidget;

class CFolderDlg : public CCenteredDialog {
public:
    static constexpr int kTree = 1205;
    static constexpr int kPathEdit = 1001;
    static constexpr int kCreateFolder = 3;

    CFolderDlg(QWidget* parent, const QString& strPath);
    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    intptr_t OnMessage(int message, intptr_t wParam, intptr_t lParam) override;

    // The start path, then the path of the selected folder.
    QString m_strPath;
    QString m_strDataRoot;
    QString m_strRemovableRoot;
    QTreeWidget* m_tree;

    QString GetItemPath(HTREEITEM item) const;
    // Fills and expands the tree along `path` (m_strPath when empty) and selects the deepest folder found.
    void ExpandToPath(const QString& path);
    void OnFillTreeItem(HTREEITEM item);
    void OnCreateFolder();
    // Set while ExpandToPath fills and expands the tree itself.
    static bool s_bFilling;

private:
    void OnTreeItemExpanded(QTreeWidgetItem* item);
    void OnTreeSelChanged(QTreeWidgetItem* item);
    void OnTreeItemSelected(HTREEITEM item);
    static bool HasNoSubfolders(const QString& folder);
};
