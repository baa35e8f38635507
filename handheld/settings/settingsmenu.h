#pragma once
// The settings menu: two large keys, one for the instrument's own settings and one for the trace display
// settings. Up and Down move between the two keys, Enter and Tab press the focused control.
#include "handheld/kit/dialog.h"

#include <functional>

class CKeyButton;
class QGroupBox;

// Runs the trace display settings modally without a parent; its result. Until that dialog is part of the
// program, the default shows a notice that names it.
extern std::function<int()> g_runTraceSettingsDlg;

class CSettingsMenuDlg : public CCenteredDialog {
public:
    enum : int { kDeviceSettings = 1369, kTraceSettings = 1370 };

    explicit CSettingsMenuDlg(QWidget* parent);
    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    // A large key closes the menu, then runs its dialog: the menu's DoModal returns after that one.
    void OnCommand(int id) override;
    bool PreTranslateKey(int vk) override;

    CKeyButton* m_btnDevice;
    CKeyButton* m_btnTraces;
    QGroupBox* m_grpFrame;
};
