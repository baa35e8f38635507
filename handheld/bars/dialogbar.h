#pragma once
// A bar of the main frame made from a dialog template: a child window of the frame (or of another bar)
// whose controls are template items. It never ends like a dialog: Enter and Escape are the frame's keys,
// and the commands of its controls go up to its owner (the tab bar, the frame) and from there to the view
// and the document. Nothing greys its controls: a command without a handler leaves its button enabled.
#include "handheld/kit/dialog.h"

class CDialogBar : public CDialogBase {
public:
    // Template size in dialog units.
    CDialogBar(int templateId, int cx, int cy, QWidget* parent);

    // The template's size in pixels.
    QSize TemplateSize() const { return templateSize_; }

    void OnOK() override {}
    void OnCancel() override {}
    void OnCommand(int id) override;

    // A template item at its template place, in pixels.
    QRect ItemRect(int id) const;
    // Moves and widens an item by pixels (the wide screen's layout).
    void ShiftItem(int id, int dx, int dWidth, int dy = 0, int dHeight = 0);
    // Places an item at a pixel rectangle.
    void PlaceItem(int id, const QRect& r);

protected:
    // The size the frame docks the bar at, where its texts need more than the template gives.
    void SetBarSize(QSize size);

private:
    QSize templateSize_;
};

// True when the screen is exactly 800 pixels wide (the wide model's layout).
bool IsWideScreen();
