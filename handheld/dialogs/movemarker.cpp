/*
 * Moves the markers of one event in the graph through a small floating window, and registers the
 * makers of the view's floating windows. Keys, buttons and the arrow pad end in the view's arrow
 * handlers, in the key-mode switch or in SwitchTarget, whose rules are free functions without
 * widgets. Open copies the request, shows the window and lets InitForEvent hand the starting
 * marker to the view. Until OK the moves live in the view's markers alone; OK turns them into
 * event times, Cancel has the view restore them. Create has to run before Open, which uses the
 * controls it makes.
 */
#include "handheld/dialogs/movemarker.h"

#include "analysis/events/measure.h"
#include "common/trace/sordata.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/controls/repeat.h"
#include "handheld/dialogs/floatdlgs.h"
#include "handheld/doc/doc.h"
#include "handheld/doc/docdialogs.h"
#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"

#include <QFontMetrics>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <string>

namespace hh {

// An ordinary event runs c, B, b, a, A and back to c (2, 3, 4, 0, 1). The first event swaps
// between B and b, and a target outside that pair, say 2, lands on 3. The end event runs c, a, A,
// so a target of 3 or 4 falls back to 2.
int NextMoveTarget(int target, bool firstEvent, bool endEvent) {
    if (firstEvent) return target == 3 ? 4 : 3;
    if (endEvent) {
        switch (target) {
        case 2: return 0;
        case 0: return 1;
        default: return 2; // from A, B or b
        }
    }
    switch (target) {
    case 2: return 3;
    case 3: return 4;
    case 4: return 0;
    case 0: return 1;
    default: return 2;
    }
}

const char* MoveTargetSuffix(int target) {
    static const char* const names[] = {" - a", " - A", " - c", " - B", " - b"};
    return target >= 0 && target < 5 ? names[target] : "";
}

// The regions overlap near the middle, so the order of the tests decides: (45, 35) lies in both
// the up and the left region and gives VK_UP. The centre, such as (57, 45), belongs to none and
// gives 0. The bounds fit a pad of 120 by 95 pixels and do not scale with `size`.
int ArrowPadKey(QPoint point, QPoint size, QPoint last, QPoint* used) {
    // A held stylus dragged off the pad keeps repeating what it pressed last.
    if (point.x() < 0 || point.x() > size.x() || point.y() < 0 || point.y() > size.y()) point = last;
    // Handing back the substituted point lets the caller pass it in again as `last`: after (100,
    // 45), a drag to (130, 45) yields (100, 45) and so VK_RIGHT for as long as it is held.
    if (used) *used = point;
    const int x = point.x(), y = point.y();
    if (x > 39 && x < 77 && y > 0 && y < 42) return VK_UP;
    if (x > 39 && x < 77 && y > 49 && y < 90) return VK_DOWN;
    if (x > 0 && x < 50 && y > 29 && y < 63) return VK_LEFT;
    if (x > 64 && x < 112 && y > 29 && y < 63) return VK_RIGHT;
    return 0;
}

} // namespace hh

namespace {

using hh::Ctl;

constexpr int kPadWidth = 120, kPadHeight = 95; // the pad's picture, pixels
constexpr unsigned kBlue = RGB(0, 0, 255), kBlack = RGB(0, 0, 0);
// The window's width in pixels: the template's controls are laid out for the device's font, ours for the
// program's, so that every caption stays whole. Its height follows the target button's.
constexpr int kWidth = 334;

// The event is still one of the trace's own (a trace replaced meanwhile leaves nothing to write).
bool OwnsEvent(TSorData* trace, const TSorBlockKeyEvents1E* event) {
    // The event pointer is compared, not dereferenced, so the check also works for an event whose
    // trace is gone. A missing trace, event or event block counts as not owned.
    if (!trace || !event || !trace->keyEvents) return false;
    TSorBlockKeyEvents& events = *trace->keyEvents;
    for (int i = 0; i < events.events.count; ++i)
        if (events.GetEvent(i) == event) return true;
    return false;
}

} // namespace

CMoveMarkerWindow::CMoveMarkerWindow(QWidget* parent) : CMoveMarkerDlg(parent) {}

bool CMoveMarkerWindow::Create() {
    SetTemplate(212, 86, hh::Frame::Border);
    m_font = hh::TahomaFont(14, 700);
    // The target button holds its two-line captions inside its three frame lines with room to spare.
    const int targetHeight = std::max(38, 2 * QFontMetrics(m_font).lineSpacing() + 2 * (hh::kEdge + 5 + hh::kCaptionRoom) + 2);
    // The rest of the layout follows from the target button's height: at 38 pixels OK starts at 46
    // + 38 + 3 = 87, the window is 87 + 28 + 4 = 119 high and the pad's frame starts at (119 - 95
    // - 4) / 2 = 10.
    const int okTop = 46 + targetHeight + 3, height = okTop + 28 + 4;
    MoveWindow(0, 0, kWidth, height);
    auto place = [this](QWidget* w, int x, int y, int cx, int cy) { MoveChild(w, TRect(x, y, x + cx, y + cy)); };

    place(AddItem({kGroup, Ctl::GroupBox, u"", 3, 1, 139, 29}), 4, 2, 194, 40);
    m_edtPosition = static_cast<QLineEdit*>(AddItem({kPosition, Ctl::Edit, u"", 10, 12, 93, 14}));
    m_edtPosition->setReadOnly(true);
    m_edtPosition->setAlignment(Qt::AlignCenter);
    place(m_edtPosition, 12, 17, 130, 21);
    place(AddItem({-1, Ctl::Static, u"km", 108, 14, 29, 12}), 148, 20, 40, 16);

    m_btnTarget = new CFrameButton(kBlack);
    AddItem(m_btnTarget, {kTarget, Ctl::Button, u"", 3, 34, 106, 28});
    place(m_btnTarget, 4, 46, 150, targetHeight);
    m_btnKeyMode = new QPushButton();
    m_btnKeyMode->setIcon(QIcon(hh::Bitmap(294, QSize(28, 28))));
    m_btnKeyMode->setIconSize(QSize(28, 28));
    m_btnKeyMode->setFlat(true);
    AddItem(m_btnKeyMode, {kKeyMode, Ctl::Button, u"", 114, 37, 24, 20});
    place(m_btnKeyMode, 162, 46 + (targetHeight - 28) / 2, 30, 28);
    place(AddItem({kOK, Ctl::Button, u"", 3, 64, 68, 22}), 4, okTop, 96, 28);
    place(AddItem({kCancel, Ctl::Button, u"", 74, 64, 68, 22}), 102, okTop, 96, 28);

    // The pad in the middle of the window's height.
    const int padTop = (height - kPadHeight - 4) / 2;
    auto* frame = new QFrame();
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    AddItem(frame, {-1, Ctl::Static, nullptr, 146, 8, 100, 72});
    place(frame, 204, padTop, kPadWidth + 4, kPadHeight + 4);
    m_stcPad = new CRepeatStatic();
    m_stcPad->setPixmap(hh::Bitmap(329, QSize(kPadWidth, kPadHeight)));
    m_stcPad->SetRepeatOffControl(true);
    AddItem(m_stcPad, {kPad, Ctl::Static, nullptr, 148, 10, 97, 69});
    place(m_stcPad, 206, padTop + 2, kPadWidth, kPadHeight);
    connect(m_stcPad, &CRepeatStatic::clicked, this, [this] { OnCommand(kPad); });

    // The keys stay with the window: a tap on a control gives it no focus of its own.
    for (QWidget* w : Client()->findChildren<QWidget*>()) w->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    LoadTexts("russian");
    return CreateModeless(false);
}

void CMoveMarkerWindow::LoadTexts(const char*) {
    SetDlgItemText(kGroup, hh::Str(35066));
    SetDlgItemText(kCancel, hh::Str(34993));
    SetDlgItemText(kOK, hh::Str(34992));
}

void CMoveMarkerWindow::Open(const TMoveMarkerRequest& request) {
    m_pEvent = request.pEvent;
    m_bEndEvent = request.endEvent;
    m_bFirstEvent = request.firstEvent;
    for (int k = 0; k < 5; ++k) m_adPositions[static_cast<size_t>(k)] = k < request.markerCount ? request.positions[k] : 0.0;
    show();
    raise();
    InitForEvent();
    setFocus();
}

void CMoveMarkerWindow::InitForEvent() {
    m_btnTarget->setFont(m_font);
    LoadTexts("russian");
    if (m_pView) {
        // Into the marker mode from the event table's, which shows the mode's text.
        m_pView->m_nKeyMode = 3;
        NextKeyMode();
    }
    m_nSelected = hh::FirstMoveTarget(m_bFirstEvent);
    // This comes after NextKeyMode so that the caption with the marker's suffix is the one that
    // stays; on the first event it ends in " - B".
    SetKeyModeText(hh::Str(32885) + QString::fromLatin1(hh::MoveTargetSuffix(m_nSelected)));
    SetFrameColor(m_bFirstEvent ? kBlue : kBlack);
    UpdatePosition();
    if (!m_pView) return;
    m_pView->m_nActiveMarker = m_nSelected;
    m_pView->m_nLastActiveMarker = m_nSelected;
    m_pView->SelectNextMarker(true);
}

void CMoveMarkerWindow::SwitchTarget() {
    m_nSelected = hh::NextMoveTarget(m_nSelected, m_bFirstEvent, m_bEndEvent);
    if (!m_pView) return;
    m_pView->m_nActiveMarker = m_nSelected;
    m_pView->m_nLastActiveMarker = m_nSelected;
    m_pView->SelectNextMarker(true);
}

void CMoveMarkerWindow::OnArrowPad() {
    QPoint used;
    const int vk = hh::ArrowPadKey(m_stcPad->LastPointer(), QPoint(m_stcPad->width(), m_stcPad->height()), m_ptLastPad, &used);
    // Stored even when the point gave no arrow, so a drag off the pad from its centre repeats
    // nothing. At first it is (0, 0), which lies in no region.
    m_ptLastPad = used;
    // Up and Down go through the key handler because their meaning depends on the key mode; Left
    // and Right go straight to the view.
    if (vk == VK_UP || vk == VK_DOWN) PreTranslateKey(vk);
    else if (vk == VK_LEFT && m_pView) m_pView->OnArrowLeft(true);
    else if (vk == VK_RIGHT && m_pView) m_pView->OnArrowRight(true);
}

void CMoveMarkerWindow::UpdatePosition() {
    CMoveMarkerDlg::UpdatePosition();
    if (m_edtPosition) m_edtPosition->setText(m_strPosition);
}

void CMoveMarkerWindow::SetKeyModeText(const QString& text) {
    CMoveMarkerDlg::SetKeyModeText(text);
    if (m_btnTarget) m_btnTarget->setText(text);
}

void CMoveMarkerWindow::SetFrameColor(unsigned colour) {
    CMoveMarkerDlg::SetFrameColor(colour);
    if (m_btnTarget) m_btnTarget->SetFrameColor(colour);
}

// These are the seven keys PreTranslateKey handles; a key added to one switch belongs in the other
// too.
bool CMoveMarkerWindow::TakesKey(int vk) const {
    switch (vk) {
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_TAB:
    case VK_RETURN:
    case VK_ESCAPE: return true;
    default: return false;
    }
}

bool CMoveMarkerWindow::PreTranslateKey(int vk) {
    // Mode 0 is the marker mode, where Up and Down both step the target forward; in the other
    // modes they go to the view.
    const bool markerMode = m_pView && m_pView->m_nKeyMode == 0;
    switch (vk) {
    case VK_LEFT:
        if (m_pView) m_pView->OnArrowLeft(true);
        return true;
    case VK_RIGHT:
        if (m_pView) m_pView->OnArrowRight(true);
        return true;
    case VK_UP:
        if (markerMode) SwitchTarget();
        else if (m_pView) m_pView->OnArrowUp(true);
        return true;
    case VK_DOWN:
        if (markerMode) SwitchTarget();
        else if (m_pView) m_pView->OnArrowDown(true);
        return true;
    case VK_TAB: NextKeyMode(); return true;
    case VK_RETURN: OnOK(); return true;
    case VK_ESCAPE: OnCancel(); return true;
    default: return false;
    }
}

void CMoveMarkerWindow::OnCommand(int id) {
    switch (id) {
    case kTarget: SwitchTarget(); break;
    case kKeyMode: NextKeyMode(); break;
    case kPad: OnArrowPad(); break;
    default: break;
    }
}

void CMoveMarkerWindow::OnOK() {
    CLumetraDoc* doc = g_pDoc;
    TSorData* trace = doc ? doc->m_pTraceList->GetActiveSorData() : nullptr;
    if (m_pView && OwnsEvent(trace, m_pEvent)) {
        // Event times count from the trace's user offset (as the view places the event back on its
        // markers), truncated and kept within the points.
        auto time = [&](int i) {
            // Marker positions are divided by 10000 to get kilometres, so 25000 is 2.5 km.
            const double km = m_pView->m_markerSet.GetMarker(i)->GetPosition() / 10000.0;
            return trace->StoredTimeOf(trace->DistanceToTime(km));
        };
        // Marker 2 gives the event's own time; the other four fill ML in the order a, A, B, b, and
        // the fifth entry is cleared.
        m_pEvent->EPT = time(2);
        std::string code = m_pEvent->EC.text;
        // Just the first two characters change: "1F9999" becomes "0M9999", or "0D9999" for the end
        // event. A shorter code is padded first so that both indices exist; an empty one ends as
        // "0M".
        if (code.size() < 2) code.resize(2, '9');
        code[0] = '0';
        code[1] = m_bEndEvent ? 'D' : 'M';
        m_pEvent->EC = code.c_str();
        m_pEvent->ML[0] = time(0);
        m_pEvent->ML[1] = time(1);
        m_pEvent->ML[2] = time(3);
        m_pEvent->ML[3] = time(4);
        m_pEvent->ML[4] = 0;
        RecalcEvent(trace, m_pEvent, 0);
    }
    // Close clears m_pEvent, so it has to follow the writing. It also runs when the event was not
    // found, and then nothing has been stored.
    Close();
    if (!doc) return;
    doc->UpdateAllViews(10);
    if (m_pView) m_pView->setFocus();
}

void CMoveMarkerWindow::OnCancel() {
    Close();
    if (m_pView) m_pView->RestoreMarkersBeforeMove();
}

// The window is hidden, not destroyed, because Open shows the same one for the next event. Without
// the pointer a later OK fails OwnsEvent until Open sets a new event.
void CMoveMarkerWindow::Close() {
    hide();
    m_pEvent = nullptr;
    if (g_pDoc) g_pDoc->EnableMainControls();
}

void InstallMoveMarkerDlg() {
    g_makeMoveMarkerDlg = [](QWidget* parent, CLumetraView* view) -> CMoveMarkerDlg* {
        auto* dlg = new CMoveMarkerWindow(parent);
        dlg->m_pView = view;
        dlg->Create();
        return dlg;
    };
    g_makeFullScreenBtnDlg = [](QWidget* parent) -> CFullScreenBtnDlg* {
        auto* button = new CFullScreenBtnWindow(parent);
        button->CreateModeless(false);
        return button;
    };
    g_makeKeyModeHintDlg = [](QWidget* parent) -> CKeyModeHintDlg* {
        auto* hint = new CKeyModeHintWindow(parent);
        hint->CreateModeless(false);
        return hint;
    };
    if (TraceDialogs().moveMarker) return; // a test's own
    // The document and its view are looked up at each call and not captured, so a replaced
    // document is followed. False tells the caller that there is no window of this class to open.
    TraceDialogs().moveMarker = [](const TMoveMarkerRequest& request) {
        CLumetraView* view = g_pDoc ? g_pDoc->m_pFirstView : nullptr;
        auto* dlg = view ? dynamic_cast<CMoveMarkerWindow*>(view->m_pMoveMarkerDlg.data()) : nullptr;
        if (!dlg) return false;
        dlg->Open(request);
        return true;
    };
}
