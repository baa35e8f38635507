/*
 * Shows the keyboard's repeat delay and rate as two trackbars and writes them to the registry as
 * the user goes, with a way back on Cancel. ReadRepeatInfo turns the system's report into limits,
 * steps and opening values in m_state; SetupTrackbars maps these to slider positions and
 * ApplySettings maps positions back. The delay bar runs backwards, its right end being the
 * shortest delay, so both mappings must mirror it alike. ApplySettings must leave the opening rate
 * and delay in m_state alone, because OnCancel writes them back.
 */
#include "handheld_tools/panels/kbdpanel.h"

#include "handheld/controls/colorctl.h"
#include "handheld/kit/screen.h"
#include "handheld_tools/atm/atm.h"
#include "handheld_tools/panels/pictures.h"
#include "platform/ce/keyboard.h"

#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <vector>

const char16_t* const CKbdSettingsDlg::kCaption = u"Свойства клавиатуры";

namespace {

QSlider* MakeTrackbar() {
    auto* s = new QSlider(Qt::Horizontal);
    s->setTickPosition(QSlider::TicksAbove);
    // Strong focus includes focus by Tab, which MoveFocus demands of a stop; without it Up and
    // Down would pass the bar by.
    s->setFocusPolicy(Qt::StrongFocus);
    return s;
}

// A button that only carries a mnemonic: nothing drawn, never focused.
QPushButton* MakeMnemonic(const char16_t* text) {
    auto* b = new QPushButton(QString::fromStdU16String(text));
    b->setFocusPolicy(Qt::NoFocus);
    b->setFlat(true);
    b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: transparent; }"));
    return b;
}

} // namespace

CKbdSettingsDlg::CKbdSettingsDlg(QWidget* parent) : CPanelDialog(parent) {
    using hh::Ctl;
    // Wider than the instrument's 268 units: the first box's text is whole in this system's font.
    SetTemplate(280, 66, hh::Frame::Caption, QString::fromStdU16String(kCaption));
    m_btnRepeat = new CColorButton(QStringLiteral("&Включить повтор символов"));
    m_btnBeep = new CColorButton(QStringLiteral("Звуковой сигнал при нажатии кнопок"));
    AddItem(m_btnRepeat, {kRepeat, Ctl::Button, nullptr, 8, 2, 114, 14});
    AddItem(m_btnBeep, {kBeep, Ctl::Button, nullptr, 128, 2, 144, 14});
    AddItem(panels::PictureLabel(panels::Picture::Delay), {kDelayIcon, Ctl::Static, nullptr, 6, 20, 20, 20});
    AddItem({kDelayLabel, Ctl::Static, u"&Задержка перед повтором:", 27, 20, 102, 8});
    AddItem({kLonger, Ctl::Static, u"&Длиннее", 27, 31, 44, 8});
    AddItem({kShorter, Ctl::Static, u"&Короче", 105, 31, 25, 8});
    m_delayBar = MakeTrackbar();
    AddItem(m_delayBar, {kDelayBar, Ctl::Static, nullptr, 47, 42, 63, 20});
    AddItem(MakeMnemonic(u"&L"), {kMnemonicL, Ctl::Button, nullptr, 27, 43, 18, 15});
    AddItem(MakeMnemonic(u"&O"), {kMnemonicO, Ctl::Button, nullptr, 112, 44, 18, 15});
    AddItem(panels::PictureLabel(panels::Picture::Rate), {kRateIcon, Ctl::Static, nullptr, 135, 20, 20, 20});
    AddItem({kRateLabel, Ctl::Static, u"&Скорость повтора:", 156, 21, 80, 8});
    AddItem({kSlower, Ctl::Static, u"&Медленнее", 156, 31, 53, 8});
    AddItem({kFaster, Ctl::Static, u"&Быстрее", 228, 31, 33, 8});
    m_rateBar = MakeTrackbar();
    AddItem(m_rateBar, {kRateBar, Ctl::Static, nullptr, 176, 42, 63, 20});
    AddItem(MakeMnemonic(u"&S"), {kMnemonicS, Ctl::Button, nullptr, 156, 44, 18, 15});
    AddItem(MakeMnemonic(u"&F"), {kMnemonicF, Ctl::Button, nullptr, 241, 44, 18, 15});
    StripLabelMnemonics();
    SetFocusBoxes(m_btnRepeat, m_btnBeep);
    SetProgramIcon(panels::ProgramIcon(panels::Picture::Keyboard));
    // setChecked does not emit clicked, so OnInitDialog makes the same two calls itself.
    connect(m_btnRepeat, &QCheckBox::clicked, this, [this] { OnRepeatClicked(); });
}

void CKbdSettingsDlg::ReadRepeatInfo() {
    plat::ce::KeyRepeatInfo info;
    plat::ce::GetKeyRepeatInfo(info);
    // A count of -1 announces a continuous range, described by two values, its minimum and
    // maximum. Any other count is the length of a list of single values.
    const bool delayRange = info.delayCount == -1, rateRange = info.rateCount == -1;
    // The limits keep a negative or huge count from reaching the vector's size.
    const int32_t nd = delayRange ? 2 : std::clamp(info.delayCount, 0, 1024);
    const int32_t nr = rateRange ? 2 : std::clamp(info.rateCount, 0, 1024);
    // The delays come first and the rates follow in the same array. With 4 delays and 7 rates the
    // delays are values 0 to 3 and the rates 4 to 10; the first and last of each part become the
    // limits. An empty part gives limits of 0.
    std::vector<int32_t> values(static_cast<size_t>(nd + nr), 0);
    if (!values.empty())
        plat::ce::GetKeyRepeatValues(values.data(), values.size());
    KeybdRepeatState& s = m_state;
    s.minDelay = nd > 0 ? values[0] : 0;
    s.maxDelay = nd > 0 ? values[static_cast<size_t>(nd - 1)] : 0;
    s.minRate = nr > 0 ? values[static_cast<size_t>(nd)] : 0;
    s.maxRate = nr > 0 ? values[static_cast<size_t>(nd + nr - 1)] : 0;
    // A narrow range would give a step of 0, and the trackbars divide by it.
    s.delayStep = std::max((s.maxDelay - s.minDelay) / 15, 1);
    s.rateStep = std::max((s.maxRate - s.minRate) / 10, 1);
    s.rate = s.shownRate = info.repeatRate;
    s.delay = info.initialDelay;
    panels::CSettingsRegKey key;
    key.Open(panels::RegRoot::CurrentUser, kKey);
    // A rate of 0 means repeat is off and says nothing about the bar, so its position comes from
    // DispDly, where ApplySettings keeps the rate even while repeat is off.
    if (info.repeatRate == 0)
        s.shownRate = static_cast<int32_t>(key.ReadDword(u"DispDly", 0));
    // Kept twice because ApplySettings overwrites the beep in m_state, while OnCancel needs the
    // value as it was read.
    s.beep = m_bipEnableRead = static_cast<int32_t>(key.ReadDword(u"BipEnable", 0));
}

void CKbdSettingsDlg::SetupTrackbars() {
    const KeybdRepeatState& s = m_state;
    // The range is set before the value, as a slider forces its value into the range in force.
    m_delayBar->setRange(s.minDelay / s.delayStep, s.maxDelay / s.delayStep);
    m_delayBar->setTickInterval(1);
    m_delayBar->setPageStep(3);
    // Mirrored about the middle of the range. With delays from 250 to 1000 the step is 750 / 15 =
    // 50 and the bar runs from 5 to 20; a delay of 250 gives (1250 - 250) / 50 = 20, the right
    // end.
    m_delayBar->setValue((s.maxDelay + s.minDelay - s.delay) / s.delayStep);
    m_rateBar->setRange(s.minRate / s.rateStep, s.maxRate / s.rateStep);
    m_rateBar->setTickInterval(1);
    m_rateBar->setPageStep(3);
    m_rateBar->setValue(s.shownRate / s.rateStep);
}

// The repeat box and the beep box are not in kRepeatControls and stay usable. Where repeat is not
// supported the listed controls are hidden for good, otherwise they follow the repeat box.
void CKbdSettingsDlg::UpdateRepeatControls() {
    for (int id : kRepeatControls)
        if (QWidget* w = GetDlgItem(id)) {
            if (m_supported)
                w->setEnabled(m_btnRepeat->isChecked());
            else
                w->hide();
        }
}

void CKbdSettingsDlg::ApplySettings() {
    KeybdRepeatState& s = m_state;
    // Division by the step loses the remainder, so a position times the step can fall outside the
    // limits: for 260 to 1000 the step is 49 and the lowest position 5 gives 245, raised to 260.
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow.
    const int32_t d = std::clamp(m_delayBar->value() * s.delayStep, s.minDelay, std::max(s.minDelay, s.maxDelay));
    const int32_t r = std::clamp(m_rateBar->value() * s.rateStep, s.minRate, std::max(s.minRate, s.maxRate));
    s.beep = m_btnBeep->isChecked() ? 1 : 0;
    panels::CSettingsRegKey key;
    key.Create(panels::RegRoot::CurrentUser, kKey);
    // Undoes the mirroring of the delay bar: with 250 to 1000 the right end gives d = 1000 and
    // stores 250.
    key.WriteDword(u"InitialDelay", static_cast<uint32_t>(s.minDelay + s.maxDelay - d));
    key.WriteDword(u"RepeatRate", static_cast<uint32_t>(m_btnRepeat->isChecked() ? r : 0));
    key.WriteDword(u"DispDly", static_cast<uint32_t>(r));
    key.WriteDword(u"BipEnable", static_cast<uint32_t>(s.beep));
    // Sent after the four values are written, so that the new ones are there to be read.
    plat::ce::NotifyKeyboardChanged();
}

void CKbdSettingsDlg::SetKeyBeep(bool on) {
    // The device is opened for this one command; the handle ends with the function.
    atm::Handle h = atm::OpenDevice(atm::kAtmDevice);
    atm::AtmCommand(h.get(), on ? atm::ATM_KEY_BEEP_ON : atm::ATM_KEY_BEEP_OFF, 0);
}

bool CKbdSettingsDlg::OnInitDialog() {
    CDialogBase::OnInitDialog();
    CenterOnDesktop();
    m_supported = true;
    ReadRepeatInfo();
    // No rate of at least 1 means the keyboard cannot repeat. This has to be known before
    // UpdateRepeatControls decides between enabling and hiding.
    if (m_state.maxRate < 1)
        m_supported = false;
    SetupTrackbars();
    m_btnRepeat->setChecked(m_state.rate > 0);
    m_btnBeep->setChecked(m_state.beep != 0);
    m_btnRepeat->setFocus();
    UpdateRepeatControls();
    // Reads the bars and boxes, so it must follow their setup; run earlier, it would store the
    // controls' initial state as the user's settings.
    ApplySettings();
    ShellInitDialog();
    PaintFocusMark();
    const bool hasAtm = atm::OpenDevice(atm::kAtmDevice) != nullptr; // the probe is closed at once
    // A hidden box keeps its tick, so ApplySettings still writes the beep state that was read.
    m_btnBeep->setVisible(hh::ScreenHeight() <= 300 && hasAtm);
    setWindowTitle(QString::fromStdU16String(kCaption));
    return false;
}

void CKbdSettingsDlg::OnRepeatClicked() {
    UpdateRepeatControls();
    ApplySettings();
}

bool CKbdSettingsDlg::PreTranslateKey(int vk) {
    QWidget* focused = focusWidget();
    if (FocusKeys(vk, m_rateBar, m_btnRepeat))
        return true;
    if (vk == VK_LEFT || vk == VK_RIGHT) {
        // Swallowed at these ends, so that the arrow neither moves the focus nor writes anything.
        if (focused == m_btnRepeat || (vk == VK_LEFT && focused == m_btnBeep))
            return true;
        // The slider is moved first, because ApplySettings takes its new position from the
        // control.
        if (auto* bar = qobject_cast<QSlider*>(focused))
            bar->triggerAction(vk == VK_LEFT ? QAbstractSlider::SliderSingleStepSub : QAbstractSlider::SliderSingleStepAdd);
        ApplySettings();
        return true;
    }
    return false;
}

void CKbdSettingsDlg::OnOK() {
    // Picks up bar positions not yet stored, such as those set with the mouse, and refreshes the
    // beep state that the next line sends.
    ApplySettings();
    SetKeyBeep(m_state.beep != 0);
    EndDialog(IDOK);
}

// The registry has followed the user since opening, so leaving it alone would keep the changes.
// The opening values are written over them and the keyboard is notified again.
void CKbdSettingsDlg::OnCancel() {
    panels::CSettingsRegKey key;
    key.Create(panels::RegRoot::CurrentUser, kKey);
    key.WriteDword(u"InitialDelay", static_cast<uint32_t>(m_state.delay));
    key.WriteDword(u"RepeatRate", static_cast<uint32_t>(m_state.rate));
    key.WriteDword(u"DispDly", static_cast<uint32_t>(m_state.shownRate));
    key.WriteDword(u"BipEnable", static_cast<uint32_t>(m_bipEnableRead));
    plat::ce::NotifyKeyboardChanged();
    EndDialog(IDCANCEL);
}
