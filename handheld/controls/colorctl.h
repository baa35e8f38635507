#pragma once
// Ordinary controls with a background and a text colour of their own.
#include "platform/ui/ui_types.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace hh {

// Paints `widget`'s background and text in the given colours (every role a control of these kinds
// fills or writes with).
void ApplyControlColors(QWidget& widget, TColor background, TColor text);

} // namespace hh

// Check boxes and radio buttons of the dialogs.
class CColorButton : public QCheckBox {
public:
    explicit CColorButton(const QString& text = {}, QWidget* parent = nullptr);
    void SetBkColor(TColor c);
    void SetTextColor(TColor c);
    TColor BkColor() const { return m_clrBk; }
    TColor TextColor() const { return m_clrText; }
    // Read-only keeps the colour, anything else makes the background white.
    void SetReadOnlyLook(bool readOnly);

private:
    TColor m_clrBk;
    TColor m_clrText = 0;
};

class CColorComboBox : public QComboBox {
public:
    explicit CColorComboBox(QWidget* parent = nullptr);
    void SetBkColor(TColor c);
    void SetTextColor(TColor c);
    TColor BkColor() const { return m_clrBk; }
    TColor TextColor() const { return m_clrText; }
    void SetReadOnlyLook(bool readOnly);

private:
    TColor m_clrBk = RGB(255, 255, 255);
    TColor m_clrText = 0;
};

class CColorEdit : public QLineEdit {
public:
    explicit CColorEdit(QWidget* parent = nullptr);
    void SetBkColor(TColor c);
    void SetTextColor(TColor c);
    TColor BkColor() const { return m_clrBk; }
    TColor TextColor() const { return m_clrText; }
    // Sets the read-only state; a background once made white stays white.
    void SetReadOnly(bool readOnly);

private:
    TColor m_clrBk;
    TColor m_clrText = 0;
};

class CColorStatic : public QLabel {
public:
    explicit CColorStatic(QWidget* parent = nullptr);
    CColorStatic(const QString& text, QWidget* parent);
    void SetBkColor(TColor c);
    void SetTextColor(TColor c);
    TColor BkColor() const { return m_clrBk; }
    TColor TextColor() const { return m_clrText; }

private:
    TColor m_clrBk;
    TColor m_clrText = 0;
};
