#pragma once
// The control panel at the right edge: three collapsible groups of picture buttons (files, measurement,
// marker method), the three two-marker value fields, and the tree of loaded traces with a colour swatch
// and a visibility box per trace.
#include "handheld/bars/dialogbar.h"

#include <array>
#include <cstdint>

class CColorEdit;
class CColorStatic;
class CTraceList;
class QTreeWidget;
class QTreeWidgetItem;

// The tree's selection moved (WM_TREE_ITEM_SELECTED to the notify window, lParam points to it): action 0
// when the program moved it (a refill, the next or previous ticked trace), 1 when the user did.
struct TTreeSelChange {
    int action = 0;
    QTreeWidgetItem* oldItem = nullptr;
    QTreeWidgetItem* newItem = nullptr;
};

class CControlPanel : public CDialogBar {
public:
    enum Group { kFiles = 0, kMeasurement = 1, kMarkerMethod = 2 };
    enum : int { kTree = 1222, kFrame = 1223, kToFront = 1228, kRemove = 1064 };

    explicit CControlPanel(QWidget* parent);

    int m_nItemCount = 0;
    QObject* m_pNotifyWnd = nullptr;     // receives WM_TRACE_VISIBILITY (the view)
    const uint8_t* m_pInvertBackground = nullptr; // the document's setting
    std::array<uint8_t, 3> m_bGroupExpanded{};
    CColorStatic* m_frame = nullptr;
    std::array<CColorEdit*, 3> m_fields{}; // 1001, 1002, 1003
    QTreeWidget* m_tree = nullptr;
    // The three read-out rows: values 1001 to 1003, captions 1220, 1008, 1221 (the view writes them).
    QString m_strDistanceValue, m_strLossValue, m_strAttenuationValue;
    QString m_strDistanceLabel = "B-A,km", m_strLossLabel = "dB", m_strAttenuationLabel = "dB/km";
    // The six strings into the controls (false) or back (true).
    void DoDataExchange(bool save);

    // Set-up after creation.
    void SetupPanel();
    // Moves the column buttons into (false) or one panel width out of (true) the visible column.
    void SlideButtons(bool out);
    void ExpandGroup(int group, bool expand);
    bool IsGroupExpanded(int group) const {
        return group >= 0 && group < 3 && m_bGroupExpanded[static_cast<size_t>(group)];
    }
    void FillTraceTree(const CTraceList* list);
    bool SelectNextTrace();
    bool SelectPrevTrace();
    // The item of a trace index, null when none.
    QTreeWidgetItem* TreeItem(int index) const;

    intptr_t OnMessage(int message, intptr_t wParam, intptr_t lParam) override;
    void OnLButtonDown(QPoint at) override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    int PanelWidth() const { return TemplateSize().width(); }
    void MoveSideways(int id, bool out);
    void Raise(std::initializer_list<int> ids);
    void ShowSelectionBold();
    void OpenTraceMenu(QPoint treePos);
    bool filling_ = false;
    bool programSelect_ = false; // the selection moves by the program
};
