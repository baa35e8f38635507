/*
 * Turns device folders into tree levels and tree items back into device paths. FillFolderTree
 * empties one item, lists its folder and inserts a child for a subfolder or trace file;
 * GetTreeItemPath goes the other way, from an item up to its root. The picture number stored on an
 * item also ranks it when a level is sorted, folders before files. The folder names of the roots
 * come from the shared FileRoots, and the cut mark lives on the items themselves, so a refill,
 * which deletes them, has to be told the cut path.
 */
#include "handheld/filemgr/foldertree.h"

#include "handheld/kit/look.h"
#include "handheld/kit/strings.h"
#include "platform/ce/device.h"

#include <QBrush>
#include <QIcon>
#include <QPalette>
#include <QProgressBar>
#include <QTreeWidget>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <system_error>
#include <vector>

namespace hh {

namespace {

// Roles from Qt::UserRole up are free for programs, so these values do not collide with the text,
// icon and colour Qt keeps on the item.
constexpr int kItemDataRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kCutRole = Qt::UserRole + 2;
// The one level every listing of a folder stops at.
constexpr size_t kListLimit = 1024;
// The longest chain of items a path is formed from.
constexpr int kMaxDepth = 200;

std::u16string U16(const QString& s) { return s.toStdU16String(); }

QIcon ImageIcon(int image) {
    // A number outside 0 to 4 gives an empty icon instead of an index past the five bitmaps; this
    // bound has to grow with the table.
    if (image < 0 || image > 4) return {};
    return QIcon(Bitmap(kTreeBitmaps[image], QSize(16, 16)));
}

// A device path written the one way: "\" separators, no doubled or trailing ones.
QString Normalised(QString path) {
    // The replacement of doubled separators has to repeat: three in a row become two in the first
    // pass and one in the second. A lone "\" is kept, so the root of the device does not turn into
    // an empty path.
    path.replace(QLatin1Char('/'), QLatin1Char('\\'));
    while (path.contains(QStringLiteral("\\\\"))) path.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    while (path.size() > 1 && path.endsWith(QLatin1Char('\\'))) path.chop(1);
    return path;
}

} // namespace

// Indexed by TreeImage, so the order here must follow that enum.
const int kTreeBitmaps[5] = {265, 264, 266, 406, 369};

// One set of roots for the whole program, built on the first call and handed out by reference, so
// an assignment through it changes the paths formed from then on.
TFileRoots& FileRoots() {
    static TFileRoots roots;
    return roots;
}

// Formed anew on each call from FileRoots: "Hard Disk\Data" gives "\Hard Disk\Data\".
QString DataRootPath() { return QStringLiteral("\\") + FileRoots().dataFolder + QStringLiteral("\\"); }
QString RemovableRootPath() { return QStringLiteral("\\") + FileRoots().removableFolder + QStringLiteral("\\"); }

void SetupTreeImages(QTreeWidget* tree) { tree->setIconSize(QSize(16, 16)); }

// A null item or one without a picture, such as a placeholder, gives -1, which sorts before the
// real pictures.
int ItemImage(const QTreeWidgetItem* item) {
    const QVariant v = item ? item->data(0, kImageRole) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

// The number is stored beside the icon because a QIcon cannot be asked which picture it was made
// from.
void SetItemImage(QTreeWidgetItem* item, int image) {
    item->setData(0, kImageRole, image);
    item->setIcon(0, ImageIcon(image));
}

bool IsCutMarked(const QTreeWidgetItem* item) { return item && item->data(0, kCutRole).toBool(); }

void SetCutMark(QTreeWidgetItem* item, bool on) {
    if (!item) return;
    item->setData(0, kCutRole, on);
    // The flag is what IsCutMarked reads; the colour is only for the eye. An invalid value for the
    // foreground removes the override, so the text returns to the tree's own colour.
    if (on)
        item->setForeground(0, QBrush(QPalette().color(QPalette::Disabled, QPalette::Text)));
    else
        item->setData(0, Qt::ForegroundRole, QVariant());
}

TTreeItem::TTreeItem(const QString& text, int image) : QTreeWidgetItem(QStringList{text}) {
    if (image >= 0) SetItemImage(this, image);
}

// sortChildren calls this for each comparison, which is how the order of CompareTreeItems reaches
// Qt.
bool TTreeItem::operator<(const QTreeWidgetItem& other) const {
    return CompareTreeItems(this, &other, treeWidget()) < 0;
}

// The parent, or the tree for a root, owns the new item. It is appended without regard to order,
// so the level has to be sorted afterwards.
HTREEITEM InsertTreeItem(QTreeWidget* tree, HTREEITEM parent, const QString& text, int image) {
    auto* item = new TTreeItem(text, image);
    item->setData(0, kItemDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
    if (parent)
        parent->addChild(item);
    else
        tree->addTopLevelItem(item);
    return item;
}

// Qt offers to expand only an item that has children. This one has no text, picture or handle, and
// the next FillFolderTree on the parent deletes it.
HTREEITEM AddPlaceholder(HTREEITEM parent) {
    auto* item = new TTreeItem(QString(), -1);
    parent->addChild(item);
    return item;
}

bool ItemInTree(const QTreeWidget* tree, const QTreeWidgetItem* item) {
    if (!tree || !item) return false;
    std::vector<const QTreeWidgetItem*> open;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) open.push_back(tree->topLevelItem(i));
    while (!open.empty()) {
        const QTreeWidgetItem* at = open.back();
        open.pop_back();
        if (at == item) return true;
        for (int i = 0; i < at->childCount(); ++i) open.push_back(at->child(i));
    }
    return false;
}

void SortTreeChildren(HTREEITEM parent) {
    if (parent) parent->sortChildren(0, Qt::AscendingOrder);
}

void SelectTreeItem(QTreeWidget* tree, HTREEITEM item) {
    if (!item) return;
    // setCurrentItem moves the current item and may signal the change; clearing after it drops
    // other selected items in a tree that allows several.
    tree->setCurrentItem(item);
    tree->clearSelection();
    item->setSelected(true);
}

bool IsTraceFile(const QString& name, const QString& ext) {
    // Without the test for an empty extension every name would match, since any string ends with
    // an empty one. An empty extension therefore gives a tree of folders only.
    return !ext.isEmpty() && name.endsWith(ext, Qt::CaseInsensitive);
}

// "\A\b.sor" gives "\A\", and a path already ending in "\" comes back whole. Without a separator
// the result is empty.
QString FolderPart(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('\\'));
    return slash < 0 ? QString() : path.left(slash + 1);
}

QString RefusedNameText() {
    return QStringLiteral("Недопустимое имя! Имя не может быть пустым, быть «.» или «..», начинаться или "
                          "кончаться пробелом и содержать символы / и \\.");
}

bool ValidateEntryName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0))) return false;
    if (name.front().isSpace() || name.back().isSpace()) return false;
    // The limit counts UTF-8 bytes, not letters: 127 Cyrillic letters take 254 bytes and pass, 128
    // take 256 and are refused.
    return name.toUtf8().size() <= 255;
}

// Both paths are resolved on the host first, so links and ".." do not mislead the comparison;
// weakly_canonical also accepts a path whose last parts do not exist. If either cannot be
// resolved, the written paths are compared instead.
bool IsSameOrInside(const QString& path, const QString& folder) {
    const plat::ce::HostPath p = plat::ce::ToHostPath(U16(path));
    const plat::ce::HostPath f = plat::ce::ToHostPath(U16(folder));
    if (p && f) {
        std::error_code ec1, ec2;
        const std::filesystem::path cp = std::filesystem::weakly_canonical(p.path, ec1);
        const std::filesystem::path cf = std::filesystem::weakly_canonical(f.path, ec2);
        if (!ec1 && !ec2) {
            auto pi = cp.begin();
            // Compared part by part, not as text, so "Trace2" does not count as lying inside
            // "Trace".
            for (auto fi = cf.begin(); fi != cf.end(); ++fi, ++pi) {
                if (fi->empty()) continue; // a trailing separator
                if (pi == cp.end() || *pi != *fi) return false;
            }
            return true;
        }
    }
    const QString np = Normalised(path), nf = Normalised(folder);
    return np == nf || np.startsWith(nf + QLatin1Char('\\'));
}

bool IsUnderDiskRoot(const QString& path) {
    // The added separator lets a root written without its trailing "\" match, while a folder whose
    // name merely begins like a root does not.
    const QString p = Normalised(path) + QLatin1Char('\\');
    return p.startsWith(DataRootPath()) || p.startsWith(RemovableRootPath());
}

// Folders end in "\" and trace files do not, a form that callers compare as plain text. A root is
// told by its text: the data folder's name gives the data root, any other the removable one.
QString GetTreeItemPath(HTREEITEM item, const QTreeWidget*, const QString& ext) {
    if (!item) return {};
    if (!item->parent())
        return item->text(0) == FileRoots().dataFolder ? DataRootPath() : RemovableRootPath();
    QStringList chain;
    int depth = 0;
    for (const QTreeWidgetItem* at = item; at && depth < kMaxDepth; at = at->parent(), ++depth)
        chain.prepend(at->text(0));
    QString path = QStringLiteral("\\") + chain.join(QLatin1Char('\\'));
    if (!IsTraceFile(path, ext)) path += QLatin1Char('\\');
    return path;
}

// The picture decides first: a folder (1) minus a trace file (2) is negative, so folders lead.
// Names then compare by case, with "Z" before "a". Both items must be non-null.
int CompareTreeItems(const QTreeWidgetItem* item1, const QTreeWidgetItem* item2, const QTreeWidget*) {
    const int image1 = ItemImage(item1), image2 = ItemImage(item2);
    if (image1 != image2) return image1 - image2;
    return QString::compare(item1->text(0), item2->text(0), Qt::CaseSensitive);
}

// A folder that cannot be listed counts as empty, so it is not offered for expanding.
bool IsFolderEmpty(const QString& folder, const QString& ext) {
    std::vector<plat::ce::Entry> entries;
    if (plat::ce::ListFolder(U16(folder), kListLimit, entries) != plat::ce::ERROR_SUCCESS) return true;
    for (const plat::ce::Entry& e : entries)
        if (e.directory || IsTraceFile(QString::fromStdU16String(e.name), ext)) return false;
    return true;
}

// Deletes the old children first, so handles to them held by a caller are dead after this call.
// The two output handles are written only when such an item is made; otherwise they keep their old
// value.
void FillFolderTree(QTreeWidget* tree, HTREEITEM parent, HTREEITEM* noDeviceItem, HTREEITEM* cutItem,
                    const QString& ext, bool cutPending, const QString& cutPath) {
    if (!parent) return;
    qDeleteAll(parent->takeChildren());
    const QString path = GetTreeItemPath(parent, tree, ext);
    // Checked before listing, so a missing card shows as an item saying so and not as an empty
    // folder.
    if (path == RemovableRootPath() && !plat::ce::Exists(U16(QStringLiteral("\\") + FileRoots().removableFolder))) {
        HTREEITEM item = InsertTreeItem(tree, parent, Str(35110), kImageNoDevice);
        if (noDeviceItem) *noDeviceItem = item;
        return;
    }
    std::vector<plat::ce::Entry> entries;
    bool more = false;
    if (plat::ce::ListFolder(U16(path), kListLimit, entries, &more) != plat::ce::ERROR_SUCCESS) entries.clear();
    for (const plat::ce::Entry& e : entries) {
        const QString name = QString::fromStdU16String(e.name);
        if (!e.directory) {
            if (!IsTraceFile(name, ext)) continue;
            HTREEITEM item = InsertTreeItem(tree, parent, name, kImageTrace);
            // The match is on exact text, so cutPath must have the form GetTreeItemPath gives: no
            // trailing "\" for a file, one for a folder.
            if (cutPending && path + name == cutPath) {
                SetCutMark(item, true);
                if (cutItem) *cutItem = item;
            }
            continue;
        }
        HTREEITEM item = InsertTreeItem(tree, parent, name, kImageFolder);
        const QString folder = path + name + QLatin1Char('\\');
        // Looks one level down, only to learn whether the folder needs a child to be expandable;
        // its own content is listed when it is opened.
        if (!IsFolderEmpty(folder, ext)) AddPlaceholder(item);
        if (cutPending && folder == cutPath) {
            SetCutMark(item, true);
            if (cutItem) *cutItem = item;
        }
    }
    // A listing cut short is left as the disk gave it.
    if (more) return;
    parent->setData(0, kItemDataRole, QVariant::fromValue(reinterpret_cast<quintptr>(parent)));
    SortTreeChildren(parent);
}

// Returns the child to insert after; null means the first place. Among folders A and C, a new
// folder B gets A, while a new file gets C, as both folders rank below it.
HTREEITEM FindSortedInsertPos(const QTreeWidget*, HTREEITEM parent, const QString& name, bool file) {
    if (!parent) return nullptr;
    const int image = file ? kImageTrace : kImageFolder;
    HTREEITEM after = nullptr;
    for (int i = 0; i < parent->childCount(); ++i) {
        HTREEITEM child = parent->child(i);
        const int childImage = ItemImage(child);
        if (childImage > image) break;
        if (childImage == image && QString::compare(child->text(0), name, Qt::CaseSensitive) >= 0) break;
        after = child;
    }
    return after;
}

HTREEITEM FindCutItem(const QTreeWidget* tree) {
    std::vector<QTreeWidgetItem*> open;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) open.push_back(tree->topLevelItem(i));
    while (!open.empty()) {
        QTreeWidgetItem* at = open.back();
        open.pop_back();
        if (IsCutMarked(at)) return at;
        for (int i = 0; i < at->childCount(); ++i) open.push_back(at->child(i));
    }
    return nullptr;
}

// Needed after the disk has changed under a listed level. When the selected child is gone from the
// disk, the selection goes to the parent.
void RefillTreeLevel(QTreeWidget* tree, HTREEITEM parent, const QString& ext) {
    if (!parent) return;
    QString cutPath, selectedText;
    bool cutPending = false, selectedChild = false;
    // The cut path and the selected text must be read before the refill, which deletes these
    // children.
    for (int i = 0; i < parent->childCount(); ++i) {
        HTREEITEM child = parent->child(i);
        if (IsCutMarked(child)) {
            cutPending = true;
            cutPath = GetTreeItemPath(child, tree, ext);
        }
        if (child == tree->currentItem()) {
            selectedChild = true;
            selectedText = child->text(0);
        }
    }
    HTREEITEM noDevice = nullptr, cut = nullptr;
    FillFolderTree(tree, parent, &noDevice, &cut, ext, cutPending, cutPath);
    if (!selectedChild) return;
    for (int i = 0; i < parent->childCount(); ++i)
        if (parent->child(i)->text(0) == selectedText) {
            SelectTreeItem(tree, parent->child(i));
            return;
        }
    SelectTreeItem(tree, parent);
}

uint64_t GetFolderSize(const QString& path) { return plat::ce::FolderSize(U16(path)); }

// Counts what the data folder holds plus what it could still take, leaving out other content of
// the volume.
uint64_t GetDataSpaceBytes() {
    const QString folder = QStringLiteral("\\") + FileRoots().dataFolder;
    const std::optional<uint64_t> free = plat::ce::FreeBytes(U16(folder));
    if (!free) return 0;
    return GetFolderSize(folder) + *free;
}

void UpdateDiskFillBar(QProgressBar* bar, QWidget* label, const QString& disk) {
    // The disk asked for, else the one the bar showed last, else the data folder's.
    QString shown = disk;
    if (shown.isEmpty() && bar) shown = bar->property("hhDisk").toString();
    const QString dataFolder = QStringLiteral("\\") + FileRoots().dataFolder;
    if (shown.isEmpty()) shown = dataFolder;
    if (bar) bar->setProperty("hhDisk", shown);
    // A disk that is not there (no card in) holds nothing.
    if (!plat::ce::Exists(U16(shown))) {
        if (label) label->show();
        if (bar) {
            bar->setRange(0, 1);
            bar->setValue(0);
        }
        return;
    }
    const std::optional<uint64_t> free = plat::ce::FreeBytes(U16(shown));
    // The bar keeps its last value here, as there is nothing to compute a new one from.
    if (!free) {
        if (label) label->hide();
        return;
    }
    if (label) label->show();
    if (!bar) return;
    // The volume's own fill, as its disk report gives it: the data area (the data folder and the free
    // bytes) reads as nearly empty wherever the volume holds more than the data folder. The data area
    // only stands in when the volume cannot say.
    uint64_t used = 0, space = 0;
    // A report of zero used and zero available bytes counts as no report, which also keeps the
    // division below from meeting a zero size.
    if (const auto volume = plat::ce::GetVolumeSpace(U16(shown)); volume && volume->used + volume->available > 0) {
        used = volume->used;
        space = volume->used + volume->available;
    } else if (shown == dataFolder) {
        space = FileRoots().dataSpace;
        // More free bytes than the configured space would wrap around in unsigned arithmetic, so
        // that case counts as nothing used.
        used = space > *free ? space - *free : 0;
    }
    // In thousandths, so a volume of any size fits the bar's range; an unknown size gives an empty bar
    // (a range of 0..0 would draw the bar as busy, which reads as a full disk).
    const auto permille = space == 0 ? 0 : static_cast<int>(std::min<unsigned __int128>(1000, static_cast<unsigned __int128>(used) * 1000 / space));
    // 3 used of 4 gives 750. The product is formed in 128 bits because a large byte count times
    // 1000 can pass 64 bits.
    bar->setRange(0, 1000);
    bar->setValue(permille);
}

} // namespace hh
