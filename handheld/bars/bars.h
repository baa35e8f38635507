#pragma once
// The four bars of the main frame: the tab bar with its pages (bottom), the key-control bar (bottom, in
// place of the tab bar), the control panel (right) and the two-marker result bar (top).
#include "handheld/bars/dialogbar.h"

#include <array>

class CTraceList;

class CMainTabBar : public CDialogBar {
public:
    explicit CMainTabBar(QWidget* parent);
    QObject* m_pNotifyWnd = nullptr;
    void SetThirdTabText(const QString& text);
};

class CControlPanel : public CDialogBar {
public:
    enum Group { kFiles = 0, kMeasurement = 1, kMarkerMethod = 2 };
    explicit CControlPanel(QWidget* parent);

    QObject* m_pNotifyWnd = nullptr;
    std::array<uint8_t, 3> m_bGroupExpanded{};

    // Set-up after creation.
    void SetupPanel();
    // Moves the column buttons into (FALSE) or out of (TRUE) the panel's visible column.
    void SlideButtons(bool out);
    void ExpandGroup(int group, bool expand);
    bool IsGroupExpanded(int group) const { return group >= 0 && group < 3 && m_bGroupExpanded[static_cast<size_t>(group)]; }
    void FillTraceTree(const CTraceList* list);
    bool SelectNextTrace();
    bool SelectPrevTrace();
};

class CMarkerResultBar : public CDialogBar {
public:
    explicit CMarkerResultBar(QWidget* parent);
    // The entry chosen in the method box, -1 for none.
    int GetMethodIndex() const { return m_nMethodIndex; }
    int m_nMethodIndex = -1;
};

class CKeyControlBar : public CDialogBar {
public:
    explicit CKeyControlBar(QWidget* parent);
    void UpdateActionTexts() {}
};
