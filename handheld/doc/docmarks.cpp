// The document's event-mark commands: marks made from the view's markers by the marker method, deleted
// from the event-marks page's lists, and moved with the view's move-marker dialog.
#include "handheld/doc/doc.h"
#include "handheld/doc/docdialogs.h"

#include "analysis/events/editing.h"
#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/app/mainframe.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"

#include <QTabBar>
#include <QTreeWidget>

#include <cstdint>
#include <memory>

// Turns commands on the active trace into changes of its key and vendor event lists, then
// refreshes the views. Creation reads the view's markers, while deletion and moving start from the
// row selected in a marks-page list. Three time scales meet here: marker positions in 1/10000 km,
// times on the points' axis, and stored times counted from the user offset, so values are
// converted before they are compared or saved. Deletion refreshes the views before it reselects a
// row, because row counts are read afterwards. Moving only prepares a request and hands it to the
// dialog.
double DivideByFifth(double x) { return x / 0.2; }

namespace {

constexpr double kWindowKm = 4.0;
constexpr double kPulseFactor = 1.5;

// Gives -1 for a missing list, no current item, or a current item that isn't selected, since Qt
// can keep an item current after its selection is cleared.
int SelectedRow(QTreeWidget* list) {
    QTreeWidgetItem* item = list ? list->currentItem() : nullptr;
    return item && item->isSelected() ? list->indexOfTopLevelItem(item) : -1;
}

// Out-of-range rows are ignored, so callers may pass the -1 left when a list has become empty.
void SelectRow(QTreeWidget* list, int row) {
    if (!list || row < 0 || row >= list->topLevelItemCount()) return;
    QTreeWidgetItem* item = list->topLevelItem(row);
    list->setCurrentItem(item);
    item->setSelected(true);
    list->setFocus();
}

int RowCount(QTreeWidget* list) { return list ? list->topLevelItemCount() : 0; }

// A missing event block counts as zero, so an index checked against this count also proves that
// keyEvents may be dereferenced.
int KeyEventCount(const TSorData* t) { return t->keyEvents ? t->keyEvents->events.count : 0; }
int VendorEventCount(const TSorData* t) { return t->ozmEvents ? t->ozmEvents->events.count : 0; }

} // namespace

void CLumetraDoc::OnCreateEventMark() {
    TSorData* trace = m_pTraceList->GetActiveSorData();
    if (!trace) return;
    CLumetraView* view = m_pFirstView;
    // Without a view the method is 0, so no branch runs and the lambdas below never touch the null
    // view.
    const int method = view ? view->GetMarkerMode() : 0;
    // Markers stand on the points' time axis; the mark's times are stored from the user offset and kept
    // within the points, as the move window's OK stores a moved event's.
    auto onPoints = [&](int k) {
        // A marker position of 25000 is 2.5 km.
        return trace->DistanceToTime(view->m_markerSet.GetMarker(k)->GetPosition() / 10000.0);
    };
    auto stored = [&](double time) { return trace->StoredTimeOf(time); };
    auto atMarker = [&](int k) { return stored(onPoints(k)); };
    // Brings a neighbour's stored time to the axis of onPoints, so that the two can be compared.
    auto eventOnPoints = [&](int32_t time) { return trace->EventTimeToTraceTime(time); };

    if (method == 1 || method == 2) {
        auto mark = std::make_unique<TSorBlockOZMEvents1E>();
        mark->EC = method == 1 ? "GU9999" : "DU9999";
        mark->LMT = method == 1 ? "2P" : "LS";
        mark->ML[0] = atMarker(1);
        mark->ML[1] = atMarker(3);
        mark->ML[2] = 0;
        mark->CMT = " ";
        // The mark is released only when the insert returns 0; otherwise the unique_ptr destroys
        // it. InsertEvent below differs: any result from 0 up counts as inserted.
        if (InsertOZMEvent(trace, mark.get()) == 0) mark.release();
    } else if (method == 3 || method == 4) {
        auto mark = std::make_unique<TSorBlockKeyEvents1E>();
        if (method == 3) {
            mark->EC = "0A9999";
            mark->EPT = atMarker(2);
            mark->ML[0] = atMarker(0);
            mark->ML[1] = atMarker(1);
            mark->ML[2] = atMarker(3);
            mark->ML[3] = atMarker(4);
            mark->ML[4] = 0;
        } else {
            mark->EC = "1A9999";
            const double time = onPoints(1);
            // The difference of two conversions gives a length of time, free of any constant
            // offset in DistanceToTime.
            const double window = trace->DistanceToTime(kWindowKm) - trace->DistanceToTime(0.0);
            const int count = KeyEventCount(trace);
            // The event's regions stop where its neighbours' begin (the last event is not a neighbour).
            double loc1 = time - window;
            // Starts 4 km before the mark and moves closer: with the mark at 10 km, an earlier
            // event whose ML[2] is at 7 km raises the start from 6 km to 7 km.
            for (int i = 0; i < count - 1; ++i) {
                const TSorBlockKeyEvents1E* e = trace->keyEvents->GetEvent(i);
                if (eventOnPoints(e->EPT) < time && eventOnPoints(e->ML[2]) > loc1)
                    loc1 = eventOnPoints(e->ML[2]);
            }
            // Dividing by 0.2 multiplies by five, so the region reaches 1.5 * 5 = 7.5 pulse widths
            // past the mark.
            const double loc3 = time + DivideByFifth(kPulseFactor * trace->GetPulseWidthAt(0));
            double loc4 = loc3 + window;
            // The nearest later event inside the window wins. An event exactly at the mark's time
            // limits neither side, as both loops compare strictly.
            for (int i = 0; i < count - 1; ++i) {
                const TSorBlockKeyEvents1E* e = trace->keyEvents->GetEvent(i);
                if (eventOnPoints(e->EPT) > time && eventOnPoints(e->EPT) < loc4)
                    loc4 = eventOnPoints(e->EPT);
            }
            mark->EPT = stored(time);
            mark->ML[0] = stored(loc1);
            mark->ML[1] = stored(time);
            mark->ML[2] = stored(loc3);
            mark->ML[3] = stored(loc4);
            mark->ML[4] = atMarker(3);
        }
        mark->SetAttenuation(-999.0);
        mark->LMT = "??";
        mark->CMT = " ";
        if (InsertEvent(trace, mark.get(), 1) >= 0) mark.release();
    }
    UpdateAllViews(10);
}

void CLumetraDoc::OnDeleteEventMark() {
    TSorData* trace = m_pTraceList->GetActiveSorData();
    CMainFrame* frame = Frame();
    if (!trace || !frame) return;
    CEventMarksPage& page = frame->m_wndTabBar.m_wndMarksPage;
    CEventBar* bar = m_pFirstView ? m_pFirstView->m_pEventBar : nullptr;
    if (page.m_tabLists->currentIndex() == 0) {
        QTreeWidget* list = page.m_pageEvents.m_lstBody;
        int n = SelectedRow(list);
        // The fibre's start and its ends stay.
        if (n < 1 || n >= KeyEventCount(trace) || trace->keyEvents->GetEvent(n)->IsEndEvent()) return;
        DeleteEvent(trace, n, 1);
        UpdateAllViews(10);
        // After the refresh, the same row holds the event that followed the deleted one; past the
        // end of the list, the selection steps back a row.
        if (n >= RowCount(list)) --n;
        SelectRow(list, n);
        // The bar's index runs one behind the list's row: row 3 activates mark 2.
        if (bar) bar->SetActiveMark(n - 1);
        return;
    }
    QTreeWidget* list = page.m_pageSections.m_lstBody;
    int n = SelectedRow(list);
    // With nothing selected n is -1: nothing is deleted, the views are still refreshed, and the
    // function returns before the bar is searched.
    if (n >= 0 && n < VendorEventCount(trace)) DeleteEvent(trace, n, 0);
    UpdateAllViews(10);
    if (n >= RowCount(list)) --n;
    SelectRow(list, n);
    if (n < 0 || !bar) return;
    // The n-th mark that opens a section with a partner is vendor event n's.
    int section = 0;
    // Ends at the first null mark. For n = 1 the first qualifying mark compares 0 and is passed
    // over, and the second compares 1 and is activated.
    for (int i = 0; const CEventMark* mark = bar->GetMark(i); ++i) {
        if (!mark->IsSectionStart() || !mark->HasPartner()) continue;
        if (section++ == n) {
            bar->SetActiveMark(i);
            break;
        }
    }
}

void CLumetraDoc::OnDeleteAllEventMarks() {
    TSorData* trace = m_pTraceList->GetActiveSorData();
    if (!trace) return;
    // Deleting index 1 shifts the later events down, so the index stays fixed: five events with
    // the end event last take three deletions and leave two. An unchanged count breaks the loop,
    // which would otherwise never finish.
    while (KeyEventCount(trace) > 2 && !trace->keyEvents->GetEvent(1)->IsEndEvent()) {
        const int before = KeyEventCount(trace);
        DeleteEvent(trace, 1, 1);
        if (KeyEventCount(trace) == before) break;
    }
    while (VendorEventCount(trace) > 0) {
        const int before = VendorEventCount(trace);
        DeleteEvent(trace, 0, 0);
        if (VendorEventCount(trace) == before) break;
    }
    UpdateAllViews(10);
}

void CLumetraDoc::OnMoveEventMark() {
    TSorData* trace = m_pTraceList->GetActiveSorData();
    CMainFrame* frame = Frame();
    CLumetraView* view = m_pFirstView;
    if (!trace || !frame || !view) return;
    CEventMarksPage& page = frame->m_wndTabBar.m_wndMarksPage;
    const int n = SelectedRow(page.m_pageEvents.m_lstBody);
    if (n < 0 || page.m_tabLists->currentIndex() != 0 || n >= KeyEventCount(trace)) return;
    TSorBlockKeyEvents1E* event = trace->keyEvents->GetEvent(n);
    // Must come before SetMarkersToEvent, which puts the markers on the event and so replaces the
    // positions they had.
    view->KeepMarkersBeforeMove();
    view->SetMarkersToEvent(n, true, 1);
    TMoveMarkerRequest request;
    request.event = n;
    request.pEvent = event;
    request.endEvent = event->IsEndEvent();
    request.firstEvent = n == 0;
    const double endKm = trace->TimeToDistance(trace->GetEndTime());
    if (request.endEvent) {
        // The cast drops any fraction of a 1/10000 km. Marker 4 goes one unit before the end,
        // though an end event's request carries only markers 0 to 2.
        const auto end = static_cast<int32_t>(endKm * 10000.0);
        view->m_markerSet.GetMarker(3)->SetPosition(end);
        view->m_markerSet.GetMarker(4)->SetPosition(end - 1);
    }
    request.upperLimitKm =
        n + 1 < KeyEventCount(trace)
            ? trace->TimeToDistance(trace->EventTimeToTraceTime(trace->keyEvents->GetEvent(n + 1)->EPT))
            : endKm;
    // Positions and limits reach the dialog in the current display unit, or in km if none is set;
    // upperLimitKm itself stays in km.
    auto display = [](double km) { return g_pDistanceUnit ? g_pDistanceUnit->FromKmCurrent(km) : km; };
    request.markerCount = request.endEvent ? 3 : 5;
    for (int k = 0; k < request.markerCount; ++k)
        request.positions[k] = display(view->m_markerSet.GetMarker(k)->GetPosition() / 10000.0);
    // Each marker between its neighbours; the last one up to the upper limit.
    const double upper = display(request.upperLimitKm);
    // Positions 1, 2, 3, 4, 5 with an upper limit of 8 let marker 0 range over 0 to 2, marker 2
    // over 2 to 4 and marker 4 over 4 to 8.
    for (int k = 0; k < request.markerCount; ++k) {
        request.lower[k] = k == 0 ? 0.0 : request.positions[k - 1];
        request.upper[k] = k + 1 < request.markerCount ? request.positions[k + 1] : upper;
    }
    if (!TraceDialogs().moveMarker) {
        ShowNotice(QStringLiteral("Окно «Переместить отметку» в этой версии программы недоступно."), QStringLiteral("!"), 3, nullptr);
        return;
    }
    if (!TraceDialogs().moveMarker(request)) return;
    // Reached only when the dialog callback returns true; the panel, tab bar and view are then
    // disabled and stay so when this function returns.
    frame->m_wndControlPanel.setEnabled(false);
    frame->m_wndTabBar.setEnabled(false);
    view->setEnabled(false);
}
