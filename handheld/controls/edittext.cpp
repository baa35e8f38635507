/*
 * Edits a plain text-and-selection value: a caller takes a TEditState from the field with
 * ReadEdit, changes it and puts it back with WriteEdit.
 */
#include "handheld/controls/edittext.h"

#include <QLineEdit>

#include <algorithm>

namespace hh {

void TEditState::SetCaret(int pos) {
    selStart = selEnd = std::clamp(pos, 0, static_cast<int>(text.size()));
}

void InsertAtSelection(TEditState& e, const QString& s) {
    const int n = static_cast<int>(e.text.size());
    // The ends may come in either order and are limited to the text: "1234" with ends 3 and 1 and
    // "9" typed gives "194", the caret at 2.
    const int start = std::clamp(std::min(e.selStart, e.selEnd), 0, n);
    const int end = std::clamp(std::max(e.selStart, e.selEnd), 0, n);
    e.text = e.text.left(start) + s + e.text.mid(end);
    e.SetCaret(start + static_cast<int>(s.size()));
}

void DeleteBack(TEditState& e) {
    const int n = static_cast<int>(e.text.size());
    const int start = std::clamp(std::min(e.selStart, e.selEnd), 0, n);
    const int end = std::clamp(std::max(e.selStart, e.selEnd), 0, n);
    if (start != end) {
        e.text.remove(start, end - start);
        e.SetCaret(start);
    } else if (start > 0) {
        e.text.remove(start - 1, 1);
        e.SetCaret(start - 1);
    }
}

TEditState ReadEdit(const QLineEdit& edit) {
    TEditState e;
    e.text = edit.text();
    if (edit.hasSelectedText()) {
        e.selStart = edit.selectionStart();
        e.selEnd = edit.selectionEnd();
    } else {
        e.selStart = e.selEnd = edit.cursorPosition();
    }
    return e;
}

void WriteEdit(QLineEdit& edit, const TEditState& e) {
    // setText moves the caret to the end and clears the undo history, so it is skipped for an
    // unchanged text and comes before the selection is set.
    if (edit.text() != e.text) edit.setText(e.text);
    if (e.HasSelection()) edit.setSelection(e.selStart, e.selEnd - e.selStart);
    else edit.setCursorPosition(e.selStart);
}

} // namespace hh
