/*
 * Offers two large keys that lead to the device settings and the trace display settings. Arrow
 * keys move the focus in PreTranslateKey, Enter or Tab taps the focused control, and OnCommand
 * opens what belongs to a large key. The trace settings are reached through a replaceable global
 * function, so this code doesn't depend on their dialog.
 */
#include "handheld/settings/settingsmenu.h"

#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/look.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/settings/devsettings.h"

#include <QGroupBox>

// OnCommand calls this without testing it, so a replacement must be callable: an empty
// std::function would throw.
std::function<int()> g_runTraceSettingsDlg = [] {
    return ShowNotice(QStringLiteral("Окно «Настройки рефлектограммы» в этой версии программы недоступно."), QStringLiteral("!"), 3, nullptr);
};

CSettingsMenuDlg::CSettingsMenuDlg(QWidget* parent) : CCenteredDialog(350, parent) {
    using hh::Ctl;
    SetTemplate(201, 219, hh::Frame::Caption);
    m_grpFrame = static_cast<QGroupBox*>(AddItem({-1, Ctl::GroupBox, u"", 5, 2, 191, 182}));
    m_btnDevice = static_cast<CKeyButton*>(AddItem(new CKeyButton(), {kDeviceSettings, Ctl::Button, nullptr, 15, 14, 171, 78}));
    m_btnTraces = static_cast<CKeyButton*>(AddItem(new CKeyButton(), {kTraceSettings, Ctl::Button, nullptr, 15, 99, 171, 78}));
    const QFont big = hh::TahomaFont(20, 700);
    for (CKeyButton* b : {m_btnDevice, m_btnTraces}) b->SetFontsFrom(big);
    AddItem(new CKeyButton(), {IDCANCEL, Ctl::Button, nullptr, 50, 192, 101, 21});
    // The template's OK stays, hidden, so that nothing else takes its id.
    AddItem({IDOK, Ctl::Button, u"OK", 0, 0, 1, 1})->hide();
}

bool CSettingsMenuDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    LoadTexts("russian");
    // Neither large key has the focus yet, so that Up and Down each reach their own at once.
    if (QWidget* cancel = GetDlgItem(IDCANCEL)) cancel->setFocus();
    return true;
}

void CSettingsMenuDlg::LoadTexts(const char*) {
    setWindowTitle(hh::Str(35102));
    m_grpFrame->setTitle(hh::Str(35102));
    SetDlgItemText(kTraceSettings, hh::Str(35106));
    SetDlgItemText(kDeviceSettings, hh::Str(35105));
    SetDlgItemText(IDCANCEL, hh::Str(35101));
}

void CSettingsMenuDlg::OnCommand(int id) {
    if (id == kDeviceSettings) {
        // Ending the menu first keeps it off the screen while the next dialog runs. The result is
        // IDCANCEL for both keys, so the caller can't tell from it which one was used.
        EndDialog(IDCANCEL);
        CDeviceSettingsDlg dlg(nullptr);
        dlg.DoModal();
    } else if (id == kTraceSettings) {
        EndDialog(IDCANCEL);
        g_runTraceSettingsDlg();
    }
}

bool CSettingsMenuDlg::PreTranslateKey(int vk) {
    switch (vk) {
    // From the exit key, Up goes to the device key and Down to the trace key. A second press in
    // the same direction wraps to the other large key.
    case VK_UP:
        (focusWidget() == m_btnDevice ? m_btnTraces : m_btnDevice)->setFocus();
        return true;
    case VK_DOWN:
        (focusWidget() == m_btnTraces ? m_btnDevice : m_btnTraces)->setFocus();
        return true;
    // Tab is consumed here, so it presses the control instead of moving the focus.
    case VK_TAB:
    case VK_RETURN:
        TapFocusedControl();
        return true;
    default: return false;
    }
}
