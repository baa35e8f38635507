/*
 * Lets the user change one number of the active trace, the backscatter coefficient or the
 * refractive index, and shows at once what follows from it. The shared base class holds the number
 * in m_value and changes it by arrows, keys, keypad or typing; UpdateControls of the derived
 * dialog then clamps it and rewrites the fields. Typed text stays outside m_value until
 * TakeTypedValue accepts it, so stepping, the keypad and OK all call that first and stop if it
 * refuses. The trace itself is written only in OnOK, and IDOK as the result tells the caller that
 * this was done.
 */
#include "handheld/dialogs/tracevaluedlg.h"

#include "analysis/events/measure.h"
#include "analysis/numerics/reflectance.h"
#include "common/trace/sorfigures.h"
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

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>

#include <cmath>
#include <functional>
#include <tuple>

namespace hh {

// Marker positions are whole ten-thousandths of a kilometre: 12345 is 1.2345 km.
double LightTimeOf(int position, double index) {
    return TSorBlockFixedParameters::LightKmToTimeAt(index, position / 10000.0);
}

// The way back from LightTimeOf. The fraction is cut off towards zero and not rounded: 1.23456 km
// gives 12345.
int MarkerPositionAt(double lightTime, double index) {
    return static_cast<int>(std::trunc(TSorBlockFixedParameters::LightTimeToKmAt(index, lightTime) * 10000.0));
}

} // namespace hh

namespace {

using hh::Ctl;

constexpr int kNoticeTemperatureTrace = 35190;

// Null without a document; the dialogs check the result through TraceOf. The base constructor
// calls this once, so a dialog keeps working on the item that was active when it was built.
CTraceItem* ActiveItem() { return g_pDoc ? g_pDoc->m_pTraceList->GetActiveItem() : nullptr; }
TSorData* TraceOf(CTraceItem* item) { return item ? item->m_pSorData : nullptr; }

} // namespace

// ---- what both share

CTraceValueDlg::CTraceValueDlg(int templateId, CLumetraView* pView, int valueId, const char* keypadTitle, int decimals,
                               hh::TSteppedValue value)
    : CCenteredDialog(templateId, pView), m_pView(pView), m_pTraceItem(ActiveItem()), m_value(value), m_nValueId(valueId),
      m_pszKeypadTitle(keypadTitle), m_nDecimals(decimals) {}

// Needs m_nValueId, which the base constructor has set, and is called by the derived constructors
// after SetTemplate.
void CTraceValueDlg::BuildValueRow(int label, int spin) {
    AddItem({label, Ctl::Static, nullptr, 6, 6, 194, 12});
    auto* edit = static_cast<QLineEdit*>(AddItem({m_nValueId, Ctl::Edit, nullptr, 204, 4, 56, 14}));
    // textEdited comes from user input and not from setText, so a value written by the program
    // does not count as typed.
    QObject::connect(edit, &QLineEdit::textEdited, this, [this] { m_bTyped = true; });
    AddItem(hh::SpinArrows([this](int d) {
                if (!TakeTypedValue()) return;
                m_value.value += m_value.step * d;
                UpdateControls();
                SelectValue();
            }),
            {spin, Ctl::Static, nullptr, 262, 3, 12, 16});
}

void CTraceValueDlg::BuildButtons(int y) {
    // The keyboard button alone: a hint beside it read the same word once more.
    AddItem({kKeyboard, Ctl::Button, nullptr, 6, y, 70, 16});
    AddItem({IDOK, Ctl::DefButton, nullptr, 6, y + 20, 132, 16});
    AddItem({IDCANCEL, Ctl::Button, nullptr, 142, y + 20, 132, 16});
}

void CTraceValueDlg::SelectValue() {
    // The field now shows m_value, so nothing is left to take over. The selection lets the next
    // digit replace the whole number.
    m_bTyped = false;
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(m_nValueId))) edit->selectAll();
}

// Moves typed text into m_value. True means that m_value can be used, also when nothing was typed;
// false means that the text was refused and the user has been told, so the caller must not go on.
bool CTraceValueDlg::TakeTypedValue() {
    if (!m_bTyped) return true;
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(m_nValueId));
    if (!edit) return true;
    hh::TKeypadValue rules;
    rules.Setup(m_value.min, m_value.max, m_nDecimals, 0, 0.0);
    QString text = edit->text().trimmed();
    // A decimal comma is accepted as well as a point.
    text.replace(QLatin1Char(','), QLatin1Char('.'));
    const double typed = hh::TKeypadValue::Read(text);
    const QString refusal = rules.Check(typed);
    if (!refusal.isEmpty()) {
        CMessageDlg box(this, refusal);
        box.DoModal();
        // Without a window manager nobody hands the keys back to this window when the box closes.
        activateWindow();
        // m_bTyped stays set here, which is why SelectValue is not used: the refused text is still
        // in the field, and the next key or OK has to check it again.
        edit->setFocus();
        edit->selectAll();
        return false;
    }
    // Brings the number to the decimals the field shows: with two decimals -52.347 becomes
    // -5234.7, is rounded to -5235 and ends as -52.35.
    const double scale = std::pow(10.0, m_nDecimals);
    m_value.value = std::round(typed * scale) / scale;
    UpdateControls();
    SelectValue();
    return true;
}

void CTraceValueDlg::OnKeyboard() {
    // Typed text is taken first so that the keypad opens with it and not with the older value.
    if (!TakeTypedValue()) return;
    CKeypadDlg keypad(this);
    keypad.Setup(QString::fromLatin1(m_pszKeypadTitle), m_value.value, m_nDecimals, m_value.min, m_value.max, 0, 0.0);
    if (keypad.DoModal() == IDOK) {
        m_value.value = keypad.GetValue();
        UpdateControls();
    }
    // Without a window manager nobody hands the keys back to this window when the keypad closes.
    activateWindow();
    GetDlgItem(m_nValueId)->setFocus();
    SelectValue();
}

bool CTraceValueDlg::PreTranslateKey(int vk) {
    switch (vk) {
    case VK_UP:
    case VK_RIGHT:
        // After a refusal the value is not stepped, but the key is still used up.
        if (TakeTypedValue()) m_value.Step(1), UpdateControls(), SelectValue();
        return true;
    case VK_DOWN:
    case VK_LEFT:
        if (TakeTypedValue()) m_value.Step(-1), UpdateControls(), SelectValue();
        return true;
    case VK_TAB: OnKeyboard(); return true;
    case VK_RETURN: OnOK(); return true;
    case VK_ESCAPE: OnCancel(); return true;
    default: break;
    }
    // A digit typed while another control has the focus goes into the field.
    QWidget* edit = GetDlgItem(m_nValueId);
    if (vk >= '0' && vk <= '9' && edit && !edit->hasFocus()) {
        edit->setFocus();
        // The first digit replaces the shown value. Once typing has begun the selection is left
        // alone, so that further digits add to the number.
        if (!m_bTyped) SelectValue();
        // The key was meant for another control, so it is sent again to the field as a key press
        // with its text: '7' becomes Qt::Key_7 with "7". The line edit treats it as user input,
        // which also sets m_bTyped.
        QKeyEvent typed(QEvent::KeyPress, Qt::Key_0 + (vk - '0'), Qt::NoModifier, QString(QChar(vk)));
        QCoreApplication::sendEvent(edit, &typed);
        return true;
    }
    // A digit with the field already focused goes its normal way; handling it here too would enter
    // it twice.
    return false;
}

void CTraceValueDlg::OnCommand(int id) {
    if (id == kKeyboard) OnKeyboard();
}

// ---- backscatter coefficient

CBackscatterDlg::CBackscatterDlg(CLumetraView* pView)
    : CTraceValueDlg(199, pView, kValue, "BC = ", 2, {0, 0.1, -90.0, -40.0}) {
    SetTemplate(280, 82, hh::Frame::Caption);
    BuildValueRow(1297, kSpin);
    AddItem({1047, Ctl::Static, nullptr, 6, 24, 194, 12});
    auto* r = static_cast<QLineEdit*>(AddItem({kReflectance, Ctl::Edit, nullptr, 204, 22, 56, 14}));
    r->setReadOnly(true);
    r->setFocusPolicy(Qt::NoFocus);
    BuildButtons(42);
}

bool CBackscatterDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    LoadTexts("russian");
    TSorData* trace = TraceOf(m_pTraceItem);
    // Kept beside m_value as the reference for the reflectance and for the test in OnOK whether
    // anything changed.
    m_dStoredBC = trace && trace->fxdParams ? GetBackscatterCoefficient(*trace) : 0.0;
    m_value.value = m_dStoredBC;
    m_dReflectance = 0.0;
    // A reflectance is worked out only in marker mode 4, between markers 1 and 3; a missing marker
    // counts as position 0.
    if (trace && m_pView && m_pView->GetMarkerMode() == 4) {
        auto at = [&](int i) {
            const CMarker* m = m_pView->m_markerSet.GetMarker(i);
            return trace->DistanceToTime((m ? m->GetPosition() : 0) / 10000.0);
        };
        // This is the reflectance at the stored coefficient and is not changed later. It must be
        // set before UpdateControls uses it.
        m_dR0 = ReflectanceBetween(trace, at(1), at(3));
        m_dReflectance = m_dR0;
    }
    UpdateControls();
    GetDlgItem(kValue)->setFocus();
    SelectValue();
    return true;
}

void CBackscatterDlg::LoadTexts(const char*) {
    setWindowTitle(hh::Str(35058));
    SetDlgItemText(1047, hh::Str(35059));
    SetDlgItemText(1297, hh::Str(35058));
    SetDlgItemText(kKeyboard, hh::Str(35057));
    SetDlgItemText(IDCANCEL, hh::Str(34993));
    SetDlgItemText(IDOK, hh::Str(34992));
}

void CBackscatterDlg::UpdateControls() {
    m_value.Clamp();
    SetDlgItemText(kValue, QString::asprintf("%.2f", m_value.value));
    // Zero stands for no reflectance and leaves the field empty. Otherwise each figure is worked
    // out from m_dR0 and the stored coefficient, not from the previous figure, so repeated steps
    // add up no error.
    if (m_dReflectance != 0.0) {
        m_dReflectance = hh::ReflectanceAt(m_dR0, m_dStoredBC, m_value.value);
        SetDlgItemText(kReflectance, QString::asprintf("%.3f", m_dReflectance));
    } else {
        SetDlgItemText(kReflectance, QString());
    }
}

void CBackscatterDlg::OnOK() {
    // A refused entry keeps the dialog open.
    if (!TakeTypedValue()) return;
    TSorData* trace = TraceOf(m_pTraceItem);
    // An unchanged value ends as a cancel, so the caller does not take the trace as modified.
    if (!trace || m_value.value == m_dStoredBC) return EndDialog(IDCANCEL);
    // The analysis leaves a temperature trace's coefficient alone: the user is told, nothing is refreshed.
    if (trace->GetDataMode() == 2) {
        EndDialog(IDCANCEL);
        ShowNotice(hh::Str(kNoticeTemperatureTrace), QStringLiteral("!"), 5, nullptr);
        return;
    }
    SetBackscatterCoefficient(trace, m_value.value);
    EndDialog(IDOK);
}

// ---- refractive index

CRefIndexDlg::CRefIndexDlg(CLumetraView* pView)
    : CTraceValueDlg(170, pView, kValue, "RI = ", 5, {0, 0.00001, 1.0, 2.0}) {
    SetTemplate(280, 100, hh::Frame::Caption);
    BuildValueRow(1045, kSpin);
    for (const auto& [label, field, y] : {std::tuple{1049, int(kMarkerA), 24}, std::tuple{1050, int(kMarkerB), 42}}) {
        AddItem({label, Ctl::Static, nullptr, 6, y + 2, 194, 12});
        auto* e = static_cast<QLineEdit*>(AddItem({field, Ctl::Edit, nullptr, 204, y, 56, 14}));
        // The marker fields are results only; without focus they also stay out of the way of the
        // digit keys.
        e->setReadOnly(true);
        e->setFocusPolicy(Qt::NoFocus);
    }
    BuildButtons(60);
}

bool CRefIndexDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    LoadTexts("russian");
    TSorData* trace = TraceOf(m_pTraceItem);
    // GI holds the index times 100000: 146820 reads as 1.46820. Without fixed parameters the
    // lowest allowed index is used.
    m_value.value = trace && trace->fxdParams ? trace->fxdParams->GI * 1e-5 : 1.0;
    auto position = [&](int i) {
        const CMarker* m = m_pView ? m_pView->m_markerSet.GetMarker(i) : nullptr;
        return m ? m->GetPosition() : 0;
    };
    // The light times are taken with the stored index, before UpdateControls can clamp it. From
    // here on they stay fixed while the index changes, because a marker belongs to a point of the
    // recorded signal and only its distance depends on the index.
    m_dTimeA = hh::LightTimeOf(position(1), m_value.value);
    m_dTimeB = hh::LightTimeOf(position(3), m_value.value);
    UpdateControls();
    GetDlgItem(kValue)->setFocus();
    SelectValue();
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
}

void CRefIndexDlg::UpdateControls() {
    m_value.Clamp();
    SetDlgItemText(kValue, QString::asprintf("%.5f", m_value.value));
    char buf[64];
    for (const auto& [field, time] : {std::pair{int(kMarkerA), m_dTimeA}, std::pair{int(kMarkerB), m_dTimeB}}) {
        // Distance falls as the index rises: a marker at 10 km with 1.46820 moves to about 9.98776
        // km with 1.47000.
        const double km = TSorBlockFixedParameters::LightTimeToKmAt(m_value.value, time);
        SetDlgItemText(field, g_pDistanceUnit ? QString::fromLatin1(g_pDistanceUnit->FormatCurrent(buf, km, false))
                                              : QString::asprintf("%.5f", km));
    }
}

void CRefIndexDlg::OnOK() {
    if (!TakeTypedValue()) return;
    TSorData* trace = TraceOf(m_pTraceItem);
    // The stored index is computed by the same expression as in OnInitDialog, so an untouched
    // value compares exactly equal and ends as a cancel.
    if (!trace || !trace->fxdParams || m_value.value == trace->fxdParams->GI * 1e-5) return EndDialog(IDCANCEL);
    SetRefractiveIndex(trace, m_value.value);
    if (m_pView) {
        CMarkerSet& markers = m_pView->m_markerSet;
        // Markers 1 and 3 move to the distances their held times have at the new index, so they
        // stay on the same points of the signal. In the example of 9.98776 km the position becomes
        // 99877.
        if (CMarker* a = markers.GetMarker(1)) a->SetPosition(hh::MarkerPositionAt(m_dTimeA, m_value.value));
        if (CMarker* b = markers.GetMarker(3)) b->SetPosition(hh::MarkerPositionAt(m_dTimeB, m_value.value));
        // In this mode the other three markers are passed through MoveMarker at their present
        // positions, after 1 and 3 have their new places.
        if (m_pView->GetMarkerMode() == 3)
            for (int i : {0, 2, 4})
                if (CMarker* m = markers.GetMarker(i)) markers.MoveMarker(i, m->GetPosition());
    }
    EndDialog(IDOK);
}

// Must run before the trace dialogs are asked for. Each call builds a new dialog, so the active
// trace and the markers are read afresh at every opening.
void InstallTraceValueDlgs() {
    TraceDialogs().backscatter = [](CLumetraView* view) { return CBackscatterDlg(view).DoModal(); };
    TraceDialogs().refIndex = [](CLumetraView* view) { return CRefIndexDlg(view).DoModal(); };
}
