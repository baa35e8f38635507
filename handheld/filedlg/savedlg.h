#pragma once
// The save-file dialog (template 379): the storage tree, the loaded traces, the file name by the
// on-screen keyboard or from the selected file, the disk fill and the file manager. OK asks whether the
// chosen trace's measurement group is saved together and before replacing files; the caller then reads
// m_strPath (the folder), m_strFileName and m_groupIndices.
#include "handheld/filedlg/treepane.h"
#include "handheld/kit/dialog.h"
#include "handheld/kit/layout.h"

#include <memory>
#include <vector>

namespace hh {
class CTapAndHold;
}
class CTraceList;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QTreeWidget;

class CSaveFileDlg : public CCenteredDialog {
public:
    static constexpr int kPathLabel = 1346;
    static constexpr int kTree = 1205;
    static constexpr int kList = 1036;
    static constexpr int kUseName = 1351;
    static constexpr int kName = 1001;
    static constexpr int kKeyboard = 1344;
    static constexpr int kTabKey = 1350;
    static constexpr int kFillLabel = 1402;
    static constexpr int kFillBar = 1405;
    static constexpr int kFileMenu = 1347;

    CSaveFileDlg(QWidget* parent, const QString& startPath, CTraceList* traces);
    ~CSaveFileDlg() override;
    bool OnInitDialog() override;
    void LoadTexts(const char* textSet) override;
    bool PreTranslateKey(int vk) override;
    void OnCommand(int id) override;
    void OnOK() override;
    intptr_t OnMessage(int message, intptr_t wParam, intptr_t lParam) override;

    void OnUseName();
    void OnKeyboard();
    void OnFileMenu(QPoint at, unsigned flags);

    QTreeWidget* m_tree;
    hh::TFileTreePane m_pane;
    QString& m_strPath;
    CTraceList* m_pTraces;
    int m_nSelected = 0;
    QString m_strFileName;
    QString m_strPathLabel;
    // The traces to save, as indices into the list: the chosen one first.
    std::vector<int> m_groupIndices;
    static bool s_bFilling;

private:
    void OnTreeItemSelected(HTREEITEM item);
    void OnTraceSelChanged();
    void FillTraceList();
    void ShowName();
    void FitNameFont();
    void ShowPathLabel();
    bool CheckReplace(const QString& file, const QString& shown);

    QListWidget* m_list;
    QLineEdit* m_edit;
    QProgressBar* m_fillBar;
    QLabel* m_fillLabel;
    CDialogLayout m_layout;
    std::unique_ptr<hh::CTapAndHold> m_hold;
};
