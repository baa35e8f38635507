#pragma once
// The four bars of the main frame: the tab bar with its pages (bottom), the key-control bar (bottom, in
// place of the tab bar), the control panel (right) and the two-marker result bar (top).
#include "handheld/bars/dialogbar.h"
#include "handheld/bars/markerbar.h"
#include "handheld/bars/panel.h"
#include "handheld/bars/tabbar.h"

// The bar for operation by hardware keys; its action groups belong to their own unit.
class CKeyControlBar : public CDialogBar {
public:
    explicit CKeyControlBar(QWidget* parent) : CDialogBar(382, 367, 90, parent) {}
    void UpdateActionTexts() {}
};
