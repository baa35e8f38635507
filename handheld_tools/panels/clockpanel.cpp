/*
 * Shows and sets the clock, the date and the time zone. Once a second Refresh reads the fields,
 * lets ApplyZone carry out a pending zone change, and shows the clock again; editing the time
 * stops this cycle. A zone choice is only noted in m_tzSelected and s_zoneChanged and takes effect
 * at the next refresh. m_tzCurrent must be read before the zone list is filled, and m_settingTime
 * tells the dialog's own writes to the fields from the user's.
 */
#include "handheld_tools/panels/clockpanel.h"

#include "handheld_tools/panels/pictures.h"
#include "platform/ce/device.h"
#include "platform/core/cp1251.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFont>
#include <QLabel>
#include <QTimeEdit>

#include <algorithm>
#include <cstring>
#include <vector>

using plat::ce::SYSTEMTIME;
using plat::ce::TIME_ZONE_INFORMATION;

const char16_t* const CClockSettingsDlg::kCaption = u"Дата/Время";
// Static, so the pending mark is shared between dialogs and does not end with one of them.
bool CClockSettingsDlg::s_zoneChanged = false;

namespace {

constexpr const char16_t* kZonesKey = u"Time Zones";

// The zone record of the registry's "TZI" value: three biases, then the standard and daylight dates.
struct RegTzi {
    int32_t bias;
    int32_t standardBias;
    int32_t daylightBias;
    SYSTEMTIME standardDate;
    SYSTEMTIME daylightDate;
};
// The registry value is read straight into this struct, so its layout must match byte for byte:
// three biases of 4 bytes and two dates of 16 make 44.
static_assert(sizeof(RegTzi) == 44);

// Copies at most 31 characters into a cleared buffer, so the result is terminated even when the
// source is longer. A null source gives an empty name.
void CopyName(char16_t (&dst)[32], const char16_t* src) {
    std::memset(dst, 0, sizeof dst);
    for (size_t i = 0; src && src[i] && i < 31; ++i)
        dst[i] = src[i];
}

// Neither name needs a terminator within its 32 characters. When the loop stops early, the names
// are equal only if both end there: "GMT" and "GMT+1" stop at index 3, where one ends and the
// other has a plus sign. The test for 32 comes first, so that nothing past the buffers is read.
bool SameName(const char16_t* a, const char16_t (&b)[32]) {
    size_t i = 0;
    for (; i < 32 && a[i] && b[i]; ++i)
        if (a[i] != b[i])
            return false;
    return i == 32 || a[i] == b[i];
}

} // namespace

CClockSettingsDlg::CClockSettingsDlg(QWidget* parent) : CPanelDialog(parent) {
    using hh::Ctl;
    // Wider than the instrument's 180 units: the zones' names are whole in this system's font.
    SetTemplate(232, 122, hh::Frame::Caption, QString::fromStdU16String(kCaption));
    m_date = new QDateEdit();
    m_date->setDisplayFormat(QStringLiteral("dd.MM.yy"));
    m_date->setCalendarPopup(true);
    m_date->setAlignment(Qt::AlignRight);
    // Wider than the instrument's template: the bold digits of this system's fonts need the room.
    AddItem(m_date, {kDate, Ctl::Edit, nullptr, 73, 3, 110, 27});
    m_time = new QTimeEdit();
    m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    AddItem(m_time, {kTime, Ctl::Edit, nullptr, 91, 49, 100, 27});
    AddItem(panels::PictureLabel(panels::Picture::Calendar), {-1, Ctl::Static, nullptr, 11, 38, 11, 11});
    AddItem(panels::PictureLabel(panels::Picture::Clock), {-1, Ctl::Static, nullptr, 9, 52, 11, 11});
    AddItem(panels::PictureLabel(panels::Picture::Globe), {-1, Ctl::Static, nullptr, 11, 70, 11, 11});
    m_zones = new QComboBox();
    AddItem(m_zones, {kZones, Ctl::ComboBox, nullptr, 9, 95, 215, 30});
    // This signal comes only from a choice by the user, so filling the list and setting its index
    // do not count as a zone change.
    connect(m_zones, &QComboBox::activated, this, [this] { OnZoneSelected(); });
    // Unlike the list's signal, this one also comes when the code sets the time; without the flag
    // the first ShowTime would stop the refresh.
    connect(m_time, &QTimeEdit::timeChanged, this, [this] {
        if (!m_settingTime)
            OnTimeEdited();
    });
    connect(m_date, &QDateEdit::dateChanged, this, [this] {
        if (!m_settingTime)
            m_dateEdited = true;
    });
}

// Raises m_settingTime around both writes, so that neither is taken for an edit by the user.
void CClockSettingsDlg::ShowTime(const SYSTEMTIME& st, bool withDate) {
    m_settingTime = true;
    m_time->setTime(QTime(st.wHour, st.wMinute, st.wSecond));
    // The date shown is the clock's own: OK sets both, so a time that passed midnight, or a zone that moved
    // the clock across it, must not be set back onto the day before (or after).
    if (withDate)
        m_date->setDate(QDate(st.wYear, st.wMonth, st.wDay));
    m_settingTime = false;
}

// Lists the display names of the registry's zones in order, regardless of case, and selects the
// one whose standard name matches m_tzCurrent. A zone without a display name is left out.
void CClockSettingsDlg::FillZones() {
    panels::CSettingsRegKey zones;
    QStringList items;
    QString remembered;
    if (zones.Open(panels::RegRoot::LocalMachine, kZonesKey)) {
        char16_t name[65];
        while (zones.EnumSubKey(name, 65)) {
            panels::CSettingsRegKey zone;
            if (!zone.Open(panels::RegRoot::LocalMachine, std::u16string(kZonesKey) + u"\\" + name))
                continue;
            const char16_t* display = zone.ReadString(u"Display");
            const QString text = display ? QString::fromStdU16String(display) : QString();
            char16_t std[32];
            // A zone without its own standard name goes by the name of its key, as in
            // OnZoneSelected, so that a zone set there is found again here.
            if (!zone.ReadBuffer(u"Std", std, 32))
                CopyName(std, name);
            if (SameName(std, m_tzCurrent.StandardName))
                remembered = text;
            if (!text.isEmpty())
                items.push_back(text);
        }
    }
    std::sort(items.begin(), items.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    m_zones->clear();
    m_zones->addItems(items);
    // Adding items to an empty combo box selects the first one. That would show a wrong zone when
    // the current one is not in the list.
    m_zones->setCurrentIndex(-1);
    if (remembered.isEmpty())
        return;
    const int n = m_zones->count();
    // The search starts at the second entry and comes to the first one last: with three entries
    // the order is 1, 2, 0. The remembered text is itself in the list, so n is not zero here.
    for (int k = 1; k <= n; ++k)
        if (m_zones->itemText(k % n).startsWith(remembered, Qt::CaseInsensitive)) {
            m_zones->setCurrentIndex(k % n);
            break;
        }
}

bool CClockSettingsDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    CenterOnDesktop();
    QFont bold(QStringLiteral("Arial"));
    bold.setPixelSize(18); // a character cell 24 pixels high, as the instrument's font height gives it
    bold.setWeight(QFont::Bold);
    m_date->setFont(bold);
    m_time->setFont(bold);
    SetTimer(kRefreshTimer, 1000);
    SYSTEMTIME now;
    plat::ce::GetLocalTime(now);
    ShowTime(now, true);
    // Read before FillZones, which looks for this zone's name. The selected zone starts as a copy,
    // so that Refresh, which sets the selected zone on each run, keeps the one in force until the
    // user picks another.
    plat::ce::GetTimeZoneInformation(m_tzCurrent);
    FillZones();
    m_tzSelected = m_tzCurrent;
    Refresh();
    setWindowTitle(QString::fromStdU16String(kCaption));
    return true;
}

// Finds the zone by its display text, as the list holds nothing else, and loads its rules into
// m_tzSelected. An entry whose record cannot be read is passed over. The clock is not touched
// here.
void CClockSettingsDlg::OnZoneSelected() {
    const std::u16string wanted = m_zones->currentText().toStdU16String();
    panels::CSettingsRegKey zones;
    if (zones.Open(panels::RegRoot::LocalMachine, kZonesKey)) {
        char16_t name[65];
        while (zones.EnumSubKey(name, 65)) {
            panels::CSettingsRegKey zone;
            if (!zone.Open(panels::RegRoot::LocalMachine, std::u16string(kZonesKey) + u"\\" + name))
                continue;
            const char16_t* display = zone.ReadString(u"Display");
            RegTzi tzi{};
            if (!display || display != wanted || !zone.ReadBinary(u"TZI", &tzi, sizeof tzi))
                continue;
            m_tzSelected.Bias = tzi.bias;
            m_tzSelected.StandardBias = tzi.standardBias;
            m_tzSelected.DaylightBias = tzi.daylightBias;
            m_tzSelected.StandardDate = tzi.standardDate;
            m_tzSelected.DaylightDate = tzi.daylightDate;
            char16_t buf[32];
            if (zone.ReadBuffer(u"Dlt", buf, 32))
                CopyName(m_tzSelected.DaylightName, buf);
            if (zone.ReadBuffer(u"Std", buf, 32))
                CopyName(m_tzSelected.StandardName, buf);
            else
                CopyName(m_tzSelected.StandardName, name);
            break;
        }
    }
    // OnOK sets m_tzCurrent, so the choice must be there too in case OK comes before the next
    // refresh.
    m_tzCurrent = m_tzSelected;
    s_zoneChanged = true;
}

// Carries out a pending zone change, moving the local time by the difference of the two zones, and
// then sets the selected zone in any case. The time passed in is the one on show, still in the old
// zone.
void CClockSettingsDlg::ApplyZone(const SYSTEMTIME& t) {
    if (s_zoneChanged) {
        // Overwrites m_tzCurrent with the zone still in force, which supplies the old bias. The
        // daylight state found here is used for both zones.
        const bool daylight = plat::ce::GetTimeZoneInformation(m_tzCurrent) == plat::ce::TIME_ZONE_ID_DAYLIGHT;
        const int64_t oldBias = m_tzCurrent.Bias + (daylight ? m_tzCurrent.DaylightBias : m_tzCurrent.StandardBias);
        const int64_t newBias =
            m_tzSelected.Bias + (daylight ? m_tzSelected.DaylightBias : m_tzSelected.StandardBias);
        uint64_t ft = 0;
        if (plat::ce::SystemTimeToFileTime(t, ft)) {
            // A bias is the minutes to add to local time to reach UTC. From UTC+3 (-180) to UTC+5
            // (-300) the difference is 120, so 12:00 becomes 14:00. A negative difference wraps in
            // the unsigned cast, and the addition then subtracts as wanted.
            ft += static_cast<uint64_t>((oldBias - newBias) * static_cast<int64_t>(plat::ce::kFileTimePerMinute));
            SYSTEMTIME shifted;
            if (plat::ce::FileTimeToSystemTime(ft, shifted))
                plat::ce::SetLocalTime(shifted);
        }
        plat::ce::SetTimeZoneInformation(m_tzSelected);
        m_tzCurrent = m_tzSelected;
        s_zoneChanged = false;
    }
    panels::CSettingsRegKey clock;
    if (clock.Create(panels::RegRoot::LocalMachine, u"Software\\Microsoft\\Clock"))
        clock.WriteDword(u"AutoDST", 1);
    plat::ce::SetTimeZoneInformation(m_tzSelected);
}

void CClockSettingsDlg::Refresh() {
    SYSTEMTIME t;
    const QDate d = m_date->date();
    const QTime tm = m_time->time();
    t.wYear = static_cast<uint16_t>(d.year());
    t.wMonth = static_cast<uint16_t>(d.month());
    t.wDay = static_cast<uint16_t>(d.day());
    // Qt counts Monday as 1 and Sunday as 7, while SYSTEMTIME has Sunday as 0; the remainder maps
    // 7 to 0 and keeps the rest.
    t.wDayOfWeek = static_cast<uint16_t>(d.dayOfWeek() % 7);
    t.wHour = static_cast<uint16_t>(tm.hour());
    t.wMinute = static_cast<uint16_t>(tm.minute());
    t.wSecond = static_cast<uint16_t>(tm.second());
    t.wMilliseconds = static_cast<uint16_t>(tm.msec());
    // A date the user set stays, unless a zone applied now moved the clock from it.
    const bool moved = s_zoneChanged;
    ApplyZone(t);
    SYSTEMTIME now;
    plat::ce::GetLocalTime(now);
    ShowTime(now, !m_dateEdited || moved);
    s_zoneChanged = false;
}

void CClockSettingsDlg::OnTimer(unsigned id) {
    if (id != kRefreshTimer)
        return;
    Refresh();
    KillTimer(kRefreshTimer);
    SetTimer(kRefreshTimer, 1000);
}

// Once the user edits the time, the next refresh would put the clock's time back over it. The
// timer stays off from here on, and the typed time waits for OK.
void CClockSettingsDlg::OnTimeEdited() {
    KillTimer(kRefreshTimer);
}

// The zone is set before the time, since the local time is understood in the zone in force. Date
// and time go in as they are shown, without a shift for the zone.
void CClockSettingsDlg::OnOK() {
    plat::ce::SetTimeZoneInformation(m_tzCurrent);
    const QDate d = m_date->date();
    const QTime tm = m_time->time();
    SYSTEMTIME t;
    t.wYear = static_cast<uint16_t>(d.year());
    t.wMonth = static_cast<uint16_t>(d.month());
    t.wDay = static_cast<uint16_t>(d.day());
    t.wDayOfWeek = static_cast<uint16_t>(d.dayOfWeek() % 7);
    t.wHour = static_cast<uint16_t>(tm.hour());
    t.wMinute = static_cast<uint16_t>(tm.minute());
    t.wSecond = static_cast<uint16_t>(tm.second());
    plat::ce::SetLocalTime(t);
    plat::ce::FlushRegistry();
    EndDialog(IDOK);
}
