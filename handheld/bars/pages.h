#pragma once
// The tab bar's pages: the trace-analysis page (first tab) and the traces page (made hidden and never
// shown). They lay out their controls, set fonts and texts, widen on the wide screen and pass every
// command to their owner.
#include "handheld/bars/dialogbar.h"

class CFrameButton;
class CMultiStateButton;
class CRepeatButton;
class CRepeatStatic;

// The active marker's button and the key-mode button beside it, at the same place on both pages that show
// them (pixels: the column's left edge and the buttons' top). The column stands at the screen's right edge.
int ActiveMarkerColumnLeft();
void PlaceActiveMarkerColumn(CDialogBar& page, int left, int top);

class CAnalysisPage : public CDialogBar {
public:
    explicit CAnalysisPage(QWidget* parent);

    QWidget* m_pParent;
    CRepeatStatic* m_stcArrows = nullptr;
    CFrameButton* m_btnActiveMarker = nullptr;
    QString m_strBackscatter, m_strInfo4, m_strInfo6, m_strInfo7, m_strInfo2, m_strRefIndex, m_strInfo1, m_strInfo5,
        m_strInfo3;
    CMultiStateButton* m_btnKeyMode = nullptr;

    void LoadTexts(const char* textSet) override;
    // The nine strings into their controls (false) or back (true).
    void DoDataExchange(bool save);
    // The nine strings emptied and shown so.
    void ClearFigures();
    void AdjustLayout();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};

class CTracesPage : public CDialogBar {
public:
    explicit CTracesPage(QWidget* parent);

    CRepeatButton* m_btnMarkerLeft = nullptr;  // 1062
    CRepeatButton* m_btnMarkerRight = nullptr; // 1061
    CMultiStateButton* m_btnZoomIn = nullptr;  // 1055
    QString m_strLossValue, m_strLossLabel = "db", m_strDistanceLabel = "R-L,km", m_strAttenuationLabel = "db/km",
        m_strAttenuationValue, m_strDistanceValue;
    // Marker A's position as a distance: bound to no control, the reflectance read-out shows it.
    QString m_strAPosition;

    void DoDataExchange(bool save);
};
