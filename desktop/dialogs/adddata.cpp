/*
 * Builds a dialog with rows of captioned edit fields and hands their texts back as CP1251 strings.
 * The constructor places the fields from left to right, wraps them into rows and sets the buttons
 * below. SetValues fills the fields in index order before the dialog is shown, and Ok runs accept,
 * which collects them into result_ in that order. Cancel closes the dialog without touching
 * result_.
 */
#include "desktop/dialogs/adddata.h"

#include "platform/ui/text.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>

#include <algorithm>

namespace {

constexpr int kFormWidth = 579;
constexpr int kFormHeight = 134;
constexpr int kFieldGap = 7;
// The captions of the first four fields: module number, module colour, fibre type, fibre colour.
const char* const kCaptions[] = {"ОМ №", "Цвет ОM", "Тип ОВ", "Цвет ОВ"};

} // namespace

TfrmAddData::TfrmAddData(QWidget* owner, int fieldCount) : QDialog(owner) {
    setObjectName("frmAddData");
    setWindowTitle(QString::fromUtf8("Дополнительные параметры"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(kFormWidth, kFormHeight);
    // At least four fields, so that each caption has its place; fields beyond the fourth get an
    // empty label.
    fieldCount = std::max(fieldCount, 4);
    int x = 10;
    int y = 40;
    for (int i = 0; i < fieldCount; ++i) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("Edit%1").arg(i));
        edit->setGeometry(x, y, kEditWidth, kEditHeight);
        auto* label = new QLabel(this);
        label->setObjectName(QStringLiteral("Label%1").arg(i));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        label->setGeometry(x, y - kEditHeight / 2 - 4, kEditWidth, 13);
        if (i < 4)
            label->setText(QString::fromUtf8(kCaptions[i]));
        Edits.push_back(edit);
        Labels.push_back(label);
        x += kEditWidth + kFieldGap;
        largestX_ = std::max(largestX_, x);
        // x is already the next field's left edge. If that field would pass the right margin of
        // 10, a new row starts, leaving room for its labels.
        if (kFormWidth - 10 < kEditWidth + x) {
            x = 10;
            y += 2 * kEditHeight + 4;
        }
    }
    btnOk = new QPushButton("Ok", this);
    btnOk->setObjectName("btnOk");
    btnCancel = new QPushButton("Cancel", this);
    btnCancel->setObjectName("btnCancel");
    const int buttonsTop = y + kEditHeight + 12;
    btnOk->setGeometry(10, buttonsTop, 75, 25);
    btnCancel->setGeometry(95, buttonsTop, 75, 25);
    btnOk->setDefault(true);
    resize(kFormWidth, std::max(kFormHeight, buttonsTop + 25 + 8));
    connect(btnOk, &QPushButton::clicked, this, &TfrmAddData::accept);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmAddData::SetValues(const std::vector<std::string>& values) {
    // Surplus values are ignored, and fields without a value keep their text.
    for (size_t i = 0; i < Edits.size() && i < values.size(); ++i)
        Edits[i]->setText(FromCp1251(values[i].c_str()));
}

void TfrmAddData::accept() {
    // Cleared first, so that a second Ok on the same dialog does not append to the earlier values.
    result_.clear();
    for (QLineEdit* edit : Edits) {
        result_.push_back(ToCp1251(edit->text()));
    }
    QDialog::accept();
}

void TfrmAddData::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, such as a restore after minimizing; they
    // must not reset the width or move the focus.
    if (!event->spontaneous()) {
        resize(FittedWidth(), height());
        if (!Edits.empty())
            Edits.front()->setFocus();
    }
}
