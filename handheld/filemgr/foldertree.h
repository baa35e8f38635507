#pragma once
// The folder trees of the file dialogs: the instrument's data folder and its removable disk as the two
// roots of one tree, filled a level at a time as folders are expanded. A folder that has something to
// show gets an empty placeholder child until then. Items know their picture (which also tells folders
// from trace files), carry their own handle as item data and may show the cut mark of the file manager.
#include <QString>
#include <QTreeWidgetItem>

#include <cstdint>

class QProgressBar;
class QTreeWidget;
class QWidget;

using HTREEITEM = QTreeWidgetItem*;

namespace hh {

// Where the trees' roots are and how large the data area is; the program sets it at start-up from its
// configuration.
struct TFileRoots {
    QString dataFolder = QStringLiteral("Hard Disk\\Data");
    QString removableFolder = QStringLiteral("Removable Disk");
    uint64_t dataSpace = 0; // bytes of the data area (GetDataSpaceBytes)
};
TFileRoots& FileRoots();

// "\" + data folder + "\" and "\" + removable folder + "\".
QString DataRootPath();
QString RemovableRootPath();

// Pictures of the trees' image list.
enum TreeImage : int { kImageDataRoot = 0, kImageFolder = 1, kImageTrace = 2, kImageRemovableRoot = 3, kImageNoDevice = 4 };
// The bitmaps of the image list, by image.
extern const int kTreeBitmaps[5];
// Gives a tree the 16 x 16 pictures of the image list.
void SetupTreeImages(QTreeWidget* tree);

int ItemImage(const QTreeWidgetItem* item);
void SetItemImage(QTreeWidgetItem* item, int image);
// The cut mark (shown as greyed text).
bool IsCutMarked(const QTreeWidgetItem* item);
void SetCutMark(QTreeWidgetItem* item, bool on);

// An item of the trees: kept in the order of CompareTreeItems when its level is sorted.
class TTreeItem : public QTreeWidgetItem {
public:
    explicit TTreeItem(const QString& text, int image);
    bool operator<(const QTreeWidgetItem& other) const override;
};
// A new item as the last child of `parent` (a root when null), carrying its own handle as item data.
HTREEITEM InsertTreeItem(QTreeWidget* tree, HTREEITEM parent, const QString& text, int image);
// The empty child that offers to expand a folder.
HTREEITEM AddPlaceholder(HTREEITEM parent);
// Whether `item` is an item of the tree (compares handles only: a stale handle is never touched).
bool ItemInTree(const QTreeWidget* tree, const QTreeWidgetItem* item);
// Sorts the children of `parent` with CompareTreeItems; the selection stays.
void SortTreeChildren(HTREEITEM parent);
// Makes `item` the current and only selected item.
void SelectTreeItem(QTreeWidget* tree, HTREEITEM item);

// A name ends with the extension, letter case ignored: a trace file; anything else is a folder.
bool IsTraceFile(const QString& name, const QString& ext);
// The folder part of a path, up to and including its last "\".
QString FolderPart(const QString& path);
// What a user may call a new or renamed file or folder: not empty, no "/", "\" or NUL, not "." or "..",
// no blanks at either end, at most 255 bytes.
bool ValidateEntryName(const QString& name);
// The message for a name ValidateEntryName refuses: what a name may not be.
QString RefusedNameText();
// "inside": `path` is `folder` or lies under it, comparing the resolved host paths.
bool IsSameOrInside(const QString& path, const QString& folder);
// The path lies under one of the two roots (or is one).
bool IsUnderDiskRoot(const QString& path);

// ---- the tree functions
QString GetTreeItemPath(HTREEITEM item, const QTreeWidget* tree, const QString& ext);
void FillFolderTree(QTreeWidget* tree, HTREEITEM parent, HTREEITEM* noDeviceItem, HTREEITEM* cutItem,
                    const QString& ext, bool cutPending, const QString& cutPath);
int CompareTreeItems(const QTreeWidgetItem* item1, const QTreeWidgetItem* item2, const QTreeWidget* tree);
bool IsFolderEmpty(const QString& folder, const QString& ext);
HTREEITEM FindSortedInsertPos(const QTreeWidget* tree, HTREEITEM parent, const QString& name, bool file);
// Refills `parent` from the disk; the child that showed the cut mark shows it again and the selection
// stays on the child of the same text.
void RefillTreeLevel(QTreeWidget* tree, HTREEITEM parent, const QString& ext);
// The item showing the cut mark, or null.
HTREEITEM FindCutItem(const QTreeWidget* tree);

// ---- disk space (64-bit)
uint64_t GetFolderSize(const QString& path);
// The data folder's size and the free bytes of its volume; 0 when the free space is unknown.
uint64_t GetDataSpaceBytes();
// The fill of `disk` (a disk's root path; empty: the disk the bar showed last, at first the data folder's)
// in thousandths of its volume; a disk that is not there is empty; an unknown free space hides the label.
void UpdateDiskFillBar(QProgressBar* bar, QWidget* label, const QString& disk = QString());

} // namespace hh
