/*
 * Two dialogs list the open trace windows: one lets the user pick a window, the other copies
 * traces from other windows into its owner. Both build their list with MakeList and size it with
 * FitToItems once it is filled, and each item carries its window in Qt::UserRole. In the second
 * dialog a tick acts at once, by running tagged commands on the source window and then on the
 * owner, while filling_ keeps ticks set by the code from doing so. Paths are shortened only when
 * drawn; the items keep the full text, which is later matched against file names.
 */
#include "desktop/child/wnd_pickers.h"

#include "common/ref/ref.h"
#include "desktop/child/child.h"
#include "desktop/child/child_host.h"
#include "desktop/refbox/refbox.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "platform/ui/actions.h"
#include "platform/ui/text.h"

#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int kListWidth = 420;
// A single entry still gets a list 3 rows high, and 50 entries get 20 rows and scroll.
constexpr int kMinVisibleItems = 3;
constexpr int kMaxVisibleItems = 20;

// Items draw their text shortened to the item's width; an indented item keeps its indent in front.
class TPathDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // Changes the text in the drawing option only. Writing the short form into the item would
    // break the comparison with file names in the paste picker.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        QString text = option->text;
        QString prefix;
        if (text.startsWith(TfrmWndPast::kIndent)) {
            prefix = TfrmWndPast::kIndent;
            text = text.mid(prefix.size());
        }
        // Example: an item 408 pixels wide without indent leaves 408 - 28 = 380 pixels with a
        // check box and 400 without.
        const QFontMetrics metrics(option->font);
        // The check box and the margins take part of the item.
        const int width = option->rect.width() - metrics.horizontalAdvance(prefix) -
                          (option->features & QStyleOptionViewItem::HasCheckIndicator ? 28 : 8);
        // The floor of 10 keeps the width positive when the indent and the check box use up a very
        // narrow item.
        option->text = prefix + ShortenPath(text, metrics, std::max(width, 10));
        // The text already fits by its own rule, so the view must not shorten it a second time.
        option->textElideMode = Qt::ElideNone;
    }
};

// Everything made here has a Qt parent below the form and is deleted with it. Called before the
// form is shown.
QListWidget* MakeList(QDialog* form) {
    auto* panel = new QFrame(form);
    panel->setObjectName("panList");
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    auto* list = new QListWidget(panel);
    list->setObjectName("lbxWindows");
    list->setFont(QFont("MS Sans Serif", 10, QFont::Bold));
    list->setUniformItemSizes(true);
    // setItemDelegate does not take ownership, so the list is made the parent.
    list->setItemDelegate(new TPathDelegate(list));
    auto* inner = new QVBoxLayout(panel);
    inner->setContentsMargins(4, 4, 4, 4);
    inner->addWidget(list);
    auto* outer = new QVBoxLayout(form);
    outer->setContentsMargins(6, 6, 6, 6);
    outer->addWidget(panel);
    form->setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint);
    return list;
}

// The dialog sized to its list: the items it holds, within a few lines and a screenful.
void FitToItems(QDialog* form, QListWidget* list, int itemHeight) {
    // Every item gets the same height, which the uniform item sizes set in MakeList require and
    // the row count below relies on.
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setSizeHint(QSize(kListWidth - 12, itemHeight));
    const int rows = std::clamp(list->count(), kMinVisibleItems, kMaxVisibleItems);
    // The frame takes its width at the top and at the bottom, hence twice.
    list->setFixedSize(kListWidth, rows * itemHeight + 2 * list->frameWidth());
    form->adjustSize();
    form->setFixedSize(form->sizeHint());
}

// A window without a current trace gives a null pointer here and is listed with an empty name.
std::string ShownName(const TRef* ref) {
    return ref ? ref->FileName.c_str() : "";
}

} // namespace

// Keeps the file name readable for as long as possible and shortens the directory first. Example:
// a path of 300 pixels with a name part of 60 and a limit of 200 leaves 140 for the directory.
QString ShortenPath(const QString& path, const QFontMetrics& metrics, int width) {
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return metrics.elidedText(path, Qt::ElideMiddle, width);
    // The name keeps its slash, so that its width is counted and directory and name can simply be
    // joined.
    const QString name = path.mid(slash);
    const int nameWidth = metrics.horizontalAdvance(name);
    // No room is left for the directory, so only the name is shown, without the slash and
    // shortened in the middle if it must be.
    if (nameWidth >= width)
        return metrics.elidedText(name.mid(1), Qt::ElideMiddle, width);
    return metrics.elidedText(path.left(slash), Qt::ElideRight, width - nameWidth) + name;
}

// --- window list ---

TfrmWndList::TfrmWndList(QWidget* owner, const std::vector<TfrmChild*>& windows) : QDialog(owner) {
    setObjectName("frmWndList");
    lbxWindows = MakeList(this);
    LocalizeControl(this, &ShellStrings(), 5804);
    // Switched on before the items are added, so each goes to its sorted place. The order of the
    // windows passed in does not matter, as each item knows its window.
    lbxWindows->setSortingEnabled(true);
    for (TfrmChild* window : windows) {
        auto* item = new QListWidgetItem(FromLocal8(ShownName(window->RefList.CurrentRef())));
        // Stored as a plain QObject pointer, which QVariant knows; SelectedWindow casts it back.
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<QObject*>(window)));
        lbxWindows->addItem(item);
    }
    FitToItems(this, lbxWindows, kItemHeight);
    // Key presses arrive at the list but mouse events at its viewport, so both need the filter.
    lbxWindows->installEventFilter(this);
    lbxWindows->viewport()->installEventFilter(this);
}

TfrmChild* TfrmWndList::SelectedWindow() const {
    QListWidgetItem* item = lbxWindows->currentItem();
    // An item can stay current after the selection is cleared, so being current is not enough.
    if (!item || !item->isSelected())
        return nullptr;
    return qobject_cast<TfrmChild*>(item->data(Qt::UserRole).value<QObject*>());
}

// The dialog is accepted only with a window selected, so after an accept through here
// SelectedWindow is not null.
void TfrmWndList::CloseBySelection() {
    if (SelectedWindow())
        accept();
    else
        reject();
}

bool TfrmWndList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lbxWindows->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        // A double click on empty space selects nothing: the list closes as cancelled.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (!lbxWindows->itemAt(mouse->position().toPoint()))
            lbxWindows->clearSelection();
        CloseBySelection();
        return true;
    }
    if (watched == lbxWindows && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            CloseBySelection();
            return true;
        }
        // Swallowed, so that a space does not reach the list.
        if (key == Qt::Key_Space)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}

// --- paste picker ---

TfrmWndPast::TfrmWndPast(TfrmChild& owner) : QDialog(&owner), owner_(owner) {
    setObjectName("frmWndPast");
    lbxWindows = MakeList(this);
    QPalette palette = lbxWindows->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Button));
    lbxWindows->setPalette(palette);
    LocalizeControl(this, &ShellStrings(), 5509);
    // The list must be full before FitToItems, which counts the items to find the height.
    Fill();
    FitToItems(this, lbxWindows, kItemHeight);
    lbxWindows->installEventFilter(this);
    // itemChanged also fires for changes made by the code; filling_ separates those from the
    // user's clicks.
    connect(lbxWindows, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!filling_)
            lbxWindowsClickCheck(item);
    });
}

void TfrmWndPast::Fill() {
    filling_ = true;
    // Entries of the other windows of the owner's kind, by name.
    std::vector<std::pair<QString, TfrmChild*>> entries;
    // Only windows with at least one trace are taken, as the entry is named after trace 0.
    for (TfrmChild* window : owner_.Host().ChildWindows())
        if (window != &owner_ && window->IsThermoTrace() == owner_.IsThermoTrace() && window->RefList.Count() > 0)
            entries.emplace_back(FromLocal8(ShownName(window->RefList.Get(0))), window);
    // Windows with equal names keep the order in which the host gives them.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return QString::localeAwareCompare(a.first, b.first) < 0; });
    auto add = [this](const QString& text, TfrmChild* window) {
        auto* item = new QListWidgetItem(text);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
        // An item shows a check box only once it has a check state, so it is set even for unticked
        // items.
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::UserRole, QVariant::fromValue(static_cast<QObject*>(window)));
        lbxWindows->addItem(item);
    };
    // Each window's further file traces go right below its entry.
    for (const auto& [text, window] : entries) {
        add(text, window);
        for (int i = 1; i < window->RefList.GetFileRefCount(); ++i)
            add(QString(kIndent) + FromLocal8(ShownName(window->RefList.GetFileRef(i))), window);
    }
    // The owner's traces tick the items of their names: an entry first, else an indented item.
    for (int i = 1; i < owner_.RefList.Count(); ++i) {
        const QString name = FromLocal8(ShownName(owner_.RefList.Get(i)));
        QListWidgetItem* found = nullptr;
        // The search stops at the first match, so of several items with the same name only one is
        // ticked.
        for (int row = 0; row < lbxWindows->count() && !found; ++row)
            if (lbxWindows->item(row)->text() == name)
                found = lbxWindows->item(row);
        for (int row = 0; row < lbxWindows->count() && !found; ++row)
            if (lbxWindows->item(row)->text() == QString(kIndent) + name)
                found = lbxWindows->item(row);
        if (found)
            found->setCheckState(Qt::Checked);
    }
    filling_ = false;
}

// Sets a tick without acting on it. Without the flag, taking back a refused tick would run the
// branch for unticking.
void TfrmWndPast::SetChecked(QListWidgetItem* item, bool on) {
    filling_ = true;
    item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
    filling_ = false;
}

void TfrmWndPast::lbxWindowsClickCheck(QListWidgetItem* item) {
    auto* window = qobject_cast<TfrmChild*>(item->data(Qt::UserRole).value<QObject*>());
    if (!window)
        return;
    TChildHost& host = owner_.Host();
    QString text = item->text();
    const bool indented = text.startsWith(kIndent);
    // The indent is only for display and must go before the name is compared with file names.
    if (indented)
        text = text.mid(static_cast<qsizetype>(std::char_traits<char>::length(kIndent)));
    const std::string name = ToLocal8(text);
    TAction command(nullptr, 0);
    auto run = [&command](TfrmChild* target, int32_t tag) {
        command.Tag = tag;
        target->ActionExecute(&command);
    };
    if (item->checkState() == Qt::Checked) {
        if (indented) {
            const int index = window->RefList.IndexOfFileName(name.c_str());
            if (index >= 0) {
                // The index tells the host which trace is meant, so it has to be set before 516
                // runs.
                host.SetPasteIndex(index);
                run(window, 516);
            }
        } else {
            run(window, 514);
        }
        // The owner is asked through ActionUpdate whether it would accept the trace now. If not,
        // the tick is taken back, so the list does not show a trace the owner did not get.
        command.Tag = 502;
        owner_.ActionUpdate(&command);
        if (command.isEnabled())
            run(&owner_, 502);
        else
            SetChecked(item, false);
    } else {
        // The first trace is left out, as in Fill, so unticking cannot touch it.
        for (int i = 1; i < owner_.RefList.Count(); ++i)
            if (ShownName(owner_.RefList.Get(i)) == name) {
                // The host must know the trace before 508 and 503 run, as neither command is given
                // an index.
                host.SetSelectedRefIndex(i);
                run(&owner_, 508);
                run(&owner_, 503);
                // One untick stands for one trace, and the commands may have changed the list
                // being walked.
                break;
            }
    }
    owner_.RefBox->Repaint();
}

bool TfrmWndPast::eventFilter(QObject* watched, QEvent* event) {
    if (watched == lbxWindows && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // The ticks have taken effect by now, so accepting or rejecting sets only the result
            // of the dialog and undoes nothing.
            QListWidgetItem* item = lbxWindows->currentItem();
            if (item && item->isSelected())
                accept();
            else
                reject();
            return true;
        }
        // A space never ticks an item.
        if (key == Qt::Key_Space)
            return true;
    }
    return QDialog::eventFilter(watched, event);
}
