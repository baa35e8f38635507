/*
 * Shows the display contrast and its temperature dependence, and applies each change to the
 * hardware immediately. Opening reads the current values into the dialog and keeps a copy of them;
 * keys and buttons then step the level, and the slider and check box set the dependence. The close
 * box sends the copies back, while OK just ends the dialog. A level of -1 means that no device
 * answered, and it blocks both stepping and restoring. The screen width decides the contrast limit
 * and whether the dependence is offered at all.
 */
#include "handheld_tools/panels/tonepanel.h"

#include "handheld/controls/repeat.h"
#include "handheld/kit/screen.h"
#include "handheld_tools/panels/pictures.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>

const char16_t* const CToneSettingsDlg::kCaption = u"Свойства: Яркость/Контраст";

CToneSettingsDlg::CToneSettingsDlg(QWidget* parent) : CPanelDialog(parent) {
    using hh::Ctl;
    // Wider than the instrument's 145 units: this system's fonts need the room for the caption and the
    // temperature box; the controls keep their places in the middle.
    SetTemplate(210, 172, hh::Frame::Caption, QString::fromStdU16String(kCaption));
    auto* group = static_cast<QGroupBox*>(AddItem({-1, Ctl::GroupBox, u"Значение", 50, 5, 108, 48}));
    group->setAlignment(Qt::AlignHCenter);
    m_value = new QLineEdit();
    m_value->setReadOnly(true);
    m_value->setFocusPolicy(Qt::NoFocus);
    AddItem(m_value, {kValue, Ctl::Edit, nullptr, 57, 24, 48, 15});
    m_btnLighter = new CRepeatButton(QStringLiteral("Светлее"));
    m_btnDarker = new CRepeatButton(QStringLiteral("Темнее"));
    AddItem(m_btnLighter, {kLighter, Ctl::Button, nullptr, 115, 16, 34, 14});
    AddItem(m_btnDarker, {kDarker, Ctl::Button, nullptr, 115, 34, 34, 14});
    m_btnMore = new QPushButton(QStringLiteral("Дополнительно >>"));
    AddItem(m_btnMore, {kMore, Ctl::Button, nullptr, 75, 58, 83, 15});
    m_btnTemp = new QCheckBox(QStringLiteral("Зависимость от температуры"));
    AddItem(m_btnTemp, {kTempBox, Ctl::Button, nullptr, 35, 85, 140, 12});
    m_tempBar = new QSlider(Qt::Horizontal);
    m_tempBar->setTickPosition(QSlider::TicksBelow);
    m_tempBar->setEnabled(false);
    AddItem(m_tempBar, {kTempBar, Ctl::Static, nullptr, 64, 99, 76, 20});
    AddItem({-1, Ctl::StaticRight, u"слабая", 33, 108, 30, 10});
    AddItem({-1, Ctl::Static, u"сильная", 141, 108, 31, 10});
    AddItem({-1, Ctl::StaticCentre, u"умеренная*", 83, 120, 43, 10});
    AddItem({-1, Ctl::StaticCentre, u"(* рекомендуемое значение)", 35, 143, 137, 14});
    // Enter is the dialog's OK, never a press of the focused button.
    for (QPushButton* b : {static_cast<QPushButton*>(m_btnLighter), static_cast<QPushButton*>(m_btnDarker), m_btnMore})
        b->setAutoDefault(false);
    SetProgramIcon(panels::ProgramIcon(panels::Picture::Contrast));
    // The handler also runs for changes made by code, so m_tempEnabled has to be false whenever
    // the slider is moved without a command being wanted.
    connect(m_tempBar, &QSlider::valueChanged, this, [this] { OnSliderDraw(); });
}

// A 640-pixel screen is narrow, an 800-pixel one is not. Narrow screens get levels 0 to 255 and
// the temperature part; wide ones get 0 to 3, no button to unfold it and no dependence commands.
bool CToneSettingsDlg::Narrow() const {
    return hh::ScreenWidth() <= 700;
}

bool CToneSettingsDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    m_maxLevel = 255;
    m_expanded = false;
    if (!Narrow()) {
        m_btnMore->hide();
        m_maxLevel = 3;
    }
    const TRect r = GetWindowRect();
    // The template is laid out at full height, so the dialog opens folded by cutting off the lower
    // kFoldPixels. Centring has to follow, as it depends on the new height.
    MoveWindow(r.Left, r.Top, r.Width(), r.Height() - kFoldPixels);
    CenterOnDesktop();
    m_level = -1;
    m_atm = atm::OpenDevice(atm::kAtmDevice);
    uint8_t reply = 0;
    if (m_atm && atm::AtmQuery(m_atm.get(), atm::ATM_GET_CONTRAST, reply))
        m_level = reply;
    // Both devices are asked, and when both answer it is this reading that stays.
    m_pmr = atm::OpenDevice(atm::kPmrDevice);
    int32_t pmrLevel = 0;
    if (m_pmr && atm::PmrGetLevel(m_pmr.get(), pmrLevel))
        m_level = pmrLevel;
    // Kept for OnClose; still -1 if nothing answered, and then no contrast is sent back.
    m_initialLevel = m_level;
    ShowLevel();
    if (Narrow()) {
        m_tempQueried = atm::AtmQuery(m_atm.get(), atm::ATM_GET_TEMP_DEPENDENCE, reply);
        // The device counts the other way round: reply 4 gives position 2, reply 5 gives position
        // 1. Reply 0 gives 6, which is out of range and so becomes 0, meaning off.
        m_tempLevel = m_initialTemp = m_tempQueried ? 6 - reply : 0;
        if (m_tempLevel < 0 || m_tempLevel > 5)
            m_tempLevel = m_initialTemp = 0;
        m_tempEnabled = false; // no sends while the trackbar is set up
        m_tempBar->setRange(1, 5);
        // With the dependence off the slider still needs a position within 1 to 5, so it rests at
        // the middle one, 3.
        m_tempBar->setValue(m_tempLevel != 0 ? m_tempLevel : 3);
        m_btnTemp->setChecked(m_tempLevel != 0);
        // From here slider moves are sent. The flag must agree with the check box, because
        // OnTempDependence flips the flag and does not read the box.
        m_tempEnabled = m_tempLevel != 0;
        // Remembered so that switching the dependence on returns to the position shown.
        m_lastSliderPos = m_tempBar->value();
        m_tempBar->setEnabled(m_tempLevel != 0);
    }
    setWindowTitle(QString::fromStdU16String(kCaption));
    return true;
}

void CToneSettingsDlg::ShowLevel() {
    // Nothing answered: the level is not known, and -1 would read as a level.
    m_value->setText(m_level < 0 ? QStringLiteral("нет данных") : QString::number(m_level));
}

// The controller is preferred and the contrast driver is used only when the controller did not
// open. The controller takes the level as one byte, which the limit of 255 fits. The caller has
// already updated m_level; this only sends and shows it.
void CToneSettingsDlg::SendLevel(int level) {
    if (m_atm)
        atm::AtmCommand(m_atm.get(), atm::ATM_SET_CONTRAST, static_cast<uint8_t>(level));
    else if (m_pmr)
        atm::PmrSetLevel(m_pmr.get(), level);
    m_value->setText(QString::number(level));
}

void CToneSettingsDlg::OnLighter() {
    // A step from an unknown level would send a level nobody chose.
    if (m_level < 0 || m_level == m_maxLevel)
        return;
    SendLevel(++m_level);
}

void CToneSettingsDlg::OnDarker() {
    if (m_level <= 0)
        return;
    SendLevel(--m_level);
}

// Takes the arrow keys for the whole dialog, whichever control has the focus; true marks the key
// as used up, so the slider does not move with it.
bool CToneSettingsDlg::PreTranslateKey(int vk) {
    switch (vk) {
    case VK_LEFT:
    case VK_DOWN: OnDarker(); return true;
    case VK_UP:
    case VK_RIGHT: OnLighter(); return true;
    default: return false;
    }
}

void CToneSettingsDlg::OnCommand(int id) {
    switch (id) {
    case kLighter: OnLighter(); break;
    case kDarker: OnDarker(); break;
    case kMore: OnMore(); break;
    case kTempBox: OnTempDependence(); break;
    default: break;
    }
}

void CToneSettingsDlg::OnMore() {
    m_expanded = !m_expanded;
    const TRect r = GetWindowRect();
    // Adds or removes the same height that opening cut off, so any number of presses leads back to
    // the same two sizes.
    MoveWindow(r.Left, r.Top, r.Width(), r.Height() + (m_expanded ? kFoldPixels : -kFoldPixels));
    show();
    m_btnMore->setText(m_expanded ? QStringLiteral("<< Дополнительно") : QStringLiteral("Дополнительно >>"));
    CenterOnDesktop();
}

void CToneSettingsDlg::OnTempDependence() {
    m_tempEnabled = !m_tempEnabled;
    m_tempBar->setEnabled(m_tempEnabled);
    if (m_tempEnabled) {
        // Off keeps m_lastSliderPos, so on returns to it. If the slider still stands there,
        // setValue raises no change signal and only the command below goes out.
        m_tempLevel = m_lastSliderPos;
        m_tempBar->setValue(m_lastSliderPos);
    } else {
        m_tempLevel = 0;
    }
    if (Narrow())
        atm::AtmCommand(m_atm.get(), atm::ATM_SET_TEMP_DEPENDENCE, static_cast<uint8_t>(m_tempLevel ? 6 - m_tempLevel : 0));
}

void CToneSettingsDlg::OnSliderDraw() {
    // Stops the moves made while opening sets the slider up from being sent back to the
    // controller.
    if (!m_tempEnabled)
        return;
    m_tempLevel = m_lastSliderPos = m_tempBar->value();
    if (Narrow())
        atm::AtmCommand(m_atm.get(), atm::ATM_SET_TEMP_DEPENDENCE, static_cast<uint8_t>(6 - m_tempLevel));
}

void CToneSettingsDlg::OnClose() {
    // The contrast goes back through the device the steps went to, and only when one answered at opening.
    if (m_initialLevel >= 0) {
        if (m_atm)
            atm::AtmCommand(m_atm.get(), atm::ATM_SET_CONTRAST, static_cast<uint8_t>(m_initialLevel));
        else if (m_pmr)
            atm::PmrSetLevel(m_pmr.get(), m_initialLevel);
    }
    // "Off" is sent as 0; nothing when the controller did not say what was in force.
    if (Narrow() && m_tempQueried)
        atm::AtmCommand(m_atm.get(), atm::ATM_SET_TEMP_DEPENDENCE, static_cast<uint8_t>(m_initialTemp ? 6 - m_initialTemp : 0));
    EndDialog(IDCANCEL);
}
