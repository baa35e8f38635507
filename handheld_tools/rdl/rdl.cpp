/*
 * Runs the laser dialog: a press on a mode button becomes one command, sent through whichever
 * device was opened at the start. The mode table ties each button to its caption and to the
 * command for either device, and its order is also the order of the button array. After each press
 * the captions and pressed states are rebuilt from the laser state. Every way out handled here
 * passes through Leave, which sends the off command before the dialog ends.
 */
#include "handheld_tools/rdl/rdl.h"

#include <QFont>
#include <QFontMetrics>
#include <QPushButton>

const CRDLDlg::Mode CRDLDlg::kModes[3] = {
    {kContinuous, 1, u"Непрерывно", atm::ATM_LASER_CONTINUOUS, atm::IOCTL_RDL_CONTINUOUS},
    {k1Hz, 2, u"1 Гц", atm::ATM_LASER_1HZ, atm::IOCTL_RDL_1HZ},
    {k2Hz, 3, u"2 Гц", atm::ATM_LASER_2HZ, atm::IOCTL_RDL_2HZ},
};
const char16_t* const CRDLDlg::kOffCaption = u"Выключить";

CRDLDlg::CRDLDlg(QWidget* parent) : CCenteredDialog(102, parent) {
    using hh::Ctl;
    SetTemplate(372, 322, hh::Frame::None);
    for (int i = 0; i < 3; ++i) {
        m_buttons[i] = new QPushButton(QString::fromStdU16String(kModes[i].caption));
        m_buttons[i]->setCheckable(true);
        m_buttons[i]->setAutoDefault(false); // Enter is OK, never a press of the focused mode
        // The buttons start at 13, 133 and 253; the last ends at 358, within the template's 372
        // units.
        AddItem(m_buttons[i], {kModes[i].button, Ctl::Button, nullptr, 13 + i * 120, 104, 105, 74});
    }
    m_back = new QPushButton(QStringLiteral("Вернуться к менеджеру устройств"));
    m_back->setAutoDefault(false);
    AddItem(m_back, {kBack, Ctl::Button, nullptr, 93, 200, 186, 30});
}

bool CRDLDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    m_mode = 0;
    FitModeFont();
    raise();
    m_atm = atm::OpenDevice(atm::kAtmDevice);
    // The older driver is tried only when the controller does not open. With neither,
    // initialisation fails before the full-screen layout is attached.
    if (!m_atm)
        m_rdl = atm::OpenDevice(atm::kRdlDevice);
    if (!m_atm && !m_rdl)
        return false;
    m_laserOn = false;
    m_layout.AttachFullScreen(this);
    m_fitted = true;
    return true;
}

void CRDLDlg::FitModeFont() {
    QFont modeFont = m_buttons[0]->font();
    modeFont.setWeight(QFont::Bold);
    // Goes down from 24 pixels until all three captions fit with 12 pixels to spare, so the
    // buttons share one size. If even 8 is too wide, 8 is used.
    for (int px = 24; px >= 8; --px) {
        modeFont.setPixelSize(px);
        const QFontMetrics fm(modeFont);
        bool fits = true;
        for (QPushButton* b : m_buttons)
            fits = fits && fm.horizontalAdvance(b->text()) <= b->width() - 12;
        if (fits)
            break;
    }
    for (QPushButton* b : m_buttons)
        b->setFont(modeFont);
}

void CRDLDlg::OnSize(int type, int cx, int cy) {
    CCenteredDialog::OnSize(type, cx, cy);
    // The button widths may have changed with the dialog, so the font is measured again.
    FitModeFont();
}

void CRDLDlg::SendLaser(uint8_t command, uint32_t fallback) {
    if (m_atm)
        atm::AtmCommand(m_atm.get(), command);
    else if (m_rdl)
        atm::RdlRequest(m_rdl.get(), fallback);
}

void CRDLDlg::OnModeButton(int button) {
    int i = 0;
    while (i < 3 && kModes[i].button != button)
        ++i;
    // An id that belongs to no mode sends nothing and changes nothing.
    if (i == 3)
        return;
    const Mode& m = kModes[i];
    // Off starts the pressed mode, the running mode's own button stops it, and another button
    // switches over directly: pressing 1 Hz during continuous light sends just the 1 Hz command.
    if (!m_laserOn) {
        SendLaser(m.command, m.fallback);
        m_mode = m.mode;
        m_laserOn = true;
    } else if (m_mode == m.mode) {
        SendLaser(atm::ATM_LASER_OFF, atm::IOCTL_RDL_OFF);
        m_laserOn = false;
    } else {
        SendLaser(m.command, m.fallback);
        m_mode = m.mode;
    }
    for (int k = 0; k < 3; ++k) {
        const bool active = k == i && m_laserOn;
        m_buttons[k]->setText(QString::fromStdU16String(active ? kOffCaption : kModes[k].caption));
        // A checkable button flips itself when clicked, so its state is set again from the laser
        // state.
        m_buttons[k]->setChecked(active);
    }
}

void CRDLDlg::OnCommand(int id) {
    if (id == kBack)
        Leave(IDCANCEL);
    else
        OnModeButton(id);
}

void CRDLDlg::Leave(int result) {
    // Sent whether or not the laser is on, and before EndDialog.
    SendLaser(atm::ATM_LASER_OFF, atm::IOCTL_RDL_OFF);
    m_laserOn = false;
    EndDialog(result);
}

void CRDLDlg::OnOK() {
    Leave(IDOK);
}

void CRDLDlg::OnCancel() {
    Leave(IDCANCEL);
}
