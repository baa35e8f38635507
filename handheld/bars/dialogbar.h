#pragma once
// A bar of the main frame made from a dialog template: a child window of the frame (or of another bar)
// whose controls are template items. It never ends like a dialog: Enter and Escape are the frame's keys.
#include "handheld/kit/dialog.h"

class CDialogBar : public CDialogBase {
public:
    // Template size in dialog units.
    CDialogBar(int templateId, int cx, int cy, QWidget* parent);

    // The template's size in pixels.
    QSize TemplateSize() const { return templateSize_; }

    void OnOK() override {}
    void OnCancel() override {}

private:
    QSize templateSize_;
};
