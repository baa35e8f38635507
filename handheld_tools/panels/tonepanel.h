#pragma once
// tonepanel: the display contrast and how strongly it follows the temperature. Every step goes to the
// hardware at once, through the board controller "ATM1:" or, without it, the contrast driver "PMR1:"; OK
// keeps what was set, the close box puts back the values of the opening.
#include "handheld_tools/atm/atm.h"
#include "handheld_tools/panels/panelkit.h"

class CRepeatButton;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QSlider;

class CToneSettingsDlg : public panels::CPanelDialog {
public:
    enum : int { kValue = 1000, kLighter = 1001, kDarker = 1002, kMore = 1003, kTempBar = 1004, kTempBox = 1005 };
    static const char16_t* const kCaption;
    static constexpr int kFoldPixels = 130;

    explicit CToneSettingsDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    void OnClose() override;
    void OnOK() override { EndDialog(IDOK); }
    void OnCancel() override { EndDialog(IDCANCEL); }

    void SendLevel(int level);
    void ShowLevel();
    void OnLighter();
    void OnDarker();
    void OnMore();
    void OnTempDependence();
    void OnSliderDraw();

    int Level() const { return m_level; }
    int MaxLevel() const { return m_maxLevel; }
    int TempLevel() const { return m_tempLevel; }
    bool Expanded() const { return m_expanded; }

    QLineEdit* m_value;
    CRepeatButton* m_btnLighter;
    CRepeatButton* m_btnDarker;
    QPushButton* m_btnMore;
    QCheckBox* m_btnTemp;
    QSlider* m_tempBar;

private:
    bool Narrow() const;
    int m_level = -1;
    int m_maxLevel = 255;
    int m_initialLevel = -1;
    int m_initialTemp = 0;
    bool m_tempQueried = false; // the controller answered the dependence query at opening
    int m_tempLevel = 0;
    int m_lastSliderPos = 3;
    bool m_tempEnabled = false;
    bool m_expanded = false;
    atm::Handle m_atm;
    atm::Handle m_pmr;
};
