/*
 * Keeps a position in eight rings of actions as two numbers, m_nGroup and m_nAction. Picture
 * clicks arrive in OnCommand and tab clicks in OnSelChangeGroup; both move the position and let
 * UpdateActionTexts rewrite the caption and action texts. ExecuteAction turns the position into a
 * command for the document, the view or the main window. The texts and ring lengths come from
 * kGroupTable but the commands from the switch in ExecuteAction, so both must keep the same order.
 * The constructor does not call UpdateActionTexts, which must run before the first step because it
 * sets m_nActionCount.
 */
#include "handheld/bars/keybar.h"

#include "handheld/controls/colorctl.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/look.h"
#include "handheld/kit/strings.h"
#include "handheld/meas/measmodule.h"

#include <QLabel>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace {

// Commands of the document (its command map) and of the main window that the actions raise.
enum : int {
    kFileOpen = 1085, kFileAdd = 1084, kFileSave = 1199, kMeasStart = 1044, kMeasLive = 1048, kMeasParams = 1045,
    kMarker2Point = 9034, kMarkerLsa = 9033, kMarkerSplice = 9032, kMarkerRefl = 9031, kMarkerOrl = 9030,
    kCreateMark = 1336, kDeleteMark = 32948, kMoveMark = 32949, kAnalysisParams = 32933, kRefIndex = 1281,
    kBackscatter = 1282, kApplyAuto = 1226, kTraceInfo = 1131, kToFront = 1228, kRemoveActive = 1064,
    kRemoveAll = 32927, kChangeSettings = 1133, kAppExit = 32776,
};

// The first three fields are string numbers, and an action's text is firstAction plus its place in
// the ring. The fourth group, with first action 32951 and count 6, therefore uses strings 32951 to
// 32956, which must stay consecutive.
struct TGroup {
    int tab, caption, firstAction, count;
};
const TGroup kGroupTable[CKeyControlBar::kGroupCount] = {
    {32917, 32917, 32921, 4}, {32918, 32918, 32935, 4}, {34948, 34948, 33949, 5}, {32919, 32919, 32951, 6},
    {32947, 32948, 32974, 8}, {32920, 32920, 32992, 5}, {34955, 34955, 33966, 1}, {34956, 34956, 34957, 1},
};
// Row numbers of kGroupTable. The first three groups appear in the code as plain 0, 1 and 2, so
// moving a row means changing these constants and those numbers together.
constexpr int kGroupMarks = 3, kGroupAnalysis = 4, kGroupTraces = 5, kGroupScreen = 6, kGroupSettings = 7;
// Place of the filter in the analysis ring; it has to match case 6 of that group in ExecuteAction,
// or the changed text would stand on another action.
constexpr int kFilterAction = 6;
constexpr int kStopMeasurement = 34954, kRemoveFilter = 32904, kWindowedScreen = 33967;
constexpr int kMeasAveraged = 32921, kMeasLiveText = 32922, kMeasParamsText = 32923, kMeasBuffer = 32924;

// No session object counts as not measuring. Callers may use g_pMeasSession without another null
// check once this has answered true.
bool MeasurementRunning() { return g_pMeasSession && g_pMeasSession->IsRunning(); }

} // namespace

CKeyControlBar::CKeyControlBar(QWidget* parent) : CDialogBar(382, 367, 90, parent) {
    using hh::Ctl;
    AddItem({65535, Ctl::GroupBox, u"", 0, 0, 367, 94});
    m_tabGroups = new COwnerTabCtrl(Client());
    AddItem(m_tabGroups, {kGroups, Ctl::Static, u"", 2, 0, 361, 18});
    const struct {
        int id, bitmap, x, y;
    } pictures[] = {{kPrevGroupPicture, 303, 89, 19}, {kNextGroupPicture, 302, 239, 19},
                    {kPrevActionPicture, 301, 67, 43}, {kNextActionPicture, 300, 67, 70}};
    for (const auto& p : pictures) {
        auto* picture = new CMultiStateButton(Client());
        picture->SetBitmaps({p.bitmap});
        picture->SetState(0, true);
        // The pictures, like the action button below, refuse the focus, so a click on them does
        // not take the keyboard away from the widget that has it.
        picture->setFocusPolicy(Qt::NoFocus);
        AddItem(picture, {p.id, Ctl::Button, u"", p.x, p.y, 20, 20});
    }
    m_stcGroup = new CColorStatic(Client());
    m_stcGroup->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    AddItem(m_stcGroup, {kCaption, Ctl::StaticCentre, u"", 115, 21, 118, 13});
    m_stcNext = new CColorStatic(Client());
    // The previous action above the current one and the next below: Up and Down, as the hint says.
    AddItem(m_stcNext, {kNextText, Ctl::Static, u"", 125, 76, 119, 11});
    QWidget* action = AddItem({kAction, Ctl::Button, u"Запустить измерение без усреднений", 92, 58, 170, 16});
    action->setFocusPolicy(Qt::NoFocus);
    m_stcPrev = new CColorStatic(Client());
    AddItem(m_stcPrev, {kPrevText, Ctl::Static, u"", 124, 45, 120, 11});
    AddItem({kHelpLeft, Ctl::StaticCentre, u"", 9, 36, 51, 51});
    AddItem({kHelpRight, Ctl::StaticCentre, u"", 273, 28, 89, 60});
    AddItem({kClose, Ctl::Button, u"Закрыть", 323, 73, 40, 16})->hide();
    for (int id : {kHelpLeft, kHelpRight})
        if (auto* help = Item<QLabel>(id)) help->setWordWrap(true);

    // Taken once, before any stretching. resizeEvent computes from these places and not from the
    // current ones, so rounding does not add up over repeated resizes. A control added to the
    // client after this line would not be in the map and would keep its place.
    for (QWidget* w : Client()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) templatePlaces_[w] = w->geometry();
    // The group's caption in a size that keeps the longest ("Анализ рефлектограмм") whole, and tabs small
    // enough that all eight stand in the row.
    m_font = hh::TahomaFont(16, 700);
    m_tabGroups->setFont(hh::TahomaFont(IsWideScreen() ? 11 : 10, 700));
    for (int id : {kHelpLeft, kHelpRight}) GetDlgItem(id)->setFont(hh::TahomaFont(11, 400));
    m_tabGroups->setUsesScrollButtons(false);
    m_tabGroups->setExpanding(true);
    LoadTexts("russian");
    m_stcGroup->setFont(m_font);
    m_stcGroup->SetTextColor(RGB(255, 0, 0));
    m_stcPrev->SetTextColor(RGB(0, 135, 0));
    m_stcNext->SetTextColor(RGB(0, 135, 0));
    m_tabGroups->SetFontsFrom(m_tabGroups->font());
    for (const TGroup& g : kGroupTable) {
        const int tab = m_tabGroups->addTab(hh::Str(g.tab));
        m_tabGroups->setTabData(tab, hh::Str(g.tab));
    }
    SelectGroupTab();
    // Connected last, because Qt already reports a current tab when the first one is added, and
    // that must not reach the handler while the bar is being built.
    QObject::connect(m_tabGroups, &QTabBar::currentChanged, this, [this](int tab) { OnSelChangeGroup(tab); });
}

void CKeyControlBar::resizeEvent(QResizeEvent* e) {
    CDialogBar::resizeEvent(e);
    // The template fills the narrow screen's width; on a wider bar its columns spread in proportion, the
    // texts widening with them and the pictures keeping their size, so the help texts and the actions stay
    // whole. The frame and the tab row take the bar's whole width and height.
    const double scale = std::max(1.0, double(Client()->width()) / TemplateSize().width());
    for (const auto& [w, r] : templatePlaces_) {
        if (w == m_tabGroups) {
            // The left margin is repeated on the right, and the row grows when its tabs ask for
            // more height than the template gave.
            w->setGeometry(r.x(), r.y(), Client()->width() - 2 * r.x(), std::max(r.height(), w->sizeHint().height()));
        } else if (hh::ControlId(w) == 65535) {
            w->setGeometry(Client()->rect());
        } else if (hh::ControlId(w) == kHelpLeft || hh::ControlId(w) == kHelpRight) {
            // The help texts from under the tab row down to the bottom edge.
            const int top = templatePlaces_[m_tabGroups].bottom() + 4;
            w->setGeometry(static_cast<int>(std::lround(r.x() * scale)), top, static_cast<int>(std::lround(r.width() * scale)),
                           Client()->height() - top - 3);
        } else if (dynamic_cast<CMultiStateButton*>(w)) {
            // Only the centre is scaled. At factor 1.5 a picture at x 100 with width 41 has its
            // centre at 120, which moves to 180, so its left edge lands at 160 and it stays in the
            // middle of its stretched column.
            const int centre = static_cast<int>(std::lround(r.center().x() * scale));
            w->move(centre - r.width() / 2, r.y());
        } else {
            w->setGeometry(static_cast<int>(std::lround(r.x() * scale)), r.y(), static_cast<int>(std::lround(r.width() * scale)), r.height());
        }
    }
}

void CKeyControlBar::LoadTexts(const char*) {
    SetDlgItemText(kHelpLeft, hh::Str(35158));
    SetDlgItemText(kHelpRight, hh::Str(35159));
}

void CKeyControlBar::SelectGroupTab() {
    // setCurrentIndex emits currentChanged before it returns. Without the flag OnSelChangeGroup
    // would take the bar's own change for a click, reset the action and write the texts a second
    // time.
    selecting_ = true;
    m_tabGroups->setCurrentIndex(m_nGroup);
    selecting_ = false;
}

void CKeyControlBar::OnSelChangeGroup(int tab) {
    // Qt sends -1 when no tab is current; that must not become an index into kGroupTable.
    if (selecting_ || tab < 0 || tab >= kGroupCount) return;
    m_nGroup = tab;
    m_nAction = 0;
    UpdateActionTexts();
}

void CKeyControlBar::NextAction() {
    // The length is the one UpdateActionTexts last stored for this group. In a ring of four,
    // action 3 steps on to 0, and PrevAction steps from 0 back to 3.
    if (++m_nAction >= m_nActionCount) m_nAction = 0;
    UpdateActionTexts();
}

void CKeyControlBar::PrevAction() {
    if (--m_nAction < 0) m_nAction = m_nActionCount - 1;
    UpdateActionTexts();
}

void CKeyControlBar::NextGroup() {
    // The rings differ in length, so the action has to start again with the group: place 7 exists
    // in the analysis ring but not in the five actions of the traces ring.
    m_nAction = 0;
    if (++m_nGroup >= kGroupCount) m_nGroup = 0;
    SelectGroupTab();
    UpdateActionTexts();
}

void CKeyControlBar::PrevGroup() {
    m_nAction = 0;
    if (--m_nGroup < 0) m_nGroup = kGroupCount - 1;
    SelectGroupTab();
    UpdateActionTexts();
}

void CKeyControlBar::UpdateActionTexts() {
    // The flag is copied because ExecuteAction needs the state from before its toggle. Without a
    // view the bar counts as windowed.
    m_bFullScreenSeen = m_pView ? m_pView->m_bFullScreen : 0;
    const TGroup& g = kGroupTable[m_nGroup];
    m_nActionCount = g.count;
    m_stcGroup->setText(hh::Str(g.caption));

    // These two rings hold a single action, so there are no neighbours to name and dots take their
    // place.
    if (m_nGroup == kGroupScreen || m_nGroup == kGroupSettings) {
        const int text = m_nGroup == kGroupScreen && m_bFullScreenSeen ? kWindowedScreen : g.firstAction;
        SetDlgItemText(kAction, hh::Str(text));
        m_stcPrev->setText("...");
        m_stcNext->setText("...");
        return;
    }

    if (m_nGroup == 0 && MeasurementRunning()) {
        // While measuring the ring shows the stop in place of the start and the other kind of measurement
        // as the one that can be switched to; the buffer keeps its own text between them.
        const int other = g_pMeasSession->m_bLive ? kMeasAveraged : kMeasLiveText;
        // Stands for action 0. With a live measurement running, the middle reads stop, the next
        // text is the averaged measurement and the previous one the parameters. Only the texts
        // change: ExecuteAction still chooses by place, so action 0 raises kMeasStart whether it
        // reads start or stop.
        int current = kStopMeasurement, next = other, prev = kMeasParamsText;
        switch (m_nAction) {
        case 1: current = other, next = kMeasParamsText, prev = kStopMeasurement; break;
        case 2: current = kMeasParamsText, next = kStopMeasurement, prev = other; break;
        case 3: current = kMeasBuffer, next = kStopMeasurement, prev = kMeasParamsText; break;
        default: break;
        }
        SetDlgItemText(kAction, hh::Str(current));
        m_stcNext->setText(hh::Str(next));
        m_stcPrev->setText(hh::Str(prev));
        return;
    }

    // Neighbours wrap at both ends: in a ring of four, action 0 has 3 before it and 1 after it,
    // and action 3 is followed by 0. The early returns above leave these two fields as they were.
    m_nPrevAction = m_nAction - 1 < 0 ? m_nActionCount - 1 : m_nAction - 1;
    m_nNextAction = m_nAction + 1 > m_nActionCount - 1 ? 0 : m_nAction + 1;
    const auto text = [&](int action) {
        // While the filter is on, its entry offers removal instead, also when it is shown as a
        // neighbour. Elsewhere the text is found by adding, so analysis action 2 takes string
        // 32974 + 2 = 32976.
        if (m_nGroup == kGroupAnalysis && action == kFilterAction && m_bFilterOn) return hh::Str(kRemoveFilter);
        return hh::Str(g.firstAction + action);
    };
    SetDlgItemText(kAction, text(m_nAction));
    m_stcPrev->setText(text(m_nPrevAction));
    m_stcNext->setText(text(m_nNextAction));
}

void CKeyControlBar::DocCommand(int id) {
    // Goes straight to the view's next target without asking the view's own OnCmdMsg first.
    // Without a view or a target the command is dropped.
    if (m_pView && m_pView->m_pNextTarget) m_pView->m_pNextTarget->OnCmdMsg(id);
}

void CKeyControlBar::ViewCommand(int id) {
    if (m_pView) m_pView->OnCmdMsg(id);
}

void CKeyControlBar::ExecuteAction() {
    if (m_nGroup < 0 || m_nGroup >= kGroupCount) return;
    // The command arrays below are indexed without further checks and rely on this test. It reads
    // the table and not m_nActionCount, so it also holds before the texts were first written.
    if (m_nAction < 0 || m_nAction >= kGroupTable[m_nGroup].count) return;
    // Marks, analysis and trace actions are ignored during a measurement, although their texts can
    // still be browsed.
    if ((m_nGroup == kGroupMarks || m_nGroup == kGroupAnalysis || m_nGroup == kGroupTraces) && MeasurementRunning())
        return;
    // Actions that open a dialog give the keys back to the bar once it closes.
    bool refocus = false;
    switch (m_nGroup) {
    case 0: {
        const int commands[] = {kMeasStart, kMeasLive, kMeasParams};
        if (m_nAction < 3)
            DocCommand(commands[m_nAction]);
        else
            ViewCommand(CBarView::ID_MEAS_BUFFER);
        // Covers the parameters and the buffer, places 2 and 3; starting a measurement leaves the
        // focus alone.
        refocus = m_nAction >= 2;
        break;
    }
    case 1:
        if (m_nAction < 3) {
            const int commands[] = {kFileOpen, kFileAdd, kFileSave};
            DocCommand(commands[m_nAction]);
        } else {
            // The exit may end the program: nothing of the bar is touched after it.
            RouteCommand(hh::MainWindow() ? static_cast<QObject*>(hh::MainWindow()) : parent(), kAppExit);
            return;
        }
        break;
    case 2: {
        // One entry for each of the five actions that kGroupTable counts for this group. Raising
        // the count without adding a command here would read past the array.
        const int commands[] = {kMarker2Point, kMarkerLsa, kMarkerSplice, kMarkerRefl, kMarkerOrl};
        DocCommand(commands[m_nAction]);
        break;
    }
    case kGroupMarks:
        switch (m_nAction) {
        case 0: if (m_pView) m_pView->SelectNextEvent(); break;
        case 1: if (m_pView) m_pView->SelectPrevEvent(); break;
        case 2: ViewCommand(CBarView::ID_EVENT_MARKERS); break;
        case 3: DocCommand(kCreateMark); break;
        case 4: DocCommand(kDeleteMark); break;
        // Stands for place 5, the last of the ring. A further action added to the table would also
        // end up here until it gets a case of its own.
        default: DocCommand(kMoveMark); break;
        }
        break;
    case kGroupAnalysis:
        switch (m_nAction) {
        case 0: DocCommand(kAnalysisParams), refocus = true; break;
        case 1: DocCommand(kRefIndex), refocus = true; break;
        case 2: DocCommand(kBackscatter), refocus = true; break;
        case 3: DocCommand(kApplyAuto), refocus = true; break;
        case 4: if (m_pView) m_pView->OnCreateTemplate(); break;
        case 5: if (m_pView) m_pView->ApplyTemplate(0); break;
        case 6: ViewCommand(CBarView::ID_FILTER); break;
        default: DocCommand(kTraceInfo), refocus = true; break;
        }
        break;
    case kGroupTraces: {
        const int commands[] = {CBarView::ID_NEXT_TRACE, CBarView::ID_PREV_TRACE};
        if (m_nAction < 2) {
            ViewCommand(commands[m_nAction]);
        } else {
            const int docCommands[] = {kToFront, kRemoveActive, kRemoveAll};
            // Places 2 to 4 map to entries 0 to 2, since the first two actions went to the view
            // above.
            DocCommand(docCommands[m_nAction - 2]);
        }
        break;
    }
    case kGroupScreen:
        // The key help belongs to the windowed view; leaving it for the full screen hides it.
        if (m_pView) {
            // Read before the toggle, because UpdateActionTexts overwrites the flag with the new
            // state, be it at the end of this method or during the switch itself.
            const bool wasFullScreen = m_bFullScreenSeen;
            m_pView->ToggleFullScreen();
            if (!wasFullScreen) m_pView->HideKeyHelp();
        }
        break;
    default:
        DocCommand(kChangeSettings);
        break;
    }
    if (refocus) setFocus();
    // The action may have started or stopped a measurement, changed the filter or the screen.
    if (!isHidden()) UpdateActionTexts();
}

void CKeyControlBar::OnCommand(int id) {
    switch (id) {
    case kAction: ExecuteAction(); break;
    case kNextActionPicture: NextAction(); break;
    case kPrevActionPicture: PrevAction(); break;
    case kPrevGroupPicture: PrevGroup(); break;
    case kNextGroupPicture: NextGroup(); break;
    case kClose: ViewCommand(CBarView::ID_KEY_ESCAPE); break;
    // Ids that are not the bar's own controls climb to the parent through the base class.
    default: CDialogBar::OnCommand(id); break;
    }
}
