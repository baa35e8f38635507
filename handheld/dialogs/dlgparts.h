#pragma once
// Pieces the trace dialogs share: a spin control that is only a pair of arrows, the highlight of a
// focused check box, and the notice for a file the program could not write.
#include <QWidget>

#include <functional>

class CColorButton;

namespace hh {

// A spin control whose arrows take no focus: the field beside it keeps it.
QWidget* SpinArrows(std::function<void(int)> onStep);

// Blue with white text, or the button face with black text.
void HighlightCheck(CColorButton* box, bool on);

// The notice that `file` could not be written (or read, with `reading`); the values stay in memory.
void FileNotice(const QString& file, bool reading);

} // namespace hh
