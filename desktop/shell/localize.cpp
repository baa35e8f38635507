/*
 * Puts code page 1251 texts onto Qt objects. The functions that take a string table fetch the
 * text, font name and charset from it and hand them to one setter, which finds the object's kind
 * by trying casts in turn and makes the matching Qt call. Two helpers decide whether a plain
 * widget has a caption, as a tab page or as a form. Listing a module's resource names stands apart
 * from this.
 */
#include "desktop/shell/localize.h"

#include "common/ini/numtext.h"
#include "common/ini/resources.h"
#include "common/lang/strings.h"
#include "platform/report/report.h"
#include "platform/ui/panel.h"
#include "platform/ui/text.h"

#include <QAbstractButton>
#include <QAction>
#include <QDialog>
#include <QMainWindow>
#include <QMdiSubWindow>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QWidget>

#include <cstring>
#include <string>

namespace {

// The tab widget whose page `w` is, or null.
QTabWidget* TabOfPage(QWidget* w) {
    // QTabWidget keeps its pages in an inner QStackedWidget, so the tab widget is the page's
    // grandparent and not its parent.
    auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
    if (!stack)
        return nullptr;
    auto* tabs = qobject_cast<QTabWidget*>(stack->parentWidget());
    return tabs && tabs->indexOf(w) >= 0 ? tabs : nullptr;
}

// Qt fonts carry no character set: the family alone decides what the text can show, so only the
// name is applied.
void ApplyFont(QWidget* w, const char* fontName) {
    if (!fontName || !*fontName)
        return;
    QFont f = w->font();
    f.setFamily(FromCp1251(fontName));
    w->setFont(f);
}

// A form: a window (or the content of an MDI window) whose nearest Qt class is a plain widget, a
// dialog or a main window; a stray top-level edit box or list is not one.
bool IsForm(QWidget* w) {
    if (!w->isWindow() && !qobject_cast<QMdiSubWindow*>(w->parentWidget()))
        return false;
    // Climbs past the program's own classes to the first one whose name starts with Q. A dialog
    // class of the program ends at QDialog and passes; a top-level QLineEdit ends at itself and
    // fails. A form class of the program must therefore not have a name starting with Q.
    const QMetaObject* m = w->metaObject();
    while (m && m->className()[0] != 'Q')
        m = m->superClass();
    return m == &QWidget::staticMetaObject || m == &QDialog::staticMetaObject ||
           m == &QMainWindow::staticMetaObject;
}

} // namespace

int CharsetFromCodePage(const char* text) {
    std::string s = text ? text : "";
    const size_t b = s.find_first_not_of(" \t");
    const size_t e = s.find_last_not_of(" \t");
    s = b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    // The two code pages are matched before the number is read, because both lie above 255 and
    // would otherwise give 1. " 204 " gives 204, while "300" and a blank text give 1.
    if (s == "1251")
        return 204;
    if (s == "2312")
        return 134;
    int32_t n = -1;
    if (!numtext::ScanInt(s.c_str(), &n))
        n = -1;
    return n >= 0 && n <= 255 ? n : 1;
}

void SetControlCaption(QObject* component, const char* fontName, const char* charset, const char* text) {
    if (!component)
        return;
    (void)CharsetFromCodePage(charset);
    const QString t = FromCp1251(text ? text : "");
    // The first kind that matches wins. The plain QWidget branch has to stay last, since buttons,
    // labels, panels, group boxes and menus are widgets too.
    if (auto* b = qobject_cast<QAbstractButton*>(component)) {
        ApplyFont(b, fontName);
        b->setText(t);
    } else if (auto* l = qobject_cast<QLabel*>(component)) {
        ApplyFont(l, fontName);
        l->setText(t);
    } else if (auto* p = qobject_cast<TPanel*>(component)) {
        ApplyFont(p, fontName);
        p->SetCaption(t);
    } else if (auto* g = qobject_cast<QGroupBox*>(component)) {
        ApplyFont(g, fontName);
        g->setTitle(t);
    } else if (auto* a = qobject_cast<QAction*>(component)) {
        a->setText(t);
    } else if (auto* m = qobject_cast<QMenu*>(component)) {
        m->setTitle(t);
    } else if (auto* r = qobject_cast<TReportLabel*>(component)) {
        // A report label's font is set directly, as ApplyFont works on widgets; an empty name
        // keeps the family.
        if (fontName && *fontName)
            r->Font.setFamily(FromCp1251(fontName));
        r->SetCaption(t);
    } else if (auto* w = qobject_cast<QWidget*>(component)) {
        if (QTabWidget* tabs = TabOfPage(w)) {
            // The text goes to the tab but the font to the page, where child widgets without a
            // font of their own inherit it.
            ApplyFont(w, fontName);
            tabs->setTabText(tabs->indexOf(w), t);
        } else if (IsForm(w)) {
            ApplyFont(w, fontName);
            w->setWindowTitle(t);
        }
    }
}

void ListResourceNames(std::vector<std::string>& names, void* module, const char* type) {
    const TwString wideType = TString(type ? type : "").ToWide();
    for (const char16_t* name : ModuleResourceNames(module, wideType.text)) {
        // A numbered resource carries its number in the pointer value and must not be read as a
        // string: 101 becomes "#101".
        if (IsResourceId(name))
            names.push_back("#" + std::to_string(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name))));
        else
            names.push_back(TwString(name).ToNarrow().c_str());
    }
}

void LocalizeControl(QObject* component, TStringResource* strings, int32_t id) {
    if (!strings)
        return;
    const TString text = strings->GetString(id);
    LocalizeControlText(component, strings, text.text);
}

void LocalizeControlText(QObject* component, TStringResource* strings, const char* text) {
    if (!strings)
        return;
    // Named locals keep the buffers behind `font.text` and `charset.text` alive during the call
    // below.
    const TString font = strings->GetFontName();
    const TString charset = strings->GetCharset();
    SetControlCaption(component, font.text, charset.text, text);
}

// Font name and charset are accepted to match SetControlCaption but not used. A null component
// passes both casts as null, so nothing happens.
void SetControlHint(QObject* component, const char*, const char*, const char* text) {
    const QString t = FromCp1251(text ? text : "");
    if (auto* a = qobject_cast<QAction*>(component)) {
        a->setStatusTip(t);
        a->setToolTip(t);
    } else if (auto* m = qobject_cast<QMenu*>(component)) {
        m->setToolTip(t);
    }
}

void LocalizeControlHint(QObject* component, TStringResource* strings, int32_t id) {
    if (!strings)
        return;
    const TString text = strings->GetString(id);
    const TString font = strings->GetFontName();
    const TString charset = strings->GetCharset();
    SetControlHint(component, font.text, charset.text, text.text);
}
