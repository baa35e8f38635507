#pragma once
// dsppanel: when the backlight switches itself off after the instrument was idle, on battery and on
// external power, kept in the user's key ControlPanel\BackLight; the driver hears of a change through the
// event "BackLightChangeEvent". Cancel writes nothing.
#include "handheld_tools/panels/panelkit.h"

class CColorButton;
class QComboBox;
class QPushButton;

class CBacklightSettingsDlg : public panels::CPanelDialog {
public:
    enum : int { kBattery = 588, kExternal = 589, kBatteryList = 585, kExternalList = 586, kAdvanced = 587 };
    static const char16_t* const kCaption;
    static constexpr const char16_t* kKey = u"ControlPanel\\BackLight";

    struct TimeoutRow {
        int text; // string number
        int seconds;
    };
    static const TimeoutRow kBatteryRows[6];  // zero-terminated
    static const TimeoutRow kExternalRows[4]; // zero-terminated, after the battery rows
    static QString TimeoutText(int stringNumber);

    explicit CBacklightSettingsDlg(QWidget* parent = nullptr);
    ~CBacklightSettingsDlg() override;
    bool OnInitDialog() override;
    bool PreTranslateKey(int vk) override;
    void OnOK() override;

    static void FillTimeoutList(QComboBox* list, const TimeoutRow* rows);
    static int FindItemByData(QComboBox* list, int seconds);

    CColorButton* m_btnBattery;
    CColorButton* m_btnExternal;
    QComboBox* m_batteryList;
    QComboBox* m_externalList;
    QPushButton* m_btnAdvanced;

private:
    int m_batteryRead = 15, m_externalRead = 60; // timeouts as read at opening
    void* m_advanced = nullptr;                  // the advanced library, while the dialog runs
    void* m_advancedEntry = nullptr;
};
