/*
 * Builds the bottom bar and keeps one of its stacked pages on view. A tap on a tab reaches
 * OnTabSelChange, which swaps the pages and then posts WM_TAB_SELECTED to m_pNotifyWnd. The marks
 * tab opens only while m_pTraceList holds a trace. Both pointers start null and are set from
 * outside: without a list the tab is refused, without a notify window nothing is posted. The
 * docked and floating sizes live here too, and CalcDynamicLayout answers from them.
 */
#include "handheld/bars/tabbar.h"

#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"
#include "handheld/kit/strings.h"
#include "handheld/view/tracelist.h"

#include <algorithm>

#include <QLabel>
#include <QResizeEvent>
#include <QProgressBar>

CMainTabBar::CMainTabBar(QWidget* parent, bool changeDockedSize)
    : CDialogBar(152, 516, 93, parent), m_wndMarksPage(Client()), m_wndAnalysisPage(Client()),
      m_wndTracesPage(Client()), m_wndProgress(259, 78, 14, Client()), m_bChangeDockedSize(changeDockedSize) {
    using hh::Ctl;
    m_tabCtrl = new COwnerTabCtrl(Client());
    AddItem(m_tabCtrl, {kTabs, Ctl::Static, u"", 0, 0, 516, 16});
    AddItem({kBatteryLabel, Ctl::StaticRight, u"", 205, 3, 42, 10});
    m_staticBattery = new QLabel(Client());
    AddItem(m_staticBattery, {kBattery, Ctl::Static, u"", 249, 2, 24, 12});
    // The battery picture must exist by now, as LoadTexts also places it. The tab control still
    // lacks its font and tabs here, so PlaceBattery runs again at the end.
    LoadTexts("russian");
    const QFont font = hh::TahomaFont(16, 700);
    m_tabCtrl->setFont(font);
    m_tabCtrl->SetFontsFrom(font);
    m_tabCtrl->addTab(hh::Str(32883));
    m_tabCtrl->addTab(hh::Str(32882));
    m_tabCtrl->setCurrentIndex(0);
    m_tabCtrl->adjustSize();
    m_tabCtrl->resize(m_tabCtrl->sizeHint().width(), m_tabCtrl->sizeHint().height());

    // The pages stand under the tab headers; the bar is as tall as the headers and the tallest page, so
    // that no page runs past the bottom of the screen.
    const int top = m_tabCtrl->height() + 3;
    int pageHeight = 0;
    for (CDialogBar* page : Pages()) {
        page->move(0, top);
        pageHeight = std::max(pageHeight, page->TemplateSize().height());
    }
    SetBarSize(QSize(TemplateSize().width(), top + pageHeight));
    // Read after SetBarSize, so both sizes start from the height worked out above.
    m_sizeDocked = m_sizeFloating = TemplateSize();

    // The progress strip at the right end of the screen.
    auto* progress = new QProgressBar(m_wndProgress.Client());
    m_wndProgress.AddItem(progress, {1197, Ctl::Static, u"", 2, 2, 44, 10});
    m_wndProgress.AddItem({1192, Ctl::Static, u"", 48, 2, 28, 10});
    const QSize strip = m_wndProgress.TemplateSize();
    // Flush with the right edge: a strip 100 wide on an 800 screen starts at 700 and ends at pixel
    // 799.
    m_wndProgress.setGeometry(hh::ScreenWidth() - strip.width(), 0, strip.width(), strip.height());
    m_wndProgress.raise();
    m_wndProgress.hide();

    m_wndAnalysisPage.show();
    m_wndTracesPage.hide();
    m_wndMarksPage.hide();
    m_wndAnalysisPage.raise();
    SetBatteryBitmap(hh::Bitmap(366, QSize(hh::DluToPixelsX(24), hh::DluToPixelsY(12))));
    m_staticBattery->raise();
    PlaceBattery();
    // Connected last, because adding the first tab already emits currentChanged and would post a
    // selection nobody made.
    QObject::connect(m_tabCtrl, &QTabBar::currentChanged, this, [this](int tab) { OnTabSelChange(tab); });
}

// The text set is ignored. The null check lets this run before the battery picture exists.
void CMainTabBar::LoadTexts(const char*) {
    SetDlgItemText(kBatteryLabel, hh::Str(35164));
    if (m_staticBattery) PlaceBattery();
}

std::array<CDialogBar*, 3> CMainTabBar::Pages() { return {&m_wndAnalysisPage, &m_wndMarksPage, &m_wndTracesPage}; }

// Needs the tab control's final size. Both items are centred on the header row: a row of 30 and a
// label of 20 give y = 5.
void CMainTabBar::PlaceBattery() {
    // Beside the tab headers, not under them, its caption as wide as its text.
    QWidget* label = GetDlgItem(kBatteryLabel);
    const int row = m_tabCtrl->height();
    const int labelWidth = label->fontMetrics().horizontalAdvance(hh::WindowText(label)) + 4;
    const int labelHeight = label->fontMetrics().height() + 2;
    const int x = m_tabCtrl->x() + m_tabCtrl->width() + 6;
    label->setGeometry(x, (row - labelHeight) / 2, labelWidth, labelHeight);
    const QSize picture = m_staticBattery->size();
    m_staticBattery->move(x + labelWidth + 2, (row - picture.height()) / 2);
}

// A page never gets narrower than its template, and its height stays the template's whatever the
// bar's.
void CMainTabBar::resizeEvent(QResizeEvent* e) {
    CDialogBar::resizeEvent(e);
    // The pages take the bar's width: the wide screen's layout moves their controls to the right.
    for (CDialogBar* page : Pages()) page->resize(std::max(width(), page->TemplateSize().width()), page->TemplateSize().height());
}

void CMainTabBar::SetThirdTabText(const QString& text) {
    if (m_tabCtrl->count() > 2) m_tabCtrl->setTabText(2, text.left(256).left(100));
}

void CMainTabBar::SetBatteryBitmap(const QPixmap& bitmap) {
    m_bmpBattery = bitmap;
    m_staticBattery->setPixmap(m_bmpBattery);
}

QSize CMainTabBar::CalcDynamicLayout(int length, unsigned mode) {
    const bool horizontal = (mode & LM_HORZ) != 0;
    // Docked, the stored size is returned and length is ignored; with LM_STRETCH the bar takes
    // 32767 along its edge and keeps its own thickness.
    if (mode & (LM_HORZDOCK | LM_VERTDOCK)) {
        if (mode & LM_STRETCH)
            return horizontal ? QSize(32767, m_sizeDocked.height()) : QSize(m_sizeDocked.width(), 32767);
        return m_sizeDocked;
    }
    // A zero or negative length only asks for the floating size. Otherwise length is the new
    // height with LM_LENGTHY and the new width without it, so 300 with LM_LENGTHY sets the height
    // to 300.
    if (length > 0) {
        if (mode & LM_LENGTHY)
            m_sizeFloating.setHeight(length);
        else
            m_sizeFloating.setWidth(length);
        if (m_bChangeDockedSize) {
            if (mode & LM_LENGTHY)
                m_sizeDocked.setHeight(length);
            else
                m_sizeDocked.setWidth(length);
        }
    }
    return m_sizeFloating;
}

void CMainTabBar::OnTabSelChange(int tab) {
    // setCurrentIndex below emits currentChanged at once and re-enters this method; without the
    // flag, the bounce back to tab 0 would post a message.
    if (reselecting_) return;
    if (tab == 1 && (!m_pTraceList || m_pTraceList->GetCount() == 0)) {
        reselecting_ = true;
        m_tabCtrl->setCurrentIndex(0);
        reselecting_ = false;
        return;
    }
    if (tab == 1) {
        m_wndMarksPage.show();
        m_wndMarksPage.raise();
        m_wndAnalysisPage.hide();
        m_wndTracesPage.hide();
    } else {
        m_wndAnalysisPage.show();
        m_wndAnalysisPage.raise();
        m_wndMarksPage.hide();
        m_wndTracesPage.hide();
    }
    // Posted after the pages have changed, with the tab index as wParam; a refused tap never gets
    // here.
    if (m_pNotifyWnd) PostMessage(m_pNotifyWnd, WM_TAB_SELECTED, tab);
}
