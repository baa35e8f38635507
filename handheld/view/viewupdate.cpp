// The view's reactions to the document's update hints and to the private messages of its parts: the
// rubber-band zoom, the overview's pen, a trace shown or hidden in the tree, the tab bar, the tree's
// selection and the empty view.
#include "handheld/view/view.h"

#include "analysis/filter/sorfilter.h"
#include "common/trace/backscatter_markers.h"
#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/bars/bars.h"
#include "handheld/graph/overview.h"
#include "handheld/util/globals.h"
#include "handheld/view/sorview.h"
#include "handheld/view/tracelist.h"

#include <QSignalBlocker>
#include <QTabBar>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

// Reports a step's name to m_spy when one is set. Methods here call it before they test whether
// there is anything to do, so DrawOverview reports "Overview" even when it then draws nothing.
void CLumetraView::Spy(const char* operation) {
    if (m_spy) m_spy(operation);
}

// Needs both the overview pane and an active trace. The full limits and the current window are
// passed as two separate rectangles, so the pane can show where the window lies in the whole.
void CLumetraView::DrawOverview() {
    Spy("Overview");
    if (!m_pOverview || !ActiveItem()) return;
    const TRect limits = GetLimitRect(), window = GetViewRect();
    m_pOverview->DrawTraces(ActiveItem(), &limits, &window, 10000.0, 1000.0, 0.0, 1, true);
}

void CLumetraView::UpdateScaleTexts() {
    Spy("ScaleTexts");
    m_model.UpdateScaleTexts();
}

void CLumetraView::Repaint(bool erase) {
    Spy(erase ? "RepaintErase" : "Repaint");
    Invalidate();
}

// Records the hint and binds before anything else, since what follows reads m_pTraceList. With no
// trace in the list the switch is never reached: hints 12 and 13 clear the figures and tables, and
// whatever the hint, the view is repainted with erase.
void CLumetraView::OnUpdate(int hint) {
    m_hints.push_back(hint);
    Bind();
    if (!m_pTraceList || m_pTraceList->GetCount() == 0) {
        if (hint == 12 || hint == 13) ResetEmptyView();
        Repaint(true);
        return;
    }
    // One-time set-up for the first update that finds a trace, whatever its hint. It runs ahead of
    // the switch, so the hint's own readouts, tables and overview already see the fitted window
    // and the placed markers. The flag stops later hints from moving the markers again.
    if (!m_bFirstUpdateDone) {
        Spy("FirstUpdate");
        m_model.ZoomToFit(m_pTraceList, false);
        PlaceMarkersOnBackscatter();
        SetMarkerMethod(GetMarkerMode());
        // Result labels left pending are brought up to date here once, and the flag is cleared so
        // that this is not repeated.
        if (m_bUnitImagesPending) {
            UpdateResultLabels();
            m_bUnitImagesPending = 0;
        }
        m_bFirstUpdateDone = 1;
    }
    // The hint selects how much is refreshed: 7 only repaints, 10 rebuilds the event tables and
    // marks, 9 adds the readouts, status line and overview. Hint 12 is a plain erase here, because
    // its clearing belongs to the empty list above, and hint 13 does nothing further once there
    // are traces.
    switch (hint) {
    case 0:
        DrawOverview();
        UpdateScaleTexts();
        ReadoutsAll();
        Repaint(false);
        break;
    case 1:
        Spy("SetMarkerMethod");
        SetMarkerMethod(GetMarkerMode());
        ReadoutsAll();
        Spy("ResultLabels");
        UpdateResultLabels();
        // The marker method just set can hide the marker that was active. The selection then moves
        // on, so that the active marker is one the user can see.
        if (m_nActiveMarker >= 0 && m_markerSet.GetMarker(m_nActiveMarker) &&
            !m_markerSet.GetMarker(m_nActiveMarker)->IsVisible()) {
            Spy("SelectNextMarker");
            SelectNextMarker(true);
        }
        break;
    // Both hints fit the window to the traces and refresh the scales and the overview. Only 5
    // repaints the view itself; 6 leaves that to its sender.
    case 5:
    case 6:
        Spy("ZoomToFit");
        m_model.ZoomToFit(m_pTraceList, true);
        UpdateScaleTexts();
        DrawOverview();
        if (hint == 5) Repaint(false);
        break;
    case 7: Repaint(false); break;
    case 9:
        ReadoutsAll();
        StatusLine();
        EventTablesAndMarks();
        DrawOverview();
        Repaint(false);
        break;
    case 10:
        EventTablesAndMarks();
        Repaint(false);
        break;
    case 11:
        ReadoutsAll();
        StatusLine();
        break;
    case 12: Repaint(true); break;
    case 14:
        StatusLine();
        Spy("ResultLabels");
        UpdateResultLabels();
        Spy("FillEventTables");
        FillEventTables();
        UpdateScaleTexts();
        // Set before the repaint, so that the traces are drawn anew and not just shown again.
        m_bRedrawTraces = 1;
        Repaint(false);
        ReadoutsAll();
        break;
    default: break;
    }
    if (m_pTraceList->GetCount() == 1) m_bFirstUpdateDone = 1;
}

// Positions are in units of 10000 to the kilometre, so one unit is 0.1 m. With limits 0 to 200000
// (20 km) the fallback puts the markers at 50000 and 100000. Given a usable trace, the method
// samples its levels over the fibre, lets MarkersOnBackscatter pick a stretch, and places the left
// marker near that stretch's start and the right one halfway from there to its end.
void CLumetraView::PlaceMarkersOnBackscatter() {
    const int low = m_model.GetLimitStartX(), high = m_model.GetLimitEndX();
    // Without points to judge: a quarter and half of the view's span.
    int left = (low + high) / 4, right = (low + high) / 2;
    const CTraceItem* item = ActiveItem();
    const TSorData* t = item ? item->m_pSorData : nullptr;
    constexpr double kUnitsPerKm = 10000.0;
    if (t && t->fxdParams && t->genParams && hh::GetPointCount(*t) > 1) {
        // The markers start where the fibre does (not in front of a user offset) and end with the
        // trace's points, or at its last event where the trace has been analysed.
        const int start = std::clamp(0, low, std::max(low, high));
        // The start above is zero brought into the limits: limits from -5000 give 0, limits from
        // 3000 give 3000. The end is the nearer of the view's limit and the end of the trace's
        // points.
        int end = std::min(high, static_cast<int>(hh::GetEndDistance(*t) * kUnitsPerKm));
        bool endKnown = false;
        // One event alone does not mark an end, so at least two are needed. The last event is
        // accepted only beyond the start and no farther than the end found so far; otherwise
        // endKnown stays false and the points' end is kept.
        if (const TSorBlockKeyEvents* key = t->keyEvents; key && key->events.count > 1)
            if (const TSorBlockKeyEvents1E* last = key->GetEvent(key->events.count - 1)) {
                // The event's time is first brought to the trace's time base, then to kilometres,
                // then to view units.
                const int x = static_cast<int>(t->TimeToDistance(t->EventTimeToTraceTime(last->EPT)) * kUnitsPerKm);
                if (x > start && x <= end) {
                    end = x;
                    endKnown = true;
                }
            }
        // An empty or reversed range cannot be sampled, and the fallback positions stay.
        if (end > start) {
            constexpr size_t kSteps = 4000;
            // 4000 samples span 3999 intervals, so the last sample falls on the end itself. From 0
            // to 199950 the step is 50 units, or 5 m.
            const double step = static_cast<double>(end - start) / (kSteps - 1);
            std::vector<double> levels(kSteps);
            for (size_t i = 0; i < kSteps; ++i)
                levels[i] = hh::GetLevelAtDistance(*t, (start + step * static_cast<double>(i)) / kUnitsPerKm, true);
            const double t0 = t->DistanceToTime(start / kUnitsPerKm);
            // The pulse's length in view units: the distance reached one pulse time after the
            // start, less the start.
            const double pulse = (t->TimeToDistance(t0 + t->fxdParams->GetPulseTimeAt(t0)) * kUnitsPerKm - start);
            // The pulse expressed in samples, rounded up, plus one. A pulse of 120 units at a step
            // of 50 gives 2.4, then 3, then 4 samples. A negative length is raised to zero first,
            // as it could not be converted to size_t.
            const size_t settle = static_cast<size_t>(std::ceil(std::max(0.0, pulse) / std::max(step, 1e-9))) + 1;
            const TBackscatterMarkers m = MarkersOnBackscatter(levels, settle, endKnown);
            // A starts a pulse past the event before its stretch: the tail of a splice's fall can stay
            // within the noise over a pulse's span yet stand above the fibre's line, and A on it reads a
            // steeper fibre than there is.
            const size_t from = std::min(m.left + settle, m.left + (m.end - std::min(m.left, m.end)) / 4);
            // The shift past the pulse is capped at a quarter of the stretch, so that a short
            // stretch is not skipped over; the inner minimum keeps the unsigned difference from
            // wrapping when the end lies before the left. With start 0, step 50, left 100, end 900
            // and settle 4, from is min(104, 300) = 104 and the left marker goes to 5200.
            left = start + static_cast<int>(std::lround(step * static_cast<double>(from)));
            // Halfway between the left marker and the end of the stretch: 5200 + (45000 - 5200) /
            // 2 = 25100 in the same example.
            right = left + (start + static_cast<int>(std::lround(step * static_cast<double>(m.end))) - left) / 2;
        }
    }
    CMarkerSet& set = m_markerSet;
    auto pos = [&set](int i) { return set.GetMarker(i)->GetPosition(); };
    // The splice mode's a and b keep their gaps to A and B, c stays between them: left where they
    // were, the two fit lines would run across the trace.
    const bool splice = m_nMarkerMethod == 3;
    // The gaps must be taken before markers 1 and 3 move, or they would be measured against the
    // new places. If marker 0 stands at 4000 and marker 1 at 5000, the gap is 1000, and a left of
    // 5200 later puts marker 0 at 4200. The lookup does not test for null, so the set must hold
    // these markers.
    const int gapA = pos(1) - pos(0), gapB = pos(4) - pos(3);
    set.GetMarker(1)->SetPosition(left);
    set.GetMarker(3)->SetPosition(right);
    if (splice) {
        set.MoveMarker(0, left - gapA);
        set.MoveMarker(4, right + gapB);
        set.MoveMarker(2, (left + right) / 2);
    }
    // Read back from the markers instead of taken from left and right, so that MarkersUnmoved
    // compares with what the markers really hold.
    m_anDefaultMarkers = {m_markerSet.GetMarker(1)->GetPosition(), m_markerSet.GetMarker(3)->GetPosition()};
}

// True while both main markers stand exactly where PlaceMarkersOnBackscatter left them. A negative
// first default counts as no default and gives false.
bool CLumetraView::MarkersUnmoved() const {
    return m_anDefaultMarkers[0] >= 0 && m_markerSet.GetMarker(1)->GetPosition() == m_anDefaultMarkers[0] &&
           m_markerSet.GetMarker(3)->GetPosition() == m_anDefaultMarkers[1];
}

void CLumetraView::ReadoutsAll() {
    Spy("Readouts");
    OnMarkerMoved(999, 0);
}

void CLumetraView::StatusLine() {
    Spy("StatusLine");
    UpdateStatusLine();
}

void CLumetraView::EventTablesAndMarks() {
    Spy("FillEventTables");
    FillEventTables();
    Spy("BuildEventMarks");
    BuildEventMarks(m_eventBar, &m_labels, ActiveItem());
}

// Turns the drag from corner 0 to corner 1 into a new window; returns 1 when a window was applied,
// else 0. Back along both axes means the full limits. Otherwise an axis zooms in only if it was
// dragged forwards and the model allows it: from (200, 50) to (100, 150) the X range stays and
// only Y zooms.
intptr_t CLumetraView::OnFrameSelected() {
    const int x1 = m_rubberBand.m_nFrameX0, y1 = m_rubberBand.m_nFrameY0;
    const int x2 = m_rubberBand.m_nFrameX1, y2 = m_rubberBand.m_nFrameY1;
    m_nEventTableMode = 0;
    const bool fullView = GetViewRect() == GetLimitRect();
    const bool reversed = x1 > x2 && y1 > y2;
    // The full view has nothing to go back to, so the window stays and the traces need no new
    // drawing. This comes before the size test and so holds for a tiny drag too.
    if (fullView && reversed) {
        m_bRedrawTraces = 0;
        Invalidate();
        return 0;
    }
    // A frame under 10 pixels on either side is taken as no zoom: one of 5 by 200 is erased and
    // the window kept.
    if (std::abs(x2 - x1) < 10 || std::abs(y2 - y1) < 10) {
        m_rubberBand.EraseFrame();
        return 0;
    }
    int xs = m_model.GetViewStartX(), xe = m_model.GetViewEndX();
    if (reversed) {
        xs = m_model.GetLimitStartX(), xe = m_model.GetLimitEndX();
    } else if (x1 <= x2 && m_model.CanZoom(CGraphModel::ZOOM_IN, CGraphModel::ZOOM_NONE)) {
        xs = static_cast<int>(m_model.PixelToDataX(x1));
        xe = static_cast<int>(m_model.PixelToDataX(x2));
        // Both pixels can truncate to the same unit when the view is already deep; one unit of
        // width keeps the window from being empty.
        if (xe == xs) xe = xs + 1;
    }
    m_model.NormalizeWindowX(&xs, &xe, (xs + xe) / 2);
    int ys = m_model.GetViewStartY(), ye = m_model.GetViewEndY();
    if (reversed) {
        ys = m_model.GetLimitStartY(), ye = m_model.GetLimitEndY();
    } else if (y1 <= y2 && m_model.CanZoom(CGraphModel::ZOOM_NONE, CGraphModel::ZOOM_IN)) {
        ys = static_cast<int>(m_model.PixelToDataY(y1));
        ye = static_cast<int>(m_model.PixelToDataY(y2));
        if (ye == ys) ye = ys + 1;
    }
    m_model.NormalizeWindowY(&ys, &ye, (ys + ye) / 2);
    // Only a window that changes goes into the history, so that "-" never steps through a window that
    // was not new.
    if (TRect(xs, ys, xe, ye) != GetViewRect()) m_model.PushZoomHistory();
    // The history entry is made above, while the model still holds the old window. Start and end
    // are both set before the window is applied, so that a new start is never applied with an old
    // end.
    m_model.SetViewStartX(xs);
    m_model.SetViewEndX(xe);
    m_model.ApplyWindowX();
    m_model.SetViewStartY(ys);
    m_model.SetViewEndY(ye);
    m_model.ApplyWindowY();
    m_bRedrawTraces = 1;
    UpdateScaleTexts();
    Invalidate();
    return 1;
}

// The pen's place is handed on as a fraction of the pane: x 60 in a width of 240 gives 0.25. Sizes
// are raised to at least 1, so that a pane not yet laid out does not cause a division by zero.
intptr_t CLumetraView::OnOverviewClick(intptr_t lParam) {
    if (!m_pOverview) return 0;
    const double w = std::max(1, m_pOverview->m_rcClient.Width()), h = std::max(1, m_pOverview->m_rcClient.Height());
    m_model.CentreWindowOn(m_pOverview->m_ptPen.x / w, m_pOverview->m_ptPen.y / h, lParam == 1);
    return 1;
}

// Returns 0 when there is no such trace. A trace shown as the only visible one becomes active;
// hiding the active one passes the role on through the tree.
intptr_t CLumetraView::OnTraceVisibility(int index, bool shown) {
    if (!m_pTraceList) return 0;
    CTraceItem* item = m_pTraceList->GetItem(index);
    if (!item) return 0;
    item->m_bVisible = shown ? 1 : 0;
    int visible = 0;
    // Counted after the change, so a count of 1 on showing means that this trace is the only one
    // visible.
    for (int i = 0; i < m_pTraceList->GetCount(); ++i) visible += m_pTraceList->GetItem(i)->m_bVisible ? 1 : 0;
    const bool active = index == m_pTraceList->m_nActive;
    if (shown && !active && visible == 1) {
        m_pTraceList->m_nActive = index;
        if (m_pControlPanel) m_pControlPanel->FillTraceTree(m_pTraceList);
    } else if (!shown && active && m_pControlPanel) {
        // The tree's selection makes the next ticked trace (else the previous one) active.
        m_bIgnoreTreeSel = 1;
        if (!m_pControlPanel->SelectNextTrace()) m_pControlPanel->SelectPrevTrace();
    }
    // Cleared last, because OnTraceTreeSelChanged raises the flag itself whenever it takes a
    // selection.
    m_bIgnoreTreeSel = 0;
    m_bRedrawTraces = 1;
    Invalidate();
    return 1;
}

// A mark without a partner belongs to the events list, one with a partner to the sections list;
// the mark's row is the index into that list. Returns 0 for an unknown mark or when the page does
// not exist.
intptr_t CLumetraView::OnEventSelected(int mark) {
    const CEventMark* m = m_eventBar.GetMark(mark);
    if (!m || !m_pEventMarksPage) return 0;
    CEventMarksPage& page = *m_pEventMarksPage;
    // The tab follows the mark without the tab's own choice of a mark (that is for the user's taps).
    const QSignalBlocker quiet(page.m_tabLists);
    if (!m->HasPartner()) {
        // With the tab's signals blocked nothing else reacts to the new index, so the pages are
        // shown and hidden by hand here.
        page.m_tabLists->setCurrentIndex(0);
        page.m_pageEvents.show();
        page.m_pageSections.hide();
        page.m_pageEvents.raise();
        QTreeWidget* list = page.m_pageEvents.m_lstBody;
        if (QTreeWidgetItem* row = list->topLevelItem(m->GetRow())) {
            list->setCurrentItem(row);
            row->setSelected(true);
        }
    } else {
        page.m_tabLists->setCurrentIndex(1);
        page.m_pageSections.show();
        page.m_pageEvents.hide();
        page.m_pageSections.raise();
        QTreeWidget* list = page.m_pageSections.m_lstBody;
        // The tab changes in any case, but a section row is selected only while the events list
        // has rows as well.
        if (page.m_pageEvents.m_lstBody->topLevelItemCount() > 0)
            if (QTreeWidgetItem* row = list->topLevelItem(m->GetRow())) {
                list->setCurrentItem(row);
                row->setSelected(true);
            }
    }
    return 1;
}

// The mode written here is the one NextKeyMode starts from, not the one to end in. Tab 1 saves the
// mode and presets 2; tab 0 turns a saved 1 into 0, a saved 2 into 1 and any other into 3. Other
// tabs change nothing before the step.
intptr_t CLumetraView::OnTabSelected(int tab) {
    if (tab == 1) {
        m_nSavedKeyMode = m_nKeyMode;
        m_nKeyMode = 2;
    } else if (tab == 0) {
        m_nKeyMode = m_nSavedKeyMode == 1 ? 0 : m_nSavedKeyMode == 2 ? 1 : 3;
    }
    NextKeyMode();
    return 0;
}

intptr_t CLumetraView::OnTraceTreeSelChanged(const TTreeSelChange& change) {
    // The old row loses its bold face even when the list is empty or there is no new row, hence
    // before those tests.
    if (change.oldItem) {
        QFont f = change.oldItem->font(0);
        f.setBold(false);
        change.oldItem->setFont(0, f);
    }
    if (!m_pTraceList || m_pTraceList->GetCount() == 0 || !change.newItem) return 0;
    // Despite its name, a raised m_bIgnoreTreeSel makes a change with action 0 count.
    // OnTraceVisibility relies on this when it moves the selection from code.
    const bool take = change.action != 0 || m_bIgnoreTreeSel;
    if (take) {
        const int index = change.newItem->data(0, Qt::UserRole).toInt();
        // An index out of range leaves the active trace as it was. The active trace has to be
        // settled here, since the title, tables, overview and readouts below work from it.
        if (index >= 0 && index < m_pTraceList->GetCount()) m_pTraceList->m_nActive = index;
    }
    CTraceItem* item = ActiveItem();
    if (m_pTabBar && item) m_pTabBar->SetThirdTabText(QString::fromStdU16String(item->GetTitle().text));
    // Method 3 has two fit lines and method 2 has one; they are fitted to the new trace before the
    // readouts are refreshed.
    if (m_nMarkerMethod == 3) {
        FitLine(m_pFitA);
        FitLine(m_pFitB);
    } else if (m_nMarkerMethod == 2) {
        FitLine(m_pFitA);
    }
    StatusLine();
    EventTablesAndMarks();
    DrawOverview();
    ReadoutsAll();
    if (take) {
        if (m_pTracesChanged) *m_pTracesChanged = 1;
        m_bIgnoreTreeSel = 1;
        Invalidate();
    }
    TSorData* trace = item ? item->m_pSorData : nullptr;
    // Without a trace or its parameter block the frame is told that no filter is on.
    const bool filtered = trace && trace->ozmParams && trace->ozmParams->IsFiltered();
    if (m_pFrame) m_pFrame->FilterChanged(filtered);
    return 0;
}

void CLumetraView::ResetEmptyView() {
    Spy("ResetEmptyView");
    if (m_pTabBar) m_pTabBar->SetThirdTabText(QStringLiteral(". . ."));
    if (m_pAnalysisPage) m_pAnalysisPage->ClearFigures();
    if (m_pEventMarksPage) {
        m_pEventMarksPage->m_pageEvents.m_lstBody->clear();
        m_pEventMarksPage->m_pageSections.m_lstBody->clear();
        m_pEventMarksPage->SetDlgItemText(1247, QString());
        m_pEventMarksPage->SetDlgItemText(1246, QString());
    }
    if (m_pControlPanel) {
        m_pControlPanel->m_strDistanceValue.clear();
        m_pControlPanel->m_strLossValue.clear();
        m_pControlPanel->m_strAttenuationValue.clear();
        m_pControlPanel->DoDataExchange(false);
    }
    if (m_pMarkerBar) {
        m_pMarkerBar->m_strDistanceLabel = QStringLiteral("B-A,km");
        m_pMarkerBar->m_strLossLabel = QStringLiteral("dB");
        // Supplies the unit's name while no global unit has been set.
        static TDistanceUnit fallback;
        m_pMarkerBar->m_strAttenuationLabel =
            QString::fromStdString((g_pDistanceUnit ? g_pDistanceUnit : &fallback)->GetAttenuationName());
        m_pMarkerBar->m_strDistanceValue.clear();
        m_pMarkerBar->m_strLossValue.clear();
        m_pMarkerBar->m_strAttenuationValue.clear();
        m_pMarkerBar->DoDataExchange(false);
    }
    // The back image would otherwise still hold the last trace's pixels.
    if (!m_imgBack.isNull()) m_imgBack.fill(Inverted() ? Qt::black : Qt::white);
    if (m_pOverview) m_pOverview->Redraw();
    m_eventBar.Clear();
    m_labels.Clear();
}

// The window is only passed on to the overview's frame; nothing is kept here, and without the pane
// nothing happens.
void CLumetraView::SetViewRect(const TRect& window, bool redraw) {
    if (m_pOverview) m_pOverview->SetFrame(window.Left, window.Top, window.Right, window.Bottom, redraw);
}

void CLumetraView::SetScaleTexts(const char* xText, const char* yText) {
    if (m_pOverview) m_pOverview->SetScaleTexts(xText, yText);
}
