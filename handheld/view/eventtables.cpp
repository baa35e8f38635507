// The event table of the active trace on the event-marks page: the key events and the sections as rows of
// centred cells, the ORL and end-to-end loss, the rows and the event strip following each other, centring
// the graph on an event and placing the markers on an event or a section.
#include "handheld/view/view.h"

#include "common/sor/sortotals.h"
#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/bars/bars.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/util/globals.h"
#include "handheld/view/sorview.h"
#include "handheld/view/tracelist.h"
#include "platform/core/cp1251.h"

#include <QTabBar>
#include <QTreeWidget>

#include <cstdio>

namespace {

// Falls back to a default unit while no program-wide one is set. The fallback is static, so the
// returned reference stays valid.
TDistanceUnit& Unit() {
    static TDistanceUnit fallback;
    return g_pDistanceUnit ? *g_pDistanceUnit : fallback;
}

QString Narrow(const char* text) { return QString::fromStdU16String(plat::Cp1251ToUtf16(text)); }

// A position past the end of the code reads as a space, which matches none of the digits and
// letters the callers compare with.
char CodeChar(const TString& code, int i) { return static_cast<int>(code.length) > i ? code.text[i] : ' '; }

QTreeWidget* EventRows(CEventMarksPage* page) { return page ? page->m_pageEvents.m_lstBody : nullptr; }
QTreeWidget* SectionRows(CEventMarksPage* page) { return page ? page->m_pageSections.m_lstBody : nullptr; }

// The first row marked as selected wins; when none is marked, the current row stands in. The
// answer is -1 when there is neither, or no list.
int SelectedRow(QTreeWidget* list) {
    if (!list) return -1;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        if (list->topLevelItem(i)->isSelected()) return i;
    QTreeWidgetItem* current = list->currentItem();
    return current ? list->indexOfTopLevelItem(current) : -1;
}

void SelectRow(QTreeWidget* list, int row) {
    // Qt answers null for a row outside the list, so selecting row 0 of an empty table does
    // nothing.
    QTreeWidgetItem* item = list ? list->topLevelItem(row) : nullptr;
    if (!item) return;
    list->setCurrentItem(item);
    item->setSelected(true);
}

// A row of cells, each under its column's header and aligned as it is.
void AddRow(QTreeWidget* list, QTreeWidget* header, const QString* cells, int count) {
    // Making the item with the list as its parent appends it and hands its ownership to the list.
    auto* item = new QTreeWidgetItem(list);
    const QTreeWidgetItem* titles = header->headerItem();
    for (int c = 0; c < count; ++c) {
        item->setText(c, cells[c]);
        if (titles) item->setTextAlignment(c, Qt::Alignment(titles->textAlignment(c)));
    }
}

} // namespace

// Marks and sections are numbered differently, so the mark that opens a section is found by
// searching the strip for its row; -1 when there is none.
int CLumetraView::SectionStartMark(int row) const {
    for (int i = 0; i < m_eventBar.GetCount(); ++i) {
        const CEventMark* m = m_eventBar.GetMark(i);
        if (m->GetRow() == row && m->IsSectionStart()) return i;
    }
    return -1;
}

// Rebuilds both tables and the two loss texts from the active trace. Without a trace list, page or
// the needed parameter blocks it returns before anything is cleared, so the old rows stay.
void CLumetraView::FillEventTables() {
    if (!m_pTraceList || m_pTraceList->GetCount() == 0 || !m_pEventMarksPage) return;
    TSorData* trace = m_pTraceList->GetActiveSorData();
    if (!trace || !trace->fxdParams || !trace->genParams) return;
    TDistanceUnit& unit = Unit();
    QTreeWidget* rows = EventRows(m_pEventMarksPage);
    QTreeWidget* header = m_pEventMarksPage->m_pageEvents.m_lstHeader;
    rows->clear();
    if (QTreeWidgetItem* h = header->headerItem()) h->setText(2, hh::Str(32889) + Narrow(hh::GetUnitName(unit)));
    // An event's stored time is first turned into trace time and then into distance; every
    // distance in both tables takes this path.
    auto D = [&](int32_t time) { return trace->TimeToDistance(trace->EventTimeToTraceTime(time)); };
    // CT is kept in thousandths. Without ozmParams the threshold is 0, so every positive
    // attenuation gets its "*".
    const double attenuationThreshold = trace->ozmParams ? trace->ozmParams->CT / 1000.0 : 0.0;
    // Shared by the three formatters below; each result becomes a QString of its own before the
    // next call writes here again.
    char text[64];
    auto fmt = [&](double v) { return Narrow(hh::FormatLevel(unit, text, v, false, false)); };
    auto fmtA = [&](double v) { return Narrow(hh::FormatLevel(unit, text, v, false, true)); };
    auto dist = [&](double km) { return Narrow(hh::FormatDistance(unit, text, km, false)); };
    const TSorBlockKeyEvents* ke = trace->keyEvents;
    double C = 0.0;
    for (int i = 0; ke && i < ke->events.count; ++i) {
        const TSorBlockKeyEvents1E& e = *ke->GetEvent(i);
        const char c0 = CodeChar(e.EC, 0), c1 = CodeChar(e.EC, 1);
        QString cells[8];
        cells[0] = QString::asprintf("%d ", i);
        cells[1] = c0 == '0' ? QStringLiteral("S  ") : QStringLiteral("R  ");
        cells[2] = dist(D(e.EPT));
        // A code beginning with '0' leaves the cell blank; one beginning with '2' puts ">" before
        // the value.
        cells[3] = c0 == '0' ? QStringLiteral(" ") : (c0 == '2' ? QStringLiteral(">") : QString()) + fmt(e.ER / 1000.0);
        if (i > 0) {
            // An end found by the end threshold reads as passing it; without a threshold (0) that would read
            // ">0.000", so the stored loss is shown, as the other tools of the system show it.
            if (e.IsEndEvent() && (c1 == 'E' || c1 == 'D') && trace->fxdParams->ET > 0)
                cells[4] = QStringLiteral(">") + fmt(trace->fxdParams->ET / 1000.0);
            else
                cells[4] = fmt(e.EL / 1000.0);
            // An unmeasured attenuation is shown as "-", but the sum below still uses what
            // GetAttenuation returned.
            const double a = e.GetAttenuation();
            cells[5] = !e.AttenuationMeasured() ? QStringLiteral("-")
                       : (a > attenuationThreshold ? QStringLiteral("*") : QString()) + fmtA(a);
            // The stretch since the previous event is added before the cell is written and the
            // event's own loss after it. With 0.2 per km, an event at 10 km with a loss of 0.3
            // shows 2.0, and the next at 15 km shows 2.3 + 1.0 = 3.3.
            C += a * (D(e.EPT) - D(ke->GetEvent(i - 1)->EPT));
            cells[6] = fmt(C);
            C += e.EL / 1000.0;
        } else if (!e.IsEndEvent()) {
            // The launch's loss (measured against a launch cable) counts toward every later row, as the
            // desktop's table and the end-to-end loss count it.
            cells[4] = fmt(e.EL / 1000.0);
            C += e.EL / 1000.0;
        }
        // A code with no second character reads as a space here, and trimming leaves the cell
        // empty.
        cells[7] = QString(QChar(c1)).trimmed();
        AddRow(rows, header, cells, 8);
    }
    // A file that stores no such figure holds 0 in its place: shown as absent, not as a loss of 0 dB.
    auto stored = [&](bool has, int32_t thousandths) {
        return has ? fmt(thousandths / 1000.0) + QStringLiteral(" dB") : QStringLiteral("нет данных");
    };
    // ke may be null: the check in front keeps it from being dereferenced, and the 0 passed
    // instead is not shown.
    m_pEventMarksPage->SetDlgItemText(1247, hh::Str(32891) + stored(ke && HasReturnLoss(*ke), ke ? ke->ORL : 0));
    m_pEventMarksPage->SetDlgItemText(1246, hh::Str(32890) + stored(ke && HasEndToEndLoss(*ke), ke ? ke->EEL : 0));
    // Gives the next and previous commands a row to start from.
    SelectRow(rows, 0);

    QTreeWidget* sections = SectionRows(m_pEventMarksPage);
    QTreeWidget* sectionHeader = m_pEventMarksPage->m_pageSections.m_lstHeader;
    sections->clear();
    if (QTreeWidgetItem* h = sectionHeader->headerItem()) h->setText(4, QString::fromStdString(hh::GetAttenuationUnitName(unit)));
    const TSorBlockOZMEvents* oe = trace->ozmEvents;
    // Without section data the loop does not run and the table stays cleared.
    for (int j = 0; oe && j < oe->events.count; ++j) {
        const TSorBlockOZMEvents1E& r = *oe->GetEvent(j);
        const double loss = r.EL / 1000.0;
        QString cells[5] = {QString::asprintf("%d", j + 1), dist(D(r.ML[0])), dist(D(r.ML[1])), fmt(loss)};
        const double L = D(r.ML[1]) - D(r.ML[0]);
        // Written as a negation so that a length that is not a number ends here too; the division
        // below then gets only lengths above zero.
        if (!(L > 0.0)) {
            cells[4] = QStringLiteral("*?");
        } else {
            const double A = loss / L;
            // A loss of 2.0 over 10 km gives 0.2, which is marked "*" when CT is 180, a threshold
            // of 0.18.
            cells[4] = (A > attenuationThreshold ? QStringLiteral("*") : QString()) + fmtA(A);
        }
        AddRow(sections, sectionHeader, cells, 5);
    }
    SelectRow(sections, 0);
    // A mark that is already active stays, so filling the tables again does not move the strip.
    if (m_eventBar.GetActiveMark() < 0 && m_eventBar.GetCount() > 0) m_eventBar.SetActiveMark(0);
}

void CLumetraView::OnEventListClick(int row) {
    QTreeWidget* rows = EventRows(m_pEventMarksPage);
    if (!rows || row < 0 || row >= rows->topLevelItemCount()) return;
    // Event row n goes with mark n - 1. Row 0 has no mark, and the -1 it gives leaves no mark
    // active.
    m_eventBar.SetActiveMark(row - 1);
    CentreOnEvent(row);
}

// Activates the mark that opens the section. The graph is not centred here, unlike for an event
// row.
void CLumetraView::OnSectionListClick(int row) {
    QTreeWidget* rows = SectionRows(m_pEventMarksPage);
    if (!rows || row < 0 || row >= rows->topLevelItemCount()) return;
    const int mark = SectionStartMark(row);
    if (mark >= 0) m_eventBar.SetActiveMark(mark);
}

// Moves the visible window so that the event lies in its middle, each axis on its own. An axis
// that already shows its whole range is left alone, and near the limits the window stops at the
// edge, the event then being off centre.
void CLumetraView::CentreOnEvent(int row) {
    if (GetViewRect() == GetLimitRect()) return;
    CTraceItem* item = ActiveItem();
    TSorData* trace = item ? item->m_pSorData : nullptr;
    if (!trace || !trace->keyEvents || !trace->fxdParams || !trace->genParams || trace->keyEvents->events.count == 0) return;
    // The table's accessor holds an index past the last at the last event.
    const int last = trace->keyEvents->events.count - 1;
    // The clamp needs an upper bound of at least 0, which the return on an empty event list above
    // ensures.
    const TSorBlockKeyEvents1E& e = *trace->keyEvents->GetEvent(std::clamp(row, 0, last));
    const double eventTime = trace->EventTimeToTraceTime(e.EPT);
    // Pushes the window back inside its limits without changing its length: -50 to 150 within 0 to
    // 1000 becomes 0 to 200. The far end is moved first, because the step is worked out from the
    // near end's old value.
    auto shiftInto = [](int& start, int& end, int limitStart, int limitEnd) {
        if (start < limitStart) end += limitStart - start, start = limitStart;
        if (end > limitEnd) start -= end - limitEnd, end = limitEnd;
    };
    if (m_model.GetViewStartX() != m_model.GetLimitStartX() || m_model.GetViewEndX() != m_model.GetLimitEndX()) {
        // Whole-number halving: a window of odd length comes out one unit shorter.
        const int half = (m_model.GetViewEndX() - m_model.GetViewStartX()) / 2;
        // The model's X axis counts ten-thousandths of a distance unit, so 12.5 becomes 125000.
        const int c = static_cast<int>(trace->TimeToDistance(eventTime) * 10000);
        int start = c - half, end = c + half;
        shiftInto(start, end, m_model.GetLimitStartX(), m_model.GetLimitEndX());
        m_model.SetViewStartX(start);
        m_model.SetViewEndX(end);
    }
    if (m_model.GetViewStartY() != m_model.GetLimitStartY() || m_model.GetViewEndY() != m_model.GetLimitEndY()) {
        // The Y axis counts thousandths and runs against the level, so a level is subtracted from
        // this base. With limits 0 and 40000 and a top level of 0, a level of 15 lies at 25000.
        const int base = static_cast<int>(m_model.GetLimitStartY() + m_model.GetLimitEndY() + item->m_dTopLevel);
        double level = trace->GetValueAtTime(eventTime, 1);
        // The first row takes its level further along the trace, at a distance chosen by the first
        // PWU entry: 1000 gives k = 2000. An entry not listed, or an empty list, leaves k at 0 and
        // keeps the level at the event itself.
        if (row == 0) {
            int k = 0;
            switch (trace->fxdParams->PWU.empty() ? 0 : trace->fxdParams->PWU[0]) {
            case 10: case 30: case 90: case 300: k = 1000; break;
            case 1000: k = 2000; break;
            case 3000: k = 6000; break;
            case 10000: case 20000: k = 40000; break;
            default: break;
            }
            if (k) level = trace->GetValueAtDistance(k, 10000);
        }
        const int c = base - static_cast<int>(level * 1000);
        const int half = (m_model.GetViewEndY() - m_model.GetViewStartY()) / 2;
        int start = c - half, end = c + half;
        shiftInto(start, end, m_model.GetLimitStartY(), m_model.GetLimitEndY());
        m_model.SetViewStartY(start);
        m_model.SetViewEndY(end);
    }
    // Set before Invalidate, so that the paint it asks for finds the flag raised.
    m_bRedrawTraces = 1;
    UpdateScaleTexts();
    Invalidate();
}

void CLumetraView::SelectNextEvent() {
    // Recorded before any check, so a move that finds no page or no further row is noted as well.
    m_eventMoves.push_back(+1);
    if (!m_pEventMarksPage) return;
    const bool sectionsTab = m_pEventMarksPage->m_tabLists->currentIndex() == 1;
    QTreeWidget* list = sectionsTab ? SectionRows(m_pEventMarksPage) : EventRows(m_pEventMarksPage);
    if (list->topLevelItemCount() == 0) return;
    list->setFocus();
    const int s = SelectedRow(list);
    // Stops at the last row; there is no wrapping round to the first.
    if (s < 0 || s + 1 >= list->topLevelItemCount()) return;
    if (sectionsTab) {
        const int mark = SectionStartMark(s + 1);
        if (mark >= 0) m_eventBar.SetActiveMark(mark);
    } else {
        // Row s + 1 goes with mark s, the same shift as in OnEventListClick: from row 2, row 3 is
        // centred and mark 2 activated.
        CentreOnEvent(s + 1);
        m_eventBar.SetActiveMark(s);
    }
    // The selected row in view, the rows filling the list down to its last.
    if (QTreeWidgetItem* row = list->currentItem()) list->scrollToItem(row);
}

void CLumetraView::SelectPrevEvent() {
    m_eventMoves.push_back(-1);
    if (!m_pEventMarksPage) return;
    const bool sectionsTab = m_pEventMarksPage->m_tabLists->currentIndex() == 1;
    QTreeWidget* list = sectionsTab ? SectionRows(m_pEventMarksPage) : EventRows(m_pEventMarksPage);
    if (list->topLevelItemCount() == 0) return;
    list->setFocus();
    const int s = SelectedRow(list);
    if (s < 0) return;
    if (sectionsTab) {
        // On the first section the command changes neither mark nor row.
        if (s - 1 >= 0) {
            const int mark = SectionStartMark(s - 1);
            if (mark >= 0) m_eventBar.SetActiveMark(mark);
        }
    } else {
        // The row above, s - 1, goes with mark s - 2: from row 3 that is mark 1. From rows 1 and 0
        // no mark is left, hence -1.
        m_eventBar.SetActiveMark(s - 2 >= 0 ? s - 2 : -1);
        if (s > 0) CentreOnEvent(s - 1);
        // Row 0 has no mark to be followed, so it is selected directly.
        if (m_eventBar.GetActiveMark() < 0) SelectRow(list, 0);
    }
}

// Puts the markers on a key event, all five of them, or on a section, where only markers 1 and 3
// are placed. The call is recorded even when enable is below 1, and then nothing moves.
void CLumetraView::SetMarkersToEvent(int row, bool keyEvent, int enable) {
    m_markersToEvent.push_back({row, keyEvent, enable});
    if (enable < 1) return;
    CTraceItem* item = ActiveItem();
    TSorData* trace = item ? item->m_pSorData : nullptr;
    if (!trace || !trace->fxdParams || !trace->genParams) return;
    // Marker positions use the same ten-thousandths of a distance unit as the model's X axis.
    auto x = [&](int32_t time) { return static_cast<int>(trace->TimeToDistance(trace->EventTimeToTraceTime(time)) * 10000); };
    CMarkerSet& set = m_markerSet;
    const int method = m_nMarkerMethod;
    if (keyEvent) {
        if (!trace->keyEvents || trace->keyEvents->events.count == 0) return;
        const TSorBlockKeyEvents1E& e = *trace->keyEvents->GetEvent(std::clamp(row, 0, trace->keyEvents->events.count - 1));
        SetMarkerMethod(3);
        // Markers 0, 1, 3 and 4 take ML[0] to ML[3] in that order, and marker 2 takes the event's
        // own position.
        set.GetMarker(4)->SetPosition(x(e.ML[3]));
        set.GetMarker(3)->SetPosition(x(e.ML[2]));
        set.GetMarker(2)->SetPosition(x(e.EPT));
        set.GetMarker(1)->SetPosition(x(e.ML[1]));
        set.GetMarker(0)->SetPosition(x(e.ML[0]));
    } else {
        // A section row outside the list is refused, not clamped as an event row is.
        if (!trace->ozmEvents || row < 0 || row >= trace->ozmEvents->events.count) return;
        const TSorBlockOZMEvents1E& r = *trace->ozmEvents->GetEvent(row);
        // An LMT beginning with '2' chooses method 1; anything else, an empty one included,
        // chooses method 2.
        SetMarkerMethod(CodeChar(r.LMT, 0) == '2' ? 1 : 2);
        // Marker 1 waits at 0 while marker 3 is placed, so its old position plays no part, and
        // then goes to the section's start.
        set.GetMarker(1)->SetPosition(0);
        set.GetMarker(3)->SetPosition(x(r.ML[1]));
        set.GetMarker(1)->SetPosition(x(r.ML[0]));
    }
    // The read-outs' captions name what the new method writes under them.
    if (m_nMarkerMethod != method) UpdateResultLabels();
    Invalidate();
}

// Keeps the method, the splice gaps and all five positions for RestoreMarkersBeforeMove. There is
// room for one set, so a second call replaces the first.
void CLumetraView::KeepMarkersBeforeMove() {
    m_markersBeforeMove.kept = true;
    m_markersBeforeMove.method = m_nMarkerMethod;
    m_markersBeforeMove.gaps = m_anSpliceGaps;
    for (int i = 0; i < 5; ++i) m_markersBeforeMove.positions[static_cast<size_t>(i)] = m_markerSet.GetMarker(i)->GetPosition();
}

void CLumetraView::RestoreMarkersBeforeMove() {
    if (!m_markersBeforeMove.kept) return;
    // A kept set is used once: another restore does nothing until KeepMarkersBeforeMove has run
    // again.
    m_markersBeforeMove.kept = false;
    // Works from a copy, so nothing set off by moving the markers can alter the positions still to
    // be placed.
    const TKeptMarkers kept = m_markersBeforeMove;
    auto place = [this, &kept](std::initializer_list<int> markers) {
        for (int i : markers) m_markerSet.GetMarker(i)->SetPosition(kept.positions[static_cast<size_t>(i)]);
    };
    if (kept.method != 3) {
        // A and B first: the mode's change fits its line through them. The splice mode's other markers,
        // hidden now, stay where the window left them.
        place({1, 3});
        SetMarkerMethod(kept.method);
        // Put back after the method change, so that the kept gaps are the last values written.
        m_anSpliceGaps = kept.gaps;
    } else {
        // The fit lines are drawn inverted: off at the window's places, on again at the kept ones.
        DrawFitLine(m_pFitA);
        DrawFitLine(m_pFitB);
        place({0, 1, 2, 3, 4});
        // Line A runs between markers 0 and 1, line B between 3 and 4. Their points are set before
        // FitLine and the second DrawFitLine, so that both work with the kept places.
        m_pFitA->m_nPoint1 = kept.positions[0];
        m_pFitA->m_nPoint2 = kept.positions[1];
        m_pFitB->m_nPoint1 = kept.positions[3];
        m_pFitB->m_nPoint2 = kept.positions[4];
        FitLine(m_pFitA);
        FitLine(m_pFitB);
        DrawFitLine(m_pFitA);
        DrawFitLine(m_pFitB);
        OnMarkerMoved(999, 0);
    }
    Invalidate();
}

// Puts the markers on the selected row of whichever table is in front; without a selected row they
// stay where they are.
void CLumetraView::OnEventMarkers() {
    if (!m_pTraceList || m_pTraceList->GetCount() == 0 || !m_pEventMarksPage) return;
    if (m_pEventMarksPage->m_tabLists->currentIndex() == 1) {
        const int s = SelectedRow(SectionRows(m_pEventMarksPage));
        if (s >= 0) SetMarkersToEvent(s, false, 1);
        return;
    }
    const int s = SelectedRow(EventRows(m_pEventMarksPage));
    if (s < 0) return;
    // Has to come before the end event's adjustment below, which replaces two of the positions set
    // here.
    SetMarkersToEvent(s, true, 1);
    TSorData* trace = m_pTraceList->GetActiveSorData();
    // The row comes from the table and the event from the trace, so the index is checked against
    // the trace before use.
    if (trace && trace->keyEvents && s < trace->keyEvents->events.count && trace->keyEvents->GetEvent(s)->IsEndEvent()) {
        const int end = static_cast<int>(hh::GetEndDistance(*trace) * 10000);
        m_markerSet.GetMarker(3)->SetPosition(end);
        // Marker 4 is put one unit before marker 3: an end distance of 12.5 gives 125000 and
        // 124999.
        m_markerSet.GetMarker(4)->SetPosition(static_cast<int>(end - 1.0));
    }
}
