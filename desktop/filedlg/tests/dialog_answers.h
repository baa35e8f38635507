#pragma once
// Answers for scripted dialog runs that act on a real file dialog as a user would: pick a file type
// in the type box, type a name into the file-name box, press OK.
#include "platform/ui/ui_types.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>

#include <functional>
#include <string>

namespace dialog_answers {

// The type box of a file dialog set to `index` (1-based) by the keyboard, as a user steps through it.
inline void ChooseType(QFileDialog& dialog, int index) {
    auto* box = dialog.findChild<QComboBox*>("fileTypeCombo");
    if (!box || index < 1)
        return;
    QTest::keyClick(box, Qt::Key_Home);
    for (int i = 1; i < index; ++i)
        QTest::keyClick(box, Qt::Key_Down);
}

inline QLineEdit* FileNameBox(QFileDialog& dialog) {
    return dialog.findChild<QLineEdit*>("fileNameEdit");
}

// Types `path` (UTF-8) after choosing type `typeIndex` (0: the preset one) and accepts.
inline std::function<int(QDialog&)> ChooseFile(const std::string& path, int typeIndex = 0) {
    return [path, typeIndex](QDialog& d) {
        auto& dialog = static_cast<QFileDialog&>(d);
        if (typeIndex > 0)
            ChooseType(dialog, typeIndex);
        if (QLineEdit* box = FileNameBox(dialog))
            box->setText(QString::fromLocal8Bit(path.c_str()));
        return static_cast<int>(QDialog::Accepted);
    };
}

inline std::function<int(QDialog&)> Cancel() {
    return [](QDialog&) { return static_cast<int>(QDialog::Rejected); };
}

} // namespace dialog_answers
