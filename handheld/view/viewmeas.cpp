// The measurement run as the view shows it: the run's messages set the control panel's measurement
// buttons, the progress strip of the tab bar, the controls that must rest while a run fills the trace,
// and the board controller's running signal; the view keeps the last measured traces for the buffer
// window and the battery picture of the tab bar. Every handler runs on the GUI thread (the run waits in
// its synchronised send).
#include "handheld/view/view.h"

#include "common/base/logfile.h"
#include "common/trace/sordata.h"
#include "common/trace/sorfigures.h"
#include "handheld/bars/bars.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/filedlg/tracefiles.h"
#include "handheld/kit/look.h"
#include "handheld/kit/msgdialogs.h"
#include "handheld/kit/question.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/kit/timers.h"
#include "handheld/meas/meassession.h"
#include "handheld/util/globals.h"
#include "handheld/view/tracelist.h"
#include "platform/ce/power.h"
#include "platform/core/cp1251.h"
#include "platform/device/device.h"

#include <QLabel>
#include <QProgressBar>

#include <algorithm>
#include <cstdio>

std::function<int(QWidget*, const std::vector<CTraceItem*>&, int&)> g_runMeasBufferDlg;

namespace {

constexpr int kStartButton = 1044;
constexpr int kAbortButton = 1046;
constexpr int kLiveButton = 1048;
constexpr int kStatePicture = 1113;
constexpr int kGroupButtons[] = {1045, 1290, 1048, 1049};
constexpr int kGroupShift = 35;
constexpr int kProgressBar = 1197;
constexpr int kProgressText = 1192;
constexpr int kMeasTimeText = 1016;
constexpr int kAnalysisControls[] = {1013, 1017, 1281, 1282, 1226, 1283, 1229, 1284, 1132};
constexpr int kMarksControls[] = {1249, 1250, 1251, 1252};
constexpr int kTreeButtons[] = {CControlPanel::kRemove, CControlPanel::kToFront};
constexpr int kErrorText = 35145;
constexpr int kErrorTextNoAnswer = 35182;
constexpr int kSavedText = 34965;
constexpr int kNotSavedText = 34966;
constexpr int kNoFolderText = 34967;
constexpr int kSavedTitle = 32967;
constexpr int kListFullText = 34964;
constexpr int kGroupQuestion = 35184;
constexpr int kBatteryPeriodMs = 60000;

} // namespace

void CLumetraView::UpdateAllViews(int hint) {
    if (m_updateAllViews)
        m_updateAllViews(hint);
    else
        OnUpdate(hint);
}

intptr_t CLumetraView::OnMeasMessage(int message, intptr_t wParam, intptr_t lParam) {
    switch (message) {
    case WM_MEAS_STARTED: return OnMeasStarted();
    case WM_MEAS_PROGRESS: return OnMeasProgress(wParam, lParam);
    case WM_MEAS_PAUSED: return OnMeasPaused(wParam);
    case WM_MEAS_FINISHED: return OnMeasFinished(wParam);
    case WM_MEAS_ERROR: return OnMeasError(lParam);
    case WM_MEAS_SAVED: return OnMeasSaved(wParam, lParam);
    case WM_MEAS_AUTOANALYSIS: return OnMeasAutoAnalysis(lParam);
    default: return 0;
    }
}

namespace {

// The run's controls of the bars, as far as the frame has them.
struct TMeasControls {
    CControlPanel* panel;
    CMainTabBar* tabs;
    QWidget* Panel(int id) const { return panel ? panel->GetDlgItem(id) : nullptr; }
    QProgressBar* Bar() const { return tabs ? dynamic_cast<QProgressBar*>(tabs->m_wndProgress.GetDlgItem(kProgressBar)) : nullptr; }
    void SetPanelText(int id, const char* text) const {
        if (panel) panel->SetDlgItemText(id, QString::fromLatin1(text));
    }
    void MoveGroup(int dy) const {
        for (int id : kGroupButtons)
            if (QWidget* w = Panel(id)) w->move(w->x(), w->y() + dy);
        if (panel) panel->ExpandGroup(CControlPanel::kMeasurement, false);
    }
    void SetStatePicture(int bitmap) const {
        if (auto* picture = dynamic_cast<QLabel*>(Panel(kStatePicture))) picture->setPixmap(hh::Bitmap(bitmap, picture->size()));
    }
    // The controls that edit or analyse the trace rest while a run fills it.
    void EnableEditing(bool enable) const {
        if (tabs) {
            for (int id : kAnalysisControls)
                if (QWidget* w = tabs->m_wndAnalysisPage.GetDlgItem(id)) w->setEnabled(enable);
            for (int id : kMarksControls)
                if (QWidget* w = tabs->m_wndMarksPage.GetDlgItem(id)) w->setEnabled(enable);
        }
        for (int id : kTreeButtons)
            if (QWidget* w = Panel(id)) w->setVisible(enable);
    }
};

// "Time=" or "Nav=" of a measured trace.
QString MeasTimeText(const TSorData& trace) {
    const int32_t time = GetAveragingTime(trace);
    char text[48];
    if (trace.ozmParams && trace.ozmParams->IsFast())
        std::snprintf(text, sizeof text, "Time=%02.1f", time / 10.0);
    else if (trace.ozmParams && trace.ozmParams->IsAveragingByTime())
        std::snprintf(text, sizeof text, "Time=%02d:%02d", time / 600, (time / 10) % 60);
    else
        std::snprintf(text, sizeof text, "Nav=%d", GetAveragingCount(trace));
    return QString::fromLatin1(text);
}

} // namespace

intptr_t CLumetraView::OnMeasStarted() {
    const TMeasControls c{m_pControlPanel, m_pTabBar};
    if (m_pKeyControlBar) m_pKeyControlBar->UpdateActionTexts();
    c.SetPanelText(kStartButton, "Meas Pause");
    if (QWidget* abort = c.Panel(kAbortButton)) {
        c.SetPanelText(kAbortButton, "Meas Abort");
        abort->show();
        abort->raise();
    }
    QWidget* start = c.Panel(kStartButton);
    // A second start while shifted (a resumed pause) keeps the buttons where they are.
    if (start && !start->isHidden() && !s_bMeasGroupShifted) {
        s_bMeasGroupShifted = 1;
        start->hide();
        c.MoveGroup(-kGroupShift);
    }
    c.SetStatePicture(246);
    if (QWidget* abort = c.Panel(kAbortButton)) abort->show();
    if (start) start->hide();
    if (m_pTabBar) m_pTabBar->m_wndProgress.show();
    c.EnableEditing(false);
    if (QProgressBar* bar = c.Bar()) bar->setValue(bar->minimum());
    // The figures of the panel belong to the trace shown before: until the run delivers its own, none.
    if (m_pAnalysisPage) m_pAnalysisPage->ClearFigures();
    // The run's traces are new: markers the user does not move while it runs go onto their backscatter.
    m_anDefaultMarkers = {m_markerSet.GetMarker(1)->GetPosition(), m_markerSet.GetMarker(3)->GetPosition()};
    SendBoardCommand(true);
    return 1;
}

intptr_t CLumetraView::OnMeasProgress(intptr_t wParam, intptr_t lParam) {
    HideKeyHelp();
    if (lParam && m_bFirstMeasTrace && m_pTraceList) {
        Bind();
        m_model.SetLimitsAndWindow(m_pTraceList->m_nStartX, m_pTraceList->m_nEndX, m_pTraceList->m_nMinY,
                                   m_pTraceList->m_nMaxY);
        RestoreZoom();
        m_bFirstMeasTrace = 0;
        if (m_pControlPanel) m_pControlPanel->FillTraceTree(m_pTraceList);
    } else if (lParam && m_pTraceList && m_pControlPanel && m_pControlPanel->m_nItemCount != m_pTraceList->GetCount()) {
        // A later wavelength's trace went in at the list's top: the tree's lines would name the wrong traces.
        m_pControlPanel->FillTraceTree(m_pTraceList);
    }
    if (lParam) {
        UpdateAllViews(0);
        // The panel follows the trace being measured, cycle by cycle.
        UpdateStatusLine();
    }
    auto* session = reinterpret_cast<CMeasSession*>(wParam);
    if (!session) return 1;
    const TMeasControls c{m_pControlPanel, m_pTabBar};
    QProgressBar* bar = c.Bar();
    if (bar) bar->show();
    const TSorData* trace = session->GetTrace();
    QString text;
    if (!trace || !trace->fxdParams) {
        if (bar) bar->setValue(bar->minimum());
    } else {
        // The averaging scale is already out of the count done; a scale of 0 counts as 1.
        const int scale = trace->ozmParams && trace->ozmParams->NASF ? trace->ozmParams->NASF : 1;
        const int done = static_cast<int>(trace->fxdParams->NAV) / scale;
        const int requested = trace->workRecord.PlannedSteps;
        if (bar) {
            if (session->m_bLive) {
                const int step = bar->maximum() == 4 && bar->value() >= 1 && bar->value() < 4 ? bar->value() + 1 : 1;
                bar->setRange(0, 4);
                bar->setValue(step);
            } else {
                bar->setRange(0, std::max(0, requested) * 100);
                bar->setValue(std::clamp(done * 100, 0, bar->maximum()));
            }
        }
        text = QStringLiteral("%1/%2").arg(done).arg(requested);
    }
    if (m_pTabBar) m_pTabBar->m_wndProgress.SetDlgItemText(kProgressText, text);
    return 1;
}

namespace {
enum class RunEnd { Paused, Finished, Error };
}

// What a pause, the end and an error of a run share.
static void EndRunControls(CLumetraView& view, RunEnd end, intptr_t wParam) {
    const TMeasControls c{view.m_pControlPanel, view.m_pTabBar};
    if (view.m_pMeasActive) *view.m_pMeasActive = 0;
    if (end != RunEnd::Paused) view.m_bFirstMeasTrace = 1;
    if (view.m_pKeyControlBar) view.m_pKeyControlBar->UpdateActionTexts();
    QWidget* start = c.Panel(kStartButton);
    QWidget* abort = c.Panel(kAbortButton);
    if (end == RunEnd::Paused) {
        c.SetPanelText(kStartButton, "Meas Resume");
        if (start) start->show();
        c.SetPanelText(kAbortButton, "Meas Abort");
        if (abort) abort->hide();
    } else {
        c.SetPanelText(kStartButton, "Meas Start");
        if (start) {
            start->show();
            start->raise();
        }
        if (abort) abort->hide();
    }
    if (auto* b = dynamic_cast<CMultiStateButton*>(abort)) {
        b->SetBitmaps({271, 280});
        b->SetState(0, false);
        b->setEnabled(true);
    }
    if (auto* b = dynamic_cast<CMultiStateButton*>(c.Panel(kLiveButton))) {
        b->SetBitmaps({273, 272});
        b->SetState(0, false);
        b->update();
    }
    if (end != RunEnd::Paused && CLumetraView::s_bMeasGroupShifted) {
        c.MoveGroup(kGroupShift);
        CLumetraView::s_bMeasGroupShifted = 0;
    }
    c.SetStatePicture(247);
    if (view.m_pTabBar) view.m_pTabBar->m_wndProgress.hide();
    if (QProgressBar* bar = c.Bar()) bar->hide();
    c.EnableEditing(true);
    // The panel was cleared for the run's figures: a run that ended before it delivered any (refused, or
    // the board lost at once) gives it back those of the trace shown.
    view.UpdateStatusLine();
    if (end == RunEnd::Error) return;
    const auto* session = reinterpret_cast<const CMeasSession*>(wParam);
    const TSorData* trace = session ? session->GetTrace() : nullptr;
    if (trace && trace->fxdParams && view.m_pAnalysisPage) {
        view.m_pAnalysisPage->m_strInfo5 = MeasTimeText(*trace);
        view.m_pAnalysisPage->DoDataExchange(false);
    }
    if (view.m_pTabBar) view.m_pTabBar->m_wndProgress.SetDlgItemText(kProgressText, QString());
}

intptr_t CLumetraView::OnMeasPaused(intptr_t wParam) {
    EndRunControls(*this, RunEnd::Paused, wParam);
    SendBoardCommand(false);
    return 1;
}

intptr_t CLumetraView::OnMeasFinished(intptr_t wParam) {
    EndRunControls(*this, RunEnd::Finished, wParam);
    SendBoardCommand(false);
    return 1;
}

intptr_t CLumetraView::OnMeasError(intptr_t code) {
    // The engine's device errors are 814 + the board module's code; 42: a pulse its board cannot fire.
    constexpr intptr_t kPulseRefused = 814 + 42;
    const QString text = code == kPulseRefused
                             ? QStringLiteral("Импульс короче наименьшего, который даёт прибор:\nвыберите более длинный импульс.")
                             : hh::Str(code == -1 ? kErrorTextNoAnswer : kErrorText);
    const QString title = QStringLiteral("Ошибка измерения");
    // Said where a run without a screen, and the log afterwards, show it too, with the engine's code.
    const std::string line = (title + QStringLiteral(" (код %1): ").arg(code) + QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '))).toStdString();
    std::fprintf(stderr, "Lumetra: %s\n", line.c_str());
    if (g_pLogFile) g_pLogFile->Error('M', "measurement error", plat::Utf8ToCp1251(line).c_str());
    CMessageDlg message(this, text, title);
    message.setProperty("lumetraEchoed", true); // said above with its code: not echoed twice
    EndRunControls(*this, RunEnd::Error, 0);
    SendBoardCommand(false);
    message.DoModal();
    return 0;
}

intptr_t CLumetraView::OnMeasSaved(intptr_t wParam, intptr_t lParam) {
    CTraceItem* first = m_pTraceList && m_pTraceList->GetCount() > 0 ? m_pTraceList->GetItem(0) : nullptr;
    const QString path = first ? QString::fromStdU16String(first->m_strPath.text) : QString();
    if (lParam == 1) {
        // wParam: what the user is told besides, where the trace took another name than planned.
        const auto* note = reinterpret_cast<const QString*>(wParam);
        if (note && m_pControlPanel) m_pControlPanel->FillTraceTree(m_pTraceList);
        ShowNotice(hh::Str(kSavedText) + path + (note ? QStringLiteral("\n") + *note : QString()), hh::Str(kSavedTitle),
                   note ? 5 : 3, this);
    } else if (lParam == kMeasSaveFailed) {
        // The trace lost its planned name: the tree shows the name it has now, and the box the reason.
        if (m_pControlPanel) m_pControlPanel->FillTraceTree(m_pTraceList);
        ShowNotice(hh::Str(kNotSavedText) + QLatin1Char('\n') + hh::WriteFailureText(static_cast<int>(wParam)),
                   hh::Str(kSavedTitle), 3, this);
    } else {
        if (m_pControlPanel) m_pControlPanel->FillTraceTree(m_pTraceList);
        ShowNotice(hh::Str(wParam ? kNoFolderText : kNotSavedText), hh::Str(kSavedTitle), 1, this);
    }
    return 1;
}

intptr_t CLumetraView::OnMeasAutoAnalysis(intptr_t lParam) {
    if (m_onAutoAnalysis) m_onAutoAnalysis(lParam);
    // The slot's measurement is over (run to its end or stopped): the panel names the trace's own
    // figures, those its file will store, no longer the run's.
    if (ActiveItem()) UpdateStatusLine();
    // The wavelength's trace is complete and analysed: its fibre's end is known, its backscatter clear of
    // the first steps' noise.
    if (MarkersUnmoved() && ActiveItem()) {
        PlaceMarkersOnBackscatter();
        UpdateAllViews(1);
        Repaint(false);
    }
    return lParam;
}

void CLumetraView::TraceNamesChanged() {
    if (m_pControlPanel) m_pControlPanel->FillTraceTree(m_pTraceList);
    m_bRedrawTraces = 1;
    update();
}

// ---- board controller ----

void CLumetraView::SendBoardCommand(bool running) {
    if (!m_hBoardController) return;
    m_hBoardController->SetReplyTimeout(kBoardReplyMs);
    const uint8_t in[3] = {static_cast<uint8_t>(running ? 0xDA : 0xDB), 0, 0};
    uint8_t out[3] = {};
    size_t returned = 0;
    int err = 0;
    // The controller only lights the indicator: what it answers changes nothing.
    (void)m_hBoardController->Control(kBoardCommandCode, in, sizeof in, out, sizeof out, returned, err);
}

// ---- battery ----

int CLumetraView::BatteryBitmapOf(int acLineStatus, int percent) {
    int level = std::clamp(percent * 6 / 100, 0, 5);
    if (acLineStatus == plat::ce::AC_LINE_ONLINE) level = -1;
    return 366 - level;
}

void CLumetraView::UpdateBatteryIndicator() {
    const plat::ce::PowerStatus status = plat::ce::GetPowerStatus();
    m_nBatteryBitmap = BatteryBitmapOf(status.acLineStatus, status.batteryLifePercent);
    if (m_pTabBar && m_pTabBar->m_staticBattery) {
        const QSize size = m_pTabBar->m_staticBattery->size();
        m_pTabBar->SetBatteryBitmap(hh::Bitmap(m_nBatteryBitmap, size.isEmpty() ? QSize(hh::DluToPixelsX(24), hh::DluToPixelsY(12)) : size));
    }
    if (m_nBatteryTimer) hh::Timers().Stop(m_nBatteryTimer);
    m_nBatteryTimer = hh::Timers().Start(kBatteryPeriodMs, [this] { UpdateBatteryIndicator(); });
}

void CLumetraView::StartMeasIndicators() {
    UpdateBatteryIndicator();
    SendBoardCommand(false);
}

void CLumetraView::StopMeasIndicators() {
    if (m_nBatteryTimer) hh::Timers().Stop(m_nBatteryTimer);
    m_nBatteryTimer = 0;
    SendBoardCommand(false);
}

// ---- measurement buffer ----

void CLumetraView::AddToMeasBuffer(CTraceItem* item) {
    Record("AddToMeasBuffer");
    if (static_cast<int>(m_measBuffer.size()) >= kMeasBufferSize) m_measBuffer.pop_back();
    m_measBuffer.emplace(m_measBuffer.begin(), item);
}

CTraceItem* CLumetraView::MeasBufferCopy(const std::u16string& file, int group) {
    for (const auto& item : m_measBuffer)
        if (item->m_nGroup == group && std::u16string(item->m_strPath.text, static_cast<size_t>(item->m_strPath.length)) == file)
            return item.get();
    return nullptr;
}

void CLumetraView::OnMeasBuffer() {
    if (m_pControlPanel) m_pControlPanel->ExpandGroup(CControlPanel::kMeasurement, false);
    if (g_pMeasSession && g_pMeasSession->IsRunning()) return;
    if (!m_pTraceList) return;
    if (!g_runMeasBufferDlg) {
        ShowNotice(QStringLiteral("Окно «Буфер измерений» в этой версии программы недоступно."), QStringLiteral("!"), 3, nullptr);
        return;
    }
    std::vector<CTraceItem*> buffer;
    for (const auto& item : m_measBuffer) buffer.push_back(item.get());
    int chosen = -1;
    if (g_runMeasBufferDlg(this, buffer, chosen) != IDOK || chosen < 0 || chosen >= static_cast<int>(buffer.size())) return;
    if (m_pTraceList->GetCount() >= CTraceList::kMaxTraces) {
        ShowNotice(hh::Str(kListFullText), QStringLiteral("!"), 5, nullptr);
        return;
    }
    auto copyOf = [this](CTraceItem* entry) {
        auto* copy = new CTraceItem;
        *copy = *entry;
        if (m_pTraceList->Add(copy, false)) return true;
        delete copy;
        return false;
    };
    copyOf(buffer[static_cast<size_t>(chosen)]);
    m_pTraceList->m_nActive = m_pTraceList->GetCount() - 1;
    // The other wavelengths of the same run: one answer, Yes or No, holds for the rest; Cancel skips
    // this one and asks again at the next.
    enum { Unasked, Yes, No } answer = Unasked;
    const int group = buffer[static_cast<size_t>(chosen)]->m_nGroup;
    for (size_t i = 0; i < buffer.size(); ++i) {
        if (static_cast<int>(i) == chosen || buffer[i]->m_nGroup != group || answer == No) continue;
        if (answer == Unasked) {
            CQuestionDlg question(this, hh::Str(kGroupQuestion), true, QStringLiteral("Группа рефлектограмм"));
            if (question.DoModal() != IDOK) continue;
            answer = question.m_bYes ? Yes : No;
            if (answer == No) continue;
        }
        copyOf(buffer[i]);
    }
    if (m_pControlPanel) m_pControlPanel->FillTraceTree(m_pTraceList);
    m_bRedrawTraces = 1;
    HideKeyHelp();
    update();
}
