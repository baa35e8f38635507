#pragma once
// kbdpanel: the keyboard's auto-repeat (on or off, delay before the first repeat, repeat rate) and the key
// beep of the board controller. The values live in the user's key ControlPanel\Keybd; the registry
// follows every click of the repeat box and every Left or Right on a trackbar, OK also sets the beep, and
// Cancel puts back the values of the opening.
#include "handheld_tools/panels/panelkit.h"

#include <array>

class CColorButton;
class QSlider;

struct KeybdRepeatState {
    int32_t rate = 0;      // in force at opening (0: repeat off)
    int32_t delay = 0;     // in force at opening
    int32_t shownRate = 0; // on the rate trackbar
    int32_t delayStep = 1;
    int32_t rateStep = 1;
    int32_t minDelay = 0, maxDelay = 0;
    int32_t minRate = 0, maxRate = 0;
    int32_t beep = 0;
};

class CKbdSettingsDlg : public panels::CPanelDialog {
public:
    enum : int {
        kRepeat = 440, kBeep = 444, kDelayIcon = 441, kDelayLabel = 428, kLonger = 442, kShorter = 446,
        kDelayBar = 445, kMnemonicL = 443, kMnemonicO = 447, kRateIcon = 448, kRateLabel = 451, kSlower = 449,
        kFaster = 453, kRateBar = 452, kMnemonicS = 450, kMnemonicF = 454
    };
    static constexpr std::array<int, 14> kRepeatControls = {443, 447, 454, 450, 452, 445, 428, 451, 441, 448,
                                                            442, 449, 446, 453};
    static const char16_t* const kCaption;
    static constexpr const char16_t* kKey = u"ControlPanel\\Keybd";

    explicit CKbdSettingsDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    bool PreTranslateKey(int vk) override;
    void OnOK() override;
    void OnCancel() override;

    void ReadRepeatInfo();
    void SetupTrackbars();
    void UpdateRepeatControls();
    void ApplySettings();
    void SetKeyBeep(bool on);
    void OnRepeatClicked();

    const KeybdRepeatState& State() const { return m_state; }
    bool RepeatSupported() const { return m_supported; }

    CColorButton* m_btnRepeat;
    CColorButton* m_btnBeep;
    QSlider* m_delayBar;
    QSlider* m_rateBar;

private:
    KeybdRepeatState m_state;
    int32_t m_bipEnableRead = 0; // BipEnable as read at opening
    bool m_supported = true;
};
