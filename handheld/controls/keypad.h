#pragma once
// The numeric keypad (template 176): one number typed with large keys or stepped with the arrow keys,
// accepted on OK only within its range and, in a gap mode, far enough from one end of it.
#include "handheld/controls/edittext.h"
#include "handheld/kit/dialog.h"

#include <QFont>
#include <QPoint>
#include <QWidget>

#include <functional>

class CColorStatic;
class CKeyButton;
class QLineEdit;

namespace hh {

// The value rules of the keypad, without widgets.
class TKeypadValue {
public:
    void Setup(double min, double max, int decimals, int gapMode, double gap);
    // A number at the start of the text (as "%lf" reads it), else 0.
    static double Read(const QString& text);
    // The value with the keypad's decimals.
    QString Format(double value) const;
    // One step of 10^-decimals up (direction > 0) or down from the text's value, kept within the range.
    QString Step(const QString& text, int direction) const;
    // Empty when `value` is accepted, else the message that says why not.
    QString Check(double value) const;

    // The keys' edits.
    static void Point(TEditState& e);
    static void Sign(TEditState& e);

private:
    double min_ = 0, max_ = 0, gap_ = 0;
    int decimals_ = 0;
    int gapMode_ = 0;
};

// The up-down control: two arrows ("up", "down") that change a position by +1 or -1.
class TSpin : public QWidget {
public:
    explicit TSpin(std::function<void(int)> onChange);
};

// The key grid: 3 columns by 5 rows; row 0 holds only the backspace key at column 0.
bool KeypadHasKey(int column, int row);
// Where the highlight goes from `from` for an arrow key; `from` itself when it stays.
QPoint KeypadMove(QPoint from, int vk);

} // namespace hh

class CKeypadDlg : public CCenteredDialog {
public:
    static constexpr int kEdit = 1001;
    static constexpr int kSpin = 1395;
    static constexpr int kBackspace = 1082;
    static constexpr int kSign = 1040;
    static constexpr int kPoint = 1039;
    static constexpr int kCaretLeft = 1423;
    static constexpr int kCaretRight = 1424;

    explicit CKeypadDlg(QWidget* parent);
    ~CKeypadDlg() override;

    void Setup(const QString& title, double value, int decimals, double min, double max, int gapMode, double gap);
    // After OK the accepted value, else the one Setup gave.
    double GetValue() const { return m_dValue; }

    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    bool PreTranslateKey(int vk) override;
    void OnOK() override;
    void OnCommand(int id) override;

    // The key at (column, row), null for the places without one.
    CKeyButton* Key(int column, int row) const { return m_keys[column][row]; }
    QPoint Highlighted() const;
    bool ArrowMode() const { return m_bArrowMode; }
    QString ValueText() const { return m_strValue; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void SetArrowMode(bool on);
    void StepValue(int direction);
    void MoveHighlight(int vk);
    void HighlightOnly(CKeyButton* key);
    void SaveSelection();
    hh::TEditState Saved() const;
    void Show(const hh::TEditState& e);
    void OnDigit(CKeyButton* key);
    void OnPoint();
    void OnSign();
    void OnBackspace();
    void OnCaret(int direction);
    bool FocusInValue() const;

    int m_nSelStart = 0;
    int m_nSelEnd = 0;
    int m_nGapMode = 0;
    double m_dGap = 0;
    CKeyButton* m_keys[3][5] = {};
    CColorStatic* m_indicator;
    QLineEdit* m_edit;
    QWidget* m_spin;
    CKeyButton* m_ok;
    CKeyButton* m_cancel;
    QString m_strValue;
    QFont m_font;
    CColorStatic* m_hint;
    bool m_bArrowMode = false;
    double m_dMax = 0, m_dMin = 0;
    int m_nDecimals = 0;
    double m_dValue = 0;
    QString m_strTitle;
    hh::TKeypadValue m_rules;
};
