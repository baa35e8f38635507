#pragma once
// The instrument's settings: an icon list of its separate settings programs (keyboard, screen, touch
// screen, date and time, brightness and contrast). Enter, Tab or a double tap starts the selected one as a
// process of its own, with an argument list and never through a shell; nobody waits for it. Leaving the
// dialog writes the registry through to storage.
#include "handheld/kit/dialog.h"

class QListWidget;

class CDeviceSettingsDlg : public CCenteredDialog {
public:
    enum : int { kList = 1036 };

    // One entry of the list: its text and icon, the program on the instrument's disk and the parameter
    // text of the system control panel that stands in for a program that does not start (none: null).
    struct TSettingsProgram {
        int text;
        int icon;
        const char16_t* program;
        const char16_t* controlPanel;
    };
    static const TSettingsProgram kPrograms[5];

    explicit CDeviceSettingsDlg(QWidget* parent);
    // The list filled, focused and its first entry selected; false (the focus is set).
    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    // Enter or Tab with an entry selected runs it; without a selection the key goes on as usual.
    bool PreTranslateKey(int vk) override;
    void OnCancel() override;

    // Starts the settings program of entry `index`. There is no system control panel on this system:
    // where the instrument would fall back to it, nothing starts and the log says so.
    void RunSettingsProgram(int index);

    QListWidget* m_list;
};
