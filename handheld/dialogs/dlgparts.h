#pragma once
// Pieces the trace dialogs share: a spin control that is only a pair of arrows, the highlight of a
// focused check box, and the notice for a file the program could not write.
#include <QWidget>

#include <functional>

class CColorButton;

namespace hh {

// Up gives +1, down -1; neither arrow takes the focus.
class TSpinArrows : public QWidget {
public:
    explicit TSpinArrows(std::function<void(int)> onStep);
};

// Blue with white text, or the button face with black text.
void HighlightCheck(CColorButton* box, bool on);

// The notice that `file` could not be written (or read, with `reading`); the values stay in memory.
void FileNotice(const QString& file, bool reading);

} // namespace hh
