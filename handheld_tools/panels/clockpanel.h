#pragma once
// clockpanel: the instrument's date, time and time zone. The time picker runs with the clock, refreshed
// every second, and the date picker with it until the user sets a date; a zone chosen in the list applies
// at the next refresh, the clock moved so that universal time stays (both pickers show where it moved);
// editing the time stops the refresh, and OK sets the date and time shown. Only the instrument's own
// clock is set, never the host's.
#include "handheld_tools/panels/panelkit.h"
#include "platform/ce/devclock.h"

class QComboBox;
class QDateEdit;
class QTimeEdit;

class CClockSettingsDlg : public panels::CPanelDialog {
public:
    enum : int { kDate = 1000, kTime = 1001, kZones = 1004 };
    static constexpr unsigned kRefreshTimer = 304;
    static const char16_t* const kCaption;

    explicit CClockSettingsDlg(QWidget* parent = nullptr);
    bool OnInitDialog() override;
    void OnTimer(unsigned id) override;
    void OnOK() override;

    void FillZones();
    void OnZoneSelected();
    void ApplyZone(const plat::ce::SYSTEMTIME& t);
    void Refresh();
    void OnTimeEdited();

    const plat::ce::TIME_ZONE_INFORMATION& Current() const { return m_tzCurrent; }
    const plat::ce::TIME_ZONE_INFORMATION& Selected() const { return m_tzSelected; }
    bool Refreshing() const { return HasTimer(kRefreshTimer); }

    QDateEdit* m_date;
    QTimeEdit* m_time;
    QComboBox* m_zones;

    // Set by a choice in the list, cleared once it has been applied.
    static bool s_zoneChanged;

private:
    void ShowTime(const plat::ce::SYSTEMTIME& st, bool withDate);
    plat::ce::TIME_ZONE_INFORMATION m_tzCurrent;
    plat::ce::TIME_ZONE_INFORMATION m_tzSelected;
    bool m_settingTime = false; // the program, not the user, sets the pickers
    bool m_dateEdited = false;  // the user set the date picker
};
