/*
 * Edits thresholds as records in memory and stores them only in OnOK. OnInitDialog builds the
 * pages, loads the active trace's four values into m_trace and the sets by wavelength into m_new,
 * and then shows them. The control id of an edit is the key to the rest: Field turns it into a
 * record, ShowField prints that record into the edit, and the arrows and the keypad change the
 * record, never the text. m_nFocusId keeps the last focused field, so the keypad still has a
 * target when the focus is on a button.
 */
#include "handheld/dialogs/analysisdlg.h"

#include "analysis/thresholds/thresholds.h"
#include "common/base/logfile.h"
#include "common/ini/ini.h"
#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/controls/colorctl.h"
#include "handheld/controls/keypad.h"
#include "handheld/dialogs/dlgparts.h"
#include "handheld/doc/doc.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/meas/measmodule.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"
#include "platform/core/cp1251.h"

#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>

#include <algorithm>
#include <string>

using hh::TThreshold;

// Index t is the threshold's numeric value in each of these tables, as in kLabels, m_trace and
// m_new, and Field casts it straight to TThreshold. An id may occur only once among the edits,
// because Field returns the first match.
const std::array<int, 4> CAnalysisParamsDlg::kTraceEdits = {1091, 1093, 1096, 1099};
const std::array<int, 4> CAnalysisParamsDlg::kTraceSpins = {1388, 1389, 1390, 1391};
const std::array<std::array<int, 4>, CAnalysisParamsDlg::kGroups> CAnalysisParamsDlg::kNewEdits = {{
    {1383, 1384, 1385, 1386}, {1102, 1104, 1106, 1108}, {1110, 1112, 1114, 1116}}};
const std::array<std::array<int, 4>, CAnalysisParamsDlg::kGroups> CAnalysisParamsDlg::kNewSpins = {{
    {1092, 1094, 1097, 1100}, {1103, 1105, 1107, 1109}, {1111, 1113, 1115, 1117}}};

namespace {

// Both pages use these four label ids, so an id alone does not name one label. LoadTexts therefore
// searches page by page.
constexpr std::array<int, 4> kLabels = {1090, 1095, 1098, 1413};
constexpr int kPageHeight = 156; // dialog units above the tab bar

QString Wavelength(const TString& text) { return QString::fromStdU16String(plat::Cp1251ToUtf16(text.text)); }

} // namespace

// The active trace is taken once, here, so OnOK writes to the trace that was active when the
// dialog was made. Without a document it is null. The pages are added later, in OnInitDialog.
CAnalysisParamsDlg::CAnalysisParamsDlg(CLumetraView* pView, bool newOnly)
    : CCenteredDialog(381, pView), m_bNewOnly(newOnly), m_pView(pView),
      m_pTraceItem(g_pDoc ? g_pDoc->m_pTraceList->GetActiveItem() : nullptr) {
    using hh::Ctl;
    SetTemplate(390, 204, hh::Frame::Caption);
    m_tabCtrl = new QTabBar();
    m_tabCtrl->setShape(QTabBar::RoundedSouth);
    m_tabCtrl->setFocusPolicy(Qt::NoFocus);
    m_tabCtrl->setExpanding(false);
    AddItem(m_tabCtrl, {kTabs, Ctl::Static, nullptr, 4, kPageHeight + 2, 382, 20});
    AddItem({kKeyboard, Ctl::Button, nullptr, 4, 182, 100, 19});
    AddItem({IDOK, Ctl::DefButton, nullptr, 180, 182, 100, 19});
    AddItem({IDCANCEL, Ctl::Button, nullptr, 286, 182, 100, 19});
}

// Tab and page are appended together, so a tab's index is also its index in m_pages; CurrentPage,
// PageItem and OnTabSelChange rely on that. LoadTexts recognises the new-measurement page by the
// id given here.
QWidget* CAnalysisParamsDlg::AddPage(const QString& title, int templateId) {
    m_tabCtrl->addTab(title);
    auto* page = new QWidget(Client());
    page->setProperty("ctrlId", templateId);
    page->setObjectName(QStringLiteral("page%1").arg(templateId));
    const TRect r = hh::DluRect(0, 0, 390, kPageHeight);
    page->setGeometry(r.Left, r.Top, r.Width(), r.Height());
    m_pages.push_back(page);
    return page;
}

namespace {

// A control of the dialog moved onto a page (keeping its template place).
QWidget* OnPage(QWidget* page, QWidget* control) {
    // Qt hides a widget when its parent changes, so it has to be shown again. The pages start at
    // the client's origin, so template coordinates mean the same on them.
    control->setParent(page);
    control->show();
    return control;
}

} // namespace

void CAnalysisParamsDlg::BuildTracePage(QWidget* page) {
    using hh::Ctl;
    OnPage(page, AddItem({kTraceGroup, Ctl::GroupBox, nullptr, 4, 2, 382, 150}));
    for (int t = 0; t < 4; ++t) {
        // The last row, t = 3, starts at 24 + 90 = 114 and its edit ends at 129, inside the group
        // box that ends at 152.
        const int y = 24 + 30 * t;
        OnPage(page, AddItem({kLabels[t], Ctl::Static, nullptr, 14, y + 2, 230, 12}));
        auto* edit = static_cast<QLineEdit*>(OnPage(page, AddItem({kTraceEdits[t], Ctl::Edit, nullptr, 250, y, 60, 15})));
        // The user cannot type here, so the text changes through ShowField and stays in step with
        // the record.
        edit->setReadOnly(true);
        // The handler outlives this loop, so it captures its own copy of the id.
        const int id = kTraceEdits[t];
        OnPage(page, AddItem(hh::SpinArrows([this, id](int d) { OnSpin(id, d); }),
                             {kTraceSpins[t], Ctl::Static, nullptr, 312, y - 1, 12, 17}));
    }
}

void CAnalysisParamsDlg::BuildNewPage(QWidget* page) {
    using hh::Ctl;
    for (int t = 0; t < 4; ++t)
        OnPage(page, AddItem({kLabels[t], Ctl::Static, nullptr, 4, 23 + 26 * t, 188, 12}));
    for (int g = 0; g < kGroups; ++g) {
        // Columns start at 194, 258 and 322; the last box, 60 wide, ends at 382, within the
        // template's 390.
        const int x = 194 + 64 * g;
        OnPage(page, AddItem({1414 + g, Ctl::GroupBox, nullptr, x, 2, 60, 118}));
        for (int t = 0; t < 4; ++t) {
            const int y = 22 + 26 * t;
            auto* edit = static_cast<QLineEdit*>(OnPage(page, AddItem({kNewEdits[g][t], Ctl::Edit, nullptr, x + 3, y, 40, 15})));
            edit->setReadOnly(true);
            const int id = kNewEdits[g][t];
            OnPage(page, AddItem(hh::SpinArrows([this, id](int d) { OnSpin(id, d); }),
                                 {kNewSpins[g][t], Ctl::Static, nullptr, x + 45, y - 1, 12, 17}));
        }
    }
    m_chkApplyAuto = static_cast<CColorButton*>(OnPage(page, AddItem(new CColorButton(), {kApplyAuto, Ctl::Button, nullptr, 4, 128, 382, 16})));
}

bool CAnalysisParamsDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    // The trace page must come first: NewPage counts on index 1 for the other page when both
    // exist, and on 0 when this one is left out.
    if (!m_bNewOnly) BuildTracePage(AddPage(hh::Str(35124), kTracePage));
    BuildNewPage(AddPage(hh::Str(35125), kNewPage));

    for (int t = 0; t < 4; ++t) m_trace[static_cast<size_t>(t)] = hh::TThresholdField::For(static_cast<TThreshold>(t));
    if (!m_bNewOnly) {
        std::array<double, 4> values{};
        // Without a trace, or when the read fails, the records keep the values they got from For.
        if (m_pTraceItem && m_pTraceItem->m_pSorData && hh::ReadTraceThresholds(*m_pTraceItem->m_pSorData, values))
            for (int t = 0; t < 4; ++t) m_trace[static_cast<size_t>(t)].value = values[static_cast<size_t>(t)];
        ShowPage(false);
    }

    // CT takes a field in the display unit because ReadSet and StoreSet are given the same
    // g_pDistanceUnit. The unit must not change while the dialog is open, or the value would be
    // stored in another unit than it was read in.
    for (auto& set : m_new)
        for (int t = 0; t < 4; ++t)
            set[static_cast<size_t>(t)] = t == hh::kCT ? hh::AttenuationFieldInUnit(g_pDistanceUnit, 0.0)
                                                       : hh::TThresholdField::For(static_cast<TThreshold>(t));
    m_wavelengths = hh::EngineWavelengths(g_pMeasModule);
    // The sets are read at start-up before the instrument names its wavelengths: before the first run
    // they are read here, so that the page shows them and keeps what is typed.
    if (g_pDoc && !m_wavelengths.empty() && !g_pDoc->m_autoData[0].thresholds) g_pDoc->LoadUserSettings();
    // There are four sets, so six wavelengths log a 2 here. The extra ones are neither loaded,
    // shown nor saved.
    if (m_wavelengths.size() > kSets && g_pLogFile)
        g_pLogFile->Warning('S', "analysis parameters: wavelengths without a threshold set:",
                            std::to_string(m_wavelengths.size() - kSets).c_str());
    // Up to four sets are loaded though the page has three groups: the values of a fourth
    // wavelength wait in m_new[3] for OnOK to write them back. A wavelength without a set keeps
    // its initial records.
    for (size_t i = 0; i < std::min<size_t>(m_wavelengths.size(), kSets); ++i) {
        const TTH* set = g_pDoc ? g_pDoc->m_autoData[i].thresholds : nullptr;
        if (!set) continue;
        const std::array<double, 4> values = hh::ReadSet(*set, g_pDistanceUnit);
        for (int t = 0; t < 4; ++t) m_new[i][static_cast<size_t>(t)].value = values[static_cast<size_t>(t)];
        // The set beyond the page's groups is clamped all the same.
        for (auto& f : m_new[i]) f.Clamp();
    }
    ShowPage(true);

    for (size_t i = 0; i < m_pages.size(); ++i) m_pages[i]->setVisible(i == 0);
    m_pages.front()->raise();
    m_tabCtrl->setCurrentIndex(0);
    // Connected last, because a tab bar also emits currentChanged when its first tab is added, and
    // OnTabSelChange would then run on a half-built dialog.
    connect(m_tabCtrl, &QTabBar::currentChanged, this, [this](int) { OnTabSelChange(); });

    m_chkApplyAuto->setChecked(g_pDoc && g_pDoc->m_bApplyAuto);
    hh::HighlightCheck(m_chkApplyAuto, false);
    // Needs m_wavelengths filled, since it titles the groups and disables the unused ones.
    LoadTexts("russian");
    m_nFocusId = m_bNewOnly ? kNewEdits[0][0] : kTraceEdits[0];
    FocusField(m_nFocusId);
    return false;
}

void CAnalysisParamsDlg::LoadTexts(const char*) {
    for (QWidget* page : m_pages)
        for (int t = 0; t < 4; ++t) {
            QString text = hh::Str(hh::kThresholdSpecs[static_cast<size_t>(t)].label);
            // Only the new-measurement CT is in the display unit; the trace's stays in dB/km.
            if (t == hh::kCT && hh::ControlId(page) == kNewPage && g_pDistanceUnit)
                text.replace(QStringLiteral("dB/km"), QString::fromStdString(g_pDistanceUnit->GetAttenuationName()));
            for (auto* label : page->findChildren<QLabel*>())
                if (hh::ControlId(label) == kLabels[static_cast<size_t>(t)]) label->setText(text);
        }
    if (!m_bNewOnly) SetDlgItemText(kTraceGroup, hh::Str(35124));
    SetDlgItemText(kApplyAuto, hh::Str(35109));
    SetDlgItemText(kKeyboard, hh::Str(35057));
    SetDlgItemText(IDCANCEL, hh::Str(34993));
    SetDlgItemText(IDOK, hh::Str(34992));
    setWindowTitle(hh::Str(32898));
    for (size_t i = 0; i < std::min<size_t>(m_wavelengths.size(), kGroups); ++i)
        SetDlgItemText(1414 + static_cast<int>(i), Wavelength(m_wavelengths[i]));
    // The page always has three groups. One wavelength disables groups 1 and 2, two disable group
    // 2 only; Ring then passes over them, as it takes enabled controls only.
    if (m_wavelengths.size() == 1) {
        EnableWavelengthGroup(1, false);
        EnableWavelengthGroup(2, false);
    } else if (m_wavelengths.size() == 2) {
        EnableWavelengthGroup(2, false);
    }
}

void CAnalysisParamsDlg::EnableWavelengthGroup(int group, bool enable) {
    for (int t = 0; t < 4; ++t) {
        if (QWidget* w = GetDlgItem(kNewEdits[static_cast<size_t>(group)][static_cast<size_t>(t)])) w->setEnabled(enable);
        if (QWidget* w = GetDlgItem(kNewSpins[static_cast<size_t>(group)][static_cast<size_t>(t)])) w->setEnabled(enable);
    }
    if (QWidget* box = GetDlgItem(1414 + group)) box->setEnabled(enable);
}

// Looks the id up in both tables and returns a pointer into m_trace or m_new, so a change through
// it is a change of the dialog's data. For 1104, found at kNewEdits[1][1], it returns &m_new[1][1]
// and sets `which` to threshold 1. When nothing matches, `which` is left untouched.
hh::TThresholdField* CAnalysisParamsDlg::Field(int editId, TThreshold* which) {
    for (size_t t = 0; t < 4; ++t) {
        if (kTraceEdits[t] == editId) {
            *which = static_cast<TThreshold>(t);
            return &m_trace[t];
        }
        for (size_t g = 0; g < kGroups; ++g)
            if (kNewEdits[g][t] == editId) {
                *which = static_cast<TThreshold>(t);
                return &m_new[g][t];
            }
    }
    return nullptr;
}

QWidget* CAnalysisParamsDlg::PageItem(int page, int id) const {
    // The tab bar gives -1 for no current tab, which ends here as null.
    if (page < 0 || page >= PageCount()) return nullptr;
    for (QWidget* w : m_pages[static_cast<size_t>(page)]->findChildren<QWidget*>())
        if (hh::ControlId(w) == id) return w;
    return nullptr;
}

QLineEdit* CAnalysisParamsDlg::Edit(int id) const { return qobject_cast<QLineEdit*>(GetDlgItem(id)); }

int CAnalysisParamsDlg::CurrentPage() const { return m_tabCtrl->currentIndex(); }

void CAnalysisParamsDlg::ShowField(int editId) {
    TThreshold t{};
    hh::TThresholdField* f = Field(editId, &t);
    if (!f) return;
    if (QLineEdit* e = Edit(editId)) e->setText(f->Show(t));
}

void CAnalysisParamsDlg::ShowPage(bool newPage) {
    if (!newPage) {
        for (int id : kTraceEdits) ShowField(id);
        return;
    }
    // Groups without a wavelength are left blank.
    for (size_t g = 0; g < std::min<size_t>(m_wavelengths.size(), kGroups); ++g)
        for (int id : kNewEdits[g]) ShowField(id);
}

// Steps the record first and then prints it, so the edit shows what the record really holds. The
// focus moves to the stepped field, which makes it the keypad's next target.
void CAnalysisParamsDlg::OnSpin(int editId, int delta) {
    TThreshold t{};
    if (hh::TThresholdField* f = Field(editId, &t)) f->Step(delta);
    ShowField(editId);
    FocusField(editId);
}

void CAnalysisParamsDlg::FocusField(int id) {
    QWidget* w = GetDlgItem(id);
    if (!w) return;
    TThreshold t{};
    // Recorded here as well as in eventFilter, because an inactive window may get no focus-in
    // event. An id that names no field leaves the earlier one in place.
    if (Field(id, &t)) m_nFocusId = id;
    w->setFocus();
    if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
}

void CAnalysisParamsDlg::Highlight(bool on) { hh::HighlightCheck(m_chkApplyAuto, on); }

bool CAnalysisParamsDlg::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::FocusIn && watched->isWidgetType()) {
        const int id = hh::ControlId(static_cast<QWidget*>(watched));
        TThreshold t{};
        if (Field(id, &t)) {
            m_nFocusId = id;
            // The check box exists only on the new-measurement page, so only that page's fields
            // need to clear its highlight.
            if (std::find(kTraceEdits.begin(), kTraceEdits.end(), id) == kTraceEdits.end()) Highlight(false);
        }
    }
    return CCenteredDialog::eventFilter(watched, e);
}

void CAnalysisParamsDlg::OnTabSelChange() {
    const int tab = CurrentPage();
    // The only page is already visible and is never switched.
    if (m_bNewOnly && tab == 0) return;
    for (int i = 0; i < PageCount(); ++i) m_pages[static_cast<size_t>(i)]->setVisible(i == tab);
    if (tab >= 0 && tab < PageCount()) m_pages[static_cast<size_t>(tab)]->raise();
    FocusField(tab == 0 && !m_bNewOnly ? kTraceEdits[0] : kNewEdits[0][0]);
}

void CAnalysisParamsDlg::SelectPage(int page) {
    // A tab bar emits currentChanged only when the index really changes, so the page already
    // current has to be refreshed by a direct call.
    if (CurrentPage() != page)
        m_tabCtrl->setCurrentIndex(page); // OnTabSelChange shows it and sets the focus
    else
        OnTabSelChange();
}

// The order in which Up and Down walk: the trace page's four edits, or the new page's edits group
// by group and then the check box. With one wavelength that makes 4 + 1 = 5 stops, with two 9.
std::vector<QWidget*> CAnalysisParamsDlg::Ring() const {
    std::vector<QWidget*> ring;
    const bool newPage = CurrentPage() == NewPage();
    auto add = [&](int id) {
        if (QWidget* w = GetDlgItem(id); w && w->isEnabled()) ring.push_back(w);
    };
    if (!newPage) {
        for (int id : kTraceEdits) add(id);
        return ring;
    }
    for (const auto& group : kNewEdits)
        for (int id : group) add(id);
    add(kApplyAuto);
    return ring;
}

bool CAnalysisParamsDlg::PreTranslateKey(int vk) {
    switch (vk) {
    case VK_UP:
    case VK_DOWN: {
        const std::vector<QWidget*> ring = Ring();
        if (ring.empty()) return true;
        const auto at = std::find(ring.begin(), ring.end(), focusWidget());
        const int n = static_cast<int>(ring.size());
        // Adding n - 1 steps back by one without going negative. With n = 5, Up from 0 gives (0 +
        // 4) % 5 = 4, and Down from 4 gives 5 % 5 = 0.
        int next;
        if (at == ring.end()) // on a button: into the ring at its near end
            next = vk == VK_DOWN ? 0 : n - 1;
        else
            next = (static_cast<int>(at - ring.begin()) + (vk == VK_DOWN ? 1 : n - 1)) % n;
        QWidget* w = ring[static_cast<size_t>(next)];
        Highlight(w == m_chkApplyAuto);
        w->setFocus();
        if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
        return true;
    }
    case VK_LEFT:
    case VK_RIGHT:
        // With two pages either arrow goes to the other page; with one it only returns to the
        // first field.
        if (PageCount() == 1) {
            m_tabCtrl->setCurrentIndex(0);
            FocusField(kNewEdits[0][0]);
        } else {
            SelectPage(CurrentPage() != 0 ? 0 : 1);
        }
        return true;
    case VK_TAB: OnKeyboard(); return true;
    case VK_RETURN: OnOK(); return true;
    case VK_ESCAPE: OnCancel(); return true;
    default: return false;
    }
}

void CAnalysisParamsDlg::OnCommand(int id) {
    if (id == kKeyboard) OnKeyboard();
    else if (id == kApplyAuto) Highlight(true);
}

void CAnalysisParamsDlg::OnKeyboard() {
    // The focused field, also where its focus-in event was not seen (the window inactive).
    TThreshold focused{};
    if (const int id = hh::ControlId(focusWidget()); Field(id, &focused)) m_nFocusId = id;
    // The check box has no number to type, so it toggles in place. The document learns of it only
    // in OnOK.
    if (focusWidget() == m_chkApplyAuto) {
        m_chkApplyAuto->setChecked(!m_chkApplyAuto->isChecked());
        return;
    }
    TThreshold t{};
    hh::TThresholdField* f = Field(m_nFocusId, &t);
    if (!f) return;
    const hh::TThresholdSpec& spec = hh::kThresholdSpecs[static_cast<size_t>(t)];
    CKeypadDlg keypad(this);
    keypad.Setup(QString::fromLatin1(spec.title), f->value, spec.decimals, f->min, f->max, 0, 0.0);
    // A cancelled keypad leaves the record as it was; the focus goes back to the field either way.
    if (keypad.DoModal() == IDOK) {
        f->value = keypad.GetValue();
        ShowPage(CurrentPage() == NewPage());
    }
    FocusField(m_nFocusId);
}

bool CAnalysisParamsDlg::SaveApplyAutoSetting() {
    TwIni ini(UserSettingsPath().c_str());
    // When the load fails nothing is written, so the file stays as it is.
    if (ini.Load() != 0) return false;
    ini.WriteInteger(u"common", u"applyauto", g_pDoc && g_pDoc->m_bApplyAuto ? 1 : 0);
    return ini.Save() == 0;
}

void CAnalysisParamsDlg::OnOK() {
    QStringList failed;
    if (!m_bNewOnly && m_pTraceItem && m_pTraceItem->m_pSorData) {
        std::array<double, 4> values{};
        for (size_t t = 0; t < 4; ++t) values[t] = m_trace[t].value;
        // The trace changed: it is to be saved before it goes.
        if (hh::WriteTraceThresholds(*m_pTraceItem->m_pSorData, values) && g_pDoc) g_pDoc->m_bTracesChanged = 1;
    }
    // Uses the same bound as the loading loop, so a set is written only if its values were read
    // into m_new before.
    for (size_t i = 0; i < std::min<size_t>(m_wavelengths.size(), kSets); ++i) {
        TTH* set = g_pDoc ? g_pDoc->m_autoData[i].thresholds : nullptr;
        if (!set) continue;
        std::array<double, 4> values{};
        for (size_t t = 0; t < 4; ++t) values[t] = m_new[i][t].value;
        // The set in memory changes before the file is written, so new values hold even when the
        // write fails.
        hh::StoreSet(*set, values, g_pDistanceUnit);
        if (set->ReadWrite(m_wavelengths[i].text, "w") != 1) {
            const QString file = QString::fromUtf8(set->fileName.text);
            // Several sets may name the same file; it is reported once.
            if (!failed.contains(file)) failed << file;
        }
    }
    if (g_pDoc) {
        // Must precede SaveApplyAutoSetting, which writes the document's flag and not the check
        // box.
        g_pDoc->m_bApplyAuto = m_chkApplyAuto->isChecked() ? 1 : 0;
        if (!SaveApplyAutoSetting()) failed << QString::fromStdU16String(UserSettingsPath());
    }
    // The dialog ends with IDOK even after a failed write; the notices follow once it has been
    // told to close.
    EndDialog(IDOK);
    for (const QString& file : failed) hh::FileNotice(file, false);
}
