/*
 * Colours four kinds of Qt control through their palettes. Each control remembers a background and
 * a text colour; its constructor applies the initial pair, and its setters store one colour and
 * reapply both through ApplyControlColors.
 */
#include "handheld/controls/colorctl.h"

#include "handheld/controls/ownerdraw.h"

#include <QPalette>

namespace hh {

void ApplyControlColors(QWidget& widget, TColor background, TColor text) {
    QPalette pal = widget.palette();
    // All three groups get the same colours, so a control looks alike when its window is inactive
    // or when it is disabled.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        // Widgets paint their background from different roles, for instance Base in a line edit
        // and Button in a push button; setting all of them lets one routine serve every class
        // here.
        for (QPalette::ColorRole r : {QPalette::Window, QPalette::Base, QPalette::Button})
            pal.setColor(g, r, ToQColor(background));
        for (QPalette::ColorRole r : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
            pal.setColor(g, r, ToQColor(text));
    }
    widget.setPalette(pal);
    // Without this a label would not paint its Window colour and its parent would show through.
    widget.setAutoFillBackground(true);
    widget.update();
}

} // namespace hh

namespace {
constexpr TColor kWhite = RGB(255, 255, 255);
}

// The background's change is the one of the read-only look: white unless made read-only.
#define LUMETRA_COLOR_SETTERS(Class)                                                                   \
    void Class::SetBkColor(TColor c) {                                                                 \
        m_clrBk = c;                                                                                   \
        hh::ApplyControlColors(*this, m_clrBk, m_clrText);                                             \
    }                                                                                                  \
    void Class::SetTextColor(TColor c) {                                                               \
        m_clrText = c;                                                                                 \
        hh::ApplyControlColors(*this, m_clrBk, m_clrText);                                             \
    }

// Each setter passes the other remembered colour along, because ApplyControlColors always writes
// both.
LUMETRA_COLOR_SETTERS(CColorButton)
LUMETRA_COLOR_SETTERS(CColorComboBox)
LUMETRA_COLOR_SETTERS(CColorEdit)
LUMETRA_COLOR_SETTERS(CColorStatic)
#undef LUMETRA_COLOR_SETTERS

CColorButton::CColorButton(const QString& text, QWidget* parent)
    : QCheckBox(text, parent), m_clrBk(hh::ButtonFaceColor()) {
    hh::ApplyControlColors(*this, m_clrBk, m_clrText);
}

void CColorButton::SetReadOnlyLook(bool readOnly) { SetBkColor(readOnly ? m_clrBk : kWhite); }

CColorComboBox::CColorComboBox(QWidget* parent) : QComboBox(parent) {
    hh::ApplyControlColors(*this, m_clrBk, m_clrText);
}

void CColorComboBox::SetReadOnlyLook(bool readOnly) { SetBkColor(readOnly ? m_clrBk : kWhite); }

CColorEdit::CColorEdit(QWidget* parent) : QLineEdit(parent), m_clrBk(hh::ButtonFaceColor()) {
    hh::ApplyControlColors(*this, m_clrBk, m_clrText);
}

void CColorEdit::SetReadOnly(bool readOnly) {
    // QLineEdit's own flag is what stops the typing; the colour is only the visible sign.
    setReadOnly(readOnly);
    SetBkColor(readOnly ? m_clrBk : kWhite);
}

CColorStatic::CColorStatic(QWidget* parent) : CColorStatic(QString(), parent) {}

CColorStatic::CColorStatic(const QString& text, QWidget* parent) : QLabel(parent), m_clrBk(hh::ButtonFaceColor()) {
    // Set before the text, which is why the text is not handed to QLabel's constructor: a caption
    // containing something like <b> is shown literally instead of being detected as rich text.
    setTextFormat(Qt::PlainText);
    setText(text);
    hh::ApplyControlColors(*this, m_clrBk, m_clrText);
}
