// The view's read-outs: the marker measurements of the three read-out windows, their captions, the
// active-marker buttons and the status texts of the analysis page. Every text is formatted with a bounded
// function into a buffer of its own size; precisions come from the unit object.
#include "handheld/view/view.h"

#include "analysis/events/measure.h"
#include "analysis/numerics/reflectance.h"
#include "analysis/numerics/spliceloss.h"
#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/graph/overview.h"
#include "handheld/kit/strings.h"
#include "handheld/util/globals.h"
#include "handheld/view/sorview.h"
#include "handheld/view/tracelist.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// Until the program's unit object exists, callers share one default unit, so they never have to
// test for null.
TDistanceUnit& Unit() {
    static TDistanceUnit fallback;
    return g_pDistanceUnit ? *g_pDistanceUnit : fallback;
}

QString Text(const char* narrow) { return QString::fromLatin1(narrow); }

// A figure the trace's file does not store, short for "нет данных" in the panel's narrow fields.
QString AbsentFigure() { return QStringLiteral("н/д"); }

} // namespace

// Either array may be null, which leaves that half of every window alone. Values need three
// entries and captions four. Each of the three windows is optional and is refreshed by itself.
void CLumetraView::WriteReadouts(const QString* values, const QString* captions) {
    // Values are written whole; a null caption leaves the window's own.
    auto put = [values](QString& member, const QString* texts, int i) {
        // Comparing the pointers tells the two arrays apart: a null string among the values still
        // overwrites, so a figure that no longer applies is blanked, while a null caption is
        // skipped.
        if (texts && (texts == values || !texts[i].isNull())) member = texts[i];
    };
    if (m_pTracesPage) {
        put(m_pTracesPage->m_strDistanceValue, values, 0);
        put(m_pTracesPage->m_strLossValue, values, 1);
        put(m_pTracesPage->m_strAttenuationValue, values, 2);
        // This page takes its distance caption from slot 3, where the other two windows use slot
        // 0; a caller that fills only slot 0 leaves the label here unchanged.
        put(m_pTracesPage->m_strDistanceLabel, captions, 3);
        put(m_pTracesPage->m_strLossLabel, captions, 1);
        put(m_pTracesPage->m_strAttenuationLabel, captions, 2);
        m_pTracesPage->DoDataExchange(false);
    }
    if (m_pControlPanel) {
        put(m_pControlPanel->m_strDistanceValue, values, 0);
        put(m_pControlPanel->m_strLossValue, values, 1);
        put(m_pControlPanel->m_strAttenuationValue, values, 2);
        put(m_pControlPanel->m_strDistanceLabel, captions, 0);
        put(m_pControlPanel->m_strLossLabel, captions, 1);
        put(m_pControlPanel->m_strAttenuationLabel, captions, 2);
        m_pControlPanel->DoDataExchange(false);
    }
    if (m_pMarkerBar) {
        put(m_pMarkerBar->m_strDistanceValue, values, 0);
        put(m_pMarkerBar->m_strLossValue, values, 1);
        put(m_pMarkerBar->m_strAttenuationValue, values, 2);
        put(m_pMarkerBar->m_strDistanceLabel, captions, 0);
        put(m_pMarkerBar->m_strLossLabel, captions, 1);
        put(m_pMarkerBar->m_strAttenuationLabel, captions, 2);
        m_pMarkerBar->DoDataExchange(false);
    }
}

// wParam is the index of the moved marker and lParam its position in 0.1 m; wParam 999 refreshes
// the figures without naming a marker. The result is 1 on every path.
intptr_t CLumetraView::OnMarkerMoved(intptr_t wParam, intptr_t lParam) {
    if (!m_pTraceList || m_pTraceList->GetCount() == 0) return 1;
    // The fit lines must follow the marker before the switch below, because methods 2 and 3 read
    // their slopes. With 999 the lines are used as they stand.
    if (wParam != 999) UpdateFitLines(m_markerSet.GetMarker(static_cast<int>(wParam)));
    TSorData* trace = m_pTraceList->GetActiveSorData();
    TDistanceUnit& unit = Unit();
    if (!trace || !trace->fxdParams || !trace->genParams || !trace->dataPts || hh::GetPointCount(*trace) == 0) {
        // Three null strings: WriteReadouts writes values whole, so the figures of an earlier
        // trace disappear. The captions go back to the plain loss set whatever the marker method
        // is.
        const QString values[3];
        const QString unitName = Text(hh::GetUnitName(unit));
        const QString attenuation = QString::fromStdString(hh::GetAttenuationUnitName(unit));
        const QString captions[4] = {QStringLiteral("B-A,") + unitName, QStringLiteral("dB"), attenuation,
                                     QStringLiteral("R-L,km")};
        WriteReadouts(values, captions);
        return 1;
    }
    CMarkerSet& set = m_markerSet;
    auto pos = [&set](int i) { return set.GetMarker(i)->GetPosition(); };
    // Positions are in 0.1 m, so 12345 is 1.2345 km. The fitted lines run over time, not distance,
    // which is why the methods that use them go through t().
    auto km = [&](int i) { return pos(i) / 10000.0; };
    auto t = [&](int i) { return trace->DistanceToTime(km(i)); };
    auto level = [&](int i) { return trace->GetValueAtDistance(pos(i), 10000); };

    char text[64];
    if (wParam == 999) {
        hh::FormatDistance(unit, text, km(1), false);
        if (m_pTracesPage) m_pTracesPage->m_strAPosition = Text(text);
    } else {
        // The text is built for whichever marker moved but kept only for marker 1, and it comes
        // from the message rather than from the marker set.
        hh::FormatDistance(unit, text, lParam / 10000.0, false);
        if (wParam == 1 && m_pTracesPage) m_pTracesPage->m_strAPosition = Text(text);
    }
    QString values[3];
    // Signed, B minus A: markers at 20000 and 30000 give 1 km, and swapped ones give -1 km.
    const double d = (pos(3) - pos(1)) / 10000.0;
    hh::FormatDistance(unit, text, d, false);
    values[0] = Text(text);
    // Serves only as the test against dividing by zero when A and B coincide; the divisions below
    // use d, in km.
    const double dUnit = hh::FromKm(unit, d);

    // An open dialog gets all five positions, not just the moved one, since moving one marker can
    // take others along.
    if (m_pMoveMarkerDlg && m_pMoveMarkerDlg->isVisible()) {
        for (int i = 0; i < 5; ++i) m_pMoveMarkerDlg->m_adPositions[static_cast<size_t>(i)] = km(i);
        m_pMoveMarkerDlg->UpdatePosition();
    }

    // Entries a case does not set stay null and show as blank, so a method without a case shows
    // the distance alone.
    switch (m_nMarkerMethod) {
    case 1: {
        // Two-point loss from the levels under A and B: -10.0 dB and -10.4 dB over 2 km give 0.4
        // dB and 0.2 dB/km.
        const double loss = level(1) - level(3);
        values[1] = Text(hh::FormatLevel(unit, text, loss, false, false));
        if (dUnit != 0.0) values[2] = Text(hh::FormatLevel(unit, text, loss / d, false, true));
        break;
    }
    case 2: {
        // Loss along the line fitted at A instead of between two samples. The slope is per unit of
        // time and negative on a falling trace, and so is the time difference when B lies beyond
        // A: -0.02 times (100 - 150) gives a loss of 1 dB.
        const double loss = m_pFitA->m_dSlope * (t(1) - t(3));
        values[1] = Text(hh::FormatLevel(unit, text, loss, false, false));
        if (dUnit != 0.0) values[2] = Text(hh::FormatLevel(unit, text, loss / d, false, true));
        break;
    }
    case 3: {
        // The rule the desktop's read-out follows: a figure only from lines that hold the fibre there.
        auto line = [&](const CLineFit* fit) {
            // The line's ends are stored in 0.1 m and converted to time here, to match its slope
            // and intercept.
            return TTraceLine{trace->DistanceToTime(fit->m_nPoint1 / 10000.0), trace->DistanceToTime(fit->m_nPoint2 / 10000.0),
                              fit->m_dSlope, fit->m_dIntercept};
        };
        const std::optional<double> loss = SpliceLossAt(*trace, line(m_pFitA), line(m_pFitB), t(2));
        // No result reads as a dash, which tells it apart from a blank field. The third field
        // holds the position of marker 2, the splice, not an attenuation.
        values[1] = loss ? Text(hh::FormatLevel(unit, text, *loss, false, false)) : QStringLiteral("-");
        values[2] = Text(hh::FormatDistance(unit, text, km(2), false));
        break;
    }
    case 4: {
        // Height of the level at B over the level at A. Without a rise there is no reflection to
        // compute, and the field stays blank.
        const double h = level(3) - level(1);
        if (h > 0) values[1] = Text(hh::FormatLevel(unit, text, ReflectanceAtPosition(trace, t(3), h), false, false));
        if (m_pTracesPage) values[2] = m_pTracesPage->m_strAPosition;
        break;
    }
    case 6:
        values[1] = Text(hh::FormatLevel(unit, text, level(1) - level(3), false, false));
        values[2] = Text(hh::FormatLevel(unit, text, ReturnLossBetween(trace, t(1), t(3)), false, false));
        break;
    default:
        break;
    }
    // Figures only: the captions keep what they hold, so a change of method also needs
    // UpdateResultLabels.
    WriteReadouts(values, nullptr);
    if (m_pOverview) m_pOverview->SetMarkers(pos(1), pos(3), 0);
    return 1;
}

// Writes captions only and leaves the figures alone. The slots must name what OnMarkerMoved puts
// in the same places for each method, so the two switches have to change together.
void CLumetraView::UpdateResultLabels() {
    TDistanceUnit& unit = Unit();
    const QString unitName = Text(hh::GetUnitName(unit));
    // The level unit as the user reads it everywhere else ("dB", not the unit table's "db").
    const QString levelName = QStringLiteral("dB");
    QString captions[4]; // null: the window keeps its caption
    captions[0] = QStringLiteral("B-A,") + unitName;
    switch (m_nMarkerMethod) {
    case 0: captions[3] = QStringLiteral("R-L,km"); break;
    case 1:
    case 2:
        captions[1] = levelName;
        captions[2] = QString::fromStdString(hh::GetAttenuationUnitName(unit));
        break;
    case 3:
        captions[1] = QStringLiteral("Spl,") + levelName;
        // A distance unit, because for this method the third value is a position; the same holds
        // for method 4.
        captions[2] = QStringLiteral("Spl,") + unitName;
        break;
    case 4:
        captions[1] = QStringLiteral("Refl,") + levelName;
        captions[2] = QStringLiteral("Refl,") + unitName;
        break;
    case 6:
        captions[1] = levelName;
        captions[2] = QStringLiteral("ORL,") + levelName;
        break;
    default: break;
    }
    WriteReadouts(nullptr, captions);
}

void CLumetraView::UpdateActiveMarkerButtons() {
    // Indexed by the active marker plus one: -1 gives the AB entry, 1 gives A in red and 3 gives B
    // in blue. The order must follow the marker indices.
    static const struct {
        const char* suffix;
        TColor frame;
    } kButtons[] = {{" - AB", RGB(0, 255, 0)}, {" - a", RGB(0, 0, 0)}, {" - A", RGB(255, 0, 0)},
                    {" - c", RGB(0, 0, 0)},    {" - B", RGB(0, 0, 255)}, {" - b", RGB(0, 0, 0)}};
    // The range test guards the table index. In other key modes the captions and frame colours are
    // left as they are.
    if (m_nKeyMode == 0 && m_nActiveMarker >= -1 && m_nActiveMarker <= 4) {
        const auto& b = kButtons[m_nActiveMarker + 1];
        const QString caption = hh::Str(32885) + QString::fromLatin1(b.suffix);
        for (CDialogBar* page : {static_cast<CDialogBar*>(m_pEventMarksPage), static_cast<CDialogBar*>(m_pAnalysisPage)})
            if (page) page->SetDlgItemText(ID_ACTIVE_MARKER, caption);
        if (m_pMoveMarkerDlg) m_pMoveMarkerDlg->SetKeyModeText(caption);
        if (m_pKeyModeHint) m_pKeyModeHint->SetText(caption);
        if (m_pAnalysisPage && m_pAnalysisPage->m_btnActiveMarker) m_pAnalysisPage->m_btnActiveMarker->SetFrameColor(b.frame);
        if (m_pEventMarksPage && m_pEventMarksPage->m_btnActiveMarker) m_pEventMarksPage->m_btnActiveMarker->SetFrameColor(b.frame);
        if (m_pMoveMarkerDlg) m_pMoveMarkerDlg->SetFrameColor(b.frame);
    }
    // Runs in every key mode, so an open dialog follows the selection even when the captions above
    // were skipped.
    if (m_pMoveMarkerDlg && m_pMoveMarkerDlg->isVisible()) {
        m_pMoveMarkerDlg->m_nSelected = m_nActiveMarker;
        // With -1 no single marker is active, and there is no position slot to write.
        if (m_nActiveMarker >= 0 && m_nActiveMarker <= 4)
            m_pMoveMarkerDlg->m_adPositions[static_cast<size_t>(m_nActiveMarker)] =
                m_markerSet.GetMarker(m_nActiveMarker)->GetPosition() / 10000.0;
        m_pMoveMarkerDlg->UpdatePosition();
    }
}

void CLumetraView::UpdateStatusLine() {
    CTraceItem* item = ActiveItem();
    TSorData* trace = item ? item->m_pSorData : nullptr;
    // Returns before anything is written, so the page keeps its previous texts when the trace
    // lacks a parameter block.
    if (!trace || !trace->fxdParams || !trace->genParams || !m_pAnalysisPage) return;
    TDistanceUnit& unit = Unit();
    const TSorBlockFixedParameters& f = *trace->fxdParams;
    char part[64];
    char text[sizeof part + 32]; // a prefix and a unit name around a part
    const int fibre = trace->genParams->FT;
    const int wavelength = trace->genParams->NW;
    hh::FormatFibre(unit, part, fibre, wavelength);
    std::snprintf(text, sizeof text, "%s nm", part);
    m_pAnalysisPage->m_strInfo1 = Text(text);
    // The index is stored times 100000: 146800 reads as RI=1.46800.
    std::snprintf(text, sizeof text, "RI=%.5lf", f.GI * 1e-5);
    m_pAnalysisPage->m_strRefIndex = Text(text);
    // A file that stores no backscatter coefficient or acquisition range holds 0 in its place: shown as
    // absent, as the events table shows its absent figures, not as 0 dB or 0 km.
    std::snprintf(text, sizeof text, "BC=%.2lf dB", f.BC * -0.1);
    // Stored in tenths of a dB without the minus sign: 800 reads as -80.00 dB.
    m_pAnalysisPage->m_strBackscatter = f.BC != 0 ? Text(text) : QStringLiteral("BC=") + AbsentFigure();
    const double range = hh::FromKm(unit, trace->TimeToDistance(f.AR));
    unit.FormatRoundedSelf(part, sizeof part, range);
    std::snprintf(text, sizeof text, "Lmax=%s %s", part, hh::GetUnitName(unit));
    m_pAnalysisPage->m_strInfo2 = f.AR > 0 ? Text(text) : QStringLiteral("Lmax=") + AbsentFigure();
    // The pulse width is looked up at the left edge of the visible window, so this text depends on
    // where the graph is scrolled and zoomed.
    const double left = trace->DistanceToTime(m_model.GetViewStartX() / 10000.0);
    std::snprintf(text, sizeof text, "Tp=%d ns", static_cast<int>(f.GetPulseWidthAt(left)));
    m_pAnalysisPage->m_strInfo3 = Text(text);
    const int averagingTime = hh::GetAveragingTime(*trace);
    const unsigned flags = trace->ozmParams ? trace->ozmParams->flags : 0u;
    // The time is in tenths of a second. Bit 0x0001 wins and shows seconds, 25 as 2.5; bit 0x8000
    // shows minutes and seconds, 1250 as 02:05. With neither bit, or no block holding them, the
    // number of averages is shown instead.
    if (flags & 0x0001)
        std::snprintf(text, sizeof text, "Time=%02.1f", averagingTime / 10.0);
    else if (flags & 0x8000)
        std::snprintf(text, sizeof text, "Time=%02d:%02d", averagingTime / 600, (averagingTime / 10) % 60);
    else if (trace->fxdParams->NAV > 0)
        std::snprintf(text, sizeof text, "Nav=%d", hh::GetAverageCount(*trace));
    else
        text[0] = 0; // a file that stores no averages
    m_pAnalysisPage->m_strInfo5 = Text(text);
    // A trace whose averaging was stopped before its end says so wherever it came from.
    if (item->m_bPartial && text[0]) m_pAnalysisPage->m_strInfo5 += QStringLiteral(" неполн.");
    hh::FormatDistance(unit, part, trace->TimeToDistance(trace->GetStartTime()), false);
    std::snprintf(text, sizeof text, "L1=%s %s", part, hh::GetUnitName(unit));
    m_pAnalysisPage->m_strInfo6 = Text(text);
    // The end distance needs at least one point. Clearing the text keeps the end of a previously
    // shown trace from staying on the page.
    if (hh::GetPointCount(*trace) > 0) {
        hh::FormatDistance(unit, part, trace->TimeToDistance(trace->GetEndTime()), false);
        std::snprintf(text, sizeof text, "L2=%s %s", part, hh::GetUnitName(unit));
        m_pAnalysisPage->m_strInfo7 = Text(text);
    } else {
        m_pAnalysisPage->m_strInfo7.clear();
    }
    // Two significant digits in the fine unit: 1.276 reads as 1.3.
    std::snprintf(text, sizeof text, "dL=%.2lg %s", hh::FromKmFine(unit, hh::GetResolution(*trace)), hh::GetFineUnitName(unit));
    m_pAnalysisPage->m_strInfo4 = Text(text);
    m_pAnalysisPage->DoDataExchange(false);
}
