#pragma once
// The file tree the open, add-traces and save dialogs share: the two roots with their placeholder and
// no-device items, the lazy fill that keeps the file manager's cut mark, the reopening along a path, and
// the file manager with its pending copy or cut. Each dialog keeps one and routes its tree's
// notifications, its posted messages and its file menu through it.
#include "handheld/filemgr/fileops.h"

class QPushButton;
class QTreeWidget;
class QWidget;

namespace hh {

// The picture of the device key that produces Tab (bitmap 294), as a flat button that reports clicks.
QPushButton* NewTabKeyButton();
// Where a file menu opens for a point of a control: 10 pixels right of it, in device coordinates.
QPoint MenuPointOf(QWidget* control, QPoint local);

class TFileTreePane {
public:
    // `filling` is the dialog class's own flag, set while the pane fills and expands the tree itself.
    TFileTreePane(QTreeWidget* tree, bool& filling);

    // The roots: the data root with `dataPlaceholders` empty children, the removable root with the
    // no-device item; the data root is selected when the start path names the data folder.
    void Setup(int dataPlaceholders);
    // Fills and expands the tree along `path` (the current path when empty) and selects the deepest
    // item found.
    void ExpandToPath(const QString& path);
    // The children of `item` from the disk, the cut mark kept.
    void Fill(HTREEITEM item);
    // The file-manager command `id`; the tree gets the focus afterwards.
    void Command(int id);
    // Posts the tree's expansions (unless the pane fills) and selections to `dialog` as WM_FILL_TREE_ITEM
    // and WM_TREE_ITEM_SELECTED.
    void PostNotifications(QObject* dialog);
    // The item a posted message names, when it is still in the tree.
    HTREEITEM PostedItem(intptr_t lParam) const;
    // The root path of the disk `item` lies on: "\" + the data folder or "\" + the removable folder.
    QString DiskOf(HTREEITEM item) const;
    // A card is in: the removable disk's folder is there.
    bool CardIn() const;
    // Menu 342 at a device point (nothing on the no-device item); the tree has the focus before and after.
    void OpenFileMenu(QPoint at, unsigned flags, QWidget* owner);

    QTreeWidget* const m_tree;
    CFileManager m_fm;
    QString m_strDataRoot;
    QString m_strRemovableRoot;

private:
    bool& filling_;
};

} // namespace hh
