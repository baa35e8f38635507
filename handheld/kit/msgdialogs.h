#pragma once
// The general-purpose dialogs every part of the handheld program talks to the user with: the message
// box, the notice that closes itself after a countdown, the please-wait window and the pop-up list.
#include "handheld/kit/dialog.h"

#include <QPointer>

class QComboBox;
class QListWidget;

// A message with an OK button (template 348), under its caption. A text longer than the template's place
// widens and heightens the box, centred on the screen, so that every line of it shows.
class CMessageDlg : public CCenteredDialog {
public:
    CMessageDlg(QWidget* parent, const QString& text, const QString& title = QStringLiteral("!"));
    bool OnInitDialog() override;

    QString m_strText;
    QString m_strTitle;

private:
    void Layout();
};

// A notice (template 258): "OK(<seconds>)" counts down once a second and ends the dialog with IDOK at
// 0; a tap on the notice stops the countdown for good. Only OK (or Enter) closes a notice otherwise.
class CNoticeDlg : public CCenteredDialog {
public:
    static constexpr unsigned kTimerId = 777;

    CNoticeDlg(const QString& text, const QString& title, unsigned seconds, QWidget* parent);
    bool OnInitDialog() override;
    void OnTimer(unsigned id) override;
    void OnCancel() override {}
    void OnDestroy() override;
    void OnLButtonDown(QPoint at) override;

    QString m_strTitle;
    QString m_strText;
    unsigned m_nSeconds;
    QPointer<QWidget> m_pPrevFocus;

private:
    void UpdateButton();
    void Layout();
};

// Runs a notice; IDOK when the countdown ran out or OK was pressed.
int ShowNotice(const QString& text, const QString& title, unsigned seconds, QWidget* parent);

// "Please wait" (template 236), modeless: Create shows it, ShowWindow shows and hides it.
class CWaitDlg : public CCenteredDialog {
public:
    explicit CWaitDlg(QWidget* parent);
    bool Create() { return CreateModeless(true); }
    void ShowWindow(bool show) { setVisible(show); }
    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
};

// A pop-up list of a combo box's items at a screen position (template 338): Tab or Enter chooses the
// selected line into m_nResult; with the "other" flag a last line "Другое..." stands for the item count.
class CSelectDlg : public CCenteredDialog {
public:
    CSelectDlg(QWidget* parent, QComboBox* source, int x, int y, int curSel, bool other);
    bool OnInitDialog() override;
    bool PreTranslateKey(int vk) override;

    int m_nResult = 0;
    int m_x, m_y;
    QComboBox* m_pSource;
    int m_nCurSel;
    bool m_bOther;
    QListWidget* m_list;
};
