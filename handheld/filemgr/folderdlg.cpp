/*
 * Shows a modal tree of the folders under two roots, the data folder and the removable storage,
 * and keeps the chosen folder's path in m_strPath, which is both the starting path and the result.
 * Levels are read from disk when they are opened; until then a placeholder child makes a folder
 * expandable. Expanding or selecting an item posts a message carrying the item, and OnMessage does
 * the work once the tree has finished its own handling. At start ExpandToPath fills and opens
 * levels directly, with s_bFilling holding back the posted fills.
 */
#include "handheld/filemgr/folderdlg.h"

#include "handheld/filemgr/fileops.h"
#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "platform/ce/device.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <vector>

using hh::Ctl;

// Set while ExpandToPath opens items it has already filled. Without it each expansion would post
// another fill, which deletes the children, the item about to be selected among them.
bool CFolderDlg::s_bFilling = false;

namespace {

constexpr size_t kListLimit = 1024;

// PreTranslateKey passes the four arrow keys alone, so the default case stands for VK_DOWN.
int QtKeyOf(int vk) {
    switch (vk) {
    case VK_LEFT: return Qt::Key_Left;
    case VK_UP: return Qt::Key_Up;
    case VK_RIGHT: return Qt::Key_Right;
    default: return Qt::Key_Down;
    }
}

} // namespace

CFolderDlg::CFolderDlg(QWidget* parent, const QString& strPath) : CCenteredDialog(268, parent), m_strPath(strPath) {
    SetTemplate(188, 162, hh::Frame::Caption, QStringLiteral("Выбор папки для сохранения"));
    AddItem({1346, Ctl::GroupBox, u"Путь для сохранения:", 2, 2, 180, 24});
    auto* edit = static_cast<QLineEdit*>(AddItem({kPathEdit, Ctl::Edit, u"", 3, 11, 176, 13}));
    edit->setReadOnly(true);
    m_tree = new QTreeWidget;
    m_tree->setHeaderHidden(true);
    m_tree->setRootIsDecorated(true);
    AddItem(m_tree, {kTree, Ctl::Static, nullptr, 3, 30, 123, 129});
    AddItem({kCreateFolder, Ctl::Button, u"Создать папку = SETUP", 129, 30, 55, 33});
    AddItem({IDOK, Ctl::Button, u"OK = ENTER", 130, 109, 55, 17});
    AddItem({IDCANCEL, Ctl::Button, u"Отмена = ESC", 130, 137, 55, 17});
    connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { OnTreeItemExpanded(item); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current, QTreeWidgetItem*) { OnTreeSelChanged(current); });
}

void CFolderDlg::LoadTexts(const char*) {
    SetDlgItemText(1346, hh::Str(35085));
    SetDlgItemText(IDOK, hh::Str(34992));
    SetDlgItemText(IDCANCEL, hh::Str(34993));
    setWindowTitle(hh::Str(35088));
    // A multi-line button: the caption breaks between its words.
    QString create = hh::Str(35186);
    auto* button = Item<QPushButton>(kCreateFolder);
    // Every space becomes a line break, so a caption of four words takes four lines; the 6 pixels
    // are kept free for the button's edges.
    if (button->fontMetrics().horizontalAdvance(create) > button->width() - 6) create.replace(QLatin1Char(' '), QLatin1Char('\n'));
    button->setText(create);
    // The device's font fits these captions; the one standing in here may be wider.
    for (int id : {IDOK, IDCANCEL}) {
        auto* b = Item<QPushButton>(id);
        QFont f = b->font();
        // Qt reports a pixel size of -1 for a font set in points, so the shrinking needs a
        // starting size. From 13 it takes at most four steps, and a caption still too wide at 9
        // stays at 9.
        if (f.pixelSize() <= 0) f.setPixelSize(13);
        while (f.pixelSize() > 9 && QFontMetrics(f).horizontalAdvance(b->text()) > b->width() - 6)
            f.setPixelSize(f.pixelSize() - 1);
        b->setFont(f);
    }
}

bool CFolderDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    LoadTexts("russian");
    hh::SetupTreeImages(m_tree);
    m_strDataRoot = hh::FileRoots().dataFolder;
    m_strRemovableRoot = hh::FileRoots().removableFolder;
    {
        // The tree is built here; its notifications are for the user's actions.
        const QSignalBlocker block(m_tree);
        m_tree->clear();
        HTREEITEM data = hh::InsertTreeItem(m_tree, nullptr, m_strDataRoot, hh::kImageDataRoot);
        hh::AddPlaceholder(data);
        hh::AddPlaceholder(data);
        HTREEITEM removable = hh::InsertTreeItem(m_tree, nullptr, m_strRemovableRoot, hh::kImageRemovableRoot);
        hh::InsertTreeItem(m_tree, removable, hh::Str(35110), hh::kImageNoDevice);
    }
    // Runs after the blocker's scope, so the selection is reported and reaches the path field.
    // That report is posted: handled at once, it would replace m_strPath with the root before
    // ExpandToPath reads it.
    hh::SelectTreeItem(m_tree, m_tree->topLevelItem(m_strPath.contains(m_strDataRoot) ? 0 : 1));
    ExpandToPath(QString());
    return true;
}

QString CFolderDlg::GetItemPath(HTREEITEM item) const { return hh::GetTreeItemPath(item, m_tree, hh::SorExt()); }

// Opens the tree level by level along `path`, or along m_strPath when `path` is empty, and selects
// the deepest item found. The root the path belongs to must already be the current item.
void CFolderDlg::ExpandToPath(const QString& path) {
    const QString target = path.isEmpty() ? m_strPath : path;
    if (target.size() < 5) return;
    HTREEITEM current = m_tree->currentItem();
    if (!current) return;
    s_bFilling = true;
    OnFillTreeItem(current);
    current->setExpanded(true);
    // Skips the root's name and the backslash on either side of it: with root "Data", "\Data\A\B\"
    // loses 6 characters and leaves "A\B\", which gives the parts "A" and "B".
    QString rest = target.mid(current->text(0).size() + 2);
    HTREEITEM found = nullptr;
    while (!rest.isEmpty()) {
        const qsizetype slash = rest.indexOf(QLatin1Char('\\'));
        const QString part = slash < 0 ? rest : rest.left(slash);
        rest = slash < 0 ? QString() : rest.mid(slash + 1);
        HTREEITEM hit = nullptr;
        // itemBelow walks the visible rows, so `current` has to be filled and expanded before its
        // children can be found here.
        for (QTreeWidgetItem* at = m_tree->itemBelow(current); at; at = m_tree->itemBelow(at))
            if (at->text(0) == part) {
                hit = at;
                break;
            }
        if (!hit) break;
        current = found = hit;
        if (!hh::IsTraceFile(GetItemPath(hit), hh::SorExt())) {
            OnFillTreeItem(hit);
            hit->setExpanded(true);
        }
    }
    s_bFilling = false;
    if (found) hh::SelectTreeItem(m_tree, found);
}

// A folder that cannot be listed counts as having no subfolders, so it is shown without a
// placeholder.
bool CFolderDlg::HasNoSubfolders(const QString& folder) {
    std::vector<plat::ce::Entry> entries;
    if (plat::ce::ListFolder(folder.toStdU16String(), kListLimit, entries) != plat::ce::ERROR_SUCCESS) return true;
    for (const plat::ce::Entry& e : entries)
        if (e.directory) return false;
    return true;
}

// Rebuilds one level from disk, dropping placeholders and old children alike. The old child items
// are deleted, so pointers to them must not be used afterwards. When the listing fails the item is
// left without children.
void CFolderDlg::OnFillTreeItem(HTREEITEM item) {
    if (!hh::ItemInTree(m_tree, item)) return;
    qDeleteAll(item->takeChildren());
    const QString path = GetItemPath(item);
    if (path == QStringLiteral("\\") + m_strRemovableRoot + QStringLiteral("\\") &&
        !plat::ce::Exists((QStringLiteral("\\") + m_strRemovableRoot).toStdU16String())) {
        hh::InsertTreeItem(m_tree, item, hh::Str(35110), hh::kImageNoDevice);
        return;
    }
    std::vector<plat::ce::Entry> entries;
    if (plat::ce::ListFolder(path.toStdU16String(), kListLimit, entries) != plat::ce::ERROR_SUCCESS) return;
    for (const plat::ce::Entry& e : entries) {
        if (!e.directory) continue;
        const QString name = QString::fromStdU16String(e.name);
        int at = 0;
        // Keeps the children sorted by searching from the end for the last smaller name: with "A"
        // and "C" present, "B" stops at "A" and goes in at 1. With no smaller name it goes in at
        // 0. The comparison is by character code, so "B" comes before "a".
        for (int i = item->childCount() - 1; i >= 0; --i)
            if (QString::compare(item->child(i)->text(0), name, Qt::CaseSensitive) < 0) {
                at = i + 1;
                break;
            }
        auto* child = new hh::TTreeItem(name, hh::kImageFolder);
        item->insertChild(at, child);
        // Lists each subfolder once more to decide whether it can be expanded, so a level of ten
        // folders costs eleven listings.
        if (!HasNoSubfolders(path + name + QLatin1Char('\\'))) hh::AddPlaceholder(child);
    }
}

// The fill is posted because it deletes the item's children, which must not happen while the tree
// is still expanding it.
void CFolderDlg::OnTreeItemExpanded(QTreeWidgetItem* item) {
    if (s_bFilling) return;
    PostMessage(this, WM_FILL_TREE_ITEM, 0, reinterpret_cast<intptr_t>(item));
}

void CFolderDlg::OnTreeSelChanged(QTreeWidgetItem* item) {
    PostMessage(this, WM_TREE_ITEM_SELECTED, 0, reinterpret_cast<intptr_t>(item));
}

// Selecting the no-device item changes nothing: m_strPath and the path field keep the folder
// chosen before.
void CFolderDlg::OnTreeItemSelected(HTREEITEM item) {
    if (!item || hh::ItemImage(item) == hh::kImageNoDevice) return;
    m_strPath = GetItemPath(item);
    SetDlgItemText(kPathEdit, m_strPath);
}

intptr_t CFolderDlg::OnMessage(int message, intptr_t, intptr_t lParam) {
    // The item may have left the tree since the message was posted.
    auto* item = reinterpret_cast<HTREEITEM>(lParam);
    // Has to come before either handler, since both read the item; a fill handled earlier may have
    // deleted it.
    if (!hh::ItemInTree(m_tree, item)) return 0;
    if (message == WM_FILL_TREE_ITEM) OnFillTreeItem(item);
    if (message == WM_TREE_ITEM_SELECTED) OnTreeItemSelected(item);
    return 0;
}

// Works on m_strPath, the last selection handled, so with the no-device item selected it still
// gets the earlier folder.
void CFolderDlg::OnCreateFolder() { hh::CreateTreeFolder(m_tree, m_strPath, hh::SorExt()); }

void CFolderDlg::OnCommand(int id) {
    if (id == kCreateFolder) OnCreateFolder();
}

bool CFolderDlg::PreTranslateKey(int vk) {
    switch (vk) {
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: {
        // With the focus already on the tree the key is left to it. Otherwise the tree takes the
        // focus and is sent the same key, so the first press already moves the selection.
        if (m_tree->hasFocus()) return false;
        m_tree->setFocus();
        QKeyEvent press(QEvent::KeyPress, QtKeyOf(vk), Qt::NoModifier);
        QCoreApplication::sendEvent(m_tree, &press);
        return true;
    }
    case VK_F11:
        OnCreateFolder();
        m_tree->setFocus();
        return true;
    case VK_ESCAPE: OnCancel(); return true;
    // Tab confirms the dialog just as Enter does, instead of moving the focus.
    case VK_TAB:
    case VK_RETURN: OnOK(); return true;
    default: return false;
    }
}
