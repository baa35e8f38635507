#pragma once
// The bar along the bottom edge: two tabs over the analysis page and the event-marks page, the battery
// picture and the measurement progress strip.
#include "handheld/bars/dialogbar.h"
#include "handheld/bars/marks.h"
#include "handheld/bars/pages.h"

#include <array>

class COwnerTabCtrl;
class CTraceList;
class QLabel;
class QProgressBar;

class CMainTabBar : public CDialogBar {
public:
    enum : int { kTabs = 1075, kBattery = 1376, kBatteryLabel = 1380 };
    // Layout modes of the framework's docking.
    enum : unsigned { LM_STRETCH = 0x01, LM_HORZ = 0x04, LM_MRUWIDTH = 0x08, LM_HORZDOCK = 0x10, LM_VERTDOCK = 0x20,
                      LM_LENGTHY = 0x40, LM_COMMIT = 0x80 };

    CMainTabBar(QWidget* parent, bool changeDockedSize = true);

    QPixmap m_bmpBattery;
    QObject* m_pNotifyWnd = nullptr;          // receives WM_TAB_SELECTED (the view)
    const CTraceList* m_pTraceList = nullptr; // the document's traces
    CEventMarksPage m_wndMarksPage;
    CAnalysisPage m_wndAnalysisPage;
    CTracesPage m_wndTracesPage;
    CDialogBar m_wndProgress;
    QLabel* m_staticBattery = nullptr;
    COwnerTabCtrl* m_tabCtrl = nullptr;
    QSize m_sizeDocked, m_sizeFloating;
    bool m_bChangeDockedSize;

    void LoadTexts(const char* textSet) override;
    void SetThirdTabText(const QString& text);
    void SetBatteryBitmap(const QPixmap& bitmap);
    // The size the bar asks for along (length) and across its edge.
    QSize CalcDynamicLayout(int length, unsigned mode);
    void OnTabSelChange(int tab);

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    std::array<CDialogBar*, 3> Pages();
    void PlaceBattery();
    bool reselecting_ = false;
};
