/*
 * Shows the document's trace display settings in four controls and carries them back on OK.
 * LoadTexts has to run before the stored values are selected, because it empties and refills both
 * lists. Until OnOK the edits live in the controls alone; it then copies them to the global
 * document, refreshes the views if the background changed and calls SaveSettings, which reads the
 * document and not the controls. Without a document the dialog still opens, but there is nothing
 * to store and the save counts as failed.
 */
#include "handheld/dialogs/tracesettingsdlg.h"

#include "common/ini/ini.h"
#include "handheld/controls/colorctl.h"
#include "handheld/dialogs/dlgparts.h"
#include "handheld/doc/doc.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/meas/measmodule.h"

#include <QComboBox>
#include <QEvent>

#include <algorithm>

namespace {

// The item index is itself the stored zoom mode, so the order matters: the third text stands for
// mode 2.
constexpr std::array<int, 4> kModeTexts = {35127, 35128, 35129, 35142};
// Runs parallel to kFactors; both need the same length and order. The third text stands for factor
// 200.
constexpr std::array<int, 5> kFactorTexts = {35131, 35132, 35133, 35134, 35135};

} // namespace

CTraceSettingsDlg::CTraceSettingsDlg(QWidget* parent) : CCenteredDialog(360, parent) {
    using hh::Ctl;
    // Wider than the device's template: its texts are whole at this system's font.
    SetTemplate(350, 150, hh::Frame::Caption);
    m_checks[0] = static_cast<CColorButton*>(AddItem(new CColorButton(), {kInvert, Ctl::Button, nullptr, 6, 6, 338, 16}));
    m_checks[1] = static_cast<CColorButton*>(AddItem(new CColorButton(), {kClearList, Ctl::Button, nullptr, 6, 26, 338, 16}));
    AddItem({1393, Ctl::GroupBox, nullptr, 6, 48, 167, 46});
    m_zoomMode = static_cast<QComboBox*>(AddItem({kZoomMode, Ctl::ComboBox, nullptr, 14, 64, 151, 70}));
    AddItem({1396, Ctl::GroupBox, nullptr, 177, 48, 167, 46});
    m_zoomCoef = static_cast<QComboBox*>(AddItem({kZoomCoef, Ctl::ComboBox, nullptr, 185, 64, 151, 80}));
    AddItem({IDOK, Ctl::DefButton, nullptr, 60, 124, 110, 20});
    AddItem({IDCANCEL, Ctl::Button, nullptr, 180, 124, 110, 20});
}

bool CTraceSettingsDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    LoadTexts("russian");
    const CLumetraDoc* doc = g_pDoc;
    m_checks[0]->setChecked(doc && doc->m_bInvertBackground);
    m_checks[1]->setChecked(doc && doc->m_bClearRefList);
    const int mode = doc ? doc->m_nZoomMode : 0;
    // A mode outside the list selects nothing: with four items, 3 selects the last one and 4 gives
    // -1.
    m_zoomMode->setCurrentIndex(mode >= 0 && mode < m_zoomMode->count() ? mode : -1);
    const int coef = doc ? doc->m_nZoomCoef : 0;
    const auto it = std::find(kFactors.begin(), kFactors.end(), coef);
    // The document holds the factor and not its index: 500 is found at index 3, while a number
    // missing from kFactors, such as the 0 used without a document, gives -1.
    m_zoomCoef->setCurrentIndex(it == kFactors.end() ? -1 : static_cast<int>(it - kFactors.begin()));
    m_checks[0]->setFocus();
    HighlightFocused();
    return true;
}

void CTraceSettingsDlg::LoadTexts(const char*) {
    setWindowTitle(hh::Str(35104));
    SetDlgItemText(kInvert, hh::Str(35107));
    SetDlgItemText(kClearList, hh::Str(35108));
    SetDlgItemText(1393, hh::Str(35126));
    SetDlgItemText(1396, hh::Str(35130));
    SetDlgItemText(IDOK, hh::Str(34992));
    SetDlgItemText(IDCANCEL, hh::Str(34993));
    m_zoomMode->clear();
    for (int id : kModeTexts) m_zoomMode->addItem(hh::Str(id));
    m_zoomCoef->clear();
    for (int id : kFactorTexts) m_zoomCoef->addItem(hh::Str(id));
}

std::array<QWidget*, 4> CTraceSettingsDlg::Ring() const { return {m_checks[0], m_checks[1], m_zoomMode, m_zoomCoef}; }

void CTraceSettingsDlg::HighlightFocused() {
    // focusWidget() names the child that has the focus or will get it once the window is active,
    // so this also works while the dialog is still opening.
    for (CColorButton* box : m_checks) hh::HighlightCheck(box, focusWidget() == box);
}

bool CTraceSettingsDlg::eventFilter(QObject* watched, QEvent* e) {
    // A list taking the focus (also from the stylus) leaves neither check box highlighted.
    if (e->type() == QEvent::FocusIn && (watched == m_zoomMode || watched == m_zoomCoef))
        for (CColorButton* box : m_checks) hh::HighlightCheck(box, false);
    return CCenteredDialog::eventFilter(watched, e);
}

void CTraceSettingsDlg::OnCommand(int id) {
    // Ids other than the two check boxes must not disturb the highlighting.
    if (id != kInvert && id != kClearList) return;
    const bool first = id == kInvert;
    hh::HighlightCheck(m_checks[0], first);
    hh::HighlightCheck(m_checks[1], !first);
}

bool CTraceSettingsDlg::PreTranslateKey(int vk) {
    const std::array<QWidget*, 4> ring = Ring();
    QWidget* focus = focusWidget();
    const auto at = std::find(ring.begin(), ring.end(), focus);
    switch (vk) {
    case VK_UP:
    case VK_DOWN: {
        // Adding 3 modulo 4 is one step back without a negative number: Up from control 0 gives 3,
        // Down from control 3 gives 0.
        int next;
        if (at == ring.end()) // on OK or Cancel: into the ring at its near end
            next = vk == VK_DOWN ? 0 : 3;
        else
            next = (static_cast<int>(at - ring.begin()) + (vk == VK_DOWN ? 1 : 3)) % 4;
        ring[static_cast<size_t>(next)]->setFocus();
        HighlightFocused();
        return true;
    }
    case VK_LEFT:
    case VK_RIGHT:
    case VK_TAB:
        if (focus && (focus == m_checks[0] || focus == m_checks[1])) {
            static_cast<CColorButton*>(focus)->click();
        } else if (focus && (focus == m_zoomMode || focus == m_zoomCoef)) {
            auto* list = static_cast<QComboBox*>(focus);
            const int n = list->count();
            const int cur = list->currentIndex();
            // Both directions wrap, and a list without a selection is entered at an end: with five
            // items Right goes from 4 or -1 to 0, Left from 0 or -1 to 4.
            if (n > 0) list->setCurrentIndex(vk == VK_LEFT ? (cur <= 0 ? n - 1 : cur - 1) : (cur + 1 >= n || cur < 0 ? 0 : cur + 1));
        }
        // The key is used up even when a button has the focus, so Tab does not also move the
        // focus.
        return true;
    case VK_RETURN: OnOK(); return true;
    case VK_ESCAPE: OnCancel(); return true;
    default: return false;
    }
}

void CTraceSettingsDlg::OnOK() {
    if (CLumetraDoc* doc = g_pDoc) {
        const uint8_t invert = m_checks[0]->isChecked() ? 1 : 0;
        if (invert != doc->m_bInvertBackground) {
            // The new value has to be in the document before ApplyBackground, which is given no
            // argument.
            doc->m_bInvertBackground = invert;
            doc->ApplyBackground();
            doc->m_bTracesChanged = 1;
            doc->UpdateAllViews(0);
        }
        doc->m_bClearRefList = m_checks[1]->isChecked() ? 1 : 0;
        // Without a selection (a value in the file that no item stands for) the stored value is kept.
        if (m_zoomMode->currentIndex() >= 0) doc->m_nZoomMode = m_zoomMode->currentIndex();
        if (m_zoomCoef->currentIndex() >= 0) doc->m_nZoomCoef = kFactors[static_cast<size_t>(m_zoomCoef->currentIndex())];
    }
    // Comes after the fields are set, since they are what gets written. A failed save does not
    // undo them: the dialog closes with IDOK, and the notice follows.
    const bool saved = SaveSettings();
    EndDialog(IDOK);
    if (!saved) hh::FileNotice(QString::fromStdU16String(UserSettingsPath()), false);
}

bool CTraceSettingsDlg::SaveSettings() {
    const CLumetraDoc* doc = g_pDoc;
    if (!doc) return false;
    TwIni ini(UserSettingsPath().c_str());
    // A failed load ends here, before a key is set or the file is saved.
    if (ini.Load() != 0) return false;
    ini.WriteInteger(u"common", u"invertbackground", doc->m_bInvertBackground);
    ini.WriteInteger(u"common", u"clearreflist", doc->m_bClearRefList);
    // No control here changes this one; the document's current value is written along with the
    // others.
    ini.WriteInteger(u"common", u"applyauto", doc->m_bApplyAuto);
    ini.WriteInteger(u"common", u"zoommode", doc->m_nZoomMode);
    ini.WriteInteger(u"common", u"zoomcoef", doc->m_nZoomCoef);
    return ini.Save() == 0;
}
