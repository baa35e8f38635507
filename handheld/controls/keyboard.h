#pragma once
// The on-screen keyboard (template 339): a line of text typed with a Russian or an English layout, a
// one-shot Shift, Caps Lock, Backspace and caret keys; one key carries a blue highlight that the arrow
// keys move and Tab presses. In file-name mode some punctuation is locked, what a file name may not hold
// is refused as it is typed on the device's own keys, and an empty text cannot be confirmed. The layout in use at OK is remembered through the keyboard settings.
#include "handheld/controls/edittext.h"
#include "handheld/kit/dialog.h"
#include "handheld/kit/layout.h"

#include <QFont>
#include <QPoint>

#include <string>

class CColorStatic;
class CKeyButton;
class QLineEdit;
class QValidator;

namespace hh {

// Where the layout of the keyboard is kept: the document's keyblang (non-zero = Russian) and the user
// settings file. The program's document provides it; until one is set nothing is kept.
class TKeyboardSettings {
public:
    virtual ~TKeyboardSettings() = default;
    virtual int KeybLang() const = 0;
    // Keeps the layout; false when it could not be written to the settings file.
    virtual bool StoreKeybLang(int keybLang) = 0;
};
TKeyboardSettings* KeyboardSettings();
// Returns the previous one; null: none.
TKeyboardSettings* SetKeyboardSettings(TKeyboardSettings* settings);

// Keeps the layout in memory and writes [common] keyblang into a settings file, only when the file
// loads (a file that cannot be read is left alone).
class TIniKeyboardSettings : public TKeyboardSettings {
public:
    explicit TIniKeyboardSettings(std::u16string settingsFile, int keybLang = 0)
        : file_(std::move(settingsFile)), keybLang_(keybLang) {}
    int KeybLang() const override { return keybLang_; }
    bool StoreKeybLang(int keybLang) override;

private:
    std::u16string file_;
    int keybLang_;
};

// The key grid: 13 columns by 5 rows.
constexpr int kKeyColumns = 13;
constexpr int kKeyRows = 5;
bool KeyboardHasKey(int column, int row);
// The 46 keys that type a character of the layout (rows 0 to 3).
bool IsCharacterKey(int column, int row);
// What the character keys show, in row order, for a layout and the modifiers.
QString KeyboardCharacters(bool russian, bool shift, bool capsLock);
// File-name mode: +1 the key is enabled, -1 disabled, 0 left as it is.
int FileNameLock(int column, int row, bool russian);
// The characters no file name of the device may hold (besides control characters), and whether a text
// holds none of them.
QString ForbiddenNameCharacters();
bool IsNameText(const QString& text);
// A validator for a name field: such characters are not taken, typed or pasted.
QValidator* NewNameValidator(QObject* parent);
// Where the highlight goes from `from` for an arrow key; `from` when it stays.
QPoint KeyboardMove(QPoint from, int vk);
// Lower case by code page 1251's letters.
QString LowerCase1251(const QString& text);

} // namespace hh

class CKeyboardDlg : public CCenteredDialog {
public:
    static constexpr int kEdit = 1001;
    static constexpr int kPrompt = 1304;
    static constexpr int kCapsLabel = 1335;
    static constexpr int kShiftLabel = 1336;

    CKeyboardDlg(QWidget* parent, bool russian, const QString& prompt, const QString& initialText, bool fileName);
    ~CKeyboardDlg() override;

    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    bool PreTranslateKey(int vk) override;
    void OnOK() override;
    void OnCommand(int id) override;

    // The key at (column, row), null for the places without one.
    CKeyButton* Key(int column, int row) const { return m_keys[column][row]; }
    static int KeyId(int column, int row);
    QPoint Highlighted() const;
    bool Russian() const { return m_bRussian; }
    bool Shift() const { return m_bShift; }
    bool CapsLock() const { return m_bCapsLock; }
    QString Text() const { return m_strText; }

    QString m_strResult;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void SetLayout(bool russian);
    void HighlightOnly(CKeyButton* key);
    void MoveHighlight(int vk);
    hh::TEditState Selection() const;
    void Show(const hh::TEditState& e);
    void OnCharKey(CKeyButton* key);
    void OnBackspace();
    void OnCapsLock();
    void OnShift();
    void OnLanguage();
    void OnCaret(int direction);

    bool m_bFileName;
    QFont m_fontEdit;
    QFont m_fontKeys;
    bool m_bShift = false;
    bool m_bCapsLock = false;
    bool m_bRussian;
    int m_nSelStart = 0;
    int m_nSelEnd = 0;
    CKeyButton* m_keys[hh::kKeyColumns][hh::kKeyRows] = {};
    CColorStatic* m_capsLabel;
    CColorStatic* m_shiftLabel;
    QFont m_fontLabels;
    QLineEdit* m_edit;
    QString m_strText;
    QString m_strPrompt;
    CDialogLayout m_layout;
};
