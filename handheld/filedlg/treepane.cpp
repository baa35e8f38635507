/*
 * Keeps a tree widget in step with the two disk roots for the file dialogs. Setup builds and
 * selects the roots; from then on expansions and selections travel to the dialog as posted
 * messages, and PostedItem turns the number in one back into an item. ExpandToPath fills level by
 * level itself and raises the shared flag so that its own expansions are not posted. The current
 * path and the cut mark live in the file manager member, so a fill works on its fields.
 */
#include "handheld/filedlg/treepane.h"

#include "handheld/kit/look.h"
#include "handheld/kit/messages.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "platform/ce/device.h"

#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>

namespace hh {

QPushButton* NewTabKeyButton() {
    auto* button = new QPushButton;
    button->setFlat(true);
    button->setIcon(QIcon(Bitmap(294, QSize(28, 26))));
    button->setIconSize(QSize(28, 26));
    return button;
}

QPoint MenuPointOf(QWidget* control, QPoint local) { return control->mapToGlobal(local) - ScreenOrigin() + QPoint(10, 0); }

// The flag is held by reference, so the dialog's variable has to outlive the pane.
TFileTreePane::TFileTreePane(QTreeWidget* tree, bool& filling) : m_tree(tree), m_fm(tree), filling_(filling) {
    tree->setHeaderHidden(true);
    tree->setRootIsDecorated(true);
}

void TFileTreePane::Setup(int dataPlaceholders) {
    SetupTreeImages(m_tree);
    m_strDataRoot = FileRoots().dataFolder;
    m_strRemovableRoot = FileRoots().removableFolder;
    {
        // Blocked so that clearing and refilling posts nothing about items that are going away;
        // the block ends before the selection below, which is reported.
        const QSignalBlocker block(m_tree);
        m_tree->clear();
        HTREEITEM data = InsertTreeItem(m_tree, nullptr, m_strDataRoot, kImageDataRoot);
        for (int i = 0; i < dataPlaceholders; ++i) AddPlaceholder(data);
        // Without a card there is no removable disk to open or save on: it is not listed.
        if (CardIn()) {
            HTREEITEM removable = InsertTreeItem(m_tree, nullptr, m_strRemovableRoot, kImageRemovableRoot);
            m_fm.m_hNoDeviceItem = InsertTreeItem(m_tree, removable, Str(35110), kImageNoDevice);
        } else {
            m_fm.m_hNoDeviceItem = nullptr;
        }
    }
    // The removable disk only when the path lies on it and a card is in; otherwise the data folder.
    const bool removable = m_fm.m_strPath.startsWith(QStringLiteral("\\") + m_strRemovableRoot) && CardIn();
    // The removable root is inserted second, hence index 1, and only with a card in.
    SelectTreeItem(m_tree, m_tree->topLevelItem(removable ? 1 : 0));
}

void TFileTreePane::Fill(HTREEITEM item) {
    if (!ItemInTree(m_tree, item)) return;
    FillFolderTree(m_tree, item, &m_fm.m_hNoDeviceItem, &m_fm.m_hCutItem, SorExt(), m_fm.m_bCutPending,
                   m_fm.m_strCutPath);
}

void TFileTreePane::ExpandToPath(const QString& path) {
    const QString target = path.isEmpty() ? m_fm.m_strPath : path;
    if (target.size() < 5) return;
    HTREEITEM item = m_tree->currentItem();
    if (!item) return;
    filling_ = true;
    Fill(item);
    item->setExpanded(true);
    // Skips the leading backslash, the root's name and the backslash after it: "\Data\Jobs\a.sor"
    // with the root "Data" leaves "Jobs\a.sor". This fits only while the current item is the root
    // the target lies on.
    QString rest = target.mid(item->text(0).size() + 2);
    HTREEITEM last = nullptr;
    bool lastPart = false;
    while (!lastPart) {
        const qsizetype slash = rest.indexOf(QLatin1Char('\\'));
        lastPart = slash < 0;
        const QString part = lastPart ? rest : rest.left(slash);
        rest = lastPart ? QString() : rest.mid(slash + 1);
        // A folder path ends with "\": nothing follows its last name.
        if (part.isEmpty()) break;
        HTREEITEM hit = nullptr;
        // itemBelow steps over visible rows only, so each folder must be filled and expanded
        // before its next name is looked for.
        for (QTreeWidgetItem* at = m_tree->itemBelow(item); at; at = m_tree->itemBelow(at))
            if (at->text(0) == part) {
                hit = at;
                break;
            }
        if (!hit) break;
        item = last = hit;
        if (!IsTraceFile(GetTreeItemPath(hit, m_tree, SorExt()), SorExt())) {
            Fill(hit);
            hit->setExpanded(true);
        }
    }
    filling_ = false;
    // The folders on the way are never made current, so the dialog hears of one selection; when
    // nothing matched, the old one stays.
    if (last) SelectTreeItem(m_tree, last);
}

void TFileTreePane::Command(int id) {
    m_fm.OnFileCommand(id);
    m_tree->setFocus();
}

void TFileTreePane::PostNotifications(QObject* dialog) {
    QObject::connect(m_tree, &QTreeWidget::itemExpanded, dialog, [this, dialog](QTreeWidgetItem* item) {
        if (!filling_) PostMessage(dialog, WM_FILL_TREE_ITEM, 0, reinterpret_cast<intptr_t>(item));
    });
    QObject::connect(m_tree, &QTreeWidget::currentItemChanged, dialog, [dialog](QTreeWidgetItem* item, QTreeWidgetItem*) {
        PostMessage(dialog, WM_TREE_ITEM_SELECTED, 0, reinterpret_cast<intptr_t>(item));
    });
}

HTREEITEM TFileTreePane::PostedItem(intptr_t lParam) const {
    auto* item = reinterpret_cast<HTREEITEM>(lParam);
    // The item may have been deleted while the message waited.
    return ItemInTree(m_tree, item) ? item : nullptr;
}

bool TFileTreePane::CardIn() const {
    return plat::ce::Exists((QStringLiteral("\\") + m_strRemovableRoot).toStdU16String());
}

QString TFileTreePane::DiskOf(HTREEITEM item) const {
    while (item && item->parent()) item = item->parent();
    const bool removable = item && m_tree->indexOfTopLevelItem(item) == 1;
    return QStringLiteral("\\") + (removable ? m_strRemovableRoot : m_strDataRoot);
}

void TFileTreePane::OpenFileMenu(QPoint at, unsigned flags, QWidget* owner) {
    if (m_fm.NoDeviceSelected()) return;
    m_tree->setFocus();
    m_fm.OpenFileMenu(at, flags, owner);
    m_tree->setFocus();
}

} // namespace hh
