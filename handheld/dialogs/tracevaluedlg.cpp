#include "handheld/dialogs/tracevaluedlg.h"

#include "analysis/events/measure.h"
#include "analysis/numerics/reflectance.h"
#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/controls/keypad.h"
#include "handheld/dialogs/dlgparts.h"
#include "handheld/doc/doc.h"
#include "handheld/doc/docdialogs.h"
#include "handheld/graph/marker.h"
#include "handheld/kit/look.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"

#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <functional>
#include <tuple>

namespace hh {

double LightTimeOf(int position, double index) {
    return TSorBlockFixedParameters::LightKmToTimeAt(index, position / 10000.0);
}

int MarkerPositionAt(double lightTime, double index) {
    return static_cast<int>(std::trunc(TSorBlockFixedParameters::LightTimeToKmAt(index, lightTime) * 10000.0));
}

} // namespace hh

namespace {

using hh::Ctl;

constexpr int kNoticeTemperatureTrace = 35190;

CTraceItem* ActiveItem() { return g_pDoc ? g_pDoc->m_pTraceList->GetActiveItem() : nullptr; }
TSorData* TraceOf(CTraceItem* item) { return item ? item->m_pSorData : nullptr; }

// The value field (its typed text is never read), the spin beside it, the keypad button and its hint.
void BuildValueRow(CDialogBase& d, int label, int value, int spin, std::function<void(int)> onSpin) {
    d.AddItem({label, Ctl::Static, nullptr, 6, 6, 194, 12});
    auto* edit = static_cast<QLineEdit*>(d.AddItem({value, Ctl::Edit, nullptr, 204, 4, 56, 14}));
    edit->setReadOnly(true);
    d.AddItem(hh::SpinArrows(std::move(onSpin)), {spin, Ctl::Static, nullptr, 262, 3, 12, 16});
}

void BuildButtons(CDialogBase& d, int y) {
    d.AddItem({CBackscatterDlg::kKeyboard, Ctl::Button, nullptr, 6, y, 70, 16});
    d.AddItem({CBackscatterDlg::kHint, Ctl::StaticCentre, nullptr, 78, y + 2, 64, 12});
    d.AddItem({IDOK, Ctl::DefButton, nullptr, 6, y + 20, 132, 16});
    d.AddItem({IDCANCEL, Ctl::Button, nullptr, 142, y + 20, 132, 16});
}

bool StepKey(int vk, hh::TSteppedValue& v) {
    switch (vk) {
    case VK_UP:
    case VK_RIGHT: v.Step(1); return true;
    case VK_DOWN:
    case VK_LEFT: v.Step(-1); return true;
    default: return false;
    }
}

} // namespace

// ---- backscatter coefficient

CBackscatterDlg::CBackscatterDlg(CLumetraView* pView) : CCenteredDialog(199, pView), m_pView(pView), m_pTraceItem(ActiveItem()) {
    SetTemplate(280, 82, hh::Frame::Caption);
    BuildValueRow(*this, 1297, kValue, kSpin, [this](int d) {
        m_bc.value += m_bc.step * d;
        UpdateControls();
    });
    AddItem({1047, Ctl::Static, nullptr, 6, 24, 194, 12});
    auto* r = static_cast<QLineEdit*>(AddItem({kReflectance, Ctl::Edit, nullptr, 204, 22, 56, 14}));
    r->setReadOnly(true);
    r->setFocusPolicy(Qt::NoFocus);
    BuildButtons(*this, 42);
}

bool CBackscatterDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    LoadTexts("russian");
    TSorData* trace = TraceOf(m_pTraceItem);
    m_dStoredBC = trace && trace->fxdParams ? -trace->fxdParams->BC * 0.1 : 0.0;
    m_bc.value = m_dStoredBC;
    m_dReflectance = 0.0;
    if (trace && m_pView && m_pView->GetMarkerMode() == 4) {
        auto at = [&](int i) {
            const CMarker* m = m_pView->m_markerSet.GetMarker(i);
            return trace->DistanceToTime((m ? m->GetPosition() : 0) / 10000.0);
        };
        m_dR0 = ReflectanceBetween(trace, at(1), at(3));
        m_dReflectance = m_dR0;
    }
    UpdateControls();
    GetDlgItem(kValue)->setFocus();
    return true;
}

void CBackscatterDlg::LoadTexts(const char*) {
    setWindowTitle(hh::Str(35058));
    SetDlgItemText(1047, hh::Str(35059));
    SetDlgItemText(1297, hh::Str(35058));
    SetDlgItemText(kKeyboard, hh::Str(35057));
    SetDlgItemText(IDCANCEL, hh::Str(34993));
    SetDlgItemText(IDOK, hh::Str(34992));
    SetDlgItemText(kHint, hh::Str(35013));
}

void CBackscatterDlg::UpdateControls() {
    m_bc.Clamp();
    SetDlgItemText(kValue, QString::asprintf("%.2f", m_bc.value));
    if (m_dReflectance != 0.0) {
        m_dReflectance = hh::ReflectanceAt(m_dR0, m_dStoredBC, m_bc.value);
        SetDlgItemText(kReflectance, QString::asprintf("%.3f", m_dReflectance));
    } else {
        SetDlgItemText(kReflectance, QString());
    }
}

void CBackscatterDlg::OnKeyboard() {
    CKeypadDlg keypad(this);
    keypad.Setup(QStringLiteral("BC = "), m_bc.value, 2, m_bc.min, m_bc.max, 0, 0.0);
    if (keypad.DoModal() == IDOK) {
        m_bc.value = keypad.GetValue();
        UpdateControls();
    }
    GetDlgItem(kValue)->setFocus();
}

bool CBackscatterDlg::PreTranslateKey(int vk) {
    if (StepKey(vk, m_bc)) {
        UpdateControls();
        return true;
    }
    switch (vk) {
    case VK_TAB: OnKeyboard(); return true;
    case VK_RETURN: OnOK(); return true;
    case VK_ESCAPE: OnCancel(); return true;
    default: return false;
    }
}

void CBackscatterDlg::OnCommand(int id) {
    if (id == kKeyboard) OnKeyboard();
}

void CBackscatterDlg::OnOK() {
    TSorData* trace = TraceOf(m_pTraceItem);
    if (!trace || m_bc.value == m_dStoredBC) return EndDialog(IDCANCEL);
    // The analysis leaves a temperature trace's coefficient alone: the user is told, nothing is refreshed.
    if (trace->GetDataMode() == 2) {
        EndDialog(IDCANCEL);
        ShowNotice(hh::Str(kNoticeTemperatureTrace), QStringLiteral("!"), 5, nullptr);
        return;
    }
    SetBackscatterCoefficient(trace, m_bc.value);
    EndDialog(IDOK);
}

// ---- refractive index

CRefIndexDlg::CRefIndexDlg(CLumetraView* pView) : CCenteredDialog(170, pView), m_pView(pView), m_pTraceItem(ActiveItem()) {
    SetTemplate(280, 100, hh::Frame::Caption);
    BuildValueRow(*this, 1045, kValue, kSpin, [this](int d) {
        m_index.value += m_index.step * d;
        UpdateControls();
    });
    for (const auto& [label, field, y] : {std::tuple{1049, int(kMarkerA), 24}, std::tuple{1050, int(kMarkerB), 42}}) {
        AddItem({label, Ctl::Static, nullptr, 6, y + 2, 194, 12});
        auto* e = static_cast<QLineEdit*>(AddItem({field, Ctl::Edit, nullptr, 204, y, 56, 14}));
        e->setReadOnly(true);
        e->setFocusPolicy(Qt::NoFocus);
    }
    BuildButtons(*this, 60);
}

bool CRefIndexDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    LoadTexts("russian");
    TSorData* trace = TraceOf(m_pTraceItem);
    m_index.value = trace && trace->fxdParams ? trace->fxdParams->GI * 1e-5 : 1.0;
    auto position = [&](int i) {
        const CMarker* m = m_pView ? m_pView->m_markerSet.GetMarker(i) : nullptr;
        return m ? m->GetPosition() : 0;
    };
    m_dTimeA = hh::LightTimeOf(position(1), m_index.value);
    m_dTimeB = hh::LightTimeOf(position(3), m_index.value);
    UpdateControls();
    GetDlgItem(kValue)->setFocus();
    return true;
}

void CRefIndexDlg::LoadTexts(const char*) {
    setWindowTitle(hh::Str(35054));
    SetDlgItemText(1045, hh::Str(35054));
    // The positions are shown in the display unit: the labels name it.
    const QString unit = g_pDistanceUnit ? QString::fromLatin1(g_pDistanceUnit->GetNameCurrent()) : QStringLiteral("km");
    SetDlgItemText(1049, hh::Str(35055).replace(QStringLiteral("km"), unit));
    SetDlgItemText(1050, hh::Str(35056).replace(QStringLiteral("km"), unit));
    SetDlgItemText(kKeyboard, hh::Str(35057));
    SetDlgItemText(IDCANCEL, hh::Str(34993));
    SetDlgItemText(IDOK, hh::Str(34992));
    SetDlgItemText(kHint, hh::Str(35013));
}

void CRefIndexDlg::UpdateControls() {
    m_index.Clamp();
    SetDlgItemText(kValue, QString::asprintf("%.5f", m_index.value));
    char buf[64];
    for (const auto& [field, time] : {std::pair{int(kMarkerA), m_dTimeA}, std::pair{int(kMarkerB), m_dTimeB}}) {
        const double km = TSorBlockFixedParameters::LightTimeToKmAt(m_index.value, time);
        SetDlgItemText(field, g_pDistanceUnit ? QString::fromLatin1(g_pDistanceUnit->FormatCurrent(buf, km, false))
                                              : QString::asprintf("%.5f", km));
    }
}

void CRefIndexDlg::OnKeyboard() {
    CKeypadDlg keypad(this);
    keypad.Setup(QStringLiteral("RI = "), m_index.value, 5, m_index.min, m_index.max, 0, 0.0);
    if (keypad.DoModal() == IDOK) {
        m_index.value = keypad.GetValue();
        UpdateControls();
    }
    GetDlgItem(kValue)->setFocus();
}

bool CRefIndexDlg::PreTranslateKey(int vk) {
    if (StepKey(vk, m_index)) {
        UpdateControls();
        return true;
    }
    switch (vk) {
    case VK_TAB: OnKeyboard(); return true;
    case VK_RETURN: OnOK(); return true;
    case VK_ESCAPE: OnCancel(); return true;
    default: return false;
    }
}

void CRefIndexDlg::OnCommand(int id) {
    if (id == kKeyboard) OnKeyboard();
}

void CRefIndexDlg::OnOK() {
    TSorData* trace = TraceOf(m_pTraceItem);
    if (!trace || !trace->fxdParams || m_index.value == trace->fxdParams->GI * 1e-5) return EndDialog(IDCANCEL);
    SetRefractiveIndex(trace, m_index.value);
    if (m_pView) {
        CMarkerSet& markers = m_pView->m_markerSet;
        if (CMarker* a = markers.GetMarker(1)) a->SetPosition(hh::MarkerPositionAt(m_dTimeA, m_index.value));
        if (CMarker* b = markers.GetMarker(3)) b->SetPosition(hh::MarkerPositionAt(m_dTimeB, m_index.value));
        if (m_pView->GetMarkerMode() == 3)
            for (int i : {0, 2, 4})
                if (CMarker* m = markers.GetMarker(i)) markers.MoveMarker(i, m->GetPosition());
    }
    EndDialog(IDOK);
}

void InstallTraceValueDlgs() {
    TraceDialogs().backscatter = [](CLumetraView* view) { return CBackscatterDlg(view).DoModal(); };
    TraceDialogs().refIndex = [](CLumetraView* view) { return CRefIndexDlg(view).DoModal(); };
}
