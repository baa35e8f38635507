#pragma once
// Yes/no questions: the deletion confirmation (fixed layout) and the question that sizes itself to its
// text and may offer "Отмена". Both run without a parent.
#include "handheld/kit/dialog.h"

// IDOK for "Да" and Enter, IDCANCEL for "Нет" and Escape (template 343).
class CDeleteConfirmDlg : public CCenteredDialog {
public:
    CDeleteConfirmDlg(QWidget* parent, const QString& text);
    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;

    QString m_strText;
};

// "Да" and "Нет" both end with IDOK, m_bYes telling them apart; "Отмена" and Escape give IDCANCEL (template
// 341). Callers take only IDOK with m_bYes set as yes.
class CQuestionDlg : public CCenteredDialog {
public:
    static constexpr int kNo = 1352;

    // The caption says what is asked about; without one the box reads "Вопрос".
    CQuestionDlg(QWidget* parent, const QString& text, bool showCancel, const QString& title = QString());
    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    void OnOK() override;
    void OnCommand(int id) override;
    // The size the question needs: wrapped to two thirds of the screen, plus 10 in width.
    QSize MeasureText() const;
    void Layout();

    bool m_bYes = false;
    bool m_bShowCancel;
    QString m_strText;
    QString m_strTitle;
};

// True only when the user answered "Да".
bool AskQuestion(QWidget* parent, const QString& text, bool showCancel = false, const QString& title = QString());
