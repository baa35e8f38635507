#include "handheld/view/view.h"

#include "analysis/filter/sorfilter.h"

#include "handheld/controls/repeat.h"
#include "handheld/kit/look.h"
#include "handheld/settings/keyhelp.h"
#include "handheld/util/stringutils.h"
#include "handheld/graph/graphcolors.h"
#include "handheld/view/tracelist.h"

#include <QCoreApplication>
#include <QPainter>
#include <QThread>

CLumetraView::CLumetraView(QWidget* parent) : QWidget(parent) {
    setObjectName("CLumetraView");
    setFocusPolicy(Qt::StrongFocus);
}

CLumetraView::~CLumetraView() = default;

void CLumetraView::OnInitialUpdate(bool openFile) {
    if (m_pKeyHelpDlg) return;
    m_pKeyHelpDlg = new CKeyHelpDlg(this);
    m_pKeyHelpDlg->Create();
    const QRect client = rect();
    m_pKeyHelpDlg->setGeometry(client.left(), client.top(), openFile ? client.width() : client.width() - 110,
                               openFile ? client.height() : client.height() - 138);
    m_pKeyHelpDlg->hide();
    UpdateKeyHelp();
}

void CLumetraView::UpdateKeyHelp() {
    if (m_pKeyHelpDlg)
        m_pKeyHelpDlg->setVisible(!m_bFullScreen && (!m_pTraceList || m_pTraceList->GetCount() == 0));
}

void CLumetraView::HideKeyHelp() {
    if (m_pKeyHelpDlg && m_pKeyHelpDlg->isVisible()) m_pKeyHelpDlg->hide();
}

void CLumetraView::OnUpdate(int hint) {
    m_hints.push_back(hint);
    UpdateKeyHelp();
    update();
}

void CLumetraView::ToggleFullScreen() {
    m_bFullScreen = !m_bFullScreen;
    if (!m_pFrame) return;
    if (m_bFullScreen)
        m_pFrame->ShowMarkerBar();
    else
        m_pFrame->HideMarkerBar();
}

void CLumetraView::OnFilter() {
    TSorData* trace = m_pTraceList ? m_pTraceList->GetActiveSorData() : nullptr;
    if (!trace || !trace->ozmParams) return;
    const bool on = !trace->ozmParams->IsFiltered();
    TSorFilter(trace).ProcessTrace(on ? 5 : 0);
    if (m_pFrame) m_pFrame->FilterChanged(on);
    update();
}

void CLumetraView::NextKeyMode() {
    m_nKeyMode = (m_nKeyMode + 1) % 4;
    if (m_nKeyMode == 3 && m_bFullScreen) m_nKeyMode = 0;
    if (!m_pArrows) return;
    if (m_nKeyMode == 1) {
        savedFirstDelay_ = m_pArrows->GetFirstDelay();
        m_pArrows->SetFirstDelay(1500);
    } else {
        m_pArrows->SetFirstDelay(savedFirstDelay_);
    }
}

void CLumetraView::Record(const char* call) {
    m_measCalls.emplace_back(call);
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++m_nCallsOffGuiThread;
}

int32_t CLumetraView::GetViewStartX() {
    Record("GetViewStartX");
    return m_pTraceList ? m_pTraceList->m_nStartX : 0;
}

int32_t CLumetraView::GetViewEndX() {
    Record("GetViewEndX");
    return m_pTraceList ? m_pTraceList->m_nEndX : 0;
}

void CLumetraView::AddToMeasBuffer(CTraceItem* item) {
    Record("AddToMeasBuffer");
    m_measBuffer.emplace_back(item);
}

intptr_t CLumetraView::OnMessage(int message, intptr_t wParam, intptr_t lParam) {
    m_messages.push_back({message, wParam, lParam});
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++m_nCallsOffGuiThread;
    // The analysis message's flag travels in lParam.
    if (message == WM_MEAS_AUTOANALYSIS && m_onAutoAnalysis) m_onAutoAnalysis(lParam);
    update();
    return 0;
}

bool CLumetraView::OnCmdMsg(int id) {
    switch (id) {
    case ID_KEY_ENTER:
        m_commands.push_back(id);
        if (m_bKeyControl && m_pFrame && m_pFrame->KeyControlKey(id)) return true;
        m_bKeyControl = 1;
        if (m_pFrame) m_pFrame->ShowKeyControlBar();
        return true;
    case ID_KEY_ESCAPE:
        m_commands.push_back(id);
        m_bKeyControl = 0;
        if (m_pFrame) m_pFrame->HideKeyControlBar();
        return true;
    case ID_NEXT_KEY_MODE:
    case ID_KEY_MODE_BUTTON:
    case ID_KEY_MODE_BUTTON2:
        m_commands.push_back(id);
        NextKeyMode();
        return true;
    case ID_PREV_TRACE:
    case ID_NEXT_TRACE:
        m_commands.push_back(id);
        if (m_pFrame) m_pFrame->SelectNextTrace(id == ID_NEXT_TRACE);
        return true;
    case ID_KEY_LEFT: case ID_KEY_RIGHT: case ID_KEY_UP: case ID_KEY_DOWN:
        m_commands.push_back(id);
        if (m_bKeyControl && m_pFrame) m_pFrame->KeyControlKey(id);
        return true;
    case ID_FILTER:
        m_commands.push_back(id);
        OnFilter();
        return true;
    case ID_KEY_SHIFT:
    case ID_ACTIVE_MARKER: case ID_ARROWS: case ID_TEMPLATE_MENU: case ID_TEMPLATE_MENU2:
    case ID_EVENT_MARKERS: case ID_MARKS_MENU: case ID_MARKER_LEFT: case ID_MARKER_L: case ID_MARKER_RIGHT:
    case ID_ZOOM_IN: case ID_ZOOM_OUT: case ID_FULL_TRACE: case ID_MEAS_BUFFER:
        m_commands.push_back(id);
        return true;
    default:
        return m_pNextTarget && m_pNextTarget->OnCmdMsg(id);
    }
}

bool CLumetraView::event(QEvent* e) {
    if (DispatchPosted(e, *this)) return true;
    return QWidget::event(e);
}

void CLumetraView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const bool inverted = m_pInvertBackground && *m_pInvertBackground;
    p.fillRect(rect(), inverted ? Qt::black : Qt::white);
    if (!m_pTraceList) return;
    p.setFont(hh::TahomaFont(13, 700));
    int y = 20;
    for (int i = 0; i < m_pTraceList->GetCount(); ++i) {
        CTraceItem* item = m_pTraceList->GetItem(i);
        if (!item->m_bVisible) continue;
        TColor c = item->m_crColor;
        if (inverted) c = ~c & 0xFFFFFF;
        p.setPen(ToQColor(c));
        p.drawText(10, y, QString::fromStdU16String(item->GetTitle().text));
        y += 18;
    }
}
