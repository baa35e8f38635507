#pragma once
// The add-traces dialog (template 264): the storage tree with an immediate preview, and a list of
// chosen traces, each in the colour it will have in the document's list (the dialog's palette continues
// the document's). At most 9 traces between the two. On IDOK the caller takes GetChosenTraces.
#include "handheld/filedlg/treepane.h"
#include "handheld/kit/dialog.h"
#include "handheld/kit/layout.h"
#include "handheld/view/tracelist.h"

#include <memory>

namespace hh {
class CTapAndHold;
}
class CTraceOverviewDlg;
class QTreeWidget;
class TSorData;

class CAddTracesDlg : public CCenteredDialog {
public:
    static constexpr int kTree = 1205;
    static constexpr int kAdd = 1208;
    static constexpr int kChosen = 1210;
    static constexpr int kRemove = 1209;
    static constexpr int kPreview = 1261;
    static constexpr int kTitle = 1204;
    static constexpr int kInfo = 1211;
    static constexpr int kInformation = 1207;
    static constexpr int kTabKey = 1348;
    static constexpr int kFileMenu = 1347;

    // `palette` is the document's list palette; `invertColors` its inverted-background setting.
    CAddTracesDlg(QWidget* parent, const QString& strPath, int, int nExisting, const CTraceList* document = nullptr,
                  bool invertColors = false);
    ~CAddTracesDlg() override;
    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    intptr_t OnMessage(int message, intptr_t wParam, intptr_t lParam) override;

    void OnAdd();
    void OnRemove();
    void OnInformation();
    void OnFileMenu(QPoint at, unsigned flags);
    // Copies of the chosen traces, with their colours, into `dst`.
    void GetChosenTraces(CTraceList* dst);

    CTraceList m_chosen;
    int m_nExisting;
    QTreeWidget* m_tree;
    QTreeWidget* m_chosenTree;
    hh::TFileTreePane m_pane;
    QString& m_strPath;
    CTraceOverviewDlg* m_pPreview;
    static bool s_bFilling;
    static bool s_bListRefresh;

private:
    void OnTreeItemSelected(HTREEITEM item);
    void OnChosenSelChanged();
    void ShowPreview(const TSorData* trace, const QString& title, TColor color);
    void RefreshChosenList();
    void UpdateAddButton();

    const CTraceList* m_pDocument;
    bool m_bInvert;
    CDialogLayout m_layout;
    std::unique_ptr<hh::CTapAndHold> m_hold;
};
