// The view's commands from the bars, menus and the hardware-key bar: switching the active trace, the
// event templates (one trace's events copied onto another), the trace filter, the full-screen graph, the
// active-marker button, the arrow pad of the analysis page and the event-mark menu.
#include "handheld/view/view.h"

#include "analysis/events/editing.h"
#include "analysis/filter/sorfilter.h"
#include "common/trace/sordata.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/actionmenu.h"
#include "handheld/controls/repeat.h"
#include "handheld/graph/overview.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/meas/meassession.h"
#include "handheld/view/tracelist.h"

#include <QCursor>

#include <algorithm>

namespace {

// Template items get the id 22222 plus their slot when the menu is built, and the chosen id minus
// 22222 gives the slot back: slot 2 is shown as 22224 and applied as 2. The range check after the
// menu closes keeps other ids out of ApplyTemplate.
constexpr int kFirstTemplateItem = 22222;
constexpr int kCreateTemplate = 32935;
constexpr int kClearTemplates = 32938;
constexpr int kTemplateMenu = 326;
constexpr int kMarksMenu = 340;
constexpr int kPadWidth = 112; // the arrow pad's picture, pixels
constexpr int kPadHeight = 90;

void Notice(int text) { ShowNotice(hh::Str(text), QStringLiteral("!"), 1, nullptr); }

// Where the message that asked for a menu came from, in device screen coordinates.
QPoint MessagePos() { return QCursor::pos() - hh::ScreenOrigin(); }

} // namespace

CEventTemplate::CEventTemplate() : m_pTrace(std::make_unique<TSorData>()) {}
// Defined here, where TSorData is a complete type: the unique_ptr member needs that to delete the
// trace.
CEventTemplate::~CEventTemplate() = default;

// The four zones overlap at their corners, so the table's order decides. The point (45, 35) lies
// in both the up and the left zone and counts as up. The centre of the pad, such as (57, 45),
// belongs to no zone and gives kPadNone.
int ArrowPadZone(int x, int y) {
    // Bounds are exclusive; the zones are tried in this order.
    struct TZone {
        int x0, x1, y0, y1, zone;
    };
    static constexpr TZone kZones[] = {
        {40, 76, 1, 41, kPadUp}, {40, 76, 50, 89, kPadDown}, {1, 49, 30, 62, kPadLeft}, {65, 111, 30, 62, kPadRight}};
    for (const TZone& z : kZones)
        if (x > z.x0 && x < z.x1 && y > z.y0 && y < z.y1) return z.zone;
    return kPadNone;
}

// ---- trace switching ----

void CLumetraView::OnPrevTrace() { SwitchTrace(false); }
void CLumetraView::OnNextTrace() { SwitchTrace(true); }

void CLumetraView::SwitchTrace(bool forward) {
    // The active trace stays as it is while a measurement runs.
    if (g_pMeasSession && g_pMeasSession->IsRunning()) return;
    // The next paint draws only the newly active trace over the picture.
    m_bIgnoreTreeSel = 1;
    // Without a switch no such paint is due, so the flag is taken back and the next paint is an
    // ordinary one.
    if (!m_pFrame || !m_pFrame->SelectNextTrace(forward)) m_bIgnoreTreeSel = 0;
}

// ---- templates ----

void CLumetraView::OnCreateTemplate() {
    m_templateActions.push_back(-1);
    CTraceItem* item = ActiveItem();
    if (!item || !item->m_pSorData) return;
    // Slot 0 holds the newest template. With all slots taken the oldest, in the last slot, is
    // dropped; then each template moves one slot up, from the end downwards so that none is
    // overwritten before it has moved.
    if (m_nTemplateCount >= kTemplateSlots) m_apTemplates[kTemplateSlots - 1].reset();
    for (size_t i = kTemplateSlots - 1; i > 0; --i) m_apTemplates[i] = std::move(m_apTemplates[i - 1]);
    auto made = std::make_unique<CEventTemplate>();
    // The template has a trace object of its own, filled from the active trace, and does not point
    // at the list's item.
    made->m_pTrace->Assign(item->m_pSorData);
    made->m_strName = item->GetTitle();
    m_apTemplates[0] = std::move(made);
    // The count stops at the number of slots, since a further template replaces the oldest one.
    m_nTemplateCount = std::min(m_nTemplateCount + 1, kTemplateSlots);
    Notice(35119);
}

void CLumetraView::OnClearTemplates() {
    for (auto& t : m_apTemplates) t.reset();
    m_nTemplateCount = 0;
    Notice(35136);
}

void CLumetraView::ApplyTemplate(int slot) {
    // The request is recorded before the checks, so a slot that turns out empty or out of range is
    // in the list as well.
    m_templateActions.push_back(slot);
    if (m_nTemplateCount <= 0 || slot < 0 || slot >= kTemplateSlots || !m_apTemplates[static_cast<size_t>(slot)]) return;
    // Templates outlive the traces: with none open there is nothing to apply them to.
    CTraceItem* item = ActiveItem();
    if (!item || !item->m_pSorData) return;
    CopyEventsFromTrace(item->m_pSorData, m_apTemplates[static_cast<size_t>(slot)]->m_pTrace.get());
    UpdateAllViews(10);
    Notice(35123);
}

// The slot is used as an index unchecked: callers pass 0 to kTemplateSlots - 1. An empty slot
// gives an empty string. The name is built from its stored length, not from a terminator.
QString CLumetraView::TemplateName(int slot) const {
    const CEventTemplate* t = m_apTemplates[static_cast<size_t>(slot)].get();
    return t ? QString::fromStdU16String(std::u16string(t->m_strName.text, static_cast<size_t>(t->m_strName.length))) : QString();
}

void CLumetraView::AddTemplateItems(QMenu& menu) const {
    for (int slot = 0; slot < m_nTemplateCount; ++slot)
        if (m_apTemplates[static_cast<size_t>(slot)]) menu.addAction(TemplateName(slot))->setData(kFirstTemplateItem + slot);
}

int CLumetraView::TrackMenu(CActionMenu& menu) {
    // A handler set in m_trackMenu answers in place of the popup; its result is treated like the
    // popup's, as the chosen command id.
    if (m_trackMenu) return m_trackMenu(menu);
    return menu.TrackPopupMenu(hh::TPM_BOTTOMALIGN | hh::TPM_RETURNCMD, MessagePos(), this);
}

void CLumetraView::OnTemplateMenu() {
    if (m_nTemplateCount <= 0) {
        Notice(35146);
        return;
    }
    // With a single template there is nothing to choose, so it is applied without a menu.
    if (m_nTemplateCount == 1) {
        ApplyTemplate(0);
        return;
    }
    CActionMenu menu;
    AddTemplateItems(menu);
    menu.ConvertToOwnerDraw(&menu);
    const int chosen = TrackMenu(menu);
    if (chosen >= kFirstTemplateItem && chosen < kFirstTemplateItem + kTemplateSlots) ApplyTemplate(chosen - kFirstTemplateItem);
}

void CLumetraView::OnTemplateFileMenu() {
    CActionMenu menu;
    hh::LoadMenuResource(kTemplateMenu, menu);
    // The submenu's items from the resource give way to the template names. With no template they
    // stay as loaded.
    if (m_nTemplateCount > 0)
        for (QAction* a : menu.actions())
            if (QMenu* apply = a->menu()) {
                apply->clear();
                AddTemplateItems(*apply);
            }
    // Converted after the template names are in, so the menu has its final items by then.
    menu.ConvertToOwnerDraw(&menu);
    const int chosen = TrackMenu(menu);
    if (chosen == kCreateTemplate)
        OnCreateTemplate();
    else if (chosen == kClearTemplates)
        OnClearTemplates();
    else if (chosen >= kFirstTemplateItem && chosen < kFirstTemplateItem + kTemplateSlots)
        ApplyTemplate(chosen - kFirstTemplateItem);
}

void CLumetraView::OnMarksMenu() {
    CActionMenu menu;
    hh::LoadMenuResource(kMarksMenu, menu);
    menu.ConvertToOwnerDraw(&menu);
    const int chosen = TrackMenu(menu);
    // TPM_RETURNCMD makes a menu closed without a choice return 0, which runs nothing.
    if (chosen > 0) OnCmdMsg(chosen);
}

// ---- filter ----

void CLumetraView::OnFilter() {
    TSorData* trace = m_pTraceList ? m_pTraceList->GetActiveSorData() : nullptr;
    if (!trace || !trace->ozmParams) return;
    // Read before ProcessTrace runs: the command toggles, and the same value then picks the filter
    // argument, the frame's state and the notice.
    const bool on = !trace->ozmParams->IsFiltered();
    TSorFilter(trace).ProcessTrace(on ? 5 : 0);
    if (m_pFrame) m_pFrame->FilterChanged(on);
    m_bRedrawTraces = 1;
    update();
    DrawOverview();
    UpdateScaleTexts();
    Notice(on ? 35120 : 35121);
}

// ---- full screen, active marker, arrow pad ----

void CLumetraView::ToggleFullScreen() {
    m_bFullScreen = !m_bFullScreen;
    m_bRedrawTraces = 1;
    QWidget* main = m_pFrame && m_pFrame->GetMainWindow() ? m_pFrame->GetMainWindow() : window();
    auto rectIn = [main](const QWidget* w) { return QRect(w->mapTo(main, QPoint(0, 0)), w->size()); };
    // The overview keeps to the screen: the full-screen place 20 px left of the graph's right edge would
    // leave most of it off the screen's side.
    auto placeOverview = [&](int x) {
        if (m_pOverview) m_pOverview->setGeometry(std::clamp(x, 0, std::max(0, main->width() - 128)), 0, 128, 80);
    };
    if (m_bFullScreen) {
        // Key mode 3 works on the event table, which full screen does not offer; NextKeyMode skips
        // it there for the same reason. The mode falls back to 0 and the marker buttons get their
        // text again.
        if (m_nKeyMode == 3) {
            m_nKeyMode = 0;
            UpdateActiveMarkerButtons();
        }
        // ShowMarkerBar may change the view's place, so it is measured on both sides of the call:
        // the overview goes by the old rectangle, the button by the new one.
        const QRect before = rectIn(this);
        if (m_pFrame) m_pFrame->ShowMarkerBar();
        const QRect after = rectIn(this);
        placeOverview(before.left() + before.width() - 20);
        if (m_pFullScreenBtn) {
            m_pFullScreenBtn->setGeometry(hh::ScreenWidth() - 54, after.top() + after.height() - 52, 32, 32);
            m_pFullScreenBtn->SetBitmaps(291, 7002);
        }
    } else {
        // Measured before HideMarkerBar, so the button's place below is reckoned from the
        // full-screen rectangle.
        const QRect w = rectIn(this);
        const int keyBar = m_bKeyBarShown && m_pKeyControlBar ? m_pKeyControlBar->height() : 0;
        placeOverview(w.left() + w.width() - 280);
        if (m_pFrame) m_pFrame->HideMarkerBar();
        PlaceOverview();
        if (m_pFullScreenBtn) {
            m_pFullScreenBtn->setGeometry(w.left() + w.width() - 183, w.top() + w.height() - 214 + keyBar, 32, 32);
            m_pFullScreenBtn->SetBitmaps(290, 7003);
        }
    }
    if (m_pFullScreenBtn) m_pFullScreenBtn->update();
    if (m_pKeyControlBar) m_pKeyControlBar->UpdateActionTexts();
    update();
}

void CLumetraView::OnActiveMarkerButton() {
    // In the other key modes the button carries the mode's caption, and a press leaves the marker
    // as it is.
    if (m_nKeyMode == 0) SelectNextMarker(true);
}

int CLumetraView::OnArrowPad() {
    if (!m_pArrows) return kPadNone;
    const QPoint at = m_pArrows->LastPointer();
    // At least 1, as both are divisors below. On a pad drawn at 224 by 180 the point (60, 90)
    // becomes (30, 45), which is in the left zone.
    const int w = std::max(1, m_pArrows->width()), h = std::max(1, m_pArrows->height());
    // The zones are those of the pad's own picture size; the picture here is drawn to its control's.
    int x = at.x() * kPadWidth / w, y = at.y() * kPadHeight / h;
    // A pointer that has slid off the pad keeps the last point used, and with it the direction.
    if (at.x() < 0 || at.x() > w || at.y() < 0 || at.y() > h) {
        x = m_nArrowPadLastX;
        y = m_nArrowPadLastY;
    }
    m_nArrowPadLastX = x;
    m_nArrowPadLastY = y;
    const int zone = ArrowPadZone(x, y);
    switch (zone) {
    case kPadUp: OnArrowUp(true); break;
    case kPadDown: OnArrowDown(true); break;
    case kPadLeft: OnArrowLeft(true); break;
    case kPadRight: OnArrowRight(true); break;
    default: break;
    }
    return zone;
}
