#pragma once
// What a user sees of a window: every shown control wholly on the screen and inside the window that holds
// it, no two side by side controls over each other, and no text wider or taller than the place it is
// drawn in. Each fault is one line naming the control, so a failing check says what to mend.
#include "handheld/controls/ownerdraw.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionViewItem>
#include <QTabBar>
#include <QTreeView>

#include <algorithm>
#include <string>
#include <vector>

namespace layoutcheck {

inline QString Name(const QWidget* w) {
    QString path;
    for (const QWidget* p = w; p; p = p->parentWidget()) {
        if (p->objectName() == QStringLiteral("client")) continue;
        const QString own = p->objectName().isEmpty() ? QString::fromUtf8(p->metaObject()->className()) : p->objectName();
        path = path.isEmpty() ? own : own + "/" + path;
        if (p->isWindow()) break;
    }
    return path;
}

inline QString Rect(const QRect& r) {
    return QStringLiteral("(%1,%2 %3x%4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The size a text needs in a font, on one line per line break, or wrapped at `width` when > 0.
inline QSize TextSize(const QFont& font, const QString& text, int wrapWidth = 0) {
    const QFontMetrics fm(font);
    if (wrapWidth > 0) return fm.boundingRect(QRect(0, 0, wrapWidth, 100000), Qt::TextWordWrap, text).size();
    return fm.size(Qt::TextShowMnemonic, text);
}

// Where a control draws its text and whether that text fits, for the kinds of controls the program uses.
inline void CheckText(const QWidget* w, std::vector<std::string>& faults) {
    auto fault = [&](const QString& text, QSize need, QRect room) {
        faults.push_back(QStringLiteral("%1: \"%2\" needs %3x%4, has %5x%6")
                             .arg(Name(w), text)
                             .arg(need.width())
                             .arg(need.height())
                             .arg(room.width())
                             .arg(room.height())
                             .toStdString());
    };
    auto check = [&](const QString& text, const QFont& font, QRect room, bool wrap) {
        if (text.trimmed().isEmpty() || room.isEmpty()) return;
        QSize need = TextSize(font, text, wrap ? room.width() : 0);
        // A word longer than the line does not wrap: it runs past the edge.
        if (wrap)
            for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
                need.setWidth(std::max(need.width(), TextSize(font, word).width()));
        // A line's leading below the last line may run a pixel or two into the edge without cutting a letter.
        if (need.width() > room.width() || need.height() > room.height() + 2) fault(text, need, room);
    };
    if (auto* l = qobject_cast<const QLabel*>(w)) {
        if (!l->pixmap().isNull() || Qt::mightBeRichText(l->text())) return;
        const QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
        check(l->text(), l->font(), room, l->wordWrap());
    } else if (auto* f = dynamic_cast<const CFrameButton*>(w)) {
        const int in = hh::kEdge + 4;
        check(f->text(), f->font(), f->rect().adjusted(in, in, -in, -in), false);
    } else if (dynamic_cast<const CMultiStateButton*>(w)) {
        // Picture buttons draw their captions only where they fit.
    } else if (auto* c = qobject_cast<const QCheckBox*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(c);
        opt.text = c->text();
        check(c->text(), c->font(), c->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, c), false);
    } else if (auto* b = qobject_cast<const QPushButton*>(w)) {
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
        check(b->text(), b->font(), room, false);
    } else if (auto* e = qobject_cast<const QLineEdit*>(w)) {
        // The frame and the text margins of the field.
        check(e->text(), e->font(), e->contentsRect().adjusted(3, 1, -3, -1), false);
    } else if (auto* g = qobject_cast<const QGroupBox*>(w)) {
        check(g->title(), g->font(), g->rect().adjusted(8, 0, -8, 0), false);
    } else if (auto* v = qobject_cast<const QTreeView*>(w)) {
        // Each shown row's text in the room its box and picture leave it, clipped by the visible part of
        // the tree (a column wider than the tree runs past its edge).
        const QAbstractItemModel* model = v->model();
        const int margin = v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1;
        std::vector<QModelIndex> parents = {QModelIndex()};
        while (model && !parents.empty()) {
            const QModelIndex parent = parents.back();
            parents.pop_back();
            for (int row = 0; row < model->rowCount(parent); ++row)
                for (int col = 0; col < model->columnCount(parent); ++col) {
                    const QModelIndex index = model->index(row, col, parent);
                    if (col == 0 && v->isExpanded(index)) parents.push_back(index);
                    QStyleOptionViewItem opt;
                    opt.initFrom(v);
                    opt.rect = v->visualRect(index);
                    if (!opt.rect.intersects(v->viewport()->rect())) continue;
                    opt.text = index.data(Qt::DisplayRole).toString();
                    opt.font = index.data(Qt::FontRole).isValid() ? index.data(Qt::FontRole).value<QFont>() : v->font();
                    opt.features = QStyleOptionViewItem::HasDisplay;
                    if (index.data(Qt::CheckStateRole).isValid()) opt.features |= QStyleOptionViewItem::HasCheckIndicator;
                    if (!index.data(Qt::DecorationRole).isNull()) {
                        opt.features |= QStyleOptionViewItem::HasDecoration;
                        opt.decorationSize = v->iconSize().isValid() ? v->iconSize() : QSize(16, 16);
                    }
                    QRect room = v->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, v) & v->viewport()->rect();
                    room.adjust(margin, 0, -margin, 0);
                    if (!room.isEmpty() && TextSize(opt.font, opt.text).width() > room.width())
                        fault(opt.text, TextSize(opt.font, opt.text), room);
                }
        }
    } else if (auto* c = qobject_cast<const QComboBox*>(w)) {
        QStyleOptionComboBox opt;
        opt.initFrom(c);
        opt.editable = c->isEditable();
        const QRect room = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, c);
        check(c->currentText(), c->font(), room.adjusted(2, 0, -2, 0), false);
    } else if (auto* t = qobject_cast<const QTabBar*>(w)) {
        for (int i = 0; i < t->count(); ++i) {
            const QRect tab = t->tabRect(i);
            check(t->tabText(i), t->font(), tab.adjusted(2, 2, -2, -2), false);
            if (!t->rect().contains(tab)) faults.push_back((Name(w) + ": tab \"" + t->tabText(i) + "\" " + Rect(tab) + " outside the strip " + Rect(t->rect())).toStdString());
        }
    }
}

// Controls whose inside is theirs (not checked as a window of controls).
inline bool IsLeaf(const QWidget* w) {
    return qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QLineEdit*>(w) ||
           qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QTabBar*>(w) ||
           qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
           qobject_cast<const QProgressBar*>(w) || qobject_cast<const QLabel*>(w);
}

// Windows that others float over, or that float over others, by design (the graph and its floating
// windows).
inline std::vector<const QWidget*>& Backgrounds() {
    static std::vector<const QWidget*> list;
    return list;
}

// A frame drawn behind the controls it holds (a group box, a boxed caption), or a background.
inline bool IsBackground(const QWidget* w) {
    if (qobject_cast<const QGroupBox*>(w) || std::find(Backgrounds().begin(), Backgrounds().end(), w) != Backgrounds().end())
        return true;
    auto* f = qobject_cast<const QFrame*>(w);
    return f && !qobject_cast<const QAbstractScrollArea*>(f) && f->frameShape() == QFrame::Box;
}

inline void CheckChildren(const QWidget* parent, std::vector<std::string>& faults) {
    std::vector<const QWidget*> shown;
    for (QObject* o : parent->children()) {
        auto* w = qobject_cast<const QWidget*>(o);
        if (!w || w->isWindow() || w->isHidden() || w->width() <= 0 || w->height() <= 0) continue;
        const QRect g = w->geometry();
        // A control moved wholly out of its window is put away, not shown.
        if (!parent->rect().intersects(g)) continue;
        if (!parent->rect().contains(g))
            faults.push_back((Name(w) + " " + Rect(g) + " is cut by " + Name(parent) + " " + Rect(parent->rect())).toStdString());
        shown.push_back(w);
    }
    for (size_t i = 0; i < shown.size(); ++i)
        for (size_t j = i + 1; j < shown.size(); ++j) {
            const QWidget *a = shown[i], *b = shown[j];
            if (!a->geometry().intersects(b->geometry()) || IsBackground(a) || IsBackground(b)) continue;
            faults.push_back((Name(a) + " " + Rect(a->geometry()) + " lies over " + Name(b) + " " + Rect(b->geometry())).toStdString());
        }
    for (const QWidget* w : shown) {
        CheckText(w, faults);
        if (!IsLeaf(w)) CheckChildren(w, faults);
    }
}

// The faults of a shown window on a screen of `screen` pixels (top left at the origin given); the
// `backgrounds` may lie over others or under them.
inline std::vector<std::string> Faults(const QWidget* window, const QRect& screen, std::vector<const QWidget*> backgrounds = {}) {
    Backgrounds() = std::move(backgrounds);
    std::vector<std::string> faults;
    if (!screen.contains(window->geometry()))
        faults.push_back((Name(window) + " " + Rect(window->geometry()) + " is off the screen " + Rect(screen)).toStdString());
    CheckChildren(window, faults);
    return faults;
}

inline std::string Lines(const std::vector<std::string>& faults) {
    std::string s;
    for (const auto& f : faults) s += "  " + f + "\n";
    return s;
}

} // namespace layoutcheck
