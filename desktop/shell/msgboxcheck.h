#pragma once
// A question the user may answer once for good: with "Don't show me this dialog again" ticked, the
// answer is stored under the question's identifier in [DontShowMeThisDialogAgain] of "ref_user.ini"
// and returned from then on without asking.
#include <QDialog>

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

class TMsgBoxCheck : public QDialog {
    Q_OBJECT
public:
    QLabel* FIconImage;
    QLabel* FMessage;
    QFrame* FBevel;
    QWidget* FButtonPanel;
    QCheckBox* FDontShowAgain;
    QPushButton* btnYes;
    QPushButton* btnNo;

    // Caption and message are code page 1251.
    TMsgBoxCheck(QWidget* owner, const char* caption, const char* message);
    void reject() override; // the close command answers as a cancel

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The stored answer when there is one (or `answerWhenNotShown` when that is not 0); else asks and,
// when the box is ticked and the answer is Yes (6) or No (7), stores it.
int MessageBoxCheck(QWidget* owner, const char* message, const char* caption, int answerWhenNotShown,
                    const char* identifier);
