#pragma once
// Editing a one-line text with a selection, as the keypad and the on-screen keyboard do it with their
// keys; the edit field itself only shows the outcome.
#include <QString>

class QLineEdit;

namespace hh {

struct TEditState {
    QString text;
    int selStart = 0; // selection [selStart, selEnd); equal when it is only the caret
    int selEnd = 0;

    bool HasSelection() const { return selStart != selEnd; }
    // The caret alone at `pos`, limited to the text as an edit field limits it.
    void SetCaret(int pos);
};

// The selection replaced by `s`, or `s` inserted at the caret; the caret after it.
void InsertAtSelection(TEditState& e, const QString& s);
// The selection deleted, else the character before the caret; nothing at the start of the text.
void DeleteBack(TEditState& e);

// The edit field's text and selection, and back.
TEditState ReadEdit(const QLineEdit& edit);
void WriteEdit(QLineEdit& edit, const TEditState& e);

} // namespace hh
