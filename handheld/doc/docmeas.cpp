// The document's measurement commands, the analysis of the active trace, the trace dialogs and the
// settings menu.
#include "handheld/doc/doc.h"
#include "handheld/doc/docdialogs.h"

#include "analysis/filter/sorfilter.h"
#include "common/trace/sordata.h"
#include "common/units/distunit.h"
#include "handheld/app/app.h"
#include "handheld/app/mainframe.h"
#include "handheld/controls/actionmenu.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/meas/measmodule.h"
#include "handheld/util/globals.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/view/tracelist.h"
#include "handheld/view/view.h"
#include "platform/ce/device.h"

#include <QCursor>

#include <vector>

TTraceDialogs& TraceDialogs() {
    static TTraceDialogs dialogs;
    return dialogs;
}

namespace {

constexpr int kMeasGroup = 1;
constexpr int kNoticeFull = 34964;
constexpr int kNoticeAnalysed = 35122;

bool Running() { return g_pMeasSession && g_pMeasSession->IsRunning(); }

// A window this build of the program does not have: the user is told which, by its title.
int Missing(const QString& window) {
    ShowNotice(QStringLiteral("Окно «%1» в этой версии программы недоступно.").arg(window), QStringLiteral("!"), 3, nullptr);
    return IDCANCEL;
}

} // namespace

CMainFrame* CLumetraDoc::Frame() const { return m_pApp ? m_pApp->MainFrame() : nullptr; }

void CLumetraDoc::CollapseMeasGroup() {
    if (CMainFrame* frame = Frame()) frame->m_wndControlPanel.ExpandGroup(kMeasGroup, false);
}

bool CLumetraDoc::EngineReady() {
    CMainFrame* frame = Frame();
    if (!frame) return false;
    if (!frame->m_bEngineReady) SendMessage(frame, WM_DEVICE_STARTUP);
    return frame->m_bEngineReady != 0 && g_pMeasSession;
}

bool CLumetraDoc::RoomForMeasurement() {
    if (m_pTraceList->GetCount() < CTraceList::kMaxTraces) return true;
    ShowNotice(hh::Str(kNoticeFull), QStringLiteral("!"), 5, nullptr);
    return false;
}

void CLumetraDoc::StartMeasurement() {
    m_bMeasuring = 1;
    if (m_pFirstView) m_pFirstView->SaveZoom();
    // The controller sets its running flag only once its thread runs: the list is emptied first.
    if (m_bClearRefList) OnRemoveAllTraces();
    g_pMeasSession->Start();
}

void CLumetraDoc::SetLiveButton(bool liveLook) {
    CMainFrame* frame = Frame();
    auto* button = frame ? dynamic_cast<CMultiStateButton*>(frame->m_wndControlPanel.GetDlgItem(ID_MEAS_LIVE)) : nullptr;
    if (!button) return;
    if (liveLook)
        button->SetBitmaps({273, 272});
    else
        button->SetBitmaps({279, 278});
    button->SetState(0, false);
}

// A running measurement is dealt with first (stopped); the list limit holds only for a new one.
void CLumetraDoc::OnMeasStart() {
    CollapseMeasGroup();
    if (!EngineReady()) return;
    if (g_pMeasSession->IsRunning()) {
        g_pMeasSession->Stop();
        return;
    }
    if (!RoomForMeasurement()) return;
    g_pMeasSession->m_bLive = 0;
    StartMeasurement();
}

void CLumetraDoc::OnMeasLive() {
    CollapseMeasGroup();
    if (!EngineReady()) return;
    if (g_pMeasSession->IsRunning()) {
        SetLiveButton(g_pMeasSession->m_bLive != 0);
        g_pMeasSession->RequestModeSwitch();
    } else {
        if (!RoomForMeasurement()) return;
        g_pMeasSession->m_bLive = 1;
        StartMeasurement();
        SetLiveButton(false);
    }
    if (CMainFrame* frame = Frame())
        if (QWidget* live = frame->m_wndControlPanel.GetDlgItem(ID_MEAS_LIVE)) live->update();
}

void CLumetraDoc::OnMeasStop() {
    CollapseMeasGroup();
    if (CMainFrame* frame = Frame())
        if (auto* abort = dynamic_cast<CMultiStateButton*>(frame->m_wndControlPanel.GetDlgItem(ID_MEAS_STOP))) {
            abort->SetBitmaps({349, 349});
            abort->SetState(0, false);
            abort->setEnabled(false);
        }
    if (g_pMeasSession) g_pMeasSession->Stop();
}

void CLumetraDoc::OnMeasParams() {
    CollapseMeasGroup();
    // The dialog talks to the engine, which a running measurement uses from its own thread.
    if (Running()) return;
    if (TraceDialogs().measParams)
        TraceDialogs().measParams();
    else
        Missing(QStringLiteral("Параметры измерения"));
    CollapseMeasGroup();
}

void CLumetraDoc::AnalyseActive(int code, const char16_t* backup, bool keepFilter) {
    TSorData* trace = m_pTraceList->GetActiveSorData();
    if (!trace) return;
    // The trace's own thresholds, given to the analysis as they stand.
    TTH thresholds;
    thresholds.ReadFromTrace(*trace);
    thresholds.GivenThresholds = 1;
    TAutoData request;
    request.trace = trace;
    request.thresholds = &thresholds;
    const bool filtered = keepFilter && trace->ozmParams && trace->ozmParams->IsFiltered();
    // The trace as it was before this kind of analysis; a failed copy does not stop the analysis.
    if (const plat::ce::HostPath file = plat::ce::ToHostPath(backup)) trace->SaveToFile(file.path.c_str(), "wb");
    int in = 0;
    void* out = &request;
    if (g_pMeasModule) g_pMeasModule->ServiceFunction(code, &in, &out);
    TSorFilter filter(trace);
    filter.ProcessTrace(filtered ? 5 : 0);
}

void CLumetraDoc::ProcessMeasuredTrace() {
    if (m_pTraceList->GetCount() == 0) return;
    AnalyseActive(721, u"/Hard Disk/beforAuto1.sor", false);
    UpdateAllViews(10);
}

void CLumetraDoc::OnApplyAutoAnalysis() {
    if (m_pTraceList->GetCount() == 0) {
        OnAnalysisParams();
        return;
    }
    CWaitDlg wait(nullptr);
    wait.Create();
    wait.ShowWindow(true);
    AnalyseActive(714, u"/Hard Disk/beforAuto2.sor", true);
    wait.ShowWindow(false);
    wait.DestroyWindow();
    if (!Running()) ShowNotice(hh::Str(kNoticeAnalysed), QStringLiteral("!"), 1, nullptr);
    UpdateAllViews(10);
}

void CLumetraDoc::OnAnalysisMenu() {
    CActionMenu menu;
    hh::LoadMenuResource(325, menu);
    menu.ConvertToOwnerDraw(&menu);
    // At the stylus, the menu's bottom edge there; the choice comes back as a command of the view.
    const QPoint at = QCursor::pos() - hh::ScreenOrigin();
    const int command = menu.TrackPopupMenu(hh::TPM_BOTTOMALIGN | hh::TPM_RETURNCMD, at, m_pFirstView);
    if (command <= 0) return;
    if (m_pFirstView)
        m_pFirstView->OnCmdMsg(command);
    else
        OnCmdMsg(command);
}

void CLumetraDoc::OnAnalysisParams() {
    if (Running()) return;
    const int page = m_pTraceList->GetCount() == 0 ? 1 : 0;
    if (TraceDialogs().analysisParams)
        TraceDialogs().analysisParams(m_pFirstView, page);
    else
        Missing(QStringLiteral("Параметры анализа"));
}

void CLumetraDoc::OnChangeRefIndex() {
    if (m_pTraceList->GetCount() == 0 || Running()) return;
    const int result = TraceDialogs().refIndex ? TraceDialogs().refIndex(m_pFirstView) : Missing(QStringLiteral("Показатель преломления"));
    if (result != IDOK) return;
    m_bTracesChanged = 1;
    UpdateAllViews(9);
}

void CLumetraDoc::OnChangeBackscatter() {
    if (m_pTraceList->GetCount() == 0 || Running()) return;
    const int result = TraceDialogs().backscatter ? TraceDialogs().backscatter(m_pFirstView) : Missing(QStringLiteral("Коэффициент обратного рассеяния"));
    if (result == IDOK) UpdateAllViews(11);
}

void CLumetraDoc::OnTraceInfo() {
    if (m_pTraceList->GetCount() == 0) return;
    CTraceItem* active = m_pTraceList->GetActiveItem();
    std::vector<CTraceItem*> items{active};
    for (int i = 0; i < m_pTraceList->GetCount(); ++i) {
        CTraceItem* item = m_pTraceList->GetItem(i);
        if (item != active && item->m_nGroup == active->m_nGroup) items.push_back(item);
    }
    const int viewOnly = Running() ? 1 : 0;
    if (TraceDialogs().traceInfo)
        TraceDialogs().traceInfo(viewOnly, static_cast<int>(items.size()), items.data());
    else
        Missing(QStringLiteral("Информация о рефлектограмме"));
}

void CLumetraDoc::OnChangeSettings() {
    const uint8_t inverted = m_bInvertBackground;
    const int unit = g_pDistanceUnit ? g_pDistanceUnit->GetType() : 0;
    if (TraceDialogs().settingsMenu)
        TraceDialogs().settingsMenu();
    else
        Missing(QStringLiteral("Настройки"));
    // The trace settings' OK has made the pens and redrawn the views; the tree takes the new colours.
    if (m_bInvertBackground != inverted) RefillTraceTree();
    if (g_pDistanceUnit && g_pDistanceUnit->GetType() != unit) UpdateAllViews(14);
}
