#pragma once
// Four (or more) free texts of a batch-list entry, each edit under its caption, in rows that the form's
// width allows. Its texts are not localised.
#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

class TfrmAddData : public QDialog {
    Q_OBJECT
public:
    static constexpr int kEditWidth = 100;
    static constexpr int kEditHeight = 21;

    std::vector<QLineEdit*> Edits;
    std::vector<QLabel*> Labels;
    QPushButton* btnOk;
    QPushButton* btnCancel;

    // fieldCount below four counts as four: the first four captions always exist.
    TfrmAddData(QWidget* owner, int fieldCount);

    // Text i (code page 1251) into field i, for the fields there are.
    void SetValues(const std::vector<std::string>& values);
    // After Ok: one text per field in field order (code page 1251); empty after Cancel.
    const std::vector<std::string>& Result() const { return result_; }
    // The form's width once shown: the right end of the widest row plus a margin.
    int FittedWidth() const { return largestX_ + 20; }

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::vector<std::string> result_;
    int largestX_ = 0;
};
