#pragma once
// rdl: the visual fault locator. Three mode buttons (continuous, 1 Hz, 2 Hz) switch the red laser
// through the board controller, or through the older laser driver "RDL1:" where the controller is
// missing; the button of the running mode switches it off; leaving always switches it off.
#include "handheld/kit/dialog.h"
#include "handheld/kit/layout.h"
#include "handheld_tools/atm/atm.h"

class QPushButton;

class CRDLDlg : public CCenteredDialog {
public:
    enum : int { kContinuous = 1000, k1Hz = 1001, k2Hz = 1002, kBack = 1003 };
    struct Mode {
        int button;
        int mode;
        const char16_t* caption;
        uint8_t command;
        uint32_t fallback;
    };
    static const Mode kModes[3];
    static const char16_t* const kOffCaption;

    explicit CRDLDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnCommand(int id) override;
    void OnOK() override;
    void OnCancel() override;
    void OnSize(int type, int cx, int cy) override;

    void OnModeButton(int button);
    void SendLaser(uint8_t command, uint32_t fallback);
    bool LaserOn() const { return m_laserOn; }
    int CurrentMode() const { return m_mode; }
    bool Fitted() const { return m_fitted; }
    QPushButton* ModeButton(int i) const { return m_buttons[i]; }

private:
    void Leave(int result);
    // The modes' captions in the largest bold font up to 24 pixels that fits each button.
    void FitModeFont();
    QPushButton* m_buttons[3];
    QPushButton* m_back;
    atm::Handle m_atm;
    atm::Handle m_rdl;
    bool m_laserOn = false;
    int m_mode = 0;
    bool m_fitted = false;
    CDialogLayout m_layout;
};
