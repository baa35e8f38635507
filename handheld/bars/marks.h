#pragma once
// The tab bar's second page: the event table of the active trace as two lists on an inner tab (events and
// sections), and the buttons that create, delete and move event marks. The view fills the lists and keeps
// the selection in step with the event strip under the graph.
#include "handheld/bars/barview.h"
#include "handheld/bars/dialogbar.h"

#include <array>

class CFrameButton;
class CMultiStateButton;
class QTabBar;
class QTreeWidget;

// One list of the page: a header strip (a one-row list used for its column headers) over a body without
// header, with the same columns: a row's cells stand under their headers. Where the page is narrower than
// the columns' widths, the columns give up the room their headers leave free, so that the last one stays
// whole beside the body's scroll bar.
class CListPageBase : public CDialogBar {
public:
    CListPageBase(int templateId, int headerId, int bodyId, QWidget* parent);
    QTreeWidget* m_lstHeader = nullptr;
    QTreeWidget* m_lstBody = nullptr;
    // The header pictures, one set per distance unit (placeholders).
    std::array<int, 3> m_imgHeaders{};

protected:
    struct TColumn {
        QString text;
        int picture; // header picture, 0 for a text column
        int base, extra;
    };
    void InsertColumns(const std::vector<TColumn>& columns, Qt::Alignment align);
    void resizeEvent(QResizeEvent* e) override;

private:
    // The columns' widths for the page's width, the headers' texts chosen for them.
    void FitColumns();
    std::vector<TColumn> m_columns;
};

class CEventListPage : public CListPageBase {
public:
    explicit CEventListPage(QWidget* parent);
    CBarView** m_ppView = nullptr; // the document's first view
    bool PreTranslateKey(int vk) override;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
};

class CSectionListPage : public CListPageBase {
public:
    explicit CSectionListPage(QWidget* parent);
};

class CEventMarksPage : public CDialogBar {
public:
    enum : int { kTabs = 1245 };
    explicit CEventMarksPage(QWidget* parent);

    QWidget* m_pParent;
    CEventListPage m_pageEvents;
    CSectionListPage m_pageSections;
    CMultiStateButton* m_btnKeyMode = nullptr;
    CFrameButton* m_btnActiveMarker = nullptr;
    QTabBar* m_tabLists = nullptr;
    CBarView* m_pView = nullptr; // the document's first view, set by the frame

    void LoadTexts(const char* textSet) override;
    void ShowListPages(bool hide);
    void Reserved(bool) {}
    void OnSelChangeLists(int tab);

private:
    QRect m_rcTabs; // the tab control's rectangle: the lists stand on it, the tabs along its bottom
};
