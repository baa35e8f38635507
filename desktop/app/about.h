#pragma once
// The About box and the question whether a modified trace is saved before its window closes.
#include <QDialog>

#include <functional>

class QLabel;
class QPushButton;

class TfrmAbout : public QDialog {
    Q_OBJECT
public:
    QLabel* ProgramIcon;
    QLabel* ProductName;
    QLabel* Version;
    QLabel* CompanyLogo;
    QLabel* Copyright;
    QLabel* WebSite;
    QLabel* Email;
    QLabel* Comments;
    QPushButton* btnOk;

    // Opens a link; the desktop's default handler unless replaced (tests record instead).
    std::function<void(const QString& url)> OnOpenUrl;

    // `module`: whose version strings to show (null: the program's).
    explicit TfrmAbout(QWidget* owner = nullptr, void* module = nullptr);

    void WebSiteClick();
    void EmailClick();
    void reject() override; // Escape closes the box like OK

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class TfrmCloseConfirm : public QDialog {
    Q_OBJECT
public:
    QLabel* Image1;
    QLabel* lblText;
    QPushButton* btnYes;     // 6
    QPushButton* btnNo;      // 7
    QPushButton* btnNoToAll; // 9
    QPushButton* btnCancel;  // 2

    explicit TfrmCloseConfirm(QWidget* owner = nullptr);

    // Caption and message are code page 1251; the form's texts then come from the language.
    void SetText(const char* caption, const char* message);
    // 6 Yes, 7 No, 9 No to All, 2 Cancel (also Escape and the close button).
    int ShowModal();
    void reject() override;
};

// The one confirmation form of the program (created at start-up); null before.
TfrmCloseConfirm* CloseConfirmForm();
void SetCloseConfirmForm(TfrmCloseConfirm* form);
